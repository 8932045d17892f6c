/*
 * Runs real modal dialogs and checks their windows, placement, results and template bytes. Execute
 * returns only when the dialog has closed, so each desktop test first sets up a driver whose steps
 * find the open window, inspect it and close it. What a step learns is kept in variables outside
 * it and judged after Execute, when the windows are gone. The fixture checks that no subclassed
 * window or dialog is left. The last two tests need no window: one has an oversized template
 * refused, the other compares a written template with one built by hand.
 */
#include "KivLib/Win32/winCustomDialog.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "KivLib/Win32/winScreen.h"
#include "KivLib/Win32/winWndAPI.h"
#include "KivLib/DialogDPIState.h"
#include "support/DialogTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Sets fields only and moves no window, so the tests call it before Execute.
void Place(TCustomDialogItem* item, int32_t left, int32_t top, int32_t width, int32_t height)
{
    item->Left = left;
    item->Top = top;
    item->Width = width;
    item->Height = height;
}

// Turns position and size into edges, the form in which child windows are measured: left 10 and
// width 240 give right 250.
TRect BoundsOf(const TCustomDialogItem* item)
{
    return {item->Left, item->Top, item->Left + item->Width, item->Top + item->Height};
}

TRect WorkArea()
{
    TRect work;
    GetScreen()->GetWorkArea(work);
    return work;
}

// Every test must leave no subclassed window and no dialog behind.
class CustomDialogDesktop : public testing::Test {
protected:
    // The base for the comparison in teardown, which then holds whatever ran before.
    void SetUp() override { FRecords = SubclassRecordCount(); }
    void TearDown() override
    {
        EXPECT_EQ(SubclassRecordCount(), FRecords);
        EXPECT_EQ(FindThreadDialog(), nullptr);
    }

    // The password prompt's shape at the pixel sizes of the DPI.
    void MakePasswordDialog()
    {
        Dialog = MakeOwned<TDialog>();
        Dialog->Text = u"Password";
        // The scale is applied at this call, so a test that wants another DPI must set it before
        // it makes the dialog.
        Dialog->Width = ScaleByDPI(260);
        Dialog->Height = ScaleByDPI(110);
        // The dialog owns its items; these pointers only refer to them and are dead once Dialog is
        // replaced or freed. The order of creation matters too, since the first test expects the
        // child windows as label, edit, OK, Cancel.
        Label = New<TDialogStatic>(Dialog.get());
        Label->Text = u"Enter the password of the show:";
        Place(Label, ScaleByDPI(10), ScaleByDPI(10), ScaleByDPI(240), ScaleByDPI(16));
        Edit = New<TDialogEdit>(Dialog.get());
        Edit->Options.Password = true;
        Place(Edit, ScaleByDPI(10), ScaleByDPI(32), ScaleByDPI(240), ScaleByDPI(22));
        Ok = New<TDialogButton>(Dialog.get());
        Ok->Text = u"OK";
        // The id of the button that ends the dialog is what Execute returns.
        Ok->Id = IDOK;
        Ok->IsDefault = true;
        Place(Ok, ScaleByDPI(90), ScaleByDPI(70), ScaleByDPI(75), ScaleByDPI(26));
        Cancel = New<TDialogButton>(Dialog.get());
        Cancel->Text = u"Cancel";
        Cancel->Id = IDCANCEL;
        Place(Cancel, ScaleByDPI(175), ScaleByDPI(70), ScaleByDPI(75), ScaleByDPI(26));
    }

    // Lives until the fixture is destroyed, which is after TearDown, so the checks there concern
    // windows and not this object.
    TOwned<TDialog> Dialog;
    TDialogStatic* Label = nullptr;
    TDialogEdit* Edit = nullptr;
    TDialogButton* Ok = nullptr;
    TDialogButton* Cancel = nullptr;
    // Set by the first step of a driver and valid only while that dialog is open.
    HWND Window = nullptr;

private:
    size_t FRecords = 0;
};

int Clicks = 0;
void CountClick(void*, TCustomDialogItem*)
{
    ++Clicks;
}

