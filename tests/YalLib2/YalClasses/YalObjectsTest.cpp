/*
 * Builds slides from description text, moves them to chosen times and compares the results with
 * worked values. The text goes through TTestShow, which also supplies picture sizes, to a slide
 * with child objects; SetTimeAndUpdate then works out visibility and frames, and DrawItem or
 * FindObjectAt uses them. A recording drawer turns drawing into lines of text that can be
 * compared. Two further fixtures load a slide straight from a [Main] and a [Slide1] section to
 * reach its time window and background. Tests that draw several frames with one drawer clear its
 * recorded calls before each one.
 */
#include "YalLib2/YalClasses/YalObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KivLib/kivUTF8.h"

#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalBox.h"
#include "YalLib2/YalClasses/YalImage.h"
#include "support/SlideTestSupport.h"

namespace {

// A slide section with the given object blocks, as a show stores it.
std::string SlideText(const std::string& objects)
{
    // The section name has to stay Slide1: the fixture passes it to MakeSlide, and the reload and
    // dialog tests look it up by that name.
    return "[Slide1]\r\n" + objects;
}

// A loaded show with one slide made from it, running by default from 0 to 10000 ms. Names other
// than the two registered pictures have no size, which the missing.jpg case relies on.
struct TSlideFixture {
    explicit TSlideFixture(const std::string& objects, double start = 0, double end = 10000)
    {
        show.Pictures[u"photo.jpg"] = {200, 100};
        show.Pictures[u"strip.bmp"] = {400, 100};
        EXPECT_TRUE(show.Load(SlideText(objects)));
        // MakeSlide hands back a bare pointer, and the fixture takes ownership of it here.
        slide.reset(show.MakeSlide(u"Slide1", start, end));
    }
    TYalObject* Child(int32_t i) const { return slide->GetChild(i); }
    // The time is on the show's clock, not counted from the slide's start. The two agree here for
    // the default start of 0; a fixture starting at 2000 would need 2500 to stand half a second
    // into its slide.
    void At(double t) { slide->SetTimeAndUpdate(true, t); }

