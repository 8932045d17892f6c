// A session manager of a test's or benchmark's own (no system library, so
// no registration and no application needed), locked or not as told, in
// place of the process's while it lives. Windows only.
#pragma once

#include "KivLib/Win32/winSession.h"

// A session manager of this test's own (no system library, so no
// registration and no application needed); locked when told.
class TLockState {
public:
    explicit TLockState(bool locked)
    {
        FSaved = SessionManager.exchange(New<TSessionManager>("no-such-session-library"));
        TWndMessage m{SessionChangeMessage, locked ? SessionLockCode : SessionUnlockCode, 0, 0};
        bool handled = false;
        SessionManager.load()->HandleSessionMessage(nullptr, m, handled);
    }
    ~TLockState() { Free(SessionManager.exchange(FSaved)); }

private:
    TSessionManager* FSaved = nullptr;
};
