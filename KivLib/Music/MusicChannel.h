// One pass of a channel: one decoding pass of the sound, from a start
// position on, into a streaming output buffer of its own, with its own
// fade-in and fade-out. A new pass starts (after a seek, or when play
// resumes) while the previous one still fades out.
//
// Ownership: the pass owns its buffer, its converter and its prebuffer, and
// its stream (closed through the close handler it was given). It is freed
// only on the channel killer's thread (a refill thread cannot free the
// buffer that runs it), after Finish handed it over and its queued sound has
// been heard.
//
// Threads: Open, SetPosition, Play, Stop, GetPosition and SetVolume come
// from the thread that drives the channel, under the channel's lock; the
// three callbacks run on the buffer's refill thread under the buffer's lock;
// IsDone runs on the killer's thread. What Stop hands to the refill thread
// (the fade-out length and step, the end of a fade-in) and what the killer
// reads (the done time) are atomics, so a stop always reaches the refill
// thread; the running gain is the refill thread's alone.
//
// Raises: the check "Assertion failure" for SetPosition on a pass that is
// not idle and for a sample width other than 8 or 16 bits.
#pragma once

#include <atomic>
#include <exception>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/Music/WaveOut.h"
#include "KivLib/Music/WavConverter.h"

class TChannelMusic;
class TMusicPlayer;

enum class TMusicChannelState : int32_t { mcsIdle = 0, mcsPlaying = 1, mcsStopping = 2 };

// Set by the composite soundtrack mixer: a converter for a composite
// soundtrack name. Nil until then, and a composite name then gets no pass.
using TCreateCompositeConverterProc = TWavConverter* (*)(TMusicPlayer* player, const std::u16string& name,
                                                         const TMediaInfo& info);
extern TCreateCompositeConverterProc CreateCompositeConverterProc;

// A pass whose buffer holds nothing queued when it finishes waits this long
// before it is freed; every pass waits FinishMarginMs more.
constexpr int32_t FinishEmptyQueueMs = 2000;
constexpr int32_t FinishMarginMs = 20;

class TMusicChannel : public TCommonObject {
public:
    // Makes the buffer in the output format; Valid() is false when the
    // device refused it.
    TMusicChannel(TChannelMusic* owner, const TMediaInfo& info, TWaveOutDevice* device,
                  const TStreamOpenHandler& openHandler, const TStreamCloseHandler& closeHandler);
    void Dispose() override;

    // Opens the stream (not for a composite name) and the converter. False
    // when the stream or the converter cannot be had or does not open.
    bool Open(const std::u16string& name);
    // Idle passes only: seeks the converter and prebuffers from there.
    void SetPosition(int32_t ms);
    // Starts the buffer with a fade-in of the length (one frame for 0 or
    // less).
    void Play(int32_t fadeMs);
    // Fades out over the length (one frame for 0 or less); the sound already
    // queued is faded at once. The position is kept from this moment.
    void Stop(int32_t fadeMs);
    // The start position plus the played time; while stopping (or once the
    // output has ended), the position at the stop.
    int32_t GetPosition();
    void SetVolume(float volume);

    // The end of the pass: computes when its queued sound has been heard;
    // the first call hands the pass to the channel killer.
    void Finish(uint32_t extraBytes);
    bool IsDone();

    bool Valid() const { return FValid; }
    TMusicChannelState State() const { return FState.load(); }
    TChannelMusic* Owner() const { return FOwner.load(); }
    // Under the killer's owner lock only: the channel has gone without
    // waiting for this pass, which the killer then frees unreported.
    void DetachOwner() { FOwner = nullptr; }
    // Frees the buffer, which ends its refill thread: from then on nothing
    // can hand the pass to the killer. Only for a pass about to be freed or
    // detached.
    void EndOutput();
    const std::u16string& Name() const { return FName; }
    int32_t DoneTime() const { return FDoneTime.load(); }
    int32_t FadeInFrames() const { return FFadeInFrames; }
    int32_t FadeOutFrames() const { return FFadeOutFrames.load(); }
    bool DataEnded() const { return FDataEnded.load(); }
    double Gain() const { return FGain; }
    TWaveOutBuffer* Buffer() const { return FBuffer; }
    const TWaveFormatEx& OutputFormat() const { return FOutputFormat; }

    // The gain of one sample (exposed for the tests of its rounding).
    static int16_t Gain16(int16_t sample, double gain);
    static uint8_t Gain8(uint8_t sample, double gain);

private:
    void OnInitialFill(TWaveOutBuffer* buffer, void* data, uint32_t bytes);
    void OnRewrite(TWaveOutBuffer* buffer, void* data, uint32_t bytes);
    void OnRefill(TWaveOutBuffer* buffer, void* data, uint32_t bytes);
    void FillBuffer(void* data, uint32_t bytes);
    // A callback that raised: its region is silenced, the failure logged and
    // the pass ended.
    void EndByFailure(void* data, uint32_t bytes, const std::exception& e);
    // Copies with the fades applied (source nil: in place).
    void CopyWithGain(uint8_t* destination, const uint8_t* source, uint32_t bytes);
    void ApplyGain(uint8_t* destination, const uint8_t* source, uint32_t bytes);
    void StepGain(uint32_t bytes);

    std::atomic<TChannelMusic*> FOwner;
    TWaveOutBuffer* FBuffer = nullptr;
    bool FValid = false;
    std::u16string FName;
    TStream* FStream = nullptr;
    TStreamOpenHandler FOpenHandler;
    TStreamCloseHandler FCloseHandler;
    TWaveOutDevice* FDevice;
    std::atomic<TMusicChannelState> FState{TMusicChannelState::mcsIdle};
    std::atomic<int32_t> FFadeOutFrames{0};
    std::atomic<int32_t> FDoneTime{-1};
    std::atomic<uint32_t> FFinishStart{0};
    std::atomic<bool> FReFinish{false};
    std::atomic<bool> FDataEnded{false};
    // The refill thread's own (written by Play before the buffer starts).
    // In double: a fade of a second adds its step 44100 times, which in
    // single precision drifts by a few thousandths.
    double FGain = 0;
    int32_t FFadeInFrames = 0;
    std::atomic<double> FGainStep{0};
    int32_t FStartPosition = 0;
    int32_t FStopPosition = 0;
    TMediaInfo FMediaInfo;
    TWavConverter* FConverter = nullptr;
    uint32_t FBytesPerFrame = 0;
    TWaveFormatEx FOutputFormat;
    bool FFadeOutActive = false;
    std::atomic<bool> FFadeInActive{false};
    std::vector<uint8_t> FPrebuffer;
    bool FHasPrebuffer = false;
};
