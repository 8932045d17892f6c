/*
 * Checks scan-line bitmaps, which reach their pixels through a table of row pointers, and the
 * views laid over rows that belong to another object. The copy and view tests paint a source with
 * PositionColor, whose value tells where a pixel came from, run one operation and compare the
 * pixels with a rule worked out in the test. TPaddedBitmap puts marker bytes behind each row, so a
 * write past a row's end shows up. Progress handlers log into a TProgressLog, which can also ask
 * for a stop. The view tests count disposals in a TLife that outlives the counted objects.
 */
#include "KivLib/Graphics/SysBitmap.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "BitmapTestSupport.h"

using namespace bitmaptest;

namespace {

constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

// A scan-line bitmap over memory of its own whose rows lie apart by more
// than a row (the padding holds a marker byte that must survive).
struct TPaddedBitmap {
    // An odd number of bytes, so with the 2-, 3- and 4-byte formats used here the row distance is
    // not a whole number of pixels and code that steps from row to row by width alone goes wrong.
    static constexpr size_t Padding = 5;
    static constexpr uint8_t PadByte = 0x5A;
    TDynByteArray Memory;
    TSysBitmap* Bitmap = nullptr;

    TPaddedBitmap(int32_t w, int32_t h, TCommonPixelFormat* format)
    {
        // Four pixels of R8G8B8 give 4 * 3 + 5 = 17 bytes from row to row, and three such rows
        // take 51 bytes.
        const size_t stride = size_t(w) * format->BytesPerPixel() + Padding;
        // The marker goes into the pixels as well as the padding.
        // FillRectFillsWholeRowsThroughThePattern relies on this to recognise pixels that were not
        // filled.
        Memory.assign(stride * size_t(h), PadByte);
        // The table points into Memory, so Memory must not be resized or reassigned while the
        // bitmap is in use.
        TScanLines lines(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            lines[y] = Memory.data() + stride * y;
        Bitmap = New<TSysBitmap>(TPoint{w, h}, lines, format);
    }
    // Members are destroyed after this body has run, so Memory still holds the rows while the
    // bitmap is being freed.
    ~TPaddedBitmap() { Free(Bitmap); }
    // Looks at the last Padding bytes of each row, the bottom row included, so an overrun at the
    // very end of the memory is found too.
    bool PaddingIntact() const
    {
        const size_t stride = size_t(Bitmap->Width()) * Bitmap->BytesPerPixel() + Padding;
        for (size_t y = 0; y < size_t(Bitmap->Height()); ++y)
            for (size_t i = stride - Padding; i < stride; ++i)
                if (Memory[y * stride + i] != PadByte)
                    return false;
        return true;
    }
};

// A bitmap of the class and format, painted with PositionColor.
TBitmap* MakeSource(bool direct, TCommonPixelFormat* format, int32_t w, int32_t h)
{
    // The casts give both branches of the conditional the same pointer type, which two different
    // class pointers would not have by themselves.
    TBitmap* b = direct ? static_cast<TBitmap*>(New<TDirectBitmap>(w, h, format))
                        : static_cast<TBitmap*>(CreateSysBitmap(w, h, format));
    Paint(b, PositionColor);
    return b;
}

// CopyRect is called through the concrete class, which is looked up at run time. The second cast
// is used without a test, so dst must be a TSysBitmap or a TDirectBitmap.
void CopyInto(TBitmap* dst, const TRect& rect, const TBitmap* src, TPoint point)
{
    if (auto* sys = dynamic_cast<TSysBitmap*>(dst))
        sys->CopyRect(rect, src, point);
    else
        dynamic_cast<TDirectBitmap*>(dst)->CopyRect(rect, src, point);
}

}  // namespace

TEST(SysBitmap, CreationChecksTheTable)
{
    // Sixteen bytes are one row of four 4-byte pixels. The first case asks for two rows with a
    // table of one, the next two have a negative width or height.
    uint8_t row[16] = {};
    EXPECT_THROW(New<TSysBitmap>(TPoint{4, 2}, TScanLines{row}, PixelFormatA8R8G8B8), EAbort);
    EXPECT_THROW(New<TSysBitmap>(TPoint{-1, 1}, TScanLines{row}, PixelFormatA8R8G8B8), EAbort);
    EXPECT_THROW(New<TSysBitmap>(TPoint{4, -1}, TScanLines{}, PixelFormatA8R8G8B8), EAbort);
    // Zero by zero with an empty table is a valid bitmap. The fill and the two copies below carry
    // no expectation of their own: they pass if they return without an exception.
    TSysBitmap* empty = New<TSysBitmap>(TPoint{0, 0}, TScanLines{}, PixelFormatA8R8G8B8);
    empty->FillRect({0, 0, 10, 10}, ColorOpaqueWhite);
    TSysBitmap* source = CreateSysBitmap(3, 3, PixelFormatA8R8G8B8);
    empty->CopyRect({0, 0, 3, 3}, source, {0, 0});
    source->CopyRect({0, 0, 3, 3}, empty, {0, 0});
    Free(source);
    Free(empty);
}

// The reads check coordinates and offset, and never go past the buffer or
// the row.
TEST(SysBitmap, ReadsAreCheckedAndCut)
{
    TPaddedBitmap padded(4, 3, PixelFormatR8G8B8);
    Paint(padded.Bitmap, PositionColor);
    const TSysBitmap* b = padded.Bitmap;
    // The columns are buffer size, offset, X, Y, pixel count, expected bytes and expected error.
    // Reading 100 pixels from X = 2 of the 4-pixel row leaves 2 pixels, or 6 bytes. An offset
    // equal to the buffer size is allowed and reads nothing, while one byte more is an error.
    const TReadCase cases[] = {
        {12, 0, 0, 0, 4, 12, nullptr},
        {12, 3, 1, 2, 3, 9, nullptr},
        {64, 0, 2, 1, 100, 6, nullptr},  // cut to the row
        {10, 0, 0, 0, 4, 9, nullptr},    // cut to the whole pixels the buffer holds
        {12, 11, 0, 0, 1, 0, nullptr},   // not one pixel fits
        {12, 12, 0, 0, 1, 0, nullptr},
        {12, 0, 0, 0, -7, 0, nullptr},
        {12, 0, -1, 0, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {12, 0, 4, 0, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {12, 0, 0, 3, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {12, 0, MinInt, MaxInt, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {12, -1, 0, 0, 1, 0, ".GetPixels - Offset out of Bounds"},
        {12, 13, 0, 0, 1, 0, ".GetPixels - Offset out of Bounds"},
    };
    CheckReads(b, cases);
    // The typed reads use the buffer's real length and count in elements.
    TFColorLine line(2);
    // The offset counts elements but the result counts bytes. From offset 1 a line of two elements
    // has room for one pixel, so a request for four returns 3.
    EXPECT_EQ(b->GetPixels24(line, 1, 0, 1, 4), 3);
    EXPECT_EQ(line[1], (TFColor{1, 0, 3}));  // PositionColor (0, 1)
    EXPECT_EQ(b->GetPixels24(line, 2, 0, 1, 4), 0);
    // Four-byte elements do not match the 3-byte pixels of this bitmap, so the typed read must
    // fail with an assertion instead of converting.
    TFColorALine wrong(4);
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels32(wrong, 0, 0, 0, 1); }), "'Assertion failure' (SysBitmap.cpp"));
    EXPECT_TRUE(padded.PaddingIntact());
}

// Every destination pixel inside the destination rectangle whose source
// pixel (shifted by the same amount) lies in the source gets that pixel;
// every other pixel keeps its marker. All storage classes, with and without
// conversion, against that rule.
TEST(SysBitmap, CopyRectCopiesExactlyTheOverlap)
{
    struct TRectCase {
        TRect Dst;
        TPoint Src;
    };
    // With the rectangle at (-3, -2) and the point (1, 1), destination pixel (0, 0) takes source
    // pixel (4, 3). The rectangles also cover empty ones, ones fully outside either bitmap, and
    // limits at which 32-bit sums overflow.
    const TRectCase rects[] = {
        {{0, 0, 16, 10}, {0, 0}},     {{-3, -2, 8, 6}, {1, 1}},   {{15, 5, 40, 40}, {2, 3}},
        {{2, 2, 12, 12}, {-4, -5}},   {{0, 0, 20, 10}, {16, 0}},  {{0, 0, 20, 10}, {0, -12}},
        {{20, 0, 30, 5}, {0, 0}},     {{5, 5, 5, 9}, {0, 0}},     {{3, -1, 13, 11}, {0, -3}},
        {{MinInt, MinInt, MaxInt, MaxInt}, {0, 0}},               {{-5, 0, 20, 10}, {MaxInt - 2, 0}},
        {{0, 0, 20, 10}, {MinInt, MinInt}},                       {{-1, -1, 30, 30}, {-1, -1}},
    };
    struct TKind {
        bool DstDirect;
        bool SrcDirect;
        TCommonPixelFormat* DstFormat;
        TCommonPixelFormat* SrcFormat;
    };
    // Each pairing of the two storage classes appears twice, once with equal formats and once with
    // a conversion.
    const TKind kinds[] = {
        {false, false, PixelFormatA8R8G8B8, PixelFormatA8R8G8B8}, {false, false, PixelFormatR8G8B8, PixelFormatA8R8G8B8},
        {false, true, PixelFormatA8R8G8B8, PixelFormatA8R8G8B8},  {false, true, PixelFormatA8R8G8B8, PixelFormatR8G8B8},
        {true, false, PixelFormatA8R8G8B8, PixelFormatA8R8G8B8},  {true, false, PixelFormatR8G8B8, PixelFormatA8R8G8B8},
        {true, true, PixelFormatR8G8B8, PixelFormatR8G8B8},       {true, true, PixelFormatA8R8G8B8, PixelFormatR8G8B8},
    };
    // The destination is wider and the source is taller, so the full-size copy is limited by the
    // source across and by the destination down.
    constexpr int32_t dw = 20, dh = 10, sw = 16, sh = 12;
    for (const TKind& k : kinds) {
        TBitmap* src = MakeSource(k.SrcDirect, k.SrcFormat, sw, sh);
        for (const TRectCase& r : rects) {
            TBitmap* dst = MakeSource(k.DstDirect, k.DstFormat, dw, dh);
            // Covers the PositionColor that MakeSource painted. Otherwise a pixel left alone could
            // hold the very colour a copy would have given it.
            Paint(dst, [](int32_t, int32_t) { return Marker; });
            CopyInto(dst, r.Dst, src, r.Src);
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    // Needs 64 bits: with Left = -5 and Src.X = MaxInt - 2, column 0 maps to
                    // MaxInt + 3.
                    int64_t sx = int64_t(x) - r.Dst.Left + r.Src.X;
                    int64_t sy = int64_t(y) - r.Dst.Top + r.Src.Y;
                    bool copied = x >= r.Dst.Left && x < r.Dst.Right && y >= r.Dst.Top && y < r.Dst.Bottom &&
                                  sx >= 0 && sx < sw && sy >= 0 && sy < sh;
                    ASSERT_EQ(ReadColor(dst, x, y), copied ? PositionColor(sx, sy) : Marker)
                        << dst->ClassName() << " from " << src->ClassName() << " " << src->PixelFormat()->Name()
                        << " rect " << r.Dst.Left << "," << r.Dst.Top << " point " << r.Src.X << "," << r.Src.Y
                        << " at " << x << "," << y;
                }
            Free(dst);
        }
        Free(src);
    }
}