TEST_F(CustomDialogDesktop, ThePasswordPromptGivesTheButtonAndTheTypedTextAndWipesItsCopy)
{
    MakePasswordDialog();
    Clicks = 0;
    Ok->OnClick = {CountClick, nullptr};
    // The last two letters, one Latin and one Cyrillic, lie outside ASCII and would show a loss if
    // the text were narrowed on its way.
    const std::u16string password = u"s3cret \u00E9\u0416";
    // Must exist before Execute, which blocks this function. Steps that only test a condition wait
    // for it: first for the window, later for the typed text.
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Password")) != nullptr; },
        [&] {
            // The items have the dialog's child windows in FindWindowEx
            // order, and their pixel bounds.
            const std::vector<HWND> children = ChildWindows(Window);
            // An ASSERT cannot be used in a lambda that returns a value, so a wrong count does not
            // stop the step and the loop below is bounded by both lengths.
            EXPECT_EQ(children.size(), 4u);
            const TDialogItem* items[] = {Label, Edit, Ok, Cancel};
            const char16_t* classes[] = {u"Static", u"Edit", u"Button", u"Button"};
            for (size_t i = 0; i < children.size() && i < 4; ++i) {
                EXPECT_EQ(items[i]->Handle(), children[i]) << i;
                EXPECT_EQ(WindowClassName(children[i]), classes[i]) << i;
                EXPECT_EQ(ChildBounds(children[i]), BoundsOf(items[i])) << i;
            }
            // A client rectangle starts at 0, 0, so right and bottom are its size. The dialog's
            // Width and Height therefore mean the client area, without frame and caption.
            RECT client = {};
            GetClientRect(Window, &client);
            EXPECT_EQ(client.right, Dialog->Width);
            EXPECT_EQ(client.bottom, Dialog->Height);
            EXPECT_EQ(WindowText(Label->Handle()), Label->Text);
            EXPECT_TRUE(GetWindowLongW(Edit->Handle(), GWL_STYLE) & ES_PASSWORD);
            SetFocus(Edit->Handle());
            TypeInto(Edit->Handle(), password);
            return true;
        },
        [&] { return WindowText(Edit->Handle()) == password; },
        [&] {
            // Clicked only once the text has arrived, because the click closes the dialog and the
            // edit's text is read at that point.
            PostClick(Ok->Handle());
            return true;
        },
    });
    EXPECT_EQ(Dialog->Execute(nullptr), IDOK);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(Dialog->Result(), IDOK);
    EXPECT_EQ(Clicks, 1);
    // The result was read when the window went.
    EXPECT_EQ(Edit->Handle(), nullptr);
    ASSERT_EQ(Edit->Text, password);

    // Address and length are noted before TakeText, since afterwards the text counts as empty and
    // no longer leads to the old characters.
    const char16_t* at = Edit->Text.data();
    const size_t length = Edit->Text.size();
    EXPECT_EQ(Edit->TakeText(), password);
    EXPECT_TRUE(Edit->Text.empty());
    for (size_t i = 0; i < length; ++i)
        EXPECT_EQ(at[i], u'\0') << "the edit's copy of the password is wiped";
}

TEST_F(CustomDialogDesktop, ACheckBoxStartsAsItsFlagAndKeepsTheStateReadWhenTheDialogWent)
{
    Dialog = MakeOwned<TDialog>();
    Dialog->Text = u"Options";
    Dialog->Width = 220;
    Dialog->Height = 90;
    auto* check = New<TDialogCheckBox>(Dialog.get());
    check->Text = u"Loop the show";
    // Set while there is no window, so the flag has to reach the control when the dialog is
    // created.
    check->SetChecked(true);
    Place(check, 10, 10, 200, 20);
    Cancel = New<TDialogButton>(Dialog.get());
    Cancel->Text = u"Cancel";
    Cancel->Id = IDCANCEL;
    Place(Cancel, 120, 50, 90, 26);
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Options")) != nullptr; },
        [&] {
            EXPECT_EQ(SendMessageW(check->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
            EXPECT_TRUE(check->GetChecked());
            // A control with id 0 does not end the dialog.
            PostClick(check->Handle());
            return true;
        },
        [&] { return !check->GetChecked(); },
        [&] {
            // Checked again behind the object's back, then closed: the
            // state read at the end counts.
            SendMessageW(check->Handle(), BM_SETCHECK, BST_CHECKED, 0);
            PostMessageW(Window, WM_CLOSE, 0, 0);
            return true;
        },
    });
    EXPECT_EQ(Dialog->Execute(nullptr), IDCANCEL);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(check->Handle(), nullptr);
    // With the handle gone, the answer can come only from the state the object stored.
    EXPECT_TRUE(check->GetChecked());
}

