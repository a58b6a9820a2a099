// libFuzzer entry point for the BMP reader: parse, decode, convert to 32 bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/BmpFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        bmpfuzz::FuzzBmpOne(data, size);
    } catch (const bmpfuzz::InvariantBroken& e) {
        // A crash is what makes the fuzzer save the input.
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    return 0;
}
