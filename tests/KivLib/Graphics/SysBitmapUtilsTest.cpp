/*
 * Checks the filters and pixel operations on 24- and 32-bit scan-line bitmaps: resizing, halving,
 * alpha and colour analysis, tone changes, turning, tiling and blending. Pictures are built as
 * TRowBitmap from lists of 0xAARRGGBB values, passed through one operation and read back with
 * Colors or At. Expected pixels are either worked out by hand or recomputed by a plain formula in
 * the test. Many tests also attach a TProgressLog, to fix how often an operation reports and what
 * a stop leaves behind. Wrong formats and sizes must end in an assertion of the tested unit, which
 * ExpectUnitAssertion looks for.
 */
#include "KivLib/Graphics/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "BitmapTestSupport.h"
#include "RowBitmap.h"

using namespace bitmaptest;

namespace {

constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

TCommonPixelFormat* Rgb()
{
    return PixelFormatR8G8B8;
}

TCommonPixelFormat* Argb()
{
    return PixelFormatA8R8G8B8;
}

// The check failed with "Assertion failure" in this unit.
void ExpectUnitAssertion(const std::function<void()>& call, const std::string& what)
{
    // Both parts must be in the text, so a call that returns normally or an assertion raised in
    // another unit does not count.
    const std::string text = AbortText(call);
    EXPECT_TRUE(Contains(text, "'Assertion failure'") && Contains(text, "SysBitmapUtils")) << what << ": " << text;
}

// The shift is 0 for blue, 8 for green, 16 for red and 24 for alpha. The conversion to a byte cuts
// off the channels above.
uint8_t Channel(uint32_t color, int shift)
{
    return uint8_t(color >> shift);
}

// The mip filter computed tap by tap from its definition.
std::vector<uint32_t> HalvedByDefinition(const TRowBitmap& source, int32_t dw, int32_t dh, int bytes)
{
    // The nine weights add up to 16, which is why the sum is divided by 16 and a plain area keeps
    // its colour.
    static const int weights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    const int32_t sw = source->Width();
    const int32_t sh = source->Height();
    std::vector<uint32_t> result;
    for (int32_t y = 0; y < dh; ++y)
        for (int32_t x = 0; x < dw; ++x) {
            uint32_t pixel = 0;
            // With three bytes the top byte of the result stays 0, which is how a 24-bit picture
            // is compared.
            for (int c = 0; c < bytes; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Taps beyond the edge repeat the edge pixel. For x = 0 the columns -1, 0
                        // and 1 become 0, 0 and 1, so column 0 gets weight 3 out of 4 in that
                        // direction.
                        const int32_t sx = std::clamp(2 * x + dx, 0, sw - 1);
                        const int32_t sy = std::clamp(2 * y + dy, 0, sh - 1);
                        sum += weights[dy + 1][dx + 1] * Channel(source.At(sx, sy), 8 * c);
                    }
                // The division cuts off the fraction, and the tested filters must do the same. A
                // sum of 2871 gives 179.
                pixel |= uint32_t(sum / 16) << (8 * c);
            }
            result.push_back(pixel);
        }
    return result;
}

// A colour of scattered channels for pixel i.
uint32_t Scattered(uint32_t i)
{
    // Unsigned multiplication wraps, so the colours look irregular but are the same in each run.
    uint32_t v = i * 2654435761u;
    return v ^ (v >> 13) ^ (i << 7);
}

std::vector<uint32_t> ScatteredColors(size_t n, uint32_t mask)
{
    std::vector<uint32_t> colors;
    for (size_t i = 0; i < n; ++i)
        colors.push_back(Scattered(uint32_t(i)) & mask);
    return colors;
}

// A filter from a source of one size into a destination of another, and
// the pixels it must give.
struct TFilterCase {
    // Also selects the filter in CheckFilterCases: A8R8G8B8 takes the 32-bit one, any other format
    // the 24-bit one.
    TCommonPixelFormat* Format;
    int32_t SW, SH;
    std::vector<uint32_t> Source;
    int32_t DW, DH;
    std::vector<uint32_t> Expected;
};
using TFilter = void (*)(const TSysBitmap*, TSysBitmap*);

void CheckFilterCases(const std::vector<TFilterCase>& cases, TFilter filter24, TFilter filter32)
{
    for (const TFilterCase& c : cases) {
        TRowBitmap source(c.SW, c.SH, c.Format, c.Source);
        TRowBitmap destination(c.DW, c.DH, c.Format);
        (c.Format == PixelFormatA8R8G8B8 ? filter32 : filter24)(source, destination);
        EXPECT_EQ(destination.Colors(), c.Expected) << c.SW << "x" << c.SH << " to " << c.DW << "x" << c.DH;
    }
}

}  // namespace

// ---- resizing ---------------------------------------------------------------------------

TEST(BitmapResize, BilinearPixelsFollowTheFixedPointWeights)
{
    // In the case of three columns to two, both results lie halfway between neighbours: red 0x10
    // and 0x80 give 0x48, then 0x80 and 0xF0 give 0xB8. The expected values are exact, so a change
    // in rounding or in the fixed-point weights shows up here.
    CheckFilterCases(
        {
        // Enlarging: steps of a third; the weights add up to 65537.
        {Argb(), 2, 2, {0xFF000000, 0x80FF4010, 0x40102030, 0x00FFFFFF}, 3, 3,
         {0x6F83574F, 0x4FD58774, 0x40FF9F87, 0x3A867C7F, 0x21D6BEB9, 0x15FFDFD7, 0x20878F97, 0x0AD7D9DC,
          0x00FFFFFF}},
        // One source row: the lower neighbour is the row itself.
        {Rgb(), 3, 1, {0x102030, 0x808080, 0xF0E0D0}, 2, 1, {0x485058, 0xB8B0A8}},
        // The last destination columns sit on the last source column.
        {Rgb(), 2, 3, {0x000000, 0xFFFFFF, 0x204060, 0x60402A, 0x0A0B0C, 0xC0B0A0}, 5, 2,
         {0x5F5F62, 0x7F7976, 0x9F928A, 0xAF9F94, 0xAF9F94, 0x524E4D, 0x6B5F56, 0x836F60, 0x907865, 0x907865}},
        // A single pixel fills everything.
        {Argb(), 1, 1, {0x80FF0110}, 2, 3, std::vector<uint32_t>(6, 0x80FF0110)},
        },
        ResizeBilinear24, ResizeBilinear32);
}

