/*
 * Turns a short list of points into a 256-entry level table, and builds the preset point lists as
 * strings in the stream format, so that presets and outside data go through the same reader.
 * Loading runs ReadPoints and then Compute, which calls PlotSegment for each pair of neighbours
 * and afterwards overwrites the ends and the points themselves. Points enter a curve only through
 * ReadPoints, which checks their range, or through Reset; the table writes depend on that, because
 * a point's x is used as an index.
 */
#include "YalLib2/Yal_Curves.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "KivLib/zuExceptions.h"

namespace {

struct TPresetDef {
    const char* Name;
    std::vector<TCurvePoint> Points;
};

void AppendBigEndian16(std::string& text, int32_t value)
{
    text.push_back(static_cast<char>((value >> 8) & 0xFF));
    text.push_back(static_cast<char>(value & 0xFF));
}

// The name length goes low byte first, the count and coordinates high byte first, because the two
// readers expect that mix. "Linear" becomes 06 00 00 00, its six letters, 00 02, then 00 00 00 00
// and 00 FF 00 FF.
std::string MakePresetString(const TPresetDef& preset)
{
    const std::string name = preset.Name;
    const auto length = static_cast<uint32_t>(name.size());
    std::string text;
    for (int shift = 0; shift < 32; shift += 8)
        text.push_back(static_cast<char>((length >> shift) & 0xFF));
    text += name;
    AppendBigEndian16(text, static_cast<int32_t>(preset.Points.size()));
    for (const TCurvePoint& p : preset.Points) {
        AppendBigEndian16(text, p.X);
        AppendBigEndian16(text, p.Y);
    }
    return text;
}

// A big-endian 16-bit value; raises EStreamReadError on a short stream.
int32_t ReadBigEndian16(TStream& stream)
{
    // Two statements fix the order of the reads; within one expression C++ would leave the order
    // of the calls open.
    const uint8_t high = stream.ReadByte();
    const uint8_t low = stream.ReadByte();
    return (int32_t(high) << 8) | low;
}

TCurvePoint ReadPoint(TStream& stream)
{
    TCurvePoint p;
    p.X = ReadBigEndian16(stream);
    p.Y = ReadBigEndian16(stream);
    return p;
}

// Clamping comes before the cast, since converting a double outside the range of uint8_t is
// undefined, and a spline can swing past its points.
uint8_t ClampLevel(double v)
{
    return static_cast<uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
}

// The Catmull-Rom basis and the forward-difference step of the plot.
constexpr double CatmullRomBasis[4][4] = {
    {-0.5, 1.5, -1.5, 0.5},
    {1.0, -2.5, 2.0, -0.5},
    {-0.5, 0.0, 0.5, 0.0},
    {0.0, 1.0, 0.0, 0.0},
};
// PlotStep times PlotSteps must stay 1, so that a segment runs from t = 0 at p2 to t = 1 at p3;
// change them together.
constexpr double PlotStep = 0.001;
constexpr int32_t PlotSteps = 1000;

}  // namespace

bool IsValidCurvePoint(const TCurvePoint& point)
{
    return point.X >= 0 && point.X <= 255 && point.Y >= 0 && point.Y <= 255;
}

