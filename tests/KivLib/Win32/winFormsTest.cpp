/*
 * Drives real form windows and checks that a form, its controller and its window agree. A request
 * on the form goes to the controller; with a window it becomes a system call whose messages come
 * back as updates of the form's values and as events, and without one the form records the value
 * itself. The window is made on first demand, made again when the taskbar setting changes, and
 * destroyed with the form. Freeing a form on close is deferred through the window's message queue,
 * so those tests must pump messages before the form is gone. Helpers log events and hooked
 * messages, and the last group of tests puts forms on the screen and looks at pixels and cursor.
 */
#include "KivLib/Win32/winForms.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KivLib/Win32/winHooks.h"
#include "support/FormTestSupport.h"
#include "support/ThreadTestSupport.h"
#include "support/ThunkTestSupport.h"

namespace {

// Tests compare the start of a failed check's text with this, so a check that fails in another
// source file does not count as the expected one.
const std::string Failure = AssertionFailureIn("winForms.cpp");

DWORD StyleOf(HWND window)
{
    return DWORD(GetWindowLongPtrW(window, GWL_STYLE));
}

// The system keeps WS_CLIPSIBLINGS on every top-level window.
DWORD Plain(DWORD style)
{
    return style & ~DWORD(WS_CLIPSIBLINGS);
}

DWORD ExStyleOf(HWND window)
{
    return DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

TRect WindowRect(HWND window)
{
    RECT r = {};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right, r.bottom};
}

std::u16string WindowText(HWND window)
{
    std::u16string text;
    WndAPI->GetWindowText(window, text);
    return text;
}

// The styles the controller gives the form's values.
void ExpectedStyles(TWinFormController* controller, DWORD& exStyle, DWORD& style)
{
    TKivForm* form = controller->Form();
    ComputeFormStyles(form->WindowState(), form->BorderStyle(), controller->AdjustBorderIcons(form->BorderStyle()),
                      exStyle, style, form->ZOrder(), form->Visible());
}

// Counts the form's events by id.
struct TFormEventLog {
    std::map<int32_t, int> Counts;
    std::vector<int32_t> Order;
    void OnEvent(TCommonObject*, int32_t eventId, TCommonObject*)
    {
        ++Counts[eventId];
        Order.push_back(eventId);
    }
    void Watch(TKivForm* form, const TDynIntArray& ids)
    {
        SubscribeEvents(form->Events(), ids, EventHandlerOf<&TFormEventLog::OnEvent>(this));
    }
    // Asking for an id that never came adds it with a count of 0, so an absent event reads as
    // zero.
    int operator[](int32_t id) { return Counts[id]; }
};

// Records the messages a form window's controller hands to its hooks.
struct TMessageLog {
    std::vector<UINT> Messages;
    const void* Owner = nullptr;
    // The bool is left untouched: the log only listens and does not claim the message.
    void Hook(HWND, TWndMessage& message, bool&) { Messages.push_back(message.Msg); }
    TMsgHookHandler Handler() { return MsgHookMethod<TMessageLog, &TMessageLog::Hook>(this); }
    // One log serves one owner. A second Attach would overwrite Owner, and the destructor would
    // then remove just the later hook.
    void Attach(const void* owner)
    {
        Owner = owner;
        HookManager->AddPreHook(owner, Handler());
    }
    // The form is often freed before its log, so Owner may be the address of a controller that no
    // longer exists. It is passed on as an address and not followed here.
    ~TMessageLog()
    {
        if (Owner)
            HookManager->RemovePreHook(Owner, Handler());
    }
    bool Saw(UINT message) const
    {
        for (UINT m : Messages)
            if (m == message)
                return true;
        return false;
    }
};

// A form whose close action the test chooses; it counts how often it is
// asked.
class TCloseForm : public TKivForm {
public:
    uint8_t Action = fcaHide;
    int Asked = 0;
    void GetCloseAction(uint8_t& action) override
    {
        ++Asked;
        EXPECT_EQ(action, fcaHide);  // asked starting from 1
        action = Action;
    }
};

using WinFormController = FormTest;
using WinFormDesktop = FormTest;

// ---- styles and cursors --------------------------------------------------------------------

TEST_F(WinFormController, StylesComeFromTheBorderStyleTableWithTheAdditionsOfTheFormsValues)
{
    struct TCase {
        uint8_t BorderStyle;
        DWORD Style;
        DWORD ExStyle;
    };
    const TCase rows[] = {
        {0, WS_POPUP, 0},
        {1, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME, WS_EX_WINDOWEDGE},
        {2, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW},
        {3, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME, WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW},
        {4, WS_POPUP | WS_BORDER, WS_EX_WINDOWEDGE},
        {5, WS_CAPTION, WS_EX_WINDOWEDGE},
        {6, WS_CAPTION, WS_EX_WINDOWEDGE},
    };
    // Each row runs three times: bare, with all additions, and with part of them. The first run
    // shows the row's own styles plus WS_EX_CONTROLPARENT, which is expected for every border
    // style.
    for (const TCase& row : rows) {
        DWORD style = 0;
        DWORD exStyle = 0;
        ComputeFormStyles(fwsNormal, row.BorderStyle, 0, exStyle, style, fzNotTopmost, false);
        EXPECT_EQ(style, row.Style) << int(row.BorderStyle);
        EXPECT_EQ(exStyle, row.ExStyle | WS_EX_CONTROLPARENT) << int(row.BorderStyle);

        // 15 sets all four icon bits. ComputeFormStyles does not weigh them against the border
        // style: even row 0, a bare popup, gets the system menu and both boxes here. That choice
        // is left to AdjustBorderIcons.
        ComputeFormStyles(fwsMinimized, row.BorderStyle, 15, exStyle, style, fzTopmost, true);
        EXPECT_EQ(style, row.Style | WS_VISIBLE | WS_MINIMIZE | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
        EXPECT_EQ(exStyle, row.ExStyle | WS_EX_CONTROLPARENT | WS_EX_TOPMOST | WS_EX_CONTEXTHELP);
        // style still holds the visible and minimised bits of the call before, and the expected
        // value has neither, so the function must overwrite its outputs and not add to them.
        // Without fbiMinimize the minimise box is missing too.
        ComputeFormStyles(fwsMaximized, row.BorderStyle, fbiSystemMenu | fbiMaximize, exStyle, style, fzNotTopmost,
                          false);
        EXPECT_EQ(style, row.Style | WS_MAXIMIZE | WS_SYSMENU | WS_MAXIMIZEBOX);
    }
    // The boxes come only with the system menu; the help button without it.
    DWORD style = 0;
    DWORD exStyle = 0;
    // Three icons without fbiSystemMenu: the style stays that of the bare row, and just the help
    // bit gets through to the extended style.
    ComputeFormStyles(fwsNormal, 1, fbiMinimize | fbiMaximize | fbiHelp, exStyle, style, fzNotTopmost, false);
    EXPECT_EQ(style, rows[1].Style);
    EXPECT_EQ(exStyle, rows[1].ExStyle | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP);

    // The table ends at 6, so 7 is the first index past it and must stop at the check before
    // anything is read.
    EXPECT_TRUE(StartsWith(AbortText([&] { ComputeFormStyles(0, 7, 0, exStyle, style, 0, false); }), Failure));
}

TEST_F(WinFormController, EachBorderStyleUsesItsShareOfTheFormsBorderIcons)
{
    TKivForm* form = MakeForm({0, 0, 100, 100});
    form->SetBorderIcons(15);
    TWinFormController* controller = ControllerOf(form);
    // Styles 0 and 4 have no caption and take no icons, 1 to 3 take all four, 5 loses the maximise
    // box, and 6 keeps the system menu and help.
    const uint8_t used[FormBorderStyleCount] = {0, 15, 15, 15, 0, 15 & ~fbiMaximize, fbiSystemMenu | fbiHelp};
    for (uint8_t borderStyle = 0; borderStyle < FormBorderStyleCount; ++borderStyle)
        EXPECT_EQ(controller->AdjustBorderIcons(borderStyle), used[borderStyle]) << int(borderStyle);
    // An unknown style gives no icons here, while ComputeFormStyles fails its check for the same
    // value.
    EXPECT_EQ(controller->AdjustBorderIcons(7), 0);

    // Style 6 with every icon: a system menu and a help button, neither box.
    form->SetBorderStyle(6);
    HWND window = controller->GetHandle();
    EXPECT_EQ(StyleOf(window) & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), DWORD(WS_SYSMENU));
    EXPECT_TRUE(ExStyleOf(window) & WS_EX_CONTEXTHELP);
    Free(form);
}

TEST_F(WinFormController, CursorIndexesNameTheirCursorsAndIndexesOutsideTheTableCountAsZero)
{
    // Index 0 is the default arrow. Several negative indexes without a system cursor of their own
    // (-12, -13, -16, -17) also map to the arrow and must not come back as null.
    const std::map<int32_t, const wchar_t*> system = {
        {0, IDC_ARROW},    {-2, IDC_ARROW},      {-3, IDC_CROSS},   {-4, IDC_IBEAM},  {-5, IDC_SIZEALL},
        {-6, IDC_SIZENESW}, {-7, IDC_SIZENS},    {-8, IDC_SIZENWSE}, {-9, IDC_SIZEWE}, {-10, IDC_UPARROW},
        {-11, IDC_WAIT},   {-12, IDC_ARROW},     {-13, IDC_ARROW},  {-16, IDC_ARROW}, {-17, IDC_ARROW},
        {-18, IDC_NO},     {-19, IDC_APPSTARTING}, {-20, IDC_HELP}, {-21, IDC_HAND},  {-22, IDC_SIZEALL},
    };
    for (const auto& [index, id] : system) {
        EXPECT_EQ(LoadFormCursor(index), LoadCursorW(nullptr, id)) << index;
        EXPECT_NE(LoadFormCursor(index), nullptr) << index;
    }
    // Null is a real answer here: it means that no pointer is drawn, and differs from an index
    // outside the table, which gives the arrow.
    EXPECT_EQ(LoadFormCursor(FormCursorNone), nullptr);
    // The program's own cursors: this test program has none of them.
    for (int32_t index : {-14, -15, -23})
        EXPECT_EQ(LoadFormCursor(index), nullptr) << index;
    // 1 and -24 lie just outside the two ends of the table. INT32_MIN cannot be negated in 32
    // bits, so a lookup that flips the sign before checking the range would go wrong on it.
    for (int32_t index : {1, 5, -24, INT32_MIN, INT32_MAX})
        EXPECT_EQ(LoadFormCursor(index), LoadFormCursor(0)) << index;
}

TEST_F(WinFormController, DefaultBoundsAreThreeQuartersOfTheWorkAreaCentred)
{
    RECT area = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    // The caption height is added to the height, not taken away. Example: a work area of 1920 x
    // 1040, frame 4 and caption 23 give 1916 * 3 / 4 = 1437 wide and 1059 * 3 / 4 = 794 high,
    // placed at 241, 123. The integer divisions round down, so the order of operations has to
    // match the controller's.
    const int width = (area.right - area.left - GetSystemMetrics(SM_CXFRAME)) * 3 / 4;
    const int height = (area.bottom - area.top - GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)) * 3 / 4;
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    TKivForm* form = New<TKivForm>();
    EXPECT_EQ(form->Bounds(), (TRect{left, top, left + width, top + height}));
    // The default bounds are worked out without making a window.
    EXPECT_FALSE(ControllerOf(form)->HandleAllocated());
    Free(form);
}

