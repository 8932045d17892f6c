// Message hooks and private messages.
//
// One global hook manager (HookManager) lets an object watch or handle the
// messages of a window that another object owns, without subclassing it.
// The library's window procedures offer every message to the manager under
// an owner key (the address of the owning object: the application, a form
// controller) through winWndAPI's CallWindowHooks and CallWindowPostHooks,
// which this unit fills when it starts: first the pre-hooks and the
// per-message hooks of that owner, then (after the window's own handling
// and DefWindowProc) the post-hooks. Per-message hooks sit in 256 buckets
// by the low byte of the message number, so that a message is compared only
// with the hooks of its bucket. The manager also hands out the library's
// private message numbers (5121 on, from one counter), keeps named private
// messages, and runs one low-level keyboard hook of the system shared by
// every keyboard handler, installed only while a handler exists.
//
// Ownership: a hook lives from its Add to its Remove, plus the time a call
// of it is running; the manager holds the list's reference. Add returns the
// hook for the caller's information only. Every handler of a list that
// matches is called, whatever the handled flag says; a handler may add and
// remove hooks of any kind during its call (see winHookChain): hooks it
// removes are not called any more, hooks it adds run from the next message
// on.
//
// Threads: AllocMessageId may be called from any thread (the counter is
// atomic). Everything else, including the keyboard hook, runs on the main
// thread; there is no lock.
// Raises: removing what was never added fails a check: "UnHook error" for
// per-message hooks, "Assertion failure" for the others. A handler's
// exception passes through CallHooks, CallPostHooks and the keyboard
// dispatch to their caller; the references of the call are released on the
// way out. AddKeyboardHook raises EOSError when the system refuses the hook.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../winHookChain.h"
#include "winWndAPI.h"

class TStringList;

// ---- handlers --------------------------------------------------------------------

// The handler shapes: a procedure with the handler's data first.
using TMsgHookProc = void (*)(void* data, HWND window, TWndMessage& message, bool& handled);
using TPostHookProc = void (*)(void* data, HWND window, const TWndMessage& message);
using TKeyboardHookProc = void (*)(void* data, WPARAM wParam, LPARAM lParam, bool& handled);

// A handler: code and data, compared as a pair.
template <class P>
struct THookHandler {
    P Code = nullptr;
    void* Data = nullptr;
    friend bool operator==(const THookHandler&, const THookHandler&) = default;
};
// Per-message hooks and pre-hooks.
using TMsgHookHandler = THookHandler<TMsgHookProc>;
using TPostHookHandler = THookHandler<TPostHookProc>;
using TKeyboardHookHandler = THookHandler<TKeyboardHookProc>;

template <class T, void (T::*M)(HWND, TWndMessage&, bool&)>
void MsgHookMethodProc(void* data, HWND window, TWndMessage& message, bool& handled)
{
    (static_cast<T*>(data)->*M)(window, message, handled);
}
template <class T, void (T::*M)(HWND, const TWndMessage&)>
void PostHookMethodProc(void* data, HWND window, const TWndMessage& message)
{
    (static_cast<T*>(data)->*M)(window, message);
}
template <class T, void (T::*M)(WPARAM, LPARAM, bool&)>
void KeyboardHookMethodProc(void* data, WPARAM wParam, LPARAM lParam, bool& handled)
{
    (static_cast<T*>(data)->*M)(wParam, lParam, handled);
}

// The handlers that call the member function M of the object.
template <class T, void (T::*M)(HWND, TWndMessage&, bool&)>
TMsgHookHandler MsgHookMethod(T* object)
{
    return {MsgHookMethodProc<T, M>, object};
}
template <class T, void (T::*M)(HWND, const TWndMessage&)>
TPostHookHandler PostHookMethod(T* object)
{
    return {PostHookMethodProc<T, M>, object};
}
template <class T, void (T::*M)(WPARAM, LPARAM, bool&)>
TKeyboardHookHandler KeyboardHookMethod(T* object)
{
    return {KeyboardHookMethodProc<T, M>, object};
}

// ---- hooks ------------------------------------------------------------------------

// A message hook: a per-message hook, a pre-hook or a post-hook (which uses
// PostHandler instead of Handler). Lists hold them newest first.
class TMsgHook : public THookLink {
public:
    TMsgHook(const void* owner, uint32_t message, const TMsgHookHandler& handler)
        : Owner(owner), Message(message), Handler(handler)
    {
    }
    TMsgHook(const void* owner, const TPostHookHandler& handler) : Owner(owner), PostHandler(handler) {}

    const void* const Owner;  // compared by value
    const uint32_t Message = 0;  // per-message hooks only
    const TMsgHookHandler Handler;
    const TPostHookHandler PostHandler;
};

