/*
 * Keeps a locked flag in step with the session-change messages that reach the application window.
 * The constructor registers the window first and then adds the message hook and the
 * AppEvent_Ending subscription; FRegistered records that this setup is complete. Unregister takes
 * it back, called from AppEnding or Dispose, whichever comes first. IsSessionLocked reads the flag
 * through the global pointer and, on the main thread, makes the manager when there is none.
 */
#include "winSession.h"

#include "../zuUnits.h"
#include "winAPI.h"
#include "winApplication.h"

std::atomic<TSessionManager*> SessionManager{nullptr};

namespace {

using TRegisterSessionNotification = BOOL(WINAPI*)(HWND window, DWORD flags);
using TUnRegisterSessionNotification = BOOL(WINAPI*)(HWND window);

template <class P>
P ProcOf(HMODULE library, const char* name)
{
    // A null library gives a null procedure, so callers test only the result.
    return library ? reinterpret_cast<P>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

TMsgHookHandler SessionHook(TSessionManager* manager)
{
    return MsgHookMethod<TSessionManager, &TSessionManager::HandleSessionMessage>(manager);
}

TEventHandler EndingHandler(TSessionManager* manager)
{
    return EventHandlerOf<&TSessionManager::AppEnding>(manager);
}

void DoneSession()
{
    // The exchange empties the global before the manager is freed, so later readers find null and
    // a second call frees nothing.
    if (TSessionManager* manager = SessionManager.exchange(nullptr))
        Free(manager);
}

TUnitRegistration Unit(TUnitOrder::winSession, "winSession", nullptr, DoneSession);

}  // namespace

TSessionManager::TSessionManager(const char* libraryName)
{
    FLibrary = LoadSystemLibrary(std::u16string(libraryName, libraryName + std::char_traits<char>::length(libraryName)));
    auto registration = ProcOf<TRegisterSessionNotification>(FLibrary, RegisterSessionNotificationEntry);
    // The library may stay loaded here without a registration; Unregister frees it all the same.
    if (!registration)
        return;
    TWinApplication* application = WinApplication;
    if (!application) {
        // The check below raises out of the constructor, so the library is given back first.
        FreeLibrary(FLibrary);
        FLibrary = nullptr;
        KivAssert(false, ApplicationMissingText);
    }
    HWND window = application->GetHandle();
    if (!registration(window, NotifyForThisSession))
        return;
    application->AddMessageHook({SessionChangeMessage}, SessionHook(this));
    application->Subscribe(AppEvent_Ending, EndingHandler(this));
    FApplication = application;
    FWindow = window;
    FRegistered = true;
}

void TSessionManager::Dispose()
{
    Unregister();
    TCommonObject::Dispose();
}

void TSessionManager::HandleSessionMessage(HWND, TWndMessage& message, bool&)
{
    if (message.Msg != SessionChangeMessage)
        return;
    // Other codes leave the flag as it is: 7 sets it, 8 clears it, 5 changes nothing.
    if (message.WParam == SessionLockCode)
        FLocked = true;
    else if (message.WParam == SessionUnlockCode)
        FLocked = false;
}

void TSessionManager::AppEnding(TCommonObject*, int32_t eventId, TCommonObject*)
{
    KivAssert(eventId == AppEvent_Ending);
    Unregister();
}

void TSessionManager::Unregister()
{
    if (FRegistered) {
        if (auto unregistration = ProcOf<TUnRegisterSessionNotification>(FLibrary, UnRegisterSessionNotificationEntry))
            unregistration(FWindow);
        // The hook's owner key is the application's address, valid as a key
        // also when the application has gone.
        HookManager->RemoveMessageHooks(FApplication, {SessionChangeMessage}, SessionHook(this));
        // The subscription went with an application that is gone.
        if (WinApplication == FApplication)
            FApplication->Unsubscribe(AppEvent_Ending, EndingHandler(this));
        FRegistered = false;
        FApplication = nullptr;
        FWindow = nullptr;
    }
    // Outside the registered branch, because a library can be loaded when no registration
    // succeeded.
    if (FLibrary) {
        FreeLibrary(FLibrary);
        FLibrary = nullptr;
    }
}

void InitSessionManager()
{
    if (SessionManager.load())
        return;
    SessionManager = New<TSessionManager>();
}

bool IsSessionLocked()
{
    if (TSessionManager* manager = SessionManager.load())
        return manager->Locked();
    if (GetCurrentThreadId() != MainThreadID)
        return false;
    InitSessionManager();
    return SessionManager.load()->Locked();
}
