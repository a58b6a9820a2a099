// The console tool as a user runs it: its output forms, errors and exit statuses, file names of
// every kind, and the order of results when pictures are measured side by side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Decode.h"
#include "cli/Output.h"
#include "core/ColorCount.h"
#include "core/ColorSort.h"
#include "unit/cli/Encoders.h"

// Starts the built console program as a child process and compares its exit status, output and
// error text with what each test expects. A test writes its input files into the fixture's folder
// with Put, runs the program there with Tool, and takes the captured text apart as lines, JSON
// objects or CSV rows. The tests expect status 0 for success, 1 when a named input failed and 2
// for a wrong command line. The expected colour counts come from the core routines run on the same
// decoder, so they test agreement with those routines, not the decoder itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::Bytes;

// The status is the exit code, 128 plus the signal number if a signal ended the process, or -1 if
// it never started.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own for each test, removed at the end.
class CountTool : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep test programs running at the same time out of
        // each other's folders.
        FDir = fs::temp_directory_path() / ("quorvel-count-" + std::to_string(getpid()) + "-" + info->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // this name.
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    fs::path Put(const std::string& name, const Bytes& bytes) {
        const fs::path path = FDir / name;
        // The name may contain folders, as in "folder/inside.bmp"; they are made on the way.
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the tool is started.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs the tool in the test's folder, so paths in its output are the names given. With
    // `terminal`, standard error is a pseudo-terminal and comes back in err; with `output`,
    // standard output goes to that file and out stays empty.
    // With `input`, standard input is that file.
    ToolRun Tool(const std::vector<std::string>& arguments, bool terminal = false, const char* output = nullptr,
                 const char* input = nullptr) {
        std::vector<std::string> all = {QUORVEL_COUNT_EXE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = FDir / ".stdout", err = FDir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output ? output : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int master = -1, slave = -1;
        if (terminal) {
            EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            posix_spawn_file_actions_adddup2(&actions, slave, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        const fs::path here = fs::current_path();
        fs::current_path(FDir);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        fs::current_path(here);
        posix_spawn_file_actions_destroy(&actions);
        ToolRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        if (terminal) {
            close(slave);
            char buffer[4096];
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
            close(master);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!output) run.out = Slurp(out);
        if (!terminal) run.err = Slurp(err);
        return run;
    }

    fs::path FDir;
};

// A final newline adds no empty line: "a\nb\n" gives two lines. Empty lines in between are kept,
// so the tests' line counts would notice them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A name as CSV quotes it.
std::string CsvFieldOf(const std::string& text) { return cli::CsvField(text); }

// Each line must be a complete JSON value; parse throws on anything else, an empty line included,
// and the test fails.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const auto& line : Lines(text)) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// What the window's routine counts on the pixels the same decoder gives.
struct Expected {
    // With 64-bit sides, the product compared with "pixels" is computed in 64 bits.
    std::int64_t width, height, colours, matches;
};
// The pixels are flattened row by row, reduced by CopyColorRuns, sorted and counted. The matches
// are counted separately, from the decoded rows with their stride, so the reduction and sorting do
// not affect them.
Expected CountLikeTheWindow(const Bytes& bytes, std::uint32_t colour) {
    const cli::Pixels p = cli::DecodePicture(bytes.data(), bytes.size());
    std::vector<std::uint32_t> words;
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) words.push_back(p.At(x, y));
    // There is room for every pixel, 2867 for a 61 by 47 picture, but from here on just the first
    // `kept` entries count.
    std::vector<core::ColorValue> a(words.size());
    const std::int32_t kept = core::CopyColorRuns(words.data(), words.size(), a.data());
    // The sort takes an inclusive last index, hence kept - 1. The scratch vector is a temporary
    // that lives until the call returns.
    core::MergeSortColors(a.data(), std::vector<core::ColorValue>(a.size()).data(), 0, kept - 1);
    const std::int32_t colours = core::CountDistinctSorted(a.data(), kept, [](std::int32_t) {});
    const std::int32_t matches = core::CountColorInRows(p.Bits(), p.Stride(), p.width, p.height, colour, [](std::int32_t) {});
    return {p.width, p.height, colours, matches};
}

TEST_F(CountTool, EveryFormatCountsAsTheWindowDoes) {
    const clitest::Image gradient = clitest::Gradient(61, 47);
    clitest::Image few = clitest::Gradient(16, 16);
    // The mask leaves 3, 3 and 2 bits of the three colour bytes, so at most 8 * 8 * 4 = 256
    // colours, the most a GIF colour table holds.
    for (auto& c : few.rgb) c &= 0xE0E0C0;  // few enough colours for a GIF
    // The order matters: results are matched to files by index, and the share check below takes
    // the GIF as number 3.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a.bmp", clitest::EncodeBmp24(gradient)},
        {"b.png", clitest::EncodePng(gradient)},
        {"c.jpg", clitest::EncodeJpeg(gradient)},
        {"d.gif", clitest::EncodeGif(few)},
        {"e.webp", clitest::EncodeWebpLossless(gradient)},
        {"f.tif", clitest::EncodeTiff(gradient, 8, 255)},
        // Recognised by its content, not its name.
        {"really-a-png.jpg", clitest::EncodePng(few)},
    };
    std::vector<std::string> arguments = {"--json", "--colour", "#e0e0c0", "--top", "2"};
    // Put returns the full path, but the tool is given the bare name, which is what "path" must
    // then repeat.
    for (const auto& [name, bytes] : files) arguments.push_back(Put(name, bytes).filename().string());
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        const nlohmann::json& o = objects[i];
        const Expected e = CountLikeTheWindow(files[i].second, 0xE0E0C0);
        EXPECT_EQ(o["path"], files[i].first);
        EXPECT_EQ(o["width"], e.width);
        EXPECT_EQ(o["height"], e.height);
        EXPECT_EQ(o["pixels"], e.width * e.height);
        EXPECT_EQ(o["colours"], e.colours);
        EXPECT_GE(o["ms"].get<double>(), 0.0);
        EXPECT_EQ(o["colour"]["value"], "#E0E0C0");
        EXPECT_EQ(o["colour"]["count"], e.matches);
        ASSERT_EQ(o["top"].size(), 2u);
        EXPECT_GE(o["top"][0]["count"].get<std::int64_t>(), o["top"][1]["count"].get<std::int64_t>());
    }
    // The share is count / pixels in percent, rounded to at most three decimals.
    const auto& gif = objects[3];
    const double share = gif["colour"]["count"].get<double>() / 256 * 100;
    // The GIF has 16 * 16 = 256 pixels. A count of 3 would be 1.171875 percent, printed as 1.172;
    // rounding to three decimals is off by at most 0.0005.
    EXPECT_NEAR(gif["colour"]["share"].get<double>(), share, 0.0005);
}

TEST_F(CountTool, FailuresAreReportedAndTheRestMeasured) {
    const clitest::Image gradient = clitest::Gradient(30, 20);
    Put("good.png", clitest::EncodePng(gradient));
    Bytes png = clitest::EncodePng(gradient);
    png.resize(png.size() / 2);
    Put("broken.png", png);
    Bytes jpeg = clitest::EncodeJpeg(gradient);
    jpeg.resize(jpeg.size() * 2 / 3);
    Put("truncated.jpg", jpeg);
    Put("notes.txt", {'h', 'i', '\n'});
    // This makes "folder" an existing folder with a picture in it. Named without -r it must fail,
    // with a message that mentions the option.
    Put("folder/inside.bmp", clitest::EncodeBmp24(gradient));
    Put("last.bmp", clitest::EncodeBmp24(gradient));
    const std::vector<std::string> names = {"good.png", "missing.png", "broken.png", "truncated.jpg",
                                            "notes.txt", "folder", "last.bmp"};
    // These stand in the same order as in `names`, because the error lines are compared with them
    // by index.
    const std::vector<std::string> failing = {"missing.png", "broken.png", "truncated.jpg", "notes.txt", "folder"};

    const ToolRun table = Tool(names);
    EXPECT_EQ(table.status, 1);
    const auto out = Lines(table.out);
    ASSERT_EQ(out.size(), 3u) << table.out;  // header, good.png, last.bmp
    EXPECT_TRUE(out[1].ends_with("  good.png")) << out[1];
    EXPECT_TRUE(out[2].ends_with("  last.bmp")) << out[2];
    const auto err = Lines(table.err);
    ASSERT_EQ(err.size(), failing.size()) << table.err;
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the line begins.
    for (std::size_t i = 0; i < failing.size(); ++i)
        EXPECT_EQ(err[i].rfind("quorvel-count: " + failing[i] + ": ", 0), 0u) << err[i];
    EXPECT_NE(err[0].find("no such file"), std::string::npos);
    EXPECT_NE(err[2].find("truncated"), std::string::npos);
    EXPECT_NE(err[3].find("unknown picture format"), std::string::npos);
    EXPECT_NE(err[4].find("-r"), std::string::npos);

    // Unlike the table, the JSON form gives a failed input an object in its place, so seven names
    // give seven objects, each with either "error" or "colours".
    std::vector<std::string> jsonArguments = {"--json"};
    jsonArguments.insert(jsonArguments.end(), names.begin(), names.end());
    const ToolRun json = Tool(jsonArguments);
    EXPECT_EQ(json.status, 1);
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(objects[i]["path"], names[i]);
        const bool fails = std::find(failing.begin(), failing.end(), names[i]) != failing.end();
        EXPECT_EQ(objects[i].contains("error"), fails) << names[i];
        EXPECT_EQ(objects[i].contains("colours"), !fails) << names[i];
    }
}

