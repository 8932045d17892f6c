// The ADPCM decoder: WAVE data with format tag 2, converted block by block
// to 16-bit PCM in the file's channels and rate by the system's Audio
// Compression Manager, reached through the ACM gate.
//
// The gate: the Windows build fills it at start-up with msacm32 (every
// conversion keeps the caller's floating-point control words); without it
// no stream opens and every block fails.
//
// A converter is used by one thread at a time (see TWavConverter). Raises:
// EOutOfMemory when a buffer cannot grow.
#pragma once

#include <cstdint>

#include "KivLib/Music/WavConverter.h"

// Input is converted in blocks of this many bytes (a multiple of the usual
// ADPCM block sizes), or of one ADPCM block where that is larger. Large
// blocks, because every read takes the global stream lock, a system mutex.
constexpr uint32_t AdpcmBlockSize = 65536;

struct TAcmGate {
    // A conversion stream from the source (Format with its 32 extra bytes)
    // to the PCM destination; nil when none can be opened.
    void* (*Open)(const TWaveFormatEx* source, const TWaveFormatEx* destination);
    // The destination bytes a conversion of the source bytes may need; 0 on
    // failure.
    uint32_t (*Size)(void* stream, uint32_t sourceBytes);
    // Converts whole source blocks; true on success, with the source bytes
    // taken and the destination bytes written.
    bool (*Convert)(void* stream, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                    uint32_t destinationBytes, uint32_t& sourceUsed, uint32_t& destinationUsed);
    void (*Close)(void* stream);
};
const TAcmGate& AcmGate();
// Entries left nil keep the default (no stream opens).
void SetAcmGate(const TAcmGate& gate);

class TAdpcmConverter : public TWavConverter {
public:
    TAdpcmConverter();
    void Dispose() override;

    bool Decode(TLocalBuffer& buffer) override;
    bool Open(const TMediaInfo& info) override;

    // Converts the whole blocks of the input into the target; the
    // bytes of a block the codec did not take stay in the input. False when
    // the codec cannot serve. The codec's conversion stream is opened at the
    // first block and kept for the converter's life (ADPCM blocks decode
    // independently, so seeks need no new one).
    bool ConvertBlock(TLocalBuffer& target);
    TLocalBuffer& Decoded() { return *FDecoded; }

private:
    TLocalBuffer* FDecoded = nullptr;
    void* FAcmStream = nullptr;
};
