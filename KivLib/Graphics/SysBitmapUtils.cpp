/*
 * Pixel work on row-table bitmaps: resizing, halving, quarter and half turns, tiling, colour and
 * alpha changes, and alpha blending. The public functions check the format and mostly hand over to
 * templates or to a per-pixel callback, so the 24-bit and 32-bit versions share their loops.
 * Functions that report progress ask before a row is worked on, and a stop leaves the rows done so
 * far in place. Blending takes its weights from a shared table that the first caller builds under
 * a lock; that lock exists only between the unit's start and its end.
 */
#include "SysBitmapUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "../SysLock.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "SysPixelFormat.h"

namespace {

// 16.16 fixed point.
constexpr int64_t FixedOne = 0x10000;
constexpr int64_t FixedHalf = 0x8000;
// The blend table's multiplier is 1048576 / r; for r = 255 the rounded value
// is raised by one so that a full weight reaches 255.
constexpr double BlendScale = 1048576.0;
// 1048576 is 2 to the power of 20, so multiplying by the table's multiplier and shifting by 20
// replaces the division by r.
constexpr int32_t BlendShift = 20;
// 1048576 / 255 rounds to 4112, and 255 * 255 * 4112 >> 20 is 254. With 4113 it is 255, so opaque
// white stays white.
constexpr int32_t FullWeightMultiplier = 4112;
constexpr int32_t RaisedFullWeightMultiplier = 4113;
// Channels within this distance of each other count as grey.
constexpr int32_t GreyTolerance = 2;
// The side of the blocks of a quarter turn.
constexpr int32_t QuarterTurnBand = 32;

// Vectors of the inner loops; the compiler lowers them to plain code where
// the processor has no vector unit. They are passed by reference only.
typedef uint8_t TBytes16 __attribute__((vector_size(16)));
typedef uint8_t TBytes8 __attribute__((vector_size(8)));
// Eight sums of 16 bits. The largest value put in a lane is 16 * 255 = 4080, so no lane overflows.
typedef uint16_t TWords8 __attribute__((vector_size(16)));

// Repeats the edge row or column: -1 becomes 0, and 10 becomes 9 when 9 is the last.
int64_t ClampIndex(int64_t i, int64_t last)
{
    return i < 0 ? 0 : (i > last ? last : i);
}

// Progress before row i of n.
bool RowProgress(const TBitmap* bitmap, int64_t i, int64_t n)
{
    // The callers ask from inside their loops over the rows, so n is above 0 here.
    return bitmap->Progress(static_cast<float>(static_cast<double>(i) / static_cast<double>(n)));
}

// Looser than CheckArgb: any format of this pixel size passes, which is enough for code that
// treats all channels alike or leaves formats to CopyRect. A null bitmap fails too.
void CheckBytesPerPixel(const TSysBitmap* bitmap, int32_t bytes)
{
    KivAssert(bitmap != nullptr && bitmap->BytesPerPixel() == bytes);
}

// For code that must know which byte is the alpha and which are the colours.
void CheckArgb(const TSysBitmap* bitmap)
{
    KivAssert(bitmap != nullptr && bitmap->PixelFormat() == PixelFormatA8R8G8B8);
}

bool HasPixels(const TSysBitmap* bitmap)
{
    return bitmap->Width() > 0 && bitmap->Height() > 0;
}

// Calls pixel (p) for every pixel of the 32-bit bitmap, with progress
// before each row when reported; false after a stop.
template <class F>
bool ForEachPixel32(const TSysBitmap* bitmap, F&& pixel, bool reported = true)
{
    const int32_t w = bitmap->Width();
    const int32_t h = bitmap->Height();
    for (int32_t y = 0; y < h; ++y) {
        if (reported && !RowProgress(bitmap, y, h))
            return false;
        // ScanLine32 hands out writable memory even from a const bitmap, so this one loop serves
        // callbacks that read and callbacks that change the pixel.
        TFColorA* row = bitmap->ScanLine32(y);
        for (int32_t x = 0; x < w; ++x)
            pixel(row[x]);
    }
    return true;
}

// The same with the final Progress (1) after a normal end.
template <class F>
void TransformPixels32(TSysBitmap* bitmap, F&& pixel)
{
    // After a stop the closing report is left out, and the pixels changed so far stay changed.
    if (ForEachPixel32(bitmap, pixel))
        bitmap->Progress(1);
}

bool IsGrey(int32_t r, int32_t g, int32_t b)
{
    // All three pairs are needed: in 100, 102, 104 two neighbouring pairs are within the
    // tolerance, but the outer pair is 4 apart.
    return std::abs(r - g) <= GreyTolerance && std::abs(r - b) <= GreyTolerance &&
           std::abs(g - b) <= GreyTolerance;
}

// The brightest channel, raised to 1 when below 2, becomes the alpha; the
// colour is white or each channel x 255 div alpha.
TFColorA BrightestAsAlpha(uint8_t r, uint8_t g, uint8_t b, bool makeWhite)
{
    // (100, 50, 0) gets alpha 100 and the colour (255, 127, 0), which drawn over black comes close
    // to the old pixel. Raising the alpha to 1 avoids a division by zero, so pure black ends with
    // alpha 1 and not 0.
    int32_t a = std::max({r, g, b});
    if (a < 2)
        a = 1;
    if (makeWhite)
        return {255, 255, 255, static_cast<uint8_t>(a)};
    return {static_cast<uint8_t>(b * 255 / a), static_cast<uint8_t>(g * 255 / a), static_cast<uint8_t>(r * 255 / a),
            static_cast<uint8_t>(a)};
}

int32_t GreyLevel(const TFColorA& p)
{
    // The weights add up to 1024, so the shift by 10 keeps the result within 0 to 255 and white
    // stays 255.
    return (306 * p.R + 601 * p.G + 117 * p.B) >> 10;
}

// ---- resizing -----------------------------------------------------------------------

template <int N>
void ResizeBilinear(const TSysBitmap* source, TSysBitmap* destination)
{
    CheckBytesPerPixel(source, N);
    CheckBytesPerPixel(destination, N);
    // Nothing to paint ends the work before the source is checked; an empty source fails only when
    // there are pixels to fill.
    if (!HasPixels(destination))
        return;
    KivAssert(HasPixels(source));
    const int64_t sw = source->Width();
    const int64_t sh = source->Height();
    const int64_t dw = destination->Width();
    const int64_t dh = destination->Height();
    // Positions are 16.16 fixed point and start at 0.5. From 4 to 2 columns the step is 3 / 2 =
    // 1.5, so the positions are 0.5 and 2.0. Since dw steps cover at most sw - 1 columns, sx stays
    // at or below sw - 1, and only the neighbour to the right needs a limit.
    const int64_t xStep = ((sw - 1) << 16) / dw;
    const int64_t yStep = ((sh - 1) << 16) / dh;
    for (int64_t y = 0; y < dh; ++y) {
        const int64_t v = FixedHalf + y * yStep;
        const int64_t sy = v >> 16;
        const uint32_t fy = static_cast<uint32_t>(v & 0xFFFF);
        const uint8_t* upper = source->ScanLine(static_cast<int32_t>(sy));
        const uint8_t* lower = source->ScanLine(static_cast<int32_t>(sy + 1 < sh ? sy + 1 : sy));
        const uint32_t top = static_cast<uint32_t>(FixedOne) - fy;
        // top and bottom add up to 65537, and so do the four weights made from them. As 255 *
        // 65537 >> 16 is still 255, an even area keeps its value and no channel overflows its
        // byte.
        const uint32_t bottom = fy + 1;
        uint8_t* out = destination->ScanLine(static_cast<int32_t>(y));
        int64_t u = FixedHalf;
        for (int64_t x = 0; x < dw; ++x, u += xStep, out += N) {
            const int64_t sx = u >> 16;
            const uint32_t fx = static_cast<uint32_t>(u & 0xFFFF);
            const int64_t left = sx * N;
            const int64_t right = sx + 1 < sw ? left + N : left;
            // fx * top can reach 65535 * 65536, which fits 32 bits only when unsigned. The left
            // weights are what remains of top and bottom, so rounding loses nothing from the sum.
            const uint32_t w10 = (fx * top) >> 16;
            const uint32_t w11 = (fx * bottom) >> 16;
            const uint32_t w00 = top - w10;
            const uint32_t w01 = bottom - w11;
            for (int c = 0; c < N; ++c)
                out[c] = static_cast<uint8_t>((w00 * upper[left + c] + w10 * upper[right + c] +
                                               w01 * lower[left + c] + w11 * lower[right + c]) >> 16);
        }
    }
}

// ---- halving --------------------------------------------------------------------------

// The vertical taps of one destination row: sums[i] = r0[i] + 2 r1[i] +
// r2[i] for the first n bytes of the three rows.
void VerticalTaps(uint16_t* sums, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int64_t n)
{
    int64_t i = 0;
    // Sixteen bytes a step, widened to 16 bits before the addition because a sum can reach 4 * 255
    // = 1020. memcpy loads and stores without asking for alignment; the loop after this one takes
    // the remaining bytes.
    for (; i + 16 <= n; i += 16) {
        TBytes16 a, b, c;
        std::memcpy(&a, r0 + i, 16);
        std::memcpy(&b, r1 + i, 16);
        std::memcpy(&c, r2 + i, 16);
        const TWords8 low = __builtin_convertvector(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7), TWords8) +
                            __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7), TWords8) * 2 +
                            __builtin_convertvector(__builtin_shufflevector(c, c, 0, 1, 2, 3, 4, 5, 6, 7), TWords8);
        const TWords8 high =
            __builtin_convertvector(__builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15), TWords8) +
            __builtin_convertvector(__builtin_shufflevector(b, b, 8, 9, 10, 11, 12, 13, 14, 15), TWords8) * 2 +
            __builtin_convertvector(__builtin_shufflevector(c, c, 8, 9, 10, 11, 12, 13, 14, 15), TWords8);
        std::memcpy(sums + i, &low, 16);
        std::memcpy(sums + i + 8, &high, 16);
    }
    for (; i < n; ++i)
        sums[i] = static_cast<uint16_t>(r0[i] + 2 * r1[i] + r2[i]);
}

