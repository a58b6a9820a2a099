// Tests of the plug-in bitmap: which readers are asked in which order and with what, the bitmap
// made of a plug-in's blocks, progress and abort, and plug-ins that misbehave or crash. They load
// the project's test plug-ins through the real loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ScopeExit.h"
#include "platform/Graphics.h"
#include "plugins/PluginHelper.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#include "support/BmpBuilder.h"
#include "support/Emulation.h"
#include "support/TempFolder.h"
#include "support/PluginHostSetUp.h"
#include "support/TestPicture.h"
#include "support/TestPlugins.h"

using namespace platform;
using bmptest::BmpRecipe;
using qtptest::QtpRecipe;
using testsupport::TempFolder;
using zootest::LogEntry;
using zootest::PluginLog;
using zootest::PluginPath;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Log fields are UTF-8, while paths and error messages are wide. Both sides of a comparison, and
// the text printed on failure, go through this.
std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

// Builds a recipe whose pixels depend on their position, so swapped, shifted or mirrored rows show
// up when the bytes are compared. A negative height means a top-down picture. The caller must give
// a palette size that suits the bit depth, because nothing here checks it.
BmpRecipe Picture(std::int32_t width, std::int32_t height, std::uint16_t bits, std::size_t paletteSize = 0) {
    BmpRecipe r;
    r.width = width;
    r.height = height;
    r.bitCount = bits;
    for (std::size_t i = 0; i < paletteSize; ++i) r.palette.push_back(static_cast<std::uint32_t>(0x103050 + i * 0x0A0B0C));
    // The row count is the magnitude of the height: -10 gives ten rows, while r.height keeps its
    // sign for the header.
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    // Cuts each value to what a pixel can hold: 8 bits give 0xFF and 1 bit gives 1. 32-bit pixels
    // take the 24-bit mask, which leaves their top byte zero and keeps the shift below the width
    // of the type.
    const std::uint32_t mask = bits >= 24 ? 0xFFFFFF : (bits == 16 ? 0xFFFF : (1u << bits) - 1);
    for (std::size_t y = 0; y < rows; ++y) {
        std::vector<std::uint32_t> row;
        // For x = 1, y = 0 the value is 7 * 0x010305 = 0x071523. A 24-bit picture keeps all of it
        // and an 8-bit one keeps 0x23.
        for (std::int32_t x = 0; x < width; ++x) row.push_back(static_cast<std::uint32_t>((x * 7 + y * 13) * 0x010305) & mask);
        r.rows.push_back(row);
    }
    return r;
}

// Wraps the picture in the test plug-ins' own file format. The flags travel inside the file and
// tell the plug-in how to behave, so one plug-in can serve many cases.
Bytes Qtp(const BmpRecipe& bmp, std::uint32_t flags = 0) {
    QtpRecipe recipe = qtptest::QtpFromBmp(bmp);
    recipe.flags = flags;
    return qtptest::BuildQtp(recipe);
}

// The bytes of a bitmap's section.
Bytes SectionBytes(const TBitmap& bitmap) {
    // A bitmap without a section has null bmBits and gives an empty vector, so comparing it with a
    // real picture fails as an ordinary mismatch instead of reading through null.
    const DIBSECTION dib = bitmap.Dib();
    const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    return bits ? Bytes(bits, bits + bitmap.Layout().ImageSize()) : Bytes();
}

// Turns the log into lines such as "greedy GetPictureInfo 300". The length is added just for
// entries that logged one, so IsSupported lines end after the call. GetPluginInfo is left out,
// which keeps the lists about reading pictures.
std::vector<std::string> Calls(const PluginLog& log) {
    std::vector<std::string> calls;
    for (const LogEntry& e : log.Entries())
        if (e.call != "GetPluginInfo") calls.push_back(e.What() + (e.fields.count("len") ? " " + e.Text("len") : ""));
    return calls;
}

// One OnProgress call. The defaulted comparison lets a test compare a whole sequence of reports in
// one EXPECT_EQ.
struct ProgressRecord {
    TProgressStage stage;
    int percent;
    bool redraw;
    bool operator==(const ProgressRecord&) const = default;
};

// Gives each test a fresh plug-in collection, a temporary folder, the call log and a list of
// progress reports. The tests never hand the collection to a bitmap: it takes effect by existing,
// and without it plug-in files cannot be read.
class SPIBitmapTest : public testing::Test {
protected:
    void SetUp() override {
        // The format list is static state of TPicture, so it is reset both before and after a
        // test. Otherwise one test's registration would reach the next.
        TPicture::ResetFileFormatsForTesting();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
    }
    void TearDown() override {
        // Releases the plug-ins while the folder still exists. Left to the member destructors they
        // would go last, after the folder that may hold their copied files, since members are
        // destroyed in reverse order.
        spis.reset();
        TPicture::ResetFileFormatsForTesting();
    }
    // Loads a test plug-in and gives it to the collection. The returned pointer is borrowed: it
    // dangles as soon as spis is reset. Among plug-ins with the same mask, the one added last is
    // asked first, and many tests build their order on that.
    TInSPI* Add(const char* variant) {
        std::unique_ptr<TSPI> spi = LoadSPI(PluginPath(variant));
        EXPECT_TRUE(spi) << variant;
        // The pointer is taken before the move, because spi is empty afterwards. It is null when
        // the plug-in is not one that reads pictures.
        auto* in = dynamic_cast<TInSPI*>(spi.get());
        spis->Add(std::move(spi));
        return in;
    }
    // Loads the file into a fresh plug-in bitmap, recording its progress.
    std::unique_ptr<TSPIBitmap> Load(const std::wstring& path) {
        auto bitmap = std::make_unique<TSPIBitmap>();
        // Reports are appended and never cleared here, so a test that loads twice and looks at the
        // second run must clear the list itself. The handler refers to the fixture, so the bitmap
        // must not load after the test has ended.
        bitmap->OnProgress = [this](TObject*, TProgressStage stage, std::uint8_t percent, bool redraw, const RECT&,
                                    const std::wstring&) { progress.push_back({stage, percent, redraw}); };
        bitmap->LoadFromFile(path);
        return bitmap;
    }
    // The message of the error the load raised ("" when it loaded).
    std::wstring LoadError(const std::wstring& path) {
        // The bitmap is discarded either way; what remains is the message, the log and the
        // progress. Anything not derived from Exception passes through and fails the test.
        try {
            Load(path);
        } catch (const Exception& e) {
            return e.Message();
        }
        return L"";
    }

    std::unique_ptr<TSPIs> spis;
    TempFolder folder{L"spibmp"};
    PluginLog log;
    std::vector<ProgressRecord> progress;
};