// Source and destination are the same rows, so a copy in the wrong direction would read pixels it
// has already overwritten and smear one colour along the row. Both directions are tried because
// each one needs the opposite order.
TEST(SysBitmap, CopyWithinOneRowOverlapping)
{
    TPaddedBitmap padded(12, 6, PixelFormatA8R8G8B8);
    TSysBitmap* b = padded.Bitmap;
    Paint(b, PositionColor);
    b->CopyRect({1, 1, 12, 5}, b, {0, 1});  // one pixel right within the same rows
    b->CopyRect({0, 5, 11, 6}, b, {1, 5});  // one pixel left
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // Starts from the untouched colour, which remains right for row 0, for column 0 of
            // rows 1 to 4 and for column 11 of row 5.
            uint32_t expected = PositionColor(x, y);
            if (y >= 1 && y < 5 && x >= 1)
                expected = PositionColor(x - 1, y);
            if (y == 5 && x < 11)
                expected = PositionColor(x + 1, y);
            ASSERT_EQ(ReadColor(b, x, y), expected) << x << "," << y;
        }
    EXPECT_TRUE(padded.PaddingIntact());
}

// The handler sits on the destination and is asked before each row. StopAt is the index of the
// call that asks for the stop, and -1 lets the copy run through.
TEST(SysBitmap, CopyRectReportsProgressAndStops)
{
    for (bool directSource : {false, true}) {
        TBitmap* src = MakeSource(directSource, PixelFormatA8R8G8B8, 4, 4);
        for (int stopAt : {-1, 0, 2}) {
            TSysBitmap* dst = CreateSysBitmap(4, 4, PixelFormatR8G8B8);
            Paint(dst, [](int32_t, int32_t) { return Marker; });
            TProgressLog log;
            log.StopAt = stopAt;
            dst->SetOnProgress({LogProgress, &log});
            dst->CopyRect({0, 0, 4, 4}, src, {0, 0});
            std::vector<float> expected = {0, 0.25f, 0.5f, 0.75f, 1};
            int rowsCopied = 4;
            // With stopAt = 2 the calls are 0, 0.25 and 0.5, then a closing 1, and two rows are
            // copied. CopyRect reports that 1 even after a stop, unlike HalveBitmap32.
            if (stopAt >= 0) {
                expected.resize(size_t(stopAt) + 1);
                expected.push_back(1);
                rowsCopied = stopAt;
            }
            EXPECT_EQ(log.Fractions, expected) << stopAt;
            for (int32_t y = 0; y < 4; ++y)
                EXPECT_EQ(ReadColor(dst, 1, y), y < rowsCopied ? PositionColor(1, y) : Marker) << stopAt << " " << y;
            Free(dst);
        }
        Free(src);
    }
}

