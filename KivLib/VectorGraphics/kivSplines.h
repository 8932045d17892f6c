// Bezier curves: evaluation, flattening into line segments by midpoint
// subdivision, and TSmoother, the accelerate / constant / decelerate value
// profile that the key-point interpolation of slide objects derives from.
//
// Plain functions and records; a TSmoother is used by one thread at a time.
#pragma once

#include <cstdint>

#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

// (1-t)^2 p0 + 2t(1-t) p1 + t^2 p2, one coordinate, in extended precision.
long double QuadBezierValue(long double t, long double p0, long double p1, long double p2);
// (1-t)^3 p0 + 3t(1-t)^2 p1 + 3t^2(1-t) p2 + t^3 p3, one coordinate.
long double CubicBezierValue(long double t, long double p0, long double p1, long double p2, long double p3);

using TFlattenLineToProc = void (*)(void* data, const TFloatPoint& point);
using TFlattenIsFlatProc = bool (*)(void* data, float dx, float dy);

// Where the flattening sends its segments and how it decides that a chord is
// short enough; the control points of the curve (P3 for cubics only).
struct TBezierFlattener {
    TFlattenLineToProc LineTo = nullptr;
    void* LineToData = nullptr;
    TFlattenIsFlatProc IsFlat = nullptr;
    void* IsFlatData = nullptr;
    TFloatPoint P0;
    TFloatPoint P1;
    TFloatPoint P2;
    TFloatPoint P3;
};

// The chord limit of IsChordFlat, in pixels after the transform.
constexpr float FlatChordPixels = 2.0f;
// True when |dx| < 2 and |dy| < 2.
bool IsChordFlat(void* data, float dx, float dy);

// The most halvings of a curve's parameter interval: 65,536 chords at the
// most, flat for any curve shorter than 131,072 pixels.
constexpr int32_t MaxFlattenDepth = 16;

// Emits the curve points at dyadic parameters between ta and tb, in order,
// ending with pb (the curve point at tb); pa (the point at ta) is the current
// point and is never emitted. A chord the flattener calls flat, or an empty
// parameter interval, becomes one segment to pb; so does every chord at
// MaxFlattenDepth halvings.
void FlattenQuadBezier(const TBezierFlattener& f, const TFloatPoint& pa, const TFloatPoint& pb, double ta,
                       double tb);
void FlattenCubicBezier(const TBezierFlattener& f, const TFloatPoint& pa, const TFloatPoint& pb, double ta,
                        double tb);

// u^2 and 1 - (1 - u)^2, rounded to single.
float EaseIn(float u);
float EaseOut(float u);

// The value profile: accelerating over T1, constant speed to T2, decelerating
// to T3. Instances are key-point lists; the fields are their working storage.
class TSmoother : public TCommonObject {
public:
    // Acceleration, constant and deceleration times; start and end value.
    void Init(float accelTime, float constTime, float decelTime, float startValue, float endValue);
    float GetValue(float t) const;

    float T1 = 0;
    float T2 = 0;
    float T3 = 0;
    float StartValue = 0;
    float Value1 = 0;
    float Value2 = 0;
    float AccelSpan = 0;
    float Speed = 0;
    float DecelSpan = 0;
    float InvAccel = 0;
    float InvDecel = 0;
    float EndValue = 0;
};