// Destination pixels [from, to) of a row from the vertical taps, with the
// columns clamped to the source.
template <int N>
void HorizontalTapsClamped(uint8_t* out, const uint16_t* sums, int64_t from, int64_t to, int64_t lastColumn)
{
    for (int64_t x = from; x < to; ++x) {
        // For x = 0 the column -1 is read as column 0, which then has 3 of the 4 horizontal
        // weights.
        const uint16_t* left = sums + ClampIndex(2 * x - 1, lastColumn) * N;
        const uint16_t* mid = sums + ClampIndex(2 * x, lastColumn) * N;
        const uint16_t* right = sums + ClampIndex(2 * x + 1, lastColumn) * N;
        for (int c = 0; c < N; ++c)
            out[x * N + c] = static_cast<uint8_t>((left[c] + 2 * mid[c] + right[c]) >> 4);
    }
}

// Destination pixels [from, to) whose three columns lie inside the source
// (from >= 1, 2 to - 1 below the source width).
template <int N>
void HorizontalTapsInside(uint8_t* out, const uint16_t* sums, int64_t from, int64_t to)
{
    int64_t x = from;
    if constexpr (N == 4) {
        // Two pixels a step: the taps of columns 2x - 1 to 2x + 3.
        if (x + 2 <= to) {
            TWords8 previous;  // lanes 4-7: column 2x - 1
            // Loads columns 2x - 2 and 2x - 1. As from is at least 1, this does not start before
            // the sums.
            std::memcpy(&previous, sums + (2 * x - 2) * 4, 16);
            for (; x + 2 <= to; x += 2) {
                TWords8 a, b;
                std::memcpy(&a, sums + 2 * x * 4, 16);
                std::memcpy(&b, sums + (2 * x + 2) * 4, 16);
                // a holds columns 2x and 2x + 1, b holds 2x + 2 and 2x + 3. The even ones are the
                // middle taps of the two destination pixels and the odd ones their right taps; the
                // left taps are 2x - 1 from the previous step and 2x + 1 from this one.
                const TWords8 even = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
                const TWords8 odd = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
                const TWords8 left = __builtin_shufflevector(previous, odd, 4, 5, 6, 7, 8, 9, 10, 11);
                const TBytes8 result = __builtin_convertvector((left + even * 2 + odd) >> 4, TBytes8);
                std::memcpy(out + x * 4, &result, 8);
                // Its upper lanes hold column 2x + 3, which is the left tap of the next pair, 2 (x
                // + 2) - 1.
                previous = odd;
            }
        }
    }
    // Takes the odd pixel left over by the pairs, or the whole run for 3-byte pixels.
    for (; x < to; ++x) {
        const uint16_t* mid = sums + 2 * x * N;
        for (int c = 0; c < N; ++c)
            out[x * N + c] = static_cast<uint8_t>((mid[c - N] + 2 * mid[c] + mid[c + N]) >> 4);
    }
}

