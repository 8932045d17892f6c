// The Windows application: the hidden application window of the main
// thread, the message loop, the end of the program, busy objects, and the
// window timer bound to the application window.
//
// TWinApplication adds to TApplication the event queue that carries posted
// and sent events to the main thread (winAppEventList), the busy objects
// that hold up the end of the program, and the hooks on the application
// window's messages. TKivApplication owns the window (class
// "TKivApplication", a tool window that is never shown) and runs the loop.
// The program makes it with CreateKivApplication, then Initialize, then
// Run; Run ends when WM_QUIT arrives (Terminate, from any thread), then
// dispatches AppEvent_Ending and finalises: the window goes, the events
// still queued are dispatched and, while busy objects remain, the wait goes
// on in steps of at most FinalizeStepMs, sooner when an event arrives, for
// up to FinalizeWaitMs. When busy objects are still left then, the check
// fails and the process ends at once with ExitCode.
//
// Exactly one application exists at a time: a second TWinApplication fails
// the check "Assertion failure" (EAbort); freeing one that was not
// finalised fails the check "Application MUST be finalesed before destroy!"
// and leaves it alive.
//
// Threads: Post, Send, Terminate, AddBusyObject, RemoveBusyObject and
// HasBusyObjects from any thread; everything else, like the handlers of
// posted and sent events and the timers, belongs to the main thread.
// Raises: EOSError (RaiseLastOSError) when the window class or the window
// cannot be made; ETimerError when the system gives no timer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "../kivApplication.h"
#include "../kivTimer2.h"
#include "../zuExceptions.h"
#include "winHooks.h"

class TWinAppEventList;
class TList;

// The application event dispatched once when the message loop has ended,
// before the window goes (sender: the application, no data).
constexpr int32_t AppEvent_Ending = 0;

// How long the end of the program waits for busy objects, and its step.
constexpr uint32_t FinalizeWaitMs = 30000;
constexpr uint32_t FinalizeStepMs = 100;

constexpr const char* NotFinalizedText = "Application MUST be finalesed before destroy!";
constexpr const char16_t* ApplicationClassName = u"TKivApplication";
// CS_OWNDC | CS_HREDRAW | CS_VREDRAW.
constexpr UINT ApplicationClassStyle = 0x23;
constexpr DWORD ApplicationWindowExStyle = WS_EX_TOOLWINDOW;
// WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
constexpr DWORD ApplicationWindowStyle = 0x06CF0000;

// The process exit code: what the program returns when it ends, and what
// the end-of-program wait ends the process with when it gives up.
extern int32_t ExitCode;

class TWinApplication : public TApplication {
public:
    TWinApplication();
    // The check that the application was finalised.
    void BeforeDestruction() override;
    // The queue (its hook goes), the busy lock, the busy list and the
    // wake-up event; clears WinApplication.
    void Dispose() override;

    // TWinAppEventList Post and Send with the application window.
    void Post(int32_t eventId, TCommonObject* data) override;
    void Send(int32_t eventId, TCommonObject* data) override;
    // The end-of-program wait (see the header), then the queue is closed.
    void Finalize() override;
    // CreateHandle.
    void Initialize() override;
    // The busy list holds the objects without owning them; it exists only
    // while it holds one. Removing an object that is not in it fails the
    // check.
    void AddBusyObject(TCommonObject* object) override;
    void RemoveBusyObject(TCommonObject* object) override;

    virtual void CreateHandle() = 0;
    // The application window; nil before CreateHandle and after Finalize.
    virtual HWND GetHandle() = 0;
    virtual void ProcessMessages() = 0;

    // The handler sees these messages of the application window (owner key:
    // the application).
    void AddMessageHook(const std::vector<uint32_t>& messages, const TMsgHookHandler& handler);
    void RemoveMessageHook(const std::vector<uint32_t>& messages, const TMsgHookHandler& handler);
    // Called inside a handler: cancels a mouse capture, then shows the
    // exception being handled (nothing for EAbort).
    void HandleException();
    bool HasBusyObjects();

    bool Finalized() const { return FFinalized; }
    // For inspection.
    TWinAppEventList* EventList() const { return FEvents; }

private:
    TWinAppEventList* FEvents = nullptr;
    TCriticalSection* FBusyLock = nullptr;
    TEvent* FWakeUp = nullptr;
    TList* FBusyObjects = nullptr;
    bool FFinalized = false;
};

class TKivApplication : public TWinApplication {
public:
    TKivApplication();
    void Dispose() override;

    // The window and its class go first, then the inherited wait.
    void Finalize() override;
    bool Terminated() override;
    std::u16string GetTitle() override;
    // Also the window text of the application window.
    void SetTitle(const std::u16string& title) override;
    // The message loop (see the header); handlers' exceptions are shown and
    // the loop goes on.
    void Run() override;
    // WM_QUIT to the main thread; any thread.
    void Terminate() override;
    void CreateHandle() override;
    HWND GetHandle() override;
    // Handles the messages waiting; WM_QUIT sets Terminated and stops.
    void ProcessMessages() override;

private:
    // TranslateMessage and DispatchMessage, exceptions shown.
    void DispatchOne(const MSG& msg);

    std::atomic<HWND> FHandle{nullptr};
    std::u16string FTitle;
    bool FTerminated = false;
    bool FClassRegistered = false;
};

// The one TWinApplication; nil while none exists.
extern TWinApplication* WinApplication;

// The program's application, made at start-up.
TKivApplication* CreateKivApplication();

// The class procedure of "TKivApplication": the hooks of the application
// first, then DefWindowProc for what they left, then the post-hooks.
LRESULT CALLBACK ApplicationWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- window timers --------------------------------------------------------------------------

// The system gave no timer.
KIV_DECLARE_EXCEPTION(ETimerError, TCommonException);

// A system timer of the application window whose id is the object's
// address. It runs while it is enabled, has an interval other than 0 and a
// handler, and the application window exists at its last change; WM_TIMER
// reaches it through a hook of the application's messages.
class TTimer : public TCustomWinTimer {
public:
    // Stops the running timer, then starts it again when it may run.
    void UpdateTimer() override;
    // WM_TIMER of this timer: handled, then DoTimer. Other timers' pass on.
    void TimerHook(HWND window, TWndMessage& message, bool& handled);

    // A system timer is set and the hook installed.
    bool Running() const { return FRunning; }

private:
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

    bool FRunning = false;
    // Where the running timer was set: its window and the hook's owner key
    // (the application may be gone when the timer stops).
    HWND FWindow = nullptr;
    const void* FHookOwner = nullptr;
};

// The TimerFactory of the Windows build: a new TTimer.
TCustomWinTimer* CreateWinTimer();
