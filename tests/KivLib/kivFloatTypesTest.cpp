/*
 * Checks the float vector, point and frame helpers against values worked out by hand. Exact
 * comparison is used where the inputs are exactly representable, and ExpectNear where rounding
 * comes in. The frame tests build a point from known coordinates along the axes and expect the
 * mapping to return those coordinates. Degenerate input is covered too: vectors too short to
 * normalize, parallel axes and tiny determinants.
 */
#include "KivLib/kivFloatTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void ExpectNear(const TFloatPoint& got, const TFloatPoint& want)
{
    EXPECT_NEAR(got.X, want.X, 1e-5);
    EXPECT_NEAR(got.Y, want.Y, 1e-5);
}

// The tolerance is wider than for points because neighbouring floats near 100 are already about
// 8e-6 apart.
void ExpectNear(const TFloatVector3& got, const TFloatVector3& want)
{
    EXPECT_NEAR(got.X, want.X, 1e-4);
    EXPECT_NEAR(got.Y, want.Y, 1e-4);
    EXPECT_NEAR(got.Z, want.Z, 1e-4);
}

TEST(FloatTypes, VectorArithmeticKeepsItsOperandOrder)
{
    const TFloatVector3 a = {1, 2, 3};
    const TFloatVector3 b = {10, 20, 30};
    const TFloatVector3 c = {100, 200, 300};
    TFloatVector3 out;
    // The first operand is subtracted from the second: 10 - 1 = 9.
    SubVectors3(a, b, out);
    EXPECT_EQ(out, (TFloatVector3{9, 18, 27}));
    // The factors follow the out argument: 2 * 1 + 0.5 * 10 = 7.
    CombineVectors3(a, b, out, 2, 0.5f);
    EXPECT_EQ(out, (TFloatVector3{7, 14, 21}));
    CombineVectors3x3(a, b, c, 1, 2, 3, out);
    EXPECT_EQ(out, (TFloatVector3{321, 642, 963}));
    EXPECT_FLOAT_EQ(Distance3(a, {4, 6, 3}), 5);
    EXPECT_FLOAT_EQ(Length3({3, 4, 12}), 13);

    TFloatPoint point;
    SubPointFromVector2({1, 2, 99}, {10, 20}, point);
    EXPECT_EQ(point, (TFloatPoint{9, 18}));
    OffsetFloatPoint({1, 2}, point, 0.5f, -2);
    EXPECT_EQ(point, (TFloatPoint{1.5f, 0}));
    EXPECT_EQ(FloatPairToVector3({1, 2}, 7), (TFloatVector3{1, 2, 7}));
    EXPECT_EQ(MaxSingle(-1, -2), -1);

    // The out record may be an operand.
    TFloatVector3 sum = a;
    AddVectors3(sum, b, sum);
    Vector3Add(sum, b, sum);
    EXPECT_EQ(sum, (TFloatVector3{21, 42, 63}));
    point = {1, 1};
    // The point is doubled to (2,2), then moved to (3,2) and (3,3), and scaled to (6,6). Results
    // written before all operands were read could spoil this.
    AddFloatPoints(point, point, point);
    FloatPointAdd(point, {1, 0}, point);
    AddFloatOffset(point, {0, 1}, point);
    ScaleFloatPoint(point, point, 2);
    EXPECT_EQ(point, (TFloatPoint{6, 6}));
}

TEST(FloatTypes, NormalizeLeavesVectorsTooShortToInvert)
{
    TFloatVector3 out;
    Normalize3({0, 0, 0}, out);
    EXPECT_EQ(out, (TFloatVector3{0, 0, 0}));
    Normalize3({3, 0, 4}, out);
    ExpectNear(out, {0.6f, 0, 0.8f});
    // The reciprocal of 1e-39 exceeds the largest float, about 3.4e38, so the vector is returned
    // unchanged. The limit of 3e-39 below fits this: its reciprocal is about 3.3e38.
    Normalize3({1e-39f, 0, 0}, out);
    EXPECT_EQ(out, (TFloatVector3{1e-39f, 0, 0}));

    EXPECT_TRUE(IsNonZeroSingle(3e-39));
    EXPECT_TRUE(IsNonZeroSingle(-3e-39));
    EXPECT_FALSE(IsNonZeroSingle(2.9e-39));
    EXPECT_FALSE(IsNonZeroSingle(0));
}

