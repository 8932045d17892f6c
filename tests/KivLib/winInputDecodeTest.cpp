/*
 * Feeds hand-built window messages to the key, mouse button and wheel decoders and compares the
 * calls that reach their handlers. The fixture points the global Fake at its own TFakeSystem and
 * installs fake functions through the input gate, so a decoder's question about a held key, a
 * window or a code page is answered from fields the test has set. Recorder structs supply the
 * handlers and store each call as a tuple, so order and arguments are compared in one step. Fake
 * must be set before a decoder runs, because the fakes read their state through it.
 */
#include "KivLib/winInputDecode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

namespace {

using TInputGateOverride = TGateOverrideOf<TInputGate, InputGate, SetInputGate>;

// The system as the decoders see it, on either build: the keys held, which
// windows are Unicode windows, the keyboard layout's code page, and what the
// decoders asked.
struct TFakeSystem {
    // Indexed by virtual key code; FakeGetKeyState turns true into the high bit that marks a held
    // key.
    bool Down[256] = {};
    // A value of 0 plays a layout without a code page, for which the decoder is expected to ask
    // for CP_ACP_VALUE.
    uint32_t KeyboardCodePage = 1252;
    // The code pages the conversions were asked for.
    std::vector<uint32_t> ConvertedIn;
    // The points handed to ScreenToClient.
    std::vector<std::pair<int32_t, int32_t>> ScreenPoints;
    // What registration returns; 0 means that the system refused.
    uint32_t Registered = 0;
    std::u16string RegisteredName;
};

// The fakes are plain functions with no fixture pointer, so they reach the running test's state
// through this global. The fixture sets it and puts it back to null.
TFakeSystem* Fake = nullptr;

// Only the addresses of these two ints matter: they serve as two distinct, non-null window
// handles.
int UnicodeWindowTag;
int AnsiWindowTag;
void* const UnicodeWindow = &UnicodeWindowTag;
void* const AnsiWindow = &AnsiWindowTag;
// Every window's client area starts at this screen point.
constexpr int32_t ClientLeft = 100;
constexpr int32_t ClientTop = 50;

// int16_t(-128) is 0xFF80: the sign bit is set, which is how GetKeyState reports a held key, and
// the low bit, the toggle state, stays 0. Codes outside 0 to 255 count as not held, so they never
// index past Down.
int16_t FakeGetKeyState(int32_t key)
{
    return key >= 0 && key < 256 && Fake->Down[key] ? int16_t(-128) : int16_t(0);
}

bool FakeIsWindowUnicode(void* window)
{
    // Singles out one handle, so a null window counts as a Unicode window too.
    return window != AnsiWindow;
}

uint32_t FakeKeyboardCodePage()
{
    return Fake->KeyboardCodePage;
}

// Code page 1251 (Cyrillic from 0xC0) and 1252, which the fake system also
// takes as its ANSI code page; 0x81 has no character in 1252.
bool FakeAnsiCharToWide(uint32_t codePage, uint8_t b, char16_t& c)
{
    // Recorded before CP_ACP_VALUE is mapped to 1252, so that a test can tell a request for the
    // ANSI code page from one for 1252 itself.
    Fake->ConvertedIn.push_back(codePage);
    if (codePage == CP_ACP_VALUE)
        codePage = 1252;
    // Both code pages agree with ASCII below 0x80, so the code page plays no part here.
    if (b < 0x80) {
        c = b;
        return true;
    }
    // The 64 letters from 0xC0 to 0xFF stand in the same order in Unicode: 0xC0 gives U+0410 and
    // 0xE9 gives 0x410 + 0x29 = U+0439.
    if (codePage == 1251 && b >= 0xC0) {
        c = char16_t(0x410 + (b - 0xC0));
        return true;
    }
    // From 0xA0 up a 1252 byte equals its Unicode code point, so 0xE9 stays U+00E9. Of the range
    // 0x80 to 0x9F only the euro sign is modelled.
    if (codePage == 1252 && (b >= 0xA0 || b == 0x80)) {
        c = b == 0x80 ? u'\u20AC' : char16_t(b);
        return true;
    }
    // Leaves c untouched. The decoder is then expected to deliver the byte's own value, as the
    // 0x81 case further down checks.
    return false;
}

void FakeScreenToClient(void*, int32_t& x, int32_t& y)
{
    // Stored before the shift below, so the list holds screen coordinates, and an empty list means
    // that no conversion was asked for.
    Fake->ScreenPoints.emplace_back(x, y);
    x -= ClientLeft;
    y -= ClientTop;
}

uint32_t FakeRegisterWindowMessage(const char16_t* name)
{
    Fake->RegisteredName = name;
    return Fake->Registered;
}

// Gives each test its own fake system, with no key held and code page 1252. Members are built
// before the constructor's body runs, so the wheel message number is saved before a test can
// change it.
class InputDecoding : public testing::Test {
protected:
    InputDecoding()
    {
        // Set before the gate is applied, so the fakes have a state to answer from as soon as they
        // can be called.
        Fake = &FSystem;
        // The braced list fills the gate by position, so the functions must stand in the order of
        // its fields.
        FGate.Gate() = {FakeGetKeyState,    FakeIsWindowUnicode, FakeKeyboardCodePage,
                        FakeAnsiCharToWide, FakeScreenToClient,  FakeRegisterWindowMessage};
        FGate.Apply();
    }
    ~InputDecoding() override
    {
        // The wheel message number is a global of the decoders that some tests overwrite; without
        // this a later test would start with the changed number.
        MsWheelRollMsg = FSavedWheelMsg;
        Fake = nullptr;
    }

