#include "KivLib/Graphics/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "BitmapTestSupport.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "RowBitmap.h"

using namespace bitmaptest;

namespace {

// A 24-bit destination of one colour; rows are allocations of their own, so
// the sanitizer sees a write past a row.
constexpr uint32_t Background = 0x00C0FFEE;

void Fill(TRowBitmap& b, uint32_t color)
{
    for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x)
            b.Set(x, y, color);
}

struct TTransform {
    const char* What;
    TFloatPoint Origin;
    TFloatPoint XAxis;
    TFloatPoint YAxis;
};

TTransform Rotation(const char* what, float degrees, float scale, TFloatPoint origin)
{
    const float a = degrees * 3.14159265f / 180;
    return {what, origin, {scale * std::cos(a), scale * std::sin(a)}, {-scale * std::sin(a), scale * std::cos(a)}};
}

// Where a destination pixel's centre lies in the source, in continuous
// coordinates (pixel x covers x to x + 1), computed in double.
void SourceOf(const TTransform& t, int32_t x, int32_t y, double& sx, double& sy)
{
    const double dx = x + 0.5 - t.Origin.X, dy = y + 0.5 - t.Origin.Y;
    const double det = double(t.XAxis.X) * t.YAxis.Y - double(t.YAxis.X) * t.XAxis.Y;
    sx = (dx * t.YAxis.Y - dy * t.YAxis.X) / det;
    sy = (dy * t.XAxis.X - dx * t.XAxis.Y) / det;
}

}  // namespace

TEST(BilinearDrawer, TheIdentityCopiesEveryPixel)
{
    TRowBitmap source(21, 13, PixelFormatR8G8B8);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 21; ++x)
            source.Set(x, y, PositionColor(x, y) & 0xFFFFFF);
    TRowBitmap target(21, 13, PixelFormatR8G8B8);
    auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
    drawer->SetImage(source, false);
    drawer->SetTransform({0, 0, 21, 13}, {0, 0}, {1, 0}, {0, 1});
    ASSERT_TRUE(drawer->Ready());
    EXPECT_EQ(drawer->StepX(), (TFixedPoint{65536, 0}));
    EXPECT_EQ(drawer->StepY(), (TFixedPoint{0, 65536}));
    EXPECT_EQ(drawer->WorkingArea(), (TRect{0, 0, 21, 13}));
    drawer->Draw(target);
    EXPECT_EQ(target.Colors(), source.Colors());

    // The tile covering columns and rows that have both neighbours is of
    // the opaque path; the tiles holding the last column or row test their
    // pixels.
    ASSERT_EQ(drawer->TileRowCount(), 2);
    const std::vector<TMarkerLine>& lines = drawer->MarkerLines();
    ASSERT_EQ(lines[0].Count, 3);
    EXPECT_EQ(lines[0].Tiles[0].Kind, TileOpaqueInner);
    EXPECT_EQ(lines[0].Tiles[1].Kind, TileOpaqueInner);
    EXPECT_EQ(lines[0].Tiles[2].Kind, TileEdge);
    EXPECT_EQ(lines[0].Tiles[2].Rect, (TRect{16, 0, 21, 8}));
    EXPECT_EQ(lines[1].Tiles[0].Kind, TileEdge);
    // Drawing again gives the same.
    drawer->Draw(target);
    EXPECT_EQ(target.Colors(), source.Colors());
}

