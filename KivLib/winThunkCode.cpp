/*
 * Writes x86 machine code into a buffer of the caller, byte by byte and without any bounds check,
 * so the buffer must hold the full thunk size. The three encoders chain the Put functions, passing
 * the write position from one to the next.
 */
#include "winThunkCode.h"

namespace {

// Opcodes.
constexpr uint8_t PopEax = 0x58;
constexpr uint8_t PushEax = 0x50;
constexpr uint8_t PushImm32 = 0x68;
constexpr uint8_t Ret = 0xC3;
constexpr uint8_t LeaEdxEsp4[] = {0x8D, 0x54, 0x24, 0x04};
constexpr uint8_t MovEaxImm32 = 0xB8;
constexpr uint8_t JmpRel32 = 0xE9;
constexpr uint8_t Int3 = 0xCC;
// The window-procedure thunk's code ends after the jump; its last byte is a
// filler.
constexpr size_t WndProcThunkCodeSize32 = 19;
constexpr uint8_t MovR10Imm64[] = {0x49, 0xBA};
constexpr uint8_t MovR11Imm64[] = {0x49, 0xBB};
constexpr uint8_t MovRaxImm64[] = {0x48, 0xB8};
constexpr uint8_t JmpRax[] = {0xFF, 0xE0};

// Returns the position after the last byte written, so that calls nest: the inner one writes the
// opcode, the outer one its immediate.
template <size_t N>
uint8_t* Put(uint8_t* p, const uint8_t (&bytes)[N])
{
    for (uint8_t b : bytes)
        *p++ = b;
    return p;
}

uint8_t* Put(uint8_t* p, uint8_t b)
{
    *p++ = b;
    return p;
}

// Little-endian immediates.
uint8_t* Put32(uint8_t* p, uint32_t v)
{
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        *p++ = uint8_t(v >> (8 * i));
    return p;
}

uint8_t* Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        *p++ = uint8_t(v >> (8 * i));
    return p;
}

}  // namespace

void EncodeStdCallThunk32(uint8_t* code, uint32_t object, uint32_t procedure)
{
    uint8_t* p = Put(code, PopEax);
    p = Put32(Put(p, PushImm32), object);
    p = Put(p, PushEax);
    p = Put32(Put(p, PushImm32), procedure);
    Put(p, Ret);
}

// Example of the displacement: a thunk at 0x1000 ends its jump at 0x1013, so a method at 0x2000
// gives 0x0FED.
void EncodeWndProcThunk32(uint8_t* code, uint32_t thunkAddress, uint32_t object, uint32_t returnStub,
                          uint32_t method)
{
    // Must come before the push, which moves esp and would make esp+4 point at the return address.
    uint8_t* p = Put(code, LeaEdxEsp4);
    p = Put32(Put(p, MovEaxImm32), object);
    p = Put32(Put(p, PushImm32), returnStub);
    // Relative to the end of the jump; wraps modulo 2^32 like the processor's
    // address arithmetic.
    p = Put32(Put(p, JmpRel32), method - (thunkAddress + uint32_t(WndProcThunkCodeSize32)));
    Put(p, Int3);
}

void EncodeThunk64(uint8_t* code, uint64_t object, uint64_t target, uint64_t entry)
{
    uint8_t* p = Put64(Put(code, MovR10Imm64), object);
    p = Put64(Put(p, MovR11Imm64), target);
    p = Put64(Put(p, MovRaxImm64), entry);
    Put(p, JmpRax);
}
