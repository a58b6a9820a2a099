// For the entry point of a Windows test program: a fault nothing handles ends the run at once,
// naming the test it happened in, rather than with Wine starting a debugger that waits for ever
// (under the CPU emulator the debugger cannot even attach, and the run would hang until its
// time-out).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

inline LONG WINAPI ReportUnhandledFault(EXCEPTION_POINTERS* fault) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\nFault 0x%08lX at %p in %s.%s\n", fault->ExceptionRecord->ExceptionCode,
                 fault->ExceptionRecord->ExceptionAddress, test ? test->test_suite_name() : "?", test ? test->name() : "?");
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline void ReportUnhandledFaults() { SetUnhandledExceptionFilter(ReportUnhandledFault); }

}  // namespace testsupport
