// Tests of colours, the canvas, TBitmap loading and conversion, graphic classes and TPicture
// with its file-format registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Bmp.h"
#include "platform/Graphics.h"
#include "support/BmpBuilder.h"
#include "support/TempFolder.h"

using namespace platform;
using bmptest::BmpRecipe;
using bmptest::BuildBmp;
using bmptest::DibHeader;

namespace {

// Builds small BMP files in memory from recipes, loads them through TBitmap and TPicture, and
// compares the pixels read back with colours worked out by hand. Variants() is the table of
// picture kinds that the loading test and the 32-bit conversion test share. Two graphic classes
// defined here give the file-format registry something to hold besides the built-in ones. That
// registry is global, so tests that change it use the Registry fixture, which resets it before and
// after. Colours are TColor values with red in the low byte, while files and recipes use 0xRRGGBB.
constexpr TColor Rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }
// A palette or 24/32-bit file value 0xRRGGBB as the TColor GetPixel answers.
constexpr TColor FromRrggbb(std::uint32_t c) { return Rgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

using testsupport::TempFolder;

void Load(TBitmap& bitmap, const std::vector<std::uint8_t>& bytes) {
    TMemoryStream s;
    // An empty vector may have a null data(), so nothing is written and the stream simply stays
    // empty.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), bytes.size());
    // Writing leaves the position at the end, and LoadFromStream reads from the current position.
    s.SetPosition(0);
    bitmap.LoadFromStream(s);
}

// The same through a file stream, as opening a file does.
void LoadFromFileStream(TBitmap& bitmap, TempFolder& folder, const std::vector<std::uint8_t>& bytes) {
    // The stream closes at the end of this function, which lets the next call write picture.bmp
    // again; while open it denies others writing.
    TFileStream s(folder.Write(L"picture.bmp", bytes), fmOpenRead | fmShareDenyWrite);
    bitmap.LoadFromStream(s);
}

// Every pixel through the canvas, top row first.
std::vector<std::vector<TColor>> ReadPixels(TBitmap& bitmap) {
    std::vector<std::vector<TColor>> rows(static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) rows[static_cast<std::size_t>(y)].push_back(bitmap.Canvas().Pixels(x, y));
    return rows;
}

BmpRecipe Recipe(std::uint16_t bits, std::vector<std::vector<std::uint32_t>> rows, std::vector<std::uint32_t> palette = {}) {
    BmpRecipe s;
    // Both sizes are read before rows is moved from. There must be at least one row, and the first
    // one sets the width for all.
    s.width = static_cast<std::int32_t>(rows.front().size());
    s.height = static_cast<std::int32_t>(rows.size());
    s.bitCount = bits;
    s.rows = std::move(rows);
    s.palette = std::move(palette);
    return s;
}

// Takes the recipe by value, so the caller's copy keeps its plain compression. The masks say which
// bits of a pixel hold each channel.
BmpRecipe WithMasks(BmpRecipe s, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    s.compression = bmptest::kBiBitFields;
    s.redMask = r;
    s.greenMask = g;
    s.blueMask = b;
    return s;
}

struct Variant {
    const char* name;
    BmpRecipe recipe;
    // The format expected after loading. Bit-field files give pf16bit for the 5-6-5 masks, and
    // pfCustom in the table's other two cases, even where the 32-bit masks match the usual layout.
    TPixelFormat format;
    std::vector<std::vector<TColor>> pixels;  // top row first
};

// 2x2 pictures of each kind the reader takes. 16-bit channels stay below 4 (and green below 16
// for 6 bits), where widening by shifting and by bit replication agree; the test of 16-bit pixel
// reads below takes the values where they differ.
std::vector<Variant> Variants() {
    // The three channels of each colour differ, so a reader that swapped red and blue would be
    // caught.
    const std::uint32_t p0 = 0x102030, p1 = 0xA0B0C0, p2 = 0x405060, p3 = 0xF0E0D0;
    std::vector<Variant> v;
    v.push_back({"1-bit", Recipe(1, {{0, 1}, {1, 0}}, {p0, p1}), pf1bit,
                 {{FromRrggbb(p0), FromRrggbb(p1)}, {FromRrggbb(p1), FromRrggbb(p0)}}});
    // Four colours where 4 bits could number sixteen, so the reader has to go by the length of the
    // table in the file.
    v.push_back({"4-bit, short palette", Recipe(4, {{2, 0}, {1, 3}}, {p0, p1, p2, p3}), pf4bit,
                 {{FromRrggbb(p2), FromRrggbb(p0)}, {FromRrggbb(p1), FromRrggbb(p3)}}});
    v.push_back({"8-bit", Recipe(8, {{3, 1}, {0, 2}}, {p0, p1, p2, p3}), pf8bit,
                 {{FromRrggbb(p3), FromRrggbb(p1)}, {FromRrggbb(p0), FromRrggbb(p2)}}});
    {
        // Bottom row first: a run of two 1s, end of line, two literal pixels 3 and 2, end.
        BmpRecipe rle = Recipe(8, {{0, 0}, {0, 0}}, {p0, p1, p2, p3});
        rle.compression = bmptest::kBiRle8;
        rle.rawPixels = std::vector<std::uint8_t>{2, 1, 0, 0, 1, 3, 1, 2, 0, 1};
        // The rows of the recipe only give the size here. Run-length rows go from the bottom up,
        // so the pixels 3 and 2, which come last in the data, are the top row.
        v.push_back({"8-bit RLE", rle, pf8bit, {{FromRrggbb(p3), FromRrggbb(p2)}, {FromRrggbb(p1), FromRrggbb(p1)}}});
    }
    {
        BmpRecipe core = Recipe(8, {{1, 0}, {2, 3}}, {p0, p1, p2, p3});
        core.header = DibHeader::Core;
        core.palette.resize(256, 0);  // core headers always carry the full table
        v.push_back({"8-bit core header", core, pf8bit,
                     {{FromRrggbb(p1), FromRrggbb(p0)}, {FromRrggbb(p2), FromRrggbb(p3)}}});
    }
    // A 5-bit value is widened by three bits: 3 reads 24, 2 reads 16 and 1 reads 8. 0x0C63 holds 3
    // in all three channels.
    v.push_back({"16-bit 5-5-5", Recipe(16, {{3 << 10, (2 << 5) | 1}, {0, 0x0C63}}), pf15bit,
                 {{Rgb(24, 0, 0), Rgb(0, 16, 8)}, {Rgb(0, 0, 0), Rgb(24, 24, 24)}}});
    // Green has 6 bits and is widened by two: 10 reads 40 and 1 reads 4, while red and blue go by
    // three as in 5-5-5.
    v.push_back({"16-bit 5-6-5", WithMasks(Recipe(16, {{(3 << 11) | (10 << 5) | 2, 0}, {1 << 5, 3}}), 0xF800, 0x07E0, 0x001F),
                 pf16bit, {{Rgb(24, 40, 16), Rgb(0, 0, 0)}, {Rgb(0, 4, 0), Rgb(0, 0, 24)}}});
    // A 4-bit digit is repeated to fill the byte: in 0x0123 red 1 becomes 0x11, green 2 becomes
    // 0x22 and blue 3 becomes 0x33.
    v.push_back({"16-bit 4-4-4 masks", WithMasks(Recipe(16, {{0x0F00, 0x00A5}, {0x0123, 0}}), 0x0F00, 0x00F0, 0x000F),
                 pfCustom, {{Rgb(255, 0, 0), Rgb(0, 0xAA, 0x55)}, {Rgb(0x11, 0x22, 0x33), Rgb(0, 0, 0)}}});
    v.push_back({"24-bit", Recipe(24, {{0x112233, 0x445566}, {0x778899, 0xAABBCC}}), pf24bit,
                 {{FromRrggbb(0x112233), FromRrggbb(0x445566)}, {FromRrggbb(0x778899), FromRrggbb(0xAABBCC)}}});
    {
        BmpRecipe topDown = Recipe(24, {{0x112233, 0x445566}, {0x778899, 0xAABBCC}});
        // A negative height marks a file whose first stored row is the top one. The picture
        // expected is the same as for the bottom-up file before it.
        topDown.height = -2;
        v.push_back({"24-bit top-down", topDown, pf24bit,
                     {{FromRrggbb(0x112233), FromRrggbb(0x445566)}, {FromRrggbb(0x778899), FromRrggbb(0xAABBCC)}}});
    }
    v.push_back({"32-bit", Recipe(32, {{0x010203, 0xFFFFFF}, {0x00FF00, 0x800000}}), pf32bit,
                 {{FromRrggbb(0x010203), FromRrggbb(0xFFFFFF)}, {FromRrggbb(0x00FF00), FromRrggbb(0x800000)}}});
    // The same pixels as the case before; the bit-field header alone turns pf32bit into pfCustom.
    v.push_back({"32-bit bit fields", WithMasks(Recipe(32, {{0x010203, 0xFFFFFF}, {0x00FF00, 0x800000}}), 0xFF0000, 0xFF00, 0xFF),
                 pfCustom, {{FromRrggbb(0x010203), FromRrggbb(0xFFFFFF)}, {FromRrggbb(0x00FF00), FromRrggbb(0x800000)}}});
    return v;
}

// A graphic that reports progress while it "loads", and fails on an empty stream.
class TProgressGraphic : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr wchar_t ClassName[] = L"TProgressGraphic";

    TGraphicClass ClassType() const override { return GraphicClassOf<TProgressGraphic>(); }
    bool Empty() const override { return !FLoaded; }
    // Loaded, it measures 5 x 7, so a test can tell from the width alone that a picture holds this
    // graphic.
    int Width() const override { return FLoaded ? 5 : 0; }
    int Height() const override { return FLoaded ? 7 : 0; }
    // Looks only at the stream's size. A good load reports three times; an empty stream reports
    // psStarting once and then throws, before FLoaded is set, so the graphic stays empty.
    void LoadFromStream(TStream& Stream) override {
        const RECT r{0, 0, 5, 7};
        Progress(this, psStarting, 0, false, r, L"読み込み中");
        if (Stream.Size() == 0) throw EInvalidGraphic(L"空のファイルです");
        Progress(this, psRunning, 50, true, r, L"");
        Progress(this, psEnding, 100, false, r, L"");
        FLoaded = true;
    }
    void Assign(const TGraphic* Source) override {
        // The cast gives null for a null source as well as for another class, so both cases are
        // left to TGraphic::Assign.
        if (auto* other = dynamic_cast<const TProgressGraphic*>(Source)) {
            FLoaded = other->FLoaded;
            return;
        }
        TGraphic::Assign(Source);
    }

protected:
    void DrawTo(HDC, const RECT&) const override {}

private:
    bool FLoaded = false;
};

