#include "YalLib2/Yal_Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/RowBitmap.h"
#include "support/LoadModeGuard.h"
#include "support/TestSupport.h"

using namespace bitmaptest;

namespace {

// A one-byte bitmap whose rows are separate allocations (the sanitizer sees
// any read past a row), painted from the bytes row after row.
std::unique_ptr<TRowBitmap> Mask(int32_t w, int32_t h, const std::vector<uint8_t>& bytes = {})
{
    std::vector<uint32_t> colors(bytes.begin(), bytes.end());
    return std::make_unique<TRowBitmap>(w, h, PixelFormatA8, colors);
}

std::vector<uint8_t> Bytes(const TRowBitmap& b)
{
    std::vector<uint8_t> all;
    for (uint32_t c : b.Colors())
        all.push_back(uint8_t(c));
    return all;
}

std::vector<uint8_t> Row(const TRowBitmap& b, int32_t y)
{
    std::vector<uint8_t> row;
    for (int32_t x = 0; x < b->Width(); ++x)
        row.push_back(uint8_t(b.At(x, y)));
    return row;
}

// The rescaling as its definition gives it, one output pixel at a time and
// the vertical pass column by column, to hold the unit's row-wise vertical
// pass to the same results bit for bit.
std::vector<uint8_t> ResampledByDefinition(const TRowBitmap& source, int32_t dw, int32_t dh,
                                           TResampleFilterProc filter, float support, float scale)
{
    struct TTap {
        int32_t Index;
        float Weight;
    };
    auto taps = [&](int32_t n, int32_t m) {
        std::vector<std::vector<TTap>> lists(static_cast<size_t>(m));
        const float width = scale < 1.0f ? support / scale : support;
        for (int32_t i = 0; i < m; ++i) {
            const float c = float(i) / scale;
            for (auto j = int64_t(std::floor(c - width)); j <= int64_t(std::ceil(c + width)); ++j) {
                const float w = scale < 1.0f ? filter((c - float(j)) * scale) * scale : filter(c - float(j));
                if (w == 0.0f)
                    continue;
                int64_t k = j < 0 ? -j : j >= n ? 2 * int64_t(n) - j - 1 : j;
                k = std::clamp<int64_t>(k, 0, n - 1);
                lists[size_t(i)].push_back({int32_t(k), w});
            }
        }
        return lists;
    };
    const int32_t sw = source->Width();
    const int32_t sh = source->Height();
    const auto columns = taps(sw, dw);
    std::vector<uint16_t> inter(size_t(dw) * size_t(sh));
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < dw; ++x) {
            float sum = 0;
            for (const TTap& t : columns[size_t(x)])
                sum += t.Weight * float(uint8_t(source.At(t.Index, y)));
            inter[size_t(y) * size_t(dw) + size_t(x)] =
                uint16_t(std::nearbyint(std::clamp(sum, 0.0f, 255.0f) * IntermediateScale));
        }
    const auto rows = taps(sh, dh);
    std::vector<uint8_t> out(size_t(dw) * size_t(dh));
    for (int32_t x = 0; x < dw; ++x)
        for (int32_t y = 0; y < dh; ++y) {
            float sum = 0;
            for (const TTap& t : rows[size_t(y)])
                sum += t.Weight * float(inter[size_t(t.Index) * size_t(dw) + size_t(x)]);
            out[size_t(y) * size_t(dw) + size_t(x)] =
                uint8_t(std::nearbyint(std::clamp(sum, 0.0f, 65535.0f) / 257.0f));
        }
    return out;
}

// Scattered bytes with some flat runs, as masks have.
std::vector<uint8_t> ScatteredBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    uint32_t v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        bytes[i] = (v >> 28) < 4 ? 255 : (v >> 28) < 8 ? 0 : uint8_t(v >> 20);
    }
    return bytes;
}

}  // namespace

