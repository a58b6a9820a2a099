// Tests of CallPlugin: arguments and results, faults of every kind and what the caller gets back
// after them, faults the plug-in or the system handles itself, callbacks and nested calls, stack
// overflow, and on i686 wrong argument pops and a plug-in's dead SEH records.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/Emulation.h"
#include "FakePlugins.h"
#include "helperprotocol/PluginCall.h"

using plugins::CallPlugin;
using plugins::PluginFault;

namespace {

// Deduces the exact function type, calling convention included, so one helper serves all the
// fakes. The cast has to be reinterpret_cast, because a function pointer does not convert to a
// data pointer in any milder way.
template <class F>
const void* Proc(F* function) {
    return reinterpret_cast<const void*>(function);
}

// The expected results read the digits from the last argument to the first: Arg(1), Arg(2), Arg(3)
// must give 321. An argument that is lost or lands in another's place therefore shows in the
// number itself.
std::uintptr_t Arg(int digit) { return static_cast<std::uintptr_t>(digit) * ArgumentSpread; }

// The two floating-point control registers a plug-in can change. MXCSR also holds the sticky SSE
// exception flags, so comparing it whole demands that those come back unchanged too, not only the
// masks and the rounding mode.
struct FpControl {
    std::uint16_t x87 = 0;
    std::uint32_t mxcsr = 0;
};

FpControl ReadFpControl() {
    FpControl state;
    // fnstcw is the form that does not wait for the x87 unit, so a pending exception is not raised
    // here while the state is only being read.
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(state.x87), "=m"(state.mxcsr));
    return state;
}

// No value left on the x87 register stack and no exception pending that the next x87
// instruction of ours would raise.
bool X87IsClean() {
    // The 28-byte environment that fnstenv stores in 32-bit and 64-bit code: three 16-bit words,
    // each padded to 32 bits, then four 32-bit words. The order and sizes must stay as they are,
    // since the instruction writes them blindly.
    struct {
        std::uint16_t control, unused1, status, unused2, tags, unused3;
        std::uint32_t pointers[4];
    } environment;
    // fnstenv masks every x87 exception; fldenv puts the control word back.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    // The tag word has two bits for each of the eight registers, and 11 means empty, so 0xFFFF is
    // an empty stack. Bit 7 of the status word is the error summary, set while an unmasked
    // exception is pending.
    return environment.tags == 0xFFFF && (environment.status & 0x80) == 0;
}

// The outcome of one CallPlugin call. The tests look at result after a call that returned and at
// fault after one that did not; the other member then says nothing.
struct Call {
    bool returned = false;
    int result = 0;
    PluginFault fault;
};

// Calls through CallPlugin with known values in the callee-saved registers and checks that the
// caller gets its whole state back: those registers, a clear direction flag, its floating-point
// control words, and a clean x87 unit.
Call CallChecked(const void* proc, std::vector<std::uintptr_t> args) {
    // Carries the call through the untyped context pointer, since the lambda below captures
    // nothing. It refers to args instead of copying them, which is enough because the call is over
    // before CallChecked returns.
    struct Job {
        const void* proc;
        std::vector<std::uintptr_t>& args;
        Call call;
    } job{proc, args, {}};
    const FpControl before = ReadFpControl();
    const unsigned changed = quorvel_test_registers_survive(
        [](void* context) {
            Job& j = *static_cast<Job*>(context);
            j.call.returned = CallPlugin(j.proc, j.args.data(), static_cast<int>(j.args.size()), j.call.result,
                                         j.call.fault);
        },
        &job);
    EXPECT_EQ(changed, 0u) << "mask of callee-saved registers that came back changed (bit 31: direction flag)";
    const FpControl after = ReadFpControl();
    EXPECT_EQ(after.x87, before.x87);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
    EXPECT_TRUE(X87IsClean());
    return job.call;
}

// Kept out of line so that the throw has a frame of its own and catching it makes the unwinder
// walk from one frame to another.
[[noreturn]] __attribute__((noinline)) void ThrowRuntimeError() { throw std::runtime_error("thrown"); }

// What must hold after any fault: plug-ins can be called (and fault, where faults can be raised)
// again, C++ exceptions unwind, floating point runs with its masked defaults.
void ExpectProgramStillWorks() {
    const Call normal = CallChecked(Proc(FakeSum2), {Arg(1), Arg(2)});
    EXPECT_TRUE(normal.returned);
    EXPECT_EQ(normal.result, 21);
    if (!testsupport::UnderCpuEmulator()) {
        const Call faulting = CallChecked(Proc(FakeWriteNull), {});
        EXPECT_FALSE(faulting.returned);
        EXPECT_EQ(faulting.fault.code, STATUS_ACCESS_VIOLATION);
    }
    EXPECT_THROW(ThrowRuntimeError(), std::runtime_error);
    // volatile keeps the division from being worked out at compile time. With the zero-divide
    // exception masked it gives infinity; if a plug-in's unmasked control word had stayed behind,
    // it would trap here.
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
}

}  // namespace

