// Decoding every format the console tool reads: pixels as stored, palette and grey expanded, the
// limits checked before allocating, and broken files refused.
#include "cli/Decode.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/ColorCount.h"
#include "core/ColorSort.h"
#include "core/ColorTable.h"
#include "unit/cli/Encoders.h"

namespace {

using clitest::Bytes;
using clitest::Image;

// Encodes small pictures in memory, decodes them through cli::DecodePicture and compares the
// result with the colours that went in, with a reference decoder or with an expected error.
// TopDownColours flattens a decoded picture into the row-by-row order that Image::rgb uses, so the
// two compare directly. The number of distinct colours is taken by two separate routes, TableCount
// on the decoded rows and SortingCount on a flat list, which have to agree. Broken and oversized
// inputs must end in cli::DecodeError.
cli::Pixels Decode(const Bytes& bytes) { return cli::DecodePicture(bytes.data(), bytes.size()); }

// Reads through At with y = 0 as the top row, so the order and padding of the stored rows play no
// part. The mask drops the top byte, which is zero in the 0x00RRGGBB words the result is compared
// with.
std::vector<std::uint32_t> TopDownColours(const cli::Pixels& p) {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) out.push_back(p.At(x, y) & 0xFFFFFFu);
    return out;
}

// The count the window makes: copy runs, sort, count the changes.
std::uint32_t SortingCount(std::vector<std::uint32_t> pixels) {
    // Sized for the worst case, in which no two neighbours are equal and every pixel starts a run
    // of its own.
    std::vector<core::ColorValue> a(pixels.size());
    const std::int32_t kept = core::CopyColorRuns(pixels.data(), pixels.size(), a.data());
    // The bounds are inclusive indices, hence kept - 1. The count that follows needs equal colours
    // side by side, so it can't come before the sort.
    core::QuickSortColors(a.data(), 0, kept - 1);
    return static_cast<std::uint32_t>(core::CountDistinctSorted(a.data(), kept, [](std::int32_t) {}));
}

std::uint32_t TableCount(const cli::Pixels& p) {
    // One table serves every call, so the later comparisons also rely on CountDistinct carrying no
    // colours over from an earlier picture.
    static core::ColorBitTable table;
    return table.CountDistinct(p.Bits(), p.Stride(), p.width, p.height);
}

// Takes the rows a decoder gives and checks that each comes exactly once.
class RowsOnce final : public cli::RowSink {
public:
    void Begin(const cli::PictureInfo& info) override {
        ++begun;
        image = Image{info.width, info.height, std::vector<std::uint32_t>(static_cast<std::size_t>(info.width) * info.height)};
        given.assign(static_cast<std::size_t>(info.height), 0);
    }
    void Rows(std::int32_t y, const std::uint8_t* bits, std::ptrdiff_t stride, std::int32_t count) override {
        ASSERT_EQ(begun, 1);
        ASSERT_TRUE(y >= 0 && count >= 1 && y + count <= image.height) << y << " + " << count;
        for (std::int32_t i = 0; i < count; ++i) {
            ++given[static_cast<std::size_t>(y + i)];
            for (std::int32_t x = 0; x < image.width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, bits + i * stride + 4 * x, 4);
                image.rgb[static_cast<std::size_t>(y + i) * image.width + x] = word & 0xFFFFFFu;
            }
        }
    }
    bool EveryRowOnce() const {
        return std::all_of(given.begin(), given.end(), [](int n) { return n == 1; });
    }

    int begun = 0;
    Image image;
    std::vector<int> given;
};

// Makes 14 colours, well under the 256 that EncodeGif accepts: seven multiples of 0x102030, each
// with and without its red byte inverted. Multiplication binds before the xor, so i = 1 gives 2 *
// 0x102030 = 0x204060 and then 0xDF4060.
Image Palette16(int width, int height) {
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) image.rgb.push_back(0x102030u * static_cast<std::uint32_t>(i % 7 + 1) ^ (i % 3 ? 0xFF0000u : 0));
    return image;
}

// The encoder is kept as a closure so that it runs inside the loop, under its own case's trace.
// The closures hold references to the test's local pictures and must not outlive them.
struct LosslessCase {
    const char* name;
    std::function<Bytes()> encode;
    Image expected;
};