// The filter is separable: the vertical taps of a destination row are
// summed per byte first, then the horizontal ones per channel; the sums are
// exact, so the result is the 3 x 3 weighted sum div 16.
template <int N>
void HalveBitmap(const TSysBitmap* source, TSysBitmap* destination)
{
    CheckBytesPerPixel(source, N);
    CheckBytesPerPixel(destination, N);
    const int64_t dw = destination->Width();
    const int64_t dh = destination->Height();
    if (dw > 0 && dh > 0) {
        KivAssert(HasPixels(source));
        const int64_t sw = source->Width();
        const int64_t sh = source->Height();
        // Only the columns up to 2 dw - 1 are read.
        const int64_t usedBytes = std::min(sw, 2 * dw) * N;
        std::vector<uint16_t> sums(static_cast<size_t>(usedBytes));
        // Destination columns [1, insideEnd) need no clamping.
        const int64_t insideEnd = std::max<int64_t>(1, std::min(dw, sw / 2));
        for (int64_t y = 0; y < dh; ++y) {
            if (!RowProgress(source, y, dh))
                return;
            // Source rows 2y - 1, 2y and 2y + 1, repeated at the top and bottom edges: for y = 0
            // row 0 is used twice, with 3 of the 4 vertical weights.
            VerticalTaps(sums.data(), source->ScanLine(static_cast<int32_t>(ClampIndex(2 * y - 1, sh - 1))),
                         source->ScanLine(static_cast<int32_t>(ClampIndex(2 * y, sh - 1))),
                         source->ScanLine(static_cast<int32_t>(ClampIndex(2 * y + 1, sh - 1))), usedBytes);
            uint8_t* out = destination->ScanLine(static_cast<int32_t>(y));
            // Three runs cover the row: pixel 0, the inside, and the rest up to dw. With 5 source
            // and 3 destination columns insideEnd is 2, so pixel 2 goes through the clamped
            // version, where column 5 is read as column 4.
            HorizontalTapsClamped<N>(out, sums.data(), 0, 1, sw - 1);
            HorizontalTapsInside<N>(out, sums.data(), 1, insideEnd);
            HorizontalTapsClamped<N>(out, sums.data(), insideEnd, dw, sw - 1);
        }
    }
    // Sent for an empty destination too, but not after a stop.
    source->Progress(1);
}

