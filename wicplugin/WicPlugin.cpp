// The exported functions of the WIC decoder plug-in: self-description, recognition and decoding.
// Each export is a boundary: whatever goes wrong inside becomes a result code, never an exception
// or a fault in the caller.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "abi/SusieApi.h"
#include "wicplugin/WicCom.h"
#include "wicplugin/WicDecode.h"
#include "wicplugin/WicFormats.h"

namespace {

constexpr char kApiVersion[] = "00IN";
constexpr char kDescription[] = "Quorvel WIC decoder 1.0";

// Runs an export's body and turns anything it throws into the matching result code.
template <class F>
int Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const wic::SusieFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return SUSIE_NO_MEMORY;
    } catch (...) {
        return SUSIE_INTERNAL_ERROR;
    }
}

// How many bytes of text fit in capacity bytes without splitting a double-byte character.
std::size_t WholeCharacters(const std::string& text, std::size_t capacity) {
    if (text.size() <= capacity) return text.size();
    std::size_t n = 0;
    while (n < capacity) {
        const std::size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + step > capacity) break;
        n += step;
    }
    return n;
}

// A mask list that does not fit is cut after its last whole mask, so a caller never registers a
// clipped extension.
std::size_t WholeMasks(const std::string& masks, std::size_t capacity) {
    if (masks.size() <= capacity) return masks.size();
    const std::size_t fits = WholeCharacters(masks, capacity);
    const std::size_t separator = masks.rfind(';', fits);
    return separator == std::string::npos ? 0 : separator;
}

// 0 when the arguments describe bytes in memory; otherwise the code that refuses them.
int InputError(LPCSTR data, SusieLength length, unsigned int flag) {
    // Reading a named file is not offered: the host always passes the bytes in memory.
    if ((flag & SUSIE_DATA_IN_MEMORY) == 0) return SUSIE_NOT_IMPLEMENTED;
    if (data == nullptr) return SUSIE_MEMORY_ERROR;
    return length > 0 ? SUSIE_OK : SUSIE_BROKEN_DATA;
}

}  // namespace

extern "C" {

__declspec(dllexport) int WINAPI GetPluginInfo(int infoNo, LPSTR buffer, int bufferLength) {
    // Its answer is a length: any failure, whatever its code, answers "no such info".
    int written = 0;
    Guarded([&]() -> int {
        if (buffer == nullptr || bufferLength <= 0 || infoNo < 0) return SUSIE_OK;
        std::string text;
        bool isMask = false;
        if (infoNo == 0) {
            text = kApiVersion;
        } else if (infoNo == 1) {
            text = kDescription;
        } else {
            const auto& formats = wic::InstalledFormats();
            const std::size_t index = static_cast<std::size_t>(infoNo / 2 - 1);
            if (index >= formats.size()) return SUSIE_OK;
            isMask = infoNo % 2 == 0;
            text = isMask ? formats[index].masks : formats[index].name;
        }
        const std::size_t capacity = static_cast<std::size_t>(bufferLength) - 1;
        const std::size_t n = isMask ? WholeMasks(text, capacity) : WholeCharacters(text, capacity);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        written = static_cast<int>(n);
        return SUSIE_OK;
    });
    return written;
}

__declspec(dllexport) int WINAPI IsSupported(LPCSTR fileName, SusieDataWord dataWord) {
    bool supported = false;
    Guarded([&]() -> int {
        // The first 64 KiB of an address space are never mapped: such a word is no buffer (older
        // hosts passed a file handle here, which this plug-in does not read from).
        if (dataWord < 0x10000) return SUSIE_OK;
        const auto* data = reinterpret_cast<const std::uint8_t*>(dataWord);
        for (const wic::DecoderFormat& format : wic::InstalledFormats())
            supported = supported || wic::MatchesSignature(format, data, SUSIE_PROBE_SIZE, false);
        return SUSIE_OK;
    });
    return supported ? 1 : 0;
}

__declspec(dllexport) int WINAPI GetPictureInfo(LPCSTR data, SusieLength length, unsigned int flag, SusiePictureInfo* info) {
    return Guarded([&]() -> int {
        if (info == nullptr) return SUSIE_MEMORY_ERROR;
        if (const int error = InputError(data, length, flag)) return error;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        const auto size = static_cast<std::size_t>(length);
        SusiePictureInfo result{};
        // Some WIC decoders decode the whole picture as they open it: where the header says all
        // there is to say, the picture is decoded once, by GetPicture, not twice.
        if (!wic::DescribeFromHeader(bytes, size, result)) {
            wic::ComApartment apartment;
            wic::DescribePicture(bytes, size, result);
        }
        *info = result;
        return SUSIE_OK;
    });
}

__declspec(dllexport) int WINAPI GetPicture(LPCSTR data, SusieLength length, unsigned int flag, HLOCAL* bitmapInfo,
                                            HLOCAL* bits, SusieProgressCallback progress, SusieUserValue userValue) {
    return Guarded([&]() -> int {
        if (bitmapInfo == nullptr || bits == nullptr) return SUSIE_MEMORY_ERROR;
        *bitmapInfo = nullptr;
        *bits = nullptr;
        if (const int error = InputError(data, length, flag)) return error;
        wic::ComApartment apartment;
        wic::DecodePicture(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length), bitmapInfo,
                           bits, progress, userValue);
        return SUSIE_OK;
    });
}

}  // extern "C"
