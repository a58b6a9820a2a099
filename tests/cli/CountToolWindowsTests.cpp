// The Windows console tool under Wine: BMP by its own reader and PNG through the bundled plug-in
// beside it, with Unicode file names, counting as the window's routine counts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ColorCount.h"
#include "core/ColorSort.h"
#include "platform/Base.h"
#include "platform/ModulePath.h"
#include "support/BmpBuilder.h"
#include "support/Emulation.h"
#include "support/TempFolder.h"
#include "support/TestPicture.h"
#include "support/TestPlugins.h"
#include "unit/wicplugin/Fixtures.h"

namespace {

std::wstring ProgramPath() {
    std::wstring path = platform::ProgramFolder() + L"" QUORVEL_COUNT_EXE;
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

struct ToolRun {
    DWORD status = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Reads a pipe to its end on a thread of its own, so that neither pipe fills while the other is read.
DWORD WINAPI Drain(LPVOID job) {
    auto* pipe = static_cast<std::pair<HANDLE, std::string*>*>(job);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe->first, buffer, sizeof buffer, &got, nullptr) && got > 0) pipe->second->append(buffer, got);
    return 0;
}

// Runs the tool (the build's, or `program`) with its standard output and error on pipes, so that
// it writes UTF-8 bytes; or with standard output on `output`, an inheritable handle of the caller's.
ToolRun Tool(const std::wstring& arguments, const std::wstring& program = ProgramPath(), HANDLE output = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    ToolRun run;
    if (!output && !CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
    if (outRead) SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output ? output : outWrite;
    startup.hStdError = errWrite;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    // As for the plug-in helper's start: Wine answers a start whose new process died before it was
    // set up with an internal error, a failure of the moment; that alone is tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (outWrite) CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) run.err = "CreateProcessW failed with error " + std::to_string(GetLastError());
    if (started) {
        std::pair<HANDLE, std::string*> errJob{errRead, &run.err};
        HANDLE errThread = CreateThread(nullptr, 0, Drain, &errJob, 0, nullptr);
        std::pair<HANDLE, std::string*> outJob{outRead, &run.out};
        if (outRead) Drain(&outJob);
        if (errThread) {
            WaitForSingleObject(errThread, 60000);
            CloseHandle(errThread);
        }
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (outRead) CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        objects.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return objects;
}

std::int64_t WindowCount(std::vector<std::uint32_t> pixels) {
    std::vector<core::ColorValue> a(pixels.size());
    const std::int32_t kept = core::CopyColorRuns(pixels.data(), pixels.size(), a.data());
    core::QuickSortColors(a.data(), 0, kept - 1);
    return core::CountDistinctSorted(a.data(), kept, [](std::int32_t) {});
}

// Left out under the CPU emulator. The tool is a program of its own, started as a user starts it,
// so its plug-in helper keeps the settings the test programs change there: the helper's stack
// guard pages, of which the emulator dies, and waits of 60 s for the helper to start and 30 s for
// an answer, shorter than an emulated helper takes (a build of the tool with both changed as the
// test programs change them read the PNG there, in 50 s). Several pictures at once would also
// make the emulator itself crash or hang (see below).
QUORVEL_NOT_UNDER_EMULATOR(CountToolWindows, BmpAndPluginPngWithUnicodeNames,
                           "the console tool's plug-in helper dies or is given up on under the emulator");
TEST(CountToolWindows, BmpAndPluginPngWithUnicodeNames) {
    testsupport::TempFolder folder(L"count");
    // A BMP of a gradient, 40 x 30, 24 bits.
    bmptest::BmpRecipe bmp;
    bmp.width = 40;
    bmp.height = 30;
    std::vector<std::uint32_t> bmpPixels;
    for (int y = 0; y < 30; ++y) {
        bmp.rows.emplace_back();
        for (int x = 0; x < 40; ++x) {
            bmp.rows.back().push_back(static_cast<std::uint32_t>((x * 6) << 16 | (y * 8) << 8 | ((x ^ y) & 7)));
            bmpPixels.push_back(bmp.rows.back().back());
        }
    }
    const std::wstring bmpPath = folder.Write(L"写真.bmp", bmptest::BuildBmp(bmp));
    // A PNG of 37 x 23 RGB pixels whose bytes run through the fixture's pattern.
    wictest::PngRecipe png;
    png.width = 37;
    png.height = 23;
    const std::wstring pngPath = folder.Write(L"色ü.png", wictest::PngFile(png));
    std::vector<std::uint32_t> pngPixels;
    const std::size_t rowBytes = 37 * 3;
    for (std::size_t y = 0; y < 23; ++y)
        for (std::size_t x = 0; x < 37; ++x) {
            std::uint32_t word = 0;
            for (std::size_t k = 0; k < 3; ++k)
                word = word << 8 | static_cast<std::uint8_t>(37 * (y * rowBytes + 3 * x + k) + 11);
            pngPixels.push_back(word);
        }
    const std::wstring textPath = folder.Write(L"notes.txt", {'h', 'i'});

    const ToolRun run = Tool(L"--json --colour " + std::wstring(L"#00F000") + L" \"" + bmpPath + L"\" \"" + pngPath +
                             L"\" \"" + textPath + L"\"");
    EXPECT_EQ(run.status, 1u) << run.out;
    const std::vector<nlohmann::json> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 3u) << run.out;

    EXPECT_EQ(objects[0]["path"], Utf8(bmpPath));
    EXPECT_EQ(objects[0]["pixels"], 1200);
    EXPECT_EQ(objects[0]["colours"], WindowCount(bmpPixels));
    EXPECT_EQ(objects[1]["path"], Utf8(pngPath));
    ASSERT_FALSE(objects[1].contains("error")) << objects[1].dump();
    EXPECT_EQ(objects[1]["width"], 37);
    EXPECT_EQ(objects[1]["height"], 23);
    EXPECT_EQ(objects[1]["colours"], WindowCount(pngPixels));
    EXPECT_TRUE(objects[2].contains("error"));
}

// A tool copied without the plug-in helper beside it: one message names the helper and why, BMP
// is still read, and a picture only the plug-ins read fails on its own.
//
// This test and the next measure one picture at a time (-j 1), so that they also run under the
// CPU emulator: there two threads of one 32-bit process busy at once make the emulator itself
// crash or hang within a minute (a few threads opening files side by side are enough), and a
// process that dies so leaves its caller an exit status of 0.
TEST(CountToolWindows, WithoutItsHelperTheToolSaysSoOnceAndReadsBmp) {
    testsupport::TempFolder folder(L"nohelper");
    const std::wstring tool = folder.File(L"quorvel-count.exe");
    ASSERT_TRUE(CopyFileW(ProgramPath().c_str(), tool.c_str(), FALSE));
    std::wstring plugin = ProgramPath();
    plugin.resize(plugin.find_last_of(L'\\') + 1);
    const std::wstring pluginName = std::wstring(L"" QUORVEL_WIC_PLUGIN).substr(std::wstring(L"" QUORVEL_WIC_PLUGIN).find_last_of(L"/\\") + 1);
    ASSERT_TRUE(CopyFileW((plugin + pluginName).c_str(), folder.File(pluginName).c_str(), FALSE));
    bmptest::BmpRecipe bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.rows = {{0xFF0000, 0x00FF00}};
    const std::wstring bmpPath = folder.Write(L"a.bmp", bmptest::BuildBmp(bmp));
    wictest::PngRecipe png;
    png.width = 3;
    png.height = 2;
    const std::wstring pngPath = folder.Write(L"b.png", wictest::PngFile(png));

    const ToolRun run = Tool(L"-j 1 --csv \"" + bmpPath + L"\" \"" + pngPath + L"\"", tool);
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find("a.bmp"), std::string::npos) << run.out;
    const std::string helper = sizeof(void*) == 8 ? "quorvel-plugins64.exe" : "quorvel-plugins32.exe";
    const std::size_t first = run.err.find(helper);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(helper, first + helper.size()), std::string::npos) << "said once: " << run.err;
    EXPECT_NE(run.err.find("b.png"), std::string::npos) << run.err;
}

