/*
 * Makes one hidden window per object on demand and routes its messages into a virtual method.
 * HandleNeeded prepares the thunk and the class, then names the object in Creating for the
 * duration of the CreateWindow call. The first message arrives in DumbWindowCreationProc, which
 * takes that object and puts its thunk in. Later messages go through the thunk to MainWndProc,
 * which calls WndProc and clears FHandle once the window is destroyed.
 */
#include "winDumbWindow.h"

#include "../zuExceptions.h"
#include "winApplication.h"
#include "winStrings.h"

namespace {

bool ClassRegistered = false;
// The object whose window is being made (main thread only).
TDumbWindow* Creating = nullptr;

void RegisterDumbWindowClass()
{
    WNDCLASSW windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = DumbWindowCreationProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WStr(DumbWindowClassName);
    KivAssert(WndAPI->RegisterClass(windowClass) != 0);
    ClassRegistered = true;
}

}  // namespace

bool UnregisterDumbWindowClass()
{
    if (ClassRegistered && WndAPI->UnregisterClass(DumbWindowClassName, GetModuleHandleW(nullptr)))
        ClassRegistered = false;
    return !ClassRegistered;
}

LRESULT CALLBACK DumbWindowCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TDumbWindow* object = Creating;
    if (!object)
        return WndAPI->DefWindowProc(window, message, wParam, lParam);
    // Taken once: another window of the class made while this message is handled must not be bound
    // to the same object.
    Creating = nullptr;
    object->FHandle = window;
    WndAPI->SetWindowLong(window, GWL_WNDPROC_INDEX, reinterpret_cast<LONG_PTR>(object->FThunk));
    TWndProcArgs args = {window, message, wParam, lParam};
    return object->MainWndProc(args);
}

void TDumbWindow::Dispose()
{
    // The window goes before the thunk, because its WM_DESTROY and WM_NCDESTROY still arrive
    // through the thunk.
    DestroyHandle();
    FreeWndProcThunk(FThunk);
    TCommonObject::Dispose();
}

void TDumbWindow::WndProc(TWndMessage& message)
{
    message.Result = WndAPI->DefWindowProc(FMessageWindow, message.Msg, message.WParam, message.LParam);
}

void TDumbWindow::HandleNeeded()
{
    if (FHandle)
        return;
    if (!FThunk)
        FThunk = MakeWndProcThunk(WndProcMethodOf<TDumbWindow, &TDumbWindow::MainWndProc>, this);
    if (!ClassRegistered)
        RegisterDumbWindowClass();
    TWndCreateParams params;
    params.ClassName = DumbWindowClassName;
    params.Style = DumbWindowStyle;
    params.ExStyle = DumbWindowExStyle;
    Creating = this;
    HWND window = WndAPI->CreateWindow(params, nullptr);
    // Also when the window never got a message.
    Creating = nullptr;
    // A creation refused at WM_NCCREATE ends with WM_NCDESTROY alone; the
    // window bound at the first message is gone then.
    if (!window)
        FHandle = nullptr;
    // Tests FHandle and not the returned window: the handle is set by the creation procedure
    // alone, so this also proves the binding took place.
    KivAssert(FHandle != nullptr);
}

void TDumbWindow::SetBounds(const TRect& rect)
{
    HandleNeeded();
    SetWindowPos(FHandle, nullptr, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top,
                 DumbWindowPosFlags);
}

void TDumbWindow::DestroyHandle()
{
    if (FHandle)
        WndAPI->DestroyWindow(FHandle);
}

LRESULT TDumbWindow::MainWndProc(TWndProcArgs& args)
{
    TWndMessage message;
    message.Msg = args.Message;
    message.WParam = args.WParam;
    message.LParam = args.LParam;
    // Handling can send further messages that enter here again; the outer message gets its window
    // back afterwards, also after an exception.
    const HWND outer = FMessageWindow;
    FMessageWindow = args.Window;
    try {
        WndProc(message);
    } catch (...) {
        if (TWinApplication* application = WinApplication)
            application->HandleException();
        else
            ShowException(std::current_exception(), ExceptAddr());
    }
    FMessageWindow = outer;
    if (args.Message == WM_DESTROY || args.Message == WM_NCDESTROY)
        FHandle = nullptr;
    return message.Result;
}
