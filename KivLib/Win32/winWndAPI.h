// The window API gate and the subclassing of windows through thunks.
//
// TWndAPI: every window, message and text call of the library goes through
// the object WndAPI points to (a TWndAPI, set when the unit starts; a
// descendant may be put there). Its operations return the system's results
// unchanged; callers decide.
//
// SubclassWindow / UnsubclassWindow: put a window-procedure thunk in front of
// a window's procedure and take it out again. The records of all subclassed
// windows form one list, newest first. When someone else subclassed the
// window above ours, our thunk has to stay in the chain after the
// unsubclassing: it then forwards every message to the procedure we
// replaced (TReleaseThunk), and the record, the thunk and the forwarder go
// at the window's last message, WM_NCDESTROY.
//
// Threads: the main thread only (the thread that started the units); the
// subclassing functions check it. There is no lock.
// Raises: the check "Assertion failure" (EAbort) for subclassing or
// unsubclassing off the main thread, subclassing a window that does not
// exist, and unsubclassing with arguments that match no record.
//
// This header takes back the character-set macros of windows.h that have
// the names of TWndAPI's operations (CreateWindow, SendMessage, ...): code
// that includes it names the W functions itself (SendMessageW).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../zuTypes.h"
#include "winThunks.h"

#undef RegisterClass
#undef UnregisterClass
#undef CreateWindow
#undef CallWindowProc
#undef DefWindowProc
#undef GetMessage
#undef PeekMessage
#undef PostMessage
#undef SendMessage
#undef SendNotifyMessage
#undef DispatchMessage
#undef GetWindowText
#undef SetWindowText
#undef GetWindowLong
#undef SetWindowLong
#undef MessageBox
#undef RegisterWindowMessage

// ---- window creation and showing -------------------------------------------------

// Creation values of a window. The instance is not used by
// TWndAPI::CreateWindow, which always passes the program's instance.
struct TWndCreateParams {
    std::u16string ClassName;
    std::u16string WindowName;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    HWND Parent = nullptr;
    HINSTANCE Instance = nullptr;
};

enum class TWndShowKind : uint8_t {
    wskHide,
    wskMaximize,
    wskMinimize,
    wskRestore,
    wskShow,
    wskShowDefault,
    wskShowMaximized,
    wskShowMinimized,
    wskShowMinNoActive,
    wskShowNA,
    wskShowNoActivate,
    wskShowNormal,
};

// The ShowWindow command of a kind (SW_HIDE ... SW_SHOWNORMAL).
int ShowCommandOfKind(TWndShowKind kind);

// Indexes of TWndAPI::GetWindowLong and SetWindowLong.
constexpr int8_t GWL_WNDPROC_INDEX = -4;
constexpr int8_t GWL_HWNDPARENT_INDEX = -8;
constexpr int8_t GWL_STYLE_INDEX = -16;
constexpr int8_t GWL_EXSTYLE_INDEX = -20;

// ---- the gate ----------------------------------------------------------------------

// Used only through WndAPI: it holds no state, all operations are virtual.
// Window values are LONG_PTR, so that a window procedure fits on x86_64 too
// (GetWindowLongPtrW, the same call as GetWindowLongW on i686).
class TWndAPI : public TCommonObject {
public:
    // Memory for count UTF-16 characters.
    virtual char16_t* AllocTextBuffer(size_t count);
    virtual void FreeTextBuffer(char16_t* memory);
    // Nil for an empty text; else new memory (AllocTextBuffer) with the text
    // and its terminating zero.
    virtual char16_t* TextToBuffer(const std::u16string& text);
    // Length -1: the zero-terminated text; else exactly length characters. A
    // nil buffer gives the empty text.
    virtual void BufferToText(const char16_t* buffer, int32_t length, std::u16string& text);

    virtual ATOM RegisterClass(const WNDCLASSW& windowClass);
    virtual bool UnregisterClass(const std::u16string& className, HINSTANCE instance);
    // CreateWindowExW through CreateWindowKeepFPU, with no menu and the
    // program's instance.
    virtual HWND CreateWindow(const TWndCreateParams& params, void* creationParam);
    virtual bool DestroyWindow(HWND window);
    // direct: ShowWindow with the kind's command; else the command is set in
    // the window's placement.
    virtual bool ShowWindow(HWND window, TWndShowKind kind, bool direct);

    virtual LRESULT CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Any non-zero result of GetMessageW counts as true.
    virtual bool GetMessage(MSG& msg, HWND window, UINT first, UINT last);
    virtual bool PeekMessage(MSG& msg, HWND window, UINT first, UINT last, UINT removeFlags);
    virtual bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool TranslateMessage(const MSG& msg);
    virtual LRESULT DispatchMessage(const MSG& msg);

    // The window's text; empty when it has none.
    virtual void GetWindowText(HWND window, std::u16string& text);
    virtual bool SetWindowText(HWND window, const std::u16string& text);
    virtual LONG_PTR GetWindowLong(HWND window, int8_t index);
    // Returns the previous value.
    virtual LONG_PTR SetWindowLong(HWND window, int8_t index, LONG_PTR value);
    // The window's rectangle (the restored one while it is minimised), in
    // its parent's client coordinates for a child window, else in screen
    // coordinates.
    virtual void GetWindowBounds(HWND window, TRect& rect);

    virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT typeFlags);
    virtual UINT RegisterWindowMessage(const std::u16string& name);
};

// The gate every caller uses: a TWndAPI from the unit's start on.
extern TWndAPI* WndAPI;

// The id of the program's main thread: the thread that started the units.
extern DWORD MainThreadID;

// ---- the hook manager's entry ----------------------------------------------------------

// One message as the hooks see it.
struct TWndMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// The library's window procedures first offer every message to the hook
// manager under their owner key (the address of the owning object), handle
// what the hooks left, then call the post-hooks. The hooks unit fills these
// two when it starts; until then they do nothing (nothing is hooked).
using TCallWindowHooksProc = void (*)(const void* owner, HWND window, TWndMessage& message, bool& handled);
using TCallWindowPostHooksProc = void (*)(const void* owner, HWND window, const TWndMessage& message);
extern TCallWindowHooksProc CallWindowHooks;
extern TCallWindowPostHooksProc CallWindowPostHooks;

// ---- subclassing ---------------------------------------------------------------------

// Puts a thunk to (method, data) in front of the window's procedure and
// returns the procedure it replaced. The method calls that procedure itself
// (WndAPI->CallWindowProc) for what it does not handle.
WNDPROC SubclassWindow(HWND window, TWndProcMethod method, void* data);

// Takes out the thunk SubclassWindow put in with the same four values. When
// the window is gone or our thunk is its current procedure, the previous
// procedure is put back (while the window exists) and the record and thunk
// are freed. Otherwise the thunk stays in the chain as a forwarder to the
// previous procedure until the window's WM_NCDESTROY.
void UnsubclassWindow(HWND window, WNDPROC previous, TWndProcMethod method, void* data);

// The number of subclass records alive (forwarders included).
size_t SubclassRecordCount();

// The forwarder a thunk that must stay in a chain is pointed at.
class TReleaseThunk : public TCommonObject {
public:
    explicit TReleaseThunk(WNDPROC previous) : Previous(previous) {}
    // The window procedure to forward to.
    WNDPROC Previous;
};

// The method of a TReleaseThunk: offers the message to the hooks, forwards
// what they left to the remembered procedure and returns its result; at
// WM_NCDESTROY it frees its record, its thunk and itself.
KIV_THUNK_METHOD LRESULT ReleaseThunkWndProc(void* releaseThunk, TWndProcArgs* args);
