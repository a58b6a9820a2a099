// The program: options, the list of pictures, measuring them on several threads, and writing
// the results in the order the pictures were named.
#pragma once

namespace cli {

// The exit statuses, in this order of precedence: a usage error; a picture that could not be
// measured (or results that could not be written); a picture over the colour budget; all well.
inline constexpr int kStatusOk = 0, kStatusFailed = 1, kStatusUsage = 2, kStatusOverBudget = 3;

// The whole program on arguments in UTF-8 (argv[0] first). Returns the exit status.
int RunCount(int argc, const char* const* argv);

}  // namespace cli
