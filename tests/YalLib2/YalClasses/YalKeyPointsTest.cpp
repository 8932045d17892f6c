#include "YalLib2/YalClasses/YalKeyPoints.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"

using bitmaptest::AbortText;

namespace {

// A list on a slide of 10 s whose incoming transition ends at 500 ms and
// whose next one starts at 9 s.
class TSlideKeyPoints : public TKeyPointList {
public:
    double Anchors[4] = {0, 500, 9000, 10000};
    double GetAnchorTime(TKeyPointOrigin origin) override { return Anchors[origin]; }
};

TOwned<TSlideKeyPoints> MakeList()
{
    return MakeOwned<TSlideKeyPoints>();
}

// A key point at the time (from the slide's start) with a setter applied.
template <class F>
TKeyPoint* At(TSlideKeyPoints& list, double time, F set)
{
    TKeyPoint* k = list.AddKeyPoint(koSlideBegin, time);
    set(*k);
    return k;
}

std::vector<double> Times(const TSlideKeyPoints& list)
{
    std::vector<double> times;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        times.push_back(list.GetKeyPoint(i)->GetTime());
    return times;
}

constexpr float Degrees = std::numbers::pi_v<float> / 180;

}  // namespace

TEST(KeyPoints, ValuesBeforeBetweenAndAfterTheKeyPoints)
{
    // One key point: its values at every time.
    auto single = MakeList();
    At(*single, 2000, [](TKeyPoint& k) {
        k.SetOpacity(40);
        k.SetPosition({10, -20});
        k.SetBlur(3);
    });
    for (double t : {-100.0, 0.0, 2000.0, 5000.0}) {
        single->SetTime(t);
        EXPECT_EQ(single->Current().Opacity, 40) << t;
        EXPECT_EQ(single->Current().Position, (TFloatPoint{10, -20})) << t;
        EXPECT_EQ(single->Current().Blur, 3) << t;
        EXPECT_EQ(single->Current().ScaleX, 100) << t;
    }

    // Opacity 0 at 0 ms and 100 at 1000 ms, every other value linear too.
    auto list = MakeList();
    At(*list, 0, [](TKeyPoint& k) {
        k.SetOpacity(0);
        k.SetAngle(0);
        k.SetCenterPos({0, 0});
        k.SetZPos(-50);
    });
    At(*list, 1000, [](TKeyPoint& k) {
        k.SetOpacity(100);
        k.SetAngle(90 * Degrees);
        k.SetCenterPos({40, 80});
        k.SetZPos(50);
    });
    struct TCase {
        double T;
        float Opacity;
        float AngleDegrees;
        TFloatPoint Centre;
        float Z;
    };
    const TCase cases[] = {
        {-100, 0, 0, {0, 0}, -50}, {0, 0, 0, {0, 0}, -50},         {250, 25, 22.5f, {10, 20}, -25},
        {500, 50, 45, {20, 40}, 0}, {1000, 100, 90, {40, 80}, 50}, {3000, 100, 90, {40, 80}, 50},
    };
    for (const TCase& c : cases) {
        list->SetTime(c.T);
        EXPECT_FLOAT_EQ(list->Current().Opacity, c.Opacity) << c.T;
        EXPECT_NEAR(list->Current().Angle / Degrees, c.AngleDegrees, 1e-4) << c.T;
        EXPECT_EQ(list->Current().CenterPos, c.Centre) << c.T;
        EXPECT_FLOAT_EQ(list->Current().ZPos, c.Z) << c.T;
    }
}