    // Members are destroyed in reverse order, so the slide goes first and the show it was made
    // from outlives it. Swapping these two declarations would turn that round.
    TTestShow show;
    TOwned<TYalSlide> slide;
};

TEST(SlideObjectLayout, APictureIsFittedAndCentredOnItsContainer)
{
    TSlideFixture f("object Pic: image\r\n  ImageName=photo.jpg\r\nend\r\n");
    f.At(0);
    auto* image = dynamic_cast<TYalImage*>(f.Child(0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 200);
    EXPECT_EQ(image->Height, 100);
    // PlaceInto an 800 x 600 slide: the smaller of 800 / 200 and 600 / 100.
    EXPECT_DOUBLE_EQ(image->EffScaleX, 4);
    // Without key points the object stands in the middle of the 800 x 600 slide. RectOrigin is in
    // the picture's own pixels, before the scale of 4: half of 200 x 100, negated. The drawer gets
    // the same point with the sign turned, as anchor (100,50).
    EXPECT_EQ(image->ObjectFrame.Origin, (TFloatVector3{400, 300, 0}));
    EXPECT_EQ(image->RectOrigin, (TFloatPoint{-100, -50}));
    TRecordingDrawer drawer;
    drawer.DrawItem(f.slide.get());
    EXPECT_EQ(drawer.Texts("DrawImage"),
              (std::vector<std::string>{
                  "DrawImage pic=photo.jpg pos=(400,300,0) anchor=(100,50) x=(4,0,0) y=(0,4,0) opacity=100 mip=0 aa"}));
}

TEST(SlideObjectLayout, PositionAndCenterPosMoveThePictureByHalvesOfContainerAndObject)
{
    // Percentages count halves. Position 100 moves by half the slide's width, 400 + 400 = 800, and
    // -100 by half its height, 300 - 300 = 0. CenterPos shifts the rectangle against its origin by
    // half the object: -100 - 100 = -200 for 100, and -100 + 100 = 0 for -100.
    struct TCase {
        const char* Keys;
        TFloatVector3 Origin;
        TFloatPoint RectOrigin;
    } cases[] = {
        {"Position=100,0", {800, 300, 0}, {-100, -50}},
        {"Position=0,-100", {400, 0, 0}, {-100, -50}},
        {"CenterPos=100,100", {400, 300, 0}, {-200, -100}},
        {"CenterPos=-100,0", {400, 300, 0}, {0, -50}},
    };
    for (const TCase& c : cases) {
        TSlideFixture f(std::string("object Pic: image\r\n  ImageName=photo.jpg\r\n  FitMode=None\r\n") +
                        "  object k: keypoint\r\n    " + c.Keys + "\r\n  end\r\nend\r\n");
        f.At(0);
        EXPECT_EQ(f.Child(0)->ObjectFrame.Origin, c.Origin) << c.Keys;
        EXPECT_EQ(f.Child(0)->RectOrigin, c.RectOrigin) << c.Keys;
    }
}

TEST(SlideObjectLayout, FitModesScaleByTheSmallerTheLargerOrNotAtAll)
{
    // The ratios are 800 / 200 = 4 and 600 / 100 = 6. PlaceInto takes the smaller, so the whole
    // picture fits; cover takes the larger, so the slide is filled; an unknown mode falls back to
    // PlaceInto.
    struct TCase {
        const char* Mode;
        double Scale;
    } cases[] = {{"PlaceInto", 4}, {"cover", 6}, {"None", 1}, {"Bogus", 4}};
    for (const TCase& c : cases) {
        TSlideFixture f(std::string("object Pic: image\r\n  ImageName=photo.jpg\r\n  FitMode=") + c.Mode +
                        "\r\nend\r\n");
        f.At(0);
        EXPECT_DOUBLE_EQ(f.Child(0)->EffScaleX, c.Scale) << c.Mode;
    }
    // Nothing to fit: scale 0, and nothing is drawn.
    TSlideFixture empty("object Pic: image\r\n  ImageName=missing.jpg\r\nend\r\n");
    empty.At(0);
    EXPECT_EQ(empty.Child(0)->EffScaleX, 0);
    TRecordingDrawer drawer;
    drawer.DrawItem(empty.slide.get());
    EXPECT_TRUE(drawer.CallsOf("DrawImage").empty());
}

TEST(SlideObjectLayout, AbsoluteModesPlaceInContainerUnitsAndAnchorFromTheTopLeft)
{
    TSlideFixture f(
        "object Pic: image\r\n  ImageName=photo.jpg\r\n  PosMode=Absolute\r\n  CenterMode=Absolute\r\n"
        "  FitMode=None\r\n  object k: keypoint\r\n    Position=50,-20\r\n    CenterPos=10,5\r\n  end\r\nend\r\n");
    f.At(0);
    // Absolute positions are added to the slide's middle in its own units: 400 + 50 and 300 - 20.
    // In the absolute centre mode half the object's size plays no part, so the origin lies 10 and
    // 5 units in from the top left corner.
    EXPECT_EQ(f.Child(0)->ObjectFrame.Origin, (TFloatVector3{450, 280, 0}));
    EXPECT_EQ(f.Child(0)->RectOrigin, (TFloatPoint{-10, -5}));
}

TEST(SlideObjectTime, DeltaTimesHideTheObjectAtTheSlideEdgesAndTheChangeAloneMarksTheLayout)
{
    TSlideFixture f("object B: box\r\n  Size=10,10\r\n  DeltaTime1=500\r\n  DeltaTime2=1000\r\nend\r\n", 2000, 6000);
    TYalObject* box = f.Child(0);
    // The window runs from 2000 + 500 = 2500 to 6000 - 1000 = 5000, and both ends belong to it:
    // 2499 and 5001 are the first whole milliseconds outside.
    struct TCase {
        double Time;
        bool Visible;
    } cases[] = {{2000, false}, {2499, false}, {2500, true}, {5000, true}, {5001, false}};
    for (const TCase& c : cases) {
        EXPECT_EQ(box->SetTime(false, c.Time), c.Visible) << c.Time;
    }
    // The loop above ended at 5001 with the box hidden, and the next steps build on that. Asking
    // for 5001 again changes nothing and leaves the flag down; 3000 turns the box visible, and
    // that change raises it.
    box->ClearModified(false);
    box->SetTime(false, 5001);
    EXPECT_FALSE(box->LayoutChanged);
    box->SetTime(false, 3000);
    EXPECT_TRUE(box->LayoutChanged);
}

TEST(SlideObjectTime, KeyPointsAnimateTheLayoutBetweenTheirTimes)
{
    TSlideFixture f("object B: box\r\n  Size=100,100\r\n  FitMode=None\r\n"
                    "  object a: keypoint\r\n    Time=0\r\n    Opacity=0\r\n  end\r\n"
                    "  object b: keypoint\r\n    Time=1000\r\n    Position=100,0\r\n    Opacity=100\r\n  end\r\n"
                    "end\r\n");
    TRecordingDrawer drawer;
    std::vector<std::string> frames;
    for (double t : {0.0, 500.0, 1000.0}) {
        f.At(t);
        // Without this the first DrawBox recorded would remain the one from time 0, and at(0)
        // below would return it for the later frames too.
        drawer.Calls.clear();
        drawer.DrawItem(f.slide.get());
        frames.push_back(drawer.Texts("DrawBox").at(0));
    }
    // The box is drawn from its top left corner, half of 100 off the centre: 400 - 50 = 350.
    // Halfway, Position has reached 50 percent of 400, so 350 + 200 = 550, and at the end 350 +
    // 400 = 750. A box at opacity 0 is still handed to the drawer.
    EXPECT_EQ(frames, (std::vector<std::string>{
                          "DrawBox pos=(350,250,0) anchor=(0,0) x=(100,0,0) y=(0,100,0) kind=8 c1=FF000000 "
                          "c2=FF000000 opacity=0",
                          "DrawBox pos=(550,250,0) anchor=(0,0) x=(100,0,0) y=(0,100,0) kind=8 c1=FF000000 "
                          "c2=FF000000 opacity=50",
                          "DrawBox pos=(750,250,0) anchor=(0,0) x=(100,0,0) y=(0,100,0) kind=8 c1=FF000000 "
                          "c2=FF000000 opacity=100",
                      }));
}

TEST(SlideObjectReading, AReloadKeepsObjectsByGuidFreesVanishedOnesAndAlwaysMakesNewOnesWithoutGuid)
{
    TSlideFixture f("object A: box\r\n  GUID=a\r\n  Size=1,1\r\nend\r\n"
                    "object B: box\r\n  GUID=b\r\nend\r\n"
                    "object C: box\r\nend\r\n");
    ASSERT_EQ(f.slide->GetChildCount(), 3);
    TYalObject* a = f.Child(0);
    TYalObject* c = f.Child(2);
    // A copy of the text, not a reference into the object: C has no GUID in the description, so
    // the reload does not match it and the old pointer must not be used afterwards.
    const std::u16string freshGuid = c->GUID;
    EXPECT_FALSE(freshGuid.empty());

    ASSERT_TRUE(f.show.Load(SlideText("object A2: box\r\n  GUID=a\r\n  Size=7,8\r\n"
                                      "  object k: keypoint\r\n  end\r\nend\r\n"
                                      "object C: box\r\nend\r\n")));
    // Loading new text into the show does not touch the slide; its objects follow when
    // ReadChildren runs on the new section. A is matched by GUID and keeps its address, even
    // though its name and size have changed.
    f.slide->ReadChildren(f.show.Description->FindSection(u"Slide1"));
    ASSERT_EQ(f.slide->GetChildCount(), 2);
    EXPECT_EQ(f.Child(0), a);
    EXPECT_EQ(a->Name, u"A2");
    EXPECT_EQ(a->Width, 7);
    EXPECT_EQ(a->KeyPoints->GetCount(), 1);
    EXPECT_NE(f.Child(1)->GUID, freshGuid);
}

TEST(SlideObjectReading, UnknownTypesAndKeyPointsAreNotObjectsAndTypeNamesIgnoreCase)
{
    TSlideFixture f("object X: gizmo\r\n  object Inner: box\r\n  end\r\nend\r\n"
                    "object K: keypoint\r\n  Time=100\r\nend\r\n"
                    "object B: BOX\r\nend\r\n");
    // The gizmo is dropped together with the box inside it, so a known type below an unknown one
    // is not lifted up to the slide. BOX in capitals is the one child left.
    EXPECT_EQ(f.slide->GetChildCount(), 1);
    EXPECT_NE(dynamic_cast<TYalBox*>(f.Child(0)), nullptr);
    // A key point written directly in the slide's section belongs to the slide's own list.
    EXPECT_EQ(f.slide->KeyPoints->GetCount(), 1);
}

TEST(SlideObjectReading, CommonKeysTakeTheirValuesAndDefaults)
{
    TSlideFixture f("object A: box\r\n  TranspForClick=1\r\n  ShadowEnable=1\r\n  ShadowSize=4\r\n"
                    "  ShadowColor=255,0,16\r\n  ShadowAngle=90\r\n  HideMode=3\r\n  ChildInvis=1\r\n"
                    "  Action=next\r\n  3DShadow=1\r\nend\r\n"
                    "object B: box\r\nend\r\n");
    TYalObject* a = f.Child(0);
    EXPECT_TRUE(a->TranspForClick);
    EXPECT_TRUE(a->ShadowEnable);
    EXPECT_EQ(a->Shadow.Size, 4);
    // The text gives red, green, blue, while TFColor lists blue first, so 255,0,16 becomes {16, 0,
    // 255}.
    EXPECT_EQ(a->Shadow.Color, (TFColor{16, 0, 255}));
    EXPECT_EQ(a->ShadowAngle, 90);
    // HideMode 3 sets both side flags, since 1 stands for the back and 2 for the front.
    EXPECT_TRUE(a->HideFront && a->HideBack && a->ChildInvis && a->Shadow.Is3D);
    EXPECT_EQ(a->Action, u"next");
    // B gives no keys, so what follows are the defaults. They are filled in even though its shadow
    // is off.
    TYalObject* b = f.Child(1);
    EXPECT_FALSE(b->ShadowEnable);
    EXPECT_EQ(b->Shadow.Size, 16);
    EXPECT_EQ(b->Shadow.Opacity, 59);
    EXPECT_EQ(b->ShadowDistance, 1.5f);
    EXPECT_EQ(b->ShadowAngle, 45);
    EXPECT_EQ(b->FitMode, fmPlaceInto);
    EXPECT_EQ(b->PosMode, pmPercent);
}

TEST(SlideObjectSides, HideModesHideTheSideTurnedToTheCameraAndChildInvisTakesTheSubtree)
{
    // HideMode is a pair of bits: 1 hides the object while its back faces the camera, 2 while its
    // front does. At AngleY 180 the back is seen, so mode 1 hides the box there and mode 2 shows
    // it; at 0 it is the other way round.
    struct TCase {
        int HideMode;
        int AngleY;
        bool Shown;
    } cases[] = {{0, 180, true}, {1, 180, false}, {1, 0, true}, {2, 0, false}, {2, 180, true}, {3, 0, false}};
    for (const TCase& c : cases) {
        TSlideFixture f("object A: box\r\n  Size=10,10\r\n  ChildInvis=1\r\n  HideMode=" +
                        std::to_string(c.HideMode) + "\r\n  object k: keypoint\r\n    AngleY=" +
                        std::to_string(c.AngleY) + "\r\n  end\r\n  object Inner: box\r\n    Size=5,5\r\n  end\r\nend\r\n");
        f.At(0);
        TRecordingDrawer drawer;
        drawer.DrawItem(f.slide.get());
        // The count covers the box and its child. With ChildInvis set, a hidden parent takes Inner
        // along, which gives 0 and not 1.
        EXPECT_EQ(drawer.CallsOf("DrawBox").size(), c.Shown ? 2u : 0u) << c.HideMode << " " << c.AngleY;
    }
}

TEST(SlideObjectHitTest, TheLaterSiblingWinsAndATransparentParentPassesClicksToItsChildren)
{
    TSlideFixture f("object Back: box\r\n  Size=100,100\r\n  FitMode=None\r\nend\r\n"
                    "object Front: box\r\n  Size=100,100\r\n  FitMode=None\r\n  TranspForClick=1\r\n"
                    "  object Inner: box\r\n    Size=50,50\r\n    FitMode=None\r\n  end\r\nend\r\n");
    // Both large boxes cover 350..450 by 250..350, and Inner covers 375..425 by 275..325. So (400,
    // 300) lies in all three, while (360, 260) misses Inner and lies in the two large ones.
    f.At(0);
    TFloatPoint local;
    TYalObject* front = f.Child(1);
    // The middle of the slide: the transparent parent's child.
    EXPECT_EQ(f.slide->FindObjectAt(400, 300, nullptr, nullptr, local), front->GetChild(0));
    // Beside the child but inside both boxes: the parent is skipped, the back box is hit.
    EXPECT_EQ(f.slide->FindObjectAt(360, 260, nullptr, nullptr, local), f.Child(0));
    // The local point is measured from the middle of the box that was hit: 360 - 400 and 260 -
    // 300, at scale 1.
    EXPECT_NEAR(local.X, -40, 1e-3);
    EXPECT_NEAR(local.Y, -40, 1e-3);
    // Outside everything, and the slide itself is never hit.
    EXPECT_EQ(f.slide->FindObjectAt(10, 10, nullptr, nullptr, local), nullptr);
    // A filter may refuse.
    EXPECT_EQ(f.slide->FindObjectAt(360, 260, [](void*, TYalObject*) { return false; }, nullptr, local), nullptr);
}

TEST(SlideObjectHitTest, WhatIsNotShownTakesNoClicks)
{
    // Three ways of not being shown at time 0: before the object's own window opens, with both
    // sides hidden, and fully transparent. The last text closes its key point itself, because the
    // loop adds just the end of the object.
    const char* cases[] = {
        "DeltaTime1=5000",
        "HideMode=3\r\n  ChildInvis=1",
        "object k: keypoint\r\n    Opacity=0\r\n  end",
    };
    for (const char* keys : cases) {
        TSlideFixture f(std::string("object Back: box\r\n  Size=100,100\r\n  FitMode=None\r\nend\r\n") +
                        "object Front: box\r\n  Size=100,100\r\n  FitMode=None\r\n  " + keys + "\r\nend\r\n");
        f.At(0);
        TFloatPoint local;
        // Front lies exactly over Back and would win as the later sibling, so getting Back means
        // that Front was passed over.
        EXPECT_EQ(f.slide->FindObjectAt(400, 300, nullptr, nullptr, local), f.Child(0)) << keys;
    }
}

TEST(SlideObjectHitTest, APointOnAnObjectTurnedInDepthIsFoundThroughTheCamera)
{
    TSlideFixture f("object A: box\r\n  Size=200,200\r\n  FitMode=None\r\n"
                    "  object k: keypoint\r\n    AngleY=60\r\n  end\r\nend\r\n");
    f.At(0);
    TFloatPoint screen[4];
    f.Child(0)->GetScreenCorners(screen, 4, 0);
    TFloatPoint centre;
    // The object's origin is projected with the show's camera, so the hit test has to undo that
    // same projection to arrive back at the local point (0, 0).
    ProjectPointToScreen(f.Child(0)->ObjectFrame.Origin, f.show.Camera, centre);
    TFloatPoint local;
    EXPECT_EQ(f.slide->FindObjectAt(centre.X, centre.Y, nullptr, nullptr, local), f.Child(0));
    EXPECT_NEAR(local.X, 0, 0.01);
    EXPECT_NEAR(local.Y, 0, 0.01);
    // The turned box is narrower on screen than the unturned one would be.
    const float right = std::max(screen[1].X, screen[2].X);
    // Unturned, the right edge would be at 400 + 100 = 500. A turn of 60 degrees leaves cos 60 =
    // 0.5 of the width before perspective, so a point 2 pixels beyond the projected corner already
    // misses.
    EXPECT_LT(right, 500);
    EXPECT_EQ(f.slide->FindObjectAt(right + 2, centre.Y, nullptr, nullptr, local), nullptr);
}

TEST(SlideObjectDrawing, AFailingObjectDrawsNothingOfItsOwnButItsChildrenAndFlagsStillGo)
{
    TSlideFixture f("object A: box\r\n  Size=10,10\r\n  object Inner: box\r\n    Size=5,5\r\n  end\r\nend\r\n");
    f.At(0);
    TRecordingDrawer drawer;
    drawer.FailOn = "DrawBox";
    drawer.DrawItem(f.slide.get());
    EXPECT_EQ(drawer.CallsOf("DrawBox").size(), 1u);
    // A failed draw still ends the frame: the flags are cleared as after a good one. If they
    // stayed up, NeedsRedraw would go on asking for a frame on account of an object that cannot be
    // drawn.
    EXPECT_FALSE(f.Child(0)->LayoutChanged);
    EXPECT_FALSE(f.slide->NeedsRedraw());
}

TEST(SlideObjectSurvey, TheNeededPictureSizeIsTheLargestOnScreenAtAnyKeyPoint)
{
    TSlideFixture f("object Pic: image\r\n  ImageName=photo.jpg\r\n  FitMode=None\r\n"
                    "  object a: keypoint\r\n    Time=0\r\n    ScaleX=50\r\n    ScaleY=50\r\n  end\r\n"
                    "  object b: keypoint\r\n    Time=2000\r\n    ScaleX=150\r\n    ScaleY=150\r\n  end\r\n"
                    "  object c: keypoint\r\n    Time=4000\r\n  end\r\nend\r\n");
    // A time between key points tells the largest size from the current one. At 3000 the scale is
    // between 150 and 100 percent, 125, which would give 250 x 125; the largest is at 2000, where
    // 200 x 100 grows to 300 x 150. It would also show a time left standing on a key point.
    f.At(3000);
    auto* image = static_cast<TYalImage*>(f.Child(0));
    EXPECT_NEAR(image->NeededPicture.X, 300, 1e-3);
    EXPECT_NEAR(image->NeededPicture.Y, 150, 1e-3);
    // The survey put the time back.
    EXPECT_DOUBLE_EQ(image->KeyPoints->Time(), 3000);
    // For the slide the needed size is its own full area.
    EXPECT_EQ(f.slide->NeededPicture, (TFloatPoint{800, 600}));
}

TEST(SlideObjectBadInput, MissingAndMalformedKeysGiveDefaultsAndFiniteFrames)
{
    // The numbers fail in different ways: 1e300 fits a double but not a float, 1e400 fits neither,
    // nan compares false with everything, and others are negative, empty or not numbers at all.
    TSlideFixture f("object A: box\r\n  Size=-50,abc\r\n  FitMode=\r\n  DeltaTime1=nan\r\n"
                    "  object k: keypoint\r\n    Position=nan,1e300\r\n    ScaleX=-1e400\r\n    Angle=inf\r\n"
                    "    ZPos=1e30\r\n    Opacity=zzz\r\n  end\r\nend\r\n"
                    "object B: box\r\n  Size=-5,-5\r\nend\r\n"
                    "object C: image\r\n  AnimColumns=0\r\n  AnimRows=-3\r\n  AnimCount=2000000000\r\n"
                    "  AnimInterval=0,0\r\n  ImageName=strip.bmp\r\nend\r\n");
    ASSERT_EQ(f.slide->GetChildCount(), 3);
    // The far times lie well outside the 0 to 10000 slide on both sides. The last one, -1e12, is
    // the state in which the checks, the drawing and the hit test below run.
    for (double t : {0.0, 1e12, -1e12})
        f.At(t);
    for (TYalObject* o : f.slide->Children) {
        const TFloatFrame3D& fr = o->ObjectFrame;
        for (float v : {fr.Origin.X, fr.Origin.Y, fr.Origin.Z, fr.XAxis.X, fr.XAxis.Y, fr.YAxis.X, fr.YAxis.Y})
            EXPECT_TRUE(std::isfinite(v)) << WideToUtf8(o->Name);
        // A's width is given as -50 and B's as -5; neither may reach the layout as a negative
        // size.
        EXPECT_GE(o->Width, 0);
    }
    TRecordingDrawer drawer;
    drawer.DrawItem(f.slide.get());
    TFloatPoint local;
    // The result does not matter here; the call has to come back without failing.
    f.slide->FindObjectAt(400, 300, nullptr, nullptr, local);
}

TEST(SlideObjectBadInput, TenThousandNestedObjectsAreReadToABoundedDepthWithoutCrashing)
{
    constexpr int Depth = 10000;
    std::string text;
    for (int i = 0; i < Depth; ++i)
        text += "object O" + std::to_string(i) + ": box\r\nSize=10,10\r\n";
    // The ends follow in a loop of their own, so each object opens inside the one before. Closing
    // them in the first loop would give 10000 siblings instead.
    for (int i = 0; i < Depth; ++i)
        text += "end\r\n";
    TSlideFixture f(text);
    int32_t depth = 0;
    // Walks down the first children, starting at the slide, which is not counted itself. The
    // result is the number of nested boxes kept, and the extra levels of the text are dropped.
    for (TYalObject* o = f.slide.get(); o->GetChildCount() > 0; o = o->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, MaxObjectDepth);
    f.At(0);
    TRecordingDrawer drawer;
    drawer.DrawItem(f.slide.get());
    // Each level has one box, so this count shows that drawing goes down the whole chain that was
    // read.
    EXPECT_EQ(drawer.CallsOf("DrawBox").size(), size_t(MaxObjectDepth));
}

TEST(SlideObjectTree, ChildrenLeaveTheirParentWhenFreedAndIndicesFollowTheList)
{
    TSlideFixture f("object A: box\r\nend\r\nobject B: box\r\nend\r\nobject C: box\r\nend\r\n");
    TYalObject* b = f.Child(1);
    EXPECT_EQ(b->GetIndexInParent(), 1);
    EXPECT_EQ(f.slide->GetIndexInParent(), -1);
    // An index past either end gives nullptr, so callers can probe without asking for the count
    // first.
    EXPECT_EQ(f.slide->GetChild(3), nullptr);
    EXPECT_EQ(f.slide->GetChild(-1), nullptr);
    // Freeing a child also takes it out of its parent's list, and C moves from index 2 to 1. The
    // pointer b is dead from here on.
    Free(b);
    EXPECT_EQ(f.slide->GetChildCount(), 2);
    EXPECT_EQ(f.Child(1)->Name, u"C");
    EXPECT_EQ(f.Child(0)->GetSlide(), f.slide.get());
}

TEST(SlideObjectTree, AnObjectOutsideASlideFailsTheCheckWhenAskedForItsSlide)
{
    // A null parent leaves the box outside any tree, so the way up to a slide ends with nothing
    // found. GetSlide then throws and does not return null.
    TOwned<TYalBox> orphan(New<TYalBox>(nullptr, u"x"));
    EXPECT_THROW(orphan->GetSlide(), EAbort);
}

}  // namespace

namespace {

// A slide of a show as its description stores it: a backdrop box, a photo
// that slides in and fades, and a strip playing on top; every drawer call
// of three frames.
TEST(SlideFrames, AShowSlideHandsTheDrawerTheSameCallsEveryTimeItIsDrawnAtTheSameTime)
{
    TTestShow show;
    show.Pictures[u"photo.jpg"] = {400, 300};
    show.Pictures[u"strip.bmp"] = {200, 50};
    ASSERT_TRUE(show.Load(
        "[Slide3]\r\n"
        "object Backdrop: box\r\n  GUID={1}\r\n  Size=800,600\r\n  FillMode=VGradient\r\n  Color1=0,0,64\r\n"
        "  Color2=0,0,0\r\nend\r\n"
        "object Photo: image\r\n  GUID={2}\r\n  ImageName=photo.jpg\r\n  FitMode=None\r\n"
        "  object a: keypoint\r\n    Time=0\r\n    Position=-100,0\r\n    Opacity=0\r\n  end\r\n"
        "  object b: keypoint\r\n    Time=1000\r\n    Position=0,0\r\n  end\r\n"
        "  object c: keypoint\r\n    Origin=SlideEnd\r\n    Time=-500\r\n    Opacity=100\r\n  end\r\n"
        "  object d: keypoint\r\n    Origin=SlideEnd\r\n    Time=0\r\n    Opacity=0\r\n  end\r\nend\r\n"
        "object Strip: image\r\n  GUID={3}\r\n  ImageName=strip.bmp\r\n  FitMode=None\r\n  AnimColumns=4\r\n"
        "  AnimCount=4\r\n  AnimInterval=250\r\n  PosMode=Absolute\r\n"
        "  object k: keypoint\r\n    Position=300,250\r\n  end\r\nend\r\n"));
    // The slide runs from 10000 to 14000, so key points a and b fall at 10000 and 11000, and c and
    // d, counted from the slide's end, at 13500 and 14000.
    TOwned<TYalSlide> slide(show.MakeSlide(u"Slide3", 10000, 14000));
    TRecordingDrawer drawer;
    auto frame = [&](double t) {
        slide->SetTimeAndUpdate(true, t);
        drawer.Calls.clear();
        drawer.DrawItem(slide.get());
        return drawer.Texts();
    };
    // Colours are printed as alpha, red, green, blue, so 0,0,64 becomes FF000040. The backdrop has
    // no key points and no animation, so the same line serves for the three frames.
    const std::string box = "DrawBox pos=(0,0,0) anchor=(0,0) x=(800,0,0) y=(0,600,0) kind=5 c1=FF000040 "
                            "c2=FF000000 opacity=100";
    EXPECT_EQ(frame(10000), (std::vector<std::string>{
                                "BeginDraw", box,
                                "DrawImage pic=photo.jpg pos=(0,300,0) anchor=(200,150) x=(1,0,0) y=(0,1,0) "
                                "opacity=0 mip=0 aa",
                                "AdjustFrameRect",
                                "DrawImage pic=strip.bmp pos=(700,550,0) anchor=(25,25) x=(1,0,0) y=(0,1,0) "
                                "opacity=100 mip=0 crop=(0,0,50,50) cells=4x1",
                                "FinishDraw", "EndDraw"}));
    // Halfway from a to b: Position -50 percent of 400 gives 400 - 200 = 200, and opacity 50 comes
    // from 0 and the default 100. The strip is cut into cells of 200 / 4 = 50 pixels, and its
    // anchor counts from the whole strip's left edge: 50 + 25 = 75 for the second cell.
    EXPECT_EQ(frame(10500), (std::vector<std::string>{
                                "BeginDraw", box,
                                "DrawImage pic=photo.jpg pos=(200,300,0) anchor=(200,150) x=(1,0,0) y=(0,1,0) "
                                "opacity=50 mip=0 aa",
                                "AdjustFrameRect",
                                "DrawImage pic=strip.bmp pos=(700,550,0) anchor=(75,25) x=(1,0,0) y=(0,1,0) "
                                "opacity=100 mip=0 crop=(50,0,100,50) cells=4x1",
                                "FinishDraw", "EndDraw"}));
    // 13750 is halfway between c at 13500 and d at 14000, so the opacity has dropped from 100 to
    // 50. The photo has been in the middle since 11000.
    EXPECT_EQ(frame(13750), (std::vector<std::string>{
                                "BeginDraw", box,
                                "DrawImage pic=photo.jpg pos=(400,300,0) anchor=(200,150) x=(1,0,0) y=(0,1,0) "
                                "opacity=50 mip=0 aa",
                                "AdjustFrameRect",
                                "DrawImage pic=strip.bmp pos=(700,550,0) anchor=(125,25) x=(1,0,0) y=(0,1,0) "
                                "opacity=100 mip=0 crop=(100,0,150,50) cells=4x1",
                                "FinishDraw", "EndDraw"}));
    // The time goes back from 13750 and is then drawn twice in a row, so anything carried over
    // from one frame to the next would show as a difference.
    const auto again = frame(10500);
    EXPECT_EQ(again, frame(10500));
}


// ---- the slide's time window and background -----------------------------------------------------

struct TSlideLoad {
    explicit TSlideLoad(const std::string& mainKeys, const std::string& slideKeys, int32_t index)
    {
        // The [Slide1] header follows the main keys directly, so these must be empty or end with a
        // line break.
        EXPECT_TRUE(show.Load("[Main]\r\n" + mainKeys + "[Slide1]\r\n" + slideKeys));
        slide = MakeOwned<TYalSlide>(show.Host, 0);
        // The two times return in the anchors: 300 is added to the slide's start for
        // koPrevEffectEnd, and 700 to its end for koSlideEnd.
        slide->LoadFromSection(show.Description->FindSection(u"Main"), show.Description->FindSection(u"Slide1"),
                               300, 700, index);
    }
    TTestShow show;
    TOwned<TYalSlide> slide;
};

TEST(SlideLoading, TheWindowComesFromTheSynchPositionsAndTheEdgesStartOrEndAtTheirOwnStart)
{
    const std::string keys = "opt_slidescount=3\r\nopt_synchpos0=500\r\nopt_synchpos1=1000\r\n"
                             "opt_synchpos2=2500\r\nopt_synchpos3=4000\r\n";
    // Slide i runs from position i to position i + 1, with exceptions at the edges. Slide 0 starts
    // at 0 although its position says 500, index 3 has no next position and ends where it starts,
    // and indices outside the list give an empty window at 0.
    struct TCase {
        int32_t Index;
        double Start, End;
    } cases[] = {{0, 0, 1000}, {1, 1000, 2500}, {2, 2500, 4000}, {3, 4000, 4000}, {4, 0, 0}, {-1, 0, 0}};
    for (const TCase& c : cases) {
        TSlideLoad f(keys, "", c.Index);
        EXPECT_EQ(f.slide->SlideIndex, c.Index);
        EXPECT_EQ(f.slide->Start, c.Start) << c.Index;
        EXPECT_EQ(f.slide->End, c.End) << c.Index;
        EXPECT_EQ(f.slide->GetAnchorTime(koPrevEffectEnd), c.Start + 300) << c.Index;
        EXPECT_EQ(f.slide->GetAnchorTime(koSlideEnd), c.End + 700) << c.Index;
    }
    TSlideLoad named(keys, "object A: box\r\nend\r\n", 1);
    EXPECT_EQ(named.slide->Name, u"Slide1");
    EXPECT_EQ(named.slide->GetChildCount(), 1);
}

TEST(SlideLoading, TheBackgroundIsTheSlidesOwnOnlyWhenBothOfItsSwitchesAreOne)
{
    const std::string show = "opt_bstyle=1\r\nopt_bname=255\r\n";  // red in the low byte
    // The slide's keys are named like the show's but without the opt_ prefix. 65280 is 0xFF00,
    // green, and 16711680 is 0xFF0000, blue, as red sits in the low byte.
    const std::string own = "bstyle=3\r\nbcolorstyle=2\r\nbcolor1=65280\r\nbcolor2=16711680\r\n";
    TSlideLoad personal(show, "UsePersonal=1\r\nPers_Fon=1\r\n" + own, 0);
    EXPECT_EQ(personal.slide->BackgroundStyle, TYalSlide::bsHorizontalGradient);
    EXPECT_EQ(personal.slide->BackgroundColor1, (TFColor{0, 255, 0}));
    EXPECT_EQ(personal.slide->BackgroundColor2, (TFColor{255, 0, 0}));

    // With one switch off the slide's own keys are ignored as a whole: style and colour both come
    // from the show, where opt_bname holds the colour as a number.
    TSlideLoad shows(show, "UsePersonal=1\r\nPers_Fon=0\r\n" + own, 0);
    EXPECT_EQ(shows.slide->BackgroundStyle, TYalSlide::bsColor);
    EXPECT_EQ(shows.slide->BackgroundColor1, (TFColor{0, 0, 255}));
}

TEST(SlideLoading, BackgroundStylesAndTheirDefaults)
{
    // A style that cannot be carried out falls back to plain colour: a picture without a name, a
    // gradient with an unknown direction, or an unknown style number. The size is 100 unless it is
    // given.
    struct TCase {
        std::string Keys;
        uint8_t Style;
        std::u16string Name;
        float Size;
    } cases[] = {
        {"opt_bstyle=2\r\nopt_bname=Tile.JPG\r\nopt_bsize=25\r\n", TYalSlide::bsPicture, u"Tile.JPG", 25},
        {"opt_bstyle=2\r\nopt_bname=\r\n", TYalSlide::bsColor, u"", 100},
        {"opt_bstyle=3\r\nopt_bcolorstyle=1\r\n", TYalSlide::bsVerticalGradient, u"", 100},
        {"opt_bstyle=3\r\nopt_bcolorstyle=7\r\n", TYalSlide::bsColor, u"", 100},
        {"opt_bstyle=9\r\n", TYalSlide::bsColor, u"", 100},
    };
    for (const TCase& c : cases) {
        TSlideLoad f(c.Keys, "", 0);
        EXPECT_EQ(f.slide->BackgroundStyle, c.Style) << c.Keys;
        EXPECT_EQ(f.slide->BackgroundName, c.Name) << c.Keys;
        EXPECT_EQ(f.slide->BackgroundSize, c.Size) << c.Keys;
        EXPECT_EQ(f.slide->BackgroundColor1, TFColor{}) << c.Keys;
    }
}

TEST(SlideLoading, ABackgroundNameRetiresThePictureOnlyWhenItChangesBeyondCase)
{
    TSlideLoad f("opt_bstyle=2\r\nopt_bname=tile.jpg\r\n", "", 0);
    ASSERT_TRUE(f.slide->BackgroundRetired);
    // Loading the first name has already raised the flag. It is lowered by hand so that the next
    // two calls show what each of them does.
    f.slide->BackgroundRetired = false;
    f.slide->SetBackgroundName(u"TILE.JPG");
    EXPECT_FALSE(f.slide->BackgroundRetired);
    // A name that differs in case alone is not stored either; the old spelling stays.
    EXPECT_EQ(f.slide->BackgroundName, u"tile.jpg");
    f.slide->SetBackgroundName(u"other.jpg");
    EXPECT_TRUE(f.slide->BackgroundRetired);
}


// ---- the slide's mouse -----------------------------------------------------------------------------

TEST(SlideMouse, AClickActsOnlyWhenItBeganAndEndedOnTheSameObject)
{
    TSlideFixture f("object Back: box\r\n  Size=100,100\r\n  FitMode=None\r\n  Action=exit\r\nend\r\n"
                    "object Front: box\r\n  Size=100,100\r\n  FitMode=None\r\n  TranspForClick=1\r\n"
                    "  object Inner: box\r\n    Size=50,50\r\n    FitMode=None\r\n    Action=NextSlide\r\n"
                    "  end\r\nend\r\n");
    f.At(0);
    TYalObject* back = f.Child(0);
    TYalObject* inner = f.Child(1)->GetChild(0);
    const TFloatPoint onInner{400, 300}, onBack{360, 260}, outside{10, 10};
    // Kind is 1 for a press, 2 for a release and 0 for a move. Hit and Action are what HandleMouse
    // must give back for the event.
    struct TEvent {
        TFloatPoint At;
        uint8_t Shift, Kind;
        TYalObject* Hit;
        TYalActionKind Action;
    };
    // An ignored event reports no hit and also leaves a pending press alone. In the last case the
    // press on Back survives a move with 32 and a release with 16 | 2, so the plain release after
    // them still fires akExit.
    struct TCase {
        const char* What;
        std::vector<TEvent> Events;
    } cases[] = {
        {"press and release on one object",
         {{onInner, 0, 1, inner, akNone}, {onInner, 16, 0, inner, akNone}, {onInner, 0, 2, inner, akNextSlide}}},
        {"pressed on one, released on another",
         {{onInner, 0, 1, inner, akNone}, {onBack, 0, 2, back, akNone}}},
        {"a release with no press", {{onBack, 0, 2, back, akNone}}},
        {"a press that ended outside fires no later release",
         {{onBack, 0, 1, back, akNone}, {outside, 0, 2, nullptr, akNone}, {onBack, 0, 2, back, akNone}}},
        {"a press that ended on another fires no later release",
         {{onBack, 0, 1, back, akNone}, {onInner, 0, 2, inner, akNone}, {onBack, 0, 2, back, akNone}}},
        {"the right button held, or a modifier, is no event",
         {{onBack, 0, 1, back, akNone}, {onBack, 32, 0, nullptr, akNone}, {onBack, 16 | 2, 2, nullptr, akNone},
          {onBack, 0, 2, back, akExit}}},
    };
    for (const TCase& c : cases) {
        // The pressed state lives in the objects, which the cases share, so a press left over from
        // one case could make a release in the next one fire.
        for (TYalObject* object : {back, inner})
            object->SetPressed(false);
        for (const TEvent& e : c.Events) {
            TYalActionInfo action;
            // The action starts out filled with something else, so akNone below means that
            // HandleMouse wrote it and did not just leave it alone.
            MakeActionInfo(akPause, 1, u"old", action);
            EXPECT_EQ(f.slide->HandleMouse(e.Shift, e.At.X, e.At.Y, 1, e.Kind, action, true), e.Hit) << c.What;
            EXPECT_EQ(action.Kind, e.Action) << c.What;
        }
    }
    TYalActionInfo action;
    f.slide->HandleMouse(0, onBack.X, onBack.Y, 1, 1, action, true);
    // With the last argument false even a release that completes a click gives no hit, and the
    // action comes back empty.
    EXPECT_EQ(f.slide->HandleMouse(0, onBack.X, onBack.Y, 1, 2, action, false), nullptr);
    EXPECT_EQ(action, TYalActionInfo{});
}


TEST(SlideDialog, DrawsItsObjectsAtTheOpacityTheEngineGivesIt)
{
    TTestShow show;
    ASSERT_TRUE(show.Load(SlideText("object A: box\r\n  Size=40,30\r\nend\r\n")));
    auto dialog = MakeOwned<TYalDialog>(show.Host, 0);
    // The dialog is built directly and not by MakeSlide, so its size and its middle point have to
    // be set before the layout is computed.
    dialog->Width = show.Width;
    dialog->Height = show.Height;
    dialog->Offset = {float(show.Width) / 2, float(show.Height) / 2};
    dialog->ReadChildren(show.Description->FindSection(u"Slide1"));
    dialog->SetTimeAndUpdate(true, 0);
    TYalObject* box = dialog->GetChild(0);
    const float full = box->GetOpacity();
    dialog->DialogOpacity = 50;
    // The dialog's opacity scales the child's when it is asked for: half of the full value, with
    // no new update in between.
    EXPECT_FLOAT_EQ(box->GetOpacity(), full / 2);
    // Raised by hand, because the check after the drawing is that a finished frame lowers it
    // again.
    dialog->Changed = true;
    TRecordingDrawer drawer;
    drawer.DrawItem(dialog.get());
    EXPECT_EQ(drawer.CallsOf("DrawBox").size(), 1u);
    EXPECT_FALSE(dialog->Changed);
}

}  // namespace


// ---- the slide's background on the screen --------------------------------------------------------

struct TBackgroundFrame {
    explicit TBackgroundFrame(const std::string& mainKeys) : load(mainKeys, "", 0)
    {
        load.slide->Width = load.show.Width;
        load.slide->Height = load.show.Height;
        load.slide->Offset = {float(load.show.Width) / 2, float(load.show.Height) / 2};
        // No time is ever set on this slide, so it has to be made visible by hand before Frame
        // lays it out.
        load.slide->Visible = true;
        TRect screen = {0, 0, 800, 600};
        drawer.Init(nullptr, screen, false);
    }
    std::vector<std::string> Frame()
    {
        load.slide->UpdateLayout(true);
        drawer.Calls.clear();
        // DrawSelf is called directly and not through DrawItem, so the list holds the background's
        // own calls, without BeginDraw and EndDraw around them.
        load.slide->DrawSelf(&drawer);
        return drawer.Texts();
    }
    TSlideLoad load;
    TRecordingDrawer drawer;
};

TEST(SlideBackground, ColoursAndGradientsCoverTheSlideGrownByOnePixel)
{
    // One pixel more on each side turns 800 x 600 at (0, 0) into 802 x 602 at (-1, -1). The kinds
    // are 8 for a plain colour, 6 for a horizontal and 5 for a vertical gradient; a second colour
    // that is not given is drawn as opaque black.
    struct TCase {
        std::string Keys;
        std::string Call;
    } cases[] = {
        {"opt_bstyle=1\r\nopt_bname=255\r\n",
         "DrawBox pos=(-1,-1,0) anchor=(0,0) x=(802,0,0) y=(0,602,0) kind=8 c1=FFFF0000 c2=FF000000 opacity=100"},
        {"opt_bstyle=3\r\nopt_bcolorstyle=2\r\nopt_bcolor1=65280\r\nopt_bcolor2=16711680\r\n",
         "DrawBox pos=(-1,-1,0) anchor=(0,0) x=(802,0,0) y=(0,602,0) kind=6 c1=FF00FF00 c2=FF0000FF opacity=100"},
        {"opt_bstyle=3\r\nopt_bcolorstyle=1\r\nopt_bcolor1=255\r\n",
         "DrawBox pos=(-1,-1,0) anchor=(0,0) x=(802,0,0) y=(0,602,0) kind=5 c1=FFFF0000 c2=FF000000 opacity=100"},
    };
    for (const TCase& c : cases) {
        TBackgroundFrame f(c.Keys);
        EXPECT_EQ(f.Frame(), (std::vector<std::string>{c.Call})) << c.Keys;
    }
}

TEST(SlideBackground, APictureIsTiledOnAGridAroundTheCentreAndHalvedWhileTwoTilesFitInIt)
{
    TBackgroundFrame f("opt_bstyle=2\r\nopt_bname=tile.jpg\r\nopt_bsize=25\r\n");
    // The picture can be registered after the slide has read its section, because it is fetched
    // when Frame runs.
    f.load.show.Pictures[u"tile.jpg"] = {1000, 500};
    const auto calls = f.Frame();
    // The picture is wider than the slide: a tile is a quarter of the
    // slide's height, 300 x 150; 1000 x 500 halves once to 500 x 250.
    EXPECT_EQ(f.load.slide->TileWidth, 300);
    EXPECT_EQ(f.load.slide->TileHeight, 150);
    ASSERT_NE(f.load.slide->BackgroundPicture, nullptr);
    // Halving goes on while the picture is at least two tiles wide: 1000 holds 300 more than
    // twice, 500 does not. The axes below then scale 500 x 250 by 0.6 to fill the 300 x 150 tile.
    EXPECT_EQ(f.load.slide->BackgroundPicture->Width(), 500);
    EXPECT_EQ(f.load.slide->BackgroundPicture->Height(), 250);
    // Columns and rows -2..2 around (400, 300), each tile centred.
    ASSERT_EQ(calls.size(), 25u);
    const auto images = f.drawer.CallsOf("DrawImage");
    EXPECT_EQ(images.front().Position.X, -200);
    EXPECT_EQ(images.front().Position.Y, 0);
    EXPECT_EQ(images.back().Position.X, 1000);
    EXPECT_EQ(images.back().Position.Y, 600);
    EXPECT_EQ(images.front().Anchor.X, 250);
    EXPECT_FLOAT_EQ(images.front().AxisX.X, 300.0f / 500);
    EXPECT_FLOAT_EQ(images.front().AxisY.Y, 150.0f / 250);
    // The picture is loaded once while the size stays.
    f.Frame();
    EXPECT_EQ(f.load.show.Loads.size(), 1u);
}

TEST(SlideBackground, ATileSizeOfZeroOrLessIsRefusedAndAMissingPictureDrawsNothing)
{
    // nan needs a case of its own: it is neither above nor below zero, so a check for zero or less
    // would let it through.
    for (const char* size : {"0", "-50", "nan"}) {
        TBackgroundFrame f(std::string("opt_bstyle=2\r\nopt_bname=tile.jpg\r\nopt_bsize=") + size + "\r\n");
        EXPECT_EQ(f.load.slide->BackgroundSize, 100) << size;
        // The setter refuses a bad size as well, and keeps the value it had.
        f.load.slide->SetBackgroundSize(0);
        EXPECT_EQ(f.load.slide->BackgroundSize, 100) << size;
    }
    TBackgroundFrame missing("opt_bstyle=2\r\nopt_bname=none.jpg\r\n");
    EXPECT_TRUE(missing.Frame().empty());
}

TEST(SlideBackground, PreloadPreparesThePictureOncePerDrawerAndReleaseUndoesIt)
{
    TBackgroundFrame f("opt_bstyle=2\r\nopt_bname=tile.jpg\r\n");
    f.load.show.Pictures[u"tile.jpg"] = {64, 48};
    // No frame has been drawn yet, so preloading has to fetch the picture itself. The second call
    // finds the same drawer already served and adds nothing.
    f.load.slide->PreloadImages(&f.drawer);
    f.load.slide->PreloadImages(&f.drawer);
    ASSERT_EQ(f.drawer.Preloaded.size(), 1u);
    EXPECT_EQ(f.drawer.Preloaded[0], f.load.slide->BackgroundPicture);
    f.load.slide->ReleaseImages(&f.drawer);
    EXPECT_TRUE(f.drawer.Preloaded.empty());
    EXPECT_EQ(f.load.slide->PreloadedDrawer, nullptr);
    // A new name keeps the old picture until the new one is loaded.
    f.load.slide->SetBackgroundName(u"other.jpg");
    EXPECT_NE(f.load.slide->BackgroundOldPicture, nullptr);
    EXPECT_EQ(f.load.slide->BackgroundPicture, nullptr);
}
