/*
 * Offers two ways to inflate deflate data that has no zlib header. The stream class reuses the
 * pull-style reading of its base and adds a size told by its creator. The inflator pushes a whole
 * source into a memory stream in one call, with zlib calling back for input and output; a shared
 * run record carries the bound, the count written and any failure across those callbacks.
 */
#include "KivLib/zuZlibUnpack.h"

#include <algorithm>
#include <exception>

// ---- TInflateStream -------------------------------------------------------------------

TInflateStream::TInflateStream(TStream* source, int64_t size, int64_t maxOutput)
    : TZDecompressionStream(source, maxOutput, TDeferInit{}), FSize(size)
{
    // Called here because a virtual call made in the base constructor would reach the base version
    // and expect a zlib header.
    InitInflate();
}

void TInflateStream::InitInflate()
{
    // Negative window bits make zlib expect raw deflate data, without header or checksum.
    StartInflate(-MAX_WBITS);
}

int64_t TInflateStream::GetSize()
{
    return FSize;
}

int64_t TInflateStream::GetPosition()
{
    return TZDecompressionStream::GetPosition();
}

void TInflateStream::SetPosition(int64_t position)
{
    // Setting the present position does nothing; without this test, setting 0 at the start would
    // reset zlib needlessly.
    if (position != GetPosition())
        Seek(position, SeekFromStart);
}

void TInflateStream::SetSize(int64_t)
{
    throw EZDecompressionError(InvalidZStreamOperationText);
}

// ---- TInflator --------------------------------------------------------------------------

namespace {

// What the input and output routines of one Inflate share. zlib calls them
// from its C code, so they raise nothing: an exception is kept and raised
// again once zlib has returned.
struct TInflateRun {
    TInflator* Inflator;
    const TStreamProgressEvent& OnProgress;
    TStream& Source;
    TMemoryStream& Destination;
    int64_t MaxOutput;
    TDynByteArray Input;
    int64_t Written = 0;
    bool LimitPassed = false;
    std::exception_ptr Failure;

    void Progress()
    {
        if (OnProgress)
            OnProgress(Inflator);
    }

    static unsigned In(void* desc, z_const unsigned char** buffer)
    {
        auto* run = static_cast<TInflateRun*>(desc);
        try {
            int32_t n = std::max(run->Source.Read(run->Input, InflatorBufferSize, 0), 0);
            *buffer = run->Input.data();
            run->Progress();
            return static_cast<unsigned>(n);
        } catch (...) {
            run->Failure = std::current_exception();
            // Zero means no more input to zlib, which makes it give up and return, so the kept
            // exception can be raised.
            return 0;
        }
    }

    static int Out(void* desc, unsigned char* buffer, unsigned length)
    {
        auto* run = static_cast<TInflateRun*>(desc);
        try {
            // Tested before writing, so the destination never receives more than the bound. With a
            // bound of 40000 and 32768 bytes written, a piece of 7233 is refused whole, while the
            // earlier bytes stay.
            if (run->Written + length > run->MaxOutput) {
                run->LimitPassed = true;
                return 1;
            }
            int32_t n = static_cast<int32_t>(length);
            int32_t w = run->Destination.Write(std::span<const uint8_t>(buffer, length), n, 0);
            run->Written += std::max(w, 0);
            run->Progress();
            return w == n ? 0 : 1;
        } catch (...) {
            run->Failure = std::current_exception();
            return 1;
        }
    }
};

}  // namespace

TInflator::TInflator(int64_t maxOutput) : FMaxOutput(maxOutput) {}

void TInflator::Inflate(TStream& source, TMemoryStream& destination)
{
    TInflateRun run{this, OnProgress, source, destination, FMaxOutput, TDynByteArray(InflatorBufferSize)};
    // zlib uses this buffer as its window and needs 32768 bytes for MAX_WBITS, so
    // InflatorBufferSize must not be smaller.
    TDynByteArray window(InflatorBufferSize);
    z_stream zs{};
    ZCheck(inflateBackInit(&zs, MAX_WBITS, window.data()));
    int result = inflateBack(&zs, &TInflateRun::In, &run, &TInflateRun::Out, &run);
    inflateBackEnd(&zs);
    // A stopped callback also shows up as a zlib buffer error, so the kept exception and the limit
    // are looked at before the result code.
    if (run.Failure)
        std::rethrow_exception(run.Failure);
    if (run.LimitPassed)
        throw InflateLimitError(FMaxOutput);
    if (result != Z_OK && result != Z_STREAM_END)
        ZCheck(result);
}
