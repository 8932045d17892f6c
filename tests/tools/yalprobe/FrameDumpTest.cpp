/*
 * Dumps single frames of one small show and compares the lines with exact expected text. Each test
 * on the show opens its own TFrameShow, asserts that a source came, and then asks for a time and a
 * screen size; Background and Box supply the two lines drawn for a slide, shifted to the slide's
 * left edge. The last test needs no show and checks how a screen size is read. The expected lines
 * repeat the show's times, colours and 800 x 600 slide, so a change to the show must be carried
 * over here.
 */
#include "tools/yalprobe/FrameDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KivLib/zuTypes.h"
#include "YalLib2/YalClasses/kivYalLoader2.h"
#include "YalLib2/YalClasses/kivYalSource2.h"

namespace {

// The probe's own small show (tools/yalprobe/FrameShow.yal), through the
// host's drive Z: or Wine's.
std::u16string FrameShowPath()
{
    std::u16string path = u"Z:";
    // The compiler joins the source root and the file name into one literal. Each slash is turned
    // round, so /a/b becomes Z:\a\b; the other characters are widened one by one, which takes a
    // root of plain ASCII.
    for (const char* c = YAL_SOURCE_ROOT "/tools/yalprobe/FrameShow.yal"; *c; ++c)
        path += *c == '/' ? u'\\' : char16_t(*c);
    return path;
}

struct TFrameShow {
    TFrameShow()
    {
        std::u16string error;
        Locator.reset(OpenProjectShow(FrameShowPath(), error));
        // A failed load is recorded with the loader's message but does not stop the test, so a
        // test must assert Source() before it dumps a frame.
        EXPECT_NE(Locator, nullptr) << std::string(error.begin(), error.end());
    }
    TYalSource* Source() const { return Locator ? Locator->GetSource() : nullptr; }
    TOwned<TYalShowLocator> Locator;
};

// The black background of a slide on the 800 x 600 screen, grown by one
// pixel, and the slide's one box, fitted into the slide.
std::string Background(int32_t left)
{
    // Growing by one pixel moves the corner to left - 1 and -1 and adds two to each side: 802 x
    // 602. With left = 100 the box starts at x = 99.
    return "  DrawBox pos=(" + std::to_string(left - 1) +
           ",-1,0) anchor=(0,0) x=(802,0,0) y=(0,602,0) kind=8 c1=FF000000 c2=FF000000 opacity=100";
}
std::string Box(int32_t left, const std::string& color)
{
    // The color is six hex digits; the FF before it makes it opaque. The box is 400 high from y =
    // 100, which leaves 100 above and below.
    return "  DrawBox pos=(" + std::to_string(left) + ",100,0) anchor=(0,0) x=(800,0,0) y=(0,400,0) kind=8 c1=FF" +
           color + " c2=FF" + color + " opacity=100";
}

// The time is 250 ms into a 1000 ms transition, so the filter line comes first and then both
// slides with their contents. The empty TPoint leaves the screen at 800 x 600.
TEST(FrameDump, AFrameInsideATransitionDrawsBothSlidesThroughItsFilter)
{
    TFrameShow show;
    ASSERT_NE(show.Source(), nullptr);
    EXPECT_EQ(DumpFrame(show.Source(), 4250, TPoint{}),
              (std::vector<std::string>{
                  "frame: 4250 ms, screen 800 x 600, slide (0,0,800,600)",
                  "slides held: slide 0, slide 1, slide 2",
                  "items: slide 0, slide 1, nil (in transition)",
                  "calls:",
                  "  BeginDraw",
                  "  DrawItemsFiltered slide 0 slide 1 effect=2 kind=1 time=250/1000",
                  "  DrawItem slide 0",
                  Background(0),
                  Box(0, "FF0000"),
                  "  DrawItem slide 1",
                  Background(0),
                  Box(0, "00FF00"),
                  // The hider colour 101010 on the bands outside the slide,
                  // here only the device's grown edge.
                  "  ClearEx FF101010 (-1,-1,801,0)",
                  "  ClearEx FF101010 (-1,0,0,600)",
                  "  ClearEx FF101010 (800,0,801,600)",
                  "  ClearEx FF101010 (-1,600,801,601)",
                  "  FinishDraw",
                  "  EndDraw",
              }));
}

// The slide is centred: (1000 - 800) / 2 = 100, so it covers x = 100 to 900 and its lines are
// built with 100. The side bands fill the rest and reach one pixel past the screen.
TEST(FrameDump, OneSlideAloneOnAGivenScreenAndTheNextTransitionPendingAreDrawnAsThePlayerWould)
{
    TFrameShow show;
    ASSERT_NE(show.Source(), nullptr);
    // Slide 2 alone, in the middle of a wider screen: bands left and right.
    EXPECT_EQ(DumpFrame(show.Source(), 10000, TPoint{1000, 600}),
              (std::vector<std::string>{
                  "frame: 10000 ms, screen 1000 x 600, slide (100,0,900,600)",
                  "slides held: slide 2, slide 3, slide 4",
                  "items: slide 2, nil",
                  "calls:",
                  "  BeginDraw",
                  "  DrawItem slide 2",
                  Background(100),
                  Box(100, "0000FF"),
                  "  ClearEx FF101010 (-1,-1,1001,0)",
                  "  ClearEx FF101010 (-1,0,100,600)",
                  "  ClearEx FF101010 (900,0,1001,600)",
                  "  ClearEx FF101010 (-1,600,1001,601)",
                  "  FinishDraw",
                  "  EndDraw",
              }));
    // Inside slide 0, slide 1's fade is handed over and slide 0 drawn alone.
    const std::vector<std::string> pending = DumpFrame(show.Source(), 2000, TPoint{});
    ASSERT_GE(pending.size(), 8u);
    EXPECT_EQ(pending[2], "items: slide 0, slide 1, nil (the next transition pending)");
    EXPECT_EQ(std::vector<std::string>(pending.begin() + 5, pending.begin() + 9),
              (std::vector<std::string>{"  DrawItemsFiltered slide 0 slide 1 pending effect=2 kind=1 time=0/1000",
                                        "  DrawItem slide 0", Background(0), Box(0, "FF0000")}));
    // The pending slide may be named in the filter line and in the items, but nothing of it may be
    // drawn yet.
    EXPECT_EQ(std::count(pending.begin(), pending.end(), "  DrawItem slide 1"), 0);
}

TEST(FrameDump, BeforeTheLeadInNothingIsDrawn)
{
    TFrameShow show;
    ASSERT_NE(show.Source(), nullptr);
    const std::vector<std::string> lines = DumpFrame(show.Source(), -2e9, TPoint{});
    // back() on an empty vector is undefined, so the test has to stop here if no line came.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "nothing drawn: no slide has started");
    // The lead-in covers every time after that up to the first slide.
    EXPECT_EQ(DumpFrame(show.Source(), -5000, TPoint{})[2], "items: lead-in, nil");
}

TEST(FrameDump, AScreenSizeIsTwoSidesFrom1To16384)
{
    // Size counts only in the valid rows. The refused ones cover a zero, a missing side, a wrong
    // separator, a sign, one above the limit, a third side and a number too large for 32 bits.
    struct TCase {
        const char* Text;
        bool Valid;
        TPoint Size;
    } cases[] = {
        {"800x600", true, {800, 600}}, {"1x1", true, {1, 1}},     {"16384x2", true, {16384, 2}},
        {"0x600", false, {}},          {"800x", false, {}},       {"x600", false, {}},
        {"800*600", false, {}},        {"-8x600", false, {}},     {"16385x600", false, {}},
        {"800x600x1", false, {}},      {"99999999999x1", false, {}},
    };
    for (const TCase& c : cases) {
        // The 7 x 7 start value shows whether a refused text leaves the caller's size as it was.
        TPoint size{7, 7};
        EXPECT_EQ(ParseScreenSize(c.Text, size), c.Valid) << c.Text;
        const TPoint expected = c.Valid ? c.Size : TPoint{7, 7};
        EXPECT_EQ(size, expected) << c.Text;
    }
}

}  // namespace