TEST(SysBitmap, FillRectFillsWholeRowsThroughThePattern)
{
    struct TFormatCase {
        TCommonPixelFormat* Format;
        std::vector<uint8_t> Pixel;  // 0xFF808080 in that format
    };
    // For R5G6B5, 0x80 becomes 16 in five bits and 32 in six, which gives 0x8410, stored with the
    // low byte first. The unused byte of X8B8G8R8 is expected to be 0, not the alpha.
    const TFormatCase formats[] = {
        {PixelFormatY8, {0xFF}},  // the alpha byte: alpha and grey are one channel
        {PixelFormatR5G6B5, {0x10, 0x84}},
        {PixelFormatR8G8B8, {0x80, 0x80, 0x80}},
        {PixelFormatA8R8G8B8, {0x80, 0x80, 0x80, 0xFF}},
        {PixelFormatX8B8G8R8, {0x80, 0x80, 0x80, 0}},
    };
    for (const TFormatCase& f : formats)
        for (int32_t width : {1, 767, 768, 769, 1024, 1537, 2000}) {
            // The extra two columns and rows leave a border of one pixel around the filled row.
            // The widths lie on both sides of 768 and one past twice that.
            TPaddedBitmap padded(width + 2, 3, f.Format);
            TSysBitmap* b = padded.Bitmap;
            TProgressLog log;
            b->SetOnProgress({LogProgress, &log});
            b->FillRect({1, 1, width + 1, 2}, 0xFF808080);
            EXPECT_EQ(log.Fractions, std::vector<float>{1});
            const size_t bpp = f.Pixel.size();
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < width + 2; ++x) {
                    bool inside = y == 1 && x >= 1 && x <= width;
                    const uint8_t* p = b->ScanLine(y) + size_t(x) * bpp;
                    // Unfilled pixels must still hold the byte TPaddedBitmap put there, so 0x5A
                    // here has to match PadByte.
                    ASSERT_EQ(std::vector<uint8_t>(p, p + bpp), inside ? f.Pixel : std::vector<uint8_t>(bpp, 0x5A))
                        << f.Format->Name() << " width " << width << " at " << x << "," << y;
                }
            EXPECT_TRUE(padded.PaddingIntact());
        }
}