    // Adds to the keys already held and releases none, so a table test has to reset FSystem
    // between its cases. Codes must lie in 0 to 255, as they index Down directly.
    void Hold(std::initializer_list<int32_t> keys)
    {
        for (int32_t k : keys)
            FSystem.Down[k] = true;
    }

    TFakeSystem FSystem;
    TInputGateOverride FGate;
    uint32_t FSavedWheelMsg = MsWheelRollMsg;
};

// X goes into the low word and Y into the high one. For (-5, -32768) the words are 0xFFFB and
// 0x8000, together 0x8000FFFB; the cast to int32_t makes that negative, so a 64-bit intptr_t is
// filled with ones above it.
intptr_t PointLParam(int32_t x, int32_t y)
{
    // As the system packs it: two 16-bit words, sign-extended like a LONG.
    return intptr_t(int32_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16));
}

// ---- shift states ------------------------------------------------------------------------

TEST_F(InputDecoding, MouseShiftStateTakesButtonsShiftAndCtrlFromTheFlagsAndWinAndAltFromTheKeys)
{
    struct TCase {
        uint32_t Flags;
        std::initializer_list<int32_t> Keys;
        TShiftState Expected;
    };
    // 0x1F is the five single flags above it taken together. The rows with flags 0 show which
    // states come from the keys: Win and Alt do, while a held Shift, Ctrl or left button adds
    // nothing.
    const TCase cases[] = {
        {MK_SHIFT_FLAG, {}, ssShift},
        {MK_CONTROL_FLAG, {}, ssCtrl},
        {MK_LBUTTON_FLAG, {}, ssLeft},
        {MK_RBUTTON_FLAG, {}, ssRight},
        {MK_MBUTTON_FLAG, {}, ssMiddle},
        {0x1F, {}, ssShift | ssCtrl | ssLeft | ssRight | ssMiddle},
        {0x60, {}, 0},  // the extra buttons
        {0, {VK_LWIN_KEY}, ssWin},
        {0, {VK_RWIN_KEY}, ssWin},
        {0, {VK_MENU_KEY}, ssAlt},
        {0, {VK_SHIFT_KEY, VK_CONTROL_KEY, VK_LBUTTON_KEY}, 0},  // only the flags count for these
        {MK_CONTROL_FLAG, {VK_LWIN_KEY, VK_RWIN_KEY, VK_MENU_KEY}, ssCtrl | ssWin | ssAlt},
    };
    for (const TCase& c : cases) {
        // Releases the keys of the previous case, since Hold only adds. The object is assigned in
        // place, so Fake still points at it.
        FSystem = {};
        Hold(c.Keys);
        EXPECT_EQ(GetMouseShiftState(c.Flags), c.Expected) << "flags " << c.Flags;
    }
}

