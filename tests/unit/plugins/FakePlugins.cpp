// The stand-in plug-in exports of FakePlugins.h: the C ones, then the ones that need exact
// instructions (assembler, written once for both targets where the instructions allow it), and
// the register harness.
#include "FakePlugins.h"

#include <initializer_list>

namespace {

// Digits({Arg(1), Arg(2)}) gives 1 * 1 + 2 * 10 = 21, and an empty list gives 0. Eight arguments
// reach at most 99999999, which still fits an int.
int Digits(std::initializer_list<std::uintptr_t> args) {
    int value = 0;
    int place = 1;
    for (const std::uintptr_t a : args) {
        // On x86_64 a 3 cut to 32 bits arrives as 0x03030303, which is no multiple of the 64-bit
        // spread and so gives -1. A multiple above 9 is refused too, as it would spill into the
        // next decimal place.
        if (a % ArgumentSpread != 0 || a / ArgumentSpread > 9) return -1;
        value += static_cast<int>(a / ArgumentSpread) * place;
        place *= 10;
    }
    return value;
}

}  // namespace

extern "C" {

using U = std::uintptr_t;

// On i686 a WINAPI function pops its own arguments, 4 bytes for each, so the number in the name
// also fixes how far the stack pointer moves on return. The tests with wrong pops rely on that:
// FakeSum2 pops 8 bytes and FakeSum4 pops 16, whatever the caller pushed.
int WINAPI FakeSum0() { return Digits({}); }
int WINAPI FakeSum1(U a) { return Digits({a}); }
int WINAPI FakeSum2(U a, U b) { return Digits({a, b}); }
int WINAPI FakeSum3(U a, U b, U c) { return Digits({a, b, c}); }
int WINAPI FakeSum4(U a, U b, U c, U d) { return Digits({a, b, c, d}); }
int WINAPI FakeSum5(U a, U b, U c, U d, U e) { return Digits({a, b, c, d, e}); }
int WINAPI FakeSum6(U a, U b, U c, U d, U e, U f) { return Digits({a, b, c, d, e, f}); }
int WINAPI FakeSum7(U a, U b, U c, U d, U e, U f, U g) { return Digits({a, b, c, d, e, f, g}); }
int WINAPI FakeSum8(U a, U b, U c, U d, U e, U f, U g, U h) { return Digits({a, b, c, d, e, f, g, h}); }

// The volatile reads after the recursive calls keep every frame alive (no loop, no tail call).
__attribute__((noinline)) int WINAPI FakeFaultDeep(U depth) {
    volatile U keep = depth;
    if (depth == 0) {
        // The pointer itself is volatile, so the compiler can't see that it is null and has to
        // emit the store. A plain store through a known null pointer is undefined and could be
        // dropped or replaced.
        volatile int* volatile target = nullptr;
        *target = 1;
        return 0;
    }
    const int inner = FakeFaultDeep(depth - 1);
    return inner + static_cast<int>(keep);
}

__attribute__((noinline)) int WINAPI FakeRecurseForever(U depth) {
    // Each frame takes at least 1 KB, so a 256 KB stack is gone within about 256 calls. The block
    // stays well below a 4 KB page so that the recursion runs into the guard page and does not
    // step over it.
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    if (depth == ~U{0}) return 0;  // never: only there so that the recursion has an end
    const int inner = FakeRecurseForever(depth + 1);
    return inner + block[0];
}

// IsBadReadPtr answers just zero or nonzero; the result is brought to exactly 1 or 0 so that tests
// can compare it.
int WINAPI FakeProbe(U address) { return IsBadReadPtr(reinterpret_cast<const void*>(address), 4) ? 1 : 0; }

int WINAPI FakeCallsBack(SusieProgressCallback progress, SusieUserValue data, U faultAfter) {
    const int answer = progress(2, 3, data);
    // The fault comes only after the callback has returned, so a plug-in call nested in the
    // callback is already over when this one faults.
    if (faultAfter != 0) {
        volatile int* volatile target = nullptr;
        *target = 1;
    }
    // The offset shows that the result passed through this function: a callback answering 2 + 3
    // gives 1005, one answering 7 gives 1007.
    return 1000 + answer;
}

#if defined(__i386__)
int __cdecl FakeCdeclSum2(U a, U b) { return Digits({a, b}); }
#endif

// Declared as an array so that the bare name yields the address of the assembler label.
extern char FakeHandlesOwnFaultResume[];

// FakeHandlesOwnFault's handler: takes its own access violation and goes on after it.
EXCEPTION_DISPOSITION FakeOwnHandler(EXCEPTION_RECORD* exception, void*, CONTEXT* context, void*) {
    // The system calls a handler a second time while it unwinds, and resuming is not allowed then.
    // That pass and every code but an access violation go on to the next handler.
    if ((exception->ExceptionFlags & EXCEPTION_UNWIND) != 0 || exception->ExceptionCode != STATUS_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
#if defined(__x86_64__)
    // The saved instruction pointer is moved to the label behind the faulting load. Continuing
    // with the old one would run the load again and fault again without end.
    context->Rip = reinterpret_cast<DWORD64>(FakeHandlesOwnFaultResume);
#else
    context->Eip = reinterpret_cast<DWORD>(FakeHandlesOwnFaultResume);
#endif
    return ExceptionContinueExecution;
}

}  // extern "C"

#if defined(__x86_64__)
// On x86_64 C names carry no decoration. On i686 a stdcall name is decorated, so
// STDCALL_NAME(FakeIllegal, 0) becomes _FakeIllegal@0, while C_NAME adds just the underscore. The
// labels must match what the compiler makes of the declarations in the header, or the program
// won't link.
#define STDCALL_NAME(name, argumentBytes) #name
#define C_NAME(name) #name
#else
#define STDCALL_NAME(name, argumentBytes) "_" #name "@" #argumentBytes
#define C_NAME(name) "_" #name
#endif

// A stand-in without arguments that runs `setup` and then faults at `name`At with `instruction`.
#define FAKE_FAULT(name, setup, instruction)                                                     \
    asm(".text\n.globl " STDCALL_NAME(name, 0) "\n.globl " C_NAME(name##At) "\n" STDCALL_NAME( \
        name, 0) ":\n" setup "\n" C_NAME(name##At) ":\n" instruction "\nret\n")

// The same text works on both targets: on x86_64 the address in eax is extended with zeros, so it
// is null there as well.
FAKE_FAULT(FakeWriteNull, "xorl %eax, %eax", "movl $1, (%eax)");
FAKE_FAULT(FakeIllegal, "", "ud2");
FAKE_FAULT(FakePrivileged, "", "hlt");
// divl divides the pair edx:eax, here 1, by ecx, here 0. Clearing edx keeps the dividend defined.
FAKE_FAULT(FakeDivideByZero, "xorl %ecx, %ecx\nxorl %edx, %edx\nmovl $1, %eax", "divl %ecx");
FAKE_FAULT(FakeBreakpoint, "", "int3");

#if defined(__x86_64__)

// Stand-ins without unwind data never move rsp (the system would not find the caller's frame
// otherwise); they keep what they store in memory in their shadow space.
FAKE_FAULT(FakeSseTrap,
           "movl $0x1D80, 8(%rsp)\nldmxcsr 8(%rsp)\nxorps %xmm0, %xmm0\nmovl $1, %eax\ncvtsi2ss %eax, %xmm1",
           "divss %xmm0, %xmm1");

// FakeClobber's moves to xmm6-xmm15 also clear the upper halves, so both halves lose their
// pattern. In FakeTamperFpu the x87 division only records its exception; the next waiting
// instruction raises it, which is fwait or, without `trap`, whatever the caller runs next.
// FakeHandlesOwnFault carries unwind data naming FakeOwnHandler, and its resume label lies before
// the addq, so the 40 bytes are still released.
asm(R"(
    .text
    .globl FakeClobber
    .globl FakeClobberAt
FakeClobber:
    movabsq $0xDEADBEEFDEADBEEF, %rax
    movq %rax, %rbx
    movq %rax, %rbp
    movq %rax, %rsi
    movq %rax, %rdi
    movq %rax, %r12
    movq %rax, %r13
    movq %rax, %r14
    movq %rax, %r15
    movq %rax, %xmm6
    movq %rax, %xmm7
    movq %rax, %xmm8
    movq %rax, %xmm9
    movq %rax, %xmm10
    movq %rax, %xmm11
    movq %rax, %xmm12
    movq %rax, %xmm13
    movq %rax, %xmm14
    movq %rax, %xmm15
    std
    testq %rcx, %rcx
    jz 1f
    xorl %eax, %eax
FakeClobberAt:
    movl $1, (%rax)
1:
    movl $42, %eax
    ret

    .globl FakeTamperFpu
FakeTamperFpu:
    movl $0x0C72, 8(%rsp)
    fldcw 8(%rsp)
    movl $0, 16(%rsp)
    fld1
    fdivs 16(%rsp)
    movl $0xFDC0, 24(%rsp)
    ldmxcsr 24(%rsp)
    testq %rcx, %rcx
    jz 1f
    fwait
1:
    movl $31, %eax
    ret

    .globl FakeHandlesOwnFault
    .globl FakeHandlesOwnFaultResume
    .def FakeHandlesOwnFault; .scl 2; .type 32; .endef
FakeHandlesOwnFault:
    .seh_proc FakeHandlesOwnFault
    .seh_handler FakeOwnHandler, @except
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    xorl %eax, %eax
    movl (%rax), %eax
FakeHandlesOwnFaultResume:
    movl $77, %eax
    addq $40, %rsp
    ret
    .seh_endproc
)");

// Patterns: register k holds the byte k in every byte.
#define PATTERN(k) "$0x" k k k k k k k k
#define LOAD_GPR(k, reg) "movabsq " PATTERN(k) ", %" reg "\n"
// pshufd copies the low 64 bits to the upper half, so a callee that saves only half of the
// register is noticed too. r10 is free to use, as no caller expects it to be kept.
#define LOAD_XMM(k, reg) "movabsq " PATTERN(k) ", %r10\nmovq %r10, %" reg "\npshufd $0x44, %" reg ", %" reg "\n"
// The pattern goes through r10 because cmpq takes no 64-bit immediate. The label 1 may repeat,
// since 1f means the next one.
#define CHECK_GPR(k, reg, bit) "movabsq " PATTERN(k) ", %r10\ncmpq %r10, %" reg "\nje 1f\norl $" bit ", %eax\n1:\n"
// The comparison leaves one mask bit for each of the 16 bytes, so 0xFFFF means all are equal. If
// just the upper half were lost, the mask would be 0x00FF and the register's bit would be set.
#define CHECK_XMM(k, reg, bit)                                                                             \
    "movabsq " PATTERN(k) ", %r10\nmovq %r10, %xmm0\npshufd $0x44, %xmm0, %xmm0\npcmpeqb %" reg ", %xmm0\n" \
    "pmovmskb %xmm0, %ecx\ncmpl $0xFFFF, %ecx\nje 1f\norl $" bit ", %eax\n1:\n"
#define SAVE_XMM(n, offset) "movaps %xmm" #n ", " #offset "(%rsp)\n.seh_savexmm %xmm" #n ", " #offset "\n"
#define RESTORE_XMM(n, offset) "movaps " #offset "(%rsp), %xmm" #n "\n"

// Eight pushes, the return address and 200 bytes make 272, a multiple of 16, which movaps and the
// call need. The lowest 32 bytes are the callee's shadow space, with xmm6-xmm15 saved above it.
// The function pointer must move to rax before the context overwrites rcx. The checks leave the
// direction flag alone, so it can be read after them.
asm(".text\n"
    ".globl quorvel_test_registers_survive\n"
    ".def quorvel_test_registers_survive; .scl 2; .type 32; .endef\n"
    "quorvel_test_registers_survive:\n"
    ".seh_proc quorvel_test_registers_survive\n"
    "pushq %rbp\n.seh_pushreg %rbp\n"
    "pushq %rbx\n.seh_pushreg %rbx\n"
    "pushq %rsi\n.seh_pushreg %rsi\n"
    "pushq %rdi\n.seh_pushreg %rdi\n"
    "pushq %r12\n.seh_pushreg %r12\n"
    "pushq %r13\n.seh_pushreg %r13\n"
    "pushq %r14\n.seh_pushreg %r14\n"
    "pushq %r15\n.seh_pushreg %r15\n"
    "subq $200, %rsp\n.seh_stackalloc 200\n"
    SAVE_XMM(6, 32) SAVE_XMM(7, 48) SAVE_XMM(8, 64) SAVE_XMM(9, 80) SAVE_XMM(10, 96)
    SAVE_XMM(11, 112) SAVE_XMM(12, 128) SAVE_XMM(13, 144) SAVE_XMM(14, 160) SAVE_XMM(15, 176)
    ".seh_endprologue\n"
    "movq %rcx, %rax\n"
    "movq %rdx, %rcx\n"
    LOAD_GPR("01", "rbx") LOAD_GPR("02", "rbp") LOAD_GPR("03", "rsi") LOAD_GPR("04", "rdi")
    LOAD_GPR("05", "r12") LOAD_GPR("06", "r13") LOAD_GPR("07", "r14") LOAD_GPR("08", "r15")
    LOAD_XMM("11", "xmm6") LOAD_XMM("12", "xmm7") LOAD_XMM("13", "xmm8") LOAD_XMM("14", "xmm9")
    LOAD_XMM("15", "xmm10") LOAD_XMM("16", "xmm11") LOAD_XMM("17", "xmm12") LOAD_XMM("18", "xmm13")
    LOAD_XMM("19", "xmm14") LOAD_XMM("1A", "xmm15")
    "callq *%rax\n"
    "xorl %eax, %eax\n"
    CHECK_GPR("01", "rbx", "0x1") CHECK_GPR("02", "rbp", "0x2") CHECK_GPR("03", "rsi", "0x4")
    CHECK_GPR("04", "rdi", "0x8") CHECK_GPR("05", "r12", "0x10") CHECK_GPR("06", "r13", "0x20")
    CHECK_GPR("07", "r14", "0x40") CHECK_GPR("08", "r15", "0x80")
    CHECK_XMM("11", "xmm6", "0x100") CHECK_XMM("12", "xmm7", "0x200") CHECK_XMM("13", "xmm8", "0x400")
    CHECK_XMM("14", "xmm9", "0x800") CHECK_XMM("15", "xmm10", "0x1000") CHECK_XMM("16", "xmm11", "0x2000")
    CHECK_XMM("17", "xmm12", "0x4000") CHECK_XMM("18", "xmm13", "0x8000") CHECK_XMM("19", "xmm14", "0x10000")
    CHECK_XMM("1A", "xmm15", "0x20000")
    "pushfq\npopq %r10\ntestl $0x400, %r10d\njz 1f\norl $0x80000000, %eax\n1:\n"
    RESTORE_XMM(6, 32) RESTORE_XMM(7, 48) RESTORE_XMM(8, 64) RESTORE_XMM(9, 80) RESTORE_XMM(10, 96)
    RESTORE_XMM(11, 112) RESTORE_XMM(12, 128) RESTORE_XMM(13, 144) RESTORE_XMM(14, 160) RESTORE_XMM(15, 176)
    "addq $200, %rsp\n"
    "popq %r15\npopq %r14\npopq %r13\npopq %r12\npopq %rdi\npopq %rsi\npopq %rbx\npopq %rbp\n"
    "ret\n"
    ".seh_endproc\n");

#elif defined(__i386__)

// FakeHandlesOwnFault pushes the handler and then the old chain head, so esp points at a complete
// SEH record; the code at its resume label unlinks it. FakePassOnHandler returns 1,
// ExceptionContinueSearch. In the harness four pushes and the return address put the first
// argument at 20(%esp). The addl $16 after the call drops the padding and the pushed context.
asm(R"(
    .text
    .globl _FakeSseTrap@0
    .globl _FakeSseTrapAt
_FakeSseTrap@0:
    subl $4, %esp
    movl $0x1D80, (%esp)
    ldmxcsr (%esp)
    xorps %xmm0, %xmm0
    movl $1, %eax
    cvtsi2ss %eax, %xmm1
_FakeSseTrapAt:
    divss %xmm0, %xmm1
    addl $4, %esp
    ret

    .globl _FakeClobber@4
    .globl _FakeClobberAt
_FakeClobber@4:
    movl 4(%esp), %ecx
    movl $0xDEADBEEF, %ebx
    movl $0xDEADBEEF, %esi
    movl $0xDEADBEEF, %edi
    std
    testl %ecx, %ecx
    jz 1f
    movl $0xDEADBEEF, %ebp
    xorl %eax, %eax
_FakeClobberAt:
    movl $1, (%eax)
1:
    movl $42, %eax
    ret $4

    .globl _FakeTamperFpu@4
_FakeTamperFpu@4:
    subl $12, %esp
    movl $0x0C72, (%esp)
    fldcw (%esp)
    movl $0, 4(%esp)
    fld1
    fdivs 4(%esp)
    movl $0xFDC0, 8(%esp)
    ldmxcsr 8(%esp)
    movl 16(%esp), %ecx
    testl %ecx, %ecx
    jz 1f
    fwait
1:
    addl $12, %esp
    movl $31, %eax
    ret $4

    .globl _FakeHandlesOwnFault@0
    .globl _FakeHandlesOwnFaultResume
_FakeHandlesOwnFault@0:
    pushl $_FakeOwnHandler
    pushl %fs:0
    movl %esp, %fs:0
    xorl %eax, %eax
    movl (%eax), %eax
_FakeHandlesOwnFaultResume:
    movl (%esp), %eax
    movl %eax, %fs:0
    addl $8, %esp
    movl $77, %eax
    ret

    .globl _FakeFaultInsideSehFrame@0
    .globl _FakeFaultInsideSehFrameAt
_FakeFaultInsideSehFrame@0:
    pushl $_FakePassOnHandler
    pushl %fs:0
    movl %esp, %fs:0
    xorl %eax, %eax
_FakeFaultInsideSehFrameAt:
    movl $1, (%eax)
    ret
_FakePassOnHandler:
    movl $1, %eax
    ret

    .globl _quorvel_test_registers_survive
_quorvel_test_registers_survive:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl $0x01010101, %ebx
    movl $0x02020202, %ebp
    movl $0x03030303, %esi
    movl $0x04040404, %edi
    subl $12, %esp
    pushl %ecx
    call *%eax
    addl $16, %esp
    xorl %eax, %eax
    cmpl $0x01010101, %ebx
    je 1f
    orl $0x1, %eax
1:
    cmpl $0x02020202, %ebp
    je 1f
    orl $0x2, %eax
1:
    cmpl $0x03030303, %esi
    je 1f
    orl $0x4, %eax
1:
    cmpl $0x04040404, %edi
    je 1f
    orl $0x8, %eax
1:
    pushfl
    popl %ecx
    testl $0x400, %ecx
    jz 1f
    orl $0x80000000, %eax
1:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

#endif
