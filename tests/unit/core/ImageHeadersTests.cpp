// The header reader answers only what decoders would deliver for the picture, and never reads past
// the data (AddressSanitizer watches every case: each input lies in a buffer of its exact size).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/ImageHeaders.h"
#include "support/ImageFileBytes.h"

using namespace imagebytes;
using core::ImageContainer;
using core::ImageHeader;

namespace {

// All tests in this file reach the reader through this function. An empty input comes out as size
// 0 with a data pointer that may be null, so the "empty" row also checks that the reader looks at
// the size before it touches the pointer.
std::optional<ImageHeader> Read(const Bytes& bytes) {
    // A copy of its own size, so that a read past the end is one past a heap block.
    const std::vector<std::uint8_t> exact(bytes);
    return core::ReadImageHeader(exact.data(), exact.size());
}

// A row that leaves the densities out does not skip them: they default to 0, and the test then
// demands that the reader's own values round to 0.
struct Expected {
    ImageContainer container;
    std::uint32_t width, height;
    bool alpha;
    // Rounding absorbs the units' conversion. 11811 pixels per metre times 0.0254 is 299.9994, 118
    // per centimetre times 2.54 is 299.72, and both are stated as 300; 59 per centimetre is
    // 149.86, stated as 150.
    long dpiX = 0, dpiY = 0;  // rounded; 0 when the file gives none in absolute units
};

struct Case {
    std::string name;
    Bytes bytes;
    std::optional<Expected> expected;  // nothing: left to the decoder
};

// The pHYs contents for pixels per metre (unit 1) or an aspect ratio only (unit 0).
Bytes Phys(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
    // A well-formed pHYs holds nine bytes: two big-endian 32-bit densities and the unit. For 11811
    // the first four are 00 00 2E 23. The row with a pHYs of the wrong length passes eight bytes
    // instead of calling this.
    Bytes b;
    PutBe32(b, x), PutBe32(b, y);
    b.push_back(unit);
    return b;
}

// The PNG with the checksum of its first chunk of this type spoiled.
Bytes DamagedChunk(Bytes png, const char* type) {
    // Find gives the place of the type's four letters, so 4 further on is the chunk's first data
    // byte. The stored checksum stays as it was and no longer matches the data, while the length
    // stays right, so a reader can still step over the chunk. The chunk must have at least one
    // data byte.
    png[Find(png, Text(type)) + 4] ^= 0x01;
    return png;
}

// A JPEG with the segment inserted right before its first scan.
Bytes BeforeScan(const Bytes& jpeg, const Bytes& segment) {
    Bytes b(jpeg);
    // The scan is found by its two marker bytes, so FF DA must not occur earlier in the file, for
    // example inside the contents of a segment.
    const std::size_t scan = Find(b, {0xFF, 0xDA});
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(scan), segment.begin(), segment.end());
    return b;
}

