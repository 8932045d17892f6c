/*
 * Answers questions about monitors, screen size, work area, colour depth and DPI from the Win32
 * API, and stands in for the two multi-monitor functions when user32 lacks them. Monitor calls go
 * through two procedure variables that first point at the emulations; the first call swaps in the
 * real function if one is found. The unit's start must set user32's handle before that first call,
 * because a lookup is not repeated. One shared screen object keeps the monitor list, filled by an
 * enumeration callback, while sizes and rectangles are asked of the system anew on each call.
 */
#include "winScreen.h"

#include <cstring>

#include "../kivLists.h"
#include "../kivScreenGeometry.h"
#include "../zuScreenGate.h"
#include "../zuUnits.h"

std::atomic<TEnumDisplayMonitorsProc> EnumDisplayMonitorsProc{EmulatedEnumDisplayMonitors};
std::atomic<TGetMonitorInfoProc> GetMonitorInfoProc{EmulatedGetMonitorInfo};
std::atomic<bool> EnumDisplayMonitorsLookedUp{false};
std::atomic<bool> GetMonitorInfoLookedUp{false};
HMODULE MultiMonUser32 = nullptr;

namespace {

TScreen* Screen = nullptr;

TRect RectOf(const RECT& r)
{
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

RECT RectOf(const TRect& r)
{
    return {LONG(r.Left), LONG(r.Top), LONG(r.Right), LONG(r.Bottom)};
}

TRect ScreenRect()
{
    return {0, 0, int32_t(GetSystemMetrics(SM_CXSCREEN)), int32_t(GetSystemMetrics(SM_CYSCREEN))};
}

bool SystemWorkArea(TRect& rect)
{
    RECT r = {};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
        return false;
    rect = RectOf(r);
    return true;
}

// The emulation's lookup: on the first call the real function, when user32
// has it, goes into the variable and is the answer; otherwise (and on every
// later call) nil, and the variable names the emulation.
template <class P>
P ResolveOnce(std::atomic<bool>& lookedUp, std::atomic<P>& variable, const char* name, P emulation)
{
    // The exchange lets one caller through to the lookup. A second caller arriving before the
    // variable is stored gets nil and runs the emulation's own body, so it neither waits nor looks
    // up again.
    if (lookedUp.exchange(true))
        return nullptr;
    P found = reinterpret_cast<P>(reinterpret_cast<void*>(LoadMultiMonProc(name)));
    variable = found ? found : emulation;
    return found;
}

// Monitor info of the size, through the procedure variable.
bool QueryMonitorInfo(HMONITOR monitor, DWORD size, MONITORINFOEXA& info)
{
    // The buffer is the larger structure for either size; cbSize tells the callee how much it may
    // fill, so with 40 the device name stays zero.
    std::memset(&info, 0, sizeof(info));
    info.cbSize = size;
    return GetMonitorInfoProc.load()(monitor, &info) != 0;
}

void GatePrimaryScreenSize(int32_t& width, int32_t& height)
{
    GetScreen()->GetSize(width, height);
}

void InitScreenUnit()
{
    InitMultiMonStubs();
    SetScreenGate({.PrimaryScreenSize = GatePrimaryScreenSize});
}

void DoneScreenUnit()
{
    // No later question makes a new screen object.
    SetScreenGate({});
    try {
        FreeAndNil(Screen);
    } catch (...) {
        // The end of the program goes on.
    }
}

TUnitRegistration Unit(TUnitOrder::winScreen, "winScreen", InitScreenUnit, DoneScreenUnit);

}  // namespace

// ---- multi-monitor functions ---------------------------------------------------------

static_assert(sizeof(MONITORINFO) == MonitorInfoSize && sizeof(MONITORINFOEXA) == MonitorInfoExMinSize);

void InitMultiMonStubs()
{
    // GetModuleHandleA adds no reference to the module, so nothing has to be released at the
    // unit's end.
    MultiMonUser32 = GetModuleHandleA(MultiMonUser32Name);
    EnumDisplayMonitorsProc = EmulatedEnumDisplayMonitors;
    GetMonitorInfoProc = EmulatedGetMonitorInfo;
    // Clearing the flags lets the next call look up again, now with the handle set; a lookup made
    // with a nil handle would have settled on the emulation.
    EnumDisplayMonitorsLookedUp = false;
    GetMonitorInfoLookedUp = false;
}

FARPROC LoadMultiMonProc(const char* name)
{
    return MultiMonUser32 ? GetProcAddress(MultiMonUser32, name) : nullptr;
}

BOOL WINAPI EmulatedEnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data)
{
    if (auto real = ResolveOnce(EnumDisplayMonitorsLookedUp, EnumDisplayMonitorsProc, EnumDisplayMonitorsEntry,
                                &EmulatedEnumDisplayMonitors))
        return real(dc, clip, callback, data);
    if (!callback)
        return FALSE;
    TRect monitor = ScreenRect();
    TRect clipBox;
    TPoint origin;
    if (dc) {
        RECT box = {};
        // The clip box comes in the context's logical coordinates while the monitor is in screen
        // coordinates, so the context's origin is fetched as well and passed to LimitMonitorRect.
        const int kind = GetClipBox(dc, &box);
        if (kind == ERROR)
            return FALSE;
        // An empty clip region is a successful enumeration of no monitors, so the callback is not
        // called.
        if (kind == NULLREGION)
            return TRUE;
        POINT org = {};
        GetDCOrgEx(dc, &org);
        clipBox = RectOf(box);
        origin = {int32_t(org.x), int32_t(org.y)};
    }
    TRect clipRect;
    if (clip)
        clipRect = RectOf(*clip);
    if (!LimitMonitorRect(monitor, dc ? &clipBox : nullptr, origin, clip ? &clipRect : nullptr))
        return TRUE;
    RECT r = RectOf(monitor);
    return callback(EmulatedMonitorHandle, dc, &r, data);
}

