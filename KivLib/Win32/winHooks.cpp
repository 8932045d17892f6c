/*
 * Keeps lists of message, post-message and keyboard handlers and runs the matching ones when an
 * event arrives. A window message enters through the CallWindowHooks and CallWindowPostHooks
 * pointers, passes a forwarding function and the global HookManager, and ends in CallHooks or
 * CallPostHooks, which select by owner. A key event comes from the system through a thunk and
 * LowLevelKeyboardProc to DispatchKeyboard, which has no owner test. Starting the unit creates the
 * manager before it redirects the pointers, and ending it undoes the two steps in reverse.
 */
#include "winHooks.h"

#include "../kivStrings.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "winThunks.h"

namespace {

THookChain<TMsgHook>& BucketOf(THookChain<TMsgHook> (&buckets)[HookBucketCount], uint32_t message)
{
    // The mask keeps the index within 0 to 255, so it must change together with HookBucketCount.
    // Different numbers share a bucket: 0x0100 and 0x0200 both land in bucket 0, which is why
    // callers still compare the full number.
    return buckets[message & 0xFF];
}

}  // namespace

// ---- private messages ------------------------------------------------------------------

uint32_t TPrivateHookManager::AllocMessageId()
{
    return uint32_t(AtomicIncrement(FMessageCounter));
}

uint32_t TPrivateHookManager::GetNamedMessageId(const std::u16string& name)
{
    if (!FNamedMessages)
        FNamedMessages = New<TStringList>();
    int32_t i = FNamedMessages->IndexOf(name);
    if (i >= 0)
        return uint32_t(reinterpret_cast<uintptr_t>(FNamedMessages->GetItem(i)->Object()));
    uint32_t id = AllocMessageId();
    // The number itself is stored in the object slot, for example 5121 as the pointer value
    // 0x1401. It is read back by the same casts and must never be dereferenced.
    FNamedMessages->AddObject(name, reinterpret_cast<TCommonObject*>(uintptr_t(id)));
    return id;
}

// ---- message hooks ------------------------------------------------------------------------

TMsgHook* TPrivateHookManager::AddPreHook(const void* owner, const TMsgHookHandler& handler)
{
    // The message number 0 is a filler: CallHooks tests only the owner of a pre-hook.
    auto* hook = New<TMsgHook>(owner, 0, handler);
    FPreHooks.Push(hook);
    return hook;
}

void TPrivateHookManager::RemovePreHook(const void* owner, const TMsgHookHandler& handler)
{
    // Code and data must both match, as must the owner. One call takes off one entry, so a handler
    // added twice needs two removals.
    bool found = FPreHooks.RemoveFirst([&](const TMsgHook& h) { return h.Owner == owner && h.Handler == handler; });
    KivAssert(found);
}

TMsgHook* TPrivateHookManager::AddMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                               const TMsgHookHandler& handler)
{
    TMsgHook* last = nullptr;
    for (uint32_t message : messages) {
        // Each number gets its own hook object. A number listed twice gives two hooks, and the
        // handler then runs twice for that message.
        last = New<TMsgHook>(owner, message, handler);
        BucketOf(FBuckets, message).Push(last);
    }
    return last;
}

void TPrivateHookManager::RemoveMessageHooks(const void* owner, const std::vector<uint32_t>& messages,
                                             const TMsgHookHandler& handler)
{
    for (uint32_t message : messages) {
        bool found = BucketOf(FBuckets, message).RemoveFirst([&](const TMsgHook& h) {
            return h.Owner == owner && h.Message == message && h.Handler == handler;
        });
        KivAssert(found, UnHookErrorText);
    }
}

void TPrivateHookManager::CallHooks(const void* owner, HWND window, TWndMessage& message, bool& handled)
{
    FPreHooks.Walk([&](TMsgHook& h) {
        if (h.Owner == owner)
            h.Handler.Code(h.Handler.Data, window, message, handled);
    });
    // A pre-hook may change the record's number: the per-message hooks are
    // those of the number the walk of the bucket starts with.
    const uint32_t number = message.Msg;
    // Comparing with the saved number keeps the selection stable even if a handler in this walk
    // writes message.Msg. If a pre-hook turned 0x0100 into 0x0101, bucket 1 is walked here and the
    // hooks for 0x0100 stay silent.
    BucketOf(FBuckets, number).Walk([&](TMsgHook& h) {
        if (h.Owner == owner && h.Message == number)
            h.Handler.Code(h.Handler.Data, window, message, handled);
    });
}

TMsgHook* TPrivateHookManager::AddPostHook(const void* owner, const TPostHookHandler& handler)
{
    // This constructor leaves Handler empty, so a post-hook may only go into FPostHooks; the walks
    // in CallHooks would call a null Code.
    auto* hook = New<TMsgHook>(owner, handler);
    FPostHooks.Push(hook);
    return hook;
}

void TPrivateHookManager::RemovePostHook(const void* owner, const TPostHookHandler& handler)
{
    bool found =
        FPostHooks.RemoveFirst([&](const TMsgHook& h) { return h.Owner == owner && h.PostHandler == handler; });
    KivAssert(found);
}

void TPrivateHookManager::CallPostHooks(const void* owner, HWND window, const TWndMessage& message)
{
    FPostHooks.Walk([&](TMsgHook& h) {
        if (h.Owner == owner)
            h.PostHandler.Code(h.PostHandler.Data, window, message);
    });
}