TEST(DecodePicture, LosslessFormatsGiveTheStoredColours) {
    const Image gradient = clitest::Gradient(37, 23);
    const Image few = Palette16(19, 11);
    // Grey 2-bit samples 0..3 widen to 0, 85, 170, 255.
    Image grey{9, 2, {}};
    Bytes greySamples;
    for (int y = 0; y < 2; ++y) {
        std::uint8_t packed[3] = {};
        for (int x = 0; x < 9; ++x) {
            const int v = (x + y) % 4;
            packed[x / 4] |= static_cast<std::uint8_t>(v << (6 - 2 * (x % 4)));
            grey.rgb.push_back(0x010101u * static_cast<std::uint32_t>(v * 85));
        }
        greySamples.insert(greySamples.end(), packed, packed + 3);
    }
    // A 4-bit palette picture: indices into four colours.
    const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF80, 0x123456};
    Image indexed{5, 3, {}};
    Bytes indexSamples;
    for (int y = 0; y < 3; ++y) {
        std::uint8_t packed[3] = {};
        for (int x = 0; x < 5; ++x) {
            const int i = (x * 3 + y) % 4;
            packed[x / 2] |= static_cast<std::uint8_t>(i << (x % 2 ? 0 : 4));
            indexed.rgb.push_back(palette[static_cast<std::size_t>(i)]);
        }
        indexSamples.insert(indexSamples.end(), packed, packed + 3);
    }

    // A frame in the middle of a larger screen: what it leaves is the background, its first colour.
    Image screen{31, 17, std::vector<std::uint32_t>(31 * 17, few.rgb[0])};
    for (int y = 0; y < few.height; ++y)
        for (int x = 0; x < few.width; ++x) screen.rgb[static_cast<std::size_t>(y + 4) * 31 + x + 5] = few.rgb[static_cast<std::size_t>(y) * few.width + x];

    const std::vector<LosslessCase> cases = {
        {"BMP 24-bit", [&] { return clitest::EncodeBmp24(gradient); }, gradient},
        {"PNG RGB", [&] { return clitest::EncodePng(gradient); }, gradient},
        // Fully transparent pixels keep their colour: alpha is not part of it.
        {"PNG RGBA, alpha 0", [&] { return clitest::EncodePng(gradient, 0); }, gradient},
        {"PNG grey 2-bit", [&] { return clitest::EncodePngRaw(9, 2, 2, SPNG_COLOR_TYPE_GRAYSCALE, greySamples); }, grey},
        {"PNG palette 4-bit", [&] { return clitest::EncodePngRaw(5, 3, 4, SPNG_COLOR_TYPE_INDEXED, indexSamples, palette); }, indexed},
        {"GIF", [&] { return clitest::EncodeGif(few); }, few},
        {"GIF interlaced", [&] { return clitest::EncodeGif(few, true); }, few},
        {"GIF frame inside the screen", [&] { return clitest::EncodeGif(few, false, 31, 17, 5, 4); }, screen},
        {"GIF interlaced frame inside the screen", [&] { return clitest::EncodeGif(few, true, 31, 17, 5, 4); }, screen},
        {"WebP lossless", [&] { return clitest::EncodeWebpLossless(gradient); }, gradient},
        {"TIFF RGB", [&] { return clitest::EncodeTiff(gradient); }, gradient},
        // An unassociated alpha of 0 must not turn every colour black.
        {"TIFF RGBA, alpha 0", [&] { return clitest::EncodeTiff(gradient, 8, 0); }, gradient},
    };
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.encode();
        const cli::Pixels pixels = Decode(bytes);
        ASSERT_EQ(pixels.width, c.expected.width);
        ASSERT_EQ(pixels.height, c.expected.height);
        EXPECT_EQ(TopDownColours(pixels), c.expected.rgb);
        EXPECT_EQ(TableCount(pixels), SortingCount(c.expected.rgb));
        // Row by row, as the tool measures.
        RowsOnce sink;
        cli::DecodePictureRows(bytes.data(), bytes.size(), sink);
        EXPECT_EQ(sink.begun, 1);
        EXPECT_TRUE(sink.EveryRowOnce());
        EXPECT_EQ(sink.image.rgb, c.expected.rgb);
    }
}

