// Thumbnails: a picture turned into a small DIB for the picture preview of
// the file dialogs.
//
// The mip level just above the box is drawn into a DIB of the fitted size:
// opaque results (a picture without alpha, or one drawn over a background
// with force24) through the tile-based bilinear drawer onto 24 bits; results
// that keep alpha through the bilinear resize onto 32 bits, transparent
// pixels holding the background colour with alpha 0.
//
// Threads: any thread; the picture's store serialises its own decoding.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Graphics/kivImage.h"

// The thumbnail of the picture in a box of boxWidth x boxHeight (both at
// least 1, else "Assertion failure"), a new DIB the caller owns. The size is
// FitSize of the level's size into the box, but the level's own size when
// (noEnlarge and the fitted width exceeds the level's) or the fitted height
// does; never less than 1 x 1. Nil for a nil picture and when the level
// cannot be had (its decoder failed).
TFastDIB* MakeThumbnail(TImage* image, int32_t boxWidth, int32_t boxHeight, bool force24, bool noEnlarge,
                        uint32_t background);
