/*
 * Checks the conversion between RGB and a hue, saturation and lightness scale of 0 to 255, and the
 * adjustment of bitmap pixels in place. The conversion and shift tests compare against fixed
 * numbers. The rectangle and callback tests take what Adjusted returns for one pixel as their
 * reference, so they rest on the shift test. AdjustHSL takes its amounts on other scales: hue in
 * degrees, saturation and lightness in percent. The callback test changes a mode that outlives the
 * call and must be put back.
 */
#include "YalLib2/Yal_HSL_RGBUnit.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "KivLib/Graphics/RowBitmap.h"
#include "KivLib/zuLoadCallBack.h"

using namespace bitmaptest;

namespace {

constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    // The casts come before the shifts because a uint8_t promotes to int, where 0xFF << 24 would
    // not fit.
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// One pixel (R 200, G 100, B 50, alpha 0x7F) adjusted.
uint32_t Adjusted(int32_t hue, int32_t saturation, int32_t lightness, uint32_t pixel = 0x7FC86432)
{
    // A new bitmap for each call, so that adjustments never add up between calls.
    TRowBitmap b(1, 1, PixelFormatA8R8G8B8, {pixel});
    AdjustHSL(b, {0, 0, 1, 1}, nullptr, hue, saturation, lightness);
    return b.At(0, 0);
}

}  // namespace

TEST(HSL, RGBToHSLRoundsHalvesToEven)
{
    struct TCase {
        uint8_t R, G, B;
        int32_t H, S, L;
    };
    // Traced for 200,100,50: the highest and lowest channel sum to 250, so L is 125; S is 150 /
    // 250 * 255 = 153; H is (100 - 50) / 150 / 6 * 255 = 14.17, rounded to 14.
    const TCase cases[] = {
        // L 127.5 rounds to 128.
        {255, 0, 0, 0, 255, 128},
        {0, 255, 0, 85, 255, 128},
        {0, 0, 255, 170, 255, 128},
        {255, 255, 255, 0, 0, 255},
        {128, 128, 128, 0, 0, 128},
        {0, 0, 0, 0, 0, 0},
        {200, 100, 50, 14, 153, 125},
        {10, 200, 150, 116, 231, 105},
        // A negative hue gets 255 added.
        {255, 0, 128, 234, 255, 128},
        {50, 60, 200, 167, 153, 125},
        // Light colours divide by 511 - hi - lo.
        {255, 128, 128, 0, 253, 192},
        {200, 150, 250, 191, 230, 200},
        // Halves: S 127.5 to 128, L 126.5 to 126, H 144.5 to 144, L 2.5 to 2.
        {1, 2, 3, 149, 128, 2},
        {253, 0, 0, 0, 255, 126},
        {0, 3, 5, 144, 255, 2},
    };
    for (const TCase& c : cases) {
        // -1 is outside the scale, so an output left unwritten fails the comparison.
        int32_t h = -1, s = -1, l = -1;
        RGBToHSL(c.R, c.G, c.B, h, s, l);
        EXPECT_EQ(h, c.H) << int(c.R) << "," << int(c.G) << "," << int(c.B);
        EXPECT_EQ(s, c.S) << int(c.R) << "," << int(c.G) << "," << int(c.B);
        EXPECT_EQ(l, c.L) << int(c.R) << "," << int(c.G) << "," << int(c.B);
    }
}

TEST(HSL, HSLToRGBAndHueToChannel)
{
    struct TCase {
        int32_t H, S, L;
        uint8_t R, G, B;
    };
    // 14,153,125 is what 200,100,50 converts to. Green returns as 99 because the hue was rounded
    // down from 14.17 to 14.
    const TCase cases[] = {
        // Colours do not come back exactly.
        {0, 255, 128, 255, 1, 1},
        {85, 255, 128, 1, 255, 1},
        {14, 153, 125, 200, 99, 50},
        {0, 255, 126, 252, 0, 0},
        {0, 0, 77, 77, 77, 77},
        {200, 100, 200, 209, 178, 222},
        {42, 255, 200, 255, 254, 145},
    };
    for (const TCase& c : cases) {
        uint8_t r = 0, g = 0, b = 0;
        HSLToRGB(c.H, c.S, c.L, r, g, b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.R, c.G, c.B})) << c.H << "," << c.S << "," << c.L;
    }
    // The rising, flat, falling and low parts of a channel, the hue
    // brought into 0..255 by 255.
    EXPECT_EQ(HueToChannel(42, 1, 0), 252);
    // 300 - 255 = 45 lies just past the rising part, which ends at 42.5, so the channel has the
    // upper value.
    EXPECT_EQ(HueToChannel(300, 1, 0), 255);
    EXPECT_EQ(HueToChannel(-10, 1, 0.2), 51);
    // Falling part: 0.2 + 0.6 * (170 - 150) / 42.5 = 0.482, which is 123 of 255.
    EXPECT_EQ(HueToChannel(150, 0.8, 0.2), 123);
}

