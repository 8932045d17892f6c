/*
 * Drives the root item through chosen show times and compares the calls it makes on a recording
 * drawer with the expected texts. A fixture builds slides, timings and containers; its Set moves
 * the shared clock and lets the root pick its items, then its Frame draws them and returns the
 * recorded calls. Set has to come before Frame, because drawing uses the items and transition
 * state that the last Set left behind. Slides and overlay are registered by address, so that
 * pointers turn into readable names in the texts.
 */
#include "YalLib2/YalClasses/YalRootItem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/DrawController/kivDrawController2.h"
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"
#include "support/SlideTestSupport.h"

namespace {

// An overlay that counts what the root item does with it.
class TTestOverlay : public TDrawItem {
public:
    void Draw(TDeviceDrawer* drawer) override
    {
        (void)drawer;
        // Counted before the throw, so a failing draw counts as well.
        ++Draws;
        if (Fails)
            throw std::runtime_error("the overlay failed");
    }
    void AfterDraw(TDeviceDrawer* drawer) override
    {
        (void)drawer;
        ++AfterDraws;
    }
    int32_t Draws = 0;
    int32_t AfterDraws = 0;
    bool Fails = false;
};

// Slide 4 from 2000 to 6000 ms, slide 5 from 6000 to 10000 ms coming in
// through a transition of 1000 ms, optionally slide 6 from 10000 to
// 14000 ms with one of 500 ms; one show time for all of them. Drawn on a
// screen of 800 x 600 with the slide in its middle 600 columns.
struct TShowFrames {
    struct TSlideSpec {
        int32_t Number;
        double Start;
        double End;
        int32_t Effect;  // -1: no filter at all
        double EffectTime;
        bool Built = true;
    };

    // Turns each spec into a container. A slide's timing also depends on the spec after it,
    // because it has to stay available while its successor's transition runs.
    explicit TShowFrames(std::vector<TSlideSpec> specs, bool fillBorders = true) : Root(fillBorders)
    {
        EXPECT_TRUE(Show.Load("[Slide]\r\n"));
        for (size_t i = 0; i < specs.size(); ++i) {
            const TSlideSpec& spec = specs[i];
            // Only an effect above 0 takes time. In FourAndFive, slide 4 gets next = 1000 and so
            // EndPlusNextEffect = 7000, while slide 5, the last, gets 0 and 10000.
            const double next = i + 1 < specs.size() && specs[i + 1].Effect > 0 ? specs[i + 1].EffectTime : 0;
            const TSlideTiming slideTiming{.Start = spec.Start,
                                           .End = spec.End,
                                           .EffectTime = spec.Effect > 0 ? spec.EffectTime : 0,
                                           .NextEffectTime = next,
                                           .EndPlusNextEffect = spec.End + next};
            TYalSlide* slide = nullptr;
            // A spec that is not built still gets a container, with a null slide, so the indexes
            // of specs and containers stay the same.
            if (spec.Built) {
                slide = Show.MakeSlide(u"Slide", spec.Start, spec.End);
                // Effect 0 creates a filter whose transition time in the timing is 0; -1 leaves
                // the slide without one. The root item treats the two differently at the moment a
                // slide starts.
                if (spec.Effect >= 0) {
                    slide->Filter = New<TYalFilter>();
                    slide->Filter->EffectNumber = spec.Effect;
                    slide->Filter->EffectKind = 2;
                    slide->Filter->Duration = spec.EffectTime;
                }
                Drawer.ItemNames[slide] = "slide " + std::to_string(spec.Number);
            }
            Containers.push_back(New<TDrawContainer>(spec.Number, Timing.Get(), slideTiming, 0, slide));
        }
        Drawer.ItemNames[&Overlay] = "overlay";
        Drawer.Init(nullptr, TRect{0, 0, 800, 600}, false);
        // Leaves 100 columns free on the left and on the right, which the border calls have to
        // cover.
        Drawer.SetDrawRect(TRect{100, 0, 700, 600});
        // Shows up as FF123456 in the recorded texts: opaque, then red, green, blue.
        Root.HiderColor = TFColor{.B = 0x56, .G = 0x34, .R = 0x12};
    }
    ~TShowFrames()
    {
        // The fixture owns the containers. They are freed here, in the destructor body, while the
        // show and the timing they were built from still exist; the members are destroyed only
        // afterwards.
        for (TDrawContainer* container : Containers)
            Free(container);
    }

