// The entry point every Windows test program shares (TestMain.cpp). Before the tests it makes the
// main thread what a GUI host's is: unhandled faults reported and ending the run, UTF-8 console
// output (Exception::what is UTF-8), the common controls registered, a single-threaded apartment
// with OLE. It then leaves out the tests the CPU emulator cannot run and names the test plug-ins'
// log file in the environment, which plug-in helpers inherit when they start.
//
// What a program needs beyond that is registered in its sources, each kind once, and runs in this
// order before the first test:
//     static const testsupport::PluginHostSetUp setUp([] { ... });  // support/PluginHostSetUp.cpp
//     static const testsupport::ProgramSetUp setUp([] { ... });     // the program's own
// so that a program which does not use the plug-in host does not link it.
#pragma once

namespace testsupport {

// The plug-in host's settings for the tests: registered by support/PluginHostSetUp.cpp alone.
struct PluginHostSetUp {
    explicit PluginHostSetUp(void (*prepare)());
};

// What one test program needs of its own (the application object, say).
struct ProgramSetUp {
    explicit ProgramSetUp(void (*prepare)());
};

}  // namespace testsupport
