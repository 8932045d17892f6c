// The DPI values of the dialogs built in memory, put back when the object
// goes: for tests that set other ones.
#pragma once

#include "KivLib/winDialogUtils.h"

class TScreenDPIState {
public:
    TScreenDPIState() = default;
    TScreenDPIState(const TScreenDPIState&) = delete;
    TScreenDPIState& operator=(const TScreenDPIState&) = delete;
    ~TScreenDPIState()
    {
        ScreenDPI = FDPI;
        ScreenDPIFactor = FFactor;
    }

private:
    int32_t FDPI = ScreenDPI;
    float FFactor = ScreenDPIFactor;
};
