/*
 * Checks the blur that turns a coverage mask into a soft shadow mask, and the producer that
 * colours such a mask into a picture. The blur widens the mask by a margin, reduces it by the
 * radius, enlarges it again and applies a tone curve; the tests compare its bytes with the same
 * steps done by hand or with another blur. Curve and radius have to be set before processing, and
 * the resulting mask is read from the blur object afterwards.
 */
#include "YalLib2/Yal_DropShadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/RowBitmap.h"
#include "KivLib/Graphics/SysImage.h"
#include "support/LoadModeGuard.h"
#include "YalLib2/Yal_Resample.h"

using namespace bitmaptest;

namespace {

// Takes Width() bytes from each row, so it suits one-byte formats only. Going by scan line keeps
// any row padding out of the comparison.
std::vector<uint8_t> Bytes(const TSysBitmap* b)
{
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < b->Height(); ++y)
        all.insert(all.end(), b->ScanLine(y), b->ScanLine(y) + b->Width());
    return all;
}

// A one-byte mask w x h with a filled rectangle of 255.
std::unique_ptr<TRowBitmap> SquareMask(int32_t w, int32_t h, const TRect& filled)
{
    // Right and Bottom are exclusive: {4, 3, 15, 9} fills 11 x 6 pixels.
    auto mask = std::make_unique<TRowBitmap>(w, h, PixelFormatA8);
    for (int32_t y = filled.Top; y < filled.Bottom; ++y)
        for (int32_t x = filled.Left; x < filled.Right; ++x)
            mask->Set(x, y, 255);
    return mask;
}

// r is the value passed to SetRadius, so the blur works with r + 1. Each call uses a new blur
// object and returns a copy of the bytes, as the mask goes away with the blur.
std::vector<uint8_t> Blurred(double r, const TSysBitmap* bitmap, int32_t preset = 0)
{
    auto blur = MakeOwned<TDropShadow>();
    blur->Curve().LoadPreset(preset);
    blur->SetRadius(r);
    blur->Process(bitmap);
    return Bytes(blur->Mask());
}

// data is the test's call counter. Stop is set on the first call and cleared on a later one, so a
// caller that ignored it would show up in the count.
void StopAfterFirstRow(void* data, TCommonObject*, bool& stop)
{
    int& calls = *static_cast<int*>(data);
    stop = ++calls == 1;
}

}  // namespace

TEST(DropShadow, TheRadiusIsTheValueSetPlusOne)
{
    auto blur = MakeOwned<TDropShadow>();
    EXPECT_EQ(blur->Radius(), DefaultShadowRadius);
    EXPECT_EQ(blur->Curve().PresetIndex(), LinearCurvePreset);
    blur->SetRadius(4.5);
    EXPECT_EQ(blur->Radius(), 5.5);
}

TEST(DropShadow, TheLinearPresetIsTheTwoPlainResamplingsWithTheMargin)
{
    auto mask = SquareMask(20, 12, {4, 3, 15, 9});
    auto blur = MakeOwned<TDropShadow>();
    blur->SetRadius(2);  // radius 3, margin Ceil(7.5) = 8
    blur->Process(*mask);
    const int32_t w = 20 + 16, h = 12 + 16;
    ASSERT_EQ(blur->Mask()->Size(), (TPoint{w, h}));
    // With w = 36 and h = 28 this is 12 + 1 = 13 by 9 + 1 = 10.
    ASSERT_EQ(blur->Small()->Size(), (TPoint{int32_t(std::nearbyint(w / 3.0)) + 1, int32_t(std::nearbyint(h / 3.0)) + 1}));
    EXPECT_EQ(blur->Mask()->PixelFormat(), PixelFormatA8);

    // The same by hand: the mask at (8, 8) in a zero mask, reduced by a
    // third, enlarged threefold, no tone table.
    TRowBitmap work(w, h, PixelFormatA8);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 20; ++x)
            work.Set(x + 8, y + 8, mask->At(x, y));
    TRowBitmap small(blur->Small()->Width(), blur->Small()->Height(), PixelFormatA8);
    TRowBitmap result(w, h, PixelFormatA8);
    // The scale must be the same float the blur uses, since the results are compared byte for
    // byte.
    Resample(work, small, SplineFilter, SplineSupport, float(1.0 / 3.0), nullptr, {});
    Resample(small, result, SplineFilter, SplineSupport, 3.0f, nullptr, {});
    EXPECT_EQ(Bytes(blur->Small()), Bytes(small));
    EXPECT_EQ(Bytes(blur->Mask()), Bytes(result));
    // A blur: the square's corner is softened, the margin's far corner empty.
    EXPECT_GT(Bytes(blur->Mask())[size_t(11 * w + 12)], 0);
    EXPECT_EQ(Bytes(blur->Mask())[0], 0);
}