// ---- rotations ------------------------------------------------------------------------

template <class P>
bool Rotate180(TSysBitmap* bitmap)
{
    const int32_t w = bitmap->Width();
    const int32_t h = bitmap->Height();
    // Works in place from both ends: pixel x of the upper row changes places with pixel w - 1 - x
    // of the lower one. A stop leaves the outer rows turned and the inner ones as they were.
    for (int32_t top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
        // Each step finishes two rows, hence twice top: for 5 rows the reports are 0, 0.4 and 0.8.
        if (!RowProgress(bitmap, 2 * int64_t(top), h))
            return false;
        P* a = reinterpret_cast<P*>(bitmap->ScanLine(top));
        P* b = reinterpret_cast<P*>(bitmap->ScanLine(bottom));
        // The middle row of an odd height is its own partner. The swap loop would exchange each of
        // its pairs twice and so undo itself.
        if (top == bottom) {
            std::reverse(a, a + w);
            break;
        }
        for (int32_t x = 0; x < w; ++x)
            std::swap(a[x], b[w - 1 - x]);
    }
    // The answer to the closing report is the result, so the callback can still turn a finished
    // rotation into false.
    return bitmap->Progress(1);
}

// A quarter turn: source pixel (x, y) goes to destination (h - 1 - y, x)
// clockwise, to (y, w - 1 - x) counter-clockwise, w and h the source's size.
template <class P, bool Clockwise>
void RotateQuarter(const TSysBitmap* source, TSysBitmap* destination, int32_t bits)
{
    KivAssert(source != nullptr && destination != nullptr);
    KivAssert(source->PixelFormat()->BitsPerPixel() == bits && destination->PixelFormat()->BitsPerPixel() == bits);
    // The destination must have the sides exchanged and memory of its own, since it is written
    // while the source is still being read.
    KivAssert(destination->Width() == source->Height() && destination->Height() == source->Width());
    const int32_t w = source->Width();
    const int32_t h = source->Height();
    // Square blocks of a band of source rows at a time, column by column, so
    // that the destination is written a run of a row at a time. Progress is
    // asked for each row of a band before the band is turned; the rows from
    // a stop on are not.
    const P* rows[QuarterTurnBand];
    for (int32_t top = 0; top < h; top += QuarterTurnBand) {
        int32_t bottom = std::min(h, top + QuarterTurnBand);
        bool stopped = false;
        for (int32_t y = top; y < bottom && !stopped; ++y)
            if (!RowProgress(source, y, h)) {
                // The band is cut at the row whose report was refused. The rows of the band agreed
                // to before it are still turned below, and then the function returns.
                bottom = y;
                stopped = true;
            }
        for (int32_t y = top; y < bottom; ++y)
            rows[y - top] = reinterpret_cast<const P*>(source->ScanLine(y));
        for (int32_t left = 0; left < w; left += QuarterTurnBand) {
            const int32_t right = std::min(w, left + QuarterTurnBand);
            for (int32_t x = left; x < right; ++x) {
                // One source column becomes one destination row. Clockwise, in a source 2 rows
                // high, pixel (0, 0) lands at (1, 0) and pixel (0, 1) at (0, 0).
                P* out = reinterpret_cast<P*>(destination->ScanLine(Clockwise ? x : w - 1 - x));
                for (int32_t y = top; y < bottom; ++y)
                    out[Clockwise ? h - 1 - y : y] = rows[y - top][x];
            }
        }
        if (stopped)
            return;
    }
    source->Progress(1);
}

