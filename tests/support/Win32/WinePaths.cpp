/*
 * Asks Wine itself, at run time, for the Linux form of a path, and builds the Windows form by
 * plain text replacement.
 */
#include "../WinePaths.h"

#include <windows.h>

#include "KivLib/Win32/winStrings.h"

std::string UnixPathOf(const std::u16string& path)
{
    using TGetUnixName = char*(CDECL*)(LPCWSTR);
    auto proc = reinterpret_cast<TGetUnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!proc)
        return {};
    char* unix = proc(WStr(path));
    if (!unix)
        return {};
    std::string out = unix;
    // Wine allocates the name on the process heap, so it is copied to out before being freed.
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

std::u16string WindowsPathOfUnix(const std::string& unixPath)
{
    std::u16string out = u"Z:" + U16(WideFromUtf8(unixPath).c_str());
    for (char16_t& c : out)
        if (c == u'/')
            c = u'\\';
    return out;
}
