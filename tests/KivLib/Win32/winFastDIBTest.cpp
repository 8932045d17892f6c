// DIB sections as GDI sees them: drawing with GDI and reading through the
// view, writing through the view and reading with GetPixel, and BMP files
// read back by the system's own loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "../Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Win32/winStrings.h"
#include "support/FileTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using namespace bitmaptest;

namespace {

HDC DcOf(const TFastDIB& dib)
{
    return static_cast<HDC>(dib.DC());
}

// The bit count goes to SetSize unchanged, so 0 asks for the screen's depth. A negative h makes a
// DIB whose top row is stored first, and tests pass both signs.
TOwned<TFastDIB> SectionDib(int32_t w, int32_t h, int32_t bits)
{
    auto dib = MakeOwned<TFastDIB>();
    dib->SetSize(w, h, bits);
    return dib;
}

// A colour 0xAARRGGBB as GDI's COLORREF.
COLORREF ColorRefOf(uint32_t color)
{
    // COLORREF keeps red in its lowest byte: 0x123456 (red 0x12) becomes 0x563412. Callers mask
    // off the alpha byte first, because GetPixel returns a value without one.
    return SwapRedBlue(color);
}

TEST(winFastDIB, NewDibsAreSectionsWithTheirOwnContext)
{
    auto dib = SectionDib(4, 3, 24);
    EXPECT_TRUE(dib->UseSection());
    ASSERT_NE(dib->DC(), nullptr);
    DIBSECTION ds = {};
    // For a DIB section GetObjectW fills a whole DIBSECTION and returns its size; for an ordinary
    // bitmap it would fill the BITMAP part alone and return less. The size check thus proves what
    // kind of handle it is.
    ASSERT_EQ(GetObjectW(static_cast<HBITMAP>(dib->Handle()), sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, dib->Bits());
    EXPECT_EQ(ds.dsBmih.biWidth, 4);
    EXPECT_EQ(ds.dsBmih.biHeight, 3);
    EXPECT_EQ(GetCurrentObject(DcOf(*dib), OBJ_BITMAP), dib->Handle());
}

TEST(winFastDIB, GdiDrawingAndViewPixelsMeetTheRightWayUp)
{
    for (int32_t bits : {24, 32})
        for (int32_t height : {5, -5}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, height " + std::to_string(height));
            auto dib = SectionDib(6, height, bits);
            // The view works on the DIB's own pixels and makes no copy, which is what lets each
            // side see the other's drawing. It is declared after the DIB and so is destroyed
            // before it.
            auto view = TOwned<TDibBitmap>(dib->CreateBitmap(false));
            // GDI's row 0 is the top row; so is the view's.
            dib->SetBrush(BS_SOLID, 0, RGB(0x12, 0x34, 0x56));
            // Right and bottom are exclusive: the fill covers columns 1 and 2 of rows 0 and 1.
            // Pixel (1, 2) lies just below it and (0, 0) just left of it, so both must still hold
            // the zero of a new section.
            dib->FillRect({1, 0, 3, 2});
            // GDI may hold drawing calls back in a batch. Reading the memory directly without this
            // flush could miss the fill.
            GdiFlush();
            EXPECT_EQ(ReadColor(view.get(), 1, 0) & 0xFFFFFF, 0x123456u);
            EXPECT_EQ(ReadColor(view.get(), 2, 1) & 0xFFFFFF, 0x123456u);
            EXPECT_EQ(ReadColor(view.get(), 1, 2) & 0xFFFFFF, 0u);
            EXPECT_EQ(ReadColor(view.get(), 0, 0) & 0xFFFFFF, 0u);

            Paint(view.get(), PositionColor);
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    ASSERT_EQ(GetPixel(DcOf(*dib), x, y), ColorRefOf(PositionColor(x, y) & 0xFFFFFF)) << x << "," << y;
        }
}

TEST(winFastDIB, SixteenBitDibsAreFiveSixFiveOnlyWithTheirMasks)
{
    // Full red is 31 << 10 = 0x7C00 with five green bits but 31 << 11 = 0xF800 with six; full
    // green is 31 << 5 against 63 << 5. Blue sits in the lowest five bits either way, so it cannot
    // tell the formats apart.
    struct {
        COLORREF Fill;
        uint16_t Rgb555;
        uint16_t Rgb565;
    } cases[] = {{RGB(255, 0, 0), 0x7C00, 0xF800}, {RGB(0, 255, 0), 0x03E0, 0x07E0}, {RGB(0, 0, 255), 0x001F, 0x001F}};
    // The 5-6-5 DIB comes from the bitmap factory with its pixel format, the 5-5-5 one from a
    // plain SetSize with 16 bits. The bit count alone therefore means 5-5-5.
    TOwned<TBitmap> b(BitmapFactory(3, 2, PixelFormatR5G6B5, nullptr, nullptr, nullptr, &TDibBitmap::ClassInfo));
    TFastDIB* dib565 = dynamic_cast<TDibBitmap*>(b.get())->Dib();
    auto dib555 = SectionDib(3, 2, 16);
    for (const auto& c : cases) {
        for (TFastDIB* dib : {dib565, dib555.get()}) {
            dib->SetBrush(BS_SOLID, 0, c.Fill);
            dib->FillRect({0, 0, 3, 2});
        }
        GdiFlush();
        EXPECT_EQ(dib565->Row16(1)[2], c.Rgb565);
        EXPECT_EQ(dib555->Row16(1)[2], c.Rgb555);
    }
}

TEST(winFastDIB, FailedSectionNamesTheCallAndTheSize)
{
    // The DIB starts with a working 2 x 2 section, so the null pointers and empty rows below show
    // that a failed SetSize also lets go of the old picture.
    auto dib = SectionDib(2, 2, 24);
    // No DIB section has 15 bits per pixel.
    std::string message = RaisedMessage<EFastDIBError>([&] { dib->SetSize(4, 3, 15); });
    EXPECT_TRUE(Contains(message, "CreateDIBSection failed for 4 x 3 pixels at 15 bits per pixel")) << message;
    EXPECT_EQ(dib->Bits(), nullptr);
    EXPECT_EQ(dib->DC(), nullptr);
    EXPECT_TRUE(dib->Rows().empty());
}

// The picture of a BMP file as the system's loader reads it, pixel by pixel.
std::vector<COLORREF> LoadedPixels(const std::u16string& name, int32_t w, int32_t h)
{
    std::vector<COLORREF> pixels;
    // A bitmap of the screen's depth, which keeps every bit of a 5-6-5 file.
    HBITMAP loaded =
        static_cast<HBITMAP>(LoadImageW(nullptr, WStr(name), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    // An empty result differs from the 35 pixels the caller expects, so a file that fails to load
    // fails the comparison.
    if (!loaded)
        return pixels;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, loaded);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pixels.push_back(GetPixel(dc, x, y));
    // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(loaded);
    return pixels;
}

std::vector<COLORREF> DibPixels(const TFastDIB& dib)
{
    std::vector<COLORREF> pixels;
    for (int32_t y = 0; y < dib.AbsHeight(); ++y)
        for (int32_t x = 0; x < dib.Width(); ++x)
            pixels.push_back(GetPixel(DcOf(dib), x, y));
    return pixels;
}

TEST(winFastDIB, SavedFilesLoadBackAsTheSamePicture)
{
    TTestFolder folder;
    struct {
        const char16_t* Name;
        int32_t Bits;
        bool FiveSixFive;
    } cases[] = {{u"24", 24, false}, {u"32", 32, false}, {u"555", 16, false}, {u"565", 16, true}, {u"8", 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.Name)));
        auto dib = MakeOwned<TFastDIB>();
        // At width 7 the rows of the 8, 16 and 24 bit cases need padding to a multiple of four
        // bytes (24 bits: 21 bytes become 24), so a wrong row length would shear the picture.
        if (c.FiveSixFive)
            dib->SetSizeEx(nullptr, 7, 5, 16, 5, 6, 5);
        else
            dib->SetSize(7, 5, c.Bits);
        if (c.Bits == 8) {
            // The third value wraps at 256: entry 100 gets 300 - 256 = 44.
            for (int i = 0; i < 256; ++i)
                dib->Colors()[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(3 * i), 0};
            // With x below 7 and steps of 40 per row, each of the 35 pixels has its own palette
            // index, from 0 to 166.
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x)
                    dib->Row(y)[x] = uint8_t(40 * y + x);
        } else {
            auto view = TOwned<TDibBitmap>(dib->CreateBitmap(false));
            Paint(view.get(), [](int32_t x, int32_t y) { return PositionColor(37 * x, 51 * y); });
        }
        const std::u16string name = folder / (std::u16string(c.Name) + u".bmp");
        dib->SaveToFile(name);
        // A palette section took its colour table when it was made (all
        // black here): compare with the table the file carries.
        std::vector<COLORREF> expected;
        if (c.Bits == 8) {
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x) {
                    // A positive height stores the bottom row first, so picture row 0 is Row(4)
                    // and picture row 4 is Row(0).
                    const TRGBQuad& q = dib->Colors()[dib->Row(4 - y)[x]];
                    expected.push_back(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
                }
        } else {
            expected = DibPixels(*dib);
        }
        EXPECT_EQ(LoadedPixels(name, 7, 5), expected);
    }
}

TEST(winFastDIB, ScreenDepthIsTheDefaultBitCount)
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    auto dib = SectionDib(2, 2, 0);
    EXPECT_EQ(dib->BitCount(), bits);
    EXPECT_NE(dib->Bits(), nullptr);
}

TEST(winFastDIB, CpuInfoAgreesWithTheSystem)
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    EXPECT_EQ(CpuInfo.ProcessorCount, info.dwNumberOfProcessors);
    EXPECT_FALSE(CpuInfo.Vendor.empty());
    // Both sides are turned into a bool first, since a masked feature bit and a BOOL can both be
    // true with different values.
    EXPECT_EQ((CpuInfo.Features & cfMMX) != 0, IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((CpuInfo.Features & cfSSE) != 0, IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((CpuInfo.Features & cfSSE2) != 0, IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0);
    EXPECT_EQ((CpuInfo.Features & cf3DNow) != 0, IsProcessorFeaturePresent(PF_3DNOW_INSTRUCTIONS_AVAILABLE) != 0);
}

}  // namespace
