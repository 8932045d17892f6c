/*
 * Wraps Windows calls behind UTF-16 strings and holds what the start routine learns: the version
 * numbers and a reference to each of two system libraries. Library loads take one of two routes: a
 * plain name is tried beside the executable first, while a system library gets a full path built
 * from the system folder. Until InitWinAPI has run the version globals are 0 and the handle
 * functions return null; FinishWinAPI sets the handles back to null.
 */
#include "winAPI.h"

#include <vector>

#include "../winSysInfo.h"
#include "../zuFPUControl.h"
#include "../zuUnits.h"
#include "winStrings.h"

DWORD ApiPlatformId = 0;
DWORD ApiMajorVersion = 0;
DWORD ApiMinorVersion = 0;

namespace {
HMODULE Kernel32 = nullptr;
HMODULE User32 = nullptr;
}  // namespace

HMODULE Kernel32Handle()
{
    return Kernel32;
}

HMODULE User32Handle()
{
    return User32;
}

std::u16string ExpandEnvironmentText(const std::u16string& text)
{
    if (OSMajorVersion != 0 && OSMajorVersion < 5) {
        // The 8-bit call of the older systems.
        int n = WideCharToMultiByte(CP_ACP, 0, WStr(text), -1, nullptr, 0, nullptr, nullptr);
        // A source length of -1 makes the count include the terminating zero. A failed conversion
        // gives 0, and one character is then kept so that the buffer still reads as an empty
        // string.
        std::string a(size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_ACP, 0, WStr(text), -1, a.data(), n, nullptr, nullptr);
        char buf[260] = {};
        if (ExpandEnvironmentStringsA(a.c_str(), buf, sizeof buf) == 0)
            return {};
        int w = MultiByteToWideChar(CP_ACP, 0, buf, -1, nullptr, 0);
        std::wstring out(size_t(w > 0 ? w : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, buf, -1, out.data(), w);
        return U16(out.c_str());
    }
    DWORD size = ExpandEnvironmentStringsW(WStr(text), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring out(size, L'\0');
    DWORD got = ExpandEnvironmentStringsW(WStr(text), out.data(), size);
    // The environment can change between the two calls. A value that has grown makes got larger
    // than size, and the result is then empty rather than cut short.
    if (got == 0 || got > size)
        return {};
    // The count includes the terminating zero: for "abc" got is 4 and the string is cut to 3.
    out.resize(got - 1);
    return U16(out.c_str(), out.size());
}

std::u16string ProgramFolderOfModule()
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string p = U16(path, n);
    size_t slash = p.find_last_of(u'\\');
    // In "C:\Kiv\show.exe" the last backslash is at index 6, so the first 7 characters are
    // returned.
    return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash + 1);
}

bool SetCurrentDirToProgramDir(std::u16string& previous)
{
    std::u16string dir = ProgramFolderOfModule();
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return false;
    std::wstring cur(n, L'\0');
    // The sizing call counted the terminating zero, this one does not: for "C:\Kiv" n goes from 7
    // to 6.
    n = GetCurrentDirectoryW(n, cur.data());
    if (n == 0)
        return false;
    previous = U16(cur.c_str(), n);
    return !dir.empty() && SetCurrentDirectoryW(WStr(dir)) != 0;
}

namespace {

bool IsAbsolutePath(const std::u16string& name)
{
    return (name.size() >= 2 && name[1] == u':') || (!name.empty() && (name[0] == u'\\' || name[0] == u'/'));
}

}  // namespace

HMODULE LoadLibraryInProgramDirW(const std::u16string& name)
{
    if (name.empty())
        return nullptr;
    if (IsAbsolutePath(name))
        return LoadLibraryExW(WStr(name), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    std::u16string full = ProgramFolderOfModule() + name;
    DWORD attr = GetFileAttributesW(WStr(full));
    // Once the file is found here its load decides: if that fails the caller gets null, and the
    // system's search is not tried.
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY))
        return LoadLibraryExW(WStr(full), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return LoadLibraryW(WStr(name));
}

std::u16string SystemLibraryPath(const std::u16string& name)
{
    wchar_t dir[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // A buffer that is too small is reported by a count of at least MAX_PATH, a failure by 0.
    if (n == 0 || n >= MAX_PATH || name.empty())
        return {};
    std::u16string path = U16(dir, n);
    if (path.back() != u'\\')
        path += u'\\';
    return path + name;
}

HMODULE LoadSystemLibrary(const std::u16string& name)
{
    std::u16string path = SystemLibraryPath(name);
    return path.empty() ? nullptr : LoadLibraryExW(WStr(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadLibraryInProgramDirA(const std::string& name)
{
    int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, w.data(), n);
    return LoadLibraryInProgramDirW(U16(w.c_str()));
}

HANDLE CreateMutexHandle(LPSECURITY_ATTRIBUTES attributes, bool initiallyOwned, const char* name)
{
    return CreateMutexA(attributes, initiallyOwned ? TRUE : FALSE, name);
}

HWND CreateWindowKeepFPU(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    TFPUState s = SaveFPU();
    HWND wnd = CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                               param);
    RestoreFPU(s);
    return wnd;
}

namespace {

void InitWinAPI()
{
    OSVERSIONINFOW vi = {};
    // GetVersionExW reads this size to tell which structure it was given, so it must be set first.
    // If the call fails, the three globals stay 0.
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExW(&vi)) {
#pragma GCC diagnostic pop
        ApiPlatformId = vi.dwPlatformId;
        ApiMajorVersion = vi.dwMajorVersion;
        ApiMinorVersion = vi.dwMinorVersion;
    }
    Kernel32 = LoadSystemLibrary(u"kernel32.dll");
    User32 = LoadSystemLibrary(u"user32.dll");
}

void FinishWinAPI()
{
    if (User32)
        FreeLibrary(User32);
    if (Kernel32)
        FreeLibrary(Kernel32);
    User32 = Kernel32 = nullptr;
}

TUnitRegistration Unit(TUnitOrder::winAPI, "winAPI", InitWinAPI, FinishWinAPI);

}  // namespace