TEST(BitmapResize, StepsOfSourcesWiderThan65536PixelsDoNotOverflow)
{
    // 65536 shl 16 needs more than 32 bits: the second destination pixel
    // lies between source columns 32768 and 32769.
    const int32_t width = 65537;
    TRowBitmap source(width, 1, Argb());
    // Green holds bits 8 to 15 of the column and blue three times the column, so a result tells
    // which columns were mixed. Columns 32768 and 32769 have green 0x80 and blue 0 and 3, and
    // (32768 * 3) shr 16 gives blue 1.
    for (int32_t x = 0; x < width; ++x)
        source.Set(x, 0, 0xFF070000u | (uint32_t(x >> 8 & 0xFF) << 8) | uint32_t(x * 3 & 0xFF));
    TRowBitmap destination(2, 1, Argb());
    ResizeBilinear32(source, destination);
    // (32769 p0 + 32768 p1) shr 16 per channel.
    EXPECT_EQ(destination.Colors(), (std::vector<uint32_t>{0xFF070001, 0xFF078001}));
}

// An empty destination is accepted whatever the source holds, since no pixel is needed. An empty
// source is an error as soon as there is a pixel to fill.
TEST(BitmapResize, EmptyBitmapsAndWrongFormats)
{
    TRowBitmap pixel(1, 1, Argb(), {0xFF112233});
    TRowBitmap empty(0, 0, Argb());
    TRowBitmap noColumns(0, 2, Argb());
    // Nothing to fill: nothing happens.
    ResizeBilinear32(pixel, empty);
    ResizeBilinear32(pixel, noColumns);
    ResizeBilinear32(empty, noColumns);
    TRowBitmap target(2, 2, Argb());
    ExpectUnitAssertion([&] { ResizeBilinear32(empty, target); }, "empty source");
    ExpectUnitAssertion([&] { ResizeBilinear32(noColumns, target); }, "source without columns");
    TRowBitmap rgb(2, 2, Rgb());
    ExpectUnitAssertion([&] { ResizeBilinear32(pixel, rgb); }, "32 into 24");
    ExpectUnitAssertion([&] { ResizeBilinear24(rgb, target); }, "24 into 32");
    ExpectUnitAssertion([&] { ResizeBilinear24(nullptr, rgb); }, "nil source");
    // The failed calls must not have written anything: target still has the zeros it started with.
    EXPECT_EQ(target.Colors(), std::vector<uint32_t>(4, 0));
}

// ---- halving --------------------------------------------------------------------------

TEST(BitmapHalve, HandComputedMipPixels)
{
    // Destination pixel (0, 0) takes source pixels (0, 0), (1, 0), (0, 1) and (1, 1) with weights
    // 9, 3, 3 and 1 after clamping. Its alpha is (9 * 255 + 3 * 255 + 3 * 64 + 255) div 16 = 219,
    // or 0xDB.
    const std::vector<uint32_t> fiveByThree = {0xFF000000, 0xFF102030, 0x80FFFFFF, 0x00FFFFFF, 0xFF808080,
                                               0x40404040, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x10203040,
                                               0xFFFFFFFF, 0x00000000, 0xC0C0C0C0, 0x20406080, 0xFF0A0B0C};
    // In the 4 x 3 destination the last pixel is centred on column 6 and row 4, outside the
    // source. All its taps clamp to the last source pixel, so 0xFF0A0B0C comes out unchanged. In
    // the 2 x 2 case alpha is (9 * 255 + 3 * 128 + 3 * 64) div 16 = 179, or 0xB3.
    CheckFilterCases(
        {
        // All nine taps clamp to the one pixel: 16 x value div 16.
        {Rgb(), 1, 1, {0xC0FFEE}, 1, 1, {0xC0FFEE}},
        // The last column is centred on source column 4 and clamps its
        // right neighbour; the last row clamps its lower one.
        {Argb(), 5, 3, fiveByThree, 3, 2, {0xDB1E1215, 0x9FA2B5A8, 0xA27D8093, 0xABAB9B9B, 0x8D63796F, 0xA817213A}},
        // A destination larger than the normal one clamps further.
        {Argb(), 5, 3, fiveByThree, 4, 3,
         {0xDB1E1215, 0x9FA2B5A8, 0xA27D8093, 0xC3686C70, 0xABAB9B9B, 0x8D63796F, 0xA817213A, 0xC30F1419,
          0xBFBFBFBF, 0x68707880, 0xC7172029, 0xFF0A0B0C}},
        // Weights 9, 3, 3, 1 on a 2 x 2 picture.
        {Argb(), 2, 2, {0xFF000000, 0x80FF4010, 0x40102030, 0x00FFFFFF}, 1, 1, {0xB342211B}},
        },
        HalveBitmap24, HalveBitmap32);
}

TEST(BitmapHalve, EveryPixelIsTheClampedThreeByThreeSum)
{
    // Sizes around the interior pixels that are computed two at a time.
    struct TSize {
        int32_t SW, SH, DW, DH;
    };
    // The normal destination is half the source, rounded up. The 7 x 7 source goes to 6 x 6
    // instead of 4 x 4, so the extra pixels clamp, and 12 x 6 goes to 3 x 3, where the right part
    // of the source is not reached.
    const TSize sizes[] = {{2, 2, 1, 1},   {3, 1, 2, 1},   {1, 5, 1, 3},     {6, 4, 3, 2},    {9, 5, 5, 3},
                           {16, 7, 8, 4},  {17, 9, 9, 5},  {40, 3, 20, 2},   {41, 2, 21, 1},  {7, 7, 6, 6},
                           {12, 6, 3, 3}};
    for (int bytes : {3, 4}) {
        TCommonPixelFormat* format = bytes == 4 ? Argb() : Rgb();
        for (const TSize& s : sizes) {
            TRowBitmap source(s.SW, s.SH, format, ScatteredColors(size_t(s.SW) * s.SH, 0xFFFFFFFF));
            TRowBitmap destination(s.DW, s.DH, format);
            if (bytes == 4)
                HalveBitmap32(source, destination);
            else
                HalveBitmap24(source, destination);
            // Compares whole pictures, so edge columns and interior pixels are held to the same
            // definition.
            EXPECT_EQ(destination.Colors(), HalvedByDefinition(source, s.DW, s.DH, bytes))
                << bytes << " bytes, " << s.SW << "x" << s.SH << " to " << s.DW << "x" << s.DH;
        }
    }
}

