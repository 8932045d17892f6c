/*
 * Feeds a looping sound buffer from callbacks and turns its cursors into queue length and played
 * time. Play starts the refill thread once. On that thread StartPlayback fills the front of the
 * ring and starts the port; each Refill then serves a pending flush, writes on from FWriteMark and
 * notes the cursor. FQueueEnd is set before each callback, so GetQueuedBytes can answer from
 * inside it. Close must end the thread before the port and the locks are freed.
 */
#include "KivLib/Music/StreamingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuLog.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuTimeUtils.h"

TCreateWaveOutDeviceProc CreateWaveOutDeviceProc = nullptr;

TWaveOutClockProc WaveOutClock = GetMsecSinceStart;

// Each halving of the gain lowers the result by DeviceVolumePerOctave: 1.0 gives 0, 0.5 gives
// minus one step, 0.25 minus two. Zero, negative and NaN gains fail the test and keep the minimum.
int32_t GainToDeviceVolume(float gain)
{
    double v = DeviceVolumeMin;
    if (gain > 0)
        v = std::nearbyint(-DeviceVolumePerOctave * std::log2(1.0 / double(gain)));
    // Clamped while still a double, because a tiny gain could give a value outside int32_t.
    if (v < DeviceVolumeMin)
        return DeviceVolumeMin;
    if (v > DeviceVolumeMax)
        return DeviceVolumeMax;
    return int32_t(v);
}

float DeviceVolumeToGain(int32_t volume)
{
    if (volume == DeviceVolumeMax)
        return 1.0f;
    // The minimum maps to exact zero, where the formula would leave a small positive gain.
    if (volume == DeviceVolumeMin)
        return 0.0f;
    return float(std::exp2(double(volume) / DeviceVolumePerOctave));
}

// ---- TStreamingWaveOutBuffer ---------------------------------------------------

TStreamingWaveOutBuffer::TStreamingWaveOutBuffer(TWaveOutDevice* device, TSoundBufferPort* port, uint32_t size,
                                                 const TWaveFormatEx& format)
    : FDevice(device), FPort(port), FSize(size), FFormat(format)
{
    FPlayedLock = New<TSafeCriticalSection>();
    // Half a second of sound: at 176400 bytes per second a refill writes at most 88200 bytes.
    FRefillLimit = Align(format.nAvgBytesPerSec / 2);
    FLock = New<TCriticalSection>();
    FClosed = FPort == nullptr;
}

void TStreamingWaveOutBuffer::Close()
{
    if (FLock) {
        TScopedLock hold(FLock);
        // A repeated Close finds FClosed set and does not stop the port again.
        if (FPort && !FClosed.load())
            FPort->Stop();
        FClosed = true;
    }
    // Outside the lock: a refill that waits for it must be able to end.
    EndRefillThread();
}

void TStreamingWaveOutBuffer::Dispose()
{
    Close();
    Free(std::exchange(FPort, nullptr));
    Free(std::exchange(FLock, nullptr));
    Free(std::exchange(FPlayedLock, nullptr));
    TWaveOutBuffer::Dispose();
}

uint32_t TStreamingWaveOutBuffer::Align(uint32_t n) const
{
    // For 16 bits 88201 becomes 88200; with 8 bits n comes back as it is.
    const uint32_t sample = FFormat.wBitsPerSample / 8u;
    return sample > 1 ? n - n % sample : n;
}

float TStreamingWaveOutBuffer::GetVolume()
{
    // A negative value means that SetVolume was not called yet, so the port is asked.
    const float stored = FVolume.load();
    if (stored >= 0)
        return stored;
    int32_t v = DeviceVolumeMax;
    if (FClosed.load() || !FPort->GetVolume(v))
        return 1.0f;
    return DeviceVolumeToGain(v);
}

void TStreamingWaveOutBuffer::SetVolume(float volume)
{
    // Stored even on a closed buffer, and read back by GetVolume without the rounding of the
    // device scale.
    FVolume = volume;
    if (!FClosed.load())
        FPort->SetVolume(GainToDeviceVolume(volume));
}

void TStreamingWaveOutBuffer::Play()
{
    if (FClosed.load() || FStarted.exchange(true))
        return;
    StartRefillThread();
}

void TStreamingWaveOutBuffer::Flush()
{
    // The flag is set before the wake so that the woken Refill finds it. Several flushes before
    // one Refill merge into a single rewrite.
    FFlushPending = true;
    if (FStarted.load())
        WakeRefillThread();
}

uint32_t TStreamingWaveOutBuffer::GetPrebufferSize()
{
    // Widened to 64 bits because three times the size could overflow. A ring of 352800 bytes gives
    // 264600.
    return Align(uint32_t(uint64_t(FSize) * 3 / 4));
}

uint32_t TStreamingWaveOutBuffer::GetQueuedBytes()
{
    if (FClosed.load())
        return 0;
    uint32_t play = 0, write = 0;
    if (!FPort->GetCurrentPosition(play, write))
        return 0;
    const uint32_t end = FQueueEnd.load();
    // Distance around the ring: with a size of 352800, an end of 10000 and a play cursor of
    // 350000, 12800 bytes are queued. Equal positions count as a full ring.
    return end > play ? end - play : FSize + end - play;
}

