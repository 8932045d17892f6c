// Decoding of the keyboard, mouse-button and wheel messages of a window into
// calls of a handler with a platform-neutral shift state, position, button,
// action or character.
//
// The decoding itself is computation on the message's number, wParam and
// lParam. The few readings of the system it needs (the state of a key, whether
// a window is a Unicode window, the code page of the keyboard layout, the
// conversion of one 8-bit character, the mapping of screen points to a
// window's client area, the registration of the wheel message) go through the
// input gate, which the Windows unit winInput fills when the units start and
// host tests replace. Until then every entry is a harmless default (no key
// down, every window a Unicode window, no registration).
//
// Owns: nothing; the handlers belong to the caller and are called during the
// decoding only.
// Threads: the main thread (window procedures); no lock.
// Raises: nothing of its own; an exception of a handler passes through, and
// a key message's character is then not written back.
#pragma once

#include <cstdint>
#include <functional>

// ---- values ----------------------------------------------------------------------

// Shift state: a set of the bits below.
using TShiftState = uint8_t;
constexpr TShiftState ssWin = 0x01;  // a Windows key, left or right
constexpr TShiftState ssShift = 0x02;
constexpr TShiftState ssAlt = 0x04;
constexpr TShiftState ssCtrl = 0x08;
constexpr TShiftState ssLeft = 0x10;  // mouse buttons held
constexpr TShiftState ssRight = 0x20;
constexpr TShiftState ssMiddle = 0x40;

// Key event kinds.
constexpr uint8_t kekKeyUp = 0;
constexpr uint8_t kekKeyDown = 1;
constexpr uint8_t kekChar = 2;

// Mouse buttons (32-bit) and actions.
constexpr int32_t mbNone = 0;  // a move
constexpr int32_t mbLeft = 1;
constexpr int32_t mbRight = 4;
constexpr int32_t mbMiddle = 5;
constexpr uint8_t maMove = 0;
constexpr uint8_t maDown = 1;
constexpr uint8_t maUp = 2;
constexpr uint8_t maDblClick = 3;

// The Win32 values the decoders read.
constexpr uint32_t WM_KEYDOWN_MSG = 0x0100;
constexpr uint32_t WM_KEYUP_MSG = 0x0101;
constexpr uint32_t WM_CHAR_MSG = 0x0102;
constexpr uint32_t WM_DEADCHAR_MSG = 0x0103;
constexpr uint32_t WM_SYSKEYDOWN_MSG = 0x0104;
constexpr uint32_t WM_SYSKEYUP_MSG = 0x0105;
constexpr uint32_t WM_SYSCHAR_MSG = 0x0106;
constexpr uint32_t WM_SYSDEADCHAR_MSG = 0x0107;
constexpr uint32_t WM_MOUSEMOVE_MSG = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN_MSG = 0x0201;
constexpr uint32_t WM_LBUTTONUP_MSG = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK_MSG = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN_MSG = 0x0204;
constexpr uint32_t WM_RBUTTONUP_MSG = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK_MSG = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN_MSG = 0x0207;
constexpr uint32_t WM_MBUTTONUP_MSG = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK_MSG = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL_MSG = 0x020A;  // 522

constexpr int32_t VK_LBUTTON_KEY = 0x01;
constexpr int32_t VK_RBUTTON_KEY = 0x02;
constexpr int32_t VK_MBUTTON_KEY = 0x04;
constexpr int32_t VK_SHIFT_KEY = 0x10;
constexpr int32_t VK_CONTROL_KEY = 0x11;
constexpr int32_t VK_MENU_KEY = 0x12;  // Alt
constexpr int32_t VK_LWIN_KEY = 0x5B;
constexpr int32_t VK_RWIN_KEY = 0x5C;

constexpr uint32_t MK_LBUTTON_FLAG = 0x0001;
constexpr uint32_t MK_RBUTTON_FLAG = 0x0002;
constexpr uint32_t MK_SHIFT_FLAG = 0x0004;
constexpr uint32_t MK_CONTROL_FLAG = 0x0008;
constexpr uint32_t MK_MBUTTON_FLAG = 0x0010;

// Bit 29 of a key message's lParam: the context code, Alt held.
constexpr intptr_t KF_ALTDOWN_LPARAM_BIT = intptr_t(1) << 29;
constexpr int32_t WHEEL_DELTA_VALUE = 120;
constexpr uint32_t CP_ACP_VALUE = 0;

// The name under which the wheel message of the old wheel-mouse driver is
// registered.
constexpr const char16_t* MsWheelRollMsgName = u"MSWHEEL_ROLLMSG";