// ---- the window ----------------------------------------------------------------------------

TEST_F(WinFormController, TheWindowIsMadeOnDemandFromTheFormsValuesAndItsFirstMessagesReachTheHooks)
{
    EXPECT_EQ(WM_KIV_FREEFORM, 5122u);
    TKivForm* form = MakeForm({40, 50, 340, 250}, u"A form \u00e9", 5);
    TWinFormController* controller = ControllerOf(form);
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->HandleAllocated());
    EXPECT_EQ(form->Bounds(), (TRect{40, 50, 340, 250}));
    EXPECT_EQ(form->Caption(), u"A form \u00e9");

    TMessageLog log;
    // The hook is tied to the controller, not to a window handle, so it can be set before the
    // window exists and catch what arrives during creation.
    log.Attach(controller);
    HWND window = controller->GetHandle();
    ASSERT_TRUE(IsWindow(window));
    EXPECT_TRUE(controller->HandleAllocated());
    ASSERT_FALSE(log.Messages.empty());
    // This message is sent while CreateWindowEx is still running and no handle has been returned
    // yet. A hook sees it only if the controller is bound to the window from inside the creation
    // procedure.
    EXPECT_TRUE(log.Saw(WM_NCCREATE));
    EXPECT_TRUE(log.Saw(WM_CREATE));
    EXPECT_TRUE(log.Saw(WM_WINDOWPOSCHANGED));  // the position set after the creation

    WNDCLASSW info = {};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivForm", &info));
    EXPECT_EQ(info.style, UINT(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(info.lpfnWndProc, &FormCreationProc);
    EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(info.hbrBackground, FormBackgroundBrush);
    EXPECT_EQ(FormBackgroundBrush, GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(info.lpszMenuName, nullptr);
    EXPECT_EQ(info.cbClsExtra, 0);
    EXPECT_EQ(info.cbWndExtra, 0);
    // The class names FormCreationProc, but the finished window runs the controller's own thunk:
    // the class procedure serves until the window is bound, then the thunk takes its place.
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), LONG_PTR(controller->Thunk()));

    DWORD exStyle = 0;
    DWORD style = 0;
    ExpectedStyles(controller, exStyle, style);
    EXPECT_EQ(Plain(StyleOf(window)), Plain(style));
    EXPECT_EQ(ExStyleOf(window), exStyle);
    EXPECT_EQ(WindowText(window), u"A form \u00e9");
    EXPECT_EQ(WindowRect(window), (TRect{40, 50, 340, 250}));
    // An owned window gets no taskbar button of its own, which is how ShowInTaskbar false is
    // carried out.
    EXPECT_EQ(GetWindow(window, GW_OWNER), App->GetHandle());
    EXPECT_FALSE(IsWindowVisible(window));
    // A window's messages go to the queue of the thread that made it, so it has to be made on the
    // main thread.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), MainThreadID);
    // A second request makes nothing new.
    EXPECT_EQ(controller->GetHandle(), window);
    Free(form);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WinFormController, AZeroSizeFormGetsTheWindowTheSystemGivesAndItsBoundsFollowTheWindow)
{
    for (uint8_t borderStyle : {0, 1}) {
        TKivForm* form = MakeForm({60, 70, 60, 70}, u"", borderStyle);
        EXPECT_EQ(form->Bounds(), (TRect{60, 70, 60, 70}));
        HWND window = ControllerOf(form)->GetHandle();
        const TRect real = WindowRect(window);
        // The form asked for an empty rectangle, but the system may give more. The form must take
        // over the size the window really has, or its layout would work with bounds that are not
        // on the screen.
        EXPECT_EQ(form->Bounds(), real) << int(borderStyle);
        TRect client;
        form->GetClientRect(client);
        if (borderStyle == 0) {
            // A bare popup keeps its empty size.
            EXPECT_EQ(real, (TRect{60, 70, 60, 70}));
            EXPECT_TRUE(RectIsEmpty(client));
        } else {
            // A captioned window gets at least the system's smallest size.
            EXPECT_GE(real.Right - real.Left, GetSystemMetrics(SM_CXMINTRACK));
            EXPECT_GE(real.Bottom - real.Top, GetSystemMetrics(SM_CYMINTRACK));
        }
        Free(form);
    }
}

