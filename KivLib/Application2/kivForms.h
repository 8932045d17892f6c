// Forms: platform-neutral top-level windows, and the interface of the
// controller that carries a form on the system's side.
//
// A TKivForm holds the values its window shows (bounds, caption, cursor,
// visibility, taskbar flag, z-order, window state, border style and icons,
// active flag) and never touches the system. Every change is first asked of
// the form's controller; a controller that carries it out reports what really
// happened as TFormUpdate records (ApplyFormUpdates), and a controller that
// cannot (its window does not exist yet) answers false, so that the form
// records the value itself. Either way the form stores the records' values and
// announces each change as a form event on its own event list, with the form
// as sender. Keyboard, mouse and wheel input arrive through the virtual input
// operations, which descendants override and which raise the input events.
//
// Values are stored as they are given: the form does not check bounds
// against the monitors, keeps a zero or negative size, and keeps a cursor
// index outside -23..0, which the window side shows as the arrow of index 0.
// Edges computed from a position and a size are cut to the 32-bit range.
//
// Ownership: a form owns its controller, its event list and its payload
// objects; a controller knows its form without owning it. Controllers are
// made by a factory (New<T>, so that their AfterConstruction runs): the one
// given to the form's constructor, else the one installed once with
// SetFormControllerFactory.
// Threads: forms, their controllers and their events belong to the main
// thread; nothing here locks.
// Raises: the check "Assertion failure" (EAbort) when no factory is installed
// for a new form, a second factory is installed, a controller is made without
// a form, or ApplyUpdates gets fewer than one record or a record of kind 3 or
// of an unknown kind (then nothing of the batch is stored). An exception of an
// event handler passes on to the caller after the other changes of the same
// batch have been announced.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/kivEventList.h"
#include "KivLib/winInputDecode.h"
#include "KivLib/zuTypes.h"

class TKivForm;
class TFormController;

// ---- form events ------------------------------------------------------------------

// Event ids on a form's event list; the sender is the form, the data nil
// unless named.
constexpr int32_t FormEvent_Destroy = 0;       // the form is being destroyed
constexpr int32_t FormEvent_Activate = 1;      // update kind 0 set the active flag
constexpr int32_t FormEvent_Deactivate = 2;    // update kind 1 cleared it
constexpr int32_t FormEvent_Caption = 3;
constexpr int32_t FormEvent_Capture = 4;       // the controller took or lost the mouse capture
constexpr int32_t FormEvent_Cursor = 5;
constexpr int32_t FormEvent_Visible = 6;
constexpr int32_t FormEvent_Move = 7;
constexpr int32_t FormEvent_Size = 8;
constexpr int32_t FormEvent_Taskbar = 9;
constexpr int32_t FormEvent_ZOrder = 10;
constexpr int32_t FormEvent_WindowState = 11;
constexpr int32_t FormEvent_BorderStyle = 12;
constexpr int32_t FormEvent_BorderIcons = 13;
constexpr int32_t FormEvent_Key = 20;          // data TKeybordData
constexpr int32_t FormEvent_Mouse = 21;        // data TFormMouseData
constexpr int32_t FormEvent_Wheel = 22;        // data TMouseWheelData
constexpr int32_t FormEvent_AdjustBounds = 23; // data TAdjustBoundsData

// Update kinds run from 0 to FormUpdateKinds - 1; the event of kind k is
// k + 1.
constexpr int32_t FormUpdateKinds = 13;

// ---- update records --------------------------------------------------------------

// Update kinds; a record carries its value in the field of its kind.
constexpr uint8_t fukActivated = 0;    // no value
constexpr uint8_t fukDeactivated = 1;  // no value
constexpr uint8_t fukCaption = 2;      // Caption
constexpr uint8_t fukCapture = 3;      // not an update: the controller raises the event itself
constexpr uint8_t fukCursor = 4;       // Cursor
constexpr uint8_t fukVisible = 5;      // Visible
constexpr uint8_t fukPosition = 6;     // X, Y
constexpr uint8_t fukSize = 7;         // Width, Height
constexpr uint8_t fukTaskbar = 8;      // ShowInTaskbar
constexpr uint8_t fukZOrder = 9;       // ZOrder
constexpr uint8_t fukWindowState = 10; // WindowState
constexpr uint8_t fukBorderStyle = 11; // BorderStyle
constexpr uint8_t fukBorderIcons = 12; // BorderIcons

struct TFormUpdate {
    uint8_t Kind = fukActivated;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    std::u16string Caption;
    int32_t Cursor = 0;
    bool Visible = false;
    bool ShowInTaskbar = false;
    uint8_t ZOrder = 0;
    uint8_t WindowState = 0;
    uint8_t BorderStyle = 0;
    uint8_t BorderIcons = 0;
};

