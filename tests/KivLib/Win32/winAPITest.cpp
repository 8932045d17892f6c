/*
 * Checks the Windows helpers against the live system: version classification, library loading,
 * environment text and window creation. The loading tests put copies of version.dll beside the
 * program, and in one case also in the system folder, then ask Windows for the path of the module
 * it mapped, so the result shows which folder won. Each copy is freed before its file is deleted,
 * because Windows refuses to delete a mapped library.
 */
#include "KivLib/Win32/winAPI.h"

#include <gtest/gtest.h>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/winSysInfo.h"
#include "KivLib/zuSysInfo.h"

namespace {

std::u16string CurrentDir()
{
    wchar_t buf[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buf);
    return U16(buf);
}

TEST(SystemInfo, TheRunningWindowsIsClassified)
{
    EXPECT_NE(OSMajorVersion, 0u);
    // Recomputing the kind from the raw version numbers checks the stored answer on whichever
    // Windows runs the test, without fixing an expected version.
    EXPECT_EQ(GetOSKind(), ComputeOSKind(OSMajorVersion, OSMinorVersion, OSServicePack));
    EXPECT_TRUE(IsOSKindNT5OrLater());
    EXPECT_EQ(ApiPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_NE(Kernel32Handle(), nullptr);
    EXPECT_NE(User32Handle(), nullptr);
}

TEST(Libraries, LoadingLeavesTheCurrentFolderAlone)
{
    std::u16string before = CurrentDir();
    EXPECT_EQ(LoadLibraryInProgramDirW(u"no-such-library-here.dll"), nullptr);
    EXPECT_EQ(CurrentDir(), before);
    // No copy is placed beside the program here, so this load also covers the fallback to a
    // library found elsewhere.
    HMODULE m = LoadLibraryInProgramDirW(u"version.dll");
    EXPECT_NE(m, nullptr);
    if (m)
        FreeLibrary(m);
    EXPECT_EQ(CurrentDir(), before);
    EXPECT_NE(LoadLibraryInProgramDirA("kernel32.dll"), nullptr);
}

TEST(Libraries, ALibraryBesideTheProgramIsLoadedFromThere)
{
    // A copy of a system library placed beside the program under a new name.
    wchar_t sys[MAX_PATH] = {};
    GetSystemDirectoryW(sys, MAX_PATH);
    std::u16string src = U16(sys) + u"\\version.dll";
    // The system folder has no library of this name, so a successful load can only have taken the
    // copy.
    std::u16string name = u"yal-test-copy.dll";
    std::u16string dst = ProgramFolderOfModule() + name;
    ASSERT_TRUE(CopyFileW(WStr(src), WStr(dst), FALSE));
    HMODULE m = LoadLibraryInProgramDirW(name);
    ASSERT_NE(m, nullptr);
    wchar_t got[MAX_PATH] = {};
    GetModuleFileNameW(m, got, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(got, WStr(dst)), 0);
    FreeLibrary(m);
    DeleteFileW(WStr(dst));
}

TEST(Libraries, SystemLibrariesComeFromTheSystemFolderEvenWithACopyBesideTheProgram)
{
    wchar_t sys[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(sys, MAX_PATH), 0u);
    const std::u16string name = u"yal-planted-test.dll";
    const std::u16string system = U16(sys) + u"\\" + name;
    const std::u16string planted = ProgramFolderOfModule() + name;
    EXPECT_EQ(SystemLibraryPath(name), system);
    const std::u16string source = U16(sys) + u"\\version.dll";
    // Writing to the system folder normally needs elevation; without it the test is skipped before
    // the second copy is made.
    if (!CopyFileW(WStr(source), WStr(system), FALSE))
        GTEST_SKIP() << "the system folder cannot be written here";
    ASSERT_TRUE(CopyFileW(WStr(source), WStr(planted), FALSE));
    auto fileOf = [](HMODULE m) {
        wchar_t got[MAX_PATH] = {};
        GetModuleFileNameW(m, got, MAX_PATH);
        return U16(got);
    };
    HMODULE fromSystem = LoadSystemLibrary(name);
    ASSERT_NE(fromSystem, nullptr);
    EXPECT_EQ(lstrcmpiW(WStr(fileOf(fromSystem)), WStr(system)), 0) << "the copy beside the program was loaded";
    // The system copy is still loaded under the same base name. Windows would answer a bare name
    // with that module, so getting the other copy shows that a full path was used.
    HMODULE besideProgram = LoadLibraryInProgramDirW(name);
    ASSERT_NE(besideProgram, nullptr);
    EXPECT_EQ(lstrcmpiW(WStr(fileOf(besideProgram)), WStr(planted)), 0)
        << "the program-folder rule, which system libraries must not use, takes the planted copy";
    FreeLibrary(besideProgram);
    FreeLibrary(fromSystem);
    DeleteFileW(WStr(planted));
    DeleteFileW(WStr(system));
    EXPECT_EQ(LoadSystemLibrary(u"no-such-library-here.dll"), nullptr);
}

TEST(Environment, ExpandEnvironmentText)
{
    EXPECT_EQ(ExpandEnvironmentText(u"no references here"), u"no references here");
    EXPECT_EQ(ExpandEnvironmentText(u""), u"");
    SetEnvironmentVariableW(L"YAL_TEST_VAR", L"value");
    EXPECT_EQ(ExpandEnvironmentText(u"[%YAL_TEST_VAR%]"), u"[value]");
    // An unset variable keeps its percent signs instead of turning into empty text.
    EXPECT_EQ(ExpandEnvironmentText(u"%YAL_UNSET_VAR%"), u"%YAL_UNSET_VAR%");
}

TEST(Windows, CreateWindowKeepsTheFloatingPointControlWord)
{
    unsigned short before = 0, after = 0;
    // Stores the x87 control word (precision, rounding and exception masks) without changing it.
    __asm__ __volatile__("fnstcw %0" : "=m"(before));
    HWND wnd = CreateWindowKeepFPU(0, L"STATIC", L"fpu", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    __asm__ __volatile__("fnstcw %0" : "=m"(after));
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(before, after);
    DestroyWindow(wnd);
}

}  // namespace
