/*
 * Draws small computed pictures as nine patches into row bitmaps and compares single pixels with
 * the source pixels they should come from. The usual path is Picture to build the source,
 * Init9Patch to set up the patch with its border widths, Draw9Patch to paint it, and At to read
 * the result. Source colours encode their own position, so a wrong pixel also tells where it was
 * taken from. Later tests cover clipping, rectangles beyond the bitmap, and empty patches.
 */
#include "KivLib/Graphics/kivNinePatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/RowBitmap.h"

using namespace bitmaptest;

namespace {

// An opaque picture whose red is 8 x column and green 8 x row.
uint32_t Ramp(int32_t x, int32_t y)
{
    // Columns and rows must stay below 32, since 8 * 32 would spill into the next channel; the
    // largest used here is 29, giving 232.
    return 0xFF000000u | (uint32_t(8 * x) << 16) | (uint32_t(8 * y) << 8);
}

std::unique_ptr<TRowBitmap> Picture(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& at)
{
    auto p = std::make_unique<TRowBitmap>(w, h, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            p->Set(x, y, at(x, y));
    return p;
}

// Clears the patch on scope exit, even when a failed ASSERT leaves the test early. Tests declare
// the source picture before it, so the source outlives the patch.
struct TPatch {
    TNinePatch Patch;
    ~TPatch() { Clear9Patch(Patch); }
};

// What a stretched cell samples along one axis at offset k: the source
// position and its 16-bit fraction.
void Sample(int32_t k, int32_t d, int32_t s, int32_t start, int32_t& p0, int32_t& f)
{
    // The first target pixel maps to the first source pixel and the last to the last. A length of
    // 1 would divide by zero, so it stays at the start.
    const double t = d > 1 ? double(k) * (s - 1) / (d - 1) : 0;
    p0 = start + int32_t(t);
    // A whole position gives -0.5, which rounds to the even 0, so the fraction does not go
    // negative. For k = 40, d = 80, s = 10, start = 10, t is 360 / 79 = 4.557, giving p0 = 14 and
    // f = 36501.
    f = int32_t(std::nearbyint((t - int32_t(t)) * 65536 - 0.5));
}

}  // namespace

TEST(NinePatch, CornersKeepTheirSizeAndEdgesStretchOneWay)
{
    auto source = Picture(30, 30, Ramp);
    TPatch p;
    Init9Patch(p.Patch, *source, 10, 10, 10, 10);
    EXPECT_EQ(p.Patch.SourceRect, (TRect{0, 0, 30, 30}));
    EXPECT_EQ(p.Patch.Flags, 0);
    TRowBitmap target(100, 40, PixelFormatA8R8G8B8);
    Draw9Patch(target, {0, 0, 100, 40}, p.Patch);

    // Corners: copied pixel for pixel.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            EXPECT_EQ(target.At(x, y), Ramp(x, y));
            EXPECT_EQ(target.At(90 + x, 30 + y), Ramp(20 + x, 20 + y));
        }
    // The top edge stretches its ten source columns over 80, rows unchanged;
    // the left edge its ten rows over 20, columns unchanged.
    for (int32_t k = 0; k < 80; ++k) {
        int32_t x0, f;
        Sample(k, 80, 10, 10, x0, f);
        // The next column is 8 redder, so the fraction adds up to 8, rounded down. At k = 40 this
        // is 112 + 4 = 116. Ramp(0, 3) has no red, so the OR below can put the value in.
        const int32_t red = 8 * x0 + (8 * f) / 65536;
        EXPECT_EQ(target.At(10 + k, 3), Ramp(0, 3) | uint32_t(red) << 16) << k;
    }
    // Column 89 is the last of the 80 stretched ones and shows source column 19 unmixed, with
    // nothing blended in from the right corner.
    EXPECT_EQ(target.At(89, 0), Ramp(19, 0));
    EXPECT_EQ(target.At(10, 39), Ramp(10, 29));
    EXPECT_EQ(target.At(0, 29), Ramp(0, 19));
    EXPECT_EQ(target.At(99, 10), Ramp(29, 10));
    // The centre both ways: its far corner is the source centre's far corner.
    EXPECT_EQ(target.At(89, 29), Ramp(19, 19));
    EXPECT_EQ(target.At(10, 10), Ramp(10, 10));
}

TEST(NinePatch, ARectangleNarrowerThanTheBordersDrawsOnlyOverlappingCorners)
{
    auto source = Picture(30, 30, Ramp);
    TPatch p;
    Init9Patch(p.Patch, *source, 10, 10, 10, 10);
    TRowBitmap target(15, 40, PixelFormatA8R8G8B8);
    Draw9Patch(target, {0, 0, 15, 40}, p.Patch);
    EXPECT_EQ(target.At(0, 0), Ramp(0, 0));
    // The right corners start at column 5 and win over the left ones.
    EXPECT_EQ(target.At(5, 0), Ramp(20, 0));
    // Column 14 is 9 into the right corner that starts at 15 - 10 = 5, hence source column 20 + 9
    // = 29.
    EXPECT_EQ(target.At(14, 39), Ramp(29, 29));
    EXPECT_EQ(target.At(4, 39), Ramp(4, 29));
}

