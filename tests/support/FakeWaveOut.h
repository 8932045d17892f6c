// The recording fake sound device of the tests: buffers whose play cursor
// moves only on a manual clock and that keep every byte that passed under
// it, so that passes, fades, the killer and channels are tested in host
// exactly.
//
// Advance(ms) moves the clock in steps of at most FakeRefillStepMs; at each
// step every started buffer's cursor moves by the frames of its rate that
// the step holds (the bytes passing it are recorded) and the buffer is
// refilled, as its refill thread would be. A buffer's StartPlayback runs at
// the first step (or Pump) after its Play. The clock's silent buffer is
// polled by hand (Poll) with a cursor the test sets or scripts.
//
// Threads: the test thread drives the clock; buffers are freed on the
// channel killer's thread. One mutex guards the list of live buffers and the
// records; a buffer leaves the list before it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/Music/StreamingBuffer.h"
#include "KivLib/Music/TimerChannel.h"
#include "KivLib/zuTimeUtils.h"

constexpr uint32_t FakeRefillStepMs = 10;

class TFakeWaveOutDevice;

class TFakeSoundPort : public TSoundBufferPort {
public:
    explicit TFakeSoundPort(uint32_t size) : Ring(size, 0) {}

    bool GetCurrentPosition(uint32_t& play, uint32_t& write) override
    {
        if (FailCursor)
            return false;
        play = CursorScript ? CursorScript() : Cursor.load();
        write = (play + WriteLead) % uint32_t(Ring.size());
        return true;
    }
    bool Lock(uint32_t offset, uint32_t bytes, TSoundRegions& r) override
    {
        const uint32_t size = uint32_t(Ring.size());
        if (FailLock || offset >= size || bytes > size)
            return false;
        r.Data1 = Ring.data() + offset;
        r.Bytes1 = std::min(bytes, size - offset);
        if (r.Bytes1 < bytes) {
            r.Data2 = Ring.data();
            r.Bytes2 = bytes - r.Bytes1;
        }
        ++Locks;
        return true;
    }
    void Unlock(const TSoundRegions&) override {}
    TSoundPlayResult Play() override
    {
        ++PlayCalls;
        if (LostPlays > 0) {
            --LostPlays;
            return TSoundPlayResult::Lost;
        }
        Playing = true;
        return TSoundPlayResult::Ok;
    }
    bool Restore() override
    {
        ++Restores;
        return true;
    }
    bool Stop() override
    {
        Playing = false;
        return true;
    }
    bool SetCurrentPosition(uint32_t offset) override
    {
        Cursor = offset;
        return true;
    }
    bool SetVolume(int32_t v) override
    {
        Volume = v;
        return true;
    }
    bool GetVolume(int32_t& v) override
    {
        v = Volume;
        return true;
    }

    // Moves the cursor by bytes, recording what passes while playing.
    void Move(uint32_t bytes, std::string* heard)
    {
        if (!Playing)
            return;
        const uint32_t size = uint32_t(Ring.size());
        uint32_t c = Cursor.load();
        for (uint32_t left = bytes; left > 0;) {
            const uint32_t n = std::min(left, size - c);
            if (heard)
                heard->append(reinterpret_cast<const char*>(Ring.data() + c), n);
            c = (c + n) % size;
            left -= n;
        }
        Cursor = c;
    }

    std::vector<uint8_t> Ring;
    std::atomic<uint32_t> Cursor{0};
    std::function<uint32_t()> CursorScript;
    uint32_t WriteLead = 0;
    std::atomic<bool> Playing{false};
    int32_t Volume = 0;
    int32_t LostPlays = 0;
    int32_t PlayCalls = 0;
    int32_t Restores = 0;
    int32_t Locks = 0;
    bool FailLock = false;
    bool FailCursor = false;
};

class TFakeWaveOutBuffer : public TStreamingWaveOutBuffer {
public:
    TFakeWaveOutBuffer(TFakeWaveOutDevice* device, TFakeSoundPort* port, uint32_t size, const TWaveFormatEx& f,
                       int32_t id);
    void Dispose() override;

    TFakeSoundPort* FakePort() const { return static_cast<TFakeSoundPort*>(Port()); }
    const int32_t Id;
    std::atomic<bool> StartPending{false};
    std::atomic<bool> Started{false};
    std::atomic<int32_t> Wakes{0};
    uint32_t StartClock = 0;
    uint64_t PlayedFrames = 0;

protected:
    void StartRefillThread() override { StartPending = true; }
    void WakeRefillThread() override { ++Wakes; }
    void EndRefillThread() override {}

private:
    TFakeWaveOutDevice* FFakeDevice;
};

class TFakeTimerChannel : public TPolledTimerChannel {
public:
    TFakeTimerChannel(TWaveOutDevice* device, TFakeSoundPort* port) : TPolledTimerChannel(device, port), Port(port)
    {
    }
    TFakeSoundPort* Port;

protected:
    void StartPollThread() override {}
    void StopPollThread() override {}
};

// The manual clock of the fake device, installed as WaveOutClock while a
// fake device lives.
inline std::atomic<uint32_t> FakeWaveOutClock{1000};
inline uint32_t ReadFakeWaveOutClock()
{
    return FakeWaveOutClock.load();
}

