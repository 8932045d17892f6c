/*
 * Tests BMP reading at three levels: whole files through ReadBmpBitmap, the run-length decoders
 * and BmpReadBound on raw bytes, and the loader entry points LoadBmpStore and LoadImageFromStream.
 * The picture tests fill a TBmpSpec, let MakeBmp turn it into file bytes, pass those through Read
 * and compare the pixels by way of Rgb, Raw or Row. A refused picture must come back as nil with
 * the stream where it stood before the call, so Read checks the position whenever it gets nil. The
 * loader tests add the question of who frees the stream, which depends on whether the load
 * succeeded.
 */
#include "KivLib/Graphics/kivBitmapLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitmapTestSupport.h"
#include "BmpTestSupport.h"
#include "KivLib/Graphics/SysBitmapLoader.h"
#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "support/StreamTestSupport.h"

using namespace bitmaptest;
using namespace bmptest;

namespace {

// The file read from a memory stream; nil when refused, with the stream
// checked to be back at its start.
TOwned<TDirectBitmap> Read(const std::string& file, const std::string& prefix = "")
{
    // The prefix puts the picture at a position other than 0. A reader that rewinds to 0 on
    // failure, instead of to where it began, is caught only with a prefix that isn't empty.
    auto stream = ProbeWith(prefix + file);
    stream->SetPosition(int64_t(prefix.size()));
    TOwned<TDirectBitmap> bitmap(ReadBmpBitmap(*stream));
    if (!bitmap) {
        EXPECT_EQ(stream->GetPosition(), int64_t(prefix.size()));
    }
    return bitmap;
}

uint32_t Rgb(const TBitmap* bitmap, int32_t x, int32_t y)
{
    // Drops the top byte, so expected colours can be written as plain 0xRRGGBB whatever alpha
    // ReadColor reports.
    return ReadColor(bitmap, x, y) & 0xFFFFFF;
}

uint32_t Raw(const TBitmap* bitmap, int32_t x, int32_t y)
{
    // Keeps as many low bytes as the format stores: 2 bytes per pixel give the mask 0xFFFF, 4 give
    // 0xFFFFFFFF. The shift must be done in 64 bits, because shifting a 32-bit value by 32 is
    // undefined.
    return ReadColor(bitmap, x, y) & ((1ull << (8 * bitmap->PixelFormat()->BytesPerPixel())) - 1);
}

// Collects one row from left to right, so that a failed comparison prints the whole row and not
// just one pixel.
std::vector<uint32_t> Row(const TBitmap* bitmap, int32_t y)
{
    std::vector<uint32_t> out;
    for (int32_t x = 0; x < bitmap->Width(); ++x)
        out.push_back(Rgb(bitmap, x, y));
    return out;
}

// The pixel bytes go into the file as they are given, so callers include the row padding
// themselves: a picture of width 2 is passed 4 bytes.
TBmpSpec Palette8(int32_t width, int32_t height, std::vector<uint32_t> palette, std::string pixels)
{
    TBmpSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Bits = 8;
    spec.Palette = std::move(palette);
    // Counts the entries in the spec's own table, because the parameter has been moved from by now
    // and its size can't be relied on.
    spec.ColorsUsed = uint32_t(spec.Palette.size());
    spec.Pixels = std::move(pixels);
    return spec;
}

// The codes are passed in unchanged, and only 8 and 4 make sense as bits: anything but 8 is marked
// as RLE4.
TBmpSpec Rle(uint16_t bits, int32_t width, int32_t height, std::string codes)
{
    TBmpSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Bits = bits;
    spec.Compression = bits == 8 ? BI_RLE8_VALUE : BI_RLE4_VALUE;
    // Entry i is the grey i + 1, so index 0 gives 0x010101 and index 15 gives 0x101010. A pixel
    // that was mapped from index 0 can therefore be told from one that was never written and is
    // still 0.
    for (uint32_t i = 0; i < (1u << bits); ++i)
        spec.Palette.push_back(0x010101 * (i + 1));
    spec.Pixels = std::move(codes);
    return spec;
}

}  // namespace