TEST_F(WinFormController, RequestsWithoutAWindowAreRecordedByTheFormAndOthersFailTheCheck)
{
    TKivForm* form = MakeForm({10, 20, 110, 120});
    TWinFormController* controller = ControllerOf(form);
    // False means that no window took the request, and the caller must keep the value itself. The
    // form's setters below rely on that answer: SetZOrder and SetShowInTaskbar still change what
    // the form reports.
    EXPECT_FALSE(controller->SetBounds({0, 0, 5, 5}));
    EXPECT_FALSE(controller->SetCaption(u"x"));
    EXPECT_FALSE(controller->SetShowInTaskbar(true));
    EXPECT_FALSE(controller->SetZOrder(fzTopmost));
    EXPECT_FALSE(controller->SetWindowState(fwsMaximized));
    EXPECT_FALSE(controller->SetBorderStyle(4));
    EXPECT_FALSE(controller->SetBorderIcons(0));
    EXPECT_FALSE(controller->SetVisible(false));
    EXPECT_FALSE(controller->HasCapture());
    form->SetZOrder(fzTopmost);
    form->SetShowInTaskbar(true);
    EXPECT_EQ(form->ZOrder(), fzTopmost);
    EXPECT_TRUE(form->ShowInTaskbar());
    // The cursor is the controller's own update, window or not.
    TFormEventLog events;
    events.Watch(form, {FormEvent_Cursor});
    // True here tells the form that the update is already done, so the event comes once and not a
    // second time from the form.
    EXPECT_TRUE(controller->SetCursor(-21));
    EXPECT_EQ(form->Cursor(), -21);
    EXPECT_EQ(events[FormEvent_Cursor], 1);
    EXPECT_FALSE(controller->HandleAllocated());

    // These five have no value that could be kept for later, so without a window they fail a
    // check. None of them may make a window as a side effect, which the HandleAllocated check
    // after the loop confirms.
    for (auto call : std::vector<std::function<void()>>{
             [&] { controller->Activate(); }, [&] { controller->SetCapture(); },
             [&] { controller->ReleaseCapture(); }, [&] { controller->Invalidate(); },
             [&] { controller->InvalidateRect({0, 0, 1, 1}); }})
        EXPECT_TRUE(StartsWith(AbortText(call), Failure));
    EXPECT_FALSE(controller->HandleAllocated());
    Free(form);
}

