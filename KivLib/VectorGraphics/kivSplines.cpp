/*
 * Evaluates Bezier points, breaks curves into line segments and computes an eased value over time.
 * Both flattening entry points run the same recursive template, which differs only in the curve
 * type that supplies its midpoints; flatness tests and finished points go out through the
 * callbacks in TBezierFlattener. TSmoother is separate: Init must derive its phase values before
 * GetValue can give a meaningful profile.
 */
#include "KivLib/VectorGraphics/kivSplines.h"

#include <cmath>

long double QuadBezierValue(long double t, long double p0, long double p1, long double p2)
{
    // The polynomial is gathered by powers of t. With p0 = 0, p1 = 4, p2 = 2 and t = 0.5 it gives
    // 0 - 1.5 + 4 = 2.5.
    return p0 + t * t * (p2 - 2 * p1 + p0) + 2 * t * (p1 - p0);
}

long double CubicBezierValue(long double t, long double p0, long double p1, long double p2, long double p3)
{
    const long double u = 1 - t;
    return u * (u * (p0 * u + 3 * t * p1) + 3 * t * t * p2) + t * t * t * p3;
}

bool IsChordFlat(void*, float dx, float dy)
{
    return std::fabs(dx) < FlatChordPixels && std::fabs(dy) < FlatChordPixels;
}

namespace {

struct TQuadCurve {
    static TFloatPoint At(const TBezierFlattener& f, double t)
    {
        return {static_cast<float>(QuadBezierValue(t, f.P0.X, f.P1.X, f.P2.X)),
                static_cast<float>(QuadBezierValue(t, f.P0.Y, f.P1.Y, f.P2.Y))};
    }
};

struct TCubicCurve {
    static TFloatPoint At(const TBezierFlattener& f, double t)
    {
        return {static_cast<float>(CubicBezierValue(t, f.P0.X, f.P1.X, f.P2.X, f.P3.X)),
                static_cast<float>(CubicBezierValue(t, f.P0.Y, f.P1.Y, f.P2.Y, f.P3.Y))};
    }
};

// The subdivision stops at MaxFlattenDepth halvings, and where the
// single-precision midpoint no longer lies strictly inside the interval
// (it would repeat the interval for ever): a curve too large to flatten
// there (coordinates from a damaged file) ends in straight chords.
template <class Curve>
void Flatten(const TBezierFlattener& f, const TFloatPoint& pa, const TFloatPoint& pb, double ta, double tb,
             int32_t depth)
{
    // The midpoint is rounded to single before the interval test, so the test sees the same
    // parameter that the curve is evaluated at.
    const float tm = static_cast<float>((ta + tb) * 0.5);
    if (tb - ta <= 0 || depth >= MaxFlattenDepth || !(ta < tm && tm < tb) ||
        f.IsFlat(f.IsFlatData, pb.X - pa.X, pb.Y - pa.Y)) {
        f.LineTo(f.LineToData, pb);
        return;
    }
    const TFloatPoint m = Curve::At(f, tm);
    // The left half goes first, so the points reach LineTo in curve order; m is emitted as the end
    // of that half.
    Flatten<Curve>(f, pa, m, ta, tm, depth + 1);
    Flatten<Curve>(f, m, pb, tm, tb, depth + 1);
}

}  // namespace

void FlattenQuadBezier(const TBezierFlattener& f, const TFloatPoint& pa, const TFloatPoint& pb, double ta, double tb)
{
    Flatten<TQuadCurve>(f, pa, pb, ta, tb, 0);
}

void FlattenCubicBezier(const TBezierFlattener& f, const TFloatPoint& pa, const TFloatPoint& pb, double ta,
                        double tb)
{
    Flatten<TCubicCurve>(f, pa, pb, ta, tb, 0);
}

float EaseIn(float u)
{
    return static_cast<float>(u * u);
}

float EaseOut(float u)
{
    const float v = 1 - u;
    return static_cast<float>(1 - v * v);
}

void TSmoother::Init(float accelTime, float constTime, float decelTime, float startValue, float endValue)
{
    T1 = accelTime;
    T2 = T1 + constTime;
    T3 = T2 + decelTime;
    // Each ramp averages half the full speed, so the speed is 2 * m. Times 1, 2, 1 from 0 to 12
    // give m = 12 / (4 + 2) = 2, speed 4, Value1 2 and Value2 10.
    const float m = T3 > 0 ? (endValue - startValue) / (T3 + constTime) : 0.0f;
    EndValue = endValue;
    StartValue = startValue;
    InvAccel = accelTime > 0 ? 1 / accelTime : 0;
    AccelSpan = accelTime * m;
    Value1 = T1 * m + startValue;
    Speed = 2 * m;
    Value2 = (T2 + constTime) * m + startValue;
    InvDecel = decelTime > 0 ? 1 / decelTime : 0;
    DecelSpan = decelTime * m;
}

float TSmoother::GetValue(float t) const
{
    // The negated test also sends a NaN time to the start value.
    if (!(t > 0))
        return StartValue;
    if (t < T1)
        return StartValue + EaseIn(t * InvAccel) * AccelSpan;
    if (t <= T2)
        return Value1 + (t - T1) * Speed;
    if (t < T3)
        return Value2 + EaseOut((t - T2) * InvDecel) * DecelSpan;
    return EndValue;
}
