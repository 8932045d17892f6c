/*
 * Connects the input decoders, which work on TInputMessage and untyped window pointers, to the
 * Windows API. At unit start a set of gate functions is handed over, through which the decoders
 * can ask about key state, code pages and coordinates. The overloads at the end convert a window
 * procedure's TWndMessage, pass it to the decoder and return its answer.
 */
#include "winInput.h"

#include "../zuUnits.h"

// The constants declared without the Windows headers are checked against the real ones at compile
// time, so a wrong value stops the build.
static_assert(WM_KEYDOWN_MSG == WM_KEYDOWN && WM_KEYUP_MSG == WM_KEYUP && WM_CHAR_MSG == WM_CHAR &&
              WM_DEADCHAR_MSG == WM_DEADCHAR && WM_SYSKEYDOWN_MSG == WM_SYSKEYDOWN &&
              WM_SYSKEYUP_MSG == WM_SYSKEYUP && WM_SYSCHAR_MSG == WM_SYSCHAR && WM_SYSDEADCHAR_MSG == WM_SYSDEADCHAR);
static_assert(WM_MOUSEMOVE_MSG == WM_MOUSEMOVE && WM_LBUTTONDOWN_MSG == WM_LBUTTONDOWN &&
              WM_LBUTTONUP_MSG == WM_LBUTTONUP && WM_LBUTTONDBLCLK_MSG == WM_LBUTTONDBLCLK &&
              WM_RBUTTONDOWN_MSG == WM_RBUTTONDOWN && WM_RBUTTONUP_MSG == WM_RBUTTONUP &&
              WM_RBUTTONDBLCLK_MSG == WM_RBUTTONDBLCLK && WM_MBUTTONDOWN_MSG == WM_MBUTTONDOWN &&
              WM_MBUTTONUP_MSG == WM_MBUTTONUP && WM_MBUTTONDBLCLK_MSG == WM_MBUTTONDBLCLK &&
              WM_MOUSEWHEEL_MSG == WM_MOUSEWHEEL);
static_assert(VK_LBUTTON_KEY == VK_LBUTTON && VK_RBUTTON_KEY == VK_RBUTTON && VK_MBUTTON_KEY == VK_MBUTTON &&
              VK_SHIFT_KEY == VK_SHIFT && VK_CONTROL_KEY == VK_CONTROL && VK_MENU_KEY == VK_MENU &&
              VK_LWIN_KEY == VK_LWIN && VK_RWIN_KEY == VK_RWIN);
static_assert(MK_LBUTTON_FLAG == MK_LBUTTON && MK_RBUTTON_FLAG == MK_RBUTTON && MK_SHIFT_FLAG == MK_SHIFT &&
              MK_CONTROL_FLAG == MK_CONTROL && MK_MBUTTON_FLAG == MK_MBUTTON);
// KF_ALTDOWN is defined for the high word of lParam, hence the shift: 0x2000 becomes 0x20000000,
// which is bit 29.
static_assert(KF_ALTDOWN_LPARAM_BIT == intptr_t(KF_ALTDOWN) << 16 && WHEEL_DELTA_VALUE == WHEEL_DELTA &&
              CP_ACP_VALUE == CP_ACP);
static_assert(sizeof(TInputMessage) == sizeof(TWndMessage));

// ---- the gate ------------------------------------------------------------------------------

namespace {

int16_t GateGetKeyState(int32_t virtualKey)
{
    // A negative result means the key is down; the lowest bit is the toggle state, as for Caps
    // Lock.
    return ::GetKeyState(virtualKey);
}

bool GateIsWindowUnicode(void* window)
{
    return ::IsWindowUnicode(static_cast<HWND>(window)) != 0;
}

uint32_t GateKeyboardCodePage()
{
    // The low word of a layout handle is its language identifier, which serves as a locale with
    // default sorting. Thread 0 means the calling thread.
    LCID locale = LOWORD(reinterpret_cast<UINT_PTR>(::GetKeyboardLayout(0)));
    DWORD codePage = 0;
    // LOCALE_RETURN_NUMBER writes a binary DWORD instead of text, but the size is still counted in
    // characters: 4 bytes / 2 = 2.
    if (!::GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                          reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)))
        return 0;
    return codePage;
}

bool GateAnsiCharToWide(uint32_t codePage, uint8_t byte, char16_t& character)
{
    char c = char(byte);
    wchar_t w = 0;
    // Exactly one UTF-16 unit must result, otherwise the output stays untouched. In code page
    // 1252, byte 0x80 gives U+20AC.
    if (::MultiByteToWideChar(codePage, 0, &c, 1, &w, 1) != 1)
        return false;
    character = char16_t(w);
    return true;
}

void GateScreenToClient(void* window, int32_t& x, int32_t& y)
{
    POINT p = {x, y};
    // If the conversion fails, x and y keep their screen coordinates.
    if (::ScreenToClient(static_cast<HWND>(window), &p)) {
        x = p.x;
        y = p.y;
    }
}

uint32_t GateRegisterWindowMessage(const char16_t* name)
{
    return WndAPI->RegisterWindowMessage(name);
}

void InitInput()
{
    // The functions are matched by position, so their order must follow the gate's fields. The
    // gate is set before RegisterWheelMessage because it carries the function that registers
    // message names.
    SetInputGate({GateGetKeyState, GateIsWindowUnicode, GateKeyboardCodePage, GateAnsiCharToWide,
                  GateScreenToClient, GateRegisterWindowMessage});
    RegisterWheelMessage();
}

TUnitRegistration Unit(TUnitOrder::winInput, "winInput", InitInput, nullptr);

TInputMessage InputMessage(const TWndMessage& m)
{
    return {m.Msg, m.WParam, m.LParam, m.Result};
}

}  // namespace

// ---- the decoders on the message record ------------------------------------------------------

bool DecodeKeyMessage(HWND window, TWndMessage& message, const TKeyEventHandler& handler)
{
    // The decoder works on a copy. Only WParam is carried back, and only when it returns true;
    // changes to the other fields are dropped.
    TInputMessage m = InputMessage(message);
    if (!DecodeKeyMessage(static_cast<void*>(window), m, handler))
        return false;
    message.WParam = m.WParam;
    return true;
}

bool DecodeMouseMessage(HWND window, const TWndMessage& message, const TMouseEventHandler& handler)
{
    // The record is passed as a temporary copy, so the caller's message stays as it was.
    return DecodeMouseMessage(static_cast<void*>(window), InputMessage(message), handler);
}

bool DecodeWheelMessage(HWND window, const TWndMessage& message, const TMouseWheelHandler& handler)
{
    return DecodeWheelMessage(static_cast<void*>(window), InputMessage(message), handler);
}
