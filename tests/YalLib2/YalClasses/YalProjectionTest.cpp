/*
 * Checks the projection helpers with small inputs whose results can be worked out by hand:
 * products, fitting, normalizing, and the way from space to screen and back. The screen is the
 * plane Z = 0, with the camera at a negative Z.
 */
#include "YalLib2/YalClasses/YalProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "KivLib/zuExceptions.h"

namespace {

// Gives an empty string when nothing is thrown, so a search in it yields npos and the expectation
// fails. Exceptions of other types pass through.
std::string AssertionOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TEST(Projection, MatricesMultiplyAsRowVectors)
{
    const TMatrix3 a{{{1, 2, 3}, {0, 1, 0}, {0, 0, 2}}};
    const TMatrix3 b{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    TMatrix3 out;
    MultiplyMatrix3(a, b, out);
    // 1*(0,1,0) + 2*(1,0,0) + 3*(0,0,1) = (2,1,3); with the factors swapped, row 0 would be
    // (0,1,0).
    EXPECT_EQ(out.Rows[0], (TFloatVector3{2, 1, 3}));
    EXPECT_EQ(out.Rows[1], (TFloatVector3{1, 0, 0}));
    EXPECT_EQ(out.Rows[2], (TFloatVector3{0, 0, 2}));
    TFloatVector3 v;
    VectorTimesMatrix3({1, 1, 1}, a, v);
    EXPECT_EQ(v, (TFloatVector3{1, 3, 5}));
    MultiplyMatrix3(a, IdentityMatrix3(), out);
    EXPECT_EQ(out.Rows[0], a.Rows[0]);
}

TEST(Projection, FitScaleIsTheSmallerRatioAndZeroForAnEmptySide)
{
    // The ratios are 800/200 = 4 and 600/100 = 6.
    EXPECT_DOUBLE_EQ(FitScale({800, 600}, {200, 100}), 4);
    EXPECT_DOUBLE_EQ(FitScale({800, 600}, {0, 100}), 0);
    EXPECT_DOUBLE_EQ(FitScale({800, 600}, {100, 0}), 0);
    TFloatVector3 n;
    NormalizeVector3({3, 0, 4}, n);
    EXPECT_EQ(n, (TFloatVector3{0.6f, 0, 0.8f}));
    // Too short to have a usable direction, so the result is the zero vector.
    NormalizeVector3({1e-7f, 0, 0}, n);
    EXPECT_EQ(n, (TFloatVector3{}));
}

TEST(Projection, PointsProjectThroughTheCameraAndOneAtItsDepthStaysFinite)
{
    const TFloatVector3 camera{400, 300, -600};
    TFloatPoint s;
    ProjectPointToScreen({100, 50, 0}, camera, s);
    EXPECT_EQ(s, (TFloatPoint{100, 50}));
    // Twice as far from the camera: half way to its foot.
    ProjectPointToScreen({0, 0, 600}, camera, s);
    EXPECT_FLOAT_EQ(s.X, 200);
    EXPECT_FLOAT_EQ(s.Y, 150);
    // The point has the camera's own Z, where the perspective divisor would be zero.
    ProjectPointToScreen({500, 300, -600}, camera, s);
    EXPECT_TRUE(std::isfinite(s.X) && std::isfinite(s.Y));
}

TEST(Projection, AScreenPointMeetsThePlaneOfAFrameAndTheTwoChecksNameTheirFault)
{
    const TFloatVector3 camera{400, 300, -600};
    TFloatFrame3D frame;
    // A plane 600 behind the slide, facing the camera.
    InitFrame3D(frame, {0, 0, 600}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    TFloatVector3 q;
    ProjectScreenPointToPlane({200, 150}, frame, camera, q);
    // The ray from the camera runs along (-200,-150,600) and needs two such steps to reach Z =
    // 600: 400 - 2*200 = 0 and 300 - 2*150 = 0.
    EXPECT_FLOAT_EQ(q.X, 0);
    EXPECT_FLOAT_EQ(q.Y, 0);
    EXPECT_FLOAT_EQ(q.Z, 600);

    EXPECT_NE(AssertionOf([&] { ProjectScreenPointToPlane({0, 0}, frame, {0, 0, 0}, q); }).find("  Camera.Z = 0  "),
              std::string::npos);
    TFloatFrame3D edge;
    // A plane containing the ray from the camera through the screen centre.
    InitFrame3D(edge, {400, 300, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0});
    // The normal (1,0,0) is perpendicular to the ray (0,0,600), so there is no single point of
    // intersection.
    EXPECT_NE(AssertionOf([&] { ProjectScreenPointToPlane({400, 300}, edge, camera, q); }).find(" Degenerate object "),
              std::string::npos);
}

}  // namespace