// The message when every reader has refused or failed in an ordinary way. A plug-in that crashed
// or returned blocks cut short gives another text, one that names the plug-in.
const std::wstring kUnrecognised = L"認識できない画像形式です";

}  // namespace

TEST_F(SPIBitmapTest, ThePictureIsWhatThePluginReturned) {
    // Red 0xF800, green 0x07E0 and blue 0x001F split the 16 bits into 5, 6 and 5.
    BmpRecipe bitFields = Picture(5, 3, 16);
    bitFields.compression = bmptest::kBiBitFields;
    bitFields.redMask = 0xF800, bitFields.greenMask = 0x07E0, bitFields.blueMask = 0x001F;
    BmpRecipe v5 = Picture(4, 3, 32);
    v5.header = bmptest::DibHeader::V5;
    v5.compression = bmptest::kBiBitFields;
    v5.redMask = 0xFF0000, v5.greenMask = 0xFF00, v5.blueMask = 0xFF;
    BmpRecipe rle = Picture(4, 2, 8, 256);
    rle.compression = bmptest::kBiRle8;
    rle.rows.clear();
    // RLE8 pairs of count and index: four pixels of 1, then 0, 0 ends the line; two of 7 and two
    // of 9, then 0, 1 ends the bitmap. Rows run bottom-up, so 1 1 1 1 is the lower row and 7 7 9 9
    // the upper.
    rle.rawPixels = Bytes{4, 1, 0, 0, 2, 7, 2, 9, 0, 1};
    struct Case {
        const char* what;
        BmpRecipe recipe;
        bool onReturnedMemory;  // the bitmap is made on the section the helper returned, not a copy
    };
    const Case cases[] = {
        {"24-bit 3 x 2", Picture(3, 2, 24), true},
        {"8-bit, full table", Picture(5, 4, 8, 256), true},
        {"8-bit, 20 colours", Picture(5, 4, 8, 20), true},
        {"4-bit", Picture(7, 3, 4, 16), true},
        {"1-bit 33 wide", Picture(33, 2, 1, 2), true},
        {"top-down, 10 rows", Picture(3, -10, 24), false},
        {"16-bit bit fields after the header", bitFields, true},
        {"V5 header with its masks", v5, false},
        {"RLE8", rle, false},
    };
    Add("qtp");
    // Each recipe takes two routes: through the plug-in as a QTP file, and through the plain
    // bitmap class as a BMP file. The second is the reference, so the test needs no hand-written
    // pixel values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = folder.Write(L"picture.qtp", Qtp(c.recipe));
        std::unique_ptr<TSPIBitmap> loaded;
        ASSERT_NO_THROW(loaded = Load(path));
        TBitmap native;
        TMemoryStream file;
        const Bytes bmp = bmptest::BuildBmp(c.recipe);
        file.WriteBuffer(bmp.data(), bmp.size());
        // Writing left the position at the end; the plain bitmap has to start at the file header.
        file.SetPosition(0);
        native.LoadFromStream(file);
        EXPECT_EQ(loaded->Width(), native.Width());
        EXPECT_EQ(loaded->Height(), native.Height());
        EXPECT_EQ(loaded->PixelFormat(), native.PixelFormat());
        EXPECT_EQ(SectionBytes(*loaded), SectionBytes(native));
        // Windows fills dshSection with the file mapping a DIB section was created on, and leaves
        // it null when the system allocated the pixels itself. That tells the two ways of making
        // the bitmap apart.
        EXPECT_EQ(loaded->Dib().dshSection != nullptr, c.onReturnedMemory);
    }
}

// A pixel block of a megabyte and more is made in a section in the helper, and that section
// becomes the bitmap's memory: no copy is made on the way, whichever kind of block it is.
TEST_F(SPIBitmapTest, ALargePictureIsMadeOnThePluginsOwnBlock) {
    const BmpRecipe recipe = Picture(700, 500, 24);  // rows of 2,100 bytes: 1,050,000 in all
    TBitmap native;
    TMemoryStream file;
    const Bytes bmp = bmptest::BuildBmp(recipe);
    file.WriteBuffer(bmp.data(), bmp.size());
    file.SetPosition(0);
    native.LoadFromStream(file);
    Add("qtp");
    for (const std::uint32_t flags : {0u, QTP_MOVEABLE}) {
        SCOPED_TRACE(flags ? "moveable" : "fixed");
        std::unique_ptr<TSPIBitmap> loaded;
        ASSERT_NO_THROW(loaded = Load(folder.Write(L"large.qtp", Qtp(recipe, flags))));
        EXPECT_EQ(SectionBytes(*loaded), SectionBytes(native));
        const DIBSECTION dib = loaded->Dib();
        EXPECT_NE(dib.dshSection, nullptr);
        // A copy would put the pixels behind the header; the plug-in's block holds them from 0.
        EXPECT_EQ(dib.dsOffset, 0u);
    }
}

namespace {

// Shortens the file to size with the Unix truncate program, where the program runs under Wine.
bool CutFromOutside(const std::wstring& path, int size) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const wchar_t tool[] = L"Z:\\usr\\bin\\truncate";
    if (!unixName || GetFileAttributesW(tool) == INVALID_FILE_ATTRIBUTES) return false;
    char* name = unixName(path.c_str());
    if (!name) return false;
    std::wstring command = L"truncate -s " + std::to_wstring(size) + L" \"" + Utf8ToWide(name) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(tool, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Wine cannot wait for a Unix process: the file's size tells when it is done.
    for (int i = 0; i < 1000; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA now{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now) && now.nFileSizeHigh == 0 &&
            now.nFileSizeLow == static_cast<DWORD>(size))
            return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

// A large file goes to the plug-in as a view of the file itself. Cut short by another program
// while the plug-in reads it (a view past a file's end faults), the load ends with an error that
// names the file, and the plug-in is not blamed for the fault.
TEST_F(SPIBitmapTest, AFileCutShortUnderItsMappingEndsTheLoadWithAnError) {
    TInSPI* spi = Add("qtp");
    ASSERT_TRUE(spi);
    const std::wstring path = folder.Write(L"cut.qtp", Qtp(Picture(700, 500, 24)));
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);  // lets this test cut it
    TSPIBitmap bitmap;
    bool tried = false, cut = false;
    // Once the file is mapped and before the plug-in reads it past its first page. Windows and
    // Wine refuse to shorten a file while a view of it exists; under Wine a Unix program does it,
    // as another machine may do to a file on a share.
    bitmap.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const RECT&, const std::wstring&) {
        if (stage != psStarting || tried) return;
        tried = true;
        cut = CutFromOutside(path, 4096);
    };
    std::wstring message;
    try {
        bitmap.LoadFromStreamWithName(stream, path);
    } catch (const EReadError& e) {
        message = e.Message();
    }
    ASSERT_TRUE(tried);
    if (!cut) GTEST_SKIP() << "no program here can cut a mapped file (Wine's truncate)";
    EXPECT_NE(message.find(path), std::wstring::npos) << Utf8(message);
    EXPECT_FALSE(spi->Faulted());
    // The plug-in and its helper go on: the whole file loads again.
    const std::wstring whole = folder.Write(L"whole.qtp", Qtp(Picture(700, 500, 24)));
    std::unique_ptr<TSPIBitmap> loaded;
    ASSERT_NO_THROW(loaded = Load(whole));
    EXPECT_EQ(loaded->Width(), 700);
}

