// Filling glyph outlines against FreeType's own anti-aliasing rasterizer
// (Debian's libfreetype, its outline render into an 8-bit grey bitmap), on
// the same 10,000 outlines of 48 px glyphs taken from a TrueType face of a
// Debian font package, in the same run.
//
//   GlyphFill/coverage: our outline and scan-line filler writing coverage
//     into an 8-bit grey bitmap, like FreeType.
//   GlyphFill/paint: what the text pictures do: TRasterHelper::FillPath of
//     each glyph into a new 32-bit bitmap, blending the paint colour.
//
// Counters: ratio (our time / FreeType's; goal 1.5 or less), and the
// differences of one pixel's coverage between the two (0 to 255):
// max_coverage_diff over all outlines, max_diff_one_contour over the glyphs
// of one contour, mean_coverage_diff over the pixels either one touched.
// The largest differences are where the two part by design: FreeType adds
// up the coverage of contours that overlap inside a pixel (accents joined to
// their letters) where we count the sub-samples of the union, and our curve
// flattening ends at chords shorter than 2 pixels whatever their bulge, so
// tight rounded corners lose a little.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/VectorGraphics/kivRasterizerUtils.h"

namespace {

constexpr int GlyphCount = 10000;
// Our fill within this many times FreeType's.
constexpr double FillGoal = 1.5;
constexpr int PixelSize = 48;
const char* const FontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};

struct TGlyph {
    FT_Outline Outline{};  // translated so that its box starts at (0, 0)
    TPath Path;             // the same outline, y downwards
    int Width = 0;
    int Rows = 0;
};

// Path of an outline: conic control points become quadratic pairs with the
// implied on-curve midpoints, as the system's native outlines give them.
void AddContours(const FT_Outline& o, int rows, TPath& path)
{
    auto pt = [&](int i) { return TFloatPoint{o.points[i].x / 64.0f, rows - o.points[i].y / 64.0f}; };
    int start = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        const int end = o.contours[c];
        const int n = end - start + 1;
        auto tag = [&](int k) { return FT_CURVE_TAG(o.tags[start + (k % n)]); };
        auto at = [&](int k) { return pt(start + (k % n)); };
        // Begin on an on-curve point (or the midpoint of two conic ones).
        int first = 0;
        while (first < n && tag(first) != FT_CURVE_TAG_ON)
            ++first;
        TFloatPoint begin = first < n ? at(first)
                                      : TFloatPoint{(at(0).X + at(1).X) / 2, (at(0).Y + at(1).Y) / 2};
        if (first == n)
            first = 0;
        AddPathItem(path, begin.X, begin.Y, pkMoveTo);
        int k = first + 1;
        const int stop = first + n;
        while (k <= stop) {
            const int t = tag(k);
            if (t == FT_CURVE_TAG_ON) {
                const TFloatPoint p = at(k);
                AddPathItem(path, p.X, p.Y, pkLineTo);
                ++k;
            } else if (t == FT_CURVE_TAG_CONIC) {
                const TFloatPoint control = at(k);
                TFloatPoint endPoint;
                if (tag(k + 1) == FT_CURVE_TAG_CONIC && k + 1 <= stop) {
                    const TFloatPoint next = at(k + 1);
                    endPoint = {(control.X + next.X) / 2, (control.Y + next.Y) / 2};
                    k += 1;
                } else {
                    endPoint = at(k + 1);
                    k += 2;
                }
                AddPathItem(path, control.X, control.Y, pkQuadTo);
                AddPathItem(path, endPoint.X, endPoint.Y, pkQuadTo);
            } else {  // cubic: two controls and an end
                const TFloatPoint a = at(k), b = at(k + 1), e = at(k + 2);
                AddPathItem(path, a.X, a.Y, pkCubicTo);
                AddPathItem(path, b.X, b.Y, pkCubicTo);
                AddPathItem(path, e.X, e.Y, pkCubicTo);
                k += 3;
            }
        }
        start = end + 1;
    }
}

