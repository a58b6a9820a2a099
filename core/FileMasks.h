// Lists of file masks as plug-ins declare them and the picture registry lists them: masks
// joined by ';' ("*.jpg;*.jpeg"), each a star, a dot and an extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

// The masks of a list, in their order: the text before the first ';' when there is any, then the
// text after each ';'. So "*.png;" ends in an empty mask (an extension a plug-in declared by
// mistake, which its readers must pass on or refuse as they choose), while "" has no mask.
std::vector<std::wstring_view> SplitMasks(std::wstring_view list);

// The extension a mask names, without its dot: the text after its first '.' ("*.tar.gz" names
// "tar.gz"), or the whole mask when it has no dot.
std::wstring_view MaskExtension(std::wstring_view mask);

// The extension (dot included) that speaks for a whole list where only one may, read as one file
// name from its last '.': for "*.jpg;*.jpeg" that is its last mask's ".jpeg". A last mask
// without a dot leaves the text from an earlier mask's dot (".jpg;*" for "*.jpg;*"), which no
// file name's extension matches in practice.
std::wstring LastMaskExtension(std::wstring_view list);

// The mask of an extension given without its dot: "png" gives "*.png".
std::wstring MaskOf(std::wstring_view extension);

// Appends a mask to a list, with a ';' before it unless the list is empty.
void AppendMask(std::wstring& list, std::wstring_view mask);

}  // namespace core