TEST(BmpReader, BottomUpRowsArePaddedToFourBytesAndComeOutTopFirst)
{
    // 2 x 2: each stored row is 6 bytes of pixels and 2 of padding; the
    // file's first row is the picture's bottom row.
    TBmpSpec spec;
    spec.Width = 2;
    spec.Height = 2;
    // The padding is 0xEE and not 0, so a reader that takes it for pixels, or steps by 6 bytes
    // instead of 8, gives visibly wrong colours.
    spec.Pixels = Bgr({0x112233, 0x445566}) + "\xEE\xEE" + Bgr({0x778899, 0xAABBCC}) + "\xEE\xEE";
    auto b = Read(MakeBmp(spec));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8);
    EXPECT_EQ(b->Size(), (TPoint{2, 2}));
    EXPECT_EQ(Row(b.get(), 0), (std::vector<uint32_t>{0x778899, 0xAABBCC}));
    EXPECT_EQ(Row(b.get(), 1), (std::vector<uint32_t>{0x112233, 0x445566}));

    // The same bytes with a negative height mean that the first stored row is the top one, so the
    // two expected rows change places.
    spec.Height = -2;
    auto topDown = Read(MakeBmp(spec));
    ASSERT_TRUE(topDown);
    EXPECT_EQ(Row(topDown.get(), 0), (std::vector<uint32_t>{0x112233, 0x445566}));
    EXPECT_EQ(Row(topDown.get(), 1), (std::vector<uint32_t>{0x778899, 0xAABBCC}));
}

TEST(BmpReader, PaletteIndicesArePackedMostSignificantFirst)
{
    // 1 bit, width 10: two bytes per row, stride 4; pixel 1 is the second
    // most significant bit of the first byte.
    TBmpSpec one;
    one.Width = 10;
    one.Height = 1;
    one.Bits = 1;
    one.Palette = {0x000000, 0xFFFFFF};
    // 0x40 is 0100 0000, which sets pixel 1, and the top bit of 0x80 is pixel 8. Pixel 9 is the
    // next bit and stays 0. The two 0xFF bytes are padding and must not show.
    one.Pixels = Bytes({0x40, 0x80, 0xFF, 0xFF});
    auto b1 = Read(MakeBmp(one));
    ASSERT_TRUE(b1);
    EXPECT_EQ(Row(b1.get(), 0), (std::vector<uint32_t>{0, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0}));

    // 4 bits: the high nibble first.
    TBmpSpec four;
    four.Width = 3;
    four.Height = 1;
    four.Bits = 4;
    for (uint32_t i = 0; i < 16; ++i)
        four.Palette.push_back(i * 0x100);
    // The nibbles are 2, F and 7, which the table maps to 0x200, 0xF00 and 0x700. The low nibble
    // of 0x70 lies beyond width 3 and is ignored.
    four.Pixels = Bytes({0x2F, 0x70, 0, 0});
    auto b4 = Read(MakeBmp(four));
    ASSERT_TRUE(b4);
    EXPECT_EQ(Row(b4.get(), 0), (std::vector<uint32_t>{0x200, 0xF00, 0x700}));
}

