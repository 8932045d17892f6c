/*
 * Shows a modal dialog from a template built in memory and keeps one object behind the dialog
 * window and one behind each control. Execute writes the template from the fields and RunModal
 * shows it; WM_INITDIALOG then attaches the windows, sizes them and sets them up, and WM_DESTROY
 * detaches them, bringing texts and check states back into the fields. Items and windows are
 * matched by order alone, so the item list, the template and the child windows must run in step.
 * Exceptions raised meanwhile are kept in FFailure until the system call has returned, and Execute
 * raises them.
 */
#include "winCustomDialog.h"

#include <algorithm>

#include "../kivLists.h"
#include "../zuSysInfo.h"
#include "winScreen.h"
#include "winStrings.h"
#include "winWndAPI.h"

namespace {

TRect RectOf(const RECT& r)
{
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

// Overwrites the characters where they lie; the compiler may not drop it.
void WipeChars(std::u16string& text)
{
    if (!text.empty())
        SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
}

// The window's text read straight into the string, with no copy left
// elsewhere.
void ReadWindowText(HWND window, std::u16string& text)
{
    // Wiped first, because growing the string may move it to a new buffer and release the old one
    // with its characters.
    WipeChars(text);
    text.clear();
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return;
    // One place more for the terminating zero: 5 characters need 6, and the string is cut back to
    // 5 below.
    text.resize(size_t(length) + 1);
    const int got = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    // The length may count more than the copy gives; the rest is zeros.
    text.resize(size_t(std::clamp(got, 0, length)));
}

}  // namespace

// ---- TCustomDialogItem --------------------------------------------------------------------

void TCustomDialogItem::AttachHandle(HWND window)
{
    FWindow = window;
    if (window)
        FPrevious = SubclassWindow(window, WndProcMethodOf<TCustomDialogItem, &TCustomDialogItem::WndProc>, this);
}

void TCustomDialogItem::Setup() {}

void TCustomDialogItem::ApplyBounds()
{
    KivAssert(FWindow != nullptr);
    // The four values count as pixels here, whatever size the system made of them from the
    // template.
    SetWindowPos(FWindow, nullptr, Left, Top, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCustomDialogItem::DetachHandle()
{
    if (FWindow)
        UnsubclassWindow(FWindow, FPrevious, WndProcMethodOf<TCustomDialogItem, &TCustomDialogItem::WndProc>, this);
    FWindow = nullptr;
    FPrevious = nullptr;
    // A press left over from this showing must not complete a click in the next one.
    FPressed = false;
}

void TCustomDialogItem::Click()
{
    if (OnClick)
        OnClick(this);
}

void TCustomDialogItem::HandleFailure(std::exception_ptr failure)
{
    // Without a dialog to end, the failure is shown on the spot; TDialogItem and TDialog override
    // this to pass it to Execute.
    ShowException(failure, ExceptAddr());
}

// A click is a press inside the client area followed by a release inside it; any release clears
// the press. Exceptions stop here because the caller is the system.
LRESULT TCustomDialogItem::WndProc(TWndProcArgs& args)
{
    if (args.Message == WM_LBUTTONDOWN || args.Message == WM_LBUTTONUP) try {
        const int32_t x = int16_t(LOWORD(args.LParam));
        const int32_t y = int16_t(HIWORD(args.LParam));
        RECT client = {};
        ::GetClientRect(args.Window, &client);
        // The right and bottom edges lie outside: a client 100 wide takes x from 0 to 99. A
        // position left of it arrives as a negative number through the int16_t cast.
        const bool inside = client.left <= x && x < client.right && client.top <= y && y < client.bottom;
        if (args.Message == WM_LBUTTONDOWN) {
            if (inside)
                FPressed = true;
        } else {
            const bool wasPressed = FPressed;
            FPressed = false;
            if (wasPressed && inside)
                Click();
        }
    } catch (...) {
        HandleFailure(std::current_exception());
    }
    // The control's own procedure gets every message, also after a click. FPrevious is read after
    // the handler has run, so OnClick must not free the item; EndDialog may be called from it, as
    // the window stays until the message has returned.
    return WndAPI->CallWindowProc(FPrevious, args.Window, args.Message, args.WParam, args.LParam);
}

void TCustomDialogItem::GetWindowRect(TRect& rect)
{
    RECT r = {};
    if (FWindow && ::GetWindowRect(FWindow, &r))
        rect = RectOf(r);
    else
        rect = {};
}

// Takes screen coordinates, as GetWindowRect gives them. With the parent's client area starting at
// screen x 200, a Left of 210 places a child at 10.
void TCustomDialogItem::SetWindowRect(const TRect& rect)
{
    if (!FWindow)
        return;
    // A child window is placed in its parent's client coordinates.
    POINT corner = {rect.Left, rect.Top};
    if (HWND parent = GetParent(FWindow); parent && (GetWindowLongW(FWindow, GWL_STYLE) & WS_CHILD))
        ScreenToClient(parent, &corner);
    SetWindowPos(FWindow, nullptr, corner.x, corner.y, rect.Right - rect.Left, rect.Bottom - rect.Top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCustomDialogItem::GetClientRect(TRect& rect)
{
    RECT r = {};
    if (!FWindow || !::GetClientRect(FWindow, &r)) {
        rect = {};
        return;
    }
    // Unlike the system function, this gives screen coordinates, so that SetClientRect can compare
    // the result with the window rectangle.
    MapWindowPoints(FWindow, nullptr, reinterpret_cast<POINT*>(&r), 2);
    rect = RectOf(r);
}

void TCustomDialogItem::SetClientRect(const TRect& rect)
{
    TRect client;
    TRect window;
    GetClientRect(client);
    GetWindowRect(window);
    // Each edge moves by the distance its client edge has to go, which keeps the frame's
    // thickness. With the window at 100, its client area at 108 and 208 wanted, the window's left
    // edge goes to 200.
    window.Left += rect.Left - client.Left;
    window.Top += rect.Top - client.Top;
    window.Right += rect.Right - client.Right;
    window.Bottom += rect.Bottom - client.Bottom;
    SetWindowRect(window);
}

// ---- TDialogItem ---------------------------------------------------------------------------

TDialogItem::TDialogItem(TDialog* dialog) : FDialog(dialog)
{
    KivAssert(dialog != nullptr);
    // The order in which items are made becomes their order in the template. From here on the
    // dialog frees the item, unless it is freed earlier.
    dialog->FItems->Add(this);
}

void TDialogItem::AfterConstruction()
{
    TCustomDialogItem::AfterConstruction();
    // GetDefaultSize is virtual and so waits until construction is over; a Width or Height set in
    // a constructor is overwritten here.
    const TDialogItemSize size = GetDefaultSize();
    Width = size.Width;
    Height = size.Height;
}

void TDialogItem::Dispose()
{
    // TDialog::Dispose frees the last item until the list is empty, so its loop ends only because
    // items take themselves out.
    if (FDialog && FDialog->FItems)
        FDialog->FItems->Remove(this);
    FDialog = nullptr;
    TCustomDialogItem::Dispose();
}

void TDialogItem::HandleFailure(std::exception_ptr failure)
{
    if (FDialog)
        FDialog->HandleFailure(failure);
    else
        TCustomDialogItem::HandleFailure(failure);
}

uint32_t TDialogItem::GetStyle()
{
    return DialogItemStyle(GetOwnStyle(), TabStop);
}

uint32_t TDialogItem::GetExStyle()
{
    return 0;
}

// The template format fixes the order: the fixed-size record, the class, then the text.
// Descendants vary only the class, through WriteClass.
void TDialogItem::WriteTemplate(TStream& stream)
{
    TDialogTemplateItem record;
    record.Style = GetStyle();
    record.ExStyle = GetExStyle();
    record.X = Left;
    record.Y = Top;
    record.Width = Width;
    record.Height = Height;
    record.Id = Id;
    WriteDialogItemStart(stream, record);
    WriteClass(stream);
    WriteDialogItemEnd(stream, Text);
}

void TDialogCustomButton::WriteClass(TStream& stream)
{
    WriteDialogItemClass(stream, DialogButtonAtom);
}

void TCustomDialogEdit::WriteClass(TStream& stream)
{
    WriteDialogItemClass(stream, DialogEditAtom);
}

void TDialogStatic::WriteClass(TStream& stream)
{
    WriteDialogItemClass(stream, DialogStaticAtom);
}

// ---- check box and edit -------------------------------------------------------------------

void TDialogCheckBox::Setup()
{
    TDialogCustomButton::Setup();
    if (FWindow)
        WndAPI->SendMessage(FWindow, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TDialogCheckBox::DetachHandle()
{
    // Asked before the inherited call clears FWindow, so that GetChecked still answers after the
    // dialog has closed.
    if (FWindow)
        FChecked = WndAPI->SendMessage(FWindow, BM_GETCHECK, 0, 0) != 0;
    TDialogCustomButton::DetachHandle();
}

bool TDialogCheckBox::GetChecked()
{
    if (FWindow)
        FChecked = WndAPI->SendMessage(FWindow, BM_GETCHECK, 0, 0) != 0;
    return FChecked;
}

void TDialogCheckBox::SetChecked(bool checked)
{
    FChecked = checked;
    if (FWindow)
        WndAPI->SendMessage(FWindow, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCustomDialogEdit::Dispose()
{
    // Only a password is wiped; the text of an ordinary edit goes with the string.
    if (Options.Password)
        WipeText();
    TDialogItem::Dispose();
}

void TCustomDialogEdit::DetachHandle()
{
    if (FWindow) {
        // Must come before the inherited call, which drops the window; Text then holds what the
        // user typed once Execute has returned.
        ReadWindowText(FWindow, Text);
        // The control's own copy goes with its memory, unwiped; a blank of
        // the same length takes its place first.
        if (Options.Password && !Text.empty()) {
            const std::u16string blank(Text.size(), u' ');
            WndAPI->SendMessage(FWindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WStr(blank)));
        }
    }
    TDialogItem::DetachHandle();
}

// Gives the text out once: the caller gets a copy, the field's characters are overwritten, and a
// second call returns an empty string. Wiping the copy is up to the caller.
std::u16string TCustomDialogEdit::TakeText()
{
    std::u16string text = Text;
    WipeText();
    return text;
}

void TCustomDialogEdit::WipeText()
{
    WipeChars(Text);
    Text.clear();
}

// ---- TDialog ---------------------------------------------------------------------------------

TDialog::TDialog()
{
    FItems = New<TList>();
}

void TDialog::Dispose()
{
    if (FItems) {
        // Each item leaves the list as it goes.
        while (FItems->Count() > 0)
            Free(FItems->Last());
        FreeAndNil(FItems);
    }
    TCustomDialogItem::Dispose();
}

int32_t TDialog::ItemCount() const
{
    return FItems->Count();
}

TDialogItem* TDialog::Item(int32_t index) const
{
    return static_cast<TDialogItem*>(FItems->Get(index));
}

void TDialog::WriteTemplate(TStream& stream)
{
    // The header's item count has 16 bits; 65536 items would be written as 0.
    if (ItemCount() > UINT16_MAX)
        throw EDialogError(DialogTooManyItemsText);
    TDialogTemplateHeader header;
    header.Title = Text;
    header.X = Left;
    header.Y = Top;
    header.Width = Width;
    header.Height = Height;
    header.ItemCount = uint16_t(ItemCount());
    header.PointSize = DialogTemplatePointSize();
    header.Typeface = DialogTemplateTypeface(GetOSKind());
    WriteDialogTemplateHeader(stream, header);
    for (int32_t i = 0; i < ItemCount(); ++i)
        Item(i)->WriteTemplate(stream);
}

void TDialog::AttachHandle(HWND window)
{
    TCustomDialogItem::AttachHandle(window);
    HWND child = nullptr;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        // The system makes the controls in template order, and this steps through the direct
        // children in that same order. When the children run out early, the remaining items stay
        // without a window and the assertion in their ApplyBounds fails.
        child = FindWindowExW(window, child, nullptr, nullptr);
        if (!child)
            break;
        Item(i)->AttachHandle(child);
    }
}

void TDialog::ApplyBounds()
{
    KivAssert(FWindow != nullptr);
    RECT window = {};
    RECT client = {};
    ::GetWindowRect(FWindow, &window);
    ::GetClientRect(FWindow, &client);
    // Width and Height mean the client area, so the frame is added. A window of 316 by 239 with a
    // client area of 300 by 200 has a frame of 16 by 39, and a Width of 400 makes the window 416
    // wide.
    const int32_t frameWidth = (window.right - window.left) - (client.right - client.left);
    const int32_t frameHeight = (window.bottom - window.top) - (client.bottom - client.top);
    SetWindowPos(FWindow, nullptr, 0, 0, Width + frameWidth, Height + frameHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int32_t i = 0; i < ItemCount(); ++i)
        Item(i)->ApplyBounds();
}

void TDialog::Setup()
{
    TDialogPlacementInput input;
    GetWindowRect(input.Dialog);
    GetScreen()->GetWorkArea(input.WorkArea);
    RECT ownerWindow = {};
    RECT ownerClient = {};
    if (FOwner && ::GetWindowRect(FOwner, &ownerWindow) && ::GetClientRect(FOwner, &ownerClient)) {
        input.HasOwner = true;
        input.OwnerWindow = RectOf(ownerWindow);
        input.OwnerClientWidth = ownerClient.right - ownerClient.left;
        input.OwnerClientHeight = ownerClient.bottom - ownerClient.top;
    }
    TPoint corner;
    // When no position is computed, the window stays where the system put it.
    if (ComputeDialogPlacement(Position, input, corner))
        SetWindowPos(FWindow, nullptr, corner.X, corner.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int32_t i = 0; i < ItemCount(); ++i)
        Item(i)->Setup();
}

void TDialog::DetachHandle()
{
    TCustomDialogItem::DetachHandle();
    for (int32_t i = 0; i < ItemCount(); ++i)
        Item(i)->DetachHandle();
}

void TDialog::EndDialog(int32_t result)
{
    // Without a window only the result is noted; with one, Execute later stores the same value
    // again from the system call.
    FResult = result;
    if (FWindow)
        ::EndDialog(FWindow, result);
}

void TDialog::HandleMessage(TWndProcArgs& args)
{
    switch (args.Message) {
    case WM_INITDIALOG:
        // The order matters: sizing needs the attached windows, and Setup places the dialog by its
        // final size.
        AttachHandle(args.Window);
        ApplyBounds();
        Setup();
        break;
    case WM_COMMAND:
        // The control's Id becomes the result, so a button with IDOK makes Execute return 1. The
        // notification code is not looked at, so an item that must not close the dialog needs Id
        // 0.
        if (LOWORD(args.WParam) != 0)
            EndDialog(LOWORD(args.WParam));
        break;
    case WM_SYSKEYDOWN:
        if (GetFocus() != args.Window) {
            SetFocus(args.Window);
            WndAPI->PostMessage(args.Window, WM_KEYDOWN, args.WParam, args.LParam);
        }
        break;
    case WM_DESTROY:
        // WM_DESTROY reaches the dialog before its children are destroyed, so the controls can
        // still be asked for their text and state.
        DetachHandle();
        break;
    default:
        break;
    }
}

LRESULT TDialog::DialogProc(TWndProcArgs& args)
{
    // No exception may cross the system's frames: the first one ends the
    // dialog and Execute raises it.
    try {
        HandleMessage(args);
    } catch (...) {
        // At WM_DESTROY the dialog is already closing, so the failure is only kept.
        Fail(std::current_exception(), args.Message == WM_DESTROY ? nullptr : args.Window);
    }
    // Zero leaves the message to the system's own dialog handling.
    return 0;
}

void TDialog::Fail(std::exception_ptr failure, HWND window)
{
    // The first failure wins; later ones, often its consequences, are dropped. The caller does not
    // see IDCANCEL, because Execute raises the failure instead.
    if (!FFailure)
        FFailure = failure;
    if (window)
        ::EndDialog(window, IDCANCEL);
}

void TDialog::HandleFailure(std::exception_ptr failure)
{
    Fail(failure, FWindow);
}

int32_t TDialog::RunModal(TDialogStream& stream)
{
    // The thunk must outlive the system call, which sends the dialog's messages through it; the
    // destructor frees it on the throwing path too.
    struct TThunkOwner {
        void* Thunk;
        ~TThunkOwner() { FreeWndProcThunk(Thunk); }
    } thunk{MakeWndProcThunk(WndProcMethodOf<TDialog, &TDialog::DialogProc>, this)};
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(stream.Data()), FOwner,
                                reinterpret_cast<DLGPROC>(thunk.Thunk), reinterpret_cast<LPARAM>(this));
    // The system reports failure as -1, so -1 cannot serve as a dialog result of its own.
    if (result == -1)
        throw EDialogError(FormatA(DialogBoxFailedText, {SysErrorMessage(GetLastError())}));
    return int32_t(result);
}

int32_t TDialog::Execute(HWND owner)
{
    FOwner = owner;
    FResult = 0;
    // A failure from an earlier run must not be raised by this one.
    FFailure = nullptr;
    auto stream = MakeOwned<TDialogStream>();
    WriteTemplate(*stream);
    const int32_t result = RunModal(*stream);
    // The field is emptied as the exception leaves, so the dialog does not hold on to it.
    if (FFailure)
        std::rethrow_exception(std::exchange(FFailure, nullptr));
    FResult = result;
    return result;
}
