// The directory entry with the Windows gate: local times of a real file.
#include <windows.h>

#include <gtest/gtest.h>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/zuFileUtilsEx.h"
#include "support/FileTestSupport.h"

namespace {

TEST(FileEntryOnWindows, TimesAreTheFilesTimesInLocalTime)
{
    TTestFolder folder;
    const std::u16string path = folder / u"dated.txt";
    WriteWholeFile(path, "x");
    // A known write time: 2 March 2015, 10:20:30.400 local time.
    SYSTEMTIME local = {2015, 3, 0, 2, 10, 20, 30, 400};
    FILETIME localFile, utc;
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localFile));
    // SetFileTime expects UTC, so the local time is converted first.
    ASSERT_TRUE(LocalFileTimeToFileTime(&localFile, &utc));
    HANDLE file = CreateFileW(WStr(path), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
    // The file was opened without sharing, so the handle is closed before the entry is read.
    CloseHandle(file);

    TFileEntryInfo info;
    ASSERT_TRUE(GetFileEntry(path, info));
    EXPECT_EQ(info.LastWriteTime.Year, 2015);
    EXPECT_EQ(info.LastWriteTime.Month, 3);
    EXPECT_EQ(info.LastWriteTime.Day, 2);
    // 2 March 2015 was a Monday, so 1 must have been worked out from the date.
    EXPECT_EQ(info.LastWriteTime.DayOfWeek, 1);
    EXPECT_EQ(info.LastWriteTime.Hour, 10);
    EXPECT_EQ(info.LastWriteTime.Minute, 20);
    EXPECT_EQ(info.LastWriteTime.Second, 30);
    // The test never sets the creation time, so it can only require that one was filled in.
    EXPECT_NE(info.CreationTime.Year, 0);
}

}  // namespace
