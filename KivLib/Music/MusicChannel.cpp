/*
 * Decodes one pass of a sound into an output buffer and applies linear fades on the way. Open gets
 * the converter, SetPosition seeks it and decodes the first bytes into a prebuffer, and Play
 * starts the buffer, whose callbacks pull first the prebuffer and then converter output through
 * CopyWithGain. Stop leaves a step and a frame count for the refill thread, which lowers the gain
 * frame by frame. Data running out, a failure and a fade reaching zero all meet in Finish, which
 * estimates when the queued sound has been heard and hands the pass to the channel killer.
 */
#include "KivLib/Music/MusicChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KivLib/Music/ChannelKiller.h"
#include "KivLib/Music/MusicClasses.h"
#include "KivLib/Music/winWavConverters.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuLog.h"

TCreateCompositeConverterProc CreateCompositeConverterProc = nullptr;

namespace {

constexpr const char16_t* PassFillFailedText = u"!!! channel pass ended by a failure: ";

constexpr uint8_t Silence8 = 0x80;

// The frames of a fade of the length at the rate: one frame for 0, and a
// negative length counts as 0.
int32_t FadeFrames(int32_t fadeMs, uint32_t rate)
{
    // Widened before the product: 100000 ms at 44100 Hz gives 4410000000, too large for 32 bits.
    // 500 ms at that rate gives 22050 frames.
    const int64_t frames = int64_t(std::max(fadeMs, 0)) * rate / 1000;
    // Never 0, because callers divide by the result and CopyWithGain reads a count above 0 as a
    // requested fade-out.
    return frames > 0 ? int32_t(std::min<int64_t>(frames, INT32_MAX)) : 1;
}

void Silence(void* data, uint32_t bytes, uint16_t bits)
{
    std::memset(data, bits == 8 ? Silence8 : 0, bytes);
}

}  // namespace

int16_t TMusicChannel::Gain16(int16_t sample, double gain)
{
    // Rounds to the nearest value. A gain from 0 to 1 keeps the result within int16_t.
    return int16_t(std::lrint(gain * sample));
}

uint8_t TMusicChannel::Gain8(uint8_t sample, double gain)
{
    // The distance from the midpoint 128 is scaled, not the byte itself: at gain 0.5, 200 becomes
    // 128 + 36 = 164 and 56 becomes 128 - 36 = 92.
    if (sample > 128)
        return uint8_t(128 + std::lrint(gain * (sample - 128)));
    return uint8_t(128 - std::lrint(gain * (128 - sample)));
}

TMusicChannel::TMusicChannel(TChannelMusic* owner, const TMediaInfo& info, TWaveOutDevice* device,
                             const TStreamOpenHandler& openHandler, const TStreamCloseHandler& closeHandler)
    : FOwner(owner), FOpenHandler(openHandler), FCloseHandler(closeHandler), FDevice(device), FMediaInfo(info)
{
    const TWaveFormatEx f = info.Format;
    // PCM keeps its own sample width; other formats are decoded to 16-bit PCM with the same
    // channels and rate.
    FOutputFormat = f.wFormatTag == WaveFormatPcm ? f : PcmFormat(f.nChannels, f.nSamplesPerSec, 16);
    FBytesPerFrame = uint32_t(FOutputFormat.wBitsPerSample) * FOutputFormat.nChannels / 8;
    // The early returns leave FValid false, so AddMusicChannel drops the pass. A byte rate of 0
    // would also break the division in Finish.
    if (FBytesPerFrame == 0 || FOutputFormat.nAvgBytesPerSec == 0 || !device)
        return;
    FBuffer = device->CreateBuffer(FOutputFormat);
    if (!FBuffer)
        return;
    FBuffer->OnInitialFill = WaveOutCallbackOf<&TMusicChannel::OnInitialFill>(this);
    FBuffer->OnRewrite = WaveOutCallbackOf<&TMusicChannel::OnRewrite>(this);
    FBuffer->OnRefill = WaveOutCallbackOf<&TMusicChannel::OnRefill>(this);
    // A buffer the device refused fails the pass, and with it the channel.
    FValid = FBuffer->IsOpen();
}

void TMusicChannel::Dispose()
{
    // The buffer goes first because its refill thread uses the converter and the prebuffer; the
    // converter goes before the stream it was given.
    EndOutput();
    Free(std::exchange(FConverter, nullptr));
    FPrebuffer.clear();
    if (TStream* stream = std::exchange(FStream, nullptr))
        StreamWrapper->CloseStream(this, stream, FCloseHandler);
    TCommonObject::Dispose();
}