    // False means that no slide has started at this time, and the root then has no items.
    bool Set(double time)
    {
        Timing->SetTime(time);
        return Root.SetSlides(Containers.data(), &Overlay, int32_t(Containers.size()));
    }
    // The names of the root's items.
    std::vector<std::string> Items() const
    {
        // Includes a slide that is only pending and a null one, which appears as "nil"; the list
        // shows what was handed over, not what gets drawn.
        std::vector<std::string> names;
        for (int32_t i = 0; i < Root.GetItemCount(); ++i)
            names.push_back(Drawer.ItemName(Root.GetItem(i)));
        return names;
    }
    // One frame of the root item, as the draw controller draws it.
    std::vector<std::string> Frame()
    {
        // Without this the texts of earlier frames would still be in front of the new ones.
        Drawer.Calls.clear();
        Drawer.DrawItem(&Root);
        return Drawer.Texts();
    }
    TYalSlide* Slide(size_t index) const { return Containers[index]->Slide; }
    // The container's filter, used to check by pointer whose transition the root has taken.
    TYalFilter* FilterOf(size_t index) const { return Containers[index]->Filter; }

    TTestShow Show;
    TRefPtr<TTiming> Timing = TRefPtr<TTiming>::Adopt(New<TTiming>());
    std::vector<TDrawContainer*> Containers;
    TTestOverlay Overlay;
    TRecordingDrawer Drawer;
    TRootItem Root;
};

const std::vector<TShowFrames::TSlideSpec> FourAndFive = {{4, 2000, 6000, 0, 0}, {5, 6000, 10000, 3, 1000}};

// The four bands around the slide's 600 columns in the hider colour.
const std::vector<std::string> Borders = {
    "ClearEx FF123456 (-1,-1,801,0)",
    "ClearEx FF123456 (-1,0,100,600)",
    "ClearEx FF123456 (700,0,801,600)",
    "ClearEx FF123456 (-1,600,801,601)",
};

// Wraps the item calls in what surrounds them in a frame with borders. The bands come after all
// items and before FinishDraw. They reach one pixel beyond the 800 x 600 screen, and since the
// slide has full height, the top and bottom ones lie wholly outside it.
std::vector<std::string> FrameOf(std::vector<std::string> calls)
{
    calls.insert(calls.begin(), "BeginDraw");
    calls.insert(calls.end(), Borders.begin(), Borders.end());
    calls.push_back("FinishDraw");
    calls.push_back("EndDraw");
    return calls;
}

TEST(RootItem, BeforeTheNextSlideStartsItsTransitionIsHandedOverPendingAndOnlyTheCurrentSlideIsDrawn)
{
    TShowFrames show(FourAndFive);
    ASSERT_TRUE(show.Set(4500));
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"slide 4", "slide 5", "overlay"}));
    EXPECT_EQ(show.Root.Filter(), show.FilterOf(1));
    EXPECT_TRUE(show.Root.Pending());
    EXPECT_FALSE(show.Root.InTransition());
    // Only the slide in play got its time.
    EXPECT_EQ(show.Slide(0)->LastTime, 4500);
    EXPECT_EQ(show.Slide(1)->LastTime, -1);
    // Slide 5 starts at 6000, so at 4500 its transition time is held at 0 rather than going
    // negative.
    EXPECT_EQ(show.Frame(), FrameOf({"DrawItemsFiltered slide 4 slide 5 pending effect=3 kind=2 time=0/1000",
                                     "DrawItem slide 4", "DrawItem overlay"}));
    EXPECT_EQ(show.Overlay.AfterDraws, 1);
}

