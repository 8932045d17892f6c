#include "YalLib2/3DBasics/Win32/Direct3D9.h"

#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/zuUnits.h"

static_assert(D3D9Code::ErrInvalidCall == D3DERR_INVALIDCALL);
static_assert(D3D9Code::ErrDeviceLost == D3DERR_DEVICELOST);
static_assert(D3D9Code::ErrDeviceNotReset == D3DERR_DEVICENOTRESET);
static_assert((D3D9Code::SdkVersion & 0x7FFFFFFFu) == D3D_SDK_VERSION);
static_assert(D3DPSVersion(2, 0) == D3DPS_VERSION(2, 0) && D3DPSVersion(3, 0) == D3DPS_VERSION(3, 0));

bool TDirect3D9Library::Load(const std::u16string& fullPath)
{
    if (FModule)
        return FEntry.load() != nullptr;
    if (fullPath.empty())
        return false;
    // This flag is defined only for an absolute path, so the caller must pass a full one.
    FModule = LoadLibraryExW(WStr(fullPath), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!FModule)
        return false;
    auto entry = reinterpret_cast<TDirect3DCreate9Proc>(
        reinterpret_cast<void*>(GetProcAddress(FModule, Direct3DCreate9EntryName)));
    if (!entry) {
        // Unloading clears FModule too, so a later Load can try again instead of stopping at the
        // check above.
        Unload();
        return false;
    }
    FEntry.store(entry);
    return true;
}

bool TDirect3D9Library::Unload()
{
    // The entry is cleared before the module goes, so a later Entry call gives nil and not a
    // pointer into unloaded code.
    FEntry.store(nullptr);
    HMODULE m = std::exchange(FModule, nullptr);
    return !m || FreeLibrary(m) != 0;
}

std::u16string Direct3D9LibraryPath()
{
    return SystemLibraryPath(Direct3D9LibraryName);
}

namespace {

TDirect3D9Library GlobalLibrary;
std::atomic<TDirect3DCreate9Proc> StandIn{nullptr};

void InitDirect3D9()
{
    LoadDirect3D9();
}

// The library stays loaded at exit: objects of it may still be alive in
// other units' finalisations.
TUnitRegistration Unit(TUnitOrder::Direct3D9, "Direct3D9", InitDirect3D9, nullptr);

}  // namespace

TDirect3D9Library& Direct3D9Library()
{
    return GlobalLibrary;
}

bool LoadDirect3D9()
{
    return GlobalLibrary.Load(Direct3D9LibraryPath());
}

bool UnloadDirect3D9()
{
    return GlobalLibrary.Unload();
}

bool IsDirect3D9Loaded()
{
    return GlobalLibrary.IsLoaded();
}

IDirect3D9* CreateDirect3D9(uint32_t sdkVersion)
{
    TDirect3DCreate9Proc proc = StandIn.load();
    if (!proc)
        proc = GlobalLibrary.Entry();
    return proc ? proc(sdkVersion) : nullptr;
}

TDirect3DCreate9Proc ReplaceDirect3DCreate9(TDirect3DCreate9Proc standIn)
{
    return StandIn.exchange(standIn);
}
