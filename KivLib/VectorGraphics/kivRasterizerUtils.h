// TRasterHelper: fills paths anti-aliased into a new 32-bit bitmap.
//
// A paint runs from BeginPaint (or BeginPaintEx) to EndPaint: BeginPaint
// makes an "A8R8G8B8" TDirectBitmap filled with a background colour, every
// FillPath draws a path (moves, lines, quadratic and cubic curves, mapped
// through Transform) into it with the paint colour Color, blending each
// pixel by its coverage, and EndPaint hands the bitmap to the caller, who
// owns it from then on.
//
// The helper owns one outline and one rasterizer and reuses them (and their
// arrays) from paint to paint. Several helpers may live side by side; each is
// used by one thread at a time. Misuse fails a check (EAbort) with the texts
// below; a path that does not begin with a move, continues after a close with
// anything but a move, or whose last curve lacks points makes FillPath answer
// false and draw nothing.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/kivBitmap.h"
#include "KivLib/VectorGraphics/kivRasterizer.h"
#include "KivLib/VectorGraphics/kivRasterizerTypes.h"
#include "KivLib/VectorGraphics/kivSplines.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

constexpr const char* RasterPaintNotClosedText = "Previous TRasterHelper.BeginPaint not Closed";
constexpr const char* RasterPaintEmptyText = "TRasterHelper.BeginPaint: W or H = 0";
constexpr const char* RasterNoPaintText = "No Previous Call of TRasterHelper.BeginPaint";
constexpr const char* RasterUnknownPathCommandText = "Unknown Path Command";

// Maps a path point to bitmap pixels.
using TPointTransformProc = void (*)(void* data, const TFloatPoint& input, TFloatPoint& output);
struct TPointTransform {
    TPointTransformProc Code = nullptr;
    void* Data = nullptr;
};
// Copies input to output.
void TransformIdentityProc(void* data, const TFloatPoint& input, TFloatPoint& output);
constexpr TPointTransform TransformIdentity = {TransformIdentityProc, nullptr};

class TRasterHelper : public TCommonObject {
public:
    TRasterHelper();
    // Fails the check RasterPaintNotClosedText while a paint is in progress.
    void Dispose() override;

    // BeginPaintEx with Color made fully transparent as the background.
    void BeginPaint(int32_t width, int32_t height);
    // A new bitmap of the size filled with the colour. Fails the checks
    // RasterPaintNotClosedText (a paint in progress) and RasterPaintEmptyText
    // (width or height 0 or less; no bitmap is made).
    void BeginPaintEx(int32_t width, int32_t height, uint32_t fillColor);
    // The painted bitmap, which the caller owns; fails the check
    // RasterNoPaintText outside a paint.
    TDirectBitmap* EndPaint();
    // Draws the path with the non-zero or the even-odd rule; see above for
    // false. Requires a paint in progress (RasterNoPaintText).
    bool FillPath(const TPath& path, bool evenOdd);
    void ResetTransform() { Transform = TransformIdentity; }

    TRasterizer* Rasterizer() const { return FRasterizer; }
    TOutline* Outline() const { return FOutline; }
    TDirectBitmap* Bitmap() const { return FBitmap; }

    // The paint colour 0xAARRGGBB, opaque white at creation.
    uint32_t Color = 0xFFFFFFFF;
    TPointTransform Transform = TransformIdentity;

private:
    static void BlendSpan(void* data, TOutline* outline, int32_t row, int32_t first, int32_t last,
                          const uint16_t* coverage);
    static void OutlineLineTo(void* data, const TFloatPoint& point);
    TFloatPoint Apply(const TPathItem& item) const;

    TRasterizer* FRasterizer = nullptr;
    TOutline* FOutline = nullptr;
    TDirectBitmap* FBitmap = nullptr;
};
