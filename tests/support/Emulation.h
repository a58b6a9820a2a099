// Tests that cannot run under the CPU emulator, and the run where that is. 32-bit Wine under QEMU's
// user-mode emulator reports a deliberate access violation as an illegal instruction and cannot
// dispatch an exception through the handlers on the stack (even gtest's own report of a skipped
// test, which goes through OutputDebugString, ends the process there). The test command says so in
// QUORVEL_EMULATED_CPU, and such tests are then left out of the run before it starts, with the
// reason printed; they still run in the 64-bit run and on Windows.
//
// Declare each such test before its definition:
//     QUORVEL_NEEDS_HARDWARE_FAULTS(Suite, Name);
//     TEST(Suite, Name) { ... }
// (or QUORVEL_NOT_UNDER_EMULATOR(Suite, Name, "reason") for another reason). The test programs'
// shared entry (TestMain.cpp) calls testsupport::LeaveOutWhatTheEmulatorCannotRun() after
// InitGoogleTest.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// Whether this run is under the CPU emulator, as the test command says.
inline bool UnderCpuEmulator() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"QUORVEL_EMULATED_CPU", value, 8) > 0;
}

// Whether the system is Wine, which keeps some of Windows' limits only in name.
inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct LeftOutTest {
    std::string name;
    const char* reason;
};

inline std::vector<LeftOutTest>& TestsLeftOutUnderEmulator() {
    static std::vector<LeftOutTest> tests;
    return tests;
}

struct NotUnderEmulator {
    NotUnderEmulator(const char* fullName, const char* reason) { TestsLeftOutUnderEmulator().push_back({fullName, reason}); }
};

inline void LeaveOutWhatTheEmulatorCannotRun() {
    if (!UnderCpuEmulator() || TestsLeftOutUnderEmulator().empty()) return;
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    for (std::size_t i = 0; i < TestsLeftOutUnderEmulator().size(); ++i) {
        const LeftOutTest& test = TestsLeftOutUnderEmulator()[i];
        filter += (i ? ":" : "") + test.name;
        std::printf("Left out: %s (%s)\n", test.name.c_str(), test.reason);
    }
    std::fflush(stdout);
    GTEST_FLAG_SET(filter, filter);
}

}  // namespace testsupport

#define QUORVEL_NOT_UNDER_EMULATOR(suite, name, reason) \
    static const testsupport::NotUnderEmulator quorvel_not_under_emulator_##suite##_##name(#suite "." #name, reason)
#define QUORVEL_NEEDS_HARDWARE_FAULTS(suite, name) \
    QUORVEL_NOT_UNDER_EMULATOR(suite, name, "hardware faults cannot be raised under the CPU emulator this run uses")
