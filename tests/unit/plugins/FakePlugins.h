// Stand-ins for plug-in exports, built into the test program: well-behaved ones, ones that fault
// in each way a broken plug-in does, and ones that break the calling convention.
#pragma once

#include <windows.h>

#include <cstdint>

#include "abi/SusieApi.h"

extern "C" {

// Each argument is a digit times ArgumentSpread; FakeSumN answers the digits as a decimal number,
// argument 1 in the ones place, or -1 when an argument is not a whole multiple (cut to 32 bits,
// or taken from the wrong place).
int WINAPI FakeSum0();
int WINAPI FakeSum1(std::uintptr_t);
int WINAPI FakeSum2(std::uintptr_t, std::uintptr_t);
int WINAPI FakeSum3(std::uintptr_t, std::uintptr_t, std::uintptr_t);
int WINAPI FakeSum4(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
int WINAPI FakeSum5(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
int WINAPI FakeSum6(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
int WINAPI FakeSum7(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                    std::uintptr_t);
int WINAPI FakeSum8(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                    std::uintptr_t, std::uintptr_t);

// Faults, each at the instruction labelled with its name and "At".
int WINAPI FakeWriteNull();
int WINAPI FakeIllegal();
int WINAPI FakePrivileged();
int WINAPI FakeDivideByZero();
int WINAPI FakeBreakpoint();
int WINAPI FakeSseTrap();  // divides by zero with that SSE exception unmasked
extern char FakeWriteNullAt[], FakeIllegalAt[], FakePrivilegedAt[], FakeDivideByZeroAt[], FakeBreakpointAt[],
    FakeSseTrapAt[];

// Writes through a null pointer `depth` calls deep.
int WINAPI FakeFaultDeep(std::uintptr_t depth);
// Recurses until the stack runs out.
int WINAPI FakeRecurseForever(std::uintptr_t depth);

// Overwrites every callee-saved register (on i686 ebp only when it faults) and sets the
// direction flag; then writes through a null pointer (at FakeClobberAt) if `fault`, else returns 42.
int WINAPI FakeClobber(std::uintptr_t fault);
extern char FakeClobberAt[];

// Sets another x87 control word (rounding, precision, unmasked exceptions) and MXCSR (rounding,
// flush to zero, divide by zero unmasked) and divides by zero on the x87, leaving the exception
// pending and a value on the x87 stack. Returns 31 if not `trap`; if `trap`, a wait raises it.
int WINAPI FakeTamperFpu(std::uintptr_t trap);

// Faults and handles the fault itself through its own exception handler; returns 77.
int WINAPI FakeHandlesOwnFault();
// IsBadReadPtr(address, 4): 1 if the system finds the address unreadable (it finds out by
// faulting and handling that itself), else 0.
int WINAPI FakeProbe(std::uintptr_t address);

// Calls progress(2, 3, data), then writes through a null pointer if `faultAfter`; returns 1000 plus
// the callback's answer.
int WINAPI FakeCallsBack(SusieProgressCallback progress, SusieUserValue data, std::uintptr_t faultAfter);

#if defined(__i386__)
// cdecl: pops no argument bytes on return.
int __cdecl FakeCdeclSum2(std::uintptr_t, std::uintptr_t);
// Links an SEH record whose handler passes every exception on, then writes through a null pointer
// (at FakeFaultInsideSehFrameAt) without unlinking it.
int WINAPI FakeFaultInsideSehFrame();
extern char FakeFaultInsideSehFrameAt[];
#endif

// Runs call(context) with a known value in every callee-saved register (x86_64: rbx, rbp, rsi,
// rdi, r12-r15 as bits 0-7, xmm6-xmm15 as bits 8-17; i686: ebx, ebp, esi, edi as bits 0-3) and
// answers a mask of those that came back different, with bit 31 for a set direction flag.
unsigned quorvel_test_registers_survive(void (*call)(void*), void* context);
}

inline constexpr std::uintptr_t ArgumentSpread = static_cast<std::uintptr_t>(0x0101010101010101ull);
