/*
 * Fills polygons into small pixel areas and checks the coverage spans that come back, then checks
 * the outline that holds the polygon edges. In the fill tests a polygon list goes through Fill
 * into a TSpanRecorder, whose Rows are keyed by y and hold the first and last column, the coverage
 * per pixel and the number of reports. Coverage runs from 0 to 256, where 256 is a full pixel. The
 * outline tests drive MoveTo, LineTo, Close and Reset directly; a line needs an open contour, and
 * Reset makes the outline ready for new edges.
 */
#include "KivLib/VectorGraphics/kivRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "KivLib/zuExceptions.h"
#include "RasterTestSupport.h"

using namespace rastertest;

namespace {

TEST(RasterizerFill, AnAlignedSquareCoversItsFourPixelsFullyAndReportsOnlyTheirRows)
{
    const TSpanRecorder r = Fill({Square(1, 1, 3, 3)}, 4, 4, false);
    ASSERT_EQ(r.Rows.size(), 2u);
    for (int32_t y : {1, 2}) {
        const TRecordedRow& row = r.Rows.at(y);
        // Last is inclusive: the square's right edge at 3 ends pixel 2, so the row holds Last -
        // First + 1 = 2 coverage values.
        EXPECT_EQ(row.First, 1);
        EXPECT_EQ(row.Last, 2);
        EXPECT_EQ(row.Reports, 1);
        EXPECT_EQ(row.Coverage, (std::vector<uint16_t>{256, 256}));
    }
    // Untouched rows must be missing from Rows altogether; a report with zero coverage would fail
    // here.
    EXPECT_EQ(r.Rows.count(0), 0u);
    EXPECT_EQ(r.Rows.count(3), 0u);
}

// Half a pixel in x times half a pixel in y is a quarter, and 256 / 4 = 64.
TEST(RasterizerFill, ASquareOnPixelCentresGivesAQuarterToEachOfFourPixels)
{
    const TSpanRecorder r = Fill({Square(0.5f, 0.5f, 1.5f, 1.5f)}, 4, 4, false);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(r.At(x, y), x < 2 && y < 2 ? 64 : 0) << x << "," << y;
}

// Two nested squares: the inner one is filled or a hole depending on the
// rule and on the direction it is drawn in.
TEST(RasterizerFill, NestedSquaresFollowTheFillRuleAndTheirDirections)
{
    struct TCase {
        bool SameDirection;
        bool EvenOdd;
        int32_t InnerCoverage;
    };
    // With non-zero winding, two squares in the same direction add up to 2 and stay filled, while
    // opposite ones cancel to 0 and leave a hole. Even-odd counts two crossings whatever the
    // direction, so the inside is a hole both times.
    const TCase cases[] = {{true, false, 256}, {true, true, 0}, {false, false, 0}, {false, true, 0}};
    for (const TCase& c : cases) {
        const TSpanRecorder r =
            Fill({Square(0, 0, 8, 8), Square(2, 2, 6, 6, c.SameDirection)}, 8, 8, c.EvenOdd);
        const std::string what =
            std::string(c.SameDirection ? "same" : "opposite") + (c.EvenOdd ? ", even-odd" : ", non-zero");
        // Pixels (3,3) and (5,5) lie in the inner square from 2 to 6; (1,1) and (6,7) lie in the
        // ring around it, which is filled in all four cases.
        EXPECT_EQ(r.At(3, 3), c.InnerCoverage) << what;
        EXPECT_EQ(r.At(5, 5), c.InnerCoverage) << what;
        EXPECT_EQ(r.At(1, 1), 256) << what;
        EXPECT_EQ(r.At(6, 7), 256) << what;
    }
}

TEST(RasterizerFill, ShapesOutsideTheAreaAreClippedOnEverySide)
{
    // Starts ten pixels above and left of the area and ends past its right
    // edge and bottom.
    const TSpanRecorder r = Fill({Square(-10, -10, 40, 2.5f)}, 6, 4, false);
    // The bottom edge at 2.5 leaves rows 0 and 1 full and covers half of row 2, hence 128 there
    // and no row 3.
    ASSERT_EQ(r.Rows.size(), 3u);
    for (int32_t y : {0, 1}) {
        EXPECT_EQ(r.Rows.at(y).First, 0);
        EXPECT_EQ(r.Rows.at(y).Last, 5);
        for (uint16_t c : r.Rows.at(y).Coverage)
            EXPECT_EQ(c, 256);
    }
    for (uint16_t c : r.Rows.at(2).Coverage)
        EXPECT_EQ(c, 128);
    // Entirely below or right of the area: nothing at all.
    EXPECT_TRUE(Fill({Square(0, 5, 2, 9)}, 4, 4, false).Rows.empty());
    // This square spans rows 0 and 1 but starts right of the width of 4, so even the rows it
    // crosses must not be reported.
    EXPECT_TRUE(Fill({Square(7, 0, 9, 2)}, 4, 4, false).Rows.empty());
}

// A dot and a stem, separated by exactly one empty pixel row: each reported
// once in its own rows, nothing reported for the gap.
TEST(RasterizerFill, ShapesSeparatedByWholeRowsAreReportedEachInItsOwnRows)
{
    // From 1 to 2.5 column 1 is full and column 2 is half covered, which gives 256 and 128. The
    // first square fills rows 0 and 1, the second rows 3 to 5.
    const TSpanRecorder r = Fill({Square(1, 0, 2.5f, 2), Square(1, 3, 2.5f, 6)}, 4, 8, false);
    std::vector<int32_t> rows;
    for (const auto& [y, row] : r.Rows) {
        rows.push_back(y);
        EXPECT_EQ(row.Reports, 1) << y;
        EXPECT_EQ(row.Coverage, (std::vector<uint16_t>{256, 128})) << y;
    }
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 3, 4, 5}));
}

