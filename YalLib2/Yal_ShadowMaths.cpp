/*
 * Computes the sizes, blur radius, alpha gradients and drawing position of shadow pictures.
 * ReduceShadowSize serves both the making and the placing of a picture: CalcShadowPlacement
 * repeats the reduction to recover the factor and the blur margin, so both sides must start from
 * the same full size. The functions keep no state between calls.
 */
#include "YalLib2/Yal_ShadowMaths.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuLoadCallBack.h"

namespace {

TFloatVector3 Scaled(const TFloatVector3& v, float k)
{
    return {v.X * k, v.Y * k, v.Z * k};
}
TFloatVector3 Sum(const TFloatVector3& a, const TFloatVector3& b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}

// The alpha of column c and row r of a w x h gradient of the kind.
int32_t GradientAlpha(uint8_t kind, int32_t a, int32_t b, int32_t c, int32_t r, int32_t w, int32_t h)
{
    // The 64-bit type keeps the products below from overflowing on large bitmaps. The divisor is
    // the full length, so the far end stops short of b: kind 6 from 0 to 255 over 4 columns gives
    // 0, 63, 127, 191.
    const int64_t d = b - a;
    const int64_t s = int64_t(w) + h;
    switch (kind) {
    case 0: return int32_t(a + d * (c + r) / s);
    case 1: return int32_t(a + d * (w - 1 - c + r) / s);
    case 2: return int32_t(a + d * (w - 1 - c + h - 1 - r) / s);
    case 3: return int32_t(a + d * (c + h - 1 - r) / s);
    case 4: return int32_t(a + d * (h - 1 - r) / h);
    case 5: return int32_t(a + d * r / h);
    case 6: return int32_t(a + d * c / w);
    case 7: return int32_t(a + d * (w - 1 - c) / w);
    default: return a;
    }
}

}  // namespace

TShadowReduction ReduceShadowSize(int32_t width, int32_t height)
{
    TShadowReduction r{width, height, 0, 1};
    auto halve = [&r] {
        r.Width /= 2;
        r.Height /= 2;
        ++r.Halvings;
        r.Factor *= 2;
    };
    // 4000 x 3000 takes three halvings, as 1000 x 750 is still 750000 pixels; the result is 500 x
    // 375 with factor 8.
    while (int64_t(r.Width) * r.Height > ShadowMaxPixels)
        halve();
    // Catches long, thin shadows within the pixel limit: 20000 x 10 becomes 10000 x 5.
    while (r.Width > ShadowMaxSide || r.Height > ShadowMaxSide)
        halve();
    // A very thin shadow keeps at least one pixel across.
    if (width >= 1)
        r.Width = std::max(r.Width, 1);
    if (height >= 1)
        r.Height = std::max(r.Height, 1);
    return r;
}

void NormalizeBoxShadowSize(int32_t& width, int32_t& height)
{
    if (width < 1 || height < 1)
        return;
    // Taken before width is overwritten, as both results need the original ratio. 200 x 50 gives x
    // = 4 and so 400 x 100.
    const double x = double(width) / double(height);
    width = static_cast<int32_t>(std::nearbyint(std::sqrt(BoxShadowPixels * x)));
    height = static_cast<int32_t>(std::nearbyint(std::sqrt(BoxShadowPixels / x)));
}

double BoxShadowRadius(int32_t width, int32_t height, double size)
{
    return std::sqrt(double(width) * double(height)) * size / BoxShadowBlurDivisor * BoxShadowBlurFactor;
}

void FillShadowGradient(TSysBitmap* bitmap, uint8_t a, uint8_t b, uint8_t kind, TCommonObject* sender)
{
    KivAssert(bitmap->BytesPerPixel() == 4);
    if (kind > ShadowUniformAlpha)
        return;
    const int32_t w = bitmap->Width();
    const int32_t h = bitmap->Height();
    if (kind == ShadowUniformAlpha) {
        bitmap->FillRect({0, 0, w, h}, uint32_t(a) << 24);
        return;
    }
    for (int32_t r = h - 1; r >= 0; --r) {
        TFColorA* row = bitmap->ScanLine32(r);
        for (int32_t c = 0; c < w; ++c)
            row[c] = {0, 0, 0, static_cast<uint8_t>(GradientAlpha(kind, a, b, c, r, w, h))};
        if (!LoadCallback(sender))
            break;
    }
}

TShadowPlacement CalcShadowPlacement(const TShadowPlacementInput& in)
{
    const float k0 = std::ldexp(1.0f, std::clamp(in.MipLevel, 0, 30));
    TFloatVector3 axisW = in.AxisW;
    TFloatVector3 axisH = in.AxisH;
    // A box's axes span its whole sides, so dividing by the size gives the step of one pixel,
    // which the code below expects for both kinds.
    if (in.IsBox && in.Width > 0 && in.Height > 0) {
        axisW = Scaled(axisW, 1.0f / float(in.Width));
        axisH = Scaled(axisH, 1.0f / float(in.Height));
    }
    const float theta = in.Angle * std::numbers::pi_v<float> / 180.0f;
    const float lw = std::sqrt(axisW.X * axisW.X + axisW.Y * axisW.Y);
    const float lh = std::sqrt(axisH.X * axisH.X + axisH.Y * axisH.Y);
    // Uses the geometric mean of the two pixel lengths in x and y. With unit axes, distance 10 and
    // measure 200 the shift is 20.
    const float l = std::sqrt(lw * lh) * in.Distance * in.SizeMeasure / 100.0f;
    TFloatVector3 origin = in.Origin;
    if (in.Is3D) {
        origin = Sum(origin, Sum(Scaled(axisW, std::cos(theta) * l), Scaled(axisH, std::sin(theta) * l)));
    } else {
        origin.X += std::cos(theta) * l;
        origin.Y += std::sin(theta) * l;
    }
    const TShadowReduction reduced = ReduceShadowSize(in.Width, in.Height);
    // One shadow pixel covers this many object pixels: the halvings times the mip level's own
    // reduction.
    const float k = float(reduced.Factor) * k0;
    // Half the extra width is the margin on one side, converted to object pixels. A 540 wide
    // picture of a 500 wide reduced shadow at k = 8 moves back by 160.
    const float e = float(in.ImageWidth - reduced.Width) / 2.0f * k;
    const float f = float(in.ImageHeight - reduced.Height) / 2.0f * k;
    origin = Sum(origin, Sum(Scaled(axisW, -e), Scaled(axisH, -f)));
    // The offset is divided by k because the axes grow by k, so their product, the real
    // displacement, stays the same.
    return {origin, Scaled(axisH, k), Scaled(axisW, k), {in.Offset.X / k, in.Offset.Y / k}};
}