TEST(BitmapHalve, PicturesOf65536ColumnsAndMore)
{
    for (int32_t width : {65536, 65537}) {
        TRowBitmap source(width, 1, Argb());
        for (int32_t x = 0; x < width; ++x)
            source.Set(x, 0, Scattered(uint32_t(x)));
        // An odd width rounds up. For 65537 columns the last destination column is 32768, centred
        // on source column 65536, and its right neighbour clamps to that same column.
        const int32_t half = (width + 1) / 2;
        TRowBitmap destination(half, 1, Argb());
        HalveBitmap32(source, destination);
        // Each column is (p[2x-1] + 2 p[2x] + p[2x+1]) x 4 div 16: rows
        // clamp to the one row.
        for (int32_t x : {0, 1, 2, 12345, half - 2, half - 1}) {
            // The three source columns after clamping. At x = 0 the left one is column 0 again;
            // the right one clamps in the last column of the odd width but not of the even one.
            const int32_t l = std::max(2 * x - 1, 0), m = std::min(2 * x, width - 1),
                          r = std::min(2 * x + 1, width - 1);
            uint32_t expected = 0;
            // Three rows clamped to one weigh 1 + 2 + 1 = 4, hence the factor 4 in front of the
            // column weights.
            for (int c = 0; c < 32; c += 8)
                expected |= uint32_t((4 * (Channel(source.At(l, 0), c) + 2 * Channel(source.At(m, 0), c) +
                                           Channel(source.At(r, 0), c))) / 16)
                            << c;
            EXPECT_EQ(destination.At(x, 0), expected) << width << " " << x;
        }
    }
}

TEST(BitmapHalve, ProgressOnTheSourceBetweenRows)
{
    TRowBitmap source(4, 6, Argb(), std::vector<uint32_t>(24, 0xFFFFFFFF));
    TProgressLog log;
    // The handler belongs to the source, yet the steps follow the destination: three rows give
    // three calls and a closing 1. The floats are compared exactly.
    source->SetOnProgress({LogProgress, &log});
    TRowBitmap destination(2, 3, Argb());
    HalveBitmap32(source, destination);
    EXPECT_EQ(log.Fractions, (std::vector<float>{0.0f, 1.0f / 3, 2.0f / 3, 1.0f}));

    // A stop at the second row: no further rows and no final call.
    TProgressLog stopping;
    stopping.StopAt = 1;
    source->SetOnProgress({LogProgress, &stopping});
    TRowBitmap stopped(2, 3, Argb());
    HalveBitmap32(source, stopped);
    EXPECT_EQ(stopping.Fractions.size(), 2u);
    // The white row was written before the second call asked for the stop. The remaining rows keep
    // the zeros of a new bitmap.
    EXPECT_EQ(stopped.Colors(), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0}));
}

// Follows the same rule as resizing: two empty pictures are accepted, while an empty source with a
// pixel to fill is an error. The two formats must both match the variant called, so a 24-bit
// source with a 32-bit destination fails in either one.
TEST(BitmapHalve, EmptyBitmapsAndWrongFormats)
{
    TRowBitmap empty(0, 0, Argb());
    TRowBitmap noColumns(0, 3, Argb());
    TRowBitmap emptyTarget(0, 0, Argb());
    HalveBitmap32(empty, emptyTarget);
    HalveBitmap32(noColumns, emptyTarget);
    TRowBitmap target(1, 1, Argb());
    ExpectUnitAssertion([&] { HalveBitmap32(empty, target); }, "empty source");
    ExpectUnitAssertion([&] { HalveBitmap32(noColumns, target); }, "source without columns");
    TRowBitmap rgb(2, 2, Rgb());
    ExpectUnitAssertion([&] { HalveBitmap32(rgb, target); }, "24 into 32");
    ExpectUnitAssertion([&] { HalveBitmap24(rgb, target); }, "24 into 32 as 24");
    ExpectUnitAssertion([&] { HalveBitmap24(rgb, nullptr); }, "nil destination");
}

// ---- alpha and colour analysis ----------------------------------------------------------

TEST(BitmapAlpha, SetAlphaRectClipsAndReportsEachRow)
{
    struct TCase {
        TRect Rect;
        std::vector<uint32_t> Expected;
        size_t ProgressCalls;
    };
    // The two values differ in alpha alone, so a change to the colour channels would also be
    // noticed.
    const uint32_t o = 0xFF102030, t = 0x7F102030;
    // The last column is the number of rows left after clipping. Each gets one call and there is
    // no closing call, so a rectangle that clips to nothing, or whose sides are reversed, reports
    // nothing.
    const TCase cases[] = {
        {{1, 1, 3, 3}, {o, o, o, o, t, t, o, t, t}, 2},
        {{-5, 2, 2, 100}, {o, o, o, o, o, o, t, t, o}, 1},
        {{MinInt, MinInt, MaxInt, MaxInt}, std::vector<uint32_t>(9, t), 3},
        {{3, 0, 9, 9}, std::vector<uint32_t>(9, o), 0},
        {{2, 2, 1, 3}, std::vector<uint32_t>(9, o), 0},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(3, 3, Argb(), std::vector<uint32_t>(9, o));
        TProgressLog log;
        b->SetOnProgress({LogProgress, &log});
        SetAlphaRect(b, c.Rect, 0x7F);
        EXPECT_EQ(b.Colors(), c.Expected) << c.Rect.Left << "," << c.Rect.Top;
        EXPECT_EQ(log.Fractions.size(), c.ProgressCalls);
    }
    TRowBitmap rgb(2, 2, Rgb());
    ExpectUnitAssertion([&] { SetAlphaRect(rgb, {0, 0, 1, 1}, 0); }, "24-bit");
}