// ---- the low-level keyboard hook ---------------------------------------------------------------

LRESULT CALLBACK LowLevelKeyboardProc(TPrivateHookManager* manager, int code, WPARAM wParam, LPARAM lParam)
{
    // The system passes only the last three arguments. The manager comes from the thunk, which was
    // made with that pointer in AddKeyboardHook.
    return manager->DispatchKeyboard(code, wParam, lParam);
}

LRESULT TPrivateHookManager::DispatchKeyboard(int code, WPARAM wParam, LPARAM lParam)
{
    if (code >= 0) {
        bool handled = false;
        FKeyboardHandlers.Walk([&](TLLKbdHook& h) { h.Handler.Code(h.Handler.Data, wParam, lParam, handled); });
        // A nonzero result keeps the key from the rest of the hook chain and from the target
        // window.
        if (handled)
            return 1;
    }
    // A handler may have uninstalled the hook; the system ignores the handle.
    return CallNextHookEx(FKeyboardHook, code, wParam, lParam);
}

TLLKbdHook* TPrivateHookManager::AddKeyboardHook(const TKeyboardHookHandler& handler)
{
    if (!FKeyboardHook) {
        if (!FKeyboardThunk)
            FKeyboardThunk = MakeStdCallThunk(reinterpret_cast<const void*>(&LowLevelKeyboardProc), this);
        // Thread id 0 makes the hook cover all threads of the desktop. Windows calls a low-level
        // hook in the thread that installed it, so that thread has to keep running a message loop.
        FKeyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, reinterpret_cast<HOOKPROC>(FKeyboardThunk),
                                          GetModuleHandleW(nullptr), 0);
        if (!FKeyboardHook) {
            // The error code is read before the thunk is freed, because calls made while freeing
            // could overwrite it.
            DWORD error = GetLastError();
            FreeStdCallThunk(FKeyboardThunk);
            RaiseLastOSError(error);
        }
    }
    // The entry is made only once the system hook is in place, so a refused installation leaves
    // the handler list unchanged.
    auto* entry = New<TLLKbdHook>(handler);
    FKeyboardHandlers.Push(entry);
    return entry;
}

void TPrivateHookManager::RemoveKeyboardHook(const TKeyboardHookHandler& handler)
{
    bool found = FKeyboardHandlers.RemoveFirst([&](const TLLKbdHook& h) { return h.Handler == handler; });
    KivAssert(found);
    if (FKeyboardHandlers.Empty() && FKeyboardHook) {
        UnhookWindowsHookEx(FKeyboardHook);
        // The null handle is what makes the next AddKeyboardHook install the hook again.
        FKeyboardHook = nullptr;
        // Also when this runs inside a call through the thunk: no thunk byte
        // is needed after its first jump.
        FreeStdCallThunk(FKeyboardThunk);
    }
}

// ---- the manager ----------------------------------------------------------------------------------

size_t TPrivateHookManager::HookCount() const
{
    // Hooks are counted, not registrations: one AddMessageHooks call with three numbers adds
    // three.
    size_t n = FPreHooks.Count() + FPostHooks.Count() + FKeyboardHandlers.Count();
    for (const auto& bucket : FBuckets)
        n += bucket.Count();
    return n;
}

void TPrivateHookManager::Dispose()
{
    // The system hook goes first, so that no new key event can enter through the thunk once it is
    // freed or reach lists being emptied.
    if (FKeyboardHook) {
        UnhookWindowsHookEx(FKeyboardHook);
        FKeyboardHook = nullptr;
    }
    FreeStdCallThunk(FKeyboardThunk);
    FKeyboardHandlers.Clear();
    FPostHooks.Clear();
    FPreHooks.Clear();
    for (auto& bucket : FBuckets)
        bucket.Clear();
    FreeAndNil(FNamedMessages);
    THookManager::Dispose();
}

// ---- the unit ------------------------------------------------------------------------------------------

THookManager* HookManager = nullptr;

namespace {

TCallWindowHooksProc SavedCallWindowHooks = nullptr;
TCallWindowPostHooksProc SavedCallWindowPostHooks = nullptr;

// The window procedures call through a plain function pointer, so this free function forwards to
// the object. It reads HookManager on each call and needs it to be non-null while installed.
void ManagerCallHooks(const void* owner, HWND window, TWndMessage& message, bool& handled)
{
    HookManager->CallHooks(owner, window, message, handled);
}

void ManagerCallPostHooks(const void* owner, HWND window, const TWndMessage& message)
{
    HookManager->CallPostHooks(owner, window, message);
}

void InitHooks()
{
    // The manager must exist before the pointers are redirected, since the forwarders use it
    // without a null test.
    HookManager = New<TPrivateHookManager>();
    SavedCallWindowHooks = CallWindowHooks;
    SavedCallWindowPostHooks = CallWindowPostHooks;
    CallWindowHooks = ManagerCallHooks;
    CallWindowPostHooks = ManagerCallPostHooks;
}

void FinalizeHooks()
{
    // The saved pointers are put back before the manager is freed, so that no message is forwarded
    // to a dead object.
    CallWindowHooks = SavedCallWindowHooks;
    CallWindowPostHooks = SavedCallWindowPostHooks;
    FreeAndNil(HookManager);
}

TUnitRegistration Unit(TUnitOrder::winHooks, "winHooks", InitHooks, FinalizeHooks);

}  // namespace
