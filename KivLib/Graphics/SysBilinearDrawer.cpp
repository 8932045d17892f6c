/*
 * Resamples a picture through an affine transform: for each pixel of a destination tile it steps a
 * 16.16 source position, mixes the four pixels around it and writes or blends the result. Setup
 * derives the rectangles and callbacks from the picture's format and Opacity; the base class
 * classifies tiles by those rectangles, and Draw then runs the callback of each tile's kind. Every
 * callback joins a walker, untested for inner tiles or tested for edge tiles, with a per-pixel
 * operation passed as a template argument.
 */
#include "KivLib/Graphics/SysBilinearDrawer.h"

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

namespace {

// Channels stay within 0 to 255 but are held as signed 32-bit, so that the blends can form
// negative differences s - d.
struct TSample {
    int32_t B, G, R, A;
};

// The bilinear sample between the pixels (x, y), (nx, y), (x, ny) and
// (nx, ny) at the fractions fx and fy (0 to 65535).
template <class TPixel>
inline void Sample(const TSysBitmap* source, int32_t x, int32_t y, int32_t nx, int32_t ny, int32_t fx, int32_t fy,
                   TSample& s)
{
    // The product needs unsigned arithmetic: 65535 * 65535 exceeds the signed 32-bit range but
    // fits the unsigned one.
    const int32_t p = int32_t((uint32_t(fx) * uint32_t(fy)) >> 16);
    // The four weights always sum to 65536, whatever p lost in truncation, so a flat colour comes
    // out unchanged and no channel exceeds 255. With fx = fy = 32768, p is 16384 and so is each
    // weight.
    const int32_t w00 = 65536 - fx - fy + p;
    const int32_t w10 = fx - p;
    const int32_t w01 = fy - p;
    const int32_t w11 = p;
    const TPixel* r0 = reinterpret_cast<const TPixel*>(source->ScanLine(y));
    const TPixel* r1 = reinterpret_cast<const TPixel*>(source->ScanLine(ny));
    const TPixel &a = r0[x], &b = r0[nx], &c = r1[x], &d = r1[nx];
    s.B = (w00 * a.B + w10 * b.B + w01 * c.B + w11 * d.B) >> 16;
    s.G = (w00 * a.G + w10 * b.G + w01 * c.G + w11 * d.G) >> 16;
    s.R = (w00 * a.R + w10 * b.R + w01 * c.R + w11 * d.R) >> 16;
    // The discarded branch is not instantiated, so a 3-byte pixel type needs no A member.
    if constexpr (sizeof(TPixel) == 4)
        s.A = (w00 * a.A + w10 * b.A + w01 * c.A + w11 * d.A) >> 16;
    else
        s.A = 255;
}

// Inner tiles: every sample and both its neighbours lie in the picture (the
// classification checked the tile's 16.16 corners), so no test is made.
template <class TPixel, class TOp>
inline void WalkInner(const TSysBitmap* source, TSysBitmap* destination, const TTileRecord& tile, TFixedPoint stepX,
                      TFixedPoint stepY, TOp op)
{
    const int32_t width = tile.Rect.Right - tile.Rect.Left;
    for (int32_t r = 0, rows = tile.Rect.Bottom - tile.Rect.Top; r < rows; ++r) {
        // Each row restarts from the tile's corner. The result fits 32 bits because an inner
        // tile's corners were checked against the inner rectangle.
        int32_t u = int32_t(tile.FixedSource.X + int64_t(r) * stepY.X);
        int32_t v = int32_t(tile.FixedSource.Y + int64_t(r) * stepY.Y);
        TFColor* out = destination->ScanLine24(tile.Rect.Top + r) + tile.Rect.Left;
        for (int32_t c = 0; c < width; ++c) {
            const int32_t x = u >> 16;
            const int32_t y = v >> 16;
            TSample s;
            Sample<TPixel>(source, x, y, x + 1, y + 1, u & 0xFFFF, v & 0xFFFF, s);
            op(out[c], s);
            u += stepX.X;
            v += stepX.Y;
        }
    }
}

// Edge tiles: a pixel is drawn only when its rounded sample lies in the
// picture; the neighbours are clamped to it. 64-bit positions: an edge
// tile's walk may leave the 16.16 range.
template <class TPixel, class TOp>
inline void WalkEdge(const TSysBitmap* source, TSysBitmap* destination, const TTileRecord& tile, TFixedPoint stepX,
                     TFixedPoint stepY, TOp op)
{
    const int64_t w = source->Width();
    const int64_t h = source->Height();
    const int32_t width = tile.Rect.Right - tile.Rect.Left;
    for (int32_t r = 0, rows = tile.Rect.Bottom - tile.Rect.Top; r < rows; ++r) {
        int64_t u = tile.FixedSource.X + int64_t(r) * stepY.X;
        int64_t v = tile.FixedSource.Y + int64_t(r) * stepY.Y;
        TFColor* out = destination->ScanLine24(tile.Rect.Top + r) + tile.Rect.Left;
        // The position advances in the loop header, so a skipped pixel still moves it on.
        for (int32_t c = 0; c < width; ++c, u += stepX.X, v += stepX.Y) {
            const int64_t rx = (u + FixedPointHalf) >> 16;
            const int64_t ry = (v + FixedPointHalf) >> 16;
            if (rx < 0 || rx >= w || ry < 0 || ry >= h)
                continue;
            // The rounding test leaves x between -1 and w - 1 here, so narrowing to 32 bits loses
            // nothing.
            int32_t x = int32_t(u >> 16), nx = x + 1;
            int32_t y = int32_t(v >> 16), ny = y + 1;
            // A position of -0.25 passes the rounding test but floors to -1. Both columns become
            // 0, so the fraction no longer matters.
            if (x < 0)
                x = nx = 0;
            // In a picture 4 wide, position 3.25 gives x = 3 and nx = 4; the last column then
            // serves as its own neighbour.
            if (nx >= w)
                nx = x;
            if (y < 0)
                y = ny = 0;
            if (ny >= h)
                ny = y;
            TSample s;
            Sample<TPixel>(source, x, y, nx, ny, int32_t(u & 0xFFFF), int32_t(v & 0xFFFF), s);
            op(out[c], s);
        }
    }
}

inline void Put(TFColor& d, const TSample& s)
{
    d = {uint8_t(s.B), uint8_t(s.G), uint8_t(s.R)};
}

// d + ((s - d) * a) shr 8, keeping the low byte.
inline uint8_t ShiftBlend(uint8_t d, int32_t s, int32_t a)
{
    // The shift rounds down, so d = 100, s = 99, a = 128 gives 99. Even a = 255 falls short of s
    // (0 towards 255 gives 254), which is why full opacity goes through Put.
    return uint8_t(d + (((s - d) * a) >> 8));
}

inline void ShiftBlend(TFColor& d, const TSample& s, int32_t a)
{
    d = {ShiftBlend(d.B, s.B, a), ShiftBlend(d.G, s.G, a), ShiftBlend(d.R, s.R, a)};
}

// d + (s - d) * a / 256, truncating towards zero.
inline uint8_t DivideBlend(uint8_t d, int32_t s, int32_t a)
{
    // Unlike the shift, d = 100, s = 99, a = 128 stays at 100 here.
    return uint8_t(d + (s - d) * a / 256);
}

// The 32-bit source's blend at the drawer's opacity.
inline void AlphaBlend(TFColor& d, const TSample& s, int32_t opacity)
{
    if (opacity == 255) {
        if (s.A == 255)
            Put(d, s);
        else
            ShiftBlend(d, s, s.A);
    } else {
        // Alpha 255 takes the opacity directly, since the product would lose one: (255 * 128) >> 8
        // is 127.
        ShiftBlend(d, s, s.A == 255 ? opacity : (s.A * opacity) >> 8);
    }
}

}  // namespace

