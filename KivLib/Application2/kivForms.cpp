/*
 * Keeps the values of a window and passes requests for change either to the controller or into its
 * own records. A setter asks the controller first, and on a false answer ApplyUnlessHandled sends
 * a record to ApplyUpdates; a controller reports its own outcomes by the same route through
 * ApplyFormUpdates. ApplyUpdates stores the whole batch through StoreUpdate before Changed
 * dispatches the first event, so handlers see the finished state. The event list has to exist
 * before the controller is made and has to outlive it, because controller reports end in a
 * dispatch on that list.
 */
#include "kivForms.h"

#include <exception>
#include <limits>
#include <vector>

#include "KivLib/zuExceptions.h"

TFormControllerFactory FormControllerFactory = nullptr;

namespace {

// A computed edge, cut to the 32-bit range.
int32_t EdgeOf(int64_t value)
{
    // A left edge of 2147483000 plus a width of 1000 gives 2147484000, which is returned as
    // 2147483647 instead of wrapping to a negative edge.
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int64_t WidthOf(const TRect& r)
{
    // Widened before subtracting: edges of -2000000000 and 2000000000 lie 4000000000 apart, which
    // 32 bits cannot hold.
    return int64_t(r.Right) - r.Left;
}

int64_t HeightOf(const TRect& r)
{
    return int64_t(r.Bottom) - r.Top;
}

bool IsUpdateKind(uint8_t kind)
{
    // The kinds let through are those StoreUpdate has a case for; the capture kind has no field in
    // the form to store into.
    return kind < FormUpdateKinds && kind != fukCapture;
}

// Replaces the field with the value; true when it differed.
template <class T>
bool Replace(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

// ---- update records ----------------------------------------------------------------

TFormUpdate FormPositionUpdate(int32_t x, int32_t y)
{
    // The fields of other kinds keep their defaults, which does no harm because StoreUpdate reads
    // just the fields its kind names.
    TFormUpdate u;
    u.Kind = fukPosition;
    u.X = x;
    u.Y = y;
    return u;
}

TFormUpdate FormSizeUpdate(int32_t width, int32_t height)
{
    TFormUpdate u;
    u.Kind = fukSize;
    u.Width = width;
    u.Height = height;
    return u;
}

TFormUpdate FormCaptionUpdate(const std::u16string& caption)
{
    TFormUpdate u;
    u.Kind = fukCaption;
    u.Caption = caption;
    return u;
}

TFormUpdate FormCursorUpdate(int32_t cursor)
{
    TFormUpdate u;
    u.Kind = fukCursor;
    u.Cursor = cursor;
    return u;
}

TFormUpdate FormVisibleUpdate(bool visible)
{
    TFormUpdate u;
    u.Kind = fukVisible;
    u.Visible = visible;
    return u;
}

TFormUpdate FormTaskbarUpdate(bool showInTaskbar)
{
    TFormUpdate u;
    u.Kind = fukTaskbar;
    u.ShowInTaskbar = showInTaskbar;
    return u;
}

TFormUpdate FormByteUpdate(uint8_t kind, uint8_t value)
{
    TFormUpdate u;
    u.Kind = kind;
    // Four kinds share this maker because their values are single bytes; a kind outside the four
    // fails the check instead of yielding a record without its value.
    switch (kind) {
    case fukZOrder:
        u.ZOrder = value;
        break;
    case fukWindowState:
        u.WindowState = value;
        break;
    case fukBorderStyle:
        u.BorderStyle = value;
        break;
    case fukBorderIcons:
        u.BorderIcons = value;
        break;
    default:
        KivAssert(false);
    }
    return u;
}

TFormUpdate FormActivationUpdate(bool active)
{
    TFormUpdate u;
    // The flag travels in the kind itself, so StoreUpdate needs no value field for activation.
    u.Kind = active ? fukActivated : fukDeactivated;
    return u;
}

// ---- the controller factory ----------------------------------------------------------

void SetFormControllerFactory(TFormControllerFactory factory)
{
    KivAssert(FormControllerFactory == nullptr);
    FormControllerFactory = factory;
}

// ---- TKivForm --------------------------------------------------------------------------

TKivForm::TKivForm(TFormControllerFactory factory)
{
    // Made before the factory runs, since a controller that reports a change while it is being
    // built already reaches this list through Changed.
    FEvents = New<TEventList>(FormEventBuckets);
    try {
        if (!factory)
            factory = FormControllerFactory;
        KivAssert(factory != nullptr);
        TFormController* controller = factory(this);
        KivAssert(controller != nullptr);
        FController = controller;
        // AdjustBounds uses this payload without testing for nil, so it is made here, unlike the
        // input payloads, which wait for their first event.
        FAdjustBoundsData = New<TAdjustBoundsData>();
    } catch (...) {
        // The destructor does not run for a constructor that raises.
        FreeAndNil(FController);
        FreeAndNil(FEvents);
        throw;
    }
}

void TKivForm::Dispose()
{
    // The controller goes before the event list: a report it makes while its window is taken down
    // still dispatches on FEvents.
    FEvents->Dispatch(this, FormEvent_Destroy, nullptr);
    FreeAndNil(FController);
    FreeAndNil(FEvents);
    FreeAndNil(FKeyData);
    FreeAndNil(FMouseData);
    FreeAndNil(FWheelData);
    FreeAndNil(FAdjustBoundsData);
    TCommonObject::Dispose();
}

void TKivForm::Changed(uint8_t kind)
{
    // Kind 7 (size) becomes event 8. Resized runs after the subscribers, and an exception out of
    // Dispatch skips it.
    FEvents->Dispatch(this, int32_t(kind) + 1, nullptr);
    if (kind == fukSize)
        Resized();
}

void TKivForm::AdjustBounds(TRect& rect)
{
    // The payload object is reused by the next call, so a handler that needs the rectangle later
    // must copy it rather than keep the pointer.
    FAdjustBoundsData->Bounds = rect;
    FEvents->Dispatch(this, FormEvent_AdjustBounds, FAdjustBoundsData);
    rect = FAdjustBoundsData->Bounds;
}

void TKivForm::GetCloseAction(uint8_t& action)
{
    // Overwrites whatever the caller passed in; the form just names the action here and hides
    // nothing itself.
    action = fcaHide;
}

void TKivForm::KeyEvent(TShiftState shift, char16_t& character, uint8_t kind)
{
    // Made on the first key and then reused until Dispose, so the fields below are all set again
    // for each event.
    if (!FKeyData)
        FKeyData = New<TKeybordData>();
    FKeyData->Shift = shift;
    FKeyData->Character = character;
    FKeyData->Kind = kind;
    FEvents->Dispatch(this, FormEvent_Key, FKeyData);
    character = FKeyData->Character;
}

void TKivForm::MouseEvent(TShiftState shift, int32_t x, int32_t y, int32_t button, uint8_t action)
{
    if (!FMouseData)
        FMouseData = New<TFormMouseData>();
    FMouseData->Shift = shift;
    FMouseData->X = x;
    FMouseData->Y = y;
    FMouseData->Button = button;
    FMouseData->Action = action;
    FEvents->Dispatch(this, FormEvent_Mouse, FMouseData);
}

void TKivForm::MouseWheel(TShiftState shift, int32_t x, int32_t y, int32_t notches)
{
    if (!FWheelData)
        FWheelData = New<TMouseWheelData>();
    FWheelData->Shift = shift;
    FWheelData->X = x;
    FWheelData->Y = y;
    FWheelData->Notches = notches;
    FEvents->Dispatch(this, FormEvent_Wheel, FWheelData);
}

void TKivForm::SetBounds(const TRect& bounds)
{
    // When the controller handles the request, AdjustBounds is not called from here and the new
    // bounds arrive as update records.
    if (FController->SetBounds(bounds))
        return;
    TRect adjusted = bounds;
    AdjustBounds(adjusted);
    // Storing runs backwards, so the position lands first. A form at 0, 0, 50, 50 given 10, 20,
    // 110, 70 becomes 10, 20, 60, 70 by the position record, then 10, 20, 110, 70 by the size
    // record of 100 x 50.
    const TFormUpdate updates[2] = {
        FormSizeUpdate(EdgeOf(WidthOf(adjusted)), EdgeOf(HeightOf(adjusted))),
        FormPositionUpdate(adjusted.Left, adjusted.Top),
    };
    ApplyUpdates(updates, 2);
}

void TKivForm::SetBoundsXYWH(int32_t x, int32_t y, int32_t width, int32_t height)
{
    SetBounds({x, y, EdgeOf(int64_t(x) + width), EdgeOf(int64_t(y) + height)});
}

void TKivForm::SetCaption(const std::u16string& caption)
{
    // The record is built whether or not the controller handles the request; ApplyUnlessHandled
    // drops it on a true answer. The setters below work the same way.
    ApplyUnlessHandled(FController->SetCaption(caption), FormCaptionUpdate(caption));
}

void TKivForm::SetCursor(int32_t cursor)
{
    ApplyUnlessHandled(FController->SetCursor(cursor), FormCursorUpdate(cursor));
}

void TKivForm::SetVisible(bool visible)
{
    ApplyUnlessHandled(FController->SetVisible(visible), FormVisibleUpdate(visible));
}

void TKivForm::Show()
{
    SetVisible(true);
}

void TKivForm::SetShowInTaskbar(bool showInTaskbar)
{
    ApplyUnlessHandled(FController->SetShowInTaskbar(showInTaskbar), FormTaskbarUpdate(showInTaskbar));
}

void TKivForm::SetZOrder(uint8_t zOrder)
{
    ApplyUnlessHandled(FController->SetZOrder(zOrder), FormByteUpdate(fukZOrder, zOrder));
}

void TKivForm::SetBorderStyle(uint8_t borderStyle)
{
    ApplyUnlessHandled(FController->SetBorderStyle(borderStyle), FormByteUpdate(fukBorderStyle, borderStyle));
}

void TKivForm::SetBorderIcons(uint8_t borderIcons)
{
    ApplyUnlessHandled(FController->SetBorderIcons(borderIcons), FormByteUpdate(fukBorderIcons, borderIcons));
}

void TKivForm::ApplyUnlessHandled(bool handled, const TFormUpdate& update)
{
    if (!handled)
        ApplyUpdates(&update, 1);
}

void TKivForm::Close()
{
    // The controller may free the form: nothing of it is touched after.
    FController->Close();
}

void TKivForm::GetClientRect(TRect& rect)
{
    FController->GetClientRect(rect);
}

bool TKivForm::HasCapture()
{
    return FController->HasCapture();
}

void TKivForm::ScreenToClient(const TPoint& point, TPoint& clientPoint)
{
    FController->ScreenToClient(point, clientPoint);
}

void TKivForm::ApplyUpdates(const TFormUpdate* updates, int32_t count)
{
    KivAssert(updates != nullptr && count >= 1);
    // Checked before anything is stored, so that a rejected batch leaves no
    // change unannounced.
    for (int32_t i = 0; i < count; ++i)
        KivAssert(IsUpdateKind(updates[i].Kind));
    std::vector<bool> changed(static_cast<size_t>(count));
    // With two records of one kind the first one wins: captions A then B on a form titled C store
    // B, then A. Both count as changes, so the event is raised twice and both handlers' calls find
    // A.
    for (int32_t i = count - 1; i >= 0; --i)
        changed[i] = StoreUpdate(updates[i]);
    // Every change is announced even when a handler raises; the first
    // exception then passes on.
    std::exception_ptr first;
    // The records are read again here while handlers run, so the caller's array must stay
    // unchanged until the call returns.
    for (int32_t i = 0; i < count; ++i) {
        if (!changed[i])
            continue;
        try {
            Changed(updates[i].Kind);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

bool TKivForm::StoreUpdate(const TFormUpdate& update)
{
    switch (update.Kind) {
    case fukActivated:
        return Replace(FActive, true);
    case fukDeactivated:
        return Replace(FActive, false);
    case fukCaption:
        return Replace(FCaption, update.Caption);
    case fukCursor:
        return Replace(FCursor, update.Cursor);
    case fukVisible:
        return Replace(FVisible, update.Visible);
    case fukPosition:
        if (update.X == FBounds.Left && update.Y == FBounds.Top)
            return false;
        // A move keeps the size: Left 100 and Right 300 moved to X 150 give Right 350. WidthOf
        // returns 64 bits, so the sum cannot overflow before EdgeOf cuts it.
        return Replace(FBounds, {update.X, update.Y, EdgeOf(update.X + WidthOf(FBounds)),
                                 EdgeOf(update.Y + HeightOf(FBounds))});
    case fukSize:
        if (update.Width == WidthOf(FBounds) && update.Height == HeightOf(FBounds))
            return false;
        // A cut edge can leave the stored width below the requested one: Left 2000000000 with
        // width 500000000 ends at Right 2147483647. The same record applied again passes the test
        // above, but Replace finds equal rectangles and reports no change.
        return Replace(FBounds, {FBounds.Left, FBounds.Top, EdgeOf(int64_t(FBounds.Left) + update.Width),
                                 EdgeOf(int64_t(FBounds.Top) + update.Height)});
    case fukTaskbar:
        return Replace(FShowInTaskbar, update.ShowInTaskbar);
    case fukZOrder:
        return Replace(FZOrder, update.ZOrder);
    case fukWindowState:
        return Replace(FWindowState, update.WindowState);
    case fukBorderStyle:
        return Replace(FBorderStyle, update.BorderStyle);
    case fukBorderIcons:
        return Replace(FBorderIcons, update.BorderIcons);
    }
    // Reached just by a kind without a case, which ApplyUpdates has already refused.
    KivAssert(false);
    return false;
}

// ---- TFormController -----------------------------------------------------------------

TFormController::TFormController(TKivForm* form) : FForm(form)
{
    KivAssert(form != nullptr);
    // Linked before the factory returns, so that the form can already reach its controller while
    // AfterConstruction runs.
    form->FController = this;
}

void TFormController::AfterConstruction()
{
    TCommonObject::AfterConstruction();
    // Written straight into the form, past ApplyUpdates, so the default bounds raise no move or
    // size event.
    GetDefaultBounds(FForm->FBounds);
}

void TFormController::FormChanged(uint8_t kind)
{
    // Raises the event without storing a value, which is the way to announce kind 3, as
    // ApplyUpdates refuses it.
    FForm->Changed(kind);
}

void TFormController::ApplyFormUpdates(const TFormUpdate* updates, int32_t count)
{
    FForm->ApplyUpdates(updates, count);
}