TEST(Resample, FilterTableHoldsTheSevenFiltersWithTheirSupportsAndShapes)
{
    const char* names[] = {"Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell"};
    const float supports[] = {0.5f, 1, 1, 1.5f, 2, 3, 2};
    for (size_t i = 0; i < ResampleFilters.size(); ++i) {
        const TResampleFilterEntry& e = ResampleFilters[i];
        EXPECT_STREQ(e.Name, names[i]);
        EXPECT_EQ(e.Support, supports[i]) << e.Name;
        // Nothing at or beyond the support, on either side.
        for (float x : {e.Support, e.Support + 0.25f, e.Support + 7.0f})
            if (i != 0) {
                EXPECT_EQ(e.Filter(x), 0.0f) << e.Name << " at " << x;
                EXPECT_EQ(e.Filter(-x), 0.0f) << e.Name << " at " << -x;
            }
    }
    struct TValue {
        TResampleFilterProc Filter;
        float X;
        float Expected;
    };
    const TValue values[] = {
        // The box is open on the left, closed on the right.
        {BoxFilter, -0.5f, 0},      {BoxFilter, 0.5f, 1},         {BoxFilter, 0.0f, 1},
        {BoxFilter, 0.51f, 0},      {TriangleFilter, 0.25f, 0.75f}, {TriangleFilter, -0.25f, 0.75f},
        {HermiteFilter, 0.5f, 0.5f}, {HermiteFilter, 0.0f, 1},      {BellFilter, 0.0f, 0.75f},
        {BellFilter, 1.0f, 0.125f}, {SplineFilter, 0.0f, 2.0f / 3}, {SplineFilter, 1.0f, 1.0f / 6},
        {SplineFilter, -1.5f, 0.125f / 6}, {Lanczos3Filter, 0.0f, 1}, {Lanczos3Filter, 1.0f, 0},
        {MitchellFilter, 0.0f, 16.0f / 18}, {MitchellFilter, 1.0f, 1.0f / 18},
    };
    for (const TValue& v : values)
        EXPECT_NEAR(v.Filter(v.X), v.Expected, 1e-6f) << v.X;
    // The negative lobes of Lanczos3 and Mitchell.
    EXPECT_LT(Lanczos3Filter(1.5f), 0.0f);
    EXPECT_LT(MitchellFilter(1.5f), 0.0f);
}

TEST(Resample, ScaleOneWithTheSplineBlursOneSixthTwoThirdsOneSixthMirroringAtTheEdges)
{
    // Columns of one value each: only the horizontal weights show. On the
    // left the missing neighbour -1 is the pixel 1 (here 0); on the right
    // the missing neighbour n is the edge pixel itself.
    struct TCase {
        std::vector<uint8_t> Row;
        std::vector<uint8_t> Expected;
    };
    const TCase cases[] = {
        {{255, 0, 0, 0, 0}, {170, 42, 0, 0, 0}},
        {{0, 0, 0, 0, 255}, {0, 0, 0, 42, 212}},
        {{0, 0, 255, 0, 0}, {0, 42, 170, 42, 0}},
        {{90, 90, 90, 90, 90}, {90, 90, 90, 90, 90}},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> bytes;
        for (int y = 0; y < 3; ++y)
            bytes.insert(bytes.end(), c.Row.begin(), c.Row.end());
        auto source = Mask(5, 3, bytes);
        auto target = Mask(5, 3);
        Resample(*source, *target, SplineFilter, SplineSupport, 1.0f, nullptr, {});
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(Row(*target, y), c.Expected) << "row " << y << " of " << int(c.Row[0]);
    }
}

TEST(Resample, MatchesThePixelByPixelDefinitionForEveryFilterAndScale)
{
    auto source = Mask(37, 23, ScatteredBytes(37 * 23, 7));
    struct TCase {
        float Scale;
        int32_t W, H;
    };
    // The shadow blur's reduction and enlargement, scale 1, and sizes that
    // are not the source size times the scale.
    const TCase cases[] = {{0.25f, 10, 6}, {1.0f / 3, 13, 8}, {4.0f, 148, 92}, {1.0f, 37, 23}, {2.5f, 50, 71}};
    for (const TResampleFilterEntry& filter : ResampleFilters)
        for (const TCase& c : cases) {
            auto target = Mask(c.W, c.H);
            Resample(*source, *target, filter.Filter, filter.Support, c.Scale, nullptr, {});
            EXPECT_EQ(Bytes(*target), ResampledByDefinition(*source, c.W, c.H, filter.Filter, filter.Support, c.Scale))
                << filter.Name << " at scale " << c.Scale;
        }
}

TEST(Resample, SourcesOfOnePixelWidthOrHeightFailAndLeaveTheDestination)
{
    for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        auto source = Mask(w, h, std::vector<uint8_t>(size_t(w * h), 200));
        auto target = Mask(4, 4, std::vector<uint8_t>(16, 7));
        EXPECT_EQ(RaisedMessage<Exception>(
                      [&] { Resample(*source, *target, SplineFilter, SplineSupport, 1.0f, nullptr, {}); }),
                  SourceTooSmallError)
            << w << " x " << h;
        EXPECT_EQ(Bytes(*target), std::vector<uint8_t>(16, 7));
    }
    // Two by two is enough.
    auto source = Mask(2, 2, {10, 20, 30, 40});
    auto target = Mask(2, 2);
    Resample(*source, *target, TriangleFilter, 1.0f, 1.0f, nullptr, {});
    EXPECT_EQ(Bytes(*target), std::vector<uint8_t>({10, 20, 30, 40}));
}

