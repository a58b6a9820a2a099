// The picture a plug-in hands over, checked and planned as a bitmap once; texts of plug-in memory
// blocks.
#include "core/DibImage.h"

#include <cstdint>
#include <cstring>

namespace core {

namespace {

constexpr std::size_t kInfoHeaderSize = 40;
// More entries than any indexed picture can use; a table this long is a plug-in's garbage.
constexpr std::uint64_t kMaxColors = 65536;

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool ValidBitCount(std::uint16_t b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

}  // namespace

DibImageResult PlanDibImage(const std::uint8_t* info, std::size_t infoSize, std::size_t bitsSize,
                            DibImagePlan& plan) {
    plan = DibImagePlan{};
    if (!info || infoSize < kInfoHeaderSize) return DibImageResult::InfoBlockShort;

    const std::uint32_t headerSize = Le32(info);
    plan.width = static_cast<std::int32_t>(Le32(info + 4));
    plan.height = static_cast<std::int32_t>(Le32(info + 8));
    plan.bitCount = Le16(info + 14);
    plan.compression = Le32(info + 16);
    const std::uint32_t sizeImage = Le32(info + 20);
    const std::uint32_t clrUsed = Le32(info + 32);

    if (plan.width <= 0 || plan.height == 0 || plan.height == INT32_MIN || !ValidBitCount(plan.bitCount))
        return DibImageResult::Unfit;
    // JPEG or PNG data (or a compression nobody knows) is no row layout at all, and a header of a
    // size the bitmap's reader does not know has no known layout: measuring either against the
    // blocks would call a perfectly whole block short.
    if (plan.compression != kRgb && plan.compression != kRle8 && plan.compression != kRle4 &&
        plan.compression != kBitFields)
        return DibImageResult::Unfit;
    switch (headerSize) {
    case 40: case 52: case 56: case 108: case 124: break;
    default: return DibImageResult::Unfit;
    }

    std::uint64_t colors = clrUsed;
    if (colors == 0) colors = plan.bitCount <= 8 ? (std::uint64_t{1} << plan.bitCount) : 0;
    if (colors > kMaxColors) return DibImageResult::Unfit;

    // A longer header (V4, V5) carries its masks inside; a 40-byte one is followed by them.
    const std::uint64_t header = headerSize;
    const std::uint64_t masks = header == kInfoHeaderSize && plan.compression == kBitFields ? 12 : 0;
    const std::uint64_t infoBytes = header + masks + 4 * colors;

    std::uint64_t imageBytes = 0;
    if (plan.compression == kRle8 || plan.compression == kRle4) {
        imageBytes = sizeImage != 0 ? sizeImage : bitsSize;
    } else {
        const std::uint64_t height = plan.height < 0 ? -static_cast<std::int64_t>(plan.height) : plan.height;
        const std::uint64_t stride = (static_cast<std::uint64_t>(plan.width) * plan.bitCount + 31) / 32 * 4;
        imageBytes = stride * height;  // at most 2^34 * 2^31: no overflow in 64 bits
    }
    if (imageBytes > kMaxBmpImageSize) return DibImageResult::Unfit;

    if (infoBytes > infoSize) return DibImageResult::InfoBlockShort;
    if (imageBytes > bitsSize) return DibImageResult::PixelBlockShort;

    plan.colorCount = static_cast<std::uint32_t>(colors);
    plan.headerBytes = static_cast<std::size_t>(header);
    plan.maskBytes = static_cast<std::size_t>(masks);
    plan.infoBytes = static_cast<std::size_t>(infoBytes);
    plan.imageBytes = static_cast<std::size_t>(imageBytes);
    // Both blocks are known to be long enough, so the bitmap's own reader can judge the header as
    // it would judge the same picture in a file.
    try {
        plan.bmp = ReadDibInfo(info, plan.infoBytes, plan.imageBytes);
    } catch (const BmpError&) {
        return DibImageResult::Unfit;
    }
    return DibImageResult::Ok;
}

std::string BufferToString(const void* p, std::ptrdiff_t size) {
    if (!p || size <= 0) return {};
    const auto* bytes = static_cast<const char*>(p);
    const void* nul = std::memchr(bytes, 0, static_cast<std::size_t>(size));
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes)
                              : static_cast<std::size_t>(size);
    return std::string(bytes, n);
}

}  // namespace core