std::vector<Case> Cases() {
    constexpr auto Png_ = ImageContainer::Png;
    constexpr auto Jpeg = ImageContainer::Jpeg;
    constexpr auto Gif = ImageContainer::Gif;
    constexpr auto Tiff_ = ImageContainer::Tiff;
    // Six bytes are two RGB entries, which is as many as a 1-bit index can name.
    const Bytes twoEntries(kPalette.begin(), kPalette.begin() + 6);
    const Bytes jpeg = SmallJpeg(0xC0, 5, 3);
    // 11811 pixels per metre is 300 per inch, 5906 is 150.
    const Bytes dpi300x150 = Phys(11811, 5906, 1), dpi72 = Phys(2835, 2835, 1);
    // A second frame header of other dimensions, as a file glued from two pictures has.
    const Bytes otherFrame = JpegSegment(0xC0, {8, 0, 99, 0, 77, 1, 1, 0x11, 0});
    // Several rows differ in one detail only. With the same palette, tRNS {255, 0} makes entry 1
    // transparent and {255, 255} makes none so, which means alpha must come from the values and
    // not from the chunk being there. PNG keeps the first sound pHYs, JPEG the last JFIF segment,
    // even if that one has only an aspect ratio and so takes back a density already read.
    // otherFrame says 77 by 99, so taking the thumbnail's header for the picture's would show
    // against 5 by 3.
    std::vector<Case> cases = {
        {"PNG RGB 8", Png(2, 8), Expected{Png_, 3, 2, false}},
        {"PNG RGBA 16", Png(6, 16), Expected{Png_, 3, 2, true}},
        {"PNG grey with alpha", Png(4, 8), Expected{Png_, 3, 2, true}},
        {"PNG indexed 1-bit", Png(3, 1, {{"PLTE", twoEntries}}), Expected{Png_, 3, 2, false}},
        {"PNG indexed, tRNS with a transparent entry", Png(3, 8, {{"PLTE", kPalette}, {"tRNS", {255, 0}}}, 4), Expected{Png_, 3, 2, true}},
        {"PNG indexed, tRNS all opaque", Png(3, 8, {{"PLTE", kPalette}, {"tRNS", {255, 255}}}, 4), Expected{Png_, 3, 2, false}},
        {"PNG indexed without a palette", Png(3, 8, {}, 4), std::nullopt},
        {"PNG indexed, tRNS longer than the palette", Png(3, 8, {{"PLTE", twoEntries}, {"tRNS", {0, 0, 0}}}, 2), std::nullopt},
        {"PNG RGB with a transparent colour", Png(2, 8, {{"tRNS", {0, 11, 0, 48, 0, 85}}}), std::nullopt},
        {"PNG with an unknown critical chunk", Png(2, 8, {{"ABCD", {1}}}), std::nullopt},
        {"PNG with a damaged palette", DamagedChunk(Png(3, 8, {{"PLTE", kPalette}}, 4), "PLTE"), std::nullopt},
        {"PNG, pixels per metre", Png(2, 8, {{"pHYs", dpi300x150}}), Expected{Png_, 3, 2, false, 300, 150}},
        {"PNG, aspect ratio only", Png(2, 8, {{"pHYs", Phys(2, 1, 0)}}), Expected{Png_, 3, 2, false}},
        {"PNG, two pHYs: the first counts", Png(2, 8, {{"pHYs", dpi300x150}, {"pHYs", dpi72}}), Expected{Png_, 3, 2, false, 300, 150}},
        {"PNG, two pHYs, the first an aspect ratio: still the first",
         Png(2, 8, {{"pHYs", Phys(2, 1, 0)}, {"pHYs", dpi72}}), Expected{Png_, 3, 2, false}},
        {"PNG, two pHYs, the first damaged: the second counts",
         DamagedChunk(Png(2, 8, {{"pHYs", dpi72}, {"pHYs", dpi300x150}}), "pHYs"), Expected{Png_, 3, 2, false, 300, 150}},
        {"PNG, a pHYs of the wrong length, then a good one",
         Png(2, 8, {{"pHYs", Bytes(8, 1)}, {"pHYs", dpi72}}), Expected{Png_, 3, 2, false, 72, 72}},

        {"JPEG baseline", jpeg, Expected{Jpeg, 5, 3, false}},
        {"JPEG extended sequential", SmallJpeg(0xC1, 5, 3), Expected{Jpeg, 5, 3, false}},
        {"JPEG progressive", SmallJpeg(0xC2, 5, 3), Expected{Jpeg, 5, 3, false}},
        {"JPEG lossless", SmallJpeg(0xC3, 5, 3), std::nullopt},
        {"JPEG with fill bytes and a comment",
         AfterJpegStart(jpeg, Join({{0xFF, 0xFF}, JpegSegment(0xFE, Text("comment"))})), Expected{Jpeg, 5, 3, false}},
        {"JPEG with an Exif thumbnail's frame header inside its segment",
         AfterJpegStart(jpeg, JpegSegment(0xE1, Join({Text("Exif"), {0, 0}, otherFrame}))), Expected{Jpeg, 5, 3, false}},
        {"JPEG, JFIF per inch", AfterJpegStart(jpeg, JfifSegment(1, 72, 144)), Expected{Jpeg, 5, 3, false, 72, 144}},
        {"JPEG, JFIF per centimetre", AfterJpegStart(jpeg, JfifSegment(2, 118, 59)), Expected{Jpeg, 5, 3, false, 300, 150}},
        {"JPEG, JFIF aspect ratio only", AfterJpegStart(jpeg, JfifSegment(0, 1, 1)), Expected{Jpeg, 5, 3, false}},
        {"JPEG, two JFIF segments: the last counts",
         AfterJpegStart(jpeg, Join({JfifSegment(1, 72, 72), JfifSegment(2, 118, 59)})), Expected{Jpeg, 5, 3, false, 300, 150}},
        {"JPEG, a JFIF segment after the frame header replaces the first",
         BeforeScan(AfterJpegStart(jpeg, JfifSegment(1, 72, 72)), JfifSegment(0, 1, 1)), Expected{Jpeg, 5, 3, false}},
        {"JPEG with two frame headers", BeforeScan(jpeg, otherFrame), std::nullopt},
        {"JPEG with an unsupported second frame header", BeforeScan(jpeg, JpegSegment(0xC3, {8, 0, 3, 0, 5, 1, 1, 0x11, 0})), std::nullopt},
        {"JPEG with a scan before any frame header",
         AfterJpegStart(Cut(jpeg, 2), Join({JpegSegment(0xDA, {1, 1, 0, 0, 63, 0}), {0x3F, 0xFF, 0xD9}})), std::nullopt},
        {"JPEG with an application segment 15", AfterJpegStart(jpeg, JpegSegment(0xEF, {1, 2})), Expected{Jpeg, 5, 3, false}},
    };
    // Reserved codes, each as a segment with a length, before the frame header or between it and
    // the scan: decoders stop at them.
    for (std::uint8_t marker : {0xC8, 0xDF, 0xF0, 0xF7, 0xFD}) {
        // "0xC8" and its terminator take five of the eight characters.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", marker);
        // The segment is well formed, so a reader that merely skipped unknown markers by their
        // length would go on to the scan and answer 5 by 3. Expecting nothing makes it stop at the
        // code itself.
        cases.push_back({std::string("JPEG with reserved marker ") + hex + " before the frame",
                         AfterJpegStart(jpeg, JpegSegment(marker, {0, 0})), std::nullopt});
        cases.push_back({std::string("JPEG with reserved marker ") + hex + " before the scan",
                         BeforeScan(jpeg, JpegSegment(marker, {0, 0})), std::nullopt});
    }
    // An extra TIFF entry is written as tag, type and values. Tags 282 and 283 are the two
    // resolutions as fractions, so {1181, 10} means 118.1, and 296 is their unit: 2 for inches, 3
    // for centimetres, 1 for none. With unit 1 the same 300 and 200 must be reported as no density
    // at all.
    const std::vector<Case> more = {
        {"GIF", GifFile(OpaqueRows(), {CommentBlock()}), Expected{Gif, 3, 2, false}},
        {"GIF with a transparent colour", TransparentGif(OpaqueRows(), 2), Expected{Gif, 3, 2, true}},
        {"GIF with a local colour table and a transparent colour", GifFile(OpaqueRows(), {GraphicControl(0)}, true), Expected{Gif, 3, 2, true}},
        {"GIF with two control blocks", GifFile(OpaqueRows(), {GraphicControl(1), GraphicControl(-1)}), std::nullopt},
        {"GIF whose transparent index lies past its colour table", GifFile(OpaqueRows(), {GraphicControl(200)}), std::nullopt},

        {"TIFF grey, big-endian", Tiff(true, 1, {8}), Expected{Tiff_, 3, 2, false}},
        {"TIFF palette", Tiff(false, 3, {8}, {ColourMap()}), Expected{Tiff_, 3, 2, false}},
        {"TIFF RGB with unassociated alpha", Tiff(true, 2, {8, 8, 8, 8}, {{338, 3, {2}}}), Expected{Tiff_, 3, 2, true}},
        {"TIFF RGB with an extra sample of no stated meaning", Tiff(false, 2, {8, 8, 8, 8}, {{338, 3, {0}}}), std::nullopt},
        {"TIFF RGB of 16 bits", Tiff(false, 2, {16, 16, 16}), std::nullopt},
        {"TIFF per inch", Tiff(false, 1, {8}, {{282, 5, {300, 1}}, {283, 5, {200, 1}}, {296, 3, {2}}}), Expected{Tiff_, 3, 2, false, 300, 200}},
        {"TIFF per centimetre", Tiff(false, 1, {8}, {{282, 5, {1181, 10}}, {283, 5, {590, 10}}, {296, 3, {3}}}),
         Expected{Tiff_, 3, 2, false, 300, 150}},
        {"TIFF without a unit", Tiff(false, 1, {8}, {{282, 5, {300, 1}}, {283, 5, {200, 1}}, {296, 3, {1}}}), Expected{Tiff_, 3, 2, false}},

        {"empty", {}, std::nullopt},
        {"a BMP", Join({Text("BM"), Bytes(60, 0)}), std::nullopt},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

}  // namespace

TEST(ImageHeaders, AnswersWhatDecodersDeliverAndLeavesTheRestToThem) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<ImageHeader> info = Read(c.bytes);
        // A mismatch is recorded without ending the test, so the remaining rows still run.
        EXPECT_EQ(info.has_value(), c.expected.has_value());
        // Below this line both optionals are dereferenced. Rows that rightly get no answer end
        // here, and so do rows whose mismatch was just recorded.
        if (!info || !c.expected) continue;
        EXPECT_EQ(info->container, c.expected->container);
        EXPECT_EQ(info->width, c.expected->width);
        EXPECT_EQ(info->height, c.expected->height);
        EXPECT_EQ(info->alpha, c.expected->alpha);
        EXPECT_EQ(std::lround(info->dpiX), c.expected->dpiX);
        EXPECT_EQ(std::lround(info->dpiY), c.expected->dpiY);
    }
}

