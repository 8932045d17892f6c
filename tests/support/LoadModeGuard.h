// Sets the mode of the global load callback for one test and puts the
// previous mode back when it goes.
#pragma once

#include <cstdint>

#include "KivLib/zuLoadCallBack.h"

class TLoadModeGuard {
public:
    explicit TLoadModeGuard(int32_t mode) : FSaved(LoadCallbackMode()) { SetLoadCallbackMode(mode); }
    ~TLoadModeGuard() { SetLoadCallbackMode(FSaved); }
    TLoadModeGuard(const TLoadModeGuard&) = delete;
    TLoadModeGuard& operator=(const TLoadModeGuard&) = delete;

private:
    int32_t FSaved;
};
