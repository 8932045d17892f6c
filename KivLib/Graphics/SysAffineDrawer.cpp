#include "KivLib/Graphics/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

namespace {

// The four corners of a rectangle mapped into the destination, in order
// around it.
struct TQuad {
    double X[4];
    double Y[4];
};

// The destination point of a continuous source point.
void MapPoint(const TFloatPoint& origin, const TFloatPoint& xAxis, const TFloatPoint& yAxis, double sx, double sy,
              double& x, double& y)
{
    x = double(origin.X) + double(xAxis.X) * sx + double(yAxis.X) * sy;
    y = double(origin.Y) + double(xAxis.Y) * sx + double(yAxis.Y) * sy;
}

TQuad MapRect(const TFloatPoint& origin, const TFloatPoint& xAxis, const TFloatPoint& yAxis, double left,
              double top, double right, double bottom)
{
    TQuad q;
    MapPoint(origin, xAxis, yAxis, left, top, q.X[0], q.Y[0]);
    MapPoint(origin, xAxis, yAxis, right, top, q.X[1], q.Y[1]);
    MapPoint(origin, xAxis, yAxis, right, bottom, q.X[2], q.Y[2]);
    MapPoint(origin, xAxis, yAxis, left, bottom, q.X[3], q.Y[3]);
    return q;
}

// Widens the range [left, right] (empty while any is false) by a and b.
void Widen(bool& any, double& left, double& right, double a, double b)
{
    if (!any) {
        left = std::min(a, b);
        right = std::max(a, b);
        any = true;
    } else {
        left = std::min({left, a, b});
        right = std::max({right, a, b});
    }
}

// The x-range that the quad's edges cover between the heights y0 and y1;
// false when no edge reaches there.
bool EdgeSpan(const TQuad& q, double y0, double y1, double& left, double& right)
{
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const double px = q.X[i], py = q.Y[i];
        const double qx = q.X[(i + 1) % 4], qy = q.Y[(i + 1) % 4];
        if (std::max(py, qy) < y0 || std::min(py, qy) > y1)
            continue;
        double a = px, b = qx;
        if (py != qy) {
            // The edge's part within the band.
            const double t0 = std::clamp((y0 - py) / (qy - py), 0.0, 1.0);
            const double t1 = std::clamp((y1 - py) / (qy - py), 0.0, 1.0);
            a = px + (qx - px) * t0;
            b = px + (qx - px) * t1;
        }
        Widen(any, left, right, a, b);
    }
    return any;
}

// Where the horizontal line at y crosses the (convex) quad; false when it
// misses.
bool LineSpan(const TQuad& q, double y, double& left, double& right)
{
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const double px = q.X[i], py = q.Y[i];
        const double qx = q.X[(i + 1) % 4], qy = q.Y[(i + 1) % 4];
        if (y < std::min(py, qy) || y > std::max(py, qy))
            continue;
        double a = px, b = qx;
        if (py != qy)
            a = b = px + (qx - px) * (y - py) / (qy - py);
        Widen(any, left, right, a, b);
    }
    return any;
}

// The x-range that lies inside the quad at every height from y0 to y1. The
// quad is convex: its left side is a convex function of y and its right
// side a concave one, so the narrowest place is at one of the two heights.
bool InsideSpan(const TQuad& q, double y0, double y1, double& left, double& right)
{
    double a0, b0, a1, b1;
    if (!LineSpan(q, y0, a0, b0) || !LineSpan(q, y1, a1, b1))
        return false;
    left = std::max(a0, a1);
    right = std::min(b0, b1);
    return left < right;
}

// The integer a double lies on, bounded to what a coordinate can be.
int32_t BoundedFloor(double v)
{
    return int32_t(std::clamp(std::floor(v), -1073741824.0, 1073741824.0));
}

int32_t BoundedCeil(double v)
{
    return int32_t(std::clamp(std::ceil(v), -1073741824.0, 1073741824.0));
}

int32_t FloorDiv(int32_t a, int32_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool Intersect(const TRect& a, const TRect& b, TRect& out)
{
    out = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
           std::min(a.Bottom, b.Bottom)};
    return out.Left < out.Right && out.Top < out.Bottom;
}

}  // namespace

// ---- TAffineDrawer ------------------------------------------------------------------------

