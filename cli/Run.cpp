// The program's run: options, listing, a pool of measuring threads and in-order output.
#include "cli/Run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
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

#include "cli/Lists.h"
#include "cli/MemoryBudget.h"

#include "cli/Console.h"
#include "cli/Decode.h"
#include "cli/Output.h"

namespace cli {

namespace {

// Turns the command line into settings and a job list, measures the jobs on a pool of threads or
// on the calling thread, and prints the results in job order. RunCount is the way in: it calls
// Run, turns exceptions into a message and a failed status, and last of all checks that standard
// output took everything. Workers claim jobs through the counter in Shared and leave each result
// in its job's slot, while the calling thread alone prints, counts failures and draws the bar.
// Option values are checked before names are gathered, so a bad one ends the run before standard
// input is read.
constexpr const char* kVersion = "quorvel-count 1.0";

void ErrorLine(const std::string& path, const std::string& why) {
    Write(stderr, "quorvel-count: " + path + ": " + why + "\n");
}

// Standard output, remembering whether all of it got there: results that never reached their
// reader (a full disk, a closed pipe, a file opened for reading only) make a run that measured
// every picture a failure all the same.
class StandardOutput {
public:
    // A failed write is noted rather than thrown: the remaining pictures are still measured, and
    // AllWritten reports the loss at the end.
    void Put(std::string_view text) {
        if (!Write(stdout, text)) Lost();
    }
    void Flush() {
        if (std::fflush(stdout) != 0) Lost();
    }
    // Flushes; says on standard error why not when anything written was lost.
    bool AllWritten() {
        // Text still in the C library's buffer may fail as late as this flush, so it has to come
        // before the verdict.
        Flush();
        if (std::ferror(stdout)) Lost();
        if (FReason.empty()) return true;
        ErrorLine("standard output", "cannot write the results: " + FReason);
        return false;
    }

private:
    void Lost() {
        // Only the first reason is kept, since later failures tend to follow from it. An empty
        // FReason stands for "nothing lost", and errno must be read before another call changes
        // it.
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
        // An empty job list draws a full bar, which also avoids dividing by zero. The division
        // rounds down: 5 of 12 gives 5 * 30 / 12 = 12 marks and 18 dots, so the bar fills up only
        // when done reaches total.
        const std::size_t filled = total ? done * kWidth / total : kWidth;
        std::string text = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                           std::to_string(done) + "/" + std::to_string(total);
        // The leading "\r" takes no column on the screen, so it is not counted; Clear overwrites
        // exactly this many columns with spaces.
        FLength = text.size() - 1;
        Write(stderr, text);
    }
    void Clear() {
        // A length of 0 means no bar is on the screen, so calling this twice in a row writes
        // nothing the second time.
        if (!FShown || FLength == 0) return;
        Write(stderr, "\r" + std::string(FLength, ' ') + "\r");
        FLength = 0;
    }

private:
    bool FShown;
    std::size_t FLength = 0;
};

// What the workers and the printing thread share. `lock` guards `results` and `finished`; `next`
// is atomic so that claiming a job needs no lock. Slot i of `results` belongs to job i and stays
// empty until that job is measured.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<Result>> results;
    std::size_t finished = 0;
    std::atomic<std::size_t> next{0};
};

void Work(const std::vector<Job>& jobs, const MeasureSettings& settings, core::ColorBitTable& table, MemoryBudget& budget,
          Shared& shared) {
    for (;;) {
        // fetch_add returns the old value, so no two workers get the same index. The counter runs
        // past the end by one for each worker that leaves, which the test below allows for.
        const std::size_t i = shared.next.fetch_add(1);
        if (i >= jobs.size()) return;
        // Measured before the lock is taken, so that pictures really run side by side; the lock
        // covers only the handing over of the result.
        Result result = MeasureFile(jobs[i], settings, table, budget);
        const std::lock_guard<std::mutex> guard(shared.lock);
        shared.results[i] = std::move(result);
        ++shared.finished;
        shared.changed.notify_all();
    }
}

}  // namespace

namespace {

// The argument library's messages as the tool's own: each line begins with its name.
std::string Prefixed(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // When no line break is left, find gives npos and min turns it into the end of the text,
        // so an unfinished last line gets its break too. Empty lines stay without the name:
        // "a\n\nb" becomes two prefixed lines with a blank one between.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) out += "quorvel-count: " + text.substr(start, end - start);
        out += "\n";
        start = end + 1;
    }
    return out;
}

int UsageError(const std::string& why) {
    Write(stderr, Prefixed(why + "\n"));
    return kStatusUsage;
}

