// libFuzzer entry point for the console tool's decoders: recognise the format and decode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/DecodeFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        decodefuzz::FuzzDecodeOne(data, size);
    } catch (const decodefuzz::InvariantBroken& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    return 0;
}
