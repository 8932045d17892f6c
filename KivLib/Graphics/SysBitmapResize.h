// Bilinear resizing of a rectangle of an "A8R8G8B8" picture into a
// rectangle of another, keeping alpha; and the fitting of a size into a box.
//
// Plain functions on the bitmaps given (one thread at a time per bitmap).
// Preconditions are checks that fail with "Assertion failure" (EAbort).
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"

// Fills dstRect (cut to the destination) from srcRect of the source. The
// destination column i of dstRect samples the source at x = i * (source
// span - 1) / (destination span - 1) (0 for a span of 1): columns trunc(x)
// + srcRect.Left and the one right of it, both cut to the source's columns,
// mixed by the fraction round(frac(x) * 65536 - 0.5); rows alike. Each
// channel c0 + (c1 - c0) * fraction / 65536, truncating towards zero,
// across and then down. A result of alpha 0 becomes the background colour
// with alpha 0. Both bitmaps "A8R8G8B8"; an empty source rectangle (cut to
// the source) draws nothing. No progress.
void ResizeToRect32(TSysBitmap* destination, const TSysBitmap* source, const TRect& dstRect, uint32_t background,
                    const TRect& srcRect);

// The size of a width x height picture scaled to fit the box: with e =
// box width / width and f = box height / height, (min(round(width * f),
// box width), box height) when e >= f, else (box width, min(round(e *
// height), box height)); round to nearest, halves to even. A side of 0
// gives 0 for that side.
TPoint FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);