TEST_F(InputDecoding, KeyShiftStateTakesWinShiftAndCtrlFromTheKeysAndAltFromTheContextCode)
{
    struct TCase {
        intptr_t LParam;
        std::initializer_list<int32_t> Keys;
        TShiftState Expected;
    };
    // The context code is bit 29, 0x20000000. The row with its complement sets all the other bits
    // and must give no state, and 0x20380001 contains it, so ssAlt appears there without the Alt
    // key being held.
    const TCase cases[] = {
        {0, {}, 0},
        {0, {VK_SHIFT_KEY}, ssShift},
        {0, {VK_CONTROL_KEY}, ssCtrl},
        {0, {VK_LWIN_KEY}, ssWin},
        {0, {VK_RWIN_KEY}, ssWin},
        {0, {VK_MENU_KEY}, 0},  // Alt only from the context code
        {KF_ALTDOWN_LPARAM_BIT, {}, ssAlt},
        {~KF_ALTDOWN_LPARAM_BIT, {}, 0},
        {0x20380001, {VK_SHIFT_KEY, VK_CONTROL_KEY, VK_RWIN_KEY}, ssWin | ssShift | ssCtrl | ssAlt},
    };
    for (const TCase& c : cases) {
        FSystem = {};
        Hold(c.Keys);
        EXPECT_EQ(GetKeyShiftState(c.LParam), c.Expected) << "lParam " << c.LParam;
    }
}

// ---- keys --------------------------------------------------------------------------------

// (shift state, character, kind) of every call.
using TKeyCall = std::tuple<int, int, int>;

// Stores the arguments of each call and can also play a handler that edits the character, which it
// receives by reference.
struct TKeyRecorder {
    std::vector<TKeyCall> Calls;
    // When set, each call's character is replaced by the next of these.
    std::vector<char16_t> Replacements;

    TKeyEventHandler Handler()
    {
        // The lambda holds a pointer to this recorder, so the recorder must stay in place and
        // outlive the handler.
        return [this](TShiftState shift, char16_t& character, uint8_t kind) {
            // Stored before the replacement below, so Calls shows what the decoder passed in and
            // not what the handler left.
            Calls.emplace_back(shift, character, kind);
            // Calls has already grown by one, so the nth call takes entry n - 1. Calls past the
            // end of the list leave the character alone.
            if (Calls.size() <= Replacements.size())
                character = Replacements[Calls.size() - 1];
        };
    }
};

TEST_F(InputDecoding, KeyMessagesGiveTheirKindAndOthersAreLeftAlone)
{
    struct TCase {
        uint32_t Msg;
        bool Decoded;
        uint8_t Kind;
    };
    const TCase cases[] = {
        {WM_KEYDOWN_MSG, true, kekKeyDown},  {WM_SYSKEYDOWN_MSG, true, kekKeyDown}, {WM_KEYUP_MSG, true, kekKeyUp},
        {WM_SYSKEYUP_MSG, true, kekKeyUp},   {WM_CHAR_MSG, true, kekChar},          {WM_SYSCHAR_MSG, true, kekChar},
        {WM_DEADCHAR_MSG, false, 0},         {WM_SYSDEADCHAR_MSG, false, 0},        {WM_MOUSEMOVE_MSG, false, 0},
        {0, false, 0},
    };
    for (const TCase& c : cases) {
        TKeyRecorder r;
        // The context code makes ssAlt appear in each expected call, so a match also shows that
        // LParam reaches the shift state.
        TInputMessage m{c.Msg, 0x41, KF_ALTDOWN_LPARAM_BIT, 0};
        EXPECT_EQ(DecodeKeyMessage(UnicodeWindow, m, r.Handler()), c.Decoded) << "message " << c.Msg;
        // Stays empty for a message that is not decoded: returning false is not enough, the
        // handler must not be called either.
        std::vector<TKeyCall> expected;
        if (c.Decoded)
            expected = {{ssAlt, 0x41, c.Kind}};
        EXPECT_EQ(r.Calls, expected) << "message " << c.Msg;
        EXPECT_EQ(m.WParam, 0x41u);
    }
}

