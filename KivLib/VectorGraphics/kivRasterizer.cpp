/*
 * Stores contours as edges on a grid of 1/16 pixel and sweeps them downwards, one sub-row at a
 * time, to get the coverage of each pixel. MoveTo and LineTo collect edges, and Close orders them
 * by their top. Rasterize closes the outline, then on each sub-row takes in the edges that start,
 * steps the active ones, sorts them by crossing and lets AddCrossing add the spans between them.
 * FlushRow reports a pixel row and zeroes what it touched, because the next row adds to the same
 * arrays.
 */
#include "KivLib/VectorGraphics/kivRasterizer.h"

#include <algorithm>
#include <cmath>

#include "KivLib/zuExceptions.h"

namespace {

// Stands for "no edge left to start". No stored edge has this top, as its bottom lies at least one
// sub-row lower and still fits 32 bits.
constexpr int32_t NoTop = std::numeric_limits<int32_t>::max();
constexpr int32_t InitialCapacity = 16;

// Round to nearest, ties to even, of a double of magnitude below 2^51: the
// addition of 1.5 x 2^52 leaves no fraction bits, so the processor's default
// rounding does the work (no call into the maths library). Larger values
// are integers already.
inline double RoundHalfEven(double v)
{
    constexpr double Magic = 6755399441055744.0;  // 1.5 x 2^52
    // Written as a negated test so that a value that is not a number also returns unchanged.
    if (!(v > -2251799813685248.0 && v < 2251799813685248.0))
        return v;
#if defined(__i386__)
    // The x87 unit keeps extra precision in its registers: the store rounds
    // the sum to a double first.
    volatile double t = v + Magic;
    return t - Magic;
#else
    return (v + Magic) - Magic;
#endif
}

// div and mod that truncate towards zero, as the fill's row arithmetic is
// written; every sub-row handled here is 0 or more.
inline int64_t RowOf(int64_t subRow)
{
    return subRow / RasterSubSamples;
}

}  // namespace

TFixed16Point FloatPointToFixed16(const TFloatPoint& point)
{
    // v x 16 is exact in double precision, so rounding it there is the
    // rounding of the exact product.
    auto conv = [](float v) { return ClampToInt32(RoundHalfEven(static_cast<double>(v) * 16)); };
    return {conv(point.X), conv(point.Y)};
}

// Stores the edge from top to bottom whichever way it was drawn, and keeps the way in Direction.
// From q = (0, 0) to p = (8, 32) the height is 32, the slope 0.25 and the direction 1; drawn the
// other way, only the direction changes, to -1.
TOutlineItem MakeOutlineItem(TFixed16Point p, TFixed16Point q)
{
    TOutlineItem item;
    const TFixed16Point& top = p.Y < q.Y ? p : q;
    const TFixed16Point& bottom = p.Y < q.Y ? q : p;
    // The difference of two 32-bit positions may need 33 bits.
    const int64_t height = int64_t(bottom.Y) - top.Y;
    item.X0 = top.X;
    item.Y0 = top.Y;
    item.Height = static_cast<int32_t>(std::min<int64_t>(height, std::numeric_limits<int32_t>::max()));
    item.Direction = p.Y < q.Y ? -1 : 1;
    item.Slope = height == 0 ? 0.0f
                             : static_cast<float>(static_cast<long double>(int64_t(bottom.X) - top.X) /
                                                  static_cast<long double>(height));
    return item;
}

// ---- TOutline ------------------------------------------------------------------------

void TOutline::Reset()
{
    Count = 0;
    Closed = true;
}

void TOutline::MoveTo(const TFloatPoint& point)
{
    // Closing the old contour here adds its last edge but does not sort; Sorted is made only in
    // Close.
    if (Closed)
        Closed = false;
    else
        LineTo(StartPoint);
    StartPoint = point;
    Current = FloatPointToFixed16(point);
}

void TOutline::LineTo(const TFloatPoint& point)
{
    KivAssert(!Closed, OutlineNoStartPointText);
    const int32_t slot = AllocItem();
    const TFixed16Point p = FloatPointToFixed16(point);
    // Rounding may put both ends on one sub-row. The slot is then given back below, but Current
    // has already moved on, so the next edge starts at the right place.
    Items[size_t(slot)] = MakeOutlineItem(p, Current);
    Current = p;
    if (Items[size_t(slot)].Height == 0)
        --Count;
}

void TOutline::Close()
{
    if (Closed)
        return;
    LineTo(StartPoint);
    // Sorted never shrinks, so only its first Count entries are meaningful.
    if (Sorted.size() < size_t(Count))
        Sorted.resize(size_t(Count));
    for (int32_t i = 0; i < Count; ++i)
        Sorted[size_t(i)] = i;
    // The order of items with the same top does not matter: they meet again
    // in the crossing sort, where equal crossings give the same coverage in
    // any order.
    std::sort(Sorted.begin(), Sorted.begin() + Count,
              [this](int32_t a, int32_t b) { return Items[size_t(a)].Y0 < Items[size_t(b)].Y0; });
    Closed = true;
}

