// Streams over other streams: a window onto a part of another stream that
// reports progress (TPartialStream) and a byte-wise XOR filter with a
// repeating key (TCryptStream).
//
// Ownership: each holds one inner stream and frees it when it goes if told
// to own it; otherwise the inner stream must outlive it.
//
// Threads: no locking; the stream and its inner stream are used by one
// thread at a time. The progress handler runs on the thread that reads or
// writes.
//
// Raises: TPartialStream raises EStreamError with the texts below for a
// window the inner stream cannot hold, a position outside the window and any
// resize; EStreamWriteError when the inner stream takes fewer bytes in
// CopyFrom. Failed checks raise the silent EAbort.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "KivLib/kivStream.h"

// A progress notification: called with the object that made progress.
using TStreamProgressEvent = std::function<void(TCommonObject* sender)>;

constexpr const char* InsufficientSourceSizeText = "Insufficient Source Size";
constexpr const char* IncorrectPositionText = "Incorrect Position";
constexpr const char* StreamCannotBeResizedText = "Stream Cannot be resized";

// The chunk of a partial stream without a progress handler, and the largest
// chunk with one.
constexpr int32_t PartialChunkWithoutProgress = 32768;
constexpr int32_t PartialChunkWithProgress = 256;

// The bytes [start, start + size) of the inner stream as a stream of its own,
// position 0 at start. Reads, writes and copies go in chunks, and the
// progress handler is called after each chunk.
class TPartialStream : public TStream {
public:
    // Raises EStreamError "Insufficient Source Size" when the window does not
    // lie within the inner stream (nothing is taken over then, not even an
    // inner stream it was to own); then positions the inner stream at start.
    TPartialStream(TStream* inner, bool ownsInner, int64_t start, int64_t size);

    // Without a handler the chunk is 32768 bytes; with one the requested size
    // cut to 1 .. 256.
    void SetProgress(int32_t chunkSize, TStreamProgressEvent handler);
    int32_t ChunkSize() const { return FChunkSize; }
    const TStreamProgressEvent& OnProgress() const { return FOnProgress; }

    void Dispose() override;
    int64_t GetPosition() override;
    // Raises EStreamError "Incorrect Position" outside 0 .. size.
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    // Always raises EStreamError "Stream Cannot be resized".
    void SetSize(int64_t size) override;
    // Copies from the source in chunks into the window from the position on,
    // never past the window's end; returns the bytes written (fewer than the
    // count when the source or the window ends first).
    int64_t CopyFrom(TStream& source, int64_t count) override;
    // Both stop at the window's end or when a chunk moves nothing.
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

private:
    void Progress();
    // Moves up to count bytes from the position on in chunks, never past the
    // window's end: move (piece, bytes done) moves one chunk and returns the
    // bytes it moved; stops when one moves nothing.
    template <class TMove>
    int32_t InPieces(int32_t count, TMove move);

    TStream* FInner = nullptr;
    bool FOwnsInner = false;
    int64_t FStart = 0;
    int64_t FSize = 0;
    TStreamProgressEvent FOnProgress;
    int32_t FChunkSize = 0;
    TDynByteArray FChunk;
};

// The inner stream with every byte XORed with the key byte of its absolute
// inner position modulo the key's length, both ways: what is written reads
// back as it was. Position and size are the inner stream's.
class TCryptStream : public TStream {
public:
    // Fails the check "Assertion failure" for a nil inner stream or an empty
    // key.
    TCryptStream(TStream* inner, std::string key, bool ownsInner);

    void Dispose() override;
    int64_t GetPosition() override;
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    // The offset must lie within the buffer (checked); the caller keeps
    // offset + count within it.
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    // The offset must lie within the buffer (checked); the count is cut to
    // the bytes from the offset on.
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

private:
    // XORs the bytes with the key as if they lay at the inner position.
    void Transform(uint8_t* bytes, int64_t count, int64_t position) const;

    TStream* FInner = nullptr;
    bool FOwnsInner = false;
    std::string FKey;
};