TEST(BitmapAlpha, LuminanceToAlphaWhitensOnlyGreyPictures)
{
    struct TCase {
        std::vector<uint32_t> Source;  // R8G8B8
        std::vector<uint32_t> Expected;
    };
    // Whether the picture is grey is decided for all pixels together: 0x0A0C0B becomes white in
    // the first case, but 0x0CD4FFE9 once 0xC86400 is present. There red is 10 * 255 div 12 = 212,
    // or 0xD4. Raising alpha to at least 1 also keeps the division defined for black.
    const TCase cases[] = {
        // Channels within 2 everywhere: white, alpha the brightest channel
        // (raised to 1 below 2).
        {{0x0A0C0B, 0x000102, 0x010001, 0x000000}, {0x0CFFFFFF, 0x02FFFFFF, 0x01FFFFFF, 0x01FFFFFF}},
        // One colourful pixel: every channel x 255 div alpha.
        {{0x0A0C0B, 0x000102, 0x010001, 0xC86400}, {0x0CD4FFE9, 0x02007FFF, 0x01FF00FF, 0xC8FF7F00}},
        // A difference of 3 is not grey.
        {{0x030000, 0x000000, 0x000000, 0x000000}, {0x03FF0000, 0x01000000, 0x01000000, 0x01000000}},
    };
    for (const TCase& c : cases) {
        TRowBitmap source(2, 2, Rgb(), c.Source);
        TRowBitmap destination(2, 2, Argb());
        LuminanceToAlpha(source, destination);
        EXPECT_EQ(destination.Colors(), c.Expected);
    }
    TRowBitmap source(2, 4, Rgb());
    TProgressLog log;
    source->SetOnProgress({LogProgress, &log});
    TRowBitmap destination(2, 4, Argb());
    LuminanceToAlpha(source, destination);
    // Four rows give eight steps and a closing 1, twice as many steps as there are rows.
    EXPECT_EQ(log.Fractions, (std::vector<float>{0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1}));

    // 4 x 2 has as many pixels as 2 x 4 and is still refused, because width and height must each
    // match.
    TRowBitmap other(4, 2, Argb());
    ExpectUnitAssertion([&] { LuminanceToAlpha(source, other); }, "other size");
    ExpectUnitAssertion([&] { LuminanceToAlpha(destination, destination); }, "32-bit source");
    ExpectUnitAssertion([&] { LuminanceToAlpha(source, source); }, "24-bit destination");
}

TEST(BitmapAlpha, AnalyzeAlphaTellsWhetherTheAlphaCarriesInformation)
{
    struct TCase {
        std::vector<uint32_t> Pixels;  // 2 x 3
        // True when alpha is 0 throughout or 255 throughout, so that it tells nothing about the
        // picture. A mixture of the two, or a value between them, gives false.
        bool Result;
        // Channels may differ by up to 2: 0x00FEFFFD still counts as grey, 0x00010204 with a
        // difference of 3 does not. When the scan ends early, the answer covers the pixels seen so
        // far.
        bool AllGrey;
        size_t ProgressCalls;
    };
    const TCase cases[] = {
        {std::vector<uint32_t>(6, 0xFF808080), true, true, 3},
        {std::vector<uint32_t>(6, 0x00102030), true, false, 3},
        {{0x00000000, 0x00000000, 0x00010204, 0x00000000, 0x00000000, 0x00000000}, true, false, 3},
        {{0x00000000, 0x00000000, 0x00010102, 0x00000000, 0x00000000, 0x00FEFFFD}, true, true, 3},
        // A mixture of 0 and 255 is seen to the end.
        {{0xFF000000, 0x00000000, 0xFF000000, 0x00000000, 0xFF000000, 0x00FF0000}, false, false, 3},
        // An alpha between stops at once.
        {{0x80808080, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}, false, true, 1},
        {{0xFF000000, 0xFF000000, 0xFF000000, 0x01000000, 0xFF000000, 0xFF000000}, false, true, 2},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(2, 3, Argb(), c.Pixels);
        TProgressLog log;
        b->SetOnProgress({LogProgress, &log});
        // Preset to the opposite of the expected answer, so the test fails if AnalyzeAlpha leaves
        // it unset.
        bool allGrey = !c.AllGrey;
        EXPECT_EQ(AnalyzeAlpha(b, allGrey), c.Result) << std::hex << c.Pixels[0] << " " << c.Pixels[5];
        EXPECT_EQ(allGrey, c.AllGrey) << std::hex << c.Pixels[0] << " " << c.Pixels[5];
        EXPECT_EQ(log.Fractions.size(), c.ProgressCalls);
    }
    // Run to the end, this picture would give true. The stop makes the answer false, since the
    // rest was not looked at.
    TRowBitmap b(2, 3, Argb(), std::vector<uint32_t>(6, 0xFF000000));
    TProgressLog stop;
    stop.StopAt = 1;
    b->SetOnProgress({LogProgress, &stop});
    bool allGrey = false;
    EXPECT_FALSE(AnalyzeAlpha(b, allGrey));
    TRowBitmap empty(0, 0, Argb());
    // Without pixels nothing speaks against either answer, so both are true.
    EXPECT_TRUE(AnalyzeAlpha(empty, allGrey));
    EXPECT_TRUE(allGrey);
}

TEST(BitmapAlpha, AlphaFromBrightestInPlace)
{
    // The old alpha plays no part. In 0x12C86400 the brightest channel is 200, so alpha becomes
    // 0xC8 and green 100 * 255 div 200 = 127. The black pixel gets alpha 1, not 0.
    const std::vector<uint32_t> pixels = {0x12C86400, 0xFF0A0C0B, 0x00010001, 0x80000000};
    struct TCase {
        bool MakeWhite;
        std::vector<uint32_t> Expected;
    };
    const TCase cases[] = {
        {false, {0xC8FF7F00, 0x0CD4FFE9, 0x01FF00FF, 0x01000000}},
        {true, {0xC8FFFFFF, 0x0CFFFFFF, 0x01FFFFFF, 0x01FFFFFF}},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(2, 2, Argb(), pixels);
        AlphaFromBrightest(b, c.MakeWhite);
        EXPECT_EQ(b.Colors(), c.Expected);
    }
}

TEST(BitmapAlpha, IsSingleColorLooksOnlyAtVisiblePixels)
{
    struct TCase {
        int32_t W, H;
        std::vector<uint32_t> Pixels;
        bool Expected;
    };
    // A pixel with alpha 0 is skipped whatever its colour, and the alpha of the others is not
    // compared. So 0x80102030 and 0xFF102030 count as one colour, and a picture with no visible
    // pixel counts as single-coloured.
    const TCase cases[] = {
        {3, 1, {0x80102030, 0xFF102030, 0x00FFFFFF}, true},
        {3, 1, {0x00FFFFFF, 0x80102030, 0x01102031}, false},
        {2, 1, {0x00000000, 0x00FFFFFF}, true},
        {1, 3, {0xFF000000, 0x00ABCDEF, 0x01000000}, true},
        {1, 3, {0xFF000000, 0x00ABCDEF, 0x01000100}, false},
        {0, 0, {}, true},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(c.W, c.H, Argb(), c.Pixels);
        EXPECT_EQ(IsSingleColor(b), c.Expected) << c.W << "x" << c.H;
    }
    TRowBitmap b(1, 2, Argb(), {0xFF000000, 0xFF000000});
    TProgressLog stop;
    stop.StopAt = 1;
    b->SetOnProgress({LogProgress, &stop});
    // The picture is one colour, but a stopped scan answers false.
    EXPECT_FALSE(IsSingleColor(b));
    EXPECT_EQ(stop.Fractions.size(), 2u);
}

