// The MPEG audio decoder: TMpegConverter feeds whole frames to the decoder
// library of mpg123 through TMpg123, the one shared gate to it.
//
// The gate: one global instance exists while at least one TMpegConverter
// does; the first converter makes it, the one that brings the use count to 0
// frees it. The count changes under the unit's own lock, so converters made
// and freed on several threads never race on it; every call into the library
// holds the gate's critical section. The library runs in feed mode with its
// output forced to the converter's Format (16-bit, the file's channels and
// rate) and without gapless trimming, so that the samples match the frames
// that seeking counts.
//
// A converter is used by one thread at a time (see TWavConverter). Raises:
// EOutOfMemory when a buffer cannot grow; what the stream raises passes on.
// Nothing raised inside the library's C frames escapes the gate.
#pragma once

#include <cstdint>

#include "KivLib/Music/MpegInfo3.h"
#include "KivLib/Music/WavConverter.h"
#include "KivLib/SysLock.h"

// The library's answers as the converter sees them.
constexpr int32_t Mpg123FrameDone = 0;   // decoded; call again
constexpr int32_t Mpg123NeedMore = 1;    // more input is needed
constexpr int32_t Mpg123Error = -1;

// The free space made in the decoded buffer before each library call:
// enough for one decoded frame.
constexpr uint32_t MpegDrainStep = 8192;
// Blocks are six frames, at most this many bytes.
constexpr uint32_t MpegFramesPerBlock = 6;
constexpr uint32_t MpegMaxBlockSize = 4096;
// A seek decodes from up to this much earlier, for the bit reservoir.
constexpr uint32_t MpegPreRollMs = 100;
constexpr int MpegPreRollFills = 11;

// The library's per-stream state (its decoder handle).
struct TMpg123State {
    void* Handle = nullptr;
};

class TMpg123 : public TCommonObject {
public:
    TMpg123();
    void Dispose() override;

    // Takes one use of the shared gate, making it when there is none.
    static TMpg123* Acquire();
    // Gives one use back; the last frees the gate.
    static void Release();
    // The shared gate; nil while no converter exists.
    static TMpg123* Shared();
    static int32_t UseCount();

    // A fresh decoder state whose output is the format (16-bit).
    void InitDecoder(TMpg123State& state, const TWaveFormatEx& format);
    // Releases the state and the input it still buffers.
    void ExitDecoder(TMpg123State& state);
    // Appends the input to the state's and writes decoded samples to the
    // output; done counts them whatever the answer (the library may write
    // samples and still ask for more input). The answer is one of the three
    // above.
    int32_t Decode(TMpg123State& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                   uint32_t outputSize, uint32_t& done);

private:
    TCriticalSection* FLock = nullptr;
};

class TMpegConverter : public TWavConverter {
public:
    TMpegConverter();
    void Dispose() override;

    void Seek(uint32_t ms) override;
    bool Decode(TLocalBuffer& buffer) override;
    bool ReadInput() override;
    bool Open(const TMediaInfo& info) override;

    // Feeds the input to the library and drains it; whether the decoded
    // buffer holds bytes. LastResult tells why it holds none.
    bool DecodeFrames();
    int32_t LastResult() const { return FLastResult; }
    TLocalBuffer& Decoded() { return *FDecoded; }

private:
    TMpg123* FGate = nullptr;
    TLocalBuffer* FDecoded = nullptr;
    TMpg123State FState;
    TMpegInfo* FMpegInfo = nullptr;
    int32_t FFrameOffset = 0;
    int32_t FLastResult = Mpg123NeedMore;
};
