// Drawing the visible part of a picture at a zoom; the reduced copies and the highlight set.
#include "core/ViewRender.h"

#include <algorithm>
#include <array>
#include <new>

#include "core/PixelConvert.h"

namespace core {

namespace {

// Reads spans of one picture's rows; the tables it needs are made once per drawing.
class SpanReader {
public:
    // Keeps a reference to the layout and the bare pointer to the bits, so both must outlive the
    // reader. Palette entries the layout lacks stay 0, which makes an index beyond a short palette
    // read as black.
    SpanReader(const DibLayout& layout, const std::uint8_t* bits)
        : FLayout(layout), FBits(bits), FStride(layout.Stride()), FUnpack(SixteenBitUnpacker(layout)) {
        const std::size_t entries = std::min<std::size_t>(layout.palette.size(), FPalette.size());
        for (std::size_t i = 0; i < entries; ++i) FPalette[i] = layout.palette[i] & 0x00FFFFFF;
    }

    // Reads count pixels of picture row y, counted from the top, starting at column x. Nothing is
    // checked: y must be within 0 to height - 1 and x + count at most the width. In a picture of
    // 10 rows, y = 0 is the stored row 9. The words are 0x00RRGGBB, except that 32-bit pixels keep
    // their top byte, which callers use as alpha or mask off.
    void Read(std::int64_t y, std::int64_t x, std::int64_t count, std::uint32_t* out) const {
        // Rows are stored bottom-up.
        const std::uint8_t* row = FBits + static_cast<std::size_t>(FLayout.height - 1 - y) * FStride;
        const std::size_t first = static_cast<std::size_t>(x);
        const std::size_t n = static_cast<std::size_t>(count);
        switch (FLayout.bitCount) {
        case 1:
            // The leftmost pixel is in the highest bit: pixel 10 is in byte 1, shifted down by 7 -
            // 2 = 5.
            for (std::size_t i = 0, p = first; i < n; ++i, ++p) out[i] = FPalette[(row[p >> 3] >> (7 - (p & 7))) & 1];
            break;
        case 4:
            // Two pixels a byte, the even one in the upper four bits.
            for (std::size_t i = 0, p = first; i < n; ++i, ++p) out[i] = FPalette[(row[p >> 1] >> ((p & 1) ? 0 : 4)) & 0xF];
            break;
        case 8:
            for (std::size_t i = 0; i < n; ++i) out[i] = FPalette[row[first + i]];
            break;
        case 16:
            for (std::size_t i = 0, p = first; i < n; ++i, ++p)
                out[i] = FUnpack(static_cast<std::uint32_t>(row[2 * p]) | (static_cast<std::uint32_t>(row[2 * p + 1]) << 8));
            break;
        case 24:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* q = row + 3 * (first + i);
                out[i] = static_cast<std::uint32_t>(q[0]) | (static_cast<std::uint32_t>(q[1]) << 8) |
                         (static_cast<std::uint32_t>(q[2]) << 16);
            }
            break;
        case 32:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* q = row + 4 * (first + i);
                out[i] = static_cast<std::uint32_t>(q[0]) | (static_cast<std::uint32_t>(q[1]) << 8) |
                         (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[3]) << 24);
            }
            break;
        // An unknown depth still fills the output, with black, so callers never work on unset
        // words.
        default:
            std::fill_n(out, n, 0u);
            break;
        }
    }

private:
    const DibLayout& FLayout;
    const std::uint8_t* FBits;
    std::size_t FStride;
    MaskUnpacker FUnpack;
    std::array<std::uint32_t, 256> FPalette{};
};

constexpr std::uint32_t Channel(std::uint32_t c, int shift) noexcept { return (c >> shift) & 0xFF; }