TEST(KeyPoints, ASpeedCurveAcceleratesHoldsAndDecelerates)
{
    // A rotation over [0, 1000] accelerating over the first quarter and
    // decelerating over the last, from 0 to 90.
    auto list = MakeList();
    At(*list, 0, [](TKeyPoint& k) { k.SetAngle(0); });
    At(*list, 1000, [](TKeyPoint& k) {
        k.SetAngle(90);
        k.SetAngleX(180);
        k.SetOpacity(0);
    });
    list->GetRotateSpeed()->ReadFromText("2;0;1000;1;0;1;0.25;0.75;0;1;");
    struct TCase {
        double T;
        float Angle;
    };
    // Ease-in over the first quarter (u^2: 1/4 of its share at half of it),
    // then the constant part, then ease-out.
    const TCase cases[] = {{0, 0}, {125, 3.75f}, {250, 15}, {500, 45}, {750, 75}, {875, 86.25f}, {1000, 90}};
    for (const TCase& c : cases) {
        list->SetTime(c.T);
        EXPECT_NEAR(list->Current().Angle, c.Angle, 1e-3) << c.T;
        EXPECT_NEAR(list->Current().AngleX, 2 * c.Angle, 2e-3) << c.T;
    }
    // Values of no group stay linear.
    list->SetTime(250);
    EXPECT_FLOAT_EQ(list->Current().Opacity, 75);
}

TEST(KeyPoints, PerspectiveCorrectionMakesTheInverseScaleLinear)
{
    auto list = MakeList();
    At(*list, 0, [](TKeyPoint& k) {
        k.SetScaleX(100);
        k.SetPosition({0, 0});
    });
    At(*list, 1000, [](TKeyPoint& k) {
        k.SetScaleX(200);
        k.SetPosition({300, 0});
    });
    list->SetTime(500);
    EXPECT_FLOAT_EQ(list->Current().ScaleX, 150);
    list->PerspectiveCorrection = true;
    list->SetTime(500);
    // f' = 1/3: 1 / 133.33 lies halfway between 1 / 100 and 1 / 200.
    EXPECT_NEAR(list->Current().ScaleX, 133.333f, 1e-3);
    EXPECT_NEAR(list->Current().Position.X, 100, 1e-3);
    // With a speed curve, the profile is read at the corrected time.
    list->GetZoomSpeed()->ReadFromText("2;0;1000;1;0;1;0.2;0.8;0;1;");
    list->SetTime(500);
    // The corrected time 333.3 lies in the constant part (200 .. 800) of a
    // profile that gains 100 over 1000 + 600 ms at twice that rate: 129.17.
    EXPECT_NEAR(list->Current().ScaleX, 129.1667f, 1e-3);
}

TEST(KeyPoints, AnIntervalOverThreeKeyPointsPassesTheMiddleOneBy)
{
    auto list = MakeList();
    At(*list, 0, [](TKeyPoint& k) { k.SetPosition({0, 0}); });
    At(*list, 500, [](TKeyPoint& k) {
        k.SetPosition({500, 300});
        k.SetOpacity(0);
    });
    At(*list, 1000, [](TKeyPoint& k) { k.SetPosition({1000, 0}); });
    list->GetPanSpeed()->ReadFromText("3;0;500;1000;1;0;2;0.1;0.9;0;1;");
    list->SetTime(500);
    // Straight from the first to the third position: the middle one's 300
    // is never reached; opacity, in no group, still passes through it.
    EXPECT_NEAR(list->Current().Position.X, 500, 1e-3);
    EXPECT_NEAR(list->Current().Position.Y, 0, 1e-3);
    EXPECT_EQ(list->Current().Opacity, 0);
    list->SetTime(250);
    EXPECT_EQ(list->Current().Position.Y, 0);
}

TEST(KeyPoints, SpeedTextsThatNameNoUsableIntervalGiveLinearMotion)
{
    const char* texts[] = {
        // Intervals on key indices the object does not have.
        "4;0;1000;2000;3000;1;2;3;0.3;0.7;0;1;",
        // No interval at all.
        "2;0;1000;0;",
        // A constant-speed interval.
        "2;0;1000;1;0;1;0;1;0;1;",
        // A broken text: one key time 0.
        "2;0;",
    };
    for (const char* text : texts) {
        auto list = MakeList();
        At(*list, 0, [](TKeyPoint& k) { k.SetPosition({0, 0}); });
        At(*list, 1000, [](TKeyPoint& k) { k.SetPosition({100, 0}); });
        list->GetPanSpeed()->ReadFromText(text);
        list->SetTime(250);
        EXPECT_FLOAT_EQ(list->Current().Position.X, 25) << text;
    }
}

