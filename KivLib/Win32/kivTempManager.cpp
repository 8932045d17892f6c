// The Win32 side of the temp-manager gate: environment references expanded
// by the system.
#include "../kivTempManager.h"
#include "../zuUnits.h"
#include "winAPI.h"

namespace {

void InitTempManager()
{
    SetTempManagerGate({ExpandEnvironmentText});
}

TUnitRegistration Unit(TUnitOrder::kivTempManager, "kivTempManager (Win32)", InitTempManager, nullptr);

}  // namespace