TEST(Resample, SourcesSmallerThanTheFilterReadOnlyTheirOwnPixels)
{
    // Shrinking 2 x 2 by a quarter reaches 8 pixels to each side, enlarging
    // it eightfold 2 pixels past the far edge: both mirror beyond the other
    // edge and are held inside the source (rows of their own allocation, so
    // a stray read is a sanitizer report). A flat source stays flat.
    auto source = Mask(2, 2, {200, 200, 200, 200});
    for (auto [scale, size] : {std::pair{0.25f, 1}, std::pair{8.0f, 16}, std::pair{0.1f, 3}}) {
        auto target = Mask(size, size);
        Resample(*source, *target, SplineFilter, SplineSupport, scale, nullptr, {});
        for (uint8_t v : Bytes(*target))
            EXPECT_NEAR(v, 200, 3) << "scale " << scale;
    }
}

TEST(Resample, TheToneTableMapsTheSumScaledTo4095)
{
    // A flat 255 gives the 16-bit sum 65525 (255 x 256.96078, rounded),
    // which is table index 4094, not 4095.
    auto source = Mask(4, 4, std::vector<uint8_t>(16, 255));
    std::vector<uint8_t> table(ResampleTableSize, 0);
    table[4094] = 77;
    auto target = Mask(4, 4);
    Resample(*source, *target, SplineFilter, SplineSupport, 1.0f, nullptr, table);
    EXPECT_EQ(Bytes(*target), std::vector<uint8_t>(16, 77));

    // A table of zeros blanks any source.
    auto scattered = Mask(9, 7, ScatteredBytes(63, 3));
    auto blank = Mask(18, 14, std::vector<uint8_t>(18 * 14, 9));
    Resample(*scattered, *blank, SplineFilter, SplineSupport, 2.0f, nullptr, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(Bytes(*blank), std::vector<uint8_t>(18 * 14, 0));

    // Any other table length is a caller's fault.
    EXPECT_NE(AbortText([&] {
                  Resample(*source, *target, SplineFilter, SplineSupport, 1.0f, nullptr, std::vector<uint8_t>(256));
              }),
              "");
}

TEST(Resample, SumsBeyondTheByteRangeAreClampedNotWrapped)
{
    // Lanczos3 enlarging a step overshoots above 255 on the bright side and
    // below 0 on the dark side; stored unclamped either would wrap around.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x)
            bytes.push_back(x < 6 ? 255 : 0);
    auto source = Mask(12, 4, bytes);
    auto target = Mask(24, 8);
    Resample(*source, *target, Lanczos3Filter, 3.0f, 2.0f, nullptr, {});
    // Wrapped, the overshoot would read as a dark pixel on the bright side
    // (about 25) and the undershoot as a bright one on the dark side; the
    // ringing itself stays small.
    for (int32_t y = 0; y < 8; ++y) {
        const std::vector<uint8_t> row = Row(*target, y);
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_GE(row[size_t(x)], 240) << x << ", " << y;
        for (int32_t x = 13; x < 24; ++x)
            EXPECT_LE(row[size_t(x)], 15) << x << ", " << y;
    }
    // Where the sum overshoots most (1.105 x 255 on even rows), the clamp
    // gives the full level.
    EXPECT_EQ(Row(*target, 0)[9], 255);
    EXPECT_EQ(Row(*target, 0)[12], 0);
}

TEST(Resample, AStoppedLoadEndsAtOnceWithoutWriting)
{
    TLoadModeGuard stop(LoadModeStop);
    auto source = Mask(8, 8, ScatteredBytes(64, 5));
    auto target = Mask(4, 4, std::vector<uint8_t>(16, 33));
    Resample(*source, *target, SplineFilter, SplineSupport, 0.5f, nullptr, {});
    EXPECT_EQ(Bytes(*target), std::vector<uint8_t>(16, 33));
}

TEST(Resample, RejectsBitmapsOfOtherThanOneBytePerPixelAndBadScales)
{
    TRowBitmap wide(4, 4, PixelFormatA8R8G8B8);
    auto mask = Mask(4, 4);
    EXPECT_NE(AbortText([&] { Resample(wide, *mask, SplineFilter, SplineSupport, 1.0f, nullptr, {}); }), "");
    EXPECT_NE(AbortText([&] { Resample(*mask, wide, SplineFilter, SplineSupport, 1.0f, nullptr, {}); }), "");
    for (float scale : {0.0f, -1.0f, INFINITY, NAN})
        EXPECT_NE(AbortText([&] { Resample(*mask, *mask, SplineFilter, SplineSupport, scale, nullptr, {}); }), "")
            << scale;
}