bool TMusicChannel::Open(const std::u16string& name)
{
    FName = name;
    if (IsCompositeNameProc && IsCompositeNameProc(name)) {
        if (!CreateCompositeConverterProc)
            return false;
        TChannelMusic* owner = FOwner.load();
        FConverter = CreateCompositeConverterProc(owner ? owner->GetPlayer() : nullptr, name, FMediaInfo);
    } else {
        try {
            FStream = StreamWrapper->OpenStream(this, CutStreamSuffix(name), FOpenHandler);
        } catch (const std::exception&) {
            // A raise counts as a missing stream. Whatever was obtained before a false return
            // stays in the fields until Dispose releases it.
            FStream = nullptr;
        }
        if (!FStream || !CreateWavConverterProc)
            return false;
        FConverter = CreateWavConverterProc(FStream, name, FMediaInfo);
    }
    if (!FConverter)
        return false;
    FConverter->SetStream(FStream);
    return FConverter->Open(FMediaInfo);
}

void TMusicChannel::SetPosition(int32_t ms)
{
    KivAssert(FState.load() == TMusicChannelState::mcsIdle);
    FStartPosition = ms;
    FConverter->Seek(uint32_t(std::max(ms, 0)));
    const uint32_t n = FBuffer->GetPrebufferSize();
    FPrebuffer.resize(n);
    FHasPrebuffer = true;
    // When the sound ends within the prebuffer, the pass is not finished here but later, when a
    // refill finds no more data.
    FDataEnded = !FConverter->FillOutput(n);
    TLocalBuffer& out = FConverter->Output();
    const uint32_t have = std::min(out.Fill(), n);
    std::memcpy(FPrebuffer.data(), out.GetData(), have);
    if (have < n)
        Silence(FPrebuffer.data() + have, n - have, FOutputFormat.wBitsPerSample);
    out.Consume(have);
}

void TMusicChannel::Play(int32_t fadeMs)
{
    // Has to come before the state change, since SetPosition asserts an idle pass.
    if (!FHasPrebuffer)
        SetPosition(0);
    FState = TMusicChannelState::mcsPlaying;
    FFadeInFrames = FadeFrames(fadeMs, FOutputFormat.nSamplesPerSec);
    // A frame is scaled before the gain steps, so a four-frame fade plays at 0, 0.25, 0.5 and 0.75
    // and then reaches 1. The values must be in place before the buffer starts calling back.
    FFadeInActive = true;
    FGain = 0;
    FGainStep = 1.0 / FFadeInFrames;
    FBuffer->Play();
}

void TMusicChannel::Stop(int32_t fadeMs)
{
    const int32_t frames = FadeFrames(fadeMs, FOutputFormat.nSamplesPerSec);
    // Read before the state changes, because a stopping pass returns FStopPosition itself. A
    // second Stop therefore keeps the first position and sets a new step.
    FStopPosition = GetPosition();
    FFadeInActive = false;
    // Sized for a fall from full gain, while the fade starts at the current gain: a stop at gain
    // 0.5 with 1000 frames is silent after about 500.
    FGainStep = 1.0 / frames;
    // Published last: the refill thread that sees the frames sees the step.
    FFadeOutFrames = frames;
    FState = TMusicChannelState::mcsStopping;
    // Lets Finish set a new done time when the fade ends, even if the data had ended before.
    FReFinish = true;
    FBuffer->Flush();
}

void TMusicChannel::EndOutput()
{
    // Freed before it is forgotten: a refill still running may reach it
    // until the buffer's end has waited for its thread.
    Free(FBuffer);
    FBuffer = nullptr;
}

int32_t TMusicChannel::GetPosition()
{
    if (FState.load() == TMusicChannelState::mcsStopping || !FBuffer)
        return FStopPosition;
    return FStartPosition + int32_t(FBuffer->GetPlayedTime());
}

void TMusicChannel::SetVolume(float volume)
{
    if (FBuffer)
        FBuffer->SetVolume(volume);
}

// ---- the gain ----------------------------------------------------------------------

void TMusicChannel::StepGain(uint32_t bytes)
{
    if (FFadeInActive.load()) {
        FGain += FGainStep.load();
        if (FGain >= 1) {
            FGain = 1;
            FFadeInActive = false;
        }
    }
    if (FFadeOutActive) {
        FGain -= FGainStep.load();
        if (FGain <= 0) {
            // Here bytes is the offset just past the current frame, so the done time covers the
            // sound up to it. Later frames fall below 0 and come here again, but Finish then
            // changes nothing unless another stop came.
            Finish(bytes);
            FGain = 0;
        }
    }
}

void TMusicChannel::ApplyGain(uint8_t* destination, const uint8_t* source, uint32_t bytes)
{
    const uint16_t bits = FOutputFormat.wBitsPerSample;
    KivAssert(bits == 8 || bits == 16);
    const uint32_t frames = bytes / FBytesPerFrame;
    const uint32_t channels = FOutputFormat.nChannels;
    uint32_t done = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        if (bits == 16) {
            // Once a fade-in completes partway through a region, the rest is copied in one go.
            if (!FFadeInActive.load() && !FFadeOutActive) {
                if (destination != source)
                    std::memcpy(destination + done, source + done, bytes - done);
                return;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                int16_t s;
                // Going through memcpy means the byte pointers need not be aligned for 16-bit
                // access.
                std::memcpy(&s, source + done + 2 * c, 2);
                s = Gain16(s, FGain);
                std::memcpy(destination + done + 2 * c, &s, 2);
            }
        } else {
            for (uint32_t c = 0; c < channels; ++c)
                destination[done + c] = Gain8(source[done + c], FGain);
        }
        done += FBytesPerFrame;
        StepGain(done);
    }
    // Samples of a frame cut by the region's end take the gain as it stands.
    for (; done + bits / 8 <= bytes; done += bits / 8) {
        if (bits == 16) {
            int16_t s;
            std::memcpy(&s, source + done, 2);
            s = Gain16(s, FGain);
            std::memcpy(destination + done, &s, 2);
        } else {
            destination[done] = Gain8(source[done], FGain);
        }
    }
}