TEST(FloatTypes, Frame2DMapsWorldPointsIntoItsAxes)
{
    TFloatFrame2D frame;
    const float c = std::cos(0.5f);
    const float s = std::sin(0.5f);
    const TFloatPoint origin = {10, 20};
    const TFloatPoint x = {2 * c, 2 * s};
    const TFloatPoint y = {-3 * s, 3 * c};
    ASSERT_TRUE(InitFrame2D(frame, origin, x, y));
    // The axes are perpendicular with lengths 2 and 3, so the determinant is 6.
    EXPECT_NEAR(frame.InverseDet, 1.0 / 6, 1e-7);

    const TFloatPoint world = {origin.X + 1.5f * x.X - 0.5f * y.X, origin.Y + 1.5f * x.Y - 0.5f * y.Y};
    TFloatPoint inFrame;
    WorldToFrame2D(frame, world, inFrame);
    ExpectNear(inFrame, {1.5f, -0.5f});
    // FrameVector2D maps a direction, so the origin has to be subtracted by the caller.
    FrameVector2D(frame, {world.X - origin.X, world.Y - origin.Y}, inFrame);
    ExpectNear(inFrame, {1.5f, -0.5f});

    // Parallel axes have no inverse: every point maps to the origin.
    EXPECT_FALSE(InitFrame2D(frame, origin, {1, 2}, {2, 4}));
    EXPECT_EQ(frame.InverseDet, 0);
    WorldToFrame2D(frame, {5, 7}, inFrame);
    EXPECT_EQ(inFrame, (TFloatPoint{0, 0}));
}

TEST(FloatTypes, Frame3DMapsBothWays)
{
    TFloatFrame3D frame;
    const TFloatVector3 origin = {5, -3, 100};
    ASSERT_TRUE(InitFrame3D(frame, origin, {2, 1, 0}, {0, 3, 1}, {1, 0, 4}));
    // det of the rows (2,1,0), (0,3,1), (1,0,4) = 2*12 - 1*(-1) + 0 = 25.
    EXPECT_DOUBLE_EQ(frame.InverseDet, 1.0 / 25);

    TFloatVector3 world;
    FrameToWorld3D(frame, 1.5f, -2, 0.25f, world);
    // Origin plus 1.5, -2 and 0.25 times the axes; for X that is 5 + 1.5 * 2 + 0 + 0.25 * 1.
    ExpectNear(world, {5 + 3 + 0.25f, -3 + 1.5f - 6, 100 - 2 + 1});
    TFloatVector3 back;
    WorldToFrame3D(frame, world, back);
    ExpectNear(back, {1.5f, -2, 0.25f});

    // Too small a determinant: false, and the determinant stays in place of
    // its inverse.
    TFloatFrame3D flat;
    EXPECT_FALSE(InitFrame3D(flat, origin, {1e-20f, 0, 0}, {0, 1e-20f, 0}, {0, 0, 1}));
    EXPECT_NEAR(flat.InverseDet, double(1e-20f) * double(1e-20f), 1e-45);

    // Frames compare by origin and axes only.
    EXPECT_TRUE(SameFrame3D(frame, frame));
    TFloatFrame3D other = frame;
    other.InverseDet = 7;
    EXPECT_TRUE(SameFrame3D(frame, other));
    other.ZAxis.Z = 4.5f;
    EXPECT_FALSE(SameFrame3D(frame, other));
}

}  // namespace