// A handler of the shared low-level keyboard hook.
class TLLKbdHook : public THookLink {
public:
    explicit TLLKbdHook(const TKeyboardHookHandler& handler) : Handler(handler) {}
    const TKeyboardHookHandler Handler;
};

// ---- the manager -------------------------------------------------------------------

// The private message counter's start: WM_USER + 4096. The first number
// handed out is the one after it.
constexpr uint32_t FirstPrivateMessageBase = 5120;
constexpr size_t HookBucketCount = 256;
constexpr const char* UnHookErrorText = "UnHook error";

class THookManager : public TCommonObject {
public:
    // A new private message number (atomic; any thread).
    virtual uint32_t AllocMessageId() = 0;
    // The private number of the name (exact comparison); the first request
    // of a name takes a new number, later ones give the same.
    virtual uint32_t GetNamedMessageId(const std::u16string& name) = 0;
    virtual TMsgHook* AddPreHook(const void* owner, const TMsgHookHandler& handler) = 0;
    virtual void RemovePreHook(const void* owner, const TMsgHookHandler& handler) = 0;
    // One hook per number, in array order; the last one made (nil for an
    // empty array).
    virtual TMsgHook* AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                      const TMsgHookHandler& handler) = 0;
    // Removes one hook per number, in array order, failing the check "UnHook
    // error" at the first number without a matching hook (the ones before
    // it are removed).
    virtual void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                    const TMsgHookHandler& handler) = 0;
    // The pre-hooks, then the per-message hooks of the message's full number,
    // of that owner. The handled flag and the record's result are what the
    // handlers leave.
    virtual void CallHooks(const void* owner, HWND window, TWndMessage& message, bool& handled) = 0;
    virtual TMsgHook* AddPostHook(const void* owner, const TPostHookHandler& handler) = 0;
    virtual void RemovePostHook(const void* owner, const TPostHookHandler& handler) = 0;
    virtual void CallPostHooks(const void* owner, HWND window, const TWndMessage& message) = 0;
    // The first handler installs the system's low-level keyboard hook.
    virtual TLLKbdHook* AddKeyboardHook(const TKeyboardHookHandler& handler) = 0;
    // The last handler's removal uninstalls it.
    virtual void RemoveKeyboardHook(const TKeyboardHookHandler& handler) = 0;
};

class TPrivateHookManager : public THookManager {
public:
    TPrivateHookManager() = default;
    // Uninstalls the keyboard hook when it is installed; drops every hook
    // and the named messages.
    void Dispose() override;

    uint32_t AllocMessageId() override;
    uint32_t GetNamedMessageId(const std::u16string& name) override;
    TMsgHook* AddPreHook(const void* owner, const TMsgHookHandler& handler) override;
    void RemovePreHook(const void* owner, const TMsgHookHandler& handler) override;
    TMsgHook* AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                              const TMsgHookHandler& handler) override;
    void RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                            const TMsgHookHandler& handler) override;
    void CallHooks(const void* owner, HWND window, TWndMessage& message, bool& handled) override;
    TMsgHook* AddPostHook(const void* owner, const TPostHookHandler& handler) override;
    void RemovePostHook(const void* owner, const TPostHookHandler& handler) override;
    void CallPostHooks(const void* owner, HWND window, const TWndMessage& message) override;
    TLLKbdHook* AddKeyboardHook(const TKeyboardHookHandler& handler) override;
    void RemoveKeyboardHook(const TKeyboardHookHandler& handler) override;

    // The handlers of the keyboard hook, in list order; 1 when one of them
    // set handled, else (and for a negative code, without calling them)
    // CallNextHookEx.
    LRESULT DispatchKeyboard(int code, WPARAM wParam, LPARAM lParam);

    // For inspection: the system hook while installed, its procedure (the
    // thunk), and the number of hooks and keyboard handlers in all lists.
    HHOOK KeyboardHookHandle() const { return FKeyboardHook; }
    void* KeyboardHookThunk() const { return FKeyboardThunk; }
    size_t HookCount() const;

private:
    int32_t FMessageCounter = int32_t(FirstPrivateMessageBase);
    // Names, each with its number as the line's object (a number, not an
    // object: the lines' objects are never freed). Made on first use.
    TStringList* FNamedMessages = nullptr;
    THookChain<TMsgHook> FBuckets[HookBucketCount];
    THookChain<TMsgHook> FPreHooks;
    THookChain<TMsgHook> FPostHooks;
    HHOOK FKeyboardHook = nullptr;
    void* FKeyboardThunk = nullptr;
    THookChain<TLLKbdHook> FKeyboardHandlers;
};

// The procedure of the keyboard hook's thunk: the manager's DispatchKeyboard.
LRESULT CALLBACK LowLevelKeyboardProc(TPrivateHookManager* manager, int code, WPARAM wParam, LPARAM lParam);

// The global manager: made when the unit starts, before any other user of
// hooks, and freed when it ends.
extern THookManager* HookManager;
