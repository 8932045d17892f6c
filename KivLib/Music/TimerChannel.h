// The playback clock of the show: a silent looping buffer of two seconds in
// the default sound format whose play cursor is polled every 10 ms. The
// clock runs on the device's millisecond clock and is steered by 1 ms per
// poll towards the position of the device, so that pictures follow the
// sound card rather than the processor's clock. Only every tenth poll reads
// the cursor; between readings the device position is extrapolated.
//
// Threads: GetTime may be called from any thread and takes no lock (the
// clock base is an atomic). Start, Stop and SetTime come from the music
// player's thread; the poll thread runs Poll. The lock guards the cursor,
// the wraps and the steering between them.
//
// Every call of the silent buffer is written to the global log before and
// after ("-> call [TimerChannel, line]", "<- ..."); the line numbers belong
// to the texts.
//
// Raises: ESoundBufferNil ("SoundBuffer = nil") from the construction when
// there is no buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "KivLib/Music/WaveOut.h"
#include "KivLib/SysLock.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuThreads2.h"

KIV_DECLARE_EXCEPTION(ESoundBufferNil, Exception);

constexpr const char* SoundBufferNilText = "SoundBuffer = nil";
constexpr uint32_t TimerPollMs = 10;
// Every this many polls the cursor is read.
constexpr int32_t TimerCursorPolls = 10;
constexpr uint32_t TimerThreadEndWaitMs = 1000;
// The clock's buffer: two seconds of the default sound format.
constexpr uint32_t TimerBufferBytes = 2 * 176400;
constexpr uint32_t TimerWrapMs = 2000;

// The unit names and lines of the log texts around sound calls.
constexpr const char16_t* LogUnitTimerChannel = u"TimerChannel";
constexpr const char16_t* LogUnitMusicClasses = u"MusicClasses";
// "-> " or "<- " + call + " [" + unit + ", " + line + "]".
void LogSoundCall(std::u16string_view arrow, std::u16string_view call, std::u16string_view unit, int32_t line);
inline void LogBefore(std::u16string_view call, std::u16string_view unit, int32_t line)
{
    LogSoundCall(u"-> ", call, unit, line);
}
inline void LogAfter(std::u16string_view call, std::u16string_view unit, int32_t line)
{
    LogSoundCall(u"<- ", call, unit, line);
}

class TTimerPollThread;

class TPolledTimerChannel : public TTimerChannel {
public:
    // Takes the port; a nil port raises ESoundBufferNil after logging it.
    TPolledTimerChannel(TWaveOutDevice* device, TSoundBufferPort* port);
    void Dispose() override;

    int32_t GetTime() override;
    void SetTime(int32_t ms) override;
    bool IsRunning() override { return FRunning.load(); }
    void Start() override;
    void Stop() override;

    // One poll (the poll thread's work).
    void Poll();
    // The cursor in ms, extrapolated since its reading, plus the wraps; the
    // kept time while stopped.
    int32_t GetDevicePosition();

protected:
    // The poll thread: runs Poll every TimerPollMs until stopped. Tests
    // replace them to poll by hand.
    virtual void StartPollThread();
    virtual void StopPollThread();

private:
    bool ReadCursor(uint32_t& cursor, int32_t before, int32_t after);
    int32_t DevicePositionLocked();

    TWaveOutDevice* FDevice;
    TSoundBufferPort* FPort;
    uint32_t FSize = TimerBufferBytes;
    uint32_t FLastCursorTime = 0;
    int64_t FLastCursor = -1;
    TCriticalSection* FLock = nullptr;
    int32_t FWraps = 0;
    TTimerPollThread* FThread = nullptr;
    int32_t FPollCount = 0;
    std::atomic<bool> FRunning{false};
    int32_t FKeptTime = 0;
    std::atomic<uint32_t> FClockBase{0};
    int32_t FOffset = 0;
    std::atomic<bool> FWaiting{true};
};
