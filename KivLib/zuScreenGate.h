// The gate through which portable code learns the size of the primary
// screen (GetSystemMetrics SM_CXSCREEN and SM_CYSCREEN, as TScreen::GetSize
// gives it in the Windows build).
//
// The Windows build fills it when the screen unit starts (winScreen) and
// empties it again when that unit ends; host tests fill it with a fake
// size. Until then, and after, the answer is 0 by 0: no screen.
//
// Entries are called from any thread; the gate is set before threads that
// ask it run.
#pragma once

#include <cstdint>

struct TScreenGate {
    // The primary screen's width and height in pixels.
    void (*PrimaryScreenSize)(int32_t& width, int32_t& height);
};

// The gate in use.
const TScreenGate& ScreenGate();
// Replaces the gate; entries left nil keep the default.
void SetScreenGate(const TScreenGate& gate);