TEST(RootItem, InsideTheTransitionBothSlidesAreDrawnThroughTheIncomingSlidesFilter)
{
    TShowFrames show(FourAndFive);
    ASSERT_TRUE(show.Set(6400));
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"slide 4", "slide 5", "overlay"}));
    EXPECT_EQ(show.Root.Filter(), show.FilterOf(1));
    EXPECT_FALSE(show.Root.Pending());
    EXPECT_TRUE(show.Root.InTransition());
    // Slide 4 ended at 6000 but keeps running until 7000, the end of the transition, so it gets
    // the full 6400.
    EXPECT_EQ(show.Slide(0)->LastTime, 6400);
    EXPECT_EQ(show.Slide(1)->LastTime, 6400);
    // 6400 - 6000 = 400 ms into the transition. The filtered call comes first and both slides are
    // then drawn within it.
    EXPECT_EQ(show.Frame(), FrameOf({"DrawItemsFiltered slide 4 slide 5 effect=3 kind=2 time=400/1000",
                                     "DrawItem slide 4", "DrawItem slide 5", "DrawItem overlay"}));

    // Once slide 4 has gone, slide 5 alone, at most at its own end plus
    // the next transition (none here: its end).
    ASSERT_TRUE(show.Set(12000));
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"slide 5", "overlay"}));
    EXPECT_EQ(show.Root.Filter(), nullptr);
    EXPECT_FALSE(show.Root.InTransition());
    // 12000 is cut to EndPlusNextEffect = 10000 + 0.
    EXPECT_EQ(show.Slide(1)->LastTime, 10000);
    EXPECT_EQ(show.Frame(), FrameOf({"DrawItem slide 5", "DrawItem overlay"}));
}