TEST(DecodePicture, SixteenBitSamplesBecomeEightBits) {
    // Samples 0xVV00 + 0xFF tell the two ways apart: PNG keeps the high byte 0xVV, TIFF rounds to
    // the nearest 8-bit value (sample * 255 / 65535), 0xVV + 1 for most of them.
    const Image gradient = clitest::Gradient(8, 8);
    Bytes samples;
    Image rounded = gradient;
    // Cleared because the loop below builds each colour by shifting three channels in from the
    // right, red first.
    for (auto& c : rounded.rgb) c = 0;
    for (std::size_t i = 0; i < gradient.rgb.size(); ++i) {
        const std::uint32_t c = gradient.rgb[i];
        for (std::uint8_t v : {clitest::R(c), clitest::G(c), clitest::B(c)}) {
            const std::uint16_t sample = static_cast<std::uint16_t>(v << 8 | 0xFF);
            // Makes room for two bytes and then copies the sample over them, which leaves its
            // bytes in the machine's own order.
            samples.push_back(0);
            samples.push_back(0);
            std::memcpy(&samples[samples.size() - 2], &sample, 2);  // host order
            // Dividing by 65535 / 255 = 257 gives v + (255 - v) / 257, which rounds up for v up to
            // 126. The gradient's channels stay below that here: v = 7 makes the sample 2047, and
            // 2047 / 257 = 7.97 becomes 8.
            rounded.rgb[i] = rounded.rgb[i] << 8 | static_cast<std::uint32_t>(std::lround(sample * 255.0 / 65535));
        }
    }
    EXPECT_EQ(TopDownColours(Decode(clitest::EncodePngRaw(8, 8, 16, SPNG_COLOR_TYPE_TRUECOLOR, samples))), gradient.rgb);
    // A low byte of 0xFF makes EncodeTiff write the same sample values as the PNG above, so only
    // the way of narrowing them differs.
    EXPECT_EQ(TopDownColours(Decode(clitest::EncodeTiff(gradient, 16, -1, 0xFF))), rounded.rgb);
}

