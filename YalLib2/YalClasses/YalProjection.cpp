/*
 * Multiplies row vectors by 3x3 matrices and maps points between world space and the screen plane
 * z = 0 along rays from the camera. The two projections are inverses, up to rounding, for points
 * on the given plane away from the camera's depth. No state is kept between calls.
 */
#include "YalLib2/YalClasses/YalProjection.h"

#include <algorithm>
#include <cmath>

#include "KivLib/zuExceptions.h"

namespace {

constexpr double NearZero = 1e-6;

}  // namespace

TMatrix3 IdentityMatrix3()
{
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Vectors multiply from the left, so the product applies a first, then b.
void MultiplyMatrix3(const TMatrix3& a, const TMatrix3& b, TMatrix3& out)
{
    TMatrix3 r;
    for (int i = 0; i < 3; ++i)
        VectorTimesMatrix3(a.Rows[i], b, r.Rows[i]);
    out = r;
}

void VectorTimesMatrix3(const TFloatVector3& v, const TMatrix3& m, TFloatVector3& out)
{
    const TFloatVector3 r{
        v.X * m.Rows[0].X + v.Y * m.Rows[1].X + v.Z * m.Rows[2].X,
        v.X * m.Rows[0].Y + v.Y * m.Rows[1].Y + v.Z * m.Rows[2].Y,
        v.X * m.Rows[0].Z + v.Y * m.Rows[1].Z + v.Z * m.Rows[2].Z,
    };
    out = r;
}

double FitScale(const TFloatPoint& a, const TFloatPoint& b)
{
    if (b.X == 0 || b.Y == 0)
        return 0;
    return std::min(double(a.X) / b.X, double(a.Y) / b.Y);
}

void NormalizeVector3(const TFloatVector3& v, TFloatVector3& out)
{
    const double length = std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z);
    // Negated so that a NaN length also ends in the zero vector.
    if (!(length >= NearZero)) {
        out = {};
        return;
    }
    out = {float(v.X / length), float(v.Y / length), float(v.Z / length)};
}

TFloatVector3 CrossVectors3(const TFloatVector3& a, const TFloatVector3& b)
{
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

float DotVectors3(const TFloatVector3& a, const TFloatVector3& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

void ProjectPointToScreen(const TFloatVector3& point, const TFloatVector3& camera, TFloatPoint& out)
{
    // Camera z -1000, x 0 and a point at x 100, z 1000 give d = 2000 and screen x 50.
    double d = double(point.Z) - camera.Z;
    if (std::fabs(d) < NearZero)
        d = NearZero;
    out.X = float(camera.X + camera.Z * (double(camera.X) - point.X) / d);
    out.Y = float(camera.Y + (double(camera.Y) - point.Y) * camera.Z / d);
}

void ProjectScreenPointToPlane(const TFloatPoint& screen, const TFloatFrame3D& frame, const TFloatVector3& camera,
                               TFloatVector3& out)
{
    const TFloatVector3& e = camera;
    KivAssert(e.Z != 0, CameraZeroText);
    const TFloatVector3 n = CrossVectors3(frame.XAxis, frame.YAxis);
    // The plane's normal times the ray's direction per unit of z; 0 means the ray never crosses
    // the plane.
    const double m = -((double(screen.X) - e.X) / e.Z) * n.X + n.Z - ((double(screen.Y) - e.Y) / e.Z) * n.Y;
    KivAssert(m != 0, DegenerateObjectText);
    const TFloatVector3& o = frame.Origin;
    // The length of n cancels out here, so the frame's axes need not be unit vectors.
    const double qz = (double(n.X) * (o.X - screen.X) + double(n.Y) * (o.Y - screen.Y) + double(n.Z) * o.Z) / m;
    out.Z = float(qz);
    out.X = float(e.X - (qz - e.Z) * (double(screen.X) - e.X) / e.Z);
    out.Y = float(e.Y - (qz - e.Z) * (double(screen.Y) - e.Y) / e.Z);
}
