#include "YalLib2/Yal_Curves.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// A point list in the stream format: the 16-bit big-endian count, then x
// and y of each point.
std::string PointList(const std::vector<TCurvePoint>& points, int32_t count = -1)
{
    std::string bytes;
    auto put16 = [&](int32_t v) {
        bytes.push_back(char((v >> 8) & 0xFF));
        bytes.push_back(char(v & 0xFF));
    };
    put16(count < 0 ? int32_t(points.size()) : count);
    for (const TCurvePoint& p : points) {
        put16(p.X);
        put16(p.Y);
    }
    return bytes;
}

bool Load(TCurvesData& curve, const std::string& bytes)
{
    auto stream = MakeOwned<TStringStream>(bytes);
    return curve.LoadFromStream(*stream);
}

bool IsIdentity(const TCurvesData& curve)
{
    for (int i = 0; i < 256; ++i)
        if (curve.GetValue(uint8_t(i)) != i)
            return false;
    return true;
}

}  // namespace

TEST(Curves, TheTenPresetsCarryTheirNamesAndPoints)
{
    struct TPreset {
        const char* Name;
        std::vector<TCurvePoint> Points;
    };
    const TPreset presets[] = {
        {"Linear", {{0, 0}, {255, 255}}},
        {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
        {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
        {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
        {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
        {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
        {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
        {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
        {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
        {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
    };
    ASSERT_EQ(ShadowSpreadPresets().size(), std::size(presets));
    for (int32_t i = 0; i < CurvePresetCount; ++i) {
        const TPreset& p = presets[i];
        // The preset string: the name's 32-bit little-endian length and
        // bytes, then the point list.
        const std::string name = p.Name;
        std::string expected = {char(name.size()), 0, 0, 0};
        expected += name + PointList(p.Points);
        EXPECT_EQ(ShadowSpreadPresets()[size_t(i)], expected) << p.Name;

        TCurvesData curve;
        curve.LoadPreset(i);
        EXPECT_EQ(curve.PresetIndex(), i);
        EXPECT_EQ(curve.Name(), p.Name);
        EXPECT_EQ(curve.FirstPoint(), p.Points.front()) << p.Name;
        EXPECT_EQ(curve.LastPoint(), p.Points.back()) << p.Name;
        EXPECT_EQ(curve.Points(), std::vector<TCurvePoint>(p.Points.begin() + 1, p.Points.end() - 1)) << p.Name;
        // The curve passes through every point, holds the first level
        // before the first point and the last from the last point on.
        for (const TCurvePoint& point : p.Points)
            EXPECT_EQ(curve.GetValue(uint8_t(point.X)), point.Y) << p.Name << " at " << point.X;
        for (int x = 0; x < p.Points.front().X; ++x)
            EXPECT_EQ(curve.GetValue(uint8_t(x)), p.Points.front().Y) << p.Name;
        for (int x = p.Points.back().X; x < 256; ++x)
            EXPECT_EQ(curve.GetValue(uint8_t(x)), p.Points.back().Y) << p.Name;
    }
}

TEST(Curves, TheConeIsBrightestAtHalfCoverageAndSmoothBetween)
{
    TCurvesData curve;
    curve.LoadPreset(1);
    EXPECT_EQ(curve.GetValue(0), 0);
    EXPECT_EQ(curve.GetValue(128), 255);
    EXPECT_EQ(curve.GetValue(255), 0);
    // Rising to the peak, falling after it, in small steps: the spline, not
    // a staircase or a gap left at a level nobody plotted.
    for (int x = 1; x <= 128; ++x) {
        EXPECT_GE(curve.GetValue(uint8_t(x)), curve.GetValue(uint8_t(x - 1))) << x;
        EXPECT_LE(curve.GetValue(uint8_t(x)) - curve.GetValue(uint8_t(x - 1)), 4) << x;
    }
    for (int x = 129; x < 256; ++x) {
        EXPECT_LE(curve.GetValue(uint8_t(x)), curve.GetValue(uint8_t(x - 1))) << x;
        EXPECT_LE(curve.GetValue(uint8_t(x - 1)) - curve.GetValue(uint8_t(x)), 4) << x;
    }
    // The Catmull-Rom segment bulges above the straight line (which gives
    // 127 at 64): its tangent at the peak is level.
    EXPECT_NEAR(curve.GetValue(64), 162, 2);
}

TEST(Curves, BadPointListsLeaveTheIdentity)
{
    const std::vector<TCurvePoint> three = {{0, 0}, {100, 30}, {255, 255}};
    struct TCase {
        const char* What;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"one point", PointList({{0, 0}})},
        {"256 points", PointList(std::vector<TCurvePoint>(256, TCurvePoint{5, 5}))},
        {"a first point past 255", PointList({{256, 0}, {255, 255}})},
        {"a middle point past 255", PointList({{0, 0}, {10, 300}, {255, 255}})},
        {"a last point past 255", PointList({{0, 0}, {255, 256}})},
        {"a count above the points", PointList(three, 4)},
        {"a stream cut inside a point", PointList(three).substr(0, 9)},
        {"no count at all", std::string(1, '\0')},
    };
    for (const TCase& c : cases) {
        TCurvesData curve;
        ASSERT_TRUE(Load(curve, PointList(three)));
        ASSERT_FALSE(IsIdentity(curve));
        EXPECT_FALSE(Load(curve, c.Bytes)) << c.What;
        EXPECT_TRUE(IsIdentity(curve)) << c.What;
        EXPECT_EQ(curve.FirstPoint(), (TCurvePoint{0, 0})) << c.What;
        EXPECT_EQ(curve.LastPoint(), (TCurvePoint{255, 255})) << c.What;
        EXPECT_TRUE(curve.Points().empty()) << c.What;
    }
}

TEST(Curves, AMiddlePointAtTheXOfTheOneBeforeIsDropped)
{
    TCurvesData curve;
    ASSERT_TRUE(Load(curve, PointList({{0, 0}, {100, 50}, {100, 200}, {255, 255}})));
    // Both stay in the list read, but only the first is plotted.
    EXPECT_EQ(curve.Points().size(), 2u);
    EXPECT_EQ(curve.GetValue(100), 50);
}

TEST(Curves, ABadPresetIndexGivesTheIdentityCurve)
{
    for (int32_t index : {-1, 10, 1000}) {
        TCurvesData curve;
        curve.LoadPreset(1);
        curve.LoadPreset(index);
        EXPECT_EQ(curve.PresetIndex(), NoCurvePreset) << index;
        EXPECT_EQ(curve.Name(), "") << index;
        EXPECT_TRUE(IsIdentity(curve)) << index;
        // Computing again (as the blur does) keeps it.
        curve.Compute();
        EXPECT_TRUE(IsIdentity(curve)) << index;
    }
}

TEST(Curves, ReadCurveNameTakesTheLengthAndBytesAndRefusesTooLongNames)
{
    auto good = MakeOwned<TStringStream>(std::string("\x04\0\0\0RingX", 9));
    std::string name;
    EXPECT_TRUE(ReadCurveName(*good, name));
    EXPECT_EQ(name, "Ring");
    EXPECT_EQ(good->GetPosition(), 8);

    // 1,000,000 is one more than a name may have; a short stream fails too.
    auto tooLong = MakeOwned<TStringStream>(std::string("\x40\x42\x0F\0", 4) + std::string(16, 'a'));
    EXPECT_FALSE(ReadCurveName(*tooLong, name));
    auto shortName = MakeOwned<TStringStream>(std::string("\x08\0\0\0abc", 7));
    EXPECT_FALSE(ReadCurveName(*shortName, name));
    auto negative = MakeOwned<TStringStream>(std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_FALSE(ReadCurveName(*negative, name));
    EXPECT_EQ(name, "Ring");
}
