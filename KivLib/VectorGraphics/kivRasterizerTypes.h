// The outline path handed between the vectorizer, the glyph caches and the
// rasterizer: points in pixels (y downwards, the baseline of a glyph at
// y = 0), each with the kind of step it ends.
//
// A path is a plain record; whoever holds it owns it. No locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The kind of a path item.
enum TPathKind : int32_t {
    pkMoveTo = 0,   // starts a new contour at the point
    pkLineTo = 1,   // straight segment from the current point to the point
    pkQuadTo = 2,   // this item and the next (also pkQuadTo): control point and end of a quadratic Bezier
    pkCubicTo = 3,  // this item and the next two (also pkCubicTo): two control points and the end of a cubic
    pkClose = 9,    // ends the contour; the next item must be pkMoveTo
};

struct TPathItem {
    float X = 0;
    float Y = 0;
    int32_t Kind = pkMoveTo;
    friend bool operator==(const TPathItem&, const TPathItem&) = default;
};

// Items may be longer than Count; only the first Count items are valid.
struct TPath {
    std::vector<TPathItem> Items;
    int32_t Count = 0;
};

// Appends an item, growing Items from 1 by doubling when Count has reached
// its length.
void AddPathItem(TPath& path, float x, float y, int32_t kind);
// Count := 0 and Items released.
void ClearPath(TPath& path);