// ---- tiling ---------------------------------------------------------------------------

bool Intersect(const TRect& a, const TRect& b, TRect& result)
{
    // The result is written even when the two do not meet, so it may be used only after a true
    // answer.
    result = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
              std::min(a.Bottom, b.Bottom)};
    return result.Left < result.Right && result.Top < result.Bottom;
}

// The offset of the first tile column (row) before the clip's edge: the
// anchor's offset from the clip (at most 0) brought into (0, tile].
int64_t TileOffset(int64_t offset, int64_t tile)
{
    // With tile 32 and an anchor 70 to the left of the clip, -70 % 32 is -6 and adding 32 gives
    // 26; the caller steps back one tile and starts at -6. An offset of 0 stays 0.
    const bool negative = offset < 0;
    if (negative && tile < -offset)
        offset %= tile;
    if (negative)
        offset += tile;
    if (offset > tile)
        offset %= tile;
    return offset;
}

// ---- the blend table ------------------------------------------------------------------

std::atomic<TBlendEntry*> Table{nullptr};
// Made at the unit's start; guards the first build.
TCriticalSection* TableLock = nullptr;

// Fills an entry for each pair of destination alpha d and source alpha s, found at d * 256 + s.
// The array is made with new [] and belongs to Table afterwards.
TBlendEntry* BuildBlendTable()
{
    auto* table = new TBlendEntry[BlendTableEntries];
    for (int32_t d = 0; d < 256; ++d)
        for (int32_t s = 0; s < 256; ++s) {
            TBlendEntry& e = table[d * 256 + s];
            // For d = s = 128: Alpha is 255 - 127 * 127 / 255 = 192, DstWeight is 128 * 127 / 255
            // = 63, and Multiplier is 1048576 / 192 rounded, 5461. Since both divisions cut off, s
            // + DstWeight is Alpha or one less, which keeps the mixed colours within a byte.
            e.Alpha = 255 - (255 - s) * (255 - d) / 255;
            e.DstWeight = d * (255 - s) / 255;
            e.InvAlpha = 0;
            e.Multiplier = 0;
            // Alpha is 0 only when d and s both are; that entry keeps zeros instead of dividing by
            // zero.
            if (e.Alpha > 0) {
                e.InvAlpha = 1.0f / static_cast<float>(e.Alpha);
                e.Multiplier = static_cast<int32_t>(std::lround(BlendScale / e.Alpha));
                if (e.Multiplier == FullWeightMultiplier)
                    e.Multiplier = RaisedFullWeightMultiplier;
            }
        }
    return table;
}

void InitSysBitmapUtils()
{
    // Must run before the first call of BlendTable, which fails its check without the lock.
    TableLock = New<TCriticalSection>();
}

void FinishSysBitmapUtils()
{
    ReleaseBlendTable();
    FreeAndNil(TableLock);
}

TUnitRegistration Unit(TUnitOrder::SysBitmapUtils, "SysBitmapUtils", InitSysBitmapUtils, FinishSysBitmapUtils);

}  // namespace

// ---- resizing and filtering -------------------------------------------------------------

void ResizeBilinear24(const TSysBitmap* source, TSysBitmap* destination)
{
    ResizeBilinear<3>(source, destination);
}

void ResizeBilinear32(const TSysBitmap* source, TSysBitmap* destination)
{
    ResizeBilinear<4>(source, destination);
}

void HalveBitmap24(const TSysBitmap* source, TSysBitmap* destination)
{
    HalveBitmap<3>(source, destination);
}

void HalveBitmap32(const TSysBitmap* source, TSysBitmap* destination)
{
    // Alpha is averaged like the colour channels here and in ResizeBilinear32; clear pixels
    // therefore add their colour with full weight.
    HalveBitmap<4>(source, destination);
}