TEST(NinePatch, AUniformCentreIsFilledOrLeftAloneByItsAlpha)
{
    // Half transparent, so it differs from both centres and any blending over it would show.
    const uint32_t under = 0x80102030;
    for (uint32_t centre : {0x00FFFFFFu, 0xFF336699u}) {
        auto source = Picture(9, 9, [&](int32_t x, int32_t y) {
            return x >= 3 && x < 6 && y >= 3 && y < 6 ? centre : Ramp(x, y);
        });
        TPatch p;
        Init9Patch(p.Patch, *source, 3, 3, 3, 3);
        EXPECT_EQ(p.Patch.Flags, NinePatchUniformCenter);
        TRowBitmap target(20, 20, PixelFormatA8R8G8B8);
        FillBlendRect(target, {0, 0, 20, 20}, 0xFF000000);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                target.Set(x, y, under);
        Draw9Patch(target, {0, 0, 20, 20}, p.Patch);
        EXPECT_EQ(target.At(10, 10), centre >> 24 ? centre : under) << std::hex << centre;
        EXPECT_EQ(target.At(3, 3), centre >> 24 ? centre : under);
        // The corner is drawn for both centres, which proves that a transparent centre skips only
        // itself and not the whole draw.
        EXPECT_EQ(target.At(0, 0), Ramp(0, 0));
    }
    // A centre that is not one colour is stretched.
    auto mixed = Picture(9, 9, Ramp);
    TPatch m;
    Init9Patch(m.Patch, *mixed, 3, 3, 3, 3);
    EXPECT_EQ(m.Patch.Flags, 0);
}

TEST(NinePatch, AClippedDrawShowsTheSamePixelsAsAWholeOne)
{
    // Alpha 0xC0 makes the result depend on blending, so a pixel painted twice would differ from
    // one painted once.
    auto source = Picture(30, 30, [](int32_t x, int32_t y) { return Ramp(x, y) & 0xC0FFFFFF; });
    TPatch p;
    Init9Patch(p.Patch, *source, 10, 10, 10, 10);
    TRowBitmap whole(100, 40, PixelFormatA8R8G8B8);
    TRowBitmap part(100, 40, PixelFormatA8R8G8B8);
    Draw9Patch(whole, {0, 0, 100, 40}, p.Patch);
    // The clip cuts through the left corners and ends inside the stretched middle. The stretch
    // must still step by 9 / 79 of a source column per pixel, as over the full 80 columns, not
    // over the 53 that remain visible.
    const TRect clip = {7, 5, 63, 33};
    DrawNinePatchClipped(part, {0, 0, 100, 40}, clip, p.Patch);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const bool inside = x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom;
            // The 0 outside the clip relies on a new row bitmap starting out cleared.
            ASSERT_EQ(part.At(x, y), inside ? whole.At(x, y) : 0u) << x << "," << y;
        }
}

TEST(NinePatch, DrawsOnlyInsideTheBitmapWhereverTheRectangleLies)
{
    auto source = Picture(30, 30, Ramp);
    TPatch p;
    Init9Patch(p.Patch, *source, 10, 10, 10, 10);
    TRowBitmap target(20, 20, PixelFormatA8R8G8B8);
    Draw9Patch(target, {5, 5, 500, 500}, p.Patch);
    EXPECT_EQ(target.At(5, 5), Ramp(0, 0));
    EXPECT_EQ(target.At(4, 4), 0u);
    // The sanitizer and the row bitmap catch any write outside.
    for (const TRect& r : {TRect{-50, -50, 15, 15}, TRect{-10, 3, 30, 17}, TRect{30, 30, 60, 60}})
        Draw9Patch(target, r, p.Patch);
    // A clip larger than the bitmap must not widen the area that gets written.
    DrawNinePatchClipped(target, {0, 0, 20, 20}, {-100, -100, 1000, 1000}, p.Patch);
}

TEST(NinePatch, AOneWideCellTakesTheFirstSourceColumn)
{
    auto source = Picture(3, 3, Ramp);
    TPatch p;
    // With no borders the whole picture is the centre cell. Three rows onto three keep their
    // scale, so only the one-pixel width is special.
    Init9Patch(p.Patch, *source, 0, 0, 0, 0);
    TRowBitmap target(1, 3, PixelFormatA8R8G8B8);
    Draw9Patch(target, {0, 0, 1, 3}, p.Patch);
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(target.At(0, y), Ramp(0, y));
}

TEST(NinePatch, ASourceRectangleIsCopiedConvertedAndCutToThePicture)
{
    TRowBitmap rgb(4, 4, PixelFormatR8G8B8);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            rgb.Set(x, y, Ramp(x, y) & 0xFFFFFF);
    TPatch p;
    // Only columns and rows 2 and 3 of this rectangle exist in the 4 x 4 picture. The copy keeps
    // the full 4 x 4 size, with its origin moved to 0, 0.
    Init9PatchRect(p.Patch, rgb, {2, 2, 6, 6}, 1, 1, 1, 1);
    ASSERT_NE(p.Patch.Picture, nullptr);
    EXPECT_EQ(p.Patch.SourceRect, (TRect{0, 0, 4, 4}));
    // The source format has no alpha, so the copied pixel comes out opaque.
    EXPECT_EQ(ReadColor(p.Patch.Picture, 0, 0), Ramp(2, 2));
    EXPECT_EQ(ReadColor(p.Patch.Picture, 3, 3), 0u);  // outside the picture
    // No picture, or nothing to take, leaves the patch empty.
    Init9PatchRect(p.Patch, rgb, {3, 3, 3, 8}, 1, 1, 1, 1);
    // The rectangle has no width, and the patch still held a picture from the call before: neither
    // that picture nor its borders may remain.
    EXPECT_EQ(p.Patch.Picture, nullptr);
    EXPECT_EQ(p.Patch.Borders, TRect{});
    Init9Patch(p.Patch, nullptr, 1, 1, 1, 1);
    EXPECT_EQ(p.Patch.Picture, nullptr);
    TRowBitmap target(4, 4, PixelFormatA8R8G8B8);
    Draw9Patch(target, {0, 0, 4, 4}, p.Patch);
    // Drawing an empty patch is allowed and leaves the target untouched.
    EXPECT_EQ(target.At(0, 0), 0u);
}