TEST(HSL, AdjustShiftsHueSaturationAndLightness)
{
    struct TCase {
        int32_t Hue, Saturation, Lightness;
        uint32_t Pixel, Expected;
    };
    // A hue amount of 90 adds 64 to the pixel's 14; -90 gives -50, which wraps by 256 to 206.
    // Saturation 50 would pass 255 and is held there. Lightness -30 takes 76 from 125 and leaves
    // 49.
    const TCase cases[] = {
        {90, 0, 0, 0x7FC86432, Argb(0x7F, 75, 200, 50)},
        {-90, 0, 0, 0x7FC86432, Argb(0x7F, 177, 50, 200)},
        {0, 50, 0, 0x7FC86432, Argb(0x7F, 250, 82, 0)},
        {0, 0, -30, 0x7FC86432, Argb(0x7F, 78, 39, 20)},
        {45, -20, 10, Argb(0x01, 10, 200, 150), Argb(0x01, 42, 133, 218)},
        // A full turn either way adds or takes 256 and wraps back.
        {360, 0, 0, 0x7FC86432, Argb(0x7F, 200, 99, 50)},
        {-360, 0, 0, 0x7FC86432, Argb(0x7F, 200, 99, 50)},
        {0, 0, 200, 0x00808080, 0x00FFFFFF},
        {120, 0, 0, 0xFF808080, 0xFF808080},
        // All amounts 0: nothing at all (no round trip).
        {0, 0, 0, 0x7FC86432, 0x7FC86432},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Adjusted(c.Hue, c.Saturation, c.Lightness, c.Pixel), c.Expected)
            << c.Hue << "," << c.Saturation << "," << c.Lightness;
}

TEST(HSL, AdjustTakesAnyAmount)
{
    // Several turns wrap fully; the largest amounts neither overflow nor
    // leave the scale.
    EXPECT_EQ(Adjusted(810, 0, 0), Adjusted(90, 0, 0));
    EXPECT_EQ(Adjusted(-810, 0, 0), Adjusted(-90, 0, 0));
    // The remainder is 127 here and -128 for MinInt, since % keeps the sign of the dividend.
    EXPECT_EQ(Adjusted(MaxInt, 0, 0), Adjusted(MaxInt % 360, 0, 0));
    EXPECT_EQ(Adjusted(MinInt, 0, 0), Adjusted(MinInt % 360, 0, 0));
    EXPECT_EQ(Adjusted(0, MaxInt, 0), Adjusted(0, 100, 0));
    EXPECT_EQ(Adjusted(0, MinInt, 0), Adjusted(0, -100, 0));
    EXPECT_EQ(Adjusted(0, 0, MaxInt), 0x7FFFFFFFu);
    EXPECT_EQ(Adjusted(0, 0, MinInt), 0x7F000000u);
}

TEST(HSL, AdjustWorksOnTheRectangleInsideTheBitmap)
{
    const uint32_t p = 0x7FC86432;
    const uint32_t q = Adjusted(90, 0, 0);
    struct TCase {
        TRect Rect;
        // Row by row from the top, three pixels to a row.
        std::vector<uint32_t> Expected;  // 3 x 2
    };
    // Right and bottom are exclusive: the first case changes columns 1 and 2 of row 0. The width
    // of the MinInt to MaxInt rectangle does not fit in an int32_t, so it must be clipped before
    // it is measured.
    const TCase cases[] = {
        {{1, 0, 3, 1}, {p, q, q, p, p, p}},
        {{-1, 1, 2, 5}, {p, p, p, q, q, p}},
        {{MinInt, MinInt, MaxInt, MaxInt}, std::vector<uint32_t>(6, q)},
        {{3, 0, 5, 2}, std::vector<uint32_t>(6, p)},
        {{0, -4, 3, 0}, std::vector<uint32_t>(6, p)},
        {{2, 0, 1, 2}, std::vector<uint32_t>(6, p)},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(3, 2, PixelFormatA8R8G8B8, std::vector<uint32_t>(6, p));
        AdjustHSL(b, c.Rect, nullptr, 90, 0, 0);
        EXPECT_EQ(b.Colors(), c.Expected) << c.Rect.Left << "," << c.Rect.Top;
    }
    // Other formats and no bitmap: nothing.
    AdjustHSL(nullptr, {0, 0, 1, 1}, nullptr, 90, 0, 0);
    for (TCommonPixelFormat* format : {PixelFormatX8B8G8R8, PixelFormatR8G8B8}) {
        TRowBitmap other(1, 1, format, {0x00C86432});
        AdjustHSL(other, {0, 0, 1, 1}, nullptr, 90, 0, 0);
        EXPECT_EQ(other.At(0, 0), 0x00C86432u) << format->Name();
    }
}

TEST(HSL, TheLoadCallbackStopsAfterARow)
{
    const uint32_t p = 0x7FC86432;
    TRowBitmap b(2, 2, PixelFormatA8R8G8B8, std::vector<uint32_t>(4, p));
    SetLoadCallbackMode(LoadModeStop);
    AdjustHSL(b, {0, 0, 2, 2}, nullptr, 90, 0, 0);
    SetLoadCallbackMode(LoadModeRun);
    const uint32_t q = Adjusted(90, 0, 0);
    // The first row is finished and the second untouched: the stop takes effect after a row, not
    // before it.
    EXPECT_EQ(b.Colors(), (std::vector<uint32_t>{q, q, p, p}));
}
