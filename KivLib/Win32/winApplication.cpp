/*
 * Runs the application's hidden machinery on the main thread: a window whose procedure passes
 * messages to the registered hooks, the message loop, and the event queue that other threads post
 * into. Run pumps messages until the quit flag is set, dispatches the ending event and then
 * finalizes, which destroys the window and drains the queue while waiting for busy objects. Timers
 * use the same window and reach their handlers through a WM_TIMER hook. Initialize has to come
 * before Run for messages to have a window, and Finalize before destruction, which is checked.
 */
#include "winApplication.h"

#include "../kivLists.h"
#include "../zuUnits.h"
#include "winAppEventList.h"
#include "winStrings.h"
#include "winWndAPI.h"

TWinApplication* WinApplication = nullptr;
int32_t ExitCode = 0;

namespace {

// The application the class procedure serves.
TKivApplication* KivApplication = nullptr;

// Checked before the event list is made, so that a refused application
// leaves nothing behind.
int32_t BucketsOfTheOnlyWinApplication()
{
    KivAssert(WinApplication == nullptr);
    return ApplicationEventBuckets;
}

}  // namespace

// ---- TWinApplication -------------------------------------------------------------------------

TWinApplication::TWinApplication() : TApplication(BucketsOfTheOnlyWinApplication())
{
    // Dispose does not run for a constructor that raises: what is made here
    // goes here then, the application part in its destructor.
    auto busyLock = MakeOwned<TCriticalSection>();
    auto wakeUp = MakeOwned<TEvent>();
    // The list keeps the bare wake-up pointer and hooks its message through this object. The two
    // owners above still hold their objects here, so a raise frees them; the releases below come
    // after the last step that can raise.
    FEvents = New<TWinAppEventList>(this, wakeUp.get());
    FBusyLock = busyLock.release();
    FWakeUp = wakeUp.release();
    WinApplication = this;
}

void TWinApplication::BeforeDestruction()
{
    KivAssert(FFinalized, NotFinalizedText);
    TApplication::BeforeDestruction();
}

void TWinApplication::Dispose()
{
    FreeAndNil(FBusyLock);
    // The list goes before the wake-up event it points to, and while this object can still remove
    // its message hook.
    FreeAndNil(FEvents);
    FreeAndNil(FWakeUp);
    FreeAndNil(FBusyObjects);
    if (WinApplication == this)
        WinApplication = nullptr;
    TApplication::Dispose();
}

void TWinApplication::Post(int32_t eventId, TCommonObject* data)
{
    // Without a window the event is still queued and marked as lost, so a later event message or
    // DispatchPending dispatches it.
    FEvents->Post(GetHandle(), eventId, data);
}

void TWinApplication::Send(int32_t eventId, TCommonObject* data)
{
    FEvents->Send(GetHandle(), eventId, data);
}

void TWinApplication::Initialize()
{
    CreateHandle();
}

void TWinApplication::Finalize()
{
    // Armed before the first pass: an event queued earlier without a signal is found by that pass,
    // and a later one ends the sleep below.
    FEvents->ArmWakeUp();
    const DWORD start = GetTickCount();
    bool busy = true;
    for (;;) {
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives
        // 0x20, 32 ms.
        const DWORD passed = GetTickCount() - start;
        if (passed >= FinalizeWaitMs)
            break;
        FEvents->DispatchPending();
        // Asked after the dispatch, because the handlers just run may have removed the last busy
        // object.
        busy = HasBusyObjects();
        if (!busy)
            break;
        const DWORD left = FinalizeWaitMs - passed;
        // Removing a busy object signals nothing, so the sleep is cut into steps to notice it. The
        // reset comes before the next pass; since an event is queued before it signals, none is
        // slept through.
        if (FWakeUp->WaitFor(left < FinalizeStepMs ? left : FinalizeStepMs))
            FWakeUp->ResetEvent();
    }
    FEvents->Close();
    // What came in after the last pass and before the close was accepted:
    // it is dispatched, not lost.
    FEvents->DispatchPending();
    FFinalized = true;
    if (busy) {
        try {
            // The failed check raises, and the process ends at once with ExitCode instead of
            // tearing down objects that are still in use.
            KivAssert(!busy);
        } catch (...) {
            ExitProcess(UINT(ExitCode));
        }
    }
}