// The cases sit on both sides of 6000 because the boundary differs: with a filter of effect 0,
// slide 4 still holds 6000 itself and slide 5 begins at 6001, while without a filter slide 5
// already has 6000.
TEST(RootItem, ASlideWithoutTransitionFollowsAtTheInstantAfterItsStartAndIsNeverHandedOverBeforehand)
{
    struct TCase {
        int32_t Effect;  // 0: a filter of effect 0; -1: no filter
        double Time;
        std::vector<std::string> Items;
    } cases[] = {
        {0, 4500, {"slide 4", "overlay"}},  {0, 5999, {"slide 4", "overlay"}},
        {0, 6000, {"slide 4", "overlay"}},  {0, 6001, {"slide 5", "overlay"}},
        {-1, 5999, {"slide 4", "overlay"}}, {-1, 6000, {"slide 5", "overlay"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("effect " + std::to_string(c.Effect) + " at " + std::to_string(c.Time));
        TShowFrames show({{4, 2000, 6000, 0, 0}, {5, 6000, 10000, c.Effect, 1000}});
        ASSERT_TRUE(show.Set(c.Time));
        EXPECT_EQ(show.Items(), c.Items);
        EXPECT_EQ(show.Root.Filter(), nullptr);
        EXPECT_FALSE(show.Root.Pending());
        EXPECT_EQ(show.Frame(), FrameOf({"DrawItem " + c.Items[0], "DrawItem overlay"}));
    }
}

// An amount of 0 switches unsharping off, even with a threshold of 7. Otherwise the bracket
// encloses slide and overlay but closes before the borders, which therefore stay unsharpened.
TEST(RootItem, TheUnsharpBracketAndTheBordersAreDrawnOnlyWhenAsked)
{
    struct TCase {
        bool FillBorders;
        float Amount;
        std::vector<std::string> Frame;
    } cases[] = {
        {true, 0, FrameOf({"DrawItem slide 4", "DrawItem overlay"})},
        {true, 50,
         FrameOf({"StartUnsharping", "DrawItem slide 4", "DrawItem overlay", "ApplyUnsharp threshold=7 amount=50"})},
        {false, 0, {"BeginDraw", "DrawItem slide 4", "DrawItem overlay", "FinishDraw", "EndDraw"}},
        {false, 12.5f,
         {"BeginDraw", "StartUnsharping", "DrawItem slide 4", "DrawItem overlay",
          "ApplyUnsharp threshold=7 amount=12.5", "FinishDraw", "EndDraw"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.FillBorders) + " " + std::to_string(c.Amount));
        TShowFrames show({{4, 2000, 6000, 0, 0}}, c.FillBorders);
        show.Root.UnsharpAmount = c.Amount;
        show.Root.UnsharpThreshold = 7;
        ASSERT_TRUE(show.Set(3000));
        EXPECT_EQ(show.Frame(), c.Frame);
    }
}

TEST(RootItem, NothingStartedYetOrNoContainersGivesFalseAndNoItems)
{
    TShowFrames show(FourAndFive);
    // Fills the root first, so that the failing call at 1999, just before slide 4 starts, has
    // something to clear.
    ASSERT_TRUE(show.Set(3000));
    EXPECT_FALSE(show.Set(1999));
    EXPECT_EQ(show.Root.GetItemCount(), 0);
    EXPECT_EQ(show.Root.GetItem(0), nullptr);
    EXPECT_EQ(show.Root.Filter(), nullptr);
    EXPECT_FALSE(show.Root.SetSlides(nullptr, &show.Overlay, 0));
    EXPECT_EQ(show.Root.GetItemCount(), 0);
    // Out of range either way.
    ASSERT_TRUE(show.Set(3000));
    EXPECT_EQ(show.Root.GetItem(-1), nullptr);
    // At 3000 there are three items, slide 4, pending slide 5 and the overlay, so 2 is the last
    // valid index.
    EXPECT_EQ(show.Root.GetItem(3), nullptr);
    EXPECT_EQ(show.Root.GetItem(2), &show.Overlay);
}

TEST(RootItem, ASlideThatCouldNotBeBuiltIsNotDrawnAndNotPassedThroughTheTransition)
{
    TShowFrames show({{4, 2000, 6000, 0, 0, false}, {5, 6000, 10000, 3, 1000}});
    ASSERT_TRUE(show.Set(4500));
    // The null slide keeps its place in the list, and the transition still counts as pending.
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"nil", "slide 5", "overlay"}));
    EXPECT_TRUE(show.Root.Pending());
    EXPECT_EQ(show.Frame(), FrameOf({"DrawItem overlay"}));
    ASSERT_TRUE(show.Set(6400));
    EXPECT_TRUE(show.Root.InTransition());
    // A filtered call needs both slides; with one of them null, slide 5 is drawn plainly even
    // though the transition is running.
    EXPECT_EQ(show.Frame(), FrameOf({"DrawItem slide 5", "DrawItem overlay"}));

    // A slide alone that could not be built: only the overlay.
    TShowFrames alone({{4, 2000, 6000, 0, 0, false}});
    ASSERT_TRUE(alone.Set(3000));
    EXPECT_EQ(alone.Items(), (std::vector<std::string>{"nil", "overlay"}));
    EXPECT_EQ(alone.Frame(), FrameOf({"DrawItem overlay"}));
}

