#include "YalLib2/Yal_ShadowMaths.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivLib/Graphics/RowBitmap.h"
#include "support/LoadModeGuard.h"

using namespace bitmaptest;

TEST(ShadowMaths, LargeShadowsAreHalvedByPixelsThenBySide)
{
    struct TCase {
        int32_t W, H, RW, RH, Halvings;
    } cases[] = {
        {4000, 3000, 500, 375, 3},  // 12 000 000, 3 000 000 and 750 000 are all above 700 000
        {800, 875, 800, 875, 0},    // exactly 700 000
        {801, 875, 400, 437, 1},
        {40000, 10, 10000, 2, 2},   // few pixels, but too long
        {1, 2000000, 1, 7812, 8},   // a thin one keeps one pixel across
        {0, 5, 0, 5, 0},
    };
    for (const TCase& c : cases) {
        const TShadowReduction r = ReduceShadowSize(c.W, c.H);
        EXPECT_EQ(r.Width, c.RW) << c.W << "x" << c.H;
        EXPECT_EQ(r.Height, c.RH) << c.W << "x" << c.H;
        EXPECT_EQ(r.Halvings, c.Halvings) << c.W << "x" << c.H;
        EXPECT_EQ(r.Factor, 1 << c.Halvings);
    }
}

TEST(ShadowMaths, BoxShadowsHaveAboutFortyThousandPixels)
{
    struct TCase {
        int32_t W, H, NW, NH;
    } cases[] = {{400, 100, 400, 100}, {1000, 10, 2000, 20}, {7, 7, 200, 200}, {5000, 5000, 200, 200}, {0, 10, 0, 10}};
    for (const TCase& c : cases) {
        int32_t w = c.W, h = c.H;
        NormalizeBoxShadowSize(w, h);
        EXPECT_EQ(w, c.NW) << c.W << "x" << c.H;
        EXPECT_EQ(h, c.NH) << c.W << "x" << c.H;
    }
    EXPECT_DOUBLE_EQ(BoxShadowRadius(400, 100, 16), 200.0 * 16 / 400 * 1.1);
}

TEST(ShadowMaths, GradientsRunInTheirDirection)
{
    TRowBitmap b(10, 4, PixelFormatA8R8G8B8);
    FillShadowGradient(b, 0, 255, 6, nullptr);
    const uint32_t across[10] = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 10; ++x)
            ASSERT_EQ(b.At(x, y), across[x] << 24) << x << "," << y;

    struct TCase {
        uint8_t Kind;
        int32_t X, Y;
        uint32_t Alpha;
    } cases[] = {
        {0, 0, 0, 200}, {0, 9, 3, 200 - 100 * 12 / 14},  // a = 200 to b = 100 over W + H = 14
        {1, 9, 0, 200}, {2, 9, 3, 200}, {3, 0, 3, 200},
        {4, 0, 3, 200}, {4, 0, 0, 200 - 100 * 3 / 4},
        {5, 0, 0, 200}, {5, 0, 3, 200 - 100 * 3 / 4},
        {7, 9, 0, 200}, {7, 0, 0, 200 - 100 * 9 / 10},
        {8, 4, 2, 200},
    };
    for (const TCase& c : cases) {
        FillShadowGradient(b, 200, 100, c.Kind, nullptr);
        EXPECT_EQ(b.At(c.X, c.Y), c.Alpha << 24) << int(c.Kind) << " at " << c.X << "," << c.Y;
    }
    // A kind above 8 leaves the bitmap as it was.
    b.Set(3, 3, 0x12345678);
    FillShadowGradient(b, 0, 255, 9, nullptr);
    EXPECT_EQ(b.At(3, 3), 0x12345678u);
}

TEST(ShadowMaths, AStoppedGradientFillsFromTheBottomRowUp)
{
    TLoadModeGuard stop(LoadModeStop);
    TRowBitmap b(3, 3, PixelFormatA8R8G8B8);
    FillShadowGradient(b, 255, 0, 5, nullptr);
    EXPECT_EQ(b.At(0, 2), uint32_t(255 - 255 * 2 / 3) << 24);
    EXPECT_EQ(b.At(0, 1), 0u);
    EXPECT_EQ(b.At(0, 0), 0u);
}

TEST(ShadowMaths, AShadowIsShiftedByDistanceAndCentredOverItsMargin)
{
    TShadowPlacementInput in;
    in.Origin = {100, 50, 0};
    in.Offset = {-40, -30};
    in.AxisW = {1, 0, 0};
    in.AxisH = {0, 1, 0};
    in.Distance = 10;
    in.Angle = 90;
    in.SizeMeasure = 200;
    in.Width = 80;
    in.Height = 60;
    in.ImageWidth = 100;
    in.ImageHeight = 70;
    TShadowPlacement p = CalcShadowPlacement(in);
    // 10 % of 200 straight down, then back by half the margin on each side.
    EXPECT_NEAR(p.Origin.X, 100 - 10, 1e-4);
    EXPECT_NEAR(p.Origin.Y, 50 + 20 - 5, 1e-4);
    EXPECT_EQ(p.AxisH.Y, 1);
    EXPECT_EQ(p.AxisW.X, 1);
    EXPECT_EQ(p.Offset.X, -40);

    // A shadow reduced three times at mip level 1: axes 16 times longer,
    // the offset 16 times shorter.
    in.Width = 4000;
    in.Height = 3000;
    in.MipLevel = 1;
    in.Distance = 0;
    in.ImageWidth = 520;
    in.ImageHeight = 395;
    p = CalcShadowPlacement(in);
    EXPECT_EQ(p.AxisW.X, 16);
    EXPECT_EQ(p.AxisH.Y, 16);
    EXPECT_EQ(p.Offset.X, -40.0f / 16);
    EXPECT_NEAR(p.Origin.X, 100 - 10 * 16, 1e-3);
    EXPECT_NEAR(p.Origin.Y, 50 - 10 * 16, 1e-3);

    // A box's axes are per box, so they are first divided by its size; in
    // 3D the shift runs along the object's own axes.
    TShadowPlacementInput box;
    box.AxisW = {400, 0, 0};
    box.AxisH = {0, 0, 100};
    box.Width = 400;
    box.Height = 100;
    box.IsBox = true;
    box.Is3D = true;
    box.Distance = 50;
    box.Angle = 0;
    box.SizeMeasure = 10;
    box.ImageWidth = 400;
    box.ImageHeight = 100;
    p = CalcShadowPlacement(box);
    EXPECT_EQ(p.AxisW.X, 1);
    EXPECT_EQ(p.AxisH.Z, 1);
    // lw = 1, lh = 0 in x and y: the shift is 0.
    EXPECT_NEAR(p.Origin.X, 0, 1e-5);
}
