/*
 * Inflates on demand: each read feeds zlib from a buffer refilled from the source until the
 * caller's request is met or the data ends. The count of bytes produced serves both as the
 * stream's position and as the measure held against the output bound. Moves are built on reading,
 * so a forward move costs the inflating of all it skips, and a move back restarts from the first
 * byte.
 */
#include "KivLib/zuZLib.h"

#include <algorithm>
#include <string>

int ZCheck(int code)
{
    // Only negative codes raise. Z_NEED_DICT is positive and passes through, so a caller that
    // cannot supply a dictionary has to test for it.
    if (code < 0)
        throw EZDecompressionError(zError(code));
    return code;
}

EZDecompressionError InflateLimitError(int64_t bound)
{
    return EZDecompressionError(InflateLimitText + std::to_string(bound) + " bytes");
}

// ---- TCustomZStream -----------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream* source) : FSource(source), FInput(ZInputBufferSize)
{
    KivAssert(source != nullptr);
    FStartPosition = source->GetPosition();
    FSourcePosition = FStartPosition;
}

void TCustomZStream::DoProgress()
{
    if (OnProgress)
        OnProgress(this);
}

// ---- TZDecompressionStream ------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* source, int64_t maxOutput)
    : TZDecompressionStream(source, maxOutput, TDeferInit{})
{
    InitInflate();
}

// Leaves zlib unstarted: no read or move may come before the descendant's constructor has called
// InitInflate.
TZDecompressionStream::TZDecompressionStream(TStream* source, int64_t maxOutput, TDeferInit)
    : TCustomZStream(source), FMaxOutput(maxOutput)
{
}

void TZDecompressionStream::InitInflate()
{
    StartInflate(MAX_WBITS);
}

void TZDecompressionStream::StartInflate(int windowBits)
{
    // A second start must release the earlier zlib state first, or its memory would leak when the
    // structure is cleared below.
    if (FInflating) {
        inflateEnd(&FZStream);
        FInflating = false;
    }
    FZStream = z_stream{};
    ZCheck(inflateInit2(&FZStream, windowBits));
    // Set only after zlib has started, so that a failed start leaves nothing for Dispose to end.
    FInflating = true;
}

void TZDecompressionStream::Dispose()
{
    if (FInflating) {
        inflateEnd(&FZStream);
        FInflating = false;
    }
    TCustomZStream::Dispose();
}

int64_t TZDecompressionStream::GetPosition()
{
    return FProduced;
}

void TZDecompressionStream::SetPosition(int64_t position)
{
    Seek(position, SeekFromStart);
}

int64_t TZDecompressionStream::GetSize()
{
    return -1;
}

void TZDecompressionStream::SetSize(int64_t) {}

int32_t TZDecompressionStream::Write(std::span<const uint8_t>, int32_t, int32_t)
{
    throw EZDecompressionError(InvalidZStreamOperationText);
}

int32_t TZDecompressionStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    if (count <= 0 || FDataEnded)
        return 0;
    // Past the bound one byte more is asked for: it shows whether the data
    // goes on beyond it.
    int64_t allowed = std::max<int64_t>(FMaxOutput - FProduced, 0);
    // With a bound of 100, 90 bytes produced and a count of 50, 11 bytes are asked for. Data that
    // ends after 10 returns 10; an eleventh byte brings the total to 101 and raises the limit
    // error.
    uInt want = static_cast<uInt>(count <= allowed ? count : allowed + 1);
    FZStream.next_out = buffer.data() + offset;
    FZStream.avail_out = want;
    if (FSource->GetPosition() != FSourcePosition)
        FSource->SetPosition(FSourcePosition);
    while (FZStream.avail_out > 0 && !FDataEnded) {
        bool sourceSpent = false;
        if (FZStream.avail_in == 0) {
            int32_t n = FSource->Read(FInput, ZInputBufferSize, 0);
            if (n > 0) {
                FZStream.next_in = FInput.data();
                FZStream.avail_in = static_cast<uInt>(n);
                FSourcePosition = FSource->GetPosition();
                DoProgress();
            } else {
                // zlib may still finish from what it holds; when it cannot
                // go on, the data was cut short.
                sourceSpent = true;
            }
        }
        int result = inflate(&FZStream, Z_NO_FLUSH);
        // Must come before ZCheck, which would raise zlib's general buffer error instead of the
        // text for data cut short.
        if (result == Z_BUF_ERROR && sourceSpent)
            throw EZDecompressionError(CompressedDataEndsEarlyText);
        // Data that asks for a preset dictionary cannot go on without one.
        if (result == Z_NEED_DICT)
            throw EZDecompressionError(zError(Z_NEED_DICT));
        if (ZCheck(result) == Z_STREAM_END)
            FDataEnded = true;
    }
    int32_t produced = static_cast<int32_t>(want - FZStream.avail_out);
    FProduced += produced;
    if (FDataEnded && FZStream.avail_in > 0) {
        FSourcePosition = FSource->GetPosition();
        FZStream.avail_in = 0;
    }
    if (FProduced > FMaxOutput)
        throw InflateLimitError(FMaxOutput);
    return produced;
}

int64_t TZDecompressionStream::Seek(int64_t offset, int32_t origin)
{
    TDynByteArray piece;
    if (origin == SeekFromStart && offset == 0) {
        // The reset keeps the window bits, so a descendant's data format survives the restart.
        // Buffered input is dropped because it belongs to the old place; the next read moves the
        // source back to the start.
        ZCheck(inflateReset(&FZStream));
        FZStream.avail_in = 0;
        FSourcePosition = FStartPosition;
        FProduced = 0;
        FDataEnded = false;
    } else if ((origin == SeekFromStart && offset >= FProduced) || (origin == SeekFromCurrent && offset >= 0)) {
        int64_t skip = origin == SeekFromStart ? offset - FProduced : offset;
        piece.resize(ZSkipPiece);
        // Going from 10000 to 30000 reads pieces of 8192, 8192 and 3616 bytes. A piece comes back
        // short only when the data ends inside it.
        while (skip > 0) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(skip, ZSkipPiece));
            if (Read(piece, n, 0) != n)
                throw EStreamReadError();
            skip -= n;
        }
    } else if (origin == SeekFromEnd && offset == 0) {
        piece.resize(ZSkipPiece);
        while (Read(piece, ZSkipPiece, 0) > 0) {
        }
    } else {
        throw EZDecompressionError(InvalidZStreamOperationText);
    }
    return FProduced;
}
