// The global load callback: every long load (picture loaders and generators,
// the container's part streams, texture building) calls LoadCallback after
// each piece of work and stops as soon as it answers false.
//
// The mode says how the callback yields:
//   0  answers true at once (the mode at start);
//   1  sleeps 0 ms when more than 5 ms have passed since the last yield;
//   2  the same with 1 ms, and the process runs at high priority meanwhile;
//   3  answers false: every load stops.
//
// Threads: LoadCallback runs on any loading thread; SetLoadCallbackMode on
// the thread that drives playback. The mode and the time of the last yield
// are atomic, so a change of mode reaches the loaders at their next call.
//
// The process priority is set through the load-callback gate, which the
// Windows unit fills at start; until then it changes nothing.
#pragma once

#include <cstdint>

#include "zuTypes.h"

// Priority classes of the process (SetPriorityClass).
constexpr uint32_t NORMAL_PRIORITY_CLASS_VALUE = 0x20;
constexpr uint32_t HIGH_PRIORITY_CLASS_VALUE = 0x80;

// A yielding mode sleeps once more than this many milliseconds have passed
// since the last yield.
constexpr int32_t LoadYieldInterval = 5;

constexpr int32_t LoadModeRun = 0;
constexpr int32_t LoadModeYield = 1;
constexpr int32_t LoadModeYieldHigh = 2;
constexpr int32_t LoadModeStop = 3;

struct TLoadCallbackGate {
    // SetPriorityClass of the own process.
    void (*SetPriorityClass)(uint32_t priorityClass);
};

// The gate in use.
const TLoadCallbackGate& LoadCallbackGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetLoadCallbackGate(const TLoadCallbackGate& gate);

// The callbacks of the four modes; the sender is not used.
class TDefCallBack {
public:
    static bool Run(TCommonObject* sender);
    static bool YieldSleep0(TCommonObject* sender);
    static bool YieldSleep1(TCommonObject* sender);
    static bool Stop(TCommonObject* sender);
};

// The callback of the current mode: true to go on, false to stop.
bool LoadCallback(TCommonObject* sender);
// Nothing when the mode is unchanged. Otherwise the last-yield time becomes
// now and the mode's callback is used from then on; entering mode 2 sets the
// high priority class, leaving it the normal one. A mode outside 0 to 3
// fails the check "Assertion failure".
void SetLoadCallbackMode(int32_t mode);
int32_t LoadCallbackMode();
