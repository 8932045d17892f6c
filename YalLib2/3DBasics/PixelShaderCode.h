// The player's own encoder of ps_2_0 pixel-shader programs: the token arrays
// that T3DRenderer::CreatePixelShader takes, written in the program and
// encoded at compile time (constexpr) or at run time, with no shader
// compiler at build or run time.
//
// A program is a version token, declarations (dcl of the interpolated inputs
// and the samplers), constant definitions (def), instructions and the end
// token. Each instruction token carries its opcode in bits 0 to 15 and, from
// shader model 2 on, the number of tokens that follow it in bits 24 to 27.
// Every register operand is one token with bit 31 set: the register number
// in bits 0 to 10 and its type split over bits 28 to 30 and 11 to 12; a
// destination adds its write mask (bits 16 to 19) and result modifier (bits
// 20 to 23), a source its swizzle (bits 16 to 23, two bits per component,
// x first) and its modifier (bits 24 to 27).
//
// Usage:
//   constexpr auto Copy = TPSProgram<16>()
//       .DclTexCoord(T(0)).DclSampler2D(S(0))
//       .Texld(R(0), T(0), S(0))
//       .Mov(OC(0), R(0))
//       .End();
//   renderer->CreatePixelShader(Copy.Code(), index);
//
// The encoder checks what it can (capacity, masks and swizzles spelt from
// x, y, z, w, one End): a fault fails compilation of a constexpr program and
// the check "Assertion failure" (EAbort) at run time. It does not validate
// the program against the shader model's rules (register counts, replicate
// swizzles of scalar instructions); the device does that when the program is
// created.
//
// Plain values, callable from any thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

namespace PSCode {

constexpr uint32_t VersionPS20 = 0xFFFF0200u;
constexpr uint32_t EndToken = 0x0000FFFFu;
constexpr uint32_t ParamBit = 0x80000000u;
constexpr uint32_t LengthShift = 24;

// Register types.
constexpr uint8_t RegTemp = 0;
constexpr uint8_t RegInput = 1;     // v#: interpolated colours
constexpr uint8_t RegConst = 2;     // c#
constexpr uint8_t RegTexture = 3;   // t#: interpolated texture coordinates
constexpr uint8_t RegColorOut = 8;  // oC#
constexpr uint8_t RegDepthOut = 9;  // oDepth
constexpr uint8_t RegSampler = 10;  // s#

// Opcodes.
constexpr uint16_t OpMov = 1;
constexpr uint16_t OpAdd = 2;
constexpr uint16_t OpSub = 3;
constexpr uint16_t OpMad = 4;
constexpr uint16_t OpMul = 5;
constexpr uint16_t OpRcp = 6;
constexpr uint16_t OpRsq = 7;
constexpr uint16_t OpDp3 = 8;
constexpr uint16_t OpDp4 = 9;
constexpr uint16_t OpMin = 10;
constexpr uint16_t OpMax = 11;
constexpr uint16_t OpLrp = 18;
constexpr uint16_t OpFrc = 19;
constexpr uint16_t OpDcl = 31;
constexpr uint16_t OpAbs = 35;
constexpr uint16_t OpDef = 81;
constexpr uint16_t OpTexld = 66;
constexpr uint16_t OpCmp = 88;

// Declaration tokens: an interpolated input, and a 2-D sampler.
constexpr uint32_t DclInputToken = ParamBit;
constexpr uint32_t DclSampler2DToken = ParamBit | (2u << 27);

// Source modifiers and the result modifier.
constexpr uint8_t SrcModNone = 0;
constexpr uint8_t SrcModNegate = 1;
constexpr uint8_t SrcModAbs = 11;
constexpr uint8_t SrcModAbsNegate = 12;
constexpr uint8_t ResultModSaturate = 1;

constexpr uint8_t SwizzleIdentity = 0xE4;  // .xyzw
constexpr uint8_t MaskAll = 0xF;

// A failed check: stops constant evaluation; the check at run time.
[[noreturn]] void EncodeCheckFailed();
constexpr void Check(bool condition)
{
    if (!condition)
        EncodeCheckFailed();
}

constexpr uint32_t RegisterBits(uint8_t type, uint16_t number)
{
    return (uint32_t(type & 7) << 28) | (uint32_t(type & 0x18) << 8) | (number & 0x7FFu);
}

// ".xy" or "xy" to a write mask; components in order, each once.
constexpr uint8_t MaskOf(std::string_view text)
{
    if (!text.empty() && text[0] == '.')
        text.remove_prefix(1);
    Check(!text.empty() && text.size() <= 4);
    uint8_t mask = 0;
    int last = -1;
    for (char ch : text) {
        int c = ch == 'x' || ch == 'r' ? 0 : ch == 'y' || ch == 'g' ? 1 : ch == 'z' || ch == 'b' ? 2
                : ch == 'w' || ch == 'a' ? 3 : -1;
        Check(c > last);
        last = c;
        mask = uint8_t(mask | (1u << c));
    }
    return mask;
}

// ".yx" or "yx" to a swizzle; a shorter text repeats its last component
// (".x" is .xxxx).
constexpr uint8_t SwizzleOf(std::string_view text)
{
    if (!text.empty() && text[0] == '.')
        text.remove_prefix(1);
    Check(!text.empty() && text.size() <= 4);
    uint8_t swizzle = 0;
    int c = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (i < text.size()) {
            char ch = text[i];
            c = ch == 'x' || ch == 'r' ? 0 : ch == 'y' || ch == 'g' ? 1 : ch == 'z' || ch == 'b' ? 2
                : ch == 'w' || ch == 'a' ? 3 : -1;
            Check(c >= 0);
        }
        swizzle = uint8_t(swizzle | (c << (2 * i)));
    }
    return swizzle;
}

}  // namespace PSCode

