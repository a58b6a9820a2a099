// The picture a plug-in hands over (a BITMAPINFO block and a pixel block), checked and planned as a
// bitmap once; reading texts out of plug-in memory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Bmp.h"

namespace core {

// How a bitmap is made from the two blocks: what the blocks hold and how many bytes of each are
// read. All sizes are bytes.
struct DibImagePlan {
    std::int32_t width = 0;
    std::int32_t height = 0;        // negative for a top-down picture
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorCount = 0;   // colour-table entries in the info block
    std::size_t headerBytes = 0;    // the info header: 40, 52, 56, 108 or 124
    std::size_t maskBytes = 0;      // colour masks that follow a 40-byte header declaring bit fields
    std::size_t infoBytes = 0;      // headerBytes + maskBytes + 4 * colorCount, from the info block
    std::size_t imageBytes = 0;     // pixel bytes, from the pixel block
    BmpInfo bmp;                    // the bitmap's layout and format, and how to decode the pixels
};

enum class DibImageResult {
    Ok,
    Unfit,            // no bitmap can be made of it: width, height, bit count or colour count out of
                      // range, a compression the bitmap does not take (JPEG, PNG, unknown), or a
                      // header, masks or run-length layout its reader refuses
    InfoBlockShort,   // the info block is smaller than its header, masks and colour table
    PixelBlockShort,  // the pixel block is smaller than the rows (or compressed data) it must hold
};

// Reads the header at the start of the info block (infoSize bytes of it are readable), checks the
// picture against both blocks' sizes and plans the bitmap. The header is one a BMP file may carry
// (40, 52, 56, 108 or 124 bytes). The colour table has biClrUsed entries, or 2, 16 or 256 for 1, 4
// and 8 bits when that is 0. Uncompressed rows are padded to 32 bits; RLE data is biSizeImage
// bytes long (the whole pixel block when that is 0). A compression or header size the bitmap
// cannot take is Unfit before any size is compared, so that it never passes for a short block.
// May throw std::bad_alloc.
DibImageResult PlanDibImage(const std::uint8_t* info, std::size_t infoSize, std::size_t bitsSize,
                            DibImagePlan& plan);

// The text in a block that may or may not end in a NUL: the bytes before the first NUL among the
// first size bytes, or all of them when there is none. Size 0 or less gives "".
std::string BufferToString(const void* p, std::ptrdiff_t size);

}  // namespace core
