// The display monitors, the screen's size, work area and DPI, and the
// multi-monitor functions with their one-monitor emulation.
//
// Multi-monitor functions: every monitor call of the library goes through
// EnumDisplayMonitorsProc and GetMonitorInfoProc. The unit's start
// (InitMultiMonStubs) points both at their emulations; the first call of an
// emulation looks the real function up in user32 (once per function, the
// looked-up flag records it), stores what it found, or itself when nothing,
// in its variable and answers through it. A system without the functions
// then sees one monitor, like the compatibility stubs of the SDK's
// multimon.h: the primary monitor EmulatedMonitorHandle covering (0, 0,
// SM_CXSCREEN, SM_CYSCREEN), with the system's work area.
//
// TScreen: one global (GetScreen, made on the first call, freed when the
// unit ends) owning the list of TDisplayMonitor in enumeration order,
// numbered from 0. Refresh enumerates again; monitor objects taken before
// are gone then.
//
// Threads: the main thread. The procedure variables and the looked-up flags
// are atomic, so that a monitor call elsewhere never sees a torn value: the
// lookup runs once, and a call that meets it half done answers through the
// emulation.
// Raises: nothing of its own; a failed system call gives the documented
// default answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "../zuTypes.h"

class TList;

// ---- multi-monitor functions ------------------------------------------------------

using TEnumDisplayMonitorsProc = BOOL(WINAPI*)(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
using TGetMonitorInfoProc = BOOL(WINAPI*)(HMONITOR monitor, LPMONITORINFO info);

constexpr const char* MultiMonUser32Name = "USER32.DLL";
constexpr const char* EnumDisplayMonitorsEntry = "EnumDisplayMonitors";
constexpr const char* GetMonitorInfoEntry = "GetMonitorInfoA";
// The one monitor of the emulation.
const HMONITOR EmulatedMonitorHandle = reinterpret_cast<HMONITOR>(uintptr_t(0x12340042));
constexpr const char* EmulatedMonitorDeviceName = "DISPLAY";
// The info sizes: MONITORINFO and MONITORINFOEXA.
constexpr DWORD MonitorInfoSize = 40;
constexpr DWORD MonitorInfoExMinSize = 72;
constexpr DWORD MonitorInfoPrimaryFlag = 1;  // MONITORINFOF_PRIMARY

extern std::atomic<TEnumDisplayMonitorsProc> EnumDisplayMonitorsProc;
extern std::atomic<TGetMonitorInfoProc> GetMonitorInfoProc;
// Whether the emulation has looked the real function up.
extern std::atomic<bool> EnumDisplayMonitorsLookedUp;
extern std::atomic<bool> GetMonitorInfoLookedUp;
// user32, taken by InitMultiMonStubs (not loaded: it is always there).
extern HMODULE MultiMonUser32;

// The unit's start: user32's handle, both variables at their emulations,
// nothing looked up yet. Calling it again starts over.
void InitMultiMonStubs();
// The function of the name in user32; nil when there is none.
FARPROC LoadMultiMonProc(const char* name);

// No callback: false. Else one monitor, EmulatedMonitorHandle, with the
// screen's rectangle limited by the device context and the clip rectangle
// (see LimitMonitorRect): the callback's answer, or true without a callback
// when nothing is left; false when the context's clip box cannot be read.
BOOL WINAPI EmulatedEnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);
// Only for EmulatedMonitorHandle, an info of at least MonitorInfoSize bytes
// and a work area the system gives: the screen's rectangle, the work area,
// the primary flag and, for an info of at least MonitorInfoExMinSize bytes,
// the device name "DISPLAY"; true. Otherwise false.
BOOL WINAPI EmulatedGetMonitorInfo(HMONITOR monitor, LPMONITORINFO info);

// ---- monitors and the screen ---------------------------------------------------------

// The monitor's rectangle in desktop coordinates; (0, 0, 0, 0) when the
// system cannot tell (not a monitor, the call failed).
void GetMonitorRectOf(HMONITOR monitor, TRect& rect);
// Bits per pixel of a device context made for "DISPLAY"; 0 when none can be
// made.
int32_t GetScreenColorDepth();

class TDisplayMonitor : public TCommonObject {
public:
    TDisplayMonitor(HMONITOR handle, int32_t monitorNum) : FHandle(handle), FMonitorNum(monitorNum) {}

    // GetMonitorRectOf.
    void GetBounds(TRect& rect) const;
    // The primary flag; false when the call fails.
    bool IsPrimary() const;

    HMONITOR Handle() const { return FHandle; }
    // Its place in the screen's list, from 0.
    int32_t MonitorNum() const { return FMonitorNum; }

private:
    HMONITOR FHandle;
    int32_t FMonitorNum;
};

class TScreen : public TCommonObject {
public:
    // Enumerates the monitors.
    TScreen();
    // The monitors, then the list.
    void Dispose() override;

    // Frees the monitors and enumerates them again (no device context, no
    // clip rectangle); the list stays empty when the enumeration fails.
    void Refresh();
    int32_t GetMonitorCount() const;
    // Nil outside the list.
    TDisplayMonitor* GetMonitor(int32_t index) const;
    // SM_CXSCREEN and SM_CYSCREEN: the primary monitor's size.
    void GetSize(int32_t& width, int32_t& height) const;
    // SPI_GETWORKAREA; (0, 0, 0, 0) when the system does not give it.
    void GetWorkArea(TRect& rect) const;
    // CenterInArea of the work area.
    void CenterInWorkArea(int32_t width, int32_t height, TRect& rect) const;
    // The union of the monitors' rectangles as the enumeration reports them;
    // when the enumeration fails, the desktop window's rectangle; when that
    // fails too, (0, 0, 0, 0).
    void GetDesktopRect(TRect& rect) const;
    // LOGPIXELSX and LOGPIXELSY of the screen's device context (0 without
    // one).
    void GetDPI(int32_t& horizontal, int32_t& vertical) const;

private:
    // The enumeration's callback: appends a monitor numbered by the count.
    static BOOL CALLBACK AddMonitorProc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);
    // The desktop rectangle's callback: unites the monitor's rectangle.
    static BOOL CALLBACK UniteMonitorRectProc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

    TList* FMonitors = nullptr;
};

// The global screen, made on the first call.
TScreen* GetScreen();
