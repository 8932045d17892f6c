/*
 * Tests the bitmap basics: clipping a copy rectangle, creating, reading and filling a
 * TDirectBitmap, and making bitmaps through BitmapFactory, CreateSysBitmap, CreateCopy and Clone.
 * The table-driven tests put limits and failures next to plain cases, and errors are told apart by
 * exception class and message text. Pixels are painted with PositionColor, whose value depends on
 * the coordinates, so a shifted or swapped copy is noticed. BitmapFactory is a replaceable global
 * function pointer that the tests share, so a test that changes it has to put it back.
 */
#include "KivLib/Graphics/kivBitmap.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "BitmapTestSupport.h"

using namespace bitmaptest;

namespace {

// The two extremes feed the overflow cases: a rectangle from MinInt to MaxInt is wider than an
// int32_t can hold.
constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

}  // namespace

TEST(ClipCopyRect, Cases)
{
    // Right and Bottom are exclusive, so {2, 1, 8, 5} is 6 wide and 4 high. An Expected without a
    // value means that nothing is left to copy and ClipCopyRect returns false.
    struct TCase {
        TRect Dst;
        TPoint Src;
        TPoint SrcSize;
        TPoint DstSize;
        std::optional<TCopyBlock> Expected;  // DstX, DstY, SrcX, SrcY, W, H
        const char* What;
    };
    const TPoint s16x12{16, 12};
    const TPoint d20x10{20, 10};
    // Pixels cut from the destination's left or top move the source start by the same amount: with
    // Dst.Left -3 and Src.X 1 the copy begins at source column 4. When both starts are negative
    // the larger cut wins: Top -1 with Src.Y -3 loses 3 rows, so it begins at destination row 2
    // and source row 0. In the last case, column MaxInt - 3 moves to MaxInt - 2 and leaves 2
    // columns.
    const TCase cases[] = {
        {{2, 1, 8, 5}, {3, 4}, s16x12, d20x10, TCopyBlock{2, 1, 3, 4, 6, 4}, "inside both"},
        {{-3, -2, 8, 6}, {1, 1}, s16x12, d20x10, TCopyBlock{0, 0, 4, 3, 8, 6}, "partly left of and above"},
        {{15, 5, 40, 40}, {2, 3}, s16x12, d20x10, TCopyBlock{15, 5, 2, 3, 5, 5}, "cut at the right and bottom"},
        {{2, 2, 12, 12}, {-4, -5}, s16x12, d20x10, TCopyBlock{6, 7, 0, 0, 6, 3}, "source start left of and above"},
        {{0, 0, 20, 10}, {10, 9}, s16x12, d20x10, TCopyBlock{0, 0, 10, 9, 6, 3}, "cut at the source's end"},
        {{0, 0, 10, 10}, {0, -5}, {10, 10}, {10, 10}, TCopyBlock{0, 5, 0, 0, 10, 5}, "source start above only"},
        {{3, -1, 13, 11}, {0, -3}, s16x12, d20x10, TCopyBlock{3, 2, 0, 0, 10, 8}, "destination and source above"},
        {{0, 0, 20, 10}, {16, 0}, s16x12, d20x10, std::nullopt, "source start right of the source"},
        {{0, 0, 20, 10}, {0, -12}, s16x12, d20x10, std::nullopt, "source wholly above"},
        {{20, 0, 30, 5}, {0, 0}, s16x12, d20x10, std::nullopt, "destination right of the bitmap"},
        {{-5, -5, 0, 3}, {0, 0}, s16x12, d20x10, std::nullopt, "destination left of the bitmap"},
        {{5, 5, 5, 9}, {0, 0}, s16x12, d20x10, std::nullopt, "empty rectangle"},
        {{8, 5, 3, 9}, {0, 0}, s16x12, d20x10, std::nullopt, "inverted rectangle"},
        {{0, 0, 5, 5}, {0, 0}, {0, 0}, d20x10, std::nullopt, "empty source"},
        {{0, 0, 5, 5}, {0, 0}, s16x12, {0, 0}, std::nullopt, "empty destination"},
        {{MinInt, MinInt, MaxInt, MaxInt}, {0, 0}, s16x12, d20x10, std::nullopt, "huge rectangle, source far out"},
        {{MinInt, 0, MaxInt, 10}, {MaxInt, 0}, s16x12, d20x10, std::nullopt, "huge shifts"},
        {{0, 0, MaxInt, MaxInt}, {MinInt, MinInt}, s16x12, d20x10, std::nullopt, "source start at the minimum"},
        {{-1, -1, MaxInt, MaxInt}, {MaxInt - 3, 0}, {MaxInt, 12}, d20x10, TCopyBlock{0, 0, MaxInt - 2, 1, 2, 10},
         "source start near the maximum"},
    };
    for (const TCase& c : cases) {
        TCopyBlock b;
        bool ok = ClipCopyRect(c.Dst, c.Src, c.SrcSize, c.DstSize, b);
        ASSERT_EQ(ok, c.Expected.has_value()) << c.What;
        // Refused cases stop here: Expected holds nothing to read, and the second form is compared
        // only for copies that take place.
        if (!ok)
            continue;
        const TCopyBlock& e = *c.Expected;
        EXPECT_EQ((std::vector<int32_t>{b.DstX, b.DstY, b.SrcX, b.SrcY, b.W, b.H}),
                  (std::vector<int32_t>{e.DstX, e.DstY, e.SrcX, e.SrcY, e.W, e.H}))
            << c.What;
        // The form on separate values agrees where the size fits.
        int64_t w64 = int64_t(c.Dst.Right) - c.Dst.Left, h64 = int64_t(c.Dst.Bottom) - c.Dst.Top;
        // The second form takes width and height as int32_t. The rectangle from -1 to MaxInt is
        // 2^31 wide, one more than fits, so it is left out.
        if (w64 > MaxInt || h64 > MaxInt)
            continue;
        int32_t dx = c.Dst.Left, dy = c.Dst.Top, w = int32_t(w64), h = int32_t(h64);
        int32_t sx = c.Src.X, sy = c.Src.Y;
        // The values are changed in place and compared afterwards. Mind the order: sy comes before
        // sx and h stands last, and since all are int32_t a mix-up would still compile.
        ASSERT_TRUE(ClipCopyRect(dx, dy, w, c.SrcSize, c.DstSize, sy, sx, h)) << c.What;
        EXPECT_EQ((std::vector<int32_t>{dx, dy, sx, sy, w, h}),
                  (std::vector<int32_t>{e.DstX, e.DstY, e.SrcX, e.SrcY, e.W, e.H}))
            << c.What;
    }
}

