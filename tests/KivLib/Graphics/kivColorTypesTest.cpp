/*
 * Pins the exact bits that the packed 32-bit colour helpers return. A packed value holds alpha in
 * the top byte, then red, green and blue, while the struct forms list blue first. Blending is
 * checked on picked pairs with exact results, then with bounds on each pair of alphas from 1 to
 * 254.
 */
#include "KivLib/Graphics/kivColorTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

TEST(ColorFunctions, ChannelArithmetic)
{
    EXPECT_EQ(MakeARGB(0x12, 0x34, 0x56, 0x78), 0x78123456u);
    EXPECT_EQ(ColorWithAlpha(0x80, 0xFF123456), 0x80123456u);
    // The swap also clears alpha, so swapping twice gives back a colour only when its alpha was 0,
    // as on the next line.
    EXPECT_EQ(SwapRedBlue(0xFF123456), 0x00563412u);
    EXPECT_EQ(SwapRedBlue(SwapRedBlue(0x00ABCDEF)), 0x00ABCDEFu);
    EXPECT_EQ(ColorRefToFColor(0x00563412), MakeFColor(0x12, 0x34, 0x56));
    EXPECT_EQ(MakeFColor(1, 2, 3), (TFColor{3, 2, 1}));
    // Channels are averaged apart and rounded down: alpha (255 + 1) / 2 is 128, red and green 255
    // / 2 give 127.
    EXPECT_EQ(AverageColor(0xFF00FF01, 0x01FF0003), 0x807F7F02u);
    EXPECT_TRUE(SameRGB(0x00123456, 0xFF123456));
    EXPECT_FALSE(SameRGB(0x00123456, 0x00123457));
}

TEST(ColorFunctions, SameColorTreatsAllTransparentAsEqualOnlyWhenAsked)
{
    EXPECT_TRUE(SameColor(0x00123456, 0x00FFFFFF, true));
    EXPECT_FALSE(SameColor(0x00123456, 0x00FFFFFF, false));
    EXPECT_FALSE(SameColor(0x01123456, 0x00123456, true));
    EXPECT_TRUE(SameColor(0x80123456, 0x80123456, false));
}

TEST(ColorFunctions, ColourMemoryImageIsBlueGreenRedAlpha)
{
    uint32_t color = 0x78123456;
    TFColorA pixel;
    std::memcpy(&pixel, &color, 4);
    EXPECT_EQ(pixel, (TFColorA{0x56, 0x34, 0x12, 0x78}));
}

TEST(ColorFunctions, BlendPixelCases)
{
    struct TCase {
        uint32_t Pixel;
        uint32_t Color;
        uint32_t Expected;
        const char* What;
    };
    // The expected alphas fit a + b - a * b / 256: two of 128 give 256 - 64 = 192, two of 254 give
    // 508 - 252 = 256, one too many for a byte.
    const TCase cases[] = {
        {0xFF0000FF, 0x00FF0000, 0xFF0000FF, "transparent colour changes nothing"},
        {0x800000FF, 0xFFFF0000, 0xFFFF0000, "opaque colour replaces"},
        {0x000000FF, 0x40FF0000, 0x40FF0000, "transparent pixel takes the colour"},
        {0xFF0000FF, 0x80FF0000, 0xFF7F007F, "over an opaque pixel"},
        {0xFF102030, 0x01FFFFFF, 0xFF102030, "alpha 1 over opaque keeps the pixel"},
        {0x800000FF, 0x80FF0000, 0xC0A90055, "both half transparent"},
        {0xFEFFFFFF, 0xFEFFFFFF, 0xFFFEFEFE, "an alpha sum of 256 is cut to 255"},
    };
    for (const TCase& c : cases) {
        uint32_t p = c.Pixel;
        BlendPixel(p, c.Color);
        EXPECT_EQ(p, c.Expected) << c.What;
    }
}

// Two partly transparent layers never wrap a channel around: white over
// white stays near white (the integer steps lose a little) and black over
// black stays black for every pair of alphas.
TEST(ColorFunctions, BlendPixelNeverWrapsAChannel)
{
    for (uint32_t a = 1; a < 255; ++a)
        for (uint32_t b = 1; b < 255; ++b) {
            uint32_t white = (b << 24) | 0xFFFFFF;
            BlendPixel(white, (a << 24) | 0xFFFFFF);
            // A channel that wrapped past 255 would land near 0, far below this bound.
            ASSERT_GE(white & 0xFF, 0xF0u) << a << " " << b;
            uint32_t black = b << 24;
            BlendPixel(black, a << 24);
            ASSERT_EQ(black & 0xFFFFFF, 0u) << a << " " << b;
            ASSERT_GE(black >> 24, std::max(a, b)) << a << " " << b;
        }
}
