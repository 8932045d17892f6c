/*
 * Runs a test around one application object: SetUp makes it, the pump helpers drive its messages,
 * and TearDown ends it and checks that the globals, hooks, window class and windows went with it.
 * TWndAPIOverride puts itself in the WndAPI global while it lives and hands three calls to the
 * test's own function where one is set, or else to the base class.
 */
#include "../AppTestSupport.h"

#include <string>

#include "KivLib/Win32/winHooks.h"
#include "support/ThreadTestSupport.h"

namespace {

BOOL CALLBACK NoteApplicationWindow(HWND window, LPARAM found)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"TKivApplication")
        *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

// Whether a window of the application's class belongs to this thread (other
// test programs may have theirs on the same desktop).
bool ThreadHasApplicationWindow()
{
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), NoteApplicationWindow, LPARAM(&found));
    return found;
}

}  // namespace

size_t GlobalHookCount()
{
    return static_cast<TPrivateHookManager*>(HookManager)->HookCount();
}

void ApplicationTest::SetUp()
{
    ASSERT_EQ(Application, nullptr);
    FHooksBefore = GlobalHookCount();
    App = MakeApplication();
    if (FInitialize)
        App->Initialize();
}

void ApplicationTest::EndApplication()
{
    // A test may end the application itself: App is nil afterwards, so the call from TearDown
    // returns here.
    if (!App)
        return;
    // A test that finalized the application but did not free it still gets it freed below, without
    // a second Finalize.
    if (!App->Finalized())
        App->Finalize();
    FreeAndNil(App);
}

void ApplicationTest::TearDown()
{
    EndApplication();
    EXPECT_EQ(Application, nullptr);
    EXPECT_EQ(WinApplication, nullptr);
    EXPECT_EQ(GlobalHookCount(), FHooksBefore);
    WNDCLASSW info = {};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivApplication", &info));
    EXPECT_FALSE(ThreadHasApplicationWindow());
    // What a test left in the thread's queue (a WM_QUIT, the messages of a
    // window that went) must not reach the next one.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

bool ApplicationTest::PumpUntil(const std::function<bool()>& condition, int64_t ms)
{
    TStopwatch watch;
    for (;;) {
        App->ProcessMessages();
        if (condition())
            return true;
        if (watch.Ms() > ms)
            return false;
        // Wakes on input or after 1 ms, so a condition that depends on time and not on messages is
        // checked again soon.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

void ApplicationTest::PumpFor(int64_t ms)
{
    TStopwatch watch;
    // The limit lies a second past the wanted time, so the condition ends the loop and not the
    // limit.
    PumpUntil([&] { return watch.Ms() >= ms; }, ms + 1000);
}

TWndAPIOverride::TWndAPIOverride() : FSaved(WndAPI)
{
    WndAPI = this;
}

TWndAPIOverride::~TWndAPIOverride()
{
    WndAPI = FSaved;
}

bool TWndAPIOverride::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (OnPostMessage)
        return OnPostMessage(window, message, wParam, lParam);
    return TWndAPI::PostMessage(window, message, wParam, lParam);
}

bool TWndAPIOverride::SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (OnSendNotifyMessage)
        return OnSendNotifyMessage(window, message, wParam, lParam);
    return TWndAPI::SendNotifyMessage(window, message, wParam, lParam);
}

int TWndAPIOverride::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT typeFlags)
{
    if (OnMessageBox)
        return OnMessageBox(owner, text, caption, typeFlags);
    return TWndAPI::MessageBox(owner, text, caption, typeFlags);
}
