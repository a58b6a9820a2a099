// libFuzzer entry point for the image header reader (PNG, JPEG, GIF and TIFF headers).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/ImageHeadersFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        headerfuzz::FuzzImageHeaderOne(data, size);
    } catch (const headerfuzz::InvariantBroken& e) {
        // A crash is what makes the fuzzer save the input.
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    return 0;
}
