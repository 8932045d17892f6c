/*
 * Passes the library's window work to the W functions of the system, mostly one call per method,
 * and keeps the linked list behind the subclassing. Subclassing swaps a thunk into the window's
 * procedure slot and records what it replaced. Undoing it finds that record by its values, then
 * either restores the slot or turns the thunk into a forwarder, which runs messages through the
 * two hook pointers. The unit's start must come before any subclassing, because it sets both the
 * gate and the thread id that the checks compare.
 */
#include "winWndAPI.h"

#include <cstdlib>
#include <cstring>

#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "winAPI.h"
#include "winStrings.h"

// ---- showing ---------------------------------------------------------------------------

namespace {
// Positions follow TWndShowKind: wskRestore has the value 3, and SW_RESTORE stands at index 3. A
// kind inserted into the enum needs its command at the same place here.
constexpr int ShowCommands[] = {
    SW_HIDE,         SW_MAXIMIZE,         SW_MINIMIZE,        SW_RESTORE, SW_SHOW,           SW_SHOWDEFAULT,
    SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNA,  SW_SHOWNOACTIVATE, SW_SHOWNORMAL,
};
}  // namespace

int ShowCommandOfKind(TWndShowKind kind)
{
    size_t i = size_t(kind);
    // A number cast to the enum from outside its 12 values fails here instead of reading past the
    // table.
    KivAssert(i < std::size(ShowCommands));
    return ShowCommands[i];
}

// ---- text buffers ------------------------------------------------------------------------

char16_t* TWndAPI::AllocTextBuffer(size_t count)
{
    // The count is in characters, so 10 asks for 20 bytes. For a count of 0 malloc may return nil,
    // which is not a lack of memory; that is why the test below also looks at the count.
    auto* p = static_cast<char16_t*>(std::malloc(count * sizeof(char16_t)));
    if (!p && count)
        throw KeptOutOfMemory();
    return p;
}

// Only for memory from AllocTextBuffer or TextToBuffer, which comes from the C heap. Nil is
// accepted, so the result for an empty text can be passed back too.
void TWndAPI::FreeTextBuffer(char16_t* memory)
{
    std::free(memory);
}

char16_t* TWndAPI::TextToBuffer(const std::u16string& text)
{
    if (text.empty())
        return nullptr;
    // One character more for the terminating zero, which c_str() supplies to the copy: "abc" takes
    // 4 characters, or 8 bytes.
    char16_t* p = AllocTextBuffer(text.size() + 1);
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return p;
}

void TWndAPI::BufferToText(const char16_t* buffer, int32_t length, std::u16string& text)
{
    // With -1 the text stops at the first zero; with a given length, zeros inside it are copied as
    // well. A length of 0 or below -1 gives the empty text.
    if (!buffer)
        text.clear();
    else if (length == -1)
        text = buffer;
    else
        text.assign(buffer, size_t(length > 0 ? length : 0));
}

// ---- classes and windows -------------------------------------------------------------------

ATOM TWndAPI::RegisterClass(const WNDCLASSW& windowClass)
{
    return ::RegisterClassW(&windowClass);
}

bool TWndAPI::UnregisterClass(const std::u16string& className, HINSTANCE instance)
{
    return ::UnregisterClassW(WStr(className), instance) != 0;
}

HWND TWndAPI::CreateWindow(const TWndCreateParams& p, void* creationParam)
{
    return CreateWindowKeepFPU(p.ExStyle, WStr(p.ClassName), WStr(p.WindowName), p.Style, p.X, p.Y, p.Width,
                               p.Height, p.Parent, nullptr, GetModuleHandleW(nullptr), creationParam);
}

bool TWndAPI::DestroyWindow(HWND window)
{
    return ::DestroyWindow(window) != 0;
}

// The result depends on the way taken: with direct it tells whether the window was visible before,
// otherwise whether its placement could be read and written.
bool TWndAPI::ShowWindow(HWND window, TWndShowKind kind, bool direct)
{
    int command = ShowCommandOfKind(kind);
    if (direct)
        return ::ShowWindow(window, command) != 0;
    // The placement is read first so that its other values, such as the restored rectangle, go
    // back as they were and only the command changes. The system needs the length filled in before
    // the call.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(window, &placement))
        return false;
    placement.showCmd = UINT(command);
    return ::SetWindowPlacement(window, &placement) != 0;
}

// ---- messages --------------------------------------------------------------------------------