TEST(BmpReader, TheColourTableHoldsTheColoursUsedAndBlackBeyond)
{
    // ColorsUsed is the count put in the header, Written the number of entries really stored. They
    // are kept apart so that the header can name 0 or far too many colours while the table still
    // has 256.
    struct TCase {
        uint32_t ColorsUsed;
        size_t Written;
        std::vector<uint32_t> Expected;  // pixels 0, 1, 2, 3
    } cases[] = {
        // Three entries named and written: index 3 is black, even though
        // the bytes after the table would give it a colour.
        {3, 3, {0x0000FF, 0x00FF00, 0xFF0000, 0x000000}},
        // None named: 256 read.
        {0, 256, {0x0000FF, 0x00FF00, 0xFF0000, 0x123456}},
        // A count beyond 2^bits is taken as 2^bits.
        {0x80000000u, 256, {0x0000FF, 0x00FF00, 0xFF0000, 0x123456}},
    };
    for (const TCase& c : cases) {
        // Index 3 shows what was read: 0x123456 if the reader got beyond the three named entries,
        // black if it stopped there. The resize below then cuts the table to what the case stores.
        std::vector<uint32_t> palette(256, 0x123456);
        palette[0] = 0x0000FF;
        palette[1] = 0x00FF00;
        palette[2] = 0xFF0000;
        palette.resize(c.Written);
        TBmpSpec spec = Palette8(4, 1, palette, Bytes({0, 1, 2, 3}));
        // Replaces the count that Palette8 took from the table's length. 0x80000000 has the top
        // bit set, so it would be negative if it were handled as a signed number.
        spec.ColorsUsed = c.ColorsUsed;
        // The pixel data stands right behind the table that was written:
        // with three entries, the table of 256 the reader must not read
        // would run into the pixels.
        spec.Pixels += std::string(1024, '\x56');
        auto b = Read(MakeBmp(spec));
        ASSERT_TRUE(b) << c.ColorsUsed;
        EXPECT_EQ(Row(b.get(), 0), c.Expected) << c.ColorsUsed;
    }
}

TEST(BmpReader, SixteenBitPicturesKeepTheirValuesInTheFormatOfTheirMasks)
{
    // Masks stand in the order red, green, blue. The last mask case has the right three values
    // with red and blue exchanged, and it must be refused rather than read with the colours
    // swapped.
    struct TCase {
        uint32_t Compression;
        std::vector<uint32_t> Masks;
        TCommonPixelFormat* Format;  // nil: refused
    } cases[] = {
        {BI_RGB_VALUE, {}, PixelFormatX1R5G5B5},
        {BI_BITFIELDS_VALUE, {0xF800, 0x7E0, 0x1F}, PixelFormatR5G6B5},
        {BI_BITFIELDS_VALUE, {0x7C00, 0x3E0, 0x1F}, PixelFormatX1R5G5B5},
        // Green alone does not decide: the red and blue masks must match.
        {BI_BITFIELDS_VALUE, {0x7C00, 0x7E0, 0x1F}, nullptr},
        {BI_BITFIELDS_VALUE, {0xF800, 0x3E0, 0x1F}, nullptr},
        {BI_BITFIELDS_VALUE, {0xF800, 0x7E0, 0x3F}, nullptr},
        {BI_BITFIELDS_VALUE, {0x1F, 0x7E0, 0xF800}, nullptr},
        {BI_RLE8_VALUE, {}, nullptr},
    };
    for (const TCase& c : cases) {
        TBmpSpec spec;
        spec.Width = 2;
        spec.Height = 1;
        spec.Bits = 16;
        spec.Compression = c.Compression;
        spec.Masks = c.Masks;
        // Two little-endian pixels, 0x1234 and 0xABCD, which fill the 4-byte row without padding.
        // 0xABCD has its top bit set, so the X1R5G5B5 cases also show that the unused bit is kept.
        spec.Pixels = Bytes({0x34, 0x12, 0xCD, 0xAB});
        auto b = Read(MakeBmp(spec));
        if (!c.Format) {
            // The cases without masks have no first element, so the message prints 0 for them.
            EXPECT_FALSE(b) << c.Compression << " " << (c.Masks.empty() ? 0 : c.Masks[0]);
            continue;
        }
        ASSERT_TRUE(b);
        EXPECT_EQ(b->PixelFormat(), c.Format);
        EXPECT_EQ(Raw(b.get(), 0, 0), 0x1234u);
        EXPECT_EQ(Raw(b.get(), 1, 0), 0xABCDu);
    }
}