TEST_F(SPIBitmapTest, ASixteenColourPictureGetsItsTableAsPalette) {
    BmpRecipe four = Picture(3, 2, 4, 5);  // biClrUsed 5
    // This first entry has three different channel values, so red and blue exchanged on the way to
    // the palette would be noticed.
    four.palette[0] = 0x302010;  // red 0x30, green 0x20, blue 0x10
    Add("qtp");
    std::unique_ptr<TSPIBitmap> loaded = Load(folder.Write(L"four.qtp", Qtp(four)));
    HPALETTE palette = loaded->Palette();
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY entries[16] = {};
    // Sixteen entries are asked for and five come back, so the palette has the size of the
    // picture's table and is not filled up to what 4 bits allow.
    ASSERT_EQ(GetPaletteEntries(palette, 0, 16, entries), 5u);
    EXPECT_EQ(entries[0].peRed, 0x30);
    EXPECT_EQ(entries[0].peGreen, 0x20);
    EXPECT_EQ(entries[0].peBlue, 0x10);
    EXPECT_EQ(entries[0].peFlags, 0);
}

TEST_F(SPIBitmapTest, ShortDataIsPaddedForTheProbeButKeepsItsLength) {
    Add("reads_all");
    struct Case {
        const char* what;
        std::size_t size;
    };
    for (const Case& c : {Case{"empty", 0}, Case{"10 bytes", 10}, Case{"100 bytes", 100}}) {
        SCOPED_TRACE(c.what);
        // Ten rows of ten 24-bit pixels need at least 300 bytes, so even the 100-byte case loses
        // picture data.
        Bytes data = Qtp(Picture(10, 10, 24));  // cut short: no plug-in can read it
        data.resize(c.size);
        log.Clear();
        EXPECT_EQ(LoadError(folder.Write(L"short.qtp", data)), kUnrecognised);
        const auto entries = log.Entries();
        ASSERT_FALSE(entries.empty());
        // The first entry is the probe of the whole data. With 100 bytes at most there is also no
        // retry from byte 128.
        EXPECT_EQ(entries[0].call, "IsSupported");
        EXPECT_EQ(entries[0].Hex("hash"), zootest::SupportHash(data.data(), data.size()));
        EXPECT_EQ(entries[0].Text("name"), Utf8(folder.Path() + L"short.qtp"));
    }
    // A file that IsSupported takes: GetPictureInfo and GetPicture see the true length.
    Bytes data = Qtp(Picture(2, 2, 24));
    // The file must be shorter than the 2,048-byte probe. Otherwise nothing would be padded, and
    // the lengths below could not show that padding is kept out of them.
    ASSERT_LT(data.size(), 2048u);
    log.Clear();
    Load(folder.Write(L"small.qtp", data));
    const auto entries = log.Entries();
    // IsSupported, GetPictureInfo, GetPicture. The positions used below rely on exactly these
    // three.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].Int("len"), static_cast<long long>(data.size()));
    EXPECT_EQ(entries[2].Int("len"), static_cast<long long>(data.size()));
}

TEST_F(SPIBitmapTest, DataFromAMemoryStreamIsPassedWhole) {
    Add("qtp");
    Bytes data = Qtp(Picture(40, 20, 24));
    // 40 * 20 pixels of 3 bytes are 2,400 bytes, more than the probe holds, so passing just the
    // probe buffer on would give a wrong length.
    ASSERT_GE(data.size(), 2048u);
    TMemoryStream stream;
    stream.WriteBuffer(data.data(), data.size());  // the position stays at the end
    TSPIBitmap bitmap;
    bitmap.LoadFromStreamWithName(stream, L"in-memory.qtp");
    for (const LogEntry& e : log.Entries())
        if (e.call == "GetPictureInfo" || e.call == "GetPicture") {
            EXPECT_EQ(e.Int("len"), static_cast<long long>(data.size())) << e.call;
        }
    // The loop above would also pass with no matching entry in the log. The width proves that a
    // picture was read.
    EXPECT_EQ(bitmap.Width(), 40);
}

TEST_F(SPIBitmapTest, TheProbeSizeBoundary) {
    Add("reads_all");  // reads every byte it may, and takes nothing
    struct Case {
        std::size_t size;
    };
    for (const Case& c : {Case{2047}, Case{2048}, Case{2049}}) {
        SCOPED_TRACE(c.size);
        Bytes data(c.size);
        // Neighbouring bytes differ, so a probe that starts one byte late or ends one byte early
        // gives another hash.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
        TMemoryStream stream;
        stream.WriteBuffer(data.data(), data.size());
        log.Clear();
        TSPIBitmap bitmap;
        // With the retry from byte 128 on, the log would hold a second IsSupported and the count
        // of one below would fail.
        bitmap.SetTryOffset128(false);
        EXPECT_THROW(bitmap.LoadFromStreamWithName(stream, L"probe.qtp"), EInvalidGraphic);
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 1u);
        // The plug-in saw the data's first 2,048 bytes, zero-padded when there are fewer.
        data.resize(2048, 0);
        EXPECT_EQ(entries[0].Hex("hash"), zootest::SupportHash(data.data(), data.size()));
    }
}

