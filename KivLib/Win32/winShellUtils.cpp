/*
 * Looks a library procedure up on first use and calls it to make shell items. The unit's start and
 * end pair CoInitialize with CoUninitialize, and the library is released while COM is still up.
 */
#include "winShellUtils.h"

#include "../zuUnits.h"
#include "winAPI.h"
#include "winStrings.h"

FARPROC TLateBoundProc::Get()
{
    if (!FLookedUp) {
        // Set before the attempt, so a failed load is not repeated on each call.
        FLookedUp = true;
        FLibrary = LoadSystemLibrary(U16(FLibraryName));
        if (FLibrary)
            FProc = GetProcAddress(FLibrary, FEntryName);
    }
    return FProc;
}

void TLateBoundProc::Release()
{
    if (FLibrary)
        FreeLibrary(FLibrary);
    FLibrary = nullptr;
    FProc = nullptr;
    FLookedUp = false;
}

namespace {

using TSHCreateItemFromParsingName = HRESULT(WINAPI*)(PCWSTR path, IBindCtx* bindContext, REFIID iid, void** item);

TLateBoundProc ShellCreateItem(ShellLibraryName, CreateItemFromParsingNameEntry);
bool ComStarted = false;

void InitShellUtils()
{
    // S_FALSE, for a thread already initialised, also counts as success and needs its own
    // CoUninitialize.
    ComStarted = SUCCEEDED(CoInitialize(nullptr));
}

void DoneShellUtils()
{
    ShellCreateItem.Release();
    if (ComStarted)
        CoUninitialize();
    ComStarted = false;
}

TUnitRegistration Unit(TUnitOrder::winShellUtils, "winShellUtils", InitShellUtils, DoneShellUtils);

}  // namespace

HRESULT CreateItemFromParsingName(const std::u16string& path, IBindCtx* bindContext, REFIID iid, void** item)
{
    auto create = reinterpret_cast<TSHCreateItemFromParsingName>(reinterpret_cast<void*>(ShellCreateItem.Get()));
    if (!create)
        return E_NOTIMPL;
    return create(WStr(path), bindContext, iid, item);
}