TEST(BitmapTone, PixelFormulas)
{
    using TTone = void (*)(TSysBitmap*);
    struct TCase {
        const char* Name;
        TTone Tone;
        uint32_t Pixel;
        uint32_t Expected;
    };
    // For 0xC86432 the grey level is (306 * 200 + 601 * 100 + 117 * 50) shr 10 = 124, or 0x7C,
    // while the plain average is 350 div 3 = 116, or 0x74. The grey weights add up to 1024, so
    // white stays 255. Alpha is kept except in the disabled look, where 255 div 4 gives 0x3F and 3
    // div 4 gives 0.
    const TCase cases[] = {
        {"white", WhitenKeepAlpha, 0x40102030, 0x40FFFFFF},
        {"white", WhitenKeepAlpha, 0x00000000, 0x00FFFFFF},
        // (306 R + 601 G + 117 B) shr 10.
        {"grey", Grayscale32, 0x80FF0000, 0x804C4C4C},
        {"grey", Grayscale32, 0xFF00FF00, 0xFF959595},
        {"grey", Grayscale32, 0x010000FF, 0x011D1D1D},
        {"grey", Grayscale32, 0x7FC86432, 0x7F7C7C7C},
        {"grey", Grayscale32, 0xFFFFFFFF, 0xFFFFFFFF},
        // Black: red 45, green 36, blue 29; white stays white.
        {"sepia", Sepia32, 0xFF000000, 0xFF2D241D},
        {"sepia", Sepia32, 0x20FFFFFF, 0x20FFFFFF},
        // The two sides of grey level 102.
        {"sepia", Sepia32, 0xFF656565, 0xFF95775E},
        {"sepia", Sepia32, 0xFF666666, 0xFF977B61},
        {"sepia", Sepia32, 0x33C86432, 0x33A68E78},
        // (R + G + B) div 3; the disabled look also divides alpha by 4.
        {"average", GrayAverage32, 0xFFC86432, 0xFF747474},
        {"average", GrayAverage32, 0x80010100, 0x80000000},
        {"disabled", DisabledLook32, 0xFFC86432, 0x3F747474},
        {"disabled", DisabledLook32, 0x03FFFFFF, 0x00FFFFFF},
    };
    for (const TCase& c : cases) {
        TRowBitmap b(1, 1, Argb(), {c.Pixel});
        c.Tone(b);
        EXPECT_EQ(b.At(0, 0), c.Expected) << c.Name << " " << std::hex << c.Pixel;
    }
}

TEST(BitmapTone, ProgressStopsAndFormatRules)
{
    // The starting colour 0x204080 has three unequal channels, so any of these tones must change
    // it and a treated row can be told from an untreated one.
    for (auto tone : {WhitenKeepAlpha, Grayscale32, Sepia32}) {
        TRowBitmap b(2, 3, Argb(), std::vector<uint32_t>(6, 0xFF204080));
        TProgressLog log;
        log.StopAt = 2;
        b->SetOnProgress({LogProgress, &log});
        tone(b);
        // Two rows done, the third untouched, no final call.
        EXPECT_EQ(log.Fractions, (std::vector<float>{0, 1.0f / 3, 2.0f / 3}));
        EXPECT_NE(b.At(1, 1), 0xFF204080u);
        EXPECT_EQ(b.At(0, 2), 0xFF204080u);
        TRowBitmap rgb(1, 1, Rgb());
        ExpectUnitAssertion([&] { tone(rgb); }, "24-bit");
    }
    TRowBitmap b(2, 2, Argb(), std::vector<uint32_t>(4, 0xFF000000));
    TProgressLog log;
    b->SetOnProgress({LogProgress, &log});
    // A run that is not stopped does end with a closing 1, unlike the stopped runs above.
    Grayscale32(b);
    EXPECT_EQ(log.Fractions, (std::vector<float>{0, 0.5f, 1}));
    // The averages skip what they cannot treat, and report nothing.
    GrayAverage32(nullptr);
    DisabledLook32(nullptr);
    // A 24-bit bitmap is left as it is here, whereas the three tones in the loop above answer it
    // with an assertion.
    TRowBitmap rgb(1, 1, Rgb(), {0x00C86432});
    GrayAverage32(rgb);
    DisabledLook32(rgb);
    EXPECT_EQ(rgb.At(0, 0), 0x00C86432u);
    TRowBitmap argb(1, 1, Argb(), {0xFFC86432});
    argb->SetOnProgress({LogProgress, &log});
    // The log already holds the calls of Grayscale32, so the check is that its length does not
    // grow.
    const size_t before = log.Fractions.size();
    DisabledLook32(argb);
    EXPECT_EQ(log.Fractions.size(), before);
}

// ---- geometry ---------------------------------------------------------------------------

TEST(BitmapRotate, QuarterAndHalfTurns)
{
    // A B C / D E F.
    const std::vector<uint32_t> pixels = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Clockwise, destination (x, y) comes from source (y, h - 1 - x), so the first pixel is D.
    // Counterclockwise it comes from (w - 1 - y, x), which gives C.
    for (int bits : {24, 32}) {
        TCommonPixelFormat* format = bits == 32 ? Argb() : Rgb();
        TRowBitmap source(3, 2, format, pixels);
        TRowBitmap cw(2, 3, format);
        TRowBitmap ccw(2, 3, format);
        if (bits == 32) {
            RotateCW32(source, cw);
            RotateCCW32(source, ccw);
        } else {
            RotateCW24(source, cw);
            RotateCCW24(source, ccw);
        }
        EXPECT_EQ(cw.Colors(), (std::vector<uint32_t>{0xDD, 0xAA, 0xEE, 0xBB, 0xFF, 0xCC})) << bits;
        EXPECT_EQ(ccw.Colors(), (std::vector<uint32_t>{0xCC, 0xFF, 0xBB, 0xEE, 0xAA, 0xDD})) << bits;
        // Even and odd heights (the middle row swaps its halves).
        for (int32_t h : {1, 2, 3}) {
            // The list has two rows at most. For three rows the last one is set separately below
            // with 0x11, 0x22 and 0x33.
            TRowBitmap b(3, h, format, std::vector<uint32_t>(pixels.begin(), pixels.begin() + 3 * std::min(h, 2)));
            if (h == 3)
                for (int32_t x = 0; x < 3; ++x)
                    b.Set(x, 2, 0x11 * uint32_t(x + 1));
            std::vector<uint32_t> expected = b.Colors();
            // A half turn is the pixel list read backwards, for any width and height.
            std::reverse(expected.begin(), expected.end());
            EXPECT_TRUE(bits == 32 ? Rotate180_32(b) : Rotate180_24(b));
            EXPECT_EQ(b.Colors(), expected) << bits << " " << h;
        }
    }
}

