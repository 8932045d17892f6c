// Nine-patch drawing: a picture cut into a 3 x 3 grid by four border widths,
// drawn into a rectangle of any size. The corners keep their size, the top
// and bottom edges stretch across, the left and right edges down, the centre
// both ways. Every pixel is blended over the destination with the
// destination's own alpha (BlendPixel); a stretched cell is sampled
// bilinearly in 16-bit fractions.
//
// Ownership: a TNinePatch owns its Picture, a converted copy of the source
// rectangle it was made from; Init9Patch, Init9PatchRect and Clear9Patch
// free the old one, and Clear9Patch must be called before the patch goes.
// The source picture stays the caller's.
//
// Threads: no lock; a patch and the bitmap it draws into are used by one
// thread at a time.
//
// Raises: the check "Assertion failure" for a destination or a Picture that
// is not "A8R8G8B8".
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivBitmap.h"
#include "KivLib/zuTypes.h"

// Flags bit: the centre cell of Picture is one colour, filled instead of
// stretched.
constexpr uint8_t NinePatchUniformCenter = 1;

struct TNinePatch {
    // "A8R8G8B8", owned; nil when the patch is empty.
    TDirectBitmap* Picture = nullptr;
    // (0, 0, width, height) of Picture.
    TRect SourceRect{};
    // Four widths: Left, Top, Right, Bottom in pixels.
    TRect Borders{};
    uint8_t Flags = 0;
};

// The four grid lines of an axis from start s to end e with the borders b1
// (left or top) and b2 (right or bottom): s, s + b1, e - b2, e.
struct TNinePatchLines {
    int32_t Line[4];
};
TNinePatchLines NinePatchBound(int32_t s, int32_t e, int32_t b1, int32_t b2);
// Cell (column, row) of the rectangle cut by the borders: lines column ..
// column + 1 across, row .. row + 1 down.
TRect NinePatchCell(const TRect& rect, const TRect& borders, int32_t column, int32_t row);

// Frees the old Picture. With a picture and a source rectangle of positive
// size: Picture := a new "A8R8G8B8" bitmap of the rectangle's size holding
// the rectangle converted (pixels outside the picture stay transparent
// black), SourceRect := (0, 0, width, height), Borders := the four widths,
// Flags := NinePatchUniformCenter when the centre cell is not empty and one
// colour. Otherwise the patch is empty: no Picture, SourceRect and Borders
// zero, Flags 0.
void Init9PatchRect(TNinePatch& patch, const TBitmap* picture, const TRect& source, int32_t left, int32_t top,
                    int32_t right, int32_t bottom);
// Init9PatchRect with the picture's whole rectangle.
void Init9Patch(TNinePatch& patch, const TBitmap* picture, int32_t left, int32_t top, int32_t right,
                int32_t bottom);
// Empties the patch (frees Picture).
void Clear9Patch(TNinePatch& patch);

// DrawNinePatchClipped with the bitmap's whole area as the clip.
void Draw9Patch(TSysBitmap* bitmap, const TRect& rect, const TNinePatch& patch);
// Draws the patch into rect, touching only pixels inside clip and the
// bitmap. A cell whose destination or source has no width or height is
// skipped, so a rectangle narrower than the two side borders draws only the
// corners (the right ones over the left ones). A clipped cell shows exactly
// the pixels it would show unclipped.
void DrawNinePatchClipped(TSysBitmap* bitmap, const TRect& rect, const TRect& clip, const TNinePatch& patch);

// Blends the colour over every pixel of the rectangle cut to the bitmap;
// nothing for an alpha of 0, a plain fill for 255. "A8R8G8B8" only.
void FillBlendRect(TSysBitmap* bitmap, const TRect& rect, uint32_t color);
// True when every pixel of the rectangle (cut to the bitmap) has the 32-bit
// value of its first one; false for a rectangle with no pixel inside.
bool IsUniformRect(const TSysBitmap* bitmap, const TRect& rect);
