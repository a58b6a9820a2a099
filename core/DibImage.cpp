// The picture a plug-in hands over as a BMP file image in memory; texts of plug-in memory blocks.
#include "core/DibImage.h"

#include <cstdint>
#include <cstring>

#include "core/Bmp.h"

namespace core {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// More entries than any indexed picture can use; a table this long is a plug-in's garbage.
constexpr std::uint64_t kMaxColors = 65536;

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool ValidBitCount(std::uint16_t b) { return b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32; }

}  // namespace

DibImageResult PlanDibImage(const std::uint8_t* info, std::size_t infoSize, std::size_t bitsSize,
                            DibImagePlan& plan) noexcept {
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

    std::uint64_t colors = clrUsed;
    if (colors == 0) colors = plan.bitCount <= 8 ? (std::uint64_t{1} << plan.bitCount) : 0;
    if (colors > kMaxColors) return DibImageResult::Unfit;

    // A longer header (V4, V5) carries its masks inside; a 40-byte one is followed by them.
    const std::uint64_t header = headerSize > kInfoHeaderSize ? headerSize : kInfoHeaderSize;
    std::uint64_t masks = 0;
    if (header == kInfoHeaderSize) {
        if (plan.compression == kBitFields) masks = 12;
        if (plan.compression == kAlphaBitFields) masks = 16;
    }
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
    return DibImageResult::Ok;
}

void WriteDibImageHead(const DibImagePlan& plan, const std::uint8_t* info, std::uint8_t* out) noexcept {
    std::memset(out, 0, kFileHeaderSize);  // the reserved fields stay 0
    out[0] = 'B';
    out[1] = 'M';
    // Both fit: the info block part is far below 4 GiB and the pixels at most 2 GiB.
    PutLe32(out + 2, static_cast<std::uint32_t>(plan.FileSize()));
    PutLe32(out + 10, static_cast<std::uint32_t>(plan.HeadSize()));
    if (plan.infoBytes) std::memcpy(out + kFileHeaderSize, info, plan.infoBytes);
}

void WriteDibImage(const DibImagePlan& plan, const std::uint8_t* info, const std::uint8_t* bits,
                   std::uint8_t* out) noexcept {
    WriteDibImageHead(plan, info, out);
    if (plan.imageBytes) std::memcpy(out + plan.HeadSize(), bits, plan.imageBytes);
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
