// The growable byte buffer of the converters: a block that only grows,
// whose data always starts at its beginning, with the format of the bytes
// it holds (set by the owner; the buffer never reads it).
//
// One buffer is used by one thread at a time. Raises: the check "Buffer
// overrun" (EAbort) when AppendBuffer finds too little free space (callers
// reserve first); EOutOfMemory when the block cannot grow.
#pragma once

#include <cstdint>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivStream.h"

constexpr const char* LocalBufferOverrunText = "Buffer overrun";

class TLocalBuffer : public TCommonObject {
public:
    void Dispose() override;

    // The first call allocates n bytes; later ones enlarge the block by n,
    // keeping the data.
    void Grow(uint32_t n);
    // Makes at least n bytes free, growing by what is missing.
    void Reserve(uint32_t n);
    uint32_t GetFree() const { return FCapacity - FFill; }
    uint8_t* GetData() const { return FData; }
    uint8_t* GetWritePtr() const { return FData + FFill; }
    uint32_t Capacity() const { return FCapacity; }
    uint32_t Fill() const { return FFill; }
    // The owner's record of bytes written at the write position, or of a
    // new fill within the capacity.
    void AddFill(uint32_t n);
    void SetFill(uint32_t n);

    // Reads min(free bytes, end position - stream position) bytes at the
    // write position through the stream wrapper. False when the stream
    // already stands at or beyond the end position or nothing was read.
    bool ReadFromStream(TStream& stream, int64_t endPosition);
    // Moves all bytes of the other buffer behind these and empties it; True
    // when at least one byte moved.
    bool AppendBuffer(TLocalBuffer& other);
    // Removes n bytes (at most the fill) from the front.
    void Consume(uint32_t n);

    TWaveFormatEx Format;

private:
    uint8_t* FData = nullptr;
    uint32_t FCapacity = 0;
    uint32_t FFill = 0;
};
