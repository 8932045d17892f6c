// The Windows form controller: the window of a TKivForm.
//
// TWinFormController makes its form's window on demand (HandleNeeded: the
// first showing, coordinate query or GetHandle), keeps the window's styles in
// step with the form's values, and reports what the window really did
// (activation, visibility, caption, position, size, z-order, window state,
// capture) to the form as TFormUpdate records. Every window of the class
// "TKivForm" starts in FormCreationProc, which binds it to the controller
// being created (named by a global under the creation lock) by putting the
// controller's window-procedure thunk in its place. From then on MainWndProc
// sees every message: the hook manager's hooks under the controller as owner
// key, then PreHandleMessage (the input decoders, then one handler per
// message), DefWindowProc for what is not handled, PostHandleMessage, and the
// post-hooks. SetWinFormControllers installs the factory that gives every new
// form this controller.
//
// A form closed with the close action 2 is freed from its window's queue
// (WM_KIV_FREEFORM), so the caller of Close returns before the form goes. A
// free that is on its way when the window is made again (a taskbar change)
// is posted to the new window. Closing again while the free is on its way
// posts nothing more.
//
// Ownership: the form owns the controller; the controller owns its window and
// its thunk, both gone when it is freed. FormBackgroundBrush is not owned by
// the unit (the system's brush by default; a program that sets its own keeps
// it for the program's life).
// Threads: the main thread only. The creation lock serialises the use of the
// global that names the controller whose window is being made.
// Raises: EOSError (RaiseLastOSError) when the class cannot be registered or
// the window cannot be made. The check "Assertion failure" (EAbort) for
// Activate, SetCapture, ReleaseCapture, Invalidate and InvalidateRect without
// a window, an unknown border style and an unknown close action. Exceptions
// of hooks, decoders and form handlers inside the window procedure are shown
// by the application (TWinApplication::HandleException) and do not leave it;
// the message still reaches DefWindowProc unless it was marked handled.
#pragma once

#include <windows.h>

#include <cstdint>

#include "../Application2/kivForms.h"
#include "winWndAPI.h"

// ---- the window class and the private message ----------------------------------------

constexpr const char16_t* FormClassName = u"TKivForm";
// CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW.
constexpr UINT FormClassStyle = 0x0B;
constexpr const char16_t* FormIconName = u"MAINICON";

// The background brush of the class: the system's button-face brush from the
// unit's start; a program may replace it before its first form window.
extern HBRUSH FormBackgroundBrush;

// Posted to a form window to free its form from the message loop: the second
// private message (5122), taken when the unit starts.
extern uint32_t WM_KIV_FREEFORM;

// ---- styles ------------------------------------------------------------------------------

// Border styles 0 to 6; 3 is a tool window the user cannot resize.
constexpr uint8_t fbsNone = 0;
constexpr uint8_t fbsToolWindow = 2;
constexpr uint8_t fbsFixedToolWindow = 3;
constexpr uint8_t FormBorderStyleCount = 7;

// The style bits a style change from outside gets from the form's values
// (WM_STYLECHANGING), and the extended ones.
constexpr DWORD FormStyleMask = 0x86CF0000;
constexpr DWORD FormExStyleMask = 0x00010180;

// The window style and extended style of each border style, before the
// additions of ComputeFormStyles.
struct TFormBorderStyleRec {
    DWORD Style;
    DWORD ExStyle;
};
constexpr TFormBorderStyleRec FormBorderStyles[FormBorderStyleCount] = {
    {0x80000000, 0x000},  // 0 WS_POPUP
    {0x06C40000, 0x100},  // 1 WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME, WS_EX_WINDOWEDGE
    {0x06C40000, 0x180},  // 2 the same, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW
    {0x06C40000, 0x180},  // 3 the same, never resized by the user
    {0x80800000, 0x100},  // 4 WS_POPUP | WS_BORDER
    {0x00C00000, 0x100},  // 5 WS_CAPTION
    {0x00C00000, 0x100},  // 6 WS_CAPTION
};

// The styles of a window with these values: the border style's row, plus
// WS_EX_CONTROLPARENT always; WS_EX_TOPMOST for z-order 1; WS_VISIBLE when
// visible; WS_MINIMIZE for window state 1, WS_MAXIMIZE for 2; for the icons
// (those used, see AdjustBorderIcons) with bit 1 WS_SYSMENU, with it
// WS_MINIMIZEBOX for bit 2 and WS_MAXIMIZEBOX for bit 4; WS_EX_CONTEXTHELP
// for bit 8. Another border style fails the check.
void ComputeFormStyles(uint8_t windowState, uint8_t borderStyle, uint8_t borderIcons, DWORD& exStyle,
                       DWORD& style, uint8_t zOrder, bool visible);

// The show kind of a window state: 0 show normal, 1 show minimised, 2 show
// maximised; another state fails the check.
TWndShowKind ShowKindOfWindowState(uint8_t windowState);

// 1 when the window's placement says minimised (show command 2 or 6), 2 when
// maximised (3), else 0.
uint8_t GetFormWindowState(HWND window);

// None for a form with its own taskbar button, else the application window
// (none while there is no application).
HWND GetFormOwnerWindow(TKivForm* form);

// ---- cursors ------------------------------------------------------------------------------

// Cursor indexes run from FormCursorLowest to 0; any other index counts as 0.
constexpr int32_t FormCursorLowest = -23;
constexpr int32_t FormCursorNone = -1;

// The cursor of the index: a system cursor, a cursor resource of the program
// (indexes -14, -15, -23: resources 107, 135, 106), or none for -1 (and for
// a program cursor the program does not have), which hides the pointer.
HCURSOR LoadFormCursor(int32_t index);
// SetCursor of LoadFormCursor.
void SetFormCursor(int32_t index);