TEST(DirectBitmap, CreationChecksSizeAndFormat)
{
    // Sizes below 1 and a missing format must end in an assertion, sizes too large in an
    // out-of-memory error. 65536 x 65536 pixels of 4 bytes are 2^34, which would be 0 in 32 bits,
    // and MaxInt x MaxInt x 4 is beyond even a signed 64-bit number. The long format name reaches
    // the limit by its pixel size: 8 x 2^28 is 2^31.
    struct TCase {
        int32_t W;
        int32_t H;
        const char* Format;  // nil: no format
        const char* Outcome;  // "ok", "abort" or "memory"
    };
    const TCase cases[] = {
        {1, 1, "A8R8G8B8", "ok"},
        {65536, 1, "A8R8G8B8", "ok"},
        {1, 65536, "A8R8G8B8", "ok"},
        {3, 2, "", "ok"},  // a name without parts: 1 byte per pixel
        {0, 1, "A8R8G8B8", "abort"},
        {1, 0, "A8R8G8B8", "abort"},
        {-1, 5, "A8R8G8B8", "abort"},
        {4, 4, nullptr, "abort"},
        {65536, 65536, "A8R8G8B8", "memory"},
        {65536, 8192, "A8R8G8B8", "memory"},  // exactly 2 GiB
        {MaxInt, MaxInt, "A8R8G8B8", "memory"},
        {MaxInt, 1, "A8R8G8B8", "memory"},
        {8, 1, "A99999999999", "memory"},  // 268,435,456 bytes per pixel
    };
    for (const TCase& c : cases) {
        // A nil name stands for no format at all, while the empty name is looked up and gives a
        // usable format.
        TCommonPixelFormat* format = c.Format ? FindPixelFormat(c.Format) : nullptr;
        std::string outcome = "ok";
        try {
            auto* b = New<TDirectBitmap>(c.W, c.H, format);
            // Rows have no padding, so 65536 pixels of 4 bytes make 262,144. The format can be
            // used here because the nil case is expected to throw in the constructor.
            EXPECT_EQ(b->RowBytes(), int64_t(c.W) * format->BytesPerPixel());
            // Looks at the last pixel, the one that lies outside if the buffer was made too small.
            EXPECT_EQ(*GetPixelAddress(b, c.W - 1, c.H - 1), 0) << "pixels start zero";
            Free(b);
        } catch (const EAbort& e) {
            outcome = "abort";
            // The assertion text names the source file, so this check depends on the name
            // kivBitmap.cpp.
            EXPECT_TRUE(Contains(e.Message(), "'Assertion failure' (kivBitmap.cpp")) << e.Message();
        } catch (const EOutOfMemory& e) {
            outcome = "memory";
            EXPECT_EQ(e.Message(), "Out of memory");
        }
        EXPECT_EQ(outcome, c.Outcome) << c.W << "x" << c.H;
    }
}

