/*
 * Turns the sound the FFmpeg library decodes into DefaultSoundFormat and passes it to the base
 * converter. Open gets the library, opens the media on the stream and decides whether a resampler
 * is needed; Decode then takes one piece per call, converts or copies it into FDecoded and hands
 * that buffer to TWavConverter::Decode. FMedia marks an open sound: while it is null, Decode
 * returns false and Seek does nothing.
 */
#include "KivLib/Music/FFMpegConverter.h"

#include <cstring>

#include "KivLib/zuStringUtils.h"

namespace {

// Where each of the resampler's six channels lies in a frame of the library.
constexpr int LibraryChannelOf[6] = {0, 2, 1, 4, 5, 3};
// Six samples of 16 bits, 2 bytes each.
constexpr size_t SixChannelFrame = 12;

}  // namespace

TFFMpegConverter::TFFMpegConverter(const std::u16string& name) : FName(name), FStreamIndex(GetStreamSuffix(name))
{
    FBlockSize = WavConverterBlockSize;
    FDecoded = New<TLocalBuffer>();
}

void TFFMpegConverter::CloseMedia()
{
    // Audio closes before the media it belongs to, and clearing FMedia afterwards makes a second
    // call do nothing.
    if (FMedia && FLibrary) {
        FLibrary->CloseAudio(FMedia);
        FLibrary->CloseMedia(FMedia);
    }
    FMedia = nullptr;
}

void TFFMpegConverter::Dispose()
{
    // The media goes first, because closing it needs FLibrary still held.
    CloseMedia();
    if (FLibrary)
        ReleaseFFMpegDll(FLibrary);
    FreeAndNil(FSourceResampler);
    FreeAndNil(FDecoded);
    TWavConverter::Dispose();
}

bool TFFMpegConverter::Open(const TMediaInfo& info)
{
    TWavConverter::Open(info);
    // A library kept from an earlier Open is used again, so no second reference is taken.
    if (!FLibrary) {
        try {
            FLibrary = AcquireFFMpegDll();
        } catch (const Exception&) {
            return false;
        }
    }
    CloseMedia();
    if (!FStream)
        return false;
    const std::string name = WideToAnsiCopy(FName, 1, static_cast<int32_t>(FName.size()));
    // The library reads from where the stream stands: from the start.
    StreamWrapper->Seek(*FStream, static_cast<int32_t>(TStreamOrigin::Begin), 0);
    FMedia = FLibrary->OpenMedia(name, FStream);
    if (!FMedia)
        return false;
    if (FMedia->AudioStreamCount <= 0) {
        // No audio is open yet, so only the media is closed; the exchange leaves FMedia null, so
        // CloseMedia won't close it twice.
        FLibrary->CloseMedia(std::exchange(FMedia, nullptr));
        return false;
    }
    TFFMpegAudioInfo audio{};
    FLibrary->GetAudioInfo(FMedia, FStreamIndex, audio);
    if (FLibrary->OpenAudio(FMedia, FStreamIndex) <= 0) {
        FLibrary->CloseMedia(std::exchange(FMedia, nullptr));
        return false;
    }
    FDecoded->Format = DefaultSoundFormat;
    FDecoded->Grow(FBlockSize);
    FreeAndNil(FSourceResampler);
    const TWaveFormatEx& d = DefaultSoundFormat;
    // With equal formats FSourceResampler stays null, which tells Decode to copy the samples as
    // they are.
    if (audio.SampleRate == int32_t(d.nSamplesPerSec) && audio.Channels == d.nChannels &&
        audio.BitsPerSample == d.wBitsPerSample)
        return true;
    // The upper limits guard the casts to 16 bits below: 65537 channels would otherwise turn into
    // 1.
    if (audio.SampleRate <= 0 || audio.Channels <= 0 || audio.BitsPerSample <= 0 || audio.Channels > 0xFFFF ||
        audio.BitsPerSample > 0xFFFF) {
        CloseMedia();
        return false;
    }
    FSourceFormat = PcmFormat(uint16_t(audio.Channels), uint32_t(audio.SampleRate), uint16_t(audio.BitsPerSample));
    // A format the resampler has no conversion for is refused here rather
    // than played wrong.
    if (!TPcmResampler::Accepts(FSourceFormat, DefaultSoundFormat)) {
        CloseMedia();
        return false;
    }
    FSourceResampler = New<TPcmResampler>();
    return true;
}

bool TFFMpegConverter::Decode(TLocalBuffer& buffer)
{
    if (!FLibrary || !FMedia)
        return false;
    const int32_t n = FLibrary->ReadAudioFrame(FMedia);
    // The end of the stream; or a count the sample buffer cannot hold, which
    // is not read.
    if (n <= 0 || n > FFMpegSampleBufferBytes || !FMedia->SampleBuffer)
        return false;
    const uint8_t* samples = FMedia->SampleBuffer;
    uint32_t bytes = uint32_t(n);
    if (FSourceResampler) {
        if (FSourceFormat.nChannels == 6) {
            // Whole frames only, each reordered; a cut frame waits for the
            // rest of it.
            FCarry.insert(FCarry.end(), samples, samples + n);
            // With 4 bytes carried over and 26 new ones, 30 bytes give 2 frames, and the last 6
            // stay for the next call.
            const size_t frames = FCarry.size() / SixChannelFrame;
            FReordered.resize(frames * SixChannelFrame);
            // Target channel 1 takes library channel 2: within a frame, bytes 4 and 5 go to bytes
            // 2 and 3.
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < 6; ++c)
                    std::memcpy(&FReordered[f * SixChannelFrame + size_t(c) * 2],
                                &FCarry[f * SixChannelFrame + size_t(LibraryChannelOf[c]) * 2], 2);
            FCarry.erase(FCarry.begin(), FCarry.begin() + ptrdiff_t(frames * SixChannelFrame));
            samples = FReordered.data();
            bytes = uint32_t(FReordered.size());
        }
        const uint32_t m = FSourceResampler->Prepare(FSourceFormat, FDecoded->Format, bytes);
        if (FDecoded->GetFree() < m)
            FDecoded->Grow(m);
        // The write pointer is fetched only after Grow, which may move the block.
        FSourceResampler->Process(samples, FDecoded->GetWritePtr());
        FDecoded->AddFill(m);
    } else {
        if (FDecoded->GetFree() < uint32_t(n))
            FDecoded->Grow(uint32_t(n));
        std::memcpy(FDecoded->GetWritePtr(), samples, size_t(n));
        FDecoded->AddFill(uint32_t(n));
    }
    // A frame too short to give a target frame yet is no failure.
    if (FDecoded->Fill() == 0)
        return true;
    return TWavConverter::Decode(*FDecoded);
}

void TFFMpegConverter::Seek(uint32_t ms)
{
    if (!FLibrary || !FMedia)
        return;
    // Bytes from the old position, a cut frame included, must not run into those read after the
    // seek.
    FInput->SetFill(0);
    FDecoded->SetFill(0);
    FOutput->SetFill(0);
    FCarry.clear();
    FLibrary->SeekAudio(FMedia, ms);
}