TEST(BmpReader, ThirtyTwoBitPicturesKeepTheFourthByteAsAlpha)
{
    for (uint32_t compression : {BI_RGB_VALUE, BI_BITFIELDS_VALUE}) {
        TBmpSpec spec;
        spec.Width = 2;
        spec.Height = 1;
        spec.Bits = 32;
        spec.Compression = compression;
        // The first pixel has 0 as its fourth byte and must stay 0x00030201, so a zero alpha isn't
        // turned into an opaque one. The second gives 0x80060504.
        spec.Pixels = Bytes({1, 2, 3, 0, 4, 5, 6, 0x80});
        auto b = Read(MakeBmp(spec));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->PixelFormat(), PixelFormatA8R8G8B8);
        EXPECT_EQ(ReadColor(b.get(), 0, 0), 0x00030201u);
        EXPECT_EQ(ReadColor(b.get(), 1, 0), 0x80060504u);
    }
    // Run-length coding doesn't go with 32 bits, even when there are bytes enough for a pixel.
    TBmpSpec rle;
    rle.Bits = 32;
    rle.Compression = BI_RLE8_VALUE;
    rle.Pixels = std::string(4, '\0');
    EXPECT_FALSE(Read(MakeBmp(rle)));
}

TEST(BmpReader, HeadersItCannotUseAreRefusedAndTheStreamLeftAtItsStart)
{
    // Two rows of 6 pixel bytes and 2 of padding make the 16 bytes. The unchanged spec has to be
    // read successfully first, or the refusals below would prove nothing about the one thing each
    // case changes.
    const TBmpSpec good = [] {
        TBmpSpec s;
        s.Width = 2;
        s.Height = 2;
        s.Pixels = std::string(16, '\x7F');
        return s;
    }();
    ASSERT_TRUE(Read(MakeBmp(good), "prefix"));

    struct TCase {
        const char* What;
        // A plain function pointer is enough because the lambdas capture nothing; each gets a
        // fresh copy of the good spec to alter.
        void (*Change)(TBmpSpec&);
    } cases[] = {
        {"type", [](TBmpSpec& s) { s.Type = "MB"; }},
        {"width 0", [](TBmpSpec& s) { s.Width = 0; }},
        {"negative width", [](TBmpSpec& s) { s.Width = -2; }},
        {"height 0", [](TBmpSpec& s) { s.Height = 0; }},
        {"planes", [](TBmpSpec& s) { s.Planes = 2; }},
        {"compression 6", [](TBmpSpec& s) { s.Compression = 6; }},
        {"bit count 0", [](TBmpSpec& s) { s.Bits = 0; }},
        {"bit count 0 with a JPEG inside", [](TBmpSpec& s) { s.Bits = 0, s.Compression = BI_JPEG_VALUE; }},
        {"bit count 2", [](TBmpSpec& s) { s.Bits = 2; }},
        {"bit count 64", [](TBmpSpec& s) { s.Bits = 64; }},
        {"24 bits run-length coded", [](TBmpSpec& s) { s.Compression = BI_RLE4_VALUE; }},
        {"RLE4 at 8 bits", [](TBmpSpec& s) { s.Bits = 8, s.Compression = BI_RLE4_VALUE, s.Palette = {0}; }},
        {"a 12-byte header", [](TBmpSpec& s) { s.HeaderSize = 12; }},
        {"file longer than the stream", [](TBmpSpec& s) { s.FileSize = 14 + 40 + 16 + 1; }},
        // The width, height and stride arithmetic is 64-bit and bounded
        // before anything is made.
        {"1 x 2,000,000,000", [](TBmpSpec& s) { s.Width = 1, s.Height = 2000000000; }},
        {"height -2^31", [](TBmpSpec& s) { s.Height = INT32_MIN; }},
        {"width 2^31 - 1", [](TBmpSpec& s) { s.Width = INT32_MAX; }},
        {"23171 x 23171 at 32 bits", [](TBmpSpec& s) { s.Width = s.Height = 23171, s.Bits = 32; }},
        {"run-length 50000 x 50000",
         [](TBmpSpec& s) { s.Width = s.Height = 50000, s.Bits = 8, s.Compression = BI_RLE8_VALUE; }},
    };
    // With the 6-byte prefix the stream holds 76 bytes, of which the picture has 70. The case
    // naming 71 is thus refused only if the size is measured from the start position. In the
    // largest cases, 23171 x 23171 pixels of 4 bytes take 2,147,580,964 bytes, just above 2^31,
    // where a side of 23170 would still be below it.
    for (const TCase& c : cases) {
        TBmpSpec spec = good;
        c.Change(spec);
        EXPECT_FALSE(Read(MakeBmp(spec), "prefix")) << c.What;
    }
    // Fewer bytes than the two headers.
    EXPECT_FALSE(Read(MakeBmp(good).substr(0, 13)));
    // One byte short of the 14 + 40 bytes of both headers, as 13 is one short of the first.
    EXPECT_FALSE(Read(MakeBmp(good).substr(0, 53)));
}