// Adds nothing to TBitmap but a class of its own, which gives the tests a descendant to register,
// to look up and to see removed along with its parent.
class TDibBitmap : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr wchar_t ClassName[] = L"TDibBitmap";
    TGraphicClass ClassType() const override { return GraphicClassOf<TDibBitmap>(); }
};

// The registry is process-wide: every test that touches it starts and ends with the defaults.
class Registry : public testing::Test {
protected:
    void SetUp() override { TPicture::ResetFileFormatsForTesting(); }
    void TearDown() override { TPicture::ResetFileFormatsForTesting(); }
};

}  // namespace

// --- Colours and canvas ----------------------------------------------------------------------

static_assert(clBtnFace == static_cast<TColor>(0x8000000F) && clBtnShadow == static_cast<TColor>(0x80000010) &&
              clBtnHighlight == static_cast<TColor>(0x80000014) && clActiveCaption == static_cast<TColor>(0x80000002) &&
              clWindowText == static_cast<TColor>(0x80000008) && clWindow == static_cast<TColor>(0x80000005));

TEST(Colors, ColorToRGBLooksUpSystemColoursAndKeepsOthers) {
    // A system colour is 0x80000000 plus the index GetSysColor takes, 15 for clBtnFace. Plain
    // colours such as clRed come back as they are.
    EXPECT_EQ(ColorToRGB(clBtnFace), static_cast<TColor>(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(ColorToRGB(clWindowText), static_cast<TColor>(GetSysColor(COLOR_WINDOWTEXT)));
    EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
    EXPECT_EQ(ColorToRGB(clWhite), 0xFFFFFF);
}

TEST(Canvas, DrawsIntoABitmapAndAnswersOutsidePointsWithMinusOne) {
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    // A bitmap that only had its size set is 32-bit, which the look into its memory below relies
    // on: one word per pixel.
    ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
    TCanvas& c = bitmap.Canvas();
    c.Brush().SetColor(clRed);
    c.FillRect(RECT{0, 0, 4, 3});
    c.Pen().SetColor(clBlue);
    c.MoveTo(0, 1);
    // LineTo leaves out its end point, so going to x = 4 colours pixels 0 to 3, the full width,
    // and leaves the pen at 4.
    c.LineTo(4, 1);

    EXPECT_EQ(c.Pixels(0, 0), clRed);
    EXPECT_EQ(c.Pixels(3, 1), clBlue);
    EXPECT_EQ(c.Pixels(3, 2), clRed);
    EXPECT_EQ(c.PenPos().x, 4);
    // One point just beyond each of the four edges.
    for (POINT p : {POINT{-1, 0}, POINT{4, 0}, POINT{0, 3}, POINT{0, -1}})
        EXPECT_EQ(c.Pixels(p.x, p.y), -1) << p.x << "," << p.y;
    const RECT clip = c.ClipRect();
    EXPECT_EQ(clip.right, 4);
    EXPECT_EQ(clip.bottom, 3);

    // The section's memory shows the drawing at once: Dib() flushes GDI's queue.
    const DIBSECTION dib = bitmap.Dib();
    ASSERT_NE(dib.dsBm.bmBits, nullptr);
    const auto* words = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
    // Rows are stored bottom up, four words each, so word 4 starts the middle row of the three. A
    // word is 0x00RRGGBB, which makes blue 0x0000FF here although clBlue as a TColor is 0xFF0000.
    EXPECT_EQ(words[1 * 4 + 0], 0x0000FFu) << "row 1 from the bottom is the blue line";
    EXPECT_EQ(words[0], 0xFF0000u);
}

TEST(Canvas, TextUsesTheBrushForItsBackgroundUnlessClear) {
    TBitmap bitmap;
    bitmap.SetSize(40, 30);
    TCanvas& c = bitmap.Canvas();
    const SIZE extent = c.TextExtent(L"W");
    EXPECT_GT(extent.cx, 0);
    EXPECT_GT(extent.cy, 0);

    c.Brush().SetColor(clWhite);
    c.FillRect(RECT{0, 0, 40, 30});
    c.Font().SetColor(clBlack);
    c.Brush().SetStyle(bsClear);
    c.TextOut(0, 0, L"W");
    // The extent includes the room for descenders, which a W leaves empty, so its bottom right
    // pixel shows only the background: the white already there when the brush is clear, lime when
    // it is solid.
    EXPECT_EQ(c.Pixels(extent.cx - 1, extent.cy - 1), clWhite);

    c.Brush().SetStyle(bsSolid);
    c.Brush().SetColor(clLime);
    // Read before the solid TextOut, which needs an opaque background and has to put the former
    // mode back.
    const int oldMode = GetBkMode(c.Handle());
    c.TextOut(0, 0, L"W");
    EXPECT_EQ(c.Pixels(extent.cx - 1, extent.cy - 1), clLime);
    EXPECT_EQ(GetBkMode(c.Handle()), oldMode) << "the DC's own settings come back";
}

TEST(Canvas, CanBeRepointedAtAnotherDCAndCopiesBetweenCanvases) {
    TBitmap a, b;
    a.SetSize(2, 2);
    b.SetSize(2, 2);
    // This canvas draws on DCs that belong to the two bitmaps. The brush set after SetHandle must
    // work on the new DC and leave the first bitmap lime.
    TCanvas canvas(a.Canvas().Handle());
    canvas.Brush().SetColor(clLime);
    canvas.FillRect(RECT{0, 0, 2, 2});
    canvas.SetHandle(b.Canvas().Handle());
    canvas.Brush().SetColor(clNavy);
    // The right edge of a RECT is excluded, so only column 0 turns navy and column 1 keeps the
    // black a new bitmap starts with.
    canvas.FillRect(RECT{0, 0, 1, 2});
    EXPECT_EQ(a.Canvas().Pixels(0, 0), clLime);
    EXPECT_EQ(b.Canvas().Pixels(0, 1), clNavy);
    EXPECT_EQ(b.Canvas().Pixels(1, 1), clBlack);

    // Column 0 of a, which is lime, goes to column 1 of b, so b is now navy on the left and lime
    // on the right.
    b.Canvas().CopyRect(RECT{1, 0, 2, 2}, a.Canvas(), RECT{0, 0, 1, 2});
    EXPECT_EQ(b.Canvas().Pixels(1, 1), clLime);

    TBitmap big;
    big.SetSize(5, 5);
    // With its corner at (2, 2), b's pixel (0, 0) lands on (2, 2) and its (1, 1) on (3, 3); (1, 1)
    // of the big bitmap is not touched.
    big.Canvas().Draw(2, 2, b);
    EXPECT_EQ(big.Canvas().Pixels(1, 1), clBlack);
    EXPECT_EQ(big.Canvas().Pixels(2, 2), clNavy);
    EXPECT_EQ(big.Canvas().Pixels(3, 3), clLime);
    big.Canvas().StretchDraw(RECT{0, 0, 4, 4}, a);
    EXPECT_EQ(big.Canvas().Pixels(3, 3), clLime);
    EXPECT_EQ(big.Canvas().Pixels(4, 4), clBlack) << "outside the stretched area stays";

    // Made without a DC, so drawing has to be refused with an exception.
    TCanvas none;
    EXPECT_THROW(none.FillRect(RECT{0, 0, 1, 1}), EInvalidGraphicOperation);
}

// --- TBitmap ---------------------------------------------------------------------------------

TEST(Bitmap, LoadsEveryVariantWithItsPixelFormatAndColours) {
    TempFolder folder;
    for (const Variant& v : Variants()) {
        // A file stream and a memory stream with the same bytes must give the same picture.
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(v.name) + (fromFile ? ", file stream" : ", memory stream"));
            TBitmap bitmap;
            ASSERT_NO_THROW(fromFile ? LoadFromFileStream(bitmap, folder, BuildBmp(v.recipe)) : Load(bitmap, BuildBmp(v.recipe)));
            EXPECT_EQ(bitmap.PixelFormat(), v.format);
            EXPECT_EQ(bitmap.Width(), 2);
            EXPECT_EQ(bitmap.Height(), 2);
            EXPECT_EQ(ReadPixels(bitmap), v.pixels);
            EXPECT_EQ(bitmap.Canvas().Pixels(2, 0), -1);
            EXPECT_EQ(bitmap.Canvas().Pixels(0, -1), -1);
        }
    }
}

