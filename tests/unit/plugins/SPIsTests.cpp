// Tests of loading plug-ins (LoadSPI and the kinds by API version) and of the plug-in collection:
// registration of formats, candidate order and the folder search. They load the project's test
// plug-ins through the real loader.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileNames.h"
#include "platform/Graphics.h"
#include "plugins/SPIBmp.h"
#include "plugins/SPIs.h"
#include "support/TempFolder.h"
#include "support/TestPlugins.h"

using namespace platform;
using testsupport::TempFolder;
using zootest::CopyPlugin;
using zootest::PluginLog;
using zootest::PluginPath;

namespace {

using Names = std::vector<std::wstring>;

// Each test loads small test plug-ins from real files and checks what LoadSPI returns, or hands
// the result to a TSPIs collection and watches the effects. Those effects show in three places:
// the candidates CollectSPIs lists, the masks TPicture reports, and the modules loaded in the
// helper process. Registered formats and the current collection are global state, so the fixture
// resets the formats around each test, and a collection must be destroyed before the next one is
// created. The search tests copy plug-ins under chosen names into a temporary folder, or beside
// the test program, and then run Search on a mask.
std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }

// A plug-in file name of this build: *.sph for 64-bit, *.spi for 32-bit.
std::wstring P(const std::wstring& stem) { return stem + zootest::kPluginSuffix; }

// Whether the plug-in helper of this build has the library loaded: nothing when that cannot be
// told. Under the CPU emulator another process's memory cannot be read (the server reads the
// host's addresses, not the emulated ones), and with it the helper's list of modules.
std::optional<bool> Loaded(const std::wstring& path) {
    // Plug-ins live in a separate helper process, so this process's own module list would say
    // nothing about them. The helper asked is the one with the same pointer size as the test.
    const DWORD helper = plugins::PluginHelper::For(sizeof(void*) == 8 ? plugins::PluginArch::x64 : plugins::PluginArch::x86)
                             .ProcessId();
    // Without a helper process nothing can be loaded, so this is a definite no rather than an
    // unknown.
    if (helper == 0) return false;
    platform::UniqueKernel process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, helper));
    HMODULE modules[256] = {};
    DWORD bytes = 0;
    // An empty optional differs from both true and false. Callers therefore write
    // EXPECT_NE(Loaded(path), true) or EXPECT_NE(Loaded(path), false), which pass when the answer
    // is unknown and fail only on a definite wrong one.
    if (!process || !EnumProcessModules(process.Get(), modules, sizeof modules, &bytes) || bytes == 0)
        return std::nullopt;
    bool found = false, helperSeen = false;
    // EnumProcessModules reports the bytes needed for the whole list, which may be more than the
    // array holds. With 300 modules in a 64-bit process, bytes is 2400 and the quotient 300, so
    // the second bound keeps the index inside the 256 slots.
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 256; ++i) {
        wchar_t name[MAX_PATH] = {};
        if (!GetModuleFileNameExW(process.Get(), modules[i], name, MAX_PATH)) continue;
        const std::wstring upper = core::AsciiUpper(name);
        found = found || upper == core::AsciiUpper(path);
        // The helper's own module has to turn up in its list. If it does not, the names read are
        // not reliable and a missing path proves nothing.
        helperSeen = helperSeen || upper.find(L"QUORVEL-PLUGINS") != std::wstring::npos;
    }
    if (!helperSeen) return std::nullopt;  // not the list it should be
    return found;
}

// The registered extensions, newest first, as the dialog's masks name them.
std::wstring Masks() { return TPicture::GraphicFileMask(nullptr); }

// Tests change the global list of picture formats by adding import plug-ins. Resetting before and
// after each test makes the exact mask strings predictable here and leaves no test formats behind
// for other suites.
class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        TPicture::ResetFileFormatsForTesting();
        InitializeSPIBmp();
    }
    void TearDown() override {
        TPicture::ResetFileFormatsForTesting();
        InitializeSPIBmp();
    }
    // As a fixture member the folder outlives the locals of the test body, so collections and
    // plug-ins created there are gone before it is destroyed.
    TempFolder folder{L"spis"};
};

}  // namespace