BOOL WINAPI EmulatedGetMonitorInfo(HMONITOR monitor, LPMONITORINFO info)
{
    if (auto real = ResolveOnce(GetMonitorInfoLookedUp, GetMonitorInfoProc, GetMonitorInfoEntry,
                                &EmulatedGetMonitorInfo))
        return real(monitor, info);
    TRect work;
    // The tests run left to right: info is checked for nil before cbSize is read, and nothing is
    // written to it unless the work area is known.
    if (monitor != EmulatedMonitorHandle || !info || info->cbSize < MonitorInfoSize || !SystemWorkArea(work))
        return FALSE;
    info->rcMonitor = RectOf(ScreenRect());
    info->rcWork = RectOf(work);
    info->dwFlags = MonitorInfoPrimaryFlag;
    // The caller's cbSize decides whether the name may be written: 40 bytes end before szDevice,
    // 72 include its 32 characters. "DISPLAY" fills 7 of them, and the cleared rest terminates it.
    if (info->cbSize >= MonitorInfoExMinSize) {
        auto* ex = reinterpret_cast<MONITORINFOEXA*>(info);
        std::memset(ex->szDevice, 0, sizeof(ex->szDevice));
        std::memcpy(ex->szDevice, EmulatedMonitorDeviceName, std::strlen(EmulatedMonitorDeviceName));
    }
    return TRUE;
}

// ---- monitors ---------------------------------------------------------------------------

void GetMonitorRectOf(HMONITOR monitor, TRect& rect)
{
    MONITORINFOEXA info;
    rect = QueryMonitorInfo(monitor, MonitorInfoExMinSize, info) ? RectOf(info.rcMonitor) : TRect{};
}

int32_t GetScreenColorDepth()
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (!dc)
        return 0;
    const int32_t bits = GetDeviceCaps(dc, BITSPIXEL);
    DeleteDC(dc);
    return bits;
}

