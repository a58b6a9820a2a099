// GetPictureInfo answers from the container's header where that settles what GetPicture delivers,
// without decoding the picture, and asks WIC otherwise: the header reader's answers checked against
// what Wine's own decoders make of the same files.
#include <gtest/gtest.h>

#include "Fixtures.h"

#include <cmath>

using namespace wictest;

namespace {

// The TIFF with its strip offsets tag renamed to one nobody knows: a directory decoders refuse to
// open, though all it says about the picture is still there.
Bytes WithoutStripOffsets(Bytes tiff) {
    // A TIFF opens with "II" for little-endian numbers or "MM" for big-endian ones, so its first
    // byte settles how the numbers below are read.
    const bool big = tiff[0] == 'M';
    // Reads n bytes at an offset as one number in the file's byte order. The multiplication binds
    // before the shift: with n = 2 in a big-endian file the first byte moves up 8 bits and the
    // second 0, so 01 11 gives 0x0111 = 273.
    auto get = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint32_t{tiff[at + static_cast<std::size_t>(i)]} << 8 * (big ? n - 1 - i : i);
        return v;
    };
    // Bytes 4 to 7 hold the offset of the first directory: a 2-byte entry count, then entries of
    // 12 bytes that each begin with their tag. Directories after the first are left alone.
    const std::size_t directory = get(4, 4);
    for (std::size_t i = 0, n = get(directory, 2); i < n; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        // Tag 273 holds the strip offsets. Two bytes of 0xFF read as 65535 in either byte order,
        // and overwriting in place keeps the file's length, so offsets stored elsewhere in it
        // still hold.
        if (get(entry, 2) == 273) tiff[entry] = tiff[entry + 1] = 0xFF;
    }
    return tiff;
}

// The picture with its pixels cut away or out of reach, its header intact: no decoder can open it,
// so only an answer from the header can describe it.
Bytes WithoutPixels(const Bytes& bytes) {
    // The first byte tells the container: 0x89 for PNG, 0xFF for JPEG, 'G' for GIF. Anything else
    // is taken for a TIFF and walked as one, so a case in another format needs its own branch
    // here.
    switch (bytes[0]) {
    // Six bytes on from the chunk's type keeps its four letters and two bytes of data, while the
    // length in front of them still announces the whole chunk.
    case 0x89: return Cut(bytes, Find(bytes, Text("IDAT")) + 6);  // into the compressed pixels
    case 0xFF: return Cut(bytes, Find(bytes, {0xFF, 0xDA}) + 2);   // up to the first scan's header
    case 'G': return Cut(bytes, bytes.size() - 4);                 // into the image data
    default: return WithoutStripOffsets(bytes);
    }
}

