/*
 * Turns control objects into child windows and ties each window back to its object.
 * AfterConstruction drives it: CreateHandle registers the class and leaves the object in Creating,
 * ControlCreationProc picks it up at the window's first message, and SetParentWindow then fetches
 * the font. Descendants supply the class through GetWindowClass and the creation values through
 * CreateParams. Without a window the size, text and visibility setters do nothing, and GetBounds
 * gives an empty rectangle.
 */
#include "winControls.h"

#include <commctrl.h>

#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "winStrings.h"
#include "winWndAPI.h"

namespace {

// The control whose window is being made (main thread only).
TWinControl* Creating = nullptr;

constexpr const wchar_t* StaticClassName = L"STATIC";

void InitControls()
{
    InitCommonControls();
}

TUnitRegistration Unit(TUnitOrder::winControls, "winControls", InitControls, nullptr);

}  // namespace

// Windows calls this while the creation call in CreateHandle is still running, so Creating still
// names the right control. A message with no control waiting gets the default handling.
LRESULT CALLBACK ControlCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    KivAssert(GetCurrentThreadId() == MainThreadID);
    TWinControl* control = Creating;
    if (!control)
        return WndAPI->DefWindowProc(window, message, wParam, lParam);
    // Cleared before WndProc runs, so that no further window can be bound to the same control.
    Creating = nullptr;
    control->FWindow = window;
    control->FReplaced =
        SubclassWindow(window, WndProcMethodOf<TWinControl, &TWinControl::WndProc>, static_cast<TWinControl*>(control));
    TWndProcArgs args = {window, message, wParam, lParam};
    return control->WndProc(args);
}

void TWinControl::AfterConstruction()
{
    TCommonObject::AfterConstruction();
    FClassName = ClassNameOf(this);
    // The class name must be set by now, and the window must exist before SetParentWindow, which
    // returns at once without one.
    CreateHandle(FParent);
    SetParentWindow(FParent);
}

void TWinControl::Dispose()
{
    // DestroyWindow sends WM_NCDESTROY through WndProc, which needs the object intact, so this
    // precedes the inherited Dispose.
    if (FWindow)
        WndAPI->DestroyWindow(FWindow);
    FWindow = nullptr;
    TCommonObject::Dispose();
}

void TWinControl::CreateParams(TCreateParams& params)
{
    // Resets every value, so an override calls this first and makes its changes afterwards, as
    // TWinLabel does.
    params = TCreateParams{};
    params.Style = WS_CHILD;
}

LRESULT TWinControl::CallClassProc(TWndProcArgs& args)
{
    // FReplaced would not do here: it is ControlCreationProc, which after creation gives only
    // default handling, so a label would not draw its text.
    return WndAPI->CallWindowProc(FClassProc, args.Window, args.Message, args.WParam, args.LParam);
}

LRESULT TWinControl::WndProc(TWndProcArgs& args)
{
    switch (args.Message) {
    case WM_SETFONT:
        FFont = reinterpret_cast<HFONT>(args.WParam);
        break;
    case WM_GETFONT:
        if (FFont)
            return reinterpret_cast<LRESULT>(FFont);
        break;
    default:
        break;
    }
    const LRESULT result = CallClassProc(args);
    // The last message a window gets, so the class's procedure has finished with it. Clearing
    // FWindow keeps Dispose from destroying the window a second time.
    if (args.Message == WM_NCDESTROY) {
        UnsubclassWindow(args.Window, FReplaced, WndProcMethodOf<TWinControl, &TWinControl::WndProc>, this);
        FWindow = nullptr;
        FReplaced = nullptr;
    }
    return result;
}