TEST_F(WinFormController, RequestsToAWindowComeBackAsUpdatesFromItsMessages)
{
    TKivForm* form = MakeForm({10, 20, 310, 220}, u"Old");
    form->SetShowInTaskbar(true);  // no owner: see below
    HWND window = ControllerOf(form)->GetHandle();
    TFormEventLog events;
    events.Watch(form, {FormEvent_Move, FormEvent_Size, FormEvent_Caption, FormEvent_ZOrder});

    form->SetBoundsXYWH(30, 40, 250, 180);
    // The setter takes width and height, the rectangle holds edges: 30 + 250 = 280 and 40 + 180 =
    // 220.
    EXPECT_EQ(WindowRect(window), (TRect{30, 40, 280, 220}));
    EXPECT_EQ(form->Bounds(), (TRect{30, 40, 280, 220}));
    // Position and size change in one call, yet each is announced once under its own event.
    EXPECT_EQ(events[FormEvent_Move], 1);
    EXPECT_EQ(events[FormEvent_Size], 1);

    form->SetCaption(u"New");
    EXPECT_EQ(WindowText(window), u"New");
    EXPECT_EQ(form->Caption(), u"New");
    EXPECT_EQ(events[FormEvent_Caption], 1);

    form->SetZOrder(fzTopmost);
    EXPECT_TRUE(ExStyleOf(window) & WS_EX_TOPMOST);
    EXPECT_EQ(form->ZOrder(), fzTopmost);
    form->SetZOrder(fzNotTopmost);
    EXPECT_FALSE(ExStyleOf(window) & WS_EX_TOPMOST);
    EXPECT_EQ(form->ZOrder(), fzNotTopmost);
    // One event for going topmost and one for coming back; the update from the window's message
    // does not announce the same change twice.
    EXPECT_EQ(events[FormEvent_ZOrder], 2);

    // The form follows what the window really did: Wine keeps an owned
    // window topmost on HWND_NOTOPMOST.
    form->SetShowInTaskbar(false);
    // The taskbar change destroyed the old window and made another, so the handle read earlier is
    // dead and has to be fetched again.
    window = ControllerOf(form)->Handle();
    form->SetZOrder(fzTopmost);
    form->SetZOrder(fzNotTopmost);
    EXPECT_EQ(form->ZOrder(), (ExStyleOf(window) & WS_EX_TOPMOST) ? fzTopmost : fzNotTopmost);

    // A move from outside reaches the form too.
    SetWindowPos(window, nullptr, 5, 6, 200, 90, SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos takes a size: 5 + 200 = 205 and 6 + 90 = 96. The form was not asked, so the new
    // bounds can have reached it only through the window's messages.
    EXPECT_EQ(form->Bounds(), (TRect{5, 6, 205, 96}));
    // The window's coordinates.
    TPoint p;
    // The screen's origin goes to client coordinates through the form and back through the
    // controller; a round trip avoids having to know the thickness of the frame.
    form->ScreenToClient({0, 0}, p);
    TPoint back;
    ControllerOf(form)->ClientToScreen(p, back);
    EXPECT_EQ(back, (TPoint{0, 0}));
    Free(form);
}

TEST_F(WinFormController, ChangingBorderStyleOrIconsRewritesTheWindowsStyles)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    TWinFormController* controller = ControllerOf(form);
    HWND window = controller->GetHandle();
    TFormEventLog events;
    events.Watch(form, {FormEvent_BorderStyle, FormEvent_BorderIcons});
    DWORD exStyle = 0;
    DWORD style = 0;

    form->SetBorderStyle(4);
    ExpectedStyles(controller, exStyle, style);
    EXPECT_EQ(Plain(StyleOf(window)), Plain(style));
    // The system decides about WS_EX_WINDOWEDGE by itself from the frame, so that bit is left out
    // on both sides.
    EXPECT_EQ(ExStyleOf(window) & ~DWORD(WS_EX_WINDOWEDGE), exStyle & ~DWORD(WS_EX_WINDOWEDGE));
    EXPECT_EQ(events[FormEvent_BorderStyle], 2);  // applied, and once more after the rewrite

    form->SetBorderStyle(1);
    form->SetBorderIcons(fbiSystemMenu);
    ExpectedStyles(controller, exStyle, style);
    EXPECT_EQ(Plain(StyleOf(window)), Plain(style));
    EXPECT_EQ(StyleOf(window) & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), DWORD(WS_SYSMENU));
    EXPECT_EQ(events[FormEvent_BorderIcons], 2);

    // An unknown style fails the check; the window keeps its styles and the
    // rewrite's announcement still comes.
    const DWORD before = StyleOf(window);
    EXPECT_TRUE(StartsWith(AbortText([&] { form->SetBorderStyle(7); }), Failure));
    EXPECT_EQ(StyleOf(window), before);
    // Each SetBorderStyle adds two events: 2 after style 4, 4 after style 1, and 6 after the
    // failed style 7. The second announcement must therefore come even when the check cuts the
    // rewrite short.
    EXPECT_EQ(events[FormEvent_BorderStyle], 6);
    Free(form);
}