// libjpeg's own default decode, as any program that asks nothing special gets it.
std::vector<std::uint32_t> ReferenceJpegDecode(const Bytes& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal error, so this function is only fit for
    // streams known to be whole, such as those from EncodeJpeg.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    // Has to stand between jpeg_read_header, which fills in the defaults, and
    // jpeg_start_decompress, which acts on them. With it a grey file also delivers three samples a
    // pixel, as the loop below expects.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<std::uint32_t> out;
    // output_width is only valid once jpeg_start_decompress has run.
    std::vector<JSAMPLE> row(info.output_width * 3);
    // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter.
    while (info.output_scanline < info.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        for (std::size_t x = 0; x < info.output_width; ++x)
            out.push_back(std::uint32_t{row[3 * x]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// JPEG loses detail, so the gradient can't be the expected result. The library's own decode of the
// same bytes takes its place, and any difference in its options would show as a different colour
// somewhere.
TEST(DecodePicture, JpegMatchesTheLibrarysDefaultDecode) {
    const Image gradient = clitest::Gradient(64, 48);
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const Bytes jpeg = clitest::EncodeJpeg(gradient, grey);
        const cli::Pixels pixels = Decode(jpeg);
        ASSERT_EQ(pixels.width, 64);
        ASSERT_EQ(pixels.height, 48);
        const auto colours = TopDownColours(pixels);
        EXPECT_EQ(colours, ReferenceJpegDecode(jpeg));
        // Both counts start from the decoded colours, as the encoder has already changed the
        // original ones.
        EXPECT_EQ(TableCount(pixels), SortingCount(colours));
        // Equal channels mean that the low byte repeated three times gives the whole colour back,
        // as 0x5A gives 0x5A5A5A.
        if (grey)
            for (std::uint32_t c : colours) ASSERT_EQ(c, 0x010101u * (c & 0xFF));
    }
}

TEST(SniffFormat, ByContentNotName) {
    // The near misses count as much as the hits: seven of the eight PNG signature bytes, a RIFF
    // file holding WAVE and empty input must all be Unknown. In the TIFF cases '*' is 42, the
    // classic version number, and '+' is 43, that of BigTIFF.
    const struct {
        // Signatures with zero bytes are built with an explicit length, since a plain literal
        // would end at the first zero.
        std::string bytes;
        cli::PictureFormat format;
    } cases[] = {
        {"BM", cli::PictureFormat::Bmp},
        {"\x89PNG\r\n\x1a\n", cli::PictureFormat::Png},
        {"\x89PNG\r\n\x1a", cli::PictureFormat::Unknown},
        {"\xFF\xD8\xFF\xE0", cli::PictureFormat::Jpeg},
        {"GIF87a", cli::PictureFormat::Gif},
        {"GIF89a", cli::PictureFormat::Gif},
        {"GIF88a", cli::PictureFormat::Unknown},
        {std::string("RIFF\0\0\0\0WEBP", 12), cli::PictureFormat::Webp},
        {std::string("RIFF\0\0\0\0WAVE", 12), cli::PictureFormat::Unknown},
        {std::string("II*\0", 4), cli::PictureFormat::Tiff},
        {std::string("MM\0*", 4), cli::PictureFormat::Tiff},
        {std::string("II+\0", 4), cli::PictureFormat::Tiff},
        {"B", cli::PictureFormat::Unknown},
        {"", cli::PictureFormat::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::SniffFormat(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.format)
            << c.bytes;
}

TEST(DecodePicture, PngRowFiltersAreUndone) {
    // 8-bit RGB and RGBA are unfiltered by the program itself: each filter alone, on noise that
    // makes the Paeth filter choose each of its three neighbours, and on noise of a few values
    // around the wrap from 255 to 0, where the three are often equally near. Paeth rows are undone
    // several at a time where the picture is wide and tall enough, so the sizes take in pictures
    // too narrow for that, groups of rows with rows left over, and mixed filters (ALL).
    std::mt19937 random(5);
    const struct {
        int width, height;
        bool fewValues;
    } pictures[] = {{23, 7, false}, {23, 7, true}, {1, 6, false}, {8, 11, true}, {9, 17, false},
                    {10, 19, true}, {33, 21, true}, {64, 40, false}};
    for (const auto& picture : pictures) {
        Image noise{picture.width, picture.height, {}};
        const auto value = [&] {
            const std::uint32_t v = random();
            return picture.fewValues ? (0xFEFEFEu + (v & 0x030303u)) & 0xFFFFFFu : v & 0xFFFFFFu;
        };
        for (int i = 0; i < noise.width * noise.height; ++i) noise.rgb.push_back(value());
        for (const int alpha : {-1, 200}) {
            Bytes samples;
            for (std::uint32_t c : noise.rgb) {
                samples.insert(samples.end(), {clitest::R(c), clitest::G(c), clitest::B(c)});
                if (alpha >= 0) samples.push_back(static_cast<std::uint8_t>(picture.fewValues ? 254 + random() % 4 : random()));
            }
            const std::uint8_t type = alpha >= 0 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
            for (const int filter : {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                                     SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_ALL}) {
                SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                             (picture.fewValues ? " few values, filter " : ", filter ") + std::to_string(filter) +
                             (alpha >= 0 ? " RGBA" : " RGB"));
                const Bytes png = clitest::EncodePngRaw(noise.width, noise.height, 8, type, samples, {}, filter);
                EXPECT_EQ(TopDownColours(Decode(png)), noise.rgb);
            }
        }
    }
}

// A PNG of only a header claiming the given size.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // The signature is followed by the chunk's length, 13, and its type. Width and height come
    // next, highest byte first: 20000 is written as 00 00 4E 20.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    // Eight bits a sample, colour type 2 (RGB), then the compression, filter and interlace
    // methods.
    png.insert(png.end(), {8, 2, 0, 0, 0});
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // With a correct CRC the header itself gives no reason for refusal, which leaves the claimed
    // size.
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
    return png;
}

// An 8-bit RGB PNG with the given zlib stream as its only data chunk; every chunk's CRC right.
Bytes PngWithStream(std::uint32_t width, std::uint32_t height, const Bytes& stream) {
    Bytes png = PngHeaderOnly(width, height);
    const auto chunk = [&](const char* type, const Bytes& data) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(data.size() >> shift));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
    };
    chunk("IDAT", stream);
    chunk("IEND", {});
    return png;
}

// `rows` unfiltered rows of 3-byte pixels, compressed.
Bytes ZlibRows(std::uint32_t width, std::uint32_t rows) {
    Bytes raw;
    for (std::uint32_t y = 0; y < rows; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 3 * width; ++x) raw.push_back(static_cast<std::uint8_t>(x * 7 + y));
    }
    Bytes out(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(out.size());
    if (compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) ADD_FAILURE() << "zlib";
    out.resize(size);
    return out;
}

TEST(DecodePicture, PngRowsAreCheckedToTheEndOfTheStream) {
    // Decoding row by row must not count a picture whose data is damaged after its last row.
    const Bytes whole = ZlibRows(6, 5);
    ASSERT_EQ(Decode(PngWithStream(6, 5, whole)).height, 5);
    Bytes badAdler = whole;
    badAdler.back() ^= 1;
    const struct {
        const char* name;
        Bytes png;
    } cases[] = {
        {"wrong Adler-32", PngWithStream(6, 5, badAdler)},
        {"a row short", PngWithStream(6, 5, ZlibRows(6, 4))},
        {"a row too many", PngWithStream(6, 5, ZlibRows(6, 6))},
        {"the stream cut before its Adler-32", PngWithStream(6, 5, Bytes(whole.begin(), whole.end() - 4))},
    };
    for (const auto& c : cases) {
        RowsOnce sink;
        EXPECT_THROW(cli::DecodePictureRows(c.png.data(), c.png.size(), sink), cli::DecodeError) << c.name;
        EXPECT_THROW(Decode(c.png), cli::DecodeError) << c.name;
    }
}

TEST(DecodePicture, HugeDimensionsAreRefusedBeforeAllocating) {
    Bytes jpeg = clitest::EncodeJpeg(clitest::Gradient(8, 8));
    // The frame header's height and width follow its marker, length and precision: 12,288 x
    // 12,288, within what the library takes.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // The marker and the length take two bytes each and the precision one, so height is at
            // i + 5 and width at i + 7. Both are stored high byte first, and 0x3000 is 12,288.
            for (std::size_t at : {i + 5, i + 7}) jpeg[at] = 0x30, jpeg[at + 1] = 0;
            break;
        }
    // Logical screen and first frame of 65,535 x 65,535, then nothing.
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                       0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    // A lossless WebP header of 16,384 x 16,384.
    Bytes webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2F};
    // The header stores each dimension less one in 14 bits, width in the low ones, so 16383 is the
    // largest value that fits and stands for 16,384.
    const std::uint32_t bits = 16383u | 16383u << 14;
    for (int i = 0; i < 4; ++i) webp.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    // Pads the file to the sizes it declares: 8 + 26 for the RIFF chunk and 20 + 14 for the VP8L
    // chunk both end at 34.
    webp.resize(34, 0);
    for (const Bytes& bytes : {PngHeaderOnly(20000, 20000), jpeg, gif, webp}) {
        try {
            Decode(bytes);
            ADD_FAILURE() << "decoded " << cli::FormatName(cli::SniffFormat(bytes.data(), bytes.size()));
        } catch (const cli::DecodeError& e) {
            // The message matters, because most of these files hold no usable pixel data and would
            // also fail for being cut short. Only this text shows that the size was what stopped
            // them.
            EXPECT_NE(std::string(e.what()).find("over the limit"), std::string::npos) << e.what();
        }
    }
}

