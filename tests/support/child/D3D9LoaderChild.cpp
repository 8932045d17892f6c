// A child program for the tests of how d3d9.dll is loaded. It runs from a
// folder of the test's own, beside a planted d3d9.dll, in a process where no
// d3d9.dll is loaded yet (the units do not start), and tells by its exit
// code what one rule loaded:
//   program-folder   the rule that looks beside the program first
//                    (LoadLibraryInProgramDirA): 3 when the planted library
//                    loaded and its "Direct3DCreate9" ran, 2 when it loaded,
//                    1 when another library loaded, 0 when none did
//   system           the Direct3D loader (the system folder): 2 when the
//                    planted library loaded, 1 when the system's did with its
//                    entry, 0 when none did
//   no-entry PATH    the Direct3D loader on PATH, a library without the
//                    entry: 0 when it answered false and no d3d9.dll is left
//                    in the process, 1 otherwise
#include <windows.h>

#include <cstring>
#include <string>

#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winStrings.h"
#include "YalLib2/3DBasics/Win32/Direct3D9.h"

namespace {

bool IsPlanted(HMODULE m)
{
    return m && GetProcAddress(m, "YalPlantedMarker") != nullptr;
}

int ProgramFolderRule()
{
    HMODULE m = LoadLibraryInProgramDirA("d3d9.dll");
    if (!m)
        return 0;
    if (!IsPlanted(m))
        return 1;
    auto entry = reinterpret_cast<TDirect3DCreate9Proc>(
        reinterpret_cast<void*>(GetProcAddress(m, Direct3DCreate9EntryName)));
    auto* calls = reinterpret_cast<LONG*>(GetProcAddress(m, "YalPlantedCalls"));
    if (entry && calls) {
        entry(D3D_SDK_VERSION);
        if (*calls == 1)
            return 3;
    }
    return 2;
}

int SystemRule()
{
    TDirect3D9Library library;
    if (!library.Load(Direct3D9LibraryPath()))
        return 0;
    return IsPlanted(library.Module()) ? 2 : library.Entry() ? 1 : 0;
}

int NoEntry(const char* path)
{
    TDirect3D9Library library;
    std::u16string p = U16(WideFromUtf8(path).c_str());
    bool loaded = library.Load(p);
    bool left = library.IsLoaded() || GetModuleHandleW(L"d3d9.dll") != nullptr ||
                GetModuleHandleW(WStr(p)) != nullptr;
    return !loaded && !left ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "program-folder"))
        return ProgramFolderRule();
    if (argc >= 2 && !std::strcmp(argv[1], "system"))
        return SystemRule();
    if (argc >= 3 && !std::strcmp(argv[1], "no-entry"))
        return NoEntry(argv[2]);
    return 100;
}
