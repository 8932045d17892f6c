/*
 * Paints vector paths into a bitmap through TRasterHelper and reads the pixels back. Color and
 * Transform are set first, BeginPaint or BeginPaintEx opens a paint, FillPath adds shapes, and
 * EndPaint closes the paint and hands the bitmap to the caller, who must free it. A path with
 * broken grammar makes FillPath return false, while calls in the wrong state and unknown path
 * commands abort with a text.
 */
#include "KivLib/VectorGraphics/kivRasterizerUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/zuExceptions.h"

using bitmaptest::AbortText;

namespace {

// Expects four bytes per pixel and coordinates inside the bitmap. Copying with memcpy avoids
// reading the address through a pointer of another type.
uint32_t PixelAt(TDirectBitmap* bitmap, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, GetPixelAddress(bitmap, x, y), 4);
    return v;
}

// Items are added in the order given and nothing is validated here, so that tests can also build
// paths with broken grammar.
TPath MakePath(std::initializer_list<TPathItem> items)
{
    TPath path;
    for (const auto& i : items)
        AddPathItem(path, i.X, i.Y, i.Kind);
    return path;
}

// The left side comes from pkClose. Its 0, 0 is no point of the shape: a line to the origin would
// colour pixels outside the square.
TPath SquarePath(float l, float t, float r, float b)
{
    return MakePath({{l, t, pkMoveTo}, {r, t, pkLineTo}, {r, b, pkLineTo}, {l, b, pkLineTo}, {0, 0, pkClose}});
}

TEST(RasterHelper, FilledPixelsBlendThePaintColourByTheirCoverage)
{
    TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
    helper->Color = 0xFF2040C0;
    helper->BeginPaint(4, 4);
    EXPECT_TRUE(helper->FillPath(SquarePath(0.5f, 0.5f, 1.5f, 1.5f), false));
    EXPECT_TRUE(helper->FillPath(SquarePath(3, 3, 4, 4), false));
    TOwned<TDirectBitmap> bitmap(helper->EndPaint());
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->PixelFormat(), PixelFormatA8R8G8B8);
    EXPECT_EQ(helper->Bitmap(), nullptr);
    // BeginPaint clears to the paint colour with alpha 0, so Color has to be set before it.
    const uint32_t background = 0x002040C0;
    uint32_t quarter = background;
    // Coverage 64 becomes alpha (64 * 255) >> 8 = 63, and a full 256 becomes 255. The expected
    // pixel is blended with the same function instead of being written as a constant.
    BlendPixel(quarter, ColorWithAlpha(uint8_t((64 * 255) >> 8), 0xFF2040C0));
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), quarter);
    EXPECT_EQ(PixelAt(bitmap.get(), 1, 1), quarter);
    EXPECT_EQ(PixelAt(bitmap.get(), 3, 3), 0xFF2040C0u);
    EXPECT_EQ(PixelAt(bitmap.get(), 2, 2), background);
    EXPECT_EQ(PixelAt(bitmap.get(), 3, 0), background);
}

TEST(RasterHelper, BeginPaintExFillsTheBackgroundAndTheTransformPlacesThePath)
{
    struct TScale {
        static void Apply(void*, const TFloatPoint& in, TFloatPoint& out) { out = {in.X * 2 + 1, in.Y * 2}; }
    };
    TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
    helper->Color = 0xFF000000;
    // The transform maps x to 2x + 1 and y to 2y, so the unit square lands on x from 1 to 3 and y
    // from 0 to 2: columns 1 and 2, rows 0 and 1. Apply ignores its data pointer, which may
    // therefore be null.
    helper->Transform = {TScale::Apply, nullptr};
    helper->BeginPaintEx(6, 3, 0xFFFFFFFF);
    EXPECT_TRUE(helper->FillPath(SquarePath(0, 0, 1, 1), true));
    TOwned<TDirectBitmap> bitmap(helper->EndPaint());
    for (int32_t x = 0; x < 6; ++x)
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(PixelAt(bitmap.get(), x, y), (x == 1 || x == 2) && y < 2 ? 0xFF000000u : 0xFFFFFFFFu)
                << x << "," << y;
    helper->ResetTransform();
    EXPECT_EQ(helper->Transform.Code, TransformIdentity.Code);
}

