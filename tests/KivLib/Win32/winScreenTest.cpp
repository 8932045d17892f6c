/*
 * Checks the monitor list, desktop rectangle, work area, DPI and colour depth that TScreen
 * reports, together with the one-monitor emulation that can stand behind it. The multi-monitor
 * calls go through global function pointers, each with a looked-up flag, so a test chooses the
 * real functions, the emulation or the fakes by changing those globals. TMultiMonState saves them
 * when it is made and puts them back when it goes, so it has to exist before a test touches them.
 * A TScreen takes its monitors from whatever the pointers lead to when it is made or refreshed,
 * which is why the pointers are set first.
 */
#include "KivLib/Win32/winScreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KivLib/kivScreenGeometry.h"
#include "KivLib/zuScreenGate.h"

namespace {

// The virtual display the tests run on (Xvfb, one screen).
constexpr int32_t DisplayWidth = 1280;
// Expected bounds below are spelled with these two sizes, so a display of another size fails the
// tests even where the screen code is right.
constexpr int32_t DisplayHeight = 1024;

// Converts each LONG explicitly, since a braced TRect refuses narrowing, and gives both sides of a
// comparison the same type.
TRect RectOf(const RECT& r)
{
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

// Asks the system afresh at each call, so the expectations follow the display's real work area and
// assume no task bar size. A failed query is reported but does not stop the caller, which then
// gets an empty rectangle.
TRect SystemWorkArea()
{
    RECT r = {};
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
    return RectOf(r);
}

// Puts the multi-monitor variables back as they were when it goes.
class TMultiMonState {
public:
    // Runs also when an ASSERT leaves the test early, so a failed test does not hand its pointers
    // to the next one.
    ~TMultiMonState()
    {
        EnumDisplayMonitorsProc = FEnum;
        GetMonitorInfoProc = FInfo;
        EnumDisplayMonitorsLookedUp = FEnumLookedUp;
        GetMonitorInfoLookedUp = FInfoLookedUp;
    }
    // A system without the multi-monitor functions: both looked up, nothing
    // found.
    void ForceEmulation()
    {
        // The flags matter as much as the pointers: with a flag still false, the emulation would
        // look up the real function on its first call and put it in its own place.
        EnumDisplayMonitorsLookedUp = true;
        GetMonitorInfoLookedUp = true;
        EnumDisplayMonitorsProc = EmulatedEnumDisplayMonitors;
        GetMonitorInfoProc = EmulatedGetMonitorInfo;
    }

private:
    // These initialisers run at construction and are the whole act of saving. An object made after
    // a pointer was changed would restore the changed value.
    TEnumDisplayMonitorsProc FEnum = EnumDisplayMonitorsProc;
    TGetMonitorInfoProc FInfo = GetMonitorInfoProc;
    bool FEnumLookedUp = EnumDisplayMonitorsLookedUp;
    bool FInfoLookedUp = GetMonitorInfoLookedUp;
};

// What an enumeration's callback was given.
struct TSeenMonitor {
    HMONITOR Monitor;
    HDC Dc;
    // A copy, because the rectangle the callback points at may be gone after the call, as the fake
    // enumeration's local one is.
    TRect Rect;
    LPARAM Data;
};

// The data argument carries the address of the caller's vector, which must outlive the
// enumeration. The TRUE answer asks for the next monitor.
BOOL CALLBACK NoteMonitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data)
{
    auto* seen = reinterpret_cast<std::vector<TSeenMonitor>*>(data);
    seen->push_back({monitor, dc, RectOf(*rect), data});
    return TRUE;
}

// Refuses to go on at the first monitor, to show what the enumeration makes of a callback's FALSE.
BOOL CALLBACK StopAtOnce(HMONITOR, HDC, LPRECT, LPARAM)
{
    return FALSE;
}

// ---- fake monitors ------------------------------------------------------------------------

struct TFakeMonitor {
    TRect Bounds;
    bool Primary;
};
// Read by both fake functions at each call, so changing the list takes effect at the next
// enumeration or info query. The index in this vector decides the handle.
std::vector<TFakeMonitor> FakeMonitors;
bool FakeEnumerationFails = false;

// Turns an index into a distinct handle value that is compared and never dereferenced: index 0
// gives 0x5000, index 1 gives 0x5001. The numbers match no real monitor the tests expect.
HMONITOR FakeHandle(size_t index)
{
    return reinterpret_cast<HMONITOR>(uintptr_t(0x5000 + index));
}

// Reports the fake monitors in vector order and ignores the clip rectangle. A callback that stops
// early still leaves the result TRUE; FALSE comes only from FakeEnumerationFails, and then before
// the first callback.
BOOL WINAPI FakeEnumDisplayMonitors(HDC dc, LPCRECT, MONITORENUMPROC callback, LPARAM data)
{
    if (FakeEnumerationFails)
        return FALSE;
    for (size_t i = 0; i < FakeMonitors.size(); ++i) {
        const TRect& b = FakeMonitors[i].Bounds;
        RECT r = {b.Left, b.Top, b.Right, b.Bottom};
        if (!callback(FakeHandle(i), dc, &r, data))
            break;
    }
    return TRUE;
}

// Finds the monitor by recomputing each index's handle. Work area and bounds are the same here,
// and an unknown handle gives FALSE with the info left untouched.
BOOL WINAPI FakeGetMonitorInfo(HMONITOR monitor, LPMONITORINFO info)
{
    for (size_t i = 0; i < FakeMonitors.size(); ++i) {
        if (FakeHandle(i) != monitor)
            continue;
        const TRect& b = FakeMonitors[i].Bounds;
        info->rcMonitor = {b.Left, b.Top, b.Right, b.Bottom};
        info->rcWork = info->rcMonitor;
        info->dwFlags = FakeMonitors[i].Primary ? MONITORINFOF_PRIMARY : 0;
        return TRUE;
    }
    return FALSE;
}

// ---- the real single monitor --------------------------------------------------------------

TEST(Screen, ListsTheOneMonitorOfTheDisplay)
{
    // The calls below may resolve the pointers for the first time, which changes the globals even
    // though the test sets none of them itself.
    TMultiMonState state;
    TScreen* screen = GetScreen();
    EXPECT_EQ(GetScreen(), screen);
    // The shared screen may have been made earlier, so its list is taken again under the present
    // pointers.
    screen->Refresh();
    ASSERT_EQ(screen->GetMonitorCount(), 1);
    TDisplayMonitor* monitor = screen->GetMonitor(0);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->MonitorNum(), 0);
    // The system names the primary monitor independently through the point (0, 0), which lies on
    // it.
    EXPECT_EQ(monitor->Handle(), MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
    EXPECT_TRUE(monitor->IsPrimary());
    TRect bounds;
    monitor->GetBounds(bounds);
    EXPECT_EQ(bounds, (TRect{0, 0, DisplayWidth, DisplayHeight}));

    int32_t width = 0, height = 0;
    screen->GetSize(width, height);
    EXPECT_EQ(width, DisplayWidth);
    EXPECT_EQ(height, DisplayHeight);
    TRect desktop;
    screen->GetDesktopRect(desktop);
    EXPECT_EQ(desktop, bounds);
    TRect work;
    screen->GetWorkArea(work);
    EXPECT_EQ(work, SystemWorkArea());
    EXPECT_FALSE(RectIsEmpty(work));

    // The emulations found the real functions and stand aside.
    EXPECT_NE(EnumDisplayMonitorsProc.load(), &EmulatedEnumDisplayMonitors);
    EXPECT_NE(GetMonitorInfoProc.load(), &EmulatedGetMonitorInfo);
}

TEST(Screen, PortableCodeLearnsThePrimaryScreensSizeThroughTheScreenGate)
{
    int32_t width = 0, height = 0;
    ScreenGate().PrimaryScreenSize(width, height);
    EXPECT_EQ(width, DisplayWidth);
    EXPECT_EQ(height, DisplayHeight);
}

TEST(Screen, TheEmulationsLookTheRealFunctionsUpOnTheirFirstCall)
{
    TMultiMonState state;
    // Puts both pointers back on the emulations and both flags back to false, whatever earlier
    // tests had resolved.
    InitMultiMonStubs();
    EXPECT_EQ(MultiMonUser32, GetModuleHandleW(L"user32.dll"));
    EXPECT_EQ(EnumDisplayMonitorsProc.load(), &EmulatedEnumDisplayMonitors);
    EXPECT_EQ(GetMonitorInfoProc.load(), &EmulatedGetMonitorInfo);

    std::vector<TSeenMonitor> seen;
    // The pointer loaded here is still the emulation. It looks the real function up, stores it in
    // the global and passes this same call on, so the callback already sees the real monitor.
    EXPECT_TRUE(EnumDisplayMonitorsProc.load()(nullptr, nullptr, NoteMonitor, LPARAM(&seen)));
    EXPECT_TRUE(EnumDisplayMonitorsLookedUp);
    // The two pointers have different function types, so they are compared as plain addresses.
    EXPECT_EQ(reinterpret_cast<void*>(EnumDisplayMonitorsProc.load()),
              reinterpret_cast<void*>(GetProcAddress(MultiMonUser32, "EnumDisplayMonitors")));
    ASSERT_EQ(seen.size(), 1u);
    // The real monitor's handle, not the emulation's.
    EXPECT_NE(seen[0].Monitor, EmulatedMonitorHandle);
    EXPECT_EQ(seen[0].Rect, (TRect{0, 0, DisplayWidth, DisplayHeight}));

    // The other one is still unresolved until its own first call.
    EXPECT_FALSE(GetMonitorInfoLookedUp);
    TRect bounds;
    GetMonitorRectOf(seen[0].Monitor, bounds);
    EXPECT_TRUE(GetMonitorInfoLookedUp);
    // The ANSI entry is the one bound, in keeping with the MONITORINFOEXA the emulation fills.
    EXPECT_EQ(reinterpret_cast<void*>(GetMonitorInfoProc.load()),
              reinterpret_cast<void*>(GetProcAddress(MultiMonUser32, "GetMonitorInfoA")));
    EXPECT_EQ(bounds, seen[0].Rect);
}

TEST(Screen, WrongMonitorsAndIndexesGiveTheDefaults)
{
    TMultiMonState state;
    TScreen* screen = GetScreen();
    // With one monitor the count itself is the first index past the end; the others lie below zero
    // or far beyond.
    for (int32_t index : {-1, screen->GetMonitorCount(), 1000, INT32_MIN})
        EXPECT_EQ(screen->GetMonitor(index), nullptr) << index;
    for (HMONITOR bogus : {HMONITOR(nullptr), EmulatedMonitorHandle, FakeHandle(7)}) {
        // Starts from values other than zero, so the comparison proves that the rectangle was
        // cleared and not merely left alone.
        TRect bounds{1, 2, 3, 4};
        GetMonitorRectOf(bogus, bounds);
        EXPECT_EQ(bounds, TRect{});
        TDisplayMonitor monitor(bogus, 3);
        EXPECT_FALSE(monitor.IsPrimary());
    }
}

TEST(Screen, CentresInTheWorkArea)
{
    const TRect work = SystemWorkArea();
    struct TCase {
        int32_t Width, Height;
    };
    // Fits, the whole area, larger than every monitor, nothing.
    for (TCase c : {TCase{800, 600}, TCase{work.Right - work.Left, work.Bottom - work.Top}, TCase{5000, 3000},
                    TCase{0, 0}}) {
        TRect r;
        GetScreen()->CenterInWorkArea(c.Width, c.Height, r);
        // The portable CenterInArea gives the expected place, so this checks that the screen hands
        // it the system's work area. The two size checks after it show that a window too large for
        // the area is moved but not shrunk.
        EXPECT_EQ(r, CenterInArea(work, c.Width, c.Height)) << c.Width << "x" << c.Height;
        EXPECT_EQ(r.Right - r.Left, c.Width);
        EXPECT_EQ(r.Bottom - r.Top, c.Height);
    }
    TRect whole;
    GetScreen()->CenterInWorkArea(work.Right - work.Left, work.Bottom - work.Top, whole);
    // A window of exactly the area's size has no margin left to split, so it must land on the area
    // itself.
    EXPECT_EQ(whole, work);
}

TEST(Screen, DpiAndColourDepthOfTheDisplay)
{
    int32_t horizontal = 0, vertical = 0;
    GetScreen()->GetDPI(horizontal, vertical);
    // A null window gives the context of the whole screen. The values are read first and the
    // context released before the remaining checks.
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(horizontal, GetDeviceCaps(dc, LOGPIXELSX));
    EXPECT_EQ(vertical, GetDeviceCaps(dc, LOGPIXELSY));
    const int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    EXPECT_GT(horizontal, 0);
    EXPECT_GT(vertical, 0);
    EXPECT_EQ(GetScreenColorDepth(), bits);
    EXPECT_GE(GetScreenColorDepth(), 24);
}

// ---- the one-monitor emulation --------------------------------------------------------

TEST(ScreenEmulation, ListsOnePrimaryMonitorCoveringTheScreen)
{
    TMultiMonState state;
    state.ForceEmulation();
    // A screen of the test's own, so the shared one never holds emulated monitors. It must be made
    // after ForceEmulation, because it lists its monitors from the pointers.
    TScreen* screen = New<TScreen>();
    ASSERT_EQ(screen->GetMonitorCount(), 1);
    TDisplayMonitor* monitor = screen->GetMonitor(0);
    EXPECT_EQ(monitor->MonitorNum(), 0);
    EXPECT_EQ(monitor->Handle(), EmulatedMonitorHandle);
    EXPECT_TRUE(monitor->IsPrimary());
    TRect bounds;
    monitor->GetBounds(bounds);
    EXPECT_EQ(bounds, (TRect{0, 0, DisplayWidth, DisplayHeight}));
    TRect desktop;
    screen->GetDesktopRect(desktop);
    EXPECT_EQ(desktop, bounds);
    EXPECT_EQ(screen->GetMonitor(1), nullptr);
    Free(screen);
    // Nothing was looked up behind the forced state.
    EXPECT_EQ(EnumDisplayMonitorsProc.load(), &EmulatedEnumDisplayMonitors);
    EXPECT_EQ(GetMonitorInfoProc.load(), &EmulatedGetMonitorInfo);
}

TEST(ScreenEmulation, MonitorInfoByTheInfoSize)
{
    TMultiMonState state;
    state.ForceEmulation();
    const TRect work = SystemWorkArea();
    const RECT screenRect = {0, 0, DisplayWidth, DisplayHeight};

    MONITORINFOEXA info;
    // Fills the structure with a known byte, so a field the emulation skips can be told from one
    // it writes.
    std::memset(&info, 0x5A, sizeof(info));
    // The caller states the structure's size here, and the emulation decides by it whether there
    // is room for the device name.
    info.cbSize = sizeof(MONITORINFOEXA);
    ASSERT_TRUE(EmulatedGetMonitorInfo(EmulatedMonitorHandle, &info));
    EXPECT_EQ(RectOf(info.rcMonitor), RectOf(screenRect));
    EXPECT_EQ(RectOf(info.rcWork), work);
    EXPECT_EQ(info.dwFlags, DWORD(MONITORINFOF_PRIMARY));
    EXPECT_STREQ(info.szDevice, "DISPLAY");

    // The plain info: no device name is written behind it.
    std::memset(&info, 0x5A, sizeof(info));
    info.cbSize = sizeof(MONITORINFO);
    ASSERT_TRUE(EmulatedGetMonitorInfo(EmulatedMonitorHandle, &info));
    EXPECT_EQ(RectOf(info.rcWork), work);
    EXPECT_EQ(info.dwFlags, DWORD(MONITORINFOF_PRIMARY));
    // The fill byte survives, so nothing was written past the size the caller gave.
    EXPECT_EQ(uint8_t(info.szDevice[0]), 0x5A);

    // Between the two sizes: the plain info alone.
    std::memset(&info, 0x5A, sizeof(info));
    // One byte short of the extended size must count as the plain one, since a name written there
    // could overrun the caller's buffer.
    info.cbSize = sizeof(MONITORINFOEXA) - 1;
    ASSERT_TRUE(EmulatedGetMonitorInfo(EmulatedMonitorHandle, &info));
    EXPECT_EQ(uint8_t(info.szDevice[0]), 0x5A);

    // Refused: too small, another monitor, no info.
    info.cbSize = sizeof(MONITORINFO) - 1;
    EXPECT_FALSE(EmulatedGetMonitorInfo(EmulatedMonitorHandle, &info));
    // A good size again, so the refusals that follow can only come from the handle or the missing
    // info.
    info.cbSize = sizeof(MONITORINFOEXA);
    EXPECT_FALSE(EmulatedGetMonitorInfo(FakeHandle(0), &info));
    EXPECT_FALSE(EmulatedGetMonitorInfo(nullptr, &info));
    EXPECT_FALSE(EmulatedGetMonitorInfo(EmulatedMonitorHandle, nullptr));
}

TEST(ScreenEmulation, EnumerationWithoutContextOrClip)
{
    TMultiMonState state;
    state.ForceEmulation();
    std::vector<TSeenMonitor> seen;
    EXPECT_TRUE(EmulatedEnumDisplayMonitors(nullptr, nullptr, NoteMonitor, LPARAM(&seen)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Monitor, EmulatedMonitorHandle);
    EXPECT_EQ(seen[0].Dc, nullptr);
    EXPECT_EQ(seen[0].Rect, (TRect{0, 0, DisplayWidth, DisplayHeight}));
    // The data value reaches the callback unchanged, which NoteMonitor relies on to find its
    // vector.
    EXPECT_EQ(seen[0].Data, LPARAM(&seen));

    // The callback's answer is the enumeration's; without one it fails.
    EXPECT_FALSE(EmulatedEnumDisplayMonitors(nullptr, nullptr, StopAtOnce, 0));
    EXPECT_FALSE(EmulatedEnumDisplayMonitors(nullptr, nullptr, nullptr, 0));
}

TEST(ScreenEmulation, ClipRectanglesInsideAndOutsideTheScreen)
{
    TMultiMonState state;
    state.ForceEmulation();
    struct TCase {
        RECT Clip;
        bool Reported;
        TRect Expected;
    };
    // Right and bottom edges lie outside a rectangle. {1200, 1000, 1400, 1100} is cut to end at
    // 1280 and 1024, while {-100, -100, 0, 0} and the one starting at x = 1280 only touch the
    // screen and share no pixel with it.
    const TCase cases[] = {
        {{100, 100, 300, 200}, true, {100, 100, 300, 200}},
        {{1200, 1000, 1400, 1100}, true, {1200, 1000, DisplayWidth, DisplayHeight}},
        {{-100, -100, 0, 0}, false, {}},
        {{DisplayWidth, 0, DisplayWidth + 100, 100}, false, {}},
        {{-5000, 2000, -4000, 3000}, false, {}},
    };
    for (const TCase& c : cases) {
        std::vector<TSeenMonitor> seen;
        // Nothing left is no failure: the enumeration succeeds without a call.
        EXPECT_TRUE(EmulatedEnumDisplayMonitors(nullptr, &c.Clip, NoteMonitor, LPARAM(&seen)));
        ASSERT_EQ(seen.size(), c.Reported ? 1u : 0u) << c.Clip.left << "," << c.Clip.top;
        if (c.Reported) {
            EXPECT_EQ(seen[0].Rect, c.Expected);
        }
    }
}

TEST(ScreenEmulation, DeviceContextsLimitTheMonitor)
{
    TMultiMonState state;
    state.ForceEmulation();
    // A context for the whole display, with no clip region yet, so the first enumeration reports
    // the full screen.
    HDC dc = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    std::vector<TSeenMonitor> seen;
    EXPECT_TRUE(EmulatedEnumDisplayMonitors(dc, nullptr, NoteMonitor, LPARAM(&seen)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Dc, dc);
    EXPECT_EQ(seen[0].Rect, (TRect{0, 0, DisplayWidth, DisplayHeight}));

    seen.clear();
    IntersectClipRect(dc, 100, 200, 500, 600);
    const RECT clip = {400, 0, 2000, 300};
    EXPECT_TRUE(EmulatedEnumDisplayMonitors(dc, &clip, NoteMonitor, LPARAM(&seen)));
    ASSERT_EQ(seen.size(), 1u);
    // The reported part is the overlap of screen, clip box and clip rectangle: {100, 200, 500,
    // 600} with {400, 0, 2000, 300} leaves {400, 200, 500, 300}.
    EXPECT_EQ(seen[0].Rect, (TRect{400, 200, 500, 300}));

    // A clip rectangle apart from the clip box, then an empty clip region.
    seen.clear();
    // Ends at 50, while the clip box starts at 100 and 200, so the two do not meet.
    const RECT apart = {0, 0, 50, 50};
    EXPECT_TRUE(EmulatedEnumDisplayMonitors(dc, &apart, NoteMonitor, LPARAM(&seen)));
    IntersectClipRect(dc, 0, 0, 0, 0);
    EXPECT_TRUE(EmulatedEnumDisplayMonitors(dc, nullptr, NoteMonitor, LPARAM(&seen)));
    // The list is not cleared between the two calls, so this one check covers both: each succeeded
    // without calling back.
    EXPECT_TRUE(seen.empty());
    DeleteDC(dc);
}

// ---- fake monitors ---------------------------------------------------------------------------

class ScreenFakeMonitors : public testing::Test {
protected:
    void SetUp() override
    {
        FakeEnumerationFails = false;
        // The fakes take the place of the emulations, so the looked-up flags play no part and can
        // stay as they are.
        EnumDisplayMonitorsProc = FakeEnumDisplayMonitors;
        GetMonitorInfoProc = FakeGetMonitorInfo;
    }
    void TearDown() override
    {
        // The list is global and would otherwise carry over into the next test.
        FakeMonitors.clear();
        FakeEnumerationFails = false;
    }
    // Constructed before SetUp and destroyed after TearDown, so it saves the pointers before the
    // fakes go in and restores them last.
    TMultiMonState State;
};

TEST_F(ScreenFakeMonitors, TwoMonitorsSideBySide)
{
    // The second monitor is the primary one and does not start at the origin, so the flag has to
    // come from the monitor info and not from index or position.
    FakeMonitors = {{{0, 0, 1920, 1080}, false}, {{1920, 0, 3200, 1024}, true}};
    TScreen* screen = New<TScreen>();
    ASSERT_EQ(screen->GetMonitorCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        TDisplayMonitor* monitor = screen->GetMonitor(i);
        EXPECT_EQ(monitor->MonitorNum(), i);
        EXPECT_EQ(monitor->Handle(), FakeHandle(size_t(i)));
        EXPECT_EQ(monitor->IsPrimary(), i == 1);
        TRect bounds;
        monitor->GetBounds(bounds);
        EXPECT_EQ(bounds, FakeMonitors[size_t(i)].Bounds);
    }
    TRect desktop;
    screen->GetDesktopRect(desktop);
    // The union of both: the right edge 3200 comes from the second monitor, the bottom 1080 from
    // the taller first one.
    EXPECT_EQ(desktop, (TRect{0, 0, 3200, 1080}));

    // Refresh takes the monitors as they are now.
    FakeMonitors.push_back({{-1024, 100, 0, 868}, false});
    screen->Refresh();
    EXPECT_EQ(screen->GetMonitorCount(), 3);
    EXPECT_EQ(screen->GetMonitor(2)->MonitorNum(), 2);
    screen->GetDesktopRect(desktop);
    // The new monitor lies left of the origin, so the union starts at -1024. Its bottom, 868, is
    // above 1080 and changes nothing.
    EXPECT_EQ(desktop, (TRect{-1024, 0, 3200, 1080}));
    Free(screen);
}

TEST_F(ScreenFakeMonitors, AFailedEnumerationFallsBackToTheDesktopWindow)
{
    FakeMonitors = {{{0, 0, 1920, 1080}, true}};
    // The list is not empty, so a count of zero can only come from the failed enumeration.
    FakeEnumerationFails = true;
    TScreen* screen = New<TScreen>();
    EXPECT_EQ(screen->GetMonitorCount(), 0);
    EXPECT_EQ(screen->GetMonitor(0), nullptr);
    TRect desktop;
    screen->GetDesktopRect(desktop);
    RECT window = {};
    GetWindowRect(GetDesktopWindow(), &window);
    EXPECT_EQ(desktop, RectOf(window));
    EXPECT_EQ(desktop, (TRect{0, 0, DisplayWidth, DisplayHeight}));
    Free(screen);
}

TEST_F(ScreenFakeMonitors, MonitorsWithEmptyRectanglesAddNothingToTheDesktop)
{
    // The first is a point at the origin and the third has no width. Taken into the union, they
    // would pull its left and top to 0 and its right and bottom to 5000 and 6000.
    FakeMonitors = {{{0, 0, 0, 0}, false}, {{100, 100, 900, 700}, true}, {{5000, 5000, 5000, 6000}, false}};
    TScreen* screen = New<TScreen>();
    EXPECT_EQ(screen->GetMonitorCount(), 3);
    TRect desktop;
    screen->GetDesktopRect(desktop);
    EXPECT_EQ(desktop, (TRect{100, 100, 900, 700}));
    Free(screen);
}

}  // namespace