TEST_F(CountTool, UsageErrorsMeasureNothing) {
    Put("p.png", clitest::EncodePng(clitest::Gradient(4, 4)));
    const std::vector<std::vector<std::string>> cases = {
        {"--colour", "12345G", "p.png"}, {"--colour", "#1234567", "p.png"}, {"--colour", "", "p.png"},
        {"--json", "--csv", "p.png"},    {"-j", "0", "p.png"},              {"--top", "-1", "p.png"},
        {"--top", "x", "p.png"},         {"--frobnicate", "p.png"},         {},
        {"--top", "0", "p.png"},         {"--alpha", "none", "p.png"},      {"--alpha", "rgba", "--top", "2", "p.png"},
        {"--memory", "0", "p.png"},      {"--memory", "lots", "p.png"},     {"--max-colours", "-1", "p.png"},
        {"-0", "p.png"},                 {"--include", "*.png", "p.png"},   {"--files-from", "missing.txt"},
    };
    for (const auto& arguments : cases) {
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(run.out, "") << testing::PrintToString(arguments);
        EXPECT_NE(run.err, "") << testing::PrintToString(arguments);
        // In the tool's own name, and short: no bound of hundreds of digits.
        for (const auto& line : Lines(run.err))
            EXPECT_EQ(line.rfind("quorvel-count: ", 0), 0u) << line << " for " << testing::PrintToString(arguments);
        EXPECT_LT(run.err.size(), 200u) << run.err;
    }
    const ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--colour"), std::string::npos);
    const ToolRun version = Tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvel-count 1.0\n");
}