TEST_F(WinFormController, AStyleChangeFromOutsideGetsTheFormsBitsAndKeepsTheOthers)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    TWinFormController* controller = ControllerOf(form);
    HWND window = controller->GetHandle();
    DWORD exStyle = 0;
    DWORD style = 0;
    ExpectedStyles(controller, exStyle, style);

    // The value written leaves out bits the form controls. Those come back from the form's own
    // values, while WS_DISABLED and WS_HSCROLL, which the form does not control, stay as written.
    SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR(WS_POPUP | WS_DISABLED | WS_HSCROLL));
    EXPECT_EQ(Plain(StyleOf(window)), Plain(style) | WS_DISABLED | WS_HSCROLL);
    SetWindowLongPtrW(window, GWL_EXSTYLE, LONG_PTR(WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES));
    EXPECT_EQ(ExStyleOf(window), exStyle | WS_EX_ACCEPTFILES);
    Free(form);
}

TEST_F(WinFormController, AFixedToolWindowsBordersHitTestAsClientArea)
{
    for (uint8_t borderStyle : {1, 3}) {
        TKivForm* form = MakeForm({100, 100, 400, 300}, u"", borderStyle);
        HWND window = ControllerOf(form)->GetHandle();
        // WM_NCHITTEST takes screen coordinates. The window spans 100 to 400 and 100 to 300, so
        // 101 lies in its left border and (399, 299) is its last pixel, in the sizing corner.
        const LRESULT left = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(101, 200));
        const LRESULT corner = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(399, 299));
        // Styles 1 and 3 both have the thick sizing frame. Reporting client area instead of a
        // border is what keeps style 3 from being sized with the mouse.
        if (borderStyle == 3) {
            EXPECT_EQ(left, HTCLIENT);
            EXPECT_EQ(corner, HTCLIENT);
        } else {
            EXPECT_EQ(left, HTLEFT);
            EXPECT_EQ(corner, HTBOTTOMRIGHT);
        }
        Free(form);
    }
}

TEST_F(WinFormController, TheLeftButtonTakesTheCaptureAndTheLastButtonUpReleasesIt)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    HWND window = ControllerOf(form)->GetHandle();
    TFormEventLog events;
    events.Watch(form, {FormEvent_Capture, FormEvent_Mouse});

    // The wParam of a mouse message lists the buttons that are down after the event. The
    // controller can tell the last release from it, so the values sent here have to follow a real
    // sequence.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    EXPECT_EQ(GetCapture(), window);
    EXPECT_TRUE(form->HasCapture());
    EXPECT_EQ(events[FormEvent_Capture], 1);
    SendMessageW(window, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(5, 6));
    EXPECT_EQ(events[FormEvent_Capture], 1);  // it had the capture already
    // The left button goes up but MK_RBUTTON is still set, so the capture has to stay. Letting go
    // here would lose the right button's release if it happened outside the window.
    SendMessageW(window, WM_LBUTTONUP, MK_RBUTTON, MAKELPARAM(5, 6));
    EXPECT_EQ(GetCapture(), window);  // the right button is still down
    SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(events[FormEvent_Capture], 2);  // lost
    // Two presses and two releases, each announced once.
    EXPECT_EQ(events[FormEvent_Mouse], 4);

    // A mouse handler that raises: the capture is released all the same, and
    // the exception stays in the window procedure.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    ASSERT_EQ(GetCapture(), window);
    struct TRaiser {
        void OnMouse(TCommonObject*, int32_t, TCommonObject*) { throw EAbort("a silent failure"); }
    } raiser;
    // The raiser throws on any mouse event, so it is subscribed after the press, and the release
    // is the first event it sees.
    form->Events()->Subscribe(FormEvent_Mouse, EventHandlerOf<&TRaiser::OnMouse>(&raiser));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
    EXPECT_EQ(GetCapture(), nullptr);
    // Taken off again before the form is freed, so nothing can call the raiser while the form
    // comes down.
    form->Events()->Unsubscribe(FormEvent_Mouse, EventHandlerOf<&TRaiser::OnMouse>(&raiser));
    Free(form);
}

TEST_F(WinFormController, AHooksExceptionIsShownAndTheMessageStillReachesTheSystem)
{
    TKivForm* form = MakeForm({10, 20, 310, 220}, u"Before");
    TWinFormController* controller = ControllerOf(form);
    HWND window = controller->GetHandle();
    struct TRaiser {
        void Hook(HWND, TWndMessage& message, bool&)
        {
            // It throws for the caption's own message and lets others through, so the failure hits
            // exactly the message that SetCaption depends on.
            if (message.Msg == WM_SETTEXT)
                throw EAbort("a silent failure");
        }
    } raiser;
    const TMsgHookHandler hook = MsgHookMethod<TRaiser, &TRaiser::Hook>(&raiser);
    HookManager->AddPreHook(controller, hook);
    form->SetCaption(u"After");
    HookManager->RemovePreHook(controller, hook);
    // Both texts are new, so after the hook's exception the message went on to the system, and the
    // form was still updated from it.
    EXPECT_EQ(WindowText(window), u"After");
    EXPECT_EQ(form->Caption(), u"After");
    Free(form);
}

TEST_F(WinFormController, ActivationFollowsTheWindowsMessages)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    HWND window = ControllerOf(form)->GetHandle();
    TFormEventLog events;
    events.Watch(form, {FormEvent_Activate, FormEvent_Deactivate});
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(form->Active());
    // Deactivated while minimised: the high word says minimised, the low
    // word inactive.
    SendMessageW(window, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0);
    EXPECT_FALSE(form->Active());
    SendMessageW(window, WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), 0);
    EXPECT_TRUE(form->Active());
    // A cancelled mode: active only when the window is the active one.
    SendMessageW(window, WM_CANCELMODE, 0, 0);
    // The test window is hidden and may or may not be the active one, so the expected value is
    // asked from the system and not fixed.
    EXPECT_EQ(form->Active(), GetActiveWindow() == window);
    // Lower bounds, not exact counts, since the system may send activation messages of its own in
    // between.
    EXPECT_GE(events[FormEvent_Activate], 2);
    EXPECT_GE(events[FormEvent_Deactivate], 1);
    Free(form);
}

