// The growable byte buffer of the converters: a block that only grows, with
// the format of the bytes it holds (set by the owner; the buffer never reads
// it). Consume takes bytes from the front without moving the rest; the rest
// moves down to the block's start only when free space is needed at the end,
// so a reader that takes a large decoded piece in small steps does not move
// it again at every step.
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
    // The free bytes behind the data (taken bytes in front not counted until
    // Reserve moves the data down).
    uint32_t GetFree() const { return FCapacity - FEnd; }
    uint8_t* GetData() const { return FData + FStart; }
    uint8_t* GetWritePtr() const { return FData + FEnd; }
    uint32_t Capacity() const { return FCapacity; }
    uint32_t Fill() const { return FEnd - FStart; }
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
    // Moves the data down to the block's start.
    void Compact();

    uint8_t* FData = nullptr;
    uint32_t FCapacity = 0;
    // The data lies from FStart to FEnd.
    uint32_t FStart = 0;
    uint32_t FEnd = 0;
};
