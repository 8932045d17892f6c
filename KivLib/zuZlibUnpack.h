// Raw deflate data (no header, no checksum): a stream that inflates it as it
// is read (TInflateStream, for the parts of the show container) and a
// one-call inflater into a memory stream (TInflator, for packed bitmaps).
//
// Ownership: neither owns its source or destination.
//
// Threads: no locking; one thread uses an object with its streams. Progress
// handlers run on that thread.
//
// Raises: EZDecompressionError as the zlib streams do (zlib's text for
// corrupt data, "Invalid ZStream operation!", the texts for data that ends
// too early or inflates past the bound the creator gave).
#pragma once

#include <cstdint>

#include "KivLib/kivStream.h"
#include "KivLib/zuZLib.h"

// The input buffer and the window of TInflator.
constexpr int32_t InflatorBufferSize = 32768;

// Inflates raw deflate data from the source's position at creation; its size
// is the one its creator gave (-1 when not known).
class TInflateStream : public TZDecompressionStream {
public:
    // maxOutput: the most bytes the data may inflate to.
    TInflateStream(TStream* source, int64_t size, int64_t maxOutput);

    // zlib with window bits -15: raw deflate.
    void InitInflate() override;
    int64_t GetSize() override;
    // The bytes delivered so far.
    int64_t GetPosition() override;
    // Nothing for the current position; otherwise Seek (position, from the
    // start).
    void SetPosition(int64_t position) override;
    // Raises EZDecompressionError "Invalid ZStream operation!".
    void SetSize(int64_t size) override;

private:
    int64_t FSize;
};

// Inflates raw deflate data from a stream's position into a memory stream in
// one call, through zlib's inflateBack with a window of its own.
class TInflator : public TCommonObject {
public:
    // maxOutput: the most bytes one Inflate may write.
    explicit TInflator(int64_t maxOutput);

    // Called after each piece of input and each block of output.
    TStreamProgressEvent OnProgress;

    // Writes the inflated data at the destination's position. Raises
    // EZDecompressionError with zlib's text when the data is corrupt or cut
    // short ("buffer error" also for a destination that takes less than it
    // is given), the bound's text past the bound; an exception of the source
    // or the handler passes through.
    void Inflate(TStream& source, TMemoryStream& destination);

private:
    int64_t FMaxOutput;
};