// Records of the kinds that carry a value.
TFormUpdate FormPositionUpdate(int32_t x, int32_t y);
TFormUpdate FormSizeUpdate(int32_t width, int32_t height);
TFormUpdate FormCaptionUpdate(const std::u16string& caption);
TFormUpdate FormCursorUpdate(int32_t cursor);
TFormUpdate FormVisibleUpdate(bool visible);
TFormUpdate FormTaskbarUpdate(bool showInTaskbar);
// Kinds 9 to 12 (z-order, window state, border style, border icons).
TFormUpdate FormByteUpdate(uint8_t kind, uint8_t value);
// Kinds 0 and 1.
TFormUpdate FormActivationUpdate(bool active);

// ---- values ----------------------------------------------------------------------------

// Z-order.
constexpr uint8_t fzNotTopmost = 0;
constexpr uint8_t fzTopmost = 1;
// Window states.
constexpr uint8_t fwsNormal = 0;
constexpr uint8_t fwsMinimized = 1;
constexpr uint8_t fwsMaximized = 2;
// Border styles run from 0 to 6 (see the Windows controller); 1 is a sizeable
// window with a caption.
constexpr uint8_t fbsSizeable = 1;
// Border icons.
constexpr uint8_t fbiSystemMenu = 1;
constexpr uint8_t fbiMinimize = 2;
constexpr uint8_t fbiMaximize = 4;
constexpr uint8_t fbiHelp = 8;
// Close actions.
constexpr uint8_t fcaNone = 0;
constexpr uint8_t fcaHide = 1;
constexpr uint8_t fcaFree = 2;
constexpr uint8_t fcaMinimize = 3;

// The defaults of a new form.
constexpr uint8_t FormDefaultBorderStyle = fbsSizeable;
constexpr uint8_t FormDefaultBorderIcons = fbiSystemMenu | fbiMinimize | fbiMaximize;
constexpr int32_t FormEventBuckets = 16;

// ---- payloads of the input events -------------------------------------------------

class TKeybordData : public TCommonObject {
public:
    TShiftState Shift = 0;
    char16_t Character = 0;  // a handler may replace it, or suppress it with 0
    uint8_t Kind = kekKeyUp; // 0 key up, 1 key down, 2 character
};

class TFormMouseData : public TCommonObject {
public:
    TShiftState Shift = 0;
    int32_t X = 0;  // client coordinates
    int32_t Y = 0;
    int32_t Button = mbNone;  // 0 none, 1 left, 4 right, 5 middle
    uint8_t Action = maMove;  // 0 move, 1 down, 2 up, 3 double click
};

class TMouseWheelData : public TCommonObject {
public:
    TShiftState Shift = 0;
    int32_t X = 0;  // client coordinates
    int32_t Y = 0;
    int32_t Notches = 0;  // positive away from the user
};

class TAdjustBoundsData : public TCommonObject {
public:
    TRect Bounds;  // the proposed bounds; a handler may change them
};

// ---- the controller factory ---------------------------------------------------------

// Makes the controller of a new form (with New<T>).
using TFormControllerFactory = TFormController* (*)(TKivForm* form);

// The installed factory; nil until SetFormControllerFactory. Tests may swap it
// and put it back.
extern TFormControllerFactory FormControllerFactory;
// Installs the factory of every form made without one; a second installation
// fails the check.
void SetFormControllerFactory(TFormControllerFactory factory);

// ---- the form -------------------------------------------------------------------------

class TKivForm : public TCommonObject {
public:
    // Makes the event list, then the controller with the factory (the
    // installed one when nil), which links itself and gives the default
    // bounds; then the defaults: invisible, no taskbar button, inactive,
    // normal, not topmost, border style 1, icons 7, cursor 0, no caption.
    explicit TKivForm(TFormControllerFactory factory = nullptr);

