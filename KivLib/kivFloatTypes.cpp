/*
 * Computes with single-precision points, vectors and affine frames. Frames are set up first: the
 * Init functions store the axes and the inverse determinant, and the mappings from world to frame
 * then multiply by that stored value without checking it. Determinants and lengths are computed in
 * double and narrowed at the end, while plain sums and scalings stay in float. Results are built
 * as a whole record before being assigned, which is what lets an output be one of the inputs.
 */
#include "kivFloatTypes.h"

#include <cmath>

namespace {

// The determinant of the rows a, b, c: a . (b x c).
double Det3(const TFloatVector3& a, const TFloatVector3& b, const TFloatVector3& c)
{
    // Widening first makes each product of two floats exact, since 24 + 24 significant bits fit
    // into the 53 of a double; this matters where nearly equal products are subtracted.
    return double(a.X) * (double(b.Y) * c.Z - double(b.Z) * c.Y) - double(a.Y) * (double(b.X) * c.Z - double(b.Z) * c.X) +
           double(a.Z) * (double(b.X) * c.Y - double(b.Y) * c.X);
}

// In the frame's axes, a difference from its origin (2D).
TFloatPoint InFrame2D(const TFloatFrame2D& frame, double dx, double dy)
{
    // Solves u * x + v * y = (dx, dy) by Cramer's rule. With axes (2, 0) and (0, 4) the inverse is
    // 1/8, and (6, 8) gives u = 6 * 4 / 8 = 3 and v = 8 * 2 / 8 = 2.
    const TFloatPoint& x = frame.XAxis;
    const TFloatPoint& y = frame.YAxis;
    return {float((dx * y.Y - dy * y.X) * frame.InverseDet), float((dy * x.X - dx * x.Y) * frame.InverseDet)};
}

}  // namespace

// ---- making records ------------------------------------------------------------------------

void MakeFloatRect(TFloatRect& rect, float left, float top, float right, float bottom)
{
    rect = {left, top, right, bottom};
}

void SetFloatPointXY(TFloatPoint& point, float x, float y)
{
    point = {x, y};
}

void SetFloatPoint(TFloatPoint& point, float x, float y)
{
    point = {x, y};
}

void SetVector3(TFloatVector3& vector, float x, float y, float z)
{
    vector = {x, y, z};
}

TFloatPoint FloatPoint(float x, float y)
{
    return {x, y};
}

TFloatVector3 FloatVector3(float x, float y, float z)
{
    return {x, y, z};
}

TFloatVector3 FloatPairToVector3(const TFloatPoint& point, float z)
{
    return {point.X, point.Y, z};
}

TFloatVector3 PointToVector3(const TFloatPoint& point, float z)
{
    return {point.X, point.Y, z};
}

// ---- arithmetic ------------------------------------------------------------------------------

float MaxSingle(float a, float b)
{
    // A comparison with NaN is false, so b is returned then: (NaN, 1) gives 1, but (1, NaN) gives
    // NaN.
    return a > b ? a : b;
}

void OffsetFloatPoint(const TFloatPoint& point, TFloatPoint& out, float dx, float dy)
{
    out = {point.X + dx, point.Y + dy};
}

void AddFloatPoints(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out)
{
    out = {a.X + b.X, a.Y + b.Y};
}

void FloatPointAdd(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out)
{
    AddFloatPoints(a, b, out);
}

void AddFloatOffset(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out)
{
    AddFloatPoints(a, b, out);
}

void AddVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out)
{
    out = {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}

void Vector3Add(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out)
{
    AddVectors3(a, b, out);
}

void SubPointFromVector2(const TFloatVector3& vector, const TFloatPoint& point, TFloatPoint& out)
{
    // The first argument is subtracted from the second, and Z is ignored: vector (1, 2, 9) and
    // point (5, 5) give (4, 3).
    out = {point.X - vector.X, point.Y - vector.Y};
}

void SubVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out)
{
    // Mind the order: a = (1, 1, 1) and b = (3, 4, 5) give (2, 3, 4).
    out = {b.X - a.X, b.Y - a.Y, b.Z - a.Z};
}

void ScaleFloatPoint(const TFloatPoint& value, TFloatPoint& out, float k)
{
    out = {value.X * k, value.Y * k};
}

void ScaleVector3(const TFloatVector3& value, TFloatVector3& out, float k)
{
    out = {value.X * k, value.Y * k, value.Z * k};
}

void CombineVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out, float wa, float wb)
{
    // The weights are used as given and need not add up to 1; 0.5 and 0.5 give the midpoint.
    out = {a.X * wa + b.X * wb, a.Y * wa + b.Y * wb, a.Z * wa + b.Z * wb};
}

void CombineVectors3x3(const TFloatVector3& a, const TFloatVector3& b, const TFloatVector3& c, float wa, float wb,
                       float wc, TFloatVector3& out)
{
    out = {a.X * wa + b.X * wb + c.X * wc, a.Y * wa + b.Y * wb + c.Y * wc, a.Z * wa + b.Z * wb + c.Z * wc};
}

bool SameFloatPoint(const TFloatPoint& a, const TFloatPoint& b)
{
    // Exact comparison without a tolerance: 0 equals -0, and a point with a NaN coordinate does
    // not even equal itself.
    return a.X == b.X && a.Y == b.Y;
}

