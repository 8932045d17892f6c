/*
 * Checks Bezier evaluation, the flattening of curves into line segments, and the smoothed motion
 * profile. A flattener carries the control points, a flatness test and a LineTo callback with its
 * data pointer; the flatten functions take the start, the end and a parameter interval and send
 * points to the callback, which records them here. TSmoother is set up once by Init with three
 * phase times and two values and is then asked for the value at a time.
 */
#include "KivLib/VectorGraphics/kivSplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct TRecordedLine {
    std::vector<TFloatPoint> Points;
    // Static because the flattener takes a plain function pointer; data brings the recorder back.
    static void LineTo(void* data, const TFloatPoint& p) { static_cast<TRecordedLine*>(data)->Points.push_back(p); }
};

// The flattener keeps a pointer to line, so line must outlive it. The caller still has to set the
// control points.
TBezierFlattener Flattener(TRecordedLine& line)
{
    TBezierFlattener f;
    f.LineTo = TRecordedLine::LineTo;
    f.LineToData = &line;
    f.IsFlat = IsChordFlat;
    return f;
}

TEST(BezierValue, TheFormulasMeetTheControlPolygonAtTheEndsAndInTheMiddle)
{
    EXPECT_DOUBLE_EQ(double(QuadBezierValue(0, 1, 5, 9)), 1);
    EXPECT_DOUBLE_EQ(double(QuadBezierValue(1, 1, 5, 9)), 9);
    // The weights at 0.5 are 1/4, 1/2 and 1/4, so the value is 4 / 2 = 2. For the cubic below they
    // are 1/8, 3/8, 3/8 and 1/8, so it is 3 + 3 = 6.
    EXPECT_DOUBLE_EQ(double(QuadBezierValue(0.5, 0, 4, 0)), 2);
    EXPECT_DOUBLE_EQ(double(CubicBezierValue(0, 1, 2, 3, 4)), 1);
    EXPECT_DOUBLE_EQ(double(CubicBezierValue(1, 1, 2, 3, 4)), 4);
    EXPECT_DOUBLE_EQ(double(CubicBezierValue(0.5, 0, 8, 8, 0)), 6);
    // The Bernstein form at an arbitrary parameter.
    const long double t = 0.3L;
    // Away from the middle the weights differ (0.343, 0.441, 0.189, 0.027), so swapped control
    // values would show. The expected value is 0.865.
    const long double u = 1 - t;
    EXPECT_NEAR(double(CubicBezierValue(t, 1, -2, 7, 3)),
                double(u * u * u * 1 + 3 * t * u * u * -2 + 3 * t * t * u * 7 + t * t * t * 3), 1e-12);
}

TEST(BezierFlattening, AShortQuadraticBecomesOneSegmentToItsEnd)
{
    TRecordedLine line;
    TBezierFlattener f = Flattener(line);
    f.P0 = {0, 0};
    f.P1 = {1.5f, 0};
    f.P2 = {1.5f, 1.5f};
    // The chord to (1.5, 1.5) is under 2 in both axes, the limit that the next test requires of
    // the chords, so no split is needed.
    FlattenQuadBezier(f, f.P0, f.P2, 0, 1);
    ASSERT_EQ(line.Points.size(), 1u);
    EXPECT_EQ(line.Points[0], f.P2);
}

// A long curve: points in order on the curve at dyadic parameters, every
// chord flat, the start never emitted and the end emitted last.
TEST(BezierFlattening, LongCurvesGiveFlatChordsOfCurvePointsEndingAtTheEnd)
{
    for (bool cubic : {false, true}) {
        TRecordedLine line;
        TBezierFlattener f = Flattener(line);
        f.P0 = {0, 0};
        f.P1 = {40, -30};
        f.P2 = {80, 60};
        f.P3 = {10, 50};
        // P3 is set in both rounds but matters to the cubic only; the quadratic ends at P2.
        const TFloatPoint end = cubic ? f.P3 : f.P2;
        if (cubic)
            FlattenCubicBezier(f, f.P0, end, 0, 1);
        else
            FlattenQuadBezier(f, f.P0, end, 0, 1);
        // Stops the test before back and front could be called on an empty vector.
        ASSERT_GT(line.Points.size(), 8u) << cubic;
        EXPECT_EQ(line.Points.back(), end);
        EXPECT_NE(line.Points.front(), f.P0);
        TFloatPoint previous = f.P0;
        const double step = 1.0 / double(line.Points.size());
        for (size_t i = 0; i < line.Points.size(); ++i) {
            const TFloatPoint p = line.Points[i];
            EXPECT_LT(std::fabs(p.X - previous.X), 2.0f);
            EXPECT_LT(std::fabs(p.Y - previous.Y), 2.0f);
            // Find the point's parameter among the dyadic ones of the depth.
            bool onCurve = false;
            // Halving the interval yields parameters k / 2^n, and for n up to 12 they are
            // multiples of 1/4096: 3/8 is found at k = 1536. The search starts at 1 because the
            // start point is not emitted.
            for (int k = 1; k <= 1 << 12 && !onCurve; ++k) {
                const double t = double(k) / (1 << 12);
                // The numbers repeat the coordinates of P0 to P3 above and have to change with
                // them.
                const double x = cubic ? double(CubicBezierValue(t, 0, 40, 80, 10)) : double(QuadBezierValue(t, 0, 40, 80));
                const double y = cubic ? double(CubicBezierValue(t, 0, -30, 60, 50)) : double(QuadBezierValue(t, 0, -30, 60));
                // The tolerance absorbs the rounding of the emitted points to float.
                onCurve = std::fabs(x - p.X) < 1e-3 && std::fabs(y - p.Y) < 1e-3;
            }
            EXPECT_TRUE(onCurve) << i << ": " << p.X << "," << p.Y;
            previous = p;
        }
        (void)step;
    }
}

