// The input decoders on real windows: messages sent and posted to windows of
// the test, with the thread's real key state and the system's conversion of
// characters for 8-bit windows.
#include "KivLib/Win32/winInput.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>
#include <vector>

namespace {

using TKeyCall = std::tuple<int, int, int>;             // shift, character, kind
using TMouseCall = std::tuple<int, int, int, int, int>;  // shift, X, Y, button, action
using TWheelCall = std::tuple<int, int, int, int>;       // shift, X, Y, notches

// What the window procedure of the test windows decoded.
struct TDecoded {
    std::vector<TKeyCall> Keys;
    std::vector<TMouseCall> Mice;
    std::vector<TWheelCall> Wheels;
    // The key messages' wParam after the decoding, as the default procedure
    // would get it.
    std::vector<WPARAM> KeyWParams;
};

TDecoded Decoded;

// Runs the three decoders like a form's window procedure; what none of them
// takes goes to the default procedure of the window's character set.
LRESULT CALLBACK InputProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TWndMessage m;
    m.Msg = message;
    m.WParam = wParam;
    m.LParam = lParam;
    auto onMouse = [](TShiftState s, int32_t x, int32_t y, int32_t button, uint8_t action) {
        Decoded.Mice.emplace_back(s, x, y, button, action);
    };
    auto onWheel = [](TShiftState s, int32_t x, int32_t y, int32_t notches) {
        Decoded.Wheels.emplace_back(s, x, y, notches);
    };
    auto onKey = [](TShiftState s, char16_t& c, uint8_t kind) { Decoded.Keys.emplace_back(s, c, kind); };
    if (DecodeMouseMessage(window, m, onMouse) || DecodeWheelMessage(window, m, onWheel))
        return 0;
    if (DecodeKeyMessage(window, m, onKey)) {
        Decoded.KeyWParams.push_back(m.WParam);
        return 0;
    }
    if (IsWindowUnicode(window))
        return DefWindowProcW(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

const wchar_t* const UnicodeClass = L"YalInputTestW";
const char* const AnsiClass = "YalInputTestA";

class WindowInput : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSW w = {};
        w.lpfnWndProc = InputProc;
        w.hInstance = GetModuleHandleW(nullptr);
        w.lpszClassName = UnicodeClass;
        ASSERT_NE(RegisterClassW(&w), 0);
        WNDCLASSA a = {};
        a.lpfnWndProc = InputProc;
        a.hInstance = GetModuleHandleW(nullptr);
        a.lpszClassName = AnsiClass;
        ASSERT_NE(RegisterClassA(&a), 0);
    }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(UnregisterClassW(UnicodeClass, GetModuleHandleW(nullptr)));
        EXPECT_TRUE(UnregisterClassA(AnsiClass, GetModuleHandleW(nullptr)));
    }

    void SetUp() override
    {
        Decoded = {};
        ASSERT_TRUE(GetKeyboardState(FSavedKeys));
        FWindow = CreateWindowExW(0, UnicodeClass, L"input", WS_POPUP, 10, 20, 100, 50, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        FAnsiWindow = CreateWindowExA(0, AnsiClass, "input", WS_POPUP, 10, 20, 100, 50, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(FWindow, nullptr);
        ASSERT_NE(FAnsiWindow, nullptr);
        Decoded = {};
    }

    void TearDown() override
    {
        SetKeyboardState(FSavedKeys);
        for (HWND w : {FWindow, FAnsiWindow})
            if (w) {
                DestroyWindow(w);
                EXPECT_FALSE(IsWindow(w));
            }
    }

    // Only these keys are down for the thread from now on.
    static void Hold(std::initializer_list<int> keys)
    {
        BYTE state[256] = {};
        for (int k : keys)
            state[k] = 0x80;
        ASSERT_TRUE(SetKeyboardState(state));
    }

    // Dispatches what is posted to the window, with the system's translation
    // of keys into characters.
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, FWindow, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    BYTE FSavedKeys[256] = {};
    HWND FWindow = nullptr;
    HWND FAnsiWindow = nullptr;
};

TEST_F(WindowInput, TheOldDriversWheelMessageIsRegisteredAtStart)
{
    EXPECT_EQ(MsWheelRollMsg, RegisterWindowMessageW(L"MSWHEEL_ROLLMSG"));
    EXPECT_GE(MsWheelRollMsg, 0xC000u);
}

TEST_F(WindowInput, ShiftStatesReadTheThreadsKeyState)
{
    struct TCase {
        std::initializer_list<int> Keys;
        TShiftState Key;    // GetKeyShiftState (no context code)
        TShiftState Mouse;  // GetMouseShiftState (no flags)
    };
    const TCase cases[] = {
        {{}, 0, 0},
        {{VK_SHIFT}, ssShift, 0},
        {{VK_CONTROL}, ssCtrl, 0},
        {{VK_LWIN}, ssWin, ssWin},
        {{VK_RWIN}, ssWin, ssWin},
        {{VK_MENU}, 0, ssAlt},
    };
    for (const TCase& c : cases) {
        Hold(c.Keys);
        EXPECT_EQ(GetKeyShiftState(0), c.Key);
        EXPECT_EQ(GetMouseShiftState(0), c.Mouse);
    }
    Hold({});
    EXPECT_EQ(GetKeyShiftState(LPARAM(KF_ALTDOWN) << 16), ssAlt);
}

TEST_F(WindowInput, ARightDoubleClickArrivesAsADownAndThenTheDoubleClick)
{
    Hold({VK_MENU});
    SendMessageW(FWindow, WM_RBUTTONDBLCLK, MK_RBUTTON | MK_CONTROL, MAKELPARAM(-3, 12));
    PostMessageW(FWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, -7));
    Pump();
    EXPECT_EQ(Decoded.Mice, (std::vector<TMouseCall>{{ssAlt | ssCtrl | ssRight, -3, 12, mbRight, maDown},
                                                     {ssAlt | ssCtrl | ssRight, -3, 12, mbRight, maDblClick},
                                                     {ssAlt | ssLeft, 40, -7, mbNone, maMove}}));
}

