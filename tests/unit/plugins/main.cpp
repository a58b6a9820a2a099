// Entry point of the plug-in host's test program.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/Emulation.h"
#include "support/FaultReport.h"

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    // Messages are UTF-8 (Exception::what); let the console show the Japanese ones.
    SetConsoleOutputCP(CP_UTF8);
    testing::InitGoogleTest(&argc, argv);
    testsupport::LeaveOutWhatTheEmulatorCannotRun();
    return RUN_ALL_TESTS();
}
