// The format decoders behind DecodePicture, one per file in this folder, and what they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/Decode.h"

namespace cli::detail {

// A format's decoder: one that gives rows, or one that makes the whole picture.
struct Decoder {
    void (*rows)(const std::uint8_t*, std::size_t, std::uint64_t, RowSink&) = nullptr;
    Pixels (*whole)(const std::uint8_t*, std::size_t, std::uint64_t) = nullptr;
};

// The decoder this build has for a format; throws DecodeError naming why there is none.
Decoder DecoderFor(PictureFormat format);

inline const std::uint8_t* AsBytes(const std::uint32_t* words) { return reinterpret_cast<const std::uint8_t*>(words); }

// A picture of width x height words after the limits' check, its words not yet written.
Pixels AllocatePixels(std::uint64_t width, std::uint64_t height, const char* what, std::uint64_t maxPixels);

// A whole picture given to a sink: Begin, then every row in one call.
void GivePicture(const Pixels& pixels, RowSink& sink);

Pixels DecodeBmp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
// One per outside library; the Linux build has them all. Those that take a sink give rows as
// the library makes them.
void DecodePng(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink);
void DecodeJpeg(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink);
void DecodeGif(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels, RowSink& sink);
Pixels DecodeWebp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
Pixels DecodeTiff(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);

}  // namespace cli::detail