TEST_F(InputDecoding, CtrlADeliversTheKeyThenItsCharacterThenTheControlCharacter)
{
    // Ctrl stays held through all three messages. It makes the key down call the handler a second
    // time, with the key code as a character.
    Hold({VK_CONTROL_KEY});
    for (void* window : {UnicodeWindow, AnsiWindow}) {
        TKeyRecorder r;
        TInputMessage down{WM_KEYDOWN_MSG, 0x41, 0x001E0001, 0};
        TInputMessage character{WM_CHAR_MSG, 0x01, 0x001E0001, 0};
        // The two top bits mark the release of a key that was down. Bit 29 is clear, so no ssAlt
        // is expected.
        TInputMessage up{WM_KEYUP_MSG, 0x41, intptr_t(0xC01E0001u), 0};
        EXPECT_TRUE(DecodeKeyMessage(window, down, r.Handler()));
        EXPECT_TRUE(DecodeKeyMessage(window, character, r.Handler()));
        EXPECT_TRUE(DecodeKeyMessage(window, up, r.Handler()));
        // Four calls come from three messages: the key down gives the first two, the character
        // message the control character 0x01, and the key up the last.
        EXPECT_EQ(r.Calls, (std::vector<TKeyCall>{{ssCtrl, 0x41, kekKeyDown},
                                                  {ssCtrl, 0x41, kekChar},
                                                  {ssCtrl, 0x01, kekChar},
                                                  {ssCtrl, 0x41, kekKeyUp}}));
    }
    // A control character needs no code page.
    EXPECT_TRUE(FSystem.ConvertedIn.empty());
}

TEST_F(InputDecoding, CharactersOfAnAnsiWindowComeFromTheKeyboardLayoutsCodePage)
{
    struct TCase {
        const char* What;
        void* Window;
        uint32_t Msg;
        uintptr_t WParam;
        uint32_t KeyboardCodePage;
        std::initializer_list<int32_t> Keys;
        char16_t Expected;
        std::vector<uint32_t> ConvertedIn;
    };
    // Byte 0xE9 tells the layouts apart: U+00E9 in 1252, U+0439 in 1251. 0x01E9 must be cut to
    // 0xE9 before the conversion, and 0x81, which the fake can't convert, arrives as U+0081. An
    // empty last field means that no conversion may be asked for, as for key codes and for Unicode
    // windows.
    const TCase cases[] = {
        {"Latin layout", AnsiWindow, WM_CHAR_MSG, 0xE9, 1252, {}, u'\u00E9', {1252}},
        {"Cyrillic layout", AnsiWindow, WM_CHAR_MSG, 0xE9, 1251, {}, u'\u0439', {1251}},
        {"layout without code page", AnsiWindow, WM_CHAR_MSG, 0xE9, 0, {}, u'\u00E9', {CP_ACP_VALUE}},
        {"system character", AnsiWindow, WM_SYSCHAR_MSG, 0xC0, 1251, {}, u'\u0410', {1251}},
        {"only the low byte", AnsiWindow, WM_CHAR_MSG, 0x01E9, 1252, {}, u'\u00E9', {1252}},
        {"no character for the byte", AnsiWindow, WM_CHAR_MSG, 0x81, 1252, {}, u'\u0081', {1252}},
        {"AltGr holds Ctrl", AnsiWindow, WM_CHAR_MSG, 0x80, 1252, {VK_CONTROL_KEY}, u'\u20AC', {1252}},
        {"key codes stay", AnsiWindow, WM_KEYDOWN_MSG, 0xDE, 1251, {}, u'\u00DE', {}},
        {"Unicode window", UnicodeWindow, WM_CHAR_MSG, 0x0439, 1252, {}, u'\u0439', {}},
    };
    for (const TCase& c : cases) {
        FSystem = {};
        FSystem.KeyboardCodePage = c.KeyboardCodePage;
        Hold(c.Keys);
        TKeyRecorder r;
        TInputMessage m{c.Msg, c.WParam, 0, 0};
        EXPECT_TRUE(DecodeKeyMessage(c.Window, m, r.Handler())) << c.What;
        // Stops the test here when no call came, because the next line reads the first one.
        ASSERT_FALSE(r.Calls.empty()) << c.What;
        EXPECT_EQ(std::get<1>(r.Calls[0]), c.Expected) << c.What;
        // Comparing the whole list also shows that the byte was converted once and not once more
        // for another call.
        EXPECT_EQ(FSystem.ConvertedIn, c.ConvertedIn) << c.What;
    }
}