struct TGlyphSet {
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    std::vector<TGlyph> Glyphs;
    std::string Error;

    TGlyphSet()
    {
        if (FT_Init_FreeType(&Library)) {
            Error = "FreeType did not start";
            return;
        }
        for (const char* file : FontFiles)
            if (!FT_New_Face(Library, file, 0, &Face))
                break;
        if (!Face) {
            Error = "no TrueType face of fonts-dejavu or fonts-liberation (run tools/setup.sh)";
            return;
        }
        FT_Set_Pixel_Sizes(Face, 0, PixelSize);
        for (FT_Long g = 1; int(Glyphs.size()) < GlyphCount; g = g % (Face->num_glyphs - 1) + 1) {
            if (FT_Load_Glyph(Face, FT_UInt(g), FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) ||
                Face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || Face->glyph->outline.n_points == 0)
                continue;
            TGlyph glyph;
            FT_Outline_New(Library, Face->glyph->outline.n_points, Face->glyph->outline.n_contours, &glyph.Outline);
            FT_Outline_Copy(&Face->glyph->outline, &glyph.Outline);
            FT_BBox box;
            FT_Outline_Get_CBox(&glyph.Outline, &box);
            const FT_Pos x0 = box.xMin & ~63, y0 = box.yMin & ~63;
            glyph.Width = int(((box.xMax + 63) & ~63) - x0) / 64;
            glyph.Rows = int(((box.yMax + 63) & ~63) - y0) / 64;
            if (glyph.Width <= 0 || glyph.Rows <= 0) {
                FT_Outline_Done(Library, &glyph.Outline);
                continue;
            }
            FT_Outline_Translate(&glyph.Outline, -x0, -y0);
            AddContours(glyph.Outline, glyph.Rows, glyph.Path);
            Glyphs.push_back(std::move(glyph));
        }
    }
    ~TGlyphSet()
    {
        for (auto& g : Glyphs)
            FT_Outline_Done(Library, &g.Outline);
        if (Face)
            FT_Done_Face(Face);
        if (Library)
            FT_Done_FreeType(Library);
    }
};

TGlyphSet& Glyphs()
{
    static TGlyphSet set;
    return set;
}

// FreeType: a grey bitmap of the glyph's box, rendered.
void FreeTypeFill(TGlyphSet& set, const TGlyph& g, std::vector<uint8_t>& gray)
{
    gray.assign(size_t(g.Width) * size_t(g.Rows), 0);
    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    bitmap.rows = unsigned(g.Rows);
    bitmap.width = unsigned(g.Width);
    bitmap.pitch = g.Width;
    bitmap.buffer = gray.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline outline = g.Outline;
    FT_Outline_Get_Bitmap(set.Library, &outline, &bitmap);
}

// Ours: the outline of the path, filled, its coverage written as grey.
struct TCoverageFill {
    TOwned<TOutline> Outline = MakeOwned<TOutline>();
    TOwned<TRasterizer> Rasterizer = MakeOwned<TRasterizer>();
    std::vector<uint8_t>* Gray = nullptr;
    int Width = 0;

    static void Span(void* data, TOutline*, int32_t row, int32_t first, int32_t last, const uint16_t* coverage)
    {
        auto* self = static_cast<TCoverageFill*>(data);
        uint8_t* line = self->Gray->data() + size_t(row) * size_t(self->Width);
        for (int32_t x = first; x <= last; ++x)
            line[x] = uint8_t(coverage[x] - (coverage[x] >> 8));  // 0..256 to 0..255
    }
    static void LineTo(void* data, const TFloatPoint& p) { static_cast<TOutline*>(data)->LineTo(p); }