TEST(BezierFlattening, CurvesTooLargeToFlattenEndInBoundedChords)
{
    // Coordinates a damaged glyph stream may carry: no chord is ever flat.
    for (float size : {1e6f, 1e22f, 1e30f}) {
        for (bool cubic : {false, true}) {
            TRecordedLine line;
            TBezierFlattener f = Flattener(line);
            f.P0 = {0, 0};
            f.P1 = {size, -size};
            f.P2 = {-size, size};
            f.P3 = {size, size};
            const TFloatPoint end = cubic ? f.P3 : f.P2;
            if (cubic)
                FlattenCubicBezier(f, f.P0, end, 0, 1);
            else
                FlattenQuadBezier(f, f.P0, end, 0, 1);
            // One split doubles the number of segments, so the depth limit bounds them: a depth of
            // 3 would allow at most 8.
            EXPECT_LE(line.Points.size(), size_t(1) << MaxFlattenDepth) << size;
            ASSERT_FALSE(line.Points.empty());
            // Even when the depth limit cuts the work short, the last point must be the exact end
            // and not a computed neighbour.
            EXPECT_EQ(line.Points.back(), end);
        }
    }
}

TEST(BezierFlattening, AnEmptyParameterIntervalIsOneSegment)
{
    TRecordedLine line;
    TBezierFlattener f = Flattener(line);
    f.P1 = {100, 100};
    f.P2 = {200, 0};
    // The chord is 200 long and not flat, so it is the empty interval that has to stop the
    // splitting.
    FlattenQuadBezier(f, {0, 0}, {200, 0}, 0.5, 0.5);
    EXPECT_EQ(line.Points.size(), 1u);
}

TEST(Smoother, ProfilesWithoutTimeJumpToTheEndValue)
{
    TSmoother s;
    // With no time to spend, the value is 3 up to time 0 and 7 right after it. NaN counts as not
    // started and gives 3.
    s.Init(0, 0, 0, 3, 7);
    EXPECT_EQ(s.GetValue(-1), 3);
    EXPECT_EQ(s.GetValue(0), 3);
    EXPECT_EQ(s.GetValue(0.001f), 7);
    EXPECT_EQ(s.GetValue(std::numeric_limits<float>::quiet_NaN()), 3);
}

TEST(Smoother, AccelerationAndDecelerationMeetHalfWay)
{
    TSmoother s;
    // Speed rises to 1 at time 1 and falls back to 0 at time 2. The value is t * t / 2 at first,
    // 0.125 at 0.5, and then mirrors it: 1 - 0.125 = 0.875 at 1.5.
    s.Init(1, 0, 1, 0, 1);
    EXPECT_FLOAT_EQ(s.GetValue(1), 0.5f);
    EXPECT_FLOAT_EQ(s.GetValue(2), 1);
    EXPECT_FLOAT_EQ(s.GetValue(0.5f), 0.125f);
    EXPECT_FLOAT_EQ(s.GetValue(1.5f), 0.875f);
}

// A full profile is continuous at its phase ends and never turns back.
TEST(Smoother, AFullProfileRisesContinuouslyThroughItsThreePhases)
{
    TSmoother s;
    // The ramps of 2 and 1 count half, so the distance of 30 takes 1 + 3 + 0.5 = 4.5 times the top
    // speed, which is about 6.67. A step of 0.01 then moves at most 0.067, well below the limit of
    // 0.2 that would reveal a jump.
    s.Init(2, 3, 1, 10, 40);
    float previous = s.GetValue(0);
    // The loop runs to 7, one unit past the end at 6, so the hold after the last phase is covered
    // too.
    for (int i = 1; i <= 700; ++i) {
        const float t = float(i) / 100;
        const float v = s.GetValue(t);
        EXPECT_GE(v, previous - 1e-4f) << t;
        EXPECT_LT(v - previous, 0.2f) << t;
        previous = v;
    }
    EXPECT_FLOAT_EQ(s.GetValue(6), 40);
    EXPECT_NEAR(s.GetValue(5.9999f), 40, 1e-3);
}

}  // namespace