const std::array<std::string, CurvePresetCount>& ShadowSpreadPresets()
{
    // Built once, on the first call. An entry's position is its preset index, so reordering the
    // list changes what a stored index selects.
    static const std::array<std::string, CurvePresetCount> presets = [] {
        const TPresetDef defs[CurvePresetCount] = {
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
        std::array<std::string, CurvePresetCount> result;
        for (int32_t i = 0; i < CurvePresetCount; ++i)
            result[i] = MakePresetString(defs[i]);
        return result;
    }();
    return presets;
}

bool ReadCurveName(TStream& stream, std::string& name)
{
    try {
        // The length is checked before the string is allocated, so a damaged value cannot request
        // a huge block. The caller's name changes only after a full read.
        const int32_t length = stream.ReadInteger();
        if (length < 0 || length > CurveNameLimit)
            return false;
        std::string text(size_t(length), '\0');
        if (length > 0 && stream.ReadAnsiChars(text, 1, length) != length)
            return false;
        name = std::move(text);
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

TCurvesData::TCurvesData()
{
    Reset();
}

void TCurvesData::Reset()
{
    FFirstPoint = {0, 0};
    FLastPoint = {255, 255};
    FPoints.clear();
    for (int32_t i = 0; i < 256; ++i)
        FTable[i] = static_cast<uint8_t>(i);
}

// Fields are overwritten as they are read, so a false result or a stream exception can leave a
// mixture of old and new points; LoadFromStream clears that with Reset.
bool TCurvesData::ReadPoints(TStream& stream)
{
    const int32_t count = ReadBigEndian16(stream);
    if (count < CurveMinPoints || count > CurveMaxPoints)
        return false;
    FFirstPoint = ReadPoint(stream);
    if (!IsValidCurvePoint(FFirstPoint))
        return false;
    FPoints.clear();
    // The count includes both end points: the Gaussian preset's 6 reads four middle points here.
    // The minimum of 2 keeps the limit from going negative.
    for (int32_t i = 0; i < count - 2; ++i) {
        const TCurvePoint p = ReadPoint(stream);
        if (!IsValidCurvePoint(p))
            return false;
        FPoints.push_back(p);
    }
    FLastPoint = ReadPoint(stream);
    return IsValidCurvePoint(FLastPoint);
}

bool TCurvesData::LoadFromStream(TStream& stream)
{
    bool loaded = false;
    try {
        loaded = ReadPoints(stream);
    } catch (const EStreamError&) {
        loaded = false;
    }
    if (!loaded) {
        Reset();
        return false;
    }
    Compute();
    return true;
}

void TCurvesData::LoadPreset(int32_t index)
{
    if (index < 0 || index >= CurvePresetCount) {
        FPresetIndex = NoCurvePreset;
        FName.clear();
        Reset();
        return;
    }
    auto stream = MakeOwned<TStringStream>(ShadowSpreadPresets()[index]);
    std::string name;
    // Reading the name also moves the stream on to the point count, so it has to happen before
    // LoadFromStream.
    if (ReadCurveName(*stream, name))
        FName = std::move(name);
    LoadFromStream(*stream);
    FPresetIndex = index;
}

void TCurvesData::Compute()
{
    std::vector<TCurvePoint> list;
    list.reserve(FPoints.size() + 2);
    list.push_back(FFirstPoint);
    // Middle x values 50, 50, 80 keep the first 50 and the 80. The last point is added without
    // this test; where it shares an x with its neighbour its y wins, as the final loop writes in
    // list order.
    for (const TCurvePoint& p : FPoints)
        if (p.X != list.back().X)
            list.push_back(p);
    list.push_back(FLastPoint);

    const auto count = static_cast<int32_t>(list.size());
    // A segment needs a control point on either side, so the end points are used twice. With three
    // points, k = 0 passes points 0, 0, 1, 2 and k = 1 passes 0, 1, 2, 2.
    for (int32_t k = 0; k + 1 < count; ++k)
        PlotSegment(list[std::max(k - 1, 0)], list[k], list[k + 1], list[std::min(k + 2, count - 1)]);

    // These fills must follow the plotting, because the spline can run past the end points in x
    // and write there. With "Cove - Deep", level 0 takes 63 and levels 192 to 255 take 255.
    for (int32_t i = 0; i < FFirstPoint.X; ++i)
        FTable[i] = static_cast<uint8_t>(FFirstPoint.Y);
    for (int32_t i = FLastPoint.X; i <= 255; ++i)
        FTable[i] = static_cast<uint8_t>(FLastPoint.Y);
    for (const TCurvePoint& p : list)
        FTable[p.X] = static_cast<uint8_t>(p.Y);
}

void TCurvesData::PlotSegment(const TCurvePoint& p1, const TCurvePoint& p2, const TCurvePoint& p3,
                              const TCurvePoint& p4)
{
    const double geometry[4][2] = {
        {double(p1.X), double(p1.Y)},
        {double(p2.X), double(p2.Y)},
        {double(p3.X), double(p3.Y)},
        {double(p4.X), double(p4.Y)},
    };
    // The rows are the factors of t cubed, t squared, t and 1. For a coordinate going from 0 to
    // 255 with both ends doubled they are -255, 382.5, 127.5 and 0, which gives 127.5 at t = 0.5.
    double coefficients[4][2] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                coefficients[r][c] += CatmullRomBasis[r][k] * geometry[k][c];
    const double d = PlotStep;
    const double differences[4][4] = {
        {0, 0, 0, 1},
        {d * d * d, d * d, d, 0},
        {6 * d * d * d, 2 * d * d, 0, 0},
        {6 * d * d * d, 0, 0, 0},
    };
    // Row 0 is the start value, rows 1 to 3 the first, second and third differences at t = 0. The
    // third is constant for a cubic, so each step needs only additions.
    double deltas[4][2] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                deltas[r][c] += differences[r][k] * coefficients[k][c];

    double x = deltas[0][0], dx = deltas[1][0], dx2 = deltas[2][0];
    const double dx3 = deltas[3][0];
    double y = deltas[0][1], dy = deltas[1][1], dy2 = deltas[2][1];
    const double dy3 = deltas[3][1];
    uint8_t lastX = ClampLevel(x);
    uint8_t lastY = ClampLevel(y);
    FTable[lastX] = lastY;
    for (int32_t step = 0; step < PlotSteps; ++step) {
        // Each value is advanced by the difference from before this step, so x must be updated
        // before dx, and dx before dx2.
        x += dx;
        dx += dx2;
        dx2 += dx3;
        y += dy;
        dy += dy2;
        dy2 += dy3;
        const uint8_t newX = ClampLevel(x);
        const uint8_t newY = ClampLevel(y);
        // Where several y values fall on one rounded x, the latest one stays in the table.
        if (newX != lastX || newY != lastY) {
            FTable[newX] = newY;
            lastX = newX;
            lastY = newY;
        }
    }
}