TEST_F(CustomDialogDesktop, EachPositionModePlacesTheDialog)
{
    const TRect work = WorkArea();
    // An owner off the centre, with a caption.
    HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 60, 80, 500, 400,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    RECT ownerWindow = {};
    RECT ownerClient = {};
    // Both rectangles are needed: the caption and border make the client area smaller than the
    // window, and the expected owner position uses the window's corner with the client's size.
    GetWindowRect(owner, &ownerWindow);
    GetClientRect(owner, &ownerClient);

    struct TCase {
        const char* What;
        TDialogPosition Mode;
        HWND Owner;
        int32_t Width;
        int32_t Height;
    } cases[] = {
        {"work area", TDialogPosition::dpWorkArea, owner, 300, 150},
        {"owner", TDialogPosition::dpOwner, owner, 300, 150},
        {"owner mode without an owner", TDialogPosition::dpOwner, nullptr, 300, 150},
        {"as given", TDialogPosition::dpAsGiven, owner, 300, 150},
        {"larger than the work area", TDialogPosition::dpWorkArea, nullptr, work.Right + 200, work.Bottom + 100},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh dialog; the assignment frees the one before.
        Dialog = MakeOwned<TDialog>();
        Dialog->Text = u"Placed";
        Dialog->Width = c.Width;
        Dialog->Height = c.Height;
        Dialog->Position = c.Mode;
        // Filled by the driver while the window exists, as there is nothing left to measure after
        // Execute.
        TRect placed;
        TDialogDriver driver({
            [&] { return (Window = FindThreadDialog(u"Placed")) != nullptr; },
            [&] {
                placed = ScreenBounds(Window);
                PostMessageW(Window, WM_CLOSE, 0, 0);
                return true;
            },
        });
        EXPECT_EQ(Dialog->Execute(c.Owner), IDCANCEL) << c.What;
        EXPECT_TRUE(driver.Finished()) << c.What << ": " << driver.Failure();
        // The outer size, frame included, which is larger than the Width and Height given;
        // centring has to use this one.
        const int32_t width = placed.Right - placed.Left;
        const int32_t height = placed.Bottom - placed.Top;
        TPoint expected;
        switch (c.Mode) {
        case TDialogPosition::dpWorkArea:
            // For a work area from 0 to 1024 and an outer width of 306, the left edge is (1024 -
            // 306) / 2 = 359.
            expected = {work.Left + (work.Right - work.Left - width) / 2, work.Top + (work.Bottom - work.Top - height) / 2};
            // Matters for the oversized case: centring 1224 in 1024 gives -100, which has to
            // become the work area's left edge.
            expected = MoveInsideWorkArea(expected, width, height, work);
            break;
        case TDialogPosition::dpOwner:
            // With the owner's left at 60, a client width of 494 and an outer width of 306, the
            // left edge is 60 + (494 - 306) / 2 = 154. This result is not moved into the work
            // area.
            expected = c.Owner ? TPoint{ownerWindow.left + (ownerClient.right - width) / 2,
                                        ownerWindow.top + (ownerClient.bottom - height) / 2}
                               : TPoint{-1, -1};
            break;
        default:
            // -1 marks a case without an exact expectation; the check below then only rules out
            // the owner's centre.
            expected = {-1, -1};
        }
        if (expected.X != -1) {
            EXPECT_EQ((TPoint{placed.Left, placed.Top}), expected) << c.What;
        } else {
            // Not moved: where the system put it (centred by the template's
            // style), not over the owner's corner.
            EXPECT_NE(placed.Left, ownerWindow.left + (ownerClient.right - width) / 2) << c.What;
        }
        // Picks out the oversized case, whose top left corner must stay reachable whatever is cut
        // off at the right and bottom.
        if (c.Width > work.Right) {
            EXPECT_EQ(placed.Left, work.Left) << c.What;
            EXPECT_EQ(placed.Top, work.Top) << c.What;
        }
    }
    // Destroyed after the loop because several cases share it.
    DestroyWindow(owner);
}