TEST(BitmapRotate, QuarterTurnsOfPicturesLargerThanABlock)
{
    // Unequal sides, so that mixing up width and height cannot give the right picture.
    const int32_t w = 70, h = 41;
    TRowBitmap source(w, h, Argb(), ScatteredColors(size_t(w) * h, 0xFFFFFFFF));
    TRowBitmap cw(h, w, Argb());
    TRowBitmap ccw(h, w, Argb());
    RotateCW32(source, cw);
    RotateCCW32(source, ccw);
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < h; ++x) {
            ASSERT_EQ(cw.At(x, y), source.At(y, h - 1 - x)) << x << "," << y;
            ASSERT_EQ(ccw.At(x, y), source.At(w - 1 - y, x)) << x << "," << y;
        }
    // A stop at row 35 leaves the rows from 35 on unturned.
    TProgressLog stop;
    stop.StopAt = 35;
    source->SetOnProgress({LogProgress, &stop});
    // Source row 0 becomes the rightmost column of a clockwise turn. Rows 0 to 34 therefore fill
    // columns 40 down to 6, and columns 0 to 5 stay 0.
    TRowBitmap part(h, w, Argb());
    RotateCW32(source, part);
    EXPECT_EQ(stop.Fractions.size(), 36u);
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < h; ++x)
            ASSERT_EQ(part.At(x, y), h - 1 - x < 35 ? source.At(y, h - 1 - x) : 0u) << x << "," << y;
}

TEST(BitmapRotate, ProgressAndStops)
{
    TRowBitmap b(2, 4, Argb(), {1, 2, 3, 4, 5, 6, 7, 8});
    TProgressLog log;
    b->SetOnProgress({LogProgress, &log});
    EXPECT_TRUE(Rotate180_32(b));
    // The half turn swaps rows in pairs from the outside in, so four rows make two steps and a
    // closing 1.
    EXPECT_EQ(log.Fractions, (std::vector<float>{0, 0.5f, 1}));
    // A stop before the second pair returns false after one pair.
    TProgressLog stop;
    stop.StopAt = 1;
    b->SetOnProgress({LogProgress, &stop});
    EXPECT_FALSE(Rotate180_32(b));
    // The first turn left 8 7 6 5 4 3 2 1. Swapping just the outer rows of that puts 1 2 at the
    // top and 7 8 at the bottom, and the middle rows stay as they were.
    EXPECT_EQ(b.Colors(), (std::vector<uint32_t>{1, 2, 6, 5, 4, 3, 7, 8}));
    // The final answer is returned.
    TProgressLog last;
    // Call 2 is the closing one. All pairs have been swapped by then, but its answer still becomes
    // the result, so false does not prove that the picture is incomplete.
    last.StopAt = 2;
    b->SetOnProgress({LogProgress, &last});
    EXPECT_FALSE(Rotate180_32(b));
    EXPECT_EQ(last.Fractions.back(), 1.0f);

    TRowBitmap source(3, 2, Argb());
    TProgressLog rows;
    // The handler is on the source and the steps count source rows: two here, although the turned
    // picture has three.
    source->SetOnProgress({LogProgress, &rows});
    TRowBitmap turned(2, 3, Argb());
    RotateCW32(source, turned);
    EXPECT_EQ(rows.Fractions, (std::vector<float>{0, 0.5f, 1}));
}

TEST(BitmapRotate, SizeAndFormatChecks)
{
    // A quarter turn needs a destination with width and height exchanged, and both bitmaps in the
    // format of the variant called.
    TRowBitmap source(3, 2, Argb());
    TRowBitmap same(3, 2, Argb());
    TRowBitmap turned24(2, 3, Rgb());
    ExpectUnitAssertion([&] { RotateCW32(source, same); }, "size not swapped");
    ExpectUnitAssertion([&] { RotateCCW32(source, same); }, "size not swapped");
    ExpectUnitAssertion([&] { RotateCW32(source, turned24); }, "24-bit destination");
    ExpectUnitAssertion([&] { RotateCCW24(source, turned24); }, "32-bit source");
    ExpectUnitAssertion([&] { Rotate180_24(source); }, "32-bit");
    ExpectUnitAssertion([&] { Rotate180_32(turned24); }, "24-bit");
    ExpectUnitAssertion([&] { Rotate180_32(nullptr); }, "nil");
    // Empty pictures turn into empty pictures.
    TRowBitmap noColumns(0, 4, Argb());
    // The empty pictures must also have their sides exchanged: 0 x 4 turns into 4 x 0.
    TRowBitmap noRows(4, 0, Argb());
    RotateCW32(noColumns, noRows);
    RotateCCW32(noRows, noColumns);
    EXPECT_TRUE(Rotate180_32(noColumns));
    EXPECT_TRUE(Rotate180_32(noRows));
}

TEST(BitmapRotate, LongRowsTurnIntoLongColumns)
{
    const int32_t width = 65536;
    TRowBitmap source(width, 1, Argb());
    // Each pixel holds its own column number, so the value read back tells directly where it came
    // from, beyond 16 bits too.
    for (int32_t x = 0; x < width; ++x)
        source.Set(x, 0, uint32_t(x));
    TRowBitmap cw(1, width, Argb());
    TRowBitmap ccw(1, width, Argb());
    RotateCW32(source, cw);
    RotateCCW32(source, ccw);
    for (int32_t y : {0, 1, 40000, width - 1}) {
        EXPECT_EQ(cw.At(0, y), uint32_t(y));
        EXPECT_EQ(ccw.At(0, y), uint32_t(width - 1 - y));
    }
    // With a single row there is no pair to swap: the row is reversed within itself, as the middle
    // row of an odd height is.
    EXPECT_TRUE(Rotate180_32(source));
    EXPECT_EQ(source.At(0, 0), uint32_t(width - 1));
    EXPECT_EQ(source.At(width - 1, 0), 0u);
}

