// The media library wrapper's arithmetic over values a file can give: the
// input describes a clip's record (rates, time bases, start, duration,
// codec, container, size) and the scripted library's behaviour (frames, key
// frames, where seeks land, audio), then a run of positioning and audio
// calls. Oracle: no fault, no undefined behaviour, no hang (every loop is
// bounded), and every GoToFrame answer is a frame index, "unknown" or
// "already current".
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "support/FakeMediaLibrary.h"

namespace {

// Hands out the input front to back as plain values. Once the bytes run out it gives zeros, so a
// short input still describes a whole clip.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    template <class T>
    T Take()
    {
        T v{};
        // With 2 bytes left, an int32_t gets those 2 and keeps zeros in the rest. FAt never passes
        // FSize, so the subtraction cannot wrap.
        const size_t n = std::min(sizeof(T), FSize - FAt);
        std::memcpy(&v, FData + FAt, n);
        FAt += n;
        return v;
    }
    bool Empty() const { return FAt >= FSize; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

const char* const Formats[] = {"avi", "matroska", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg", "mpegvideo",
                               "flv", "mpegts",   "asf",                     "ogg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReader in(data, size);
    TFakeClip clip = PlainFakeClip();
    TFFMpegMedia& r = clip.Record;
    // Rates and time bases are taken unfiltered, so zero denominators and negative values reach
    // the wrapper's arithmetic.
    r.RateNum = in.Take<int32_t>();
    r.RateDen = in.Take<int32_t>();
    r.AvgRateNum = in.Take<int32_t>();
    r.AvgRateDen = in.Take<int32_t>();
    r.TicksPerFrame = in.Take<int8_t>();
    r.TimeBaseNum = in.Take<int32_t>();
    r.TimeBaseDen = in.Take<int32_t>();
    r.StartTime = in.Take<int64_t>();
    r.Duration = in.Take<int64_t>();
    r.CodecId = in.Take<uint8_t>() % 20;
    r.Width = in.Take<int16_t>();
    r.Height = in.Take<int16_t>();
    r.SarNum = in.Take<int8_t>();
    r.AudioStreamCount = in.Take<uint8_t>() % 3;
    r.AudioStream = r.AudioStreamCount ? 1 : -1;
    r.AudioTimeBaseNum = in.Take<int16_t>();
    r.AudioTimeBaseDen = in.Take<int32_t>();
    clip.FormatName = Formats[in.Take<uint8_t>() % (sizeof Formats / sizeof *Formats)];
    clip.Frames = in.Take<uint16_t>() % 600;
    // Adding 1 keeps the interval in 1 to 60, never zero, whereas Frames above may be 0.
    clip.KeyInterval = 1 + in.Take<uint8_t>() % 60;
    clip.FirstPts = in.Take<int32_t>();
    clip.PtsStep = in.Take<int16_t>();
    clip.PtsKnown = in.Take<uint8_t>() % 8 != 0;
    const int32_t landing = in.Take<int16_t>();
    // A quarter of the byte values make seeks land off target by -32768 to 32767 frames. An
    // exhausted input reads 0 here and also installs the function, with an offset of 0.
    if (in.Take<uint8_t>() % 4 == 0)
        clip.Land = [landing](int32_t target, int32_t) { return target + landing; };
    clip.InterlacedFrames = {in.Take<uint8_t>() % 4};
    clip.AudioSeekFails = in.Take<uint8_t>() % 2;
    clip.AudioStep = 1 + in.Take<uint16_t>();
    clip.AudioEnd = in.Take<uint32_t>() % 10000000;
    clip.AnyStreamLate = in.Take<int32_t>();
    clip.AudioLateBelow = in.Take<int32_t>();

    TOwned<TFFMpegDll> dll = MakeOwned<TFFMpegDll>(FakeMediaLibrary());
    FakeClipToOpen = &clip;
    TFFMpegMedia* media = dll->OpenMedia("fuzz", nullptr);
    // Cleared at once, so the global does not keep pointing at this call's local clip.
    FakeClipToOpen = nullptr;
    if (!media)
        return 0;
    // With a positive rate and duration, a negative frame count is a fault.
    if (media->FrameCount < 0 && media->RateNum > 0 && media->RateDen > 0 && media->Duration > 0)
        std::abort();
    bool topFieldFirst = false;
    dll->DetectInterlace(media, topFieldFirst);
    TFFMpegFrameBuffer* buffer = dll->AllocBuffer(media, 0);
    for (int step = 0; step < 24 && !in.Empty(); ++step) {
        const uint8_t op = in.Take<uint8_t>() % 6;
        const int32_t value = in.Take<int32_t>();
        switch (op) {
        case 0:
        case 1: {
            // Op 0 keeps the target within -3999 to 3999, near a clip of at most 599 frames; op 1
            // tries the whole int32_t range.
            const int32_t f = op == 0 ? value % 4000 : value;
            const int32_t got = dll->GoToFrame(media, f, buffer, 0, in.Take<uint8_t>() % 8 == 0);
            if (got < FrameAlreadyCurrent)
                std::abort();
            break;
        }
        case 2:
            dll->GetCurrentFrame(media);
            break;
        case 3:
            if (media->AudioStreamCount > 0)
                dll->OpenAudio(media, value % 3);
            break;
        case 4:
            if (media->SampleBuffer)
                dll->SeekAudio(media, value);
            break;
        default:
            // At most eight reads per step, so a stream that keeps delivering cannot hold up the
            // run.
            if (media->SampleBuffer)
                for (int i = 0; i < 8 && dll->ReadAudioFrame(media) > 0; ++i) {
                }
            break;
        }
    }
    dll->FreeBuffer(buffer);
    dll->CloseMedia(media);
    return 0;
}