TEST_F(CustomDialogDesktop, AtOneHundredFortyFourDPITheTemplateFontAndThePixelSizesGrow)
{
    // Made before the DPI is changed, so that it meets the old values.
    TScreenDPIState saved;
    SetScreenDPI(144, 144);
    // Comes after the DPI change, because the sizes are scaled while the dialog is filled in.
    MakePasswordDialog();
    LOGFONTW font = {};
    TScreenshot shot;
    TRect client;
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Password")) != nullptr; },
        PauseStep(300),
        [&] {
            // The font's description is copied here, while the dialog that uses the font is still
            // open.
            GetObjectW(HFONT(SendMessageW(Window, WM_GETFONT, 0, 0)), sizeof font, &font);
            // These edges serve below as offsets into the screenshot of the whole screen, so they
            // are screen coordinates.
            Dialog->GetClientRect(client);
            shot = SaveScreenshot("custom-dialog-144dpi");
            PostClick(Cancel->Handle());
            return true;
        },
    });
    EXPECT_EQ(Dialog->Execute(nullptr), IDCANCEL);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();

    // 12 points at the system's own 96 DPI are 16 pixels.
    EXPECT_EQ(font.lfHeight, -16);
    // 260 and 110 scaled by 144 / 96 = 1.5 give 390 and 165.
    EXPECT_EQ(client.Right - client.Left, 390);
    EXPECT_EQ(client.Bottom - client.Top, 165);
    // Stops the test here, since the pixel checks below need a picture.
    ASSERT_TRUE(shot.Taken) << shot.Problem;
    std::cout << "screenshot: " << shot.UnixPath << "\n";
    EXPECT_EQ(shot.Width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(shot.Height, GetSystemMetrics(SM_CYSCREEN));
    // Read back: the dialog's face where no control lies, below the buttons.
    const uint32_t face = RgbOfColorRef(GetSysColor(COLOR_BTNFACE));
    // This point is at height 165 - 5 = 160, while the buttons end at (70 + 26) * 1.5 = 144.
    EXPECT_EQ(shot.Pixel(client.Left + 5, client.Bottom - 5), face);
    // At x = 390 - 5 = 385 the point is right of the edit, which ends at 375.
    EXPECT_EQ(shot.Pixel(client.Right - 5, client.Top + 60), face);
    // The edit's field (at 144 DPI from 15, 48 to 375, 81) is the window
    // colour.
    EXPECT_EQ(shot.Pixel(client.Left + 30, client.Top + 64), RgbOfColorRef(GetSysColor(COLOR_WINDOW)));
}

TEST_F(CustomDialogDesktop, ADialogWithoutItemsAndAVeryLongTitleOpensAndCloses)
{
    Dialog = MakeOwned<TDialog>();
    // The dialog has no button either, so WM_CLOSE is what ends it.
    Dialog->Text = std::u16string(10000, u'T');
    Dialog->Width = 200;
    Dialog->Height = 60;
    // Compared at the end to show that the title reached the window without being cut.
    size_t titleLength = 0;
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"TTTT")) != nullptr; },
        [&] {
            EXPECT_TRUE(ChildWindows(Window).empty());
            titleLength = WindowText(Window).size();
            PostMessageW(Window, WM_CLOSE, 0, 0);
            return true;
        },
    });
    EXPECT_EQ(Dialog->Execute(nullptr), IDCANCEL);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(titleLength, 10000u);
}

TEST_F(CustomDialogDesktop, AFailureInsideTheDialogEndsItAndIsRaisedByExecute)
{
    MakePasswordDialog();
    // The handler runs inside a window procedure, and an exception must not unwind through the
    // system's frames. It has to be held there, the dialog ended, and the exception raised again
    // from Execute.
    Ok->OnClick = {[](void*, TCustomDialogItem*) { throw EDialogError("the handler failed"); }, nullptr};
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Password")) != nullptr; },
        [&] {
            PostClick(Ok->Handle());
            return true;
        },
    });
    // Both the type and the message must survive the way out of the dialog.
    EXPECT_EQ(RaisedMessage<EDialogError>([&] { Dialog->Execute(nullptr); }), "the handler failed");
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(Edit->Handle(), nullptr);
}

