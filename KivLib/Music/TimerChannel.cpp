/*
 * Keeps a millisecond clock in step with the cursor of a silent looping buffer. Start plays the
 * buffer and leaves FWaiting set, so GetTime answers 0 until a poll sees the cursor move; that
 * poll sets FClockBase from the kept time. Later polls shift the base by at most 1 ms towards the
 * device position. Stop keeps the position reached, from which the next Start goes on. The poll
 * thread uses the port and FLock, so it has to end before either is freed.
 */
#include "KivLib/Music/TimerChannel.h"

#include <cstring>
#include <string>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuTimeUtils.h"

namespace {

constexpr const char16_t* TimerThreadStuckText = u"Assertion failure [winTimerChannel]: poll thread did not end";
constexpr const char16_t* TimerPlayLostText = u"!!! FDirectSoundBuffer.Play: buffer lost, given up [TimerChannel]";

}  // namespace

void LogSoundCall(std::u16string_view arrow, std::u16string_view call, std::u16string_view unit, int32_t line)
{
    std::u16string text(arrow);
    text += call;
    text += u" [";
    text += unit;
    text += u", ";
    text += Utf8ToWide(std::to_string(line));
    text += u"]";
    GetLog()->WriteLine(text);
}

// Polls every TimerPollMs until its stop event is signalled.
class TTimerPollThread : public TThread {
public:
    explicit TTimerPollThread(TPolledTimerChannel* timer) : FTimer(timer) { FStop = New<TEvent>(); }
    void Dispose() override
    {
        // The thread waits on FStop, so it must have ended before the event is freed.
        EndThread();
        Free(std::exchange(FStop, nullptr));
        TThread::Dispose();
    }
    void Execute() override
    {
        // The wait is both the pause between polls and the way to stop early. The first poll comes
        // one pause after the start.
        while (!Terminated() && !FStop->WaitFor(TimerPollMs))
            FTimer->Poll();
    }
    void Terminate() override
    {
        // The flag is set before the event, so the loop sees it however the wait ends.
        TThread::Terminate();
        if (FStop)
            FStop->SetEvent();
    }

private:
    TPolledTimerChannel* FTimer;
    TEvent* FStop = nullptr;
};

TPolledTimerChannel::TPolledTimerChannel(TWaveOutDevice* device, TSoundBufferPort* port)
    : FDevice(device), FPort(port)
{
    FLock = New<TCriticalSection>();
    FClockBase = WaveOutClock();
    if (!FPort) {
        GetLog()->WriteLine(u"!!! SoundBuffer = nil [TimerChannel, 133]");
        // Freed by hand: a constructor that throws gets no destructor call, and the raw pointer
        // would leak.
        Free(std::exchange(FLock, nullptr));
        throw ESoundBufferNil(SoundBufferNilText);
    }
    TSoundRegions r;
    LogBefore(u"FDirectSoundBuffer.Lock", LogUnitTimerChannel, 137);
    const bool locked = FPort->Lock(0, FSize, r);
    LogAfter(u"FDirectSoundBuffer.Lock", LogUnitTimerChannel, 139);
    // Both regions are zeroed so the loop plays silence; its cursor is what counts.
    if (locked) {
        std::memset(r.Data1, 0, r.Bytes1);
        if (r.Data2)
            std::memset(r.Data2, 0, r.Bytes2);
        LogBefore(u"FDirectSoundBuffer.Unlock", LogUnitTimerChannel, 143);
        FPort->Unlock(r);
        LogAfter(u"FDirectSoundBuffer.Unlock", LogUnitTimerChannel, 145);
    }
}

void TPolledTimerChannel::Dispose()
{
    // The port is stopped first, but freed only after the poll thread has ended, since Poll reads
    // the cursor through it.
    if (FPort) {
        LogBefore(u"FDirectSoundBuffer.Stop", LogUnitTimerChannel, 153);
        FPort->Stop();
        LogAfter(u"FDirectSoundBuffer.Stop", LogUnitTimerChannel, 155);
    }
    StopPollThread();
    if (FPort) {
        LogBefore(u"FDirectSoundBuffer := nil", LogUnitTimerChannel, 161);
        Free(std::exchange(FPort, nullptr));
        LogAfter(u"FDirectSoundBuffer := nil", LogUnitTimerChannel, 163);
    }
    Free(std::exchange(FLock, nullptr));
    TTimerChannel::Dispose();
}

int32_t TPolledTimerChannel::GetTime()
{
    if (FWaiting.load())
        return 0;
    // The unsigned difference stays right when the millisecond clock wraps past its maximum.
    return int32_t(WaveOutClock() - FClockBase.load());
}

void TPolledTimerChannel::SetTime(int32_t ms)
{
    TScopedLock hold(FLock);
    // FWraps takes the set time as well as the laps, so the device position counts on from it.
    // With the clock at 50000, setting 3000 puts the base at 47000, and GetTime gives 3000.
    FWraps = ms;
    FKeptTime = ms;
    FClockBase = WaveOutClock() - uint32_t(ms);
}

