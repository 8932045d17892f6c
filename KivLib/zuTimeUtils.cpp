/*
 * Keeps a millisecond clock by subtracting the multimedia time, stored when the registered unit
 * initialiser runs, from the current one; sleeps and timer periods go straight to the system gate.
 */
#include "zuTimeUtils.h"

#include "zuSystemGate.h"
#include "zuUnits.h"

uint32_t TimeStartTicks = 0;

uint32_t GetMsecSinceStart()
{
    return SystemGate().MultimediaTime() - TimeStartTicks;
}

void SleepMs(uint32_t ms)
{
    SystemGate().Sleep(ms);
}

void BeginTimerPeriod(uint32_t ms)
{
    SystemGate().BeginTimerPeriod(ms);
}

void EndTimerPeriod(uint32_t ms)
{
    SystemGate().EndTimerPeriod(ms);
}

namespace {

void InitTimeUtils()
{
    TimeStartTicks = SystemGate().MultimediaTime();
}

TUnitRegistration Unit(TUnitOrder::zuTimeUtils, "zuTimeUtils", InitTimeUtils, nullptr);

}  // namespace
