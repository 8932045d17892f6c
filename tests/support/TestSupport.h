// Helpers of the test programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KivLib/zuSystemGate.h"

// Installs the system gate of the test program's platform (the POSIX
// stand-in on the host; on Windows the Win32 gate installs itself at start).
void InstallTestSystemGate();

// Replaces entries of the system gate for one test and puts the previous gate
// back when it goes.
class TGateOverride {
public:
    TGateOverride();
    ~TGateOverride();
    TSystemGate& Gate() { return FGate; }
    void Apply();

private:
    TSystemGate FSaved;
    TSystemGate FGate;
};

// Collects the 8-bit debugger output while it lives.
class TDebugOutCapture {
public:
    TDebugOutCapture();
    ~TDebugOutCapture();
    const std::vector<std::string>& Lines() const;

private:
    TGateOverride FOverride;
};

// The folder of the test data shared by the project.
std::string TestDataDir();
