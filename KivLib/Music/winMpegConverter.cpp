/*
 * Decodes MPEG audio with mpg123 and hands the samples to the PCM converter as 16-bit sound.
 * Converters share one counted gate, whose lock lets one library call run at a time, while each
 * converter keeps its own decoder handle. Input passes from the stream through a frame scan into
 * the input buffer, then through the decoder into FDecoded, and from there into the inherited
 * Decode. A seek discards the decoder, starts a little early and throws the extra sound away.
 */
#include "KivLib/Music/winMpegConverter.h"

#include <mpg123.h>

#include <algorithm>

#include "KivLib/zuUnits.h"

namespace {

// Guards the shared gate and its use count; made at the unit's start.
TCriticalSection* GateLock = nullptr;
// Set exactly while GateUses is above zero; both change only under GateLock.
TMpg123* SharedGate = nullptr;
int32_t GateUses = 0;

}  // namespace

TMpg123::TMpg123() : FLock(New<TCriticalSection>()) {}

void TMpg123::Dispose()
{
    FreeAndNil(FLock);
    TCommonObject::Dispose();
}

TMpg123* TMpg123::Acquire()
{
    TScopedLock hold(GateLock);
    if (!SharedGate)
        SharedGate = New<TMpg123>();
    // Counted after the gate was made, so an exception from New leaves the count unchanged.
    ++GateUses;
    return SharedGate;
}

void TMpg123::Release()
{
    // The last user takes the gate out under the lock and frees it after leaving the lock. An
    // Acquire that comes in between finds nil and makes a new gate.
    TMpg123* last = nullptr;
    {
        TScopedLock hold(GateLock);
        KivAssert(GateUses > 0);
        if (--GateUses == 0)
            last = std::exchange(SharedGate, nullptr);
    }
    Free(last);
}

// Adds no use, so the result may be nil and stays valid only while some other holder keeps its
// use.
TMpg123* TMpg123::Shared()
{
    TScopedLock hold(GateLock);
    return SharedGate;
}

int32_t TMpg123::UseCount()
{
    TScopedLock hold(GateLock);
    return GateUses;
}

void TMpg123::InitDecoder(TMpg123State& state, const TWaveFormatEx& format)
{
    TScopedLock hold(FLock);
    // A second call replaces the decoder. If making the new one fails, Handle stays nil, which is
    // how callers learn of it.
    if (state.Handle) {
        mpg123_delete(static_cast<mpg123_handle*>(state.Handle));
        state.Handle = nullptr;
    }
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (!h)
        return;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | (format.nChannels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO), 0);
    // With gapless decoding off, the library does not trim the encoder's delay and padding from
    // the sound.
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Clears the list of accepted output formats, so that the one set next is the only one and the
    // samples match what FDecoded declares.
    mpg123_format_none(h);
    if (mpg123_format(h, static_cast<long>(format.nSamplesPerSec), format.nChannels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return;
    }
    state.Handle = h;
}

void TMpg123::ExitDecoder(TMpg123State& state)
{
    TScopedLock hold(FLock);
    if (state.Handle)
        mpg123_delete(static_cast<mpg123_handle*>(std::exchange(state.Handle, nullptr)));
}

int32_t TMpg123::Decode(TMpg123State& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                        uint32_t outputSize, uint32_t& done)
{
    done = 0;
    TScopedLock hold(FLock);
    auto* h = static_cast<mpg123_handle*>(state.Handle);
    if (!h)
        return Mpg123Error;
    try {
        size_t written = 0;
        int rc = mpg123_decode(h, input, inputSize, output, outputSize, &written);
        // The format message comes before the first samples of a stream: the
        // samples follow at once, from what is already buffered.
        if (rc == MPG123_NEW_FORMAT && written == 0)
            rc = mpg123_decode(h, nullptr, 0, output, outputSize, &written);
        done = static_cast<uint32_t>(std::min<size_t>(written, outputSize));
        switch (rc) {
        case MPG123_OK:
        case MPG123_NEW_FORMAT:
            return Mpg123FrameDone;
        case MPG123_NEED_MORE:
        case MPG123_DONE:
            return Mpg123NeedMore;
        default:
            return Mpg123Error;
        }
    } catch (...) {
        // Counts as a call that decoded nothing.
        done = 0;
        // With done at 0 this ends the drain loop in DecodeFrames. As it is not Mpg123Error, the
        // converter's Decode does not report a failure.
        return Mpg123FrameDone;
    }
}

// ---- the converter -------------------------------------------------------------------

TMpegConverter::TMpegConverter()
{
    FGate = TMpg123::Acquire();
    FBlockSize = MpegMaxBlockSize;
    FDecoded = New<TLocalBuffer>();
    FMpegInfo = New<TMpegInfo>();
}

void TMpegConverter::Dispose()
{
    if (FGate) {
        // The decoder goes before the use is given up, since Release may free the gate.
        FGate->ExitDecoder(FState);
        FGate = nullptr;
        TMpg123::Release();
    }
    FreeAndNil(FDecoded);
    FreeAndNil(FMpegInfo);
    TWavConverter::Dispose();
}

