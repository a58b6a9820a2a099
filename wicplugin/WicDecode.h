// Decoding the first frame of a picture in memory with WIC into the blocks a Susie import plug-in
// hands back: a BITMAPINFO and bottom-up pixel rows, 24-bit, or 32-bit where the picture has alpha.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "abi/SusieApi.h"

namespace wic {

// Fills info as DescribePicture would from the container's header alone, where the header settles
// the answer and the decoder WIC picks for the data is that container's own; answers false and
// leaves info alone otherwise. Decodes nothing, and needs no apartment of its own.
bool DescribeFromHeader(const std::uint8_t* data, std::size_t size, SusiePictureInfo& info);

// Fills info with the first frame's size, the depth DecodePicture will deliver and its
// resolution; the rest is zero. Throws SusieFailure.
void DescribePicture(const std::uint8_t* data, std::size_t size, SusiePictureInfo& info);

// Decodes the first frame into two new local-memory blocks, stored in bitmapInfo and bits only on
// success. Reports rows done of all rows to progress (when given) and stops with SUSIE_ABORTED
// when it answers non-zero. Throws SusieFailure; nothing it allocated outlives a failure.
void DecodePicture(const std::uint8_t* data, std::size_t size, HLOCAL* bitmapInfo, HLOCAL* bits,
                   SusieProgressCallback progress, SusieUserValue user);

}  // namespace wic