void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha)
{
    CheckBytesPerPixel(bitmap, 4);
    TRect r;
    if (!ClipRectToSize(rect, bitmap->Size(), r))
        return;
    const int32_t rows = r.Bottom - r.Top;
    for (int32_t i = 0; i < rows; ++i) {
        // The fraction counts the rows of the clipped rectangle, not of the bitmap. No closing
        // Progress (1) follows the last row.
        if (!RowProgress(bitmap, i, rows))
            return;
        TFColorA* row = bitmap->ScanLine32(r.Top + i);
        for (int32_t x = r.Left; x < r.Right; ++x)
            row[x].A = alpha;
    }
}

// ---- alpha and colour analysis ----------------------------------------------------------

void LuminanceToAlpha(const TSysBitmap* source, TSysBitmap* destination)
{
    KivAssert(source != nullptr && source->PixelFormat() == PixelFormatR8G8B8);
    CheckArgb(destination);
    KivAssert(source->Size() == destination->Size());
    const int32_t w = source->Width();
    const int32_t h = source->Height();
    // Both passes report in steps of 0.5 / height; the first ends at the
    // first pixel that is not grey.
    bool grey = true;
    // The answer is needed for the whole picture before the first pixel is written, because it
    // decides between white and scaled colours for all of them.
    for (int32_t y = 0; y < h && grey; ++y) {
        if (!RowProgress(source, y, 2 * int64_t(h)))
            return;
        const TFColor* row = source->ScanLine24(y);
        for (int32_t x = 0; x < w && grey; ++x)
            grey = IsGrey(row[x].R, row[x].G, row[x].B);
    }
    for (int32_t y = 0; y < h; ++y) {
        // For 100 rows the first pass reports from 0 to 0.495 and this one from 0.5 to 0.995. If
        // the first pass ends early, the reports jump ahead to 0.5.
        if (!RowProgress(source, h + int64_t(y), 2 * int64_t(h)))
            return;
        const TFColor* in = source->ScanLine24(y);
        TFColorA* out = destination->ScanLine32(y);
        for (int32_t x = 0; x < w; ++x)
            out[x] = BrightestAsAlpha(in[x].R, in[x].G, in[x].B, grey);
    }
    source->Progress(1);
}

// True when the alpha tells nothing, that is when all pixels have 0 or all have 255; an empty
// bitmap counts as such. A stop gives false as well, so false alone does not prove that the alpha
// is in use.
bool AnalyzeAlpha(const TSysBitmap* bitmap, bool& allGrey)
{
    CheckArgb(bitmap);
    allGrey = true;
    bool seenClear = false;
    bool seenOpaque = false;
    const int32_t w = bitmap->Width();
    const int32_t h = bitmap->Height();
    for (int32_t y = 0; y < h; ++y) {
        if (!RowProgress(bitmap, y, h))
            return false;
        const TFColorA* row = bitmap->ScanLine32(y);
        for (int32_t x = 0; x < w; ++x) {
            const TFColorA& p = row[x];
            // A value between 0 and 255 settles the answer at once, and allGrey then speaks only
            // for the pixels before it. Meeting both 0 and 255 does not end the scan, so in that
            // case allGrey covers the whole bitmap.
            if (p.A == 0)
                seenClear = true;
            else if (p.A == 255)
                seenOpaque = true;
            else
                return false;
            if (allGrey && !IsGrey(p.R, p.G, p.B))
                allGrey = false;
        }
    }
    return !(seenClear && seenOpaque);
}

void AlphaFromBrightest(TSysBitmap* bitmap, bool makeWhite)
{
    CheckArgb(bitmap);
    TransformPixels32(bitmap, [makeWhite](TFColorA& p) { p = BrightestAsAlpha(p.R, p.G, p.B, makeWhite); });
}

bool IsSingleColor(const TSysBitmap* bitmap)
{
    CheckArgb(bitmap);
    bool found = false;
    uint32_t first = 0;
    bool single = true;
    const bool done = ForEachPixel32(bitmap, [&](const TFColorA& p) {
        // Clear pixels are passed over whatever their colour, so a bitmap without visible pixels
        // counts as one colour. After a second colour is found the scan still runs on to the last
        // row, with its reports.
        if (!single || p.A == 0)
            return;
        const uint32_t c = p.B | (uint32_t(p.G) << 8) | (uint32_t(p.R) << 16);
        if (!found) {
            found = true;
            first = c;
        } else if (!SameRGB(c, first)) {
            single = false;
        }
    });
    // After a stop not all pixels were seen, so the answer is false.
    return done && single;
}

void WhitenKeepAlpha(TSysBitmap* bitmap)
{
    CheckArgb(bitmap);
    TransformPixels32(bitmap, [](TFColorA& p) { p = {255, 255, 255, p.A}; });
}

