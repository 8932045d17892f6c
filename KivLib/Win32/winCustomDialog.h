// Small modal dialogs described in code and built at run time from an
// in-memory template (the password prompt, the viewer's print dialog).
//
// A TDialog holds its items in creation order. Execute writes the template
// (KivLib/winDialogTemplate.h) into a TDialogStream and runs it with
// DialogBoxIndirectParamW through a thunk bound to the dialog. At
// WM_INITDIALOG the dialog and every item take their windows (the items get
// the dialog's child windows in the order FindWindowEx lists them) and
// subclass them, the pixel bounds are applied (the template's sizes only
// serve the creation), the dialog is placed by its position mode and the
// items set up (a check box's state). Every WM_COMMAND with a non-zero
// control id ends the dialog with that id, so controls that must not end it
// have id 0. At WM_DESTROY every item reads its result (an edit's text, a
// check box's state) and lets its window go.
//
// Ownership: the dialog owns its items (an item made for a dialog appends
// itself and leaves the list when it is freed); it owns the template stream
// and the thunk during Execute only. A password edit wipes its copies of the
// text: the control's after reading it, its own when it is taken or freed.
//
// Threads: the main thread.
// Raises: Execute raises EDialogError when the template cannot hold the
// items or the system cannot make the dialog; an exception inside the
// dialog's procedure (a failed check, a handler's) ends the dialog and is
// raised again by Execute once the system's frames are left.
// ApplyBounds fails the check "Assertion failure" without a window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>

#include "../kivStream.h"
#include "../kivTimer2.h"
#include "../winDialogTemplate.h"
#include "../winDialogUtils.h"
#include "../zuExceptions.h"
#include "winThunks.h"

class TList;
class TDialog;

KIV_DECLARE_EXCEPTION(EDialogError, TCommonException);

// Error texts of Execute.
constexpr const char* DialogTooManyItemsText = "A dialog holds at most 65535 items";
constexpr const char* DialogBoxFailedText = "DialogBoxIndirectParamW failed: %s";

// The memory stream the template is built in; Data is where the system
// reads it.
class TDialogStream : public TMemoryStream {
public:
    const void* Data() { return Memory(); }
};

class TCustomDialogItem;
using TDialogItemHandler = TSenderHandler<TCustomDialogItem>;

class TCustomDialogItem : public TCommonObject {
public:
    // The item's own record (or, for the dialog, the header and every item).
    virtual void WriteTemplate(TStream& stream) = 0;
    // Keeps the window and subclasses it with WndProc.
    virtual void AttachHandle(HWND window);
    // Nothing here.
    virtual void Setup();
    // Moves and sizes the window to the pixel bounds, z-order unchanged.
    virtual void ApplyBounds();
    // Takes the subclassing out and forgets the window.
    virtual void DetachHandle();
    // OnClick when set.
    virtual void Click();
    // Tracks a click (button down and up inside the client area), then
    // passes every message to the procedure it replaced. An exception of
    // the click goes to HandleFailure, never into the system's frames.
    virtual LRESULT WndProc(TWndProcArgs& args);
    // An exception inside a window procedure of the item: an item of a
    // dialog hands it to the dialog, which ends and raises it from Execute;
    // any other shows it.
    virtual void HandleFailure(std::exception_ptr failure);

    // The window's rectangle and client rectangle, both in screen
    // coordinates (empty without a window). Setting the client rectangle
    // moves every edge of the window by the difference between the wanted
    // and the current client rectangle.
    void GetWindowRect(TRect& rect);
    void SetWindowRect(const TRect& rect);
    void GetClientRect(TRect& rect);
    void SetClientRect(const TRect& rect);

    HWND Handle() const { return FWindow; }
    bool Pressed() const { return FPressed; }

    std::u16string Text;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    TDialogItemHandler OnClick;

protected:
    HWND FWindow = nullptr;
    WNDPROC FPrevious = nullptr;
    bool FPressed = false;
};

class TDialogItem : public TCustomDialogItem {
public:
    // Appends itself to the dialog's items and takes its default size.
    explicit TDialogItem(TDialog* dialog);
    // Leaves the dialog's items.
    void Dispose() override;

    // The record: style, extended style, bounds, id, class, text.
    void WriteTemplate(TStream& stream) override;

    virtual TDialogItemSize GetDefaultSize() = 0;
    // The kind's own bits with WS_CHILD, WS_VISIBLE and WS_TABSTOP.
    virtual uint32_t GetStyle();
    virtual uint32_t GetExStyle();
    // 0xFFFF and the kind's class atom.
    virtual void WriteClass(TStream& stream) = 0;

    void HandleFailure(std::exception_ptr failure) override;