bool TBilinearDrawer::Setup()
{
    if (!FImage)
        return false;
    const int32_t w = FImage->Width();
    const int32_t h = FImage->Height();
    if (w < 1 || h < 1 || w > MaxAffineSourceSide || h > MaxAffineSourceSide)
        return false;
    FSourceWidth = w;
    FSourceHeight = h;
    FSourceRect = {0, 0, w, h};
    // One less than the size on each side: in a picture 4 wide, inner positions stay below 3.0, so
    // x is at most 2 and x + 1 exists. A picture one pixel wide or high has no inner tiles.
    FInnerRect = {0, 0, w - 1, h - 1};
    if (FImage->PixelFormat() == PixelFormatR8G8B8) {
        const bool opaque = Opacity == 255;
        // When opaque, both inner rectangles coincide and the second classification pass relabels
        // the inner tiles as opaque ones; otherwise the empty rectangle marks none.
        FOpaqueInnerRect = opaque ? FInnerRect : TRect{};
        const TTileCallback inner = opaque ? static_cast<TTileCallback>(&TBilinearDrawer::DrawTileCopy24)
                                           : static_cast<TTileCallback>(&TBilinearDrawer::DrawTileBlend24);
        FCallbacks[TileEdge - 1] = static_cast<TTileCallback>(&TBilinearDrawer::DrawTileEdge24);
        FCallbacks[TileInner - 1] = inner;
        FCallbacks[TileOpaqueInner - 1] = inner;
        return true;
    }
    KivAssert(FImage->PixelFormat() == PixelFormatA8R8G8B8);
    FOpaqueInnerRect = {};
    FCallbacks[TileEdge - 1] = static_cast<TTileCallback>(&TBilinearDrawer::DrawTileEdge32);
    FCallbacks[TileInner - 1] = static_cast<TTileCallback>(&TBilinearDrawer::DrawTileBlend32);
    // Draw fails its check on a null callback, so this slot depends on the empty opaque rectangle
    // above.
    FCallbacks[TileOpaqueInner - 1] = nullptr;
    return true;
}

