/*
 * Gives a form a real Win32 window and keeps the two in step. Requests travel down: the form calls
 * a setter, which changes the window if there is one and otherwise answers false. Outcomes travel
 * up: the window's messages pass through MainWndProc, whose handlers turn them into TFormUpdate
 * records for the form. Styles are always computed from the form's current values, so code that
 * changes a style-related value applies the update before it touches the window. InitForms must
 * have run before the first window is made, because HandleNeeded relies on the creation lock.
 */
#include "winForms.h"

#include <exception>
#include <iterator>
#include <limits>

#include "../SysLock.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "winApplication.h"
#include "winHooks.h"
#include "winInput.h"
#include "winStrings.h"
#include "winThunks.h"

HBRUSH FormBackgroundBrush = nullptr;
uint32_t WM_KIV_FREEFORM = 0;

namespace {

// FFlags: set while the controller itself rewrites the window's styles.
constexpr uint8_t wfcRestyling = 0x01;
// The button bits of a shift state.
constexpr TShiftState MouseButtonBits = ssLeft | ssRight | ssMiddle;

// Made when the unit starts.
TCriticalSection* CreationLock = nullptr;
// The controller whose window is being made; set only inside the lock.
TWinFormController* CreatingController = nullptr;
// One flag for all controllers, since the window class is shared by every form. RegisterFormClass
// sets it and UnregisterFormClass clears it.
bool FormClassRegistered = false;

// The first call's exception is kept; one of the second is dropped.
template <class Body, class Final>
void TryFinally(Body body, Final final)
{
    // On the failing path the final step runs inside its own try, so that the bare throw
    // afterwards still rethrows the body's exception and not one from the cleanup.
    try {
        body();
    } catch (...) {
        try {
            final();
        } catch (...) {
        }
        throw;
    }
    // Kept outside the try block: if the final step throws here, the catch above does not run it a
    // second time and the exception reaches the caller.
    final();
}

// Shows the exception being handled; no exception leaves a window procedure.
void ShowHandlerException()
{
    // Must be called from inside a catch block, because the fallback depends on
    // std::current_exception. The fallback serves exceptions raised while there is no application
    // object.
    if (WinApplication)
        WinApplication->HandleException();
    else
        ShowException(std::current_exception(), ExceptAddr());
}

int32_t ClampedSize(int32_t low, int32_t high)
{
    // The subtraction is done in 64 bits because two valid coordinates can lie further apart than
    // an int32_t can hold. From -2000000000 to 2000000000 the distance is 4000000000, which is
    // returned as 2147483647.
    const int64_t size = int64_t(high) - low;
    if (size > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(size);
}

TRect RectOf(const RECT& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

// The cursor table: a system cursor, a program cursor resource, or none.
enum class TCursorSource : uint8_t { System, Program, None };
// Id is passed to LoadCursorW and is not text to be read: the IDC_ constants and MAKEINTRESOURCEW
// both carry a small integer in pointer form. It is null for the source None.
struct TFormCursorRec {
    TCursorSource Source;
    const wchar_t* Id;
};
TFormCursorRec SystemCursor(const wchar_t* id)
{
    return {TCursorSource::System, id};
}
TFormCursorRec ProgramCursor(WORD resource)
{
    return {TCursorSource::Program, MAKEINTRESOURCEW(resource)};
}
// Index 0 first, then -1 to -23.
const TFormCursorRec FormCursors[] = {
    SystemCursor(IDC_ARROW),       {TCursorSource::None, nullptr},
    SystemCursor(IDC_ARROW),       SystemCursor(IDC_CROSS),
    SystemCursor(IDC_IBEAM),       SystemCursor(IDC_SIZEALL),
    SystemCursor(IDC_SIZENESW),    SystemCursor(IDC_SIZENS),
    SystemCursor(IDC_SIZENWSE),    SystemCursor(IDC_SIZEWE),
    SystemCursor(IDC_UPARROW),     SystemCursor(IDC_WAIT),
    SystemCursor(IDC_ARROW),       SystemCursor(IDC_ARROW),
    ProgramCursor(107),            ProgramCursor(135),
    SystemCursor(IDC_ARROW),       SystemCursor(IDC_ARROW),
    SystemCursor(IDC_NO),          SystemCursor(IDC_APPSTARTING),
    SystemCursor(IDC_HELP),        SystemCursor(IDC_HAND),
    SystemCursor(IDC_SIZEALL),     ProgramCursor(106),
};
// The table is indexed by the negated cursor index, so lowest index -23 needs 1 + 23 = 24 entries.
// A new cursor has to change the table and FormCursorLowest together.
static_assert(std::size(FormCursors) == size_t(1 - FormCursorLowest));

}  // namespace

// ---- styles -------------------------------------------------------------------------------

void ComputeFormStyles(uint8_t windowState, uint8_t borderStyle, uint8_t borderIcons, DWORD& exStyle,
                       DWORD& style, uint8_t zOrder, bool visible)
{
    // The check comes before the table is read, since borderStyle is used directly as an array
    // index.
    KivAssert(borderStyle < FormBorderStyleCount);
    style = FormBorderStyles[borderStyle].Style;
    exStyle = FormBorderStyles[borderStyle].ExStyle | WS_EX_CONTROLPARENT;
    if (zOrder == fzTopmost)
        exStyle |= WS_EX_TOPMOST;
    if (visible)
        style |= WS_VISIBLE;
    if (windowState == fwsMinimized)
        style |= WS_MINIMIZE;
    else if (windowState == fwsMaximized)
        style |= WS_MAXIMIZE;
    // The minimise and maximise boxes depend on the system menu, as Windows requires WS_SYSMENU
    // for them. A visible, normal form of border style 1 with icons 1, 2 and 4 gets 0x06C40000 +
    // 0x10000000 + 0x000B0000 = 0x16CF0000; without icon 1 it stays at 0x16C40000 even if 2 and 4
    // are set.
    if (borderIcons & fbiSystemMenu) {
        style |= WS_SYSMENU;
        if (borderIcons & fbiMinimize)
            style |= WS_MINIMIZEBOX;
        if (borderIcons & fbiMaximize)
            style |= WS_MAXIMIZEBOX;
    }
    if (borderIcons & fbiHelp)
        exStyle |= WS_EX_CONTEXTHELP;
}

TWndShowKind ShowKindOfWindowState(uint8_t windowState)
{
    switch (windowState) {
    case fwsNormal:
        return TWndShowKind::wskShowNormal;
    case fwsMinimized:
        return TWndShowKind::wskShowMinimized;
    case fwsMaximized:
        return TWndShowKind::wskShowMaximized;
    }
    KivAssert(false);
    return TWndShowKind::wskShowNormal;
}

uint8_t GetFormWindowState(HWND window)
{
    WINDOWPLACEMENT placement = {};
    // Windows requires the length to be filled in before GetWindowPlacement is called. If the call
    // fails, the window is reported as normal.
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement))
        return fwsNormal;
    switch (placement.showCmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        return fwsMinimized;
    case SW_SHOWMAXIMIZED:
        return fwsMaximized;
    }
    return fwsNormal;
}

