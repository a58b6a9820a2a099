// GetPictureInfo and GetPicture: exact pixels, the first frame, progress and abort, and the
// inputs the plug-in must refuse with a code rather than a crash or a leak.
#include <gtest/gtest.h>

#include "Fixtures.h"

#include <psapi.h>

using namespace wictest;

namespace {

void ExpectDib(const Picture& p, const Rows& rows, int bitCount) {
    ASSERT_EQ(p.result, SUSIE_OK);
    const Bytes expected = DibRows(rows, bitCount);
    EXPECT_GE(p.infoSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(p.header.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(p.header.biWidth, static_cast<LONG>(rows.front().size()));
    EXPECT_EQ(p.header.biHeight, static_cast<LONG>(rows.size()));  // positive: bottom-up
    EXPECT_EQ(p.header.biPlanes, 1);
    EXPECT_EQ(p.header.biBitCount, bitCount);
    EXPECT_EQ(p.header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(p.header.biSizeImage, expected.size());
    EXPECT_EQ(p.header.biClrUsed, 0u);
    ASSERT_GE(p.bits.size(), expected.size());
    EXPECT_EQ(Bytes(p.bits.begin(), p.bits.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

struct Report {
    int num, denom;
    SusieUserValue user;
};

// Records every report; answers non-zero from report number stopAt on (counting from 1; 0 never).
struct ProgressLog {
    std::vector<Report> reports;
    std::size_t stopAt = 0;
};

int WINAPI RecordProgress(int num, int denom, SusieUserValue user) {
    auto* log = reinterpret_cast<ProgressLog*>(user);
    log->reports.push_back({num, denom, user});
    return log->stopAt != 0 && log->reports.size() >= log->stopAt ? 1 : 0;
}

// The process's commit charge (Wine leaves PrivateUsage at zero but keeps this one).
SIZE_T CommittedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

}  // namespace

TEST(WicDecode, LosslessFormatsGiveTheirExactPixelsBottomUpWithPaddedRows) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    for (const Sample& s : LosslessSamples()) {
        SCOPED_TRACE(s.name);
        int result = -100;
        const SusiePictureInfo info = InfoOf(plugin, s.bytes, result);
        ASSERT_EQ(result, SUSIE_OK);
        EXPECT_EQ(info.left, 0);
        EXPECT_EQ(info.top, 0);
        EXPECT_EQ(info.width, static_cast<int32_t>(s.rows.front().size()));
        EXPECT_EQ(info.height, static_cast<int32_t>(s.rows.size()));
        EXPECT_EQ(info.colorDepth, s.bitCount);
        EXPECT_EQ(info.hInfo, nullptr);
        ExpectDib(Decode(plugin, s.bytes), s.rows, s.bitCount);
    }
}

TEST(WicDecode, JpegGivesWhatWicItselfDecodes) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes jpeg = JpegFile(37, 11);  // rows of 111 bytes: one byte of padding
    UINT width = 0, height = 0;
    const Bytes wic = DecodeWithWic(jpeg, width, height);
    Rows rows(height, std::vector<std::uint32_t>(width));
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const std::uint8_t* p = wic.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            rows[y][x] = p[0] | p[1] << 8 | p[2] << 16;
        }
    ExpectDib(Decode(plugin, jpeg), rows, 24);
}

TEST(WicDecode, AnimatedGifGivesItsFirstFrame) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    Rows second = OpaqueRows();
    for (auto& row : second)
        for (auto& p : row) p ^= 0x00FFFFFF;
    const Bytes gif = Encode(GUID_ContainerFormatGif, {IndexedFrame(OpaqueRows()), IndexedFrame(second)});
    ExpectDib(Decode(plugin, gif), OpaqueRows(), 24);
}

TEST(WicDecode, ReportsRowsDoneInBandsAndStopsWhenAsked) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes png = Encode(GUID_ContainerFormatPng, {Gradient(512, 300)});

    ProgressLog log;
    const Picture whole = Decode(plugin, png, RecordProgress, reinterpret_cast<SusieUserValue>(&log));
    ASSERT_EQ(whole.result, SUSIE_OK);
    ASSERT_GE(log.reports.size(), 3u);
    EXPECT_EQ(log.reports.front().num, 0);
    EXPECT_EQ(log.reports.back().num, 300);
    for (std::size_t i = 0; i < log.reports.size(); ++i) {
        EXPECT_EQ(log.reports[i].denom, 300);
        EXPECT_EQ(log.reports[i].user, reinterpret_cast<SusieUserValue>(&log));
        if (i > 0) {
            EXPECT_GT(log.reports[i].num, log.reports[i - 1].num);
        }
    }
    // Progress changes nothing in the picture.
    EXPECT_EQ(Decode(plugin, png).bits, whole.bits);

    ProgressLog abort;
    abort.stopAt = 2;
    const Picture stopped = Decode(plugin, png, RecordProgress, reinterpret_cast<SusieUserValue>(&abort));
    EXPECT_EQ(stopped.result, SUSIE_ABORTED);
    EXPECT_TRUE(stopped.handlesNull);
    EXPECT_EQ(abort.reports.size(), 2u);  // not asked again after the answer to stop
}

TEST(WicDecode, BrokenDataGivesAnErrorCodeAndLeavesNothingBehind) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes png = Encode(GUID_ContainerFormatPng, {Gradient(512, 300)});
    const Bytes gif = Encode(GUID_ContainerFormatGif, {IndexedFrame(OpaqueRows())});
    const Bytes tiff = Encode(GUID_ContainerFormatTiff, {Gradient(64, 64)});
    const Bytes jpeg = JpegFile(64, 64);
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); };
    Bytes garbled = png;
    for (std::size_t i = 100; i < garbled.size() - 20; i += 7) garbled[i] ^= 0x5A;
    const std::string text = "This is a text file, not a picture.";

    const struct {
        const char* name;
        Bytes bytes;
        int expected;  // 0: any error code
    } cases[] = {
        {"PNG cut in its pixel data", cut(png, png.size() / 2), 0},
        {"PNG with garbled pixel data", garbled, 0},
        {"PNG signature and header only", cut(png, 33), 0},
        {"GIF cut after its header", cut(gif, 13), 0},
        {"TIFF cut after its header", cut(tiff, 8), 0},
        {"JPEG cut before its scan", cut(jpeg, 20), 0},
        {"no picture at all", Bytes(text.begin(), text.end()), SUSIE_UNKNOWN_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = Decode(plugin, c.bytes);
        EXPECT_NE(p.result, SUSIE_OK);
        if (c.expected != 0) {
            EXPECT_EQ(p.result, c.expected);
        }
        EXPECT_TRUE(p.handlesNull);
    }

    // Failing over and over (here half-way through a picture of about 450 KiB, the worst place
    // to lose a block or a decoder) costs no memory.
    ProgressLog late;
    late.stopAt = 5;
    auto failures = [&](int times) {
        for (int i = 0; i < times; ++i) {
            late.reports.clear();
            Decode(plugin, png, RecordProgress, reinterpret_cast<SusieUserValue>(&late));
            for (const auto& c : cases) Decode(plugin, c.bytes);
        }
    };
    failures(3);
    const SIZE_T before = CommittedBytes();
    failures(40);
    const SIZE_T after = CommittedBytes();
    EXPECT_LT(after, before + 8 * 1024 * 1024) << "committed bytes grew from " << before << " to " << after;
}