TEST(DecodePicture, BrokenAndTruncatedFilesAreErrors) {
    const Image gradient = clitest::Gradient(40, 30);
    // Takes its argument by value, so the caller's bytes stay whole.
    const auto half = [](Bytes b) {
        b.resize(b.size() / 2);
        return b;
    };
    Bytes badCrc = clitest::EncodePng(gradient);
    // The last 12 bytes are the end chunk and the 4 before them the data chunk's CRC, so 20 from
    // the end falls within the last four bytes of data. The xor is sure to change the byte.
    badCrc[badCrc.size() - 20] ^= 0x55;  // inside the last data chunk
    // The header-only TIFF points to a directory at offset 8, just past its own end. The GIF uses
    // the small palette because the gradient may have more colours than EncodeGif takes.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"PNG cut in half", half(clitest::EncodePng(gradient))},
        {"PNG with a bad checksum", badCrc},
        {"PNG header only", PngHeaderOnly(4, 4)},
        {"JPEG cut in half", half(clitest::EncodeJpeg(gradient))},
        {"JPEG of markers only", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"GIF cut in half", half(clitest::EncodeGif(Palette16(19, 11)))},
        {"WebP cut in half", half(clitest::EncodeWebpLossless(gradient))},
        {"TIFF cut in half", half(clitest::EncodeTiff(gradient))},
        {"TIFF header only", {'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"BMP cut in half", half(clitest::EncodeBmp24(gradient))},
        {"unknown", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // An exception of another type fails the test too, so library errors have to arrive as
        // DecodeError. For the empty case data() may be null, with a size of 0.
        EXPECT_THROW(Decode(c.bytes), cli::DecodeError) << c.name;
    }
}

// The reference decoder of CMYK pictures: the Python imaging library (Debian's python3-pil, run by
// Debian's own interpreter) opening the file and converting it to RGB; its bytes, three a pixel.
std::string ReferenceRgb(const Bytes& file) {
    char name[] = "/tmp/quorvel-cmyk-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) return "";
    close(fd);
    const std::string command = std::string("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' ") +
                                name + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    std::remove(name);
    return out;
}

// CMYK and YCCK JPEGs (ink-free samples under Adobe's marker) and CMYK TIFF become the RGB the
// reference decoder makes of them, pixel for pixel.
TEST(DecodePicture, CmykMatchesTheReferenceDecoder) {
    constexpr int kWidth = 48, kHeight = 32;
    // Every level of ink across the picture, the four inks out of step with each other.
    Bytes inks;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            inks.insert(inks.end(), {static_cast<std::uint8_t>(x * 5 + y), static_cast<std::uint8_t>(y * 8),
                                     static_cast<std::uint8_t>((x * y * 7) & 0xFF), static_cast<std::uint8_t>((x + 2 * y) * 2)});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"CMYK JPEG", clitest::EncodeJpegCmyk(kWidth, kHeight, inks, false)},
        {"YCCK JPEG", clitest::EncodeJpegCmyk(kWidth, kHeight, inks, true)},
        {"CMYK TIFF", clitest::EncodeTiffCmyk(kWidth, kHeight, inks)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reference = ReferenceRgb(c.file);
        ASSERT_EQ(reference.size(), std::size_t{3} * kWidth * kHeight)
            << "the reference decoder did not run: /usr/bin/python3 with python3-pil (scripts/install-deps test)";
        const cli::Pixels pixels = Decode(c.file);
        ASSERT_EQ(pixels.width, kWidth);
        ASSERT_EQ(pixels.height, kHeight);
        EXPECT_EQ(pixels.bitDepth, 32);
        int differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t at = 3 * static_cast<std::size_t>(y * kWidth + x);
                const std::uint32_t want = static_cast<std::uint8_t>(reference[at]) << 16 |
                                           static_cast<std::uint8_t>(reference[at + 1]) << 8 |
                                           static_cast<std::uint8_t>(reference[at + 2]);
                if ((pixels.At(x, y) & 0xFFFFFFu) != want && differing++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << (pixels.At(x, y) & 0xFFFFFFu)
                                  << " instead of " << want;
            }
        EXPECT_EQ(differing, 0);
    }
    // The formula's ends: no ink is white, full black ink is black whatever the rest.
    const Bytes corners = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 10, 200, 30, 255};
    const cli::Pixels tiff = Decode(clitest::EncodeTiffCmyk(4, 1, corners));
    EXPECT_EQ(tiff.At(0, 0) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(tiff.At(1, 0) & 0xFFFFFFu, 0x000000u);
    EXPECT_EQ(tiff.At(2, 0) & 0xFFFFFFu, 0x000000u);
    EXPECT_EQ(tiff.At(3, 0) & 0xFFFFFFu, 0x000000u);
}

// What the first bytes announce is what the decoder finds, for every format.
TEST(Announce, GivesTheDimensionsTheDecoderFinds) {
    const Image picture = clitest::Gradient(37, 21);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"PNG", clitest::EncodePng(picture)},          {"JPEG", clitest::EncodeJpeg(picture)},
        {"GIF", clitest::EncodeGif(Palette16(37, 21))}, {"WebP", clitest::EncodeWebpLossless(picture)},
        {"TIFF", clitest::EncodeTiff(picture)},         {"BMP", clitest::EncodeBmp24(picture)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto announced = cli::Announce(c.file.data(), c.file.size());
        ASSERT_TRUE(announced.has_value());
        EXPECT_EQ(announced->width, 37u);
        EXPECT_EQ(announced->height, 21u);
        EXPECT_EQ(cli::FormatName(announced->format), std::string(c.name));
        // Cut short before its header ends, a file announces nothing rather than a wrong size.
        for (std::size_t cut = 0; cut < std::min<std::size_t>(c.file.size(), 24); ++cut) {
            const auto partial = cli::Announce(c.file.data(), cut);
            if (partial) EXPECT_TRUE(partial->width == 37 && partial->height == 21) << cut;
        }
    }
}

}  // namespace
