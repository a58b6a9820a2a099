// The picture a plug-in hands over (a BITMAPINFO block and a pixel block) as a BMP file image in
// memory, and reading texts out of plug-in memory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

// Where each part of the BMP image comes from. All sizes are bytes.
struct DibImagePlan {
    std::int32_t width = 0;
    std::int32_t height = 0;        // negative for a top-down picture, copied as it is
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorCount = 0;   // colour-table entries copied
    std::size_t headerBytes = 0;    // 40, or the whole of a longer header
    std::size_t maskBytes = 0;      // colour masks that follow a 40-byte header declaring bit fields
    std::size_t infoBytes = 0;      // headerBytes + maskBytes + 4 * colorCount, from the info block
    std::size_t imageBytes = 0;     // pixel bytes, from the pixel block

    std::size_t HeadSize() const noexcept { return 14 + infoBytes; }
    std::size_t FileSize() const noexcept { return HeadSize() + imageBytes; }
};

enum class DibImageResult {
    Ok,
    Unfit,            // width, height, bit count or colour count that no BMP image can hold
    InfoBlockShort,   // the info block is smaller than its header, masks and colour table
    PixelBlockShort,  // the pixel block is smaller than the rows (or compressed data) it must hold
};

// Reads the header at the start of the info block (infoSize bytes of it are readable) and plans the
// BMP image, checking it against both blocks' sizes. The colour table has biClrUsed entries, or
// 2, 16 or 256 for 1, 4 and 8 bits when that is 0. Uncompressed rows are padded to 32 bits; RLE
// data is biSizeImage bytes long (the whole pixel block when that is 0).
DibImageResult PlanDibImage(const std::uint8_t* info, std::size_t infoSize, std::size_t bitsSize,
                            DibImagePlan& plan) noexcept;

// Writes plan.FileSize() bytes to out: the file header, then plan.infoBytes from info and
// plan.imageBytes from bits, both unchanged.
void WriteDibImage(const DibImagePlan& plan, const std::uint8_t* info, const std::uint8_t* bits,
                   std::uint8_t* out) noexcept;
// Writes the part of that image before the pixels: plan.HeadSize() bytes.
void WriteDibImageHead(const DibImagePlan& plan, const std::uint8_t* info, std::uint8_t* out) noexcept;

// The text in a block that may or may not end in a NUL: the bytes before the first NUL among the
// first size bytes, or all of them when there is none. Size 0 or less gives "".
std::string BufferToString(const void* p, std::ptrdiff_t size);

}  // namespace core
