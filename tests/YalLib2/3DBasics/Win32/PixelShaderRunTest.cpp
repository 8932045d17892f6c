// Each instruction and modifier the player's pixel shaders need, as a tiny
// program of the encoder, drawn on Wine's Direct3D 9 over a known texture
// and compared with the same computation on the processor, within 1/255.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "YalLib2/3DBasics/PixelShaderCode.h"
#include "support/D3DTestSupport.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t Size = 16;
using TVec = std::array<float, 4>;  // x, y, z, w as the shader sees them: r, g, b, a

// The texels of samplers 0 and 1, 0xAARRGGBB.
uint32_t Texel0(int32_t x, int32_t y)
{
    return (uint32_t(255 - 13 * y) & 255) << 24 | (uint32_t(17 * x) & 255) << 16 | (uint32_t(16 * y + 3) & 255) << 8 |
           (uint32_t(29 * x + 7 * y) & 255);
}
uint32_t Texel1(int32_t x, int32_t y)
{
    return Texel0(Size - 1 - x, y) ^ 0x00FF00FFu;
}
void Fill0(uint8_t* p, int32_t x, int32_t y, void*)
{
    uint32_t c = Texel0(x, y);
    std::memcpy(p, &c, 4);
}
void Fill1(uint8_t* p, int32_t x, int32_t y, void*)
{
    uint32_t c = Texel1(x, y);
    std::memcpy(p, &c, 4);
}
TVec VecOf(uint32_t c)
{
    TColorF f = ToColorF(c);
    return {f.R, f.G, f.B, f.A};
}

// The constants every program gets in c0 to c3.
constexpr float Constants[4][4] = {
    {0.25f, -0.5f, 0.1f, 0.75f},
    {0.5f, 2.0f, 1.0f, 0.25f},
    {-0.5f, -0.25f, -0.75f, -0.1f},
    {1.0f, 1.0f, 1.0f, 1.0f},
};
TVec Const(int i)
{
    return {Constants[i][0], Constants[i][1], Constants[i][2], Constants[i][3]};
}

// What the interpolated inputs hold at a pixel.
struct TInputs {
    TVec T0;      // sampler 0's texel
    TVec T1;      // sampler 1's texel
    TVec Coord;   // t0
    TVec Colour;  // v0
};

using TProgram = TPSProgram<64>;
// A case: the instructions after "texld r0, t0, s0" that leave the result
// in r1, and the same on the processor.
struct TCase {
    const char* Name;
    std::function<TProgram(TProgram)> Body;
    std::function<TVec(const TInputs&)> Reference;
};

TVec Map(const TVec& a, const std::function<float(float)>& f)
{
    return {f(a[0]), f(a[1]), f(a[2]), f(a[3])};
}
TVec Map2(const TVec& a, const TVec& b, const std::function<float(float, float)>& f)
{
    return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}
float Frac(float v)
{
    return v - std::floor(v);
}

// The vertex colour of the quad.
constexpr uint32_t QuadColour = 0xC0804020;