TEST_F(PluginTest, LoadSPIChoosesTheKindByTheExactVersion) {
    struct Case {
        const char* variant;
        TSPIClass kind;  // nullptr: not loaded
        const wchar_t* version;
    };
    // The version text is compared exactly. Lower case "00in" and "00IN " with a trailing blank
    // still load, but only as the base kind TSPI, without the import functions.
    const Case cases[] = {
        {"qtp", SPIClassOf<TInSPI>(), L"00IN"},
        {"am", SPIClassOf<TAmSPI>(), L"00AM"},
        {"xn", SPIClassOf<TXnSPI>(), L"00XN"},
        {"version_lower", SPIClassOf<TSPI>(), L"00in"},
        {"version_blank", SPIClassOf<TSPI>(), L"00IN "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        std::unique_ptr<TSPI> spi = LoadSPI(PluginPath(c.variant));
        ASSERT_TRUE(spi);
        EXPECT_EQ(spi->ClassType(), c.kind);
        EXPECT_EQ(spi->APIVersion(), c.version);
        EXPECT_EQ(SPIClassOf<TInSPI>()->IsInstance(spi.get()), c.kind == SPIClassOf<TInSPI>());
        // Every kind is a TSPI, and the import and archive kinds are loaders too.
        EXPECT_TRUE(TSPIClasses::InheritsFrom(c.kind, SPIClassOf<TSPI>()));
        EXPECT_EQ(TSPIClasses::InheritsFrom(c.kind, SPIClassOf<TLoaderSPI>()),
                  c.kind == SPIClassOf<TInSPI>() || c.kind == SPIClassOf<TAmSPI>());
    }
    EXPECT_EQ(SPIClassOf<TSPI>()->Parent, nullptr);
    EXPECT_EQ(std::wstring(SPIClassOf<TXnSPI>()->Name), L"TXnSPI");
    // Not a library at all: nothing, and no error.
    const std::wstring text = folder.Write(P(L"notes"), {'h', 'i'});
    EXPECT_EQ(LoadSPI(text), nullptr);
    EXPECT_EQ(LoadSPI(folder.Path() + P(L"missing")), nullptr);
}

// A library that loads but lacks a function its kind requires is an error, unlike a file that is
// no library, for which LoadSPI returns null.
TEST_F(PluginTest, MissingFunctionsOfTheKindRaiseAndUnload) {
    struct Case {
        const char* variant;
        const char* missing;
    };
    for (const Case& c : {Case{"no_plugininfo", "GetPluginInfo"}, Case{"in_no_getpicture", "GetPicture"},
                          Case{"am_bare", "GetArchiveInfo"}}) {
        SCOPED_TRACE(c.variant);
        const std::wstring path = PluginPath(c.variant);
        // The exception is caught by hand because its message is examined as well as its type.
        try {
            LoadSPI(path);
            ADD_FAILURE() << "no ESPIInvalidAPI";
        } catch (const ESPIInvalidAPI& e) {
            const std::wstring expected = zootest::Widen(c.missing) + L"は[";
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the message begins with the missing function's name.
            EXPECT_EQ(e.Message().rfind(expected, 0), 0u) << Utf8(e.Message());
            EXPECT_NE(e.Message().find(path + L"]"), std::wstring::npos) << Utf8(e.Message());
        }
        EXPECT_NE(Loaded(path), true) << "the half-built object kept its library";
    }
}

TEST_F(PluginTest, SelfDescription) {
    // The log is set up before loading because the probe's calls, which are counted below, happen
    // inside LoadSPI.
    PluginLog log;
    std::unique_ptr<TSPI> spi = LoadSPI(PluginPath("qtp"));
    ASSERT_TRUE(spi);
    EXPECT_EQ(spi->Description(), L"Quorvel test plug-in qtp");
    ASSERT_EQ(spi->ExtMasks().Count(), 1);
    EXPECT_EQ(spi->ExtMasks().Strings(0), L"*.qtp");
    EXPECT_EQ(spi->FormatNames().Strings(0), L"QTP test picture");
    // Probe and real object each read the whole description, 255 bytes offered each time.
    int info0 = 0;
    // Calls with other info numbers are logged too. Counting only those with info 0 gives one per
    // pass over the description, so the probe and the real object make 2.
    for (const auto& e : log.Entries())
        if (e.call == "GetPluginInfo" && e.Int("info") == 0) {
            ++info0;
            EXPECT_EQ(e.Int("len"), 255);
        }
    EXPECT_EQ(info0, 2);

    struct Case {
        const char* variant;
        int entries;
    };
    // Reading ends at the first entry the plug-in does not supply, which leaves 1 for info_stops.
    // A plug-in that never stops answering is cut off at 1000 entries, so loading still ends.
    // Masks and names must stay equal in number because they are paired by index.
    for (const Case& c : {Case{"info_stops", 1}, Case{"info_endless", 1000}}) {
        SCOPED_TRACE(c.variant);
        std::unique_ptr<TSPI> other = LoadSPI(PluginPath(c.variant));
        ASSERT_TRUE(other);
        EXPECT_EQ(other->ExtMasks().Count(), c.entries);
        EXPECT_EQ(other->FormatNames().Count(), c.entries);
    }
    // Descriptions longer than the buffer: cut at 255 characters, with or without the plug-in's NUL.
    for (const char* variant : {"desc_cut", "desc_nul"}) {
        SCOPED_TRACE(variant);
        std::unique_ptr<TSPI> other = LoadSPI(PluginPath(variant));
        ASSERT_TRUE(other);
        const std::wstring& d = other->Description();
        EXPECT_LE(d.size(), 255u);
        // A NUL placed inside the 255 bytes takes one character's room, so 254 is as valid as 255.
        EXPECT_GE(d.size(), 254u);
        for (std::size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], static_cast<wchar_t>(QtpLongDescriptionChar(i)));
    }
}