// Pins the exact byte at which each walk has seen enough, by cutting the same file just after and
// just before it.
TEST(ImageHeaders, NoAnswerWithoutTheWalkReachingThePixels) {
    const Bytes png = Png(2, 8, {{"pHYs", Phys(11811, 11811, 1)}});
    const Bytes jpeg = AfterJpegStart(SmallJpeg(0xC0, 5, 3), JfifSegment(1, 72, 72));
    const std::size_t scan = Find(jpeg, {0xFF, 0xDA});
    // Everything up to the scan's marker settles the answer; the scan header itself is the decoder's.
    EXPECT_TRUE(Read(Cut(jpeg, scan + 2)));
    // Here the 0xFF of the marker is present but not the code after it, so nothing shows yet that
    // a scan follows rather than another segment.
    EXPECT_FALSE(Read(Cut(jpeg, scan + 1)));
    EXPECT_FALSE(Read(Cut(jpeg, scan))) << "a frame header alone: a second one may follow";
    // A PNG chunk starts with a four-byte length and then its type, so the chunk itself begins 4
    // before the letters found.
    const std::size_t pixels = Find(png, Text("IDAT")) - 4;
    // Eight bytes cover the length and the whole type, so IDAT is recognised without any of its
    // data. One byte fewer leaves "IDA", which settles nothing.
    EXPECT_TRUE(Read(Cut(png, pixels + 8)));
    EXPECT_FALSE(Read(Cut(png, pixels + 7)));
}