TEST(DropShadow, TheConeSpreadIsBrightestAtHalfCoverage)
{
    // A large square: its inside is fully covered (cone: dark), its blurred
    // edge passes half coverage (cone: bright).
    auto mask = SquareMask(60, 60, {10, 10, 50, 50});
    const std::vector<uint8_t> plain = Blurred(3, *mask, 0);
    const std::vector<uint8_t> cone = Blurred(3, *mask, 1);
    const int32_t w = 60 + 2 * 10;  // radius 4, margin 10
    // The middle of the 60 x 60 mask, 30, moved by the margin of 10: column and row 40.
    const size_t centre = size_t((10 + 30) * w + 10 + 30);
    EXPECT_GE(plain[centre], 250);
    EXPECT_LE(cone[centre], 8);
    uint8_t brightest = 0;
    size_t where = 0;
    for (size_t i = 0; i < cone.size(); ++i)
        if (cone[i] > brightest) {
            brightest = cone[i];
            where = i;
        }
    EXPECT_GE(brightest, 245);
    // Both masks have the same size, so one index means the same pixel. The cone peaks at input
    // 128, so the plain blur must be near 128 where the cone is brightest; the tolerance allows
    // for the flat top of the curve and for pixel steps.
    EXPECT_NEAR(plain[where], 128, 24);
}

TEST(DropShadow, RadiiBelowOneBlurAsRadiusOne)
{
    // SetRadius (0) is radius 1; below that (or not a number) counts as 1,
    // rather than a reduction that enlarges the mask many times over.
    auto mask = SquareMask(16, 10, {3, 2, 12, 8});
    const std::vector<uint8_t> one = Blurred(0, *mask);
    // After the added one these are 0.5, 0.01, 0, -6 and NaN. NaN fails every ordered comparison,
    // so a plain "less than 1" check would let it through.
    for (double r : {-0.5, -0.99, -1.0, -7.0, double(NAN)})
        EXPECT_EQ(Blurred(r, *mask), one) << r;
}

TEST(DropShadow, ARadiusTooLargeForAnyMaskRaisesOutOfMemory)
{
    // The margin alone would pass the largest bitmap side: refused before
    // any size is computed in 32 bits.
    auto mask = SquareMask(4, 4, {1, 1, 3, 3});
    auto blur = MakeOwned<TDropShadow>();
    // The margin is 2.5 times the radius, about 2.5e12, far above the 32-bit limit of 2147483647.
    blur->SetRadius(1e12);
    EXPECT_THROW(blur->Process(*mask), EOutOfMemory);
    EXPECT_EQ(blur->Mask(), nullptr);
}

TEST(DropShadow, AFourBytePictureIsBlurredByItsAlpha)
{
    auto mask = SquareMask(14, 9, {2, 2, 11, 7});
    TRowBitmap picture(14, 9, PixelFormatA8R8G8B8);
    // The mask goes into the alpha byte and varying colours into the other three, so a blur that
    // read any colour would differ from the mask's own.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 14; ++x)
            picture.Set(x, y, (mask->At(x, y) << 24) | (PositionColor(x, y) & 0xFFFFFF));
    EXPECT_EQ(Blurred(1.5, picture), Blurred(1.5, *mask));

    // This format has no alpha byte to blur, so processing must abort with a message.
    TRowBitmap rgb(4, 4, PixelFormatR8G8B8);
    auto blur = MakeOwned<TDropShadow>();
    EXPECT_NE(AbortText([&] { blur->Process(rgb); }), "");
}