void Grayscale32(TSysBitmap* bitmap)
{
    CheckArgb(bitmap);
    TransformPixels32(bitmap, [](TFColorA& p) {
        const auto l = static_cast<uint8_t>(GreyLevel(p));
        p = {l, l, l, p.A};
    });
}

void Sepia32(TSysBitmap* bitmap)
{
    CheckArgb(bitmap);
    TransformPixels32(bitmap, [](TFColorA& p) {
        const int32_t l = GreyLevel(p);
        uint8_t g, b, r;
        // Two straight pieces per channel that nearly meet: level 101 gives red, green, blue 149,
        // 119, 94 and level 102 gives 151, 123, 97. Level 0 becomes 45, 36, 29 and level 255 stays
        // white, so the values fit a byte.
        if (l < 102) {
            g = static_cast<uint8_t>(((l * 106) >> 7) + 36);
            b = static_cast<uint8_t>(g - 7 - ((l * 24) >> 7));
            r = static_cast<uint8_t>(g + 9 + ((l * 27) >> 7));
        } else {
            g = static_cast<uint8_t>(((l * 110) >> 7) + 36);
            b = static_cast<uint8_t>(g - 43 + ((l * 22) >> 7));
            r = static_cast<uint8_t>(g + 47 - ((l * 24) >> 7));
        }
        p = {b, g, r, p.A};
    });
}

namespace {

template <class F>
void GreyAverageWith(TSysBitmap* bitmap, F&& alpha)
{
    // Unlike the functions that check their bitmap, this one quietly does nothing for null or
    // another pixel size.
    if (!bitmap || bitmap->BytesPerPixel() != 4)
        return;
    ForEachPixel32(
        bitmap,
        [&](TFColorA& p) {
            // A plain mean without weights: (100, 50, 0) gives 50, where GreyLevel gives 59.
            const auto l = static_cast<uint8_t>((p.R + p.G + p.B) / 3);
            p = {l, l, l, alpha(p.A)};
        },
        false);
}

}  // namespace

void GrayAverage32(TSysBitmap* bitmap)
{
    GreyAverageWith(bitmap, [](uint8_t a) { return a; });
}

void DisabledLook32(TSysBitmap* bitmap)
{
    // A quarter of the alpha, cut off: 255 becomes 63, and anything below 4 becomes 0.
    GreyAverageWith(bitmap, [](uint8_t a) { return static_cast<uint8_t>(a >> 2); });
}

// ---- geometry ---------------------------------------------------------------------------

bool Rotate180_24(TSysBitmap* bitmap)
{
    KivAssert(bitmap != nullptr && bitmap->PixelFormat()->BitsPerPixel() == 24);
    return Rotate180<TFColor>(bitmap);
}

bool Rotate180_32(TSysBitmap* bitmap)
{
    KivAssert(bitmap != nullptr && bitmap->PixelFormat()->BitsPerPixel() == 32);
    return Rotate180<TFColorA>(bitmap);
}

void RotateCW24(const TSysBitmap* source, TSysBitmap* destination)
{
    RotateQuarter<TFColor, true>(source, destination, 24);
}

void RotateCW32(const TSysBitmap* source, TSysBitmap* destination)
{
    RotateQuarter<TFColorA, true>(source, destination, 32);
}

void RotateCCW24(const TSysBitmap* source, TSysBitmap* destination)
{
    RotateQuarter<TFColor, false>(source, destination, 24);
}

void RotateCCW32(const TSysBitmap* source, TSysBitmap* destination)
{
    RotateQuarter<TFColorA, false>(source, destination, 32);
}

