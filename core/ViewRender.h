// Drawing the visible part of a picture at a zoom into a screen-sized buffer: hard pixel edges
// when enlarged, averaged from reduced copies when reduced, transparency over a checkerboard, the
// pixel grid, highlighted colours and the marked pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Bmp.h"
#include "core/ColorTable.h"
#include "core/LargeBlock.h"
#include "core/ViewMapping.h"

namespace core {

// A picture as its bitmap stores it: the layout and the section's bits (bottom-up rows).
struct PictureSource {
    const DibLayout* layout = nullptr;
    const std::uint8_t* bits = nullptr;
    bool alpha = false;  // 32-bit with real transparency (see HasRealAlpha)
    std::int64_t Width() const noexcept { return layout ? layout->width : 0; }
    std::int64_t Height() const noexcept { return layout ? layout->height : 0; }
};

// Whether a 32-bit picture's top bytes are an alpha channel: some are neither all 0 (a padding
// byte nobody filled) nor all 255 (opaque anyway). False for every other layout.
bool HasRealAlpha(const DibLayout& layout, const std::uint8_t* bits) noexcept;

// The colours to highlight; empty highlights nothing. A bit per colour, so looking one up during
// the drawing costs the same for one colour as for millions.
class HighlightSet {
public:
    void Assign(const std::vector<std::uint32_t>& colors);  // 0x00RRGGBB; the top byte is ignored
    bool Empty() const noexcept { return FCount == 0; }
    std::size_t Count() const noexcept { return FCount; }
    std::uint32_t First() const noexcept { return FFirst; }
    bool Contains(std::uint32_t color) const noexcept { return FTable && FTable->Contains(color); }
    // Changes with every Assign, so that what was worked out for a set can tell it is stale.
    std::uint64_t Generation() const noexcept { return FGeneration; }

private:
    std::unique_ptr<ColorBitTable> FTable;  // made on the first non-empty set
    std::size_t FCount = 0;
    std::uint32_t FFirst = 0;
    std::uint64_t FGeneration = 0;
};

// Copies of the picture at 1/2, 1/4, 1/8, ... of its size, made when a reduced zoom first needs
// them, each from the one before: together a third of the picture's pixels. A picture with
// transparency keeps 4 bytes a pixel, premultiplied (alpha in the top byte), so averages of
// transparent pixels do not bleed their hidden colours; any other keeps 3, so that the copies of
// a 24-bit picture take a third of its bytes too.
class ReducedCopies {
public:
    // Forgets every copy (a new picture).
    void Reset() noexcept;
    // The copy at 1/2^level (level >= 1), made now with every copy before it when missing.
    // Throws std::bad_alloc when there is no room for it.
    struct Level {
        std::int64_t width = 0, height = 0;
        int bytesPerPixel = 4;
        std::unique_ptr<std::uint8_t[], FreeLargeBlock> bytes;
        // A pixel as the drawing sums it: premultiplied, alpha on top (255 without transparency).
        std::uint32_t At(std::int64_t x, std::int64_t y) const noexcept {
            const std::uint8_t* p = bytes.get() + static_cast<std::size_t>(y * width + x) * bytesPerPixel;
            const std::uint32_t alpha = bytesPerPixel == 4 ? p[3] : 0xFF;
            return (alpha << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
        // One bit per pixel: some picture pixel under it has a highlighted colour.
        std::vector<std::uint64_t> marked;
        std::uint64_t markedGeneration = ~std::uint64_t{0};
        bool Marked(std::int64_t x, std::int64_t y) const noexcept {
            const std::uint64_t i = static_cast<std::uint64_t>(y * width + x);
            return (marked[i >> 6] >> (i & 63)) & 1u;
        }
    };
    const Level& Get(const PictureSource& source, int level);
    // The same with its highlight bits worked out for the set.
    const Level& GetMarked(const PictureSource& source, int level, const HighlightSet& set);
    // The deepest level whose copy is still at least a pixel on each side.
    static int MaxLevel(std::int64_t width, std::int64_t height) noexcept;
    // Bytes held by the copies and their highlight bits, and the copies' pixels.
    std::size_t Bytes() const noexcept;
    std::size_t Pixels() const noexcept;

private:
    std::vector<Level> FLevels;  // FLevels[i] is level i + 1
};

// What the view shows besides the picture.
struct ViewStyle {
    bool grid = false;                     // lines between picture pixels; drawn from 8x on
    const HighlightSet* highlight = nullptr;
    bool mark = false;                     // a frame around picture pixel (markX, markY)
    std::int64_t markX = 0, markY = 0;
    std::uint32_t background = 0xF0F0F0;   // where the view lies past the picture
};

inline constexpr Zoom kGridZoom{8, 1};
// The two squares of the checkerboard under transparent pixels, each kCheckerSize screen pixels.
inline constexpr std::uint32_t kCheckerLight = 0xFFFFFF;
inline constexpr std::uint32_t kCheckerDark = 0xD8D8D8;
inline constexpr int kCheckerSize = 8;

// Draws screen pixels [left, left + width) x [top, top + height) of the picture at the mapping's
// zoom into dest (top-down rows of 0x00RRGGBB, `stride` words apart). Reads only the picture
// pixels these screen pixels show; at reduced zooms the reduced copies are made as needed.
// Throws std::bad_alloc when there is no room for a copy or a row.
void RenderView(const PictureSource& source, ReducedCopies& copies, const ViewMapping& mapping,
                std::int64_t left, std::int64_t top, int width, int height, std::uint32_t* dest,
                std::ptrdiff_t stride, const ViewStyle& style);

// Reads picture pixels [x, x + count) of image row y (0 = top) as 32-bit words: 0x00RRGGBB, and
// for a 32-bit layout the stored top byte too. The span must lie inside the picture.
void ReadPixelSpan(const DibLayout& layout, const std::uint8_t* bits, std::int64_t y, std::int64_t x,
                   std::int64_t count, std::uint32_t* out);

}  // namespace core