class TFakeWaveOutDevice : public TWaveOutDevice {
public:
    TFakeWaveOutDevice()
    {
        FakeWaveOutClock = 1000;
        WaveOutClock = ReadFakeWaveOutClock;
    }
    ~TFakeWaveOutDevice() { WaveOutClock = GetMsecSinceStart; }
    bool IsReady() override { return Ready; }
    TWaveOutBuffer* CreateBuffer(const TWaveFormatEx& format) override
    {
        std::lock_guard<std::mutex> hold(Guard);
        const uint32_t size = WaveOutBufferSeconds * format.nAvgBytesPerSec;
        const bool refused = RefuseFormat && RefuseFormat(format);
        auto* port = refused ? nullptr : New<TFakeSoundPort>(size);
        auto* b = New<TFakeWaveOutBuffer>(this, port, size, format, NextId++);
        Live.push_back(b);
        Heard[b->Id];
        Formats[b->Id] = format;
        return b;
    }
    TTimerChannel* CreateTimerChannel() override
    {
        if (FailTimer)
            return New<TFakeTimerChannel>(this, nullptr);
        return New<TFakeTimerChannel>(this, New<TFakeSoundPort>(TimerBufferBytes));
    }

    // Runs pending starts and wakes without moving the clock.
    void Pump()
    {
        std::lock_guard<std::mutex> hold(Guard);
        for (TFakeWaveOutBuffer* b : Live)
            Service(b, false);
    }
    void Advance(uint32_t ms)
    {
        while (ms > 0) {
            const uint32_t step = std::min(ms, FakeRefillStepMs);
            ms -= step;
            std::lock_guard<std::mutex> hold(Guard);
            Clock += step;
            for (TFakeWaveOutBuffer* b : Live) {
                Service(b, true);
            }
        }
    }
    // What buffer id played, byte for byte.
    std::string HeardBy(int32_t id)
    {
        std::lock_guard<std::mutex> hold(Guard);
        return Heard[id];
    }
    // The sum of every 16-bit buffer's samples, by the clock.
    std::vector<int32_t> MixOf16()
    {
        std::lock_guard<std::mutex> hold(Guard);
        return Mix;
    }
    int32_t LiveCount()
    {
        std::lock_guard<std::mutex> hold(Guard);
        return int32_t(Live.size());
    }
    TFakeWaveOutBuffer* LastBuffer()
    {
        std::lock_guard<std::mutex> hold(Guard);
        return Live.empty() ? nullptr : Live.back();
    }
    int32_t LastId()
    {
        std::lock_guard<std::mutex> hold(Guard);
        return NextId - 1;
    }
    void Forget(TFakeWaveOutBuffer* b)
    {
        std::lock_guard<std::mutex> hold(Guard);
        std::erase(Live, b);
    }

    bool Ready = true;
    bool FailTimer = false;
    std::function<bool(const TWaveFormatEx&)> RefuseFormat;
    std::atomic<uint32_t>& Clock = FakeWaveOutClock;

private:
    void Service(TFakeWaveOutBuffer* b, bool moved)
    {
        if (!b->IsOpen())
            return;
        if (b->StartPending.exchange(false)) {
            b->StartPlayback();
            b->Started = true;
            b->StartClock = Clock.load() - (moved ? FakeRefillStepMs : 0);
            b->PlayedFrames = 0;
        }
        if (!b->Started.load())
            return;
        if (moved) {
            const TWaveFormatEx f = b->Format();
            const uint64_t target = uint64_t(Clock.load() - b->StartClock) * f.nSamplesPerSec / 1000;
            const uint32_t frames = uint32_t(target - b->PlayedFrames);
            b->PlayedFrames = target;
            std::string& heard = Heard[b->Id];
            const size_t before = heard.size();
            b->FakePort()->Move(frames * f.nBlockAlign, &heard);
            if (f.wBitsPerSample == 16 && f.nChannels == 2) {
                const size_t firstFrame = size_t(b->StartClock) * f.nSamplesPerSec / 1000 + (before / 4);
                const size_t n = (heard.size() - before) / 4;
                const size_t at = firstFrame * 2;
                if (Mix.size() < at + 2 * n)
                    Mix.resize(at + 2 * n, 0);
                for (size_t i = 0; i < 2 * n; ++i) {
                    int16_t s;
                    std::memcpy(&s, heard.data() + before + 2 * i, 2);
                    Mix[at + i] += s;
                }
            }
        }
        b->Refill();
    }

    std::mutex Guard;
    std::vector<TFakeWaveOutBuffer*> Live;
    std::map<int32_t, std::string> Heard;
    std::map<int32_t, TWaveFormatEx> Formats;
    std::vector<int32_t> Mix;
    int32_t NextId = 1;
};

inline TFakeWaveOutBuffer::TFakeWaveOutBuffer(TFakeWaveOutDevice* device, TFakeSoundPort* port, uint32_t size,
                                              const TWaveFormatEx& f, int32_t id)
    : TStreamingWaveOutBuffer(device, port, size, f), Id(id), FFakeDevice(device)
{
}

inline void TFakeWaveOutBuffer::Dispose()
{
    FFakeDevice->Forget(this);
    TStreamingWaveOutBuffer::Dispose();
}