TEST(BmpReader, ACutOffPictureKeepsWhatArrivedUnlessItsRowsArePaletteIndices)
{
    // 24 bits, two rows, the file cut in the top row (stored last): the
    // bottom row and the first pixel of the top row arrive, the rest is 0.
    std::string file = Bmp24(2, 2, [](int32_t x, int32_t y) { return 0x102030u + 0x010101u * uint32_t(x + 2 * y); });
    // The full file has 54 + 16 = 70 bytes. Taking off 5 removes the 2 padding bytes and the
    // second pixel of the row stored last, whose first pixel ends at byte 65.
    file.resize(file.size() - 5);
    // The header's file size says no more than the stream holds.
    file[2] = char(file.size());
    auto b = Read(file);
    ASSERT_TRUE(b);
    EXPECT_EQ(Row(b.get(), 1), (std::vector<uint32_t>{0x122232, 0x132333}));
    EXPECT_EQ(Row(b.get(), 0), (std::vector<uint32_t>{0x102030, 0}));

    // A palette picture whose last row is short fails as a whole.
    TBmpSpec spec = Palette8(4, 2, {0xFF, 0xFF00}, Bytes({0, 1, 0, 1, 1, 0, 1}));
    EXPECT_FALSE(Read(MakeBmp(spec)));
    // Width 4 needs no padding, so two rows take 8 bytes. The seven above are one short, and this
    // byte completes them.
    spec.Pixels += '\0';
    EXPECT_TRUE(Read(MakeBmp(spec)));
}

TEST(BmpReader, RunLengthCodesOfEightBits)
{
    // The same codes 2, 9, 0, 0 stand in two cases: they fill a picture of height 1 and are
    // accepted without an end code, but leave the second row of a 2 x 2 picture open and are
    // refused. In the delta case one pixel is written, the position moves 2 right and 1 down to
    // column 3 of row 1, and the 6 lands at index 7.
    struct TCase {
        const char* What;
        int32_t Width, Height;
        std::string Codes;
        std::vector<uint8_t> Indices;  // file order, row after row; empty: refused
    } cases[] = {
        {"runs, an odd literal with its pad byte, rows and the end", 4, 2,
         Bytes({3, 5, 0, 0, 0, 3, 7, 8, 9, 0, 0, 1}), {5, 5, 5, 0, 7, 8, 9, 0}},
        {"a delta skips pixels, which keep index 0", 4, 2, Bytes({1, 4, 0, 2, 2, 1, 1, 6, 0, 1}),
         {4, 0, 0, 0, 0, 0, 0, 6}},
        {"the last row done without an end code", 2, 1, Bytes({2, 9, 0, 0}), {9, 9}},
        {"data ending before the picture does", 2, 2, Bytes({2, 9, 0, 0}), {}},
        {"a run past the last row", 2, 2, Bytes({2, 1, 0, 0, 3, 1}), {}},
        {"a literal past the last row", 2, 1, Bytes({0, 3, 1, 2, 3, 0}), {}},
        {"a literal whose data ends", 4, 1, Bytes({0, 4, 1, 2}), {}},
        {"a run past the row's end goes on in the next row", 2, 2, Bytes({3, 1, 1, 2, 0, 1}), {1, 1, 1, 2}},
        {"a delta far right, then a run", 2, 2, Bytes({0, 2, 255, 0, 1, 1}), {}},
        {"a delta below the last row ends the picture", 2, 2, Bytes({2, 3, 0, 2, 0, 5}), {3, 3, 0, 0}},
    };
    for (const TCase& c : cases) {
        auto stream = ProbeWith(c.Codes);
        // The buffer starts as zeros, one byte per pixel. The pixels that a delta or an early row
        // end skips are expected to keep that 0.
        std::vector<uint8_t> indices(size_t(c.Width * c.Height));
        const bool decoded = DecodeBmpRle8(*stream, indices, c.Width, c.Height);
        EXPECT_EQ(decoded, !c.Indices.empty()) << c.What;
        // After a refusal only the result counts; what the decoder left in the buffer isn't
        // checked.
        if (decoded) {
            EXPECT_EQ(indices, c.Indices) << c.What;
        }
    }
}

