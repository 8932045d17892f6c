#include "YalLib2/Yal_MaskGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/SysPixelFormat.h"

using namespace bitmaptest;

namespace {

TOwned<TSysBitmap> Mask(uint8_t kind, float softness, float rounding, int32_t w, int32_t h)
{
    auto gen = MakeOwned<TMaskGenerator>();
    return TOwned<TSysBitmap>(gen->RenderMask({kind, softness, rounding, w, h}));
}

uint8_t Grey(const TSysBitmap* b, int32_t x, int32_t y)
{
    const TFColor p = b->ScanLine24(y)[x];
    EXPECT_TRUE(p.R == p.G && p.G == p.B);
    return p.R;
}

}  // namespace

TEST(MaskGenerator, TheEdgeFallsAlongTheSmoothStep)
{
    EXPECT_EQ(MaskEdgeColor(5, 50, 44.9), 255);
    EXPECT_EQ(MaskEdgeColor(5, 50, 50.1), 0);
    EXPECT_EQ(MaskEdgeColor(5, 50, 50), 0);
    EXPECT_EQ(MaskEdgeColor(5, 50, 45), 255);
    // Half way: q (0.5) = 0.5.
    EXPECT_EQ(MaskEdgeColor(4, 50, 48), 255 - 128);
    EXPECT_EQ(MaskEdgeColor(4, 50, 47), 255 - int(std::nearbyint(255 * 2 * 0.25 * 0.25)));
    // A hard edge: inside white, on the edge and beyond black.
    EXPECT_EQ(MaskEdgeColor(0, 50, 49.99), 255);
    EXPECT_EQ(MaskEdgeColor(0, 50, 50), 0);
    EXPECT_DOUBLE_EQ(QuadraticSmoothStep(0.75), 1 - 2 * 0.25 * 0.25);
}

TEST(MaskGenerator, AnEllipseIsMeasuredAsACircleOfHalfTheWidth)
{
    auto m = Mask(mkEllipse, 20, 0, 100, 50);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->PixelFormat(), PixelFormatR8G8B8);
    EXPECT_EQ(Grey(m.get(), 50, 25), 255);
    EXPECT_EQ(Grey(m.get(), 0, 0), 0);
    // Along the middle row the soft zone is s = 25 x 20 / 100 = 5 wide
    // inside the radius 49.5.
    EXPECT_EQ(Grey(m.get(), 6, 24), 255);  // d = 43.5 and a little
    EXPECT_GT(Grey(m.get(), 2, 24), 0);
    EXPECT_LT(Grey(m.get(), 2, 24), 255);
    // Softness 0 gives a hard edge without dividing by zero.
    auto hard = Mask(mkEllipse, 0, 0, 11, 11);
    EXPECT_EQ(Grey(hard.get(), 5, 5), 255);
    EXPECT_EQ(Grey(hard.get(), 0, 5), 0);  // exactly on the edge
    EXPECT_EQ(Grey(hard.get(), 1, 5), 255);
}

TEST(MaskGenerator, ARoundRectangleWithoutRoundingIsWhite)
{
    auto flat = Mask(mkRoundRect, 50, 0, 20, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(Grey(flat.get(), x, y), 255) << x << "," << y;

    // Rounding 100 on 40 x 20: corner radius 10; the outermost ring is black,
    // the centre white.
    auto round = Mask(mkRoundRect, 0, 100, 40, 20);
    for (int32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(Grey(round.get(), x, 0), 0) << x;
        EXPECT_EQ(Grey(round.get(), x, 19), 0) << x;
    }
    EXPECT_EQ(Grey(round.get(), 0, 10), 0);
    EXPECT_EQ(Grey(round.get(), 20, 10), 255);
    EXPECT_EQ(Grey(round.get(), 20, 1), 255);  // the top band inside its soft width of 1
    EXPECT_EQ(Grey(round.get(), 1, 1), 0);     // outside the corner's circle
}

TEST(MaskGenerator, ParametersOutOfRangeAreBounded)
{
    EXPECT_FALSE(Mask(mkEllipse, 10, 10, 0, 10));
    EXPECT_FALSE(Mask(mkRoundRect, 10, 10, 10, -1));
    // Out-of-range percentages count as their nearest bound.
    auto a = Mask(mkRoundRect, 1e30f, -5, 30, 30);
    auto b = Mask(mkRoundRect, 100, 0, 30, 30);
    auto c = Mask(mkEllipse, -50, std::nanf(""), 30, 30);
    auto d = Mask(mkEllipse, 0, 0, 30, 30);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            ASSERT_EQ(Grey(a.get(), x, y), Grey(b.get(), x, y));
            ASSERT_EQ(Grey(c.get(), x, y), Grey(d.get(), x, y));
        }
    // A kind other than the two (a name may carry any byte) makes no mask.
    EXPECT_FALSE(Mask(7, 0, 0, 4, 4));
}

TEST(MaskGenerator, TheMaskIsNamedByItsParameters)
{
    auto gen = MakeOwned<TMaskGenerator>();
    const TPresetMaskParams params{mkEllipse, 12.5f, 3, 40, 30};
    TOwned<TImage> picture(gen->Generate(params));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Params().Name, MakeMaskName(params));
    EXPECT_EQ(picture->Size(), (TPoint{40, 30}));
    TPresetMaskParams back;
    ASSERT_TRUE(ParseMaskName(picture->Params().Name, back));
    TOwned<TSysBitmap> again(gen->RenderMask(back));
    EXPECT_EQ(ReadColor(again.get(), 20, 15), ReadColor(picture->Store()->GetLevelBitmap(0, nullptr, nullptr), 20, 15));
    EXPECT_EQ(gen->Generate({mkEllipse, 0, 0, 0, 30}), nullptr);
}

TEST(MaskGenerator, AStopLeavesTheRemainingRowsBlack)
{
    auto gen = MakeOwned<TMaskGenerator>();
    int calls = 0;
    gen->OnProgress = {[](void* data, TCommonObject*, bool& stop) { stop = ++*static_cast<int*>(data) == 2; }, &calls};
    TOwned<TSysBitmap> m(gen->RenderMask({mkRoundRect, 0, 0, 8, 8}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Grey(m.get(), 3, 1), 255);
    EXPECT_EQ(Grey(m.get(), 3, 2), 0);
}