TEST_F(WindowInput, TheWheelGivesNotchesAtTheClientPointOfTheScreenPosition)
{
    POINT origin = {0, 0};
    ASSERT_TRUE(ClientToScreen(FWindow, &origin));
    // A monitor left of the primary one has negative screen coordinates.
    LPARAM at = MAKELPARAM(-50, 25);
    SendMessageW(FWindow, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, WORD(-WHEEL_DELTA)), at);
    SendMessageW(FWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, 60), at);
    Hold({VK_CONTROL});
    SendMessageW(FWindow, MsWheelRollMsg, WPARAM(-2 * WHEEL_DELTA), at);
    int x = -50 - origin.x;
    int y = 25 - origin.y;
    EXPECT_EQ(Decoded.Wheels, (std::vector<TWheelCall>{{ssShift, x, y, -1}, {0, x, y, 0}, {ssCtrl, x, y, -2}}));
}

TEST_F(WindowInput, CtrlAArrivesAsTheKeyItsCharacterAndThenTheSystemsControlCharacter)
{
    Hold({VK_CONTROL});
    PostMessageW(FWindow, WM_KEYDOWN, 'A', 0x001E0001);
    Pump();
    EXPECT_EQ(Decoded.Keys,
              (std::vector<TKeyCall>{{ssCtrl, 'A', kekKeyDown}, {ssCtrl, 'A', kekChar}, {ssCtrl, 0x01, kekChar}}));

    Decoded = {};
    Hold({});
    PostMessageW(FWindow, WM_KEYDOWN, 'A', 0x001E0001);
    Pump();
    EXPECT_EQ(Decoded.Keys, (std::vector<TKeyCall>{{0, 'A', kekKeyDown}, {0, 'a', kekChar}}));
}

TEST_F(WindowInput, AnAnsiWindowsCharactersArriveAsUtf16)
{
    ASSERT_FALSE(IsWindowUnicode(FAnsiWindow));
    ASSERT_TRUE(IsWindowUnicode(FWindow));
    // The system hands an 8-bit window its characters in the code page of the
    // keyboard layout; the decoder turns them back.
    for (wchar_t c : {L'\u00E9', L'\u20AC', L'\u0439', L'z'}) {
        char bytes[4] = {};
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(InputGate().KeyboardCodePage(), 0, &c, 1, bytes, sizeof bytes, nullptr, &lost);
        if (n != 1 || lost)
            continue;  // no single byte in this code page
        Decoded = {};
        SendMessageW(FAnsiWindow, WM_CHAR, c, 0);
        SendMessageW(FWindow, WM_CHAR, c, 0);
        EXPECT_EQ(Decoded.Keys, (std::vector<TKeyCall>{{0, c, kekChar}, {0, c, kekChar}})) << int(c);
        EXPECT_EQ(Decoded.KeyWParams, (std::vector<WPARAM>{c, c}));
    }
}

TEST_F(WindowInput, AnAnsiWindowsCharacterTypedWithAltGrIsConvertedToo)
{
    if (InputGate().KeyboardCodePage() != 1252)
        GTEST_SKIP() << "the byte values hold for code page 1252";
    Hold({VK_CONTROL, VK_MENU});
    SendMessageA(FAnsiWindow, WM_CHAR, 0x80, 0x20000001);
    SendMessageA(FAnsiWindow, WM_CHAR, 0xE9, 0x20000001);
    // A control character typed with Ctrl stays.
    SendMessageA(FAnsiWindow, WM_CHAR, 0x01, 0);
    EXPECT_EQ(Decoded.Keys, (std::vector<TKeyCall>{{ssCtrl | ssAlt, 0x20AC, kekChar},
                                                   {ssCtrl | ssAlt, 0xE9, kekChar},
                                                   {ssCtrl, 0x01, kekChar}}));
}

}  // namespace
