// The console tool's speed and memory: the bit table's counting pass against one read of the
// pixels; the program end to end, one thread, against decoding alone (the same decoders in a child
// of this program, every row given to a sink that does nothing) for photos and a set of icons; 30 photos
// at the default -j against -j 4 with the peak memory beside the memory budget; ImageMagick's
// `identify -format %k` on the photos when it is installed; and the peak memory per picture.
// Pictures are generated. Prints figures; run it from a build without sanitizers:
//   <build>/bench/count_bench [runs] [pass|keep] [--photos DIR]
// "pass": only the first part, which needs no files; "keep": the pictures are kept, and their
// folder named, for profiling; --photos: real photos instead of generated ones, the JPEGs found in
// DIR (e.g. /usr/share/backgrounds/mate from Debian's mate-backgrounds), up to 30, repeated to
// make 30, the largest of them also as a PNG.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "cli/Decode.h"
#include "cli/MemoryBudget.h"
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

// "WIDTHxHEIGHT" of a picture, as its headers announce it.
std::string Photo0Size(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = cli::ReadWholeFile(path);
    const auto size = cli::Announce(bytes.data(), bytes.size());
    return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "of unknown size";
}

bool HaveIdentify() { return std::system("command -v identify >/dev/null 2>&1") == 0; }

// Takes the rows and does nothing with them: what decoding alone costs.
class NullSink final : public cli::RowSink {
public:
    void Begin(const cli::PictureInfo&) override {}
    void Rows(std::int32_t, const std::uint8_t*, std::ptrdiff_t, std::int32_t) override {}
};

// What the benchmark runs as a child of its own to decode alone: the files read and decoded as the
// tool reads and decodes them, with a process's start and end, and no count.
int DecodeOnly(int argc, char** argv) {
    NullSink sink;
    for (int i = 2; i < argc; ++i) cli::DecodeFileRows(argv[i], sink);
    return 0;
}

