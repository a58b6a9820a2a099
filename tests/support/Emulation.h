// Whether the test program runs where hardware faults cannot be raised on purpose: 32-bit Wine under
// QEMU's user-mode emulator reports a deliberate access violation as an illegal instruction and
// skips every exception handler but the last. The test command says so in QUORVEL_EMULATED_CPU.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace testsupport {

inline bool HardwareFaultsUnavailable() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"QUORVEL_EMULATED_CPU", value, 8) > 0;
}

}  // namespace testsupport

// For a test that makes code fault on purpose: skipped, with the reason, where that cannot work.
#define QUORVEL_SKIP_WITHOUT_HARDWARE_FAULTS()                                                              \
    do {                                                                                                     \
        if (testsupport::HardwareFaultsUnavailable())                                                        \
            GTEST_SKIP() << "hardware faults cannot be raised under the CPU emulator this run uses";         \
    } while (0)