TEST(BitmapTile, TheGridStartsAtTheAnchor)
{
    // A tile of 20 columns, the anchor at 0 and the clip at 30: painting
    // starts at 30 with the tile's column 10.
    TRowBitmap source(25, 1, Argb());
    for (int32_t x = 0; x < 25; ++x)
        source.Set(x, 0, 0xFF000000u | uint32_t(x));
    TRowBitmap destination(60, 1, Argb());
    // The tile covers source columns 2 to 21. At x = 30 the offset from the anchor is 30 mod 20 =
    // 10, which is source column 12. At x = 40 a new tile begins with column 2.
    TileRectangle(destination, source, {0, 0, 60, 1}, {2, 0, 22, 1}, {30, 0, 60, 1});
    for (int32_t x = 0; x < 30; ++x)
        ASSERT_EQ(destination.At(x, 0), 0u) << x;
    EXPECT_EQ(destination.At(30, 0), 0xFF000000u | 12);
    EXPECT_EQ(destination.At(39, 0), 0xFF000000u | 21);
    EXPECT_EQ(destination.At(40, 0), 0xFF000000u | 2);
    EXPECT_EQ(destination.At(59, 0), 0xFF000000u | 21);
}

TEST(BitmapTile, CellsAreCutToAnchorClipAndBitmaps)
{
    struct TCase {
        TRect Anchor, TileRect, Clip;
    };
    // With the anchor at -1000001 and a tile two columns wide, x = 0 has offset 1000001 mod 2 = 1
    // and takes source column 2. The tile from 2 to 5 has one column inside the source, so one
    // destination column in three is painted.
    const TCase cases[] = {
        {{1, 1, 6, 5}, {1, 0, 3, 2}, {2, 0, 7, 4}},
        // The anchor starts far left of and above the destination.
        {{-5, -3, 4, 4}, {0, 0, 3, 2}, {MinInt, MinInt, MaxInt, MaxInt}},
        {{-1000001, -7, 100, 100}, {1, 1, 3, 2}, {0, 0, 7, 5}},
        // The tile reaches past the source: only its inside is copied.
        {{0, 0, 7, 5}, {2, 0, 5, 2}, {0, 0, 7, 5}},
        // Nothing to paint.
        {{0, 0, 7, 5}, {1, 1, 1, 2}, {0, 0, 7, 5}},
        {{0, 0, 7, 5}, {1, 1, 3, 0}, {0, 0, 7, 5}},
        {{0, 0, 3, 3}, {0, 0, 1, 1}, {3, 0, 7, 5}},
        {{8, 0, 20, 5}, {0, 0, 1, 1}, {0, 0, 20, 20}},
    };
    TRowBitmap source(3, 2, Argb(), {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006});
    for (const TCase& c : cases) {
        TRowBitmap destination(7, 5, Argb());
        TileRectangle(destination, source, c.Anchor, c.TileRect, c.Clip);
        // The extent is worked out in 64 bits. Zero or a negative value means an empty tile, and
        // the test below keeps it out of the remainder.
        const int64_t tw = int64_t(c.TileRect.Right) - c.TileRect.Left;
        const int64_t th = int64_t(c.TileRect.Bottom) - c.TileRect.Top;
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                uint32_t expected = 0;
                const bool inside = x >= std::max(c.Anchor.Left, c.Clip.Left) &&
                                    x < std::min(c.Anchor.Right, c.Clip.Right) &&
                                    y >= std::max(c.Anchor.Top, c.Clip.Top) &&
                                    y < std::min(c.Anchor.Bottom, c.Clip.Bottom);
                if (inside && tw > 0 && th > 0) {
                    // Inside the anchor x - Left is not negative, so the remainder is a valid
                    // offset. The subtraction uses 64 bits because Left may be MinInt.
                    const int64_t sx = c.TileRect.Left + (x - int64_t(c.Anchor.Left)) % tw;
                    const int64_t sy = c.TileRect.Top + (y - int64_t(c.Anchor.Top)) % th;
                    if (sx < 3 && sy < 2)
                        expected = source.At(int32_t(sx), int32_t(sy));
                }
                EXPECT_EQ(destination.At(x, y), expected) << c.Anchor.Left << "," << c.TileRect.Left << ": " << x
                                                           << "," << y;
            }
    }
}

TEST(BitmapTile, HugeAnchorsWithSmallTilesFinish)
{
    TRowBitmap source(1, 1, Argb(), {0x80ABCDEF});
    TRowBitmap destination(300, 200, Argb());
    // Tiles of one pixel laid from MinInt would take about two thousand million steps per axis
    // before reaching the bitmap. The work must start at the visible part for this test to finish
    // in reasonable time.
    TileRectangle(destination, source, {MinInt, MinInt, MaxInt, MaxInt}, {0, 0, 1, 1},
                  {MinInt, MinInt, MaxInt, MaxInt});
    EXPECT_EQ(destination.Colors(), std::vector<uint32_t>(300 * 200, 0x80ABCDEF));
    TRowBitmap rgb(1, 1, Rgb());
    ExpectUnitAssertion([&] { TileRectangle(destination, rgb, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}); },
                        "24-bit source");
    ExpectUnitAssertion([&] { TileRectangle(rgb, source, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}); },
                        "24-bit destination");
}

// ---- blending ---------------------------------------------------------------------------

TEST(BitmapBlend, TableEntries)
{
    struct TCase {
        int32_t Dst, Src;
        TBlendEntry Expected;
    };
    // Entry (128, 64) has alpha 128 + 64 - 128 * 64 div 255 = 160 and destination weight 128 * 191
    // div 255 = 95. The multiplier is 2 to the power 20 divided by alpha, rounded up. With 4112
    // instead of 4113, white over opaque white would give 254. For (0, 0) there is no alpha to
    // divide by, and all fields are 0.
    const TCase cases[] = {
        // Full destination, half source: r 255, w 127, m 4113 (not 4112).
        {255, 128, {255, 127, 1.0f / 255, 4113}},
        {255, 254, {255, 1, 1.0f / 255, 4113}},
        {128, 64, {160, 95, 1.0f / 160, 6554}},
        {0, 100, {100, 0, 1.0f / 100, 10486}},
        {1, 1, {2, 0, 0.5f, 524288}},
        {0, 0, {0, 0, 0, 0}},
        {200, 0, {200, 200, 1.0f / 200, 5243}},
    };
    const TBlendEntry* table = BlendTable();
    for (const TCase& c : cases) {
        // The destination alpha selects a block of 256 entries and the source alpha the entry
        // within it. Exchanging the two gives the wrong weight.
        const TBlendEntry& e = table[c.Dst * 256 + c.Src];
        EXPECT_EQ(e.Alpha, c.Expected.Alpha) << c.Dst << " " << c.Src;
        EXPECT_EQ(e.DstWeight, c.Expected.DstWeight) << c.Dst << " " << c.Src;
        EXPECT_FLOAT_EQ(e.InvAlpha, c.Expected.InvAlpha) << c.Dst << " " << c.Src;
        EXPECT_EQ(e.Multiplier, c.Expected.Multiplier) << c.Dst << " " << c.Src;
    }
}

