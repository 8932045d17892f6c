// The Windows start-up of the root units: the process settings of zuTypes
// (DPI awareness, COM on the main thread) and the version globals of
// winSysInfo.
#include <windows.h>
#include <objbase.h>

#include "../winSysInfo.h"
#include "../zuUnits.h"

namespace {

bool ComStarted = false;

void InitTypes()
{
    // SetProcessDPIAware exists from Windows Vista on; looked up by module
    // handle, without loading anything.
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        using TSetProcessDPIAware = BOOL(WINAPI*)();
        auto proc = reinterpret_cast<TSetProcessDPIAware>(
            reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDPIAware")));
        if (proc)
            proc();
    }
    ComStarted = SUCCEEDED(CoInitialize(nullptr));
}

void FinishTypes()
{
    if (ComStarted)
        CoUninitialize();
    ComStarted = false;
}

void InitSysInfoVersion()
{
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&vi))
        return;
#pragma GCC diagnostic pop
    OSPlatformId = vi.dwPlatformId;
    OSMajorVersion = vi.dwMajorVersion;
    OSMinorVersion = vi.dwMinorVersion;
    OSBuildNumber = vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? (vi.dwBuildNumber & 0xFFFF) : vi.dwBuildNumber;
    vi.szCSDVersion[sizeof vi.szCSDVersion - 1] = 0;
    OSServicePack = vi.szCSDVersion;
}

TUnitRegistration TypesUnit(TUnitOrder::zuTypes, "zuTypes", InitTypes, FinishTypes);
TUnitRegistration SysInfoUnit(TUnitOrder::winSysInfo, "winSysInfo", InitSysInfoVersion, nullptr);

}  // namespace
