// Whether the workstation is locked: the session notifications of the
// system's terminal-services library, delivered to the application window.
//
// TSessionManager loads "WtsApi32" and, when it has
// WTSRegisterSessionNotification, registers the application window for the
// notifications of this session, hooks WM_WTSSESSION_CHANGE of that window
// and subscribes to AppEvent_Ending, at which it unregisters. Lock and
// unlock notifications set and clear its locked flag. Without the library,
// the function or a successful registration the flag stays clear.
//
// One global manager (SessionManager), freed when the unit ends. It is made
// on the main thread: by InitSessionManager, which the program calls at
// start-up once the application's window exists, or by the first
// IsSessionLocked of the main thread. Other threads only read it: their
// IsSessionLocked answers false while there is none and never makes one,
// since the registration hooks the application window, which belongs to
// the main thread.
//
// Threads: the locked flag is atomic and readable from any thread; making,
// the notifications, AppEnding and freeing run on the main thread.
// Raises: the check "WinApllication not Initializaed" (EAbort) when the
// manager is made while no application exists and the library has the
// registration; the check "Assertion failure" when an application event
// other than AppEvent_Ending reaches AppEnding.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "winHooks.h"

class TWinApplication;

constexpr const char* SessionLibraryName = "WtsApi32";
constexpr const char* RegisterSessionNotificationEntry = "WTSRegisterSessionNotification";
constexpr const char* UnRegisterSessionNotificationEntry = "WTSUnRegisterSessionNotification";
constexpr const char* ApplicationMissingText = "WinApllication not Initializaed";

constexpr uint32_t SessionChangeMessage = 0x2B1;  // WM_WTSSESSION_CHANGE
constexpr WPARAM SessionLockCode = 7;             // WTS_SESSION_LOCK
constexpr WPARAM SessionUnlockCode = 8;           // WTS_SESSION_UNLOCK
constexpr DWORD NotifyForThisSession = 0;

class TSessionManager : public TCommonObject {
public:
    // The library of the name (program folder first); see the header.
    explicit TSessionManager(const char* libraryName = SessionLibraryName);
    // Unregister.
    void Dispose() override;

    // The hook of WM_WTSSESSION_CHANGE: lock sets the flag, unlock clears
    // it; the message is never marked handled.
    void HandleSessionMessage(HWND window, TWndMessage& message, bool& handled);
    // The handler of AppEvent_Ending: Unregister.
    void AppEnding(TCommonObject* sender, int32_t eventId, TCommonObject* data);
    // When registered: the system's unregistration for the window that was
    // registered, the hook and the subscription go, the flag is cleared.
    // Then the library is freed. A second call does nothing.
    void Unregister();

    bool Locked() const { return FLocked.load(); }
    bool Registered() const { return FRegistered; }

private:
    std::atomic<bool> FLocked{false};
    bool FRegistered = false;
    HMODULE FLibrary = nullptr;
    // Where the registration went; the application may be gone when it is
    // taken back.
    TWinApplication* FApplication = nullptr;
    HWND FWindow = nullptr;
};

// The global manager; nil until it is made.
extern std::atomic<TSessionManager*> SessionManager;

// Makes the global manager when there is none. The main thread, once the
// application window exists.
void InitSessionManager();
// The locked flag of the global manager; see the header for who makes it.
bool IsSessionLocked();
