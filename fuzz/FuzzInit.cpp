// The start of every fuzz target: the host's stand-in gates and the units,
// once, as in the tests.
#include <cstdint>

#include "KivLib/zuUnits.h"
#include "support/TestSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallTestSystemGate();
    InitializeUnits();
    return 0;
}
