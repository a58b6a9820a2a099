// Entry point of the decoder plug-in's tests. The main thread is a single-threaded apartment, as
// a GUI host's is, so that the threads the COM tests start begin with no apartment at all.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "support/FaultReport.h"

int main(int argc, char** argv) {
    // A fault in the plug-in (a read past the guarded end of a test's data) ends the run at once.
    testsupport::ReportUnhandledFaults();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}
