/*
 * Checks a builder that assembles ps_2_0 token streams through chained calls. A whole program and
 * single instructions are compared word for word with the expected tokens, while source modifiers,
 * masks and swizzles are also checked on their own. The last test covers the limits of a program:
 * its capacity and the ban on anything after the end.
 */
#include "YalLib2/3DBasics/PixelShaderCode.h"

#include <gtest/gtest.h>

#include <vector>

#include "KivLib/zuExceptions.h"

namespace {

// Copies the span into a vector, because a span has no == and gtest could not compare it.
std::vector<uint32_t> Tokens(std::span<const uint32_t> code)
{
    return {code.begin(), code.end()};
}

// Built at compile time: a constexpr program is a constant array.
constexpr auto CopyProgram = TPSProgram<16>()
                                 .DclTexCoord(TPSDest(T(0)).M("xy"))
                                 .DclSampler2D(S(0))
                                 .Texld(R(0), T(0), S(0))
                                 .Mov(OC(0), R(0))
                                 .End();
// Evaluated by the compiler, so the build breaks if the builder stops working in constant
// expressions. Code() must stop at the end token and not at the capacity: this program has 1 + 3 +
// 3 + 4 + 3 + 1 = 15 tokens of 16.
static_assert(CopyProgram.Code()[0] == 0xFFFF0200u && CopyProgram.Code().back() == 0x0000FFFFu);

TEST(PixelShaderCode, ACopyProgramHasTheAssemblersTokens)
{
    EXPECT_EQ(Tokens(CopyProgram.Code()), (std::vector<uint32_t>{
                                              0xFFFF0200,                          // ps_2_0
                                              0x0200001F, 0x80000000, 0xB0030000,  // dcl t0.xy
                                              0x0200001F, 0x90000000, 0xA00F0800,  // dcl_2d s0
                                              0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,  // texld r0, t0, s0
                                              0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
                                              0x0000FFFF,
                                          }));
}

TEST(PixelShaderCode, OperandsCarryMasksSwizzlesAndModifiers)
{
    // None of these programs calls End, so each holds the version token and one instruction. In
    // the add case .yxzw packs two bits per component from the lowest up: 1 + 0 + 2 * 16 + 3 * 64
    // = 0xE1.
    struct {
        const char* Text;
        std::vector<uint32_t> Expected;
        TPSProgram<16> Program;
    } const cases[] = {
        {"def c0, 1, 0.5, 0, -2",
         {0x05000051, 0xA00F0000, 0x3F800000, 0x3F000000, 0x00000000, 0xC0000000},
         TPSProgram<16>().Def(C(0), 1.0f, 0.5f, 0.0f, -2.0f)},
        {"dcl v0", {0x0200001F, 0x80000000, 0x900F0000}, TPSProgram<16>().DclColor(V(0))},
        {"add r1.xy, r0.yxzw, -c2",
         {0x03000002, 0x80030001, 0x80E10000, 0xA1E40002},
         TPSProgram<16>().Add(TPSDest(R(1)).M("xy"), TPSSource(R(0)).W("yxzw"), -TPSSource(C(2)))},
        {"mad_sat r2, r0.x, c1, r1",
         {0x04000004, 0x801F0002, 0x80000000, 0xA0E40001, 0x80E40001},
         TPSProgram<16>().Mad(TPSDest(R(2)).Sat(), TPSSource(R(0)).W("x"), C(1), R(1))},
        {"rcp r3.w, r2.z", {0x02000006, 0x80080003, 0x80AA0002},
         TPSProgram<16>().Rcp(TPSDest(R(3)).M("w"), TPSSource(R(2)).W("z"))},
        {"cmp r0, -r1, c0, c1",
         {0x04000058, 0x800F0000, 0x81E40001, 0xA0E40000, 0xA0E40001},
         TPSProgram<16>().Cmp(R(0), -TPSSource(R(1)), C(0), C(1))},
        {"mul r4.xz, r1.wzyx, c31", {0x03000005, 0x80050004, 0x801B0001, 0xA0E4001F},
         TPSProgram<16>().Mul(TPSDest(R(4)).M("xz"), TPSSource(R(1)).W("wzyx"), C(31))},
        {"frc r0, r1", {0x02000013, 0x800F0000, 0x80E40001}, TPSProgram<16>().Frc(R(0), R(1))},
        {"abs r0, -r1", {0x02000023, 0x800F0000, 0x81E40001}, TPSProgram<16>().Abs(R(0), -TPSSource(R(1)))},
        {"mov oC0, v0", {0x02000001, 0x800F0800, 0x90E40000}, TPSProgram<16>().Mov(OC(0), V(0))},
        {"texld r5, r1, s3", {0x03000042, 0x800F0005, 0x80E40001, 0xA0E40803},
         TPSProgram<16>().Texld(R(5), R(1), S(3))},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got = Tokens(c.Program.Code());
        got.erase(got.begin());  // the version token
        EXPECT_EQ(got, c.Expected) << c.Text;
    }
}

TEST(PixelShaderCode, SourceModifiersCombine)
{
    TPSSource s(R(0));
    EXPECT_EQ((-s).Mod, PSCode::SrcModNegate);
    EXPECT_EQ((-(-s)).Mod, PSCode::SrcModNone);
    EXPECT_EQ(s.Abs().Mod, PSCode::SrcModAbs);
    EXPECT_EQ((-s.Abs()).Mod, PSCode::SrcModAbsNegate);
    // Abs keeps a negation that is already set, so both orders give minus the absolute value.
    EXPECT_EQ((-s).Abs().Mod, PSCode::SrcModAbsNegate);
    EXPECT_EQ((-(-s.Abs())).Mod, PSCode::SrcModAbs);
}

TEST(PixelShaderCode, MasksAndSwizzlesAreSpeltFromComponentNames)
{
    EXPECT_EQ(PSCode::MaskOf("xyzw"), 0xF);
    // The leading dot is skipped; y is bit 1 and w is bit 3, so 2 + 8 = 0xA.
    EXPECT_EQ(PSCode::MaskOf(".yw"), 0xA);
    EXPECT_EQ(PSCode::MaskOf("rgb"), 0x7);
    EXPECT_EQ(PSCode::SwizzleOf("xyzw"), 0xE4);
    EXPECT_EQ(PSCode::SwizzleOf(".w"), 0xFF);
    EXPECT_EQ(PSCode::SwizzleOf("xy"), 0x54);  // .xyyy
    // Components b, g, r, a are 2, 1, 0, 3: 2 + 1 * 4 + 0 * 16 + 3 * 64 = 0xC6.
    EXPECT_EQ(PSCode::SwizzleOf("bgra"), 0xC6);
    // Out of order, repeated, unknown or too long: refused.
    for (const char* bad : {"yx", "xx", "q", "", "xyzwx"})
        EXPECT_THROW(PSCode::MaskOf(bad), EAbort) << bad;
    // The mask list's "yx" and "xx" are missing here because a swizzle may reorder and repeat
    // components.
    for (const char* bad : {"xq", "", "xyzwx"})
        EXPECT_THROW(PSCode::SwizzleOf(bad), EAbort) << bad;
}

TEST(PixelShaderCode, CapacityAndTheEndAreChecked)
{
    // The version token and one mov take 1 + 3 tokens and fill the capacity of 4, so a second mov
    // cannot fit.
    EXPECT_THROW(TPSProgram<4>().Mov(OC(0), R(0)).Mov(OC(0), R(0)), EAbort);
    // This takes 1 + 3 + 1 = 5 of 8 tokens. Three stay free, enough for another mov, so the
    // refusals below come from the end and not from the capacity.
    auto ended = TPSProgram<8>().Mov(OC(0), V(0)).End();
    EXPECT_TRUE(ended.Ended());
    EXPECT_THROW(ended.End(), EAbort);
    EXPECT_THROW(ended.Mov(OC(0), V(0)), EAbort);
}

}  // namespace
