/*
 * Pins down how the device drawer runs a frame, fills borders, derives its rectangles and takes
 * snapshots, along with DrawColorBox, the default draw parameters and the filter's ownership of
 * its transition. Device calls land in the recording drawer's list, which the tests compare as
 * text, while TNoteItem writes to a log its test supplies. DrawItem is re-entrant: an item's Draw
 * calls it again for the children, and the depth tells the outermost frame from the nested draws.
 */
#include "YalLib2/DrawController/kivDrawManager2.h"

#include <gtest/gtest.h>

#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/DrawController/kivDrawController2.h"

namespace {

// An item that notes its draws and its after-draws, and draws its children
// through the drawer.
class TNoteItem : public TDrawItem {
public:
    // The log is held by reference, so items given the same one write a single sequence that shows
    // the order between parent and child.
    explicit TNoteItem(std::vector<std::string>& log, std::string name) : FLog(log), FName(std::move(name)) {}
    void Draw(TDeviceDrawer* drawer) override
    {
        FLog.push_back("draw " + FName + " depth " + std::to_string(drawer->Depth));
        // Thrown after the draw is noted but before the children are reached.
        if (Raise)
            throw EDeviceError("drawing failed");
        for (TDrawItem* child : Children)
            drawer->DrawItem(child);
    }
    void AfterDraw(TDeviceDrawer*) override { FLog.push_back("after " + FName); }

    // Not owned: the children have to outlive the draw.
    std::vector<TDrawItem*> Children;
    bool Raise = false;

private:
    std::vector<std::string>& FLog;
    std::string FName;
};

TEST(DeviceDrawer, AnOutermostFrameIsBegunAndEndedOnceAndNestedItemsOnlyDraw)
{
    std::vector<std::string> log;
    TRecordingDrawer drawer;
    std::vector<int> codes;
    drawer.OnDrawEvent = [&](TDeviceDrawer*, TDrawItem*, TDrawEventCode code) {
        codes.push_back(int(code));
        return 0;
    };
    TNoteItem child(log, "child");
    TNoteItem root(log, "root");
    root.Children = {&child};
    drawer.DrawItem(&root);

    EXPECT_EQ(log, (std::vector<std::string>{"draw root depth 1", "draw child depth 2", "after root"}));
    EXPECT_EQ(drawer.Texts(), (std::vector<std::string>{"BeginDraw", "FinishDraw", "EndDraw"}));
    // 0 and 3 come once, around the frame; 1 and 2 come once per item. The child is drawn inside
    // the root's Draw, so its pair sits within the root's: 1, 1, 2, 2.
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(drawer.Depth, 0);
}

TEST(DeviceDrawer, AFailingEndOfFrameStillRunsAfterDrawLeavesTheLockAndRestoresTheDepth)
{
    std::vector<std::string> log;
    TRecordingDrawer drawer;
    TNoteItem root(log, "root");
    drawer.FailOn = "EndDraw";
    EXPECT_THROW(drawer.DrawItem(&root), EDeviceError);
    EXPECT_EQ(drawer.Depth, 0);
    EXPECT_EQ(log.back(), "after root");
    // The frame lock is free again: the next frame runs.
    drawer.DrawItem(&root);
    // EndDraw was reached twice, but the attempt that threw is not among the recorded calls.
    EXPECT_EQ(drawer.CallsOf("EndDraw").size(), 1u);

    // A failing item leaves its frame unended but the depth and lock clean.
    root.Raise = true;
    EXPECT_THROW(drawer.DrawItem(&root), EDeviceError);
    EXPECT_EQ(drawer.Depth, 0);
    root.Raise = false;
    drawer.DrawItem(&root);
}

TEST(DeviceDrawer, AMissingHandlerIsAnAssertion)
{
    std::vector<std::string> log;
    TRecordingDrawer drawer;
    drawer.OnDrawEvent = nullptr;
    TNoteItem root(log, "root");
    EXPECT_THROW(drawer.DrawItem(&root), EAbort);
    // The handler is checked before the item is reached, so nothing is logged.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(drawer.Depth, 0);
}

TEST(DeviceDrawer, BordersFillTheBandsAroundTheSlideRectangle)
{
    TRecordingDrawer drawer;
    drawer.DeviceRect = {0, 0, 100, 50};
    drawer.SetDrawRect({10, 5, 90, 45});
    // TFColor lists blue, green, red, so this prints as FF102030. The bands reach one pixel beyond
    // the 100 x 50 device; top and bottom take the full width and the sides fill the height
    // between them, 5 to 45, so no two overlap.
    drawer.FillBorders(TFColor{0x30, 0x20, 0x10});
    EXPECT_EQ(drawer.Texts("ClearEx"), (std::vector<std::string>{
                                           "ClearEx FF102030 (-1,-1,101,5)",
                                           "ClearEx FF102030 (-1,5,10,45)",
                                           "ClearEx FF102030 (90,5,101,45)",
                                           "ClearEx FF102030 (-1,45,101,51)",
                                       }));

    // Without a slide rectangle only the one-pixel ring is filled.
    drawer.Calls.clear();
    drawer.SetDrawRect({});
    drawer.FillBorders(TFColor{0, 0, 0});
    EXPECT_EQ(drawer.Texts("ClearEx"), (std::vector<std::string>{
                                           "ClearEx FF000000 (-1,-1,101,0)",
                                           "ClearEx FF000000 (-1,0,0,50)",
                                           "ClearEx FF000000 (100,0,101,50)",
                                           "ClearEx FF000000 (-1,50,101,51)",
                                       }));
}

TEST(DeviceDrawer, DerivedRectanglesFallBackToTheDeviceRectangle)
{
    TRecordingDrawer drawer;
    drawer.DeviceRect = {0, 0, 640, 480};
    EXPECT_EQ(drawer.GetSlideRect(), (TRect{0, 0, 640, 480}));
    EXPECT_EQ(drawer.GetViewRect(), (TRect{0, 0, 640, 480}));
    // A size with a zero width does not count as given: GetViewSize falls back to the device's 640
    // x 480, while the rectangle beside it is still used.
    drawer.SetViewMapping({10, 10, 20, 20}, {0, 480});
    EXPECT_EQ(drawer.GetViewRect(), (TRect{10, 10, 20, 20}));
    EXPECT_EQ(drawer.GetViewSize(), (TPoint{640, 480}));
    drawer.SetViewMapping({}, {800, 600});
    EXPECT_EQ(drawer.GetViewSize(), (TPoint{800, 600}));

    // The result tells whether the offset is non-zero, and HasOffset agrees; one non-zero
    // coordinate is enough.
    EXPECT_TRUE(drawer.SetOffset({0, 2}));
    EXPECT_TRUE(drawer.HasOffset);
    EXPECT_FALSE(drawer.SetOffset({0, 0}));
    EXPECT_FALSE(drawer.HasOffset);
}

TEST(DeviceDrawer, SnapshotWrapsTheCopiedFrameOrGivesNil)
{
    TRecordingDrawer drawer;
    drawer.DeviceRect = {0, 0, 8, 4};
    TImage* shot = drawer.TakeSnapshot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->Size(), (TPoint{8, 4}));
    Free(shot);
    drawer.CopyResult = false;
    EXPECT_EQ(drawer.TakeSnapshot(), nullptr);
}