uint32_t TStreamingWaveOutBuffer::GetPlayedTime()
{
    TScopedLock hold(FPlayedLock);
    uint32_t t = FWraps;
    // Adds the time since the last reading to the cursor in milliseconds: at 176400 bytes per
    // second a cursor of 88200 gives 88200 * 10 / 1764 = 500. The maximum keeps very low byte
    // rates from dividing by zero.
    if (FLastCursor >= 0)
        t += (WaveOutClock() - FLastCursorTime) +
             uint32_t(FLastCursor * 10 / std::max<uint32_t>(1, FFormat.nAvgBytesPerSec / 100));
    return t;
}

void TStreamingWaveOutBuffer::RunCallback(const TWaveOutCallback& callback, void* region, uint32_t bytes)
{
    if (!callback || bytes == 0)
        return;
    // Catching here lets the caller go on to unlock the region.
    try {
        callback(this, region, bytes);
    } catch (const std::exception& e) {
        std::memset(region, FFormat.wBitsPerSample == 8 ? 0x80 : 0, bytes);
        GetLog()->WriteLine(WaveOutCallbackFailedText + Utf8ToWide(e.what()));
    }
}

void TStreamingWaveOutBuffer::StartPlayback()
{
    // Held through the callback and the retries, so Close waits for both. A callback must not call
    // Close itself: it would wait for its own thread to end.
    TScopedLock hold(FLock);
    if (FClosed.load())
        return;
    const uint32_t p = GetPrebufferSize();
    FWriteMark = p;
    TSoundRegions r;
    if (FPort->Lock(0, p, r)) {
        FQueueEnd = 0;
        RunCallback(OnInitialFill, r.Data1, r.Bytes1);
        FPort->Unlock(r);
    }
    TSoundPlayResult result = FPort->Play();
    for (int32_t tries = 0; result == TSoundPlayResult::Lost; ++tries) {
        if (tries >= LostBufferMaxTries) {
            GetLog()->WriteLine(WaveOutPlayLostText);
            break;
        }
        FPort->Restore();
        SleepMs(LostBufferRetryMs);
        result = FPort->Play();
    }
}

void TStreamingWaveOutBuffer::RewriteQueued()
{
    uint32_t play = 0, write = 0;
    if (!FPort->GetCurrentPosition(play, write))
        return;
    // Dividing the rate first keeps the margin a whole number of frames: 44100 / 40 = 1102 frames,
    // 4408 bytes in 16-bit stereo.
    const uint32_t margin = (FFormat.nSamplesPerSec / FlushMarginDivisor) * (FFormat.wBitsPerSample / 8u) *
                            FFormat.nChannels;
    uint32_t start = write + margin;
    if (start >= FSize)
        start -= FSize;
    if (start == FWriteMark)
        return;
    // From the start up to FWriteMark, around the end if needed: start 340000, mark 20000 and size
    // 352800 give 32800 bytes. FWriteMark stays, since the queue is replaced and not lengthened.
    const uint32_t length = FWriteMark > start ? FWriteMark - start : FSize - (start - FWriteMark);
    TSoundRegions r;
    if (!FPort->Lock(start, length, r))
        return;
    // A rewrite reports the start of the region being replaced, so the callback learns how much
    // sound is heard before it. A refill reports the end instead.
    FQueueEnd = start;
    RunCallback(OnRewrite, r.Data1, r.Bytes1);
    if (r.Data2) {
        FQueueEnd = 0;
        RunCallback(OnRewrite, r.Data2, r.Bytes2);
    }
    FPort->Unlock(r);
}

void TStreamingWaveOutBuffer::UpdatePlayedTime()
{
    uint32_t play = 0, write = 0;
    if (!FPort->GetCurrentPosition(play, write))
        return;
    TScopedLock hold(FPlayedLock);
    FLastCursorTime = WaveOutClock();
    // A cursor lower than the last one has passed the end of the ring. This needs at least one
    // reading per lap.
    if (FLastCursor >= 0 && FLastCursor > int64_t(play))
        FWraps += WaveOutWrapMs;
    FLastCursor = play;
}

void TStreamingWaveOutBuffer::Refill()
{
    if (FClosed.load())
        return;
    TScopedLock hold(FLock);
    if (FClosed.load())
        return;
    // Before the refill, because the rewrite covers the sound up to the present FWriteMark.
    if (FFlushPending.exchange(false))
        RewriteQueued();
    uint32_t play = 0, write = 0;
    if (!FPort->GetCurrentPosition(play, write) || play == FWriteMark)
        return;
    // With size 352800, mark 264600 and play cursor 44100, 132300 bytes are free, and the limit
    // cuts that to 88200.
    const uint32_t free = FWriteMark > play ? FSize - (FWriteMark - play) : play - FWriteMark;
    const uint32_t length = Align(std::min(free, FRefillLimit));
    TSoundRegions r;
    if (length > 0 && FPort->Lock(FWriteMark, length, r)) {
        // May lie past FSize when the region wraps, and GetQueuedBytes still gets it right: mark
        // 300000, length 88200 and play cursor 100000 give 288200, the same as the wrapped end
        // 35400 gives below.
        FQueueEnd = FWriteMark + length;
        RunCallback(OnRefill, r.Data1, r.Bytes1);
        if (r.Data2) {
            // The end of what this refill queues, so that a pass ending in
            // the second region counts that region as still to be heard.
            FQueueEnd = r.Bytes2;
            RunCallback(OnRefill, r.Data2, r.Bytes2);
            FWriteMark = r.Bytes2;
        } else {
            FWriteMark += r.Bytes1;
            if (FWriteMark >= FSize)
                FWriteMark -= FSize;
        }
        FPort->Unlock(r);
    }
    UpdatePlayedTime();
}