TEST(BilinearDrawer, ExactlyThePixelsWhoseCentresFallInThePictureAreDrawn)
{
    const TTransform transforms[] = {
        {"a shift by fractions", {5.3f, 2.8f}, {1, 0}, {0, 1}},
        {"four times larger, off the grid", {-3.7f, 6.1f}, {4, 0}, {0, 4}},
        {"mirrored", {60, 50}, {-1.5f, 0}, {0, -1.25f}},
        Rotation("turned 10 degrees", 10, 1, {12, 3}),
        Rotation("turned 45 degrees and larger", 45, 3.5f, {40, -5}),
        Rotation("turned 100 degrees and smaller", 100, 0.4f, {30, 30}),
        Rotation("turned -33 degrees, nine times larger", -33, 9, {-20, 20}),
        {"sheared", {10, 10}, {1.2f, 0.3f}, {0.9f, 1.1f}},
    };
    // The source is of rows of their own: a read past a row or beyond the
    // last row is seen by the sanitizer.
    TRowBitmap source(17, 11, PixelFormatR8G8B8);
    Fill(source, 0x00102030);
    for (const TTransform& t : transforms) {
        TRowBitmap target(70, 60, PixelFormatR8G8B8);
        Fill(target, Background);
        auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
        drawer->SetImage(source, false);
        drawer->SetTransform({0, 0, 70, 60}, t.Origin, t.XAxis, t.YAxis);
        drawer->Draw(target);
        int drawn = 0;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 70; ++x) {
                double sx, sy;
                SourceOf(t, x, y, sx, sy);
                const double e = 1e-3;
                const bool inside = sx >= e && sx <= 17 - e && sy >= e && sy <= 11 - e;
                const bool outside = sx < -e || sx > 17 + e || sy < -e || sy > 11 + e;
                const uint32_t c = target.At(x, y);
                if (inside) {
                    EXPECT_EQ(c, 0x00102030u) << t.What << " (" << x << ", " << y << ")";
                    ++drawn;
                }
                if (outside) {
                    EXPECT_EQ(c, Background) << t.What << " (" << x << ", " << y << ")";
                }
            }
        EXPECT_GT(drawn, 0) << t.What;
    }
}