// x * a / 255, rounded, for bytes.
constexpr std::uint32_t MulDiv255(std::uint32_t x, std::uint32_t a) noexcept {
    // Gives the rounded quotient without a division: for x = 200 and a = 128, t is 25728, t >> 8
    // is 100 and the result 25828 >> 8 = 100 (exactly 100.39). With 255 and 255 it is 255, so full
    // alpha leaves a channel as it was.
    const std::uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

// A stored pixel as the reduced copies keep it: premultiplied, alpha on top.
std::uint32_t Premultiplied(std::uint32_t c, bool alpha) noexcept {
    // Without alpha the stored top byte means nothing and is replaced by 255, so such a pixel
    // counts as opaque in every later step.
    if (!alpha) return (c & 0x00FFFFFF) | 0xFF000000u;
    // Weighting the channels by alpha before they are averaged keeps the colour of transparent
    // pixels from bleeding into their neighbours. Half transparent white, 0x80FFFFFF, becomes
    // 0x80808080.
    const std::uint32_t a = c >> 24;
    return (a << 24) | (MulDiv255(Channel(c, 16), a) << 16) | (MulDiv255(Channel(c, 8), a) << 8) |
           MulDiv255(Channel(c, 0), a);
}

// A premultiplied pixel laid over a background colour.
std::uint32_t Over(std::uint32_t premultiplied, std::uint32_t background) noexcept {
    // A premultiplied channel is at most its alpha, and the background's part is at most 255 -
    // alpha, so each sum stays within a byte and cannot carry into the next channel. Averaging
    // keeps this true, because Sum rounds all four channels by the same formula. The result's top
    // byte is 0.
    const std::uint32_t rest = 255 - (premultiplied >> 24);
    return ((Channel(premultiplied, 16) + MulDiv255(Channel(background, 16), rest)) << 16) |
           ((Channel(premultiplied, 8) + MulDiv255(Channel(background, 8), rest)) << 8) |
           (Channel(premultiplied, 0) + MulDiv255(Channel(background, 0), rest));
}

// Pixels that are not highlighted: a flat grey of compressed brightness, so that any colour the
// highlighted ones have stands out against them, on light pictures and dark ones alike.
std::uint32_t Dimmed(std::uint32_t c) noexcept {
    // The weights add up to 256, so luma stays within 0 to 255 and the grey below within 71 to
    // 122.
    const std::uint32_t luma = (Channel(c, 16) * 77 + Channel(c, 8) * 150 + Channel(c, 0) * 29) >> 8;
    const std::uint32_t g = 71 + luma / 5;
    return (g << 16) | (g << 8) | g;
}
// Every fourth diagonal of the dimmed parts is darker: a highlighted colour that happens to be
// that grey still shows as the part without stripes.
constexpr bool Hatched(std::int64_t sx, std::int64_t sy) noexcept { return ((sx + sy) & 3) == 0; }
// Takes 28 off each channel in one subtraction. This works for the greys Dimmed returns, 71 or
// more; a channel below 28 would borrow from its neighbour.
constexpr std::uint32_t HatchOf(std::uint32_t dimmed) noexcept { return dimmed - 0x1C1C1C; }

// A grid line over a pixel: half way to black on light pixels, to white on dark ones.
std::uint32_t GridOver(std::uint32_t c) noexcept {
    const std::uint32_t luma = (Channel(c, 16) * 77 + Channel(c, 8) * 150 + Channel(c, 0) * 29) >> 8;
    // The mask drops the bit that each channel's shift pushes into the channel below. Every half
    // is then at most 127, so adding 128 cannot carry: a dark 0x40 becomes 0x20 + 0x80 = 0xA0.
    const std::uint32_t half = (c >> 1) & 0x7F7F7F;
    return luma >= 128 ? half : half + 0x808080;
}

// Works on coordinates of the whole zoomed picture, not of the part being drawn, so the squares
// stay in place on the picture when it is scrolled or drawn in pieces.
bool Checker(std::int64_t sx, std::int64_t sy) noexcept {
    return (((sx / kCheckerSize) ^ (sy / kCheckerSize)) & 1) != 0;
}

// Elements of plain types are left uninitialised, so callers write them before reading; Sum starts
// at zero through its member initialisers.
template <class T>
std::unique_ptr<T[]> MakeArray(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

// Sums of premultiplied channels over one screen pixel's box.
struct Sum {
    std::uint32_t b = 0, g = 0, r = 0, a = 0;
    void Add(std::uint32_t c) noexcept {
        b += Channel(c, 0);
        g += Channel(c, 8);
        r += Channel(c, 16);
        a += c >> 24;
    }
    // Rounded to within one step; a multiplication instead of four divisions per screen pixel.
    std::uint32_t Average(std::uint32_t n) const noexcept {
        if (n == 1) return (a << 24) | (r << 16) | (g << 8) | b;
        // Multiplies by a 16-bit fixed-point 1/n. For n = 2 it is 32768, and a sum of 255 gives
        // 128. Where 1/n was rounded up the product may come out slightly high, hence the limit of
        // 255.
        const std::uint32_t recip = (65536 + n / 2) / n;
        auto part = [recip](std::uint32_t s) { return std::min<std::uint32_t>(255, (s * recip + 32768) >> 16); };
        return (part(a) << 24) | (part(r) << 16) | (part(g) << 8) | part(b);
    }
};

// Draws a frame around picture pixel (markX, markY) into a finished view. The rings lie outside
// the pixel's block, so the marked pixel itself stays visible. dest holds the screen pixels from
// (left, top) on, and whatever falls outside it is skipped.
void DrawMark(const ViewMapping& m, std::int64_t left, std::int64_t top, int width, int height, std::uint32_t* dest,
              std::ptrdiff_t stride, std::int64_t markX, std::int64_t markY) {
    // The pixel's screen block; at reduced zooms the screen pixel it falls into.
    auto block = [](const AxisMapping& a, std::int64_t p, std::int64_t& from, std::int64_t& to) {
        from = a.ToScreen(p);
        to = a.ToScreen(p + 1);
        // At a reduced zoom a pixel may have no screen pixel of its own. At 1/4, pixels 5 and 6
        // both give ToScreen = 1, an empty block, so the screen pixel whose area contains the
        // pixel is taken: 5 / 4 = 1, block 1 to 2.
        if (to <= from) {
            from = FloorDiv(p * a.zoom.num, a.zoom.den);
            to = from + 1;
        }
        // Never smaller than this, so that the frame is seen at the smallest zooms too.
        constexpr std::int64_t kMin = 5;
        if (to - from < kMin) {
            // Widens the block around its middle: 10 to 11 becomes 8 to 13, five pixels centred on
            // 10. The end is exclusive.
            from = (from + to) / 2 - kMin / 2;
            to = from + kMin;
        }
    };
    std::int64_t x0, x1, y0, y1;
    block(m.x, markX, x0, x1);
    block(m.y, markY, y0, y1);
    // Rings at distance 1 (white) and 2 to 3 (black) outside the block.
    for (std::int64_t d = 1; d <= 3; ++d) {
        const std::uint32_t colour = d == 1 ? 0xFFFFFFu : 0x000000u;
        const std::int64_t l = x0 - d, r = x1 - 1 + d, t = y0 - d, b = y1 - 1 + d;
        auto put = [&](std::int64_t sx, std::int64_t sy) {
            // The loops below keep the running coordinate inside the view, but the ring's fixed
            // side can still lie outside it, so each pixel is tested before the write.
            if (sx < left || sy < top || sx >= left + width || sy >= top + height) return;
            dest[(sy - top) * stride + (sx - left)] = colour;
        };
        for (std::int64_t sx = std::max(l, left); sx <= std::min(r, left + width - 1); ++sx) {
            put(sx, t);
            put(sx, b);
        }
        for (std::int64_t sy = std::max(t, top); sy <= std::min(b, top + height - 1); ++sy) {
            put(l, sy);
            put(r, sy);
        }
    }
}

// Draws at 1:1 and above, where each screen pixel shows one picture pixel. Columns are mapped once
// for the whole view, and each picture row is read and coloured once, then repeated on all screen
// lines that show it. Screen pixels off the picture get the background.
void RenderEnlarged(const PictureSource& source, const ViewMapping& m, std::int64_t left, std::int64_t top, int width,
                    int height, std::uint32_t* dest, std::ptrdiff_t stride, const ViewStyle& style) {
    const std::int64_t w = source.Width(), h = source.Height();
    const bool grid = style.grid && m.x.zoom.Compare(kGridZoom) >= 0;
    const HighlightSet* highlight = style.highlight && !style.highlight->Empty() ? style.highlight : nullptr;

    auto columns = MakeArray<std::int64_t>(static_cast<std::size_t>(width));
    auto columnEdge = MakeArray<bool>(static_cast<std::size_t>(width));
    // Start values that describe an empty range: if no column meets the picture, last stays below
    // first, span is 0 and every line becomes background.
    std::int64_t first = w, last = -1;
    for (int dx = 0; dx < width; ++dx) {
        const std::int64_t px = m.x.ToPicture(left + dx);
        columns[dx] = px;
        // True on the first screen column of a picture pixel, where its grid line goes. At 4:1
        // pixel 3 covers the screen columns 12 to 15, and ToScreen(3) is 12.
        columnEdge[dx] = m.x.ToScreen(px) == left + dx;
        if (px >= 0 && px < w) {
            first = std::min(first, px);
            last = std::max(last, px);
        }
    }
    const std::size_t span = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
    auto raw = MakeArray<std::uint32_t>(span);
    auto light = MakeArray<std::uint32_t>(span);
    auto dark = MakeArray<std::uint32_t>(span);
    auto dim = MakeArray<bool>(span);
    const SpanReader reader(*source.layout, source.bits);

    std::int64_t shownRow = -1;
    for (int dy = 0; dy < height; ++dy) {
        std::uint32_t* out = dest + dy * stride;
        const std::int64_t sy = top + dy;
        const std::int64_t py = m.y.ToPicture(sy);
        if (py < 0 || py >= h || span == 0) {
            std::fill_n(out, width, style.background);
            continue;
        }
        // At 8:1 up to eight screen lines in a row share a picture row; the prepared arrays are
        // reused until another row is due. The start value -1 matches no row of the picture, so
        // the first one is read.
        if (py != shownRow) {
            reader.Read(py, first, static_cast<std::int64_t>(span), raw.get());
            for (std::size_t i = 0; i < span; ++i) {
                const std::uint32_t c = raw[i];
                const std::uint32_t colour = c & 0x00FFFFFF;
                // Which checker square lies behind a pixel depends on the screen position, and one
                // picture pixel can span both shades. Both blends are therefore prepared here, and
                // the pixel loop just picks one.
                if (source.alpha) {
                    const std::uint32_t p = Premultiplied(c, true);
                    light[i] = Over(p, kCheckerLight);
                    dark[i] = Over(p, kCheckerDark);
                } else {
                    light[i] = dark[i] = colour;
                }
                // The set is asked about the stored colour, before blending and dimming: a blended
                // colour need not be in the set even when the stored one is.
                dim[i] = highlight && !highlight->Contains(colour);
                if (dim[i]) {
                    light[i] = Dimmed(light[i]);
                    dark[i] = Dimmed(dark[i]);
                }
            }
            shownRow = py;
        }
        const bool rowEdge = grid && m.y.ToScreen(py) == sy;
        for (int dx = 0; dx < width; ++dx) {
            const std::int64_t px = columns[dx];
            if (px < 0 || px >= w) {
                out[dx] = style.background;
                continue;
            }
            const std::size_t i = static_cast<std::size_t>(px - first);
            const std::int64_t sx = left + dx;
            std::uint32_t v = source.alpha && Checker(sx, sy) ? dark[i] : light[i];
            // Hatching needs the dimmed grey as input, so it comes before the grid, whose line
            // then contrasts with the colour actually shown.
            if (dim[i] && Hatched(sx, sy)) v = HatchOf(v);
            if (grid && (rowEdge || columnEdge[dx])) v = GridOver(v);
            out[dx] = v;
        }
    }
}

// Draws below 1:1, where each screen pixel is the average of a box of pixels. The boxes are taken
// from the picture or from a reduced copy of about the right size, which keeps them small however
// far the zoom is reduced.
void RenderReduced(const PictureSource& source, ReducedCopies& copies, const ViewMapping& m, std::int64_t left,
                   std::int64_t top, int width, int height, std::uint32_t* dest, std::ptrdiff_t stride,
                   const ViewStyle& style) {
    const Zoom zoom = m.x.zoom;
    const HighlightSet* highlight = style.highlight && !style.highlight->Empty() ? style.highlight : nullptr;
    // The smallest copy that still has at least a pixel for every screen pixel.
    int level = 0;
    // At zoom 1/5 the loop goes on while 2 and 4 are at most 5 and stops at 8, giving level 2, a
    // quarter of the size. A screen pixel then spans 5/4 copy pixels. The span stays below two, so
    // a box has at most 2 by 2 pixels.
    const int maxLevel = ReducedCopies::MaxLevel(source.Width(), source.Height());
    while (level < maxLevel && zoom.num * (std::int64_t{2} << level) <= zoom.den) ++level;
    const ReducedCopies::Level* copy = nullptr;
    // With a highlight the copy also needs its marks, as averaged colours no longer tell which
    // picture pixels were in the set. At level 0 copy stays null and the picture itself is read.
    if (level > 0) copy = highlight ? &copies.GetMarked(source, level, *highlight) : &copies.Get(source, level);
    const std::int64_t levelWidth = copy ? copy->width : source.Width();
    const std::int64_t levelHeight = copy ? copy->height : source.Height();
    // Screen pixel s covers picture pixels [s * den / num, (s + 1) * den / num): in copy pixels,
    // divided by 2^level, at least one.
    const std::int64_t scaledNum = zoom.num << level;
    // At zoom 2/5 the level is 1 and scaledNum 4, so screen pixel 3 covers copy pixels 15/4 to
    // 20/4, that is 3 and 4. Off the picture the limits leave from >= to, an empty box that the
    // callers below draw as background.
    auto box = [&](std::int64_t s, std::int64_t extent, std::int64_t& from, std::int64_t& to) {
        from = FloorDiv(s * zoom.den, scaledNum);
        to = FloorDiv((s + 1) * zoom.den, scaledNum);
        if (to <= from) to = from + 1;
        from = std::max<std::int64_t>(from, 0);
        to = std::min(to, extent);
    };

    auto columnFrom = MakeArray<std::int64_t>(static_cast<std::size_t>(width));
    auto columnTo = MakeArray<std::int64_t>(static_cast<std::size_t>(width));
    // Here last is exclusive, like the ends of the boxes, so the span is last - first without the
    // + 1.
    std::int64_t first = levelWidth, last = 0;
    for (int dx = 0; dx < width; ++dx) {
        box(left + dx, levelWidth, columnFrom[dx], columnTo[dx]);
        if (columnFrom[dx] >= 0 && columnFrom[dx] < columnTo[dx]) {
            first = std::min(first, columnFrom[dx]);
            last = std::max(last, columnTo[dx]);
        }
    }
    const std::size_t span = last > first ? static_cast<std::size_t>(last - first) : 0;
    auto sums = MakeArray<Sum>(static_cast<std::size_t>(width));
    auto marked = MakeArray<bool>(static_cast<std::size_t>(width));
    // One row of the picture or the copy at a time, as premultiplied words.
    auto row = MakeArray<std::uint32_t>(span);
    auto rowMarked = MakeArray<bool>(level == 0 ? span : 0);
    const SpanReader reader(*source.layout, source.bits);

    for (int dy = 0; dy < height; ++dy) {
        std::uint32_t* out = dest + dy * stride;
        const std::int64_t sy = top + dy;
        std::int64_t rowFrom, rowTo;
        box(sy, levelHeight, rowFrom, rowTo);
        if (rowFrom < 0 || rowFrom >= rowTo || span == 0) {
            std::fill_n(out, width, style.background);
            continue;
        }
        std::fill_n(sums.get(), width, Sum{});
        std::fill_n(marked.get(), width, false);
        for (std::int64_t ly = rowFrom; ly < rowTo; ++ly) {
            if (copy) {
                for (std::size_t i = 0; i < span; ++i) row[i] = copy->At(first + static_cast<std::int64_t>(i), ly);
            } else {
                reader.Read(ly, first, static_cast<std::int64_t>(span), row.get());
                for (std::size_t i = 0; i < span; ++i) {
                    // Has to happen before the next statement, which overwrites the stored colour
                    // with the premultiplied one.
                    if (highlight) rowMarked[i] = highlight->Contains(row[i] & 0x00FFFFFF);
                    row[i] = Premultiplied(row[i], source.alpha);
                }
            }
            const std::uint32_t* pixels = row.get();
            for (int dx = 0; dx < width; ++dx) {
                for (std::int64_t lx = columnFrom[dx]; lx < columnTo[dx]; ++lx) {
                    sums[dx].Add(pixels[lx - first]);
                    // One highlighted pixel is enough for the whole box, so the look-ups stop at
                    // the first hit.
                    if (highlight && !marked[dx])
                        marked[dx] = copy ? copy->Marked(lx, ly) : rowMarked[static_cast<std::size_t>(lx - first)];
                }
            }
        }
        for (int dx = 0; dx < width; ++dx) {
            if (columnFrom[dx] < 0 || columnFrom[dx] >= columnTo[dx]) {
                out[dx] = style.background;
                continue;
            }
            const std::int64_t sx = left + dx;
            // The number of pixels added to this sum. It is not zero, because empty boxes were
            // dealt with above.
            const auto n = static_cast<std::uint32_t>((columnTo[dx] - columnFrom[dx]) * (rowTo - rowFrom));
            const std::uint32_t average = sums[dx].Average(n);
            // Averaging comes first and the checkerboard is laid under the result, at full screen
            // resolution. The copies thus hold no background and serve at any scroll position.
            std::uint32_t v = source.alpha ? Over(average, Checker(sx, sy) ? kCheckerDark : kCheckerLight)
                                           : average & 0x00FFFFFF;
            if (highlight) {
                if (marked[dx]) {
                    // A lone highlighted pixel among others must not be averaged away: the
                    // screen pixel takes its colour when there is only one to show.
                    if (highlight->Count() == 1) v = highlight->First();
                } else {
                    v = Dimmed(v);
                    if (Hatched(sx, sy)) v = HatchOf(v);
                }
            }
            out[dx] = v;
        }
    }
}

}  // namespace

// Tells whether the fourth byte of a 32-bit picture is really used as alpha. If it is 0 everywhere
// or 255 everywhere the answer is false; 0, 0, 255 gives true at the third pixel. The scan ends as
// soon as both a nonzero and a non-opaque value have been seen.
bool HasRealAlpha(const DibLayout& layout, const std::uint8_t* bits) noexcept {
    if (layout.bitCount != 32 || !bits || layout.width <= 0 || layout.height <= 0) return false;
    const std::size_t n = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
    bool notZero = false, notOpaque = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t a = bits[4 * i + 3];
        notZero |= a != 0;
        notOpaque |= a != 255;
        if (notZero && notOpaque) return true;
    }
    return false;
}

