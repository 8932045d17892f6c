/*
 * Checks that a composition query loads its library when first asked, keeps it until Release and
 * loads it again on the next call. A missing library or entry must give E_NOTIMPL and a false
 * flag.
 */
#include "KivLib/Win32/winDwmApi.h"

#include <gtest/gtest.h>

namespace {

TEST(Composition, TheSystemLibraryAnswersAndIsKept)
{
    TCompositionQuery query(DwmLibraryName, IsCompositionEnabledEntry);
    bool enabled = true;
    const HRESULT first = query.IsCompositionEnabled(enabled);
    EXPECT_NE(first, E_NOTIMPL);
    EXPECT_TRUE(SUCCEEDED(first)) << std::hex << first;
    EXPECT_TRUE(query.Loaded());

    // The global query gives the same answer.
    bool globalEnabled = !enabled;
    // The flag starts as the opposite of the expected answer, so a call that left it unwritten
    // would be noticed.
    EXPECT_EQ(IsCompositionEnabled(globalEnabled), first);
    EXPECT_EQ(globalEnabled, enabled);

    query.Release();
    EXPECT_FALSE(query.Loaded());
    // Released, it loads again on the next call.
    bool again = !enabled;
    EXPECT_EQ(query.IsCompositionEnabled(again), first);
    EXPECT_EQ(again, enabled);
    EXPECT_TRUE(query.Loaded());
    query.Release();
}

TEST(Composition, AMissingLibraryOrProcedureIsNotImplemented)
{
    TCompositionQuery noLibrary(u"NoSuchCompositionLibrary.dll", IsCompositionEnabledEntry);
    // Starts as true, so the false below must have been written by the failing call.
    bool enabled = true;
    EXPECT_EQ(noLibrary.IsCompositionEnabled(enabled), E_NOTIMPL);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(noLibrary.Loaded());
    // A failed load must not change the answer of the next call.
    EXPECT_EQ(noLibrary.IsCompositionEnabled(enabled), E_NOTIMPL);

    TCompositionQuery noEntry(DwmLibraryName, "NoSuchCompositionEntry");
    enabled = true;
    EXPECT_EQ(noEntry.IsCompositionEnabled(enabled), E_NOTIMPL);
    EXPECT_FALSE(enabled);
    // The library stays loaded for the next try, until it is released.
    EXPECT_TRUE(noEntry.Loaded());
    EXPECT_EQ(noEntry.IsCompositionEnabled(enabled), E_NOTIMPL);
    noEntry.Release();
    EXPECT_FALSE(noEntry.Loaded());
}

}  // namespace
