// One fuzzing step for the BMP reader, shared by the fuzz target and the corpus replay test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Bmp.h"
#include "core/PixelConvert.h"

namespace bmpfuzz {

// Larger pictures are only parsed. The decoding code is the same at any size, and tiny files that
// declare huge pictures are easy to make: at 64 MiB the fuzzer spent its time in memset.
inline constexpr std::size_t kDecodeCap = std::size_t{8} << 20;
// Below this the picture is decoded twice over different garbage to prove every byte is written.
inline constexpr std::size_t kDoubleDecodeCap = std::size_t{1} << 20;

// A promise of the reader that an input broke. The fuzz target turns it into a crash for the
// fuzzer; the replay of saved inputs reports it as the failure of that input's test.
class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const char* what) : std::logic_error(std::string("BMP reader invariant broken: ") + what) {}
};

inline void Check(bool ok, const char* what) {
    if (!ok) throw InvariantBroken(what);
}

// What ReadBmpHeader promises about any layout it returns.
inline void CheckInfo(const core::BmpInfo& info, std::size_t size) {
    const core::DibLayout& l = info.layout;
    Check(l.width > 0 && l.height > 0, "dimensions positive");
    Check(l.ImageSize() <= core::kMaxBmpImageSize, "image size within limit");
    Check(l.ImageSize() == l.Stride() * static_cast<std::size_t>(l.height), "image size is stride * height");
    Check(l.Stride() % 4 == 0, "stride padded to 4");
    const unsigned b = l.bitCount;
    Check(b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32, "storage bit count");
    Check(l.palette.size() == (b <= 8 ? std::size_t{1} << b : 0), "palette size");
    for (std::uint32_t c : l.palette) Check(c <= 0x00FFFFFF, "palette entry 0x00RRGGBB");
    if (l.bitFields) {
        Check(b == 16, "bit fields only for 16 bits");
        const bool m565 = l.redMask == 0xF800 && l.greenMask == 0x07E0 && l.blueMask == 0x001F;
        const bool m555 = l.redMask == 0x7C00 && l.greenMask == 0x03E0 && l.blueMask == 0x001F;
        Check(m565 || m555, "16-bit section masks are 5-6-5 or 5-5-5");
    } else {
        Check(l.redMask == 0 && l.greenMask == 0 && l.blueMask == 0, "no masks without bit fields");
    }
    Check(info.pixelOffset <= size && info.pixelBytes == size - info.pixelOffset, "pixel data inside the file");
}

// The pixel data handed over in order, from a copy of exactly those bytes, as a stream would.
class StreamLikeSource final : public core::BmpPixelSource {
public:
    StreamLikeSource(const std::uint8_t* data, std::size_t size) : FBytes(data, data + size) {}
    void Read(std::uint8_t* dest, std::size_t n) override {
        Check(n <= FBytes.size() - FPos, "reads no more than the pixel data");
        std::copy_n(FBytes.data() + FPos, n, dest);
        FPos += n;
    }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FPos = 0;
};

// What a stream load makes of the file: its head alone, then the pixels in order. The error code,
// or -1 with the pixels in bits.
inline int ReadAsStream(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& bits) {
    try {
        const std::vector<std::uint8_t> head(data, data + std::min(size, core::kBmpHeadBytes));
        const core::BmpInfo info = core::ReadBmpFileHead(head.data(), head.size(), size);
        StreamLikeSource source(data + info.pixelOffset, size - info.pixelOffset);
        bits.assign(info.layout.ImageSize(), 0x3C);
        core::DecodeBmpPixels(source, info, bits.data());
    } catch (const core::BmpError& e) {
        return static_cast<int>(e.code);
    }
    return -1;
}

inline void FuzzBmpOne(const std::uint8_t* data, std::size_t size) {
    core::BmpInfo info;
    try {
        info = core::ReadBmpHeader(data, size);
    } catch (const core::BmpError& e) {
        Check(core::BmpErrorMessage(e.code)[0] != L'\0', "every error has a message");
        std::vector<std::uint8_t> unused;
        Check(ReadAsStream(data, size, unused) == static_cast<int>(e.code), "a stream load fails alike");
        return;
    }
    CheckInfo(info, size);

    const core::DibLayout& l = info.layout;
    const std::size_t imageSize = l.ImageSize();
    const std::uint64_t pixels = static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height);
    if (imageSize > kDecodeCap || pixels * 4 > kDecodeCap) return;

    const bool rle = info.compression == core::BmpCompression::Rle8 || info.compression == core::BmpCompression::Rle4;
    std::vector<std::uint8_t> bits(imageSize, 0xA5);
    try {
        core::DecodeBmpPixels(data, size, info, bits.data());
    } catch (const core::BmpError& e) {
        // Uncompressed data is fully checked by the header reader; only run-length data can
        // still turn out short.
        Check(rle && e.code == core::BmpErrorCode::Truncated, "decoding fails only on short run-length data");
        std::vector<std::uint8_t> unused;
        Check(ReadAsStream(data, size, unused) == static_cast<int>(e.code), "a stream load fails alike");
        return;
    }
    std::vector<std::uint8_t> streamed;
    Check(ReadAsStream(data, size, streamed) == -1 && streamed == bits, "a stream load gives the same pixels");
    if (imageSize <= kDoubleDecodeCap) {
        std::vector<std::uint8_t> again(imageSize, 0x5A);
        core::DecodeBmpPixels(data, size, info, again.data());
        Check(again == bits, "decoding writes every byte of the section");
    }

    std::vector<std::uint32_t> out(static_cast<std::size_t>(pixels));
    core::ConvertRowsTo32(l, bits.data(), out.data());
    if (!(l.bitCount == 32 && info.compression == core::BmpCompression::Rgb))
        for (std::uint32_t p : out) Check(p <= 0x00FFFFFF, "converted pixel has a zero top byte");
}

}  // namespace bmpfuzz
