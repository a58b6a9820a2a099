// The console tool's speed and memory: the bit table's counting pass against one read of the
// pixels, the program end to end on generated pictures (against ImageMagick's `identify -format
// %k` when it is installed), two pictures at a time against one, and the peak memory of a run.
// Prints figures; run it from a build without sanitizers:   <build>/bench/count_bench [runs] [pass]
// ("pass": only the first part, which needs no files).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/ColorTable.h"
#include "unit/cli/Encoders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::Bytes;
using clitest::Image;

// Every 24-bit colour once: in rows of blue and green squares (neighbours close in the table), or
// scattered (each pixel far from the last: the table's worst case).
Image AllColours(bool scattered) {
    Image image{4096, 4096, std::vector<std::uint32_t>(std::size_t{1} << 24)};
    for (std::uint32_t i = 0; i < image.rgb.size(); ++i) {
        const std::uint32_t x = i % 4096, y = i / 4096;
        const std::uint32_t ordered = (y / 256 * 16 + x / 256) << 16 | (y % 256) << 8 | (x % 256);
        image.rgb[i] = scattered ? (i * 2654435761u) & 0xFFFFFFu : ordered;
    }
    return image;
}

// Smooth shading with sensor-like noise: what a camera's 20-megapixel photo decodes to.
Image Photo(int width, int height, std::uint64_t seed) {
    Image image{width, height, {}};
    image.rgb.resize(static_cast<std::size_t>(width) * height);
    bench::SplitMix64 random{seed};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto noise = [&] { return static_cast<int>(random.Below(9)) - 4; };
            const int r = std::clamp(x * 255 / width + noise(), 0, 255);
            const int g = std::clamp(y * 255 / height + noise(), 0, 255);
            const int b = std::clamp((x + y) * 127 / (width + height) + 64 + noise(), 0, 255);
            image.rgb[static_cast<std::size_t>(y) * width + x] = std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
        }
    return image;
}

Image Flat(int width, int height, std::uint32_t colour) {
    return Image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour)};
}

// 256 colours in bands and blocks, for the GIF.
Image Banded(int width, int height) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.rgb.push_back(0x0F0F0Fu * static_cast<std::uint32_t>((x / 64 + y / 64) % 16) ^ (std::uint32_t((x / 7) % 16) << 20));
    return image;
}