const TCase Cases[] = {
    {"texld", [](TProgram p) { return p.Mov(R(1), R(0)); }, [](const TInputs& in) { return in.T0; }},
    {"add", [](TProgram p) { return p.Add(R(1), R(0), C(0)); },
     [](const TInputs& in) { return Map2(in.T0, Const(0), [](float a, float b) { return a + b; }); }},
    {"mul", [](TProgram p) { return p.Mul(R(1), R(0), C(1)); },
     [](const TInputs& in) { return Map2(in.T0, Const(1), [](float a, float b) { return a * b; }); }},
    {"mad", [](TProgram p) { return p.Mad(R(1), R(0), C(1), C(2)); },
     [](const TInputs& in) {
         TVec m = Map2(in.T0, Const(1), [](float a, float b) { return a * b; });
         return Map2(m, Const(2), [](float a, float b) { return a + b; });
     }},
    {"cmp", [](TProgram p) { return p.Add(R(2), R(0), C(2)).Cmp(R(1), R(2), C(3), C(0)); },
     [](const TInputs& in) {
         TVec d = Map2(in.T0, Const(2), [](float a, float b) { return a + b; });
         TVec out;
         for (int i = 0; i < 4; ++i)
             out[i] = d[i] >= 0 ? Const(3)[i] : Const(0)[i];
         return out;
     }},
    {"frc", [](TProgram p) { return p.Mul(R(2), R(0), C(1).W("y")).Frc(R(1), R(2)); },
     [](const TInputs& in) { return Map(in.T0, [](float a) { return Frac(a * 2.0f); }); }},
    // Scalar: one component at a time, each into its own mask.
    {"rcp",
     [](TProgram p) {
         return p.Add(R(2), R(0), C(3))
             .Rcp(R(1).M("x"), R(2).W("x"))
             .Rcp(R(1).M("y"), R(2).W("y"))
             .Rcp(R(1).M("z"), R(2).W("z"))
             .Rcp(R(1).M("w"), R(2).W("w"));
     },
     [](const TInputs& in) { return Map(in.T0, [](float a) { return 1.0f / (a + 1.0f); }); }},
    {"abs", [](TProgram p) { return p.Add(R(2), R(0), C(2)).Abs(R(3), R(2)).Add(R(1), R(3), R(3)); },
     [](const TInputs& in) {
         TVec d = Map2(in.T0, Const(2), [](float a, float b) { return std::fabs(a + b) * 2.0f; });
         return d;
     }},
    {"negate", [](TProgram p) { return p.Add(R(1), -TPSSource(R(0)), C(3)); },
     [](const TInputs& in) { return Map(in.T0, [](float a) { return 1.0f - a; }); }},
    // Saturated first, halved after: without the clamp the result differs.
    {"saturate", [](TProgram p) { return p.Mul(TPSDest(R(2)).Sat(), R(0), C(1).W("y")).Mul(R(1), R(2), C(1).W("x")); },
     [](const TInputs& in) { return Map(in.T0, [](float a) { return std::min(a * 2.0f, 1.0f) * 0.5f; }); }},
    {"swizzle", [](TProgram p) { return p.Mov(R(1), R(0).W("wzyx")); },
     [](const TInputs& in) { return TVec{in.T0[3], in.T0[2], in.T0[1], in.T0[0]}; }},
    {"replicate", [](TProgram p) { return p.Mov(R(1), R(0).W("y")); },
     [](const TInputs& in) { return TVec{in.T0[1], in.T0[1], in.T0[1], in.T0[1]}; }},
    {"mask", [](TProgram p) { return p.Mov(R(1), C(0)).Mov(R(1).M("xz"), R(0)).Mov(R(1).M("w"), C(3)); },
     [](const TInputs& in) { return TVec{in.T0[0], Const(0)[1], in.T0[2], 1.0f}; }},
    // The colour programs also read the vertex colour.
    {"vertex colour", [](TProgram p) { return p.Mul(R(1), R(0), V(0)); },
     [](const TInputs& in) { return Map2(in.T0, in.Colour, [](float a, float b) { return a * b; }); }},
    // Sampling at a computed coordinate (one texel to the right, clamped),
    // and from a second sampler.
    {"texld computed",
     [](TProgram p) { return p.Def(C(4), 1.0f / Size, 0, 0, 0).Add(R(2), T(0), C(4)).Texld(R(1), R(2), S(0)); },
     [](const TInputs& in) {
         int32_t x = std::min(int32_t(in.Coord[0] * Size) + 1, Size - 1), y = int32_t(in.Coord[1] * Size);
         return VecOf(Texel0(x, y));
     }},
    {"second sampler", [](TProgram p) { return p.Texld(R(2), T(0), S(1)).Lrp(R(1), C(1).W("x"), R(0), R(2)); },
     [](const TInputs& in) { return Map2(in.T0, in.T1, [](float a, float b) { return 0.5f * a + 0.5f * b; }); }},
};

// The program of a case: inputs, the case's body, then the result's colour
// (pass 0) or its alpha as grey (pass 1), written opaque so that blending
// keeps it unchanged.
TProgram ProgramOf(const TCase& c, int pass)
{
    TProgram p = TProgram()
                     .DclTexCoord(T(0).M("xy"))
                     .DclColor(V(0))
                     .DclSampler2D(S(0))
                     .DclSampler2D(S(1))
                     .Def(C(7), 1, 1, 1, 1)
                     .Texld(R(0), T(0), S(0));
    p = c.Body(p);
    if (pass == 0)
        p = p.Mov(R(6), R(1));
    else
        p = p.Mov(R(6), R(1).W("w"));
    return p.Mov(R(6).M("w"), C(7)).Mov(OC(0), R(6)).End();
}

