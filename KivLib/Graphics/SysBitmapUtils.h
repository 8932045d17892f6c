// Whole-bitmap operations on scan-line bitmaps: bilinear resizing, halving
// with the 3 x 3 mip filter, alpha analysis and alpha from brightness, grey
// and sepia toning, quarter and half turns, tiling, and alpha blending
// through a precomputed table.
//
// Pixels are reached through TSysBitmap::ScanLines. 24-bit means "R8G8B8"
// and 32-bit "A8R8G8B8": byte 0 of a pixel is blue, 1 green, 2 red, 3 alpha.
//
// Preconditions on formats, sizes and bitmaps (a nil bitmap included) are
// checks that fail with "Assertion failure" (EAbort). The operations that
// clip (SetAlphaRect, TileRectangle, AlphaBlendBitmap) do nothing when
// nothing is left; every other operation works on the whole bitmaps given
// and never reads or writes outside them, whatever their sizes (0 included).
//
// Progress: the long operations call TBitmap::Progress on the bitmap named
// with each one, before each row with the fraction done, stop at once when
// it answers false, and call it with 1 at the normal end unless the
// operation says otherwise.
//
// Threads: the operations work only on the bitmaps given (one bitmap is used
// by one thread at a time). The blend table is shared: it is built once,
// under the unit's lock, by the first thread that blends, and is read
// without a lock from then on; the unit's end frees it.
#pragma once

#include <cstdint>

#include "../zuTypes.h"
#include "SysBitmap.h"

// ---- resizing and filtering -------------------------------------------------------------

// Fill the whole destination from the whole source in 16.16 fixed point
// (the destination pixel (x, y) samples the source at 0x8000 + x * xStep
// with xStep = ((source width - 1) shl 16) div destination width, and the
// same down the rows). Both bitmaps 3 (resp. 4) bytes per pixel; a source
// without pixels fails the check unless the destination has none either. No
// progress.
void ResizeBilinear24(const TSysBitmap* source, TSysBitmap* destination);
void ResizeBilinear32(const TSysBitmap* source, TSysBitmap* destination);

// The mip filter: destination pixel (x, y) is the weighted sum of the 3 x 3
// source pixels centred on (2x, 2y), weights 1 2 1 / 2 4 2 / 1 2 1, divided
// by 16 (truncating), per channel (alpha included for 32-bit); coordinates
// outside the source are clamped to the nearest edge. The destination is
// normally ((source width + 1) div 2) x ((source height + 1) div 2); any
// size is filled. Both bitmaps 3 (resp. 4) bytes per pixel; a source without
// pixels fails the check unless the destination has none either. Progress on
// the source.
void HalveBitmap24(const TSysBitmap* source, TSysBitmap* destination);
void HalveBitmap32(const TSysBitmap* source, TSysBitmap* destination);

// Sets byte 3 of every pixel of the rectangle, clipped to the bitmap. 4
// bytes per pixel. Progress per row, no final call.
void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha);

// ---- alpha and colour analysis ("A8R8G8B8" only unless said otherwise) ------------------

// The picture is grey when every pixel's red, green and blue lie within 2 of
// each other. Destination pixel: alpha = the brightest channel (at least 1),
// colour white for a grey picture, else each channel x 255 div alpha. Source
// "R8G8B8", destination "A8R8G8B8" of the same size. Progress on the source
// in steps of 0.5 / height over both passes.
void LuminanceToAlpha(const TSysBitmap* source, TSysBitmap* destination);
// True when every alpha is 0 or every alpha is 255; false at the first alpha
// strictly between, when the alphas mix 0 and 255, or when progress says
// stop. allGrey: every pixel seen has its channels within 2 of each other.
// No final progress call.
bool AnalyzeAlpha(const TSysBitmap* bitmap, bool& allGrey);
// In place: alpha = the brightest channel (at least 1); colour white when
// makeWhite, else each channel x 255 div alpha.
void AlphaFromBrightest(TSysBitmap* bitmap, bool makeWhite);
// True when every pixel with an alpha other than 0 has the red, green and
// blue of the first such pixel (also when there is none); false at the first
// difference or when progress says stop. No final progress call.
bool IsSingleColor(const TSysBitmap* bitmap);
// In place: colour white, alpha kept.
void WhitenKeepAlpha(TSysBitmap* bitmap);
// In place: R, G, B := (306 R + 601 G + 117 B) shr 10; alpha kept.
void Grayscale32(TSysBitmap* bitmap);
// In place: the brown tone of the grey value above; alpha kept.
void Sepia32(TSysBitmap* bitmap);
// In place: R, G, B := (R + G + B) div 3. Nothing for a nil bitmap or one
// that is not 4 bytes per pixel; no progress.
void GrayAverage32(TSysBitmap* bitmap);
// GrayAverage32, and alpha := alpha shr 2.
void DisabledLook32(TSysBitmap* bitmap);

