// The streaming output buffer of one channel pass over the port of a looping
// secondary buffer of two seconds: 1.5 s written before playing starts, at
// most half a second written on each refill, the queued sound beyond 25 ms
// after the write cursor rewritten on a flush, and the played time counted
// over wraps of the ring.
//
// The refill thread is the descendant's (the Windows build's TDSEventThread;
// the tests' fake device runs StartPlayback and Refill on its manual clock):
// StartRefillThread must run StartPlayback once on it and then Refill on
// every wake and at least every 100 ms; EndRefillThread must return only
// once that thread has ended.
//
// Locking: the buffer's lock guards StartPlayback, every refill and the
// callbacks they run against the end of the buffer; both do nothing once the
// buffer is closed. The end closes the buffer under that lock and then waits
// for the refill thread outside it, so that a refill waiting for the lock
// can finish. The played-time lock guards the wraps and the last cursor
// between the refill thread and readers of GetPlayedTime. Play, Flush,
// GetQueuedBytes, the volume calls and GetPlayedTime come from the threads
// that drive the channel.
//
// A callback that raises ends the fill it was asked for: its region is
// silenced and the failure logged; the thread goes on.
#pragma once

#include <atomic>
#include <cstdint>

#include "KivLib/Music/WaveOut.h"
#include "KivLib/SysLock.h"

// Buffers hold two seconds of their format.
constexpr uint32_t WaveOutBufferSeconds = 2;
// The flush rewrites from this long after the write cursor on: rate / 40.
constexpr uint32_t FlushMarginDivisor = 40;
// Milliseconds added to the played time for each completed pass over the
// ring.
constexpr uint32_t WaveOutWrapMs = 2000;

constexpr const char16_t* WaveOutCallbackFailedText = u"!!! WaveOut buffer callback failed: ";
constexpr const char16_t* WaveOutPlayLostText = u"!!! WaveOut buffer lost, play given up";

class TStreamingWaveOutBuffer : public TWaveOutBuffer {
public:
    // The port may be nil (the device refused the buffer): the buffer then
    // stays closed. Takes the port.
    TStreamingWaveOutBuffer(TWaveOutDevice* device, TSoundBufferPort* port, uint32_t size,
                            const TWaveFormatEx& format);
    // Closes, ends the refill thread, then frees the port. Descendants call
    // Close first themselves when their thread must end before their own
    // teardown.
    void Dispose() override;

    float GetVolume() override;
    void SetVolume(float volume) override;
    void Play() override;
    void Flush() override;
    uint32_t GetPrebufferSize() override;
    uint32_t GetQueuedBytes() override;
    uint32_t GetPlayedTime() override;
    bool IsOpen() override { return !FClosed.load(); }

    // The first thing on the refill thread: the initial fill, then playing.
    void StartPlayback();
    // One refill: the pending flush, the space freed behind the play cursor,
    // the played time.
    void Refill();

    // n taken down to a multiple of one channel's sample.
    uint32_t Align(uint32_t n) const;
    uint32_t Size() const { return FSize; }
    uint32_t RefillLimit() const { return FRefillLimit; }
    const TWaveFormatEx& Format() const { return FFormat; }
    TWaveOutDevice* Device() const { return FDevice; }

protected:
    virtual void StartRefillThread() = 0;
    virtual void WakeRefillThread() = 0;
    // Returns once the refill thread has ended (or there was none).
    virtual void EndRefillThread() = 0;
    // Closes under the lock and ends the refill thread; safe to repeat.
    void Close();

    TSoundBufferPort* Port() const { return FPort; }

private:
    // Runs a callback; an exception silences the region and is logged.
    void RunCallback(const TWaveOutCallback& callback, void* region, uint32_t bytes);
    void RewriteQueued();
    void UpdatePlayedTime();

    std::atomic<float> FVolume{-1.0f};  // -1: never set
    TWaveOutDevice* FDevice;
    TSoundBufferPort* FPort;
    uint32_t FSize;
    TWaveFormatEx FFormat;
    TCriticalSection* FLock = nullptr;
    std::atomic<bool> FClosed{true};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFlushPending{false};
    uint32_t FWriteMark = 0;
    uint32_t FRefillLimit = 0;
    TSafeCriticalSection* FPlayedLock = nullptr;
    uint32_t FWraps = 0;
    int64_t FLastCursor = -1;
    uint32_t FLastCursorTime = 0;
    std::atomic<uint32_t> FQueueEnd{0};
};
