// libFuzzer entry point for the colour table's count, orders and filter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/ColorFrequenciesFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tablefuzz::FuzzColorFrequenciesOne(data, size);
    } catch (const tablefuzz::InvariantBroken& e) {
        // A crash is what makes the fuzzer save the input.
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    return 0;
}