TEST(BmpReader, RunLengthCodesOfFourBits)
{
    // These are single rows, so Height isn't a field. In the unpadded case the four nibbles fill
    // two bytes, and the next code, 1 and 0x50, is a run of one pixel that takes just the high
    // nibble, 5.
    struct TCase {
        const char* What;
        int32_t Width;
        std::string Codes;
        std::vector<uint8_t> Indices;  // empty: refused
    } cases[] = {
        // A run alternates the high and low nibble.
        {"a run of five", 5, Bytes({5, 0x3C, 0, 1}), {3, 12, 3, 12, 3}},
        // Five nibbles take three bytes, padded to four.
        {"a literal of five nibbles", 5, Bytes({0, 5, 0x12, 0x34, 0x50, 0xEE, 0, 1}), {1, 2, 3, 4, 5}},
        {"a literal of four nibbles needs no pad", 5, Bytes({0, 4, 0x12, 0x34, 1, 0x50, 0, 1}), {1, 2, 3, 4, 5}},
        {"a literal past the row's buffer", 2, Bytes({0, 3, 0x12, 0x30, 0, 0}), {}},
    };
    for (const TCase& c : cases) {
        auto stream = ProbeWith(c.Codes);
        // The output has one byte per pixel although the codes pack two into a byte: 0x3C comes
        // out as 3 and 12.
        std::vector<uint8_t> indices(size_t(c.Width));
        const bool decoded = DecodeBmpRle4(*stream, indices, c.Width, 1);
        EXPECT_EQ(decoded, !c.Indices.empty()) << c.What;
        if (decoded) {
            EXPECT_EQ(indices, c.Indices) << c.What;
        }
    }
}

TEST(BmpReader, RunLengthPicturesMapTheirIndicesThroughTheColourTable)
{
    // Bottom-up: the first decoded row is the picture's bottom row.
    auto b = Read(MakeBmp(Rle(8, 3, 2, Bytes({3, 2, 0, 0, 1, 0, 2, 4, 0, 1}))));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8);
    // The first code repeats index 2 three times, and the table turns index 2 into 0x030303. The
    // next row's indices 0, 4, 4 become 0x010101, 0x050505, 0x050505.
    EXPECT_EQ(Row(b.get(), 1), (std::vector<uint32_t>{0x030303, 0x030303, 0x030303}));
    EXPECT_EQ(Row(b.get(), 0), (std::vector<uint32_t>{0x010101, 0x050505, 0x050505}));

    // With a negative height the first decoded row is the top one. 0x12 gives the indices 1 and 2,
    // hence 0x020202 and 0x030303, and 0xFF gives index 15 twice.
    TBmpSpec topDown = Rle(4, 2, -2, Bytes({2, 0x12, 0, 0, 2, 0xFF, 0, 1}));
    auto b4 = Read(MakeBmp(topDown));
    ASSERT_TRUE(b4);
    EXPECT_EQ(Row(b4.get(), 0), (std::vector<uint32_t>{0x020202, 0x030303}));
    EXPECT_EQ(Row(b4.get(), 1), (std::vector<uint32_t>{0x101010, 0x101010}));

    // A run past the last row fails the whole picture.
    EXPECT_FALSE(Read(MakeBmp(Rle(8, 2, 2, Bytes({2, 1, 0, 0, 3, 1})))));
}

