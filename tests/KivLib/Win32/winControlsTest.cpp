/*
 * Makes real label and panel controls under a popup parent that is never shown, and checks them
 * through plain Win32 calls as well as their own methods. Setup counts the subclass records and
 * gives the parent its font before a control exists. The controls belong to the test body and are
 * freed when it ends, so the parent, the font and the record count are dealt with only after them.
 */
#include "KivLib/Win32/winControls.h"

#include <gtest/gtest.h>

#include "KivLib/Win32/winWndAPI.h"
#include "support/DialogTestSupport.h"

namespace {

// A parent window with a font of its own; every test leaves no subclassed
// window behind.
class WinControls : public testing::Test {
protected:
    void SetUp() override
    {
        // Counted before a window is made, so teardown compares with what was there at the start
        // and not with zero.
        FRecords = SubclassRecordCount();
        Parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(Parent, nullptr);
        // A negative height asks for characters of 15 pixels, not for a cell of that height.
        ParentFont = CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
        SendMessageW(Parent, WM_SETFONT, WPARAM(ParentFont), 0);
    }
    void TearDown() override
    {
        // The window goes before the font: WM_SETFONT hands over no ownership, and the parent
        // refers to the font as long as it lives.
        DestroyWindow(Parent);
        DeleteObject(ParentFont);
        EXPECT_EQ(SubclassRecordCount(), FRecords);
    }

    HWND Parent = nullptr;
    HFONT ParentFont = nullptr;

private:
    size_t FRecords = 0;
};

// The click handler captures nothing and so counts here; a test that uses it sets it to 0 first.
int LabelClicks = 0;

TEST_F(WinControls, ALabelTakesItsParentsFontAndAnswersWithIt)
{
    auto label = MakeOwned<TWinLabel>(Parent);
    ASSERT_NE(label->Handle(), nullptr);
    EXPECT_EQ(GetParent(label->Handle()), Parent);
    EXPECT_EQ(label->WindowClassName(), u"TWinLabel");
    EXPECT_EQ(WindowClassName(label->Handle()), u"TWinLabel");
    EXPECT_EQ(label->Font(), ParentFont);
    EXPECT_EQ(HFONT(SendMessageW(label->Handle(), WM_GETFONT, 0, 0)), ParentFont);
    // Its creation values: a child of 31 x 13, transparent, hidden.
    EXPECT_EQ(ChildBounds(label->Handle()), (TRect{0, 0, 31, 13}));
    EXPECT_TRUE(GetWindowLongW(label->Handle(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
    EXPECT_TRUE(GetWindowLongW(label->Handle(), GWL_STYLE) & WS_CHILD);
    EXPECT_FALSE(IsWindowVisible(label->Handle()));
    // The class's own procedure (the system's static control) keeps the text.
    label->SetText(u"(640x480)");
    EXPECT_EQ(WindowText(label->Handle()), u"(640x480)");
    // The class is registered once and serves a second label.
    auto second = MakeOwned<TWinLabel>(Parent);
    EXPECT_EQ(second->Font(), ParentFont);
    EXPECT_EQ(SendMessageW(label->Handle(), WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(WinControls, ALabelIsClickedWhenTheButtonIsReleasedOverItWhileItHoldsTheCapture)
{
    auto label = MakeOwned<TWinLabel>(Parent);
    LabelClicks = 0;
    label->OnClick = {[](void*, TWinLabel*) { ++LabelClicks; }, nullptr};
    label->SetBounds({10, 10, 110, 30});
    // No button press is sent, so the test takes the capture itself.
    SetCapture(label->Handle());
    SendMessageW(label->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(LabelClicks, 1);
    // Taken again, so that this case does not depend on what the first release did with the
    // capture.
    SetCapture(label->Handle());
    // The label is 100 wide (10 to 110), so x = 500 in its client area lies outside.
    SendMessageW(label->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
    EXPECT_EQ(LabelClicks, 1) << "released outside";
    ReleaseCapture();
    SendMessageW(label->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(LabelClicks, 1) << "released without the capture";
}

TEST_F(WinControls, APanelHasItsClassAndBoundsAndItsWindowGoesWithIt)
{
    auto panel = MakeOwned<TWinPanel>(Parent);
    // Kept apart from the panel, because the handle is still needed after the object is freed.
    HWND window = panel->Handle();
    ASSERT_NE(window, nullptr);
    WNDCLASSW info = {};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"TWinPanel", &info));
    EXPECT_EQ(info.lpfnWndProc, ControlCreationProc);
    EXPECT_EQ(info.style, UINT(CS_DBLCLKS));
    EXPECT_EQ(info.hbrBackground, nullptr);
    EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    panel->SetBounds({20, 30, 220, 130});
    TRect bounds;
    panel->GetBounds(bounds);
    EXPECT_EQ(bounds, (TRect{20, 30, 220, 130}));
    panel->SetVisible(true);
    // The style bit is read because IsWindowVisible also asks the parent, which is hidden, and
    // would answer false either way.
    EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE);
    panel->SetVisible(false);
    EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE);
    panel.reset();
    EXPECT_FALSE(IsWindow(window));

    // A window destroyed from outside leaves the control without one.
    auto other = MakeOwned<TWinPanel>(Parent);
    DestroyWindow(other->Handle());
    EXPECT_EQ(other->Handle(), nullptr);
}

}  // namespace