// Results that never reach their reader are a failure, even when every picture was measured and
// for the help text too; a usage error keeps its own status.
TEST_F(CountTool, ResultsThatCannotBeWrittenFailTheRun) {
    Put("p.png", clitest::EncodePng(clitest::Gradient(4, 4)));
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"p.png"}, 1}, {{"--json", "p.png"}, 1}, {{"--help"}, 1}, {{"--frobnicate", "p.png"}, 2}};
    for (const auto& [arguments, status] : cases) {
        const ToolRun run = Tool(arguments, false, "/dev/full");
        EXPECT_EQ(run.status, status) << testing::PrintToString(arguments);
        if (status == 1)
            EXPECT_NE(run.err.find("quorvel-count: standard output: cannot write the results: " + std::string(std::strerror(ENOSPC))),
                      std::string::npos)
                << testing::PrintToString(arguments) << run.err;
    }
}

// Splits CSV text as RFC 4180 reads it.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // The last field of the last row is the one being filled, so there is one empty field from the
    // start. A comma adds a field, a newline a row.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one: "say ""hi"".png" in the text reads as
            // say "hi".png. The extra step skips the second quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += '"', ++i;
            else if (c == '"') quoted = false;
            else rows.back().back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // The newline that ends the text has already opened another row; that row of one empty field
    // is dropped.
    if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
    return rows;
}

