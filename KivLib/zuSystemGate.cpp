#include "zuSystemGate.h"

namespace {

void NoDebugOutA(const char*) {}
void NoDebugOutW(const char16_t*) {}
uint32_t NoLastError() { return 0; }
void NoSetLastError(uint32_t) {}
std::string NoErrorText(uint32_t) { return {}; }
bool NoModule(const void*, uintptr_t&, std::string&) { return false; }
std::string NoProgramPath() { return {}; }
void NoShowError(const std::string&, const char*, uint32_t) {}
uint32_t NoThreadId() { return 0; }
uint32_t NoClock() { return 0; }
void NoSleep(uint32_t) {}
void NoPeriod(uint32_t) {}
void NoLocalTime(TSystemTime& t) { t = {}; }
void NoBeep() {}
bool NoGuid(TGUID&) { return false; }

// The initialisers are positional and must follow the field order of TSystemGate. Swapping entries
// of the same type, such as Sleep and SetLastError, would still compile. NoPeriod stands twice,
// for the begin and end of a timer period.
constexpr TSystemGate DefaultGate = {
    NoDebugOutA, NoDebugOutW, NoLastError, NoSetLastError, NoErrorText, NoModule, NoProgramPath,
    NoShowError, NoThreadId, NoClock, NoSleep, NoPeriod, NoPeriod, NoLocalTime, NoBeep, NoGuid,
};

TSystemGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    // A null source selects the default, not the entry installed before, so setting an empty gate
    // restores all the defaults.
    dst = src ? src : dflt;
}

}  // namespace

const TSystemGate& SystemGate()
{
    return Gate;
}

void SetSystemGate(const TSystemGate& g)
{
    // A field added to TSystemGate needs its own line here, or the value passed in for it is
    // ignored.
    Take(Gate.DebugOutA, g.DebugOutA, DefaultGate.DebugOutA);
    Take(Gate.DebugOutW, g.DebugOutW, DefaultGate.DebugOutW);
    Take(Gate.GetLastError, g.GetLastError, DefaultGate.GetLastError);
    Take(Gate.SetLastError, g.SetLastError, DefaultGate.SetLastError);
    Take(Gate.SystemErrorText, g.SystemErrorText, DefaultGate.SystemErrorText);
    Take(Gate.ModuleOfAddress, g.ModuleOfAddress, DefaultGate.ModuleOfAddress);
    Take(Gate.ProgramModulePath, g.ProgramModulePath, DefaultGate.ProgramModulePath);
    Take(Gate.ShowErrorText, g.ShowErrorText, DefaultGate.ShowErrorText);
    Take(Gate.CurrentThreadId, g.CurrentThreadId, DefaultGate.CurrentThreadId);
    Take(Gate.MultimediaTime, g.MultimediaTime, DefaultGate.MultimediaTime);
    Take(Gate.Sleep, g.Sleep, DefaultGate.Sleep);
    Take(Gate.BeginTimerPeriod, g.BeginTimerPeriod, DefaultGate.BeginTimerPeriod);
    Take(Gate.EndTimerPeriod, g.EndTimerPeriod, DefaultGate.EndTimerPeriod);
    Take(Gate.ReadLocalTime, g.ReadLocalTime, DefaultGate.ReadLocalTime);
    Take(Gate.Beep, g.Beep, DefaultGate.Beep);
    Take(Gate.CreateGuid, g.CreateGuid, DefaultGate.CreateGuid);
}
