// Pictures drawn through the screen, its batches and the picture tiles on
// Wine's Direct3D 9, each compared with a reference computed here: texel
// centres on pixel centres, a rotated bilinear picture of two tiles without
// a seam, and antialiased edges fading over one pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "YalLib2/3DBasics/Dev3DApp.h"
#include "YalLib2/3DEngine/Dev3DExt.h"
#include "support/D3DTestSupport.h"

namespace {

// A colour per pixel with large steps between neighbours, opaque.
uint32_t Noise(int32_t x, int32_t y)
{
    const uint32_t r = uint32_t(x * 37 + y * 11) & 255, g = uint32_t(x * 5 + y * 53) & 255,
                   b = uint32_t((x ^ y) * 29) & 255;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TFColorA ToPixel(uint32_t c)
{
    return TFColorA{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
}

uint32_t FromPixel(const TFColorA& p)
{
    return (uint32_t(p.A) << 24) | (uint32_t(p.R) << 16) | (uint32_t(p.G) << 8) | p.B;
}

TSysBitmap* NoisePicture(int32_t w, int32_t h)
{
    TSysBitmap* b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b->ScanLine32(y)[x] = ToPixel(Noise(x, y));
    return b;
}

class TNoiseTexture : public TCustomTexture {
public:
    TNoiseTexture(TD3DScreen* screen, int32_t w, int32_t h) : TCustomTexture(screen) { SetSize(w, h); }
    void LoadPixels(std::span<TSysBitmap* const> levels) override
    {
        for (int32_t y = 0; y < levels[0]->Height(); ++y)
            for (int32_t x = 0; x < levels[0]->Width(); ++x)
                levels[0]->ScanLine32(y)[x] = ToPixel(Noise(x, y));
    }
};

// The screen of the drawer over a hidden window.
class PictureDraw : public testing::Test {
protected:
    static constexpr int32_t Size = 400;
    void SetUp() override
    {
        Session = new TLockState(false);
        Window = new TTestWindow(Size, Size);
        App = New<TD3DApp>();
        if (!TD3DApp::HasEngine(App))
            GTEST_SKIP() << "no Direct3D 9 engine";
        Screen = New<TD3DScreen>(App);
        Device = New<TSysDevice>(Window->Handle());
        Screen->InitDevice(Device, TRect{0, 0, Size, Size}, false);
    }
    void TearDown() override
    {
        FreeAndNil(Screen);
        FreeAndNil(Device);
        FreeAndNil(App);
        delete Window;
        delete Session;
    }
    void Begin()
    {
        Screen->BeginScene(false);
        Screen->Clear(0xFF000000);
    }
    // Ends the scene and reads the back buffer.
    TOwned<TSysBitmap> End()
    {
        Screen->EndScene(false);
        TOwned<TSysBitmap> b(CreateSysBitmap(Size, Size, PixelFormatA8R8G8B8));
        EXPECT_TRUE(Screen->Renderer()->GetRenderTarget()->DrawTo(b.get()));
        return b;
    }

    TLockState* Session = nullptr;
    TTestWindow* Window = nullptr;
    TD3DApp* App = nullptr;
    TD3DScreen* Screen = nullptr;
    TSysDevice* Device = nullptr;
};

TEST_F(PictureDraw, TexelCentresLandOnPixelCentres)
{
    auto texture = MakeOwned<TNoiseTexture>(Screen, 64, 64);
    Begin();
    // Bilinear: half a texel off would average neighbours, which differ a lot.
    texture->Draw3D({20, 30, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 64, 64});
    TOwned<TSysBitmap> out = End();
    int32_t bad = 0;
    std::ostringstream first;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const uint32_t got = FromPixel(out->ScanLine32(30 + y)[20 + x]);
            if (ColorDistance(got, Noise(x, y), true) > 1 && bad++ == 0)
                first << "texel " << x << "," << y << ": " << HexColor(got) << " for " << HexColor(Noise(x, y));
        }
    EXPECT_EQ(bad, 0) << first.str();
    EXPECT_EQ(FromPixel(out->ScanLine32(29)[20]) & 0xFFFFFF, 0u);
    EXPECT_EQ(FromPixel(out->ScanLine32(30)[19]) & 0xFFFFFF, 0u);
}

// The colour the fixed-function pipeline gives the picture over black at
// the pixel whose centre maps back to source point (u, v): bilinear over
// the picture with its one-texel border (the rim's colour, transparent
// unless the edges are opaque), clamped beyond it, blended by its alpha;
// black outside the drawn quad.
uint32_t Reference(const TSysBitmap* picture, bool edgeOpaque, double u, double v)
{
    const int32_t w = picture->Width(), h = picture->Height();
    // The quad: the picture and, when the edges fade, its border texels
    // (left and top edges inclusive, right and bottom exclusive).
    const double lo = edgeOpaque ? 0 : -1, hiU = edgeOpaque ? w : w + 1, hiV = edgeOpaque ? h : h + 1;
    if (u < lo || v < lo || u >= hiU || v >= hiV)
        return 0xFF000000u;
    auto texel = [&](int32_t x, int32_t y, double (&c)[4]) {
        const bool border = x < 0 || y < 0 || x >= w || y >= h;
        const TFColorA p = picture->ScanLine32(std::clamp(y, 0, h - 1))[std::clamp(x, 0, w - 1)];
        c[0] = p.R;
        c[1] = p.G;
        c[2] = p.B;
        c[3] = border && !edgeOpaque ? 0 : p.A;
    };
    const double su = u - 0.5, sv = v - 0.5;
    const int32_t x0 = int32_t(std::floor(su)), y0 = int32_t(std::floor(sv));
    const double fx = su - x0, fy = sv - y0;
    double acc[4] = {};
    const int32_t xs[2] = {std::clamp(x0, -1, w), std::clamp(x0 + 1, -1, w)};
    const int32_t ys[2] = {std::clamp(y0, -1, h), std::clamp(y0 + 1, -1, h)};
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 2; ++i) {
            double c[4];
            texel(xs[i], ys[j], c);
            const double wgt = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
            for (int32_t k = 0; k < 4; ++k)
                acc[k] += c[k] * wgt;
        }
    const double a = acc[3] / 255.0;
    auto ch = [&](double c) { return uint32_t(std::lround(std::clamp(c * a, 0.0, 255.0))); };
    return 0xFF000000u | (ch(acc[0]) << 16) | (ch(acc[1]) << 8) | ch(acc[2]);
}

// Draws the picture through its tiles with the frame and compares every
// pixel with the reference; returns the number of pixels off by more than
// the tolerance (and describes the first).
int32_t DrawAndCompare(PictureDraw* test, TD3DScreen* screen, TSysBitmap* picture, bool edgeOpaque,
                       const TFloatVector3& position, const TFloatVector3& xAxis, const TFloatVector3& yAxis,
                       const TOwned<TSysBitmap>& out, std::string& first, int32_t tolerance)
{
    int32_t bad = 0;
    const double det = double(xAxis.X) * yAxis.Y - double(xAxis.Y) * yAxis.X;
    for (int32_t y = 0; y < out->Height(); ++y)
        for (int32_t x = 0; x < out->Width(); ++x) {
            const double dx = x + 0.5 - position.X, dy = y + 0.5 - position.Y;
            const double u = (dx * yAxis.Y - dy * yAxis.X) / det, v = (dy * xAxis.X - dx * xAxis.Y) / det;
            const uint32_t want = Reference(picture, edgeOpaque, u, v);
            const uint32_t got = FromPixel(out->ScanLine32(y)[x]);
            if (ColorDistance(got, want, true) > tolerance && bad++ == 0) {
                std::ostringstream s;
                s << "pixel " << x << "," << y << " (source " << u << "," << v << "): " << HexColor(got) << " for "
                  << HexColor(want);
                first = s.str();
            }
        }
    return bad;
}

TEST_F(PictureDraw, ARotatedBilinearPictureShowsNoSeamBetweenItsTiles)
{
    TOwned<TSysBitmap> picture(NoisePicture(300, 200));
    auto manager = MakeOwned<TTextureManager6>(Screen);
    auto multi = MakeOwned<TMultiTexture6>(manager.get());
    multi->SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 300, 200});
    const double angle = 0.5;  // radians
    const TFloatVector3 xAxis{float(std::cos(angle)), float(std::sin(angle)), 0};
    const TFloatVector3 yAxis{float(-std::sin(angle)), float(std::cos(angle)), 0};
    const TFloatVector3 position{200, 200, 0};
    const TFloatPoint anchor{150, 100};
    // The position is where the anchor lands; the reference maps from the
    // picture's origin.
    const TFloatVector3 origin{position.X - anchor.X * xAxis.X - anchor.Y * yAxis.X,
                               position.Y - anchor.X * xAxis.Y - anchor.Y * yAxis.Y, 0};
    Begin();
    multi->DrawAll(position, anchor, xAxis, yAxis);
    TOwned<TSysBitmap> out = End();
    ASSERT_EQ(multi->TileCount(), 2);
    std::string first;
    EXPECT_EQ(DrawAndCompare(this, Screen, picture.get(), false, origin, xAxis, yAxis, out, first, 4), 0) << first;
}

