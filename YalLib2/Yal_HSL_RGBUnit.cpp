/*
 * Tints a rectangle of a bitmap in place by taking its pixels from RGB to HSL and back. AdjustHSL
 * clips the rectangle, turns the three amounts into shifts on a scale of 256 steps, and sends each
 * pixel through RGBToHSL, the shifts and HSLToRGB, which asks HueToChannel for the channels of a
 * colour that is not grey. Nothing is undone when the callback stops the work: the rows already
 * done stay tinted and the others keep their colours.
 */
#include "Yal_HSL_RGBUnit.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuLoadCallBack.h"

namespace {

// A sixth of the hue circle of 255.
constexpr double HueSixth = 42.5;
// The hue offsets of red and blue from green.
constexpr int32_t HueThird = 85;
constexpr int64_t HueSteps = 256;
constexpr int64_t DegreesPerTurn = 360;
constexpr int64_t PercentScale = 100;

int32_t RoundHalfEven(double v)
{
    // nearbyint follows the current rounding mode, by default halves to even: 126.5 gives 126 and
    // 127.5 gives 128.
    return static_cast<int32_t>(std::nearbyint(v));
}

int32_t ClampByte(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

void RGBToHSL(uint8_t r, uint8_t g, uint8_t b, int32_t& h, int32_t& s, int32_t& l)
{
    const int32_t hi = std::max({r, g, b});
    const int32_t lo = std::min({r, g, b});
    const double lightness = (hi + lo) / 2.0;
    l = RoundHalfEven(lightness);
    if (hi == lo) {
        h = 0;
        s = 0;
        return;
    }
    const double delta = hi - lo;
    // Equal channels have already returned, so neither divisor can be 0: hi + lo is at least 1 and
    // at most 509. For 255, 254, 254 the saturation is 1 x 255 / 2 = 127.5, stored as 128.
    const double saturation = lightness < 128 ? delta * 255 / (hi + lo) : delta * 255 / (511 - hi - lo);
    double hue;
    if (r == hi)
        hue = HueSixth * ((g - b) / delta);
    else if (g == hi)
        hue = HueSixth * (2 + (b - r) / delta);
    else
        hue = HueSixth * (4 + (r - g) / delta);
    // The red case goes below 0 when blue exceeds green: 255, 0, 128 gives -21.3, which becomes
    // 233.7 and is stored as 234.
    if (hue < 0)
        hue += 255;
    if (hue > 255)
        hue -= 255;
    h = RoundHalfEven(hue);
    s = RoundHalfEven(saturation);
}

int32_t HueToChannel(double h, double m2, double m1)
{
    if (h > 255)
        h -= 255;
    if (h < 0)
        h += 255;
    double v;
    // The level climbs from m1 to m2 over the first sixth, holds for two, falls over the fourth
    // and stays at m1 for the rest.
    if (h < HueSixth)
        v = m1 + (m2 - m1) * h * 6 / 255;
    else if (h < 3 * HueSixth)
        v = m2;
    else if (h < 4 * HueSixth)
        v = m1 + (m2 - m1) * (4 * HueSixth - h) * 6 / 255;
    else
        v = m1;
    return RoundHalfEven(v * 255);
}

void HSLToRGB(int32_t h, int32_t s, int32_t l, uint8_t& r, uint8_t& g, uint8_t& b)
{
    if (s == 0) {
        r = g = b = static_cast<uint8_t>(ClampByte(l));
        return;
    }
    // m1 mirrors m2 around the lightness, so l stays their mean. With s = 255 and l = 100, m2 is
    // 0.784 and m1 is 0, which gives channels between 200 and 0.
    const double m2 = l >= 128 ? (s + l - s * l / 255.0) / 255 : l * (s + 255.0) / 65025;
    const double m1 = 2.0 * l / 255 - m2;
    r = static_cast<uint8_t>(ClampByte(HueToChannel(h + HueThird, m2, m1)));
    g = static_cast<uint8_t>(ClampByte(HueToChannel(h, m2, m1)));
    b = static_cast<uint8_t>(ClampByte(HueToChannel(h - HueThird, m2, m1)));
}

void AdjustHSL(TSysBitmap* bitmap, const TRect& rect, TCommonObject* sender, int32_t hue, int32_t saturation,
               int32_t lightness)
{
    if (!bitmap || bitmap->PixelFormat() != PixelFormatA8R8G8B8)
        return;
    if (hue == 0 && saturation == 0 && lightness == 0)
        return;
    TRect r;
    if (!ClipRectToSize(rect, bitmap->Size(), r))
        return;
    // 64-bit products, and the hue shift taken modulo a full turn: the same
    // as one wrap by 256 for shifts of up to a turn either way.
    const int64_t hueShift = (int64_t(hue) * HueSteps / DegreesPerTurn) % HueSteps;
    const int64_t saturationShift = int64_t(saturation) * HueSteps / PercentScale;
    const int64_t lightnessShift = int64_t(lightness) * HueSteps / PercentScale;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        TFColorA* row = bitmap->ScanLine32(y);
        for (int32_t x = r.Left; x < r.Right; ++x) {
            TFColorA& p = row[x];
            int32_t h, s, l;
            RGBToHSL(p.R, p.G, p.B, h, s, l);
            // h is 0..255 and the shift -255..255, so one correction by 256 is enough. 90 degrees
            // shift by 64: a hue of 200 becomes 264, then 8.
            int64_t shifted = h + hueShift;
            if (shifted < 0)
                shifted += HueSteps;
            else if (shifted >= HueSteps)
                shifted -= HueSteps;
            // A grey pixel arrives with h and s at 0, so a positive saturation amount colours it
            // with the hue of the shift alone.
            HSLToRGB(static_cast<int32_t>(shifted), ClampByte(s + saturationShift), ClampByte(l + lightnessShift), p.R,
                     p.G, p.B);
        }
        if (!LoadCallback(sender))
            return;
    }
}
