// Decompressing streams over zlib: a stream that inflates the compressed
// data of another stream as it is read.
//
// Ownership: the source stream is not owned and must outlive the stream; the
// stream moves the source's position as it needs (it puts the source back to
// where its next input lies before every read).
//
// Threads: no locking; the stream and its source are used by one thread. The
// progress handler runs on the reading thread, after each piece of input.
//
// Raises: EZDecompressionError with zlib's text when the data is corrupt
// (the stream is not usable afterwards), with "Invalid ZStream operation!"
// for writes and unsupported moves, and with the texts below when the data
// ends too early or inflates to more than the creator's bound;
// EStreamReadError when a forward move passes the end of the data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>

#include "KivLib/kivStream.h"
#include "KivLib/kivStreamUtils.h"

KIV_DECLARE_EXCEPTION(EZLibError, Exception);
KIV_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

constexpr const char* InvalidZStreamOperationText = "Invalid ZStream operation!";
constexpr const char* CompressedDataEndsEarlyText = "Compressed data ends too early";
// Followed by the bound and " bytes".
constexpr const char* InflateLimitText = "Decompressed data exceeds the limit of ";

// The input read from the source at a time, and the pieces a forward move
// reads and drops.
constexpr int32_t ZInputBufferSize = 65536;
constexpr int32_t ZSkipPiece = 8192;
// A bound for data whose inflated size needs none.
constexpr int64_t NoInflateLimit = INT64_MAX;

// Seek origins.
constexpr int32_t SeekFromStart = 0;
constexpr int32_t SeekFromCurrent = 1;
constexpr int32_t SeekFromEnd = 2;

// Returns a zlib result that is not negative; raises EZDecompressionError
// with zlib's text for it otherwise.
int ZCheck(int code);
// The error that inflating more than the bound raises.
EZDecompressionError InflateLimitError(int64_t bound);

// The state every zlib stream has: the source, where its next input lies,
// where the data began, the zlib state and the input buffer.
class TCustomZStream : public TStream {
public:
    // Called after each piece of input read from the source.
    TStreamProgressEvent OnProgress;

protected:
    explicit TCustomZStream(TStream* source);
    void DoProgress();

    TStream* FSource;
    // The source position from which the next input is read.
    int64_t FSourcePosition;
    // The source position at creation: where the data begins.
    int64_t FStartPosition;
    z_stream FZStream{};
    TDynByteArray FInput;
};

// Inflates zlib-format data (header and checksum) from the source's position
// at creation. Its size is not known (-1); its position is the count of bytes
// produced; moves go forward by reading, or back to 0 by starting again.
class TZDecompressionStream : public TCustomZStream {
public:
    // maxOutput: the most bytes the data may inflate to; a read that would
    // produce more raises EZDecompressionError.
    TZDecompressionStream(TStream* source, int64_t maxOutput);

    // Empties the input and starts zlib for this stream's data format.
    virtual void InitInflate();

    void Dispose() override;
    int64_t GetPosition() override;
    // Seek (position, from the start).
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    // Does nothing.
    void SetSize(int64_t size) override;
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    // Raises EZDecompressionError "Invalid ZStream operation!".
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

    // 0 from the start begins again; a forward move (from the start to at
    // least the bytes produced, or from the current position by 0 or more)
    // reads and drops the difference, raising EStreamReadError when the data
    // ends first; 0 from the end reads to the end. Anything else raises
    // "Invalid ZStream operation!". Returns the bytes produced.
    int64_t Seek(int64_t offset, int32_t origin);

protected:
    // For descendants: the constructor of the class whose InitInflate is to
    // run calls it itself (C++ constructors do not reach descendants).
    struct TDeferInit {};
    TZDecompressionStream(TStream* source, int64_t maxOutput, TDeferInit);
    // InitInflate with zlib's window bits for the data format.
    void StartInflate(int windowBits);

private:
    int64_t FProduced = 0;
    int64_t FMaxOutput;
    bool FInflating = false;
    // zlib has reported the end of the data.
    bool FDataEnded = false;
};
