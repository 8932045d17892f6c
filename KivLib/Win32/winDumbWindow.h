// TDumbWindow: a hidden pop-up tool window made on demand, which device
// objects (Direct3D, DirectSound) use as their focus or cooperative window.
//
// The window (class DumbWindowClassName, registered on first use and kept
// for the life of the process): style WS_POPUP, extended style
// WS_EX_TOOLWINDOW, no text, no owner, position and size 0, never shown.
// The class procedure serves only a window's first message: it binds the
// window to the object being made and puts the object's thunk in as the
// window procedure, so that every message reaches MainWndProc, which hands
// it to the virtual WndProc; descendants override WndProc and call the
// inherited one for what they leave (DefWindowProc).
//
// Ownership: the object owns its window (from HandleNeeded or SetBounds
// until DestroyHandle, Dispose or the window's WM_DESTROY) and its thunk
// (until Dispose); a window destroyed from outside is made again by the next
// HandleNeeded.
// Threads: the main thread.
// Raises: the check "Assertion failure" (EAbort) when the class cannot be
// registered or the window cannot be made. An exception of WndProc does not
// cross the system's frames: MainWndProc shows it (through the
// application when there is one) and answers the message's result so far.
#pragma once

#include <windows.h>

#include "../zuTypes.h"
#include "winWndAPI.h"

constexpr const char16_t* DumbWindowClassName = u"TDumbWindow";
constexpr DWORD DumbWindowStyle = WS_POPUP;           // 0x80000000
constexpr DWORD DumbWindowExStyle = WS_EX_TOOLWINDOW;  // 0x80
constexpr UINT DumbWindowPosFlags = SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER;

class TDumbWindow : public TCommonObject {
public:
    // DestroyHandle, then the thunk goes.
    void Dispose() override;

    // The message's answer goes into its Result; the base stores
    // DefWindowProc's.
    virtual void WndProc(TWndMessage& message);

    // Makes the window when there is none.
    void HandleNeeded();
    // HandleNeeded, then moves and sizes the window, keeping it hidden,
    // inactive and where it is in the z-order, without redrawing.
    void SetBounds(const TRect& rect);
    // Destroys the window when there is one.
    void DestroyHandle();
    // The thunk's target: the message packed for WndProc; the handle is
    // forgotten after WM_DESTROY (and after WM_NCDESTROY, the only end of a
    // window whose creation was refused).
    LRESULT MainWndProc(TWndProcArgs& args);

    // The window; nil while there is none.
    HWND Handle() const { return FHandle; }

private:
    friend LRESULT CALLBACK DumbWindowCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND FHandle = nullptr;
    void* FThunk = nullptr;
    // The window of the message being handled (also after WM_DESTROY, for
    // the messages that follow it).
    HWND FMessageWindow = nullptr;
};

// The class procedure of DumbWindowClassName: see the header. A message
// while no TDumbWindow is being made goes to DefWindowProc.
LRESULT CALLBACK DumbWindowCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the class back when it is registered and no window of it is left;
// true when the class is not registered afterwards. The program never calls
// it (the class lives as long as the process); it lets a test start again
// from an unregistered class.
bool UnregisterDumbWindowClass();
