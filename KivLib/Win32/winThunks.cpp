#include "winThunks.h"

#include <cstdint>

#include "../winThunkCode.h"
#include "../winVirtualMemoryManager.h"
#include "../zuUnits.h"

// ---- the compiled halves of the thunks ------------------------------------------------

#if defined(__i386__)

// The return stub of the window-procedure thunk: a stdcall procedure of four
// 32-bit arguments with an empty body. The method returns into it with its
// result in eax, which the stub leaves alone.
extern "C" void KivWndProcReturnStub();
asm(R"(
    .text
    .p2align 4
    .globl _KivWndProcReturnStub
_KivWndProcReturnStub:
    ret $16
)");

#elif defined(__x86_64__)

// The entries the x86_64 thunks jump to, with the object in r10 and the
// target in r11. Each is a proper function with unwind information, so an
// exception may pass through it.
//
// Window procedure: the four register arguments go to the caller's home
// space, which then is the TWndProcArgs; the method gets the object and its
// address, and new home space of its own.
extern "C" void KivWndProcThunkEntry();
// Stdcall procedure: the object goes in front of the four register
// arguments, the fourth moving to the stack.
extern "C" void KivStdCallThunkEntry();
asm(R"(
    .text
    .p2align 4
    .globl KivWndProcThunkEntry
    .def KivWndProcThunkEntry; .scl 2; .type 32; .endef
    .seh_proc KivWndProcThunkEntry
KivWndProcThunkEntry:
    movq %rcx, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %r8, 24(%rsp)
    movq %r9, 32(%rsp)
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    leaq 48(%rsp), %rdx
    movq %r10, %rcx
    callq *%r11
    nop
    addq $40, %rsp
    ret
    .seh_endproc

    .p2align 4
    .globl KivStdCallThunkEntry
    .def KivStdCallThunkEntry; .scl 2; .type 32; .endef
    .seh_proc KivStdCallThunkEntry
KivStdCallThunkEntry:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %r9, 32(%rsp)
    movq %r8, %r9
    movq %rdx, %r8
    movq %rcx, %rdx
    movq %r10, %rcx
    callq *%r11
    nop
    addq $40, %rsp
    ret
    .seh_endproc
)");

#else
#error "Thunks exist for i686 and x86_64 only"
#endif

// ---- making and freeing ------------------------------------------------------------

namespace {

#if defined(__i386__)
constexpr size_t StdCallThunkSize = StdCallThunkSize32;
constexpr size_t WndProcThunkSize = WndProcThunkSize32;

uint32_t Addr(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
#else
constexpr size_t StdCallThunkSize = ThunkSize64;
constexpr size_t WndProcThunkSize = ThunkSize64;

uint64_t Addr(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}
#endif

const void* CodeAddr(void (*proc)())
{
    return reinterpret_cast<const void*>(proc);
}

void EncodeWndProcThunk(void* thunk, TWndProcMethod method, void* object)
{
    auto* code = static_cast<uint8_t*>(thunk);
    const void* target = reinterpret_cast<const void*>(method);
#if defined(__i386__)
    EncodeWndProcThunk32(code, Addr(code), Addr(object), Addr(CodeAddr(KivWndProcReturnStub)), Addr(target));
#else
    EncodeThunk64(code, Addr(object), Addr(target), Addr(CodeAddr(KivWndProcThunkEntry)));
#endif
    ExecutablePageGate().FlushCode(code, WndProcThunkSize);
}

void FreeThunk(void*& thunk)
{
    void* t = thunk;
    thunk = nullptr;
    if (t)
        FreeThunkMemory(t);
}

}  // namespace

void* MakeStdCallThunk(const void* procedure, void* object)
{
    auto* code = static_cast<uint8_t*>(AllocThunkMemory(StdCallThunkSize));
#if defined(__i386__)
    EncodeStdCallThunk32(code, Addr(object), Addr(procedure));
#else
    EncodeThunk64(code, Addr(object), Addr(procedure), Addr(CodeAddr(KivStdCallThunkEntry)));
#endif
    ExecutablePageGate().FlushCode(code, StdCallThunkSize);
    return code;
}

void FreeStdCallThunk(void*& thunk)
{
    FreeThunk(thunk);
}

void* MakeWndProcThunk(TWndProcMethod method, void* object)
{
    void* thunk = AllocThunkMemory(WndProcThunkSize);
    EncodeWndProcThunk(thunk, method, object);
    return thunk;
}

void FreeWndProcThunk(void*& thunk)
{
    FreeThunk(thunk);
}

void RebindWndProcThunk(void* thunk, TWndProcMethod method, void* object)
{
    EncodeWndProcThunk(thunk, method, object);
}

// ---- the executable pages ------------------------------------------------------------

namespace {

void* WinAllocPages(size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

void WinFreePages(void* base, size_t)
{
    VirtualFree(base, 0, MEM_RELEASE);
}

void WinFlushCode(const void* address, size_t size)
{
    FlushInstructionCache(GetCurrentProcess(), address, size);
}

void InitThunks()
{
    SetExecutablePageGate({WinAllocPages, WinFreePages, WinFlushCode});
}

TUnitRegistration Unit(TUnitOrder::winThunks, "winThunks", InitThunks, nullptr);

}  // namespace
