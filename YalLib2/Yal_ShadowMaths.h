// The arithmetic of shadow pictures, shared by the shadow generator and the
// shadows it makes: how far a large shadow is reduced before it is blurred,
// the fixed pixel budget of box shadows, the alpha gradient of a
// rectangular shadow, and where a shadow picture is drawn under its object.
//
// Threads: pure functions; FillShadowGradient works only on the bitmap given
// and asks the global load callback on the calling thread.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

// A shadow is halved while it has more pixels than this, then while a side
// is longer than ShadowMaxSide.
constexpr int64_t ShadowMaxPixels = 700000;
constexpr int32_t ShadowMaxSide = 10000;
// The pixels of every box shadow picture, whatever the box's size.
constexpr double BoxShadowPixels = 40000;
// The blur of a box shadow: sqrt (width x height) x size / BoxShadowBlurDivisor
// x BoxShadowBlurFactor.
constexpr double BoxShadowBlurDivisor = 400;
constexpr double BoxShadowBlurFactor = 1.1;
// The gradient kinds of a rectangular shadow: 0 to 7 run in a direction,
// ShadowUniformAlpha fills one alpha.
constexpr uint8_t ShadowUniformAlpha = 8;

// The size a shadow is made at and the number of halvings that gave it.
struct TShadowReduction {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Halvings = 0;
    // 2 to the power of Halvings.
    int32_t Factor = 1;
};
// Halves both sides (integer division) while width x height exceeds
// ShadowMaxPixels, then while a side exceeds ShadowMaxSide.
TShadowReduction ReduceShadowSize(int32_t width, int32_t height);

// The size of a box's shadow picture: the box's proportions with about
// BoxShadowPixels pixels (Round (sqrt (40000 x)) by Round (sqrt (40000 / x))
// for x = width / height). Sides below 1 are left as they are.
void NormalizeBoxShadowSize(int32_t& width, int32_t& height);
// The blur radius of a box shadow of the normalised size and blur size.
double BoxShadowRadius(int32_t width, int32_t height, double size);

// Paints every pixel black with the alpha of the gradient kind (0 to 7)
// between a (start) and b (end), or a alone for ShadowUniformAlpha, rows
// from the bottom up, asking LoadCallback (sender) after each row: a stop
// leaves the remaining rows as they are. A kind above ShadowUniformAlpha
// leaves the bitmap as it is. "A8R8G8B8" (4 bytes per pixel) only.
void FillShadowGradient(TSysBitmap* bitmap, uint8_t a, uint8_t b, uint8_t kind, TCommonObject* sender);

// Where a shadow picture goes: what TShadow hands to the drawer's DrawImage.
struct TShadowPlacement {
    TFloatVector3 Origin;
    // The axes in the order the object passes them for its own picture:
    // along the height first, then along the width, each for one pixel of
    // the shadow picture.
    TFloatVector3 AxisH;
    TFloatVector3 AxisW;
    // The picture's offset from Origin in shadow-picture pixels.
    TFloatPoint Offset;
};

// What the placement is computed from.
struct TShadowPlacementInput {
    TFloatVector3 Origin;
    // The object picture's top-left corner relative to Origin, in its pixels.
    TFloatPoint Offset;
    // One object-picture pixel along the width and the height.
    TFloatVector3 AxisW;
    TFloatVector3 AxisH;
    float Distance = 0;  // percent of SizeMeasure
    float Angle = 0;     // degrees
    float SizeMeasure = 0;
    // The shadow's fields: its full size, mip level, kind and placement.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t MipLevel = 0;
    bool IsBox = false;
    bool Is3D = false;
    // The size of the shadow picture made (the reduced size plus the blur's
    // margin).
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
};

// Shifts the origin by the distance in the angle's direction (along the
// object's axes in 3D, in slide x and y otherwise), scales the axes by the
// reduction and the mip level (a box's axes are first divided by its size),
// and moves back by the blur margin, so that the blurred shadow lies centred
// under the object.
TShadowPlacement CalcShadowPlacement(const TShadowPlacementInput& in);
