#include "KivLib/kivScreenGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

constexpr int32_t Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Min = std::numeric_limits<int32_t>::min();

TEST(CenterInArea, CentresTheSizeAndTruncatesTowardZero)
{
    struct TCase {
        TRect Area;
        int32_t Width, Height;
        TRect Expected;
    };
    const TCase cases[] = {
        {{0, 0, 1920, 1040}, 800, 600, {560, 220, 1360, 820}},
        // Odd room: the half is truncated.
        {{0, 0, 101, 51}, 10, 10, {45, 20, 55, 30}},
        // A work area that does not start at the origin (a task bar on the
        // left or top), and one on a monitor left of the primary.
        {{60, 30, 1280, 1024}, 200, 100, {570, 477, 770, 577}},
        {{-1920, 0, 0, 1080}, 1000, 500, {-1460, 290, -460, 790}},
        // Larger than the area: it sticks out on both sides, the odd excess
        // truncated toward zero (-1 / 2 is 0, not -1).
        {{0, 0, 1280, 1024}, 1281, 2000, {0, -488, 1281, 1512}},
        {{0, 0, 1280, 1024}, 1283, 1024, {-1, 0, 1282, 1024}},
        // An empty work area (the system gave none) centres at its corner.
        {{0, 0, 0, 0}, 800, 600, {-400, -300, 400, 300}},
        // A negative size follows the formula.
        {{0, 0, 100, 100}, -20, 0, {60, 50, 40, 50}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CenterInArea(c.Area, c.Width, c.Height), c.Expected)
            << c.Area.Left << "," << c.Area.Top << "," << c.Area.Right << "," << c.Area.Bottom << " " << c.Width
            << "x" << c.Height;
}

TEST(CenterInArea, ExtremeSizesAndAreasStayInTheIntegerRange)
{
    // Under the sanitizers any 32-bit overflow on the way would fail here. A
    // corner that leaves the range is cut to it; the opposite corner is
    // computed from the uncut one.
    EXPECT_EQ(CenterInArea({0, 0, 1280, 1024}, Max, Max), (TRect{-1073741183, -1073741311, 1073742464, 1073742336}));
    EXPECT_EQ(CenterInArea({Min, Min, Max, Max}, Max, Max), (TRect{-1073741824, -1073741824, 1073741823, 1073741823}));
    EXPECT_EQ(CenterInArea({Max - 10, 0, Max, 10}, Min, 0), (TRect{Max, 5, 1073741818, 5}));
    EXPECT_EQ(CenterInArea({Min, Min, Min + 10, Min + 10}, Max, 2), (TRect{Min, Min + 4, -1073741819, Min + 6}));
}

TEST(UniteMonitorRect, MakesTheDesktopOfTheMonitors)
{
    struct TCase {
        const char* Name;
        TRect Running, Monitor, Expected;
    };
    const TCase cases[] = {
        {"side by side", {0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {0, 0, 3200, 1080}},
        {"left of the primary and higher", {0, 0, 1280, 1024}, {-1024, -200, 0, 568}, {-1024, -200, 1280, 1024}},
        {"inside", {0, 0, 1280, 1024}, {10, 10, 20, 20}, {0, 0, 1280, 1024}},
        {"apart", {0, 0, 100, 100}, {500, 600, 700, 800}, {0, 0, 700, 800}},
        {"empty monitor adds nothing", {0, 0, 100, 100}, {-50, -50, -50, 300}, {0, 0, 100, 100}},
        {"inverted monitor adds nothing", {0, 0, 100, 100}, {300, 300, 200, 200}, {0, 0, 100, 100}},
        {"empty running takes the monitor", {5, 5, 5, 5}, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}},
        {"both empty", {}, {7, 7, 7, 9}, {}},
    };
    for (const TCase& c : cases) {
        TRect running = c.Running;
        UniteMonitorRect(running, c.Monitor);
        EXPECT_EQ(running, c.Expected) << c.Name;
    }
}

TEST(UniteMonitorRect, TwoMonitorsInEitherOrder)
{
    const TRect a{0, 0, 1920, 1080};
    const TRect b{1920, 0, 3200, 1024};
    TRect ab;
    UniteMonitorRect(ab, a);
    UniteMonitorRect(ab, b);
    TRect ba;
    UniteMonitorRect(ba, b);
    UniteMonitorRect(ba, a);
    EXPECT_EQ(ab, (TRect{0, 0, 3200, 1080}));
    EXPECT_EQ(ba, ab);
}

TEST(LimitMonitorRect, LimitsByTheClipRectangleAndTheDeviceContext)
{
    const TRect screen{0, 0, 1280, 1024};
    struct TCase {
        const char* Name;
        std::optional<TRect> ClipBox;
        TPoint Origin;
        std::optional<TRect> Clip;
        std::optional<TRect> Expected;  // none: no monitor reported
    };
    const TCase cases[] = {
        {"nothing limits", {}, {}, {}, screen},
        {"clip inside", {}, {}, TRect{100, 200, 300, 400}, TRect{100, 200, 300, 400}},
        {"clip over the edge", {}, {}, TRect{1200, -50, 1400, 50}, TRect{1200, 0, 1280, 50}},
        {"clip right of the screen", {}, {}, TRect{1280, 0, 1400, 100}, {}},
        {"clip far outside", {}, {}, TRect{-5000, -5000, -4000, -4000}, {}},
        {"empty clip", {}, {}, TRect{10, 10, 10, 500}, {}},
        {"context over the whole screen", TRect{0, 0, 1280, 1024}, {}, {}, screen},
        // A window's context at (100, 50): the monitor in its coordinates.
        {"context of a window", TRect{0, 0, 400, 300}, {100, 50}, {}, TRect{0, 0, 400, 300}},
        {"window partly off the screen", TRect{0, 0, 400, 300}, {1000, 900}, {}, TRect{0, 0, 280, 124}},
        {"window left of the screen", TRect{0, 0, 400, 300}, {-300, 0}, {}, TRect{300, 0, 400, 300}},
        {"window off the screen", TRect{0, 0, 400, 300}, {2000, 0}, {}, {}},
        {"context and clip", TRect{0, 0, 400, 300}, {100, 50}, TRect{350, 250, 500, 500}, TRect{350, 250, 400, 300}},
        {"context and clip apart", TRect{0, 0, 400, 300}, {100, 50}, TRect{500, 0, 600, 100}, {}},
        {"extreme origin", TRect{0, 0, 400, 300}, {Min, Max}, {}, {}},
    };
    for (const TCase& c : cases) {
        TRect monitor = screen;
        const bool left = LimitMonitorRect(monitor, c.ClipBox ? &*c.ClipBox : nullptr, c.Origin,
                                           c.Clip ? &*c.Clip : nullptr);
        EXPECT_EQ(left, c.Expected.has_value()) << c.Name;
        EXPECT_EQ(monitor, c.Expected.value_or(screen)) << c.Name;
    }
}

}  // namespace