HWND GetFormOwnerWindow(TKivForm* form)
{
    // An owned window gets no taskbar button of its own, so the owner is what decides the button.
    // The owner is given at creation, which is why SetShowInTaskbar makes the window again.
    if (form->ShowInTaskbar() || !WinApplication)
        return nullptr;
    return WinApplication->GetHandle();
}

// ---- cursors ------------------------------------------------------------------------------------

HCURSOR LoadFormCursor(int32_t index)
{
    // Both ends are checked before the index is negated, so the array access below stays within
    // the table. Index -14 reads entry 14, the program cursor 107, while 5 and -24 both read entry
    // 0, the arrow.
    if (index < FormCursorLowest || index > 0)
        index = 0;
    const TFormCursorRec& rec = FormCursors[-index];
    switch (rec.Source) {
    case TCursorSource::System:
        // LoadCursorW returns shared cursors, so callers must not destroy the result.
        return LoadCursorW(nullptr, rec.Id);
    case TCursorSource::Program:
        return LoadCursorW(GetModuleHandleW(nullptr), rec.Id);
    case TCursorSource::None:
        break;
    }
    return nullptr;
}

void SetFormCursor(int32_t index)
{
    ::SetCursor(LoadFormCursor(index));
}

// ---- TWinFormController: life and the window ------------------------------------------------------

