/*
 * Serves reads from memory and pulls the source forward when they reach past FCopied. Read and
 * SetPosition call Fill before handing over to TMemoryStream, so the base class finds the bytes
 * already there.
 */
#include "KivLib/CacheStream.h"

#include <algorithm>

TCacheStream::TCacheStream(TPartialStream& source) : FSource(&source), FSourceSize(source.GetSize()) {}

int64_t TCacheStream::GetSize()
{
    return FSourceSize;
}

void TCacheStream::Fill(int64_t endOffset)
{
    if (endOffset > FSourceSize)
        throw EAbort();
    while (FCopied < endOffset) {
        if (!EnsureSize(FCopied + CacheBlockSize))
            throw EStreamReadError();
        int32_t n = FSource->Read(std::span<uint8_t>(Memory(), static_cast<size_t>(Capacity())), CacheBlockSize,
                                  static_cast<int32_t>(FCopied));
        // Only what arrived counts: the memory ends where the source's data
        // did, and a source that gives out ends the filling.
        FCopied += std::max(n, 0);
        TMemoryStream::SetSize(FCopied);
        if (n <= 0)
            break;
    }
}

void TCacheStream::SetPosition(int64_t position)
{
    Fill(position);
    TMemoryStream::SetPosition(position);
}

int32_t TCacheStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    KivAssert(offset == 0);
    int64_t position = GetPosition();
    // With a source of 5000 bytes, position 4990 and count 100 give 10; Fill(5000) then takes a
    // block of 4096 and asks for another, of which 904 can arrive.
    count = static_cast<int32_t>(std::clamp<int64_t>(FSourceSize - position, 0, count));
    Fill(position + count);
    return TMemoryStream::Read(buffer, count, offset);
}
