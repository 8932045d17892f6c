/*
 * Follows the session's locked flag from the notification to the query. InitSessionManager makes
 * one global manager that registers for session changes and hooks the application's window; the
 * tests send that window the messages the system would send and read the flag through
 * IsSessionLocked. The manager needs an initialised application and has to be freed before it, an
 * order the SessionLock fixture keeps. Global hook counts show whether each registration was taken
 * back.
 */
#include "KivLib/Win32/winSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "KivLib/Win32/winApplication.h"
#include "support/AppTestSupport.h"
#include "support/ThunkTestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A session notification as the system sends it to the registered window.
LRESULT Notify(HWND window, WPARAM code)
{
    // SendMessageW returns only after the window has dealt with the message, so the flag can be
    // checked right after it.
    return SendMessageW(window, SessionChangeMessage, code, 0);
}

// An initialised application; the global session manager goes before the
// application's checks of what is left.
class SessionLock : public ApplicationTest {
protected:
    void SetUp() override
    {
        ApplicationTest::SetUp();
        // Counted after the base has set up the application, so hooks that belong to the
        // application itself are not taken for the manager's.
        FHooks = GlobalHookCount();
    }
    void TearDown() override
    {
        // The global is emptied before the manager is freed, so it never points at a freed object.
        // Tests that made none, or freed it themselves, find null here.
        if (TSessionManager* manager = SessionManager.exchange(nullptr))
            Free(manager);
        EXPECT_EQ(GlobalHookCount(), FHooks);
        ApplicationTest::TearDown();
    }
    size_t FHooks = 0;
};

TEST_F(SessionLock, LockAndUnlockNotificationsSetAndClearTheFlag)
{
    InitSessionManager();
    TSessionManager* manager = SessionManager.load();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->Registered());
    EXPECT_EQ(GlobalHookCount(), FHooks + 1);
    EXPECT_FALSE(IsSessionLocked());

    HWND window = App->GetHandle();
    // The hook never handles the message: DefWindowProc answers it (0).
    EXPECT_EQ(Notify(window, SessionLockCode), 0);
    EXPECT_TRUE(IsSessionLocked());
    // Other session changes (connect, logon, remote control) leave it.
    for (WPARAM other : {1, 2, 3, 4, 5, 6, 9, 0})
        Notify(window, other);
    EXPECT_TRUE(IsSessionLocked());
    Notify(window, SessionUnlockCode);
    EXPECT_FALSE(IsSessionLocked());
    Notify(window, SessionUnlockCode);
    EXPECT_FALSE(IsSessionLocked());
    Notify(window, SessionLockCode);
    Notify(window, SessionLockCode);
    EXPECT_TRUE(IsSessionLocked());

    // A second start-up call keeps the manager.
    InitSessionManager();
    EXPECT_EQ(SessionManager.load(), manager);
}

TEST_F(SessionLock, TheFirstQueryOfTheMainThreadMakesTheManager)
{
    EXPECT_FALSE(IsSessionLocked());
    TSessionManager* manager = SessionManager.load();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->Registered());
    EXPECT_FALSE(IsSessionLocked());
    EXPECT_EQ(SessionManager.load(), manager);
}

TEST_F(SessionLock, OtherThreadsOnlyReadTheManager)
{
    std::atomic<int> answer{-1};
    // The join comes before the answer is read, so the value is the worker's final one; -1 would
    // mean that it never ran.
    std::thread([&] { answer = IsSessionLocked() ? 1 : 0; }).join();
    EXPECT_EQ(answer, 0);
    // The worker made none: the registration belongs to the main thread.
    EXPECT_EQ(SessionManager.load(), nullptr);
    EXPECT_EQ(GlobalHookCount(), FHooks);

    InitSessionManager();
    Notify(App->GetHandle(), SessionLockCode);
    std::thread([&] { answer = IsSessionLocked() ? 1 : 0; }).join();
    // A worker sees the flag once the main thread has made the manager, without registering
    // anything itself.
    EXPECT_EQ(answer, 1);
    Notify(App->GetHandle(), SessionUnlockCode);
    std::thread([&] { answer = IsSessionLocked() ? 1 : 0; }).join();
    EXPECT_EQ(answer, 0);
}

TEST_F(SessionLock, TheEndOfTheMessageLoopUnregisters)
{
    InitSessionManager();
    TSessionManager* manager = SessionManager.load();
    ASSERT_TRUE(manager->Registered());
    Notify(App->GetHandle(), SessionLockCode);
    // Asked to end beforehand, Run finishes at once and sends the ending event on which the
    // manager unregisters.
    App->Terminate();
    App->Run();
    EXPECT_TRUE(App->Finalized());
    EXPECT_FALSE(manager->Registered());
    EXPECT_EQ(GlobalHookCount(), FHooks);
    // The last state stays readable.
    EXPECT_TRUE(IsSessionLocked());
    // Unregistering again (the unit's end) does nothing.
    manager->Unregister();
    EXPECT_FALSE(manager->Registered());
}

TEST_F(SessionLock, FreeingTheManagerTakesTheHookAndTheSubscriptionBack)
{
    InitSessionManager();
    // Leaves the global null, so the fixture does not free the manager a second time.
    Free(SessionManager.exchange(nullptr));
    EXPECT_EQ(GlobalHookCount(), FHooks);
    // The ending event finds no handler of the freed manager.
    App->Terminate();
    App->Run();
    EXPECT_TRUE(App->Finalized());
}

TEST_F(SessionLock, AnotherApplicationEventFailsTheCheck)
{
    InitSessionManager();
    TSessionManager* manager = SessionManager.load();
    // AppEnding accepts the ending event alone. The call is made directly with event 1, and the
    // failed check must come before any unregistering.
    const std::string text = AbortText([&] { manager->AppEnding(App, 1, nullptr); });
    EXPECT_EQ(text.rfind(AssertionFailureIn("winSession.cpp"), 0), 0u) << text;
    EXPECT_TRUE(manager->Registered());
}

TEST_F(SessionLock, WithoutTheLibraryTheFlagStaysClear)
{
    // A manager outside the global, with a library name that cannot be loaded. It must be freed
    // here, as the fixture knows only the global one.
    TSessionManager* manager = New<TSessionManager>("NoSuchSessionLibrary");
    EXPECT_FALSE(manager->Registered());
    EXPECT_EQ(GlobalHookCount(), FHooks);
    Notify(App->GetHandle(), SessionLockCode);
    EXPECT_FALSE(manager->Locked());
    Free(manager);
}

TEST(SessionLockWithoutApplication, MakingTheManagerFailsTheCheckAndLeavesNone)
{
    // The case has meaning only while no application exists, so it uses no fixture and checks this
    // first.
    ASSERT_EQ(WinApplication, nullptr);
    const size_t hooks = GlobalHookCount();
    const std::string text = AbortText([] { InitSessionManager(); });
    EXPECT_TRUE(Contains(text, ApplicationMissingText)) << text;
    // The check fails before the global is set, so a later call starts from nothing and not from a
    // half-made manager.
    EXPECT_EQ(SessionManager.load(), nullptr);
    EXPECT_TRUE(Contains(AbortText([] { IsSessionLocked(); }), ApplicationMissingText));
    EXPECT_EQ(SessionManager.load(), nullptr);
    EXPECT_EQ(GlobalHookCount(), hooks);
}

}  // namespace
