#include "../AppTestSupport.h"

#include "KivLib/Win32/winHooks.h"
#include "support/ThreadTestSupport.h"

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
    if (!App)
        return;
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
    EXPECT_EQ(FindWindowW(L"TKivApplication", nullptr), nullptr);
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
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

void ApplicationTest::PumpFor(int64_t ms)
{
    TStopwatch watch;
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