// The names a run measures: its arguments in order, a "-" among them standing for the names read
// from standard input, then those of the list file.
std::optional<std::vector<std::string>> GatherNames(const std::vector<std::string>& inputs, const std::string& listFile,
                                                    bool nulSeparated, std::string& why) {
    std::vector<std::string> names;
    bool stdinRead = false;
    const auto fromStdin = [&]() -> bool {
        // A second "-", among the arguments or as the list file, would find the stream already
        // used up and add nothing without a word, so it is refused.
        if (stdinRead) {
            why = "standard input can be read as a list only once";
            return false;
        }
        stdinRead = true;
        std::vector<std::string> read = ReadNames(std::cin, nulSeparated);
        names.insert(names.end(), read.begin(), read.end());
        return true;
    };
    for (const std::string& input : inputs) {
        if (input != "-") {
            names.push_back(input);
        } else if (!fromStdin()) {
            return std::nullopt;
        }
    }
    if (listFile == "-") {
        if (!fromStdin()) return std::nullopt;
    } else if (!listFile.empty()) {
        std::ifstream in(PathFromArgument(listFile), std::ios::binary);
        if (!in) {
            why = "cannot read the list " + listFile + ": " + std::strerror(errno);
            return std::nullopt;
        }
        std::vector<std::string> read = ReadNames(in, nulSeparated);
        // Reading stops at a device error much as at the end of the list. The names read so far
        // are dropped then, rather than measured as if they were the whole list.
        if (in.bad()) {
            why = "cannot read the list " + listFile;
            return std::nullopt;
        }
        names.insert(names.end(), read.begin(), read.end());
    }
    return names;
}