TEST_F(InputDecoding, TheCharacterTheHandlerLeavesGoesBackIntoTheLowWordOfWParam)
{
    struct TCase {
        const char* What;
        void* Window;
        uint32_t Msg;
        uintptr_t WParam;
        std::vector<char16_t> Replacements;
        uintptr_t Expected;
    };
    // The high word must survive: 0x70000061 with the character replaced by 0x62 becomes
    // 0x70000062, and a character of 0 clears only the low word. In the last row the handler
    // changes nothing, yet WParam changes, because the converted character is written back instead
    // of the byte.
    const TCase cases[] = {
        {"replaced", UnicodeWindow, WM_CHAR_MSG, 0x70000061, {u'b'}, 0x70000062},
        {"suppressed", UnicodeWindow, WM_CHAR_MSG, 0x70000061, {0}, 0x70000000},
        {"kept", UnicodeWindow, WM_KEYUP_MSG, 0x0000FF41, {}, 0x0000FF41},
        // What the default procedure gets next is UTF-16.
        {"converted", AnsiWindow, WM_CHAR_MSG, 0xE9, {}, 0x0439},
    };
    // Matters only to the ANSI row, where 1251 turns 0xE9 into U+0439.
    FSystem.KeyboardCodePage = 1251;
    for (const TCase& c : cases) {
        TKeyRecorder r;
        r.Replacements = c.Replacements;
        TInputMessage m{c.Msg, c.WParam, 0, 0};
        EXPECT_TRUE(DecodeKeyMessage(c.Window, m, r.Handler()));
        EXPECT_EQ(m.WParam, c.Expected) << c.What;
    }
}

TEST_F(InputDecoding, WithCtrlTheKeyDownsCharacterGoesBackAndTheSecondCallSeesTheKeyCode)
{
    Hold({VK_CONTROL_KEY});
    TKeyRecorder r;
    // The first call leaves Z and the second Q. The second must still be given 0x41, and WParam
    // must end as Z, so what the second call leaves is dropped.
    r.Replacements = {u'Z', u'Q'};
    TInputMessage m{WM_KEYDOWN_MSG, 0x41, 0, 0};
    EXPECT_TRUE(DecodeKeyMessage(UnicodeWindow, m, r.Handler()));
    EXPECT_EQ(r.Calls, (std::vector<TKeyCall>{{ssCtrl, 0x41, kekKeyDown}, {ssCtrl, 0x41, kekChar}}));
    EXPECT_EQ(m.WParam, uintptr_t(u'Z'));
}

TEST_F(InputDecoding, AHandlersExceptionPassesThroughAndLeavesWParam)
{
    TInputMessage m{WM_CHAR_MSG, 0x61, 0, 0};
    // Changes the character before it throws, so the test would notice a decoder that let the
    // handler write straight into WParam.
    auto raising = [](TShiftState, char16_t& c, uint8_t) {
        c = 0;
        throw std::runtime_error("handler");
    };
    EXPECT_THROW(DecodeKeyMessage(UnicodeWindow, m, raising), std::runtime_error);
    EXPECT_EQ(m.WParam, 0x61u);
}

// ---- mouse buttons -----------------------------------------------------------------------

// (shift state, X, Y, button, action) of every call.
using TMouseCall = std::tuple<int, int, int, int, int>;

// Records only: the arguments come by value, so this handler has no way to alter the message.
struct TMouseRecorder {
    std::vector<TMouseCall> Calls;
    TMouseEventHandler Handler()
    {
        return [this](TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action) {
            Calls.emplace_back(shift, x, y, button, action);
        };
    }
};

TEST_F(InputDecoding, MouseMessagesGiveButtonAndActionAndADoubleClickComesAfterADown)
{
    using TPair = std::pair<int, int>;  // button, action
    struct TCase {
        uint32_t Msg;
        std::vector<TPair> Expected;  // empty: not a mouse message
    };
    // A double click message gives two calls, a down and then the double click, so a handler that
    // watches only for downs misses no press.
    const TCase cases[] = {
        {WM_MOUSEMOVE_MSG, {{mbNone, maMove}}},
        {WM_LBUTTONDOWN_MSG, {{mbLeft, maDown}}},
        {WM_LBUTTONUP_MSG, {{mbLeft, maUp}}},
        {WM_LBUTTONDBLCLK_MSG, {{mbLeft, maDown}, {mbLeft, maDblClick}}},
        {WM_RBUTTONDOWN_MSG, {{mbRight, maDown}}},
        {WM_RBUTTONUP_MSG, {{mbRight, maUp}}},
        {WM_RBUTTONDBLCLK_MSG, {{mbRight, maDown}, {mbRight, maDblClick}}},
        {WM_MBUTTONDOWN_MSG, {{mbMiddle, maDown}}},
        {WM_MBUTTONUP_MSG, {{mbMiddle, maUp}}},
        {WM_MBUTTONDBLCLK_MSG, {{mbMiddle, maDown}, {mbMiddle, maDblClick}}},
        {WM_MOUSEWHEEL_MSG, {}},
        {0x020B, {}},  // WM_XBUTTONDOWN
        {0x00A0, {}},  // WM_NCMOUSEMOVE
        {WM_KEYDOWN_MSG, {}},
    };
    for (const TCase& c : cases) {
        TMouseRecorder r;
        // Each message carries the same point and flag, so the expected calls differ only in
        // button and action.
        TInputMessage m{c.Msg, MK_SHIFT_FLAG, PointLParam(7, 9), 0};
        EXPECT_EQ(DecodeMouseMessage(UnicodeWindow, m, r.Handler()), !c.Expected.empty()) << "message " << c.Msg;
        std::vector<TMouseCall> expected;
        for (const TPair& p : c.Expected)
            expected.emplace_back(ssShift, 7, 9, p.first, p.second);
        EXPECT_EQ(r.Calls, expected) << "message " << c.Msg;
    }
}

