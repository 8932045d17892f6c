#include "winInputDecode.h"

// ---- the gate ----------------------------------------------------------------------------

namespace {

int16_t NoKeyDown(int32_t)
{
    return 0;
}

bool EveryWindowUnicode(void*)
{
    return true;
}

uint32_t NoKeyboardCodePage()
{
    return 0;
}

// ASCII only: the bytes the default can convert without knowing a code page.
bool AsciiCharToWide(uint32_t, uint8_t byte, char16_t& character)
{
    if (byte >= 0x80)
        return false;
    character = byte;
    return true;
}

void ScreenIsClient(void*, int32_t&, int32_t&) {}

uint32_t NoRegistration(const char16_t*)
{
    return 0;
}

constexpr TInputGate DefaultGate = {NoKeyDown,        EveryWindowUnicode, NoKeyboardCodePage,
                                    AsciiCharToWide,  ScreenIsClient,     NoRegistration};

TInputGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    dst = src ? src : dflt;
}

}  // namespace

const TInputGate& InputGate()
{
    return Gate;
}

void SetInputGate(const TInputGate& g)
{
    Take(Gate.GetKeyState, g.GetKeyState, DefaultGate.GetKeyState);
    Take(Gate.IsWindowUnicode, g.IsWindowUnicode, DefaultGate.IsWindowUnicode);
    Take(Gate.KeyboardCodePage, g.KeyboardCodePage, DefaultGate.KeyboardCodePage);
    Take(Gate.AnsiCharToWide, g.AnsiCharToWide, DefaultGate.AnsiCharToWide);
    Take(Gate.ScreenToClient, g.ScreenToClient, DefaultGate.ScreenToClient);
    Take(Gate.RegisterWindowMessage, g.RegisterWindowMessage, DefaultGate.RegisterWindowMessage);
}

// ---- the wheel message ----------------------------------------------------------------------

uint32_t MsWheelRollMsg = WM_MOUSEWHEEL_MSG;

void RegisterWheelMessage()
{
    // A failed registration gives 0, the number of WM_NULL: taking it would
    // decode every WM_NULL as a wheel turn.
    if (uint32_t msg = Gate.RegisterWindowMessage(MsWheelRollMsgName))
        MsWheelRollMsg = msg;
}

// ---- shift states ---------------------------------------------------------------------------

namespace {

bool KeyDown(int32_t virtualKey)
{
    return Gate.GetKeyState(virtualKey) < 0;
}

TShiftState WinKeyState()
{
    return KeyDown(VK_LWIN_KEY) || KeyDown(VK_RWIN_KEY) ? ssWin : 0;
}

uint16_t LowWord(uintptr_t value)
{
    return uint16_t(value & 0xFFFF);
}

int16_t SignedLowWord(uintptr_t value)
{
    return int16_t(LowWord(value));
}

int16_t SignedHighWord(uintptr_t value)
{
    return int16_t(LowWord(value >> 16));
}

}  // namespace

TShiftState GetMouseShiftState(uint32_t flags)
{
    TShiftState s = WinKeyState();
    if (flags & MK_SHIFT_FLAG)
        s |= ssShift;
    if (flags & MK_CONTROL_FLAG)
        s |= ssCtrl;
    if (flags & MK_LBUTTON_FLAG)
        s |= ssLeft;
    if (flags & MK_RBUTTON_FLAG)
        s |= ssRight;
    if (flags & MK_MBUTTON_FLAG)
        s |= ssMiddle;
    if (KeyDown(VK_MENU_KEY))
        s |= ssAlt;
    return s;
}

TShiftState GetKeyShiftState(intptr_t lParam)
{
    TShiftState s = WinKeyState();
    if (KeyDown(VK_SHIFT_KEY))
        s |= ssShift;
    if (KeyDown(VK_CONTROL_KEY))
        s |= ssCtrl;
    if (lParam & KF_ALTDOWN_LPARAM_BIT)
        s |= ssAlt;
    return s;
}

// ---- keys -------------------------------------------------------------------------------------

namespace {

// The character of an 8-bit window in UTF-16. An 8-bit window receives its
// characters in the code page of the keyboard layout that typed them, which
// need not be the system's ANSI code page. A byte the code page gives no
// character for stays as it is.
char16_t AnsiCharacter(char16_t character)
{
    uint32_t codePage = Gate.KeyboardCodePage();
    char16_t wide = character;
    if (Gate.AnsiCharToWide(codePage ? codePage : CP_ACP_VALUE, uint8_t(character & 0xFF), wide))
        return wide;
    return character;
}

}  // namespace