float Length3(const TFloatVector3& vector)
{
    // Squaring in double avoids overflow: a component of 1E30 squares to 1E60, beyond a float but
    // well within a double.
    return float(std::sqrt(double(vector.X) * vector.X + double(vector.Y) * vector.Y + double(vector.Z) * vector.Z));
}

float Distance3(const TFloatVector3& a, const TFloatVector3& b)
{
    // The differences are rounded to float before Length3 widens them.
    return Length3({a.X - b.X, a.Y - b.Y, a.Z - b.Z});
}

bool IsNonZeroSingle(double x)
{
    // NaN fails both comparisons and so counts as zero, which sends callers down their fallback
    // path.
    return x < -NonZeroSingleBound || x > NonZeroSingleBound;
}

void Normalize3(const TFloatVector3& vector, TFloatVector3& out)
{
    const float length = Length3(vector);
    // The bound keeps 1 / length within the range of a float. (0, 3, 4) has length 5 and becomes
    // about (0, 0.6, 0.8); a zero vector comes back unchanged.
    if (IsNonZeroSingle(length))
        ScaleVector3(vector, out, 1.0f / length);
    else
        out = vector;
}

// ---- frames ----------------------------------------------------------------------------------

bool InitFrame2D(TFloatFrame2D& frame, const TFloatPoint& origin, const TFloatPoint& xAxis, const TFloatPoint& yAxis)
{
    frame.Origin = origin;
    frame.XAxis = xAxis;
    frame.YAxis = yAxis;
    const double d = double(xAxis.X) * yAxis.Y - double(yAxis.X) * xAxis.Y;
    // Axes (1, 2) and (2, 4) give 1 * 4 - 2 * 2 = 0, so the frame is stored with inverse 0 and
    // finite points then map to (0, 0).
    const bool regular = IsNonZeroSingle(d);
    frame.InverseDet = regular ? 1.0 / d : 0.0;
    return regular;
}

bool InitFrame3D(TFloatFrame3D& frame, const TFloatVector3& origin, const TFloatVector3& xAxis,
                 const TFloatVector3& yAxis, const TFloatVector3& zAxis)
{
    frame.Origin = origin;
    frame.XAxis = xAxis;
    frame.YAxis = yAxis;
    frame.ZAxis = zAxis;
    // Axes of lengths 2, 3 and 4 along X, Y and Z give 24 and the inverse 1/24. On false the field
    // holds no inverse, although WorldToFrame3D would still multiply by it, so the result has to
    // be looked at before mapping back.
    const double d = Det3(xAxis, yAxis, zAxis);
    const bool regular = IsNonZeroSingle(d);
    frame.InverseDet = regular ? 1.0 / d : d;
    return regular;
}

bool SameFrame3D(const TFloatFrame3D& a, const TFloatFrame3D& b)
{
    return a.Origin == b.Origin && a.XAxis == b.XAxis && a.YAxis == b.YAxis && a.ZAxis == b.ZAxis;
}

void FrameToWorld3D(const TFloatFrame3D& frame, float x, float y, float z, TFloatVector3& out)
{
    const TFloatVector3& o = frame.Origin;
    const TFloatVector3& a = frame.XAxis;
    const TFloatVector3& b = frame.YAxis;
    const TFloatVector3& c = frame.ZAxis;
    // With origin (1, 1, 1) and X axis (2, 0, 0), the frame point (1, 0, 0) lands at (3, 1, 1).
    out = {o.X + x * a.X + y * b.X + z * c.X, o.Y + x * a.Y + y * b.Y + z * c.Y, o.Z + x * a.Z + y * b.Z + z * c.Z};
}

void WorldToFrame2D(const TFloatFrame2D& frame, const TFloatPoint& point, TFloatPoint& out)
{
    // The origin is subtracted in double here, whereas WorldToFrame3D subtracts in float.
    out = InFrame2D(frame, double(point.X) - frame.Origin.X, double(point.Y) - frame.Origin.Y);
}

void FrameVector2D(const TFloatFrame2D& frame, const TFloatPoint& vector, TFloatPoint& out)
{
    out = InFrame2D(frame, vector.X, vector.Y);
}

void WorldToFrame3D(const TFloatFrame3D& frame, const TFloatVector3& point, TFloatVector3& out)
{
    // Each coordinate is the determinant with p in place of that axis, times the inverse. For axes
    // (2, 0, 0), (0, 3, 0), (0, 0, 4) and p = (2, 3, 8) the determinants 24, 24 and 48 times 1/24
    // give (1, 1, 2).
    const TFloatVector3 p = {point.X - frame.Origin.X, point.Y - frame.Origin.Y, point.Z - frame.Origin.Z};
    out = {float(Det3(p, frame.YAxis, frame.ZAxis) * frame.InverseDet),
           float(Det3(frame.XAxis, p, frame.ZAxis) * frame.InverseDet),
           float(Det3(frame.XAxis, frame.YAxis, p) * frame.InverseDet)};
}

int32_t ClampToInt32(double v)
{
    constexpr double Bound = 2147483647.0;
    // NaN has to be caught first: it fails both range tests below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(v))
        return 0;
    if (v >= Bound)
        return 2147483647;
    // The lower limit mirrors the upper one, so -3E9 and also -2147483648 give -2147483647.
    if (v <= -Bound)
        return -2147483647;
    // In range by now, so the cast is defined; it truncates toward zero, -2.9 giving -2.
    return static_cast<int32_t>(v);
}