TEST_F(PluginTest, FileNameIsTheModulePathEvenForARelativeName) {
    CopyPlugin("qtp", folder, P(L"relative"));
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(folder.Path().c_str());
    std::unique_ptr<TSPI> spi = LoadSPI(P(L".\\relative"));
    // The current directory belongs to the whole process. It is restored before the assertion
    // below, which would leave the test early on failure.
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(spi);
    EXPECT_EQ(core::AsciiUpper(spi->FileName()), core::AsciiUpper(folder.Path() + P(L"relative")));
}

TEST_F(PluginTest, RegistrationTakesMasksLastFirstAndCarriesAVeto) {
    struct Offer {
        std::wstring extension, description;
        bool withClass;  // the class the handler was offered
        bool operator==(const Offer&) const = default;
    };
    TSPIs spis(nullptr);
    std::vector<Offer> offered;
    // The handler must be set before Add, since the formats are offered while the plug-in is being
    // added.
    spis.OnPictureRegister = [&](TObject*, TInSPI*, const std::wstring& ext, const std::wstring& description,
                                 TGraphicClass& graphicClass) {
        offered.push_back({ext, description, graphicClass == SPIGraphicClass});
        // The class is passed by reference, and clearing it is the veto. It stays cleared for the
        // remaining masks of the same entry.
        if (ext == L"jpeg") graphicClass = nullptr;  // refuses jpeg, and jpg after it in the same entry
    };
    spis.Add(LoadSPI(PluginPath("mask_multi")));
    const std::wstring jpeg = L"JPEG family (QTP test)";
    // Entries are taken in order, but the masks inside one are taken from last to first. The
    // refusal at jpeg is still in force at jpg, hence its false; the next entry starts with the
    // class restored, so tar.gz is offered with true again.
    const std::vector<Offer> expected = {
        {L"jpe", jpeg, true},
        {L"jpeg", jpeg, true},
        {L"jpg", jpeg, false},
        {L"tar.gz", L"Tarball (QTP test)", true},
        {L"*qtp", L"Mask without a dot (QTP test)", true},
        {L"", L"Entry ending in a semicolon (QTP test)", true},
        {L"qtp", L"Entry ending in a semicolon (QTP test)", true},
    };
    // The refused jpeg and jpg must be missing from the masks below, while jpe, offered before the
    // veto, stays. The extension "*qtp" is kept whole and so appears as "*.*qtp".
    EXPECT_EQ(offered, expected);
    // Newest first; the empty extension names no file type and is not registered.
    EXPECT_EQ(Masks(), L"*.qtp;*.*qtp;*.tar.gz;*.jpe;*.emf;*.wmf;*.ico;*.bmp");
    EXPECT_EQ(TPicture::FindGraphicClass(L"tar.gz"), GraphicClassOf<TSPIBitmap>());
}

