// The small 3D routines that tie slide space to the screen through the
// camera: 3x3 matrices in rows, the fit scale, and the projections between
// world points and the screen plane z = 0.
//
// World space: x to the right, y downwards, z away from the viewer; slide
// pixels at z = 0; the camera sits in front of the slide at negative z.
//
// Plain functions; callable from any thread. Raises: ProjectScreenPointToPlane
// the two checks named below.
#pragma once

#include "KivLib/kivFloatTypes.h"

// Rows are the images of the unit vectors.
struct TMatrix3 {
    TFloatVector3 Rows[3];
};

// The identity.
TMatrix3 IdentityMatrix3();

// The two texts of the checks of ProjectScreenPointToPlane, blanks included.
constexpr const char* CameraZeroText = "  Camera.Z = 0  ";
constexpr const char* DegenerateObjectText = " Degenerate object ";

// out row i = sum over k of a[i][k] * b row k; out may be a or b.
void MultiplyMatrix3(const TMatrix3& a, const TMatrix3& b, TMatrix3& out);
// out = v.X * row 0 + v.Y * row 1 + v.Z * row 2.
void VectorTimesMatrix3(const TFloatVector3& v, const TMatrix3& m, TFloatVector3& out);
// 0 when a side of b is 0, else the smaller of a.X / b.X and a.Y / b.Y.
double FitScale(const TFloatPoint& a, const TFloatPoint& b);
// The vector divided by its length; a vector shorter than 1e-6 gives the
// zero vector.
void NormalizeVector3(const TFloatVector3& v, TFloatVector3& out);
// a x b.
TFloatVector3 CrossVectors3(const TFloatVector3& a, const TFloatVector3& b);
float DotVectors3(const TFloatVector3& a, const TFloatVector3& b);

// Where the ray from the camera through the point meets z = 0. A point at the
// camera's depth counts as 1e-6 in front of it: never fails.
void ProjectPointToScreen(const TFloatVector3& point, const TFloatVector3& camera, TFloatPoint& out);
// Where the ray from the camera through (screen.X, screen.Y, 0) meets the
// plane through the frame's origin spanned by its X and Y axes. A camera at
// z = 0 fails the check CameraZeroText, a ray parallel to the plane the check
// DegenerateObjectText.
void ProjectScreenPointToPlane(const TFloatPoint& screen, const TFloatFrame3D& frame, const TFloatVector3& camera,
                               TFloatVector3& out);