// ---- the controllers ----------------------------------------------------------------------

class TCustomWinFormController : public TFormController {
public:
    using TFormController::TFormController;

    // The window exists.
    virtual bool HandleAllocated() = 0;
    // Makes the window when it does not exist.
    virtual void HandleNeeded() = 0;
    // Destroys the window and makes it again from the form's values.
    virtual void RecreateHandle() = 0;
    // HandleNeeded, then the window.
    virtual HWND GetHandle() = 0;
};

class TWinFormController : public TCustomWinFormController {
public:
    explicit TWinFormController(TKivForm* form);
    // Destroys the window, then frees the thunk.
    void Dispose() override;

    // The work area (SPI_GETWORKAREA) less a frame, three quarters of it,
    // centred.
    void GetDefaultBounds(TRect& bounds) override;
    // The window exists and has the capture.
    bool HasCapture() override;
    // These three make the window when needed.
    void ClientToScreen(const TPoint& point, TPoint& screenPoint) override;
    void ScreenToClient(const TPoint& point, TPoint& clientPoint) override;
    void GetClientRect(TRect& rect) override;
    // The setters answer false without a window (the form records the value);
    // the window's messages bring the outcome as updates.
    bool SetBounds(const TRect& bounds) override;
    bool SetCaption(const std::u16string& caption) override;
    // Applies the cursor update itself; sets the cursor at once when the
    // pointer lies over the window's client area. Always true.
    bool SetCursor(int32_t cursor) override;
    // False for the value the form has. Showing makes the window and shows it
    // in the form's window state; hiding needs the window.
    bool SetVisible(bool visible) override;
    // Makes the window again (with or without an owner).
    bool SetShowInTaskbar(bool showInTaskbar) override;
    bool SetZOrder(uint8_t zOrder) override;
    // Only for a window that exists and is visible.
    bool SetWindowState(uint8_t windowState) override;
    // Rewrite the window's styles; the form's event of the kind comes twice:
    // when the value is applied and after the rewrite.
    bool SetBorderStyle(uint8_t borderStyle) override;
    bool SetBorderIcons(uint8_t borderIcons) override;
    void Activate() override;
    // The form's close action (asked starting from 1): 0 nothing, 1 hide, 2
    // free (from the window's queue when there is a window, else at once: the
    // caller must not touch the form then), 3 minimise.
    void Close() override;
    // Takes the capture; the form's FormEvent_Capture when it got it.
    void SetCapture() override;
    // Only when the window has the capture (WM_CAPTURECHANGED announces it).
    void ReleaseCapture() override;
    // Without erasing.
    void Invalidate() override;
    void InvalidateRect(const TRect& rect) override;

    bool HandleAllocated() override;
    void HandleNeeded() override;
    void RecreateHandle() override;
    HWND GetHandle() override;

    // The window procedure of the controller's window (see the header).
    LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The icons a border style uses: the form's for styles 1 to 3, without the
    // maximise box for 5, without minimise and maximise box for 6, none
    // otherwise.
    uint8_t AdjustBorderIcons(uint8_t borderStyle);
    // Posts WM_KIV_FREEFORM to the window and notes the free as on its way.
    void PostFree();
    // Destroys the window when it exists.
    void DestroyHandle();
    // Registers "TKivForm" unless it is registered.
    static void RegisterFormClass();

    // For inspection: the window (nil when none), the thunk, and whether a
    // free is on its way.
    HWND Handle() const { return FHandle; }
    void* Thunk() const { return FThunk; }
    bool FreePending() const { return FFreePending; }

protected:
    // The decoders (mouse through DoMouse, wheel and keys to the form), then
    // the handler of the message. Input messages are never marked handled.
    virtual void PreHandleMessage(HWND window, TWndMessage& message, bool& handled);
    // After DefWindowProc.
    virtual void PostHandleMessage(HWND window, TWndMessage& message);
    // The automatic capture around the form's MouseEvent: a down takes it, an
    // up with no button left releases it.
    virtual void DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action);

private:
    friend LRESULT CALLBACK FormCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The thunk's entry.
    LRESULT ThunkWndProc(TWndProcArgs& args);

    // The pre-handlers, one per message.
    void WMActivate(HWND window);
    void WMSetCursor(TWndMessage& message, bool& handled);
    void WMWindowPosChanged(HWND window);
    void WMStyleChanging(const TWndMessage& message);
    void WMSysCommand(TWndMessage& message, bool& handled);
    void WMSizing(const TWndMessage& message);
    // The post-handlers.
    void PostActivate(const TWndMessage& message);
    void PostSetText(HWND window);
    void PostShowWindow(const TWndMessage& message);
    void PostCancelMode(HWND window);
    void PostNCHitTest(TWndMessage& message);

    // The styles of the form's values.
    void ComputeStylesOfForm(DWORD& exStyle, DWORD& style);
    // Without a window false; else applies the border style or icons update
    // (kind 11 or 12), writes the styles of the form's values into the window
    // and lets the form hear the kind once more afterwards.
    bool Restyle(uint8_t kind, uint8_t value);
    void ApplyFormUpdate(const TFormUpdate& update);

    HWND FHandle = nullptr;
    void* FThunk = nullptr;
    uint8_t FFlags = 0;  // wfcRestyling
    bool FAutoCapture = true;
    bool FFreePending = false;
};

// The class procedure of "TKivForm": binds a new window to the controller
// being created and passes the window's first message to it. A window of the
// class made outside a controller gets DefWindowProc.
LRESULT CALLBACK FormCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Installs the factory that gives every new form a TWinFormController (once;
// a second installation fails the check).
void SetWinFormControllers();

// Unregisters "TKivForm" when it is registered; false when it is not, or
// while a window of the class exists. The unit's end calls it.
bool UnregisterFormClass();
