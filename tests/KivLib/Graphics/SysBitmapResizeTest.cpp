#include "KivLib/Graphics/SysBitmapResize.h"

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "RowBitmap.h"

using namespace bitmaptest;

TEST(FitSize, TheSideThatFitsFirstIsTheBoxAndTheOtherIsRoundedToEven)
{
    struct TCase {
        int32_t W, H, BoxW, BoxH;
        TPoint Size;
    } cases[] = {
        {400, 300, 100, 100, {100, 75}},
        {300, 400, 100, 100, {75, 100}},
        {100, 50, 400, 400, {400, 200}},
        {4, 5, 2, 100, {2, 2}},    // 2.5 to even
        {4, 3, 2, 100, {2, 2}},    // 1.5 to even
        {4, 7, 2, 100, {2, 4}},    // 3.5 to even
        {10, 10, 7, 7, {7, 7}},
        {1000, 1, 10, 10, {10, 0}},
        {0, 10, 5, 5, {0, 5}},
        {10, 0, 5, 5, {5, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FitSize(c.W, c.H, c.BoxW, c.BoxH), c.Size) << c.W << "x" << c.H << " in " << c.BoxW << "x" << c.BoxH;
}

TEST(ResizeToRect, ColumnsAndRowsInterpolateTruncatingTowardsZero)
{
    // Two columns 10 and 0 (blue) and two rows of 0 and 100 (green), spread
    // over 5 x 5: steps of a quarter.
    TRowBitmap source(2, 2, PixelFormatA8R8G8B8, {0xFF00000A, 0xFF000000, 0xFF00640A, 0xFF006400});
    TRowBitmap target(5, 5, PixelFormatA8R8G8B8);
    ResizeToRect32(target, source, {0, 0, 5, 5}, 0, {0, 0, 2, 2});
    // 10 + (0 - 10) * 16384 / 65536 = 10 - 2.5, truncated: 8 (a floor would
    // give 7).
    const uint32_t blue[5] = {10, 8, 5, 3, 0};
    const uint32_t green[5] = {0, 25, 50, 75, 100};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(target.At(x, y), 0xFF000000u | (green[y] << 8) | blue[x]) << x << "," << y;

    // The same size copies.
    TRowBitmap copy(2, 2, PixelFormatA8R8G8B8);
    ResizeToRect32(copy, source, {0, 0, 2, 2}, 0, {0, 0, 2, 2});
    EXPECT_EQ(copy.Colors(), source.Colors());
}

TEST(ResizeToRect, RectanglesAreCutAndTransparentResultsTakeTheBackground)
{
    TRowBitmap source(3, 1, PixelFormatA8R8G8B8, {0x00123456, 0xFF0000FF, 0xFF00FF00});
    // The destination rectangle reaches past the bitmap on the left: column
    // i of the rectangle still samples at i * (span - 1) / (span - 1).
    TRowBitmap target(2, 1, PixelFormatA8R8G8B8, {0x11111111, 0x22222222});
    ResizeToRect32(target, source, {-1, 0, 2, 1}, 0xFFABCDEF, {0, 0, 3, 1});
    EXPECT_EQ(target.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(target.At(1, 0), 0xFF00FF00u);
    // A transparent result holds the background colour with alpha 0.
    TRowBitmap one(1, 1, PixelFormatA8R8G8B8);
    ResizeToRect32(one, source, {0, 0, 1, 1}, 0xFFABCDEF, {0, 0, 3, 1});
    EXPECT_EQ(one.At(0, 0), 0x00ABCDEFu);
    // From the middle of the source.
    ResizeToRect32(one, source, {0, 0, 1, 1}, 0, {2, 0, 3, 1});
    EXPECT_EQ(one.At(0, 0), 0xFF00FF00u);
    // Nothing for an empty source rectangle.
    ResizeToRect32(one, source, {0, 0, 1, 1}, 0, {3, 0, 5, 1});
    EXPECT_EQ(one.At(0, 0), 0xFF00FF00u);

    TRowBitmap rgb(1, 1, PixelFormatR8G8B8);
    EXPECT_THROW(ResizeToRect32(rgb, source, {0, 0, 1, 1}, 0, {0, 0, 3, 1}), EAbort);
}
