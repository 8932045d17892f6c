#include "KivLib/Music/LocalBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

void TLocalBuffer::Dispose()
{
    std::free(FData);
    FData = nullptr;
    FCapacity = FFill = 0;
    TCommonObject::Dispose();
}

void TLocalBuffer::Grow(uint32_t n)
{
    if (n == 0)
        return;
    if (uint64_t(FCapacity) + n > std::numeric_limits<uint32_t>::max())
        throw KeptOutOfMemory();
    auto* grown = static_cast<uint8_t*>(std::realloc(FData, size_t(FCapacity) + n));
    if (!grown)
        throw KeptOutOfMemory();
    FData = grown;
    FCapacity += n;
}

void TLocalBuffer::Reserve(uint32_t n)
{
    if (GetFree() < n)
        Grow(n - GetFree());
}

void TLocalBuffer::AddFill(uint32_t n)
{
    KivAssert(n <= GetFree(), LocalBufferOverrunText);
    FFill += n;
}

void TLocalBuffer::SetFill(uint32_t n)
{
    KivAssert(n <= FCapacity, LocalBufferOverrunText);
    FFill = n;
}

bool TLocalBuffer::ReadFromStream(TStream& stream, int64_t endPosition)
{
    const int64_t position = StreamWrapper->GetPosition(stream);
    if (position >= endPosition)
        return false;
    const int64_t want = std::min<int64_t>(GetFree(), endPosition - position);
    if (want <= 0)
        return false;
    const int64_t n = StreamWrapper->Read(stream, GetWritePtr(), want);
    if (n <= 0)
        return false;
    FFill += static_cast<uint32_t>(n);
    return true;
}

bool TLocalBuffer::AppendBuffer(TLocalBuffer& other)
{
    const uint32_t n = other.FFill;
    KivAssert(n <= GetFree(), LocalBufferOverrunText);
    if (n > 0)
        std::memcpy(GetWritePtr(), other.FData, n);
    FFill += n;
    other.FFill = 0;
    return n > 0;
}

void TLocalBuffer::Consume(uint32_t n)
{
    n = std::min(n, FFill);
    if (n == 0)
        return;
    std::memmove(FData, FData + n, FFill - n);
    FFill -= n;
}
