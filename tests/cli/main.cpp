// Entry point of the Windows console tool's test program.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/FaultReport.h"

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    SetConsoleOutputCP(CP_UTF8);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
