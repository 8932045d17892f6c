#include "../TestSupport.h"

// The Win32 gate installs itself when the units start.
void InstallTestSystemGate() {}
