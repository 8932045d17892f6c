// The Win32 file-system gate on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/winFileAPI.h"
#include "KivLib/zuFileStream.h"
#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"

namespace {

// The code of the EFileOpenError that opening the name raises; 0 when it
// opens.
uint32_t OpenErrorCode(const std::u16string& name, uint32_t creation = OPEN_EXISTING_DISPOSITION)
{
    // The open shares nothing, so it also fails when somebody else has the file open. A successful
    // open is closed at once, and with the creating disposition it leaves a file behind. The
    // message is checked to be the bare name, in UTF-8.
    try {
        FileClose(FileOpen(name, GENERIC_READ_ACCESS, 0, creation));
    } catch (const EFileOpenError& e) {
        EXPECT_EQ(e.Message(), WideToUtf8(name));
        return e.ErrorCode;
    }
    return 0;
}

std::u16string SystemFile(const char16_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // The system returns the folder without a closing backslash, and n leaves out the terminator,
    // so one backslash is added here.
    return U16(dir, n) + u"\\" + name;
}

TEST(Win32FileAPI, OpenErrorsCarryTheSystemsCode)
{
    TTestFolder folder;
    const std::u16string locked = folder / u"locked.bin";
    WriteWholeFile(locked, "in use");
    // Opened with no sharing: until FileClose below, a second open fails, even that of the stream,
    // which itself offers to share reading.
    THandle holder = FileOpen(locked, GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION);
    EXPECT_EQ(OpenErrorCode(locked), uint32_t(ERROR_SHARING_VIOLATION));
    auto* stream = New<TFileStream>();
    EXPECT_THROW(stream->Open(locked, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION),
                 EFileOpenError);
    // A failed Open must leave no handle behind in the stream, which is freed right after.
    EXPECT_EQ(stream->Handle(), INVALID_FILE_HANDLE);
    Free(stream);
    FileClose(holder);
    EXPECT_EQ(OpenErrorCode(locked), 0u);

    EXPECT_EQ(OpenErrorCode(folder / u"missing.bin"), uint32_t(ERROR_FILE_NOT_FOUND));
    // Creating a file does not create the folders above it, so even this disposition reports a
    // missing path, not a missing file.
    EXPECT_EQ(OpenErrorCode(folder / u"no\\such\\file.bin", CREATE_ALWAYS_DISPOSITION), uint32_t(ERROR_PATH_NOT_FOUND));
    // A server nobody answers for, with a short and a long path.
    EXPECT_NE(OpenErrorCode(u"\\\\nosuchserver-yal\\share\\f.txt"), 0u);
    EXPECT_NE(OpenErrorCode(u"\\\\nosuchserver-yal\\share\\" + std::u16string(300, u'x')), 0u);
}

// The names the folder holds, "." and ".." left out.
std::vector<std::u16string> Names(const std::u16string& folder)
{
    std::vector<std::u16string> names;
    TWin32FindData data;
    THandle search = FileAPI->FindFirstFile(folder + u"\\*", data);
    if (search == INVALID_FILE_HANDLE)
        return names;
    // FindFirstFile has already filled data with the first entry, so the loop uses it before
    // asking for the next. The names are sorted at the end because the system promises no order.
    do {
        std::u16string name = FindDataName(data);
        if (name != u"." && name != u"..")
            names.push_back(name);
    } while (FileAPI->FindNextFile(search, data));
    FileAPI->FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The system drops a trailing "." of a name unless the path comes in the
// long form: what a dotted name turns into shows which form the gate used.
TEST(Win32FileAPI, PathsOverTheClassicLimitGoToTheSystemInTheLongForm)
{
    TTestFolder folder;
    // The subtraction is unsigned: a test folder whose path is longer than 200 characters would
    // wrap it to a huge count.
    const std::u16string dir = folder / std::u16string(200 - folder.Path().size(), u'd');
    ASSERT_TRUE(ForceDirectories(dir));
    // A name that makes the path n characters long, ending with a ".".
    auto dotted = [&](char16_t letter, size_t n) { return std::u16string(n - dir.size() - 2, letter) + u"."; };
    const std::u16string at260 = dotted(u'a', 260);
    const std::u16string at261 = dotted(u'b', 261);
    ASSERT_EQ((dir + u"\\" + at260).size(), 260u);
    FileClose(FileOpen(dir + u"\\" + at260, GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION));
    FileClose(FileOpen(dir + u"\\" + at261, GENERIC_WRITE_ACCESS, 0, CREATE_ALWAYS_DISPOSITION));
    // At exactly 260 characters the path went in plain, so the system dropped the dot; at 261 the
    // long form kept it.
    const std::u16string at260Made = at260.substr(0, at260.size() - 1);
    EXPECT_EQ(Names(dir), (std::vector<std::u16string>{at260Made, at261}));

    // Both names of a move take the long form.
    const std::u16string moved = dotted(u'c', 265);
    // The source can be found only by its dotted name, and the target keeps its own dot, so a move
    // that converted just one of the two would fail this test.
    EXPECT_TRUE(FileAPI->MoveFile(dir + u"\\" + at261, dir + u"\\" + moved, 0));
    EXPECT_EQ(Names(dir), (std::vector<std::u16string>{at260Made, moved}));
    EXPECT_TRUE(FileExists(dir + u"\\" + moved));
    EXPECT_TRUE(FileAPI->DeleteFile(dir + u"\\" + moved));
    EXPECT_EQ(Names(dir), (std::vector<std::u16string>{at260Made}));
}

TEST(Win32FileAPI, ModuleFileNameIsTheProgramWithoutAPrefix)
{
    wchar_t name[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
    EXPECT_EQ(FileAPI->GetModuleFileName(nullptr), U16(name, n));
    EXPECT_EQ(ProgramPath, U16(name, n));
    EXPECT_TRUE(ProgramPath.ends_with(u"yal_tests.exe"));
}

TEST(Win32FileAPI, FileVersionIsReadFromTheVersionResourceAlsoOnLongPaths)
{
    const int64_t version = FileAPI->GetFileVersion(SystemFile(u"kernel32.dll"));
    EXPECT_GT(version, 0);
    // The test program carries no version resource. It gives the same -1 as a file that does not
    // exist, so callers cannot tell the two apart.
    EXPECT_EQ(FileAPI->GetFileVersion(ProgramPath), -1);
    EXPECT_EQ(FileAPI->GetFileVersion(u"C:\\no\\such.dll"), -1);

    TTestFolder folder;
    std::u16string deep = folder.Path();
    // Each round adds 41 characters, and no single name exceeds 40, so the path as a whole passes
    // the limit while each part stays valid.
    while (deep.size() < 260)
        deep += u"\\" + std::u16string(40, u'v');
    ASSERT_TRUE(ForceDirectories(deep));
    const std::u16string copy = deep + u"\\k.dll";
    // This copy calls the system directly, not through FileAPI, so the long form has to be applied
    // by hand.
    ASSERT_TRUE(CopyFileW(WStr(SystemFile(u"kernel32.dll")), WStr(LongPathForm(copy)), FALSE));
    EXPECT_EQ(FileAPI->GetFileVersion(copy), version);
}

TEST(Win32FileAPI, ShortPathsAreGivenOnlyWhenEightBitCharactersNameTheFile)
{
    TTestFolder folder;
    for (const std::u16string& name : {folder / u"plain.txt", folder / u"\u65E5\u672C-\u0416-long-name.txt"}) {
        WriteWholeFile(name, "short");
        std::string shortPath;
        // Whether the second name has an 8-bit short path depends on the volume and the code page,
        // so a refusal is accepted here; a path that is given must open the file.
        if (FileAPI->GetShortPathA(name, shortPath)) {
            HANDLE h = CreateFileA(shortPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << shortPath;
            CloseHandle(h);
        }
    }
    std::string shortPath;
    EXPECT_FALSE(FileAPI->GetShortPathA(folder / u"missing.txt", shortPath));
    // On failure the output still gets a value: the name passed in, as UTF-8.
    EXPECT_EQ(shortPath, WideToUtf8(folder / u"missing.txt"));
    EXPECT_TRUE(FileAPI->GetShortPathA(folder / u"plain.txt", shortPath));
}

TEST(Win32FileAPI, CurrentFolderRoundTrips)
{
    TTestFolder folder;
    const std::u16string previous = GetCurrentDir(true);
    ASSERT_TRUE(SetCurrentDir(folder.Path()));
    EXPECT_EQ(GetCurrentDir(true), folder.Path() + u"\\");
    EXPECT_FALSE(SetCurrentDir(folder / u"missing"));
    // The current folder belongs to the whole process, and Windows does not remove a folder that
    // is still current, so the old one is put back before the test folder goes.
    EXPECT_TRUE(SetCurrentDir(previous));
}

}  // namespace
