#include "YalLib2/3DBasics/Win32/Direct3D9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winStrings.h"
#include "YalLib2/3DBasics/Win32/DXDev3D.h"
#include "support/ChildTestSupport.h"

namespace {

std::u16string ModulePath(HMODULE m)
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    return U16(path, n);
}

bool SamePath(const std::u16string& a, const std::u16string& b)
{
    return lstrcmpiW(WStr(a), WStr(b)) == 0;
}

std::u16string SystemDll(const char16_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return U16(dir) + u"\\" + name;
}

// The libraries the program's own image imports, lower-cased, including
// the delay-loaded ones.
std::vector<std::string> ImportedLibraries()
{
    std::vector<std::string> names;
    auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    auto add = [&](DWORD rva) {
        std::string n(reinterpret_cast<const char*>(base + rva));
        for (char& c : n)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(n);
    };
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress)
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d)
            add(d->Name);
    const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (delayed.VirtualAddress)
        for (auto* d = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress); d->DllNameRVA;
             ++d)
            add(d->DllNameRVA);
    return names;
}

TEST(Direct3D9Loading, TheProgramDoesNotImportTheLibrary)
{
    std::vector<std::string> names = ImportedLibraries();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "kernel32.dll"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "d3d9.dll"), names.end());
}

TEST(Direct3D9Loading, TheLibraryComesFromTheSystemFolderAtStartUp)
{
    EXPECT_TRUE(SamePath(Direct3D9LibraryPath(), SystemDll(u"d3d9.dll")));
    ASSERT_TRUE(IsDirect3D9Loaded());
    EXPECT_TRUE(SamePath(ModulePath(Direct3D9Library().Module()), Direct3D9LibraryPath()));
    EXPECT_NE(Direct3D9Library().Entry(), nullptr);
    // Loading again keeps the one library and answers true.
    HMODULE before = Direct3D9Library().Module();
    EXPECT_TRUE(LoadDirect3D9());
    EXPECT_TRUE(LoadDirect3D9());
    EXPECT_EQ(Direct3D9Library().Module(), before);
    // The engine factory is installed, and gives an engine here.
    ASSERT_EQ(Create3DEngineProc, &Create3DEngine9);
    T3DEngine* engine = Create3DEngineProc();
    EXPECT_NE(engine, nullptr);
    Free(engine);
}

// A copy of one of the test's stand-in libraries (beside the test program)
// under the name d3d9.dll in a folder; removed with the object.
class TPlantedLibrary {
public:
    TPlantedLibrary(const std::u16string& folder, const char16_t* standIn) : FPath(folder + u"d3d9.dll")
    {
        DeleteFileW(WStr(FPath));
        FCopied = CopyFileW(WStr(ProgramFolderOfModule() + standIn), WStr(FPath), FALSE) != 0;
    }
    ~TPlantedLibrary() { DeleteFileW(WStr(FPath)); }
    bool Copied() const { return FCopied; }
    const std::u16string& Path() const { return FPath; }
    // The stand-ins export a marker.
    static bool IsPlanted(HMODULE m) { return m && GetProcAddress(m, "YalPlantedMarker") != nullptr; }

private:
    std::u16string FPath;
    bool FCopied = false;
};

// A folder of the test's own with the loader child in it, under a name of
// this process's own.
class TChildFolder {
public:
    TChildFolder()
    {
        wchar_t buf[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, buf);
        std::u16string pid = U16(std::to_wstring(GetCurrentProcessId()).c_str());
        FFolder = U16(buf) + u"yal-d3d9-" + pid + u"\\";
        FName = u"yal_d3d9_child_" + pid + u".exe";
        CreateDirectoryW(WStr(FFolder), nullptr);
        FCopied = CopyFileW(WStr(ProgramFolderOfModule() + u"yal_d3d9_child.exe"), WStr(Child()), FALSE) != 0;
    }
    ~TChildFolder()
    {
        DeleteFileW(WStr(Child()));
        RemoveDirectoryW(WStr(FFolder));
    }
    const std::u16string& Folder() const { return FFolder; }
    std::u16string Child() const { return FFolder + FName; }
    bool Copied() const { return FCopied; }

    // Runs the child. Wine prefers its own built-in d3d9.dll to any other
    // of that name; for the child alone (by its program name) it is told to
    // prefer native libraries, as Windows has only those.
    DWORD Run(const std::string& arg) const
    {
        std::u16string app = u"Software\\Wine\\AppDefaults\\" + FName;
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, WStr(app + u"\\DllOverrides"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        const wchar_t value[] = L"native,builtin";
        if (key) {
            RegSetValueExW(key, L"d3d9", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
            RegCloseKey(key);
        }
        DWORD code = RunProgram(std::wstring(WStr(Child())), arg).ExitCode;
        RegDeleteTreeW(HKEY_CURRENT_USER, WStr(app));
        return code;
    }

private:
    std::u16string FFolder;
    std::u16string FName;
    bool FCopied = false;
};

TEST(Direct3D9Loading, ALibraryWithoutTheEntryLeavesNothingLoaded)
{
    TChildFolder folder;
    ASSERT_TRUE(folder.Copied());
    TPlantedLibrary planted(folder.Folder(), u"yal_noentry_d3d9.dll");
    ASSERT_TRUE(planted.Copied());
    EXPECT_EQ(folder.Run("no-entry \"" + Utf8FromWide(WStr(planted.Path())) + "\""), 0u);
    // Here too: a path that does not exist, and none at all.
    TDirect3D9Library library;
    EXPECT_FALSE(library.Load(folder.Folder() + u"missing.dll"));
    EXPECT_FALSE(library.Load(u""));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(library.Unload());
}

TEST(Direct3D9Loading, ALibraryBesideTheProgramNeverLoads)
{
    TChildFolder folder;
    ASSERT_TRUE(folder.Copied());
    TPlantedLibrary planted(folder.Folder(), u"yal_planted_d3d9.dll");
    ASSERT_TRUE(planted.Copied());
    // The rule that looks beside the program first loads the planted
    // library and runs its entry...
    EXPECT_EQ(folder.Run("program-folder"), 3u);
    // ...the Direct3D loader takes the system's library.
    EXPECT_EQ(folder.Run("system"), 1u);
}

int StandInCalls = 0;
UINT StandInVersion = 0;
IDirect3D9* WINAPI RefusingStandIn(UINT version)
{
    ++StandInCalls;
    StandInVersion = version;
    return nullptr;
}

TEST(Direct3D9Loading, AStandInReplacesTheEntryAndARefusalGivesNoEngine)
{
    StandInCalls = 0;
    EXPECT_EQ(ReplaceDirect3DCreate9(RefusingStandIn), nullptr);
    EXPECT_EQ(Create3DEngine9(), nullptr);
    EXPECT_EQ(StandInCalls, 1);
    EXPECT_EQ(StandInVersion, 0x80000020u);
    EXPECT_EQ(ReplaceDirect3DCreate9(nullptr), &RefusingStandIn);
    IDirect3D9* real = CreateDirect3D9(D3D9Code::SdkVersion);
    EXPECT_NE(real, nullptr);
    if (real)
        real->Release();
    EXPECT_EQ(StandInCalls, 1);
}

}  // namespace