// A file that cannot be opened is named with the system's own reason, and results that cannot be
// written make the run fail although every picture was measured.
TEST(CountToolWindows, TheSystemsReasonIsGivenAndLostResultsFailTheRun) {
    testsupport::TempFolder folder(L"reasons");
    bmptest::BmpRecipe bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.rows = {{0x102030, 0x405060}};
    const std::wstring good = folder.Write(L"good.bmp", bmptest::BuildBmp(bmp));
    const std::wstring held = folder.Write(L"held.bmp", bmptest::BuildBmp(bmp));
    {
        // Held open here with nothing shared: the tool's open fails with a sharing violation.
        HANDLE lock = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        const ToolRun run = Tool(L"-j 1 --json \"" + held + L"\" \"" + good + L"\"");
        CloseHandle(lock);
        EXPECT_EQ(run.status, 1u) << run.out << run.err;
        const std::string why = "cannot open: " + platform::WideToUtf8(platform::SysErrorMessage(ERROR_SHARING_VIOLATION)) +
                                " (error 32)";
        EXPECT_EQ(run.err, "quorvel-count: " + Utf8(held) + ": " + why + "\n");
        const std::vector<nlohmann::json> objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), 2u) << run.out;
        EXPECT_EQ(objects[0]["error"], why);
        EXPECT_EQ(objects[1]["colours"], 2);
    }
    // Standard output on a file opened for reading only: no write gets through.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring outPath = folder.Write(L"out.txt", {});
    HANDLE readOnly = CreateFileW(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    const ToolRun lost = Tool(L"-j 1 \"" + good + L"\"", ProgramPath(), readOnly);
    CloseHandle(readOnly);
    EXPECT_EQ(lost.status, 1u) << lost.err;
    EXPECT_EQ(lost.err.rfind("quorvel-count: standard output: cannot write the results: ", 0), 0u) << lost.err;
}

