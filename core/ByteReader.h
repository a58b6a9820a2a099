// ByteReader.h: numbers and bytes read from, and written into, a block whose contents nobody
// vouches for. Every access is checked against the block; a miss answers 0 (or writes nothing)
// and marks the reader or writer failed for good, so a parser may read a whole structure and
// check once. Also the checked conversion of a number read that way into a narrower type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace core {

enum class Endian { Little, Big };

// The check both share: whether a range lies inside the block, a miss failing the whole reader or
// writer for good.
class BlockBounds {
public:
    bool Ok() const { return FOk; }
    std::size_t Size() const { return FSize; }

    // Whether length bytes from offset lie inside the block; a miss counts as a failed access.
    bool Has(std::size_t offset, std::size_t length) {
        if (offset <= FSize && length <= FSize - offset) return true;
        FOk = false;
        return false;
    }

protected:
    explicit BlockBounds(std::size_t size) : FSize(size) {}

private:
    std::size_t FSize;
    bool FOk = true;
};

class ByteReader : public BlockBounds {
public:
    ByteReader(const std::uint8_t* data, std::size_t size, Endian endian = Endian::Little)
        : BlockBounds(size), FData(data), FEndian(endian) {}

    // The bytes at offset, for a range Has has confirmed.
    const std::uint8_t* At(std::size_t offset) const { return FData + offset; }

    std::uint8_t U8(std::size_t offset) { return Has(offset, 1) ? FData[offset] : 0; }
    std::uint16_t U16(std::size_t offset) {
        if (!Has(offset, 2)) return 0;
        const std::uint8_t* p = FData + offset;
        return static_cast<std::uint16_t>(FEndian == Endian::Big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    }
    std::uint32_t U32(std::size_t offset) {
        if (!Has(offset, 4)) return 0;
        const std::uint32_t first = U16(offset), second = U16(offset + 2);
        return FEndian == Endian::Big ? first << 16 | second : second << 16 | first;
    }
    std::uint64_t U64(std::size_t offset) {
        if (!Has(offset, 8)) return 0;
        const std::uint64_t first = U32(offset), second = U32(offset + 4);
        return FEndian == Endian::Big ? first << 32 | second : second << 32 | first;
    }
    std::int32_t I32(std::size_t offset) { return static_cast<std::int32_t>(U32(offset)); }
    std::int16_t I16(std::size_t offset) { return static_cast<std::int16_t>(U16(offset)); }
    // Copies length bytes at offset out; false (and nothing copied) when they are not all there.
    bool Copy(std::size_t offset, void* to, std::size_t length) {
        if (!Has(offset, length)) return false;
        if (length) std::memcpy(to, FData + offset, length);
        return true;
    }
    // Whether the n bytes at offset are the first n of text.
    bool Matches(std::size_t offset, const char* text, std::size_t n) {
        return Has(offset, n) && std::memcmp(FData + offset, text, n) == 0;
    }

private:
    const std::uint8_t* FData;
    Endian FEndian;
};

// The writing twin of ByteReader, little-endian: a write that would leave the block writes
// nothing and marks the writer failed for good.
class ByteWriter : public BlockBounds {
public:
    ByteWriter(std::uint8_t* data, std::size_t size) : BlockBounds(size), FData(data) {}

    void U8(std::size_t offset, std::uint8_t v) {
        if (Has(offset, 1)) FData[offset] = v;
    }
    void U16(std::size_t offset, std::uint16_t v) {
        if (!Has(offset, 2)) return;
        FData[offset] = static_cast<std::uint8_t>(v);
        FData[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void U32(std::size_t offset, std::uint32_t v) {
        if (!Has(offset, 4)) return;
        for (int i = 0; i < 4; ++i) FData[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void U64(std::size_t offset, std::uint64_t v) {
        if (!Has(offset, 8)) return;
        for (int i = 0; i < 8; ++i) FData[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void I32(std::size_t offset, std::int32_t v) { U32(offset, static_cast<std::uint32_t>(v)); }
    void I16(std::size_t offset, std::int16_t v) { U16(offset, static_cast<std::uint16_t>(v)); }
    void Bytes(std::size_t offset, const void* from, std::size_t length) {
        if (Has(offset, length) && length) std::memcpy(FData + offset, from, length);
    }

private:
    std::uint8_t* FData;
};

// value as a To when To holds it exactly; nothing otherwise. For sizes and offsets that arrive
// as 64-bit numbers and go on into a size_t, a DWORD or an int.
template <class To, class From>
constexpr std::optional<To> CheckedCast(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if constexpr (std::is_signed_v<From>) {
        if (value < 0) {
            if constexpr (std::is_unsigned_v<To>) return std::nullopt;
            else if (value < static_cast<std::intmax_t>(std::numeric_limits<To>::min())) return std::nullopt;
            return static_cast<To>(value);
        }
    }
    if (static_cast<std::uintmax_t>(value) > static_cast<std::uintmax_t>(std::numeric_limits<To>::max()))
        return std::nullopt;
    return static_cast<To>(value);
}

}  // namespace core