TEST_F(CountTool, CsvQuotesPathsAndKeepsFailures) {
    const std::vector<std::string> names = {"a,b.png", "say \"hi\".png", "plain.png", " lead.png", "gone.png"};
    for (std::size_t i = 0; i + 1 < names.size(); ++i) Put(names[i], clitest::EncodePng(clitest::Gradient(5 + int(i), 3)));
    std::vector<std::string> arguments = {"--csv", "--colour", "000000"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 1);
    const auto rows = ParseCsv(run.out);
    ASSERT_EQ(rows.size(), names.size() + 1) << run.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "width", "height", "pixels", "colours", "ms", "format",
                                                 "bit_depth", "colour", "colour_count", "colour_share", "error"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(rows[i + 1].size(), rows[0].size()) << names[i];
        EXPECT_EQ(rows[i + 1][0], names[i]);
        EXPECT_EQ(rows[i + 1][1], i + 1 < names.size() ? std::to_string(5 + i) : "");
        EXPECT_EQ(rows[i + 1].back() == "", i + 1 < names.size()) << rows[i + 1].back();
        EXPECT_EQ(rows[i + 1][6], i + 1 < names.size() ? "PNG" : "");
    }
}

TEST_F(CountTool, UnicodePathsAndFolderWalks) {
    const Bytes png = clitest::EncodePng(clitest::Gradient(7, 5));
    Put("色の数/写真ü.png", png);
    Put("色の数/b/z.gif", clitest::EncodeGif(clitest::Gradient(3, 3)));
    Put("色の数/b/a.bmp", clitest::EncodeBmp24(clitest::Gradient(2, 2)));
    Put("色の数/readme.txt", {'x'});  // not a picture name: skipped in a walk

    const ToolRun direct = Tool({"--json", "色の数/写真ü.png"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(JsonLines(direct.out).size(), 1u);
    EXPECT_EQ(JsonLines(direct.out)[0]["path"], "色の数/写真ü.png");
    EXPECT_EQ(JsonLines(direct.out)[0]["pixels"], 35);

    const ToolRun walk = Tool({"--json", "-r", "色の数"});
    // The text file met during the walk does not count as a failure, whereas one named directly
    // gives status 1.
    EXPECT_EQ(walk.status, 0) << walk.err;
    std::vector<std::string> paths;
    for (const auto& o : JsonLines(walk.out)) paths.push_back(o["path"]);
    // The walk's results come sorted by path, not in the order written: z.gif was made before
    // a.bmp, and "b" sorts before the first byte of the Japanese name.
    EXPECT_EQ(paths, (std::vector<std::string>{"色の数/b/a.bmp", "色の数/b/z.gif", "色の数/写真ü.png"}));
}

TEST_F(CountTool, ResultsKeepTheOrderNamedWithManyJobs) {
    // The first pictures are the largest, so with four at a time the later ones finish first.
    std::vector<std::string> arguments = {"--json", "-j", "4"};
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        // The sides are 400, 300 and 200, then 11 up to 19.
        const int side = i < 3 ? 400 - 100 * i : 8 + i;
        names.push_back("p" + std::to_string(i) + ".png");
        Put(names.back(), clitest::EncodePng(clitest::Gradient(side, side)));
    }
    arguments.insert(arguments.end(), names.begin(), names.end());
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> paths;
    for (const auto& o : JsonLines(run.out)) paths.push_back(o["path"]);
    EXPECT_EQ(paths, names);
}

TEST_F(CountTool, ProgressBarOnlyOnATerminalAndForSeveralPictures) {
    Put("a.png", clitest::EncodePng(clitest::Gradient(4, 4)));
    Put("b.png", clitest::EncodePng(clitest::Gradient(5, 4)));
    const ToolRun piped = Tool({"-j", "1", "a.png", "b.png"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const ToolRun terminal = Tool({"-j", "1", "a.png", "b.png"}, true);
    EXPECT_EQ(terminal.status, 0);
    // The bar's first state, none of two done, must have been drawn.
    EXPECT_NE(terminal.err.find("] 0/2"), std::string::npos) << terminal.err;
    // The table, a header and two pictures, still goes to standard output, apart from the bar.
    EXPECT_EQ(Lines(terminal.out).size(), 3u);
    // With a single picture there is no bar, even on a terminal.
    const ToolRun single = Tool({"a.png"}, true);
    EXPECT_EQ(single.err, "");
}

// Over the colour budget in every form, with a status of its own that a failure outranks, and the
// closing summary.
TEST_F(CountTool, ColourBudgetHasItsOwnStatusInEveryForm) {
    Put("three.png", clitest::EncodePng(clitest::Image{3, 1, {0xFF0000, 0x00FF00, 0x0000FF}}));
    Put("one.png", clitest::EncodePng(clitest::Image{2, 1, {0x123456, 0x123456}}));

    const ToolRun json = Tool({"--json", "--max-colours", "2", "--summary", "three.png", "one.png"});
    EXPECT_EQ(json.status, 3) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["over_budget"], true);
    EXPECT_EQ(objects[1]["over_budget"], false);
    EXPECT_NE(json.err.find("quorvel-count: 2 pictures, 0 failed, 1 over budget, "), std::string::npos) << json.err;

    const ToolRun csv = Tool({"--csv", "--max-colours", "2", "three.png", "one.png"});
    EXPECT_EQ(csv.status, 3);
    const auto rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find(",over_budget,"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(",true,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",false,"), std::string::npos) << rows[2];

    const ToolRun table = Tool({"--max-colours", "2", "three.png", "one.png"});
    EXPECT_EQ(table.status, 3);
    const auto lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("budget"), std::string::npos);
    EXPECT_NE(lines[1].find(" over  three.png"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("   ok  one.png"), std::string::npos) << lines[2];

    EXPECT_EQ(Tool({"--max-colours", "3", "three.png", "one.png"}).status, 0);
    EXPECT_EQ(Tool({"--max-colours", "2", "three.png", "gone.png"}).status, 1);
}

// The table shows failures on standard error only: a run where every picture fails prints no
// header over nothing. CSV keeps failures as rows under its header.
TEST_F(CountTool, ARunWhereEveryPictureFailsPrintsNoTableHeader) {
    Put("broken.png", {0x89, 'P', 'N', 'G'});
    const ToolRun table = Tool({"gone.png", "broken.png"});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "");
    EXPECT_EQ(Lines(table.err).size(), 2u) << table.err;
    const ToolRun csv = Tool({"--csv", "gone.png"});
    EXPECT_EQ(Lines(csv.out).size(), 2u) << csv.out;
}

std::string Base64Decoded(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
        if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8) & 0xFF);
    }
    return out;
}

