// The program's run: options, listing, a pool of measuring threads and in-order output.
#include "cli/Run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/Console.h"
#include "cli/Decode.h"
#include "cli/Output.h"

namespace cli {

namespace {

constexpr const char* kVersion = "quorvel-count 1.0";

void ErrorLine(const std::string& path, const std::string& why) {
    Write(stderr, "quorvel-count: " + path + ": " + why + "\n");
}

// Standard output, remembering whether all of it got there: results that never reached their
// reader (a full disk, a closed pipe, a file opened for reading only) make a run that measured
// every picture a failure all the same.
class StandardOutput {
public:
    void Put(std::string_view text) {
        if (!Write(stdout, text)) Lost();
    }
    void Flush() {
        if (std::fflush(stdout) != 0) Lost();
    }
    // Flushes; says on standard error why not when anything written was lost.
    bool AllWritten() {
        Flush();
        if (std::ferror(stdout)) Lost();
        if (FReason.empty()) return true;
        ErrorLine("standard output", "cannot write the results: " + FReason);
        return false;
    }

private:
    void Lost() {
        if (FReason.empty()) FReason = std::strerror(errno);
    }
    std::string FReason;
};

// A bar on standard error, redrawn as pictures finish; cleared before any other line is written.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : FShown(shown) {}

    void Draw(std::size_t done, std::size_t total) {
        if (!FShown) return;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total ? done * kWidth / total : kWidth;
        std::string text = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                           std::to_string(done) + "/" + std::to_string(total);
        FLength = text.size() - 1;
        Write(stderr, text);
    }
    void Clear() {
        if (!FShown || FLength == 0) return;
        Write(stderr, "\r" + std::string(FLength, ' ') + "\r");
        FLength = 0;
    }

private:
    bool FShown;
    std::size_t FLength = 0;
};

struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<Result>> results;
    std::size_t finished = 0;
    std::atomic<std::size_t> next{0};
};

void Work(const std::vector<Job>& jobs, const MeasureSettings& settings, core::ColorBitTable& table, Shared& shared) {
    for (;;) {
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= jobs.size()) return;
        Result result = MeasureFile(jobs[i], settings, table);
        const std::lock_guard<std::mutex> guard(shared.lock);
        shared.results[i] = std::move(result);
        ++shared.finished;
        shared.changed.notify_all();
    }
}

}  // namespace

std::vector<Job> ListJobs(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<Job> jobs;
    for (const std::string& argument : arguments) {
        const std::filesystem::path path = PathFromArgument(argument);
        std::error_code error;
        if (!recursive || !std::filesystem::is_directory(path, error)) {
            jobs.push_back({path, argument, {}});
            continue;
        }
        std::vector<std::filesystem::path> found;
        // Links to folders are not followed: a link to a parent would never end.
        std::filesystem::recursive_directory_iterator it(path, error), end;
        for (; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && HasPictureExtension(it->path())) found.push_back(it->path());
        }
        std::sort(found.begin(), found.end());
        for (auto& file : found) jobs.push_back({file, DisplayPath(file), {}});
        if (error) jobs.push_back({path, argument, "cannot read the folder: " + error.message()});
    }
    return jobs;
}

