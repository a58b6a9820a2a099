// Sanity of the test plug-ins themselves: every variant loads, exports exactly its functions under
// plain names and describes itself as it should; the QTP decoder returns the blocks a test picture
// carries; the misbehaving variants misbehave where they should; the call log records the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "abi/SusieApi.h"
#include "core/ScopeExit.h"
#include "platform/Handles.h"
#include "support/Emulation.h"
#include "support/TestPicture.h"
#include "support/TestPlugins.h"

namespace {

using qtptest::ProgressReport;
using qtptest::QtpRecipe;

// A loaded test plug-in with its exports typed.
class Plugin {
public:
    // LoadLibraryW returns null on failure and the constructor does not check it, so the tests
    // assert that Get() is not null before they call an export.
    explicit Plugin(const std::string& variant) : FLibrary(LoadLibraryW(zootest::PluginPath(variant).c_str())) {}
    // Loads from a full path, which lets the log test load a copy of a plug-in under another file
    // name.
    explicit Plugin(const std::wstring& path) : FLibrary(LoadLibraryW(path.c_str())) {}

    HMODULE Get() const { return FLibrary.Get(); }
    // Proc must match the real signature, because the cast hides a mismatch. The result is null
    // when the module does not export the name, as with GetPluginInfo in "no_plugininfo", so
    // callers need to know what the variant exports.
    template <class Proc>
    Proc Export(const char* name) const {
        return reinterpret_cast<Proc>(GetProcAddress(FLibrary.Get(), name));
    }
    SusieGetPluginInfoProc GetPluginInfo() const { return Export<SusieGetPluginInfoProc>("GetPluginInfo"); }
    SusieIsSupportedProc IsSupported() const { return Export<SusieIsSupportedProc>("IsSupported"); }
    SusieGetPictureInfoProc GetPictureInfo() const { return Export<SusieGetPictureInfoProc>("GetPictureInfo"); }
    SusieGetPictureProc GetPicture() const { return Export<SusieGetPictureProc>("GetPicture"); }

private:
    platform::UniqueLibrary FLibrary;
};

// The names a module exports, sorted; ordinal-only exports appear as "#ordinal".
std::vector<std::string> ExportNames(HMODULE module) {
    // A module handle is the address where the image is mapped, so the relative addresses in its
    // headers become pointers by adding them to it.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A zero address means that the module has no export directory; without this return the DOS
    // header would be read as one.
    if (directory.VirtualAddress == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    // The name table holds relative addresses of the strings, not the strings themselves, so each
    // entry needs the base added once more.
    const auto* nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.emplace_back(reinterpret_cast<const char*>(base + nameTable[i]));
    // More functions than names means that some have an ordinal only. With Base 1, four names and
    // five functions, i runs from 4 to 4 and "#5" is added, which no expected list contains, so an
    // unnamed export fails the comparison.
    for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) {
        names.emplace_back("#");
        names.back() += std::to_string(exports->Base + i);
    }
    // The "#" entries were appended after the names, so the order is settled here; expected lists
    // have to be in the same byte order.
    std::sort(names.begin(), names.end());
    return names;
}

// Copies the whole allocation, not just the meaningful part, so a comparison also checks the
// block's size. LocalLock makes it work for fixed and moveable blocks alike. The block stays
// allocated and still belongs to the caller.
std::vector<std::uint8_t> BlockBytes(HLOCAL block) {
    std::vector<std::uint8_t> bytes(LocalSize(block));
    if (const void* p = LocalLock(block)) {
        std::memcpy(bytes.data(), p, bytes.size());
        LocalUnlock(block);
    }
    return bytes;
}

// Data as IsSupported must be shown it: at least 2048 readable bytes.
std::vector<std::uint8_t> SupportBlock(std::vector<std::uint8_t> data) {
    // Shorter data is filled up with zeros, while data of 2048 bytes or more keeps its full length
    // and is not cut.
    if (data.size() < QTP_SUPPORT_BYTES) data.resize(QTP_SUPPORT_BYTES, 0);
    return data;
}

// Passes the bytes at their real length, without the padding of SupportBlock, so the plug-in can
// notice truncated data. A text handle stored in the record becomes the caller's to free.
int InfoOf(const Plugin& plugin, const std::vector<std::uint8_t>& data, SusiePictureInfo& record) {
    return plugin.GetPictureInfo()(reinterpret_cast<LPCSTR>(data.data()), static_cast<SusieLength>(data.size()),
                                   SUSIE_DATA_IN_MEMORY, &record);
}

// The handles start as sentinels so a test sees whether the plug-in stored anything.
HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(static_cast<ULONG_PTR>(0x5A5A5A50));

struct Picture {
    int result = -1;
    // The raw handles are kept beside the owners so that a test can tell three outcomes apart: a
    // block, a null that the plug-in stored, and the sentinel that it never touched.
    HLOCAL infoHandle = kUntouched, bitsHandle = kUntouched;
    // Owners of what the plug-in handed out, when it succeeded.
    platform::UniqueLocal info, bits;
};

Picture PictureOf(const Plugin& plugin, const std::vector<std::uint8_t>& data, SusieProgressCallback progress = nullptr,
                  SusieUserValue userValue = 0) {
    Picture picture;
    picture.result = plugin.GetPicture()(reinterpret_cast<LPCSTR>(data.data()), static_cast<SusieLength>(data.size()),
                                         SUSIE_DATA_IN_MEMORY, &picture.infoHandle, &picture.bitsHandle, progress,
                                         userValue);
    // Ownership is taken on success only. After a refusal or an abort the handles may still be the
    // sentinel 0x5A5A5A50, which was never allocated and must not reach LocalFree.
    if (picture.result == SUSIE_OK) {
        picture.info.Reset(picture.infoHandle);
        picture.bits.Reset(picture.bitsHandle);
    }
    return picture;
}

// Sets what the recipes here have in common; palette, compression and masks are left for the
// caller to add. A negative height asks for a top-down picture.
bmptest::BmpRecipe Bmp(bmptest::DibHeader header, std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                       std::vector<std::vector<std::uint32_t>> rows = {}) {
    bmptest::BmpRecipe recipe;
    recipe.header = header;
    recipe.width = width;
    recipe.height = height;
    recipe.bitCount = bitCount;
    recipe.rows = std::move(rows);
    return recipe;
}

// A 3 x 2 picture of 24 bits, 72 dpi.
QtpRecipe SmallPicture() {
    return qtptest::QtpFromBmp(Bmp(bmptest::DibHeader::Info, 3, 2, 24, {{0x102030, 0x405060, 0x708090}, {1, 2, 3}}));
}

// These names serve as entries of the export lists, as trace labels and, compared with strcmp, to
// pick the function that is expected to fault.
const char* const kGetPluginInfo = "GetPluginInfo";
const char* const kIsSupported = "IsSupported";
const char* const kGetPictureInfo = "GetPictureInfo";
const char* const kGetPicture = "GetPicture";

struct VariantCase {
    std::string name;
    const char* version;  // info 0, or nullptr without GetPluginInfo
    // Must be sorted, since it is compared as a whole with what ExportNames returns.
    std::vector<std::string> exports;
};

const std::vector<VariantCase>& Variants() {
    // The usual four exports, already in sorted order: "GetPicture" comes before "GetPictureInfo"
    // because it is a prefix of it.
    const std::vector<std::string> decoder = {kGetPicture, kGetPictureInfo, kGetPluginInfo, kIsSupported};
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<VariantCase> variants = {
        {"qtp", "00IN", decoder},
        {"info_stops", "00IN", decoder},
        {"info_endless", "00IN", decoder},
        {"desc_cut", "00IN", decoder},
        {"desc_nul", "00IN", decoder},
        {"no_plugininfo", nullptr, {kGetPicture, kGetPictureInfo, kIsSupported}},
        {"in_no_getpicture", "00IN", {kGetPictureInfo, kGetPluginInfo, kIsSupported}},
        {"am", "00AM", {"GetArchiveInfo", "GetFile", "GetFileInfo", kGetPluginInfo, kIsSupported}},
        {"am_bare", "00AM", {kGetPluginInfo, kIsSupported}},
        {"xn", "00XN", {kGetPluginInfo}},
        {"version_lower", "00in", decoder},
        {"version_blank", "00IN ", decoder},
        {"mask_jpg", "00IN", decoder},
        {"mask_jpg_upper", "00IN", decoder},
        {"mask_multi", "00IN", decoder},
        {"mask_media", "00IN", decoder},
        {"reads_all", "00IN", decoder},
        {"greedy", "00IN", decoder},
        {"fail_picture", "00IN", decoder},
        {"fault_issupported", "00IN", decoder},
        {"fault_pictureinfo", "00IN", decoder},
        {"fault_picture", "00IN", decoder},
        {"fpu", "00IN", decoder},
        {"keeps_origin", "00IN", decoder},
        {"writes_stdout", "00IN", decoder},
        {"absurd_blocks", "00IN", decoder},
        {"spawns", "00IN", decoder},
        {"ends_program", "00IN", decoder},
#ifdef _WIN64
        {"handle_at_22", "00IN", decoder},
#endif
    };
    return variants;
}

TEST(PluginZoo, EveryVariantLoadsExportsExactlyItsFunctionsAndAnswersItsVersion) {
    for (const VariantCase& variant : Variants()) {
        SCOPED_TRACE(variant.name);
        // Taken before the plug-in is loaded, so that neither loading nor calling it can colour
        // the state that is put back at the end of the round.
        const zootest::FloatingPointState before = zootest::FloatingPointState::Capture();
        const Plugin plugin(variant.name);
        ASSERT_NE(plugin.Get(), nullptr);
        // The lists must be equal, so an extra export or a decorated name fails just as an absent
        // function does.
        EXPECT_EQ(ExportNames(plugin.Get()), variant.exports);
        if (variant.version) {
            char buffer[256] = {};
            // The answer counts the characters without the NUL: 4 for "00IN", but 5 for the "00IN
            // " of version_blank, whose trailing blank has to survive. The plug-in is told 255 of
            // the 256 zeroed bytes, so a NUL follows whatever it writes within that length.
            EXPECT_EQ(plugin.GetPluginInfo()(0, buffer, 255), static_cast<int>(std::strlen(variant.version)));
            EXPECT_STREQ(buffer, variant.version);
        }
        before.Restore();  // the fpu variant changes it on every call
    }
}

TEST(PluginZoo, SelfDescriptionAnswersEachInfoNumber) {
    struct Case {
        const char* variant;
        int infoNo;
        const char* text;  // nullptr: no such info (answer 0)
    };
    // From 2 on, even numbers ask for a file mask and the next odd number for its description; 0
    // ends the list. So mask_multi ends with the pair 8 and 9 and answers 0 to 10. For
    // info_endless, 1000000 is even and still gives a mask, so a caller that loops until 0 needs a
    // limit of its own.
    const Case cases[] = {
        {"qtp", 1, "Quorvel test plug-in qtp"},
        {"qtp", 2, "*.qtp"},
        {"qtp", 3, "QTP test picture"},
        {"qtp", 4, nullptr},
        {"qtp", -1, nullptr},
        {"info_stops", 3, "QTP test picture"},
        {"info_stops", 4, "*.qts"},
        {"info_stops", 5, nullptr},
        {"info_endless", 1000000, "*.qtp"},
        {"info_endless", 1000001, "QTP test picture"},
        {"mask_jpg", 2, "*.jpg"},
        {"mask_jpg_upper", 2, "*.JPG"},
        {"mask_multi", 2, "*.jpg;*.jpeg;*.jpe"},
        {"mask_multi", 4, "*.tar.gz"},
        {"mask_multi", 6, "*qtp"},
        {"mask_multi", 8, "*.qtp;"},
        {"mask_multi", 9, "Entry ending in a semicolon (QTP test)"},
        {"mask_multi", 10, nullptr},
        {"mask_media", 2, "*.wav;*.Mpeg;*.aiff"},
        {"mask_media", 4, "*.jpeg"},
        {"mask_media", 6, nullptr},
        {"am", 2, "*.qtp"},
        {"xn", 1, "Quorvel test plug-in xn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " info " + std::to_string(c.infoNo));
        const Plugin plugin(c.variant);
        ASSERT_NE(plugin.Get(), nullptr);
        char buffer[256];
        // The filler is not zero, so a NUL found in the buffer was written by the plug-in and not
        // left over from the set-up.
        std::memset(buffer, 0x7F, sizeof buffer);
        const int answer = plugin.GetPluginInfo()(c.infoNo, buffer, 255);
        // For a number without an entry only the answer counts; the buffer's content is not looked
        // at.
        if (!c.text) {
            EXPECT_EQ(answer, 0);
            continue;
        }
        EXPECT_EQ(answer, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(PluginZoo, LongDescriptionIsCutAtTheBufferWithoutANulOrWithACountedOne) {
    std::string expected;
    // The expected text is built by index from the function that defines the long description, so
    // the cut is checked character by character up to the last one that fits.
    for (std::size_t i = 0; i < 255; ++i) expected += QtpLongDescriptionChar(i);
    for (const bool withNul : {false, true}) {
        SCOPED_TRACE(withNul ? "desc_nul" : "desc_cut");
        const Plugin plugin(withNul ? "desc_nul" : "desc_cut");
        ASSERT_NE(plugin.Get(), nullptr);
        char buffer[256];
        std::memset(buffer, 0x7F, sizeof buffer);
        // Both variants answer 255 but mean different things: desc_cut wrote 255 characters and no
        // NUL, desc_nul wrote 254 characters and counted the NUL as the 255th.
        EXPECT_EQ(plugin.GetPluginInfo()(1, buffer, 255), 255);
        if (withNul) {
            EXPECT_EQ(std::string(buffer, 254), expected.substr(0, 254));
            EXPECT_EQ(buffer[254], '\0');
        } else {
            // The length is given explicitly because this variant leaves no NUL at which reading
            // the text would stop.
            EXPECT_EQ(std::string(buffer, 255), expected);
        }
        EXPECT_EQ(buffer[255], 0x7F) << "wrote past the length it was given";
    }
}

TEST(QtpDecoder, ReturnsTheBlocksThePictureCarriesAtTheirAllocationSizes) {
    // This recipe and the next two put the colour data in different places: a table behind the
    // header, masks inside the header, and masks behind a header that has no room for them.
    bmptest::BmpRecipe palette = Bmp(bmptest::DibHeader::V4, 5, -3, 8, {{0, 1, 2, 1, 0}, {2, 2, 2, 2, 2}, {1}});
    palette.palette = {0x112233, 0x445566, 0x778899};
    bmptest::BmpRecipe masks = Bmp(bmptest::DibHeader::V5, 2, 2, 32, {{0x11223344, 0x55667788}, {1, 2}});
    masks.compression = bmptest::kBiBitFields;
    masks.redMask = 0xFF0000;
    masks.greenMask = 0xFF00;
    masks.blueMask = 0xFF;
    masks.alphaMask = 0xFF000000;
    // A 40-byte header has no mask fields, so with bit fields the three masks follow it as 32-bit
    // values. These split 16 bits into 5 red, 6 green and 5 blue.
    bmptest::BmpRecipe masksAfterHeader = Bmp(bmptest::DibHeader::Info, 1, 1, 16, {{0xFFFF}});
    masksAfterHeader.compression = bmptest::kBiBitFields;
    masksAfterHeader.redMask = 0xF800;
    masksAfterHeader.greenMask = 0x7E0;
    masksAfterHeader.blueMask = 0x1F;

    struct Case {
        const char* name;
        QtpRecipe recipe;
    };
    std::vector<Case> cases = {
        {"24 bits, 40-byte header", SmallPicture()},
        {"8 bits, 108-byte header, colour table, top-down", qtptest::QtpFromBmp(palette)},
        {"32 bits, 124-byte header with masks", qtptest::QtpFromBmp(masks)},
        {"16 bits, masks after a 40-byte header", qtptest::QtpFromBmp(masksAfterHeader)},
    };
    cases.push_back({"blocks shorter than their header says", SmallPicture()});
    // The 40-byte header is cut to 20 bytes. The pixels need 24 bytes, since a row of 3 x 3 bytes
    // is padded from 9 to 12, and are cut to 5.
    cases.back().recipe.infoAlloc = 20;
    cases.back().recipe.bitsAlloc = 5;
    cases.push_back({"blocks longer than their content", SmallPicture()});
    // Here both blocks exceed their 40 and 24 bytes of content, and the bytes beyond the content
    // are expected to be zero.
    cases.back().recipe.infoAlloc = 64;
    cases.back().recipe.bitsAlloc = 100;
    cases.push_back({"moveable blocks", SmallPicture()});
    cases.back().recipe.flags = QTP_MOVEABLE;
    cases.push_back({"a null BITMAPINFO handle", SmallPicture()});
    cases.back().recipe.flags = QTP_NULL_INFO_HANDLE;
    cases.push_back({"a null pixel handle", SmallPicture()});
    // Combined with the moveable flag, so the BITMAPINFO block that does arrive is checked to be
    // moveable while its partner is null.
    cases.back().recipe.flags = QTP_NULL_BITS_HANDLE | QTP_MOVEABLE;

    const Plugin plugin("qtp");
    ASSERT_NE(plugin.Get(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QtpRecipe& recipe = c.recipe;
        const Picture picture = PictureOf(plugin, qtptest::BuildQtp(recipe));
        ASSERT_EQ(picture.result, SUSIE_OK);
        // Checks one handle against its half of the recipe. The ASSERT inside returns from the
        // lambda only, so a bad BITMAPINFO handle does not keep the pixel handle from being
        // checked.
        const auto expectBlock = [&](HLOCAL block, const std::vector<std::uint8_t>& content,
                                     std::optional<std::uint32_t> alloc, std::uint32_t nullFlag) {
            // The plug-in must have stored a null: a handle left at the sentinel fails here
            // although the call succeeded.
            if (recipe.flags & nullFlag) {
                EXPECT_EQ(block, nullptr);
                return;
            }
            ASSERT_NE(block, nullptr);
            std::vector<std::uint8_t> expected = content;
            // The allocation size decides what is expected: with 20 only the first 20 bytes of the
            // content remain, with 64 zeros fill the end, and without a size the content stays as
            // it is.
            expected.resize(alloc.value_or(static_cast<std::uint32_t>(content.size())), 0);
            EXPECT_EQ(BlockBytes(block), expected);
            void* address = LocalLock(block);
            EXPECT_EQ(address != block, (recipe.flags & QTP_MOVEABLE) != 0) << "fixed blocks are their own address";
            LocalUnlock(block);
        };
        expectBlock(picture.infoHandle, recipe.info, recipe.infoAlloc, QTP_NULL_INFO_HANDLE);
        expectBlock(picture.bitsHandle, recipe.bits, recipe.bitsAlloc, QTP_NULL_BITS_HANDLE);
    }
}

TEST(QtpDecoder, PictureInfoComesFromTheCarriedHeaderWithTheCarriedText) {
    // The negative height marks a top-down picture; the record has to give it as 5, not -5. No
    // rows are set, as this test reads only the picture information.
    bmptest::BmpRecipe bmp = Bmp(bmptest::DibHeader::Info, 7, -5, 8);
    bmp.palette = {0, 0xFFFFFF};
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::optional<std::string> block;  // the text block's bytes; nullopt: no text handle
    };
    // The length 8 is passed to std::string because its constructor would otherwise stop at the
    // NUL and drop it. The blocks are thus 8 bytes with the NUL and 7 without.
    const Case cases[] = {
        {"no text", 0, std::nullopt},
        {"a text ending with a NUL", QTP_INFO_TEXT, std::string("comment\0", 8)},
        {"a text without a NUL", QTP_INFO_TEXT_NO_NUL, std::string("comment")},
        {"a moveable text", QTP_INFO_TEXT | QTP_MOVEABLE, std::string("comment\0", 8)},
    };
    const Plugin plugin("qtp");
    ASSERT_NE(plugin.Get(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtpRecipe recipe = qtptest::QtpFromBmp(bmp);
        recipe.flags = c.flags;
        recipe.text = "comment";
        SusiePictureInfo record;
        // Filled with a pattern so that a field the plug-in leaves unwritten shows up as 0xCC
        // bytes and cannot pass for a zero.
        std::memset(&record, 0xCC, sizeof record);
        ASSERT_EQ(InfoOf(plugin, qtptest::BuildQtp(recipe), record), SUSIE_OK);
        // Takes the text over before the checks, so it is freed even when an ASSERT leaves the
        // test.
        platform::UniqueLocal text(record.hInfo);
        EXPECT_EQ(record.left, 0);
        EXPECT_EQ(record.top, 0);
        EXPECT_EQ(record.width, 7);
        EXPECT_EQ(record.height, 5);
        EXPECT_EQ(record.xDensity, 72);
        EXPECT_EQ(record.yDensity, 72);
        EXPECT_EQ(record.colorDepth, 8);
#ifdef _WIN64
        // The 64-bit record has two padding bytes, and the decoder is expected to clear them
        // rather than leave the pattern there.
        EXPECT_EQ(record.padding[0], 0);
        EXPECT_EQ(record.padding[1], 0);
#endif
        if (!c.block) {
            EXPECT_EQ(record.hInfo, nullptr);
            continue;
        }
        ASSERT_NE(record.hInfo, nullptr);
        const std::vector<std::uint8_t> bytes = BlockBytes(record.hInfo);
        // Compares the whole block, so its size and the presence of the NUL are checked along with
        // the text.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *c.block);
    }

    QtpRecipe failing = qtptest::QtpFromBmp(bmp);
    failing.flags = QTP_FAIL_INFO;
    SusiePictureInfo record{};
    EXPECT_NE(InfoOf(plugin, qtptest::BuildQtp(failing), record), SUSIE_OK);
}

TEST(QtpDecoder, RecordVariantsLeaveTheBytesTheyShould) {
    QtpRecipe recipe = SmallPicture();
    recipe.flags = QTP_INFO_TEXT;
    recipe.text = "x";
    const std::vector<std::uint8_t> data = qtptest::BuildQtp(recipe);

    // This variant does not write left and top. A caller that wants zeros there has to set them
    // before the call.
    const Plugin keeps("keeps_origin");
    ASSERT_NE(keeps.Get(), nullptr);
    SusiePictureInfo record;
    std::memset(&record, 0xCC, sizeof record);
    ASSERT_EQ(InfoOf(keeps, data, record), SUSIE_OK);
    platform::UniqueLocal text(record.hInfo);
    // Compared as unsigned because the pattern 0xCCCCCCCC is a negative number in a signed 32-bit
    // field.
    EXPECT_EQ(static_cast<std::uint32_t>(record.left), 0xCCCCCCCCu);
    EXPECT_EQ(static_cast<std::uint32_t>(record.top), 0xCCCCCCCCu);
    EXPECT_EQ(record.width, 3);
    EXPECT_EQ(record.height, 2);
    EXPECT_EQ(record.colorDepth, 24);
    EXPECT_NE(record.hInfo, nullptr);

#ifdef _WIN64
    const Plugin at22("handle_at_22");
    ASSERT_NE(at22.Get(), nullptr);
    // Raw bytes instead of a record, because this variant stores the text handle where no field of
    // the 64-bit record begins.
    std::uint8_t raw[SUSIE_PICTURE_INFO_SIZE];
    std::memset(raw, 0xCC, sizeof raw);
    ASSERT_EQ(InfoOf(at22, data, *reinterpret_cast<SusiePictureInfo*>(raw)), SUSIE_OK);
    HLOCAL misplaced = nullptr;
    // Offset 22 is not a multiple of eight, so the handle is copied out bytewise rather than read
    // through a pointer.
    std::memcpy(&misplaced, raw + SUSIE_TEXT_HANDLE_OFFSET_32, sizeof misplaced);
    platform::UniqueLocal misplacedText(misplaced);
    ASSERT_NE(misplaced, nullptr);
    EXPECT_EQ(BlockBytes(misplaced), (std::vector<std::uint8_t>{'x', 0}));
    // Eight bytes from offset 22 end at byte 29, so bytes 30 and 31 must still hold the pattern. A
    // handle stored at 24 would have overwritten them.
    EXPECT_EQ(raw[30], 0xCC);
    EXPECT_EQ(raw[31], 0xCC);
    EXPECT_EQ(reinterpret_cast<SusiePictureInfo*>(raw)->width, 3);
    EXPECT_EQ(reinterpret_cast<SusiePictureInfo*>(raw)->left, 0);
#endif
}

struct ProgressSeen {
    std::vector<ProgressReport> reports;
    std::vector<SusieUserValue> userValues;
    std::size_t stopAt = 0;  // answer "stop" to this report (1-based); 0: never
};
// The callback is a plain function and cannot capture, and its user value is itself under test, so
// the recorder is reached through this pointer. It has to be set before a picture is decoded with
// RecordProgress.
ProgressSeen* gProgressSeen = nullptr;

// Notes the report first and answers afterwards, so the report that is told to stop is in the list
// too. With stopAt 2 the second call finds a size of 2 and answers 1. The size is at least 1 here,
// so a stopAt of 0 never matches.
int WINAPI RecordProgress(int num, int denom, SusieUserValue userValue) {
    gProgressSeen->reports.push_back({num, denom});
    gProgressSeen->userValues.push_back(userValue);
    return gProgressSeen->reports.size() == gProgressSeen->stopAt ? 1 : 0;
}

TEST(QtpDecoder, ReportsTheCarriedProgressAndStopsWhenAsked) {
    std::vector<ProgressReport> many;
    // Runs from 0/19999 to 19999/19999; each report must arrive, with none dropped or merged.
    for (int i = 0; i < 20000; ++i) many.push_back({i, 19999});
    struct Case {
        const char* name;
        std::vector<ProgressReport> reports;
        std::size_t stopAt;
        bool withCallback;
    };
    // The decoder is expected to hand these on unchanged, including 5/0, 150/100 and -1/10, so a
    // host has to cope with such values itself.
    const std::vector<ProgressReport> odd = {{0, 100}, {50, 100}, {100, 100}, {5, 0}, {150, 100}, {-1, 10}};
    const Case cases[] = {
        {"none, half, all, zero denominator, beyond, negative", odd, 0, true},
        {"twenty thousand", many, 0, true},
        {"stopped at the second", odd, 2, true},
        {"stopped at the first", odd, 1, true},
        {"no callback", odd, 0, false},
    };
    const Plugin plugin("qtp");
    ASSERT_NE(plugin.Get(), nullptr);
    const SusieUserValue userValue = static_cast<SusieUserValue>(0x7E57C0DE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtpRecipe recipe = SmallPicture();
        recipe.progress = c.reports;
        ProgressSeen seen;
        seen.stopAt = c.stopAt;
        gProgressSeen = &seen;
        const Picture picture = PictureOf(plugin, qtptest::BuildQtp(recipe), c.withCallback ? RecordProgress : nullptr,
                                          userValue);
        // The recorder lives for this round only, so the pointer must not outlast it.
        gProgressSeen = nullptr;
        if (c.stopAt == 0) {
            EXPECT_EQ(picture.result, SUSIE_OK);
            EXPECT_NE(picture.infoHandle, nullptr);
            EXPECT_NE(picture.bitsHandle, nullptr);
            EXPECT_EQ(seen.reports, c.withCallback ? c.reports : std::vector<ProgressReport>{});
        } else {
            EXPECT_EQ(picture.result, SUSIE_ABORTED);
            // An aborted call must not touch the caller's handles, so there is nothing to free
            // afterwards.
            EXPECT_EQ(picture.infoHandle, kUntouched);
            EXPECT_EQ(picture.bitsHandle, kUntouched);
            // With stopAt 2 exactly the first two reports are expected: the plug-in has to stop at
            // once and not send the rest.
            EXPECT_EQ(seen.reports, std::vector<ProgressReport>(c.reports.begin(), c.reports.begin() + c.stopAt));
        }
        // Each report must carry the caller's value. Without a callback both sides are 0.
        EXPECT_EQ(std::count(seen.userValues.begin(), seen.userValues.end(), userValue),
                  static_cast<std::ptrdiff_t>(seen.userValues.size()));
    }
}

TEST(PluginZoo, EachVariantTakesAndDecodesWhatItShould) {
    const std::vector<std::uint8_t> qtp = qtptest::BuildQtp(SmallPicture());
    const std::vector<std::uint8_t> bmp = bmptest::BuildBmp(Bmp(bmptest::DibHeader::Info, 3, 2, 24));
    std::vector<std::uint8_t> truncated = qtp;
    // One byte short is enough for both decoding functions to refuse, while IsSupported still
    // accepts the data.
    truncated.resize(truncated.size() - 1);
    QtpRecipe refusing = SmallPicture();
    // Here the picture itself asks for the failure, so the ordinary decoder refuses it; the
    // fail_picture variant instead refuses a picture that is in order.
    refusing.flags = QTP_FAIL_PICTURE;
    const std::vector<std::uint8_t> failPicture = qtptest::BuildQtp(refusing);

    struct Case {
        const char* variant;
        const char* dataName;
        // A reference, so the vectors above are shared and have to outlive the table.
        const std::vector<std::uint8_t>& data;
        bool supported, infoOk, pictureOk;
    };
    // The three flags follow the order of the calls. The greedy rows show that acceptance promises
    // nothing: it takes a BMP that it cannot describe, and even for a QTP that it describes,
    // GetPicture fails.
    const Case cases[] = {
        {"qtp", "QTP", qtp, true, true, true},
        {"qtp", "BMP", bmp, false, false, false},
        {"qtp", "truncated QTP", truncated, true, false, false},
        {"qtp", "QTP that fails GetPicture", failPicture, true, true, false},
        {"greedy", "BMP", bmp, true, false, false},
        {"greedy", "QTP", qtp, true, true, false},
        {"fail_picture", "QTP", qtp, true, true, false},
        {"fail_picture", "BMP", bmp, false, false, false},
        {"reads_all", "QTP", qtp, true, true, true},
        {"info_stops", "QTP", qtp, true, true, true},
        {"info_endless", "QTP", qtp, true, true, true},
        {"desc_cut", "QTP", qtp, true, true, true},
        {"desc_nul", "QTP", qtp, true, true, true},
        {"version_lower", "QTP", qtp, true, true, true},
        {"version_blank", "QTP", qtp, true, true, true},
        {"mask_jpg", "QTP", qtp, true, true, true},
        {"mask_jpg_upper", "QTP", qtp, true, true, true},
        {"mask_multi", "QTP", qtp, true, true, true},
        {"mask_media", "QTP", qtp, true, true, true},
        {"keeps_origin", "QTP", qtp, true, true, true},
        {"no_plugininfo", "QTP", qtp, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " on " + c.dataName);
        const Plugin plugin(c.variant);
        ASSERT_NE(plugin.Get(), nullptr);
        // Kept in a variable because IsSupported receives its address as a plain number, which
        // does not keep the bytes alive.
        const std::vector<std::uint8_t> block = SupportBlock(c.data);
        EXPECT_EQ(plugin.IsSupported()("x.qtp", reinterpret_cast<SusieDataWord>(block.data())) != 0, c.supported);
        SusiePictureInfo record{};
        EXPECT_EQ(InfoOf(plugin, c.data, record) == SUSIE_OK, c.infoOk);
        // The record starts zeroed, so when a call stores no handle LocalFree gets a null, which
        // it ignores.
        LocalFree(record.hInfo);
        EXPECT_EQ(PictureOf(plugin, c.data).result == SUSIE_OK, c.pictureOk);
    }
}

TEST(PluginZoo, LogRecordsEveryCallInOrderWithItsArguments) {
    testsupport::TempFolder folder(L"zoo");
    // The copy shows that log entries name a plug-in by its file and not by its variant: its call
    // has to appear as "renamed".
    const std::wstring copy = zootest::CopyPlugin("qtp", folder, std::wstring(L"renamed") + zootest::kPluginSuffix);
    ASSERT_FALSE(copy.empty());
    zootest::PluginLog log;
    {
        // The plug-ins live in an inner scope so that they are gone before the folder is, as
        // Windows does not delete the file of a loaded module.
        const Plugin qtp("qtp");
        const Plugin greedy("greedy");
        const Plugin renamed(copy);
        ASSERT_NE(qtp.Get(), nullptr);
        ASSERT_NE(greedy.Get(), nullptr);
        ASSERT_NE(renamed.Get(), nullptr);

        const std::vector<std::uint8_t> data = qtptest::BuildQtp(SmallPicture());  // shorter than 2048
        const std::vector<std::uint8_t> shown = SupportBlock(data);
        char buffer[256];
        qtp.GetPluginInfo()(2, buffer, 255);
        qtp.IsSupported()("C:\\some folder\\a b.qtp", reinterpret_cast<SusieDataWord>(shown.data()));
        SusiePictureInfo record{};
        InfoOf(qtp, data, record);
        greedy.IsSupported()("", reinterpret_cast<SusieDataWord>(shown.data()));
        PictureOf(greedy, data);
        // Passes 100 where the other calls pass 255, so the log must show the length really given.
        renamed.GetPluginInfo()(0, buffer, 100);

        const std::vector<zootest::LogEntry> entries = log.Entries();
        std::vector<std::string> order;
        for (const auto& entry : entries) order.push_back(entry.What());
        EXPECT_EQ(order, (std::vector<std::string>{"qtp GetPluginInfo", "qtp IsSupported", "qtp GetPictureInfo",
                                                   "greedy IsSupported", "greedy GetPicture",
                                                   "renamed GetPluginInfo"}));
        // The entries are indexed up to 5 below, so a shorter log has to end the test here.
        ASSERT_EQ(entries.size(), 6u);
        EXPECT_EQ(entries[0].Int("info"), 2);
        EXPECT_EQ(entries[0].Int("len"), 255);
        EXPECT_EQ(entries[1].Text("name"), "C:\\some folder\\a b.qtp");
        // The plug-in was shown the zero-padded block while the expected hash is computed from the
        // shorter data, so SupportHash must give the value that belongs to the padded form.
        EXPECT_EQ(entries[1].Hex("hash"), zootest::SupportHash(data.data(), data.size()));
        EXPECT_EQ(entries[2].Int("len"), static_cast<long long>(data.size()));
        // The same address proves that the plug-in was handed the caller's buffer itself.
        EXPECT_EQ(entries[2].Hex("addr"), reinterpret_cast<ULONG_PTR>(data.data()));
        EXPECT_EQ(entries[2].Int("flag"), 1);
        EXPECT_EQ(entries[3].Text("name"), "");
        EXPECT_EQ(entries[4].Hex("addr"), reinterpret_cast<ULONG_PTR>(data.data()));
        EXPECT_EQ(entries[5].Int("len"), 100);

        log.Clear();
        // The plug-ins were loaded before the log was cleared and must go on writing to it; only
        // this new call may be there.
        qtp.GetPluginInfo()(0, buffer, 255);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

QUORVEL_NEEDS_HARDWARE_FAULTS(PluginZoo, FaultingVariantsFaultInTheirFunctionOnly);
TEST(PluginZoo, FaultingVariantsFaultInTheirFunctionOnly) {
    const std::vector<std::uint8_t> data = qtptest::BuildQtp(SmallPicture());
    const std::vector<std::uint8_t> shown = SupportBlock(data);
    struct Case {
        const char* variant;
        const char* faulting;
    };
    // The last row is the control: no function name equals the empty string, so all three calls
    // must run through.
    const Case cases[] = {
        {"fault_issupported", kIsSupported},
        {"fault_pictureinfo", kGetPictureInfo},
        {"fault_picture", kGetPicture},
        {"qtp", ""},
    };
    for (const Case& c : cases) {
        const Plugin plugin(c.variant);
        ASSERT_NE(plugin.Get(), nullptr);
        // The lambdas hold references to the plug-in and the data, so they have to run within this
        // round.
        const std::pair<const char*, std::function<void()>> calls[] = {
            {kIsSupported, [&] { plugin.IsSupported()("", reinterpret_cast<SusieDataWord>(shown.data())); }},
            {kGetPictureInfo,
             [&] {
                 SusiePictureInfo record{};
                 InfoOf(plugin, data, record);
                 LocalFree(record.hInfo);
             }},
            {kGetPicture, [&] { PictureOf(plugin, data); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(c.variant) + " " + name);
            // All three functions are called on each variant. For fault_picture the first two must
            // give 0 and only GetPicture an access violation, so a fault in the wrong function
            // fails as well.
            const DWORD expected = std::strcmp(name, c.faulting) == 0 ? EXCEPTION_ACCESS_VIOLATION : 0;
            EXPECT_EQ(zootest::FaultOf(call), expected);
        }
    }
}

QUORVEL_NEEDS_HARDWARE_FAULTS(PluginZoo, ReadsAllReadsExactlyTheBytesIsSupportedMayRead);
TEST(PluginZoo, ReadsAllReadsExactlyTheBytesIsSupportedMayRead) {
    // Logging reads the whole probe; the test program's entry turns it on for every test.
    const std::wstring logVariable = zootest::Widen(QTP_LOG_VARIABLE);
    SetEnvironmentVariableW(logVariable.c_str(), nullptr);
    // Set up right after the variable is removed, because an ASSERT further down returns early and
    // the following tests still need the log.
    core::ScopeExit logBack([&] { SetEnvironmentVariableW(logVariable.c_str(), zootest::PluginLogPath().c_str()); });
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    // Two adjacent pages: the first holds the data, and the second is made inaccessible so that
    // reading a single byte too far raises a fault.
    auto* region = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(region + page, page, PAGE_NOACCESS, &old));
    struct Case {
        const char* variant;
        std::size_t readable;  // bytes before an inaccessible page
        DWORD fault;
    };
    // The first two rows pin the amount from both sides: 2048 readable bytes are enough and 2047
    // are not, so the variant reads neither more nor less.
    const Case cases[] = {
        {"reads_all", QTP_SUPPORT_BYTES, 0},
        {"reads_all", QTP_SUPPORT_BYTES - 1, EXCEPTION_ACCESS_VIOLATION},
        {"qtp", QTP_MAGIC_SIZE, 0},  // reads only its magic while nothing is logged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " with " + std::to_string(c.readable) + " bytes");
        const Plugin plugin(c.variant);
        ASSERT_NE(plugin.Get(), nullptr);
        // Places the data so that its last readable byte is the last of the first page. With pages
        // of 4096 bytes, 2048 bytes start at offset 2048 and 2047 at 2049, where the 2048th byte
        // falls on the closed page.
        std::uint8_t* data = region + page - c.readable;
        // Without the magic IsSupported would refuse the data, and the answer 1 checked below
        // could not come.
        std::memcpy(data, QTP_MAGIC, QTP_MAGIC_SIZE);
        int answer = -1;
        // The answer is assigned only when the call returns; after a fault it stays -1 and is not
        // checked.
        EXPECT_EQ(zootest::FaultOf([&] { answer = plugin.IsSupported()("", reinterpret_cast<SusieDataWord>(data)); }),
                  c.fault);
        if (!c.fault) {
            EXPECT_EQ(answer, 1);
        }
    }
    // MEM_RELEASE requires a size of 0 and frees both pages together.
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST(PluginZoo, FpuVariantLeavesTheControlWordsChangedAfterEveryCall) {
    const std::vector<std::uint8_t> data = qtptest::BuildQtp(SmallPicture());
    const std::vector<std::uint8_t> shown = SupportBlock(data);
    const zootest::FloatingPointState disturbed{QTP_DISTURBED_X87_CONTROL, QTP_DISTURBED_MXCSR};
    const zootest::FloatingPointState before = zootest::FloatingPointState::Capture();
    // If the normal state equalled the disturbed one, the comparisons below could not tell the two
    // variants apart.
    ASSERT_NE(before, disturbed);
    // The ordinary decoder is the control: the same calls must leave its control words as they
    // were.
    for (const char* variant : {"fpu", "qtp"}) {
        const Plugin plugin(variant);
        ASSERT_NE(plugin.Get(), nullptr);
        const std::pair<const char*, std::function<void()>> calls[] = {
            {kGetPluginInfo,
             [&] {
                 char buffer[256];
                 plugin.GetPluginInfo()(0, buffer, 255);
             }},
            {kIsSupported, [&] { plugin.IsSupported()("", reinterpret_cast<SusieDataWord>(shown.data())); }},
            {kGetPictureInfo,
             [&] {
                 SusiePictureInfo record{};
                 InfoOf(plugin, data, record);
             }},
            {kGetPicture, [&] { PictureOf(plugin, data); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(variant) + " " + name);
            call();
            const zootest::FloatingPointState after = zootest::FloatingPointState::Capture();
            // Restored before the check, so that the test framework and the next call run with
            // normal control words and each call is judged alone.
            before.Restore();
            EXPECT_EQ(after, std::strcmp(variant, "fpu") == 0 ? disturbed : before);
        }
    }
}

}  // namespace
