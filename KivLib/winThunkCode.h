// The machine code of thunks: the byte encoders of both thunk formats for
// both processors the program is built for. Pure computation; the memory
// the bytes go to and the code they jump to belong to the caller (the
// Windows thunk unit).
//
// i686:
// - stdcall thunk, 13 bytes: pop eax (the return address); push object;
//   push eax; push procedure; ret (which jumps to the procedure). The
//   procedure receives the object as an extra first stdcall argument in
//   front of those the system passed.
// - window-procedure thunk, 20 bytes: lea edx, [esp+4] (the address of the
//   four stdcall arguments); mov eax, object; push return stub; jmp method
//   (32-bit displacement from the end of the jump, the 19th byte); one
//   filler byte (int3). The method runs in the register convention (object
//   in eax, the arguments' address in edx) and returns into the stub, which
//   removes the four arguments.
//
// x86_64: both formats are one 32-byte load-and-jump: mov r10, object;
// mov r11, target; mov rax, entry; jmp rax. The entry is compiled code that
// does the format's work with r10 and r11 and has unwind information, so
// the thunk itself never owns a stack frame and may be freed by the very
// call it started.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t StdCallThunkSize32 = 13;
constexpr size_t WndProcThunkSize32 = 20;
constexpr size_t ThunkSize64 = 32;

void EncodeStdCallThunk32(uint8_t* code, uint32_t object, uint32_t procedure);
// thunkAddress is where the bytes will run: the jump is relative to it.
void EncodeWndProcThunk32(uint8_t* code, uint32_t thunkAddress, uint32_t object, uint32_t returnStub,
                          uint32_t method);
void EncodeThunk64(uint8_t* code, uint64_t object, uint64_t target, uint64_t entry);
