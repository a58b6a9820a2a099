// The components test program's entry: the application object must exist before any window.
#include <gtest/gtest.h>

#include "platform/Controls.h"

#include "support/FaultReport.h"

int main(int argc, char** argv) {
    testsupport::ReportUnhandledFaults();
    platform::InitializeApplication();
    platform::Application->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