// Tries each length from 0 up to one byte short of the file. The danger is an answer given too
// early: the PNG's tRNS and the GIF's control block come after the header with the dimensions, so
// a reader that stopped at that header would report the wrong alpha.
TEST(ImageHeaders, EveryCutOfAPictureFailsOrDescribesTheWhole) {
    const struct {
        const char* name;
        Bytes bytes;
    } pictures[] = {
        {"PNG", Png(3, 8, {{"PLTE", kPalette}, {"tRNS", {255, 0}}, {"pHYs", Bytes(9, 1)}}, 4)},
        {"JPEG", AfterJpegStart(SmallJpeg(0xC2, 5, 3), Join({JfifSegment(1, 72, 72), JpegSegment(0xFE, Text("comment"))}))},
        {"GIF", GifFile(OpaqueRows(), {CommentBlock(), GraphicControl(1)}, true)},
        {"TIFF", Tiff(true, 2, {8, 8, 8, 8}, {{338, 3, {2}}, {282, 5, {300, 1}}, {283, 5, {300, 1}}})},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::optional<ImageHeader> whole = Read(p.bytes);
        // The loop below reads through this optional. It also keeps the test from passing emptily,
        // since a reader that never answered would satisfy every cut.
        ASSERT_TRUE(whole);
        for (std::size_t n = 0; n < p.bytes.size(); ++n) {
            const std::optional<ImageHeader> info = Read(Cut(p.bytes, n));
            if (!info) continue;
            // The resolution may be lost with the bytes that held it; the picture is the same.
            EXPECT_EQ(info->container, whole->container) << "cut after " << n << " bytes";
            EXPECT_EQ(info->width, whole->width) << "cut after " << n << " bytes";
            EXPECT_EQ(info->height, whole->height) << "cut after " << n << " bytes";
            EXPECT_EQ(info->alpha, whole->alpha) << "cut after " << n << " bytes";
        }
    }
}