TEST(Bitmap, ReadsFromTheStreamPositionAndFromFiles) {
    const std::vector<std::uint8_t> bmp = BuildBmp(Recipe(24, {{0x123456}}));
    TMemoryStream s;
    // Four bytes stand before the bitmap, so offsets inside the file have to count from where the
    // bitmap begins and not from the start of the stream.
    s.WriteBuffer("junk", 4);
    s.WriteBuffer(bmp.data(), bmp.size());
    s.SetPosition(4);
    TBitmap fromMemory;
    fromMemory.LoadFromStream(s);
    EXPECT_EQ(fromMemory.Canvas().Pixels(0, 0), FromRrggbb(0x123456));
    EXPECT_EQ(s.Position(), s.Size());

    TempFolder folder;
    TBitmap fromFile;
    fromFile.LoadFromFile(folder.Write(L"一.bmp", bmp));
    EXPECT_EQ(fromFile.Canvas().Pixels(0, 0), FromRrggbb(0x123456));
}

TEST(Bitmap, DamagedFileRaisesEInvalidGraphicAndKeepsThePicture) {
    TBitmap bitmap;
    Load(bitmap, BuildBmp(Recipe(24, {{0x112233, 0x445566, 0x778899}, {0, 0, 0}})));
    // Kept to show after each failure that the very same section is still in place; an equal
    // picture in a new section would not pass.
    const HBITMAP before = bitmap.Handle();

    std::vector<std::uint8_t> truncated = BuildBmp(Recipe(24, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
    // Three rows of 12 bytes make 36, and cutting 20 leaves 16: one whole row and part of the
    // next.
    truncated.resize(truncated.size() - 20);
    BmpRecipe badHeader = Recipe(24, {{1}});
    badHeader.headerSizeField = 99;
    BmpRecipe offsetPastEnd = Recipe(24, {{1}});
    // Far beyond the end of a file with a single pixel.
    offsetPastEnd.offBitsField = 5000;
    // Found short only while the pixels are decoded, after the new section was made.
    BmpRecipe rleShort = Recipe(8, {{0, 0}, {0, 0}}, {0, 0xFFFFFF});
    rleShort.compression = bmptest::kBiRle8;
    // The data covers just one of the two rows and then stops without an end mark.
    rleShort.rawPixels = std::vector<std::uint8_t>{2, 1, 0, 0};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        core::BmpErrorCode code;
    } cases[] = {
        {"truncated", truncated, core::BmpErrorCode::Truncated},
        {"not a bitmap", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, core::BmpErrorCode::NotBitmap},
        {"bad header size", BuildBmp(badHeader), core::BmpErrorCode::BadHeader},
        {"pixel offset past the end", BuildBmp(offsetPastEnd), core::BmpErrorCode::BadOffset},
        {"run-length data ends early", BuildBmp(rleShort), core::BmpErrorCode::Truncated},
        {"empty", {}, core::BmpErrorCode::NotBitmap},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? ", file stream" : ", memory stream"));
            try {
                fromFile ? LoadFromFileStream(bitmap, folder, c.bytes) : Load(bitmap, c.bytes);
                ADD_FAILURE() << "no exception";
            } catch (const EInvalidGraphic& e) {
                // The text has to be the one for this code, so a file refused for a different
                // reason fails the test.
                EXPECT_EQ(e.Message(), core::BmpErrorMessage(c.code));
            }
            EXPECT_EQ(bitmap.Handle(), before);
            EXPECT_EQ(bitmap.Width(), 3);
            EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
            EXPECT_EQ(bitmap.Canvas().Pixels(2, 0), FromRrggbb(0x778899));
        }
    }
}