// Names read from standard input and from a list file, NUL-separated or a line each, keep their
// bytes in every output form: a line break and a byte that is not UTF-8 in a name included.
TEST_F(CountTool, ListsKeepOddNamesByteExact) {
    const std::vector<std::string> names = {"plain.png", "two\nlines.png", "latin1-\xE9t\xE9.png", "-dash.png",
                                            " space .png"};
    for (std::size_t i = 0; i < names.size(); ++i) Put(names[i], clitest::EncodePng(clitest::Gradient(3 + int(i), 2)));
    std::string nulList;
    for (const auto& name : names) nulList += name + '\0';
    Put("names.nul", Bytes(nulList.begin(), nulList.end()));
    const std::string nulPath = (FDir / "names.nul").string();

    const ToolRun json = Tool({"--json", "-0", "-"}, false, nullptr, nulPath.c_str());
    EXPECT_EQ(json.status, 0) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), names.size()) << json.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(objects[i]["width"], 3 + int(i)) << names[i];
        const bool utf8 = i != 2;
        EXPECT_EQ(objects[i].contains("path_bytes"), !utf8) << names[i];
        EXPECT_EQ(utf8 ? objects[i]["path"].get<std::string>() : Base64Decoded(objects[i]["path_bytes"]), names[i]);
    }

    const ToolRun csv = Tool({"--csv", "-0", "--files-from", "names.nul"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    for (const auto& name : names) EXPECT_NE(csv.out.find(CsvFieldOf(name)), std::string::npos) << name;

    // A line each (a carriage return before the break dropped): all but the name with a break.
    std::string lines;
    for (const auto& name : names)
        if (name.find('\n') == std::string::npos) lines += name + "\r\n";
    Put("names.txt", Bytes(lines.begin(), lines.end()));
    const ToolRun table = Tool({"--files-from", "names.txt", "plain.png"});
    EXPECT_EQ(table.status, 0) << table.err;
    const auto rows = Lines(table.out);
    ASSERT_EQ(rows.size(), names.size() + 1) << table.out;
    EXPECT_NE(rows[1].find("  plain.png"), std::string::npos);  // the arguments first, then the list
    EXPECT_NE(rows[3].find("  latin1-\xE9t\xE9.png"), std::string::npos) << rows[3];
}

// A walk takes what its patterns say: include patterns instead of the picture extensions, and
// exclude patterns leave out files and whole folders.
TEST_F(CountTool, WalkPatternsIncludeAndExclude) {
    const Bytes png = clitest::EncodePng(clitest::Gradient(2, 2));
    Put("set/a.png", png);
    Put("set/b.raw", png);
    Put("set/c-thumb.png", png);
    Put("set/cache/d.png", png);
    const auto paths = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> found;
        for (const auto& o : JsonLines(Tool(arguments).out)) found.push_back(o["path"]);
        return found;
    };
    EXPECT_EQ(paths({"--json", "-r", "set"}),
              (std::vector<std::string>{"set/a.png", "set/c-thumb.png", "set/cache/d.png"}));
    EXPECT_EQ(paths({"--json", "-r", "--exclude", "*-thumb.*", "--exclude", "cache", "set"}),
              (std::vector<std::string>{"set/a.png"}));
    EXPECT_EQ(paths({"--json", "-r", "--include", "*.raw", "--include", "[ab].png", "set"}),
              (std::vector<std::string>{"set/a.png", "set/b.raw"}));
}

