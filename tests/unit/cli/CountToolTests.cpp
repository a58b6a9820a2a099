// The console tool as a user runs it: its output forms, errors and exit statuses, file names of
// every kind, and the order of results when pictures are measured side by side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/ColorCount.h"
#include "core/ColorSort.h"
#include "unit/cli/Encoders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::Bytes;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own for each test, removed at the end.
class CountTool : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        FDir = fs::temp_directory_path() / ("quorvel-count-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    fs::path Put(const std::string& name, const Bytes& bytes) {
        const fs::path path = FDir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs the tool in the test's folder, so paths in its output are the names given. With
    // `terminal`, standard error is a pseudo-terminal and comes back in err; with `output`,
    // standard output goes to that file and out stays empty.
    ToolRun Tool(const std::vector<std::string>& arguments, bool terminal = false, const char* output = nullptr) {
        std::vector<std::string> all = {QUORVEL_COUNT_EXE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = FDir / ".stdout", err = FDir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    for (const auto& line : Lines(text)) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// What the window's routine counts on the pixels the same decoder gives.
struct Expected {
    std::int64_t width, height, colours, matches;
};
Expected CountLikeTheWindow(const Bytes& bytes, std::uint32_t colour) {
    const cli::Pixels p = cli::DecodePicture(bytes.data(), bytes.size());
    std::vector<std::uint32_t> words;
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) words.push_back(p.At(x, y));
    std::vector<core::ColorValue> a(words.size());
    const std::int32_t kept = core::CopyColorRuns(words.data(), words.size(), a.data());
    core::MergeSortColors(a.data(), std::vector<core::ColorValue>(a.size()).data(), 0, kept - 1);
    const std::int32_t colours = core::CountDistinctSorted(a.data(), kept, [](std::int32_t) {});
    const std::int32_t matches = core::CountColorInRows(p.Bits(), p.Stride(), p.width, p.height, colour, [](std::int32_t) {});
    return {p.width, p.height, colours, matches};
}

TEST_F(CountTool, EveryFormatCountsAsTheWindowDoes) {
    const clitest::Image gradient = clitest::Gradient(61, 47);
    clitest::Image few = clitest::Gradient(16, 16);
    for (auto& c : few.rgb) c &= 0xE0E0C0;  // few enough colours for a GIF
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
    Put("folder/inside.bmp", clitest::EncodeBmp24(gradient));
    Put("last.bmp", clitest::EncodeBmp24(gradient));
    const std::vector<std::string> names = {"good.png", "missing.png", "broken.png", "truncated.jpg",
                                            "notes.txt", "folder", "last.bmp"};
    const std::vector<std::string> failing = {"missing.png", "broken.png", "truncated.jpg", "notes.txt", "folder"};

    const ToolRun table = Tool(names);
    EXPECT_EQ(table.status, 1);
    const auto out = Lines(table.out);
    ASSERT_EQ(out.size(), 3u) << table.out;  // header, good.png, last.bmp
    EXPECT_TRUE(out[1].ends_with("  good.png")) << out[1];
    EXPECT_TRUE(out[2].ends_with("  last.bmp")) << out[2];
    const auto err = Lines(table.err);
    ASSERT_EQ(err.size(), failing.size()) << table.err;
    for (std::size_t i = 0; i < failing.size(); ++i)
        EXPECT_EQ(err[i].rfind("quorvel-count: " + failing[i] + ": ", 0), 0u) << err[i];
    EXPECT_NE(err[0].find("no such file"), std::string::npos);
    EXPECT_NE(err[2].find("truncated"), std::string::npos);
    EXPECT_NE(err[3].find("unknown picture format"), std::string::npos);
    EXPECT_NE(err[4].find("-r"), std::string::npos);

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
    };
    for (const auto& arguments : cases) {
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
        EXPECT_EQ(run.out, "") << testing::PrintToString(arguments);
        EXPECT_NE(run.err, "") << testing::PrintToString(arguments);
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
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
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
    EXPECT_EQ(walk.status, 0) << walk.err;
    std::vector<std::string> paths;
    for (const auto& o : JsonLines(walk.out)) paths.push_back(o["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"色の数/b/a.bmp", "色の数/b/z.gif", "色の数/写真ü.png"}));
}

TEST_F(CountTool, ResultsKeepTheOrderNamedWithManyJobs) {
    // The first pictures are the largest, so with four at a time the later ones finish first.
    std::vector<std::string> arguments = {"--json", "-j", "4"};
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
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
    EXPECT_NE(terminal.err.find("] 0/2"), std::string::npos) << terminal.err;
    EXPECT_EQ(Lines(terminal.out).size(), 3u);
    const ToolRun single = Tool({"a.png"}, true);
    EXPECT_EQ(single.err, "");
}

}  // namespace
