// The shadow blur and the shadow picture. TDropShadow blurs a mask cheaply:
// it reduces the mask, with a margin around it, by the blur radius with the
// B-spline filter and enlarges it again, passing the result through its
// tone curve (the shadow's spread) unless that is the linear preset.
// TShadowProducer turns a picture into its shadow: the picture's alpha,
// blurred, reshaped and coloured.
//
// Ownership: TDropShadow owns its curve and its two work bitmaps, Small (the
// reduced mask) and Mask (the result), which Process replaces and which go
// with the blur; the producer owns its blur. Make returns a new picture that
// the caller frees; the source picture stays the caller's.
//
// Threads: one producer (with its blur and curve) belongs to one shadow
// generator and is used by one thread at a time; its radius, colour and
// curve are set before each picture. The global load callback
// (zuLoadCallBack.h) is asked while a mask is copied and resampled; a stop
// answer leaves a partly blurred mask, no exception. OnProgress is called on
// the thread that makes the picture.
//
// Raises: the check "Assertion failure" for a bitmap of other than 1 or 4
// bytes per pixel, and for a picture without a 32-bit level 0;
// EOutOfMemory for a radius so large that the work bitmap cannot be made.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/Yal_Curves.h"

// The margin around the mask, in radii: the blur reaches this far out.
constexpr double ShadowMarginRadii = 2.5;
// The radius TDropShadow starts with (SetRadius (2)).
constexpr double DefaultShadowRadius = 3.0;
// The tone table of the enlargement: 4096 points of the curve, linearly
// interpolated. The two factors are 255 / 4095 and 4095 / 255 in single
// precision.
constexpr float CurveTableStep = 0.062271062f;
constexpr float CurveTableScale = 16.058823f;

// A progress callback with a stop flag: setting stop ends the work.
using TStopProgressCode = void (*)(void* data, TCommonObject* sender, bool& stop);
struct TStopProgressEvent {
    TStopProgressCode Code = nullptr;
    void* Data = nullptr;
};

class TDropShadow : public TCommonObject {
public:
    // Radius DefaultShadowRadius, the identity curve.
    TDropShadow();

    // Frees the curve and the work bitmaps.
    void Dispose() override;

    // Radius := r + 1.
    void SetRadius(double r);
    double Radius() const { return FRadius; }

    // Makes Mask from the bitmap's alpha (4 bytes per pixel) or its bytes (1
    // byte per pixel): copied into a zero work mask with a margin of
    // Ceil(Radius x ShadowMarginRadii) on every side, reduced by the radius
    // into Small ((Round(W / Radius) + 1) x (Round(H / Radius) + 1) for the
    // work size W x H), and enlarged again into Mask (W x H), through the
    // curve's tone table when the curve is not the linear preset. A radius
    // below 1 (or not a number) counts as 1: a smaller one would enlarge
    // the mask instead of reducing it.
    void Process(const TSysBitmap* bitmap);

    TCurvesData& Curve() { return *FCurve; }
    // The last Process's bitmaps (nil before the first); owned by the blur.
    TSysBitmap* Small() const { return FSmall.get(); }
    TSysBitmap* Mask() const { return FMask.get(); }

private:
    double FRadius = DefaultShadowRadius;
    // A plain object (no Dispose of its own): owned outright.
    std::unique_ptr<TCurvesData> FCurve;
    TOwned<TSysBitmap> FSmall;
    TOwned<TSysBitmap> FMask;
};

class TShadowProducer : public TCommonObject {
public:
    TShadowProducer();

    // Frees the blur.
    void Dispose() override;

    // A new "A8R8G8B8" picture of the blurred mask's size (the picture plus
    // the margin on every side), named as the source picture: every pixel
    // has the colour's blue, green and red and the alpha v x opacity div
    // 255 for the mask value v (0 for v = 0, the opacity for v = 255). After
    // each row OnProgress, when set, may stop the colouring; the rows left
    // stay transparent.
    TImage* Make(TImage* picture);

    // The blur's curve, for LoadPreset.
    TCurvesData& Curve() { return FBlur->Curve(); }
    TDropShadow* Blur() const { return FBlur; }

    // Blue, green and red in the low three bytes; the top byte is the
    // shadow's opacity (0..255).
    uint32_t Color = 0;
    double Radius = 0;
    TStopProgressEvent OnProgress;

private:
    TDropShadow* FBlur = nullptr;
};
