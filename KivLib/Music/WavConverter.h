// The converter base and the converter of PCM WAVE files: turns a sound
// stream into PCM blocks of a requested size.
//
// ReadInput fills the input buffer from the stream, Decode moves a buffer
// into the output buffer (converting with a TPcmResampler once an output
// format was set that differs from the data), and FillOutput repeats both
// until the output holds what was asked, padding with silence at the end of
// the data. Decoders derive from it and replace reading, decoding, opening
// and seeking.
//
// Ownership: the converter owns its buffers and resampler; the stream is
// the owner's (set after creation and before Open, closed by the owner).
// Threads: one thread at a time (the refill thread of the channel's buffer,
// or the loader and player threads that open and seek). Stream access goes
// through StreamWrapper. Raises: EOutOfMemory when a buffer cannot grow;
// what the stream raises passes on.
#pragma once

#include <cstdint>

#include "KivLib/Music/LocalBuffer.h"
#include "KivLib/Music/MusicTypes.h"
#include "KivLib/Music/PcmResample.h"

// The block the buffers of a decoder start with, unless it sets another.
constexpr uint32_t WavConverterBlockSize = 4096;
// The PCM converter reads in larger blocks: every stream read takes the
// global stream lock (a system mutex) twice, which at 4096 bytes a read cost
// more than the copying.
constexpr uint32_t PcmReadBlockSize = 65536;

class TWavConverter : public TCommonObject {
public:
    TWavConverter();
    void Dispose() override;

    // Positions the data at the time; here at whole blocks of the format.
    virtual void Seek(uint32_t ms);
    // Moves the buffer's bytes into the output, converting when an output
    // format was set that the buffer's format differs from. True unless a
    // decoder failed.
    virtual bool Decode(TLocalBuffer& buffer);
    // Reads more input; False at the end of the data.
    virtual bool ReadInput();
    // Takes the media information and seeks to 0.
    virtual bool Open(const TMediaInfo& info);
    // Makes the output hold at least n bytes. True when they hold decoded
    // sound (followed by silence at the end of the data); False when the end
    // was met with an empty output (all silence) or a decoder failed (the
    // rest zero).
    virtual bool FillOutput(uint32_t n);

    // Makes the converter deliver this format (resampled).
    void SetOutputFormat(const TWaveFormatEx& format);

    void SetStream(TStream* stream) { FStream = stream; }
    TStream* Stream() const { return FStream; }
    TLocalBuffer& Input() { return *FInput; }
    TLocalBuffer& Output() { return *FOutput; }
    const TMediaInfo& MediaInfo() const { return FMediaInfo; }
    uint32_t BlockSize() const { return FBlockSize; }

protected:
    TMediaInfo FMediaInfo;
    TPcmResampler* FResampler = nullptr;
    TWaveFormatEx FOutputFormat;
    TStream* FStream = nullptr;
    TLocalBuffer* FInput = nullptr;
    TLocalBuffer* FOutput = nullptr;
    uint32_t FBlockSize = PcmReadBlockSize;
};