TEST(SysBitmap, FillRectClipsAndSkipsEmptyRectangles)
{
    TSysBitmap* b = CreateSysBitmap(6, 4, PixelFormatA8R8G8B8);
    TProgressLog log;
    b->SetOnProgress({LogProgress, &log});
    // In order: starting at the right edge, ending at the top edge, no width, reversed sides, and
    // far outside with a height beyond the 32-bit range.
    for (const TRect& r : {TRect{6, 0, 9, 4}, TRect{0, -5, 6, 0}, TRect{3, 3, 3, 4}, TRect{4, 2, 1, 3},
                           TRect{MinInt, MinInt, MinInt + 1, MaxInt}})
        b->FillRect(r, ColorOpaqueWhite);
    EXPECT_TRUE(log.Fractions.empty()) << "nothing to fill: no progress";
    // Clips to rows 2 and 3 at full width, although Right - Left does not fit in 32 bits.
    b->FillRect({MinInt, 2, MaxInt, MaxInt}, ColorOpaqueWhite);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(ReadColor(b, x, y), y >= 2 ? ColorOpaqueWhite : 0u) << x << "," << y;
    Free(b);
}

// Coordinates beyond 16 bits must reach the right pixel, and the byte count must not wrap. A count
// of 65536 * 65536 pixels is 0 in 32 bits, which would pass for a tiny bitmap instead of failing.
TEST(SysBitmap, WideAndTallBitmaps)
{
    TSysBitmap* wide = CreateSysBitmap(65536, 1, PixelFormatA8R8G8B8);
    TSysBitmap* tall = CreateSysBitmap(1, 65536, PixelFormatR8G8B8);
    wide->FillRect({0, 0, 65536, 1}, 0xFF102030);
    EXPECT_EQ(ReadColor(wide, 65535, 0), 0xFF102030u);
    tall->FillRect({0, 65535, 1, 65536}, 0xFF405060);
    // Moves the bottom pixel of the column onto the right end of the row and converts it from 24
    // to 32 bits. The neighbour at 65534 shows that nothing else changed.
    wide->CopyRect({65535, 0, 65536, 1}, tall, {0, 65535});
    EXPECT_EQ(ReadColor(wide, 65535, 0), 0xFF405060u);
    EXPECT_EQ(ReadColor(wide, 65534, 0), 0xFF102030u);
    Free(tall);
    Free(wide);
    EXPECT_THROW(CreateSysBitmap(65536, 65536, PixelFormatA8R8G8B8), EOutOfMemory);
    EXPECT_THROW(CreateSysBitmap(MaxInt, 2, PixelFormatR8G8B8), EOutOfMemory);
}

