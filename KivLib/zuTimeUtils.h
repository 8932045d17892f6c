// The millisecond clock since program start and the timer calls.
#pragma once

#include <cstdint>

// The multimedia time when the clock unit started.
extern uint32_t TimeStartTicks;

// Milliseconds since start: timeGetTime - TimeStartTicks, wrapping at 2^32
// (take differences with TickDiff).
uint32_t GetMsecSinceStart();
void SleepMs(uint32_t ms);
// The system timer resolution, raised while the engine runs.
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);