    void Fill(const TGlyph& g, std::vector<uint8_t>& gray)
    {
        gray.assign(size_t(g.Width) * size_t(g.Rows), 0);
        Gray = &gray;
        Width = g.Width;
        Outline->OnSpan = {Span, this};
        Outline->Reset();
        TBezierFlattener f;
        f.LineTo = LineTo;
        f.LineToData = Outline.get();
        f.IsFlat = IsChordFlat;
        const TPath& path = g.Path;
        for (int32_t i = 0; i < path.Count; ++i) {
            const TPathItem& item = path.Items[size_t(i)];
            if (item.Kind == pkMoveTo) {
                Outline->MoveTo({item.X, item.Y});
            } else if (item.Kind == pkLineTo) {
                Outline->LineTo({item.X, item.Y});
            } else if (item.Kind == pkQuadTo) {
                f.P1 = {item.X, item.Y};
                f.P2 = {path.Items[size_t(i + 1)].X, path.Items[size_t(i + 1)].Y};
                FlattenQuadBezier(f, f.P0, f.P2, 0, 1);
                ++i;
            } else if (item.Kind == pkCubicTo) {
                f.P1 = {item.X, item.Y};
                f.P2 = {path.Items[size_t(i + 1)].X, path.Items[size_t(i + 1)].Y};
                f.P3 = {path.Items[size_t(i + 2)].X, path.Items[size_t(i + 2)].Y};
                FlattenCubicBezier(f, f.P0, f.P3, 0, 1);
                i += 2;
            }
            f.P0 = {path.Items[size_t(i)].X, path.Items[size_t(i)].Y};
        }
        Rasterizer->Rasterize(Outline.get(), g.Width, g.Rows);
    }
};

struct TCoverageDifference {
    int Max = 0;
    int MaxOneContour = 0;
    double Mean = 0;
};

TCoverageDifference CompareCoverage(TGlyphSet& set)
{
    TCoverageFill ours;
    std::vector<uint8_t> a, b;
    TCoverageDifference d;
    double sum = 0;
    int64_t touched = 0;
    for (const TGlyph& g : set.Glyphs) {
        ours.Fill(g, a);
        FreeTypeFill(set, g, b);
        for (size_t i = 0; i < a.size(); ++i) {
            const int diff = std::abs(int(a[i]) - int(b[i]));
            d.Max = std::max(d.Max, diff);
            if (g.Outline.n_contours == 1)
                d.MaxOneContour = std::max(d.MaxOneContour, diff);
            if (a[i] || b[i]) {
                sum += diff;
                ++touched;
            }
        }
    }
    d.Mean = touched ? sum / double(touched) : 0;
    return d;
}

void GlyphFill(benchmark::State& state, bool paint)
{
    TGlyphSet& set = Glyphs();
    if (!set.Error.empty()) {
        state.SkipWithError(set.Error.c_str());
        return;
    }
    TCoverageFill coverage;
    TOwned<TRasterHelper> helper = MakeOwned<TRasterHelper>();
    helper->Color = 0xFF202020;
    std::vector<uint8_t> gray;
    const int64_t n = int64_t(set.Glyphs.size());
    const TAlternatingTimes times = TimeAlternating(
        state, n, "a glyph was not filled",
        [&] {
            int64_t done = 0;
            for (const TGlyph& g : set.Glyphs) {
                if (paint) {
                    helper->BeginPaint(g.Width, g.Rows);
                    done += helper->FillPath(g.Path, false);
                    Free(helper->EndPaint());
                } else {
                    coverage.Fill(g, gray);
                    ++done;
                }
            }
            return done;
        },
        [&] {
            for (const TGlyph& g : set.Glyphs)
                FreeTypeFill(set, g, gray);
            benchmark::DoNotOptimize(gray.data());
            return n;
        });
    SetRatio(state, times.Ratio());
    SetGoal(state, FillGoal);
    const TCoverageDifference d = CompareCoverage(set);
    state.counters["max_coverage_diff"] = d.Max;
    state.counters["max_diff_one_contour"] = d.MaxOneContour;
    state.counters["mean_coverage_diff"] = d.Mean;
    state.counters["glyphs"] = double(n);
}

}  // namespace

BENCHMARK_CAPTURE(GlyphFill, coverage, false)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(GlyphFill, paint, true)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