namespace {

int Run(int argc, const char* const* argv, StandardOutput& out) {
    CLI::App app{"Counts the distinct 24-bit colours of pictures exactly (alpha and padding ignored).", "quorvel-count"};
    std::string colour;
    std::size_t top = 0;
    bool json = false, csv = false, recursive = false;
    unsigned jobsWanted = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> inputs;
    // A path such as /tmp/a.png (Wine passes Unix paths through) is a picture, not an option.
    app.allow_windows_style_options(false);
    app.add_option("--colour", colour, "Also count the pixels of this colour and their share (RRGGBB or #RRGGBB)");
    app.add_option("--top", top, "Also list the N most frequent colours, with count and share")
        ->check(CLI::PositiveNumber);
    auto* jsonFlag = app.add_flag("--json", json, "JSON Lines: one object per picture");
    app.add_flag("--csv", csv, "CSV with a header row")->excludes(jsonFlag);
    app.add_flag("-r", recursive, "Measure the pictures in folders and their subfolders");
    app.add_option("-j", jobsWanted, "Pictures measured at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    unsigned timeout = 120;
    app.add_option("--timeout", timeout, "Seconds one plug-in call may take before it is ended (Windows; default 120)")
        ->check(CLI::Range(1u, 86400u));
    app.add_option("FILE|DIR", inputs, "Pictures, or folders with -r")->required();
    app.set_version_flag("--version", kVersion);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream help, err;
        const int status = app.exit(e, help, err);
        out.Put(help.str());
        Write(stderr, err.str());
        return status == 0 ? 0 : 2;
    }
    SetPluginTimeout(timeout);
    MeasureSettings settings;
    settings.top = top;
    if (!colour.empty() || app.count("--colour")) {
        settings.colour = ParseColour(colour);
        if (!settings.colour) {
            Write(stderr, "quorvel-count: --colour wants RRGGBB or #RRGGBB in hexadecimal, not \"" + colour + "\"\n");
            return 2;
        }
    }
    const ResultWriter writer(json ? OutputForm::Json : csv ? OutputForm::Csv : OutputForm::Table, settings);

    const std::vector<Job> jobs = ListJobs(inputs, recursive);
    Shared shared;
    shared.results.resize(jobs.size());
    const std::size_t threads = std::min<std::size_t>(jobsWanted, jobs.size());
    std::vector<std::unique_ptr<core::ColorBitTable>> tables;
    // Joined however this function is left (an exception below included), before what they use goes.
    std::vector<std::jthread> workers;
    try {
        for (std::size_t t = 0; t < threads; ++t) tables.push_back(std::make_unique<core::ColorBitTable>());
    } catch (const std::bad_alloc&) {
        if (tables.empty()) {
            Write(stderr, "quorvel-count: out of memory\n");
            return 1;
        }
    }
    for (auto& table : tables) {
        try {
            workers.emplace_back(Work, std::cref(jobs), std::cref(settings), std::ref(*table), std::ref(shared));
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; at least the main one below
        }
    }
    // Without any thread the main one measures everything before writing.
    if (workers.empty() && !jobs.empty()) Work(jobs, settings, *tables.front(), shared);

    out.Put(writer.Header());
    out.Flush();
    ProgressBar bar(jobs.size() > 1 && IsTerminal(stderr));
    bar.Draw(0, jobs.size());
    bool failed = false;
    std::size_t printed = 0, shownDone = 0;
    std::unique_lock<std::mutex> lock(shared.lock);
    while (printed < jobs.size()) {
        shared.changed.wait(lock, [&] { return shared.results[printed].has_value() || shared.finished != shownDone; });
        std::vector<Result> ready;
        for (; printed < jobs.size() && shared.results[printed]; ++printed) {
            ready.push_back(std::move(*shared.results[printed]));
            shared.results[printed].reset();
        }
        shownDone = shared.finished;
        lock.unlock();
        if (!ready.empty()) bar.Clear();
        for (const Result& result : ready) {
            if (!result.Ok()) {
                failed = true;
                ErrorLine(result.path, result.error);
            }
            out.Put(writer.Format(result));
        }
        out.Flush();
        if (printed < jobs.size()) bar.Draw(shownDone, jobs.size());
        lock.lock();
    }
    lock.unlock();
    bar.Clear();
    return failed ? 1 : 0;
}

}  // namespace

int RunCount(int argc, const char* const* argv) {
    StandardOutput out;
    int status = 1;
    try {
        status = Run(argc, argv, out);
    } catch (const std::bad_alloc&) {
        Write(stderr, "quorvel-count: out of memory\n");
    } catch (const std::exception& e) {
        Write(stderr, std::string("quorvel-count: ") + e.what() + "\n");
    }
    return out.AllWritten() ? status : std::max(status, 1);
}

}  // namespace cli