void TWinApplication::AddBusyObject(TCommonObject* object)
{
    const TScopedLock hold(FBusyLock);
    if (!FBusyObjects)
        FBusyObjects = New<TList>();
    FBusyObjects->Add(object);
}

void TWinApplication::RemoveBusyObject(TCommonObject* object)
{
    bool found = false;
    {
        const TScopedLock hold(FBusyLock);
        found = FBusyObjects && FBusyObjects->Remove(object) >= 0;
        if (FBusyObjects && FBusyObjects->Count() == 0)
            FreeAndNil(FBusyObjects);
    }
    // Checked after the lock is left, so that the exception for an object that was not listed does
    // not start under it.
    KivAssert(found);
}

bool TWinApplication::HasBusyObjects()
{
    const TScopedLock hold(FBusyLock);
    return FBusyObjects && FBusyObjects->Count() > 0;
}

void TWinApplication::AddMessageHook(const std::vector<uint32_t>& messages, const TMsgHookHandler& handler)
{
    HookManager->AddMessageHooks(this, messages, handler);
}

void TWinApplication::RemoveMessageHook(const std::vector<uint32_t>& messages, const TMsgHookHandler& handler)
{
    HookManager->RemoveMessageHooks(this, messages, handler);
}

void TWinApplication::HandleException()
{
    if (HWND capture = GetCapture())
        WndAPI->SendMessage(capture, WM_CANCELMODE, 0, 0);
    // Works only inside a catch block, since it takes the exception being handled. The capture is
    // cancelled first so that no window keeps hold of the mouse while the error is shown.
    ShowException(std::current_exception(), ExceptAddr());
}

// ---- TKivApplication ---------------------------------------------------------------------------

TKivApplication::TKivApplication()
{
    KivApplication = this;
}

void TKivApplication::Dispose()
{
    if (KivApplication == this)
        KivApplication = nullptr;
    TWinApplication::Dispose();
}

void TKivApplication::CreateHandle()
{
    WNDCLASSW windowClass = {};
    windowClass.style = ApplicationClassStyle;
    windowClass.lpfnWndProc = ApplicationWndProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = WStr(ApplicationClassName);
    if (!WndAPI->RegisterClass(windowClass))
        RaiseLastOSError();
    // Set before the window is made, so that Finalize still unregisters the class when window
    // creation fails.
    FClassRegistered = true;

    TWndCreateParams params;
    params.ClassName = ApplicationClassName;
    params.ExStyle = ApplicationWindowExStyle;
    params.Style = ApplicationWindowStyle;
    HWND window = WndAPI->CreateWindow(params, nullptr);
    if (!window)
        RaiseLastOSError();
    // Messages sent during creation reach ApplicationWndProc before this point, and GetHandle
    // still returns null to their hooks.
    FHandle = window;
    if (!FTitle.empty())
        WndAPI->SetWindowText(window, FTitle);
}

HWND TKivApplication::GetHandle()
{
    return FHandle;
}

void TKivApplication::Finalize()
{
    // The handle is cleared before the window is destroyed, so a thread that posts from now on
    // sees null and relies on the queue alone. The window must be gone before its class can be
    // unregistered.
    if (HWND window = FHandle.exchange(nullptr))
        WndAPI->DestroyWindow(window);
    if (FClassRegistered) {
        WndAPI->UnregisterClass(ApplicationClassName, GetModuleHandleW(nullptr));
        FClassRegistered = false;
    }
    TWinApplication::Finalize();
}

bool TKivApplication::Terminated()
{
    return FTerminated;
}

std::u16string TKivApplication::GetTitle()
{
    return FTitle;
}

void TKivApplication::SetTitle(const std::u16string& title)
{
    FTitle = title;
    if (HWND window = FHandle)
        WndAPI->SetWindowText(window, title);
}

void TKivApplication::DispatchOne(const MSG& msg)
{
    try {
        WndAPI->TranslateMessage(msg);
        WndAPI->DispatchMessage(msg);
    } catch (...) {
        HandleException();
    }
}

