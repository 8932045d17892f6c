/*
 * Draws the grey-level mask of a soft-edged ellipse or rounded rectangle, one pixel at a time.
 * Generate has RenderMask build the bitmap and wraps it as a named picture. RenderMask reduces a
 * pixel to its distance from a centre or centre line, and MaskEdgeColor turns that into a level
 * through QuadraticSmoothStep.
 */
#include "YalLib2/Yal_MaskGenerator.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

double QuadraticSmoothStep(double t)
{
    return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
}

uint8_t MaskEdgeColor(double softWidth, double radius, double distance)
{
    if (distance < radius - softWidth)
        return 255;
    // A zero soft width must end here, as the next step divides by it.
    if (distance > radius || softWidth <= 0)
        return 0;
    // t runs from 0 at the inner end of the ramp to 1 at the radius. With soft width 10, radius 50
    // and distance 45 it is 0.5, and the level is 255 - 128 = 127.
    const double t = std::clamp((softWidth + distance - radius) / softWidth, 0.0, 1.0);
    return static_cast<uint8_t>(255 - static_cast<int32_t>(std::nearbyint(255.0 * QuadraticSmoothStep(t))));
}

TImage* TMaskGenerator::Generate(const TPresetMaskParams& params)
{
    TSysBitmap* mask = RenderMask(params);
    return mask ? WrapBitmapAsImage(mask, true, MakeMaskName(params)) : nullptr;
}

TSysBitmap* TMaskGenerator::RenderMask(const TPresetMaskParams& params)
{
    const int32_t w = params.Width;
    const int32_t h = params.Height;
    if (w < 1 || h < 1 || (params.Kind != mkRoundRect && params.Kind != mkEllipse))
        return nullptr;
    // NaN is tested first because std::clamp would hand it through.
    const double softness = std::isnan(params.Softness) ? 0.0 : std::clamp(double(params.Softness), 0.0, 100.0);
    const double rounding = std::isnan(params.Rounding) ? 0.0 : std::clamp(double(params.Rounding), 0.0, 100.0);
    TOwned<TSysBitmap> mask(CreateSysBitmap(w, h, PixelFormatR8G8B8));
    const int32_t m = std::min(w / 2, h / 2);
    const double cx = (w - 1) / 2.0;
    const double cy = (h - 1) / 2.0;

    // The round rectangle's corner radius, soft width and inner corner lines.
    const auto r = static_cast<int32_t>(std::trunc(m * rounding / 100.0));
    // The extra pixel keeps the ramp from having zero width: at softness 0 the outermost row is
    // black and the next one white.
    const double roundSoft = r * softness / 100.0 + 1.0;
    const int32_t t = w - r - 1;
    const int32_t b = h - r - 1;
    const double ellipseSoft = m * softness / 100.0;

    for (int32_t y = 0; y < h; ++y) {
        TFColor* row = mask->ScanLine24(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t grey;
            if (params.Kind == mkEllipse) {
                const double dx = x - cx;
                // Stretching dy by w / h turns the ellipse into a circle of radius cx, so the soft
                // width counts in horizontal pixels.
                const double dy = (y - cy) * w / h;
                grey = MaskEdgeColor(ellipseSoft, cx, std::sqrt(dx * dx + dy * dy));
            } else {
                const bool acrossCorner = x < r || x > t;
                const bool downCorner = y < r || y > b;
                if (acrossCorner && downCorner) {
                    const double dx = x - (x < r ? r : t);
                    const double dy = y - (y < r ? r : b);
                    grey = MaskEdgeColor(roundSoft, r, std::sqrt(dx * dx + dy * dy));
                } else if (downCorner) {
                    grey = MaskEdgeColor(roundSoft, cy, std::abs(y - cy));
                } else if (acrossCorner) {
                    grey = MaskEdgeColor(roundSoft, cx, std::abs(x - cx));
                } else {
                    grey = 255;
                }
            }
            row[x] = {grey, grey, grey};
        }
        // A stopped mask is still returned, so null never means stopped.
        if (OnProgress.Code) {
            bool stop = false;
            OnProgress.Code(OnProgress.Data, this, stop);
            if (stop)
                break;
        }
    }
    return mask.release();
}