bool TMpegConverter::Open(const TMediaInfo& info)
{
    // A constant bit rate gives blocks of whole frames, up to the limit. Otherwise the size set in
    // the constructor stays.
    if (info.IsVbr() == 0 && info.FrameBytes > 0)
        FBlockSize = std::min(MpegFramesPerBlock * info.FrameBytes, MpegMaxBlockSize);
    // The decoded buffer is ready before the inherited Open seeks.
    FDecoded->Format = PcmFormat(info.Format.nChannels, info.Format.nSamplesPerSec, 16);
    FDecoded->Grow(FBlockSize);
    TWavConverter::Open(info);
    // The seek of the inherited Open normally makes the decoder. Seek returns early without a
    // stream or a byte rate, and then it is made here.
    if (!FState.Handle)
        FGate->InitDecoder(FState, FDecoded->Format);
    return FState.Handle != nullptr;
}

bool TMpegConverter::ReadInput()
{
    const uint32_t before = FInput->Fill();
    if (!TWavConverter::ReadInput())
        return false;
    const int32_t added = static_cast<int32_t>(FInput->Fill() - before);
    // Only the newly read bytes are scanned; FFrameOffset carries the position within a frame from
    // one read to the next. With 100 bytes there before, 4096 added and 4000 kept, the fill
    // becomes 4100.
    const int32_t kept = FMpegInfo->ScanFrames(*FStream, FInput->GetData() + before, FFrameOffset, added);
    FInput->SetFill(before + static_cast<uint32_t>(kept));
    return true;
}

bool TMpegConverter::DecodeFrames()
{
    auto makeRoom = [&] {
        if (FDecoded->GetFree() < MpegDrainStep)
            FDecoded->Grow(MpegDrainStep);
    };
    makeRoom();
    uint32_t done = 0;
    int32_t rc = FGate->Decode(FState, FInput->GetData(), FInput->Fill(), FDecoded->GetWritePtr(),
                               FDecoded->GetFree(), done);
    // The library may write samples and still ask for more input.
    FDecoded->AddFill(done);
    // The library keeps what it has not decoded yet.
    FInput->SetFill(0);
    // Drain what the library holds. A call that decodes nothing ends it too:
    // a library that answers "again" without output would otherwise keep it
    // running for ever.
    while (rc == Mpg123FrameDone && done > 0) {
        makeRoom();
        rc = FGate->Decode(FState, nullptr, 0, FDecoded->GetWritePtr(), FDecoded->GetFree(), done);
        FDecoded->AddFill(done);
    }
    FLastResult = rc;
    return FDecoded->Fill() > 0;
}

// The buffer passed in is not looked at: DecodeFrames takes FInput, and the inherited Decode gets
// FDecoded.
bool TMpegConverter::Decode(TLocalBuffer& buffer)
{
    if (DecodeFrames())
        return TWavConverter::Decode(*FDecoded);
    // Input that completes no frame yet is no failure; an error of the
    // library with nothing decoded is.
    return FLastResult != Mpg123Error;
}

void TMpegConverter::Seek(uint32_t ms)
{
    if (FInput->Format.nAvgBytesPerSec == 0 || !FStream)
        return;
    // The old decoder still holds data from the previous position, so it is replaced instead of
    // being fed from the new one.
    FGate->ExitDecoder(FState);
    // Layer III frames can draw on data of earlier frames, so decoding starts before the target.
    // The minimum keeps ms - preRoll from going below zero near the start.
    const uint32_t preRoll = std::min(ms, MpegPreRollMs);
    {
        TMpegInfo finder;
        finder.FindPosition(*FStream, ms - preRoll, FMediaInfo);
    }
    FInput->SetFill(0);
    FDecoded->SetFill(0);
    FOutput->SetFill(0);
    FFrameOffset = 0;
    FGate->InitDecoder(FState, FDecoded->Format);
    // Dividing before the block size is applied keeps the result at whole sample blocks: 50 ms at
    // 11025 Hz is 551 samples, and at 4 bytes each 2204 bytes.
    const uint32_t skip = preRoll * FDecoded->Format.nSamplesPerSec / 1000 * FDecoded->Format.nBlockAlign;
    // The count of fills is limited, so the seek ends even if the output stays short of skip.
    for (int i = 0; i < MpegPreRollFills && FOutput->Fill() < skip; ++i)
        FillOutput(FInput->Format.nAvgBytesPerSec / 10);
    FOutput->Consume(skip);
}

namespace {

void StartMpegGate()
{
    // Must exist before the first converter is made, because its constructor calls Acquire.
    GateLock = New<TCriticalSection>();
#if MPG123_API_VERSION < 46
    // Older library versions need this call before any other; from API version 46 on it does
    // nothing.
    mpg123_init();
#endif
}

void EndMpegGate()
{
    FreeAndNil(GateLock);
}

TUnitRegistration Unit(TUnitOrder::winMpegConverter, "winMpegConverter", StartMpegGate, EndMpegGate);

}  // namespace
