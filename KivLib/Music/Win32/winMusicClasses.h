// The sound device of the Windows build: DirectSound.
//
// TwinWaveOutDevice opens DirectSound once per music player ("DirectSoundCreate8",
// else "DirectSoundCreate", both looked up in dsound.dll of the system
// folder) with the priority cooperative level on the one hidden window.
// TwinWaveOutBuffer is the streaming buffer of a pass on a looping
// secondary buffer, refilled by its own TDSEventThread; TwinTimerChannel is
// the playback clock on a silent looping buffer, polled by its own thread.
// The logic of both is portable (StreamingBuffer, TimerChannel); here are
// DirectSound's calls behind their port.
//
// Every DirectSound call of the device and of the clock is written to the
// global log before and after, with the tabled units and lines; the calls of
// the pass buffers are not logged.
//
// Threads: the device is made on the thread that makes the player (COM is
// initialised there); buffers on the threads that create passes, refilled
// on their own threads; the clock is made by the first caller of the
// player's GetTime.
// Raises: EWaveOutDevice ("WaveOutDevice is not TwinWaveOutDevice") for a
// buffer or clock asked of another device; ESoundBufferNil from the clock
// when DirectSound gave no buffer.
#pragma once

#include <windows.h>

#include <dsound.h>

#include <atomic>

#include "KivLib/Music/StreamingBuffer.h"
#include "KivLib/Music/TimerChannel.h"
#include "KivLib/zuExceptions.h"

KIV_DECLARE_EXCEPTION(EWaveOutDevice, Exception);

constexpr const char* WaveOutDeviceMismatchText = "WaveOutDevice is not TwinWaveOutDevice";
// DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE.
constexpr DWORD WaveOutBufferFlags =
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
static_assert(WaveOutBufferFlags == 0x18088);
// The clock's silent buffer needs no volume.
constexpr DWORD TimerBufferFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_LOCSOFTWARE;
static_assert(TimerBufferFlags == 0x18008);
constexpr DWORD DirectSoundCooperativeLevel = DSSCL_PRIORITY;
static_assert(DirectSoundCooperativeLevel == 2);
constexpr uint32_t RefillWakeMs = 100;
constexpr uint32_t RefillThreadEndWaitMs = 1000;

class TwinWaveOutDevice : public TWaveOutDevice {
public:
    TwinWaveOutDevice();
    void Dispose() override;

    bool IsReady() override { return FReady; }
    TWaveOutBuffer* CreateBuffer(const TWaveFormatEx& format) override;
    TTimerChannel* CreateTimerChannel() override;

    // Nil when DirectSound could not be opened.
    IDirectSound* DirectSound() const { return FDirectSound; }

private:
    IDirectSound* FDirectSound = nullptr;
    bool FReady = false;
};

// The refill thread of one buffer: the start callback once, then the refill
// callback on every wake and at least every RefillWakeMs, until stopped.
class TDSEventThread : public TCommonObject {
public:
    using TCallback = void (*)(void* data);
    TDSEventThread(TCallback start, TCallback refill, void* data);
    // Stops and waits up to RefillThreadEndWaitMs; a thread that does not end
    // is reported and terminated; destruction goes on.
    void Dispose() override;

    void Resume();
    void Wake();

private:
    static DWORD WINAPI Run(void* self);

    HANDLE FThread = nullptr;
    DWORD FThreadId = 0;
    TCallback FStart;
    TCallback FRefill;
    void* FData;
    HANDLE FStop = nullptr;
    HANDLE FWake = nullptr;
    std::atomic<bool> FEntered{false};
};

class TwinWaveOutBuffer : public TStreamingWaveOutBuffer {
public:
    // Raises EWaveOutDevice for another kind of device; a buffer DirectSound
    // refuses stays closed.
    TwinWaveOutBuffer(TWaveOutDevice* device, uint32_t size, const TWaveFormatEx& format);
    void Dispose() override;

protected:
    void StartRefillThread() override;
    void WakeRefillThread() override;
    void EndRefillThread() override;

private:
    TDSEventThread* FThread = nullptr;
};

class TwinTimerChannel : public TPolledTimerChannel {
public:
    explicit TwinTimerChannel(TWaveOutDevice* device);
};

// The device of the Windows build; CreateWaveOutDeviceProc at start-up.
TWaveOutDevice* CreateWaveOutDevice();
