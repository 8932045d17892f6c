// Polygon outlines in 1/16-pixel fixed point and the scan-line filler that
// turns them into per-pixel coverage.
//
// TOutline collects the edges of one or more closed contours (MoveTo, LineTo,
// Close); horizontal edges are dropped as they come. TRasterizer fills an
// outline into the area [0, width) x [0, height) with 16 x 16 sub-samples per
// pixel, by the non-zero or the even-odd rule, and reports each pixel row
// once, after its last sub-row, through the outline's OnSpan: the row, the
// first and last touched column and the coverage of every column (0 to 256,
// 256 = fully covered). Rows without coverage are not reported; edges left of
// column 0, above row 0 or beyond the area are clipped.
//
// Both keep their arrays from call to call (capacity only grows), so one
// outline and one rasterizer serve many fills. Neither has a lock: each is
// used by one thread at a time. Misuse fails a check (EAbort): a LineTo
// without an open contour, "TOutline.AddPoint Error: No Start Point or
// Closed Outline".
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

constexpr const char* OutlineNoStartPointText = "TOutline.AddPoint Error: No Start Point or Closed Outline";

// Sub-samples per pixel along each axis.
constexpr int32_t RasterSubSamples = 16;
// The coverage of a fully covered pixel.
constexpr int32_t RasterFullCoverage = RasterSubSamples * RasterSubSamples;
static_assert(RasterFullCoverage == 256);

// A point in 1/16 pixel.
struct TFixed16Point {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TFixed16Point&, const TFixed16Point&) = default;
};

// Each coordinate as round(v x 16), ties to even, clamped to
// -2147483647 .. 2147483647; a coordinate that is not a number gives 0.
TFixed16Point FloatPointToFixed16(const TFloatPoint& point);

// One stored edge, all positions in 1/16 pixel.
struct TOutlineItem {
    int32_t X0 = 0;         // x at the top end
    int32_t Y0 = 0;         // top sub-row
    int32_t X = 0;          // crossing on the current sub-row (the rasterizer's)
    int32_t Height = 0;     // bottom sub-row minus top sub-row; > 0 for stored items
    float Slope = 0;        // x change per sub-row
    int32_t Direction = 0;  // -1 drawn upwards (end above start), +1 downwards
};

// The edge from the current point q to the new point p. A height that does
// not fit 32 bits is cut to the largest one.
TOutlineItem MakeOutlineItem(TFixed16Point p, TFixed16Point q);

class TOutline;

// Called for every finished pixel row: outline, row, first and last touched
// column, and the coverage array indexed by column.
using TSpanProc = void (*)(void* data, TOutline* outline, int32_t row, int32_t first, int32_t last,
                           const uint16_t* coverage);
struct TSpanEvent {
    TSpanProc Code = nullptr;
    void* Data = nullptr;
};

class TOutline : public TCommonObject {
public:
    TOutline() = default;

    // Count := 0, Closed := true; EvenOdd stays.
    void Reset();
    // Closes an open contour (a line back to its start), then starts a new
    // one at the point.
    void MoveTo(const TFloatPoint& point);
    // Adds the edge from the current point; an edge of height 0 is not kept.
    // Fails the check OutlineNoStartPointText when no contour is open.
    void LineTo(const TFloatPoint& point);
    // Nothing when closed. Otherwise the line back to the start point, then
    // Sorted := the item indices ordered by top sub-row.
    void Close();
    // A new slot at the end (the array doubles from 16 when full); its index.
    int32_t AllocItem();

    std::vector<TOutlineItem> Items;
    int32_t Count = 0;
    bool Closed = true;
    TFloatPoint StartPoint;
    TFixed16Point Current;
    std::vector<int32_t> Sorted;  // valid after Close
    bool EvenOdd = false;         // false: non-zero winding; true: even-odd
    TSpanEvent OnSpan;
};

class TRasterizer : public TCommonObject {
public:
    // Fills the outline (closing it first) into [0, width) x [0, height);
    // output only through the outline's OnSpan. Nothing when OnSpan is not
    // set or the outline has no items.
    void Rasterize(TOutline* outline, int32_t width, int32_t height);

private:
    // Orders the active list by crossing: a full sort when more than ten
    // edges started on the sub-row, else an insertion sort, fast on the
    // nearly sorted list the previous sub-row left.
    void SortActive(int32_t added);
    // An edge on the active list, with what the sub-row loop reads of it.
    struct TActiveEdge {
        int32_t X;          // crossing on the current sub-row
        int32_t Direction;
        int32_t Y0;
        int32_t X0;
        int64_t End;        // the first sub-row below the edge
        float Slope;
        bool Near;          // crossings certainly inside the 32-bit range
    };

    void AddActive(int32_t item);
    // Adds the span from the previous crossing to this item's; false when
    // the item lies at or beyond the right limit.
    inline bool AddCrossing(int32_t itemX, int32_t direction);
    void FlushRow(int64_t subRow);

    TOutline* FOutline = nullptr;
    std::vector<TActiveEdge> FActive;
    int32_t FActiveCount = 0;
    std::vector<uint16_t> FCoverage;
    // Running sums of full interior pixels of the current row: a span that
    // covers whole pixels a..b adds 16 at a and takes it away after b, so
    // each sub-row costs two additions instead of one per pixel.
    std::vector<int32_t> FInterior;
    int64_t FRightLimit = 0;
    int64_t FPrevious = 0;
    int32_t FWinding = 0;
    int32_t FReferenceDirection = 0;
    int32_t FLowest = std::numeric_limits<int32_t>::max();
    int32_t FHighest = 0;
    bool FHasInterior = false;
    int32_t FFillMask = -1;
};
