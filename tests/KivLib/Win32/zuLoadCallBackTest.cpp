/*
 * Switches the load callback mode and reads the priority class back from Windows, beginning and
 * ending in LoadModeRun so that later tests run at normal priority.
 */
#include "KivLib/zuLoadCallBack.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(LoadCallbackPriority, ModeTwoRunsTheProcessAtHighPriorityAndLeavingItRestoresNormal)
{
    SetLoadCallbackMode(LoadModeRun);
    ASSERT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
    SetLoadCallbackMode(LoadModeYieldHigh);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(HIGH_PRIORITY_CLASS));
    SetLoadCallbackMode(LoadModeRun);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
}

}  // namespace
