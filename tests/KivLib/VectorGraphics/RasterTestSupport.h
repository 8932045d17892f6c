// Helpers of the outline and rasterizer tests: an outline whose spans are
// recorded per row, polygons built from points, and a reference coverage
// counted sub-sample by sub-sample from the polygon itself.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/VectorGraphics/kivRasterizer.h"

namespace rastertest {

struct TRecordedRow {
    int32_t First = 0;
    int32_t Last = 0;
    std::vector<uint16_t> Coverage;  // columns First..Last
    int Reports = 0;
};

// Records every span the rasterizer reports.
struct TSpanRecorder {
    std::map<int32_t, TRecordedRow> Rows;

    static void OnSpan(void* data, TOutline*, int32_t row, int32_t first, int32_t last, const uint16_t* coverage)
    {
        auto& r = static_cast<TSpanRecorder*>(data)->Rows[row];
        r.First = first;
        r.Last = last;
        r.Coverage.assign(coverage + first, coverage + last + 1);
        ++r.Reports;
    }

    // The coverage of a pixel; 0 where nothing was reported.
    int32_t At(int32_t x, int32_t y) const
    {
        auto it = Rows.find(y);
        if (it == Rows.end() || x < it->second.First || x > it->second.Last)
            return 0;
        return it->second.Coverage[size_t(x - it->second.First)];
    }
};

using TPolygon = std::vector<TFloatPoint>;

inline void AddPolygon(TOutline& outline, const TPolygon& polygon)
{
    outline.MoveTo(polygon[0]);
    for (size_t i = 1; i < polygon.size(); ++i)
        outline.LineTo(polygon[i]);
}

// Fills the polygons into a width x height area and records the spans.
inline TSpanRecorder Fill(const std::vector<TPolygon>& polygons, int32_t width, int32_t height, bool evenOdd)
{
    TSpanRecorder recorder;
    TOwned<TOutline> outline = MakeOwned<TOutline>();
    TOwned<TRasterizer> rasterizer = MakeOwned<TRasterizer>();
    outline->EvenOdd = evenOdd;
    outline->OnSpan = {TSpanRecorder::OnSpan, &recorder};
    for (const auto& p : polygons)
        AddPolygon(*outline, p);
    rasterizer->Rasterize(outline.get(), width, height);
    return recorder;
}

inline TPolygon Square(float left, float top, float right, float bottom, bool clockwise = true)
{
    if (clockwise)
        return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    return {{left, top}, {left, bottom}, {right, bottom}, {right, top}};
}

// The reference: for each sub-sample centre of a pixel, the winding number of
// the polygons (their vertices taken in 1/16 pixel, as the outline keeps
// them). Sub-samples whose centre lies within a hair of an edge crossing may
// go either way; they are counted in Doubtful.
struct TReferenceCoverage {
    int32_t Inside = 0;
    int32_t Doubtful = 0;
};

// The reference of a whole width x height area, sub-row by sub-row: the
// crossings of every edge with the sub-row's centre line, swept from left to
// right over the sub-sample centres.
inline std::vector<TReferenceCoverage> ReferenceCoverage(const std::vector<TPolygon>& polygons, int32_t width,
                                                         int32_t height, bool evenOdd)
{
    struct TEdge {
        TFixed16Point A;
        TFixed16Point B;
    };
    std::vector<TEdge> edges;
    for (const auto& polygon : polygons)
        for (size_t i = 0; i < polygon.size(); ++i)
            edges.push_back({FloatPointToFixed16(polygon[i]), FloatPointToFixed16(polygon[(i + 1) % polygon.size()])});
    std::vector<TReferenceCoverage> result(size_t(width) * size_t(height));
    std::vector<std::pair<double, int>> crossings;
    for (int32_t sy = 0; sy < height * 16; ++sy) {
        const double y = sy + 0.5;
        crossings.clear();
        for (const TEdge& e : edges) {
            if (e.A.Y == e.B.Y)
                continue;
            const bool down = e.B.Y > e.A.Y;
            const double top = down ? e.A.Y : e.B.Y;
            const double bottom = down ? e.B.Y : e.A.Y;
            if (y < top || y >= bottom)
                continue;
            crossings.push_back({e.A.X + (y - e.A.Y) * double(e.B.X - e.A.X) / double(e.B.Y - e.A.Y), down ? 1 : -1});
        }
        std::sort(crossings.begin(), crossings.end());
        size_t next = 0;
        int winding = 0;
        for (int32_t sx = 0; sx < width * 16; ++sx) {
            const double x = sx + 0.5;
            while (next < crossings.size() && crossings[next].first < x)
                winding += crossings[next++].second;
            bool doubtful = false;
            for (size_t k : {next, next - 1})
                if (k < crossings.size() && std::fabs(crossings[k].first - x) < 0.01)
                    doubtful = true;
            TReferenceCoverage& r = result[size_t(sy / 16) * size_t(width) + size_t(sx / 16)];
            if (doubtful)
                ++r.Doubtful;
            else if (evenOdd ? (winding & 1) != 0 : winding != 0)
                ++r.Inside;
        }
    }
    return result;
}

}  // namespace rastertest
