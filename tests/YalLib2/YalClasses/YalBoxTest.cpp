/*
 * Checks what a box object of a slide asks the drawer to draw: gradient kind, colours, opacity and
 * geometry from its text keys, the lifetime of the drawer's cache, and its drop shadow. A slide is
 * built from text, laid out at a time and then drawn into a recording drawer, in that order, since
 * the drawing uses the frames that the layout computed.
 */
#include "YalLib2/YalClasses/YalBox.h"

#include <gtest/gtest.h>

#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/Yal_ShadowGenerator.h"
#include "support/SlideTestSupport.h"

namespace {

// The one box of a slide, laid out at time 0 and drawn; its DrawBox line.
std::string DrawnBox(const std::string& block)
{
    TTestShow show;
    EXPECT_TRUE(show.Load("[Slide1]\r\n" + block));
    TOwned<TYalSlide> slide(show.MakeSlide(u"Slide1", 0, 1000));
    slide->SetTimeAndUpdate(true, 0);
    TRecordingDrawer drawer;
    drawer.DrawItem(slide.get());
    const auto boxes = drawer.Texts("DrawBox");
    // A slide that draws no box gives an empty text, which fails the comparison instead of reading
    // past the list.
    return boxes.empty() ? "" : boxes[0];
}

TEST(BoxDrawing, FillModesColoursAndAlphasMakeTheBoxParameters)
{
    // Solid repeats Color1 as the second colour. Missing colours are black and missing alphas
    // opaque; Alpha2=128 becomes the leading 80, and 999 ends as FF. Mode names are
    // case-sensitive: hgradient is not recognised and gives the uniform kind 8.
    struct TCase {
        const char* Keys;
        const char* Expected;
    } cases[] = {
        {"FillMode=Solid\r\n  Color1=255,0,0\r\n  Color2=0,0,255",
         "kind=8 c1=FFFF0000 c2=FFFF0000 opacity=100"},
        {"FillMode=HGradient\r\n  Color1=255,0,0\r\n  Color2=0,0,255\r\n  Alpha2=128",
         "kind=6 c1=FFFF0000 c2=800000FF opacity=100"},
        {"FillMode=VGradient", "kind=5 c1=FF000000 c2=FF000000 opacity=100"},
        {"FillMode=TLBRGradient", "kind=0 c1=FF000000 c2=FF000000 opacity=100"},
        {"FillMode=TRBLGradient\r\n  Alpha1=999", "kind=1 c1=FF000000 c2=FF000000 opacity=100"},
        {"FillMode=hgradient\r\n  Color2=0,0,255", "kind=8 c1=FF000000 c2=FF000000 opacity=100"},
        {"Antialiased=1", "kind=8 c1=FF000000 c2=FF000000 opacity=100 aa"},
    };
    for (const TCase& c : cases) {
        const std::string line =
            DrawnBox(std::string("object B: box\r\n  Size=40,30\r\n  FitMode=None\r\n  ") + c.Keys + "\r\nend\r\n");
        // The box is centred on an 800 x 600 slide: (800 - 40) / 2 = 380 and (600 - 30) / 2 = 285.
        EXPECT_EQ(line, std::string("DrawBox pos=(380,285,0) anchor=(0,0) x=(40,0,0) y=(0,30,0) ") + c.Expected)
            << c.Keys;
    }
}

TEST(BoxDrawing, AFrameReadsTheSameKeysAndAnEmptyBoxDrawsADegenerateRectangle)
{
    EXPECT_EQ(DrawnBox("object F: frame\r\n  Size=40,30\r\n  FitMode=None\r\n  Color1=0,255,0\r\nend\r\n"),
              "DrawBox pos=(380,285,0) anchor=(0,0) x=(40,0,0) y=(0,30,0) kind=8 c1=FF00FF00 c2=FF00FF00 "
              "opacity=100");
    EXPECT_EQ(DrawnBox("object B: box\r\nend\r\n"),
              "DrawBox pos=(400,300,0) anchor=(0,0) x=(0,0,0) y=(0,0,0) kind=8 c1=FF000000 c2=FF000000 opacity=100");
}

TEST(BoxDrawing, TheDrawersCacheSurvivesEveryFrameAndGoesWithTheBox)
{
    TTestShow show;
    ASSERT_TRUE(show.Load("[Slide1]\r\nobject B: box\r\n  Size=4,4\r\nend\r\n"));
    // Declared outside the block so that it outlives the slide, whose box hands its cache back to
    // the drawer when it goes.
    TRecordingDrawer drawer;
    {
        TOwned<TYalSlide> slide(show.MakeSlide(u"Slide1", 0, 1000));
        for (double t : {0.0, 10.0, 20.0}) {
            slide->SetTimeAndUpdate(true, t);
            drawer.DrawItem(slide.get());
        }
        EXPECT_EQ(drawer.LiveBoxCaches(), 1);
        const auto calls = drawer.CallsOf("DrawBox");
        // Equal slots in the first and last frame show that the cache was reused, not freed and
        // made again.
        EXPECT_EQ(calls.front().Box.CacheSlot, calls.back().Box.CacheSlot);
    }
    EXPECT_EQ(drawer.LiveBoxCaches(), 0);
}

TEST(BoxDrawing, TheGradientOfAFillModeOutOfRangeIsACheck)
{
    EXPECT_THROW(BoxGradientKind(5), EAbort);
    // The colour lists blue, green, red; the result puts alpha on top, then red, green, blue.
    EXPECT_EQ(ColorWithAlpha(TFColor{3, 2, 1}, 0x80), 0x80010203u);
}

}  // namespace