TEST(DirectBitmap, ReadsAreChecked)
{
    auto* b = New<TDirectBitmap>(4, 3, PixelFormatA8R8G8B8);
    Paint(b, PositionColor);
    // A row is 16 bytes. Asking for 100 pixels from column 2 gives the 2 that remain, hence 8
    // bytes, and a count of 0 or less gives 0 without an error. The position must be inside even
    // so: 4 and 3 are one beyond the last column and row. Offset 13 leaves 3 bytes, too few for
    // one pixel.
    const TReadCase cases[] = {
        {16, 0, 0, 0, 4, 16, nullptr},
        {16, 4, 1, 2, 3, 12, nullptr},
        {64, 0, 2, 1, 100, 8, nullptr},  // cut to the row
        {16, 0, 0, 0, 0, 0, nullptr},
        {16, 0, 0, 0, -3, 0, nullptr},
        {0, 0, 0, 0, 0, 0, nullptr},
        {16, 0, -1, 0, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {16, 0, 4, 0, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {16, 0, 0, 3, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {16, 0, 0, -1, 1, 0, ".GetPixels (X,Y) out of Bitmap.Size"},
        {16, -1, 0, 0, 1, 0, ".GetPixels - Offset out of Bounds"},
        {15, 0, 0, 0, 4, 0, ".GetPixels - Not Enought Pixel Buffer Space"},
        {16, 13, 0, 0, 1, 0, ".GetPixels - Not Enought Pixel Buffer Space"},
        {16, 400, 0, 0, 1, 0, ".GetPixels - Not Enought Pixel Buffer Space"},
    };
    CheckReads(b, cases);
    // The typed reads check the pixel size, the run and the buffer.
    TFColorALine line(4);
    // The offset counts pixels, not bytes: three pixels from (1, 1) go to line[1] to line[3], and
    // the result is their size in bytes.
    EXPECT_EQ(b->GetPixels32(line, 1, 1, 1, 3), 12);
    EXPECT_EQ(line[3], (TFColorA{1, 3, 6, 255}));  // PositionColor (3, 1)
    TDynByteArray bytes(16);
    // The array has room enough, so it is the 4-byte pixel size that makes the 8-bit read fail.
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels8(bytes, 0, 0, 0, 1); }), "'Assertion failure'"));
    // Column 2 plus 3 pixels is 5, beyond width 4. Unlike GetPixels, the typed read refuses such a
    // run instead of cutting it.
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels32(line, 0, 2, 0, 3); }),
                         "'TDirectBitmap.GetPixels32 out of Bitmap.Size'"));
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels32(line, 0, 0, 3, 1); }),
                         "'TDirectBitmap.GetPixels32 out of Bitmap.Size'"));
    // Offset 2 plus 3 pixels needs 5 places where the line has 4.
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels32(line, 2, 0, 0, 3); }),
                         "'TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds'"));
    EXPECT_TRUE(Contains(AbortText([&] { b->GetPixels32(line, -1, 0, 0, 1); }),
                         "'TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds'"));
    EXPECT_TRUE(Contains(AbortText([&] { GetPixelAddress(b, 4, 0); }), "'Assertion failure'"));
    Free(b);
}