TEST_F(PictureDraw, AntialiasedEdgesFadeOverOnePixelAndOpaqueOnesStayHard)
{
    TOwned<TSysBitmap> picture(CreateSysBitmap(100, 60, PixelFormatA8R8G8B8));
    picture->FillRect(TRect{0, 0, 100, 60}, 0xFFFFFFFF);
    auto manager = MakeOwned<TTextureManager6>(Screen);
    for (bool opaque : {false, true}) {
        auto multi = MakeOwned<TMultiTexture6>(manager.get());
        multi->SetSource(picture.get(), false, 1, 1, opaque, TRect{0, 0, 100, 60});
        const TFloatVector3 position{10.5f, 20.5f, 0};
        Begin();
        multi->DrawAll(position, {0, 0}, {1, 0, 0}, {0, 1, 0});
        TOwned<TSysBitmap> out = End();
        std::string first;
        EXPECT_EQ(DrawAndCompare(this, Screen, picture.get(), opaque, position, {1, 0, 0}, {0, 1, 0}, out, first, 3),
                  0)
            << first << (opaque ? " (opaque)" : " (antialiased)");
        // Along row 50: column 9 black, 10 half, 11 full (antialiased); 10 full when opaque.
        const uint32_t half = FromPixel(out->ScanLine32(50)[10]) & 0xFF;
        if (opaque)
            EXPECT_GE(half, 254u);
        else
            EXPECT_NEAR(double(half), 128.0, 3.0);
        EXPECT_EQ(FromPixel(out->ScanLine32(50)[9]) & 0xFF, 0u);
        EXPECT_GE(FromPixel(out->ScanLine32(50)[11]) & 0xFF, 254u);
    }
}

}  // namespace