TEST(BitmapBlend, RowPixels)
{
    struct TCase {
        uint32_t Dst, Src, Expected;
    };
    // For green in the (128, 64) case, the weights are 95 and 64 and the multiplier 6554: ((95 *
    // 100 + 64 * 255) * 6554) shr 20 = 161, or 0xA1. The result alpha 0xA0 is the 160 of the table
    // entry.
    const TCase cases[] = {
        {0x80C86400, 0x00FFFFFF, 0x80C86400},  // transparent source: nothing
        {0x80C86400, 0xFF123456, 0xFF123456},  // opaque source: copied
        {0x00C86400, 0x40123456, 0x40123456},  // transparent destination: copied
        // ((w p + s a) m) shr 20 with the entry (128, 64).
        {0x800064C8, 0x4064FF00, 0xA028A176},
        // Full weights reach 255.
        {0xFFFFFFFF, 0x80FFFFFF, 0xFFFFFFFF},
        {0xFF000000, 0x80FFFFFF, 0xFF808080},
    };
    for (const TCase& c : cases) {
        // The fields are filled in the order blue, green, red, alpha, and the comparison below
        // puts them together again in that order.
        TFColorA d = {uint8_t(c.Dst), uint8_t(c.Dst >> 8), uint8_t(c.Dst >> 16), uint8_t(c.Dst >> 24)};
        const TFColorA s = {uint8_t(c.Src), uint8_t(c.Src >> 8), uint8_t(c.Src >> 16), uint8_t(c.Src >> 24)};
        BlendRow32(&d, &s, 1);
        EXPECT_EQ(d.B | (d.G << 8) | (d.R << 16) | (uint32_t(d.A) << 24), c.Expected) << std::hex << c.Dst << " "
                                                                                        << c.Src;
    }
}

TEST(BitmapBlend, BlocksAreClippedToBothBitmaps)
{
    struct TCase {
        int32_t DstX, DstY, W, H, SrcX, SrcY;
        // Tells whether any pixel remained after clipping.
        bool Result;
        std::vector<uint32_t> Expected;  // 3 x 2
    };
    const uint32_t d = 0xFF000000, s = 0xFF00000F;
    // Clipping one bitmap moves the start in the other. In the fourth case SrcX = -1 shifts the
    // block one column right to x = 2, and DstY = -1 skips source row 0, which leaves one pixel.
    // The fifth is one column narrower and has nothing left.
    const TCase cases[] = {
        {0, 0, 3, 2, 0, 0, true, {s, s, d, s, s, d}},
        {-1, 1, 3, 5, 0, 0, true, {d, d, d, s, d, d}},
        {1, 0, 100, 100, 1, 1, true, {d, s, d, d, d, d}},
        {1, -1, 2, 3, -1, 0, true, {d, d, s, d, d, d}},
        {2, -1, 1, 3, -1, 0, false, std::vector<uint32_t>(6, d)},
        {MinInt, MinInt, MaxInt, MaxInt, MaxInt, MaxInt, false, std::vector<uint32_t>(6, d)},
        {3, 0, 1, 1, 0, 0, false, std::vector<uint32_t>(6, d)},
        {0, 0, -1, 2, 0, 0, false, std::vector<uint32_t>(6, d)},
        {0, 0, 3, 2, 2, 2, false, std::vector<uint32_t>(6, d)},
    };
    // The source is opaque, so a blended pixel becomes exactly s and the result shows just which
    // pixels were reached.
    TRowBitmap source(2, 2, Argb(), std::vector<uint32_t>(4, s));
    for (const TCase& c : cases) {
        TRowBitmap destination(3, 2, Argb(), std::vector<uint32_t>(6, d));
        EXPECT_EQ(AlphaBlendBitmap(destination, c.DstX, c.DstY, c.W, c.H, source, c.SrcX, c.SrcY), c.Result)
            << c.DstX << "," << c.DstY;
        EXPECT_EQ(destination.Colors(), c.Expected) << c.DstX << "," << c.DstY;
    }
    TRowBitmap rgb(2, 2, Rgb());
    ExpectUnitAssertion([&] { AlphaBlendBitmap(rgb, 0, 0, 1, 1, source, 0, 0); }, "24-bit destination");
    ExpectUnitAssertion([&] { AlphaBlendBitmap(source, 0, 0, 1, 1, rgb, 0, 0); }, "24-bit source");
}

TEST(BitmapBlend, TableIsBuiltOnceWhenThreadsAskTogether)
{
    constexpr int threadCount = 8;
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        // Drops the table so that the threads of this round compete to build it again. The threads
        // of the round before have been joined, so none can still be reading it.
        ReleaseBlendTable();
        std::atomic<int> ready{0};
        // Each thread writes just its own element and the vectors are not resized while threads
        // run, so these results need no lock.
        std::vector<const TBlendEntry*> seen(threadCount);
        std::vector<uint32_t> blended(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t] {
                TRowBitmap destination(1, 1, Argb(), {0x80C86400});
                TRowBitmap source(1, 1, Argb(), {0x4064FF00});
                ready.fetch_add(1);
                // Holds the threads until all have arrived, so that their first requests for the
                // table fall as close together as possible.
                while (ready.load() < threadCount)
                    std::this_thread::yield();
                // Half the threads blend first, the others ask for the table.
                if (t % 2)
                    seen[t] = BlendTable();
                AlphaBlendBitmap(destination, 0, 0, 1, 1, source, 0, 0);
                blended[t] = destination.At(0, 0);
                // The threads with an even number come here without a pointer. Their blend has
                // already asked for the table, and this must return the same one.
                if (!seen[t])
                    seen[t] = BlendTable();
            });
        // Joining makes the threads' writes visible here and ends their use of the local variables
        // before those go out of scope.
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < threadCount; ++t) {
            EXPECT_EQ(seen[t], seen[0]) << "round " << round << " thread " << t;
            // Red is ((95 * 200 + 64 * 100) * 6554) shr 20 = 158, or 0x9E. A thread that blended
            // with a half-built table would most likely miss this value.
            EXPECT_EQ(blended[t], 0xA09EA100u) << "round " << round << " thread " << t;
        }
        EXPECT_EQ(BlendTable(), seen[0]);
    }
}
