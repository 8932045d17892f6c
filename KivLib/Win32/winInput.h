// The Windows side of the input decoding (winInputDecode): fills the input
// gate with the system's calls and registers the wheel message when the
// units start, and offers the decoders on the hooks' message record.
//
// Threads: the main thread (window procedures).
// Raises: nothing of its own; a handler's exception passes through.
#pragma once

#include "../winInputDecode.h"
#include "winWndAPI.h"

// The decoders of winInputDecode on a window procedure's message record; the
// key decoder writes the character back into the record's wParam.
bool DecodeKeyMessage(HWND window, TWndMessage& message, const TKeyEventHandler& handler);
bool DecodeMouseMessage(HWND window, const TWndMessage& message, const TMouseEventHandler& handler);
bool DecodeWheelMessage(HWND window, const TWndMessage& message, const TMouseWheelHandler& handler);
