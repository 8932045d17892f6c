#include "KivLib/Graphics/winImageUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "BitmapTestSupport.h"
#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/SysPixelFormat.h"

using namespace bitmaptest;

namespace {

// A picture whose every level is a plain colour of its own (0x10 times the
// level plus 0x40 in red), so a thumbnail tells which level it was drawn
// from; the picture's format decides alpha. Levels are made on request.
class TLevelColours : public TSysBitmapStore {
public:
    TLevelColours(TPoint size, TCommonPixelFormat* format, uint32_t alphaMask = 0xFF000000)
        : TSysBitmapStore(u"levels", nullptr, nullptr, format, size), FAlphaMask(alphaMask)
    {
    }
    static uint32_t Colour(int32_t level) { return 0xFF400000u | uint32_t(0x10 * level); }
    std::vector<int32_t> Asked;
    bool Fail = false;

protected:
    void LoadLevel(int32_t level, TMipLevel& mip) override
    {
        Asked.push_back(level);
        if (Fail)
            throw EAbort("no level");
        int32_t w = Params().Width, h = Params().Height;
        for (int32_t i = 0; i < level; ++i)
            w = (w + 1) / 2, h = (h + 1) / 2;
        TSysBitmap* b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The left half keeps the alpha mask, the right half is opaque.
                const uint32_t c = x < w / 2 ? (Colour(level) & (FAlphaMask | 0xFFFFFF)) : Colour(level);
                b->ScanLine32(y)[x] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
            }
        mip = {b, true, level};
    }

private:
    uint32_t FAlphaMask;
};

TImage* ImageOf(TBitmapStore* store)
{
    TImage* image = New<TImage>(store);
    store->_Release();
    return image;
}

uint32_t Pixel(const TFastDIB* dib, int32_t x, int32_t y)
{
    TOwned<TDibBitmap> view(const_cast<TFastDIB*>(dib)->CreateBitmap(false));
    return ReadColor(view.get(), x, y);
}

}  // namespace

TEST(Thumbnail, IsDrawnFromTheLevelJustAboveTheBox)
{
    auto* store = New<TLevelColours>(TPoint{4000, 3000}, PixelFormatR8G8B8);
    TOwned<TImage> image(ImageOf(store));
    TOwned<TFastDIB> dib(MakeThumbnail(image.get(), 300, 300, false, false, 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->BitCount(), 24);
    EXPECT_EQ((TPoint{dib->Width(), dib->AbsHeight()}), (TPoint{300, 225}));
    // Level 3 (500 x 375) alone was made, and every pixel shows it.
    EXPECT_EQ(store->Asked, std::vector<int32_t>{3});
    for (int32_t y = 0; y < 225; y += 7)
        for (int32_t x = 0; x < 300; x += 7)
            EXPECT_EQ(Pixel(dib.get(), x, y) & 0xFFFFFF, TLevelColours::Colour(3) & 0xFFFFFF) << x << "," << y;
}

TEST(Thumbnail, NeverEnlargesPastTheLevelsHeight)
{
    struct TCase {
        TPoint Picture;
        int32_t BoxW, BoxH;
        bool NoEnlarge;
        TPoint Size;
    } cases[] = {
        {{100, 50}, 400, 400, false, {100, 50}},
        {{100, 50}, 400, 400, true, {100, 50}},
        // The fitted height stays 1 while the width would grow: only
        // NoEnlarge keeps the level's size.
        {{5, 1}, 7, 3, false, {7, 1}},
        {{5, 1}, 7, 3, true, {5, 1}},
        // A side that fits into less than a pixel keeps one.
        {{1000, 1}, 10, 10, false, {10, 1}},
    };
    for (const TCase& c : cases) {
        TOwned<TImage> image(ImageOf(New<TLevelColours>(c.Picture, PixelFormatR8G8B8)));
        TOwned<TFastDIB> dib(MakeThumbnail(image.get(), c.BoxW, c.BoxH, false, c.NoEnlarge, 0));
        ASSERT_TRUE(dib);
        EXPECT_EQ((TPoint{dib->Width(), dib->AbsHeight()}), c.Size) << c.Picture.X << "x" << c.Picture.Y;
    }
}

TEST(Thumbnail, APictureWithAlphaShowsTheBackgroundOrKeepsItsAlpha)
{
    constexpr uint32_t Back = 0x00336699;
    // The left half of every level is fully transparent.
    TOwned<TImage> image(ImageOf(New<TLevelColours>(TPoint{64, 32}, PixelFormatA8R8G8B8, 0x00000000)));

    TOwned<TFastDIB> opaque(MakeThumbnail(image.get(), 32, 32, true, false, Back));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->BitCount(), 24);
    EXPECT_EQ((TPoint{opaque->Width(), opaque->AbsHeight()}), (TPoint{32, 16}));
    EXPECT_EQ(Pixel(opaque.get(), 3, 8) & 0xFFFFFF, Back);
    EXPECT_EQ(Pixel(opaque.get(), 28, 8) & 0xFFFFFF, TLevelColours::Colour(0) & 0xFFFFFF);

    TOwned<TFastDIB> kept(MakeThumbnail(image.get(), 32, 32, false, false, Back));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->BitCount(), 32);
    EXPECT_EQ(Pixel(kept.get(), 3, 8), Back);
    EXPECT_EQ(Pixel(kept.get(), 28, 8), TLevelColours::Colour(0));
}

TEST(Thumbnail, GivesNilWithoutAPictureOrALevel)
{
    EXPECT_EQ(MakeThumbnail(nullptr, 10, 10, false, false, 0), nullptr);
    auto* store = New<TLevelColours>(TPoint{40, 40}, PixelFormatR8G8B8);
    store->Fail = true;
    TOwned<TImage> image(ImageOf(store));
    EXPECT_EQ(MakeThumbnail(image.get(), 10, 10, false, false, 0), nullptr);
    EXPECT_THROW(MakeThumbnail(image.get(), 0, 10, false, false, 0), EAbort);
}
