/*
 * Scales one rectangle of a 32-bit picture into another by bilinear mixing, and computes sizes
 * that fit a box. The mixing positions depend on the column or the row alone, so LerpSteps works
 * them out once per axis; the pixel loop then mixes across in two source rows and down between the
 * results.
 */
#include "KivLib/Graphics/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

namespace {

// One destination column's (or row's) two source columns and their mix.
struct TLerpStep {
    int32_t Low;
    int32_t High;
    int32_t Fraction;  // 0 to 65535
};

std::vector<TLerpStep> LerpSteps(int32_t dstStart, int32_t dstSpan, int32_t from, int32_t to, int32_t srcStart,
                                 int32_t srcSpan, int32_t last)
{
    std::vector<TLerpStep> steps;
    steps.reserve(size_t(std::max(0, to - from)));
    for (int32_t d = from; d < to; ++d) {
        // Counted from the uncut rectangle's edge, so cutting dstRect leaves out pixels without
        // shifting the others.
        const int32_t i = d - dstStart;
        // For 5 destination and 3 source columns, i = 1 gives x = 1 * 2 / 4 = 0.5: columns 0 and 1
        // with fraction 32768. A span of 1 would divide by zero and takes the first column.
        const double x = dstSpan == 1 ? 0.0 : double(i) * double(srcSpan - 1) / double(dstSpan - 1);
        const double whole = std::trunc(x);
        const int32_t low = std::clamp(int32_t(whole) + srcStart, 0, last);
        const int32_t high = std::clamp(int32_t(whole) + srcStart + 1, 0, last);
        const int32_t fraction = int32_t(std::nearbyint((x - whole) * 65536.0 - 0.5));
        steps.push_back({low, high, std::clamp(fraction, 0, 65535)});
    }
    return steps;
}

inline uint8_t Lerp(int32_t c0, int32_t c1, int32_t fraction)
{
    // From 10 to 20 with fraction 32768 gives 15. Fraction 65535 from 0 to 255 gives 254, not 255.
    return uint8_t(c0 + (c1 - c0) * int64_t(fraction) / 65536);
}

inline TFColorA LerpPixel32(const TFColorA& a, const TFColorA& b, int32_t fraction)
{
    return {Lerp(a.B, b.B, fraction), Lerp(a.G, b.G, fraction), Lerp(a.R, b.R, fraction), Lerp(a.A, b.A, fraction)};
}

}  // namespace

void ResizeToRect32(TSysBitmap* destination, const TSysBitmap* source, const TRect& dstRect, uint32_t background,
                    const TRect& srcRect)
{
    KivAssert(destination != nullptr && destination->PixelFormat() == PixelFormatA8R8G8B8);
    KivAssert(source != nullptr && source->PixelFormat() == PixelFormatA8R8G8B8);
    TRect dst;
    if (!ClipRectToSize(dstRect, destination->Size(), dst))
        return;
    TRect src;
    if (!ClipRectToSize(srcRect, source->Size(), src))
        return;
    // The spans come from the rectangles as given, not as cut, to keep the scale.
    const int32_t dstSpanX = dstRect.Right - dstRect.Left;
    const int32_t dstSpanY = dstRect.Bottom - dstRect.Top;
    const std::vector<TLerpStep> columns = LerpSteps(dstRect.Left, dstSpanX, dst.Left, dst.Right, srcRect.Left,
                                                     srcRect.Right - srcRect.Left, source->Width() - 1);
    const std::vector<TLerpStep> rows = LerpSteps(dstRect.Top, dstSpanY, dst.Top, dst.Bottom, srcRect.Top,
                                                  srcRect.Bottom - srcRect.Top, source->Height() - 1);
    const TFColorA fill = {uint8_t(background), uint8_t(background >> 8), uint8_t(background >> 16), 0};
    for (int32_t y = dst.Top; y < dst.Bottom; ++y) {
        const TLerpStep& row = rows[size_t(y - dst.Top)];
        const TFColorA* top = source->ScanLine32(row.Low);
        const TFColorA* bottom = source->ScanLine32(row.High);
        TFColorA* out = destination->ScanLine32(y);
        for (int32_t x = dst.Left; x < dst.Right; ++x) {
            const TLerpStep& column = columns[size_t(x - dst.Left)];
            // Channels are mixed without weighting colour by alpha.
            const TFColorA upper = LerpPixel32(top[column.Low], top[column.High], column.Fraction);
            const TFColorA lower = LerpPixel32(bottom[column.Low], bottom[column.High], column.Fraction);
            const TFColorA result = LerpPixel32(upper, lower, row.Fraction);
            out[x] = result.A == 0 ? fill : result;
        }
    }
}

TPoint FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight)
{
    if (width <= 0 || height <= 0)
        return {width <= 0 ? 0 : boxWidth, height <= 0 ? 0 : boxHeight};
    const double e = double(boxWidth) / double(width);
    const double f = double(boxHeight) / double(height);
    // The smaller ratio decides. 400 x 300 into 100 x 100 has e = 0.25 and f = 0.33, which gives
    // 100 x 75.
    if (e >= f)
        return {int32_t(std::min<double>(std::nearbyint(double(width) * f), boxWidth)), boxHeight};
    return {boxWidth, int32_t(std::min<double>(std::nearbyint(e * double(height)), boxHeight))};
}