void TWinControl::CreateHandle(HWND parent)
{
    WNDCLASSW windowClass = {};
    GetWindowClass(windowClass);
    // Saved before lpfnWndProc is overwritten below, because CallClassProc needs the original.
    FClassProc = windowClass.lpfnWndProc;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW registered = {};
    const bool known = GetClassInfoW(instance, WStr(FClassName), &registered);
    // The second control of a class finds it registered and skips this; a class of that name with
    // another procedure is replaced.
    if (!known || registered.lpfnWndProc != ControlCreationProc) {
        if (known)
            WndAPI->UnregisterClass(FClassName, instance);
        windowClass.hInstance = instance;
        windowClass.lpszClassName = WStr(FClassName);
        windowClass.lpfnWndProc = ControlCreationProc;
        if (!WndAPI->RegisterClass(windowClass))
            RaiseLastOSError();
    }
    TCreateParams params;
    CreateParams(params);
    TWndCreateParams create;
    create.ClassName = FClassName;
    create.WindowName = params.Caption;
    create.Style = params.Style;
    create.ExStyle = params.ExStyle;
    create.X = params.X;
    create.Y = params.Y;
    create.Width = params.Width;
    create.Height = params.Height;
    create.Parent = parent;
    Creating = this;
    HWND window = WndAPI->CreateWindow(create, params.Param);
    // If creation fails before any message arrives, Creating is still set and would bind the next
    // such window to this control.
    Creating = nullptr;
    if (!window) {
        FWindow = nullptr;
        RaiseLastOSError();
    }
}

void TWinControl::SetParentWindow(HWND parent)
{
    if (!FWindow)
        return;
    SetParent(FWindow, parent);
    // A parent that is itself a TWinControl answers with its remembered font, so fonts pass down.
    // A zero answer leaves FFont null.
    const LRESULT font = parent ? WndAPI->SendMessage(parent, WM_GETFONT, 0, 0) : 0;
    WndAPI->SendMessage(FWindow, WM_SETFONT, WPARAM(font), 0);
}

void TWinControl::GetBounds(TRect& rect)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (FWindow && GetWindowPlacement(FWindow, &placement))
        rect = {placement.rcNormalPosition.left, placement.rcNormalPosition.top, placement.rcNormalPosition.right,
                placement.rcNormalPosition.bottom};
    else
        rect = {};
}

void TWinControl::SetBounds(const TRect& rect)
{
    if (FWindow)
        SetWindowPos(FWindow, nullptr, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top,
                     SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
}

void TWinControl::SetText(const std::u16string& text)
{
    if (FWindow)
        WndAPI->SetWindowText(FWindow, text);
}

void TWinControl::SetVisible(bool visible)
{
    if (FWindow)
        ::ShowWindow(FWindow, visible ? SW_SHOW : SW_HIDE);
}

// ---- label and panel -------------------------------------------------------------------------

void TWinLabel::GetWindowClass(WNDCLASSW& windowClass)
{
    if (!GetClassInfoW(nullptr, StaticClassName, &windowClass))
        GetClassInfoW(GetModuleHandleW(nullptr), StaticClassName, &windowClass);
}

void TWinLabel::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.Width = LabelDefaultWidth;
    params.Height = LabelDefaultHeight;
    params.ExStyle |= WS_EX_TRANSPARENT;
}

LRESULT TWinLabel::WndProc(TWndProcArgs& args)
{
    if (args.Message == WM_ERASEBKGND)
        return 1;
    // Read before the inherited call, since handling the release may give up the capture.
    const bool captured = args.Message == WM_LBUTTONUP && GetCapture() == args.Window;
    const LRESULT result = TWinControl::WndProc(args);
    if (captured) {
        // The coordinates are signed: 0xFFF6 is -10, a point left of the label, not 65526.
        POINT point = {int16_t(LOWORD(args.LParam)), int16_t(HIWORD(args.LParam))};
        RECT client = {};
        ::GetClientRect(args.Window, &client);
        if (PtInRect(&client, point))
            Click();
    }
    return result;
}

void TWinLabel::Click()
{
    if (OnClick)
        OnClick(this);
}

void TWinPanel::GetWindowClass(WNDCLASSW& windowClass)
{
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
}