// Repeats tileRect of the source over the part of anchor inside clip. The pattern starts at
// anchor's top left corner, so a different clip shows other parts of the same pattern and does not
// move it.
void TileRectangle(TSysBitmap* destination, const TSysBitmap* source, const TRect& anchor, const TRect& tileRect,
                   const TRect& clip)
{
    CheckBytesPerPixel(destination, 4);
    CheckBytesPerPixel(source, 4);
    // Cut to the destination too, so that the cells walked are those that
    // can paint something.
    TRect area, painted;
    if (!Intersect(clip, anchor, area) || !ClipRectToSize(area, destination->Size(), painted))
        return;
    const int64_t tw = int64_t(tileRect.Right) - tileRect.Left;
    const int64_t th = int64_t(tileRect.Bottom) - tileRect.Top;
    // An empty tile would keep the loops below from advancing.
    if (tw <= 0 || th <= 0)
        return;
    const int64_t ox = TileOffset(int64_t(anchor.Left) - painted.Left, tw);
    const int64_t oy = TileOffset(int64_t(anchor.Top) - painted.Top, th);
    // Starts one tile before the first offset, to include the cell that the painted area's edge
    // cuts through. If the edge falls on a tile border this cell is empty and is skipped.
    for (int64_t y = painted.Top + oy - th; y < painted.Bottom; y += th)
        for (int64_t x = painted.Left + ox - tw; x < painted.Right; x += tw) {
            const TRect cellRect = {static_cast<int32_t>(std::max<int64_t>(x, painted.Left)),
                                    static_cast<int32_t>(std::max<int64_t>(y, painted.Top)),
                                    static_cast<int32_t>(std::min<int64_t>(x + tw, painted.Right)),
                                    static_cast<int32_t>(std::min<int64_t>(y + th, painted.Bottom))};
            if (cellRect.Left >= cellRect.Right || cellRect.Top >= cellRect.Bottom)
                continue;
            // What was cut from the cell's left and top is skipped in the tile too: a cell
            // starting at -6 and cut at 0 reads from tile column 6. CopyRect reports progress for
            // each cell by itself, and a stop ends only that cell.
            destination->CopyRect(cellRect, source,
                                  {static_cast<int32_t>(tileRect.Left + (cellRect.Left - x)),
                                   static_cast<int32_t>(tileRect.Top + (cellRect.Top - y))});
        }
}

// ---- blending ---------------------------------------------------------------------------

const TBlendEntry* BlendTable()
{
    // The usual way once the table exists, without the lock. The acquire goes with the release
    // store below, so a thread that sees the pointer also sees the filled entries.
    if (TBlendEntry* table = Table.load(std::memory_order_acquire))
        return table;
    KivAssert(TableLock != nullptr);
    const TScopedLock hold(TableLock);
    // Looked at again under the lock, because another thread may have built the table while this
    // one waited. The lock gives the ordering, so a relaxed load is enough.
    TBlendEntry* table = Table.load(std::memory_order_relaxed);
    if (!table) {
        table = BuildBlendTable();
        Table.store(table, std::memory_order_release);
    }
    return table;
}

void ReleaseBlendTable()
{
    // The exchange lets just one caller free the array, and a null pointer is harmless to delete
    // []. Pointers obtained from BlendTable are invalid afterwards; a later call builds a new
    // table while the lock exists.
    delete[] Table.exchange(nullptr);
}

void BlendRow32(TFColorA* destination, const TFColorA* source, int32_t count)
{
    const TBlendEntry* table = BlendTable();
    for (int32_t i = 0; i < count; ++i) {
        const TFColorA& s = source[i];
        TFColorA& p = destination[i];
        if (s.A == 0)
            continue;
        // An opaque source hides the destination and a clear destination adds nothing, so the
        // result is the source pixel, alpha included.
        if (s.A == 255 || p.A == 0) {
            p = s;
            continue;
        }
        // With both alphas 128, a source channel of 200 over 100 gives (63 * 100 + 128 * 200) *
        // 5461 >> 20 = 166, and the new alpha is 192. The colours are not premultiplied; the
        // multiplier divides the weighted sum by the new alpha.
        const TBlendEntry& e = table[p.A * 256 + s.A];
        const auto w = static_cast<uint32_t>(e.DstWeight);
        const auto m = static_cast<uint32_t>(e.Multiplier);
        const uint32_t a = s.A;
        p.B = static_cast<uint8_t>(((w * p.B + a * s.B) * m) >> BlendShift);
        p.G = static_cast<uint8_t>(((w * p.G + a * s.G) * m) >> BlendShift);
        p.R = static_cast<uint8_t>(((w * p.R + a * s.R) * m) >> BlendShift);
        p.A = static_cast<uint8_t>(e.Alpha);
    }
}

bool AlphaBlendBitmap(TSysBitmap* destination, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                      const TSysBitmap* source, int32_t srcX, int32_t srcY)
{
    CheckBytesPerPixel(destination, 4);
    CheckBytesPerPixel(source, 4);
    TCopyBlock b;
    if (!ClipCopyBlock(dstX, dstY, width, height, srcX, srcY, source->Size(), destination->Size(), b))
        return false;
    // The block is already clipped to both bitmaps, so the row pointers and the count need no
    // further check. No progress is reported.
    for (int32_t i = 0; i < b.H; ++i)
        BlendRow32(destination->ScanLine32(b.DstY + i) + b.DstX, source->ScanLine32(b.SrcY + i) + b.SrcX, b.W);
    return true;
}