bool DecodeKeyMessage(void* window, TInputMessage& message, const TKeyEventHandler& handler)
{
    uint8_t kind;
    switch (message.Msg) {
    case WM_KEYDOWN_MSG:
    case WM_SYSKEYDOWN_MSG:
        kind = kekKeyDown;
        break;
    case WM_KEYUP_MSG:
    case WM_SYSKEYUP_MSG:
        kind = kekKeyUp;
        break;
    case WM_CHAR_MSG:
    case WM_SYSCHAR_MSG:
        kind = kekChar;
        break;
    default:
        return false;
    }
    DeliverKeyEvent(window, message, kind, handler);
    return true;
}

void DeliverKeyEvent(void* window, TInputMessage& message, uint8_t kind, const TKeyEventHandler& handler)
{
    char16_t character = LowWord(message.WParam);
    TShiftState shift = GetKeyShiftState(message.LParam);
    // A character typed with Ctrl is a control character and needs no
    // conversion, unless it lies beyond ASCII: AltGr holds Ctrl too.
    bool control = (shift & ssCtrl) && (character & 0xFF) < 0x80;
    if (kind == kekChar && !control && !Gate.IsWindowUnicode(window))
        character = AnsiCharacter(character);
    handler(shift, character, kind);
    if (kind == kekKeyDown && (shift & ssCtrl)) {
        // Ctrl+key also arrives as the key's character (Ctrl+A as 0x41).
        char16_t key = LowWord(message.WParam);
        handler(shift, key, kekChar);
    }
    message.WParam = (message.WParam & ~uintptr_t(0xFFFF)) | character;
}

// ---- mouse buttons ------------------------------------------------------------------------------

bool DecodeMouseMessage(void*, const TInputMessage& message, const TMouseEventHandler& handler)
{
    if (message.Msg == WM_MOUSEMOVE_MSG) {
        DeliverMouseEvent(message, mbNone, maMove, handler);
        return true;
    }
    if (message.Msg < WM_LBUTTONDOWN_MSG || message.Msg > WM_MBUTTONDBLCLK_MSG)
        return false;
    // Three messages a button, left, right, middle: down, up, double click.
    static constexpr int32_t Buttons[] = {mbLeft, mbRight, mbMiddle};
    uint32_t i = message.Msg - WM_LBUTTONDOWN_MSG;
    DeliverMouseEvent(message, Buttons[i / 3], uint8_t(maDown + i % 3), handler);
    return true;
}

void DeliverMouseEvent(const TInputMessage& message, int32_t button, uint8_t action,
                       const TMouseEventHandler& handler)
{
    TShiftState shift = GetMouseShiftState(uint32_t(message.WParam & 0xFF));
    int32_t x = SignedLowWord(uintptr_t(message.LParam));
    int32_t y = SignedHighWord(uintptr_t(message.LParam));
    if (action == maDblClick)
        handler(shift, x, y, button, maDown);
    handler(shift, x, y, button, action);
}

// ---- the wheel ------------------------------------------------------------------------------------

namespace {

// The key flags of a mouse message, from the key state.
uint32_t MouseFlagsFromKeyState()
{
    uint32_t flags = 0;
    if (KeyDown(VK_SHIFT_KEY))
        flags |= MK_SHIFT_FLAG;
    if (KeyDown(VK_CONTROL_KEY))
        flags |= MK_CONTROL_FLAG;
    if (KeyDown(VK_LBUTTON_KEY))
        flags |= MK_LBUTTON_FLAG;
    if (KeyDown(VK_RBUTTON_KEY))
        flags |= MK_RBUTTON_FLAG;
    if (KeyDown(VK_MBUTTON_KEY))
        flags |= MK_MBUTTON_FLAG;
    return flags;
}

}  // namespace

bool DecodeWheelMessage(void* window, const TInputMessage& message, const TMouseWheelHandler& handler)
{
    int32_t delta;
    uint32_t flags;
    if (message.Msg == WM_MOUSEWHEEL_MSG) {
        delta = SignedHighWord(message.WParam);
        flags = LowWord(message.WParam);
    } else if (message.Msg == MsWheelRollMsg) {
        delta = int32_t(uint32_t(message.WParam));
        flags = MouseFlagsFromKeyState();
    } else {
        return false;
    }
    int32_t x = SignedLowWord(uintptr_t(message.LParam));
    int32_t y = SignedHighWord(uintptr_t(message.LParam));
    if (window)
        Gate.ScreenToClient(window, x, y);
    handler(GetMouseShiftState(flags), x, y, delta / WHEEL_DELTA_VALUE);
    return true;
}
