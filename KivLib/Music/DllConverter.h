// The decoder of sounds a decoder library serves: the library reads the
// stream itself through StreamCallbacks and hands 16-bit PCM in the
// channels and rate of Format to AppendDecodedData during "Decode".
//
// The library is not owned (it stays in its slot); the decoder handle is,
// and is destroyed with the converter. One thread at a time (see
// TWavConverter). Raises: EOutOfMemory when a buffer cannot grow; nothing
// ever crosses the library's frames from the write routine.
#pragma once

#include <cstdint>

#include "KivLib/Music/DllDec.h"
#include "KivLib/Music/WavConverter.h"

class TDllConverter : public TWavConverter {
public:
    explicit TDllConverter(TDllDec* library);
    void Dispose() override;

    void Seek(uint32_t ms) override;
    bool Decode(TLocalBuffer& buffer) override;
    // The library reads by itself: there is always input.
    bool ReadInput() override { return true; }
    // Creates the library's decoder; False when it gives none.
    bool Open(const TMediaInfo& info) override;

    uint32_t Handle() const { return FHandle; }
    TLocalBuffer& Decoded() { return *FDecoded; }

private:
    TLocalBuffer* FDecoded = nullptr;
    TDllDec* FLibrary = nullptr;
    uint32_t FHandle = 0;
};

// The write routine handed to the library: appends count bytes to the
// buffer given as context, growing it by count when fewer are free.
extern "C" void YAL_CDECL AppendDecodedData(void* context, const void* data, uint32_t count);