TEST(WicDecode, RefusesPicturesTooLargeForADibBeforeAllocatingThem) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{65535, 65535}, {40000, 20000}, {0x7FFFFFFF / 3 / 2, 4}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const Bytes tiff = HugeTiff(s.width, s.height);
        int result = -100;
        const SusiePictureInfo info = InfoOf(plugin, tiff, result);
        ASSERT_EQ(result, SUSIE_OK);
        EXPECT_EQ(static_cast<std::uint32_t>(info.width), s.width);
        EXPECT_EQ(static_cast<std::uint32_t>(info.height), s.height);
        const Picture p = Decode(plugin, tiff);
        EXPECT_EQ(p.result, SUSIE_NO_MEMORY);
        EXPECT_TRUE(p.handlesNull);
    }
}

TEST(WicDecode, RefusesArgumentsItCannotUse) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    const Bytes png = Encode(GUID_ContainerFormatPng, {TrueColorFrame(OpaqueRows(), false)});
    const auto data = reinterpret_cast<LPCSTR>(png.data());
    const auto size = static_cast<SusieLength>(png.size());
    HLOCAL info = nullptr, bits = nullptr;
    SusiePictureInfo record{};

    // Flag 0 says the data names a file: this plug-in reads memory only and opens nothing.
    EXPECT_EQ(plugin.GetPicture("picture.png", 0, 0, &info, &bits, nullptr, 0), SUSIE_NOT_IMPLEMENTED);
    EXPECT_EQ(plugin.GetPictureInfo("picture.png", 0, 0, &record), SUSIE_NOT_IMPLEMENTED);
    EXPECT_NE(plugin.GetPicture(nullptr, size, SUSIE_DATA_IN_MEMORY, &info, &bits, nullptr, 0), SUSIE_OK);
    EXPECT_NE(plugin.GetPicture(data, 0, SUSIE_DATA_IN_MEMORY, &info, &bits, nullptr, 0), SUSIE_OK);
    EXPECT_NE(plugin.GetPicture(data, -1, SUSIE_DATA_IN_MEMORY, &info, &bits, nullptr, 0), SUSIE_OK);
    EXPECT_NE(plugin.GetPicture(data, size, SUSIE_DATA_IN_MEMORY, nullptr, &bits, nullptr, 0), SUSIE_OK);
    EXPECT_NE(plugin.GetPictureInfo(data, size, SUSIE_DATA_IN_MEMORY, nullptr), SUSIE_OK);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(bits, nullptr);
    // The length is the data's own: the same bytes cut short are no longer a picture.
    EXPECT_NE(plugin.GetPicture(data, size / 2, SUSIE_DATA_IN_MEMORY, &info, &bits, nullptr, 0), SUSIE_OK);
    EXPECT_EQ(plugin.GetPicture(data, size, SUSIE_DATA_IN_MEMORY, &info, &bits, nullptr, 0), SUSIE_OK);
    Take(SUSIE_OK, info, bits);
}
