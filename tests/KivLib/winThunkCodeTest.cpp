#include "KivLib/winThunkCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

TEST(ThunkCode, StdCallThunk32PopsTheReturnAddressPushesTheObjectAndReturnsIntoTheProcedure)
{
    uint8_t code[StdCallThunkSize32];
    EncodeStdCallThunk32(code, 0x11223344, 0xA1B2C3D4);
    TBytes want = {0x58,                          // pop eax
                   0x68, 0x44, 0x33, 0x22, 0x11,  // push object
                   0x50,                          // push eax
                   0x68, 0xD4, 0xC3, 0xB2, 0xA1,  // push procedure
                   0xC3};                         // ret
    EXPECT_EQ(TBytes(code, code + sizeof code), want);
}

TEST(ThunkCode, WndProcThunk32JumpsRelativeToItsOwnEnd)
{
    struct TCase {
        uint32_t Thunk, Object, Stub, Method;
        uint8_t Disp[4];
    } cases[] = {
        // A method behind the thunk: 0x00402000 - (0x00010000 + 19), 19 the
        // end of the jump.
        {0x00010000, 0x00A0B0C0, 0x00401000, 0x00402000, {0xED, 0x1F, 0x3F, 0x00}},
        // A method before it: the displacement is negative.
        {0x7FF00000, 0x12345678, 0x00401234, 0x00401000, {0xED, 0x0F, 0x50, 0x80}},
        // Right behind the jump: 0.
        {0x00500000, 0, 0x00400000, 0x00500013, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        uint8_t code[WndProcThunkSize32];
        EncodeWndProcThunk32(code, c.Thunk, c.Object, c.Stub, c.Method);
        TBytes want = {0x8D, 0x54, 0x24, 0x04,  // lea edx, [esp+4]
                       0xB8, uint8_t(c.Object), uint8_t(c.Object >> 8), uint8_t(c.Object >> 16),
                       uint8_t(c.Object >> 24),  // mov eax, object
                       0x68, uint8_t(c.Stub), uint8_t(c.Stub >> 8), uint8_t(c.Stub >> 16),
                       uint8_t(c.Stub >> 24),  // push stub
                       0xE9, c.Disp[0], c.Disp[1], c.Disp[2], c.Disp[3],  // jmp method
                       0xCC};                                             // filler
        EXPECT_EQ(TBytes(code, code + sizeof code), want) << std::hex << c.Method;
    }
}

TEST(ThunkCode, Thunk64LoadsObjectAndTargetAndJumpsToTheEntry)
{
    uint8_t code[ThunkSize64];
    EncodeThunk64(code, 0x0102030405060708, 0x1112131415161718, 0x00007FF612345678);
    TBytes want = {0x49, 0xBA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // mov r10, object
                   0x49, 0xBB, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // mov r11, target
                   0x48, 0xB8, 0x78, 0x56, 0x34, 0x12, 0xF6, 0x7F, 0x00, 0x00,  // mov rax, entry
                   0xFF, 0xE0};                                                 // jmp rax
    EXPECT_EQ(TBytes(code, code + sizeof code), want);
}

TEST(ThunkCode, EncodersWriteExactlyTheirSize)
{
    uint8_t buf[64];
    auto written = [&](auto encode) {
        std::fill(std::begin(buf), std::end(buf), uint8_t(0xA5));
        encode();
        size_t n = sizeof buf;
        while (n > 0 && buf[n - 1] == 0xA5)
            --n;
        return n;
    };
    // Operands without 0xA5 bytes, so that the last written byte is seen.
    EXPECT_EQ(written([&] { EncodeStdCallThunk32(buf, 1, 2); }), StdCallThunkSize32);
    EXPECT_EQ(written([&] { EncodeWndProcThunk32(buf, 0x1000, 1, 2, 0x3000); }), WndProcThunkSize32);
    EXPECT_EQ(written([&] { EncodeThunk64(buf, 1, 2, 3); }), ThunkSize64);
}

}  // namespace