TEST_F(SPIBitmapTest, TwoFailingCandidatesAreEachAskedTwiceInOrder) {
    Add("greedy");        // answers yes to anything, then fails
    Add("fail_picture");  // declares the same mask, so it comes first
    const Bytes data = Qtp(Picture(8, 8, 24));
    // The retry needs something behind byte 128. This also keeps the subtraction for rest from
    // wrapping round.
    ASSERT_GT(data.size(), 128u);
    const std::wstring path = folder.Write(L"x.qtp", data);
    EXPECT_EQ(LoadError(path), kUnrecognised);
    const std::string n = std::to_string(data.size()), rest = std::to_string(data.size() - 128);
    // A candidate gets both its attempts, from byte 0 and from byte 128, before the next one is
    // asked. A refusal by IsSupported ends that attempt without the other two calls.
    EXPECT_EQ(Calls(log), (std::vector<std::string>{
                              "fail_picture IsSupported", "fail_picture GetPictureInfo " + n,
                              "fail_picture GetPicture " + n, "fail_picture IsSupported",  // not QTP from 128 on
                              "greedy IsSupported", "greedy GetPictureInfo " + n, "greedy GetPicture " + n,
                              "greedy IsSupported", "greedy GetPictureInfo " + rest, "greedy GetPicture " + rest}));
    const ProgressRecord start{psStarting, 0, false}, end{psEnding, 100, true};
    // One start and one end for each candidate, not for each attempt: greedy was asked for a
    // picture twice and still adds a single pair.
    EXPECT_EQ(progress, (std::vector<ProgressRecord>{start, end, start, end}));

    // 129 bytes: the second attempt gets the last byte alone, zero-padded for the probe.
    Bytes odd(129, 7);
    // The last byte differs from the filler 7, so the hash shows that the retry began exactly at
    // byte 128.
    odd[128] = 0xC3;
    log.Clear();
    EXPECT_EQ(LoadError(folder.Write(L"z.qtp", odd)), kUnrecognised);
    EXPECT_EQ(Calls(log), (std::vector<std::string>{"fail_picture IsSupported", "fail_picture IsSupported",
                                                    "greedy IsSupported", "greedy GetPictureInfo 129",
                                                    "greedy GetPicture 129", "greedy IsSupported",
                                                    "greedy GetPictureInfo 1", "greedy GetPicture 1"}));
    // The expected probe of the retry: 0xC3 followed by 2,047 zeros.
    Bytes lastByte(2048, 0);
    lastByte[0] = 0xC3;
    const std::vector<LogEntry> entries = log.Entries();
    ASSERT_GE(entries.size(), 3u);
    // The log ends with greedy's second attempt, whose three calls are IsSupported, GetPictureInfo
    // and GetPicture. The third entry from the end is therefore its probe.
    EXPECT_EQ(entries[entries.size() - 3].Hex("hash"), zootest::SupportHash(lastByte.data(), lastByte.size()));

    // 128 bytes: no second attempt; TryOffset128 off: never one.
    log.Clear();
    EXPECT_EQ(LoadError(folder.Write(L"y.qtp", Bytes(128, 7))), kUnrecognised);
    EXPECT_EQ(Calls(log), (std::vector<std::string>{"fail_picture IsSupported", "greedy IsSupported",
                                                    "greedy GetPictureInfo 128", "greedy GetPicture 128"}));
    log.Clear();
    TSPIBitmap bitmap;
    bitmap.SetTryOffset128(false);
    EXPECT_THROW(bitmap.LoadFromFile(path), EInvalidGraphic);
    // Three calls from each of the two plug-ins. The ten calls for the same file earlier contained
    // four more from the retries.
    EXPECT_EQ(Calls(log).size(), 6u);
}

TEST_F(SPIBitmapTest, WhichReaderComesFirst) {
    Add("qtp");
    const Bytes bmp = bmptest::BuildBmp(Picture(2, 2, 24));
    const Bytes qtp = Qtp(Picture(3, 3, 24));
    struct Case {
        const wchar_t* name;
        const Bytes* data;
        int width;
        bool pluginCalled;
    };
    // The BMP is 2 wide and the QTP 3, so the width tells which data was read. pluginCalled also
    // counts a plug-in that was asked and refused.
    const Case cases[] = {
        {L"image.bmp", &bmp, 2, false},   // native reader first, and it succeeds
        {L"image.BMP", &qtp, 3, true},    // native first, fails, then the plug-ins
        {L"photo.qtp", &qtp, 3, true},    // plug-ins first
        {L"photo.qtp", &bmp, 2, true},    // the plug-in refuses, the native reader takes it
        {L"noext", &qtp, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        log.Clear();
        std::unique_ptr<TSPIBitmap> loaded = Load(folder.Write(c.name, *c.data));
        EXPECT_EQ(loaded->Width(), c.width);
        EXPECT_EQ(!Calls(log).empty(), c.pluginCalled);
    }
    // A stream without a name: native first, then the plug-ins with an empty name.
    log.Clear();
    TMemoryStream stream;
    stream.WriteBuffer(qtp.data(), qtp.size());
    TSPIBitmap bitmap;
    // The stream still stands at its end after the writing, and the load must read it from the
    // start all the same.
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.Width(), 3);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries()[0].Text("name"), "");
}

TEST_F(SPIBitmapTest, AChosenPluginIsTheOnlyOneAsked) {
    Add("greedy");
    TInSPI* chosen = Add("fail_picture");
    const std::wstring path = folder.Write(L"x.qtp", Qtp(Picture(2, 2, 24)));
    log.Clear();
    TSPIBitmap bitmap;
    bitmap.SetSPI(chosen);
    EXPECT_THROW(bitmap.LoadFromFile(path), EInvalidGraphic);
    // Greedy takes any data, so it would show up here if the collection were asked after the
    // chosen plug-in failed.
    for (const LogEntry& e : log.Entries()) EXPECT_EQ(e.plugin, "fail_picture");

    // Without any collection, only BMP can be read.
    spis.reset();
    EXPECT_EQ(LoadError(path), kUnrecognised);
    EXPECT_EQ(Load(folder.Write(L"plain.bmp", bmptest::BuildBmp(Picture(2, 2, 24))))->Width(), 2);
}

TEST_F(SPIBitmapTest, ProgressFromThePlugin) {
    Add("qtp");
    QtpRecipe recipe = qtptest::QtpFromBmp(Picture(2, 2, 24));
    // Pairs of position and total. In-range reports land on 1 to 99: 0 of 100 gives 1, 50 gives
    // 50, 100 gives 99. A total of zero gives 0, 150 of 100 is held at 99 and -5 of 100 at 0. The
    // value 100 comes with psEnding alone.
    recipe.progress = {{0, 100}, {50, 100}, {100, 100}, {1, 0}, {150, 100}, {-5, 100}};
    Load(folder.Write(L"p.qtp", qtptest::BuildQtp(recipe)));
    EXPECT_EQ(progress, (std::vector<ProgressRecord>{{psStarting, 0, false},
                                                     {psRunning, 1, false},
                                                     {psRunning, 50, false},
                                                     {psRunning, 99, false},
                                                     {psRunning, 0, false},
                                                     {psRunning, 99, false},
                                                     {psRunning, 0, false},
                                                     {psEnding, 100, true}}));

    // Many thousands of reports are simply many reports.
    recipe.progress.assign(20000, qtptest::ProgressReport{1, 2});
    progress.clear();
    Load(folder.Write(L"many.qtp", qtptest::BuildQtp(recipe)));
    // 20,000 reports plus the start and the end: none is dropped or merged, even though all carry
    // the same value.
    EXPECT_EQ(progress.size(), 20002u);
}