struct TPSDest;
struct TPSSource;

// A register, and its use as a destination or a source.
struct TPSRegister {
    uint8_t Type = PSCode::RegTemp;
    uint16_t Number = 0;

    // The register as a source with a swizzle, and as a destination with a
    // write mask.
    constexpr TPSSource W(std::string_view swizzle) const;
    constexpr TPSDest M(std::string_view mask) const;
};

struct TPSDest {
    TPSRegister Reg;
    uint8_t Mask = PSCode::MaskAll;
    uint8_t ResultMod = 0;

    constexpr TPSDest(TPSRegister reg) : Reg(reg) {}
    // The write mask ("xy").
    constexpr TPSDest M(std::string_view mask) const
    {
        TPSDest d = *this;
        d.Mask = PSCode::MaskOf(mask);
        return d;
    }
    // The result clamped to 0..1 (_sat).
    constexpr TPSDest Sat() const
    {
        TPSDest d = *this;
        d.ResultMod = PSCode::ResultModSaturate;
        return d;
    }
    constexpr uint32_t Token() const
    {
        return PSCode::ParamBit | PSCode::RegisterBits(Reg.Type, Reg.Number) | (uint32_t(Mask) << 16) |
               (uint32_t(ResultMod) << 20);
    }
};

struct TPSSource {
    TPSRegister Reg;
    uint8_t Swizzle = PSCode::SwizzleIdentity;
    uint8_t Mod = PSCode::SrcModNone;

    constexpr TPSSource(TPSRegister reg) : Reg(reg) {}
    // The swizzle ("yx", "x" for .xxxx).
    constexpr TPSSource W(std::string_view swizzle) const
    {
        TPSSource s = *this;
        s.Swizzle = PSCode::SwizzleOf(swizzle);
        return s;
    }
    // Negated; negating a negated or absolute source flips the sign.
    constexpr TPSSource operator-() const
    {
        TPSSource s = *this;
        s.Mod = Mod == PSCode::SrcModNone     ? PSCode::SrcModNegate
                : Mod == PSCode::SrcModNegate ? PSCode::SrcModNone
                : Mod == PSCode::SrcModAbs    ? PSCode::SrcModAbsNegate
                                              : PSCode::SrcModAbs;
        return s;
    }
    // The absolute value (a modifier of ps_2_x and later; ps_2_0 has the
    // instruction abs).
    constexpr TPSSource Abs() const
    {
        TPSSource s = *this;
        s.Mod = Mod == PSCode::SrcModNegate || Mod == PSCode::SrcModAbsNegate ? PSCode::SrcModAbsNegate
                                                                               : PSCode::SrcModAbs;
        return s;
    }
    constexpr uint32_t Token() const
    {
        return PSCode::ParamBit | PSCode::RegisterBits(Reg.Type, Reg.Number) | (uint32_t(Swizzle) << 16) |
               (uint32_t(Mod) << 24);
    }
};

constexpr TPSSource TPSRegister::W(std::string_view swizzle) const
{
    return TPSSource(*this).W(swizzle);
}
constexpr TPSDest TPSRegister::M(std::string_view mask) const
{
    return TPSDest(*this).M(mask);
}

constexpr TPSRegister R(uint16_t n) { return {PSCode::RegTemp, n}; }
constexpr TPSRegister V(uint16_t n) { return {PSCode::RegInput, n}; }
constexpr TPSRegister C(uint16_t n) { return {PSCode::RegConst, n}; }
constexpr TPSRegister T(uint16_t n) { return {PSCode::RegTexture, n}; }
constexpr TPSRegister S(uint16_t n) { return {PSCode::RegSampler, n}; }
constexpr TPSRegister OC(uint16_t n) { return {PSCode::RegColorOut, n}; }

// A ps_2_0 program of at most N tokens, built by chained calls; each call
// returns the program with the tokens appended.
template <size_t N>
class TPSProgram {
public:
    constexpr TPSProgram() { Put(PSCode::VersionPS20); }