TEST_F(PluginTest, OnlyImportPluginsRegisterAndNothingWithoutAClass) {
    {
        // The block ends this collection's life before the second one is created further down; two
        // at once would raise ESPIDupCreateSPIs.
        TSPIs spis(nullptr);
        for (const char* variant : {"am", "xn", "version_lower"}) spis.Add(LoadSPI(PluginPath(variant)));
        EXPECT_EQ(spis.Count(), 3);
        std::vector<TSPI*> candidates;
        // None of the three is a TInSPI: version_lower loads only as the base kind, so the kind
        // filter leaves nothing.
        spis.CollectSPIs({SPIClassOf<TInSPI>()}, L".qtp", candidates);
        EXPECT_TRUE(candidates.empty());
        EXPECT_EQ(Masks(), L"*.emf;*.wmf;*.ico;*.bmp");
    }
    // With no graphic class to register under, an import plug-in still joins the collection but
    // adds no format.
    TSPIs::SetSPIGraphicClass(nullptr);
    TSPIs spis(nullptr);
    spis.Add(LoadSPI(PluginPath("qtp")));
    EXPECT_EQ(spis.Count(), 1);
    EXPECT_EQ(Masks(), L"*.emf;*.wmf;*.ico;*.bmp");
}

TEST_F(PluginTest, CandidatesDeclaringTheExtensionComeFirst) {
    TSPIs spis(nullptr);
    spis.Add(LoadSPI(PluginPath("mask_jpg")));        // A
    spis.Add(LoadSPI(PluginPath("qtp")));             // B
    spis.Add(LoadSPI(PluginPath("mask_jpg_upper")));  // C
    spis.Add(LoadSPI(PluginPath("am")));              // not an import plug-in
    TSPI* a = spis.Items(0);
    TSPI* b = spis.Items(1);
    TSPI* c = spis.Items(2);

    std::vector<TSPI*> list;
    spis.CollectSPIs({SPIClassOf<TInSPI>()}, L"photo.jpg", list);
    // C and A declare jpg and come first, the later one leading; B follows as an import plug-in
    // that does not declare it. C's upper-case mask matches as well, and the archive plug-in is
    // left out by kind.
    EXPECT_EQ(list, (std::vector<TSPI*>{c, a, b}));

    std::vector<TSPI*> kept{b};  // what the list held stays between the two groups
    spis.CollectSPIs({SPIClassOf<TInSPI>()}, L".JPG", kept);
    // The declaring group goes in front of what the list held and the rest goes behind it: c, a,
    // then the old b, then the new b. Duplicates are not removed.
    EXPECT_EQ(kept, (std::vector<TSPI*>{c, a, b, b}));

    list.clear();
    spis.CollectSPIs({SPIClassOf<TInSPI>()}, L"C:\\a.jpg\\noext", list);
    // Only the file name part is examined, so the dot in the folder "a.jpg" gives no extension.
    // Nobody declares it, and all import plug-ins come in the order they were added.
    EXPECT_EQ(list, (std::vector<TSPI*>{a, b, c}));

    list.clear();
    spis.CollectSPIs({SPIClassOf<TLoaderSPI>()}, L"", list);
    // Asking for TLoaderSPI also brings its derived kinds: three import plug-ins and one archive
    // plug-in.
    EXPECT_EQ(list.size(), 4u) << "descendants count";

    EXPECT_THROW(spis.Items(4), EListError);
    EXPECT_THROW(spis.Items(-1), EListError);
}

