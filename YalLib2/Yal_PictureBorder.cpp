/*
 * Cuts a rectangle out of a picture and surrounds it with a band of one colour. CalcBorderLayout
 * finds the rectangle and BorderPixels the band's width. RenderBorderBitmap sizes a new bitmap
 * from both, fills the bands and copies the pixels, and RenderPictureWithBorder wraps it as a
 * named picture. A band too wide goes up this chain as -1, then as null.
 */
#include "YalLib2/Yal_PictureBorder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivScreenGeometry.h"
#include "KivLib/zuExceptions.h"

TRect CalcBorderLayout(const TBorderParams& params, int32_t width, int32_t height)
{
    const auto w = float(width);
    const auto h = float(height);
    float kx0 = 0, ky0 = 0, kx1 = w, ky1 = h, cw = w, ch = h;
    if (params.EnableAspect && width > 0 && height > 0) {
        const float p = w / h;
        float aspect = params.Aspect;
        // The negated test also catches NaN; the picture's own ratio then keeps the whole frame.
        if (!(aspect > BorderAspectUnset))
            aspect = p;
        float x0, x1, y0, y1;
        // An aspect wider than the picture keeps the full width and cuts the height: 400 x 300 at
        // aspect 2 gives k = 200 and rows 50 to 250.
        if (aspect > p) {
            x0 = 0;
            x1 = w;
            const float k = w / aspect;
            y0 = (h - k) / 2;
            y1 = (h + k) / 2;
        } else {
            y0 = 0;
            y1 = h;
            const float k = aspect * h;
            x0 = (w - k) / 2;
            x1 = (w + k) / 2;
        }
        float zoom = params.Zoom;
        if (!(zoom >= BorderAspectUnset && zoom <= 100))
            zoom = 100;
        // Zoom shrinks the frame about its centre: at 50 the 400 x 200 frame becomes 200 x 100,
        // with kx0 = 100 and ky0 = 100.
        cw = (x1 - x0) * zoom / 100;
        ch = (y1 - y0) * zoom / 100;
        kx0 = (x0 + x1 - cw) / 2;
        kx1 = (x0 + x1 + cw) / 2;
        ky0 = (y0 + y1 - ch) / 2;
        ky1 = (y0 + y1 + ch) / 2;
        const float panX = params.PanX >= -100 && params.PanX <= 100 ? params.PanX : 0;
        const float panY = params.PanY >= -100 && params.PanY <= 100 ? params.PanY : 0;
        // Pan moves the frame by a share of the free space on one side, so 100 takes it just to
        // the picture's edge and no further.
        const float sx = (w - cw) / 2 * panX / 100;
        const float sy = (h - ch) / 2 * panY / 100;
        kx0 += sx;
        kx1 += sx;
        ky0 += sy;
        ky1 += sy;
    }
    TRect r;
    // Two non-negative W margins count in percent of the frame's width and round outward.
    // Otherwise the left and right margins are percentages of its height, like top and bottom, and
    // round to nearest.
    if (params.EnableCrop && params.CropLeftW >= 0 && params.CropRightW >= 0) {
        r = {ClampToInt32(std::trunc(kx0 + params.CropLeftW / 100 * cw)),
             ClampToInt32(std::trunc(ky0 + params.CropTop / 100 * ch)),
             ClampToInt32(std::ceil(kx1 - params.CropRightW / 100 * cw)),
             ClampToInt32(std::ceil(ky1 - params.CropBottom / 100 * ch))};
    } else if (params.EnableCrop) {
        r = {ClampToInt32(std::nearbyint(kx0 + params.CropLeft / 100 * ch)),
             ClampToInt32(std::nearbyint(ky0 + params.CropTop / 100 * ch)),
             ClampToInt32(std::nearbyint(kx1 - params.CropRight / 100 * ch)),
             ClampToInt32(std::nearbyint(ky1 - params.CropBottom / 100 * ch))};
    } else {
        r = {ClampToInt32(std::trunc(kx0)), ClampToInt32(std::trunc(ky0)), ClampToInt32(std::ceil(kx1)),
             ClampToInt32(std::ceil(ky1))};
    }
    const TRect whole = {0, 0, width, height};
    TRect kept;
    // Margins that cross or a frame outside the picture fall back to the whole picture, so callers
    // never get an empty rectangle.
    if (RectIsEmpty(r) || !IntersectRects(r, whole, kept))
        return whole;
    return kept;
}

int32_t BorderPixels(const TBorderParams& params, int32_t height)
{
    if (!params.EnableBorder || std::isnan(params.BorderWidth) || params.BorderWidth <= 0)
        return 0;
    // Halves round to even: height 50 with a width of 5 percent is 2.5 and gives 2.
    const double a = std::nearbyint(double(float(height) * params.BorderWidth / 100));
    // Twice the band beside the picture must still be a bitmap side.
    if (a > double(std::numeric_limits<int32_t>::max() / 4))
        return -1;
    return static_cast<int32_t>(a);
}

TSysBitmap* RenderBorderBitmap(TImage* picture, const TBorderParams& params)
{
    // The band is measured from the full picture's height, so cropping does not change it.
    const int32_t a = BorderPixels(params, picture->Height());
    if (a < 0)
        return nullptr;
    const TRect k = CalcBorderLayout(params, picture->Width(), picture->Height());
    auto* src = dynamic_cast<TSysBitmap*>(
        picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, &TSysBitmap::ClassInfo));
    KivAssert(src != nullptr);
    const int32_t kw = k.Right - k.Left;
    const int32_t kh = k.Bottom - k.Top;
    // The sums are 64-bit because a wide picture plus two bands can pass the int32_t range before
    // the check below.
    const int64_t w = int64_t(kw) + 2 * int64_t(a);
    const int64_t h = int64_t(kh) + 2 * int64_t(a);
    if (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
        return nullptr;
    TOwned<TSysBitmap> result(CreateSysBitmap(int32_t(w), int32_t(h), PixelFormatA8R8G8B8));
    result->SetOnProgress(src->OnProgress());
    const TFColorA& c = params.BorderColor;
    const uint32_t color = c.B | (uint32_t(c.G) << 8) | (uint32_t(c.R) << 16) | (uint32_t(c.A) << 24);
    const int32_t W = int32_t(w);
    const int32_t H = int32_t(h);
    if (a > 0) {
        // Top and bottom bands span the full width and the side bands only the rows between, so no
        // pixel is filled twice.
        result->FillRect({0, 0, W, a}, color);
        result->FillRect({0, a, a, a + kh}, color);
        result->FillRect({a + kw, a, W, a + kh}, color);
        result->FillRect({0, a + kh, W, H}, color);
    }
    result->CopyRect({a, a, a + kw, a + kh}, src, {k.Left, k.Top});
    return result.release();
}

TImage* RenderPictureWithBorder(TImage* picture, const TBorderParams& params)
{
    TSysBitmap* bitmap = RenderBorderBitmap(picture, params);
    return bitmap ? WrapBitmapAsImage(bitmap, true, MakeBorderImageName(params)) : nullptr;
}