TEST_F(SPIBitmapTest, AnAbortAsksThePluginToStopAndTheLoadGoesOn) {
    Add("qtp");
    // The copy has its own file name so that the log can tell it from the plug-in it was copied
    // from.
    const std::wstring copy = zootest::CopyPlugin("qtp", folder, L"second" + std::wstring(zootest::kPluginSuffix));
    spis->Add(LoadSPI(copy));  // comes first
    QtpRecipe recipe = qtptest::QtpFromBmp(Picture(2, 2, 24));
    recipe.progress = {{1, 4}, {2, 4}};
    const std::wstring path = folder.Write(L"a.qtp", qtptest::BuildQtp(recipe));

    int aborts = 1;
    auto bitmap = std::make_unique<TSPIBitmap>();
    int reports = 0;
    bitmap->OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const RECT&, const std::wstring&) {
        if (stage != psRunning) return;
        ++reports;
        // Throws on the first running report and on none after it, because the counter is used up.
        if (aborts-- > 0) throw EAbort();
    };
    bitmap->LoadFromFile(path);  // the first plug-in stopped; the second one read it
    EXPECT_EQ(bitmap->Width(), 2);
    // One report from the plug-in that was stopped and two from the one that then read the file.
    EXPECT_EQ(reports, 3);

    // Any other error ends the load once the plug-in has returned; no further reader is tried.
    log.Clear();
    // The same bitmap is used again, so it already holds the 2-wide picture when this load fails.
    bitmap->OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const RECT&, const std::wstring&) {
        if (stage == psRunning) throw Exception(L"表示できません");
    };
    try {
        bitmap->LoadFromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"表示できません");
    }
    // There is no line from the other plug-in. That is the difference from EAbort, which lets the
    // next candidate take its turn.
    EXPECT_EQ(Calls(log), (std::vector<std::string>{"second IsSupported",
                                                    "second GetPictureInfo " + std::to_string(qtptest::BuildQtp(recipe).size()),
                                                    "second GetPicture " + std::to_string(qtptest::BuildQtp(recipe).size())}));
    EXPECT_EQ(bitmap->Width(), 2) << "the bitmap keeps its picture";
}

TEST_F(SPIBitmapTest, APluginThatIgnoresTheStopStillEndsTheLoadWithTheError) {
    Add("greedy");  // would be asked next, if the load went on
    Add("qtp");
    QtpRecipe recipe = qtptest::QtpFromBmp(Picture(2, 2, 24));
    // With this flag the plug-in carries on after being told to stop and returns a finished
    // picture, so its result alone would look like a success.
    recipe.flags = QTP_IGNORE_STOP;
    recipe.progress = {{1, 4}, {2, 4}, {3, 4}};
    const std::wstring path = folder.Write(L"a.qtp", qtptest::BuildQtp(recipe));
    // The 5-wide picture marks the old content; the failing file is 2 wide, so the width at the
    // end shows which one the bitmap holds.
    auto bitmap = Load(folder.Write(L"before.bmp", bmptest::BuildBmp(Picture(5, 1, 24))));
    int reports = 0;
    bitmap->OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const RECT&, const std::wstring&) {
        // Throws once and counts every running report. The error must therefore be kept from the
        // first report until the plug-in returns, and a second call of the handler would show in
        // the count.
        if (stage == psRunning && ++reports == 1) throw Exception(L"表示できません");
    };
    log.Clear();
    try {
        bitmap->LoadFromFile(path);
        ADD_FAILURE() << "the plug-in's success hid the error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"表示できません");
    }
    EXPECT_EQ(reports, 1) << "after the error the plug-in hears \"stop\" without the handler being asked";
    for (const LogEntry& e : log.Entries()) EXPECT_EQ(e.plugin, "qtp") << e.What();
    EXPECT_EQ(bitmap->Width(), 5) << "the picture the plug-in returned is not taken";
}

TEST_F(SPIBitmapTest, AFailedLoadByNameLeavesNoNameForTheNextLoad) {
    Add("greedy");  // takes any name and any data, then fails
    const Bytes bmp = bmptest::BuildBmp(Picture(3, 2, 24));
    const Bytes junk(300, 0x5A);
    // One object serves all the loads on purpose: a name left behind by a failed load could show
    // only in a later load of the same bitmap.
    TSPIBitmap bitmap;
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "LoadFromFile" : "LoadFromStreamWithName");
        if (fromFile) {
            EXPECT_THROW(bitmap.LoadFromFile(folder.Write(L"broken.qtp", junk)), EInvalidGraphic);
        } else {
            TMemoryStream named;
            named.WriteBuffer(junk.data(), junk.size());
            EXPECT_THROW(bitmap.LoadFromStreamWithName(named, L"broken.qtp"), EInvalidGraphic);
        }
        // Nameless: the program's own reader first, and it takes the BMP before any plug-in is asked.
        log.Clear();
        TMemoryStream nameless;
        nameless.WriteBuffer(bmp.data(), bmp.size());
        bitmap.LoadFromStream(nameless);
        EXPECT_EQ(bitmap.Width(), 3);
        // With "broken.qtp" still remembered, plug-ins would come first and greedy, which takes
        // anything, would appear in the log.
        EXPECT_EQ(Calls(log), std::vector<std::string>{});
        // And a plug-in asked by a nameless load hears no name.
        log.Clear();
        TMemoryStream nothing;
        nothing.WriteBuffer(junk.data(), junk.size());
        // The junk is no BMP either, so the program's own reader gives up and greedy is asked,
        // which puts an entry with its name field in the log.
        EXPECT_THROW(bitmap.LoadFromStream(nothing), EInvalidGraphic);
        ASSERT_FALSE(log.Entries().empty());
        EXPECT_EQ(log.Entries()[0].Text("name"), "");
    }
}