TEST(DeviceDrawer, TheBaseKeepsACellRectangle)
{
    TRecordingDrawer drawer;
    TRect cell{0, 0, 10, 10};
    // The qualified name calls the base's own version, past any override in the recording drawer.
    EXPECT_FALSE(drawer.TDeviceDrawer::AdjustFrameRect(cell, 2, 1));
    EXPECT_EQ(cell, (TRect{0, 0, 10, 10}));
}

TEST(DrawColorBox, DrawsTheParallelogramOnTheDefaultParametersAndHandsTheCacheBack)
{
    TRecordingDrawer drawer;
    TCommonObject* cache = nullptr;
    // The points are three corners: the edges come out as 110 - 10 = 100 across and 70 - 20 = 50
    // down, and the depth of 5 is not passed on.
    DrawColorBox(&drawer, {10, 20, 5}, {110, 20}, {10, 70}, 0xFF00FF00u, cache);
    ASSERT_EQ(drawer.Calls.size(), 1u);
    EXPECT_EQ(drawer.Texts()[0],
              "DrawBox pos=(10,20,0) anchor=(0,0) x=(100,0,0) y=(0,50,0) kind=8 c1=FF00FF00 c2=FF000000 opacity=100");
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(drawer.LiveBoxCaches(), 1);
    // The cache goes back to the drawer through the slot of a parameter record; ReleaseBox frees
    // it and clears the slot.
    TBoxDrawParams params;
    params.CacheSlot = cache;
    drawer.ReleaseBox(params);
    EXPECT_EQ(params.CacheSlot, nullptr);
    EXPECT_EQ(drawer.LiveBoxCaches(), 0);
}

TEST(DrawParams, TemplatesHoldTheDefaults)
{
    const TImageDrawParams& image = DefaultImageDrawParams;
    EXPECT_EQ(image.Opacity, 100);
    EXPECT_EQ(image.Filtering, ifDefault);
    EXPECT_TRUE(RectIsEmpty(image.CropRect));
    EXPECT_EQ(image.Columns, 1);
    EXPECT_EQ(image.Rows, 1);
    const TBoxDrawParams& box = DefaultBoxDrawParams;
    EXPECT_EQ(box.GradientKind, bgUniform);
    EXPECT_EQ(box.Color1, OpaqueBlack);
    EXPECT_EQ(box.Width, 1);
    EXPECT_EQ(box.Opacity, 100);
}

// A transition object that notes its going.
class TNoteTransition : public TCommonObject {
public:
    explicit TNoteTransition(bool& freed) : FFreed(freed) {}
    void Dispose() override
    {
        // Set before the base disposes of the object, so no member is touched afterwards.
        FFreed = true;
        TCommonObject::Dispose();
    }

private:
    bool& FFreed;
};

TEST(YalFilter, FreesItsCachedTransitionAndStartsZero)
{
    bool freed = false;
    TYalFilter* filter = New<TYalFilter>();
    EXPECT_EQ(filter->EffectNumber, 0);
    EXPECT_EQ(filter->Params.Seed, 0);
    // The filter takes the transition over; freeing the filter is what disposes of it.
    filter->Transition = New<TNoteTransition>(freed);
    Free(filter);
    EXPECT_TRUE(freed);

    double value = 1.5;
    IncDouble(value, 2.25);
    EXPECT_EQ(value, 3.75);
}

}  // namespace
