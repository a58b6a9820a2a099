// quorvel-count: exact colour counts of many pictures at once, from a console.
#include "cli/Run.h"

int main(int argc, char** argv) { return cli::RunCount(argc, argv); }
