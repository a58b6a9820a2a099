// CallPlugin: the call trampolines for x86_64 and i686 with their exception handler.
//
// How a fault ends a call. The trampoline is a function of its own whose frame carries an
// exception handler: on x86_64 through its unwind data (a language handler), on i686 through a
// registration record it links onto fs:[0]. The system walks the frames from the fault outwards
// and reaches the trampoline's handler only when no frame of the plug-in (nor of a system
// function the plug-in called) has handled the exception, which is exactly when the plug-in
// would otherwise take the program down. No vectored handler is used: it would see every
// exception before the plug-in's own handlers do.
//
// The handler does not unwind. It points the faulting context at a resume label inside the
// trampoline, with the stack pointer of the trampoline's own frame, and answers "continue
// execution"; the system then loads that context. The plug-in's frames are simply abandoned:
// none of its termination handlers runs on a state it does not expect, and nothing of ours is
// unwound through code whose unwind data we cannot trust. The trampoline then restores what the
// plug-in may have left changed: callee-saved registers (from its own frame), the floating-point
// control state, the direction flag and, on i686, fs:[0].
//
// Everything a call needs lives in its own trampoline frame and in CallPlugin's frame, so calls
// nest (a plug-in calling back into code that calls a plug-in) and threads do not meet.
#include "helperprotocol/PluginCall.h"

