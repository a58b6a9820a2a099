// libFuzzer entry point for the BMP image built from a plug-in's blocks: plan it against the
// blocks' sizes, write it, and read it back with the BMP reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "core/Bmp.h"
#include "core/DibImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes say how much of the rest is the info block; the remainder is the pixel
    // block. Both are copied into blocks of exactly their size, so ASan sees any overread.
    if (size < 2) return 0;
    const std::size_t split = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::vector<std::uint8_t> info(data + 2, data + 2 + split);
    const std::vector<std::uint8_t> bits(data + 2 + split, data + size);
    core::DibImagePlan plan;
    if (core::PlanDibImage(info.data(), info.size(), bits.size(), plan) != core::DibImageResult::Ok) return 0;
    if (plan.infoBytes > info.size() || plan.imageBytes > bits.size()) {
        std::fprintf(stderr, "plan reads past a block\n");
        std::abort();
    }
    if (plan.FileSize() > (std::size_t{8} << 20)) return 0;  // large pictures are only planned
    std::vector<std::uint8_t> image(plan.FileSize());
    core::WriteDibImage(plan, info.data(), bits.data(), image.data());
    // Read whole, and as its head with the pixel block where it lies: the two must agree exactly.
    std::vector<std::uint8_t> head(plan.HeadSize());
    core::WriteDibImageHead(plan, info.data(), head.data());
    std::vector<std::uint8_t> wholePixels, splitPixels;
    bool wholeOk = true, splitOk = true;
    try {
        const core::BmpInfo read = core::ReadBmpHeader(image.data(), image.size());
        if (read.layout.ImageSize() > (std::size_t{8} << 20)) return 0;
        wholePixels.assign(read.layout.ImageSize(), 0);
        core::DecodeBmpPixels(image.data(), image.size(), read, wholePixels.data());
    } catch (const core::BmpError&) {
        wholeOk = false;
    }
    try {
        const core::BmpInfo read = core::ReadBmpHeader(head.data(), head.size(), plan.imageBytes);
        splitPixels.assign(read.layout.ImageSize(), 0);
        core::DecodeBmpPixelData(bits.data(), plan.imageBytes, read, splitPixels.data());
    } catch (const core::BmpError&) {
        splitOk = false;
    }
    if (wholeOk != splitOk || wholePixels != splitPixels) {
        std::fprintf(stderr, "the image read whole and in two parts differ\n");
        std::abort();
    }
    return 0;
}