// A list of Unicode names in UTF-8 with Windows line ends, and a walk whose pattern matches names
// of either case; with a colour budget: the picture over it is marked and the run ends with the budget's status.
TEST(CountToolWindows, ListsPatternsAndTheColourBudget) {
    testsupport::TempFolder folder(L"lists");
    bmptest::BmpRecipe two, one;
    two.width = 2;
    two.height = 1;
    two.rows = {{0xFF0000, 0x00FF00}};
    one.width = 1;
    one.height = 1;
    one.rows = {{0x123456}};
    const std::wstring many = folder.Write(L"写真.bmp", bmptest::BuildBmp(two));
    const std::wstring few = folder.Write(L"ONE.BMP", bmptest::BuildBmp(one));
    folder.Write(L"skip.bmp", bmptest::BuildBmp(one));
    const std::string list = Utf8(many) + "\r\n" + Utf8(few) + "\r\n";
    const std::wstring listPath = folder.Write(L"一覧.txt", std::vector<std::uint8_t>(list.begin(), list.end()));

    const ToolRun listed = Tool(L"-j 1 --json --max-colours 1 --files-from \"" + listPath + L"\"");
    EXPECT_EQ(listed.status, 3u) << listed.out << listed.err;
    const std::vector<nlohmann::json> objects = JsonLines(listed.out);
    ASSERT_EQ(objects.size(), 2u) << listed.out;
    EXPECT_EQ(objects[0]["path"], Utf8(many));
    EXPECT_EQ(objects[0]["over_budget"], true);
    EXPECT_EQ(objects[0]["format"], "BMP");
    EXPECT_EQ(objects[1]["over_budget"], false);

    std::wstring here = folder.Path();
    here.pop_back();
    const ToolRun walked = Tool(L"-j 1 --json -r --include \"*.bmp\" --exclude \"skip*\" \"" + here + L"\"");
    EXPECT_EQ(walked.status, 0u) << walked.err;
    const std::vector<nlohmann::json> found = JsonLines(walked.out);
    ASSERT_EQ(found.size(), 2u) << walked.out;
    EXPECT_EQ(found[0]["path"], Utf8(few));
    EXPECT_EQ(found[1]["path"], Utf8(many));
}

}  // namespace

namespace {

// The tool with its helper and one test plug-in beside it, in a folder of its own.
struct ToolWithPlugin {
    explicit ToolWithPlugin(const char* variant) {
        const std::wstring built = ProgramPath().substr(0, ProgramPath().find_last_of(L'\\') + 1);
        const std::wstring helper = sizeof(void*) == 8 ? L"quorvel-plugins64.exe" : L"quorvel-plugins32.exe";
        ok = CopyFileW(ProgramPath().c_str(), tool.c_str(), FALSE) &&
             CopyFileW((built + helper).c_str(), folder.File(helper).c_str(), FALSE) &&
             !zootest::CopyPlugin(variant, folder, zootest::Widen(variant) + zootest::kPluginSuffix).empty();
        picture = folder.Write(L"p.qtp", qtptest::BuildQtp(qtptest::QtpFromBmp([] {
            bmptest::BmpRecipe r;
            r.width = 3;
            r.height = 1;
            r.bitCount = 24;
            r.rows = {{0xFF0000, 0x00FF00, 0x0000FF}};
            return r;
        }())));
    }
    testsupport::TempFolder folder{L"toolplugin"};
    std::wstring tool = folder.File(L"quorvel-count.exe");
    std::wstring picture;
    bool ok = false;
};

}  // namespace

// What a plug-in writes on its standard handles goes nowhere: the tool's output is its own.
TEST(CountToolWindows, NothingAPluginWritesReachesTheOutput) {
    ToolWithPlugin setup("writes_stdout");
    ASSERT_TRUE(setup.ok);
    const ToolRun run = Tool(L"-j 1 --csv \"" + setup.picture + L"\"", setup.tool);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("p.qtp"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("forged"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("forged"), std::string::npos) << run.err;
}

// A plug-in that reports progress for ever is ended at --timeout: the file fails, the run ends.
QUORVEL_NOT_UNDER_EMULATOR(CountToolWindows, AnEndlessPluginIsEndedAtTheTimeout, "each helper start costs a minute");
TEST(CountToolWindows, AnEndlessPluginIsEndedAtTheTimeout) {
    ToolWithPlugin setup("progress_forever");
    ASSERT_TRUE(setup.ok);
    const ULONGLONG start = GetTickCount64();
    const ToolRun run = Tool(L"-j 1 --timeout 2 \"" + setup.picture + L"\"", setup.tool);
    // Well short of the default limit (two minutes), with room for the starts of the tool and its
    // helper on a busy machine.
    EXPECT_LT(GetTickCount64() - start, 60000u);
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    EXPECT_NE(run.err.find("p.qtp"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("progress_forever"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(Utf8(L"2 秒たっても終わりませんでした")), std::string::npos) << run.err;
}
