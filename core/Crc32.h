// The CRC-32 that PNG chunks carry (the reflected polynomial 0xEDB88320, as zlib's). Portable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// Bit by bit: the few short chunks it is asked about do not repay a table.
inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace core