TEST(BilinearDrawer, SamplesMixTheFourNeighboursAndClampAtTheEdges)
{
    // A ramp of 40 per column, twice as large: the pixel centres fall at a
    // quarter and three quarters between source centres.
    TRowBitmap source(4, 2, PixelFormatR8G8B8);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            source.Set(x, y, uint32_t(40 * x + 10));
    TRowBitmap target(8, 4, PixelFormatR8G8B8);
    auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
    drawer->SetImage(source, false);
    drawer->SetTransform({0, 0, 8, 4}, {0, 0}, {2, 0}, {0, 2});
    drawer->Draw(target);
    // Column 0 samples left of the first centre (clamped); columns 1 to 6
    // step by 20; column 7 right of the last centre.
    const uint32_t expected[8] = {10, 20, 40, 60, 80, 100, 120, 130};
    for (int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(target.At(x, 1) & 0xFF, expected[x]) << x;
}

TEST(BilinearDrawer, OpacityBlendsInnerAndEdgeTilesByTheirOwnRounding)
{
    TRowBitmap source(16, 16, PixelFormatR8G8B8);
    Fill(source, 0x00656565);  // 101
    struct TCase {
        uint8_t Opacity;
        uint32_t Inner;  // pixel (0, 0), in an inner tile
        uint32_t Edge;   // pixel (8, 0), in the tile of the last column
    } cases[] = {
        {255, 0x656565, 0x656565},
        // 200 + ((101 - 200) * 128) shr 8 = 150; 200 + (-99 * 128) / 256 = 151.
        {128, 0x969696, 0x979797},
        {0, 0xC8C8C8, 0xC8C8C8},
    };
    for (const TCase& c : cases) {
        TRowBitmap target(16, 16, PixelFormatR8G8B8);
        Fill(target, 0x00C8C8C8);  // 200
        auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
        drawer->Opacity = c.Opacity;
        drawer->SetImage(source, false);
        drawer->SetTransform({0, 0, 16, 16}, {0, 0}, {1, 0}, {0, 1});
        EXPECT_EQ(drawer->MarkerLines()[0].Tiles[0].Kind, c.Opacity == 255 ? TileOpaqueInner : TileInner);
        EXPECT_EQ(drawer->MarkerLines()[0].Tiles[1].Kind, TileEdge);
        drawer->Draw(target);
        EXPECT_EQ(target.At(0, 0), c.Inner) << int(c.Opacity);
        EXPECT_EQ(target.At(8, 0), c.Edge) << int(c.Opacity);
    }
}

TEST(BilinearDrawer, AlphaOfAThirtyTwoBitPictureBlendsWithTheOpacity)
{
    struct TCase {
        uint8_t Alpha;
        uint8_t Opacity;
        uint32_t Result;  // from 200 towards 100
    } cases[] = {
        {255, 255, 0x646464},
        {0, 255, 0xC8C8C8},
        {128, 255, 0x969696},  // 200 + (-100 * 128) shr 8
        {255, 128, 0x969696},
        {128, 128, 0xAFAFAF},  // a' = 64: 200 - 25
        {0, 128, 0xC8C8C8},
        {255, 0, 0xC8C8C8},
    };
    for (const TCase& c : cases) {
        TRowBitmap source(16, 16, PixelFormatA8R8G8B8);
        Fill(source, (uint32_t(c.Alpha) << 24) | 0x646464);
        TRowBitmap target(16, 16, PixelFormatR8G8B8);
        Fill(target, 0x00C8C8C8);
        auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
        drawer->Opacity = c.Opacity;
        drawer->SetImage(source, false);
        drawer->SetTransform({0, 0, 16, 16}, {0, 0}, {1, 0}, {0, 1});
        drawer->Draw(target);
        EXPECT_EQ(target.At(0, 0), c.Result) << int(c.Alpha) << " " << int(c.Opacity);  // inner
        EXPECT_EQ(target.At(15, 7), c.Result) << int(c.Alpha) << " " << int(c.Opacity);  // edge
    }
}

TEST(BilinearDrawer, TheClipBoundsWhatIsDrawnAndChecksItsDestination)
{
    TRowBitmap source(10, 10, PixelFormatR8G8B8);
    Fill(source, 0x00010203);
    TRowBitmap target(20, 20, PixelFormatR8G8B8);
    Fill(target, Background);
    auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
    drawer->SetImage(source, false);
    drawer->SetTransform({3, 4, 9, 30}, {0, 0}, {2, 0}, {0, 2});
    EXPECT_EQ(drawer->WorkingArea(), (TRect{3, 4, 9, 20}));
    drawer->Draw(target);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            EXPECT_EQ(target.At(x, y), x >= 3 && x < 9 && y >= 4 ? 0x010203u : Background) << x << "," << y;

    // A destination smaller than the working area, or not of 24 bits.
    TRowBitmap small(8, 20, PixelFormatR8G8B8);
    EXPECT_THROW(drawer->Draw(small), EAbort);
    TRowBitmap argb(20, 20, PixelFormatA8R8G8B8);
    EXPECT_THROW(drawer->Draw(argb), EAbort);
}

TEST(BilinearDrawer, NothingIsDrawnForParallelAxesOrAPictureOfAnotherFormat)
{
    TRowBitmap source(10, 10, PixelFormatR8G8B8);
    TRowBitmap target(10, 10, PixelFormatR8G8B8);
    Fill(target, Background);
    auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
    drawer->SetImage(source, false);
    drawer->SetTransform({0, 0, 10, 10}, {0, 0}, {1, 1}, {2, 2});
    EXPECT_TRUE(drawer->MarkerLines().empty());
    drawer->Draw(target);
    EXPECT_EQ(target.At(5, 5), Background);

    TRowBitmap r565(4, 4, PixelFormatR5G6B5);
    EXPECT_EQ(AbortText([&] { drawer->SetImage(r565, false); }).find(UnsupportedPixelFormatText) !=
                  std::string::npos,
              true);
    // An owned picture is freed when the next one comes, and with the drawer.
    drawer->SetImage(CreateSysBitmap(3, 3, PixelFormatA8R8G8B8), true);
    drawer->SetImage(CreateSysBitmap(3, 3, PixelFormatR8G8B8), true);
}
