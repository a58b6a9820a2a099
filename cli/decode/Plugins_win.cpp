// The decoders of the Windows build: BMP by the program's own reader, every other format through
// the plug-in host (the bundled plug-in and any plug-in in the Susie plug-in folder or beside the
// program). Plug-ins are not made for several threads: one lock serialises everything that
// touches them, and only the counting runs side by side.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "cli/Console.h"
#include "cli/Decode.h"
#include "cli/decode/Decoders.h"
#include "core/FileMasks.h"
#include "core/PixelConvert.h"
#include "platform/Base.h"
#include "platform/Streams.h"
#include "plugins/PluginHelper.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"

namespace cli {

namespace {

std::mutex& PluginLock() {
    static std::mutex lock;
    return lock;
}

// The plug-ins, found on first use (with the lock held) and kept for the program's life. A
// plug-in that cannot be loaded is skipped by the search itself; a search that fails altogether
// leaves BMP as the only format.
TSPIs* Plugins() {
    static TSPIs* plugins = [] {
        InitializeSPIBmp();
        auto* collection = new TSPIs(nullptr);
        try {
            for (const wchar_t* mask : SPIFileMasks) collection->Search(mask);
        } catch (...) {
        }
        // A plug-in helper that could not start is said once (through Write, so that a console
        // shows its Japanese as it is); BMP and the other helper's plug-ins still work.
        for (const std::wstring& message : collection->HelperErrors())
            Write(stderr, "quorvel-count: " + platform::WideToUtf8(message) + "\n");
        return collection;
    }();
    return plugins;
}

// Lower-case ASCII, for comparing extensions.
std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

}  // namespace

bool HasPictureExtension(const std::filesystem::path& path) {
    const std::wstring ext = Lower(path.extension().wstring());
    if (ext == L".bmp" || ext == L".dib") return true;
    if (ext.empty()) return false;
    const std::lock_guard<std::mutex> guard(PluginLock());
    TSPIs* plugins = Plugins();
    for (int i = 0; i < plugins->Count(); ++i) {
        auto* in = dynamic_cast<TInSPI*>(plugins->Items(i));
        if (!in) continue;
        const platform::TStringList& masks = in->ExtMasks();
        for (int m = 0; m < masks.Count(); ++m) {
            const std::wstring list = Lower(masks.Strings(m));
            for (const std::wstring_view mask : core::SplitMasks(list))
                if (core::MaskExtension(mask) == std::wstring_view(ext).substr(1)) return true;
        }
    }
    return false;
}

namespace {

Pixels DecodeFileBytes(const std::filesystem::path& path, std::vector<std::uint8_t> bytes) {
    const PictureFormat format = SniffFormat(bytes.data(), bytes.size());
    if (format == PictureFormat::Bmp) return DecodePicture(bytes.data(), bytes.size());

    const std::lock_guard<std::mutex> guard(PluginLock());
    Plugins();
    try {
        TSPIBitmap bitmap;
        {
            // Read once more into the memory the plug-in helper maps; then the bytes go.
            platform::TBorrowedMemoryStream stream(bytes.data(), bytes.size());
            bitmap.LoadFromStreamWithName(stream, path.wstring());
            bytes = {};
        }
        // A plug-in that faulted on the way is said once; the picture another one read counts.
        for (const std::wstring& message : TakePluginFaultReports())
            Write(stderr, "quorvel-count: " + platform::WideToUtf8(message) + "\n");
        const core::DibLayout& layout = bitmap.Layout();
        CheckDimensions(static_cast<std::uint64_t>(std::max(layout.width, 0)),
                        static_cast<std::uint64_t>(std::max(layout.height, 0)), "decoded", kMaxPixels);
        const DIBSECTION dib = bitmap.Dib();
        if (!dib.dsBm.bmBits) throw DecodeError("the plug-in gave no pixels");
        Pixels pixels;
        pixels.width = layout.width;
        pixels.height = layout.height;
        pixels.bottomUp = true;  // the section's rows, as DIB sections keep them
        // A format only a plug-in knows has no name here.
        pixels.format = format == PictureFormat::Unknown ? "other" : FormatName(format);
        pixels.bitDepth = layout.bitCount;
        pixels.words.resize(static_cast<std::size_t>(pixels.PixelCount()));
        core::ConvertRowsTo32(layout, static_cast<const std::uint8_t*>(dib.dsBm.bmBits), pixels.words.data());
        return pixels;
    } catch (const platform::Exception& e) {
        throw DecodeError(e.what());  // the message in UTF-8
    }
}

}  // namespace

Pixels DecodeFile(const std::filesystem::path& path) { return DecodeFileBytes(path, ReadWholeFile(path)); }

void SetPluginTimeout(unsigned seconds) {
    plugins::SetPluginCallLimit(seconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : seconds * 1000);
}

// Plug-ins give whole pictures only.
void DecodeFileRows(const std::filesystem::path& path, RowSink& sink) { detail::GivePicture(DecodeFile(path), sink); }

void DecodeFileRows(const std::filesystem::path& path, std::vector<std::uint8_t> bytes, RowSink& sink) {
    detail::GivePicture(DecodeFileBytes(path, std::move(bytes)), sink);
}

}  // namespace cli