TEST(DropShadow, AStoppedLoadLeavesAnUnfinishedMaskAndRaisesNothing)
{
    auto mask = SquareMask(16, 10, {3, 2, 12, 8});
    TLoadModeGuard stop(LoadModeStop);
    auto blur = MakeOwned<TDropShadow>();
    blur->Process(*mask);
    ASSERT_NE(blur->Mask(), nullptr);
    // The mask has been allocated, but with the stop in force before processing starts it stays
    // zero throughout.
    EXPECT_EQ(Bytes(blur->Mask()), std::vector<uint8_t>(Bytes(blur->Mask()).size(), 0));
}

TEST(ShadowProducer, MakesTheShadowInTheColourWithTheOpacityOfItsTopByte)
{
    TSysBitmap* bitmap = CreateSysBitmap(20, 12, PixelFormatA8R8G8B8);
    bitmap->FillRect({0, 0, 20, 12}, 0xFF808080);
    TImage* picture = WrapBitmapAsImage(bitmap, true, u"Shadow: of a grey card");
    auto producer = MakeOwned<TShadowProducer>();
    // Opacity 0x80 in the top byte, colour 0x112233 below it.
    producer->Color = 0x80112233;
    producer->Radius = 1;  // blur radius 2, margin 5
    TImage* shadow = producer->Make(picture);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->Params().Name, u"Shadow: of a grey card");
    // The margin is added on both sides: 20 + 2 * 5 = 30 and 12 + 2 * 5 = 22.
    EXPECT_EQ(shadow->Size(), (TPoint{30, 22}));
    const TBitmap* level = shadow->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr);
    // Belongs to the producer's blur, so it has to be read while the producer is alive.
    const TSysBitmap* mask = producer->Blur()->Mask();
    for (int32_t y = 0; y < 22; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            const uint32_t c = ReadColor(level, x, y);
            const uint32_t v = mask->ScanLine(y)[x];
            ASSERT_EQ(c & 0xFFFFFF, 0x112233u) << x << ", " << y;
            // Multiplied first, then divided with truncation: 255 gives 128, 128 gives 64 and 1
            // gives 0.
            ASSERT_EQ(c >> 24, v * 0x80 / 255) << x << ", " << y;
        }
    // Full coverage in the middle has exactly the opacity; the far corner
    // none.
    EXPECT_EQ(ReadColor(level, 15, 11) >> 24, 0x80u);
    EXPECT_EQ(ReadColor(level, 0, 0) >> 24, 0u);
    // The caller frees both: the shadow is a new picture, and Make leaves the source picture to
    // its owner.
    Free(shadow);
    Free(picture);
}

TEST(ShadowProducer, AStopFromTheProgressLeavesTheRestTransparent)
{
    TSysBitmap* bitmap = CreateSysBitmap(10, 10, PixelFormatA8R8G8B8);
    bitmap->FillRect({0, 0, 10, 10}, 0xFFFFFFFF);
    TImage* picture = WrapBitmapAsImage(bitmap, true, u"card");
    auto producer = MakeOwned<TShadowProducer>();
    producer->Color = 0xFF0000FF;
    int calls = 0;
    producer->OnProgress = {StopAfterFirstRow, &calls};
    TImage* shadow = producer->Make(picture);
    // The progress is not called again once it has asked to stop.
    EXPECT_EQ(calls, 1);
    const TBitmap* level = shadow->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr);
    // Row 0 is coloured (blue, alpha from the mask); from row 1 on nothing.
    EXPECT_EQ(ReadColor(level, 0, 0) & 0xFFFFFF, 0x0000FFu);
    // The whole pixel is zero, colour included. In a finished shadow even a fully transparent
    // pixel carries the colour, so this tells rows never written from rows with no coverage.
    for (int32_t y = 1; y < level->Height(); ++y)
        for (int32_t x = 0; x < level->Width(); ++x)
            ASSERT_EQ(ReadColor(level, x, y), 0u) << x << ", " << y;
    Free(shadow);
    Free(picture);
}