TEST_F(WinFormController, AWindowThatCannotBeMadeRaisesAndBindsNothing)
{
    // Stands in for the window calls as long as an object of it exists; the inner block below ends
    // it, so the later GetHandle reaches the system again.
    class TRefusingWndAPI : public TWndAPIOverride {
    public:
        HWND CreateWindow(const TWndCreateParams&, void*) override
        {
            // The error is set just before the failure because the exception takes its code from
            // the last error: ERROR_NOT_ENOUGH_MEMORY is the 8 in the text checked below.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    };
    TKivForm* form = MakeForm({10, 20, 310, 220});
    TWinFormController* controller = ControllerOf(form);
    {
        TRefusingWndAPI refusing;
        const std::string text = RaisedMessage<EOSError>([&] { controller->GetHandle(); });
        EXPECT_TRUE(StartsWith(text, "System Error.  Code: 8.")) << text;
    }
    EXPECT_FALSE(controller->HandleAllocated());
    // The creation global went with the failure: a window of the class made
    // outside a controller is bound to none.
    HWND stray = CreateWindowExW(0, L"TKivForm", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    EXPECT_TRUE(IsWindow(stray));
    EXPECT_FALSE(controller->HandleAllocated());
    // An unbound window still runs the class procedure. Had the failed attempt left its controller
    // noted for the next creation, this window would have been bound to it and would run its
    // thunk.
    EXPECT_EQ(GetWindowLongPtrW(stray, GWLP_WNDPROC), LONG_PTR(&FormCreationProc));
    // No controller owns this window, so the test has to destroy it itself.
    DestroyWindow(stray);
    // And the next try succeeds.
    EXPECT_TRUE(IsWindow(controller->GetHandle()));
    Free(form);
}

// ---- taskbar, closing and the deferred free -------------------------------------------------

TEST_F(WinFormController, ATaskbarChangeMakesTheWindowAgainWithoutAnOwnerAndKeepsTheHooks)
{
    TKivForm* form = MakeForm({10, 20, 310, 220}, u"Bar");
    TWinFormController* controller = ControllerOf(form);
    HWND first = controller->GetHandle();
    EXPECT_EQ(GetWindow(first, GW_OWNER), App->GetHandle());
    TMessageLog log;
    // Attached after the first window was made. Seeing both WM_DESTROY of the old window and
    // WM_NCCREATE of the new one proves that hooks stay with the controller across the change.
    log.Attach(controller);
    form->SetShowInTaskbar(true);
    EXPECT_TRUE(form->ShowInTaskbar());
    HWND second = controller->Handle();
    EXPECT_FALSE(IsWindow(first));
    ASSERT_TRUE(IsWindow(second));
    EXPECT_EQ(GetWindow(second, GW_OWNER), nullptr);
    // Caption and bounds are set again from the form's values, so the user's window looks the same
    // apart from its taskbar button.
    EXPECT_EQ(WindowText(second), u"Bar");
    EXPECT_EQ(WindowRect(second), (TRect{10, 20, 310, 220}));
    EXPECT_TRUE(log.Saw(WM_DESTROY));
    EXPECT_TRUE(log.Saw(WM_NCCREATE));
    form->SetShowInTaskbar(false);
    EXPECT_EQ(GetWindow(controller->Handle(), GW_OWNER), App->GetHandle());
    Free(form);
}

TEST_F(WinFormController, EachCloseActionDoesItsPart)
{
    // Nothing, hide (a hidden window stays hidden), minimise (only a shown
    // window is minimised): the form and its window stay.
    for (uint8_t action : {fcaNone, fcaHide, fcaMinimize}) {
        auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
        form->Action = action;
        // The window is made but never shown, so this loop checks the actions on a hidden window;
        // the shown case is covered by the desktop test further down.
        HWND window = ControllerOf(form)->GetHandle();
        form->Close();
        EXPECT_EQ(form->Asked, 1);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_FALSE(form->Visible());
        EXPECT_EQ(form->WindowState(), fwsNormal);
        Free(form);
    }
    // The window's WM_CLOSE closes the form; the system does not destroy
    // the window.
    {
        auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
        form->Action = fcaNone;
        HWND window = ControllerOf(form)->GetHandle();
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(form->Asked, 1);
        // The system's default answer to WM_CLOSE is to destroy the window. That it still exists
        // shows that the message ended at the form.
        EXPECT_TRUE(IsWindow(window));
        Free(form);
    }
    // Freeing a form without a window happens at once.
    {
        auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
        form->Action = fcaFree;
        // There is no window whose queue could carry the free, so the form is already gone when
        // Close returns and must not be touched after it.
        form->Close();
        EXPECT_FALSE(Alive(form));
    }
    // An unknown action fails the check.
    {
        auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
        form->Action = 4;
        // The check fails before anything is done to the form, so it is still alive and the test
        // frees it.
        EXPECT_TRUE(StartsWith(AbortText([&] { form->Close(); }), Failure));
        Free(form);
    }
}

TEST_F(WinFormController, AFormFreedOnCloseGoesFromItsWindowsQueueAfterCloseReturnsAndOnlyOnce)
{
    auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
    form->Action = fcaFree;
    TWinFormController* controller = ControllerOf(form);
    HWND window = controller->GetHandle();
    form->Close();
    // Close may be called from the form's own handlers, and the code after them still uses the
    // form. So the form must outlive the call; FreePending marks that its end is on the way.
    ASSERT_TRUE(Alive(form));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(controller->FreePending());
    // Closed again while the free is on its way.
    form->Close();
    // The second Close asks for the action again, but the free already pending is not doubled: a
    // second one would reach a form that no longer exists.
    EXPECT_EQ(form->Asked, 2);
    EXPECT_TRUE(PumpUntil([&] { return !Alive(form); }));
    // The handle was copied to a local at the start, as the controller it came from is gone by
    // now.
    EXPECT_FALSE(IsWindow(window));
    PumpFor(50);  // nothing more arrives for the gone form
}

TEST_F(WinFormController, AFreeOnItsWayIsCarriedByTheWindowMadeAgainForATaskbarChange)
{
    auto* form = MakeForm<TCloseForm>({10, 20, 310, 220});
    form->Action = fcaFree;
    TWinFormController* controller = ControllerOf(form);
    HWND first = controller->GetHandle();
    form->Close();
    form->SetShowInTaskbar(true);  // the posted message goes with the first window
    HWND second = controller->Handle();
    ASSERT_NE(second, first);
    EXPECT_TRUE(Alive(form));
    // A message posted to a window is lost when that window is destroyed. The form can go only if
    // the pending free was posted again to the second window; otherwise this wait would run out
    // and the form would leak.
    EXPECT_TRUE(PumpUntil([&] { return !Alive(form); }));
    EXPECT_FALSE(IsWindow(second));
}

// ---- shown forms ----------------------------------------------------------------------------------

// One shown window per border style (under Wine every hiding or destroying of
// a shown window waits about 2 s for the X server), each closed with one of
// the close actions.
TEST_F(WinFormDesktop, EachBorderStyleShowsItsStylesCaptionAndClientSizeAndEachCloseActionDoesItsPart)
{
    struct TCase {
        uint8_t BorderStyle;
        uint8_t Icons;
        uint8_t CloseAction;
        DWORD Style;  // of a shown window with these icons
        DWORD ExStyle;
    };
    const DWORD framed = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME;
    const DWORD boxes = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const DWORD parent = WS_EX_CONTROLPARENT;
    // The styles are written out in full and not computed, so a mistake in ComputeFormStyles
    // cannot hide. Icons are 7 where the help button is not wanted; style 5 still drops the
    // maximise box and style 6 both boxes. The close actions are spread so that each of the four
    // occurs at least once.
    const TCase rows[] = {
        {0, 7, fcaHide, WS_VISIBLE | WS_POPUP, parent},
        {1, 7, fcaFree, WS_VISIBLE | framed | boxes, parent | WS_EX_WINDOWEDGE},
        {2, 7, fcaMinimize, WS_VISIBLE | framed | boxes, parent | WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW},
        {3, 7, fcaNone, WS_VISIBLE | framed | boxes, parent | WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW},
        {4, 7, fcaFree, WS_VISIBLE | WS_POPUP | WS_BORDER, parent | WS_EX_WINDOWEDGE},
        {5, 7, fcaMinimize, WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, parent | WS_EX_WINDOWEDGE},
        {6, 15, fcaHide, WS_VISIBLE | WS_CAPTION | WS_SYSMENU, parent | WS_EX_WINDOWEDGE | WS_EX_CONTEXTHELP},
    };
    // The system adds these to some of the windows: WS_CLIPSIBLINGS to
    // overlapped windows, WS_EX_WINDOWEDGE to framed ones.
    const DWORD systemStyles = WS_CLIPSIBLINGS;
    const DWORD systemExStyles = WS_EX_WINDOWEDGE;
    for (const TCase& row : rows) {
        SCOPED_TRACE(int(row.BorderStyle));
        const int32_t x = 40 + 60 * row.BorderStyle;
        const std::u16string caption = u"Form " + std::u16string(1, char16_t(u'0' + row.BorderStyle));
        auto* form = MakeForm<TCloseForm>({x, 60, x + 320, 60 + 240}, caption, row.BorderStyle);
        form->SetBorderIcons(row.Icons);
        form->Action = row.CloseAction;
        TFormEventLog events;
        // Watched before Show, so the first event counted is the showing itself.
        events.Watch(form, {FormEvent_Visible});
        form->Show();
        TWinFormController* controller = ControllerOf(form);
        HWND window = controller->Handle();
        ASSERT_TRUE(IsWindowVisible(window));
        EXPECT_TRUE(form->Visible());
        EXPECT_EQ(events[FormEvent_Visible], 1);

        const DWORD style = row.Style;
        const DWORD exStyle = row.ExStyle;
        // Two checks, because the system may add WS_CLIPSIBLINGS by itself: the first demands
        // equality apart from that bit, the second that each bit in the row, including that one
        // where listed, is really set.
        EXPECT_EQ(StyleOf(window) & ~systemStyles, style & ~systemStyles);
        EXPECT_EQ(StyleOf(window) & style, style);
        EXPECT_EQ(ExStyleOf(window) & ~systemExStyles, exStyle & ~systemExStyles);
        EXPECT_EQ(WindowText(window), caption);
        RECT frame = {0, 0, 320, 240};
        RECT adjust = {0, 0, 0, 0};
        // Growing an empty rectangle leaves just the frame's thickness. With edges of -4, -27, 4
        // and 4 the frame takes 8 across and 31 down, so a 320 x 240 window has a client area of
        // 312 x 209.
        AdjustWindowRectEx(&adjust, style, FALSE, exStyle);
        RECT client = {};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, frame.right - (adjust.right - adjust.left));
        EXPECT_EQ(client.bottom, frame.bottom - (adjust.bottom - adjust.top));
        EXPECT_EQ(form->Bounds(), WindowRect(window));

        if (row.BorderStyle == fbsFixedToolWindow) {
            // The system menu's Size does nothing: no sizing loop starts.
            TMessageLog log;
            log.Attach(controller);
            // A sizing loop would run inside this call until the user ended it, so merely coming
            // back with 0 is part of the proof.
            EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_SIZE, 0), 0);
            EXPECT_FALSE(log.Saw(WM_ENTERSIZEMOVE));
            EXPECT_EQ(WindowRect(window), form->Bounds());
        }

        form->Close();
        switch (row.CloseAction) {
        case fcaNone:
            EXPECT_TRUE(IsWindowVisible(window));
            EXPECT_TRUE(form->Visible());
            break;
        case fcaHide:
            EXPECT_FALSE(IsWindowVisible(window));
            EXPECT_FALSE(form->Visible());
            EXPECT_EQ(events[FormEvent_Visible], 2);
            break;
        case fcaFree:
            EXPECT_TRUE(Alive(form));
            // The free comes through the message queue, so the form is alive right after Close and
            // goes once messages are pumped.
            EXPECT_TRUE(PumpUntil([&] { return !Alive(form); }));
            EXPECT_FALSE(IsWindow(window));
            break;
        case fcaMinimize:
            EXPECT_TRUE(IsIconic(window));
            EXPECT_EQ(form->WindowState(), fwsMinimized);
            // A minimised window still counts as visible to the system, so Visible must not change
            // along with the window state.
            EXPECT_TRUE(form->Visible());
            break;
        }
        // With fcaFree the form has already gone through the queue, and freeing it again would be
        // a double free.
        if (Alive(form))
            Free(form);
    }
}