TWinFormController::TWinFormController(TKivForm* form) : TCustomWinFormController(form) {}

void TWinFormController::Dispose()
{
    // The window has to go first: its window procedure is the thunk, and DestroyWindow still sends
    // messages through it.
    DestroyHandle();
    // Allowed from a call that came through the thunk (WM_KIV_FREEFORM).
    FreeWndProcThunk(FThunk);
    TCustomWinFormController::Dispose();
}

bool TWinFormController::HandleAllocated()
{
    return FHandle != nullptr;
}

HWND TWinFormController::GetHandle()
{
    HandleNeeded();
    return FHandle;
}

void TWinFormController::RegisterFormClass()
{
    if (FormClassRegistered)
        return;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.style = FormClassStyle;
    // Each window starts with this procedure only until its first message, when FormCreationProc
    // replaces it with the controller's thunk.
    windowClass.lpfnWndProc = FormCreationProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, WStr(FormIconName));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The brush is read once, at registration. Assigning another brush later does not change
    // windows of a class that is already registered.
    windowClass.hbrBackground = FormBackgroundBrush;
    windowClass.lpszClassName = WStr(FormClassName);
    // The error is raised straight after the call, before another API call can overwrite the
    // thread's last error code.
    if (!WndAPI->RegisterClass(windowClass))
        RaiseLastOSError();
    FormClassRegistered = true;
}

void TWinFormController::HandleNeeded()
{
    // Also ends the call when it is reached again during creation, because FormCreationProc sets
    // FHandle at the window's first message, before CreateWindow has returned.
    if (FHandle)
        return;
    RegisterFormClass();
    TKivForm* form = Form();
    TWndCreateParams params;
    params.ClassName = FormClassName;
    params.WindowName = form->Caption();
    ComputeStylesOfForm(params.ExStyle, params.Style);
    const TRect& bounds = form->Bounds();
    params.X = bounds.Left;
    params.Y = bounds.Top;
    params.Width = ClampedSize(bounds.Left, bounds.Right);
    params.Height = ClampedSize(bounds.Top, bounds.Bottom);
    params.Parent = GetFormOwnerWindow(form);

    HWND window = nullptr;
    CreationLock->Enter();
    TryFinally(
        [&] {
            // The thunk is made once per controller and used again when the window is recreated.
            // Only Dispose frees it.
            if (!FThunk)
                FThunk = MakeWndProcThunk(WndProcMethodOf<TWinFormController, &TWinFormController::ThunkWndProc>,
                                          this);
            // Has to be set before the call, since the window's first message arrives while
            // CreateWindow is still running and FormCreationProc looks here for its controller.
            CreatingController = this;
            window = WndAPI->CreateWindow(params, nullptr);
        },
        [&] {
            // FormCreationProc normally clears this already. Clearing it again covers a creation
            // that fails before any message is sent, which would otherwise bind the next window of
            // the class to this controller.
            CreatingController = nullptr;
            CreationLock->Leave();
        });
    if (!window) {
        // A window that got its first message and was refused later is gone.
        FHandle = nullptr;
        RaiseLastOSError();
    }
    // The window's real bounds are read back, as Windows may not have granted those asked for.
    // Setting them again with SWP_FRAMECHANGED makes Windows recompute the frame, and the
    // resulting WM_WINDOWPOSCHANGED tells the form its actual position and size.
    TRect real;
    WndAPI->GetWindowBounds(window, real);
    SetWindowPos(window, nullptr, real.Left, real.Top, real.Right - real.Left, real.Bottom - real.Top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The message of a free on its way went with the window it was posted
    // to; the new window carries it.
    if (FFreePending && FHandle)
        PostFree();
}

void TWinFormController::RecreateHandle()
{
    DestroyHandle();
    HandleNeeded();
}

void TWinFormController::DestroyHandle()
{
    // FHandle is not cleared here but by WM_DESTROY in PreHandleMessage, which runs during this
    // call. RecreateHandle depends on that, because HandleNeeded does nothing while FHandle is
    // set.
    if (FHandle)
        WndAPI->DestroyWindow(FHandle);
}

void TWinFormController::PostFree()
{
    // The flag outlives the window: HandleNeeded reads it to post the message again to a new
    // window, and Close reads it so as not to post twice.
    FFreePending = true;
    WndAPI->PostMessage(FHandle, WM_KIV_FREEFORM, 0, 0);
}

uint8_t TWinFormController::AdjustBorderIcons(uint8_t borderStyle)
{
    const uint8_t icons = Form()->BorderIcons();
    // With all of the icons 1, 2 and 4 set (7), style 5 gives 7 & ~4 = 3 and style 6 gives 7 & ~6
    // = 1. Styles 0 and 4 have no caption and get 0, so the help icon is dropped there too.
    switch (borderStyle) {
    case 1:
    case 2:
    case 3:
        return icons;
    case 5:
        return icons & ~fbiMaximize;
    case 6:
        return icons & ~(fbiMinimize | fbiMaximize);
    }
    return 0;
}

void TWinFormController::ComputeStylesOfForm(DWORD& exStyle, DWORD& style)
{
    TKivForm* form = Form();
    // Everything is read from the form at this moment, so a caller that is changing a value must
    // apply its update first or the old styles come back.
    ComputeFormStyles(form->WindowState(), form->BorderStyle(), AdjustBorderIcons(form->BorderStyle()), exStyle,
                      style, form->ZOrder(), form->Visible());
}

void TWinFormController::ApplyFormUpdate(const TFormUpdate& update)
{
    ApplyFormUpdates(&update, 1);
}

// ---- TWinFormController: the window procedure -------------------------------------------------

LRESULT CALLBACK FormCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for a window of the class that no controller is creating, and for one made while a
    // controller's first message is being handled.
    TWinFormController* controller = CreatingController;
    if (!controller)
        return WndAPI->DefWindowProc(window, message, wParam, lParam);
    // One window per controller: a window made while this message runs is
    // not bound to it.
    CreatingController = nullptr;
    // Set before the message is passed on, so that handlers of the very first message already find
    // the window.
    controller->FHandle = window;
    // The new procedure takes effect from the next message. The current one has already been
    // dispatched here, so it is handed to MainWndProc directly below.
    WndAPI->SetWindowLong(window, GWL_WNDPROC_INDEX, reinterpret_cast<LONG_PTR>(controller->FThunk));
    return controller->MainWndProc(window, message, wParam, lParam);
}

