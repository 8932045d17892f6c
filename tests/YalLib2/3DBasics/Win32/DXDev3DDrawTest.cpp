// Draws through the renderer on Wine's Direct3D 9 and compares every pixel
// with a reference computed here from the fixed-function rules the draw
// flags choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "support/D3DTestSupport.h"

namespace {

constexpr int32_t Size = 64;
// The quad's colour and the target's colour before a draw: both
// translucent, so blending shows in every channel.
constexpr uint32_t Diffuse = 0xA0C08040;
constexpr uint32_t Background = 0x80204060;

// The texel of the test pattern at (x, y) as the texture's format stores it,
// read back as a colour (what sampling gives).
struct TPattern {
    T3DTextureKind Kind;
    uint32_t Colour(int32_t x, int32_t y) const
    {
        uint32_t a = uint32_t(255 - 3 * x) & 255, r = uint32_t(4 * x) & 255, g = uint32_t(4 * y) & 255,
                 b = uint32_t(37 * x + 11 * y) & 255;
        switch (Kind) {
        case TextureKindTarget:  // no alpha: reads as opaque
            return 0xFF000000u | (r << 16) | (g << 8) | b;
        case TextureKindOneChannel:  // L8: grey, opaque
            return 0xFF000000u | (r << 16) | (r << 8) | r;
        case TextureKindPicture16: {  // R5G6B5, widened again
            uint32_t r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
            auto w5 = [](uint32_t v) { return uint32_t(std::lround(v * 255.0 / 31.0)); };
            return 0xFF000000u | (w5(r5) << 16) | (uint32_t(std::lround(g6 * 255.0 / 63.0)) << 8) | w5(b5);
        }
        default:
            return (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
};

void FillKind(uint8_t* p, int32_t x, int32_t y, void* data)
{
    const TPattern& pattern = *static_cast<const TPattern*>(data);
    TPattern full{TextureKindPicture};
    uint32_t c = full.Colour(x, y);
    switch (pattern.Kind) {
    case TextureKindOneChannel:
        *p = uint8_t(c >> 16);
        break;
    case TextureKindPicture16: {
        uint16_t v = uint16_t(((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31));
        std::memcpy(p, &v, 2);
        break;
    }
    default:
        std::memcpy(p, &c, 4);
    }
}

// What the texture stage gives for texel t and diffuse d under the flags.
TColorF StageOutput(uint8_t flags, T3DTextureKind kind, TColorF t, TColorF d)
{
    if (flags & DrawLighting) {
        // Lit without lights, normals or material: black, the vertex alpha.
        d.R = d.G = d.B = 0;
    }
    if (!(flags & DrawTextured))
        return d;
    TColorF out = t;
    if (flags & DrawVertexColors) {
        out.R = t.R * d.R;
        out.G = t.G * d.G;
        out.B = t.B * d.B;
    }
    if (flags & DrawTextureAlpha)
        out.A = kind == TextureKindTarget ? d.A : t.A * d.A;
    else
        out.A = t.A;
    return out;
}

TColorF Blend(T3DBlendMode mode, TColorF s, TColorF d)
{
    if (mode == BlendMax)
        return {std::max(s.A, d.A), std::max(s.R, d.R), std::max(s.G, d.G), std::max(s.B, d.B)};
    float a = s.A;
    return {s.A * a + d.A * (1 - a), s.R * a + d.R * (1 - a), s.G * a + d.G * (1 - a), s.B * a + d.B * (1 - a)};
}

class D3DDraw : public D3DTest {
protected:
    D3DDraw() : D3DTest(Size, Size) {}

    // Makes a texture of the kind holding the pattern: memory kinds through
    // a lock, render targets by drawing the pattern into them.
    T3DTexture* MakePatternTexture(T3DTextureKind kind, int32_t size = Size)
    {
        T3DTexture* t = Renderer->CreateTexture(kind, size, size, false);
        if (!t)
            return nullptr;
        TPattern p{kind};
        if (kind != TextureKindTarget && kind != TextureKindTargetAlpha) {
            if (!FillTexture(t, size, size, FillKind, &p)) {
                Free(t);
                return nullptr;
            }
            return t;
        }
        // A render target gets the pattern of a picture texture, copied
        // texel for texel onto it.
        T3DTexture* picture = MakePatternTexture(TextureKindPicture, size);
        auto* src = dynamic_cast<T3DTexture9*>(picture);
        auto* dst = dynamic_cast<T3DTexture9*>(t);
        IDirect3DSurface9* s = nullptr;
        IDirect3DSurface9* d = nullptr;
        IDirect3DTexture9* staging = nullptr;
        IDirect3DDevice9* dev = DeviceOf(Device);
        bool ok = false;
        // Managed textures cannot be the source of StretchRect: through a
        // system-memory texture and UpdateSurface onto the target.
        D3DSURFACE_DESC desc = {};
        dst->Texture()->GetLevelDesc(0, &desc);
        if (dev && SUCCEEDED(dev->CreateTexture(size, size, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &staging,
                                                nullptr))) {
            D3DLOCKED_RECT from = {}, to = {};
            if (SUCCEEDED(src->Texture()->LockRect(0, &from, nullptr, D3DLOCK_READONLY))) {
                if (SUCCEEDED(staging->LockRect(0, &to, nullptr, 0))) {
                    for (int32_t y = 0; y < size; ++y)
                        std::memcpy(static_cast<uint8_t*>(to.pBits) + y * to.Pitch,
                                    static_cast<uint8_t*>(from.pBits) + y * from.Pitch, size_t(size) * 4);
                    staging->UnlockRect(0);
                }
                src->Texture()->UnlockRect(0);
            }
            if (SUCCEEDED(staging->GetSurfaceLevel(0, &s)) && SUCCEEDED(dst->Texture()->GetSurfaceLevel(0, &d)))
                ok = SUCCEEDED(dev->UpdateSurface(s, nullptr, d, nullptr));
        }
        if (s)
            s->Release();
        if (d)
            d->Release();
        if (staging)
            staging->Release();
        Free(picture);
        if (!ok) {
            Free(t);
            return nullptr;
        }
        return t;
    }

    // Clears, draws the quad once, reads the target back.
    TPixels DrawOnce(T3DTexture* target, T3DTexture* texture, uint8_t flags, T3DVertexList* quad)
    {
        EXPECT_TRUE(Renderer->Clear(nullptr, 0, Background, 1, ClearTarget));
        EXPECT_TRUE(Renderer->BeginScene());
        T3DTexture* list[1] = {texture};
        EXPECT_TRUE(Renderer->Draw(list, texture ? 1 : 0, flags, quad));
        EXPECT_TRUE(Renderer->EndScene());
        return ReadTarget(target);
    }

    // The first pixel that differs from the reference by more than 1/255,
    // as a message; empty when none does.
    static std::string Mismatch(const TPixels& got, const std::function<uint32_t(int32_t, int32_t)>& want,
                                int32_t tolerance = 1)
    {
        if (got.Width != Size || got.Height != Size)
            return "no read-back";
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x) {
                uint32_t w = want(x, y);
                if (ColorDistance(got.At(x, y), w) > tolerance) {
                    std::ostringstream s;
                    s << "pixel (" << x << ", " << y << ") is " << HexColor(got.At(x, y)) << ", expected "
                      << HexColor(w);
                    return s.str();
                }
            }
        return {};
    }
};

TEST_F(D3DDraw, EveryFlagSetOverEveryKindAndBothBlends)
{
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    T3DVertexList* quad = MakeQuad(0, 0, 1, 1, Diffuse);
    ASSERT_NE(quad, nullptr);
    const TColorF d = ToColorF(Diffuse), bg = ToColorF(Background);
    for (T3DTextureKind kind = 0; kind <= TextureKindLast; ++kind) {
        T3DTexture* texture = MakePatternTexture(kind);
        ASSERT_NE(texture, nullptr) << "kind " << int(kind);
        TPattern pattern{kind};
        for (T3DBlendMode blend : {BlendAdd, BlendMax}) {
            ASSERT_TRUE(Renderer->SetBlendMode(blend));
            // Untextured sets come after textured ones: a textured draw's
            // stage states must not leak into them.
            for (uint8_t flags : {1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14}) {
                TPixels got = DrawOnce(target, texture, flags, quad);
                std::string bad = Mismatch(got, [&](int32_t x, int32_t y) {
                    TColorF t = ToColorF(pattern.Colour(x, y));
                    return ToARGB(Blend(blend, StageOutput(flags, kind, t, d), bg));
                });
                EXPECT_EQ(bad, "") << "kind " << int(kind) << ", flags " << int(flags) << ", blend " << int(blend);
            }
        }
        Free(texture);
    }
    Free(quad);
    Free(target);
}

// The texel an address mode picks for the texel coordinate i of a size.
int32_t Address(T3DAddressMode mode, int32_t i, int32_t size)
{
    switch (mode) {
    case AddressClamp:
        return std::clamp(i, 0, size - 1);
    case AddressMirror: {
        int32_t m = ((i % (2 * size)) + 2 * size) % (2 * size);
        return m < size ? m : 2 * size - 1 - m;
    }
    default:
        return ((i % size) + size) % size;
    }
}

TEST_F(D3DDraw, AddressModesAndFiltersSampleLikeTheReference)
{
    // An 8 x 8 picture drawn with coordinates from -1 to 2: three copies
    // across the target; pixel centres fall a quarter texel off the texel
    // centres, so bilinear weights are 1/4 and 3/4.
    constexpr int32_t N = 8;
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    T3DTexture* texture = MakePatternTexture(TextureKindPicture, N);
    ASSERT_NE(texture, nullptr);
    T3DVertexList* quad = MakeQuad(-1, -1, 2, 2, 0xFFFFFFFF);
    ASSERT_NE(quad, nullptr);
    TPattern pattern{TextureKindPicture};
    ASSERT_TRUE(Renderer->SetBlendMode(BlendMax));  // the texel itself over a black, transparent target
    const T3DAddressMode modes[] = {AddressWrap, AddressClamp, AddressMirror};
    for (T3DFilter filter : {FilterPoint, FilterLinear})
        for (T3DAddressMode u : modes)
            for (T3DAddressMode v : modes) {
                texture->SetAddressMode(u, v);
                texture->SetFilter(filter);
                ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0, 1, ClearTarget));
                ASSERT_TRUE(Renderer->BeginScene());
                T3DTexture* list[1] = {texture};
                ASSERT_TRUE(Renderer->Draw(list, 1, DrawTextured, quad));
                ASSERT_TRUE(Renderer->EndScene());
                TPixels got = ReadTarget(target);
                auto texel = [&](int32_t i, int32_t j) {
                    return ToColorF(pattern.Colour(Address(u, i, N), Address(v, j, N)));
                };
                std::string bad = Mismatch(got, [&](int32_t x, int32_t y) {
                    // Texel coordinate of the pixel centre: 3 N (x + 1/2) / Size - N.
                    float s = 3.0f * N * (x + 0.5f) / Size - N, t = 3.0f * N * (y + 0.5f) / Size - N;
                    if (filter == FilterPoint)
                        return ToARGB(texel(int32_t(std::floor(s)), int32_t(std::floor(t))));
                    float fs = s - 0.5f, ft = t - 0.5f;
                    int32_t i = int32_t(std::floor(fs)), j = int32_t(std::floor(ft));
                    float a = fs - i, b = ft - j;
                    TColorF c00 = texel(i, j), c10 = texel(i + 1, j), c01 = texel(i, j + 1), c11 = texel(i + 1, j + 1);
                    auto mix = [&](float p00, float p10, float p01, float p11) {
                        return (p00 * (1 - a) + p10 * a) * (1 - b) + (p01 * (1 - a) + p11 * a) * b;
                    };
                    return ToARGB({mix(c00.A, c10.A, c01.A, c11.A), mix(c00.R, c10.R, c01.R, c11.R),
                                   mix(c00.G, c10.G, c01.G, c11.G), mix(c00.B, c10.B, c01.B, c11.B)});
                });
                EXPECT_EQ(bad, "") << "filter " << int(filter) << ", address " << int(u) << "/" << int(v);
            }
    Free(quad);
    Free(texture);
    Free(target);
}

TEST_F(D3DDraw, AnUntexturedDrawAfterATexturedOneShowsTheVertexColours)
{
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    T3DTexture* texture = MakePatternTexture(TextureKindPicture);
    ASSERT_NE(texture, nullptr);
    T3DVertexList* quad = MakeQuad(0, 0, 1, 1, Diffuse);
    ASSERT_NE(quad, nullptr);
    const TColorF d = ToColorF(Diffuse), bg = ToColorF(Background);
    // The picture's texel alone, then vertex colours and alpha (the
    // screen's colour batches).
    TPixels first = DrawOnce(target, texture, DrawTextured, quad);
    TPattern pattern{TextureKindPicture};
    EXPECT_EQ(Mismatch(first, [&](int32_t x, int32_t y) {
                  return ToARGB(Blend(BlendAdd, ToColorF(pattern.Colour(x, y)), bg));
              }),
              "");
    TPixels second = DrawOnce(target, nullptr, DrawVertexColors | DrawTextureAlpha, quad);
    EXPECT_EQ(Mismatch(second, [&](int32_t, int32_t) { return ToARGB(Blend(BlendAdd, d, bg)); }), "");
    Free(quad);
    Free(texture);
    Free(target);
}

}  // namespace