class PixelShaderRun : public D3DTest {
protected:
    PixelShaderRun() : D3DTest(Size, Size) {}
};

TEST_F(PixelShaderRun, EachInstructionMatchesTheProcessor)
{
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    T3DTexture* tex[2] = {Renderer->CreateTexture(TextureKindPicture, Size, Size, false),
                          Renderer->CreateTexture(TextureKindPicture, Size, Size, false)};
    ASSERT_TRUE(tex[0] && tex[1]);
    ASSERT_TRUE(FillTexture(tex[0], Size, Size, Fill0, nullptr));
    ASSERT_TRUE(FillTexture(tex[1], Size, Size, Fill1, nullptr));
    for (T3DTexture* t : tex)
        t->SetAddressMode(AddressClamp, AddressClamp);
    T3DVertexList* quad = MakeQuad(0, 0, 1, 1, QuadColour);
    ASSERT_NE(quad, nullptr);
    ASSERT_TRUE(Renderer->SetPixelShaderConstants(0, &Constants[0][0], 4));

    for (const TCase& c : Cases) {
        TPixels result[2];
        for (int pass = 0; pass < 2; ++pass) {
            TProgram program = ProgramOf(c, pass);
            int32_t index = -1;
            ASSERT_TRUE(Renderer->CreatePixelShader(program.Code(), index)) << c.Name;
            ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0, 1, ClearTarget));
            ASSERT_TRUE(Renderer->BeginScene());
            ASSERT_TRUE(Renderer->SetPixelShader(index));
            // Constants again: a new shader must see the renderer's values.
            ASSERT_TRUE(Renderer->SetPixelShaderConstants(0, &Constants[0][0], 4));
            ASSERT_TRUE(Renderer->Draw(tex, 2, DrawTextured, quad)) << c.Name;
            ASSERT_TRUE(Renderer->ResetPixelShader());
            ASSERT_TRUE(Renderer->EndScene());
            result[pass] = ReadTarget(target);
            ASSERT_EQ(result[pass].Width, Size) << c.Name;
        }
        int32_t bad = 0;
        std::ostringstream first;
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x) {
                TInputs in{VecOf(Texel0(x, y)), VecOf(Texel1(x, y)),
                           TVec{(x + 0.5f) / Size, (y + 0.5f) / Size, 0, 0}, VecOf(QuadColour)};
                TVec want = c.Reference(in);
                uint32_t wantColour = ToARGB({1.0f, want[0], want[1], want[2]});
                uint32_t wantAlpha = ToARGB({1.0f, want[3], want[3], want[3]});
                if (ColorDistance(result[0].At(x, y), wantColour) > 1 ||
                    ColorDistance(result[1].At(x, y), wantAlpha) > 1) {
                    if (bad++ == 0)
                        first << "(" << x << ", " << y << "): colour " << HexColor(result[0].At(x, y)) << " for "
                              << HexColor(wantColour) << ", alpha " << HexColor(result[1].At(x, y)) << " for "
                              << HexColor(wantAlpha);
                }
            }
        EXPECT_EQ(bad, 0) << c.Name << ": first at " << first.str();
    }
    Free(quad);
    Free(tex[0]);
    Free(tex[1]);
    Free(target);
}

TEST_F(PixelShaderRun, AProgramWithoutItsEndIsRefusedAndLeavesAnEmptyEntry)
{
    auto open = TPSProgram<16>().DclColor(V(0)).Mov(OC(0), V(0));
    int32_t index = 7;
    EXPECT_FALSE(Renderer->CreatePixelShader(open.Code(), index));
    EXPECT_EQ(Renderer->LastResult(), D3DResultInvalidCall);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Renderer->ShaderCount(), 1);
    // The empty entry is no shader.
    std::string message = RaisedMessage<EAbort>([&] { Renderer->SetPixelShader(0); });
    EXPECT_NE(message.find("Shader don't Exist!"), std::string::npos) << message;
    EXPECT_THROW(Renderer->SetPixelShader(1), EAbort);
    EXPECT_THROW(Renderer->SetPixelShader(-1), EAbort);
    auto closed = open.End();
    EXPECT_TRUE(Renderer->CreatePixelShader(closed.Code(), index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(Renderer->SetPixelShader(1));
    EXPECT_TRUE(Renderer->ResetPixelShader());
}

}  // namespace
