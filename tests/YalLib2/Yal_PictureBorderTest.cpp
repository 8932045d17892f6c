/*
 * Checks how a picture is cut and framed, first as plain numbers and then as pixels.
 * CalcBorderLayout turns the parameters into the kept rectangle and BorderPixels gives the frame's
 * thickness. RenderBorderBitmap and RenderPictureWithBorder are then run on a painted picture
 * whose pixel colours depend on their position, so a shifted copy shows up as a wrong colour. The
 * render results are held in TOwned.
 */
#include "YalLib2/Yal_PictureBorder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/SysImage.h"

using namespace bitmaptest;

namespace {

TOwned<TImage> Painted(int32_t w, int32_t h)
{
    TSysBitmap* b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    Paint(b, PositionColor);
    return TOwned<TImage>(WrapBitmapAsImage(b, true, u"painted"));
}

// Leaves crop and border at their defaults, so only the aspect cut acts on the layout.
TBorderParams Aspect(float aspect, float zoom, float panX, float panY)
{
    TBorderParams p;
    p.EnableAspect = true;
    p.Aspect = aspect;
    p.Zoom = zoom;
    p.PanX = panX;
    p.PanY = panY;
    return p;
}

}  // namespace

// On 400 x 300, aspect 1 keeps 300 x 300 and leaves 100 columns over, 50 on each side. Pan 100
// moves the cut by that whole half, from 50 to 100. Zoom 50 halves the kept sides to 150, so the
// vertical slack is 150 and pan 100 moves the top from 75 to 150.
TEST(PictureBorder, TheAspectCutIsCentredZoomedAndPanned)
{
    struct TCase {
        TBorderParams Params;
        TRect Kept;
    } cases[] = {
        {Aspect(1, 100, 0, 0), {50, 0, 350, 300}},
        {Aspect(1, 100, 100, 0), {100, 0, 400, 300}},
        {Aspect(1, 100, -100, 0), {0, 0, 300, 300}},
        {Aspect(1, 50, 0, 0), {125, 75, 275, 225}},
        {Aspect(1, 50, 0, 100), {125, 150, 275, 300}},
        {Aspect(2, 100, 0, 0), {0, 50, 400, 250}},
        {Aspect(0, 100, 0, 0), {0, 0, 400, 300}},     // the picture's own
        {Aspect(1, 0, 0, 0), {50, 0, 350, 300}},      // a zoom of 0 keeps everything
        {Aspect(1, 100, 300, 0), {50, 0, 350, 300}},  // a pan outside -100..100 is 0
        {TBorderParams{}, {0, 0, 400, 300}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CalcBorderLayout(c.Params, 400, 300), c.Kept)
            << c.Params.Aspect << " " << c.Params.Zoom << " " << c.Params.PanX << " " << c.Params.PanY;
}

TEST(PictureBorder, MarginsArePercentOfTheHeightOrOfTheWidth)
{
    TBorderParams p;
    p.EnableCrop = true;
    p.CropLeft = 10;
    p.CropTop = 10;
    p.CropRight = 20;
    p.CropBottom = 0;
    p.CropLeftW = -1;
    p.CropRightW = -1;
    // Four numbers: all of the height (300).
    EXPECT_EQ(CalcBorderLayout(p, 400, 300), (TRect{30, 30, 340, 300}));
    // Six: left and right of the width.
    p.CropLeftW = 10;
    p.CropRightW = 25;
    EXPECT_EQ(CalcBorderLayout(p, 400, 300), (TRect{40, 30, 300, 300}));
    // Margins that meet or lie outside leave the whole picture.
    p.CropLeftW = 60;
    // 60 percent of 400 from each side puts the left edge at 240 and the right at 160.
    p.CropRightW = 60;
    EXPECT_EQ(CalcBorderLayout(p, 400, 300), (TRect{0, 0, 400, 300}));
    // A negative CropLeftW puts both sides back on the height: CropRightW is still 60 here, yet
    // the last case below keeps the right edge at 400.
    p.CropLeftW = -1e30f;
    p.CropLeft = -1e30f;
    p.CropRight = 1e30f;
    EXPECT_EQ(CalcBorderLayout(p, 400, 300), (TRect{0, 0, 400, 300}));
    // Negative margins reach out of the picture and are cut to it.
    p.CropLeft = -10;
    p.CropRight = 0;
    EXPECT_EQ(CalcBorderLayout(p, 400, 300), (TRect{0, 30, 400, 300}));
}

TEST(PictureBorder, TheBorderFramesTheKeptPart)
{
    auto picture = Painted(400, 300);
    TBorderParams p;
    p.EnableBorder = true;
    p.BorderColor = {0x10, 0x20, 0x30, 0x80};
    EXPECT_EQ(BorderPixels(p, 300), 10);  // Round (10.2)
    TOwned<TSysBitmap> b(RenderBorderBitmap(picture.get(), p));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Size(), (TPoint{420, 320}));
    // The frame covers columns 0 to 9 and 410 to 419. The colour's first value ends up in the
    // lowest byte.
    for (TPoint at : {TPoint{0, 0}, TPoint{419, 319}, TPoint{9, 100}, TPoint{410, 100}, TPoint{200, 310}})
        EXPECT_EQ(ReadColor(b.get(), at.X, at.Y), 0x80302010u) << at.X << "," << at.Y;
    EXPECT_EQ(ReadColor(b.get(), 10, 10), PositionColor(0, 0));
    EXPECT_EQ(ReadColor(b.get(), 409, 309), PositionColor(399, 299));

    // With an aspect cut the inside is the kept part.
    TBorderParams cut = Aspect(1, 100, 100, 0);
    // Without a border the size is the cut's own, and its first pixel comes from source column
    // 100.
    TOwned<TSysBitmap> c(RenderBorderBitmap(picture.get(), cut));
    EXPECT_EQ(c->Size(), (TPoint{300, 300}));
    EXPECT_EQ(ReadColor(c.get(), 0, 0), PositionColor(100, 0));
}

TEST(PictureBorder, TheBorderedPictureIsNamedByItsParameters)
{
    auto picture = Painted(40, 30);
    TBorderParams p;
    p.EnableBorder = true;
    p.ImageName = u"Gray: C:\\pictures\\a.jpg";
    TOwned<TImage> bordered(RenderPictureWithBorder(picture.get(), p));
    ASSERT_TRUE(bordered);
    EXPECT_EQ(bordered->Params().Name, MakeBorderImageName(p));
    // 3.4 percent of 30 rows is 1.02, so one pixel on each side.
    EXPECT_EQ(bordered->Size(), (TPoint{42, 32}));
}

TEST(PictureBorder, ANegativeOrHugeBorderWidthIsCaught)
{
    auto picture = Painted(40, 30);
    TBorderParams p;
    p.EnableBorder = true;
    for (float width : {-50.0f, std::nanf("")}) {
        p.BorderWidth = width;
        EXPECT_EQ(BorderPixels(p, 30), 0);
        TOwned<TSysBitmap> b(RenderBorderBitmap(picture.get(), p));
        EXPECT_EQ(b->Size(), (TPoint{40, 30}));
    }
    p.BorderWidth = 1e30f;
    // -1 marks a width that can't be used, distinct from 0 for no frame, and rendering then yields
    // no bitmap.
    EXPECT_EQ(BorderPixels(p, 30), -1);
    EXPECT_EQ(RenderBorderBitmap(picture.get(), p), nullptr);
    // Switched off, the border counts as 0 even with the huge width still set.
    p.EnableBorder = false;
    EXPECT_EQ(BorderPixels(p, 30), 0);
}
