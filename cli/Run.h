// The program: options, the list of pictures, measuring them on several threads, and writing
// the results in the order the pictures were named.
#pragma once

#include <string>
#include <vector>

#include "cli/Measure.h"

namespace cli {

// The pictures the arguments name: a file as it is; with `recursive`, the picture files of a
// folder and its subfolders in name order (without it, a folder is one job that fails).
std::vector<Job> ListJobs(const std::vector<std::string>& arguments, bool recursive);

// The whole program on arguments in UTF-8 (argv[0] first). Returns the exit status: 0 when every
// picture was measured, 1 when any failed, 2 for a usage error.
int RunCount(int argc, const char* const* argv);

}  // namespace cli
