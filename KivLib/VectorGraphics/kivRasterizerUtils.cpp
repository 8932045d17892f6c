/*
 * Fills paths into a bitmap that exists between BeginPaintEx and EndPaint; a non-null FBitmap is
 * what marks a paint in progress. FillPath maps the points and sends lines straight to the
 * outline, and curves through a flattener that calls back OutlineLineTo. It then runs the
 * rasterizer, which calls BlendSpan for each covered row to mix the colour into the bitmap.
 */
#include "KivLib/VectorGraphics/kivRasterizerUtils.h"

#include <algorithm>
#include <cstring>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

void TransformIdentityProc(void*, const TFloatPoint& input, TFloatPoint& output)
{
    output = input;
}

TRasterHelper::TRasterHelper()
{
    // Local owners hold both objects until both exist, so a failure to make the second frees the
    // first.
    TOwned<TRasterizer> rasterizer = MakeOwned<TRasterizer>();
    TOwned<TOutline> outline = MakeOwned<TOutline>();
    outline->OnSpan = {BlendSpan, this};
    FRasterizer = rasterizer.release();
    FOutline = outline.release();
}

void TRasterHelper::Dispose()
{
    // Checked before anything is freed, so a failed check leaves the helper whole.
    KivAssert(FBitmap == nullptr, RasterPaintNotClosedText);
    FreeAndNil(FOutline);
    FreeAndNil(FRasterizer);
    TCommonObject::Dispose();
}

void TRasterHelper::BeginPaint(int32_t width, int32_t height)
{
    BeginPaintEx(width, height, ColorWithAlpha(0, Color));
}

void TRasterHelper::BeginPaintEx(int32_t width, int32_t height, uint32_t fillColor)
{
    KivAssert(FBitmap == nullptr, RasterPaintNotClosedText);
    KivAssert(width > 0 && height > 0, RasterPaintEmptyText);
    TOwned<TDirectBitmap> bitmap(New<TDirectBitmap>(width, height, PixelFormatA8R8G8B8));
    bitmap->FillRect({0, 0, width, height}, fillColor);
    // Set only once the bitmap is filled; an exception before this leaves no paint in progress.
    FBitmap = bitmap.release();
}

TDirectBitmap* TRasterHelper::EndPaint()
{
    KivAssert(FBitmap != nullptr, RasterNoPaintText);
    TDirectBitmap* bitmap = FBitmap;
    FBitmap = nullptr;
    return bitmap;
}

void TRasterHelper::BlendSpan(void* data, TOutline*, int32_t row, int32_t first, int32_t last,
                              const uint16_t* coverage)
{
    auto* self = static_cast<TRasterHelper*>(data);
    // Rasterize was given the bitmap's own size, so row and columns lie inside it. The pointer
    // starts at column first, while coverage is indexed from column 0.
    auto* pixels = reinterpret_cast<uint32_t*>(GetPixelAddress(self->FBitmap, first, row));
    const uint32_t color = self->Color;
    const uint32_t alpha = color >> 24;
    for (int32_t x = first; x <= last; ++x, ++pixels) {
        const uint32_t c = coverage[x];
        if (c == 0)
            continue;
        uint32_t pixel;
        std::memcpy(&pixel, pixels, sizeof pixel);
        // Full coverage takes the colour as it is. Otherwise the alpha is scaled by c / 256: c =
        // 128 with alpha 255 gives 32640 >> 8 = 127.
        if (c >= uint32_t(RasterFullCoverage))
            BlendPixel(pixel, color);
        else
            BlendPixel(pixel, ColorWithAlpha(static_cast<uint8_t>((c * alpha) >> 8), color));
        std::memcpy(pixels, &pixel, sizeof pixel);
    }
}

void TRasterHelper::OutlineLineTo(void* data, const TFloatPoint& point)
{
    static_cast<TOutline*>(data)->LineTo(point);
}

TFloatPoint TRasterHelper::Apply(const TPathItem& item) const
{
    TFloatPoint out;
    Transform.Code(Transform.Data, {item.X, item.Y}, out);
    return out;
}

bool TRasterHelper::FillPath(const TPath& path, bool evenOdd)
{
    KivAssert(Transform.Code != nullptr);
    KivAssert(FBitmap != nullptr, RasterNoPaintText);
    FOutline->Reset();
    // Set for each path, since Reset leaves the rule of the previous one.
    FOutline->EvenOdd = evenOdd;
    TBezierFlattener flattener;
    flattener.LineTo = OutlineLineTo;
    flattener.LineToData = FOutline;
    flattener.IsFlat = IsChordFlat;
    bool expectMove = true;
    const int32_t count = std::min<int32_t>(path.Count, static_cast<int32_t>(path.Items.size()));
    for (int32_t i = 0; i < count; ++i) {
        const TPathItem& item = path.Items[size_t(i)];
        if (expectMove) {
            if (item.Kind != pkMoveTo)
                return false;
            expectMove = false;
        }
        switch (item.Kind) {
        case pkMoveTo:
            FOutline->MoveTo(Apply(item));
            break;
        case pkLineTo:
            FOutline->LineTo(Apply(item));
            break;
        case pkQuadTo:
            // A curve needs its remaining points within count, or the reads ahead would pass the
            // valid items.
            if (count - i < 2)
                return false;
            flattener.P1 = Apply(item);
            flattener.P2 = Apply(path.Items[size_t(i + 1)]);
            FlattenQuadBezier(flattener, flattener.P0, flattener.P2, 0, 1);
            // Skips the point already used, so that P0 below becomes the end of the curve.
            i += 1;
            break;
        case pkCubicTo:
            if (count - i < 3)
                return false;
            flattener.P1 = Apply(item);
            flattener.P2 = Apply(path.Items[size_t(i + 1)]);
            flattener.P3 = Apply(path.Items[size_t(i + 2)]);
            FlattenCubicBezier(flattener, flattener.P0, flattener.P3, 0, 1);
            i += 2;
            break;
        case pkClose:
            // No line is added here: the next MoveTo, or Rasterize at the end, draws the one back
            // to the start.
            expectMove = true;
            break;
        default:
            AssertFailed(__FILE_NAME__, __LINE__, RasterUnknownPathCommandText);
        }
        // The next curve starts from the last point of this item.
        flattener.P0 = Apply(path.Items[size_t(i)]);
    }
    // Nothing touches the bitmap before this call, so the early returns draw nothing; edges they
    // leave behind go with the next Reset.
    FRasterizer->Rasterize(FOutline, FBitmap->Width(), FBitmap->Height());
    return true;
}