// Bitmaps of any format name work, or fail with the silent exception when no
// converter can reach their layout.
TEST(SysBitmap, FormatsOfAnyNameFailCleanly)
{
    struct TCase {
        const char* Format;
        bool Into;  // from "A8R8G8B8" into the format (FillRect, CopyRect)
        bool From;  // from the format to "A8R8G8B8"
    };
    // The two directions are independent: A32 and R17G8B8 can be written but not read, and X72 can
    // be neither.
    const TCase cases[] = {{"banana", true, true}, {"", true, true},        {"A4R4G4B4", true, true},
                           {"A32", true, false},   {"R17G8B8", true, false}, {"X72", false, false}};
    TSysBitmap* argb = CreateSysBitmap(5, 5, PixelFormatA8R8G8B8);
    for (const TCase& c : cases) {
        TSysBitmap* b = CreateSysBitmap(5, 5, FindPixelFormat(c.Format));
        TDirectBitmap* d = New<TDirectBitmap>(5, 5, FindPixelFormat(c.Format));
        // Each call gets its own text, so one failure does not keep the remaining calls from being
        // tried.
        const std::string into[] = {
            AbortText([&] { b->FillRect({-1, -1, 9, 9}, ColorOpaqueWhite); }),
            AbortText([&] { b->CopyRect({0, 0, 5, 5}, argb, {0, 0}); }),
            AbortText([&] { d->CopyRect({0, 0, 5, 5}, argb, {0, 0}); }),
        };
        const std::string from[] = {
            AbortText([&] { argb->CopyRect({0, 0, 5, 5}, b, {0, 0}); }),
            AbortText([&] { argb->CopyRect({0, 0, 5, 5}, d, {0, 0}); }),
        };
        for (const std::string& text : into)
            EXPECT_EQ(Contains(text, "'Assertion failure'"), !c.Into) << c.Format << ": " << text;
        for (const std::string& text : from)
            EXPECT_EQ(Contains(text, "'Assertion failure'"), !c.From) << c.Format << ": " << text;
        // The same format needs no converter.
        d->FillRect({0, 0, 5, 5}, ColorOpaqueWhite);
        // These copies run outside AbortText, so an exception for any of the formats, X72
        // included, fails the test.
        b->CopyRect({0, 0, 5, 5}, d, {0, 0});
        d->CopyRect({0, 0, 5, 5}, b, {0, 0});
        Free(d);
        Free(b);
    }
    Free(argb);
}