void HighlightSet::Assign(const std::vector<std::uint32_t>& colors) {
    // Counts up on every call, even for the same or no colours. GetMarked compares this number to
    // find marks that belong to an earlier set.
    ++FGeneration;
    if (colors.empty()) {
        FCount = 0;
        return;
    }
    if (!FTable) FTable = std::make_unique<ColorBitTable>();
    FTable->Clear();
    FTable->Add(reinterpret_cast<const std::uint8_t*>(colors.data()), 0, static_cast<std::int32_t>(colors.size()), 1);
    FCount = FTable->Count();
    // RenderReduced paints with the first colour just when the set holds a single one, so the
    // order of a longer list does not matter there.
    FFirst = colors.front() & 0x00FFFFFF;
}

// Get does not check which picture the existing levels were made from. They have to be dropped
// here when the picture changes, or the old one would still be drawn at reduced zooms.
void ReducedCopies::Reset() noexcept { FLevels.clear(); }

// The number of halvings, rounded up, that bring the longer side down to one pixel: 10 for 1000 by
// 600, as 1024 is the first power of two not below 1000, and 0 for a single pixel.
int ReducedCopies::MaxLevel(std::int64_t width, std::int64_t height) noexcept {
    int level = 0;
    while ((std::int64_t{1} << level) < std::max(width, height)) ++level;
    return level;
}