TEST_F(InputDecoding, MousePositionIsSignedAndTheShiftStateComesFromTheLowByteOfWParam)
{
    Hold({VK_MENU_KEY});
    struct TCase {
        uintptr_t WParam;
        intptr_t LParam;
        TMouseCall Expected;
    };
    // 0x1FF sets the five known flags, the three bits above them and bit 8, yet only the five show
    // up. ssAlt is in each row because the Alt key is held throughout.
    const TCase cases[] = {
        {0, PointLParam(-5, -32768), {ssAlt, -5, -32768, mbLeft, maDown}},
        {0, PointLParam(32767, 1), {ssAlt, 32767, 1, mbLeft, maDown}},
        // The extra buttons' flags (0x20, 0x40) and the high word are no shift keys.
        {0x12340000 | 0x20 | MK_CONTROL_FLAG | MK_RBUTTON_FLAG, PointLParam(0, 0),
         {ssAlt | ssCtrl | ssRight, 0, 0, mbLeft, maDown}},
        {0x1FF, PointLParam(0, 0), {ssAlt | ssShift | ssCtrl | ssLeft | ssRight | ssMiddle, 0, 0, mbLeft, maDown}},
    };
    for (const TCase& c : cases) {
        TMouseRecorder r;
        // Button messages already carry client coordinates, so no window is needed to convert the
        // point.
        EXPECT_TRUE(DecodeMouseMessage(nullptr, {WM_LBUTTONDOWN_MSG, c.WParam, c.LParam, 0}, r.Handler()));
        EXPECT_EQ(r.Calls, std::vector<TMouseCall>{c.Expected});
    }
}

// ---- the wheel ---------------------------------------------------------------------------

// (shift state, X, Y, notches) of every call.
using TWheelCall = std::tuple<int, int, int, int>;

struct TWheelRecorder {
    std::vector<TWheelCall> Calls;
    TMouseWheelHandler Handler()
    {
        return [this](TShiftState shift, int32_t x, int32_t y, int32_t notches) {
            Calls.emplace_back(shift, x, y, notches);
        };
    }
};

// Packs the delta into the high word and the flags into the low one: -120 is 0xFF88, so without
// flags the result is 0xFF880000. Flags must fit into 16 bits, or they would mix with the delta.
uintptr_t WheelWParam(int32_t delta, uint32_t flags)
{
    return uintptr_t(uint32_t(uint16_t(delta)) << 16 | flags);
}

TEST_F(InputDecoding, WheelNotchesAreWholeTurnsOf120TruncatedTowardZero)
{
    // The negative cases tell truncation from rounding down: -121 / 120 must give -1, not -2. The
    // ends of the 16-bit range give 32767 / 120 = 273 and -32768 / 120 = -273.
    const std::pair<int32_t, int32_t> cases[] = {
        {120, 1},  {-120, -1}, {60, 0},      {-60, 0},     {240, 2},     {-360, -3},
        {119, 0},  {-121, -1}, {32767, 273}, {-32768, -273}, {0, 0},
    };
    for (auto [delta, notches] : cases) {
        TWheelRecorder r;
        EXPECT_TRUE(DecodeWheelMessage(nullptr, {WM_MOUSEWHEEL_MSG, WheelWParam(delta, 0), 0, 0}, r.Handler()));
        // A turn too small for a notch still reaches the handler, with 0 notches.
        EXPECT_EQ(r.Calls, (std::vector<TWheelCall>{{0, 0, 0, notches}})) << "delta " << delta;
    }
}