TEST_F(SPIBitmapTest, BlocksThePluginGetsWrong) {
    Add("qtp");
    struct Case {
        const char* what;
        std::uint32_t flags;
        int infoAllocDelta, bitsAllocDelta;
        bool loads;
        bool ourMessage;  // false: the plain "cannot recognise"
    };
    // The deltas make the allocated block smaller than its content: -4 removes one colour table
    // entry and -1 a single byte of the last pixel row. Blocks cut short raise an error naming the
    // plug-in, while a null handle counts as an ordinary failure even though the plug-in reported
    // success.
    const Case cases[] = {
        {"moveable blocks", QTP_MOVEABLE, 0, 0, true, false},
        {"colour table cut short", 0, -4, 0, false, true},
        {"pixel rows cut short", 0, 0, -1, false, true},
        {"success with a null info handle", QTP_NULL_INFO_HANDLE, 0, 0, false, false},
        {"success with a null pixel handle", QTP_NULL_BITS_HANDLE, 0, 0, false, false},
        {"GetPicture fails", QTP_FAIL_PICTURE, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QtpRecipe recipe = qtptest::QtpFromBmp(Picture(3, 2, 8, 256));
        recipe.flags = c.flags;
        // A negative delta wraps when it is converted to the unsigned size, and the sum wraps
        // back: 1000 + (-4) gives 996.
        recipe.infoAlloc = static_cast<std::uint32_t>(recipe.info.size() + c.infoAllocDelta);
        recipe.bitsAlloc = static_cast<std::uint32_t>(recipe.bits.size() + c.bitsAllocDelta);
        progress.clear();
        const std::wstring error = LoadError(folder.Write(L"b.qtp", qtptest::BuildQtp(recipe)));
        // Each attempt ends its progress, the one that ends by an exception too.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), (ProgressRecord{psEnding, 100, true}));
        if (c.loads) {
            EXPECT_EQ(error, L"");
        } else if (c.ourMessage) {
            // Looks for the file name without its folder, the part after the last backslash.
            EXPECT_NE(error.find(PluginPath("qtp").substr(PluginPath("qtp").rfind(L'\\') + 1)), std::wstring::npos)
                << Utf8(error);
        } else {
            EXPECT_EQ(error, kUnrecognised);
        }
    }
}

TEST_F(SPIBitmapTest, BlocksNoBitmapTakesAreARefusalAndTheNextCandidateGetsItsTurn) {
    const Bytes data = Qtp(Picture(4, 3, 24));
    // A file longer than this would give a candidate a retry from byte 128, with further calls in
    // the list expected below.
    ASSERT_LE(data.size(), 128u) << "no second attempt from byte 128";
    const std::string n = std::to_string(data.size());
    for (const char* variant : {"jpeg_blocks", "png_blocks", "odd_compression", "odd_header"}) {
        SCOPED_TRACE(variant);
        // Destroys the old collection before the new one is made. Assignment alone would build the
        // new one first, and two would exist for a moment.
        spis.reset();
        spis = std::make_unique<TSPIs>(nullptr);
        Add("qtp");
        Add(variant);  // same mask, later: asked first
        log.Clear();
        std::unique_ptr<TSPIBitmap> loaded;
        ASSERT_NO_THROW(loaded = Load(folder.Write(L"r.qtp", data)));
        EXPECT_EQ(loaded->Width(), 4);
        const std::string v = variant;
        // The odd plug-in goes through all three calls, so the refusal concerns the blocks it
        // returned. After that the next candidate reads the same file from its start.
        EXPECT_EQ(Calls(log), (std::vector<std::string>{v + " IsSupported", v + " GetPictureInfo " + n, v + " GetPicture " + n,
                                                        "qtp IsSupported", "qtp GetPictureInfo " + n, "qtp GetPicture " + n}));
    }
}

TEST_F(SPIBitmapTest, WhatGetPictureInfoTells) {
    struct Case {
        const char* variant;
        std::uint32_t flags;
        std::string text;
        bool valid;
        std::wstring expectedText;
    };
    // Text is expected with and without a terminating zero, and a failing GetPictureInfo must give
    // an invalid record instead of an error.
    std::vector<Case> cases = {
        {"qtp", QTP_INFO_TEXT, "comment", true, L"comment"},
        {"qtp", QTP_INFO_TEXT_NO_NUL, "no end", true, L"no end"},
        {"qtp", QTP_FAIL_INFO, "", false, L""},
        {"keeps_origin", 0, "", true, L""},
    };
#ifdef _WIN64
    cases.push_back({"handle_at_22", QTP_INFO_TEXT, "misplaced", true, L"misplaced"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.text);
        // The loader is used directly here, with no collection. owned keeps the plug-in alive for
        // this round and spi merely borrows it.
        std::unique_ptr<TSPI> owned = LoadSPI(PluginPath(c.variant));
        auto* spi = dynamic_cast<TInSPI*>(owned.get());
        ASSERT_NE(spi, nullptr);
        QtpRecipe recipe = qtptest::QtpFromBmp(Picture(6, 4, 24));
        recipe.flags = c.flags;
        recipe.text = c.text;
        const Bytes data = qtptest::BuildQtp(recipe);
        TBitmap graphic;
        TInSPIAble loader(&graphic);
        TPictureInfoRec seen;
        bool called = false;
        // Stands in for the code that would build the bitmap. It keeps the information record and
        // sets done, which reports the picture as taken, so LoadWithSPI returns true without
        // anything being drawn into graphic.
        loader.FOnPicture = [&](const core::DibImagePlan&, const void*, const void*, const TPictureInfoRec& info,
                                UniqueKernel&, const TDibMemory&, bool& done) {
            seen = info;
            called = done = true;
        };
        EXPECT_TRUE(loader.LoadWithSPI(data.data(), data.size(), spi));
        ASSERT_TRUE(called) << "GetPicture is called whatever GetPictureInfo answered";
        EXPECT_EQ(seen.Valid, c.valid);
        EXPECT_EQ(seen.InfoText, c.expectedText);
        EXPECT_EQ(seen.Left, 0);
        EXPECT_EQ(seen.Top, 0);
        // After a failed GetPictureInfo the numbers must read zero, so nothing the plug-in may
        // have written before failing gets through.
        EXPECT_EQ(seen.Width, c.valid ? 6 : 0);
        EXPECT_EQ(seen.Height, c.valid ? 4 : 0);
        EXPECT_EQ(seen.ColorDepth, c.valid ? 24 : 0);
    }
}

// A candidate that crashes fails like any other: the next one reads the picture, and the fault is
// told once, after the load.
QUORVEL_NEEDS_HARDWARE_FAULTS(SPIBitmapTest, ACrashingCandidateIsToldAfterTheNextOneReadsThePicture);
TEST_F(SPIBitmapTest, ACrashingCandidateIsToldAfterTheNextOneReadsThePicture) {
    const Bytes data = Qtp(Picture(4, 4, 24));
    for (const char* variant : {"fault_issupported", "fault_pictureinfo", "fault_picture"}) {
        SCOPED_TRACE(variant);
        spis.reset();
        spis = std::make_unique<TSPIs>(nullptr);
        TakePluginFaultReports();
        Add("qtp");
        TInSPI* crashing = Add(variant);  // same mask, later: asked first
        const std::wstring path = folder.Write(L"c.qtp", data);
        EXPECT_EQ(Load(path)->Width(), 4);
        const std::vector<std::wstring> reports = TakePluginFaultReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(PluginPath(variant).substr(PluginPath(variant).rfind(L'\\') + 1)), std::wstring::npos)
            << Utf8(reports[0]);
        EXPECT_TRUE(crashing->Faulted());
        // The program goes on: its own exceptions work, and the next load passes the plug-in by.
        EXPECT_THROW(throw Exception(L"still fine"), Exception);
        log.Clear();
        EXPECT_EQ(Load(path)->Width(), 4);
        EXPECT_TRUE(TakePluginFaultReports().empty()) << "told once";
        for (const LogEntry& e : log.Entries()) EXPECT_NE(e.plugin, variant);
    }
}

