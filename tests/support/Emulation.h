// Tests that need hardware faults raised and handled as Windows does, and the run where that
// cannot be: 32-bit Wine under QEMU's user-mode emulator reports a deliberate access violation as
// an illegal instruction and cannot dispatch an exception through the handlers on the stack (even
// gtest's own report of a skipped test, which goes through OutputDebugString, ends the process
// there). The test command says so in QUORVEL_EMULATED_CPU, and such tests are then left out of
// the run before it starts, with the reason printed; they still run in the 64-bit run and on
// Windows.
//
// Declare each such test before its definition:
//     QUORVEL_NEEDS_HARDWARE_FAULTS(Suite, Name);
//     TEST(Suite, Name) { ... }
// and call testsupport::LeaveOutWhatTheEmulatorCannotRun() in main after InitGoogleTest.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline bool HardwareFaultsUnavailable() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"QUORVEL_EMULATED_CPU", value, 8) > 0;
}

inline std::vector<std::string>& TestsNeedingHardwareFaults() {
    static std::vector<std::string> names;
    return names;
}

struct NeedsHardwareFaults {
    explicit NeedsHardwareFaults(const char* fullName) { TestsNeedingHardwareFaults().push_back(fullName); }
};

inline void LeaveOutWhatTheEmulatorCannotRun() {
    if (!HardwareFaultsUnavailable() || TestsNeedingHardwareFaults().empty()) return;
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    for (std::size_t i = 0; i < TestsNeedingHardwareFaults().size(); ++i) {
        const std::string& name = TestsNeedingHardwareFaults()[i];
        filter += (i ? ":" : "") + name;
        std::printf("Left out: %s (hardware faults cannot be raised under the CPU emulator this run uses)\n",
                    name.c_str());
    }
    std::fflush(stdout);
    GTEST_FLAG_SET(filter, filter);
}

}  // namespace testsupport

#define QUORVEL_NEEDS_HARDWARE_FAULTS(suite, name)                                                     \
    static const testsupport::NeedsHardwareFaults quorvel_needs_hardware_faults_##suite##_##name(#suite \
                                                                                                 "." #name)
