// Helpers of the test programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KivLib/zuCodePageGate.h"
#include "KivLib/zuSystemGate.h"
#include "KivLib/zuTextGate.h"
#include "KivLib/zuThreadGate.h"

// Installs the system gate of the test program's platform (the POSIX
// stand-in on the host; on Windows the Win32 gate installs itself at start).
void InstallTestSystemGate();
// A stand-in for the text gate: case tables of ASCII, Latin-1 and basic
// Cyrillic, ordinal comparison, Latin-1 as the 8-bit code page. The host's
// InstallTestSystemGate installs it.
const TTextGate& StandInTextGate();
// A stand-in for the code-page gate: code page 1252 as the ANSI code page
// and the thread locale's, single-byte. The host's InstallTestSystemGate
// installs it.
const TCodePageGate& StandInCodePageGate();

// Replaces entries of a gate for one test and puts the previous gate back
// when it goes.
template <class G, const G& (*Get)(), void (*Set)(const G&)>
class TGateOverrideOf {
public:
    TGateOverrideOf() : FSaved(Get()), FGate(Get()) {}
    ~TGateOverrideOf() { Set(FSaved); }
    TGateOverrideOf(const TGateOverrideOf&) = delete;
    TGateOverrideOf& operator=(const TGateOverrideOf&) = delete;
    G& Gate() { return FGate; }
    void Apply() { Set(FGate); }

private:
    G FSaved;
    G FGate;
};

using TGateOverride = TGateOverrideOf<TSystemGate, SystemGate, SetSystemGate>;
using TTextGateOverride = TGateOverrideOf<TTextGate, TextGate, SetTextGate>;
using TCodePageGateOverride = TGateOverrideOf<TCodePageGate, CodePageGate, SetCodePageGate>;
using TThreadGateOverride = TGateOverrideOf<TThreadGate, ThreadGate, SetThreadGate>;

// Collects the 8-bit debugger output while it lives.
class TDebugOutCapture {
public:
    TDebugOutCapture();
    ~TDebugOutCapture();
    const std::vector<std::string>& Lines() const;

private:
    TGateOverride FOverride;
};

// The message of the exception of class E that f raises; "(none)" when it
// raises nothing (an exception of another class passes through).
template <class E, class F>
std::string RaisedMessage(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "(none)";
}

// The folder of the test data shared by the project (under Wine, on the
// drive that shows the host's root).
std::string TestDataDir();

// Ends a test or benchmark program with its result once its units have
// ended. Under Wine a process very rarely hangs in the system's own teardown
// after main has returned; nothing of ours is left to do by then, so on
// Windows the process ends at once.
[[noreturn]] void EndTestProgram(int rc);