// Curves: a quarter of a circle made of a quadratic and a cubic; the fill
// covers the inside and leaves the corner outside the curve.
TEST(RasterHelper, CurvedPathsAreFlattenedAndFilled)
{
    TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
    helper->BeginPaint(20, 20);
    // A quadratic takes two items, the control point (16,16) and the end (0,16). Its middle is
    // (12,12), so pixel (10,10) is fully inside and (15,15) outside.
    EXPECT_TRUE(helper->FillPath(
        MakePath({{0, 0, pkMoveTo}, {16, 0, pkLineTo}, {16, 16, pkQuadTo}, {0, 16, pkQuadTo}, {0, 0, pkLineTo}}),
        false));
    // A cubic takes three items, two controls and the end. This one reaches x = 4.5 at its middle,
    // and the path has no pkClose: the fill joins (0,20) back to (0,18).
    EXPECT_TRUE(helper->FillPath(
        MakePath({{0, 18, pkMoveTo}, {6, 18, pkCubicTo}, {6, 19, pkCubicTo}, {0, 20, pkCubicTo}}), false));
    TOwned<TDirectBitmap> bitmap(helper->EndPaint());
    EXPECT_EQ(PixelAt(bitmap.get(), 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bitmap.get(), 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bitmap.get(), 15, 15) >> 24, 0u);  // outside the curve
    EXPECT_GT(PixelAt(bitmap.get(), 2, 18) >> 24, 200u);  // inside the cubic's bulge
    EXPECT_EQ(PixelAt(bitmap.get(), 10, 19) >> 24, 0u);
}

TEST(RasterHelper, PathsThatBreakTheirGrammarAreRefusedWithoutDrawing)
{
    struct TCase {
        const char* What;
        TPath Path;
    };
    const TCase cases[] = {
        {"starts with a line", MakePath({{0, 0, pkLineTo}, {3, 3, pkLineTo}, {0, 3, pkLineTo}})},
        {"a line after a close",
         MakePath({{0, 0, pkMoveTo}, {3, 0, pkLineTo}, {3, 3, pkLineTo}, {0, 0, pkClose}, {0, 3, pkLineTo}})},
        {"a quadratic without its end", MakePath({{0, 0, pkMoveTo}, {3, 0, pkLineTo}, {3, 3, pkQuadTo}})},
        {"a cubic without its end",
         MakePath({{0, 0, pkMoveTo}, {3, 0, pkLineTo}, {3, 3, pkCubicTo}, {0, 3, pkCubicTo}})},
    };
    for (const TCase& c : cases) {
        TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
        helper->BeginPaint(4, 4);
        EXPECT_FALSE(helper->FillPath(c.Path, false)) << c.What;
        TOwned<TDirectBitmap> bitmap(helper->EndPaint());
        // Refusal is all or nothing: the path with a line after a close begins with a complete
        // triangle, and even that must leave no pixel.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(PixelAt(bitmap.get(), x, y), 0x00FFFFFFu) << c.What;
    }
}

TEST(RasterHelper, MisuseFailsTheChecksWithTheirTexts)
{
    TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
    EXPECT_NE(AbortText([&] { helper->BeginPaint(0, 5); }).find(RasterPaintEmptyText), std::string::npos);
    EXPECT_EQ(helper->Bitmap(), nullptr);
    // The failed BeginPaint has not opened a paint, so there is none to end.
    EXPECT_NE(AbortText([&] { helper->EndPaint(); }).find(RasterNoPaintText), std::string::npos);
    helper->BeginPaint(2, 2);
    EXPECT_NE(AbortText([&] { helper->BeginPaint(2, 2); }).find(RasterPaintNotClosedText), std::string::npos);
    // An unknown command aborts, unlike the grammar errors above, which only return false.
    EXPECT_NE(AbortText([&] { helper->FillPath(MakePath({{0, 0, pkMoveTo}, {1, 1, 5}}), false); })
                  .find(RasterUnknownPathCommandText),
              std::string::npos);
    // Disposing of a helper in the middle of a paint is refused, too.
    EXPECT_NE(AbortText([&] { helper->Dispose(); }).find(RasterPaintNotClosedText), std::string::npos);
    // The refused calls left the paint open. It has to end before the helper can be disposed of,
    // and the bitmap handed over is freed here.
    Free(helper->EndPaint());
}

}  // namespace