// ---- the input gate ----------------------------------------------------------------

// Windows are the system's window handles, passed through unchanged.
struct TInputGate {
    // GetKeyState: negative (the high bit set) while the key is down.
    int16_t (*GetKeyState)(int32_t virtualKey);
    // IsWindowUnicode.
    bool (*IsWindowUnicode)(void* window);
    // The ANSI code page of the calling thread's keyboard layout; 0 when the
    // system names none.
    uint32_t (*KeyboardCodePage)();
    // MultiByteToWideChar of one byte in the code page (0 is CP_ACP): true
    // with the one UTF-16 unit it gives; false when it gives none.
    bool (*AnsiCharToWide)(uint32_t codePage, uint8_t byte, char16_t& character);
    // ScreenToClient of the window, in place.
    void (*ScreenToClient)(void* window, int32_t& x, int32_t& y);
    // TWndAPI.RegisterWindowMessage: the message number, 0 on failure.
    uint32_t (*RegisterWindowMessage)(const char16_t* name);
};

// The gate in use.
const TInputGate& InputGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetInputGate(const TInputGate& gate);

// ---- messages and handlers -----------------------------------------------------------

// One message as the window procedures hand it on: message, wParam, lParam,
// result (the layout of the hooks' message record).
struct TInputMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

// (shift state, character, kind); the handler may replace the character, or
// suppress it with 0.
using TKeyEventHandler = std::function<void(TShiftState shift, char16_t& character, uint8_t kind)>;
// (shift state, X, Y in client coordinates, button, action).
using TMouseEventHandler = std::function<void(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action)>;
// (shift state, X, Y in client coordinates, notches: positive away from the
// user).
using TMouseWheelHandler = std::function<void(TShiftState shift, int32_t x, int32_t y, int32_t notches)>;

// The registered wheel message of the old wheel-mouse driver: 522
// (WM_MOUSEWHEEL) until RegisterWheelMessage has run.
extern uint32_t MsWheelRollMsg;

// Registers "MSWHEEL_ROLLMSG" through the gate into MsWheelRollMsg; a failed
// registration keeps the value it had. The Windows unit calls it at start.
void RegisterWheelMessage();

// ---- decoding --------------------------------------------------------------------------

// Mouse key flags (the low byte of a mouse message's wParam) to a shift state;
// the Windows keys and Alt are read from the key state.
TShiftState GetMouseShiftState(uint32_t flags);
// The shift state of a key message: Windows keys, Shift and Ctrl from the key
// state, Alt from the lParam's context code.
TShiftState GetKeyShiftState(intptr_t lParam);

// WM_KEYDOWN, WM_SYSKEYDOWN (key down), WM_KEYUP, WM_SYSKEYUP (key up), WM_CHAR
// and WM_SYSCHAR (character): delivers them (DeliverKeyEvent) and answers
// true; any other message (dead characters too) gives false.
bool DecodeKeyMessage(void* window, TInputMessage& message, const TKeyEventHandler& handler);
// Calls the handler with the message's character (low 16 bits of wParam;
// for a character of a window that is not a Unicode window converted from
// the keyboard layout's code page, except a control character typed with
// Ctrl). A key down with Ctrl also arrives as a character event whose
// character is the virtual-key code. The character of the first call, as the
// handler left it, goes back into the low 16 bits of the message's wParam.
void DeliverKeyEvent(void* window, TInputMessage& message, uint8_t kind, const TKeyEventHandler& handler);

// WM_MOUSEMOVE and the button messages of the left, right and middle button:
// delivers them (DeliverMouseEvent) and answers true; else false. The window
// is not read.
bool DecodeMouseMessage(void* window, const TInputMessage& message, const TMouseEventHandler& handler);
// Calls the handler with the shift state of the wParam's low byte and the
// signed 16-bit X and Y of the lParam; a double click arrives as a down, then
// as the double click.
void DeliverMouseEvent(const TInputMessage& message, int32_t button, uint8_t action,
                       const TMouseEventHandler& handler);

// WM_MOUSEWHEEL and MsWheelRollMsg: calls the handler with the position (the
// lParam's signed 16-bit screen coordinates, put into the window's client
// coordinates when a window is given), whole notches of 120 (truncated toward
// zero) and the shift state, and answers true; else false. WM_MOUSEWHEEL
// carries its delta in the high word of wParam and the key flags in the low
// word; the old driver's message carries the whole wParam as the delta and no
// key flags, which are then read from the key state.
bool DecodeWheelMessage(void* window, const TInputMessage& message, const TMouseWheelHandler& handler);
