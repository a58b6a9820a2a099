// Entry point of the test plug-ins' own sanity test.
#include <gtest/gtest.h>

#include "support/Emulation.h"
#include "support/FaultReport.h"

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    testing::InitGoogleTest(&argc, argv);
    testsupport::LeaveOutWhatTheEmulatorCannotRun();
    return RUN_ALL_TESTS();
}