LRESULT TWndAPI::CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::CallWindowProcW(procedure, window, message, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool TWndAPI::GetMessage(MSG& msg, HWND window, UINT first, UINT last)
{
    return ::GetMessageW(&msg, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(MSG& msg, HWND window, UINT first, UINT last, UINT removeFlags)
{
    return ::PeekMessageW(&msg, window, first, last, removeFlags) != 0;
}

bool TWndAPI::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(window, message, wParam, lParam) != 0;
}

LRESULT TWndAPI::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(window, message, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendNotifyMessageW(window, message, wParam, lParam) != 0;
}

bool TWndAPI::TranslateMessage(const MSG& msg)
{
    return ::TranslateMessage(&msg) != 0;
}

LRESULT TWndAPI::DispatchMessage(const MSG& msg)
{
    return ::DispatchMessageW(&msg);
}

// ---- window values -----------------------------------------------------------------------------

void TWndAPI::GetWindowText(HWND window, std::u16string& text)
{
    text.clear();
    int length = ::GetWindowTextLengthW(window);
    // Covers an empty text as well as a failed call; the caller's text has been cleared already.
    if (length <= 0)
        return;
    // The extra character is for the zero the system writes: a length of 5 makes a buffer of 6,
    // and 6 is also the limit passed to the call.
    std::u16string buffer(size_t(length) + 1, u'\0');
    int got = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(buffer.data()), length + 1);
    // The length may be more than the text (it can count converted
    // characters); the text is what the copy gave.
    text.assign(buffer.data(), size_t(got > 0 ? got : 0));
}

bool TWndAPI::SetWindowText(HWND window, const std::u16string& text)
{
    return ::SetWindowTextW(window, WStr(text)) != 0;
}

LONG_PTR TWndAPI::GetWindowLong(HWND window, int8_t index)
{
    return ::GetWindowLongPtrW(window, index);
}

LONG_PTR TWndAPI::SetWindowLong(HWND window, int8_t index, LONG_PTR value)
{
    return ::SetWindowLongPtrW(window, index, value);
}

void TWndAPI::GetWindowBounds(HWND window, TRect& rect)
{
    RECT r = {};
    // A minimised window's own rectangle is that of its iconic state, so the normal position is
    // taken from the placement instead.
    if (::IsIconic(window)) {
        WINDOWPLACEMENT placement = {};
        placement.length = sizeof placement;
        ::GetWindowPlacement(window, &placement);
        r = placement.rcNormalPosition;
    } else {
        ::GetWindowRect(window, &r);
    }
    // The style is tested because for a window without WS_CHILD the same index gives the owner,
    // whose client area is no base for coordinates. With the parent's client origin at screen
    // (100, 50), screen corners (110, 70) and (160, 90) become (10, 20) and (60, 40).
    if (GetWindowLong(window, GWL_STYLE_INDEX) & WS_CHILD) {
        HWND parent = reinterpret_cast<HWND>(GetWindowLong(window, GWL_HWNDPARENT_INDEX));
        POINT topLeft = {r.left, r.top};
        POINT bottomRight = {r.right, r.bottom};
        ::ScreenToClient(parent, &topLeft);
        ::ScreenToClient(parent, &bottomRight);
        r = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    }
    rect = {r.left, r.top, r.right, r.bottom};
}

int TWndAPI::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT typeFlags)
{
    return ::MessageBoxW(owner, WStr(text), WStr(caption), typeFlags);
}

UINT TWndAPI::RegisterWindowMessage(const std::u16string& name)
{
    return ::RegisterWindowMessageW(WStr(name));
}

// ---- the gate and the hook entry ------------------------------------------------------------------

TWndAPI* WndAPI = nullptr;
// Stays 0 until the unit starts. No thread has that id, so a subclassing attempted earlier fails
// its check.
DWORD MainThreadID = 0;

namespace {

// A static object that WndAPI merely points to, so it must not be freed through that pointer.
TWndAPI TheWndAPI;

// Leaves handled as it was; a caller that starts with false therefore goes on to its normal
// processing.
void NoWindowHooks(const void*, HWND, TWndMessage&, bool&) {}
void NoWindowPostHooks(const void*, HWND, const TWndMessage&) {}

}  // namespace

// Set to real functions from the beginning, so callers can call through the pointers without a
// test for nil.
TCallWindowHooksProc CallWindowHooks = NoWindowHooks;
TCallWindowPostHooksProc CallWindowPostHooks = NoWindowPostHooks;

// ---- subclassing ------------------------------------------------------------------------------------

