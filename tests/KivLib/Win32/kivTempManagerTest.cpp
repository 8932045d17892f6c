// Temporary folders with the Windows gate: the root is the system's %TMP%.
#include <windows.h>

#include <gtest/gtest.h>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivTempManager.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuFileUtils.h"

namespace {

TEST(TempFoldersOnWindows, TheRootIsTheFolderOfTmpAndFoldersGoAtTheEnd)
{
    wchar_t tmp[MAX_PATH + 1] = {};
    DWORD n = GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH + 1);
    // On success n is the length without the terminator. For a buffer that is too small it is the
    // size needed, so a larger n means that tmp holds no usable text.
    const std::u16string variable = U16(tmp, n <= MAX_PATH ? n : 0);
    if (variable.empty() || !DirectoryExists(variable))
        GTEST_SKIP() << "no %TMP% folder in this environment";
    EXPECT_EQ(WideToUtf8(FindTempRoot(true)), WideToUtf8(IncludeTrailingBackslash(variable)));

    // Begins with no temporary folders; the same call below must delete the one made in between.
    DoneTempFolders();
    const std::u16string folder = MakeTempFolder(false);
    EXPECT_EQ(WideToUtf8(ExtractFilePath(folder)), WideToUtf8(IncludeTrailingBackslash(variable)));
    EXPECT_TRUE(DirectoryExists(folder));
    DoneTempFolders();
    EXPECT_FALSE(DirectoryExists(folder));
}

}  // namespace
