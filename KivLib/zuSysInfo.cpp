/*
 * Reduces the Windows version to one small number that the rest of the program tests by range.
 * InitSysInfo, handed to the unit registration, computes it from the version globals; SetOSKind
 * replaces it, and later queries see the new value.
 */
#include "zuSysInfo.h"

#include "winSysInfo.h"
#include "zuUnits.h"

namespace {
TOSKind OSKind = osUnknown;
}

TOSKind ComputeOSKind(uint32_t major, uint32_t minor, const std::string& servicePack)
{
    switch (major) {
    case 3:
        return osWinNT3;
    case 4:
        if (minor < 10)
            return osWin95;
        // Version 4.10 with service pack "A" gives osWin98SE, any other text osWin98; 4.90 falls
        // through to osWinMe.
        if (minor < 90)
            return servicePack == "A" ? osWin98SE : osWin98;
        return osWinMe;
    case 5:
        switch (minor) {
        case 0: return osWin2000;
        case 1: return osWinXP;
        case 2: return osWin2003;
        default: return osUnknown;
        }
    default:
        // Majors below 3 land here too, 0 included, which is why InitSysInfo tests for 0 first.
        return osWinLater;
    }
}

TOSKind GetOSKind()
{
    return OSKind;
}

void SetOSKind(TOSKind kind)
{
    OSKind = kind;
}

bool IsOSKind9x(TOSKind k)
{
    // The range tests rely on the numeric order of the kinds; osUnknown is in none of them.
    return k >= 1 && k <= 5;
}

bool IsOSKindNT(TOSKind k)
{
    return k >= 6 && k <= 10;
}

bool IsOSKindNT5OrLater(TOSKind k)
{
    return k >= 7 && k <= 10;
}

bool IsOSKindNT5OrLater()
{
    return IsOSKindNT5OrLater(OSKind);
}

bool IsOSKindXPOrLater(TOSKind k)
{
    return k >= 8 && k <= 10;
}

namespace {

void InitSysInfo()
{
    // Before the version is known (the host build), the kind stays 0.
    if (OSMajorVersion != 0)
        OSKind = ComputeOSKind(OSMajorVersion, OSMinorVersion, OSServicePack);
}

TUnitRegistration Unit(TUnitOrder::zuSysInfo, "zuSysInfo", InitSysInfo, nullptr);

}  // namespace
