// Rectangle arithmetic of the screen units: centring a size in a work area,
// the union of monitor rectangles that makes the desktop rectangle, and the
// limiting of the one-monitor emulation's rectangle by a device context and
// a clip rectangle.
//
// Pure functions of their arguments; any thread. Coordinates are 32-bit;
// every intermediate value is computed in 64 bits, and a result that would
// leave the 32-bit range is cut to it, so no input gives an undefined
// answer.
#pragma once

#include <cstdint>

#include "zuTypes.h"

// The rectangle of width x height centred in the area: Left = area.Left +
// (area width - width) / 2, Top likewise (division truncating toward zero),
// Right = Left + width, Bottom = Top + height. A size larger than the area
// sticks out on both sides; a negative size gives a rectangle whose Right
// lies left of its Left, as the formula says.
TRect CenterInArea(const TRect& area, int32_t width, int32_t height);

// Unites a monitor's rectangle into the running one: an empty monitor
// rectangle adds nothing, an empty running rectangle takes the monitor's
// whole, otherwise the smallest rectangle holding both.
void UniteMonitorRect(TRect& running, const TRect& monitor);

// The intersection of a and b; false (and an all-zero result) when it is
// empty.
bool IntersectRects(const TRect& a, const TRect& b, TRect& result);

// The rectangle an emulated one-monitor enumeration reports for the
// monitor's rectangle (screen coordinates). Without a device context
// (clipBox nil) the clip rectangle, when given, is in screen coordinates and
// limits the monitor. With one, the monitor moves into the context's
// coordinates (by minus the context's origin on the screen) and is limited
// by the context's clip box, then by the clip rectangle (context
// coordinates) when given. False when nothing is left: no monitor is
// reported then.
bool LimitMonitorRect(TRect& monitor, const TRect* clipBox, const TPoint& origin, const TRect* clip);
