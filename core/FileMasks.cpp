// Splitting and joining lists of file masks.
#include "core/FileMasks.h"

#include "core/FileNames.h"

namespace core {

std::vector<std::wstring_view> SplitMasks(std::wstring_view list) {
    std::vector<std::wstring_view> masks;
    if (list.empty()) return masks;
    std::size_t start = list.front() == L';' ? 1 : 0;  // nothing before the first ';' is no mask
    for (;;) {
        const std::size_t semicolon = list.find(L';', start);
        if (semicolon == std::wstring_view::npos) break;
        masks.push_back(list.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    masks.push_back(list.substr(start));
    return masks;
}

std::wstring_view MaskExtension(std::wstring_view mask) {
    const std::size_t dot = mask.find(L'.');
    return dot == std::wstring_view::npos ? mask : mask.substr(dot + 1);
}

std::wstring LastMaskExtension(std::wstring_view list) { return ExtractFileExt(list); }

std::wstring MaskOf(std::wstring_view extension) { return L"*." + std::wstring(extension); }

void AppendMask(std::wstring& list, std::wstring_view mask) {
    if (!list.empty()) list += L';';
    list += mask;
}

}  // namespace core
