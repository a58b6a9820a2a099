// Entry point of the decoder plug-in's tests. The main thread is a single-threaded apartment, as
// a GUI host's is, so that the threads the COM tests start begin with no apartment at all.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A fault in the plug-in (a read past the guarded end of a test's data) ends the run at once with
// the test's name, rather than with Wine starting a debugger that waits for ever.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\nFault 0x%08lX at %p in %s.%s\n", fault->ExceptionRecord->ExceptionCode,
                 fault->ExceptionRecord->ExceptionAddress, test ? test->test_suite_name() : "?", test ? test->name() : "?");
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(ReportFault);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}