namespace {

TEST(BoxShadow, AShadowFadesLikeTheBoxIsDrawnUnderItAndIsMadeAnewOnlyWhenItChanges)
{
    TTestShow show;
    ASSERT_TRUE(show.Load("[Slide1]\r\nobject B: box\r\n  Size=40,30\r\n  ShadowEnable=1\r\n  Alpha1=100\r\n"
                          "  FillMode=VGradient\r\nend\r\n"));
    TOwned<TYalSlide> slide(show.MakeSlide(u"Slide1", 0, 1000));
    auto* box = static_cast<TYalBox*>(slide->GetChild(0));
    slide->SetTimeAndUpdate(true, 0);
    TRecordingDrawer drawer;
    drawer.DrawItem(slide.get());
    ASSERT_NE(box->DropShadow, nullptr);
    EXPECT_TRUE(box->DropShadow->IsBox);
    EXPECT_EQ(box->DropShadow->Params().AlphaStart, 100);
    EXPECT_EQ(box->DropShadow->Params().GradientKind, bgVertical);
    ASSERT_EQ(show.Loads.size(), 1u);
    // The host makes the shadow's picture from its name.
    EXPECT_EQ(drawer.CallsOf("DrawImage").size(), 1u);

    // Kept only to compare addresses; after the fade changes, the object behind it must not be
    // used.
    TShadow* first = box->DropShadow;
    drawer.DrawItem(slide.get());
    EXPECT_EQ(box->DropShadow, first);
    EXPECT_EQ(show.Loads.size(), 1u);

    // A new fade makes a new shadow, whose picture has another name.
    box->Alpha1 = 50;
    drawer.DrawItem(slide.get());
    EXPECT_NE(box->DropShadow, first);
    ASSERT_EQ(show.Loads.size(), 2u);
    EXPECT_NE(show.Loads[1], show.Loads[0]);

    // With a picture for the shadow's name, the shadow goes under the box.
    show.Pictures[show.Loads[1]] = {16, 16};
    // Without a shadow the next draw makes one and loads its picture again, this time finding the
    // one registered above.
    FreeAndNil(box->DropShadow);
    drawer.Calls.clear();
    drawer.DrawItem(slide.get());
    std::vector<std::string> ops;
    for (const TDrawCall& call : drawer.Calls)
        if (call.Op == "DrawImage" || call.Op == "DrawBox")
            ops.push_back(call.Op);
    EXPECT_EQ(ops, (std::vector<std::string>{"DrawImage", "DrawBox"}));
}

}  // namespace
