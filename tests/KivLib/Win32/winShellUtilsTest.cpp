/*
 * Checks that a shell function bound at run time is looked up on demand, and that shell items can
 * be made through it.
 */
#include "KivLib/Win32/winShellUtils.h"

#include <shobjidl.h>

#include <gtest/gtest.h>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivUTF8.h"
#include "support/FileTestSupport.h"

namespace {

TEST(LateBoundProc, LooksUpOnceAndKeepsTheAnswerUntilReleased)
{
    TLateBoundProc proc(ShellLibraryName, CreateItemFromParsingNameEntry);
    EXPECT_FALSE(proc.Loaded());
    FARPROC first = proc.Get();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(proc.Loaded());
    EXPECT_EQ(proc.Get(), first);
    proc.Release();
    EXPECT_FALSE(proc.Loaded());
    // Releasing is not final: the next Get looks the entry up again.
    EXPECT_NE(proc.Get(), nullptr);
}

TEST(LateBoundProc, AMissingLibraryOrEntryGivesNil)
{
    TLateBoundProc noLibrary(L"no-such-library-here.dll", CreateItemFromParsingNameEntry);
    EXPECT_EQ(noLibrary.Get(), nullptr);
    EXPECT_FALSE(noLibrary.Loaded());
    // Here the library loads and only the entry is missing, the second way for a lookup to fail.
    TLateBoundProc noEntry(ShellLibraryName, "NoSuchEntryInShell32");
    EXPECT_EQ(noEntry.Get(), nullptr);
}

TEST(ShellItems, AnExistingFolderGivesItsItem)
{
    TTestFolder folder;
    IShellItem* item = nullptr;
    ASSERT_EQ(CreateItemFromParsingName(folder.Path(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)),
              S_OK);
    ASSERT_NE(item, nullptr);
    PWSTR name = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &name), S_OK);
    EXPECT_EQ(WideToUtf8(U16(name)), WideToUtf8(folder.Path()));
    // The shell allocates the name and leaves it to the caller, who must give it back with
    // CoTaskMemFree; the item itself is released separately.
    CoTaskMemFree(name);
    item->Release();
}

TEST(ShellItems, AMissingPathFails)
{
    TTestFolder folder;
    IShellItem* item = nullptr;
    EXPECT_TRUE(FAILED(CreateItemFromParsingName(folder / u"missing", nullptr, IID_IShellItem,
                                                 reinterpret_cast<void**>(&item))));
    // A failed call must leave the pointer null, so callers have nothing to release.
    EXPECT_EQ(item, nullptr);
}

}  // namespace
