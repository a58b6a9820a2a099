// The entry point every Windows test program shares (TestMain.cpp). Before the tests it makes the
// main thread what a GUI host's is: unhandled faults reported and ending the run, UTF-8 console
// output (Exception::what is UTF-8), the common controls registered, a single-threaded apartment
// with OLE. It then leaves out the tests the CPU emulator cannot run and, under that emulator,
// turns off the stack guard pages of plug-in calls and gives the plug-in helpers far longer to
// start and answer. It takes the helpers from the build's program folder, and names the test
// plug-ins' log file in the environment, which the helpers inherit.
//
// A program that needs more (the application object, say) registers it once in its sources:
//     static const testsupport::ProgramSetUp setUp([] { ... });
// It runs after the common set-up, before the first test.
#pragma once

#include <string>

namespace testsupport {

// The build's program folder (<build>\\app\\), where the plug-in helpers lie.
std::wstring BuildProgramFolder();

struct ProgramSetUp {
    explicit ProgramSetUp(void (*prepare)());
};

}  // namespace testsupport