TEST(Bitmap, ConvertingTo32BitKeepsEveryColour) {
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        TBitmap bitmap;
        Load(bitmap, BuildBmp(v.recipe));
        const DIBSECTION before = bitmap.Dib();
        // A 32-bit section with bit fields does not count, since its masks could place the
        // channels differently.
        const bool already32 = before.dsBmih.biBitCount == 32 && before.dsBmih.biCompression == BI_RGB;
        const HBITMAP handle = bitmap.Handle();

        bitmap.SetPixelFormat(pf32bit);
        EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
        const DIBSECTION after = bitmap.Dib();
        EXPECT_EQ(after.dsBmih.biBitCount, 32);
        EXPECT_EQ(after.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(bitmap.Handle() == handle, already32) << "32-bit storage is kept, anything else replaced";
        EXPECT_EQ(ReadPixels(bitmap), v.pixels);
        // Bottom-left pixel in the section's first word, as 0x00RRGGBB.
        const TColor bottomLeft = v.pixels[1][0];
        // TColor has red in the low byte and the section's word has blue there, so the outer two
        // bytes change places: 0x332211 becomes 0x112233.
        const std::uint32_t rrggbb = static_cast<std::uint32_t>(((bottomLeft & 0xFF) << 16) | (bottomLeft & 0xFF00) | ((bottomLeft >> 16) & 0xFF));
        EXPECT_EQ(*static_cast<const std::uint32_t*>(after.dsBm.bmBits), rrggbb);
    }
}

