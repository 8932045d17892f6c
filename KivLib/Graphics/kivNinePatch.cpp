/*
 * Cuts a picture into three by three cells by its border widths and draws it into a rectangle of
 * another size, blending each pixel over the target. Init9PatchRect must fill a patch first: it
 * stores a private copy of the source area and notes whether the centre has one colour.
 * DrawNinePatchClipped then lays the same grid over the target and the stored picture and pairs
 * the cells. A cell is filled, copied or stretched, and the pixels go through BlendPixel unless an
 * opaque fill writes them directly.
 */
#include "KivLib/Graphics/kivNinePatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/kivScreenGeometry.h"
#include "KivLib/zuExceptions.h"

namespace {

// Fractions between two source pixels are fixed point, with 65536 standing for 1.
constexpr int32_t FractionOne = 65536;

int32_t RectWidth(const TRect& r)
{
    return r.Right - r.Left;
}
int32_t RectHeight(const TRect& r)
{
    return r.Bottom - r.Top;
}

uint32_t PixelValue(const TFColorA& p)
{
    return p.B | (uint32_t(p.G) << 8) | (uint32_t(p.R) << 16) | (uint32_t(p.A) << 24);
}
TFColorA ValuePixel(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

void BlendOnto(TFColorA& pixel, uint32_t color)
{
    uint32_t value = PixelValue(pixel);
    BlendPixel(value, color);
    pixel = ValuePixel(value);
}

// a + (b - a) f / 65536, the division truncating toward zero.
int32_t Lerp(int32_t a, int32_t b, int32_t f)
{
    // Truncation makes the result lean toward a: halfway from 0 to 255 is 127, but halfway from
    // 255 to 0 is 128.
    return a + ((b - a) * int64_t(f)) / FractionOne;
}

TFColorA LerpPixel(const TFColorA& a, const TFColorA& b, int32_t f)
{
    return {uint8_t(Lerp(a.B, b.B, f)), uint8_t(Lerp(a.G, b.G, f)), uint8_t(Lerp(a.R, b.R, f)),
            uint8_t(Lerp(a.A, b.A, f))};
}

// The source sample of one destination offset along an axis: the two
// neighbouring source positions, clamped to the cell's usable range, and
// the fraction between them.
struct TSample {
    int32_t P0;
    int32_t P1;
    int32_t Fraction;
};

// Maps the first destination offset to the first source pixel and the last to the last. With 5
// destination and 3 source pixels, offset 1 gives t = 0.5, so P0 is the first source pixel, P1 the
// second and Fraction 32768. When both sizes are equal, t is k itself and the pixel is taken
// unmixed.
TSample MapOffset(int32_t k, int32_t destinationSize, int32_t sourceStart, int32_t sourceSize, int32_t limit)
{
    // A destination of one pixel would divide by zero; it takes the first source pixel instead.
    const double t = destinationSize > 1 ? double(k) * double(sourceSize - 1) / double(destinationSize - 1) : 0.0;
    const double whole = std::trunc(t);
    const int32_t last = std::max(limit - 1, 0);
    TSample s;
    s.P0 = std::clamp(static_cast<int32_t>(whole) + sourceStart, 0, last);
    // At the end of the cell P1 stays on P0, so the neighbouring cell's colours do not bleed in.
    s.P1 = std::clamp(s.P0 + 1, 0, last);
    s.Fraction = static_cast<int32_t>(std::nearbyint((t - whole) * FractionOne - 0.5));
    return s;
}

// The patch's picture as scan lines; a view, freed with the scope.
TOwned<TSysDirectWrapper> PictureView(const TNinePatch& patch)
{
    return TOwned<TSysDirectWrapper>(New<TSysDirectWrapper>(patch.Picture, false));
}

// The cell d stretched from the picture's cell s, drawn where visible.
void StretchBlendCell(TSysBitmap* bitmap, const TRect& d, const TRect& visible, const TSysBitmap* picture,
                      const TRect& s)
{
    const int32_t xLimit = std::min(s.Right, picture->Width());
    const int32_t yLimit = std::min(s.Bottom, picture->Height());
    // The horizontal samples are the same for every row, so they are worked out once.
    std::vector<TSample> columns;
    columns.reserve(size_t(RectWidth(visible)));
    // Offsets count from the edge of the whole cell, not of its visible part, so clipping does not
    // shift or rescale the picture.
    for (int32_t x = visible.Left; x < visible.Right; ++x)
        columns.push_back(MapOffset(x - d.Left, RectWidth(d), s.Left, RectWidth(s), xLimit));
    for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
        const TSample row = MapOffset(y - d.Top, RectHeight(d), s.Top, RectHeight(s), yLimit);
        const TFColorA* upperRow = picture->ScanLine32(row.P0);
        const TFColorA* lowerRow = picture->ScanLine32(row.P1);
        TFColorA* out = bitmap->ScanLine32(y) + visible.Left;
        for (const TSample& c : columns) {
            const TFColorA upper = LerpPixel(upperRow[c.P0], upperRow[c.P1], c.Fraction);
            const TFColorA lower = LerpPixel(lowerRow[c.P0], lowerRow[c.P1], c.Fraction);
            BlendOnto(*out++, PixelValue(LerpPixel(upper, lower, row.Fraction)));
        }
    }
}

// The cell d copied from the picture's cell s of the same size, where
// visible; the copy is cut to the picture as well.
void CopyBlendCell(TSysBitmap* bitmap, const TRect& d, const TRect& visible, const TSysBitmap* picture,
                   const TRect& s)
{
    // The source moves on by as much as clipping took from the cell: with d.Left 10, visible.Left
    // 13 and s.Left 4, copying starts at column 7.
    const TPoint from = {s.Left + (visible.Left - d.Left), s.Top + (visible.Top - d.Top)};
    TCopyBlock block;
    if (!ClipCopyRect(visible, from, picture->Size(), bitmap->Size(), block))
        return;
    for (int32_t row = 0; row < block.H; ++row) {
        const TFColorA* in = picture->ScanLine32(block.SrcY + row) + block.SrcX;
        TFColorA* out = bitmap->ScanLine32(block.DstY + row) + block.DstX;
        for (int32_t i = 0; i < block.W; ++i)
            BlendOnto(out[i], PixelValue(in[i]));
    }
}

}  // namespace

