/*
 * Gives two views of another stream: a bounded window that moves data in chunks and reports
 * progress, and a filter that XORs bytes with a repeating key. Neither stores a position; both ask
 * the inner stream each time, so moving the inner stream moves them too. The window's reads and
 * writes share one chunk loop, while its copy stages data in the chunk buffer that SetProgress
 * sizes.
 */
#include "KivLib/kivStreamUtils.h"

#include <algorithm>

// ---- TPartialStream ----------------------------------------------------------------

TPartialStream::TPartialStream(TStream* inner, bool ownsInner, int64_t start, int64_t size)
{
    KivAssert(inner != nullptr);
    // Window bounds come from stored files: refuse negative ones before their
    // sum is formed.
    if (start < 0 || size < 0 || inner->GetSize() - start < size)
        throw EStreamError(InsufficientSourceSizeText);
    FInner = inner;
    FOwnsInner = ownsInner;
    FStart = start;
    FSize = size;
    // Needed before any transfer: the chunk size starts at 0, and with it each piece would be
    // empty and nothing would move.
    SetProgress(0, nullptr);
    SetPosition(0);
}

void TPartialStream::SetProgress(int32_t chunkSize, TStreamProgressEvent handler)
{
    // A request of 0 becomes 1 and one of 1000 becomes 256. The handler is tested here because the
    // next line moves it away.
    FChunkSize = handler ? std::clamp(chunkSize, 1, PartialChunkWithProgress) : PartialChunkWithoutProgress;
    FOnProgress = std::move(handler);
    FChunk.resize(static_cast<size_t>(FChunkSize));
}

void TPartialStream::Progress()
{
    if (FOnProgress)
        FOnProgress(this);
}

template <class TMove>
int32_t TPartialStream::InPieces(int32_t count, TMove move)
{
    // With size 1000, position 600, chunk 256 and count 500, the pieces are 256 and 144 and the
    // result is 400. An inner position beyond the window makes this negative, so nothing moves.
    int64_t rest = FSize - GetPosition();
    int32_t done = 0;
    while (done < count && rest > 0) {
        int32_t piece = static_cast<int32_t>(std::min<int64_t>({FChunkSize, count - done, rest}));
        int32_t n = move(piece, done);
        // A short piece does not end the loop, only an empty or negative one; without this exit
        // the loop would never finish.
        if (n <= 0)
            break;
        done += n;
        rest -= n;
        Progress();
    }
    return done;
}

void TPartialStream::Dispose()
{
    if (FOwnsInner)
        FreeAndNil(FInner);
    TStream::Dispose();
}

int64_t TPartialStream::GetPosition()
{
    return FInner->GetPosition() - FStart;
}

void TPartialStream::SetPosition(int64_t position)
{
    // The position equal to the size is allowed: it is the window's end, where reads return 0.
    if (position < 0 || position > FSize)
        throw EStreamError(IncorrectPositionText);
    FInner->SetPosition(FStart + position);
}

int64_t TPartialStream::GetSize()
{
    return FSize;
}

void TPartialStream::SetSize(int64_t)
{
    throw EStreamError(StreamCannotBeResizedText);
}

int32_t TPartialStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    return InPieces(count, [&](int32_t piece, int32_t done) { return FInner->Read(buffer, piece, offset + done); });
}

int32_t TPartialStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    return InPieces(count, [&](int32_t piece, int32_t done) { return FInner->Write(buffer, piece, offset + done); });
}

int64_t TPartialStream::CopyFrom(TStream& source, int64_t count)
{
    // Only what fits in the window is taken from the source.
    int64_t rest = std::min(count, FSize - GetPosition());
    int64_t total = 0;
    while (rest > 0) {
        int32_t piece = static_cast<int32_t>(std::min<int64_t>(FChunkSize, rest));
        int32_t n = source.Read(FChunk, piece, 0);
        if (n <= 0)
            break;
        // Called once after reading and again after writing, so a chunk reports twice.
        Progress();
        int32_t w = FInner->Write(FChunk, n, 0);
        // The source has already advanced past this chunk, so a short write raises instead of
        // returning a smaller total.
        if (w != n)
            throw EStreamWriteError();
        total += w;
        rest -= w;
        Progress();
    }
    return total;
}

// ---- TCryptStream ------------------------------------------------------------------

TCryptStream::TCryptStream(TStream* inner, std::string key, bool ownsInner)
{
    // Transform takes the position modulo the key's length, so an empty key would divide by zero.
    KivAssert(inner != nullptr && !key.empty());
    FInner = inner;
    FKey = std::move(key);
    FOwnsInner = ownsInner;
}

void TCryptStream::Dispose()
{
    if (FOwnsInner)
        FreeAndNil(FInner);
    TStream::Dispose();
}

int64_t TCryptStream::GetPosition()
{
    return FInner->GetPosition();
}

void TCryptStream::SetPosition(int64_t position)
{
    FInner->SetPosition(position);
}

int64_t TCryptStream::GetSize()
{
    return FInner->GetSize();
}

void TCryptStream::SetSize(int64_t size)
{
    FInner->SetSize(size);
}

void TCryptStream::Transform(uint8_t* bytes, int64_t count, int64_t position) const
{
    const int64_t length = static_cast<int64_t>(FKey.size());
    // With a 3-byte key, position 7 starts at key index 1. The key byte depends on the position
    // alone, so data may be read in other pieces than it was written.
    size_t k = static_cast<size_t>(position % length);
    for (int64_t i = 0; i < count; ++i) {
        bytes[i] ^= static_cast<uint8_t>(FKey[k]);
        if (++k == FKey.size())
            k = 0;
    }
}

int32_t TCryptStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    KivAssert(offset >= 0 && static_cast<size_t>(offset) <= buffer.size());
    // Taken before the read, which advances the inner position; Transform needs where the bytes
    // began.
    int64_t position = FInner->GetPosition();
    int32_t n = FInner->Read(buffer, count, offset);
    if (n > 0)
        Transform(buffer.data() + offset, n, position);
    return n;
}

int32_t TCryptStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    KivAssert(offset >= 0 && static_cast<size_t>(offset) <= buffer.size());
    count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(buffer.size()) - offset));
    // The caller's buffer is read-only, so the XOR works on a copy.
    TDynByteArray bytes(buffer.begin() + offset, buffer.begin() + offset + count);
    Transform(bytes.data(), count, FInner->GetPosition());
    return FInner->Write(bytes, count, 0);
}