TAffineDrawer::TAffineDrawer(int32_t tileWidth, int32_t tileHeight) : FTileWidth(tileWidth), FTileHeight(tileHeight)
{
    KivAssert(tileWidth >= 1 && tileHeight >= 1);
}

void TAffineDrawer::Dispose()
{
    DropTiles();
    TCommonObject::Dispose();
}

void TAffineDrawer::DropTiles()
{
    FReady = false;
    FLines.clear();
    FFirstTileRow = 0;
    FTileRowCount = 0;
    FWorkingArea = {};
}

TTileRecord TAffineDrawer::MakeRecord(const TRect& rect) const
{
    TTileRecord t;
    t.Rect = rect;
    TFloatPoint centre{float(rect.Left) + 0.5f, float(rect.Top) + 0.5f};
    WorldToFrame2D(FFrame, centre, t.Source);
    t.Source.X -= 0.5f;
    t.Source.Y -= 0.5f;
    t.FixedSource = FloatPointToFixed(t.Source);
    t.Kind = TileEdge;
    return t;
}

void TAffineDrawer::SetTransform(const TRect& clip, const TFloatPoint& origin, const TFloatPoint& xAxis,
                                 const TFloatPoint& yAxis)
{
    DropTiles();
    FOrigin = origin;
    FXAxis = xAxis;
    FYAxis = yAxis;
    if (!InitFrame2D(FFrame, origin, xAxis, yAxis))
        return;
    TFloatPoint step;
    FrameVector2D(FFrame, {1, 0}, step);
    FStepX = FloatPointToFixed(step);
    FrameVector2D(FFrame, {0, 1}, step);
    FStepY = FloatPointToFixed(step);
    if (!Setup())
        return;

    const TQuad q = MapRect(origin, xAxis, yAxis, FSourceRect.Left, FSourceRect.Top, FSourceRect.Right,
                            FSourceRect.Bottom);
    FBoundingBox = {float(*std::min_element(q.X, q.X + 4)), float(*std::min_element(q.Y, q.Y + 4)),
                    float(*std::max_element(q.X, q.X + 4)), float(*std::max_element(q.Y, q.Y + 4))};
    const TRect box{BoundedFloor(FBoundingBox.Left), BoundedFloor(FBoundingBox.Top), BoundedCeil(FBoundingBox.Right),
                    BoundedCeil(FBoundingBox.Bottom)};
    if (!Intersect(clip, box, FWorkingArea)) {
        FWorkingArea = {};
        return;
    }
    ClassifyEdgeTiles();
    ClassifyInnerTiles(FInnerRect, TileInner);
    ClassifyInnerTiles(FOpaqueInnerRect, TileOpaqueInner);
    FReady = true;
}

void TAffineDrawer::ClassifyEdgeTiles()
{
    const TQuad q = MapRect(FOrigin, FXAxis, FYAxis, FSourceRect.Left, FSourceRect.Top, FSourceRect.Right,
                            FSourceRect.Bottom);
    FFirstTileRow = FloorDiv(FWorkingArea.Top, FTileHeight);
    FTileRowCount = FloorDiv(FWorkingArea.Bottom - 1, FTileHeight) - FFirstTileRow + 1;
    FLines.assign(size_t(FTileRowCount), TMarkerLine{});
    for (int32_t r = 0; r < FTileRowCount; ++r) {
        const int32_t top = std::max((FFirstTileRow + r) * FTileHeight, FWorkingArea.Top);
        const int32_t bottom = std::min((FFirstTileRow + r + 1) * FTileHeight, FWorkingArea.Bottom);
        double left, right;
        if (!EdgeSpan(q, top, bottom, left, right))
            continue;
        const int32_t l = std::max(BoundedFloor(left), FWorkingArea.Left);
        const int32_t rt = std::min(BoundedCeil(right), FWorkingArea.Right);
        if (l >= rt)
            continue;
        TMarkerLine& line = FLines[size_t(r)];
        line.FirstColumn = FloorDiv(l, FTileWidth);
        line.Count = FloorDiv(rt - 1, FTileWidth) - line.FirstColumn + 1;
        line.Tiles.reserve(size_t(line.Count));
        for (int32_t c = 0; c < line.Count; ++c) {
            const int32_t x = (line.FirstColumn + c) * FTileWidth;
            const TRect tile{std::max(x, FWorkingArea.Left), top, std::min(x + FTileWidth, FWorkingArea.Right),
                             bottom};
            line.Tiles.push_back(MakeRecord(tile));
        }
    }
}

