// The picture formats of the WIC decoders installed on the machine: what the plug-in lists in its
// self-description, and the signatures by which it recognises a picture's bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wic {

// One signature a decoder declares: the masked bytes at an offset from the start of the data, or
// from its end.
struct SignaturePattern {
    std::uint64_t position = 0;
    bool fromEnd = false;
    std::vector<std::uint8_t> pattern;
    std::vector<std::uint8_t> mask;  // as long as pattern
};

// A decoder's format as the plug-in lists it. Plain data only, no COM object: the list outlives
// any apartment it was read in.
struct DecoderFormat {
    CLSID decoder{};
    GUID container{};   // GUID_ContainerFormatPng and the like
    std::string masks;  // "*.jpg;*.jpeg", in the system code page
    std::string name;   // friendly name, in the system code page
    std::vector<SignaturePattern> patterns;
};

// True when one of the format's signatures is found in data[0..size). wholeData says that size is
// the real length of the data; otherwise the end is unknown and signatures at the end are skipped.
bool MatchesSignature(const DecoderFormat& format, const std::uint8_t* data, std::size_t size, bool wholeData);

// "*.png;*.jpg" from a decoder's extension list ".png,.jpg" (Windows separates them with commas,
// Wine with semicolons), in wide characters.
std::wstring MasksFromExtensions(const std::wstring& extensions);

// The installed decoders' formats, read once (the first call does the COM work; a call that fails
// to read them answers an empty list and leaves the reading to a later call). BMP is left out.
const std::vector<DecoderFormat>& InstalledFormats();

// Wide text in the system code page.
std::string ToSystemCodePage(const std::wstring& text);

}  // namespace wic