TEST_F(WinFormDesktop, TheBackgroundBrushFillsTheClientAreaOfAShownForm)
{
    // Without a window manager the screen around a window is the X root,
    // black: a grey field is painted there first, so that the picture shows
    // where the form is and what it covers.
    const TRect field = {80, 70, 560, 450};
    const COLORREF grey = RGB(0x80, 0x80, 0x80);
    PaintScreen(field, grey);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const HBRUSH saved = FormBackgroundBrush;
    // Set before the form's window is made, because a window class takes its brush at
    // registration. A class left over from an earlier form would still carry the old brush, and
    // the check below would fail.
    FormBackgroundBrush = black;
    TKivForm* form = MakeForm({120, 110, 520, 410}, u"Black", 1);
    form->Show();
    HWND window = WindowOf(form);
    // The class was made with the brush the program set.
    WNDCLASSW info = {};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivForm", &info));
    EXPECT_EQ(info.hbrBackground, black);
    // Sends the paint message at once instead of waiting for the queue; the pumping after it gives
    // the picture time to reach the screen before it is captured.
    UpdateWindow(window);
    PumpFor(300);

    TRect client;
    form->GetClientRect(client);
    // The client rectangle starts at 0, 0 of its own area, so its place on the screen is needed
    // before pixels can be assigned to it.
    TPoint origin;
    ControllerOf(form)->ClientToScreen({0, 0}, origin);
    const TRect bounds = WindowRect(window);
    const std::vector<uint32_t> pixels = CaptureScreen(field);
    const int width = field.Right - field.Left;
    ASSERT_EQ(pixels.size(), size_t(width) * (field.Bottom - field.Top));
    int clientPixels = 0;
    int clientNotBlack = 0;
    int framePixels = 0;
    int frameNotBlack = 0;
    int outsidePixels = 0;
    int outsideNotGrey = 0;
    for (int y = field.Top; y < field.Bottom; ++y)
        for (int x = field.Left; x < field.Right; ++x) {
            // The capture is stored row by row from the field's corner, 480 pixels to a row:
            // screen point (83, 72) is 2 * 480 + 3 = 963.
            const uint32_t pixel = pixels[size_t(y - field.Top) * width + (x - field.Left)];
            // The order of the tests matters: the client area is taken first, then everything
            // beyond the window's bounds, and what remains is frame and caption.
            if (x >= origin.X && x < origin.X + client.Right && y >= origin.Y && y < origin.Y + client.Bottom) {
                ++clientPixels;
                clientNotBlack += pixel != 0;
            } else if (x < bounds.Left || x >= bounds.Right || y < bounds.Top || y >= bounds.Bottom) {
                ++outsidePixels;
                outsideNotGrey += pixel != 0x808080;
            } else {
                ++framePixels;
                frameNotBlack += pixel != 0;
            }
        }
    // Equality shows that the whole client area lay within the captured field, so no unpainted
    // part can have escaped the count.
    EXPECT_EQ(clientPixels, client.Right * client.Bottom);
    EXPECT_EQ(clientNotBlack, 0);
    // The frame and caption the system draws are not black (a few edge lines
    // may be).
    EXPECT_GT(framePixels, 0);
    EXPECT_GT(frameNotBlack, framePixels / 2);
    EXPECT_GT(outsidePixels, 0);
    EXPECT_EQ(outsideNotGrey, 0);
    Free(form);
    // The form goes first, then the global gets its old brush back, and the black brush is deleted
    // last, so the global never names a deleted brush.
    FormBackgroundBrush = saved;
    DeleteObject(black);
    PaintScreen(field, RGB(0, 0, 0));
}