TEST(RasterizerFill, DegenerateOutlinesDrawNothing)
{
    // Only horizontal edges, a single point, and no contour at all.
    EXPECT_TRUE(Fill({{{0, 1}, {3, 1}, {1, 1}}}, 4, 4, false).Rows.empty());
    EXPECT_TRUE(Fill({{{2, 2}}}, 4, 4, false).Rows.empty());
    EXPECT_TRUE(Fill({}, 4, 4, false).Rows.empty());
}

// Random polygons, many self-intersecting, some reaching out of the area,
// against the sub-sample count of the same polygons.
TEST(RasterizerFill, RandomPolygonsMatchTheSubSampleCountOfTheirOwnEdges)
{
    // The fixed seed repeats the same polygons on each run with a given standard library, so a
    // failing round can be run again.
    std::mt19937 random(20240611);
    // The range reaches 3 pixels past the 16 by 16 area on each side, so clipping is exercised
    // too.
    std::uniform_real_distribution<float> coord(-3, 19);
    std::uniform_int_distribution<int> corners(3, 9);
    std::uniform_int_distribution<int> polygonCount(1, 3);
    constexpr int32_t W = 16;
    constexpr int32_t H = 16;
    for (int round = 0; round < 100; ++round) {
        std::vector<TPolygon> polygons(size_t(polygonCount(random)));
        for (auto& p : polygons) {
            p.resize(size_t(corners(random)));
            for (auto& point : p)
                point = {coord(random), coord(random)};
        }
        // Odd rounds use even-odd and even rounds non-zero, 50 of each.
        const bool evenOdd = round % 2 == 1;
        const TSpanRecorder r = Fill(polygons, W, H, evenOdd);
        for (const auto& [y, row] : r.Rows) {
            // One report per row is required even when several polygons overlap in it.
            EXPECT_EQ(row.Reports, 1) << "round " << round << " row " << y;
            EXPECT_TRUE(y >= 0 && y < H) << y;
            EXPECT_TRUE(row.First >= 0 && row.Last < W && row.First <= row.Last) << y;
        }
        const std::vector<TReferenceCoverage> reference = ReferenceCoverage(polygons, W, H, evenOdd);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // The reference is stored row by row: pixel (2,1) is entry 1 * 16 + 2 = 18.
                const TReferenceCoverage& ref = reference[size_t(y * W + x)];
                const int32_t ours = r.At(x, y);
                // The reference gives a range, not one number: with Inside 100 and Doubtful 4,
                // results from 100 to 104 pass.
                EXPECT_TRUE(ours >= ref.Inside && ours <= ref.Inside + ref.Doubtful)
                    << "round " << round << " pixel " << x << "," << y << ": " << ours << " against "
                    << ref.Inside << " (+" << ref.Doubtful << " doubtful)";
            }
    }
}