TEST_F(PluginTest, OneCollectionAtATime) {
    // Held by pointer so that the collection can be destroyed in the middle of the test.
    auto first = std::make_unique<TSPIs>(nullptr);
    EXPECT_EQ(GlobalSPIs(), first.get());
    EXPECT_THROW(TSPIs second(nullptr), ESPIDupCreateSPIs);
    // The constructor that failed must not have replaced or cleared the global pointer to the
    // living collection.
    EXPECT_EQ(GlobalSPIs(), first.get());

    const std::wstring path = PluginPath("qtp");
    first->Add(LoadSPI(path));
    // Add does not refuse a second object for the same file. Both must be freed before the library
    // can leave the helper.
    first->Add(LoadSPI(path));
    EXPECT_NE(Loaded(path), false);
    first.reset();
    EXPECT_EQ(GlobalSPIs(), nullptr);
    EXPECT_NE(Loaded(path), true) << "destroying the collection frees every plug-in";
    TSPIs again(nullptr);
    EXPECT_EQ(GlobalSPIs(), &again);
}

TEST_F(PluginTest, SearchWithAFolderPartAndWithOptions) {
    const std::wstring loaded = CopyPlugin("qtp", folder, P(L"a"));
    CopyPlugin("mask_jpg", folder, P(L"b"));
    // A file that is no library is skipped silently and does not end the search.
    folder.Write(P(L"junk"), {0, 1, 2});
    CopyPlugin("qtp", folder, P(L"hidden"));
    SetFileAttributesW((folder.Path() + P(L"hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Windows also matches masks against short 8.3 names, so a three-letter mask such as *.sph can
    // return a file ending in .sph_. The search has to leave such a file out itself.
    CopyPlugin("qtp", folder, P(L"off") + L"_");

    TSPIs spis(nullptr);
    spis.SetSearchOptions({});
    spis.Search(P(L"*"));
    EXPECT_EQ(spis.Count(), 0) << "no options, no folder";

    // Whatever the options, a folder in the mask is the only one searched.
    spis.SetSearchOptions({spsCurrentDir, spsSystemDir, spsWindowsDir});
    spis.Search(folder.Path() + P(L"*"));
    Names files;
    for (int i = 0; i < spis.Count(); ++i) files.push_back(core::ExtractFileName(spis.Items(i)->FileName()));
    // The order in which a folder lists its files is not guaranteed, so the names are sorted
    // before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Names{P(L"a"), P(L"b")}));

    // Searching again adds nothing; a name differing in case counts as loaded.
    spis.Search(folder.Path() + core::AsciiUpper(P(L"*")));
    EXPECT_EQ(spis.Count(), 2);
    EXPECT_GE(spis.IndexOfFile(core::AsciiUpper(loaded)), 0);
    EXPECT_EQ(spis.IndexOfFile(folder.Path() + P(L"none")), -1);
    // Frees the plug-ins while the folder still exists, so that their files are no longer in use.
    spis.Clear();
    SetFileAttributesW((folder.Path() + P(L"hidden")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PluginTest, SearchEventsAndTheirVetoes) {
    CopyPlugin("qtp", folder, P(L"a"));
    CopyPlugin("mask_jpg", folder, P(L"b"));
    CopyPlugin("am", folder, P(L"c"));
    TSPIs spis(nullptr);
    Names searching;
    // OnSearching is asked with the name before a file is loaded, and OnSearch with the loaded
    // object before it is kept.
    spis.OnSearching = [&](TObject*, const std::wstring& name, bool& accept) {
        searching.push_back(core::ExtractFileName(name));
        accept = core::ExtractFileName(name) != P(L"c");
    };
    spis.OnSearch = [&](TObject*, TSPI* spi, bool& accept) {
        // An exception from OnSearch costs only the plug-in concerned. It does not leave Search,
        // and the other files are still handled.
        if (core::ExtractFileName(spi->FileName()) == P(L"b")) throw Exception(L"handler failed");
        accept = true;
    };
    spis.Search(folder.Path() + P(L"*"));
    std::sort(searching.begin(), searching.end());
    EXPECT_EQ(searching, (Names{P(L"a"), P(L"b"), P(L"c")}));
    ASSERT_EQ(spis.Count(), 1) << "b's handler failed, c was refused";
    EXPECT_EQ(core::ExtractFileName(spis.Items(0)->FileName()), P(L"a"));
    EXPECT_NE(Loaded(folder.Path() + P(L"b")), true) << "the failed plug-in is freed";
    // The plug-in whose handler failed was never added, so its jpg format must not be registered
    // either.
    EXPECT_EQ(Masks(), L"*.qtp;*.emf;*.wmf;*.ico;*.bmp");

    // Refused and failed files are offered again by the next search; loaded ones are not.
    searching.clear();
    // This handler refuses through the flag where the earlier one threw; either way the plug-in is
    // not added.
    spis.OnSearch = [&](TObject*, TSPI*, bool& accept) { accept = false; };
    spis.Search(folder.Path() + P(L"*"));
    std::sort(searching.begin(), searching.end());
    EXPECT_EQ(searching, (Names{P(L"b"), P(L"c")}));
    EXPECT_EQ(spis.Count(), 1);
    EXPECT_NE(Loaded(folder.Path() + P(L"c")), true) << "a plug-in refused by OnSearch is freed";
    spis.Clear();
}

TEST_F(PluginTest, AnOnSearchingHandlerThatRaisesEndsTheSearch) {
    for (const wchar_t* name : {L"a", L"b", L"c"}) CopyPlugin("qtp", folder, P(name));
    TSPIs spis(nullptr);
    int offered = 0;
    // The handler leaves the flag alone, and the first file is loaded all the same, so acceptance
    // is the default.
    spis.OnSearching = [&](TObject*, const std::wstring&, bool&) {
        if (++offered == 2) throw Exception(L"handler failed");
    };
    // Unlike one from OnSearch, an exception from OnSearching passes out of Search. The three
    // files are identical copies, so the counts hold whichever is listed first.
    EXPECT_THROW(spis.Search(folder.Path() + P(L"*")), Exception);
    EXPECT_EQ(offered, 2) << "no file is offered after the handler raised";
    EXPECT_EQ(spis.Count(), 1) << "the plug-in loaded before stays";
}

TEST_F(PluginTest, AnInvalidPluginEndsTheSearchWithItsError) {
    CopyPlugin("in_no_getpicture", folder, P(L"bad"));
    TSPIs spis(nullptr);
    // A library with a missing function stops the search with its error, whereas a file that is no
    // library is passed over.
    EXPECT_THROW(spis.Search(folder.Path() + P(L"*")), ESPIInvalidAPI);
    EXPECT_EQ(spis.Count(), 0);
}

TEST_F(PluginTest, TheRegistryFolderAndTheProgramFolder) {
    const wchar_t key[] = L"Software\\Takechin\\Susie\\Plug-in";
    CopyPlugin("qtp", folder, P(L"registered"));
    struct Value {
        DWORD type;
        std::wstring text;
        int found;
    };
    const DWORD number = 7;
    for (const Value& v : {Value{REG_SZ, folder.Path(), 1}, Value{REG_SZ, folder.Path().substr(0, folder.Path().size() - 1), 1},
                           Value{REG_EXPAND_SZ, folder.Path(), 1}, Value{REG_SZ, L"", 0}, Value{REG_DWORD, L"", 0}}) {
        SCOPED_TRACE(Utf8(v.text) + " type " + std::to_string(v.type));
        RegDeleteTreeW(HKEY_CURRENT_USER, key);
        if (v.type == REG_DWORD)
            RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Path", REG_DWORD, &number, sizeof number);
        else
            RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Path", v.type, v.text.c_str(),
                            static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
        TSPIs spis(nullptr);
        spis.SetSearchOptions({spsSusieDir});
        spis.Search(P(L"*"));
        EXPECT_EQ(spis.Count(), v.found);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    {
        // No key at all: nothing, and nothing created.
        TSPIs spis(nullptr);
        spis.SetSearchOptions({spsSusieDir});
        spis.Search(P(L"*"));
        EXPECT_EQ(spis.Count(), 0);
        HKEY opened = nullptr;
        EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened), ERROR_SUCCESS);
    }

    // The program's folder and the current folder being the same: a plug-in there is found once.
    const std::wstring besideProgram = platform::ProgramFolder() + P(L"quorvel-search-test");
    ASSERT_TRUE(CopyFileW(PluginPath("qtp").c_str(), besideProgram.c_str(), FALSE));
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(platform::ProgramFolder().c_str());
    {
        TSPIs spis(nullptr);
        spis.SetSearchOptions({spsAppDir, spsCurrentDir});
        int offeredFiles = 0;
        spis.OnSearching = [&](TObject*, const std::wstring&, bool&) { ++offeredFiles; };
        spis.Search(P(L"quorvel-search-test"));
        EXPECT_EQ(offeredFiles, 1);
        EXPECT_EQ(spis.Count(), 1);
    }
    SetCurrentDirectoryW(previous);
    DeleteFileW(besideProgram.c_str());
}

// The Susie folder is searched before the program's: a plug-in of the program's folder that
// declares the same extension is found later, and so asked first (CollectSPIs takes the plug-ins
// declaring an extension in reverse order), and its format's name is the one registered last. An
// invalid plug-in in the program's folder ends the search, and what the Susie folder gave stays.
TEST_F(PluginTest, TheSusieFolderComesBeforeTheProgramFolder) {
    const wchar_t key[] = L"Software\\Takechin\\Susie\\Plug-in";
    const std::wstring susieFolder = folder.Path();
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Path", REG_SZ, susieFolder.c_str(),
                    static_cast<DWORD>((susieFolder.size() + 1) * sizeof(wchar_t)));
    const std::wstring programFolder = platform::ProgramFolder();
    const std::wstring mask = L"quorvel-order-*" + std::wstring(zootest::kPluginSuffix);
    struct Case {
        const char* besideProgram;
        bool searchFails;
    };
    for (const Case& c : {Case{"mask_jpg_upper", false}, Case{"in_no_getpicture", true}}) {
        SCOPED_TRACE(c.besideProgram);
        TPicture::ResetFileFormatsForTesting();
        InitializeSPIBmp();
        const std::wstring fromSusie = CopyPlugin("mask_jpg", folder, L"quorvel-order-susie" + std::wstring(zootest::kPluginSuffix));
        const std::wstring fromProgram = programFolder + L"quorvel-order-program" + zootest::kPluginSuffix;
        ASSERT_TRUE(CopyFileW(PluginPath(c.besideProgram).c_str(), fromProgram.c_str(), FALSE));
        {
            TSPIs spis(nullptr);
            spis.SetSearchOptions({spsSusieDir, spsAppDir});
            if (c.searchFails) {
                EXPECT_THROW(spis.Search(mask), ESPIInvalidAPI);
                ASSERT_EQ(spis.Count(), 1);
                EXPECT_EQ(core::AsciiUpper(spis.Items(0)->FileName()), core::AsciiUpper(fromSusie));
                EXPECT_EQ(Masks(), L"*.jpg;*.emf;*.wmf;*.ico;*.bmp") << "the Susie plug-in's format stays";
            } else {
                spis.Search(mask);
                ASSERT_EQ(spis.Count(), 2);
                EXPECT_EQ(core::AsciiUpper(spis.Items(0)->FileName()), core::AsciiUpper(fromSusie));
                EXPECT_EQ(core::AsciiUpper(spis.Items(1)->FileName()), core::AsciiUpper(fromProgram));
                std::vector<TSPI*> candidates;
                spis.CollectSPIs({SPIClassOf<TInSPI>()}, L".jpg", candidates);
                EXPECT_EQ(candidates, (std::vector<TSPI*>{spis.Items(1), spis.Items(0)}));
                const std::wstring filter = TPicture::GraphicFilter(nullptr);
                const std::size_t program = filter.find(L"JPEG in capitals (QTP test)");
                const std::size_t susie = filter.find(L"JPEG (QTP test)");
                ASSERT_NE(program, std::wstring::npos);
                ASSERT_NE(susie, std::wstring::npos);
                EXPECT_LT(program, susie) << "newest first: " << Utf8(filter);
            }
        }
        DeleteFileW(fromProgram.c_str());
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
}
