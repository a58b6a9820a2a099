// Lists of pictures: names from a stream, shell patterns, folder walks.
#include "cli/Lists.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "cli/Console.h"
#include "cli/Decode.h"

namespace cli {

// A last name without an end mark still counts, since getline succeeds whenever it took characters
// before the stream ended.
std::vector<std::string> ReadNames(std::istream& in, bool nulSeparated) {
    std::vector<std::string> names;
    const char end = nulSeparated ? '\0' : '\n';
    for (std::string name; std::getline(in, name, end);) {
        // One carriage return at most goes, and a line holding nothing else becomes empty and is
        // skipped below. Between NULs it stays, as part of the name.
        if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

namespace {

char Folded(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At pattern[at] == '[': whether c is in the set, and where the set ends (npos when the set has
// no end: the '[' then stands for itself).
std::size_t MatchSet(std::string_view pattern, std::size_t at, char c, bool ignoreCase, bool& in) {
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    in = false;
    // The first member is taken even when it is ']', so "[]a]" holds ']' and 'a'.
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = Folded(pattern[i], ignoreCase), high = low;
        // A '-' just before the closing ']' makes no range: "[a-]" holds 'a' and '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = Folded(pattern[i + 2], ignoreCase);
            i += 3;
        } else {
            ++i;
        }
        const char folded = Folded(c, ignoreCase);
        // No break on a hit: the walk must still reach the closing bracket to return where the
        // pattern goes on.
        if (low <= folded && folded <= high) in = true;
    }
    // The set never closed, so the caller must test for npos before it looks at `in`.
    if (i >= pattern.size()) return std::string_view::npos;
    in = in != negated;
    return i + 1;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name, bool ignoreCase) {
    // Greedy with one point to return to: the last '*' and the name position it stood for.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; each later failure makes it take one byte more.
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p, ++n;
                continue;
            }
            if (pattern[p] == '[') {
                bool in = false;
                const std::size_t next = MatchSet(pattern, p, name[n], ignoreCase, in);
                if (next != std::string_view::npos) {
                    if (in) {
                        p = next, ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p, ++n;
                    continue;
                }
            } else if (Folded(pattern[p], ignoreCase) == Folded(name[n], ignoreCase)) {
                ++p, ++n;
                continue;
            }
        }
        // Reached on a mismatch or when the pattern is used up too early. "*ab" on "aab" fails at
        // the second 'a', comes back with starN 1 and then matches.
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so only stars may be left over: "ab" on "a" stops at 1 of 2 and fails.
    return p == pattern.size();
}

namespace {

// An empty list matches nothing, so without exclude patterns no entry is dropped.
bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return MatchesPattern(pattern, name, FileNamesIgnoreCase()); });
}

}  // namespace

std::vector<Job> ListJobs(const std::vector<std::string>& names, bool recursive, const WalkFilter& filter) {
    std::vector<Job> jobs;
    jobs.reserve(names.size());
    for (const std::string& name : names) {
        std::filesystem::path path = PathFromArgument(name);
        std::error_code error;
        // A path that is missing or can't be queried also becomes a job, and its failure shows
        // when it is measured. Names given directly skip the filter.
        if (!recursive || !std::filesystem::is_directory(path, error)) {
            jobs.push_back({std::move(path), name, {}});
            continue;
        }
        std::vector<std::filesystem::path> found;
        // Links to folders are not followed: a link to a parent would never end.
        std::filesystem::recursive_directory_iterator it(path, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::string own = NameText(it->path());
            std::error_code typeError;
            // The separate error code keeps one unreadable entry from ending the walk.
            if (it->is_directory(typeError)) {
                // This holds for the next increment only, so it must come before the loop steps
                // on.
                if (AnyMatches(filter.exclude, own)) it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(typeError) || AnyMatches(filter.exclude, own)) continue;
            if (filter.include.empty() ? HasPictureExtension(it->path()) : AnyMatches(filter.include, own))
                found.push_back(it->path());
        }
        // Directory iteration has no specified order; sorting makes it repeatable within each
        // folder given.
        std::sort(found.begin(), found.end());
        for (auto& file : found) jobs.push_back({file, DisplayPath(file), {}});
        // Files found before the failure keep their jobs; this extra one carries the error, which
        // MeasureFile reports without reading anything.
        if (error) jobs.push_back({path, name, "cannot read the folder: " + error.message()});
    }
    return jobs;
}

}  // namespace cli
