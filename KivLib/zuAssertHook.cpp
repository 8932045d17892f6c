// Installs the assertion handler of the running program. It starts after the
// log unit, so that assertions before that also show a message box.
#include "zuExceptions.h"
#include "zuUnits.h"

namespace {

TAssertProc PreviousAssertProc = nullptr;

void InitAssertHook()
{
    PreviousAssertProc = AssertErrorProc;
    AssertErrorProc = AssertHook;
}

void FinishAssertHook()
{
    if (PreviousAssertProc)
        AssertErrorProc = PreviousAssertProc;
}

TUnitRegistration Unit(TUnitOrder::zuAssertHook, "zuAssertHook", InitAssertHook, FinishAssertHook);

}  // namespace