int32_t TOutline::AllocItem()
{
    // Growing may move the array, which is why callers get an index and not a reference.
    if (size_t(Count) >= Items.size())
        Items.resize(Items.empty() ? InitialCapacity : Items.size() * 2);
    KivAssert(size_t(Count) < Items.size());
    return Count++;
}

// ---- TRasterizer ----------------------------------------------------------------------

void TRasterizer::SortActive(int32_t added)
{
    TActiveEdge* edges = FActive.data();
    if (added > 10) {
        std::sort(edges, edges + FActiveCount, [](const TActiveEdge& a, const TActiveEdge& b) { return a.X < b.X; });
        return;
    }
    // Insertion: the list left by the previous sub-row is nearly sorted.
    for (int32_t i = 1; i < FActiveCount; ++i) {
        if (edges[i - 1].X <= edges[i].X)
            continue;
        const TActiveEdge edge = edges[i];
        int32_t j = i;
        while (j > 0 && edges[j - 1].X > edge.X) {
            edges[j] = edges[j - 1];
            --j;
        }
        edges[j] = edge;
    }
}

void TRasterizer::AddActive(int32_t item)
{
    if (size_t(FActiveCount) >= FActive.size())
        FActive.resize(FActive.empty() ? InitialCapacity : FActive.size() * 2);
    KivAssert(size_t(FActiveCount) < FActive.size());
    const TOutlineItem& it = FOutline->Items[size_t(item)];
    // |offset| stays below |Slope| x Height; both ends far from the limits.
    const double reach = std::fabs(double(it.Slope)) * (double(it.Height) + 1);
    // With the reach and X0 both below 1000000000 in size, a crossing stays below 2000000000 and
    // can be added in 32 bits. Other edges take the clamped way in Rasterize.
    FActive[size_t(FActiveCount++)] = {it.X0, it.Direction, it.Y0, it.X0, int64_t(it.Y0) + it.Height, it.Slope,
                                      reach < 1e9 && it.X0 > -1000000000 && it.X0 < 1000000000};
}

bool TRasterizer::AddCrossing(int32_t itemX, int32_t direction)
{
    const int64_t x = std::min<int64_t>(itemX, FRightLimit);
    // A winding of 0 means a new filled region begins; measured against its first direction, the
    // winding inside it is positive.
    if (FWinding == 0)
        FReferenceDirection = direction;
    // Crossings left of column 0 leave FPrevious at 0 but still change the winding, so a shape
    // that starts outside is filled from the left border.
    if (x > FPrevious) {
        // The mask picks the rule: at winding 2, 2 & 1 = 0 is a hole for even-odd, while 2 & -1 =
        // 2 is filled for non-zero.
        if (((FWinding * FReferenceDirection) & FFillMask) > 0) {
            const int64_t first = FPrevious;
            const int64_t last = x - 1;
            const auto a = static_cast<int32_t>(first / RasterSubSamples);
            const auto b = static_cast<int32_t>(last / RasterSubSamples);
            const auto fa = static_cast<int32_t>(first % RasterSubSamples);
            const auto fb = static_cast<int32_t>(last % RasterSubSamples);
            // The span runs from FPrevious up to, but not including, x. From 10 to 55 it touches
            // pixels 0 to 3: pixel 0 gets 6, pixel 3 gets 7, and pixels 1 and 2 get 16 each
            // through FInterior, together 45.
            if (a == b) {
                FCoverage[size_t(a)] = static_cast<uint16_t>(FCoverage[size_t(a)] + (fb - fa + 1));
            } else {
                FCoverage[size_t(a)] = static_cast<uint16_t>(FCoverage[size_t(a)] + (RasterSubSamples - fa));
                FCoverage[size_t(b)] = static_cast<uint16_t>(FCoverage[size_t(b)] + (fb + 1));
                if (b > a + 1) {
                    FInterior[size_t(a + 1)] += RasterSubSamples;
                    FInterior[size_t(b)] -= RasterSubSamples;
                    FHasInterior = true;
                }
            }
            FLowest = std::min(FLowest, a);
            FHighest = std::max(FHighest, b);
        }
        FPrevious = x;
    }
    FWinding += direction;
    // The crossings come sorted, so after one at the right limit no later one can add anything.
    return itemX < FRightLimit;
}