TEST(RasterizerFill, AnOutlineIsReusableAndTheRasterizerKeepsNoCoverageBetweenFills)
{
    TSpanRecorder recorder;
    TOwned<TOutline> outline = MakeOwned<TOutline>();
    TOwned<TRasterizer> rasterizer = MakeOwned<TRasterizer>();
    outline->OnSpan = {TSpanRecorder::OnSpan, &recorder};
    AddPolygon(*outline, Square(0, 0, 30, 3.5f));
    rasterizer->Rasterize(outline.get(), 32, 8);
    // Without this the rows of the first fill would still be counted below.
    recorder.Rows.clear();
    // OnSpan is not assigned again, so Reset has to drop the edges but keep the callback.
    outline->Reset();
    AddPolygon(*outline, Square(1, 1, 2, 2));
    rasterizer->Rasterize(outline.get(), 2, 2);
    // The second fill is smaller than the first and touches pixel (1,1) only. Coverage left from
    // the wide square would show up as a row 0 or as a First of 0.
    ASSERT_EQ(recorder.Rows.size(), 1u);
    EXPECT_EQ(recorder.Rows.at(1).First, 1);
    EXPECT_EQ(recorder.Rows.at(1).Coverage, (std::vector<uint16_t>{256}));
}

TEST(Outline, ContoursAreClosedByTheNextMoveAndHorizontalEdgesAreNotKept)
{
    TOwned<TOutline> outline = MakeOwned<TOutline>();
    EXPECT_TRUE(outline->Closed);
    outline->MoveTo({0, 0});
    EXPECT_FALSE(outline->Closed);
    outline->LineTo({4, 0});  // horizontal: dropped
    outline->LineTo({4, 4});
    EXPECT_EQ(outline->Count, 1);
    outline->MoveTo({10, 10});  // closes the first contour: (4,4) to (0,0)
    EXPECT_EQ(outline->Count, 2);
    // The closing edge runs up from (4,4) to (0,0), so its direction is -1 while X0 and Y0 still
    // name the top end. Height is in sixteenths of a pixel, 4 * 16 = 64, and the slope is 64 / 64
    // = 1.
    const TOutlineItem& closing = outline->Items[1];
    EXPECT_EQ(closing.Direction, -1);
    EXPECT_EQ(closing.Y0, 0);
    EXPECT_EQ(closing.X0, 0);
    EXPECT_EQ(closing.Height, 64);
    EXPECT_FLOAT_EQ(closing.Slope, 1.0f);
    outline->LineTo({10, 12});
    outline->Close();
    EXPECT_TRUE(outline->Closed);
    ASSERT_EQ(outline->Count, 4);  // the second contour: down and back up
    // Sorted by top sub-row.
    for (int32_t i = 1; i < outline->Count; ++i)
        EXPECT_LE(outline->Items[size_t(outline->Sorted[size_t(i - 1)])].Y0,
                  outline->Items[size_t(outline->Sorted[size_t(i)])].Y0);
    outline->Reset();
    EXPECT_EQ(outline->Count, 0);
    EXPECT_TRUE(outline->Closed);
}

TEST(Outline, ALineWithoutAnOpenContourFailsTheCheck)
{
    TOwned<TOutline> outline = MakeOwned<TOutline>();
    std::string text;
    try {
        outline->LineTo({1, 1});
    } catch (const EAbort& e) {
        text = e.Message();
    }
    EXPECT_NE(text.find(OutlineNoStartPointText), std::string::npos) << text;
    outline->MoveTo({0, 0});
    outline->LineTo({0, 3});
    outline->Close();
    // Close ends the contour, so its points no longer serve as a start; a new MoveTo is needed.
    EXPECT_THROW(outline->LineTo({1, 1}), EAbort);
}

TEST(Outline, FixedPointRoundsHalvesToEvenAndClampsHugeAndInvalidValues)
{
    struct TCase {
        float In;
        int32_t Out;
    };
    // Values are scaled by 16 and then rounded: 0.03125 gives 0.5 and goes to 0, 0.09375 gives 1.5
    // and goes to 2. The clamp is symmetric, so the lowest result is -2147483647 and not the
    // int32_t minimum. NaN becomes 0.
    const TCase cases[] = {{0.03125f, 0},  {0.09375f, 2},       {-0.09375f, -2},     {1.5f, 24},
                           {1e12f, 2147483647}, {-1e12f, -2147483647}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(FloatPointToFixed16({c.In, c.In}).X, c.Out) << c.In;
    // The edge between the two extremes keeps a positive height.
    const TOutlineItem item = MakeOutlineItem(FloatPointToFixed16({0, 1e12f}), FloatPointToFixed16({0, -1e12f}));
    // The distance is 2147483647 + 2147483647 = 4294967294, which does not fit int32_t; a wrapped
    // subtraction would give -2.
    EXPECT_GT(item.Height, 0);
    EXPECT_EQ(item.Direction, 1);
}

}  // namespace