// When no other candidate reads the picture, the fault is the load's error.
QUORVEL_NEEDS_HARDWARE_FAULTS(SPIBitmapTest, TheFaultOfTheOnlyCandidateIsTheLoadsError);
TEST_F(SPIBitmapTest, TheFaultOfTheOnlyCandidateIsTheLoadsError) {
    // A copy of its own, so that no other test finds this file marked.
    const std::wstring path = zootest::CopyPlugin("fault_picture", folder, std::wstring(L"only") + zootest::kPluginSuffix);
    std::unique_ptr<TSPI> loaded = LoadSPI(path);
    ASSERT_TRUE(loaded);
    spis->Add(std::move(loaded));
    TakePluginFaultReports();
    const std::wstring error = LoadError(folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24))));
    EXPECT_NE(error.find(path), std::wstring::npos) << Utf8(error);
    EXPECT_NE(error.find(L"例外 0xC0000005"), std::wstring::npos) << Utf8(error);
    EXPECT_TRUE(TakePluginFaultReports().empty());
}

// What no guarded call contains, and what the guard catches but leaves the helper's memory in
// doubt: the helper ends. The next candidate reads the picture in a helper started anew, the
// plug-in is named once after the load and not called again.
struct BrokenPluginCase {
    const char* variant;
    const wchar_t* says;  // part of the message
};

class BrokenPluginTest : public SPIBitmapTest {
protected:
    void Check(const BrokenPluginCase& c) {
        SCOPED_TRACE(c.variant);
        spis.reset();
        spis = std::make_unique<TSPIs>(nullptr);
        TakePluginFaultReports();
        TInSPI* good = Add("qtp");
        // A copy of its own, so that no other test finds this file marked.
        const std::wstring path = zootest::CopyPlugin(c.variant, folder, zootest::Widen(c.variant) + zootest::kPluginSuffix);
        std::unique_ptr<TSPI> loaded = LoadSPI(path);
        ASSERT_TRUE(loaded);
        auto* broken = static_cast<TInSPI*>(loaded.get());
        spis->Add(std::move(loaded));  // same mask, later: asked first
        plugins::PluginHelper& helper = plugins::PluginHelper::For(broken->Arch());
        const std::uint64_t generation = helper.Generation();

        const std::wstring picture = folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24)));
        EXPECT_EQ(Load(picture)->Width(), 4);
        const std::vector<std::wstring> reports = TakePluginFaultReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(path), std::wstring::npos) << Utf8(reports[0]);
        EXPECT_NE(reports[0].find(c.says), std::wstring::npos) << Utf8(reports[0]);
        EXPECT_TRUE(broken->Faulted());
        EXPECT_FALSE(good->Faulted());
        EXPECT_GT(helper.Generation(), generation) << "the helper was started anew";
        // The next load passes it by.
        log.Clear();
        EXPECT_EQ(Load(picture)->Width(), 4);
        for (const LogEntry& e : log.Entries()) EXPECT_NE(e.plugin, c.variant);
        EXPECT_FALSE(LoadSPI(path)) << "not loaded again in this run";
    }
};

TEST_F(BrokenPluginTest, APluginThatEndsItsProcess) {
    Check({"exit_process", L"終了コード 7"});
}

QUORVEL_NOT_UNDER_EMULATOR(BrokenPluginTest, FaultsHeapDamageAndHangs,
                           "hardware faults cannot be raised there, and each helper start costs a minute");
TEST_F(BrokenPluginTest, FaultsHeapDamageAndHangs) {
    const BrokenPluginCase cases[] = {
        {"fault_after_progress", L"例外 0xC0000005"},
        {"heap_corrupt", L"異常終了しました (例外 0x"},
    };
    for (const BrokenPluginCase& c : cases) Check(c);
    // The short wait for a reply only where the plug-in hangs: a helper that crashes on a busy
    // machine may take longer than that to end, and would be taken for a hung one.
    const DWORD timeout = plugins::HelperReplyTimeout();
    plugins::SetHelperReplyTimeout(2000);
    core::ScopeExit reset([&] { plugins::SetHelperReplyTimeout(timeout); });
    Check({"never_returns", L"2 秒間応答しませんでした"});
}

QUORVEL_NOT_UNDER_EMULATOR(BrokenPluginTest, AHeapOverrunToItsEndBlamesOnlyTheOverrunningPlugin,
                           "hardware faults cannot be raised there");
TEST_F(BrokenPluginTest, AHeapOverrunToItsEndBlamesOnlyTheOverrunningPlugin) {
    // How the helper ends depends on what lay behind the heap (under 64-bit Wine, the mailbox):
    // either way the call it ended in is named.
    Check({"heap_to_end", L"GetPicture の実行中に"});
}

// A call ends however long the plug-in goes on reporting progress: at the limit, or soon after
// it was told to stop.
QUORVEL_NOT_UNDER_EMULATOR(BrokenPluginTest, AnEndlessCallEndsAtTheLimit, "each helper start costs a minute");
TEST_F(BrokenPluginTest, AnEndlessCallEndsAtTheLimit) {
    const DWORD limit = plugins::PluginCallLimit();
    plugins::SetPluginCallLimit(1000);
    core::ScopeExit reset([&] { plugins::SetPluginCallLimit(limit); });
    Check({"progress_forever", L"GetPicture が 1 秒たっても終わりませんでした"});
}

QUORVEL_NOT_UNDER_EMULATOR(SPIBitmapTest, APluginThatIgnoresTheStopIsEndedAfterTheGrace,
                           "each helper start costs a minute");