void TMusicChannel::CopyWithGain(uint8_t* destination, const uint8_t* source, uint32_t bytes)
{
    // A requested fade-out takes over first, so that it is applied even when
    // no rewrite reached the refill thread.
    if (FFadeOutFrames.load() > 0) {
        FFadeInActive = false;
        FFadeOutActive = true;
    }
    if (!FFadeInActive.load() && !FFadeOutActive) {
        if (destination != source)
            std::memcpy(destination, source, bytes);
        return;
    }
    ApplyGain(destination, source, bytes);
}

// ---- the callbacks ------------------------------------------------------------------

void TMusicChannel::OnInitialFill(TWaveOutBuffer*, void* data, uint32_t bytes)
{
    try {
        const uint32_t have = std::min<uint32_t>(bytes, uint32_t(FPrebuffer.size()));
        CopyWithGain(static_cast<uint8_t*>(data), FPrebuffer.data(), have);
        if (have < bytes)
            Silence(static_cast<uint8_t*>(data) + have, bytes - have, FOutputFormat.wBitsPerSample);
        // Needed once: later data comes from the converter, so the memory is given back early.
        FPrebuffer.clear();
        FPrebuffer.shrink_to_fit();
    } catch (const std::exception& e) {
        EndByFailure(data, bytes, e);
    }
}

void TMusicChannel::OnRewrite(TWaveOutBuffer*, void* data, uint32_t bytes)
{
    // Works in place on sound already queued, so the fade starts there and not at the next refill.
    FFadeOutActive = true;
    FFadeInActive = false;
    try {
        ApplyGain(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data), bytes);
    } catch (const std::exception& e) {
        EndByFailure(data, bytes, e);
    }
}

void TMusicChannel::OnRefill(TWaveOutBuffer*, void* data, uint32_t bytes)
{
    try {
        FillBuffer(data, bytes);
    } catch (const std::exception& e) {
        EndByFailure(data, bytes, e);
    }
}

void TMusicChannel::EndByFailure(void* data, uint32_t bytes, const std::exception& e)
{
    // A decoder that raises ends its pass like one whose data ended.
    Silence(data, bytes, FOutputFormat.wBitsPerSample);
    GetLog()->WriteLine(PassFillFailedText + Utf8ToWide(e.what()));
    FDataEnded = true;
    Finish(0);
}

void TMusicChannel::FillBuffer(void* data, uint32_t bytes)
{
    const bool ended = !FConverter->FillOutput(bytes);
    FDataEnded = ended;
    TLocalBuffer& out = FConverter->Output();
    const uint32_t have = std::min(out.Fill(), bytes);
    CopyWithGain(static_cast<uint8_t*>(data), out.GetData(), have);
    if (have < bytes)
        Silence(static_cast<uint8_t*>(data) + have, bytes - have, FOutputFormat.wBitsPerSample);
    // Consumed after the copy, which still reads from this output.
    out.Consume(have);
    if (ended)
        Finish(0);
}

// ---- the end -------------------------------------------------------------------------

void TMusicChannel::Finish(uint32_t extraBytes)
{
    const bool first = FDoneTime.load() < 0;
    // A negative done time marks a pass not yet handed over, so AddChannel runs at most once
    // however often Finish is called.
    if ((first || FReFinish.load()) && FBuffer) {
        // For example, 35280 bytes at 176400 bytes per second are 200 ms, and the margin makes it
        // 220. An empty queue gives 0 + 2000 + 20 = 2020.
        const double queued = double(FBuffer->GetQueuedBytes()) + extraBytes;
        int32_t done = int32_t(std::lrint(queued / FOutputFormat.nAvgBytesPerSec * 1000));
        if (done <= 0)
            done += FinishEmptyQueueMs;
        done += FinishMarginMs;
        // Stored before the done time, because IsDone takes a done time of 0 or more as the sign
        // that the start is valid too.
        FFinishStart = WaveOutClock();
        FDoneTime = done;
        if (first)
            GetChannelKiller()->AddChannel(this);
    }
    FReFinish = false;
}

bool TMusicChannel::IsDone()
{
    const int32_t done = FDoneTime.load();
    // The difference survives a wrap of the 32-bit clock: a start of 4294967290 and a present time
    // of 10 give 16.
    return done >= 0 && int32_t(WaveOutClock() - FFinishStart.load()) > done;
}