TEST(KeyPoints, TheModifiedFlagLooksAtFourDecimals)
{
    auto list = MakeList();
    TKeyPoint* k = list->AddKeyPoint(koSlideBegin, 0);
    // A new key point is modified (its opacity and scales were set).
    EXPECT_TRUE(k->Modified);
    EXPECT_TRUE(list->HasModified());
    list->SetModified(false);
    EXPECT_FALSE(list->HasModified());

    struct TCase {
        float First, Then;
        bool Modified;
    };
    const TCase cases[] = {{1.0f, 1.00004f, false}, {1.0f, 1.00006f, true}, {-2.5f, -2.50004f, false},
                           {0.0f, 0.0001f, true},   {5.0f, 5.0f, false}};
    for (const TCase& c : cases) {
        k->SetBlur(c.First);
        k->Modified = false;
        k->SetBlur(c.Then);
        EXPECT_EQ(k->Modified, c.Modified) << c.First << " then " << c.Then;
        // A set flag stays set.
        k->SetBlur(c.Then);
        EXPECT_EQ(k->Modified, c.Modified);
    }
    // Scales never go below 0.001.
    k->SetScaleX(0);
    k->SetScaleY(-5);
    EXPECT_EQ(k->Values().ScaleX, MinimumScale);
    EXPECT_EQ(k->Values().ScaleY, MinimumScale);

    // The current values copied into a key point mark only what changes.
    list->SetTime(0);
    k->Modified = false;
    list->CopyCurrentTo(k);
    EXPECT_FALSE(k->Modified);
    list->SetScale(50, 60);
    list->CopyCurrentTo(k);
    EXPECT_TRUE(k->Modified);
    EXPECT_EQ(k->Values().ScaleX, 60);
    EXPECT_EQ(k->Values().ScaleY, 50);
}

TEST(KeyPoints, KeyPointsStaySortedByTheirAnchoredTimes)
{
    auto list = MakeList();
    TKeyPoint* end = list->AddKeyPoint(koSlideEnd, -500);            // 9500
    TKeyPoint* start = list->AddKeyPoint(koSlideBegin, 100);         // 100
    TKeyPoint* effect = list->AddKeyPoint(koPrevEffectEnd, 0);       // 500
    TKeyPoint* next = list->AddKeyPoint(koNextEffectBegin, -0.75);   // 8999.25
    EXPECT_EQ(Times(*list), std::vector<double>({100, 500, 8999.25, 9500}));
    EXPECT_EQ(list->GetKeyPoint(0), start);
    EXPECT_EQ(list->GetKeyPoint(1), effect);
    EXPECT_EQ(list->GetKeyPoint(2), next);
    EXPECT_EQ(list->GetKeyPoint(3), end);
    EXPECT_EQ(next->GetTimeMs(), 8999);
    EXPECT_EQ(list->GetKeyPoint(4), nullptr);
    EXPECT_EQ(list->GetKeyPoint(-1), nullptr);
    // Moving one re-sorts; equal times keep address order.
    start->SetAnchor(koSlideEnd, 0);
    EXPECT_EQ(list->GetKeyPoint(3), start);
    TKeyPoint* twin = list->AddKeyPoint(koSlideEnd, 0);
    const bool twinFirst = twin < start;
    EXPECT_EQ(list->GetKeyPoint(3), twinFirst ? twin : start);
    EXPECT_EQ(list->GetKeyPoint(4), twinFirst ? start : twin);
    EXPECT_NE(AbortText([&] { twin->SetAnchor(TKeyPointOrigin(4), 0); }), "");
    // Without an owner a key point's time is 0.
    auto loose = MakeOwned<TKeyPoint>(nullptr);
    loose->SetAnchor(koSlideEnd, 300);
    EXPECT_EQ(loose->GetTime(), 0);
}

