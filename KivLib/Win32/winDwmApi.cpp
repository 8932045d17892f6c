/*
 * Looks the composition call up at run time in two kept steps, library then entry, so a failure of
 * either leaves the query ready for another try; the free function and the unit's end share one
 * global instance.
 */
#include "winDwmApi.h"

#include "../zuUnits.h"
#include "winAPI.h"

namespace {

TCompositionQuery Composition(DwmLibraryName, IsCompositionEnabledEntry);

void DoneDwmApi()
{
    Composition.Release();
}

TUnitRegistration Unit(TUnitOrder::winDwmApi, "winDwmApi", nullptr, DoneDwmApi);

}  // namespace

HRESULT TCompositionQuery::IsCompositionEnabled(bool& enabled)
{
    enabled = false;
    if (!FProc) {
        if (!FLibrary)
            FLibrary = LoadSystemLibrary(FLibraryName);
        if (!FLibrary)
            return E_NOTIMPL;
        FProc = reinterpret_cast<TDwmIsCompositionEnabled>(reinterpret_cast<void*>(GetProcAddress(FLibrary, FEntryName)));
        if (!FProc)
            return E_NOTIMPL;
    }
    BOOL on = FALSE;
    const HRESULT result = FProc(&on);
    enabled = on != FALSE;
    return result;
}

void TCompositionQuery::Release()
{
    // Forgotten together with the library, since the address points into its code.
    FProc = nullptr;
    if (FLibrary)
        FreeLibrary(FLibrary);
    FLibrary = nullptr;
}

HRESULT IsCompositionEnabled(bool& enabled)
{
    return Composition.IsCompositionEnabled(enabled);
}
