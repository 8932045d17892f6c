// The screen's DPI as the dialogs built in memory see it, the scaling of
// template values by it, and the placement arithmetic of those dialogs.
//
// The DPI values are read once when the Windows unit starts (LOGPIXELSX and
// LOGPIXELSY of the screen's device context); until then, and in the host
// build, they are 96 and 96. Tests set others with SetScreenDPI.
//
// Threads: the values are written at start-up (or by a test) and read by
// the main thread. Nothing here raises.
#pragma once

#include <cstdint>

#include "zuTypes.h"

// The DPI at which one dialog unit of the templates is one pixel.
constexpr int32_t BaseDialogDPI = 96;

// The horizontal DPI.
extern int32_t ScreenDPI;
// Vertical DPI / 96, kept as a 32-bit float.
extern float ScreenDPIFactor;

// Sets ScreenDPI and the factor; a DPI below 1 counts as 96.
void SetScreenDPI(int32_t horizontal, int32_t vertical);

// The value times the vertical factor, rounded to the nearest integer,
// halves to even.
int32_t ScaleByDPI(int32_t value);
uint16_t ScaleWordByDPI(uint16_t value);

// ---- placement ----------------------------------------------------------------------------

// Where a dialog is placed when it starts.
enum class TDialogPosition : uint8_t {
    dpWorkArea = 0,  // centred in the primary monitor's work area
    dpOwner = 1,     // centred on the owner's client size, from the owner's corner
    dpAsGiven = 2,   // not moved
};

// What the placement looks at: the dialog window's rectangle (screen), the
// owner window's rectangle and client size (empty without an owner), and
// the work area.
struct TDialogPlacementInput {
    TRect Dialog;
    bool HasOwner = false;
    TRect OwnerWindow;
    int32_t OwnerClientWidth = 0;
    int32_t OwnerClientHeight = 0;
    TRect WorkArea;
};

// The dialog's new top-left corner, or false when it stays where it is.
// Work area: the dialog's size centred in it. Owner (with an owner whose
// client area is not empty): the owner window's corner plus half of
// (owner client size - dialog size), truncating toward zero. Both are then
// moved inside the work area: x at most work right - width and then at
// least work left; likewise y. As given, or an owner mode without an owner:
// false.
bool ComputeDialogPlacement(TDialogPosition mode, const TDialogPlacementInput& input, TPoint& corner);

// The corner moved inside the work area, as above.
TPoint MoveInsideWorkArea(TPoint corner, int32_t width, int32_t height, const TRect& workArea);