namespace {

// Lives outside the counted objects, so the number can still be read after they are gone.
struct TLife {
    int Freed = 0;
};

class TCountedOwner : public TCommonObject {
public:
    explicit TCountedOwner(TLife& life) : FLife(life) {}
    void Dispose() override
    {
        // Counted before the base class disposes, so the count does not depend on the object
        // outliving that call.
        ++FLife.Freed;
        TCommonObject::Dispose();
    }

private:
    TLife& FLife;
};

// The reference-counted counterpart of TCountedOwner: its count should rise when the last
// reference goes, not when a view does.
class TCountedSharedOwner : public TCommonRefObject {
public:
    explicit TCountedSharedOwner(TLife& life) : FLife(life) {}
    void Dispose() override
    {
        ++FLife.Freed;
        TCommonRefObject::Dispose();
    }

private:
    TLife& FLife;
};

class TCountedDirect : public TDirectBitmap {
public:
    TCountedDirect(TLife& life, int32_t w, int32_t h) : TDirectBitmap(w, h, PixelFormatA8R8G8B8), FLife(life) {}
    void Dispose() override
    {
        ++FLife.Freed;
        TDirectBitmap::Dispose();
    }

private:
    TLife& FLife;
};

}  // namespace

TEST(SysBitmapViews, CropSharesTheSourceRows)
{
    TPaddedBitmap padded(10, 8, PixelFormatA8R8G8B8);
    Paint(padded.Bitmap, PositionColor);
    // Clipped to the 10 x 8 source, the rectangle becomes (0, 3, 4, 8), so the crop is 4 x 5 and
    // its pixel (0, 0) is source pixel (0, 3).
    TCropBitmap* crop = TRefBitmap::CreateCrop({-2, 3, 4, 20}, false, padded.Bitmap);
    EXPECT_EQ(crop->ClassName(), "TCropBitmap");
    EXPECT_EQ(crop->Size(), (TPoint{4, 5}));
    EXPECT_EQ(crop->Owner(), padded.Bitmap);
    EXPECT_EQ(ReadColor(crop, 0, 0), PositionColor(0, 3));
    EXPECT_EQ(ReadColor(crop, 3, 4), PositionColor(3, 7));
    // Writing through the crop changes the source: crop pixel (1, 1) is source pixel (1, 4).
    crop->FillRect({1, 1, 2, 2}, ColorOpaqueBlack);
    EXPECT_EQ(ReadColor(padded.Bitmap, 1, 4), ColorOpaqueBlack);
    // A crop of a crop.
    TCropBitmap* inner = TRefBitmap::CreateCrop({1, 1, 3, 3}, false, crop);
    // Offsets add up: (1, 1) of the inner crop is (2, 2) of the outer one and (2, 5) of the
    // source.
    EXPECT_EQ(ReadColor(inner, 1, 1), PositionColor(2, 5));
    Free(inner);
    Free(crop);
    EXPECT_TRUE(padded.PaddingIntact());

    // The first two touch the source only along an edge and the third has no width. The class
    // named in the error follows the requested type, TCropBitmap by default.
    for (const TRect& outside : {TRect{10, 0, 12, 8}, TRect{-5, -5, 0, 8}, TRect{2, 2, 2, 6}}) {
        std::string text = AbortText([&] { TRefBitmap::CreateCrop(outside, false, padded.Bitmap); });
        EXPECT_TRUE(Contains(text, "'TCropBitmap.Create - Bitmap is Empty'")) << text;
        text = AbortText([&] { TRefBitmap::CreateCrop<TRefBitmap>(outside, false, padded.Bitmap); });
        EXPECT_TRUE(Contains(text, "'TRefBitmap.Create - Bitmap is Empty'")) << text;
    }
}

