// Calls into plug-in code that survive the plug-in crashing: a hardware fault that the plug-in
// leaves unhandled ends the call instead of the program.
#pragma once

#include <cstdint>

namespace plugins {

// What ended a call that faulted.
struct PluginFault {
    unsigned long code = 0;         // the exception code (0xC0000005 for an access violation, ...)
    const void* address = nullptr;  // the instruction that raised it
};

// The most arguments CallPlugin passes.
inline constexpr int MaxPluginArguments = 8;

// The fault code of a call refused before it was made (STATUS_INVALID_PARAMETER).
inline constexpr unsigned long PluginCallRefused = 0xC000000D;

// Calls the plug-in function `proc` (stdcall on 32-bit; the only convention on 64-bit) with
// `count` pointer-sized arguments (0..MaxPluginArguments) and returns true with its int result
// in `result`.
//
// If the call raises a hardware exception that the plug-in does not handle itself (access
// violation, illegal or privileged instruction, integer divide by zero or overflow, stack
// overflow, in-page error, misalignment, array bounds, a floating-point exception, a breakpoint
// or guard-page hit), the plug-in's frames are abandoned, the call ends there and the function
// returns false with `fault` filled. The plug-in's handlers, and those of the system functions
// it calls, see every exception first and keep working as usual.
//
// Whichever way the call ends, the caller gets back its own callee-saved registers, stack
// pointer, x87 control word and MXCSR (plug-ins change those), an empty x87 register stack with
// no pending exception, and a clear direction flag; on 32-bit also the SEH chain as it was, and
// its stack pointer even when the plug-in pops too few or too many argument bytes. After a stack
// overflow the stack's guard page is set again, so a later overflow is caught as well.
//
// Calls nest: the plug-in may call back into code that calls another plug-in. A null `proc`, a
// `count` out of range or missing `args` are refused: false, code PluginCallRefused, `proc` as
// the address. Never throws.
bool CallPlugin(const void* proc, const std::uintptr_t* args, int count, int& result, PluginFault& fault) noexcept;

// Whether CallPlugin sets a guard page on the calling thread's stack so that a plug-in's stack
// overflow is reported and caught. On unless turned off, as it should be on Windows and under
// Wine. A host running where a guard page on the stack is not reported as one (32-bit Wine under
// a user-mode CPU emulator, which reports every memory fault as an illegal instruction) turns it
// off before its first plug-in call: there the guard page would end the program the moment the
// stack grows into it, and a stack overflow cannot be caught anyway.
void SetStackGuardPages(bool on) noexcept;
bool StackGuardPages() noexcept;

}  // namespace plugins