TEST(CallPlugin, PassesEveryArgumentInItsPlaceAndReturnsTheResult) {
    const struct {
        const void* proc;
        int expected;
    } cases[] = {
        {Proc(FakeSum0), 0},     {Proc(FakeSum1), 1},        {Proc(FakeSum2), 21},
        {Proc(FakeSum3), 321},   {Proc(FakeSum4), 4321},     {Proc(FakeSum5), 54321},
        {Proc(FakeSum6), 654321}, {Proc(FakeSum7), 7654321}, {Proc(FakeSum8), 87654321},
    };
    // The count is also the index into cases, so the table needs an entry for every count up to
    // MaxPluginArguments. At count 0 the vector is empty and its data() may be null, which
    // CallPlugin has to accept.
    for (int count = 0; count <= plugins::MaxPluginArguments; ++count) {
        SCOPED_TRACE(count);
        std::vector<std::uintptr_t> args;
        for (int i = 1; i <= count; ++i) args.push_back(Arg(i));
        const Call call = CallChecked(cases[count].proc, args);
        EXPECT_TRUE(call.returned);
        EXPECT_EQ(call.result, cases[count].expected);
    }
}

TEST(CallPlugin, RefusesACallItCannotMake) {
    // One element longer than the limit, so that the case with too many arguments still points at
    // real memory and is refused for its count alone.
    const std::uintptr_t args[plugins::MaxPluginArguments + 1] = {};
    const struct {
        const char* name;
        const void* proc;
        const std::uintptr_t* args;
        int count;
    } cases[] = {
        {"no function", nullptr, args, 0},
        {"negative count", Proc(FakeSum0), args, -1},
        {"too many arguments", Proc(FakeSum8), args, plugins::MaxPluginArguments + 1},
        {"no arguments given", Proc(FakeSum1), nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no refused call may overwrite: finding -5 again at the end shows that the
        // result was left alone.
        int result = -5;
        PluginFault fault;
        EXPECT_FALSE(CallPlugin(c.proc, c.args, c.count, result, fault));
        EXPECT_EQ(fault.code, plugins::PluginCallRefused);
        EXPECT_EQ(fault.address, c.proc);
        EXPECT_EQ(result, -5);
    }
}

QUORVEL_NEEDS_HARDWARE_FAULTS(CallPlugin, EndsTheCallAtAFaultThePluginLeavesUnhandled);
TEST(CallPlugin, EndsTheCallAtAFaultThePluginLeavesUnhandled) {
    const struct {
        const char* name;
        const void* proc;
        std::vector<std::uintptr_t> args;
        std::vector<DWORD> codes;  // Windows reports SSE traps as multiple traps, Wine by their kind
        const void* at;            // where it faults; null where the system reports another address
    } cases[] = {
        {"write through null", Proc(FakeWriteNull), {}, {STATUS_ACCESS_VIOLATION}, FakeWriteNullAt},
        {"illegal instruction", Proc(FakeIllegal), {}, {STATUS_ILLEGAL_INSTRUCTION}, FakeIllegalAt},
        {"privileged instruction", Proc(FakePrivileged), {}, {STATUS_PRIVILEGED_INSTRUCTION}, FakePrivilegedAt},
        {"integer divide by zero", Proc(FakeDivideByZero), {}, {STATUS_INTEGER_DIVIDE_BY_ZERO}, FakeDivideByZeroAt},
        {"breakpoint", Proc(FakeBreakpoint), {}, {STATUS_BREAKPOINT}, FakeBreakpointAt},
        {"unmasked SSE divide by zero", Proc(FakeSseTrap), {}, {STATUS_FLOAT_MULTIPLE_TRAPS, STATUS_FLOAT_DIVIDE_BY_ZERO},
         FakeSseTrapAt},
        {"unmasked x87 divide by zero", Proc(FakeTamperFpu), {1}, {STATUS_FLOAT_DIVIDE_BY_ZERO}, nullptr},
        {"fault 20 calls deep", Proc(FakeFaultDeep), {20}, {STATUS_ACCESS_VIOLATION}, nullptr},
        {"fault with every callee-saved register overwritten", Proc(FakeClobber), {1}, {STATUS_ACCESS_VIOLATION},
         FakeClobberAt},
    };
    // The same fakes appear in the next test with argument 0, where they return; the 1 passed here
    // makes FakeClobber and FakeTamperFpu fault instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = CallChecked(c.proc, c.args);
        EXPECT_FALSE(call.returned);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), call.fault.code), c.codes.end())
            << "code " << std::hex << call.fault.code;
        if (c.at != nullptr) {
            EXPECT_EQ(call.fault.address, c.at);
        }
        // Runs after each case and not once at the end, so that damage left by a fault is reported
        // under the name of the case that caused it.
        ExpectProgramStillWorks();
    }
}

