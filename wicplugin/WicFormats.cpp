// The installed WIC decoders' formats, read once, and the signature test the plug-in decides by.
#include "wicplugin/WicFormats.h"

#include <mutex>
#include <optional>

#include "abi/SusieApi.h"
#include "core/FileMasks.h"
#include "wicplugin/WicCom.h"

namespace wic {

namespace {

// A WIC getter that fills a wide buffer of a given capacity and reports the length it needs.
template <class Get>
std::wstring ReadText(Get get) {
    UINT needed = 0;
    if (FAILED(get(0, nullptr, &needed)) || needed == 0) return {};
    std::wstring text(needed, L'\0');
    if (FAILED(get(needed, text.data(), &needed))) return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::vector<SignaturePattern> ReadPatterns(IWICBitmapDecoderInfo* info) {
    UINT count = 0, bytes = 0;
    if (FAILED(info->GetPatterns(0, nullptr, &count, &bytes)) || count == 0 || bytes == 0) return {};
    // The records and the bytes they point to share one block; keep it aligned for the records.
    std::vector<std::uint64_t> block((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* records = reinterpret_cast<WICBitmapPattern*>(block.data());
    if (FAILED(info->GetPatterns(bytes, records, &count, &bytes))) return {};
    std::vector<SignaturePattern> patterns;
    for (UINT i = 0; i < count; ++i) {
        const WICBitmapPattern& r = records[i];
        if (r.Length == 0 || r.Pattern == nullptr || r.Mask == nullptr) continue;
        SignaturePattern p;
        p.position = r.Position.QuadPart;
        p.fromEnd = r.EndOfStream != FALSE;
        p.pattern.assign(r.Pattern, r.Pattern + r.Length);
        p.mask.assign(r.Mask, r.Mask + r.Length);
        patterns.push_back(std::move(p));
    }
    return patterns;
}

// IsSupported sees only the first bytes: a format it could never recognise is not offered.
bool RecognisableFromHeader(const DecoderFormat& format) {
    for (const SignaturePattern& p : format.patterns)
        if (!p.fromEnd && p.position <= SUSIE_PROBE_SIZE && p.pattern.size() <= SUSIE_PROBE_SIZE - p.position) return true;
    return false;
}

std::vector<DecoderFormat> ReadInstalledFormats() {
    ComApartment apartment;
    ComPtr<IWICImagingFactory> factory = CreateFactory();
    ComPtr<IEnumUnknown> components;
    Check(factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, components.Put()));
    std::vector<DecoderFormat> formats;
    ComPtr<IUnknown> item;
    ULONG fetched = 0;
    while (components->Next(1, item.Put(), &fetched) == S_OK && fetched == 1) {
        ComPtr<IWICBitmapDecoderInfo> info;
        if (FAILED(item.As(info))) continue;
        GUID container{};
        // The program reads BMP itself, with the checks it relies on; a second reader behind the
        // same extension would only answer for files the program has already refused.
        if (FAILED(info->GetContainerFormat(&container)) || container == GUID_ContainerFormatBmp) continue;
        DecoderFormat format;
        format.container = container;
        if (FAILED(info->GetCLSID(&format.decoder))) continue;
        const std::wstring extensions =
            ReadText([&](UINT n, WCHAR* text, UINT* needed) { return info->GetFileExtensions(n, text, needed); });
        const std::wstring name =
            ReadText([&](UINT n, WCHAR* text, UINT* needed) { return info->GetFriendlyName(n, text, needed); });
        format.masks = ToSystemCodePage(MasksFromExtensions(extensions));
        format.name = ToSystemCodePage(name);
        format.patterns = ReadPatterns(info.Get());
        if (format.masks.empty() || !RecognisableFromHeader(format)) continue;
        if (format.name.empty()) format.name = format.masks;
        formats.push_back(std::move(format));
    }
    return formats;
}

}  // namespace

bool MatchesSignature(const DecoderFormat& format, const std::uint8_t* data, std::size_t size, bool wholeData) {
    for (const SignaturePattern& p : format.patterns) {
        const std::size_t length = p.pattern.size();
        if (p.fromEnd && !wholeData) continue;
        if (p.position > size || length > size) continue;
        // A signature at the end is counted back from it, as WIC itself seeks for it.
        const std::size_t offset = static_cast<std::size_t>(p.position);
        const std::size_t start = p.fromEnd ? size - offset : offset;
        if (length > size - start) continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = (data[start + i] & p.mask[i]) == (p.pattern[i] & p.mask[i]);
        if (same) return true;
    }
    return false;
}

std::wstring MasksFromExtensions(const std::wstring& extensions) {
    std::wstring masks;
    std::size_t begin = 0;
    while (begin <= extensions.size()) {
        std::size_t end = extensions.find_first_of(L",;", begin);
        if (end == std::wstring::npos) end = extensions.size();
        std::wstring ext = extensions.substr(begin, end - begin);
        const std::size_t first = ext.find_first_not_of(L" \t");
        ext = first == std::wstring::npos ? std::wstring() : ext.substr(first, ext.find_last_not_of(L" \t") - first + 1);
        if (!ext.empty()) core::AppendMask(masks, ext.front() == L'.' ? L"*" + ext : core::MaskOf(ext));
        begin = end + 1;
    }
    return masks;
}

const std::vector<DecoderFormat>& InstalledFormats() {
    static std::mutex lock;
    static std::optional<std::vector<DecoderFormat>> formats;
    static const std::vector<DecoderFormat> none;
    std::lock_guard<std::mutex> guard(lock);
    if (!formats) {
        try {
            formats = ReadInstalledFormats();
        } catch (const SusieFailure&) {
            return none;  // COM or WIC not available on this call: try again on the next
        }
    }
    return *formats;
}

std::string ToSystemCodePage(const std::wstring& text) {
    if (text.empty()) return {};
    const int wide = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace wic
