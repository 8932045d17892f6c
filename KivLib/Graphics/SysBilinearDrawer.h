// The affine drawer with bilinear sampling in 16.16 fixed point, for
// "R8G8B8" and "A8R8G8B8" pictures onto a 24-bit destination.
//
// A sample at (u, v): sx = u shr 16, sy = v shr 16, fx and fy the low 16
// bits, p = (fx * fy) shr 16; the weights 65536 - fx - fy + p (top left),
// fx - p (top right), fy - p (bottom left) and p (bottom right); each
// channel the weighted sum shr 16.
//
// The inner rectangle is where both neighbours exist, (0, 0, width - 1,
// height - 1) in samples. Edge tiles draw a pixel only when its sample,
// rounded, lies inside the picture, and clamp the neighbours (a sample left
// of or above the first centre uses the first pixel, the last column's and
// row's neighbour is itself). Opacity and alpha:
//   24-bit source: opaque inner tiles copy the sample; with an Opacity
//     below 255 inner tiles blend d + ((s - d) * Opacity) shr 8 and edge
//     tiles d + (s - d) * Opacity / 256 (truncating towards zero).
//   32-bit source: a = the sample's alpha; at Opacity 255 a pixel of alpha
//     255 is written, any other blended d + ((s - d) * a) shr 8; below
//     that, a' = Opacity for alpha 255, else (a * Opacity) shr 8, and d +
//     ((s - d) * a') shr 8. Edge tiles skip samples of alpha 0.
//   Opacity 0 draws nothing.
// Pictures wider or taller than MaxAffineSourceSide draw nothing (16.16
// cannot address them).
#pragma once

#include "KivLib/Graphics/SysAffineDrawer.h"

class TBilinearDrawer : public TImageDrawer {
public:
    using TImageDrawer::TImageDrawer;

    // False without a picture, for an empty or too large one; a picture of
    // another format fails the check "Assertion failure".
    bool Setup() override;

private:
    void DrawTileCopy24(TSysBitmap* destination, const TTileRecord& tile);
    void DrawTileBlend24(TSysBitmap* destination, const TTileRecord& tile);
    void DrawTileEdge24(TSysBitmap* destination, const TTileRecord& tile);
    void DrawTileBlend32(TSysBitmap* destination, const TTileRecord& tile);
    void DrawTileEdge32(TSysBitmap* destination, const TTileRecord& tile);
};