// GDI widens 5- and 6-bit channels by shifting on Windows (white reads 248); the conversion to 32
// bits replicates the bits (white is 255). A colour read from the canvas must be the one the
// converted picture holds, or an occurrence count finds nothing of a picked colour.
TEST(Bitmap, SixteenBitPixelsReadAsTheConversionWidensThem) {
    // Replication puts a channel's top bits into the free low ones. For 5 bits, 16 gives 128 + 4 =
    // 132, 30 gives 240 + 7 = 247 and 1 gives 8; for 6 bits, 32 gives 128 + 2 = 130.
    struct Case {
        const char* name;
        bool masks565;
        std::uint32_t word;
        TColor expected;
    } cases[] = {
        {"5-5-5 white", false, 0x7FFF, Rgb(255, 255, 255)},
        {"5-5-5 half grey", false, (16 << 10) | (16 << 5) | 16, Rgb(132, 132, 132)},
        {"5-5-5 channels apart", false, (31 << 10) | (1 << 5) | 30, Rgb(255, 8, 247)},
        {"5-6-5 white", true, 0xFFFF, Rgb(255, 255, 255)},
        {"5-6-5 full green", true, 0x07E0, Rgb(0, 255, 0)},
        {"5-6-5 halves", true, (16 << 11) | (32 << 5) | 16, Rgb(132, 130, 132)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour stands on one diagonal and black on the other, so a read with rows or columns
        // swapped would show.
        BmpRecipe recipe = Recipe(16, {{0, c.word}, {c.word, 0}});
        if (c.masks565) recipe = WithMasks(recipe, 0xF800, 0x07E0, 0x001F);
        TBitmap bitmap;
        Load(bitmap, BuildBmp(recipe));
        ASSERT_EQ(bitmap.Dib().dsBmih.biBitCount, 16) << "read from the 16-bit section itself";
        const std::vector<std::vector<TColor>> expected = {{Rgb(0, 0, 0), c.expected}, {c.expected, Rgb(0, 0, 0)}};
        EXPECT_EQ(ReadPixels(bitmap), expected);
        EXPECT_EQ(bitmap.Canvas().Pixels(2, 1), -1);
        EXPECT_EQ(bitmap.Canvas().Pixels(1, -1), -1);
        bitmap.SetPixelFormat(pf32bit);
        // The same table as before the conversion: both ways of widening have to agree on each
        // pixel.
        EXPECT_EQ(ReadPixels(bitmap), expected) << "after the conversion";
    }
}

TEST(Bitmap, OnlyThirtyTwoBitIsAConversionTarget) {
    TBitmap bitmap;
    Load(bitmap, BuildBmp(Recipe(24, {{0x112233}})));
    EXPECT_NO_THROW(bitmap.SetPixelFormat(pf24bit));  // already so
    // The refusal has to come before anything changes, as the format checked next shows.
    EXPECT_THROW(bitmap.SetPixelFormat(pf8bit), EInvalidGraphicOperation);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
}

TEST(Bitmap, EmptyBitmapHasNoSection) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Handle(), nullptr);
    // With no section, Dib() still answers, with null bits, so callers can test bmBits instead of
    // catching an exception.
    EXPECT_EQ(bitmap.Dib().dsBm.bmBits, nullptr);
    EXPECT_EQ(bitmap.Canvas().Pixels(0, 0), -1);
    bitmap.SetSize(3, 2);
    EXPECT_FALSE(bitmap.Empty());
    // One side of 0 is enough to make the bitmap empty: the section goes and the width reads 0 as
    // well.
    bitmap.SetSize(0, 2);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Handle(), nullptr);
    EXPECT_EQ(bitmap.Width(), 0);
}

