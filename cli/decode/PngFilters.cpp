// The choice of the PNG pixel kernels for the processor the program runs on.
#include "cli/decode/PngFilters.h"

namespace cli::detail::png {

namespace {

template <int kBytesPerPixel>
void PixelsToWords(const std::uint8_t* pixels, std::uint32_t* words, std::size_t n) {
    PixelsToWordsPortable<kBytesPerPixel>(pixels, words, 0, n);
}

template <int kBytesPerPixel>
PixelKernels Choose() {
    PixelKernels kernels;
    kernels.toWords = PixelsToWords<kBytesPerPixel>;
    ChooseFasterKernels(kBytesPerPixel, kernels);
    return kernels;
}

}  // namespace

template <int kBytesPerPixel>
const PixelKernels& Kernels() {
    static const PixelKernels chosen = Choose<kBytesPerPixel>();
    return chosen;
}

template const PixelKernels& Kernels<3>();
template const PixelKernels& Kernels<4>();

}  // namespace cli::detail::png