TEST_F(SPIBitmapTest, APluginThatIgnoresTheStopIsEndedAfterTheGrace) {
    const std::wstring path = zootest::CopyPlugin("progress_forever", folder, std::wstring(L"deaf") + zootest::kPluginSuffix);
    std::unique_ptr<TSPI> loaded = LoadSPI(path);
    ASSERT_TRUE(loaded);
    auto* deaf = static_cast<TInSPI*>(loaded.get());
    spis->Add(std::move(loaded));
    TSPIBitmap bitmap;
    bitmap.OnProgress = [](TObject*, TProgressStage stage, std::uint8_t, bool, const RECT&, const std::wstring&) {
        if (stage == psRunning) throw EAbort();  // asks the plug-in to stop
    };
    const ULONGLONG start = GetTickCount64();
    try {
        bitmap.LoadFromFile(folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24))));
        ADD_FAILURE() << "loaded";
    } catch (const ESPIPluginFault& e) {
        EXPECT_NE(e.Message().find(L"中止を求められてから 2 秒たっても止まりませんでした"), std::wstring::npos)
            << Utf8(e.Message());
    }
    EXPECT_LT(GetTickCount64() - start, 20000u) << "ended by the grace, not by a time-out";
    EXPECT_TRUE(deaf->Faulted());
}

// What a plug-in tries against the program from its helper is kept from it, so it reads the
// picture as if it had not tried: blocks no picture needs, writing on the program's output.
TEST_F(SPIBitmapTest, WhatAPluginTriesFromItsHelperIsKeptFromIt) {
    for (const char* variant : {"absurd_blocks", "writes_stdout"}) {
        SCOPED_TRACE(variant);
        spis.reset();
        spis = std::make_unique<TSPIs>(nullptr);
        Add(variant);
        EXPECT_EQ(LoadError(folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24)))), L"");
    }
}

// The helper's token is restricted and of low integrity: a plug-in cannot open the program to end it.
TEST_F(SPIBitmapTest, APluginCannotEndTheProgram) {
    if (testsupport::UnderWine()) GTEST_SKIP() << "Wine keeps no integrity levels: there the plug-in would end this test";
    Add("ends_program");
    EXPECT_EQ(LoadError(folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24)))), L"");
}

// The helper's job allows it one process: a plug-in cannot start another.
TEST_F(SPIBitmapTest, APluginCannotStartAProcess) {
    if (testsupport::UnderWine()) GTEST_SKIP() << "Wine does not hold a job to its process limit";
    Add("spawns");
    EXPECT_EQ(LoadError(folder.Write(L"c.qtp", Qtp(Picture(4, 4, 24)))), L"");
}

#ifdef _WIN64
// The 64-bit program reads a 32-bit plug-in through the 32-bit helper, taken here from the
// 32-bit build. Where this machine's 64-bit Wine cannot run 32-bit code (its kernel refuses it
// and the emulator is kept out of the 64-bit prefix), that helper cannot start: the test says so
// and skips.
TEST_F(SPIBitmapTest, TheSixtyFourBitProgramReadsAThirtyTwoBitPlugin) {
    std::wstring i686 = L"" QUORVEL_I686_BUILD;
    if (i686.empty()) GTEST_SKIP() << "no 32-bit build named (QUORVEL_I686_BUILD)";
    for (auto& c : i686)
        if (c == L'/') c = L'\\';
    if (i686.front() == L'\\') i686 = L"Z:" + i686;  // Wine's drive for the Linux root
    const std::wstring helper = folder.File(plugins::HelperFileName(plugins::PluginArch::x86));
    const std::wstring plugin = folder.File(L"qtp32.spi");
    if (!CopyFileW((i686 + L"\\app\\" + plugins::HelperFileName(plugins::PluginArch::x86)).c_str(), helper.c_str(), FALSE) ||
        !CopyFileW((i686 + L"\\tests\\plugins\\qtp.spi").c_str(), plugin.c_str(), FALSE))
        GTEST_SKIP() << "the 32-bit build has no helper or test plug-in yet";
    plugins::SetHelperFolder(folder.Path());
    core::ScopeExit back([] { plugins::SetHelperFolder(testsupport::BuildProgramFolder()); });
    std::unique_ptr<TSPI> loaded;
    try {
        loaded = LoadSPI(plugin);
    } catch (const plugins::EHelperUnavailable& e) {
        GTEST_SKIP() << Utf8(e.Message());
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Arch(), plugins::PluginArch::x86);
    spis->Add(std::move(loaded));
    const BmpRecipe recipe = Picture(9, 5, 24);
    const std::unique_ptr<TSPIBitmap> read = Load(folder.Write(L"through32.qtp", Qtp(recipe)));
    TBitmap native;
    const Bytes bmp = bmptest::BuildBmp(recipe);
    TBorrowedMemoryStream file(bmp.data(), bmp.size());
    native.LoadFromStream(file);
    EXPECT_EQ(SectionBytes(*read), SectionBytes(native));
}
#endif

TEST_F(SPIBitmapTest, APluginCannotChangeOurFloatingPointState) {
    Add("fpu");
    // Captured after the plug-in was loaded, so the comparison covers the reading of a picture and
    // not the loading of the library.
    const zootest::FloatingPointState before = zootest::FloatingPointState::Capture();
    EXPECT_EQ(Load(folder.Write(L"f.qtp", Qtp(Picture(2, 2, 24))))->Width(), 2);
    EXPECT_EQ(zootest::FloatingPointState::Capture(), before);
}

TEST_F(SPIBitmapTest, SettingsAndTheirCopies) {
    TInSPI* spi = Add("qtp");
    TSPIBitmap source;
    source.SetSPI(spi);
    source.SetTryOffset128(false);
    TSPIBitmap copy;
    // Assign brings the chosen plug-in and the retry switch along with the picture, even though
    // the source has no picture here.
    copy.Assign(&source);
    EXPECT_EQ(copy.SPI(), spi);
    EXPECT_FALSE(copy.TryOffset128());
    TBitmap plain;
    copy.Assign(&plain);
    EXPECT_EQ(copy.SPI(), spi) << "a plain bitmap has no settings to copy";
    EXPECT_FALSE(copy.TryOffset128());

    // The event always reads as the object's own loader; writing it changes nothing.
    bool called = false;
    copy.SetOnLoadFromStreamWithName([&](TStream&, const std::wstring&) { called = true; });
    const Bytes data = Qtp(Picture(3, 1, 24));
    TMemoryStream stream;
    stream.WriteBuffer(data.data(), data.size());
    // Takes the choice back, so the load below asks the collection; the retry switch stays off.
    copy.SetSPI(nullptr);
    // Reads the event after it was written and calls what it returns. The width of 3 below shows
    // that the bitmap's own loader ran, and the flag that the assigned handler did not.
    copy.OnLoadFromStreamWithName()(stream, L"via-event.qtp");
    EXPECT_FALSE(called);
    EXPECT_EQ(copy.Width(), 3);
}
