/*
 * Checks a clock that counts with the system timer and is steered by the play cursor of a silent
 * looping buffer. TClockRig holds both time sources: Device.Clock is the system time, and DeviceMs
 * is the sound time from which the cursor is computed. Step moves the two by chosen amounts and
 * then polls, so a test can let them drift apart, stall the device or restart it. Between polls
 * GetTime follows the system time alone.
 */
#include "KivLib/Music/TimerChannel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/FakeWaveOut.h"
#include "support/LogTestSupport.h"

namespace {

// A clock on the fake device whose silent buffer's cursor follows a script
// of the device's own time.
struct TClockRig {
    // Declared before Timer because Timer is created from it; members are destroyed in reverse
    // order, so the channel goes first.
    TFakeWaveOutDevice Device;
    TOwned<TFakeTimerChannel> Timer;
    // The device's sound time in ms, as the script wants it.
    double DeviceMs = 0;

    TClockRig() : Timer(static_cast<TFakeTimerChannel*>(Device.CreateTimerChannel()))
    {
        // The script captures this, so a rig must not be copied or moved.
        Timer->Port->CursorScript = [this] {
            // 176.4 bytes a ms, rounded down to whole 4-byte frames: 5 ms are 882 bytes, which
            // gives 880. The remainder below then wraps the position as the looping buffer does.
            const uint64_t bytes = uint64_t(DeviceMs * 176.4) / 4 * 4;
            return uint32_t(bytes % TimerBufferBytes);
        };
    }
    // Moves the system clock by 10 ms and the device by rate x 10 ms; polls.
    void Step(double rate)
    {
        // Both times move before the poll, so it sees the new system time together with the new
        // cursor.
        Device.Clock += TimerPollMs;
        DeviceMs += rate * TimerPollMs;
        Timer->Poll();
    }
};

TEST(TimerChannel, ReadsZeroUntilTheCursorMovesThenCountsFromTheKeptTime)
{
    TClockRig rig;
    rig.Timer->Start();
    EXPECT_TRUE(rig.Timer->IsRunning());
    for (int i = 0; i < 5; ++i) {
        // System time passes but the cursor stays at 0, so the sound has not begun and the clock
        // must not run.
        rig.Device.Clock += 10;
        rig.Timer->Poll();
        EXPECT_EQ(rig.Timer->GetTime(), 0);
    }
    rig.DeviceMs = 5;
    // This poll sees the first movement and starts the count at 0; the 5 ms already played are not
    // added.
    rig.Timer->Poll();
    EXPECT_EQ(rig.Timer->GetTime(), 0);
    // No poll follows, so the 30 ms can come only from the system time.
    rig.Device.Clock += 30;
    EXPECT_EQ(rig.Timer->GetTime(), 30);
}

TEST(TimerChannel, FollowsTheDeviceWithinAFewMsAtOnePercentFastOrSlow)
{
    for (const double rate : {1.01, 0.99, 1.0}) {
        SCOPED_TRACE(rate);
        TClockRig rig;
        rig.Timer->Start();
        // The clock starts counting at the first movement it sees, so this step is left out of the
        // measured span.
        rig.Step(rate);
        const double deviceStart = rig.DeviceMs;
        // 20 s: the device passes the two-second ring ten times.
        for (int i = 0; i < 2000; ++i)
            rig.Step(rate);
        const double device = rig.DeviceMs - deviceStart;
        // At 1 percent the device ends 200 ms away from the system's 20000, so a clock that
        // ignored the cursor would miss the 15 ms tolerance by far.
        EXPECT_NEAR(double(rig.Timer->GetTime()), device, 15.0);
    }
}

TEST(TimerChannel, AStalledCursorHoldsTheClockBackByOneMsAPoll)
{
    TClockRig rig;
    rig.Timer->Start();
    for (int i = 0; i < 100; ++i)
        rig.Step(1.0);
    const int32_t before = rig.Timer->GetTime();
    // The device stops for a second: the clock may lose at most 1 ms a poll
    // against the system timer, so it goes on, but slower.
    for (int i = 0; i < 100; ++i)
        rig.Step(0.0);
    const int32_t after = rig.Timer->GetTime();
    EXPECT_GT(after - before, 0);
    EXPECT_LT(after - before, 1000);
    // 100 polls may take off at most 100 ms, leaving 900 of the 1000; 2 ms more are allowed for
    // rounding.
    EXPECT_GE(after - before, 1000 - 100 - 2);
}

TEST(TimerChannel, StopKeepsTheDevicePositionAndStartContinuesFromIt)
{
    TClockRig rig;
    rig.Timer->Start();
    for (int i = 0; i < 300; ++i)
        rig.Step(1.0);
    const int32_t atStop = rig.Timer->GetDevicePosition();
    rig.Timer->Stop();
    EXPECT_FALSE(rig.Timer->IsRunning());
    EXPECT_EQ(rig.Timer->GetDevicePosition(), atStop);
    // Stop also rewinds the buffer, so the next start plays from offset 0.
    EXPECT_EQ(rig.Timer->Port->Cursor.load(), 0u);
    // Paused for five seconds of system time; the device starts again at 0.
    rig.Device.Clock += 5000;
    // The script has to be rewound by hand, since it answers from DeviceMs and knows nothing of
    // the stop.
    rig.DeviceMs = 0;
    rig.Timer->Start();
    // The kept position is not visible yet: until the cursor moves GetTime reads 0, and the first
    // step then brings it back. The 5000 ms of the pause must not appear in it.
    EXPECT_EQ(rig.Timer->GetTime(), 0);
    rig.Step(1.0);
    EXPECT_NEAR(double(rig.Timer->GetTime()), double(atStop), 2.0);
    for (int i = 0; i < 100; ++i)
        rig.Step(1.0);
    EXPECT_NEAR(double(rig.Timer->GetTime()), double(atStop) + 1000, 12.0);
}

TEST(TimerChannel, SetTimeMovesTheClock)
{
    TClockRig rig;
    rig.Timer->Start();
    rig.Step(1.0);
    rig.Timer->SetTime(7000);
    EXPECT_EQ(rig.Timer->GetTime(), 7000);
    // The new time is a base to count from: without a poll, 15 ms of system time give 7015.
    rig.Device.Clock += 15;
    EXPECT_EQ(rig.Timer->GetTime(), 7015);
}

TEST(TimerChannel, CallsAreLoggedWithTheirLinesAndALostBufferIsGivenUp)
{
    TLogCapture log;
    TClockRig rig;
    rig.Timer->Port->LostPlays = 2;
    rig.Timer->Start();
    for (int i = 0; i < 10; ++i)
        rig.Step(1.0);
    rig.Timer->Stop();
    // The lines are compared as text, so the numbers in brackets are part of what is expected. The
    // message narrows each line to char for printing, which is enough for ASCII.
    for (const char16_t* line :
         {u"-> FDirectSoundBuffer.Lock [TimerChannel, 137]", u"<- FDirectSoundBuffer.Unlock [TimerChannel, 145]",
          u"-> FDirectSoundBuffer.Play [TimerChannel, 177]", u"<- FDirectSoundBuffer.Play [TimerChannel, 179]",
          u"-> FDirectSoundBuffer.Restore [TimerChannel, 181]", u"<- FDirectSoundBuffer.Play [TimerChannel, 186]",
          u"-> FDirectSoundBuffer.GetCurrentPosition [TimerChannel, 230]",
          u"<- FDirectSoundBuffer.GetCurrentPosition [TimerChannel, 264]",
          u"-> FDirectSoundBuffer.Stop [TimerChannel, 326]",
          u"<- FDirectSoundBuffer.SetCurrentPosition [TimerChannel, 332]"})
        EXPECT_TRUE(log.Contains(line)) << std::string(line, line + std::char_traits<char16_t>::length(line));
    // Two lost plays need two restores, and the third play holds.
    EXPECT_EQ(rig.Timer->Port->Restores, 2);

    TClockRig lost;
    // More failures than the limit allows, so Start must come back by itself after
    // LostBufferMaxTries restores.
    lost.Timer->Port->LostPlays = 100000;
    lost.Timer->Start();
    EXPECT_EQ(lost.Timer->Port->Restores, LostBufferMaxTries);
    EXPECT_TRUE(log.Contains(u"given up"));
}

TEST(TimerChannel, NoBufferRaisesAfterItsLogLine)
{
    TLogCapture log;
    TFakeWaveOutDevice device;
    device.FailTimer = true;
    try {
        // Free is there for the case that no exception comes, so that the channel is not leaked
        // before the failure is reported.
        Free(device.CreateTimerChannel());
        ADD_FAILURE() << "no exception";
    } catch (const ESoundBufferNil& e) {
        EXPECT_EQ(e.Message(), "SoundBuffer = nil");
    }
    EXPECT_TRUE(log.Contains(u"!!! SoundBuffer = nil [TimerChannel, 133]"));
}

}  // namespace