    // Raises FormEvent_Destroy while the form is still whole, then frees the
    // controller (which destroys the window), the event list and the payloads.
    void Dispose() override;
    // Offers the rectangle to the subscribers of FormEvent_AdjustBounds, who
    // may change it.
    virtual void AdjustBounds(TRect& rect);
    // What closing does: 0 nothing, 1 hide, 2 free, 3 minimise; the base
    // hides.
    virtual void GetCloseAction(uint8_t& action);
    // Raise FormEvent_Key, FormEvent_Mouse and FormEvent_Wheel with their
    // payloads; descendants react and call these to raise the events. The
    // character a key handler leaves in the payload comes back to the caller.
    virtual void KeyEvent(TShiftState shift, char16_t& character, uint8_t kind);
    virtual void MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action);
    virtual void MouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t notches);

    // Requests. Each goes to the controller first; when it does not carry the
    // change out, the form applies the update of the matching kind itself.
    // SetBounds then first offers the rectangle to AdjustBounds and applies
    // [size, position], so FormEvent_Size comes before FormEvent_Move.
    void SetBounds(const TRect& bounds);
    // The rectangle x, y, x + width, y + height.
    void SetBoundsXYWH(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetCaption(const std::u16string& caption);
    void SetCursor(int32_t cursor);
    void SetVisible(bool visible);
    void Show();
    void SetShowInTaskbar(bool showInTaskbar);
    void SetZOrder(uint8_t zOrder);
    void SetBorderStyle(uint8_t borderStyle);
    void SetBorderIcons(uint8_t borderIcons);
    // The controller's Close; the form may be freed by it, so the caller
    // must not use the form afterwards unless it knows the close action.
    void Close();

    int32_t GetLeft() const { return FBounds.Left; }
    int32_t GetTop() const { return FBounds.Top; }
    // The controller's answers.
    void GetClientRect(TRect& rect);
    bool HasCapture();
    void ScreenToClient(const TPoint& point, TPoint& clientPoint);

    // Stores the records' values from the last record to the first, then
    // announces the changed ones from the first to the last. A record that
    // sets a value the form already has is not announced.
    void ApplyUpdates(const TFormUpdate* updates, int32_t count);

    TFormController* Controller() const { return FController; }
    // Anyone may subscribe to the form's events.
    TEventList* Events() const { return FEvents; }
    const TRect& Bounds() const { return FBounds; }
    const std::u16string& Caption() const { return FCaption; }
    int32_t Cursor() const { return FCursor; }
    bool Visible() const { return FVisible; }
    bool ShowInTaskbar() const { return FShowInTaskbar; }
    uint8_t ZOrder() const { return FZOrder; }
    uint8_t WindowState() const { return FWindowState; }
    uint8_t BorderStyle() const { return FBorderStyle; }
    bool Active() const { return FActive; }
    uint8_t BorderIcons() const { return FBorderIcons; }

protected:
    // Dispatches the event of the update kind (kind + 1); kind 7 then calls
    // Resized as well. Controllers reach it through FormChanged.
    virtual void Changed(uint8_t kind);
    // Called after the size changed; nothing in the base.
    virtual void Resized() {}

private:
    friend class TFormController;

    // The record of a request the controller did not carry out.
    void ApplyUnlessHandled(bool handled, const TFormUpdate& update);
    // Stores the record's value; true when it changed one.
    bool StoreUpdate(const TFormUpdate& update);

    TFormController* FController = nullptr;
    TEventList* FEvents = nullptr;
    TRect FBounds;
    std::u16string FCaption;
    int32_t FCursor = 0;
    bool FVisible = false;
    bool FShowInTaskbar = false;
    uint8_t FZOrder = fzNotTopmost;
    uint8_t FWindowState = fwsNormal;
    uint8_t FBorderStyle = FormDefaultBorderStyle;
    bool FActive = false;
    TKeybordData* FKeyData = nullptr;
    TFormMouseData* FMouseData = nullptr;
    TMouseWheelData* FWheelData = nullptr;
    TAdjustBoundsData* FAdjustBoundsData = nullptr;
    uint8_t FBorderIcons = FormDefaultBorderIcons;
};

// ---- the controller -----------------------------------------------------------------

// The window side of a form. A setter answers true ("handled") when the
// controller carries the change out itself, reporting the outcome as update
// records; false when it cannot, and the form then records the value itself.
class TFormController : public TCommonObject {
public:
    // Links controller and form both ways; a nil form fails the check.
    explicit TFormController(TKivForm* form);
    // Puts GetDefaultBounds into the form's bounds (a virtual call, which
    // the constructor cannot make).
    void AfterConstruction() override;

    virtual void GetDefaultBounds(TRect& bounds) = 0;
    virtual bool HasCapture() = 0;
    virtual void ClientToScreen(const TPoint& point, TPoint& screenPoint) = 0;
    virtual void ScreenToClient(const TPoint& point, TPoint& clientPoint) = 0;
    virtual bool SetBounds(const TRect& bounds) = 0;
    virtual bool SetCaption(const std::u16string& caption) = 0;
    virtual bool SetCursor(int32_t cursor) = 0;
    virtual bool SetVisible(bool visible) = 0;
    virtual bool SetShowInTaskbar(bool showInTaskbar) = 0;
    virtual bool SetZOrder(uint8_t zOrder) = 0;
    virtual bool SetWindowState(uint8_t windowState) = 0;
    virtual bool SetBorderStyle(uint8_t borderStyle) = 0;
    virtual bool SetBorderIcons(uint8_t borderIcons) = 0;
    virtual void Activate() = 0;
    virtual void Close() = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void Invalidate() = 0;
    virtual void InvalidateRect(const TRect& rect) = 0;
    virtual void GetClientRect(TRect& rect) = 0;

    TKivForm* Form() const { return FForm; }

protected:
    // The form's Changed (kind).
    void FormChanged(uint8_t kind);
    // The form's ApplyUpdates.
    void ApplyFormUpdates(const TFormUpdate* updates, int32_t count);

private:
    TKivForm* FForm;
};