LRESULT TWinFormController::ThunkWndProc(TWndProcArgs& args)
{
    return MainWndProc(args.Window, args.Message, args.WParam, args.LParam);
}

LRESULT TWinFormController::MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tested ahead of the hooks, since the normal path goes on using this controller after the
    // handlers, and here it no longer exists by then.
    if (message == WM_KIV_FREEFORM) {
        // Frees this controller and destroys the window: nothing of it is
        // touched after.
        try {
            Free(Form());
        } catch (...) {
            ShowHandlerException();
        }
        return 0;
    }
    // Handlers work on this copy. Changes to its WParam and LParam reach DefWindowProc, but the
    // message number passed there is the original one, and Result is what the window procedure
    // finally returns.
    TWndMessage record{message, wParam, lParam};
    bool handled = false;
    try {
        HookManager->CallHooks(this, window, record, handled);
        if (!handled)
            PreHandleMessage(window, record, handled);
    } catch (...) {
        ShowHandlerException();
    }
    if (!handled) {
        // A handled message skips both DefWindowProc and PostHandleMessage. The post-hooks below
        // run in either case.
        record.Result = WndAPI->DefWindowProc(window, message, record.WParam, record.LParam);
        try {
            PostHandleMessage(window, record);
        } catch (...) {
            ShowHandlerException();
        }
    }
    try {
        HookManager->CallPostHooks(this, window, record);
    } catch (...) {
        ShowHandlerException();
    }
    return record.Result;
}