namespace {

// One subclassed window. Main thread only.
struct TSubclassRecord {
    HWND Window;
    // Code and Data are part of the key FindRecord compares, and they must match what the thunk is
    // bound to. Both change when the thunk becomes a forwarder.
    TWndProcMethod Code;
    void* Data;
    void* Thunk;
    // The procedure found in the slot at subclassing. It may itself be the thunk of an older
    // record for the same window.
    WNDPROC Previous;
    TSubclassRecord* Next;
};

TSubclassRecord* SubclassList = nullptr;

bool OnMainThread()
{
    return GetCurrentThreadId() == MainThreadID;
}

// The link that points at the record with these values, or nil.
TSubclassRecord** FindRecord(HWND window, WNDPROC previous, TWndProcMethod code, void* data)
{
    // Walks the links rather than the records, so the caller can unlink by writing to *link; the
    // head of the list needs no special case.
    for (TSubclassRecord** link = &SubclassList; *link; link = &(*link)->Next) {
        const TSubclassRecord* r = *link;
        // One window may have several records, even with the same method and data. Those still
        // differ in Previous, since the second one replaced the first one's thunk.
        if (r->Window == window && r->Data == data && r->Code == code && r->Previous == previous)
            return link;
    }
    return nullptr;
}

// False has two meanings, a window that is gone or a slot that holds another procedure;
// UnsubclassWindow asks IsWindow itself to tell them apart.
bool ThunkIsCurrent(const TSubclassRecord* r)
{
    return ::IsWindow(r->Window) &&
           WndAPI->GetWindowLong(r->Window, GWL_WNDPROC_INDEX) == reinterpret_cast<LONG_PTR>(r->Thunk);
}

// Puts the previous procedure back when our thunk is the current one, frees
// the thunk and unlinks and frees the record.
void ReleaseRecord(TSubclassRecord** link)
{
    TSubclassRecord* r = *link;
    // The slot is restored before the thunk is freed, as the window would otherwise be left with
    // the address of freed code.
    if (ThunkIsCurrent(r))
        WndAPI->SetWindowLong(r->Window, GWL_WNDPROC_INDEX, reinterpret_cast<LONG_PTR>(r->Previous));
    FreeWndProcThunk(r->Thunk);
    *link = r->Next;
    delete r;
}

}  // namespace

WNDPROC SubclassWindow(HWND window, TWndProcMethod method, void* data)
{
    KivAssert(OnMainThread());
    KivAssert(::IsWindow(window));
    void* thunk = MakeWndProcThunk(method, data);
    // The previous procedure comes from the swap itself, so it is exactly the one the thunk
    // displaced.
    auto previous = reinterpret_cast<WNDPROC>(
        WndAPI->SetWindowLong(window, GWL_WNDPROC_INDEX, reinterpret_cast<LONG_PTR>(thunk)));
    SubclassList = new TSubclassRecord{window, method, data, thunk, previous, SubclassList};
    return previous;
}

void UnsubclassWindow(HWND window, WNDPROC previous, TWndProcMethod method, void* data)
{
    KivAssert(OnMainThread());
    TSubclassRecord** link = FindRecord(window, previous, method, data);
    KivAssert(link != nullptr);
    TSubclassRecord* r = *link;
    // Suppose our thunk T replaced A and someone then put U on top: the slot holds U, and U still
    // calls T. Writing A into the slot would cut off U, and freeing T would leave U calling freed
    // memory. For a window that is gone neither matters, and the record is released below.
    if (::IsWindow(window) && !ThunkIsCurrent(r)) {
        // Someone subclassed the window after us and calls our thunk: it
        // stays, forwarding to the procedure we replaced.
        auto* forwarder = New<TReleaseThunk>(r->Previous);
        // The record takes the forwarder's values so that ReleaseThunkWndProc can find it at the
        // end. A second UnsubclassWindow with the old values then no longer matches it.
        r->Code = ReleaseThunkWndProc;
        r->Data = forwarder;
        // The thunk keeps its address, which the other subclasser has stored; only its target
        // changes.
        RebindWndProcThunk(r->Thunk, ReleaseThunkWndProc, forwarder);
        return;
    }
    ReleaseRecord(link);
}

size_t SubclassRecordCount()
{
    size_t n = 0;
    for (const TSubclassRecord* r = SubclassList; r; r = r->Next)
        ++n;
    return n;
}

KIV_THUNK_METHOD LRESULT ReleaseThunkWndProc(void* releaseThunk, TWndProcArgs* args)
{
    auto* self = static_cast<TReleaseThunk*>(releaseThunk);
    HWND window = args->Window;
    TWndMessage msg;
    msg.Msg = args->Message;
    msg.WParam = args->WParam;
    msg.LParam = args->LParam;
    bool handled = false;
    // The hooks get msg by reference, so the forwarding uses whatever values they leave in it. If
    // they set handled, the previous procedure is skipped and the Result they left is returned.
    CallWindowHooks(self, window, msg, handled);
    if (!handled)
        msg.Result = WndAPI->CallWindowProc(self->Previous, window, msg.Msg, msg.WParam, msg.LParam);
    CallWindowPostHooks(self, window, msg);
    if (msg.Msg == WM_NCDESTROY) {
        // The window's last message: whoever is above us in the chain calls
        // nothing after it, so the record, the thunk and this forwarder go
        // now, whether or not our thunk is the current procedure.
        TSubclassRecord** link = FindRecord(window, self->Previous, ReleaseThunkWndProc, self);
        KivAssert(link != nullptr);
        // The record goes before the forwarder, because its Data still points to self.
        ReleaseRecord(link);
        Free(self);
    }
    // msg is a local copy, so the result can still be read after self is freed.
    return msg.Result;
}

// ---- the unit -------------------------------------------------------------------------------------------

namespace {

void InitWndAPI()
{
    WndAPI = &TheWndAPI;
    MainThreadID = GetCurrentThreadId();
}

// There is no end procedure: the gate is static, and records still in the list are not released
// here.
TUnitRegistration Unit(TUnitOrder::winWndAPI, "winWndAPI", InitWndAPI, nullptr);

}  // namespace