// Alpha modes on small RGBA pictures of every format that has alpha: what each mode counts, and
// that the JSON names the mode and the picture's format and depth.
TEST_F(CountTool, AlphaModesOnSmallRgbaPictures) {
    // Red opaque twice, red transparent, green transparent, blue half and wholly opaque.
    const std::vector<std::uint32_t> rgba = {0xFFFF0000, 0xFFFF0000, 0x00FF0000, 0x0000FF00, 0x800000FF, 0xFF0000FF};
    struct Case {
        const char* name;
        Bytes bytes;
        const char* format;
        int depth;
    };
    const std::vector<Case> cases = {
        {"rgba.png", clitest::EncodePngRgba(3, 2, rgba), "PNG", 32},
        {"rgba.webp", clitest::EncodeWebpRgba(3, 2, rgba), "WebP", 32},
        {"rgba.tif", clitest::EncodeTiffRgba(3, 2, rgba), "TIFF", 32},
    };
    for (const auto& c : cases) Put(c.name, c.bytes);
    // ignore: red, green, blue; skip-transparent: red, blue; rgba: five values.
    const std::vector<std::pair<std::string, int>> modes = {{"ignore", 3}, {"skip-transparent", 2}, {"rgba", 5}};
    for (const auto& [mode, colours] : modes) {
        std::vector<std::string> arguments = {"--json", "--alpha", mode, "--colour", "FF0000"};
        for (const auto& c : cases) arguments.push_back(c.name);
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + " " + mode);
            EXPECT_EQ(objects[i]["alpha"], mode);
            EXPECT_EQ(objects[i]["format"], cases[i].format);
            EXPECT_EQ(objects[i]["bit_depth"], cases[i].depth);
            EXPECT_EQ(objects[i]["colours"], colours);
            // Red's share: 2 of 4 pixels counted without the transparent ones, else 3 of 6.
            EXPECT_EQ(objects[i]["colour"]["count"], mode == "skip-transparent" ? 2 : 3);
            EXPECT_EQ(objects[i]["colour"]["share"], 50.0);
        }
    }
    // A palette with a transparent entry (PNG's tRNS, GIF's transparent index): the entry's pixels
    // are left out. The top colours leave them out too.
    Put("icon.png", clitest::EncodePngPaletteTransparent({0xFF0000, 0x00FF00, 0x0000FF}, {0, 1, 2, 2}, 1));
    Put("icon.gif", clitest::EncodeGifTransparent(clitest::Image{4, 1, {0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF}}, 1));
    const ToolRun icons = Tool({"--json", "--alpha", "skip-transparent", "--top", "5", "icon.png", "icon.gif"});
    EXPECT_EQ(icons.status, 0) << icons.err;
    for (const auto& o : JsonLines(icons.out)) {
        SCOPED_TRACE(o.dump());
        EXPECT_EQ(o["colours"], 2);
        EXPECT_EQ(o["transparent"], 1);
        ASSERT_EQ(o["top"].size(), 2u);
        EXPECT_EQ(o["top"][0]["colour"], "#0000FF");
        EXPECT_EQ(o["top"][0]["share"], 66.667);
    }
    // Opaque pictures are whole in every mode: a JPEG's padding byte is no alpha.
    Put("photo.jpg", clitest::EncodeJpeg(clitest::Gradient(16, 8)));
    const auto counts = [&](const std::string& mode) { return JsonLines(Tool({"--json", "--alpha", mode, "photo.jpg"}).out)[0]["colours"]; };
    EXPECT_EQ(counts("rgba"), counts("ignore"));
    EXPECT_EQ(counts("skip-transparent"), counts("ignore"));
}

