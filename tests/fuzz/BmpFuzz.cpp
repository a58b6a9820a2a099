// libFuzzer entry point for the BMP reader: parse, decode, convert to 32 bits.
#include <cstddef>
#include <cstdint>

#include "fuzz/BmpFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bmpfuzz::FuzzBmpOne(data, size);
    return 0;
}