void TRasterizer::FlushRow(int64_t subRow)
{
    // The start values of FLowest and FHighest are chosen so that an untouched row ends here.
    if (FHighest < FLowest)
        return;
    if (FHasInterior) {
        int32_t run = 0;
        for (int32_t x = FLowest; x <= FHighest; ++x) {
            // Turns the stored differences into a sum per pixel. Both ends of each difference lie
            // within FLowest to FHighest, so this loop also clears them all.
            run += FInterior[size_t(x)];
            FInterior[size_t(x)] = 0;
            FCoverage[size_t(x)] = static_cast<uint16_t>(FCoverage[size_t(x)] + run);
        }
        FHasInterior = false;
    }
    FOutline->OnSpan.Code(FOutline->OnSpan.Data, FOutline, static_cast<int32_t>(RowOf(subRow)), FLowest, FHighest,
                          FCoverage.data());
    std::fill(FCoverage.begin() + FLowest, FCoverage.begin() + FHighest + 1, uint16_t(0));
    FLowest = std::numeric_limits<int32_t>::max();
    FHighest = 0;
}

void TRasterizer::Rasterize(TOutline* outline, int32_t width, int32_t height)
{
    if (!outline || !outline->OnSpan.Code || outline->Count == 0)
        return;
    outline->Close();
    if (outline->Count == 0 || width <= 0 || height <= 0)
        return;
    FOutline = outline;
    FFillMask = outline->EvenOdd ? 1 : -1;
    FActiveCount = 0;
    // Sub-sample positions are 64-bit, as 16 times a large width would not fit 32 bits.
    FRightLimit = int64_t(width) * RasterSubSamples;
    const int64_t end = int64_t(height) * RasterSubSamples;
    if (FCoverage.size() < size_t(width))
        FCoverage.resize(size_t(width));
    std::fill(FCoverage.begin(), FCoverage.begin() + width, uint16_t(0));
    if (FInterior.size() < size_t(width) + 1)
        FInterior.resize(size_t(width) + 1);
    std::fill(FInterior.begin(), FInterior.begin() + width + 1, 0);
    FHasInterior = false;
    FLowest = std::numeric_limits<int32_t>::max();
    FHighest = 0;

    auto& items = outline->Items;
    const int32_t count = outline->Count;
    int32_t k = 0;
    int32_t next = outline->Sorted[0];
    // Edges that start above the area enter at sub-row 0; their true Y0 is kept for computing the
    // crossing.
    auto topOf = [&](int32_t index) { return std::max<int32_t>(items[size_t(index)].Y0, 0); };
    int64_t nextTop = topOf(next);
    int64_t j = nextTop;
    for (;;) {
        if (FActiveCount == 0) {
            // With no active edge the sweep jumps to the next top. If j = 21 and the next top is
            // 50, row 1 is reported before j moves into row 3; within the same pixel row the
            // coverage goes on adding up.
            if (RowOf(j) != RowOf(nextTop))
                FlushRow(j);
            j = nextTop;
        }
        if (j >= end) {
            if (j % RasterSubSamples != 0)
                FlushRow(j);
            break;
        }
        int32_t added = 0;
        while (nextTop <= j) {
            AddActive(next);
            ++added;
            ++k;
            if (k < count) {
                next = outline->Sorted[size_t(k)];
                nextTop = topOf(next);
            } else {
                nextTop = NoTop;
            }
        }
        // Step every edge to the centre of this sub-row; ended edges leave
        // the list in order.
        int32_t kept = 0;
        // Taken only now, because AddActive may have moved the array.
        TActiveEdge* edges = FActive.data();
        for (int32_t i = 0; i < FActiveCount; ++i) {
            TActiveEdge edge = edges[i];
            // An edge that lies wholly above the area is dropped here on the sub-row that took it
            // in.
            if (j >= edge.End)
                continue;
            // Computed from the top each time, so no rounding error builds up. With slope 0.25,
            // nine sub-rows below the top, 9.5 x 0.25 = 2.375 gives an offset of 2.
            const double offset = (static_cast<double>(j - edge.Y0) + 0.5) * edge.Slope;
            if (edge.Near)
                edge.X = static_cast<int32_t>(RoundHalfEven(offset)) + edge.X0;
            else
                edge.X = ClampToInt32(RoundHalfEven(offset) + static_cast<double>(edge.X0));
            edges[kept++] = edge;
        }
        FActiveCount = kept;
        // Nothing is left to draw. A row begun but not finished is still reported; at a multiple
        // of 16 the row before was reported already.
        if (FActiveCount == 0 && nextTop == NoTop) {
            if (j % RasterSubSamples != 0)
                FlushRow(j);
            break;
        }
        SortActive(added);
        FPrevious = 0;
        FWinding = 0;
        for (int32_t i = 0; i < FActiveCount; ++i)
            if (!AddCrossing(edges[i].X, edges[i].Direction))
                break;
        ++j;
        // j has moved on, so j - 1 names the finished row: at j = 32 sub-row 31 belongs to row 1.
        if (j % RasterSubSamples == 0)
            FlushRow(j - 1);
    }
    FOutline = nullptr;
}