TEST(BmpReader, ALongHeaderPutsTheColourTableBehindIt)
{
    // The table has to be looked for at 14 + 124 = 138, not at 54. The two colours differ and the
    // pixels use them in reverse order, so a misplaced table shows up.
    TBmpSpec spec = Palette8(2, 1, {0x00AA00, 0x0000BB}, Bytes({1, 0, 0, 0}));
    spec.HeaderSize = 124;
    auto b = Read(MakeBmp(spec));
    ASSERT_TRUE(b);
    EXPECT_EQ(Row(b.get(), 0), (std::vector<uint32_t>{0x0000BB, 0x00AA00}));

    // The masks must also be found with a header of 108 bytes: without them 16 bits would mean
    // X1R5G5B5.
    TBmpSpec masks;
    masks.Width = 1;
    masks.Bits = 16;
    masks.Compression = BI_BITFIELDS_VALUE;
    masks.HeaderSize = 108;
    masks.Masks = {0xF800, 0x7E0, 0x1F};
    masks.Pixels = Bytes({0x1F, 0, 0, 0});
    auto b16 = Read(MakeBmp(masks));
    ASSERT_TRUE(b16);
    EXPECT_EQ(b16->PixelFormat(), PixelFormatR5G6B5);
}

TEST(BmpReader, AHeaderTellsHowMuchOfTheFileCanBeUsed)
{
    // The pixels of the 3 x 3 picture end at 90, so a file size of 150 is believed, being under
    // 180, while 1,000,000 is not and the bound falls back to 90. The negative height in the first
    // case must count as 3 rows.
    struct TCase {
        const char* What;
        TBmpSpec Spec;
        int64_t Bound;  // -1: refused
    } cases[] = {
        // 14 + 40 bytes of headers and 3 rows of 12 bytes (10 x 24 bits,
        // padded).
        {"24 bits", [] { TBmpSpec s; s.Width = 3; s.Height = -3; s.FileSize = 54 + 36; return s; }(), 54 + 36},
        // A file size beyond the pixels counts up to twice their end.
        {"trailing bytes", [] { TBmpSpec s; s.Width = 3; s.Height = 3; s.FileSize = 150; return s; }(), 150},
        {"a file size beyond twice the pixels",
         [] { TBmpSpec s; s.Width = 3; s.Height = 3; s.FileSize = 1000000; return s; }(), 54 + 36},
        // Run-length data may take two bytes a pixel, two a row and two to
        // end.
        {"RLE8", [] { auto s = Rle(8, 10, 4, ""); s.FileSize = 0; return s; }(), 54 + 1024 + 80 + 8 + 2},
        {"refused", [] { TBmpSpec s; s.Planes = 3; return s; }(), -1},
    };
    for (const TCase& c : cases) {
        const std::string file = MakeBmp(c.Spec);
        int64_t bound = -1;
        // Only the first 54 bytes are handed over, so the bound has to come from the headers
        // alone. The value in bound is used only when the call succeeds.
        const bool known = BmpReadBound(std::span(reinterpret_cast<const uint8_t*>(file.data()), 54), bound);
        EXPECT_EQ(known ? bound : -1, c.Bound) << c.What;
    }
}

// ---- the loader ---------------------------------------------------------------------------

