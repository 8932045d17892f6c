// Tone curves: TCurvesData maps each of the 256 levels of a mask to a new
// level along a Catmull-Rom spline through a list of points; the shadow
// generator reshapes its blurred mask with one (the shadow's "spread"), and
// shows name the curve by one of ten presets.
//
// Point-list format (the presets' and LoadFromStream's): an unsigned 16-bit
// big-endian point count N, 2 to 255, then N points, each x then y as
// unsigned 16-bit big-endian; the first is the first point, the last the
// last point, the others the middle points. A point is valid when both
// coordinates lie in 0..255. A preset is this list behind a name: a 32-bit
// little-endian name length (0 to CurveNameLimit) and the name's bytes.
//
// Ownership: a curve owns its points; it is a plain object (new and delete,
// or a member), created as the identity curve.
//
// Threads: none; a curve is used by one thread at a time. The presets are
// constants.
//
// Raises: nothing of its own; a bad point list or preset index is reported
// by the result and the state described below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/kivStream.h"

// The spread presets of shows, by index.
constexpr int32_t CurvePresetCount = 10;
constexpr int32_t LinearCurvePreset = 0;
// PresetIndex after LoadPreset of an index outside the presets.
constexpr int32_t NoCurvePreset = -1;

constexpr int32_t CurveMinPoints = 2;
constexpr int32_t CurveMaxPoints = 255;
// The longest name a preset string may carry.
constexpr int32_t CurveNameLimit = 999999;

struct TCurvePoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TCurvePoint&, const TCurvePoint&) = default;
};

// Both coordinates in 0..255.
bool IsValidCurvePoint(const TCurvePoint& point);

// The preset strings, by index: name and point list in the format above.
const std::array<std::string, CurvePresetCount>& ShadowSpreadPresets();

// The name at the start of a preset string (its 32-bit length, then the
// bytes), the stream left behind it. False, the stream where the failure
// left it, for a length outside 0..CurveNameLimit or a short stream.
bool ReadCurveName(TStream& stream, std::string& name);

class TCurvesData {
public:
    // The identity curve (Reset), PresetIndex 0.
    TCurvesData();

    // First point (0, 0), last point (255, 255), no middle points, the
    // identity table. Name and PresetIndex stay.
    void Reset();
    // Reads a point list from the stream's position and computes the table;
    // on any failure (a count outside 2..255, an invalid point, a short
    // stream) the curve is Reset and false returned.
    bool LoadFromStream(TStream& stream);
    // An index of ShadowSpreadPresets loads that preset (name and points)
    // and sets PresetIndex. Any other index sets PresetIndex to
    // NoCurvePreset, clears the name and makes the curve the identity: a
    // show's bad spread index gives an unshaped shadow rather than whatever
    // preset was loaded before.
    void LoadPreset(int32_t index);
    // Fills the table from the points: the ordered list is the first point,
    // each middle point whose x differs from the x of the point last taken,
    // and the last point; each segment between neighbours is plotted as a
    // Catmull-Rom spline; levels before the first point take its y, levels
    // from the last point's x on take the last y, and every point of the
    // list keeps its own y.
    void Compute();

    uint8_t GetValue(uint8_t level) const { return FTable[level]; }

    const std::string& Name() const { return FName; }
    int32_t PresetIndex() const { return FPresetIndex; }
    const std::array<uint8_t, 256>& Table() const { return FTable; }
    const TCurvePoint& FirstPoint() const { return FFirstPoint; }
    const TCurvePoint& LastPoint() const { return FLastPoint; }
    const std::vector<TCurvePoint>& Points() const { return FPoints; }

private:
    // Plots the Catmull-Rom segment between p2 and p3 (p1 and p4 its outer
    // control points) by forward differences, 1000 steps.
    void PlotSegment(const TCurvePoint& p1, const TCurvePoint& p2, const TCurvePoint& p3, const TCurvePoint& p4);
    bool ReadPoints(TStream& stream);

    std::string FName;
    int32_t FPresetIndex = 0;
    std::array<uint8_t, 256> FTable{};
    TCurvePoint FFirstPoint;
    TCurvePoint FLastPoint;
    std::vector<TCurvePoint> FPoints;
};
