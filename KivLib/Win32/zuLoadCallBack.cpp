// The Win32 side of the load callback's gate: the priority class of the own
// process.
#include <windows.h>

#include "../zuLoadCallBack.h"
#include "../zuUnits.h"

namespace {

void GateSetPriorityClass(uint32_t priorityClass)
{
    SetPriorityClass(GetCurrentProcess(), priorityClass);
}

void InitLoadCallBack()
{
    SetLoadCallbackGate({GateSetPriorityClass});
}

TUnitRegistration Unit(TUnitOrder::zuLoadCallBack, "zuLoadCallBack", InitLoadCallBack, nullptr);

}  // namespace