bool TAffineDrawer::FixedCornersInside(const TTileRecord& tile, const TRect& inner) const
{
    // The walk is linear in exact integers, so its extremes are at the
    // corners; the right and bottom neighbours must exist, so the last
    // sample column and row are excluded.
    const int64_t lastX = int64_t(tile.Rect.Right - tile.Rect.Left - 1);
    const int64_t lastY = int64_t(tile.Rect.Bottom - tile.Rect.Top - 1);
    const int64_t minU = int64_t(inner.Left) << 16, maxU = (int64_t(inner.Right) << 16) - 1;
    const int64_t minV = int64_t(inner.Top) << 16, maxV = (int64_t(inner.Bottom) << 16) - 1;
    for (int64_t cy : {int64_t(0), lastY})
        for (int64_t cx : {int64_t(0), lastX}) {
            const int64_t u = tile.FixedSource.X + cx * FStepX.X + cy * FStepY.X;
            const int64_t v = tile.FixedSource.Y + cx * FStepX.Y + cy * FStepY.Y;
            if (u < minU || u > maxU || v < minV || v > maxV)
                return false;
        }
    return true;
}

void TAffineDrawer::ClassifyInnerTiles(const TRect& inner, uint8_t kind)
{
    if (RectIsEmpty(inner))
        return;
    // Sample positions are pixel centres: the rectangle maps at + 0.5.
    const TQuad q = MapRect(FOrigin, FXAxis, FYAxis, inner.Left + 0.5, inner.Top + 0.5, inner.Right + 0.5,
                            inner.Bottom + 0.5);
    for (TMarkerLine& line : FLines) {
        if (line.Tiles.empty())
            continue;
        // Every pixel centre of a tile must lie inside: the centres of the
        // row's first and last pixel rows, and of a tile's first and last
        // column.
        const TRect& first = line.Tiles.front().Rect;
        double left, right;
        if (!InsideSpan(q, first.Top + 0.5, first.Bottom - 0.5, left, right))
            continue;
        const int32_t from = std::max(BoundedCeil((left - 0.5) / FTileWidth), line.FirstColumn);
        const int32_t to = std::min(BoundedFloor((right + 0.5) / FTileWidth), line.FirstColumn + line.Count);
        for (int32_t c = from; c < to; ++c) {
            TTileRecord& tile = line.Tiles[size_t(c - line.FirstColumn)];
            if (FixedCornersInside(tile, inner))
                tile.Kind = kind;
        }
    }
}

void TAffineDrawer::Draw(TSysBitmap* destination)
{
    if (!FReady)
        return;
    KivAssert(destination != nullptr && destination->BytesPerPixel() == 3);
    KivAssert(FWorkingArea.Left >= 0 && FWorkingArea.Top >= 0 && FWorkingArea.Right <= destination->Width() &&
              FWorkingArea.Bottom <= destination->Height());
    for (const TMarkerLine& line : FLines)
        for (const TTileRecord& tile : line.Tiles) {
            if (tile.Kind == TileNothing)
                continue;
            KivAssert(tile.Kind <= TileOpaqueInner);
            const TTileCallback callback = FCallbacks[tile.Kind - 1];
            KivAssert(callback != nullptr);
            (this->*callback)(destination, tile);
        }
}

// ---- TImageDrawer -------------------------------------------------------------------------

void TImageDrawer::Dispose()
{
    if (FOwnsImage)
        FreeAndNil(FImage);
    FImage = nullptr;
    TAffineDrawer::Dispose();
}

void TImageDrawer::SetImage(TSysBitmap* bitmap, bool owns)
{
    KivAssert(bitmap != nullptr &&
                  (bitmap->PixelFormat() == PixelFormatR8G8B8 || bitmap->PixelFormat() == PixelFormatA8R8G8B8),
              UnsupportedPixelFormatText);
    if (FOwnsImage && FImage != bitmap)
        Free(FImage);
    FImage = bitmap;
    FOwnsImage = owns;
    DropTiles();
    Setup();
}
