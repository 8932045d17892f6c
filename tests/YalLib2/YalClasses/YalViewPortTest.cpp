/*
 * Checks what a view port hands to its drawer: the masks with their opacities, the fill mode and
 * the colour, and whether the slide ends up buffered. Each test writes a small show description as
 * text, loads it through the fixture, draws the slide at one moment and reads back the calls the
 * drawer recorded. The drawer draws the view port's item again from inside its own operation, so
 * the content's calls are recorded as well.
 */
#include "YalLib2/YalClasses/YalViewPort.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalBox.h"
#include "support/SlideTestSupport.h"

namespace {

// Both arguments are pasted in as whole lines, so each needs its own indentation and a closing CR
// LF. The keys land in the mask, keyPoint in its key point.
std::string Mask(const std::string& keys, const std::string& keyPoint = "")
{
    return "  object M: mask\r\n    ImageName=m.png\r\n" + keys + "    object k: keypoint\r\n" + keyPoint +
           "    end\r\n  end\r\n";
}

// Draws the view port's content inside its own operation, as a drawer does.
class TNestingDrawer : public TRecordingDrawer {
public:
    void DrawViewPort(TDrawItem* item, const std::vector<TViewPortMask>& masks, bool fillMode, uint32_t color,
                      TImage* background) override
    {
        TRecordingDrawer::DrawViewPort(item, masks, fillMode, color, background);
        // Without this nested call the box inside the view port would not be recorded.
        DrawItem(item);
    }
};

// A view port of 400 x 300 holding a box and the given masks.
struct TViewPortFixture {
    explicit TViewPortFixture(const std::string& keys, const std::string& masks)
    {
        show.Pictures[u"m.png"] = {100, 100, 0x80FFFFFF};
        // The view port's own key point has opacity 50, which scales the opacity of its masks.
        // EXPECT is used because an ASSERT cannot return from a constructor.
        EXPECT_TRUE(show.Load("[Slide1]\r\nobject V: viewport\r\n  Size=400,300\r\n" + keys +
                              "  object k: keypoint\r\n    Opacity=50\r\n  end\r\n"
                              "  object B: box\r\n    Size=10,10\r\n  end\r\n" +
                              masks + "end\r\n"));
        slide.reset(show.MakeSlide(u"Slide1", 0, 10000));
        port = dynamic_cast<TYalViewPort*>(slide->GetChild(0));
    }
    void DrawAt(double t)
    {
        slide->SetTimeAndUpdate(true, t);
        drawer.DrawItem(slide.get());
    }

    // Members are destroyed in reverse order, so the slide goes before the show it was made from.
    TTestShow show;
    TOwned<TYalSlide> slide;
    TYalViewPort* port = nullptr;
    TNestingDrawer drawer;
};

TEST(ViewPort, MasksGoToTheDrawerAtTheirShareOfTheViewPortsOpacityAndMakeTheSlideBuffered)
{
    TViewPortFixture f("", Mask("", "      Opacity=80\r\n"));
    ASSERT_NE(f.port, nullptr);
    f.DrawAt(100);
    EXPECT_TRUE(f.slide->Buffered);
    const auto calls = f.drawer.CallsOf("DrawViewPort");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].Masks.size(), 1u);
    EXPECT_NE(calls[0].Masks[0].Picture, nullptr);
    // 80 percent of the view port's 50 percent: 80 * 50 / 100 = 40.
    EXPECT_FLOAT_EQ(calls[0].Masks[0].Params.Opacity, 40);
    EXPECT_EQ(calls[0].Color, 0xFF00FF00u);
    // The content is drawn once, by the drawer's nested call; the masks are
    // not drawn as pictures.
    EXPECT_EQ(f.drawer.CallsOf("DrawBox").size(), 1u);
    EXPECT_TRUE(f.drawer.CallsOf("DrawImage").empty());
    EXPECT_EQ(f.port->DrawDepth, 0);
}

TEST(ViewPort, AFilledViewPortLeavesTheSlideUnbuffered)
{
    TViewPortFixture f("  BkFillMode=1\r\n  BkColor=1,2,3\r\n", Mask(""));
    f.DrawAt(100);
    EXPECT_FALSE(f.slide->Buffered);
    const auto calls = f.drawer.CallsOf("DrawViewPort");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].FillMode);
    EXPECT_EQ(calls[0].Color, 0xFF010203u);
}

TEST(ViewPort, WithoutACountingMaskNothingIsDrawnAndTheContentsFlagsAreCleared)
{
    TViewPortFixture f("", Mask("", "      Opacity=0\r\n"));
    f.DrawAt(100);
    EXPECT_FALSE(f.slide->Buffered);
    EXPECT_TRUE(f.drawer.CallsOf("DrawViewPort").empty());
    // The flags are cleared although no drawing reached the box.
    EXPECT_FALSE(f.port->GetChild(0)->Changed);
    EXPECT_FALSE(f.port->GetChild(0)->LayoutChanged);
}

TEST(ViewPort, AnInvisibleMaskIsHandedOnWithoutOpacity)
{
    TViewPortFixture f("", Mask("") + Mask("    DeltaTime1=5000\r\n"));
    f.DrawAt(100);
    const auto calls = f.drawer.CallsOf("DrawViewPort");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].Masks.size(), 2u);
    EXPECT_GT(calls[0].Masks[0].Params.Opacity, 0);
    EXPECT_EQ(calls[0].Masks[1].Params.Opacity, 0);
}

TEST(ViewPort, AMaskNeverAnimatesAndAsksForTheMaskPictureOfItsFile)
{
    TViewPortFixture f("", Mask("    AnimColumns=4\r\n    AnimInterval=100\r\n    Antialiased=1\r\n"));
    f.DrawAt(100);
    // Child 0 is the box, so the first mask is child 1.
    auto* mask = dynamic_cast<TYalMask*>(f.port->GetChild(1));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Animation.Columns, 1);
    EXPECT_FALSE(mask->Antialiased);
    EXPECT_EQ(mask->Width, 100);
    EXPECT_NE(std::find(f.show.Loads.begin(), f.show.Loads.end(), u"Mask: m.png"), f.show.Loads.end());
    const auto calls = f.drawer.CallsOf("DrawViewPort");
    ASSERT_EQ(calls.size(), 1u);
    // Left not below right means an empty crop rectangle: no animation frame is cut out of the
    // picture.
    EXPECT_TRUE(calls[0].Masks[0].Params.CropRect.Left >= calls[0].Masks[0].Params.CropRect.Right);
}

}  // namespace
