// A memory cache over a partial stream: the window is copied into memory
// block by block, as far as reads and positions reach, so that a reader that
// jumps back and forth reads the source once and in order.
//
// Ownership: the source is not owned and must outlive the cache. The cache
// reads the source sequentially from the source's position at creation.
//
// Threads: no locking; the cache and its source are used by one thread.
//
// Raises: the silent EAbort for a position or read beyond the source's size;
// a failed check for a read into a buffer at an offset other than 0.
#pragma once

#include <cstdint>
#include <span>

#include "KivLib/kivStream.h"
#include "KivLib/kivStreamUtils.h"

// The bytes copied from the source at a time.
constexpr int32_t CacheBlockSize = 4096;

class TCacheStream : public TMemoryStream {
public:
    explicit TCacheStream(TPartialStream& source);

    // The source's size.
    int64_t GetSize() override;
    // Fill up to the position, then the memory stream's position (cut to
    // what the source really gave).
    void SetPosition(int64_t position) override;
    // The count is cut to end at the source's size; what it covers is filled
    // first. The offset must be 0.
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;

    // Copies blocks from the source until the bytes up to the end offset are
    // in memory or the source gives nothing more. Raises EAbort for an end
    // offset beyond the source's size.
    void Fill(int64_t endOffset);

private:
    TPartialStream* FSource;
    // The source bytes in memory: what the source really delivered.
    int64_t FCopied = 0;
    int64_t FSourceSize;
};
