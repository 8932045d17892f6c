// The picture with a border: a picture cut by margins, or to an aspect ratio
// with zoom and pan, and framed by a band of one colour
// ("PictureWithBorder: ").
//
// Bounds: a negative border width counts as 0; a border too wide for a
// bitmap makes no picture. The kept rectangle always lies inside the
// picture (the whole picture when the parameters leave nothing).
//
// Threads: pure functions; the picture's store is asked for its level 0
// under the store's own lock.
//
// Raises: EOutOfMemory for a result too large to hold.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_PictureLoader.h"

// Below this an aspect ratio or a zoom counts as not given.
constexpr float BorderAspectUnset = 0.001f;

// The rectangle of a width x height picture to keep (Right and Bottom
// exclusive), in single-precision arithmetic.
TRect CalcBorderLayout(const TBorderParams& params, int32_t width, int32_t height);

// The border band's width in pixels for a picture of the height: Round
// (height x BorderWidth / 100) when EnableBorder, else 0; never negative;
// -1 when it is too wide for any bitmap.
int32_t BorderPixels(const TBorderParams& params, int32_t height);

// A new "A8R8G8B8" bitmap of the kept rectangle with the border around it:
// the four bands in BorderColor, the rectangle of level 0 of the picture
// inside. Nil when the border is too wide; the caller frees it.
TSysBitmap* RenderBorderBitmap(TImage* picture, const TBorderParams& params);
// That bitmap as a new picture named MakeBorderImageName (params); nil as
// RenderBorderBitmap.
TImage* RenderPictureWithBorder(TImage* picture, const TBorderParams& params);
