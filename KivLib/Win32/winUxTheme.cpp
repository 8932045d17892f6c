/*
 * Holds the shared state of the theme library: one handle, one count and a table of addresses that
 * runs parallel to a table of names. The code here only gives references back; taking one is left
 * to the callers. The unit's registration ties the lock's life to the unit, so a release needs the
 * unit to be started and not yet ended.
 */
#include "winUxTheme.h"

#include "../SysLock.h"
#include "../zuUnits.h"

// A name's place is its index in ThemeEntryPoints, so the order matters to whoever fills or reads
// that table. A list that is too short would still compile and end in nil names.
const char* const ThemeEntryPointNames[ThemeEntryPointCount] = {
    "OpenThemeData",
    "CloseThemeData",
    "DrawThemeBackground",
    "DrawThemeText",
    "GetThemeBackgroundContentRect",
    "GetThemeBackgroundExtent",
    "GetThemePartSize",
    "GetThemeTextExtent",
    "GetThemeTextMetrics",
    "GetThemeBackgroundRegion",
    "HitTestThemeBackground",
    "DrawThemeEdge",
    "DrawThemeIcon",
    "IsThemePartDefined",
    "IsThemeBackgroundPartiallyTransparent",
    "GetThemeColor",
    "GetThemeMetric",
    "GetThemeString",
    "GetThemeBool",
    "GetThemeInt",
    "GetThemeEnumValue",
    "GetThemePosition",
    "GetThemeFont",
    "GetThemeRect",
    "GetThemeMargins",
    "GetThemeIntList",
    "GetThemePropertyOrigin",
    "SetWindowTheme",
    "GetThemeFilename",
    "GetThemeSysColor",
    "GetThemeSysColorBrush",
    "GetThemeSysBool",
    "GetThemeSysSize",
    "GetThemeSysFont",
    "GetThemeSysString",
    "GetThemeSysInt",
    "IsThemeActive",
    "IsAppThemed",
    "GetWindowTheme",
    "EnableThemeDialogTexture",
    "IsThemeDialogTextureEnabled",
    "GetThemeAppProperties",
    "SetThemeAppProperties",
    "GetCurrentThemeName",
    "GetThemeDocumentationProperty",
    "DrawThemeParentBackground",
    "EnableTheming",
};

TCriticalSection* ThemeLibraryLock = nullptr;
HMODULE ThemeLibrary = nullptr;
int32_t ThemeLibraryReferences = 0;
FARPROC ThemeEntryPoints[ThemeEntryPointCount] = {};

namespace {

void InitUxTheme()
{
    ThemeLibraryLock = New<TCriticalSection>();
}

void DoneUxTheme()
{
    // The body runs once even at a count of 0. At a count of 3 it runs three times, and the third
    // pass frees the library.
    do
        ReleaseThemeLibrary();
    while (ThemeLibraryReferences > 0);
    FreeAndNil(ThemeLibraryLock);
}

TUnitRegistration Unit(TUnitOrder::winUxTheme, "winUxTheme", InitUxTheme, DoneUxTheme);

}  // namespace

void ReleaseThemeLibrary()
{
    ThemeLibraryLock->Enter();
    if (ThemeLibraryReferences > 0)
        --ThemeLibraryReferences;
    // Also reached when the count was 0 on entry; the handle is then normally nil, so only the
    // clearing is repeated.
    if (ThemeLibraryReferences == 0) {
        if (ThemeLibrary)
            FreeLibrary(ThemeLibrary);
        ThemeLibrary = nullptr;
        // The addresses point into the module just freed; a call through one left behind would
        // jump into unmapped code.
        for (FARPROC& entry : ThemeEntryPoints)
            entry = nullptr;
    }
    ThemeLibraryLock->Leave();
}