// The outer strips keep their border widths and the middle takes what is left: 0 to 10 with
// borders 3 and 4 gives 0, 3, 6, 10. A range of 0 to 5 gives 0, 3, 1, 5, a middle of negative
// width, so callers must check a cell's size before using it.
TNinePatchLines NinePatchBound(int32_t s, int32_t e, int32_t b1, int32_t b2)
{
    return {{s, s + b1, e - b2, e}};
}

// Column and row run from 0 to 2, because the line after each is read too.
TRect NinePatchCell(const TRect& rect, const TRect& borders, int32_t column, int32_t row)
{
    const TNinePatchLines across = NinePatchBound(rect.Left, rect.Right, borders.Left, borders.Right);
    const TNinePatchLines down = NinePatchBound(rect.Top, rect.Bottom, borders.Top, borders.Bottom);
    return {across.Line[column], down.Line[row], across.Line[column + 1], down.Line[row + 1]};
}

void Init9PatchRect(TNinePatch& patch, const TBitmap* picture, const TRect& source, int32_t left, int32_t top,
                    int32_t right, int32_t bottom)
{
    // The old contents go first, so every early exit leaves an empty patch, which draws nothing.
    // For the same reason picture and source must not be the patch's own Picture and SourceRect.
    FreeAndNil(patch.Picture);
    patch.SourceRect = {};
    patch.Borders = {};
    patch.Flags = 0;
    const int32_t w = RectWidth(source);
    const int32_t h = RectHeight(source);
    if (!picture || w <= 0 || h <= 0)
        return;
    // The copy belongs to this scope until it is complete; if CopyRect raises, the patch stays
    // empty.
    TOwned<TDirectBitmap> copy(New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8));
    copy->CopyRect({0, 0, w, h}, picture, {source.Left, source.Top});
    patch.Picture = copy.release();
    // The copy starts at 0, 0 wherever the source area lay, and the borders count from its edges.
    patch.SourceRect = {0, 0, w, h};
    patch.Borders = {left, top, right, bottom};
    // The centre is tested once here so that each draw can fill it without sampling. The temporary
    // view lasts until the whole condition has been evaluated.
    const TRect centre = NinePatchCell(patch.SourceRect, patch.Borders, 1, 1);
    if (RectWidth(centre) > 0 && RectHeight(centre) > 0 && IsUniformRect(PictureView(patch).get(), centre))
        patch.Flags = NinePatchUniformCenter;
}