    TDialog* Dialog() const { return FDialog; }
    // After construction: the default size.
    void AfterConstruction() override;

    bool TabStop = false;
    uint16_t Id = 0;

protected:
    // The kind's bits besides WS_CHILD, WS_VISIBLE and WS_TABSTOP.
    virtual uint32_t GetOwnStyle() { return 0; }

private:
    TDialog* FDialog;
};

class TDialogCustomButton : public TDialogItem {
public:
    explicit TDialogCustomButton(TDialog* dialog) : TDialogItem(dialog) { TabStop = true; }
    TDialogItemSize GetDefaultSize() override { return DialogButtonSize; }
    void WriteClass(TStream& stream) override;
    virtual uint32_t GetButtonStyle() { return ButtonPushStyle; }

protected:
    uint32_t GetOwnStyle() override { return GetButtonStyle(); }
};

class TDialogButton : public TDialogCustomButton {
public:
    using TDialogCustomButton::TDialogCustomButton;
    uint32_t GetButtonStyle() override { return DialogButtonStyle(IsDefault); }

    bool IsDefault = false;
};

class TDialogCheckBox : public TDialogCustomButton {
public:
    using TDialogCustomButton::TDialogCustomButton;
    TDialogItemSize GetDefaultSize() override { return DialogCheckBoxSize; }
    uint32_t GetButtonStyle() override { return ButtonAutoCheckBoxStyle; }
    // BM_SETCHECK by the flag.
    void Setup() override;
    // Reads the state (BM_GETCHECK), then lets the window go.
    void DetachHandle() override;

    // The state shown while the window exists; afterwards the state read at
    // WM_DESTROY.
    bool GetChecked();
    void SetChecked(bool checked);

private:
    bool FChecked = false;
};

class TCustomDialogEdit : public TDialogItem {
public:
    explicit TCustomDialogEdit(TDialog* dialog) : TDialogItem(dialog) { TabStop = true; }
    // A password's text is wiped first.
    void Dispose() override;

    TDialogItemSize GetDefaultSize() override { return DialogEditSize; }
    uint32_t GetExStyle() override { return DialogEditExStyle(Options); }
    void WriteClass(TStream& stream) override;
    // Reads the window's text into Text (a password edit then blanks the
    // control's copy), then lets the window go.
    void DetachHandle() override;

    // The text for the caller; the edit's own copy is wiped.
    std::u16string TakeText();
    // Overwrites the edit's copy of the text with zeros and empties it.
    void WipeText();

    TDialogEditOptions Options;

protected:
    uint32_t GetOwnStyle() override { return DialogEditStyle(Options); }
};

class TDialogEdit : public TCustomDialogEdit {
public:
    using TCustomDialogEdit::TCustomDialogEdit;
};

class TDialogStatic : public TDialogItem {
public:
    using TDialogItem::TDialogItem;
    TDialogItemSize GetDefaultSize() override { return DialogStaticSize; }
    void WriteClass(TStream& stream) override;
};

class TDialog : public TCustomDialogItem {
public:
    TDialog();
    // Frees every item, then the list.
    void Dispose() override;

    // The header, then each item's record in creation order.
    void WriteTemplate(TStream& stream) override;
    // The dialog window's subclassing, then each item's child window.
    void AttachHandle(HWND window) override;
    // The client area becomes Width x Height pixels (the window's corner
    // stays), then every item's bounds.
    void ApplyBounds() override;
    // Places the dialog by its position mode, then every item's Setup.
    void Setup() override;
    // The dialog, then every item.
    void DetachHandle() override;

    // Keeps the result and ends the modal loop.
    void EndDialog(int32_t result);
    // Keeps the first failure and ends the modal loop with IDCANCEL.
    void HandleFailure(std::exception_ptr failure) override;
    // The dialog procedure; answers 0 for every message.
    LRESULT DialogProc(TWndProcArgs& args);
    // Builds and runs the dialog; the id that ended it.
    int32_t Execute(HWND owner);

    int32_t ItemCount() const;
    TDialogItem* Item(int32_t index) const;
    HWND Owner() const { return FOwner; }
    int32_t Result() const { return FResult; }

    TDialogPosition Position = TDialogPosition::dpWorkArea;

protected:
    // DialogBoxIndirectParamW over the template with a thunk to DialogProc.
    virtual int32_t RunModal(TDialogStream& stream);

private:
    friend class TDialogItem;
    void HandleMessage(TWndProcArgs& args);
    void Fail(std::exception_ptr failure, HWND window);

    TList* FItems = nullptr;
    HWND FOwner = nullptr;
    int32_t FResult = 0;
    std::exception_ptr FFailure;
};
