// The preset mask generator: a white rounded rectangle or ellipse on black
// with a soft edge, as an "R8G8B8" picture named by its parameters
// ("PresetedMask: ").
//
// The edge: a pixel at distance d from the edge's centre, for an edge radius
// R and a soft width s, is white inside R - s, black beyond R, and between
// them falls along the quadratic smooth step; a pixel exactly on a hard
// edge (s = 0) is black.
//
// Bounds: Softness and Rounding count within 0 .. 100 percent (a name may
// carry anything); a width or height below 1, or a kind other than the two,
// makes no picture.
//
// Threads: a generator is used by one thread at a time; OnProgress is
// called on that thread after each row and may stop the generation (the
// remaining rows stay black).
//
// Raises: EOutOfMemory for a mask too large to hold.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/Yal_DropShadow.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_PictureLoader.h"

// q (t) = 2 t^2 below one half, 1 - 2 (1 - t)^2 from there.
double QuadraticSmoothStep(double t);
// The grey level of a mask pixel (see above).
uint8_t MaskEdgeColor(double softWidth, double radius, double distance);

class TMaskGenerator : public TCommonObject {
public:
    // A new picture of the mask named MakeMaskName (params); nil for a width
    // or height below 1 or an unknown kind. The caller frees it.
    TImage* Generate(const TPresetMaskParams& params);
    // The mask alone, "R8G8B8", Width x Height; nil as Generate.
    TSysBitmap* RenderMask(const TPresetMaskParams& params);

    TStopProgressEvent OnProgress;
};