void TWinFormController::PreHandleMessage(HWND window, TWndMessage& message, bool& handled)
{
    TKivForm* form = Form();
    // A message taken by one of the decoders does not reach the switch below. The flag handled
    // stays false, so DefWindowProc still sees it.
    if (DecodeMouseMessage(window, message, [this](TShiftState shift, int32_t x, int32_t y, int32_t button,
                                                   uint8_t action) { DoMouse(shift, x, y, button, action); }))
        return;
    if (DecodeWheelMessage(window, message, [form](TShiftState shift, int32_t x, int32_t y, int32_t notches) {
            form->MouseWheel(shift, x, y, notches);
        }))
        return;
    if (DecodeKeyMessage(window, message, [form](TShiftState shift, char16_t& character, uint8_t kind) {
            form->KeyEvent(shift, character, kind);
        }))
        return;
    switch (message.Msg) {
    case WM_DESTROY:
        // Cleared while the window is still being destroyed. Messages can follow, which is why the
        // handlers use the window parameter and not FHandle.
        FHandle = nullptr;
        break;
    case WM_ACTIVATE:
        WMActivate(window);
        break;
    case WM_CLOSE:
        // Marked before Close is called: should a form handler raise, DefWindowProc must not get
        // the message, as its answer to WM_CLOSE is to destroy the window.
        handled = true;
        Close();
        break;
    case WM_SETCURSOR:
        WMSetCursor(message, handled);
        break;
    case WM_WINDOWPOSCHANGED:
        WMWindowPosChanged(window);
        break;
    case WM_STYLECHANGING:
        WMStyleChanging(message);
        break;
    case WM_SYSCOMMAND:
        WMSysCommand(message, handled);
        break;
    case WM_SIZING:
        WMSizing(message);
        break;
    case WM_CAPTURECHANGED:
        FormChanged(fukCapture);
        break;
    }
}

void TWinFormController::WMActivate(HWND window)
{
    // Visibility and window state are reported before DefWindowProc runs; the activation itself
    // follows in PostActivate.
    const TFormUpdate updates[2] = {
        FormVisibleUpdate(IsWindowVisible(window) != 0),
        FormByteUpdate(fukWindowState, GetFormWindowState(window)),
    };
    ApplyFormUpdates(updates, 2);
}

void TWinFormController::WMSetCursor(TWndMessage& message, bool& handled)
{
    // The low word is the hit-test code. Outside the client area DefWindowProc chooses the cursor,
    // such as the sizing arrows over a border.
    if (LOWORD(message.LParam) != HTCLIENT)
        return;
    SetFormCursor(Form()->Cursor());
    // A nonzero result tells Windows that the cursor has been set and ends further processing.
    message.Result = 1;
    handled = true;
}

void TWinFormController::WMWindowPosChanged(HWND window)
{
    TRect bounds;
    // The values are read from the window rather than from the message, so changes that the form
    // did not ask for, such as another program making the window topmost, reach it as well.
    WndAPI->GetWindowBounds(window, bounds);
    const bool topmost = (WndAPI->GetWindowLong(window, GWL_EXSTYLE_INDEX) & WS_EX_TOPMOST) != 0;
    const TFormUpdate updates[4] = {
        FormPositionUpdate(bounds.Left, bounds.Top),
        FormSizeUpdate(bounds.Right - bounds.Left, bounds.Bottom - bounds.Top),
        FormByteUpdate(fukZOrder, topmost ? fzTopmost : fzNotTopmost),
        FormByteUpdate(fukWindowState, GetFormWindowState(window)),
    };
    ApplyFormUpdates(updates, 4);
}

void TWinFormController::WMStyleChanging(const TWndMessage& message)
{
    auto* styles = reinterpret_cast<STYLESTRUCT*>(message.LParam);
    // During Restyle the values being written are already those computed from the form, so they
    // pass unchanged.
    if ((FFlags & wfcRestyling) || !styles)
        return;
    DWORD exStyle = 0;
    DWORD style = 0;
    ComputeStylesOfForm(exStyle, style);
    // The parameter carries a negative index such as GWL_STYLE (-16) in an unsigned type; the cast
    // to int restores the sign for the comparisons below.
    const int index = static_cast<int>(message.WParam);
    // Bits inside the mask come from the form and the others stay as requested. WS_VISIBLE lies
    // outside it: 0x10CF0000 & ~0x86CF0000 leaves 0x10000000, to which the form's style is added.
    if (index == GWL_STYLE)
        styles->styleNew = (styles->styleNew & ~FormStyleMask) | style;
    else if (index == GWL_EXSTYLE)
        styles->styleNew = (styles->styleNew & ~FormExStyleMask) | exStyle;
}