TEST(Bitmap, PaletteComesFromTheColourTable) {
    TBitmap indexed;
    // Two colours in the file, yet the palette asked for below has the 16 entries that 4 bits can
    // number.
    Load(indexed, BuildBmp(Recipe(4, {{1}}, {0x000000, 0x102030})));
    HPALETTE palette = indexed.Palette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(indexed.Palette(), palette) << "made once and kept";
    PALETTEENTRY entries[16] = {};
    ASSERT_EQ(GetPaletteEntries(palette, 0, 16, entries), 16u);
    EXPECT_EQ(entries[1].peRed, 0x10);
    EXPECT_EQ(entries[1].peGreen, 0x20);
    EXPECT_EQ(entries[1].peBlue, 0x30);

    TBitmap trueColour;
    Load(trueColour, BuildBmp(Recipe(24, {{1}})));
    // 24-bit pixels carry their own colours, so there is no table to make a palette from.
    EXPECT_EQ(trueColour.Palette(), nullptr);
}

TEST(Bitmap, AssignCopiesBitmapsAndRefusesOtherPictures) {
    TBitmap source;
    Load(source, BuildBmp(Recipe(8, {{1, 0}}, {0x000000, 0xC0FFEE})));
    TBitmap copy;
    copy.Assign(&source);
    // Different handles show that the copy has a section of its own, so drawing on one cannot
    // change the other.
    EXPECT_NE(copy.Handle(), source.Handle());
    EXPECT_EQ(copy.PixelFormat(), pf8bit);
    EXPECT_EQ(ReadPixels(copy), ReadPixels(source));

    TMemoryStream one;
    // One byte is enough: TProgressGraphic counts as loaded after any stream that is not empty.
    one.WriteBuffer("1", 1);
    one.SetPosition(0);
    TProgressGraphic other;
    other.LoadFromStream(one);
    EXPECT_THROW(copy.Assign(&other), EInvalidGraphicOperation);
    // A refused Assign leaves the copy's picture as it was; only the null source below clears it.
    EXPECT_FALSE(copy.Empty());

    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
}

// --- Graphic classes and the registry --------------------------------------------------------