// Median CPU time of a child that reads and decodes the files alone.
double DecodeAloneMs(int runs, const std::vector<std::string>& paths) {
    std::vector<std::string> arguments = {"/proc/self/exe", "--decode-only"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return MedianMs(runs, arguments, true);
}

// Up to 30 JPEGs of a folder and its subfolders, largest first.
std::vector<fs::path> PhotosIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (it->is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
    if (found.size() > 30) found.resize(30);
    return found;
}

// Small pictures as an icon theme has them: a few sizes, RGBA with transparent corners, a
// handful of colours in shapes.
Bytes Icon(int index) {
    static constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    const int size = kSizes[index % 8];
    std::vector<std::uint32_t> words;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int dx = 2 * x - size, dy = 2 * y - size;
            const bool inside = dx * dx + dy * dy < size * size;
            const std::uint32_t shade = static_cast<std::uint32_t>((x * 4 / size + y * 3 / size + index) % 6);
            words.push_back(inside ? 0xFF000000u | (0x203040u + 0x1F0F07u * shade) : 0x00FFFFFFu);
        }
    return clitest::EncodePngRgba(size, size, words);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--decode-only") return DecodeOnly(argc, argv);
    int runs = 5;
    bool passOnly = false, keep = false;
    fs::path photoFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "pass") passOnly = true;
        else if (a == "keep") keep = true;
        else if (a == "--photos" && i + 1 < argc) photoFolder = argv[++i];
        else runs = std::max(1, std::atoi(a.c_str()));
    }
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

    if (passOnly) return 0;
    const fs::path dir = fs::temp_directory_path() / ("quorvel-count-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // --- 2. End to end, one thread, against decoding alone ---------------------------------------
    std::printf("2. end to end with -j 1 vs reading and decoding alone in a process of its own (this program's\n"
                "   --decode-only), CPU time of each process with its start and exit, median of %d\n", runs);
    // The photos: generated, or the real ones of --photos, the largest of which is also made a PNG.
    const std::vector<fs::path> realPhotos = photoFolder.empty() ? std::vector<fs::path>{} : PhotosIn(photoFolder);
    if (!photoFolder.empty() && realPhotos.empty()) {
        std::fprintf(stderr, "no JPEG in %s\n", photoFolder.c_str());
        return 1;
    }
    const fs::path photoJpeg = realPhotos.empty() ? dir / "photo-20mp.jpg" : realPhotos.front();
    const fs::path photoPng = dir / (photoJpeg.stem().string() + ".png");
    if (realPhotos.empty()) Save(photoJpeg, clitest::EncodeJpeg(photo, false, 90));
    {
        const cli::Pixels decoded = cli::DecodeFile(photoJpeg);
        Image asPng{decoded.width, decoded.height, {}};
        for (std::int32_t y = 0; y < decoded.height; ++y)
            for (std::int32_t x = 0; x < decoded.width; ++x) asPng.rgb.push_back(decoded.At(x, y) & 0xFFFFFFu);
        Save(photoPng, clitest::EncodePng(asPng));
    }
    const std::string photoSize = Photo0Size(photoJpeg);
    const fs::path icons = dir / "icons";
    fs::create_directories(icons);
    std::vector<std::string> iconPaths;
    for (int i = 0; i < 2000; ++i) {
        iconPaths.push_back((icons / ("icon-" + std::to_string(i) + ".png")).string());
        Save(iconPaths.back(), Icon(i));
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> sets = {
        {"JPEG photo " + photoSize, {photoJpeg.string()}},
        {"the same as PNG", {photoPng.string()}},
        {"2,000 PNG icons 16-256 px", iconPaths},
    };
    for (const auto& [name, set] : sets) {
        std::vector<std::string> arguments = {tool, "-j", "1"};
        arguments.insert(arguments.end(), set.begin(), set.end());
        const double ours = MedianMs(runs, arguments, true), alone = DecodeAloneMs(runs, set);
        std::printf("   %-32s end to end %8.1f ms, decoding alone %8.1f ms, ratio %.2f\n", name.c_str(), ours, alone,
                    ours / alone);
    }

    // --- 3. 30 photos: the default -j against -j 4, inside the memory budget --------------------
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) {
        if (!realPhotos.empty()) {
            thirty.push_back(realPhotos[static_cast<std::size_t>(i) % realPhotos.size()].string());
            continue;
        }
        thirty.push_back((dir / ("set-" + std::to_string(i) + ".jpg")).string());
        Save(thirty.back(), clitest::EncodeJpeg(Photo(5472, 3648, 100 + i), false, 90));
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("3. 30 JPEG photos (%s), wall time median of %d and peak resident memory (GNU time);\n"
                "   default -j is %u here, the default budget %.0f MiB (half of the machine's memory)\n",
                realPhotos.empty() ? "generated, 5472x3648" : photoFolder.c_str(), runs, cores,
                cli::DefaultMemoryBudget() / 1048576.0);
    const auto withSet = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tool);
        arguments.insert(arguments.end(), thirty.begin(), thirty.end());
        return arguments;
    };
    const double atDefault = MedianMs(runs, withSet({})), atFour = MedianMs(runs, withSet({"-j", "4"}));
    const double inBudget = MedianMs(runs, withSet({"--memory", "200M"}));
    std::printf("   default -j %8.1f ms, peak %7.1f MiB\n", atDefault, PeakKiB(dir, withSet({})) / 1024.0);
    std::printf("   -j 4       %8.1f ms, peak %7.1f MiB; default / -j 4 = %.2f\n", atFour,
                PeakKiB(dir, withSet({"-j", "4"})) / 1024.0, atDefault / atFour);
    std::printf("   --memory 200M (default -j) %8.1f ms, peak %7.1f MiB\n", inBudget,
                PeakKiB(dir, withSet({"--memory", "200M"})) / 1024.0);
    if (HaveIdentify()) {
        std::vector<std::string> identify = {"identify", "-format", "%k\n"};
        identify.insert(identify.end(), thirty.begin(), thirty.end());
        const double theirs = MedianMs(1, identify);
        std::printf("   ImageMagick identify -format %%k, one run: %.1f ms, %.1f x the default -j\n", theirs, theirs / atDefault);
    } else {
        std::printf("   identify is not installed: no comparison\n");
    }
    photo.rgb = {};
    all.rgb = {};

    // --- 4. Peak memory against what the picture needs -------------------------------------------
    std::printf("4. peak resident memory of the whole process for one picture (GNU time), plain and with --top 10\n");
    const std::vector<std::pair<std::string, std::function<Bytes()>>> files = {
        {"all-colours-4096.png", [] { return clitest::EncodePng(AllColours(false)); }},
        {"flat-1920x1080.png", [] { return clitest::EncodePng(Flat(1920, 1080, 0x3366CC)); }},
        {"banded-1920x1080.gif", [] { return clitest::EncodeGif(Banded(1920, 1080)); }},
    };
    std::vector<std::string> paths = {photoJpeg.string(), photoPng.string()};
    for (const auto& [name, encode] : files) {
        paths.push_back((dir / name).string());
        Save(paths.back(), encode());
    }
    for (const auto& path : paths) {
        std::printf("   %-24s %7.1f MiB, with --top %7.1f MiB\n", fs::path(path).filename().c_str(),
                    PeakKiB(dir, {tool, "-j", "1", path}) / 1024.0, PeakKiB(dir, {tool, "-j", "1", "--top", "10", path}) / 1024.0);
    }
    if (keep) std::printf("pictures kept in %s\n", dir.c_str());
    else fs::remove_all(dir);
    return 0;
}