TEST(RootItem, AFailureInsideTheFrameLosesTheFrameAndTheShowGoesOn)
{
    // Each name is one step of the frame. Time 6400 and an amount of 30 make sure that every one
    // of them is reached: filter, both slides, unsharping and borders.
    for (const std::string op : {"StartUnsharping", "DrawItemsFiltered", "DrawItem", "ApplyUnsharp", "ClearEx",
                                 "overlay"}) {
        SCOPED_TRACE(op);
        TShowFrames show(FourAndFive);
        show.Root.UnsharpAmount = 30;
        ASSERT_TRUE(show.Set(6400));
        if (op == "overlay")
            show.Overlay.Fails = true;
        else
            show.Drawer.FailOn = op;
        std::vector<std::string> lost;
        ASSERT_NO_THROW(lost = show.Frame());
        // Has to stop the test here, since size() - 2 would wrap around for a shorter list.
        ASSERT_GE(lost.size(), 2u);
        EXPECT_EQ(lost[lost.size() - 2], "FinishDraw");
        EXPECT_EQ(lost.back(), "EndDraw");
        // Begin and end calls must balance even after a failure, or the next frame would start
        // nested in the lost one.
        EXPECT_EQ(show.Drawer.Depth, 0);
        // The next frame is whole again.
        show.Overlay.Fails = false;
        // Drawn without another Set: the items chosen for 6400 survive the failed frame.
        EXPECT_EQ(show.Frame(), FrameOf({"StartUnsharping",
                                         "DrawItemsFiltered slide 4 slide 5 effect=3 kind=2 time=400/1000",
                                         "DrawItem slide 4", "DrawItem slide 5", "DrawItem overlay",
                                         "ApplyUnsharp threshold=0 amount=30"}));
    }
}

TEST(RootItem, AChangeIsMarkedWhenAnItemOrTheTransitionTimeDiffersFromThePreviousFrame)
{
    TShowFrames show({{4, 2000, 6000, 0, 0}, {5, 6000, 10000, 3, 1000}, {6, 10000, 14000, 4, 500}});
    // Reads Changed between Set and drawing, as Set is what compares the new items and transition
    // time with those of the previous frame.
    auto frame = [&](double time) {
        EXPECT_TRUE(show.Set(time));
        const bool changed = show.Root.Changed;
        show.Frame();
        return changed;
    };
    EXPECT_TRUE(frame(4500));  // the first frame
    EXPECT_FALSE(frame(4500));
    EXPECT_FALSE(show.Root.NeedsRedraw());
    // The pending slide is not drawn, so it is not asked either.
    show.Slide(1)->Changed = true;
    EXPECT_FALSE(show.Root.NeedsRedraw());
    show.Slide(0)->LayoutChanged = true;
    EXPECT_TRUE(show.Root.NeedsRedraw());
    show.Overlay.Changed = true;
    // Changed ignores the items' own flags: the overlay's is set here, yet the result is false.
    // Those flags are what NeedsRedraw asks for.
    EXPECT_FALSE(frame(4600));  // the same items, the pending time unchanged
    EXPECT_TRUE(show.Root.NeedsRedraw()) << "the overlay changed";
    show.Overlay.Changed = false;
    // The transition time goes from the pending 0 to 400; the repeat at 6400 leaves it there, and
    // 6500 moves it to 500.
    EXPECT_TRUE(frame(6400));  // the same items, the transition at 400 ms
    EXPECT_FALSE(frame(6400));
    EXPECT_TRUE(frame(6500));
    // Right after the transition, slide 5 alone; the next slide's
    // transition is handed over only from the frame after that.
    EXPECT_TRUE(frame(7100));
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"slide 5", "overlay"}));
    EXPECT_FALSE(show.Root.Pending());
    // Slide 6 joins the list, which is a change although only slide 5 is drawn. At 7300 its
    // pending time is still 0, so nothing differs.
    EXPECT_TRUE(frame(7200));
    EXPECT_EQ(show.Items(), (std::vector<std::string>{"slide 5", "slide 6", "overlay"}));
    EXPECT_TRUE(show.Root.Pending());
    EXPECT_EQ(show.Root.Filter(), show.FilterOf(2));
    EXPECT_FALSE(frame(7300));
    // Back to nothing started: no items.
    EXPECT_FALSE(show.Set(1000));
    EXPECT_EQ(show.Root.GetItemCount(), 0);
    // One for each of the nine calls of frame; the Set at 1000 draws nothing.
    EXPECT_EQ(show.Overlay.AfterDraws, 9);
}

}  // namespace
