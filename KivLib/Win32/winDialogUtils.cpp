// The Windows start of the dialog utilities: the screen's DPI.
#include "../winDialogUtils.h"

#include <windows.h>

#include "../zuUnits.h"

namespace {

void InitDialogUtils()
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return;
    SetScreenDPI(GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
}

TUnitRegistration Unit(TUnitOrder::winDialogUtils, "winDialogUtils", InitDialogUtils, nullptr);

}  // namespace