// The real checks are those inside CallChecked, which compares registers, direction flag and
// control words. The results 42 and 31 only show that the plug-in ran to its end.
TEST(CallPlugin, GivesTheCallerItsStateBackWhenThePluginReturnsWithoutRestoringIt) {
    const struct {
        const char* name;
        const void* proc;
        int expected;
    } cases[] = {
        {"callee-saved registers and direction flag", Proc(FakeClobber), 42},
        {"x87 and SSE control, pending x87 exception", Proc(FakeTamperFpu), 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = CallChecked(c.proc, {0});
        EXPECT_TRUE(call.returned);
        EXPECT_EQ(call.result, c.expected);
    }
    ExpectProgramStillWorks();
}

QUORVEL_NEEDS_HARDWARE_FAULTS(CallPlugin, LeavesFaultsThatThePluginOrTheSystemHandlesToThem);
TEST(CallPlugin, LeavesFaultsThatThePluginOrTheSystemHandlesToThem) {
    // Reserved but not committed, so any read of it faults. IsBadReadPtr handles that fault itself
    // and answers 1, which it can do only if CallPlugin lets existing handlers have the fault
    // before it ends the call.
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    const int readable = 0;
    const struct {
        const char* name;
        const void* proc;
        std::vector<std::uintptr_t> args;
        int expected;
    } cases[] = {
        {"plug-in's own handler", Proc(FakeHandlesOwnFault), {}, 77},
        {"IsBadReadPtr on a page that is not there", Proc(FakeProbe), {reinterpret_cast<std::uintptr_t>(reserved)}, 1},
        {"IsBadReadPtr on readable memory", Proc(FakeProbe), {reinterpret_cast<std::uintptr_t>(&readable)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = CallChecked(c.proc, c.args);
        EXPECT_TRUE(call.returned);
        EXPECT_EQ(call.result, c.expected);
    }
    // The size must be 0 with MEM_RELEASE. The loop above uses only EXPECT, so a failing case does
    // not skip this line.
    VirtualFree(reserved, 0, MEM_RELEASE);
}

namespace {

// Must let nothing escape: it is noexcept, so an exception that got past the handler would end the
// program instead of unwinding into the plug-in's frames.
int WINAPI CallbackThatThrowsAndCatches(int num, int denom, SusieUserValue) noexcept {
    try {
        ThrowRuntimeError();
    } catch (const std::runtime_error&) {
        return num + denom;
    }
}

// Calls a faulting plug-in from inside the callback; `data` is where the inner call's outcome goes.
int WINAPI CallbackThatCallsAPlugin(int, int, SusieUserValue data) noexcept {
    Call& inner = *reinterpret_cast<Call*>(data);
    // Runs while the outer CallPlugin is still active on this thread. The inner fault must come
    // back here as a plain false, so that the callback can go on and hand its 7 to the outer
    // plug-in.
    inner.returned = CallPlugin(Proc(FakeWriteNull), nullptr, 0, inner.result, inner.fault);
    return 7;
}

}  // namespace

TEST(CallPlugin, ACppExceptionThrownAndCaughtInACallbackIsNoFault) {
    const Call call = CallChecked(Proc(FakeCallsBack), {reinterpret_cast<std::uintptr_t>(&CallbackThatThrowsAndCatches), 0, 0});
    EXPECT_TRUE(call.returned);
    // The callback's sum of 5 with 1000 on top, just as the 7 of the nested test comes back as
    // 1007. A callback that was never reached could not give this number.
    EXPECT_EQ(call.result, 1005);
}

QUORVEL_NEEDS_HARDWARE_FAULTS(CallPlugin, NestedCallsEndAtTheirOwnFaults);
TEST(CallPlugin, NestedCallsEndAtTheirOwnFaults) {
    // The value goes to the plug-in as its third argument. With 0 the inner call faults, the
    // callback returns 7 and the outer call gives 1007; with 1 the outer call then faults as well
    // and must report a fault of its own, leaving the inner record as it was.
    for (const std::uintptr_t outerFaults : {0, 1}) {
        SCOPED_TRACE(outerFaults ? "outer call faults after the callback" : "outer call returns");
        Call inner;
        const Call outer = CallChecked(Proc(FakeCallsBack), {reinterpret_cast<std::uintptr_t>(&CallbackThatCallsAPlugin),
                                                             reinterpret_cast<std::uintptr_t>(&inner), outerFaults});
        EXPECT_FALSE(inner.returned);
        EXPECT_EQ(inner.fault.code, STATUS_ACCESS_VIOLATION);
        EXPECT_EQ(inner.fault.address, FakeWriteNullAt);
        EXPECT_EQ(outer.returned, !outerFaults);
        if (outerFaults) {
            EXPECT_EQ(outer.fault.code, STATUS_ACCESS_VIOLATION);
        } else {
            EXPECT_EQ(outer.result, 1007);
        }
    }
    ExpectProgramStillWorks();
}

namespace {

// Written by the overflowing thread and read by the test only after that thread has ended, so it
// needs no lock.
struct OverflowRun {
    Call first;
    Call second;
    Call after;
};

DWORD WINAPI OverflowTwice(void* context) {
    OverflowRun& run = *static_cast<OverflowRun*>(context);
    const std::uintptr_t depth = 0;
    run.first.returned = CallPlugin(Proc(FakeRecurseForever), &depth, 1, run.first.result, run.first.fault);
    run.second.returned = CallPlugin(Proc(FakeRecurseForever), &depth, 1, run.second.result, run.second.fault);
    const std::uintptr_t args[] = {Arg(1), Arg(2)};
    // An ordinary call on the same thread, to show that its stack is still usable after two
    // overflows.
    run.after.returned = CallPlugin(Proc(FakeSum2), args, 2, run.after.result, run.after.fault);
    return 0;
}

}  // namespace

// A second overflow is caught only if the first one's guard page was set again.
QUORVEL_NEEDS_HARDWARE_FAULTS(CallPlugin, EndsTheCallAtAStackOverflowEveryTime);
TEST(CallPlugin, EndsTheCallAtAStackOverflowEveryTime) {
    auto run = std::make_unique<OverflowRun>();
    // The flag makes 256 KB the size of the reserved stack. Without it the number would be the
    // committed size and the reservation could be larger, so the recursion would have further to
    // go before it overflows.
    HANDLE thread = CreateThread(nullptr, 256 * 1024, OverflowTwice, run.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    // A bounded wait, so that an overflow that hangs the thread fails the test instead of stopping
    // the whole run.
    const DWORD waited = WaitForSingleObject(thread, 60000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) {
        run.release();  // the thread may still use it
        FAIL() << "the thread did not end";
    }
    for (const Call* overflow : {&run->first, &run->second}) {
        EXPECT_FALSE(overflow->returned);
        EXPECT_EQ(overflow->fault.code, STATUS_STACK_OVERFLOW);
    }
    EXPECT_TRUE(run->after.returned);
    EXPECT_EQ(run->after.result, 21);
}

#if defined(__i386__)

// Arguments are 4 bytes each here. FakeSum2 given four of them pops 8 of the 16 bytes and still
// sums the first two to 21. FakeSum4 given two reads past them, so its result is not checked, only
// that the call returns with the caller's state intact.
TEST(CallPlugin, KeepsTheCallersStackWhenThePluginPopsTheWrongNumberOfBytes) {
    const struct {
        const char* name;
        const void* proc;
        std::vector<std::uintptr_t> args;
        int expected;  // -2: any result
    } cases[] = {
        {"cdecl pops none", Proc(FakeCdeclSum2), {Arg(1), Arg(2)}, 21},
        {"pops 8 of 16 bytes", Proc(FakeSum2), {Arg(1), Arg(2), Arg(3), Arg(4)}, 21},
        {"pops 16 of 8 bytes", Proc(FakeSum4), {Arg(1), Arg(2)}, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Call call = CallChecked(c.proc, c.args);
        EXPECT_TRUE(call.returned);
        if (c.expected != -2) {
            EXPECT_EQ(call.result, c.expected);
        }
    }
    ExpectProgramStillWorks();
}

namespace {

// The head of this thread's SEH chain, fs:[0].
const void* SehChainHead() {
    const void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

}  // namespace

QUORVEL_NEEDS_HARDWARE_FAULTS(CallPlugin, DropsTheSehRecordsOfAPluginThatFaulted);
TEST(CallPlugin, DropsTheSehRecordsOfAPluginThatFaulted) {
    const void* before = SehChainHead();
    const Call call = CallChecked(Proc(FakeFaultInsideSehFrame), {});
    EXPECT_FALSE(call.returned);
    EXPECT_EQ(call.fault.code, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(call.fault.address, FakeFaultInsideSehFrameAt);
    // A record lies in the stack frame of the function that registered it. If the head still
    // pointed into the abandoned frame, the next exception would walk through overwritten memory;
    // the check after this one raises such an exception.
    EXPECT_EQ(SehChainHead(), before);
    ExpectProgramStillWorks();
}

#endif