#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace plugins {
namespace {

// What CallPlugin and the trampoline share; the trampolines know the offsets of `result` and
// `saveMxcsr`.
struct CallState {
    int result = 0;
    unsigned long code = 0;
    const void* address = nullptr;
    int saveMxcsr = 0;  // the trampoline saves and restores MXCSR only on processors that have it
};
static_assert(offsetof(CallState, result) == 0);

#if defined(__x86_64__)

static_assert(offsetof(CallState, saveMxcsr) == 16);

// The trampoline's frame, at its stack pointer once the prologue has run (which is the
// "establisher frame" the system hands the handler).
struct TrampolineFrame {
    std::uint64_t outgoing[8];  // the callee's 32-byte shadow space, then arguments 5 to 8
    std::uint8_t xmm6to15[160];
    CallState* state;
    std::uint32_t mxcsr;
    std::uint16_t fpuControl;
};
static_assert(offsetof(TrampolineFrame, state) == 224);

// int quorvel_plugin_trampoline(proc, args[8], count, state): 1 when proc returned (its result
// in state->result), 0 when the handler resumed at quorvel_plugin_resume.
//
// The frame: the eight callee-saved general registers pushed, then 248 bytes (16-byte aligned at
// the call): outgoing area at 0, xmm6-xmm15 at 64, state at 224, MXCSR at 232, x87 control word at
// 236. All eight argument slots are always loaded; a callee ignores those it does not take.
asm(R"(
    .text
    .globl quorvel_plugin_trampoline
    .globl quorvel_plugin_resume
    .def quorvel_plugin_trampoline; .scl 2; .type 32; .endef
    .p2align 4
quorvel_plugin_trampoline:
    .seh_proc quorvel_plugin_trampoline
    .seh_handler quorvel_plugin_fault_handler, @except
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rsi
    .seh_pushreg %rsi
    pushq %rdi
    .seh_pushreg %rdi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $248, %rsp
    .seh_stackalloc 248
    movaps %xmm6, 64(%rsp)
    .seh_savexmm %xmm6, 64
    movaps %xmm7, 80(%rsp)
    .seh_savexmm %xmm7, 80
    movaps %xmm8, 96(%rsp)
    .seh_savexmm %xmm8, 96
    movaps %xmm9, 112(%rsp)
    .seh_savexmm %xmm9, 112
    movaps %xmm10, 128(%rsp)
    .seh_savexmm %xmm10, 128
    movaps %xmm11, 144(%rsp)
    .seh_savexmm %xmm11, 144
    movaps %xmm12, 160(%rsp)
    .seh_savexmm %xmm12, 160
    movaps %xmm13, 176(%rsp)
    .seh_savexmm %xmm13, 176
    movaps %xmm14, 192(%rsp)
    .seh_savexmm %xmm14, 192
    movaps %xmm15, 208(%rsp)
    .seh_savexmm %xmm15, 208
    .seh_endprologue
    movq %r9, 224(%rsp)
    stmxcsr 232(%rsp)
    fnstcw 236(%rsp)
    movq %rcx, %rax
    movq %rdx, %r10
    movq 32(%r10), %r11
    movq %r11, 32(%rsp)
    movq 40(%r10), %r11
    movq %r11, 40(%rsp)
    movq 48(%r10), %r11
    movq %r11, 48(%rsp)
    movq 56(%r10), %r11
    movq %r11, 56(%rsp)
    movq 0(%r10), %rcx
    movq 8(%r10), %rdx
    movq 16(%r10), %r8
    movq 24(%r10), %r9
    callq *%rax
    movq 224(%rsp), %rcx
    movl %eax, (%rcx)
    movl $1, %eax
    jmp 1f
quorvel_plugin_resume:
    xorl %eax, %eax
1:
    cld
    fninit
    fldcw 236(%rsp)
    ldmxcsr 232(%rsp)
    movaps 64(%rsp), %xmm6
    movaps 80(%rsp), %xmm7
    movaps 96(%rsp), %xmm8
    movaps 112(%rsp), %xmm9
    movaps 128(%rsp), %xmm10
    movaps 144(%rsp), %xmm11
    movaps 160(%rsp), %xmm12
    movaps 176(%rsp), %xmm13
    movaps 192(%rsp), %xmm14
    movaps 208(%rsp), %xmm15
    addq $248, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
    .seh_endproc
)");

#elif defined(__i386__)

static_assert(offsetof(CallState, saveMxcsr) == 12);

// The trampoline's frame below its saved registers: an SEH registration record (next, handler)
// followed by what the resume path needs. The system hands the handler the record's address.
struct TrampolineFrame {
    void* next;
    void* handler;
    CallState* state;
    std::uint32_t ebp;  // the trampoline's frame pointer, for the resume path
    std::uint32_t mxcsr;
    std::uint16_t fpuControl;
    std::uint8_t unused[10];
};
static_assert(sizeof(TrampolineFrame) == 32 && offsetof(TrampolineFrame, state) == 8);

// int quorvel_plugin_trampoline(proc, args, count, state) (cdecl): as on x86_64.
//
// ebp frame: ebp, ebx, esi, edi pushed, the 32-byte frame at ebp-44. The arguments are copied
// to a 16-byte aligned block and the stack pointer is taken from ebp after the call, so it does
// not matter how many bytes the plug-in pops on return. fs:[0] is set back to the record's
// `next` on both paths, which also drops SEH records a faulting plug-in left linked.
asm(R"(
    .text
    .globl _quorvel_plugin_trampoline
    .globl _quorvel_plugin_resume
    .def _quorvel_plugin_trampoline; .scl 2; .type 32; .endef
    .p2align 4
_quorvel_plugin_trampoline:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $32, %esp
    movl 20(%ebp), %eax
    movl %eax, 8(%esp)
    movl %ebp, 12(%esp)
    fnstcw 20(%esp)
    cmpl $0, 12(%eax)
    je 1f
    stmxcsr 16(%esp)
1:
    movl %fs:0, %eax
    movl %eax, 0(%esp)
    movl $_quorvel_plugin_fault_handler, 4(%esp)
    movl %esp, %fs:0
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    movl 12(%ebp), %edx
    jmp 3f
2:
    movl (%edx,%ecx,4), %eax
    movl %eax, (%esp,%ecx,4)
3:
    decl %ecx
    jns 2b
    call *8(%ebp)
    leal -44(%ebp), %esp
    movl 8(%esp), %ecx
    movl %eax, (%ecx)
    movl $1, %eax
    jmp 4f
_quorvel_plugin_resume:
    xorl %eax, %eax
4:
    cld
    movl 0(%esp), %ecx
    movl %ecx, %fs:0
    fninit
    fldcw 20(%esp)
    movl 8(%esp), %ecx
    cmpl $0, 12(%ecx)
    je 5f
    ldmxcsr 16(%esp)
5:
    addl $32, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

#else
#error "plug-in calls are written for x86_64 and i686"
#endif

// Hardware exceptions that end a plug-in call. Exceptions raised by software (C++ exceptions of
// any compiler, RaiseException) pass on untouched.
bool IsHardwareFault(DWORD code) noexcept {
    switch (code) {
    case STATUS_ACCESS_VIOLATION:
    case STATUS_IN_PAGE_ERROR:
    case STATUS_ILLEGAL_INSTRUCTION:
    case STATUS_PRIVILEGED_INSTRUCTION:
    case STATUS_INTEGER_DIVIDE_BY_ZERO:
    case STATUS_INTEGER_OVERFLOW:
    case STATUS_STACK_OVERFLOW:
    case STATUS_DATATYPE_MISALIGNMENT:
    case STATUS_ARRAY_BOUNDS_EXCEEDED:
    case STATUS_FLOAT_DENORMAL_OPERAND:
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_FLOAT_INEXACT_RESULT:
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_OVERFLOW:
    case STATUS_FLOAT_STACK_CHECK:
    case STATUS_FLOAT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    // A stray int3 or a guard page hit kills a program without a debugger just the same.
    case STATUS_BREAKPOINT:
    case STATUS_GUARD_PAGE_VIOLATION:
        return true;
    default:
        return false;
    }
}

bool ProcessorHasMxcsr() noexcept {
#if defined(__x86_64__)
    return true;
#else
    static const bool hasSse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != FALSE;
    return hasSse;
#endif
}

std::atomic<bool> stackGuardPages{true};

// Leaves room on this thread's stack for a plug-in's stack overflow to be reported and caught.
// The guarantee keeps 32 KiB free for the system's dispatch and our handler (a context with
// AVX-512 state alone takes some 4 KiB). The guard page set here matters under Wine, which
// commits a thread's whole stack with its only guard page at the very bottom: an overflow that
// first meets that page has no room left and ends the thread. On Windows the guard page moves
// down with the stack as always. The host may say that guard pages are not reported where it runs
// (SetStackGuardPages); then none is set.
void PrepareStackForOverflow() noexcept {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    ULONG guarantee = 32 * 1024;
    SetThreadStackGuarantee(&guarantee);
    if (stackGuardPages.load(std::memory_order_relaxed)) _resetstkoflw();
}

}  // namespace

extern "C" {
int quorvel_plugin_trampoline(const void* proc, const std::uintptr_t* args, int count, CallState* state);
void quorvel_plugin_resume();

// The trampoline frame's exception handler. The system calls it only for exceptions that every
// frame inside the call passed on.
EXCEPTION_DISPOSITION quorvel_plugin_fault_handler(EXCEPTION_RECORD* exception, void* establisherFrame,
                                                   CONTEXT* context, void* /*dispatcherContext*/) noexcept {
    // Unwinds pass through (only a foreign unwind can reach this frame); a non-continuable
    // exception cannot be resumed anywhere, so it goes on to the outer handlers.
    if ((exception->ExceptionFlags & (EXCEPTION_UNWIND | EXCEPTION_NONCONTINUABLE)) != 0 ||
        !IsHardwareFault(exception->ExceptionCode))
        return ExceptionContinueSearch;
    auto* frame = static_cast<TrampolineFrame*>(establisherFrame);
    frame->state->code = exception->ExceptionCode;
    frame->state->address = exception->ExceptionAddress;
#if defined(__x86_64__)
    context->Rsp = reinterpret_cast<DWORD64>(frame);
    context->Rip = reinterpret_cast<DWORD64>(&quorvel_plugin_resume);
#else
    context->Esp = reinterpret_cast<DWORD>(frame);
    context->Ebp = frame->ebp;
    context->Eip = reinterpret_cast<DWORD>(&quorvel_plugin_resume);
#endif
    return ExceptionContinueExecution;
}
}

void SetStackGuardPages(bool on) noexcept { stackGuardPages.store(on, std::memory_order_relaxed); }
bool StackGuardPages() noexcept { return stackGuardPages.load(std::memory_order_relaxed); }

bool CallPlugin(const void* proc, const std::uintptr_t* args, int count, int& result, PluginFault& fault) noexcept {
    if (proc == nullptr || count < 0 || count > MaxPluginArguments || (count > 0 && args == nullptr)) {
        fault = PluginFault{PluginCallRefused, proc};
        return false;
    }
    std::uintptr_t slots[MaxPluginArguments] = {};
    std::copy_n(args, count, slots);
    PrepareStackForOverflow();
    CallState state;
    state.saveMxcsr = ProcessorHasMxcsr();
    if (quorvel_plugin_trampoline(proc, slots, count, &state) != 0) {
        result = state.result;
        return true;
    }
    // The overflow used up the stack's guard page; without a new one the next overflow would
    // find no room to report itself and end the process.
    if (state.code == STATUS_STACK_OVERFLOW) _resetstkoflw();
    fault = PluginFault{state.code, state.address};
    return false;
}

}  // namespace plugins