void TWinFormController::WMSysCommand(TWndMessage& message, bool& handled)
{
    // Windows uses the low four bits of the command itself, here for the border being dragged. A
    // drag of the right border arrives as 0xF002 and equals SC_SIZE (0xF000) only after masking.
    if ((message.WParam & 0xFFF0) != SC_SIZE || Form()->BorderStyle() != fbsFixedToolWindow)
        return;
    message.Result = 0;
    handled = true;
}

void TWinFormController::WMSizing(const TWndMessage& message)
{
    auto* rect = reinterpret_cast<RECT*>(message.LParam);
    if (!rect)
        return;
    TRect bounds = RectOf(*rect);
    // The form may change the rectangle during the drag. It is written back into the message's own
    // RECT, which Windows then uses for the window.
    Form()->AdjustBounds(bounds);
    *rect = {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom};
}

void TWinFormController::PostHandleMessage(HWND window, TWndMessage& message)
{
    switch (message.Msg) {
    case WM_ACTIVATE:
        PostActivate(message);
        break;
    case WM_SETTEXT:
        PostSetText(window);
        break;
    case WM_SHOWWINDOW:
        PostShowWindow(message);
        break;
    case WM_CANCELMODE:
        PostCancelMode(window);
        break;
    case WM_NCHITTEST:
        PostNCHitTest(message);
        break;
    }
}

void TWinFormController::PostActivate(const TWndMessage& message)
{
    // The low word is the state; the high word says whether the window is
    // minimised, which does not make a deactivation an activation.
    ApplyFormUpdate(FormActivationUpdate(LOWORD(message.WParam) != WA_INACTIVE));
}

void TWinFormController::PostSetText(HWND window)
{
    std::u16string text;
    // Read after DefWindowProc has stored the new text, so the form receives the caption the
    // window really has.
    WndAPI->GetWindowText(window, text);
    ApplyFormUpdate(FormCaptionUpdate(text));
}

void TWinFormController::PostShowWindow(const TWndMessage& message)
{
    ApplyFormUpdate(FormVisibleUpdate(message.WParam != 0));
}

void TWinFormController::PostCancelMode(HWND window)
{
    // This message does not say whether the window is active, so the state is asked for afresh.
    ApplyFormUpdate(FormActivationUpdate(GetActiveWindow() == window));
}

void TWinFormController::PostNCHitTest(TWndMessage& message)
{
    // The sizing borders of a fixed tool window hit-test as client area, so
    // they cannot be dragged.
    if (Form()->BorderStyle() == fbsFixedToolWindow && message.Result >= HTLEFT && message.Result <= HTBOTTOMRIGHT)
        message.Result = HTCLIENT;
}

void TWinFormController::DoMouse(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action)
{
    bool release = false;
    // With left and right pressed in turn, the first down takes the capture and the second finds
    // it taken. The first up still has a button bit in shift and keeps it; the last up releases
    // it.
    if (FAutoCapture) {
        if (action == maDown && !HasCapture())
            SetCapture();
        else if (action == maUp && (shift & MouseButtonBits) == 0)
            release = true;
    }
    TryFinally([&] { Form()->MouseEvent(shift, x, y, button, action); },
               [&] {
                   // Released after the form's handler, even if that raises. HasCapture is asked
                   // again because the handler may have given up the capture or destroyed the
                   // window, and ReleaseCapture fails its check without one.
                   if (release && HasCapture())
                       ReleaseCapture();
               });
}

// ---- TWinFormController: requests of the form -------------------------------------------------------

void TWinFormController::GetDefaultBounds(TRect& bounds)
{
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int64_t areaWidth = int64_t(area.right) - area.left;
    const int64_t areaHeight = int64_t(area.bottom) - area.top;
    // For a work area of 1920 by 1040 at the origin, a frame of 8 and a caption of 23, the width
    // is 1912 * 3 / 4 = 1434 and the height 1055 * 3 / 4 = 791. The position is then (243, 124),
    // with divisions rounded down.
    const int64_t width = (areaWidth - GetSystemMetrics(SM_CXFRAME)) * 3 / 4;
    const int64_t height = (areaHeight - GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)) * 3 / 4;
    const int64_t left = area.left + (areaWidth - width) / 2;
    const int64_t top = area.top + (areaHeight - height) / 2;
    bounds = {int32_t(left), int32_t(top), int32_t(left + width), int32_t(top + height)};
}