TEST(KeyPoints, TheVisibleFlagIsTheSlidesTime)
{
    auto list = MakeList();
    for (auto [t, visible] : {std::pair{-1.0, false}, std::pair{0.0, true}, std::pair{10000.0, true},
                              std::pair{10000.5, false}}) {
        list->SetTime(t);
        EXPECT_EQ(list->Visible(), visible) << t;
        EXPECT_EQ(list->Time(), t);
    }
    // Without key points the current values stay those of a new list.
    EXPECT_EQ(list->Current().Opacity, 100);
    EXPECT_EQ(list->Current().ScaleY, 100);
}

TEST(KeyPoints, TheSpeedStoragesFollowTheKeyPoints)
{
    auto list = MakeList();
    // A storage asked for without key points has the key time 0.
    EXPECT_EQ(list->GetZoomSpeed()->WriteToText(), "1;0;0;0;1;");
    list->Clear();

    list->AddKeyPoint(koSlideBegin, 0);
    TKeyPoint* last = list->AddKeyPoint(koSlideBegin, 1000);
    TSpeedStorage* pan = list->GetPanSpeed();
    EXPECT_EQ(pan->WriteToText(), "2;0;1000;1;0;1;0;1;0;1;");
    pan->ReadFromText("2;0;1000;1;0;1;0.5;0.5;0;1;");

    // A key point in between: the interval spans it, its fractions kept.
    TKeyPoint* middle = list->AddKeyPoint(koSlideBegin, 400.9);
    EXPECT_EQ(pan->WriteToText(), "3;0;400;1000;1;0;2;0.5;0.5;0;1;");
    // Moved, the times follow in order.
    middle->SetAnchor(koSlideBegin, 1500);
    EXPECT_EQ(pan->WriteToText(), "3;0;1000;1500;1;0;2;0.5;0.5;0;1;");
    // Another storage asked for now starts with the key points as they are.
    EXPECT_EQ(list->GetRotateSpeed()->WriteToText(), "3;0;1000;1500;1;0;2;0;1;0;1;");
    // A key point freed leaves every storage.
    Free(last);
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(pan->WriteToText(), "2;0;1500;1;0;1;0.5;0.5;0;1;");
    EXPECT_EQ(list->GetRotateSpeed()->WriteToText(), "2;0;1500;1;0;1;0;1;0;1;");

    // A storage whose key times no longer match the key points in count
    // fails the check when the key points move; freeing the whole list
    // never asks the storages.
    pan->ReadFromText("3;0;1;2;0;");
    EXPECT_NE(AbortText([&] { middle->SetAnchor(koSlideBegin, 1600); }), "");
    list.reset();
}

TEST(KeyPoints, ChangesAfterAFrameShowInTheNext)
{
    auto list = MakeList();
    TKeyPoint* first = At(*list, 0, [](TKeyPoint& k) { k.SetOpacity(0); });
    TKeyPoint* last = list->AddKeyPoint(koSlideEnd, -9000);  // 1000
    last->SetOpacity(100);
    list->SetTime(500);
    EXPECT_FLOAT_EQ(list->Current().Opacity, 50);
    // A value changed, an anchor moved by the slide, a key point re-anchored,
    // one added and one freed: each shows at the next frame.
    first->SetOpacity(20);
    list->SetTime(500);
    EXPECT_FLOAT_EQ(list->Current().Opacity, 60);
    list->Anchors[koSlideEnd] = 11000;  // the last key point now at 2000
    list->SetTime(500);
    EXPECT_FLOAT_EQ(list->Current().Opacity, 40);
    last->SetAnchor(koSlideBegin, 600);
    list->SetTime(500);
    EXPECT_NEAR(list->Current().Opacity, 20 + 80 * 500 / 600.0f, 1e-3);
    TKeyPoint* middle = At(*list, 400, [](TKeyPoint& k) { k.SetOpacity(0); });
    list->SetTime(500);
    EXPECT_NEAR(list->Current().Opacity, 50, 1e-3);
    Free(middle);
    list->SetTime(300);
    EXPECT_NEAR(list->Current().Opacity, 60, 1e-3);
}