// ---- geometry ---------------------------------------------------------------------------

// A half turn in place, from the outer row pairs inwards. 24 (resp. 32) bits
// per pixel. Progress in steps of 2 / height; the answer of the last
// progress call (false after a stop).
bool Rotate180_24(TSysBitmap* bitmap);
bool Rotate180_32(TSysBitmap* bitmap);
// A quarter turn clockwise: destination (x, y) = source (y, h - 1 - x), h
// the source's height. The destination's width is the source's height and
// its height the source's width; 24 (resp. 32) bits per pixel on both.
// Progress per source row on the source.
void RotateCW24(const TSysBitmap* source, TSysBitmap* destination);
void RotateCW32(const TSysBitmap* source, TSysBitmap* destination);
// A quarter turn counter-clockwise: destination (x, y) = source (w - 1 - y,
// x), w the source's width. Sizes, formats and progress as RotateCW.
void RotateCCW24(const TSysBitmap* source, TSysBitmap* destination);
void RotateCCW32(const TSysBitmap* source, TSysBitmap* destination);

// Repeats the source block tileRect over the destination on a grid that
// starts at anchor's top-left corner, painting only the part of anchor
// inside clip (and inside the destination). Pixels are copied with
// TSysBitmap::CopyRect (its progress on the destination per cell), not
// blended. Both bitmaps 4 bytes per pixel. An empty tile paints nothing.
void TileRectangle(TSysBitmap* destination, const TSysBitmap* source, const TRect& anchor, const TRect& tileRect,
                   const TRect& clip);

// ---- blending ---------------------------------------------------------------------------

// One entry of the blend table, for a destination alpha d and a source alpha
// s: the result alpha r = 255 - (255 - s)(255 - d) div 255, the destination
// weight d (255 - s) div 255, 1 / r and round(1048576 / r) (4113 for r =
// 255, so that full weights reach 255); the last two are 0 for r = 0.
struct TBlendEntry {
    int32_t Alpha;
    int32_t DstWeight;
    float InvAlpha;
    int32_t Multiplier;
};
static_assert(sizeof(TBlendEntry) == 16);

constexpr int32_t BlendTableEntries = 65536;

// The blend table, indexed by destination alpha x 256 + source alpha; built
// on the first call (one thread builds it while the others wait).
const TBlendEntry* BlendTable();
// Frees the blend table; the next BlendTable builds it again. Only while no
// thread blends: the unit's end, and tests of the first build.
void ReleaseBlendTable();

// Blends count pixels of a source over a destination that has its own
// alpha: a source alpha of 0 leaves the pixel, 255 (or a destination alpha
// of 0) copies it, anything else mixes through the table entry.
void BlendRow32(TFColorA* destination, const TFColorA* source, int32_t count);
// Blends the width x height block of the source from (srcX, srcY) over the
// destination at (dstX, dstY), clipped to both bitmaps (ClipCopyBlock);
// false when nothing is left. Both bitmaps 4 bytes per pixel. No progress.
bool AlphaBlendBitmap(TSysBitmap* destination, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                      const TSysBitmap* source, int32_t srcX, int32_t srcY);