TEST(DirectBitmap, FillRectPerPixelSize)
{
    // Pixel lists the bytes in memory order, lowest first. 0x808080 in R5G6B5 is 0x8410, stored as
    // 0x10, 0x84, and in X1R5G5B5 it is 0x4210. The 0x80 alpha of the A8R8G8B8 case is stored as
    // it is, without scaling the colours.
    struct TCase {
        const char* Format;
        uint32_t Color;
        std::vector<uint8_t> Pixel;
    };
    const TCase cases[] = {
        {"R5G6B5", 0xFF808080, {0x10, 0x84}},
        {"X1R5G5B5", 0xFF808080, {0x10, 0x42}},
        {"Y8", 0xFF102030, {0x20}},
        {"R8G8B8", 0xFF102030, {0x30, 0x20, 0x10}},
        {"A8R8G8B8", 0x80102030, {0x30, 0x20, 0x10, 0x80}},
        {"X40", 0xFF102030, {0, 0, 0, 0, 0}},  // other sizes: nothing
    };
    for (const TCase& c : cases) {
        auto* b = New<TDirectBitmap>(5, 4, FindPixelFormat(c.Format));
        b->FillRect({-2, 1, 3, 9}, c.Color);  // clipped to columns 0-2, rows 1-3
        // The expected bytes also give the pixel size, which is why the X40 case lists five zeros
        // although nothing is written.
        const size_t bpp = c.Pixel.size();
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                std::vector<uint8_t> pixel(GetPixelAddress(b, x, y), GetPixelAddress(b, x, y) + bpp);
                // The rectangle begins left of the bitmap and ends below it, so only its right
                // edge and its top limit the filled area.
                bool inside = x < 3 && y >= 1;
                EXPECT_EQ(pixel, inside ? c.Pixel : std::vector<uint8_t>(bpp, 0)) << c.Format << " " << x << "," << y;
            }
        // The left edge equals the width, so not a single column is inside. Pixel (4, 0) was
        // outside the first fill too and must still be 0.
        b->FillRect({5, 0, 9, 4}, c.Color);  // wholly outside: nothing
        EXPECT_EQ(*GetPixelAddress(b, 4, 0), 0);
        Free(b);
    }
}

TEST(BitmapFactory, WantedClassChoosesTheLink)
{
    // A base class is satisfied by a descendant, so nil, TBitmap and TSysBitmap all end at
    // TSysDirectWrapper. TDirectBitmap is made only when it is asked for by name.
    struct TCase {
        TBitmapClass Wanted;
        const char* Made;  // nil: none
    };
    const TCase cases[] = {
        {nullptr, "TSysDirectWrapper"},
        {&TBitmap::ClassInfo, "TSysDirectWrapper"},
        {&TSysBitmap::ClassInfo, "TSysDirectWrapper"},
        {&TSysDirectWrapper::ClassInfo, "TSysDirectWrapper"},
        {&TDirectBitmap::ClassInfo, "TDirectBitmap"},
        {&TRefBitmap::ClassInfo, nullptr},
        {&TCropBitmap::ClassInfo, nullptr},
    };
    TProgressLog log;
    for (const TCase& c : cases) {
        TBitmap* b = BitmapFactory(3, 2, PixelFormatR8G8B8, LogProgress, &log, nullptr, c.Wanted);
        // A class that nothing can make gives nil and not an exception, so callers have to check
        // the result.
        if (!c.Made) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->ClassName(), c.Made);
        EXPECT_EQ(b->Size(), (TPoint{3, 2}));
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8);
        EXPECT_EQ(b->OnProgress().Code, &LogProgress);
        EXPECT_EQ(b->OnProgress().Data, &log);
        Free(b);
    }
    // Bad sizes do throw, and both kinds of exception reach the caller through CreateSysBitmap.
    EXPECT_THROW(CreateSysBitmap(0, 0, PixelFormatA8R8G8B8), EAbort);
    EXPECT_THROW(CreateSysBitmap(-1, -1, PixelFormatA8R8G8B8), EAbort);
    EXPECT_THROW(CreateSysBitmap(65536, 65536, PixelFormatA8R8G8B8), EOutOfMemory);
}