TEST_F(InputDecoding, WheelPositionIsAScreenPointPutIntoTheClientAreaWhenAWindowIsGiven)
{
    Hold({VK_LWIN_KEY});
    TInputMessage m{WM_MOUSEWHEEL_MSG, WheelWParam(-120, MK_SHIFT_FLAG | MK_MBUTTON_FLAG), PointLParam(-50, 30), 0};
    TWheelRecorder r;
    EXPECT_TRUE(DecodeWheelMessage(UnicodeWindow, m, r.Handler()));
    // Without a window the point stays in screen coordinates and no conversion is asked for, which
    // is why ScreenPoints holds one entry after two messages.
    EXPECT_TRUE(DecodeWheelMessage(nullptr, m, r.Handler()));
    TShiftState shift = ssWin | ssShift | ssMiddle;
    // For the given window the point becomes -50 - 100 = -150 and 30 - 50 = -20.
    EXPECT_EQ(r.Calls, (std::vector<TWheelCall>{{shift, -50 - ClientLeft, 30 - ClientTop, -1}, {shift, -50, 30, -1}}));
    // A monitor left of the primary one: the screen X is negative.
    EXPECT_EQ(FSystem.ScreenPoints, (std::vector<std::pair<int32_t, int32_t>>{{-50, 30}}));
}

TEST_F(InputDecoding, TheOldDriversWheelMessageCarriesTheWholeDeltaAndNoKeyFlags)
{
    // Stands for a number the system handed out; registered messages lie at 0xC000 and above.
    MsWheelRollMsg = 0xC0FE;
    Hold({VK_CONTROL_KEY, VK_LBUTTON_KEY});
    TWheelRecorder r;
    // Here WParam as a whole is the signed delta, so -240 gives -2 notches. Ctrl and the left
    // button must come from the held keys, as the message has no flags of its own.
    EXPECT_TRUE(DecodeWheelMessage(nullptr, {0xC0FE, uintptr_t(intptr_t(-240)), PointLParam(3, 4), 0}, r.Handler()));
    EXPECT_TRUE(DecodeWheelMessage(nullptr, {0xC0FE, 120, PointLParam(3, 4), 0}, r.Handler()));
    // WM_MOUSEWHEEL still reads its own flags.
    EXPECT_TRUE(DecodeWheelMessage(nullptr, {WM_MOUSEWHEEL_MSG, WheelWParam(120, 0), PointLParam(3, 4), 0},
                                   r.Handler()));
    // The number next to the registered one is not a wheel message, so of the five messages sent
    // only three leave a call.
    EXPECT_FALSE(DecodeWheelMessage(nullptr, {0xC0FF, 120, 0, 0}, r.Handler()));
    EXPECT_FALSE(DecodeWheelMessage(nullptr, {WM_MOUSEMOVE_MSG, 120, 0, 0}, r.Handler()));
    EXPECT_EQ(r.Calls,
              (std::vector<TWheelCall>{{ssCtrl | ssLeft, 3, 4, -2}, {ssCtrl | ssLeft, 3, 4, 1}, {0, 3, 4, 1}}));
}

TEST_F(InputDecoding, RegisteringTheWheelMessageKeepsTheOldNumberWhenTheSystemRefuses)
{
    // A known number to start from: if the refused registration stored its 0, the comparison below
    // would show it.
    MsWheelRollMsg = WM_MOUSEWHEEL_MSG;
    FSystem.Registered = 0;
    RegisterWheelMessage();
    EXPECT_EQ(FSystem.RegisteredName, u"MSWHEEL_ROLLMSG");
    EXPECT_EQ(MsWheelRollMsg, WM_MOUSEWHEEL_MSG);
    TWheelRecorder r;
    // After a refusal, a message numbered 0 must not be taken for the wheel.
    EXPECT_FALSE(DecodeWheelMessage(nullptr, {0, 120, 0, 0}, r.Handler()));

    // A refusal is not final: a later registration that succeeds replaces the number.
    FSystem.Registered = 0xC123;
    RegisterWheelMessage();
    EXPECT_EQ(MsWheelRollMsg, 0xC123u);
}

}  // namespace