// Pictures decoded at once are bounded by the memory budget: with a budget smaller than any
// picture each runs alone, and the results are the same as without one.
TEST_F(CountTool, AMemoryBudgetSmallerThanAPictureStillMeasuresEverything) {
    std::vector<std::string> arguments = {"--json", "-j", "4"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        Put(name, clitest::EncodePng(clitest::Gradient(20 + i, 10)));
        arguments.push_back(name);
    }
    const ToolRun free = Tool(arguments);
    arguments.insert(arguments.begin(), {"--memory", "1K"});
    const ToolRun tight = Tool(arguments);
    EXPECT_EQ(tight.status, 0) << tight.err;
    const auto a = JsonLines(free.out), b = JsonLines(tight.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]["colours"], b[i]["colours"]);
}

}  // namespace

namespace {

// The README's recipe for sets too large for one run: GNU parallel splits a NUL-separated list
// into pieces, runs the tool on each at once, and keeps the pieces' order; the merged JSON Lines
// are those of one plain run (but for the times).
TEST_F(CountTool, GnuParallelOverAFileListGivesOnePlainRunsResults) {
    std::string list;
    for (int i = 0; i < 23; ++i) {
        const std::string name = "pic " + std::to_string(i) + (i % 3 == 0 ? ".gif" : ".png");
        const clitest::Image image = clitest::Gradient(4 + i, 3 + i % 5);
        Put(name, i % 3 == 0 ? clitest::EncodeGif(clitest::Image{2, 1, {0x010203u * static_cast<std::uint32_t>(i), 0}})
                             : clitest::EncodePng(image));
        list += name + '\0';
    }
    list += std::string("missing.png") + '\0';
    Put("list", Bytes(list.begin(), list.end()));
    const ToolRun plain = Tool({"--json", "-0", "--files-from", "list"});
    ASSERT_EQ(plain.status, 1) << plain.err;  // the missing one

    const std::string command = "cd '" + FDir.string() + "' && parallel --will-cite --pipe --recend '\\0' -k -N 5 -j 4 " +
                                QUORVEL_COUNT_EXE + " --json -0 -j 1 - < list > merged 2> merged.err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    // parallel's status is the number of pieces that failed: the one with the missing picture.
    EXPECT_EQ(WEXITSTATUS(status), 1) << Slurp(FDir / "merged.err") << " (is GNU parallel installed? scripts/install-deps)";
    auto merged = JsonLines(Slurp(FDir / "merged")), single = JsonLines(plain.out);
    ASSERT_EQ(merged.size(), 24u);
    for (auto* results : {&merged, &single})
        for (auto& o : *results) o.erase("ms");
    EXPECT_EQ(merged, single);
}

}  // namespace

