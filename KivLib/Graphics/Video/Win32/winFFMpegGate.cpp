// The media library's gate in the Windows build: LoadLibrary (from the
// program's folder, by full path), GetProcAddress and FreeLibrary.
#include <windows.h>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/Win32/winAPI.h"
#include "KivLib/zuUnits.h"

namespace {

void* LoadMediaLibrary(const std::u16string& path) { return LoadLibraryInProgramDirW(path); }

void* FindMediaEntry(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadMediaLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

void StartGate()
{
    SetFFMpegLibraryGate({.Load = LoadMediaLibrary, .FindEntry = FindMediaEntry, .Unload = UnloadMediaLibrary});
}

TUnitRegistration Unit(TUnitOrder::winFFMpegGate, "winFFMpegGate", StartGate, nullptr);

}  // namespace
