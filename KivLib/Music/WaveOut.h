// The sound device as the channels see it: the device (TWaveOutDevice), the
// streaming output buffer of one channel pass (TWaveOutBuffer) and the
// playback clock (TTimerChannel), all abstract; and the port
// (TSoundBufferPort), the few calls of one looping secondary buffer that the
// portable buffer and clock logic (StreamingBuffer, TimerChannel) make. The
// Windows build puts DirectSound behind them (Win32/winMusicClasses); the
// tests put a recording fake with a manual clock there.
//
// Ownership: the caller owns what CreateBuffer and CreateTimerChannel give;
// a buffer and a clock must be freed before their device. A buffer owns its
// port.
// Threads: a device is made on the thread that makes the music player; its
// buffers and clock are used from the threads described in StreamingBuffer
// and TimerChannel. WaveOutClock may be called from any thread.
#pragma once

#include <cstdint>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/zuTypes.h"

class TWaveOutBuffer;

// One callback of a buffer: a method (code and data) that fills or rewrites
// a region of the buffer. Called on the buffer's refill thread, under its
// lock.
struct TWaveOutCallback {
    void (*Code)(void* data, TWaveOutBuffer* buffer, void* region, uint32_t bytes) = nullptr;
    void* Data = nullptr;

    explicit operator bool() const { return Code != nullptr; }
    void operator()(TWaveOutBuffer* buffer, void* region, uint32_t bytes) const { Code(Data, buffer, region, bytes); }
};

template <auto Method, class C>
void CallWaveOutMethod(void* self, TWaveOutBuffer* buffer, void* region, uint32_t bytes)
{
    (static_cast<C*>(self)->*Method)(buffer, region, bytes);
}
template <auto Method, class C>
TWaveOutCallback WaveOutCallbackOf(C* self)
{
    return {&CallWaveOutMethod<Method, C>, self};
}

// A streaming buffer of one pass: looping, filled ahead of the play cursor
// by its refill thread through the three callbacks.
class TWaveOutBuffer : public TCommonObject {
public:
    // Linear gain 0..1 (read back from the device when never set).
    virtual float GetVolume() = 0;
    virtual void SetVolume(float volume) = 0;
    // Starts the refill thread: the initial fill, then playing.
    virtual void Play() = 0;
    // Has the sound already queued beyond a short safety margin rewritten
    // (through the rewrite callback) on the refill thread's next wake.
    virtual void Flush() = 0;
    // The bytes written before playing starts.
    virtual uint32_t GetPrebufferSize() = 0;
    // The bytes written but not yet played.
    virtual uint32_t GetQueuedBytes() = 0;
    // The ms played since Play, extrapolated between cursor readings.
    virtual uint32_t GetPlayedTime() = 0;
    // False when the device refused the buffer: such a buffer has nothing to
    // play, lock or query, and the pass that asked for it fails.
    virtual bool IsOpen() = 0;

    TWaveOutCallback OnInitialFill;
    TWaveOutCallback OnRewrite;
    TWaveOutCallback OnRefill;
};

// The playback clock of the whole show.
class TTimerChannel : public TCommonObject {
public:
    virtual int32_t GetTime() = 0;
    virtual void SetTime(int32_t ms) = 0;
    virtual bool IsRunning() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class TWaveOutDevice : public TCommonObject {
public:
    virtual bool IsReady() = 0;
    // A buffer of two seconds in the format; check IsOpen.
    virtual TWaveOutBuffer* CreateBuffer(const TWaveFormatEx& format) = 0;
    // Raises when the clock's silent buffer cannot be made.
    virtual TTimerChannel* CreateTimerChannel() = 0;
};

// The millisecond clock of the buffers, the playback clock and the passes:
// GetMsecSinceStart, unless a test's fake device sets a manual clock for its
// life. A plain function, so that a pass left behind by its channel never
// reaches into a device that has gone.
using TWaveOutClockProc = uint32_t (*)();
extern TWaveOutClockProc WaveOutClock;

using TCreateWaveOutDeviceProc = TWaveOutDevice* (*)();
// Set by the Windows build's start-up to the DirectSound device; nil in the
// host build until a test sets it.
extern TCreateWaveOutDeviceProc CreateWaveOutDeviceProc;

// ---- the port of one secondary buffer ----------------------------------------------

// The one or two regions a lock of a span of the ring gives.
struct TSoundRegions {
    void* Data1 = nullptr;
    uint32_t Bytes1 = 0;
    void* Data2 = nullptr;
    uint32_t Bytes2 = 0;
};

enum class TSoundPlayResult { Ok, Lost, Failed };

// The calls of one looping secondary buffer. Every call answers false (or
// Failed) on a failure of the device; nothing raises.
class TSoundBufferPort : public TCommonObject {
public:
    virtual bool GetCurrentPosition(uint32_t& play, uint32_t& write) = 0;
    virtual bool Lock(uint32_t offset, uint32_t bytes, TSoundRegions& regions) = 0;
    virtual void Unlock(const TSoundRegions& regions) = 0;
    // Plays looping.
    virtual TSoundPlayResult Play() = 0;
    virtual bool Restore() = 0;
    virtual bool Stop() = 0;
    virtual bool SetCurrentPosition(uint32_t offset) = 0;
    // Hundredths of a decibel, -10000..0.
    virtual bool SetVolume(int32_t volume) = 0;
    virtual bool GetVolume(int32_t& volume) = 0;
};

// A lost buffer is restored and played again every LostBufferRetryMs, at
// most LostBufferMaxTries times; then the play is given up and logged.
constexpr uint32_t LostBufferRetryMs = 10;
constexpr int32_t LostBufferMaxTries = 100;

// ---- the volume curve --------------------------------------------------------------

// Hundredths of a decibel of the device's volume range.
constexpr int32_t DeviceVolumeMin = -10000;
constexpr int32_t DeviceVolumeMax = 0;
// -6 dB (600 hundredths) per halving of the gain.
constexpr double DeviceVolumePerOctave = 600.0;

// The nearest integer to -600 x log2(1 / x) for x > 0, else -10000; limited
// to -10000..0 (no gain above the recorded level).
int32_t GainToDeviceVolume(float gain);
// 0 -> 1.0, -10000 -> 0.0, else 2^(v / 600).
float DeviceVolumeToGain(int32_t volume);
