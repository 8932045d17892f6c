// Thunks: a few bytes of machine code in executable memory that bind a
// system callback to an object. Windows calls window, dialog and hook
// procedures without an object; a thunk loads the object and goes on to a
// procedure or method that receives it.
//
// - A stdcall thunk calls a procedure with the object as an extra first
//   argument in front of the callback's own arguments (on x86_64: of at
//   most four integer arguments, which is every hook procedure's shape).
// - A window-procedure thunk calls a method (TWndProcMethod) with the object
//   and the address of the four window-procedure arguments; the method's
//   result is the window procedure's result.
//
// Owns: nothing of its own; a thunk is one piece of the global thunk memory
// (winVirtualMemoryManager) and lives from its Make to its Free. Its owner
// frees it after the window or hook that uses it is gone. Freeing a thunk
// from inside a call that came through it is allowed: no thunk byte is
// needed after its first jump.
// Threads: the main thread only, like the thunk memory.
// Raises: the allocator's check "Assertion failure" when there is no
// executable memory.
#pragma once

#include <windows.h>

#include <cstddef>

// The four window-procedure arguments as the thunk hands them to its method:
// the stdcall arguments on the stack (32 bits each) on i686, the caller's
// home space (64-bit slots, a 32-bit message in the low half of its slot) on
// x86_64. Natural alignment gives both layouts.
struct TWndProcArgs {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};

#if defined(__i386__)
static_assert(offsetof(TWndProcArgs, Message) == 4 && offsetof(TWndProcArgs, LParam) == 12);
// The register convention: the object in eax, the arguments' address in edx.
#define KIV_THUNK_METHOD __attribute__((regparm(2)))
#else
static_assert(offsetof(TWndProcArgs, Message) == 8 && offsetof(TWndProcArgs, LParam) == 24);
#define KIV_THUNK_METHOD
#endif

// The target of a window-procedure thunk: the object and the arguments.
typedef LRESULT(KIV_THUNK_METHOD* TWndProcMethod)(void* object, TWndProcArgs* args);

// The TWndProcMethod that calls the member function M of the object.
template <class T, LRESULT (T::*M)(TWndProcArgs&)>
KIV_THUNK_METHOD LRESULT WndProcMethodOf(void* object, TWndProcArgs* args)
{
    return (static_cast<T*>(object)->*M)(*args);
}

// procedure: a stdcall procedure whose first argument is the object.
void* MakeStdCallThunk(const void* procedure, void* object);
// Frees the thunk (nothing for nil) and clears the variable.
void FreeStdCallThunk(void*& thunk);

// The thunk is callable as a WNDPROC (and as a DLGPROC).
void* MakeWndProcThunk(TWndProcMethod method, void* object);
// Frees the thunk (nothing for nil) and clears the variable.
void FreeWndProcThunk(void*& thunk);
// Points a window-procedure thunk at another method and object.
void RebindWndProcThunk(void* thunk, TWndProcMethod method, void* object);
