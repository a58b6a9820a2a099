// One fuzzing step for the console tool's decoding entry (every format it reads), shared by the
// fuzz target and the replay of saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/Decode.h"
#include "core/ColorTable.h"

namespace decodefuzz {

// Small enough that filling a claimed picture costs little; the limit check itself is exercised
// by every input that claims more.
inline constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 20;

class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const char* what) : std::logic_error(std::string("decoder invariant broken: ") + what) {}
};

inline void Check(bool ok, const char* what) {
    if (!ok) throw InvariantBroken(what);
}

inline void FuzzDecodeOne(const std::uint8_t* data, std::size_t size) {
    // The header reading that plans memory takes the same untrusted bytes.
    if (const auto announced = cli::Announce(data, size)) Check(announced->width > 0 && announced->height > 0, "announced size positive");
    cli::Pixels pixels;
    try {
        pixels = cli::DecodePicture(data, size, kFuzzMaxPixels);
    } catch (const cli::DecodeError& e) {
        Check(e.what()[0] != '\0', "every error says why");
        return;
    }
    Check(pixels.width > 0 && pixels.height > 0, "dimensions positive");
    Check(pixels.PixelCount() <= kFuzzMaxPixels, "picture within the limit");
    Check(pixels.words.size() == pixels.PixelCount(), "one word per pixel");
    // Count as the tool does: walks every row through Bits() and Stride().
    static core::ColorBitTable table;
    const std::uint32_t colours = table.CountDistinct(pixels.Bits(), pixels.Stride(), pixels.width, pixels.height);
    Check(colours >= 1 && colours <= pixels.PixelCount(), "between one colour and one per pixel");
}

}  // namespace decodefuzz