TEST(CustomDialog, ATemplateOfMoreItemsThanItCanCountIsRefusedBeforeAnythingShows)
{
    auto dialog = MakeOwned<TDialog>();
    // The template counts its items in 16 bits, which reach 65535; this is one more.
    for (int i = 0; i < 65536; ++i)
        New<TDialogStatic>(dialog.get());
    EXPECT_EQ(RaisedMessage<EDialogError>([&] { dialog->Execute(nullptr); }), DialogTooManyItemsText);
    // Freeing the dialog frees every item.
    EXPECT_EQ(dialog->ItemCount(), 65536);
    // Indexes start at 0, so 65535 is the last of the 65536 items.
    TDialogStatic* last = static_cast<TDialogStatic*>(dialog->Item(65535));
    // An item freed on its own must leave the dialog's list, or the dialog would later free it
    // again.
    Free(last);
    EXPECT_EQ(dialog->ItemCount(), 65535);
}

TEST(CustomDialog, TheDialogWritesItsItemsWithTheirDefaultSizesAndKinds)
{
    auto dialog = MakeOwned<TDialog>();
    dialog->Text = u"D";
    auto* button = New<TDialogButton>(dialog.get());
    auto* check = New<TDialogCheckBox>(dialog.get());
    auto* edit = New<TDialogEdit>(dialog.get());
    auto* label = New<TDialogStatic>(dialog.get());
    EXPECT_EQ((TRect{0, 0, 50, 14}), BoundsOf(button));
    EXPECT_EQ((TRect{0, 0, 50, 8}), BoundsOf(check));
    EXPECT_EQ((TRect{0, 0, 50, 12}), BoundsOf(edit));
    EXPECT_EQ((TRect{0, 0, 50, 8}), BoundsOf(label));
    EXPECT_TRUE(button->TabStop && check->TabStop && edit->TabStop);
    EXPECT_FALSE(label->TabStop);
    // The styles follow TabStop: the button, check box and edit carry the bit 0x00010000, and the
    // label, which is no tab stop, lacks it.
    EXPECT_EQ(button->GetStyle(), 0x50010000u);
    EXPECT_EQ(check->GetStyle(), 0x50010003u);
    EXPECT_EQ(edit->GetStyle(), 0x548100C0u);
    EXPECT_EQ(edit->GetExStyle(), 0x200u);
    EXPECT_EQ(label->GetStyle(), 0x50000000u);

    // The dialog's template is what the template writer makes of the header
    // and the four records.
    auto stream = MakeOwned<TDialogStream>();
    // Needs no window, so the bytes can be checked without running the dialog.
    dialog->WriteTemplate(*stream);
    auto expected = MakeOwned<TMemoryStream>();
    TDialogTemplateHeader header;
    header.Title = u"D";
    // Must equal the number of records written below, as a reader of the template relies on it.
    header.ItemCount = 4;
    // Asked from the same function the dialog is expected to use, so the test does not depend on
    // its value.
    header.PointSize = DialogTemplatePointSize();
    WriteDialogTemplateHeader(*expected, header);
    // The records follow the order in which the items were created, with the default sizes checked
    // above and id 0.
    WriteDialogTemplateItem(*expected, {0x50010000, 0, 0, 0, 50, 14, 0, DialogButtonAtom, u""});
    WriteDialogTemplateItem(*expected, {0x50010003, 0, 0, 0, 50, 8, 0, DialogButtonAtom, u""});
    WriteDialogTemplateItem(*expected, {0x548100C0, 0x200, 0, 0, 50, 12, 0, DialogEditAtom, u""});
    WriteDialogTemplateItem(*expected, {0x50000000, 0, 0, 0, 50, 8, 0, DialogStaticAtom, u""});
    // Checked first and fatally, because the comparison below reads this many bytes from both
    // streams.
    ASSERT_EQ(stream->GetSize(), expected->GetSize());
    // Writing left the position at the end, and Rest starts at the position, so without this there
    // would be nothing to compare.
    expected->SetPosition(0);
    EXPECT_TRUE(CompareMem(stream->Data(), expected->Rest().data(), stream->GetSize()));
}

}  // namespace