namespace {

// The manual page and the bash completion name every option the program knows, and the
// completion offers the modes of --alpha.
TEST_F(CountTool, ManualPageAndCompletionKnowEveryOption) {
    const ToolRun help = Tool({"--help"});
    std::vector<std::string> options;
    for (const auto& line : Lines(help.out)) {
        std::size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || at == 0 || line[at] != '-') continue;
        const std::string names = line.substr(at, line.find(' ', at) - at);
        for (std::size_t start = 0, end; start < names.size(); start = end + 1) {
            end = std::min(names.find(',', start), names.size());
            options.push_back(names.substr(start, end - start));
        }
    }
    ASSERT_GE(options.size(), 15u) << help.out;
    const std::string manual = Slurp(fs::path(QUORVEL_CLI_SOURCE) / "quorvel-count.1");
    const fs::path completion = fs::path(QUORVEL_CLI_SOURCE) / "quorvel-count.bash";
    const std::string words = Slurp(completion);
    // A whole word: nothing of an option's name on either side.
    const auto hasWord = [](const std::string& text, const std::string& word) {
        const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '\\'; };
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            if ((at == 0 || !part(text[at - 1])) && (at + word.size() == text.size() || !part(text[at + word.size()])))
                return true;
        return false;
    };
    for (const std::string& option : options) {
        std::string roff;
        for (const char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(manual.find(roff) != std::string::npos) << option << " in the manual page";
        EXPECT_TRUE(hasWord(words, option)) << option << " in the completion";
    }
    const std::string command = "bash -c 'source \"" + completion.string() +
                                "\"; COMP_WORDS=(quorvel-count --alpha s); COMP_CWORD=2; _quorvel_count; echo \"${COMPREPLY[@]}\"'";
    std::string offered;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) offered.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_EQ(offered, "skip-transparent\n");
}

}  // namespace
