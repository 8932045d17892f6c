// Single-precision points, vectors, rectangles and affine frames, with the
// arithmetic the layout and projection code computes with.
//
// Results are 32-bit floats unless said otherwise; operations that take an
// out record may be given one of their inputs as it. A frame keeps the
// inverse of its axes' determinant (64-bit) so that mapping back from world
// coordinates is one multiplication.
//
// Plain records and functions: callable from any thread.
#pragma once

#include <cstdint>

struct TFloatPoint {
    float X = 0;
    float Y = 0;
    friend bool operator==(const TFloatPoint&, const TFloatPoint&) = default;
};

struct TFloatVector3 {
    float X = 0;
    float Y = 0;
    float Z = 0;
    friend bool operator==(const TFloatVector3&, const TFloatVector3&) = default;
};

struct TFloatRect {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

// Origin and axes; InverseDet is 1 / (X.X * Y.Y - Y.X * X.Y), 0 when the axes
// are parallel.
struct TFloatFrame2D {
    TFloatPoint Origin;
    TFloatPoint XAxis;
    TFloatPoint YAxis;
    double InverseDet = 0;
};

// Origin and axes; InverseDet is 1 / the determinant of the rows X, Y, Z (the
// determinant itself when that is too close to 0, see InitFrame3D).
struct TFloatFrame3D {
    TFloatVector3 Origin;
    TFloatVector3 XAxis;
    TFloatVector3 YAxis;
    TFloatVector3 ZAxis;
    double InverseDet = 0;
};

// The bound of IsNonZeroSingle: 1 / 3.4E38 (about 2.94E-39).
constexpr double NonZeroSingleBound = 1.0 / 3.4E38;

// ---- making records ------------------------------------------------------------------------

void MakeFloatRect(TFloatRect& rect, float left, float top, float right, float bottom);
void SetFloatPointXY(TFloatPoint& point, float x, float y);
void SetFloatPoint(TFloatPoint& point, float x, float y);
void SetVector3(TFloatVector3& vector, float x, float y, float z);
TFloatPoint FloatPoint(float x, float y);
TFloatVector3 FloatVector3(float x, float y, float z);
// The point's X and Y, and z.
TFloatVector3 FloatPairToVector3(const TFloatPoint& point, float z);
TFloatVector3 PointToVector3(const TFloatPoint& point, float z);

// ---- arithmetic ------------------------------------------------------------------------------

float MaxSingle(float a, float b);
// A computed coordinate or size as an int32_t, its fraction dropped,
// saturated at the type's range (NaN gives 0): such values come from files.
int32_t ClampToInt32(double v);
// out = point + (dx, dy).
void OffsetFloatPoint(const TFloatPoint& point, TFloatPoint& out, float dx, float dy);
// out = a + b.
void AddFloatPoints(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out);
void FloatPointAdd(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out);
void AddFloatOffset(const TFloatPoint& a, const TFloatPoint& b, TFloatPoint& out);
void AddVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out);
void Vector3Add(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out);
// out = point - (vector.X, vector.Y).
void SubPointFromVector2(const TFloatVector3& vector, const TFloatPoint& point, TFloatPoint& out);
// out = b - a.
void SubVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out);
// out = value * k.
void ScaleFloatPoint(const TFloatPoint& value, TFloatPoint& out, float k);
void ScaleVector3(const TFloatVector3& value, TFloatVector3& out, float k);
// out = a * wa + b * wb.
void CombineVectors3(const TFloatVector3& a, const TFloatVector3& b, TFloatVector3& out, float wa, float wb);
// out = a * wa + b * wb + c * wc.
void CombineVectors3x3(const TFloatVector3& a, const TFloatVector3& b, const TFloatVector3& c, float wa, float wb,
                       float wc, TFloatVector3& out);
bool SameFloatPoint(const TFloatPoint& a, const TFloatPoint& b);
// The Euclidean length, and that of a - b.
float Length3(const TFloatVector3& vector);
float Distance3(const TFloatVector3& a, const TFloatVector3& b);
// True when x < -NonZeroSingleBound or x > NonZeroSingleBound.
bool IsNonZeroSingle(double x);
// The vector times the reciprocal of its length when that length is
// IsNonZeroSingle; otherwise a copy of the vector.
void Normalize3(const TFloatVector3& vector, TFloatVector3& out);

// ---- frames ----------------------------------------------------------------------------------

// Stores origin and axes; true with the inverse 1 / d for d = X.X * Y.Y -
// Y.X * X.Y when IsNonZeroSingle (d), else false with the inverse 0.
bool InitFrame2D(TFloatFrame2D& frame, const TFloatPoint& origin, const TFloatPoint& xAxis, const TFloatPoint& yAxis);
// Stores origin and axes; true with the inverse 1 / d for d the determinant
// of the rows X, Y, Z when IsNonZeroSingle (d), else false with d itself in
// place of the inverse.
bool InitFrame3D(TFloatFrame3D& frame, const TFloatVector3& origin, const TFloatVector3& xAxis,
                 const TFloatVector3& yAxis, const TFloatVector3& zAxis);
// True when the twelve origin and axis components are equal (the inverse is
// not compared).
bool SameFrame3D(const TFloatFrame3D& a, const TFloatFrame3D& b);
// origin + x * X + y * Y + z * Z.
void FrameToWorld3D(const TFloatFrame3D& frame, float x, float y, float z, TFloatVector3& out);
// The frame coordinates of a world point: with (dx, dy) = point - origin,
// x = (dx * Y.Y - dy * Y.X) * inverse, y = (dy * X.X - dx * X.Y) * inverse.
void WorldToFrame2D(const TFloatFrame2D& frame, const TFloatPoint& point, TFloatPoint& out);
// The same for a vector: the origin is not subtracted.
void FrameVector2D(const TFloatFrame2D& frame, const TFloatPoint& vector, TFloatPoint& out);
// The (x, y, z) with origin + x * X + y * Y + z * Z = point, by Cramer's rule
// with the stored inverse.
void WorldToFrame3D(const TFloatFrame3D& frame, const TFloatVector3& point, TFloatVector3& out);
