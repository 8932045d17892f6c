// The module gate of the decoder libraries on Windows: a show's libraries load
// with the program's folder searched first; the system's own (the Windows
// Media libraries the WMA decoder needs) only from the system folder.
#include <windows.h>

#include "KivLib/Music/DllDec.h"
#include "KivLib/Win32/winAPI.h"
#include "KivLib/zuUnits.h"

namespace {

void* LoadModule(const std::u16string& path)
{
    return LoadLibraryInProgramDirW(path);
}

void* LoadSystemModule(const std::u16string& name)
{
    return LoadSystemLibrary(name);
}

void* ModuleSymbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}

void StartModuleGate()
{
    SetModuleGate(TModuleGate{.Load = LoadModule, .Symbol = ModuleSymbol, .Unload = UnloadModule, .LoadSystem = LoadSystemModule});
}

TUnitRegistration Unit(TUnitOrder::winDllDec, "winDllDec", StartModuleGate, nullptr);

}  // namespace