std::size_t ReducedCopies::Bytes() const noexcept {
    std::size_t bytes = 0;
    for (const Level& l : FLevels)
        bytes += static_cast<std::size_t>(l.width * l.height * l.bytesPerPixel) + l.marked.size() * sizeof(std::uint64_t);
    return bytes;
}

std::size_t ReducedCopies::Pixels() const noexcept {
    std::size_t pixels = 0;
    for (const Level& l : FLevels) pixels += static_cast<std::size_t>(l.width * l.height);
    return pixels;
}

// Builds the missing levels up to the one asked for, each from the level before and the first from
// the picture; existing ones are returned as they are. The level must be at least 1, since level 1
// is stored at index 0.
const ReducedCopies::Level& ReducedCopies::Get(const PictureSource& source, int level) {
    while (static_cast<int>(FLevels.size()) < level) {
        const bool fromPicture = FLevels.empty();
        const std::int64_t srcWidth = fromPicture ? source.Width() : FLevels.back().width;
        const std::int64_t srcHeight = fromPicture ? source.Height() : FLevels.back().height;
        Level next;
        // Rounds up so that an odd last column or row is kept: 5 pixels become 3, the last one
        // made from a single column.
        next.width = (srcWidth + 1) / 2;
        next.height = (srcHeight + 1) / 2;
        // Opaque pictures have alpha 255 in every average, so that byte is left out and a quarter
        // of the memory saved.
        next.bytesPerPixel = source.alpha ? 4 : 3;
        const std::size_t count = static_cast<std::size_t>(next.width * next.height);
        next.bytes.reset(static_cast<std::uint8_t*>(AllocateLargeBlock(count * next.bytesPerPixel)));
        if (!next.bytes) throw std::bad_alloc();
        // Two rows of the picture or the copy before at a time, premultiplied.
        auto rows = MakeArray<std::uint32_t>(2 * static_cast<std::size_t>(srcWidth));
        const SpanReader reader(*source.layout, source.bits);
        for (std::int64_t y = 0; y < next.height; ++y) {
            const std::int64_t sy = 2 * y, rowCount = std::min<std::int64_t>(2, srcHeight - sy);
            const std::uint32_t* src[2];
            for (std::int64_t r = 0; r < rowCount; ++r) {
                std::uint32_t* into = rows.get() + r * srcWidth;
                if (fromPicture) {
                    reader.Read(sy + r, 0, srcWidth, into);
                    for (std::int64_t x = 0; x < srcWidth; ++x) into[x] = Premultiplied(into[x], source.alpha);
                } else {
                    for (std::int64_t x = 0; x < srcWidth; ++x) into[x] = FLevels.back().At(x, sy + r);
                }
                src[r] = into;
            }
            std::uint8_t* out = next.bytes.get() + static_cast<std::size_t>(y * next.width) * next.bytesPerPixel;
            for (std::int64_t x = 0; x < next.width; ++x) {
                const std::int64_t sx = 2 * x, columnCount = std::min<std::int64_t>(2, srcWidth - sx);
                Sum sum;
                for (std::int64_t r = 0; r < rowCount; ++r)
                    for (std::int64_t c = 0; c < columnCount; ++c) sum.Add(src[r][sx + c]);
                // The box has 4 pixels, or 2 or 1 at an odd right or bottom edge, and is divided
                // by its real count, so edges do not turn darker.
                const std::uint32_t v = sum.Average(static_cast<std::uint32_t>(rowCount * columnCount));
                // Lowest byte first: blue, green, red and, with four bytes, alpha.
                for (int b = 0; b < next.bytesPerPixel; ++b) *out++ = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        // Added once it is complete: until here FLevels.back() is the level being read from, and
        // an allocation that throws leaves the finished levels usable.
        FLevels.push_back(std::move(next));
    }
    return FLevels[static_cast<std::size_t>(level - 1)];
}

// Adds one bit to each copy pixel, telling whether any picture pixel beneath it has a colour of
// the set. Levels are handled from 1 upwards because each one's marks come from the level below,
// which must be current first.
const ReducedCopies::Level& ReducedCopies::GetMarked(const PictureSource& source, int level, const HighlightSet& set) {
    Get(source, level);
    for (int i = 1; i <= level; ++i) {
        Level& l = FLevels[static_cast<std::size_t>(i - 1)];
        if (l.markedGeneration == set.Generation()) continue;
        const std::size_t count = static_cast<std::size_t>(l.width * l.height);
        // Clears old marks and rounds up to whole words: 65 pixels take two. Pixel 70 is then bit
        // 6 of word 1.
        l.marked.assign((count + 63) / 64, 0);
        auto mark = [&l](std::int64_t x, std::int64_t y) {
            const std::uint64_t k = static_cast<std::uint64_t>(y * l.width + x);
            l.marked[k >> 6] |= std::uint64_t{1} << (k & 63);
        };
        // Level 1 has to look at the stored colours again; the copy's own pixels are averages,
        // which may match the set by chance or miss it.
        if (i == 1) {
            const std::int64_t w = source.Width();
            auto row = MakeArray<std::uint32_t>(static_cast<std::size_t>(w));
            const SpanReader reader(*source.layout, source.bits);
            for (std::int64_t y = 0; y < source.Height(); ++y) {
                reader.Read(y, 0, w, row.get());
                for (std::int64_t x = 0; x < w; ++x)
                    if (set.Contains(row[x] & 0x00FFFFFF)) mark(x / 2, y / 2);
            }
        } else {
            const Level& below = FLevels[static_cast<std::size_t>(i - 2)];
            for (std::int64_t y = 0; y < below.height; ++y)
                for (std::int64_t x = 0; x < below.width; ++x)
                    if (below.Marked(x, y)) mark(x / 2, y / 2);
        }
        // Set last, so that a failure while the marks are being made leaves the level out of date
        // and the next call makes them again.
        l.markedGeneration = set.Generation();
    }
    return FLevels[static_cast<std::size_t>(level - 1)];
}

// Fills a view of width by height screen pixels whose top left corner is (left, top) of the zoomed
// picture. The stride counts 32-bit pixels, not bytes. Without a picture the view is plain
// background, and no mark is drawn.
void RenderView(const PictureSource& source, ReducedCopies& copies, const ViewMapping& mapping, std::int64_t left,
                std::int64_t top, int width, int height, std::uint32_t* dest, std::ptrdiff_t stride,
                const ViewStyle& style) {
    if (width <= 0 || height <= 0) return;
    if (!source.layout || !source.bits || source.Width() <= 0 || source.Height() <= 0) {
        for (int dy = 0; dy < height; ++dy) std::fill_n(dest + dy * stride, width, style.background);
        return;
    }
    // 1:1 counts as enlarging and is drawn straight from the picture, without any copies. The
    // horizontal zoom decides for both axes.
    if (mapping.x.zoom.Enlarges())
        RenderEnlarged(source, mapping, left, top, width, height, dest, stride, style);
    else
        RenderReduced(source, copies, mapping, left, top, width, height, dest, stride, style);
    // Drawn last, over the finished pixels, as either renderer would overwrite it.
    if (style.mark) DrawMark(mapping, left, top, width, height, dest, stride, style.markX, style.markY);
}

// Sets up the palette and mask tables anew on each call, so one long span costs less than many
// short ones. The range must lie inside the picture, and 32-bit pixels come back with their top
// byte.
void ReadPixelSpan(const DibLayout& layout, const std::uint8_t* bits, std::int64_t y, std::int64_t x,
                   std::int64_t count, std::uint32_t* out) {
    SpanReader(layout, bits).Read(y, x, count, out);
}

}  // namespace core