void TDisplayMonitor::GetBounds(TRect& rect) const
{
    GetMonitorRectOf(FHandle, rect);
}

bool TDisplayMonitor::IsPrimary() const
{
    // The flags lie in the base part, so the 40-byte size is enough; they are read only after the
    // query succeeded.
    MONITORINFOEXA info;
    return QueryMonitorInfo(FHandle, MonitorInfoSize, info) && (info.dwFlags & MonitorInfoPrimaryFlag) != 0;
}

// ---- the screen ---------------------------------------------------------------------------

TScreen::TScreen()
{
    // The list must exist before Refresh, which empties it and passes it to the callback.
    FMonitors = New<TList>();
    Refresh();
}

void TScreen::Dispose()
{
    if (FMonitors)
        FMonitors->FreeItems();
    FreeAndNil(FMonitors);
    TCommonObject::Dispose();
}

void TScreen::Refresh()
{
    FMonitors->FreeItems();
    EnumDisplayMonitorsProc.load()(nullptr, nullptr, AddMonitorProc, reinterpret_cast<LPARAM>(FMonitors));
}

BOOL CALLBACK TScreen::AddMonitorProc(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto* list = reinterpret_cast<TList*>(data);
    // The count is taken before Add, so it equals the new item's index: with two monitors listed,
    // the third gets number 2.
    auto* item = New<TDisplayMonitor>(monitor, list->Count());
    // A negative result means the list did not take the item, so it is freed here, and FALSE stops
    // the enumeration with the earlier monitors kept.
    if (list->Add(item) < 0) {
        Free(item);
        return FALSE;
    }
    return TRUE;
}

int32_t TScreen::GetMonitorCount() const
{
    return FMonitors->Count();
}

TDisplayMonitor* TScreen::GetMonitor(int32_t index) const
{
    return static_cast<TDisplayMonitor*>(FMonitors->Get(index));
}

void TScreen::GetSize(int32_t& width, int32_t& height) const
{
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
}

void TScreen::GetWorkArea(TRect& rect) const
{
    if (!SystemWorkArea(rect))
        rect = TRect{};
}

void TScreen::CenterInWorkArea(int32_t width, int32_t height, TRect& rect) const
{
    TRect work;
    GetWorkArea(work);
    rect = CenterInArea(work, width, height);
}

BOOL CALLBACK TScreen::UniteMonitorRectProc(HMONITOR, HDC, LPRECT rect, LPARAM data)
{
    if (rect)
        UniteMonitorRect(*reinterpret_cast<TRect*>(data), RectOf(*rect));
    return TRUE;
}

void TScreen::GetDesktopRect(TRect& rect) const
{
    // The union grows in a local, so a failed enumeration leaves no partial result in rect.
    // Monitors at (-1280, 0, 0, 1024) and (0, 0, 1920, 1080) give (-1280, 0, 1920, 1080).
    TRect united;
    if (EnumDisplayMonitorsProc.load()(nullptr, nullptr, UniteMonitorRectProc, reinterpret_cast<LPARAM>(&united))) {
        rect = united;
        return;
    }
    RECT window = {};
    rect = GetWindowRect(GetDesktopWindow(), &window) ? RectOf(window) : TRect{};
}

void TScreen::GetDPI(int32_t& horizontal, int32_t& vertical) const
{
    // A context from GetDC is borrowed and goes back through ReleaseDC, unlike the one
    // GetScreenColorDepth creates and deletes.
    HDC dc = GetDC(nullptr);
    horizontal = GetDeviceCaps(dc, LOGPIXELSX);
    vertical = GetDeviceCaps(dc, LOGPIXELSY);
    if (dc)
        ReleaseDC(nullptr, dc);
}

TScreen* GetScreen()
{
    // The constructor enumerates the monitors, so the first call, which may come through the
    // screen gate, also bears that cost.
    if (!Screen)
        Screen = New<TScreen>();
    return Screen;
}