void TKivApplication::Run()
{
    MSG msg = {};
    while (!FTerminated) {
        if (WndAPI->GetMessage(msg, nullptr, 0, 0))
            DispatchOne(msg);
        else
            FTerminated = true;
    }
    try {
        // Handlers of this event still have the window and an open queue. An exception from them
        // is shown and does not keep Finalize from running.
        Dispatch(this, AppEvent_Ending, nullptr);
    } catch (...) {
        HandleException();
    }
    Finalize();
}

void TKivApplication::ProcessMessages()
{
    MSG msg = {};
    while (WndAPI->PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // PM_REMOVE has taken the quit message out of the queue, so Run would not see it; the
            // flag ends its loop instead.
            FTerminated = true;
            break;
        }
        DispatchOne(msg);
    }
}

void TKivApplication::Terminate()
{
    // PostQuitMessage acts on the calling thread's own queue, so another thread has to address the
    // main thread explicitly.
    if (GetCurrentThreadId() == MainThreadID)
        PostQuitMessage(0);
    else
        PostThreadMessageW(MainThreadID, WM_QUIT, 0, 0);
}

TKivApplication* CreateKivApplication()
{
    return New<TKivApplication>();
}

LRESULT CALLBACK ApplicationWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TKivApplication* application = KivApplication;
    TWndMessage record{message, wParam, lParam};
    bool handled = false;
    // No exception may cross the system's frames.
    try {
        CallWindowHooks(application, window, record, handled);
    } catch (...) {
        if (application)
            application->HandleException();
    }
    LRESULT result = 0;
    if (handled) {
        result = record.Result;
    } else {
        // The default procedure gets the original parameters, not a hook's changes to the record.
        // It also runs when a hook raised before setting handled.
        result = WndAPI->DefWindowProc(window, message, wParam, lParam);
        record.Result = result;
    }
    try {
        // Post hooks see the outcome in the record, but the value returned was fixed before them.
        CallWindowPostHooks(application, window, record);
    } catch (...) {
        if (application)
            application->HandleException();
    }
    return result;
}

// ---- TTimer -------------------------------------------------------------------------------------

void TTimer::UpdateTimer()
{
    const TMsgHookHandler hook = MsgHookMethod<TTimer, &TTimer::TimerHook>(this);
    // An old timer is always taken down first, with the window and owner it was started on, as the
    // current application may be another one. Any property change can thus call this method to
    // restart or stop the timer.
    if (FRunning) {
        KillTimer(FWindow, TimerId());
        HookManager->RemoveMessageHooks(FHookOwner, {WM_TIMER}, hook);
        FRunning = false;
        FWindow = nullptr;
        FHookOwner = nullptr;
    }
    TWinApplication* application = WinApplication;
    HWND window = application ? application->GetHandle() : nullptr;
    if (FInterval == 0 || !FEnabled || !FOnTimer || !window)
        return;
    if (!SetTimer(window, TimerId(), FInterval, nullptr))
        throw ETimerError();
    // Hooked only once SetTimer has succeeded, so a refused timer raises with FRunning still false
    // and no hook left.
    application->AddMessageHook({WM_TIMER}, hook);
    FRunning = true;
    FWindow = window;
    FHookOwner = application;
}

void TTimer::TimerHook(HWND, TWndMessage& message, bool& handled)
{
    // Each running timer hooks the same message on the same window, so a foreign id is left for
    // the other hooks.
    if (message.WParam != TimerId())
        return;
    // Set before the handler runs: if that raises, the message still counts as handled and skips
    // the default procedure.
    handled = true;
    DoTimer();
}

TCustomWinTimer* CreateWinTimer()
{
    return New<TTimer>();
}

// ---- the unit -----------------------------------------------------------------------------------

namespace {

void InitApplication()
{
    TimerFactory = CreateWinTimer;
}

void FinishApplication()
{
    TimerFactory = nullptr;
    // Freeing requires that Finalize has run; Dispose then clears KivApplication itself.
    if (TKivApplication* application = KivApplication)
        Free(application);
}

TUnitRegistration Unit(TUnitOrder::winApplication, "winApplication", InitApplication, FinishApplication);

}  // namespace
