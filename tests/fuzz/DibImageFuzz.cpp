// libFuzzer entry point for the bitmap planned from a plug-in's blocks: plan it against the blocks'
// sizes, decode it, and compare with what the BMP reader makes of the same picture as a file.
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
    const std::size_t fileSize = 14 + plan.infoBytes + plan.imageBytes;
    // Large pictures are only planned.
    if (fileSize > (std::size_t{8} << 20) || plan.bmp.layout.ImageSize() > (std::size_t{8} << 20)) return 0;
    // The same picture as a BMP file: the reader must make of it exactly what the plan makes of
    // the two blocks.
    std::vector<std::uint8_t> file(fileSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
        file[10 + i] = static_cast<std::uint8_t>((14 + plan.infoBytes) >> (8 * i));
    }
    std::copy(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(plan.infoBytes), file.begin() + 14);
    std::copy(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(plan.imageBytes),
              file.begin() + 14 + static_cast<std::ptrdiff_t>(plan.infoBytes));
    std::vector<std::uint8_t> filePixels, plannedPixels;
    bool fileOk = true, plannedOk = true;
    try {
        const core::BmpInfo read = core::ReadBmpHeader(file.data(), file.size());
        if (read.layout.ImageSize() != plan.bmp.layout.ImageSize() || read.format != plan.bmp.format) {
            std::fprintf(stderr, "the file and the plan differ in layout\n");
            std::abort();
        }
        filePixels.assign(read.layout.ImageSize(), 0);
        core::DecodeBmpPixels(file.data(), file.size(), read, filePixels.data());
    } catch (const core::BmpError&) {
        fileOk = false;
    }
    try {
        plannedPixels.assign(plan.bmp.layout.ImageSize(), 0);
        core::DecodeBmpPixelData(bits.data(), plan.imageBytes, plan.bmp, plannedPixels.data());
    } catch (const core::BmpError&) {
        plannedOk = false;
    }
    if (fileOk != plannedOk || filePixels != plannedPixels) {
        std::fprintf(stderr, "the file and the two blocks give different pictures\n");
        std::abort();
    }
    return 0;
}