    // dcl t#/v# with a write mask (default all).
    constexpr TPSProgram DclTexCoord(TPSDest reg) const { return Decl(PSCode::DclInputToken, reg); }
    constexpr TPSProgram DclColor(TPSDest reg) const { return Decl(PSCode::DclInputToken, reg); }
    // dcl_2d s#.
    constexpr TPSProgram DclSampler2D(TPSRegister sampler) const
    {
        return Decl(PSCode::DclSampler2DToken, TPSDest(sampler));
    }
    // def c#, x, y, z, w.
    constexpr TPSProgram Def(TPSRegister reg, float x, float y, float z, float w) const
    {
        TPSProgram p = *this;
        p.Put(Instruction(PSCode::OpDef, 5));
        p.Put(TPSDest(reg).Token());
        for (float f : {x, y, z, w})
            p.Put(std::bit_cast<uint32_t>(f));
        return p;
    }

    constexpr TPSProgram Mov(TPSDest d, TPSSource a) const { return Op(PSCode::OpMov, d, {a}); }
    constexpr TPSProgram Add(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpAdd, d, {a, b}); }
    constexpr TPSProgram Sub(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpSub, d, {a, b}); }
    constexpr TPSProgram Mul(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpMul, d, {a, b}); }
    // d = a * b + c.
    constexpr TPSProgram Mad(TPSDest d, TPSSource a, TPSSource b, TPSSource c) const
    {
        return Op(PSCode::OpMad, d, {a, b, c});
    }
    // d = a >= 0 ? b : c, per component.
    constexpr TPSProgram Cmp(TPSDest d, TPSSource a, TPSSource b, TPSSource c) const
    {
        return Op(PSCode::OpCmp, d, {a, b, c});
    }
    // d = a * b + (1 - a) * c.
    constexpr TPSProgram Lrp(TPSDest d, TPSSource a, TPSSource b, TPSSource c) const
    {
        return Op(PSCode::OpLrp, d, {a, b, c});
    }
    constexpr TPSProgram Min(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpMin, d, {a, b}); }
    constexpr TPSProgram Max(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpMax, d, {a, b}); }
    constexpr TPSProgram Dp3(TPSDest d, TPSSource a, TPSSource b) const { return Op(PSCode::OpDp3, d, {a, b}); }
    constexpr TPSProgram Frc(TPSDest d, TPSSource a) const { return Op(PSCode::OpFrc, d, {a}); }
    // Scalar: the source takes a replicate swizzle (".x").
    constexpr TPSProgram Rcp(TPSDest d, TPSSource a) const { return Op(PSCode::OpRcp, d, {a}); }
    constexpr TPSProgram Rsq(TPSDest d, TPSSource a) const { return Op(PSCode::OpRsq, d, {a}); }
    constexpr TPSProgram Abs(TPSDest d, TPSSource a) const { return Op(PSCode::OpAbs, d, {a}); }
    // texld d, coordinate, sampler.
    constexpr TPSProgram Texld(TPSDest d, TPSSource coordinate, TPSRegister sampler) const
    {
        return Op(PSCode::OpTexld, d, {coordinate, TPSSource(sampler)});
    }
    // Any arithmetic instruction with one destination and its sources.
    constexpr TPSProgram Op(uint16_t opcode, TPSDest d, std::initializer_list<TPSSource> sources) const
    {
        PSCode::Check(!FEnded);
        TPSProgram p = *this;
        p.Put(Instruction(opcode, uint32_t(1 + sources.size())));
        p.Put(d.Token());
        for (const TPSSource& s : sources)
            p.Put(s.Token());
        return p;
    }
    constexpr TPSProgram End() const
    {
        TPSProgram p = *this;
        PSCode::Check(!p.FEnded);
        p.Put(PSCode::EndToken);
        p.FEnded = true;
        return p;
    }

    // The tokens so far.
    constexpr std::span<const uint32_t> Code() const { return {FTokens.data(), FCount}; }
    constexpr size_t Count() const { return FCount; }
    constexpr bool Ended() const { return FEnded; }

private:
    static constexpr uint32_t Instruction(uint16_t opcode, uint32_t length)
    {
        PSCode::Check(length < 16);
        return opcode | (length << PSCode::LengthShift);
    }
    constexpr TPSProgram Decl(uint32_t declToken, TPSDest reg) const
    {
        PSCode::Check(!FEnded);
        TPSProgram p = *this;
        p.Put(Instruction(PSCode::OpDcl, 2));
        p.Put(declToken);
        p.Put(reg.Token());
        return p;
    }
    constexpr void Put(uint32_t token)
    {
        PSCode::Check(FCount < N);
        FTokens[FCount++] = token;
    }

    std::array<uint32_t, N> FTokens{};
    size_t FCount = 0;
    bool FEnded = false;
};