void Save(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Child {
    double ms = 0;     // wall time
    double cpuMs = 0;  // user and system time of the process
    int status = -1;
};

// Runs a program with output to /dev/null; its wall time and CPU time.
Child RunProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = bench::Clock::now();
    Child child;
    const pid_t pid = fork();
    if (pid < 0) return child;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
    child.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

// The median wall time, or with `cpu` the median CPU time (what a single-threaded run costs
// whatever else the machine is doing).
double MedianMs(int runs, const std::vector<std::string>& arguments, bool cpu = false) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const Child c = RunProgram(arguments);
        if (c.status != 0) {
            std::fprintf(stderr, "%s failed (status %d)\n", arguments[0].c_str(), c.status);
            std::exit(1);
        }
        times.push_back(cpu ? c.cpuMs : c.ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median CPU time of this thread for work(), in ms: on a machine shared with other builds a wall
// clock mostly measures the waits for a core.
template <class Work>
double MedianCpuMs(int runs, Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        timespec start{}, stop{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stop);
        times.push_back((stop.tv_sec - start.tv_sec) * 1e3 + (stop.tv_nsec - start.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The peak resident memory of a program, in KiB, as GNU time reports it (its own child starts
// from a small process, so the figure is the program's alone); -1 without /usr/bin/time.
long PeakKiB(const fs::path& dir, const std::vector<std::string>& arguments) {
    if (access("/usr/bin/time", X_OK) != 0) return -1;
    const std::string report = (dir / "peak.txt").string();
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    if (RunProgram(timed).status != 0) return -1;
    std::ifstream in(report);
    long kib = -1;
    in >> kib;
    return kib;
}

bool HaveIdentify() { return std::system("command -v identify >/dev/null 2>&1") == 0; }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
#ifdef QUORVEL_BENCH_SANITIZED
    std::printf("warning: this build has sanitizers; the program's figures mean little\n");
#endif
    const std::string tool = QUORVEL_COUNT_EXE;
    // --- 1. The counting pass against one read pass, on pixels already decoded ---------------
    std::printf("1. counting pass vs one read pass, thread CPU time (table made once; first touch not included), median of %d\n", runs);
    Image all = AllColours(false);
    Image photo = Photo(5472, 3648, 1);
    core::ColorBitTable table;
    for (const Image* picture : {static_cast<const Image*>(&all), static_cast<const Image*>(&photo), static_cast<const Image*>(nullptr)}) {
        const Image scattered = picture ? Image{} : AllColours(true);
        if (!picture) picture = &scattered;
        const auto* bits = reinterpret_cast<const std::uint8_t*>(picture->rgb.data());
        const std::size_t n = picture->rgb.size();
        std::uint32_t distinct = 0;
        const double count = MedianCpuMs(runs, [&] {
            distinct = table.CountDistinct(bits, picture->width * 4, picture->width, picture->height);
        });
        const double read = MedianCpuMs(runs, [&] {
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += picture->rgb[i] & 0xFFFFFFu;
            bench::g_sink = bench::g_sink + sum;
        });
        std::printf("   %s %dx%d, %u colours: count %.1f ms, read %.1f ms, ratio %.2f\n",
                    picture == &all ? "all colours," : picture == &photo ? "photo," : "scattered all colours,",
                    picture->width, picture->height, distinct, count, read, count / read);
    }

    if (argc > 2 && std::string(argv[2]) == "pass") return 0;
    const fs::path dir = fs::temp_directory_path() / ("quorvel-count-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // --- 2. End to end, one picture at a time --------------------------------------------------
    std::printf("2. end to end, -j 1, CPU time of the process, median of %d runs per file\n", runs);
    const std::vector<std::pair<std::string, std::function<Bytes()>>> files = {
        {"all-colours-4096.png", [&] { return clitest::EncodePng(all); }},
        {"photo-20mp.jpg", [&] { return clitest::EncodeJpeg(photo, false, 90); }},
        {"flat-1920x1080.png", [&] { return clitest::EncodePng(Flat(1920, 1080, 0x3366CC)); }},
        {"banded-1920x1080.gif", [&] { return clitest::EncodeGif(Banded(1920, 1080)); }},
    };
    std::vector<std::string> paths;
    for (const auto& [name, encode] : files) {
        paths.push_back((dir / name).string());
        Save(paths.back(), encode());
    }
    // Given back before any child starts, so that its peak memory is its own.
    all.rgb = {};
    photo.rgb = {};
    const bool identify = HaveIdentify();
    double ourTotal = 0, theirTotal = 0;
    for (const auto& path : paths) {
        const double ours = MedianMs(runs, {tool, "-j", "1", path}, true);
        ourTotal += ours;
        std::printf("   %-24s ours %8.1f ms, file %6.1f MiB", fs::path(path).filename().c_str(), ours,
                    fs::file_size(path) / 1048576.0);
        if (identify) {
            const double theirs = MedianMs(std::min(runs, 3), {"identify", "-format", "%k", path}, true);
            theirTotal += theirs;
            std::printf(", identify %8.1f ms (%.1f x)", theirs, theirs / ours);
        }
        std::printf("\n");
    }
    if (identify) std::printf("   whole set: ours %.1f ms, identify %.1f ms, %.1f x\n", ourTotal, theirTotal, theirTotal / ourTotal);
    else std::printf("   identify is not installed: no comparison\n");

    // --- 3. Two pictures at a time against one --------------------------------------------------
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back((dir / ("set-" + std::to_string(i) + ".jpg")).string());
        Save(twenty.back(), clitest::EncodeJpeg(Photo(2400, 1600, 100 + i), false, 90));
    }
    std::vector<std::string> one = {tool, "-j", "1"}, two = {tool, "-j", "2"};
    one.insert(one.end(), twenty.begin(), twenty.end());
    two.insert(two.end(), twenty.begin(), twenty.end());
    const double j1 = MedianMs(runs, one), j2 = MedianMs(runs, two);
    std::printf("3. 20 JPEGs of 2400x1600, wall time: -j 1 %.1f ms, -j 2 %.1f ms, throughput %.2f x\n", j1, j2, j1 / j2);

    // --- 4. Peak memory against what the picture needs -------------------------------------------
    std::printf("4. peak resident memory of the whole process for one picture (GNU time), plain and with --top 10\n");
    for (const auto& path : paths) {
        std::printf("   %-24s %7.1f MiB, with --top %7.1f MiB\n", fs::path(path).filename().c_str(),
                    PeakKiB(dir, {tool, "-j", "1", path}) / 1024.0, PeakKiB(dir, {tool, "-j", "1", "--top", "10", path}) / 1024.0);
    }
    fs::remove_all(dir);
    return 0;
}