TEST(GraphicClasses, DescribeTheirParentsFactoriesAndInstances) {
    const TGraphicClass graphic = GraphicClassOf<TGraphic>();
    const TGraphicClass bitmap = GraphicClassOf<TBitmap>();
    const TGraphicClass dib = GraphicClassOf<TDibBitmap>();
    EXPECT_EQ(graphic->Parent, nullptr);
    EXPECT_EQ(bitmap->Parent, graphic);
    EXPECT_EQ(dib->Parent, bitmap);
    EXPECT_EQ(graphic->Create, nullptr) << "abstract";
    EXPECT_EQ(std::wstring(bitmap->Name), L"TBitmap");

    const auto made = dib->Create();
    EXPECT_EQ(made->ClassType(), dib);
    EXPECT_TRUE(bitmap->IsInstance(made.get()));
    TBitmap plain;
    // A descendant is an instance of its parent class, as checked above, but a plain TBitmap is
    // none of TDibBitmap.
    EXPECT_FALSE(dib->IsInstance(&plain));

    EXPECT_TRUE(InheritsFrom(dib, graphic));
    // A class inherits from itself, while null on either side answers false instead of failing.
    EXPECT_TRUE(InheritsFrom(dib, dib));
    EXPECT_FALSE(InheritsFrom(bitmap, dib));
    EXPECT_FALSE(InheritsFrom(GraphicClassOf<TIcon>(), bitmap));
    EXPECT_FALSE(InheritsFrom(nullptr, graphic));
    EXPECT_FALSE(InheritsFrom(dib, nullptr));
}

TEST_F(Registry, DefaultsAreListedNewestFirstWithAnAllFilesEntry) {
    EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TGraphic>()),
              L"すべてのファイル (*.emf;*.wmf;*.ico;*.bmp)|*.emf;*.wmf;*.ico;*.bmp|"
              L"拡張メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf|アイコン (*.ico)|*.ico|"
              L"ビットマップ (*.bmp)|*.bmp");
    EXPECT_EQ(TPicture::GraphicFileMask(GraphicClassOf<TGraphic>()), L"*.emf;*.wmf;*.ico;*.bmp");
    // Only formats whose class is TMetafile or comes from it are listed, and the first entry joins
    // just their masks.
    EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TMetafile>()),
              L"すべてのファイル (*.emf;*.wmf)|*.emf;*.wmf|拡張メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf");
}

TEST_F(Registry, OnlyBitmapsRemainAfterUnregisteringIconsAndMetafiles) {
    TPicture::UnregisterGraphicClass(GraphicClassOf<TIcon>());
    TPicture::UnregisterGraphicClass(GraphicClassOf<TMetafile>());
    // With one format left there is no entry that joins all masks, since it would only repeat the
    // other.
    EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TGraphic>()), L"ビットマップ (*.bmp)|*.bmp");
    EXPECT_EQ(TPicture::GraphicFileMask(GraphicClassOf<TGraphic>()), L"*.bmp");
    EXPECT_EQ(TPicture::FindGraphicClass(L"ico"), nullptr);
}

TEST_F(Registry, NewestRegistrationWinsAndUnregisteringTakesDescendants) {
    // Adds to the built-in bmp format and does not replace it, so *.bmp stands twice in the masks
    // below, while a search by extension finds the class registered last.
    TPicture::RegisterFileFormat(L"bmp", L"DIB", GraphicClassOf<TDibBitmap>());
    TPicture::RegisterFileFormat(L"prg", L"進捗", GraphicClassOf<TProgressGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass(L"BMP"), GraphicClassOf<TDibBitmap>());
    EXPECT_EQ(TPicture::GraphicFileMask(GraphicClassOf<TGraphic>()), L"*.prg;*.bmp;*.emf;*.wmf;*.ico;*.bmp");
    EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TBitmap>()),
              L"すべてのファイル (*.bmp;*.bmp)|*.bmp;*.bmp|DIB (*.bmp)|*.bmp|ビットマップ (*.bmp)|*.bmp");

    // TDibBitmap comes from TBitmap and goes with it, so both bmp entries vanish; prg stays, as
    // its class comes straight from TGraphic.
    TPicture::UnregisterGraphicClass(GraphicClassOf<TBitmap>());
    EXPECT_EQ(TPicture::GraphicFileMask(GraphicClassOf<TGraphic>()), L"*.prg;*.emf;*.wmf;*.ico");
    EXPECT_EQ(TPicture::FindGraphicClass(L"bmp"), nullptr);
}

// --- TPicture --------------------------------------------------------------------------------

TEST_F(Registry, PictureLoadsByExtensionIgnoringCaseAndNamesUnknownOnes) {
    TempFolder folder;
    const std::wstring upper = folder.Write(L"PICTURE.BMP", BuildBmp(Recipe(24, {{0x010203, 0}})));
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &picture);
        ++changes;
    };
    picture.LoadFromFile(upper);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
    EXPECT_EQ(picture.Width(), 2);

    // Only what follows the last dot of the file name counts: archive.tar.gz is named .gz, and the
    // dot in the folder pictures.d is passed over, which leaves a bare dot.
    const struct {
        const wchar_t* file;
        const wchar_t* message;
    } unknown[] = {
        {L"photo.XYZ", L"拡張子 .XYZ の画像形式は処理できません"},
        {L"C:\\pictures.d\\noextension", L"拡張子 . の画像形式は処理できません"},
        {L"archive.tar.gz", L"拡張子 .gz の画像形式は処理できません"},
    };
    for (const auto& u : unknown) {
        try {
            // None of these files was made by the test. The extension is refused before the file
            // is opened, as a missing file would raise EFOpenError.
            picture.LoadFromFile(u.file);
            ADD_FAILURE() << "loaded " << WideToUtf8(u.file);
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), u.message);
        }
    }
    // The picture loaded first is still held, and failed loads do not fire OnChange.
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_EQ(changes, 1);
}

