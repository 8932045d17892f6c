// Helpers of the tests of the Windows application, its event queue and its
// timers. Windows only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "KivLib/Win32/winAppEventList.h"
#include "KivLib/Win32/winApplication.h"
#include "KivLib/Win32/winWndAPI.h"

// A data object that counts its going.
class TPayload : public TCommonObject {
public:
    explicit TPayload(int32_t value, std::atomic<int>* freed = nullptr) : Value(value), FFreed(freed) {}
    void Dispose() override
    {
        if (FFreed)
            ++*FFreed;
        TCommonObject::Dispose();
    }
    const int32_t Value;

private:
    std::atomic<int>* FFreed;
};

// Each test gets an application of its own, initialised unless the fixture
// is told otherwise, and must leave no application, window, window class,
// hook or queued message behind.
class ApplicationTest : public testing::Test {
protected:
    explicit ApplicationTest(bool initialize = true) : FInitialize(initialize) {}
    void SetUp() override;
    void TearDown() override;

    // The application the test runs with.
    virtual TKivApplication* MakeApplication() { return CreateKivApplication(); }
    // Finalize (unless done) and free the application now.
    void EndApplication();
    // ProcessMessages until the condition holds; false when it did not
    // within the time.
    bool PumpUntil(const std::function<bool()>& condition, int64_t ms = 5000);
    // Handles the thread's messages for about the time.
    void PumpFor(int64_t ms);

    TKivApplication* App = nullptr;

private:
    bool FInitialize;
    size_t FHooksBefore = 0;
};

// Replaces the window gate while it lives; the calls it does not take over
// go to the real gate.
class TWndAPIOverride : public TWndAPI {
public:
    TWndAPIOverride();
    ~TWndAPIOverride() override;

    bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT typeFlags) override;

    // Take over when set; the real call is still reachable through the
    // TWndAPI base.
    std::function<bool(HWND, UINT, WPARAM, LPARAM)> OnPostMessage;
    std::function<bool(HWND, UINT, WPARAM, LPARAM)> OnSendNotifyMessage;
    std::function<int(HWND, const std::u16string&, const std::u16string&, UINT)> OnMessageBox;

private:
    TWndAPI* FSaved;
};

// The number of hooks in the global hook manager.
size_t GlobalHookCount();
