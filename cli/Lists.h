// The pictures a run measures: named as arguments, read from lists, found in folders.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Measure.h"

namespace cli {

// The names of a list, one a line (a carriage return before the line's end dropped, empty lines
// skipped) or, with `nulSeparated`, ended by NUL bytes; each name's bytes are kept as they are.
std::vector<std::string> ReadNames(std::istream& in, bool nulSeparated);

// Whether `name` matches a shell pattern: `*` any run of characters, `?` any one, `[abc]`,
// `[a-z]` and `[!a-z]` one of a set; other characters stand for themselves (ASCII letters of
// either case alike with ignoreCase). Bytes are compared, so UTF-8 matches UTF-8.
bool MatchesPattern(std::string_view pattern, std::string_view name, bool ignoreCase);

// Which files a folder walk (-r) takes: with include patterns the files whose name matches one,
// without them those with a picture's extension; never a file or folder whose name matches an
// exclude pattern.
struct WalkFilter {
    std::vector<std::string> include, exclude;
};

// The pictures the names given stand for: a file as it is; with `recursive`, the files of a
// folder and its subfolders that `filter` takes, in name order (without it, a folder is one job
// that fails).
std::vector<Job> ListJobs(const std::vector<std::string>& names, bool recursive, const WalkFilter& filter = {});

}  // namespace cli