TEST_F(Registry, FailedPictureLoadKeepsThePreviousGraphic) {
    TPicture::RegisterFileFormat(L"prg", L"進捗", GraphicClassOf<TProgressGraphic>());
    TempFolder folder;
    TPicture picture;
    picture.LoadFromFile(folder.Write(L"good.bmp", BuildBmp(Recipe(24, {{0x010203, 0, 0}}))));
    TGraphic* const before = picture.Graphic();
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };

    std::vector<std::uint8_t> damaged = BuildBmp(Recipe(24, {{1, 2}, {3, 4}}));
    // Two 24-bit pixels take 6 bytes, padded to 8, so the pixel data is 16 bytes and the cut
    // leaves 10.
    damaged.resize(damaged.size() - 6);
    // Three graphic classes fail here, each in its own loading code: the bitmap, the test's own
    // graphic on an empty stream, and the icon.
    const std::wstring failing[] = {folder.Write(L"bad.bmp", damaged), folder.Write(L"empty.prg", {}),
                                    folder.Write(L"plain.ico", {0, 0, 1, 0})};
    for (const auto& file : failing) {
        EXPECT_THROW(picture.LoadFromFile(file), EInvalidGraphic) << WideToUtf8(file);
        EXPECT_EQ(picture.Graphic(), before);
        EXPECT_EQ(picture.Width(), 3);
    }
    // The name ends in a known extension but no such file exists, so the failure comes from
    // opening it and has another exception class. The picture must be kept all the same.
    EXPECT_THROW(picture.LoadFromFile(folder.Write(L"x.bmp", {}) + L"-missing.bmp"), EFOpenError);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(Registry, PictureForwardsTheGraphicsProgressWithTheGraphicAsSender) {
    TPicture::RegisterFileFormat(L"prg", L"進捗", GraphicClassOf<TProgressGraphic>());
    TempFolder folder;
    struct Event {
        TObject* sender;
        TProgressStage stage;
        int percent;
        bool redraw;
        LONG right;
        std::wstring msg;
    };
    std::vector<Event> events;
    TPicture picture;
    picture.OnProgress = [&](TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                             const RECT& R, const std::wstring& Msg) {
        events.push_back({Sender, Stage, PercentDone, RedrawNow, R.right, Msg});
    };
    picture.LoadFromFile(folder.Write(L"a.prg", {1}));
    ASSERT_EQ(events.size(), 3u);
    // The events come while the graphic is still loading, so their sender can be compared with the
    // held graphic only afterwards.
    for (const Event& e : events) EXPECT_EQ(e.sender, picture.Graphic());
    EXPECT_EQ(events[0].stage, psStarting);
    EXPECT_EQ(events[0].msg, L"読み込み中");
    EXPECT_EQ(events[1].stage, psRunning);
    EXPECT_EQ(events[1].percent, 50);
    EXPECT_TRUE(events[1].redraw);
    EXPECT_EQ(events[2].stage, psEnding);
    EXPECT_EQ(events[2].right, 5);

    // A load that fails still reports what it got to, from the graphic that then goes away.
    events.clear();
    TGraphic* const kept = picture.Graphic();
    EXPECT_THROW(picture.LoadFromFile(folder.Write(L"b.prg", {})), EInvalidGraphic);
    ASSERT_EQ(events.size(), 1u);
    // Only the address is compared: the graphic that sent the event has been destroyed with the
    // failed load.
    EXPECT_NE(events[0].sender, kept);
    EXPECT_EQ(picture.Graphic(), kept);
}

TEST(Picture, SetGraphicCopiesAndBitmapAlwaysAnswersABitmap) {
    TPicture picture;
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Width(), 0);
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };

    TBitmap source;
    Load(source, BuildBmp(Recipe(24, {{0x0A0B0C, 0, 0}})));
    picture.SetGraphic(&source);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_NE(picture.Graphic(), &source) << "a copy; the caller keeps its own";
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Bitmap()->Canvas().Pixels(0, 0), FromRrggbb(0x0A0B0C));

    TMemoryStream one;
    one.WriteBuffer("1", 1);
    one.SetPosition(0);
    TProgressGraphic other;
    other.LoadFromStream(one);
    picture.SetGraphic(&other);
    EXPECT_EQ(picture.Width(), 5);
    // Asking for the bitmap changes the picture: the 5 x 7 graphic is given up. A second call
    // finds a bitmap already there and returns the same one.
    TBitmap* bitmap = picture.Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->Empty()) << "a non-bitmap is replaced by a new empty bitmap";
    EXPECT_EQ(picture.Graphic(), bitmap);
    EXPECT_EQ(picture.Bitmap(), bitmap);

    // Changes to the held graphic reach the picture's listeners.
    const int before = changes;
    bitmap->SetSize(2, 2);
    EXPECT_EQ(changes, before + 1);
    picture.SetGraphic(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
}