TEST(BitmapFactory, SourceIsCopiedInConverted)
{
    TSysBitmap* source = CreateSysBitmap(7, 5, PixelFormatA8R8G8B8);
    Paint(source, PositionColor);
    // TSysBitmap is asked for as a base class, so the check below is for inheritance and not for
    // the exact class.
    for (TBitmapClass wanted : {&TDirectBitmap::ClassInfo, &TSysBitmap::ClassInfo}) {
        TBitmap* copy = BitmapFactory(7, 5, PixelFormatR8G8B8, nullptr, nullptr, source, wanted);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(BitmapClassInheritsFrom(copy->BitmapClass(), wanted), true);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(ReadColor(copy, x, y), PositionColor(x, y)) << x << "," << y;
        Free(copy);
    }
    Free(source);
}

TEST(BitmapFactory, CreateCopyAndClone)
{
    TProgressLog own;
    auto* direct = New<TDirectBitmap>(6, 4, PixelFormatA8R8G8B8);
    Paint(direct, PositionColor);
    // The bitmap gets its own progress receiver, so that the clone can be seen to take it over.
    direct->SetOnProgress({LogProgress, &own});

    TBitmap* clone = direct->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->ClassName(), "TDirectBitmap");
    EXPECT_EQ(clone->PixelFormat(), PixelFormatA8R8G8B8);
    EXPECT_EQ(clone->OnProgress().Data, &own) << "a nil progress code means the bitmap's own";
    EXPECT_EQ(ReadColor(clone, 5, 3), PositionColor(5, 3));

    TProgressLog other;
    // Without a wanted class the copy is a TSysDirectWrapper even though its source is a
    // TDirectBitmap, and the receiver passed here replaces the source's own. Clone, by contrast,
    // keeps class, format and receiver.
    TBitmap* copy = direct->CreateCopy(PixelFormatR8G8B8, nullptr, LogProgress, &other);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ClassName(), "TSysDirectWrapper");
    EXPECT_EQ(copy->PixelFormat(), PixelFormatR8G8B8);
    EXPECT_EQ(copy->OnProgress().Data, &other);
    EXPECT_EQ(ReadColor(copy, 2, 1), PositionColor(2, 1));
    EXPECT_FALSE(other.Fractions.empty()) << "the copy into a scan-line bitmap reports progress";

    TBitmap* wrapperClone = copy->Clone();
    ASSERT_NE(wrapperClone, nullptr);
    EXPECT_EQ(wrapperClone->ClassName(), "TSysDirectWrapper");
    EXPECT_EQ(ReadColor(wrapperClone, 2, 1), PositionColor(2, 1));

    // No link makes crop views.
    TCropBitmap* crop = TRefBitmap::CreateCrop({1, 1, 3, 3}, false, static_cast<TSysBitmap*>(copy));
    // Clone asks for the bitmap's own class, which the factory can't make for a crop, so the
    // result is nil.
    EXPECT_EQ(crop->Clone(), nullptr);
    // The crop goes before copy, the bitmap it was made on, which is still freed separately below.
    Free(crop);
    Free(wrapperClone);
    Free(copy);
    Free(clone);
    Free(direct);
}

namespace {

// Matches the factory's signature but ignores the wanted class, the source and the progress
// receiver, so it can return a class the caller can't use.
TBitmap* DirectOnlyFactory(int32_t w, int32_t h, TCommonPixelFormat* f, TBitmapProgressCode, void*,
                           const TBitmap*, TBitmapClass)
{
    return New<TDirectBitmap>(w, h, f);
}

}  // namespace

TEST(BitmapFactory, CreateSysBitmapRejectsOtherClasses)
{
    // The pointer is global and later tests in the same process rely on it, so it is saved here
    // and put back after the try block.
    TBitmapFactoryProc saved = BitmapFactory;
    BitmapFactory = DirectOnlyFactory;
    try {
        CreateSysBitmap(2, 2, PixelFormatA8R8G8B8);
        // ADD_FAILURE records the failure and carries on, so the factory is restored in that case
        // too.
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(e.Message(), "Invalid class typecast");
    }
    BitmapFactory = saved;
}