TEST(ImageHeaders, LyingHeadersGetNoAnswer) {
    // Overwrites bytes in its own copy and never lengthens it, so the offset plus the length of
    // the patch must stay within the file.
    auto patched = [](Bytes b, std::size_t at, const Bytes& with) {
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // XOR with a non-zero value changes the byte whatever it held, so the damage cannot happen to
    // leave it the same.
    auto flipped = [](Bytes b, std::size_t at) {
        b[at] ^= 0x5A;
        return b;
    };
    // The offsets patched below follow from the PNG layout. The signature takes 8 bytes, so the
    // header's length field is at 8; after 4 bytes of length, 4 of type and 13 of data its
    // checksum is at 29, and the next chunk's length is at 33.
    const Bytes png = Png(2, 8, {{"tEXt", Join({Text("Title"), {0}, Text("x")})}});
    const Bytes jpeg = SmallJpeg(0xC0, 5, 3);
    // From the marker, 2 bytes of marker, 2 of length and 1 of precision come before the height,
    // hence frame + 5 in the row of height 0.
    const std::size_t frame = Find(jpeg, {0xFF, 0xC0});
    // A frame header of other dimensions inside a segment that claims more bytes than there are.
    const Bytes fakeFrame = {0xFF, 0xE1, 0, 200, 'x', 0xFF, 0xC0, 0, 11, 8, 0, 99, 0, 77, 1, 1, 0x11, 0};
    // The cut row counts its way in: 13 bytes of header and screen descriptor, 8 of graphic
    // control, 10 of image descriptor, then 12 bytes, or four entries, of the local colour table.
    const Bytes gif = GifFile(OpaqueRows(), {GraphicControl(1)}, true);
    const Bytes tiff = Tiff(false, 2, {8, 8, 8});
    // The TIFF header takes 8 bytes and the 3 by 2 pixels of three bytes take 18, so the directory
    // starts at 26. It opens with a two-byte count and has entries of 12 bytes, so directory + 2 +
    // 12 is the second entry's tag. Writing 00 01 there, 256 in little-endian, repeats the tag of
    // the width.
    const std::size_t directory = 8 + 18;
    // Some of the claims lie close to the limits of 32 bits. A text chunk of 0x7FFFFFF0 bytes or a
    // directory at 0xFFFFFFF0 can overflow a position added up in 32 bits and seem to fit, so the
    // reader has to compare with the bytes that remain. A JPEG segment's length counts its own two
    // bytes, which is why 1 is impossible.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"PNG whose header claims another length", patched(png, 8, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"PNG with a damaged header checksum", flipped(png, 29)},
        {"PNG whose text chunk runs past the data", patched(png, 33, {0x7F, 0xFF, 0xFF, 0xF0})},
        {"JPEG of height 0", patched(jpeg, frame + 5, {0, 0})},
        {"JPEG whose frame header lies in a segment cut short", AfterJpegStart(Cut(jpeg, 2), fakeFrame)},
        {"JPEG whose first segment runs past the data", AfterJpegStart(jpeg, {0xFF, 0xE1, 0xFF, 0xF0})},
        {"JPEG with a segment length below 2", AfterJpegStart(jpeg, {0xFF, 0xE1, 0, 1})},
        {"JPEG with a stray byte between segments", AfterJpegStart(jpeg, {0x00})},
        {"GIF whose extension runs past the data", Join({Cut(gif, 13), {0x21, 0xFE, 200}, Text("short")})},
        {"GIF cut inside its local colour table", Cut(gif, 13 + 8 + 10 + 12)},
        {"TIFF whose directory lies past the data", patched(tiff, 4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"TIFF whose directory claims more entries than there are", patched(tiff, directory, {0xFF, 0x7F})},
        {"TIFF with a tag named twice", patched(tiff, directory + 2 + 12, {0x00, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Read(c.bytes));
    }
}