void TPolledTimerChannel::Start()
{
    if (!FPort)
        return;
    FRunning = true;
    LogBefore(u"FDirectSoundBuffer.Play", LogUnitTimerChannel, 177);
    // After a lost buffer, Restore and a pause come before each new try. Once the tries run out
    // the loss is logged, and the rest of Start still runs.
    TSoundPlayResult result = FPort->Play();
    for (int32_t tries = 0; result == TSoundPlayResult::Lost; ++tries) {
        LogAfter(u"FDirectSoundBuffer.Play", LogUnitTimerChannel, 179);
        if (tries >= LostBufferMaxTries) {
            GetLog()->WriteLine(TimerPlayLostText);
            break;
        }
        LogBefore(u"FDirectSoundBuffer.Restore", LogUnitTimerChannel, 181);
        FPort->Restore();
        LogAfter(u"FDirectSoundBuffer.Restore", LogUnitTimerChannel, 183);
        SleepMs(LostBufferRetryMs);
        result = FPort->Play();
    }
    LogAfter(u"FDirectSoundBuffer.Play", LogUnitTimerChannel, 186);
    {
        TScopedLock hold(FLock);
        FPollCount = 0;
    }
    // With FWaiting off, this single Poll steers and counts but reads no cursor, as the count was
    // just reset. FWaiting goes back on before the thread starts, so the thread's polls look for
    // the first cursor movement.
    FWaiting = false;
    SetTime(FKeptTime);
    Poll();
    FWaiting = true;
    StartPollThread();
}

void TPolledTimerChannel::Stop()
{
    if (!FPort)
        return;
    // Taken while FRunning is still set; afterwards GetDevicePosition would return the old kept
    // time.
    const int32_t kept = GetDevicePosition();
    {
        TScopedLock hold(FLock);
        FKeptTime = kept;
    }
    FRunning = false;
    // Done without the lock: a Poll in progress needs it to finish, and holding it here would run
    // the wait into its timeout.
    StopPollThread();
    TScopedLock hold(FLock);
    LogBefore(u"FDirectSoundBuffer.Stop", LogUnitTimerChannel, 326);
    FPort->Stop();
    LogAfter(u"FDirectSoundBuffer.Stop", LogUnitTimerChannel, 328);
    LogBefore(u"FDirectSoundBuffer.SetCurrentPosition", LogUnitTimerChannel, 330);
    FPort->SetCurrentPosition(0);
    LogAfter(u"FDirectSoundBuffer.SetCurrentPosition", LogUnitTimerChannel, 332);
    // No reading yet: the jump back to 0 must not count as a lap, and the position is FWraps alone
    // until the next reading.
    FLastCursor = -1;
}

bool TPolledTimerChannel::ReadCursor(uint32_t& cursor, int32_t before, int32_t after)
{
    uint32_t write = 0;
    LogBefore(u"FDirectSoundBuffer.GetCurrentPosition", LogUnitTimerChannel, before);
    const bool ok = FPort->GetCurrentPosition(cursor, write);
    LogAfter(u"FDirectSoundBuffer.GetCurrentPosition", LogUnitTimerChannel, after);
    return ok;
}

// The caller holds FLock. The default format plays 176.4 bytes per millisecond, so a cursor of
// 88200 becomes 88200 * 10 / 1764 = 500 ms.
int32_t TPolledTimerChannel::DevicePositionLocked()
{
    int32_t position = FWraps;
    if (FLastCursor >= 0)
        position += int32_t(WaveOutClock() - FLastCursorTime) + int32_t(FLastCursor * 10 / 1764);
    return position;
}

int32_t TPolledTimerChannel::GetDevicePosition()
{
    if (!FPort)
        return 0;
    TScopedLock hold(FLock);
    if (!FRunning.load())
        return FKeptTime;
    return DevicePositionLocked();
}

void TPolledTimerChannel::Poll()
{
    if (!FPort)
        return;
    TScopedLock hold(FLock);
    if (FWaiting.load()) {
        uint32_t cursor = 0;
        // A cursor of 0 means that the device has not begun to move, so the clock keeps waiting.
        if (!ReadCursor(cursor, 230, 232) || cursor == 0)
            return;
        FLastCursor = cursor;
        FLastCursorTime = WaveOutClock();
        // The clock starts from the kept time at this moment.
        FClockBase = WaveOutClock() - uint32_t(FKeptTime);
        // What the device had already played at this first reading: a cursor of 3528 gives 20 ms.
        // Subtracting it below makes device and clock start level.
        FOffset = (FRunning.load() ? DevicePositionLocked() : FKeptTime) - FKeptTime;
        // Cleared after the base is set, so that GetTime cannot answer from the old base.
        FWaiting = false;
    }
    const int32_t d = (FRunning.load() ? DevicePositionLocked() : FKeptTime) - FOffset;
    const int32_t c = GetTime();
    // A lower base makes GetTime larger. Steps of 1 ms avoid visible jumps: a lag of 30 ms is gone
    // after about 30 polls.
    if (d > c)
        FClockBase -= 1;
    else if (c > d)
        FClockBase += 1;
    // About every 100 ms, far more often than the two-second lap, so a wrap shows as a cursor
    // lower than the last.
    if (++FPollCount >= TimerCursorPolls) {
        FPollCount = 0;
        uint32_t cursor = 0;
        if (ReadCursor(cursor, 262, 264)) {
            FLastCursorTime = WaveOutClock();
            if (FLastCursor >= 0 && FLastCursor > int64_t(cursor))
                FWraps += TimerWrapMs;
            FLastCursor = cursor;
        }
    }
}

void TPolledTimerChannel::StartPollThread()
{
    if (FThread)
        return;
    FThread = New<TTimerPollThread>(this);
    FThread->Start();
}

void TPolledTimerChannel::StopPollThread()
{
    // Cleared first, so a second call returns at once and a later Start makes a new thread.
    TTimerPollThread* thread = std::exchange(FThread, nullptr);
    if (!thread)
        return;
    thread->Terminate();
    // A thread that misses the time limit is killed, so that Stop and Dispose do not hang on it.
    if (!thread->WaitFor(TimerThreadEndWaitMs)) {
        GetLog()->WriteLine(TimerThreadStuckText);
        thread->Kill();
    }
    Free(thread);
}