// Returns the exit status. `out` belongs to the caller, so lost output can still be reported after
// an exception has left this function. Usage errors return before any job is listed.
int Run(int argc, const char* const* argv, StandardOutput& out) {
    CLI::App app{"Counts the distinct 24-bit colours of pictures exactly (alpha and padding ignored unless --alpha says).",
                 "quorvel-count"};
    std::string colour, alpha = "ignore", memory, listFile;
    std::size_t top = 0;
    std::uint64_t maxColours = 0;
    bool json = false, csv = false, recursive = false, nulSeparated = false, summary = false;
    // hardware_concurrency may return 0 when the number is not known; at least one thread is
    // needed.
    unsigned jobsWanted = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> inputs;
    WalkFilter filter;
    // A path such as /tmp/a.png (Wine passes Unix paths through) is a picture, not an option.
    app.allow_windows_style_options(false);
    app.add_option("--colour", colour, "Also count the pixels of this colour and their share (RRGGBB or #RRGGBB)")
        ->type_name("RRGGBB");
    app.add_option("--top", top, "Also list the N most frequent colours, with count and share")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 24))
        ->type_name("N");
    auto* jsonFlag = app.add_flag("--json", json, "JSON Lines: one object per picture");
    app.add_flag("--csv", csv, "CSV with a header row")->excludes(jsonFlag);
    app.add_option("--max-colours,--max-colors", maxColours,
                   "A picture with more colours is over budget; the run then ends with status 3")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1} << 32))
        ->type_name("N");
    app.add_flag("--summary", summary, "One closing line on standard error: pictures, failures, over budget, time");
    app.add_option("--alpha", alpha,
                   "ignore (the default): colours as stored; skip-transparent: leave out pixels of alpha 0; rgba: count "
                   "32-bit RGBA values")
        ->type_name("MODE");
    app.add_option("--memory", memory,
                   "Memory for the pictures decoded at once, e.g. 400M or 2G (default: half the machine's memory)")
        ->type_name("SIZE");
    auto* recursiveFlag = app.add_flag("-r", recursive, "Measure the pictures in folders and their subfolders");
    // An option that fills a vector would otherwise go on taking arguments: in "-r --include
    // '*.png' photos" the folder would become a second pattern. The option can still be repeated
    // to give several patterns.
    app.add_option("--include", filter.include, "With -r: take the files whose name matches this pattern (e.g. '*.png')")
        ->needs(recursiveFlag)
        ->allow_extra_args(false)
        ->type_name("PATTERN");
    app.add_option("--exclude", filter.exclude, "With -r: leave out files and folders whose name matches this pattern")
        ->needs(recursiveFlag)
        ->allow_extra_args(false)
        ->type_name("PATTERN");
    app.add_option("--files-from", listFile, "Also measure the files named in this list, one a line (- for standard input)")
        ->type_name("FILE");
    app.add_flag("-0", nulSeparated, "Names in lists end with a NUL byte instead of a line break (find -print0)");
    app.add_option("-j", jobsWanted, "Pictures measured at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    unsigned timeout = 120;
    app.add_option("--timeout", timeout, "Seconds one plug-in call may take before it is ended (Windows; default 120)")
        ->check(CLI::Range(1u, 86400u))
        ->type_name("SECONDS");
    app.add_option("FILE|DIR", inputs, "Pictures, folders with -r, or - to read their names from standard input");
    app.set_version_flag("--version", kVersion);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream help, err;
        // The library reports --help and --version as parse errors too, with exit status 0 and
        // their text in `help`. That text goes to standard output; the library's other statuses
        // all become kStatusUsage.
        const int status = app.exit(e, help, err);
        out.Put(help.str());
        Write(stderr, Prefixed(err.str()));
        return status == 0 ? 0 : kStatusUsage;
    }
    SetPluginTimeout(timeout);
    MeasureSettings settings;
    settings.top = top;
    // Asks whether the option was given, not whether its value is nonzero, because 0 is a
    // permitted limit.
    if (app.count("--max-colours")) settings.maxColours = maxColours;
    if (!colour.empty() || app.count("--colour")) {
        settings.colour = ParseColour(colour);
        if (!settings.colour) return UsageError("--colour wants RRGGBB or #RRGGBB in hexadecimal, not \"" + colour + "\"");
    }
    const std::optional<AlphaMode> alphaMode = ParseAlphaMode(alpha);
    if (!alphaMode) return UsageError("--alpha wants ignore, skip-transparent or rgba, not \"" + alpha + "\"");
    settings.alpha = *alphaMode;
    if (settings.alpha == AlphaMode::Rgba && settings.top > 0)
        return UsageError("--top lists colours without alpha: use it with --alpha ignore or skip-transparent");
    std::uint64_t budgetBytes = DefaultMemoryBudget();
    if (app.count("--memory")) {
        const std::optional<std::uint64_t> parsed = ParseMemorySize(memory);
        if (!parsed) return UsageError("--memory wants a size such as 400M or 2G, not \"" + memory + "\"");
        budgetBytes = *parsed;
    }
    if (nulSeparated && listFile.empty() && std::find(inputs.begin(), inputs.end(), "-") == inputs.end())
        return UsageError("-0 is for lists: give - or --files-from as well");
    std::string why;
    const std::optional<std::vector<std::string>> names = GatherNames(inputs, listFile, nulSeparated, why);
    if (!names) return UsageError(why);
    // A list that turns out to be empty is no mistake: the run goes on with no jobs. Only a
    // command line that names neither pictures nor a list is refused.
    if (names->empty() && listFile.empty() && std::find(inputs.begin(), inputs.end(), "-") == inputs.end())
        return UsageError("no pictures named: give files, folders with -r, or a list (- or --files-from)\n"
                          "Run with --help for more information.");
    const ResultWriter writer(json ? OutputForm::Json : csv ? OutputForm::Csv : OutputForm::Table, settings);
    const auto started = std::chrono::steady_clock::now();

    const std::vector<Job> jobs = ListJobs(*names, recursive, filter);
    Shared shared;
    // Sized once before a worker starts and never resized after, so slot i exists for each index a
    // worker can claim.
    shared.results.resize(jobs.size());
    const std::size_t threads = std::min<std::size_t>(jobsWanted, jobs.size());
    std::vector<std::unique_ptr<core::ColorBitTable>> tables;
    try {
        // Running out of memory part of the way leaves the tables made so far, and the run goes on
        // with fewer threads. It gives up only when there are jobs and not even one table.
        for (std::size_t t = 0; t < threads; ++t) tables.push_back(std::make_unique<core::ColorBitTable>());
    } catch (const std::bad_alloc&) {
        if (tables.empty() && !jobs.empty()) {
            Write(stderr, "quorvel-count: out of memory\n");
            return kStatusFailed;
        }
    }
    // Each thread's table is part of the budget; the pictures share the rest.
    const std::uint64_t tableBytes = tables.size() * core::ColorBitTable::kWords * 8;
    // With 400M in all and tables of 100M, the pictures share 300M. When the tables use up
    // everything, the limit becomes 1 byte: unsigned subtraction must not wrap, and Take still
    // lets a picture through while nothing is held, so they run one by one.
    MemoryBudget budget(budgetBytes > tableBytes ? budgetBytes - tableBytes : 1);
    // Joined however this function is left (an exception below included), before what they use goes.
    std::vector<std::jthread> workers;
    // One picture at a time is measured by this thread itself: a worker would cost two thread
    // switches a picture, a fifth of the time of small ones.
    for (std::size_t t = 0; tables.size() > 1 && t < tables.size(); ++t) {
        try {
            // std::jthread copies its arguments, hence the reference wrappers: the workers must
            // share one counter and one budget. Each gets a table that no other thread uses.
            workers.emplace_back(Work, std::cref(jobs), std::cref(settings), std::ref(*tables[t]), std::ref(budget),
                                 std::ref(shared));
        } catch (const std::system_error&) {
            break;  // fewer threads than asked; at least this one below
        }
    }

    // The table's header comes with its first row: a run whose pictures all fail shows only the
    // reasons. CSV keeps failures in rows of their own, under the header.
    bool headerDone = writer.Form() != OutputForm::Table;
    if (headerDone) out.Put(writer.Header());
    const auto put = [&](const std::string& text) {
        // A failed picture gives no text in the table form, so it must return here before it can
        // bring out the header.
        if (text.empty()) return;
        if (!headerDone) out.Put(writer.Header());
        headerDone = true;
        out.Put(text);
    };
    // Sends the CSV header on its way before the first picture, which may take long, is measured.
    out.Flush();
    ProgressBar bar(jobs.size() > 1 && IsTerminal(stderr));
    bar.Draw(0, jobs.size());
    std::size_t failed = 0, over = 0;
    // Runs on the calling thread only, so the two counts and `out` need no lock. A failure is
    // named on standard error in each output form, whatever the writer adds for it.
    const auto emit = [&](const Result& result) {
        if (!result.Ok()) {
            ++failed;
            ErrorLine(result.path, result.error);
        }
        if (result.overBudget) ++over;
        put(writer.Format(result));
    };
    if (workers.empty()) {
        // A reader waiting for the results gets each at once; results that go into a file are
        // written at least every 20 ms rather than once for every small picture.
        const bool streaming = HasWaitingReader(stdout);
        auto flushed = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            // No worker is running on this path, so the first table is free for this thread to
            // use.
            const Result result = MeasureFile(jobs[i], settings, *tables.front(), budget);
            bar.Clear();
            emit(result);
            const auto now = std::chrono::steady_clock::now();
            if (streaming || now - flushed >= std::chrono::milliseconds(20)) {
                out.Flush();
                flushed = now;
            }
            if (i + 1 < jobs.size()) bar.Draw(i + 1, jobs.size());
        }
        out.Flush();
    }
    // When this thread has measured everything itself, `printed` starts at the end and the loop
    // below is skipped.
    std::size_t printed = workers.empty() ? jobs.size() : 0, shownDone = 0;
    std::unique_lock<std::mutex> lock(shared.lock);
    while (printed < jobs.size()) {
        // Wakes for the next result in order or for any change in the number finished. If jobs 1
        // and 2 finish before job 0, only the bar moves; once job 0 is in, all three are printed
        // together.
        shared.changed.wait(lock, [&] { return shared.results[printed].has_value() || shared.finished != shownDone; });
        std::vector<Result> ready;
        for (; printed < jobs.size() && shared.results[printed]; ++printed) {
            ready.push_back(std::move(*shared.results[printed]));
            // The moved-from result is dropped at once, so the results held at any time are those
            // waiting for an earlier one.
            shared.results[printed].reset();
        }
        shownDone = shared.finished;
        // Printing happens without the lock, so a slow reader of the output does not keep workers
        // from handing in results. shownDone is copied beforehand because `finished` may change
        // from here on.
        lock.unlock();
        if (!ready.empty()) bar.Clear();
        for (const Result& result : ready) emit(result);
        out.Flush();
        if (printed < jobs.size()) bar.Draw(shownDone, jobs.size());
        lock.lock();
    }
    lock.unlock();
    bar.Clear();
    if (summary) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char time[32];
        std::snprintf(time, sizeof time, "%.3f s", seconds);
        Write(stderr, "quorvel-count: " + std::to_string(jobs.size()) + (jobs.size() == 1 ? " picture, " : " pictures, ") +
                          std::to_string(failed) + " failed, " + std::to_string(over) + " over budget, " + time + "\n");
    }
    // A failure outweighs being over budget when a run has both.
    return failed ? kStatusFailed : over ? kStatusOverBudget : kStatusOk;
}

}  // namespace

int RunCount(int argc, const char* const* argv) {
    StandardOutput out;
    // Stays in force when Run throws, so an exception ends in the failed status.
    int status = kStatusFailed;
    try {
        status = Run(argc, argv, out);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand first to give
        // this message.
        Write(stderr, "quorvel-count: out of memory\n");
    } catch (const std::exception& e) {
        Write(stderr, std::string("quorvel-count: ") + e.what() + "\n");
    }
    // AllWritten runs after exceptions as well. Lost output turns a success or an over-budget run
    // into a failed one, while a usage error keeps its own status.
    return out.AllWritten() ? status : status == kStatusOk || status == kStatusOverBudget ? kStatusFailed : status;
}

}  // namespace cli