// Opening here means that WIC finds a decoder, hands over the first frame and tells its size,
// since the WicFrame constructor throws when one of those steps fails. No pixels are copied, so
// true does not promise that they decode.
bool WicOpens(const Bytes& bytes) {
    try {
        WicFrame frame(bytes);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// One file and what is expected of it. In the table below, depth is 0 exactly where fromHeader is
// false: there the depth is only compared with GetPicture's, and the cut file must get an error.
struct Case {
    std::string name;
    Bytes bytes;
    int depth;        // what GetPicture delivers: 24 or 32; 0 where the decoder alone decides
    bool fromHeader;  // whether the header settles the answer
};

std::vector<Case> Cases() {
    // Six bytes are two RGB entries: enough for a 1-bit picture, and one too few for the case
    // whose tRNS lists three alphas.
    const Bytes twoEntries(kPalette.begin(), kPalette.begin() + 6);
    // The application extension that makes an animation loop: introducer, label and an 11-byte
    // name, then a sub-block of 3 bytes (1 and a 16-bit count of 0) and the terminating 0. A
    // reader has to step over it by its lengths to reach the control block behind it.
    const Bytes loop = Join({{0x21, 0xFF, 11}, Text("NETSCAPE2.0"), {3, 1, 0, 0, 0}});
    const Bytes comment = CommentBlock();
    // A frame header inside an Exif segment, as an embedded thumbnail has: not the picture's.
    const Bytes exif = JpegSegment(0xE1, Join({Text("Exif"), {0, 0, 0xFF, 0xC0, 0, 11, 8, 0, 99, 0, 77, 1, 1, 0x11, 0}}));
    // An interlaced RGBA picture of a single pixel, which falls in the first of the seven passes
    // and leaves the others empty.
    PngRecipe oneInterlaced;
    oneInterlaced.width = oneInterlaced.height = 1;
    oneInterlaced.colourType = 6;
    oneInterlaced.interlace = 1;
    // Depth 32 stands for alpha that the header proves: PNG colour types 4 and 6, a tRNS such as
    // {255, 0} on a palette, a GIF transparent index inside its table, or TIFF extra sample 1 or
    // 2. A tRNS of {255, 255, 255} hides nothing and stays at 24. A colour key in a grey or RGB
    // PNG, an index of 200 past the table and an extra sample of 0 are left to the decoder.
    return {
        {"PNG written by WIC", Encode(GUID_ContainerFormatPng, {TrueColorFrame(OpaqueRows(), false)}), 24, true},
        {"PNG with alpha written by WIC", Encode(GUID_ContainerFormatPng, {TrueColorFrame(AlphaRows(), true)}), 32, true},
        {"PNG indexed, written by WIC", Encode(GUID_ContainerFormatPng, {IndexedFrame(OpaqueRows())}), 24, true},
        {"PNG RGB 8", Png(2, 8), 24, true},
        {"PNG RGB 16", Png(2, 16), 24, true},
        {"PNG RGBA 8", Png(6, 8), 32, true},
        {"PNG RGBA 16", Png(6, 16), 32, true},
        {"PNG RGBA interlaced", PngFile(oneInterlaced), 32, true},
        {"PNG grey 8", Png(0, 8), 24, true},
        {"PNG grey 1", Png(0, 1), 24, true},
        {"PNG grey with alpha", Png(4, 8), 32, true},
        {"PNG indexed", Png(3, 8, {{"PLTE", kPalette}}, 4), 24, true},
        {"PNG indexed 1-bit", Png(3, 1, {{"PLTE", twoEntries}}), 24, true},
        {"PNG indexed, tRNS with a transparent entry", Png(3, 8, {{"PLTE", kPalette}, {"tRNS", {255, 0}}}, 4), 32, true},
        {"PNG indexed, tRNS all opaque", Png(3, 8, {{"PLTE", kPalette}, {"tRNS", {255, 255, 255}}}, 4), 24, true},
        {"PNG with text, time and resolution before its pixels",
         Png(2, 8, {{"tEXt", Join({Text("Title"), {0}, Text("x")})}, {"tIME", Bytes(7, 1)}, {"pHYs", Bytes(9, 1)}}), 24, true},
        {"PNG RGB with a transparent colour", Png(2, 8, {{"tRNS", {0, 11, 0, 48, 0, 85}}}), 0, false},
        {"PNG grey with a transparent colour", Png(0, 8, {{"tRNS", {0, 11}}}), 0, false},
        {"PNG indexed, tRNS longer than the palette", Png(3, 8, {{"PLTE", twoEntries}, {"tRNS", {0, 0, 0}}}, 2), 0, false},

        {"GIF written by WIC", Encode(GUID_ContainerFormatGif, {IndexedFrame(OpaqueRows())}), 24, true},
        {"GIF with a transparent colour", TransparentGif(OpaqueRows(), 2), 32, true},
        {"GIF with loop and comment blocks before a transparent colour", GifFile(OpaqueRows(), {loop, comment, GraphicControl(5)}), 32, true},
        {"GIF with a control block and no transparent colour", GifFile(OpaqueRows(), {comment, GraphicControl(-1)}), 24, true},
        {"GIF with a local colour table", GifFile(OpaqueRows(), {}, true), 24, true},
        {"GIF with a local colour table and a transparent colour", GifFile(OpaqueRows(), {GraphicControl(0)}, true), 32, true},
        {"GIF whose transparent index lies past its colour table", GifFile(OpaqueRows(), {GraphicControl(200)}), 0, false},

        {"JPEG written by WIC", JpegFile(37, 11), 24, true},
        {"JPEG with fill bytes, Exif with a thumbnail's frame header and a comment before its frame",
         AfterJpegStart(JpegFile(37, 11), Join({{0xFF, 0xFF}, exif, JpegSegment(0xFE, Text("comment"))})), 24, true},
        {"JPEG baseline", SmallJpeg(0xC0, 5, 3), 24, true},
        {"JPEG extended sequential", SmallJpeg(0xC1, 5, 3), 24, true},
        {"JPEG progressive", SmallJpeg(0xC2, 5, 3), 24, true},

        {"TIFF written by WIC", Encode(GUID_ContainerFormatTiff, {TrueColorFrame(OpaqueRows(), false)}), 24, true},
        {"TIFF with alpha written by WIC", Encode(GUID_ContainerFormatTiff, {TrueColorFrame(AlphaRows(), true)}), 32, true},
        {"TIFF grey, big-endian", Tiff(true, 1, {8}), 24, true},
        {"TIFF black and white", Tiff(false, 0, {1}), 24, true},
        {"TIFF palette", Tiff(false, 3, {8}, {ColourMap()}), 24, true},
        {"TIFF RGB, big-endian", Tiff(true, 2, {8, 8, 8}), 24, true},
        {"TIFF RGB with associated alpha", Tiff(false, 2, {8, 8, 8, 8}, {{338, 3, {1}}}), 32, true},
        {"TIFF RGB with unassociated alpha, big-endian", Tiff(true, 2, {8, 8, 8, 8}, {{338, 3, {2}}}), 32, true},
        {"TIFF RGB with an extra sample of no stated meaning", Tiff(false, 2, {8, 8, 8, 8}, {{338, 3, {0}}}), 0, false},
    };
}

}  // namespace

// Each file is asked about twice. Whole, its info must match the picture GetPicture delivers; cut,
// it must give the same info again or an error, depending on fromHeader.
TEST(WicHeaderInfo, AgreesWithThePictureAndComesFromTheHeaderWhereThatSettlesIt) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        int result = -100;
        const SusiePictureInfo info = InfoOf(plugin, c.bytes, result);
        const Picture picture = Decode(plugin, c.bytes);
        // A failed ASSERT leaves the whole test, so the cases after it do not run, whereas a
        // failed EXPECT lets the loop go on.
        ASSERT_EQ(result, SUSIE_OK);
        ASSERT_EQ(picture.result, SUSIE_OK);
        EXPECT_EQ(info.left, 0);
        EXPECT_EQ(info.top, 0);
        EXPECT_EQ(info.width, picture.header.biWidth);
        // The heights are compared with their sign, so a top-down DIB, whose biHeight is negative,
        // would not match a positive height in the info.
        EXPECT_EQ(info.height, picture.header.biHeight);
        EXPECT_EQ(info.colorDepth, picture.header.biBitCount);
        // InfoOf fills the record with 0xCD beforehand, so a null here was written by the plug-in.
        EXPECT_EQ(info.hInfo, nullptr);
        if (c.depth != 0) {
            EXPECT_EQ(info.colorDepth, c.depth);
        }

        // Without its pixels no decoder opens the picture: an answer can only come from the header.
        const Bytes headerOnly = WithoutPixels(c.bytes);
        ASSERT_FALSE(WicOpens(headerOnly)) << "the cut picture tells nothing about where the answer came from";
        int cutResult = -100;
        const SusiePictureInfo cutInfo = InfoOf(plugin, headerOnly, cutResult);
        if (c.fromHeader) {
            ASSERT_EQ(cutResult, SUSIE_OK);
            // The whole record is compared, densities included. Both start from the same 0xCD
            // filling, so bytes the plug-in leaves alone are equal too.
            EXPECT_EQ(std::memcmp(&cutInfo, &info, sizeof info), 0) << "not the whole picture's answer";
        } else {
            // With the header undecided and WIC unable to open the file, the plug-in must report
            // an error rather than guess a depth.
            EXPECT_NE(cutResult, SUSIE_OK);
        }
    }
}