bool TWinFormController::HasCapture()
{
    // The null test is needed because GetCapture returns null when no window of the thread has the
    // capture, which would equal an FHandle that is null.
    return FHandle && GetCapture() == FHandle;
}

void TWinFormController::ClientToScreen(const TPoint& point, TPoint& screenPoint)
{
    HandleNeeded();
    POINT p = {point.X, point.Y};
    ::ClientToScreen(FHandle, &p);
    screenPoint = {p.x, p.y};
}

void TWinFormController::ScreenToClient(const TPoint& point, TPoint& clientPoint)
{
    HandleNeeded();
    POINT p = {point.X, point.Y};
    ::ScreenToClient(FHandle, &p);
    clientPoint = {p.x, p.y};
}

void TWinFormController::GetClientRect(TRect& rect)
{
    HandleNeeded();
    RECT r = {};
    ::GetClientRect(FHandle, &r);
    rect = RectOf(r);
}

bool TWinFormController::SetBounds(const TRect& bounds)
{
    if (!FHandle)
        return false;
    SetWindowPos(FHandle, nullptr, bounds.Left, bounds.Top, ClampedSize(bounds.Left, bounds.Right),
                 ClampedSize(bounds.Top, bounds.Bottom), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return true;
}

bool TWinFormController::SetCaption(const std::u16string& caption)
{
    if (!FHandle)
        return false;
    WndAPI->SetWindowText(FHandle, caption);
    return true;
}

bool TWinFormController::SetCursor(int32_t cursor)
{
    // Applied first, because SetFormCursor below takes the cursor from the form.
    ApplyFormUpdate(FormCursorUpdate(cursor));
    POINT p = {};
    // Windows asks for the cursor when the mouse moves, so a resting pointer would keep its old
    // shape. The hit test is sent to the window itself and so includes the change made by
    // PostNCHitTest.
    if (FHandle && GetCursorPos(&p) && WindowFromPoint(p) == FHandle &&
        WndAPI->SendMessage(FHandle, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) == HTCLIENT)
        SetFormCursor(Form()->Cursor());
    return true;
}

bool TWinFormController::SetVisible(bool visible)
{
    TKivForm* form = Form();
    if (visible == form->Visible())
        return false;
    if (visible) {
        // The form still counts as hidden here, so a new window is created without WS_VISIBLE and
        // ShowWindow does the showing. WM_SHOWWINDOW then brings the form its new value through
        // PostShowWindow.
        HandleNeeded();
        WndAPI->ShowWindow(FHandle, ShowKindOfWindowState(form->WindowState()), true);
        return true;
    }
    if (!FHandle)
        return false;
    WndAPI->ShowWindow(FHandle, TWndShowKind::wskHide, true);
    return true;
}

bool TWinFormController::SetShowInTaskbar(bool showInTaskbar)
{
    if (!FHandle)
        return false;
    // Must precede the new window, since GetFormOwnerWindow reads this value to choose the owner.
    ApplyFormUpdate(FormTaskbarUpdate(showInTaskbar));
    RecreateHandle();
    return true;
}

bool TWinFormController::SetZOrder(uint8_t zOrder)
{
    if (!FHandle)
        return false;
    // The form's value goes first: if the call below leads to a style change, WMStyleChanging adds
    // WS_EX_TOPMOST for as long as the form says topmost.
    ApplyFormUpdate(FormByteUpdate(fukZOrder, zOrder));
    SetWindowPos(FHandle, zOrder == fzTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED);
    return true;
}

bool TWinFormController::SetWindowState(uint8_t windowState)
{
    if (!FHandle || !IsWindowVisible(FHandle))
        return false;
    // Computed before the update, so that an unknown state fails the check while the form still
    // holds its old value.
    const TWndShowKind kind = ShowKindOfWindowState(windowState);
    ApplyFormUpdate(FormByteUpdate(fukWindowState, windowState));
    WndAPI->ShowWindow(FHandle, kind, true);
    return true;
}

bool TWinFormController::SetBorderStyle(uint8_t borderStyle)
{
    return Restyle(fukBorderStyle, borderStyle);
}

bool TWinFormController::SetBorderIcons(uint8_t borderIcons)
{
    return Restyle(fukBorderIcons, borderIcons);
}

bool TWinFormController::Restyle(uint8_t kind, uint8_t value)
{
    if (!FHandle)
        return false;
    ApplyFormUpdate(FormByteUpdate(kind, value));
    // Keeps WMStyleChanging from merging the styles that are written below.
    FFlags |= wfcRestyling;
    TryFinally(
        [&] {
            DWORD exStyle = 0;
            DWORD style = 0;
            ComputeStylesOfForm(exStyle, style);
            WndAPI->SetWindowLong(FHandle, GWL_STYLE_INDEX, LONG_PTR(style));
            WndAPI->SetWindowLong(FHandle, GWL_EXSTYLE_INDEX, LONG_PTR(exStyle));
            // Windows caches frame data, so new styles show fully only after a call with
            // SWP_FRAMECHANGED. Position, size and z-order stay as they are.
            SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        },
        [&] {
            // The flag is cleared before the form is told, so style changes made by its handler
            // are merged as usual. Both steps also run when the rewrite raises.
            FFlags &= uint8_t(~wfcRestyling);
            FormChanged(kind);
        });
    return true;
}

void TWinFormController::Activate()
{
    KivAssert(FHandle != nullptr);
    SetActiveWindow(FHandle);
}

void TWinFormController::Close()
{
    // The starting value stands when the form does not choose an action, so closing hides by
    // default.
    uint8_t action = fcaHide;
    Form()->GetCloseAction(action);
    switch (action) {
    case fcaNone:
        return;
    case fcaHide:
        SetVisible(false);
        return;
    case fcaFree:
        // With a window, Close may be running inside MainWndProc for WM_CLOSE, which still uses
        // this controller afterwards; the free therefore waits for a later message.
        if (!FHandle)
            Free(Form());  // this controller goes with it
        else if (!FFreePending)
            PostFree();
        return;
    case fcaMinimize:
        SetWindowState(fwsMinimized);
        return;
    }
    KivAssert(false);
}

void TWinFormController::SetCapture()
{
    KivAssert(FHandle != nullptr);
    ::SetCapture(FHandle);
    // The form is told only if the window really holds the capture now.
    if (GetCapture() == FHandle)
        FormChanged(fukCapture);
}

void TWinFormController::ReleaseCapture()
{
    KivAssert(FHandle != nullptr);
    if (GetCapture() == FHandle)
        ::ReleaseCapture();
}

void TWinFormController::Invalidate()
{
    KivAssert(FHandle != nullptr);
    ::InvalidateRect(FHandle, nullptr, FALSE);
}

void TWinFormController::InvalidateRect(const TRect& rect)
{
    KivAssert(FHandle != nullptr);
    const RECT r = {rect.Left, rect.Top, rect.Right, rect.Bottom};
    ::InvalidateRect(FHandle, &r, FALSE);
}

// ---- the factory and the unit -------------------------------------------------------------------

namespace {

TFormController* CreateWinFormController(TKivForm* form)
{
    return New<TWinFormController>(form);
}

}  // namespace

void SetWinFormControllers()
{
    SetFormControllerFactory(CreateWinFormController);
}

bool UnregisterFormClass()
{
    if (!FormClassRegistered)
        return false;
    // On failure the flag stays true, so the class still counts as registered and the call can be
    // repeated. After a success the next HandleNeeded registers it again, with the brush set at
    // that time.
    if (!WndAPI->UnregisterClass(FormClassName, GetModuleHandleW(nullptr)))
        return false;
    FormClassRegistered = false;
    return true;
}

namespace {

// Runs after the application events' unit, so that the message is the
// second private one.
void InitForms()
{
    FormBackgroundBrush = GetSysColorBrush(COLOR_BTNFACE);
    WM_KIV_FREEFORM = HookManager->AllocMessageId();
    CreationLock = New<TCriticalSection>();
}

void FinishForms()
{
    // The result is not used: if a window still exists, the class simply stays registered. No form
    // window may be created after this, because HandleNeeded enters the lock that is freed next.
    UnregisterFormClass();
    FreeAndNil(CreationLock);
}

TUnitRegistration Unit(TUnitOrder::winForms, "winForms", InitForms, FinishForms);

}  // namespace