TEST(SysBitmapViews, ViewsFreeWhatTheyOwnOnly)
{
    uint8_t row[4] = {};
    TLife plain, shared, direct;
    auto* kept = New<TCountedOwner>(plain);
    // The flag false leaves the owner alone, so the count stays 0 until the test frees it. The
    // next view is made with true and brings the count to 2 by itself.
    Free(New<TRefBitmap>(TPoint{1, 1}, false, kept, TScanLines{row}, PixelFormatA8R8G8B8));
    EXPECT_EQ(plain.Freed, 0);
    Free(kept);
    Free(New<TRefBitmap>(TPoint{1, 1}, true, New<TCountedOwner>(plain), TScanLines{row}, PixelFormatA8R8G8B8));
    EXPECT_EQ(plain.Freed, 2);
    // A shared owner loses the view's reference.
    auto* owner = New<TCountedSharedOwner>(shared);
    // The test's own reference. It keeps the owner alive past the view, so RefCount can still be
    // read.
    owner->_AddRef();
    Free(New<TRefBitmap>(TPoint{1, 1}, true, owner, TScanLines{row}, PixelFormatA8R8G8B8));
    EXPECT_EQ(owner->RefCount(), 1);
    owner->_Release();
    EXPECT_EQ(shared.Freed, 1);

    // An owned crop frees its source.
    TSysBitmap* source = New<TSysDirectWrapper>(New<TCountedDirect>(direct, 3, 3), true);
    Free(TRefBitmap::CreateCrop({0, 0, 2, 2}, true, source));
    EXPECT_EQ(direct.Freed, 1);

    auto* bitmap = New<TCountedDirect>(direct, 3, 2);
    Paint(bitmap, PositionColor);
    // This wrapper does not own the bitmap, so one bitmap can serve it and, after it is freed, the
    // owning wrapper further down.
    auto* view = New<TSysDirectWrapper>(bitmap, false);
    EXPECT_EQ(view->Bitmap(), bitmap);
    EXPECT_EQ(view->Size(), (TPoint{3, 2}));
    EXPECT_EQ(view->ScanLine(1), GetPixelAddress(bitmap, 0, 1));
    EXPECT_EQ(ReadColor(view, 2, 1), PositionColor(2, 1));
    Free(view);
    EXPECT_EQ(direct.Freed, 1);
    Free(New<TSysDirectWrapper>(bitmap, true));
    EXPECT_EQ(direct.Freed, 2);

    EXPECT_TRUE(Contains(AbortText([] { New<TSysDirectWrapper>(nullptr, true); }),
                         "'TSysDirectWrapper.Create - Bitmap not Assigned'"));
}