void Init9Patch(TNinePatch& patch, const TBitmap* picture, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const TRect whole = picture ? TRect{0, 0, picture->Width(), picture->Height()} : TRect{};
    Init9PatchRect(patch, picture, whole, left, top, right, bottom);
}

// A nil picture makes Init9PatchRect stop right after its reset.
void Clear9Patch(TNinePatch& patch)
{
    Init9Patch(patch, nullptr, 0, 0, 0, 0);
}

void Draw9Patch(TSysBitmap* bitmap, const TRect& rect, const TNinePatch& patch)
{
    DrawNinePatchClipped(bitmap, rect, {0, 0, bitmap->Width(), bitmap->Height()}, patch);
}

void DrawNinePatchClipped(TSysBitmap* bitmap, const TRect& rect, const TRect& clip, const TNinePatch& patch)
{
    KivAssert(bitmap->PixelFormat() == PixelFormatA8R8G8B8);
    if (!patch.Picture)
        return;
    KivAssert(patch.Picture->PixelFormat() == PixelFormatA8R8G8B8);
    TRect area;
    // Cutting the area to the bitmap as well keeps the row and column indices below inside it,
    // even when the clip reaches beyond.
    if (!IntersectRects(rect, clip, area) || !IntersectRects(area, {0, 0, bitmap->Width(), bitmap->Height()}, area))
        return;
    const TOwned<TSysDirectWrapper> picture = PictureView(patch);
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t column = 0; column < 3; ++column) {
            // The grid comes from the full rect and not from the clipped area, so a partial redraw
            // puts each pixel where a full one would.
            const TRect d = NinePatchCell(rect, patch.Borders, column, row);
            const TRect s = NinePatchCell(patch.SourceRect, patch.Borders, column, row);
            // A zero border, or a target narrower than its two borders together, leaves cells
            // without any area.
            if (RectWidth(d) <= 0 || RectHeight(d) <= 0 || RectWidth(s) <= 0 || RectHeight(s) <= 0)
                continue;
            TRect visible;
            if (!IntersectRects(d, area, visible))
                continue;
            // Mixing equal pixels gives the same pixel, so a flat fill with one of them matches
            // what stretching would draw.
            if (column == 1 && row == 1 && (patch.Flags & NinePatchUniformCenter)) {
                TRect first;
                if (ClipRectToSize(s, picture->Size(), first))
                    FillBlendRect(bitmap, visible, PixelValue(picture->ScanLine32(first.Top)[first.Left]));
            } else if (RectWidth(s) != RectWidth(d) || RectHeight(s) != RectHeight(d)) {
                StretchBlendCell(bitmap, d, visible, picture.get(), s);
            } else {
                // Corners come here, since their size is the border widths in both grids; other
                // cells do so only when the target size happens to match.
                CopyBlendCell(bitmap, d, visible, picture.get(), s);
            }
        }
    }
}

void FillBlendRect(TSysBitmap* bitmap, const TRect& rect, uint32_t color)
{
    KivAssert(bitmap->PixelFormat() == PixelFormatA8R8G8B8);
    TRect r;
    const uint32_t alpha = color >> 24;
    if (alpha == 0 || !ClipRectToSize(rect, bitmap->Size(), r))
        return;
    const TFColorA plain = ValuePixel(color);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        TFColorA* out = bitmap->ScanLine32(y);
        for (int32_t x = r.Left; x < r.Right; ++x) {
            // BlendPixel would also store an opaque colour unchanged, so writing it directly only
            // saves the conversions.
            if (alpha == 255)
                out[x] = plain;
            else
                BlendOnto(out[x], color);
        }
    }
}

// Tests only the part of the rect inside the bitmap and answers false when there is none. Alpha
// counts too: fully transparent pixels with different colour bytes are not uniform.
bool IsUniformRect(const TSysBitmap* bitmap, const TRect& rect)
{
    KivAssert(bitmap->BytesPerPixel() == 4);
    TRect r;
    if (!ClipRectToSize(rect, bitmap->Size(), r))
        return false;
    const TFColorA first = bitmap->ScanLine32(r.Top)[r.Left];
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const TFColorA* row = bitmap->ScanLine32(y);
        for (int32_t x = r.Left; x < r.Right; ++x)
            if (!(row[x] == first))
                return false;
    }
    return true;
}
