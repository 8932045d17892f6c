/*
 * Keeps its bytes between FStart and FEnd of one growing block: writers add at FEnd, Consume
 * advances FStart. A writer makes room first, writes at GetWritePtr, then records the bytes with
 * AddFill; Grow and Compact can make pointers taken earlier stale.
 */
#include "KivLib/Music/LocalBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

void TLocalBuffer::Dispose()
{
    std::free(FData);
    FData = nullptr;
    FCapacity = FStart = FEnd = 0;
    TCommonObject::Dispose();
}

void TLocalBuffer::Grow(uint32_t n)
{
    if (n == 0)
        return;
    if (uint64_t(FCapacity) + n > std::numeric_limits<uint32_t>::max())
        throw KeptOutOfMemory();
    // The result goes to a local first: when realloc fails, the old block still belongs to FData.
    auto* grown = static_cast<uint8_t*>(std::realloc(FData, size_t(FCapacity) + n));
    if (!grown)
        throw KeptOutOfMemory();
    FData = grown;
    FCapacity += n;
}

void TLocalBuffer::Compact()
{
    if (FStart == 0)
        return;
    std::memmove(FData, FData + FStart, FEnd - FStart);
    FEnd -= FStart;
    FStart = 0;
}

void TLocalBuffer::Reserve(uint32_t n)
{
    if (GetFree() < n)
        Compact();
    // Capacity 100 with data from 30 to 90 and n = 50: moving down leaves 40 free, so the block
    // grows by 10.
    if (GetFree() < n)
        Grow(n - GetFree());
}

void TLocalBuffer::AddFill(uint32_t n)
{
    KivAssert(n <= GetFree(), LocalBufferOverrunText);
    FEnd += n;
}

void TLocalBuffer::SetFill(uint32_t n)
{
    if (n == 0) {
        FStart = FEnd = 0;
        return;
    }
    KivAssert(uint64_t(FStart) + n <= FCapacity, LocalBufferOverrunText);
    FEnd = FStart + n;
}

bool TLocalBuffer::ReadFromStream(TStream& stream, int64_t endPosition)
{
    if (GetFree() == 0)
        Compact();
    if (GetFree() == 0)
        return false;
    const int64_t n = StreamWrapper->ReadUpTo(stream, GetWritePtr(), GetFree(), endPosition);
    if (n <= 0)
        return false;
    FEnd += static_cast<uint32_t>(n);
    return true;
}

bool TLocalBuffer::AppendBuffer(TLocalBuffer& other)
{
    const uint32_t n = other.Fill();
    if (GetFree() < n)
        Compact();
    KivAssert(n <= GetFree(), LocalBufferOverrunText);
    if (n > 0)
        std::memcpy(GetWritePtr(), other.GetData(), n);
    FEnd += n;
    other.FStart = other.FEnd = 0;
    return n > 0;
}

void TLocalBuffer::Consume(uint32_t n)
{
    FStart += std::min(n, Fill());
    // An emptied buffer starts over at 0, which frees the whole block without a move.
    if (FStart == FEnd)
        FStart = FEnd = 0;
}