void TBilinearDrawer::DrawTileCopy24(TSysBitmap* destination, const TTileRecord& tile)
{
    WalkInner<TFColor>(FImage, destination, tile, StepX(), StepY(), Put);
}

void TBilinearDrawer::DrawTileBlend24(TSysBitmap* destination, const TTileRecord& tile)
{
    // Opacity 0 needs no early exit: a blend factor of 0 leaves the destination as it was.
    const int32_t opacity = Opacity;
    WalkInner<TFColor>(FImage, destination, tile, StepX(), StepY(),
                       [opacity](TFColor& d, const TSample& s) { ShiftBlend(d, s, opacity); });
}

void TBilinearDrawer::DrawTileEdge24(TSysBitmap* destination, const TTileRecord& tile)
{
    const int32_t opacity = Opacity;
    if (opacity == 0)
        return;
    // Tested once per tile, not per pixel; the copy also avoids the blend's division, which cannot
    // quite reach the sample at 255.
    if (opacity == 255) {
        WalkEdge<TFColor>(FImage, destination, tile, StepX(), StepY(), Put);
        return;
    }
    WalkEdge<TFColor>(FImage, destination, tile, StepX(), StepY(), [opacity](TFColor& d, const TSample& s) {
        d = {DivideBlend(d.B, s.B, opacity), DivideBlend(d.G, s.G, opacity), DivideBlend(d.R, s.R, opacity)};
    });
}

void TBilinearDrawer::DrawTileBlend32(TSysBitmap* destination, const TTileRecord& tile)
{
    const int32_t opacity = Opacity;
    WalkInner<TFColorA>(FImage, destination, tile, StepX(), StepY(),
                        [opacity](TFColor& d, const TSample& s) { AlphaBlend(d, s, opacity); });
}

void TBilinearDrawer::DrawTileEdge32(TSysBitmap* destination, const TTileRecord& tile)
{
    const int32_t opacity = Opacity;
    if (opacity == 0)
        return;
    WalkEdge<TFColorA>(FImage, destination, tile, StepX(), StepY(), [opacity](TFColor& d, const TSample& s) {
        // Skipping only saves work, as a blend with alpha 0 would leave the pixel unchanged.
        if (s.A != 0)
            AlphaBlend(d, s, opacity);
    });
}
