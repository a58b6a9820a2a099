// Processors without faster PNG pixel kernels: the portable ones serve.
#include "cli/decode/PngFilters.h"

namespace cli::detail::png {

void ChooseFasterKernels(int, PixelKernels&) {}

}  // namespace cli::detail::png