TEST_F(WinFormDesktop, TheFormsCursorShowsOverItsClientArea)
{
    TKivForm* form = MakeForm({150, 130, 450, 380}, u"Cursor", 1);
    form->SetCursor(FormCursorNone);
    form->Show();
    TPoint origin;
    ControllerOf(form)->ClientToScreen({0, 0}, origin);
    // The pointer first goes 60 pixels left of the client area, so that the next move really
    // enters it and makes the system ask for the cursor. A pointer already resting there might
    // cause no message.
    ASSERT_TRUE(MovePointer(origin.X - 60, origin.Y + 40));
    PumpFor(100);
    ASSERT_TRUE(MovePointer(origin.X + 30, origin.Y + 40));
    // The move's WM_SETCURSOR hides the pointer over the client area.
    EXPECT_TRUE(PumpUntil([] { return GetCursor() == nullptr; }, 2000));
    // A new cursor takes effect at once while the pointer lies over the
    // client area; an index outside the table shows the arrow.
    form->SetCursor(-3);
    // Checked without pumping in between: SetCursor has to change the pointer itself and may not
    // wait for the next mouse move.
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_CROSS));
    form->SetCursor(7);
    // The form keeps the index it was given; the fallback to the arrow happens when the cursor is
    // looked up, not in the stored value.
    EXPECT_EQ(form->Cursor(), 7);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
    form->SetCursor(-21);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    ASSERT_TRUE(MovePointer(origin.X - 60, origin.Y + 40));
    Free(form);
}

}  // namespace
