// The Windows side of the file tests' support: the system's temporary folder.
#include <windows.h>

#include "KivLib/Win32/winStrings.h"
#include "support/FileTestSupport.h"

std::u16string TestTempRoot()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::u16string root = U16(buffer, n <= MAX_PATH ? n : 0);
    if (root.empty() || root.back() != u'\\')
        root += u'\\';
    return root;
}