TEST(WicHeaderInfo, DensitiesComeFromTheHeaderInAbsoluteUnitsOnly) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes jpeg = SmallJpeg(0xC0, 5, 3);
    // Tags 282 and 283 are the resolutions as fractions (type 5), so {1181, 10} means 118.1. Tag
    // 296 is their unit: 1 for none, 2 for inch, 3 for centimetre.
    auto tiff = [](std::uint32_t unit, std::vector<std::uint32_t> x, std::vector<std::uint32_t> y) {
        return Tiff(false, 1, {8}, {{282, 5, x}, {283, 5, y}, {296, 3, {unit}}});
    };
    // PNG counts pixels per metre: 0x2E23 = 11811, times 0.0254, gives 299.9994 and so 300. Per
    // centimetre the factor is 2.54: 118 gives 299.72, again 300, and 59 gives 149.86, so 150. Of
    // two pHYs chunks the first counts, but of two JFIF segments the last.
    const struct {
        const char* name;
        Bytes bytes;
        std::uint16_t x, y;  // dots per inch; 0: unknown
    } cases[] = {
        {"PNG, pixels per metre", Png(2, 8, {{"pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1}}}), 300, 150},
        {"PNG, aspect ratio only", Png(2, 8, {{"pHYs", {0, 0, 0, 2, 0, 0, 0, 1, 0}}}), 0, 0},
        {"PNG without pHYs", Png(2, 8), 0, 0},
        {"PNG, two pHYs", Png(2, 8, {{"pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1}}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}}}),
         300, 150},
        {"JPEG, JFIF per inch", AfterJpegStart(jpeg, JfifSegment(1, 72, 144)), 72, 144},
        {"JPEG, JFIF per centimetre", AfterJpegStart(jpeg, JfifSegment(2, 118, 59)), 300, 150},
        {"JPEG, JFIF aspect ratio only", AfterJpegStart(jpeg, JfifSegment(0, 1, 1)), 0, 0},
        {"JPEG without JFIF", jpeg, 0, 0},
        {"JPEG, two JFIF segments", AfterJpegStart(jpeg, Join({JfifSegment(1, 72, 72), JfifSegment(2, 118, 59)})), 300, 150},
        {"TIFF per inch", tiff(2, {300, 1}, {200, 1}), 300, 200},
        {"TIFF per centimetre", tiff(3, {1181, 10}, {590, 10}), 300, 150},
        {"TIFF without a unit", tiff(1, {300, 1}, {200, 1}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int result = -100;
        const SusiePictureInfo info = InfoOf(plugin, c.bytes, result);
        ASSERT_EQ(result, SUSIE_OK);
        EXPECT_EQ(info.xDensity, c.x);
        EXPECT_EQ(info.yDensity, c.y);
        if (c.x != 0) {
            // The same figures as WIC's own reading of the resolution.
            WicFrame frame(c.bytes);
            double dpiX = 0, dpiY = 0;
            ASSERT_HRESULT_SUCCEEDED(frame.frame->GetResolution(&dpiX, &dpiY));
            // Rounding to nearest matters: 299.72 cut down to a whole number would be 299, not the
            // 300 expected.
            EXPECT_EQ(info.xDensity, std::lround(dpiX));
            EXPECT_EQ(info.yDensity, std::lround(dpiY));
        }
    }
}

TEST(WicHeaderInfo, JpegsTheDecoderRefusesGetNoAnswer) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes jpeg = SmallJpeg(0xC0, 5, 3);
    const Bytes scan{0xFF, 0xDA};
    // Puts a segment between the real frame header and the scan, where a reader that stops at the
    // first frame header would not see it. AfterJpegStart covers the stretch before the frame.
    auto beforeScan = [&](const Bytes& segment) {
        Bytes b(jpeg);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(Find(b, scan)), segment.begin(), segment.end());
        return b;
    };
    // The second frame header claims 77 by 99 pixels against the picture's own 5 by 3; neither
    // size may be reported.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"two frame headers", beforeScan(JpegSegment(0xC0, {8, 0, 99, 0, 77, 1, 1, 0x11, 0}))},
        {"reserved 0xC8", AfterJpegStart(jpeg, JpegSegment(0xC8, {0, 0}))},
        {"reserved 0xDF", beforeScan(JpegSegment(0xDF, {0, 0}))},
        {"reserved 0xF0", AfterJpegStart(jpeg, JpegSegment(0xF0, {0, 0}))},
        {"reserved 0xFD", beforeScan(JpegSegment(0xFD, {0, 0}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shows first that WIC refuses the file, which is what obliges the plug-in to give no
        // answer either.
        EXPECT_FALSE(WicOpens(c.bytes));
        int result = -100;
        InfoOf(plugin, c.bytes, result);
        EXPECT_NE(result, SUSIE_OK);
    }
}