TEST(BmpLoader, APictureIsOneBitmapInAWrapperStore)
{
    const std::string file = Bmp24(5, 3, [](int32_t x, int32_t y) { return PositionColor(x, y); });
    auto stream = ProbeWith(file);
    // The store returned here has to be given up with _Release at the end. With false the stream
    // stays with the test.
    TBitmapStore* store = LoadBmpStore(stream.get(), u"pic.bmp", false, nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(store);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->OwnsBitmap());
    EXPECT_EQ(store->Params().Name, u"pic.bmp");
    EXPECT_EQ(store->Params().Format, PixelFormatR8G8B8);
    const TBitmap* level0 = store->GetLevelBitmap(0, nullptr, nullptr);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(Rgb(level0, x, y), PositionColor(x, y) & 0xFFFFFF);
    // Halving 5 x 3 rounds up, so level 1 is 3 x 2 and not 2 x 1.
    EXPECT_EQ(store->GetLevelBitmap(1, nullptr, nullptr)->Size(), (TPoint{3, 2}));
    store->_Release();
}

TEST(BmpLoader, AnOwnedStreamIsFreedOnlyWhenThePictureIsRead)
{
    bool freed = false;
    // The flag lives outside the object, because it is read after the stream is gone.
    struct TWatched : TMemoryStream {
        bool* Freed;
        explicit TWatched(bool* f) : Freed(f) {}
        void Dispose() override
        {
            *Freed = true;
            TMemoryStream::Dispose();
        }
    };
    // Held by a bare pointer, since a successful load with true frees the stream; an owning holder
    // would free it a second time.
    auto* good = New<TWatched>(&freed);
    good->WriteAnsiString(Bmp24(1, 1, [](int32_t, int32_t) { return 0u; }));
    good->SetPosition(0);
    TBitmapStore* store = LoadBmpStore(good, u"a.bmp", true, nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(freed);
    store->_Release();

    freed = false;
    // A failed load leaves the stream with the caller, so an owning holder is right here. It frees
    // the stream at the end of the test, when freed still exists because it was declared earlier.
    TOwned<TWatched> bad(New<TWatched>(&freed));
    // The type BM is right, but only 16 bytes follow the two skipped ones, too few for the
    // headers.
    bad->WriteAnsiString("xxBM not a picture");
    bad->SetPosition(2);
    EXPECT_EQ(LoadBmpStore(bad.get(), u"a.bmp", true, nullptr, nullptr), nullptr);
    EXPECT_FALSE(freed);
    EXPECT_EQ(bad->GetPosition(), 2);
}

TEST(BmpLoader, AStreamThatFailsGivesNilWithItsPositionBack)
{
    // The stream raises on every read after the first 20 bytes.
    struct TFailing : TMemoryStream {
        int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
        {
            // The test is on where a read begins, so a read that starts before 20 is passed on
            // even if it runs beyond that point.
            if (GetPosition() >= 20)
                throw EStreamReadError();
            return TMemoryStream::Read(buffer, count, offset);
        }
    };
    auto stream = MakeOwned<TFailing>();
    // The picture itself is complete and valid, so nil can only come from the exception, which the
    // loader must not let through. The stream stays with its holder although true is passed.
    stream->WriteAnsiString("ab" + Bmp24(4, 4, [](int32_t, int32_t) { return 0u; }));
    stream->SetPosition(2);
    EXPECT_EQ(LoadBmpStore(stream.get(), u"x.bmp", true, nullptr, nullptr), nullptr);
    EXPECT_EQ(stream->GetPosition(), 2);
}

TEST(BmpLoader, IsAskedForBmpAndDibFiles)
{
    const std::string file = Bmp24(2, 1, [](int32_t x, int32_t) { return x ? 0xFFu : 0xFF00u; });
    // The extension is matched without regard to case, and a name without one still gets the
    // picture read.
    for (const char16_t* name : {u"a.bmp", u"a.DIB", u"noext"}) {
        auto stream = ProbeWith(file);
        TImage* image = LoadImageFromStream(stream.get(), name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Size(), (TPoint{2, 1}));
        Free(image);
    }
    // The same bytes under a .jpg name give nil: here the name rules the BMP loader out although
    // the content would fit.
    auto stream = ProbeWith(file);
    EXPECT_EQ(LoadImageFromStream(stream.get(), u"a.jpg"), nullptr);
}
