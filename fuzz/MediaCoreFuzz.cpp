// The media library's core over bytes from outside: the input is a file
// (its first byte picks the name hint), opened through the stream routines,
// then decoded and sought as the wrapper would: some video frames, a seek,
// more frames, some audio, an audio seek. Oracle: no fault, no sanitizer
// report, no hang; no read asks for more than the read limit; every call
// answers within its contract (no more audio bytes than the sample buffer).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KivLib/Music/MusicTypes.h"
#include "MediaLibrary/MediaCore.h"

namespace {

struct TBytes {
    const uint8_t* Data;
    int64_t Size;
    int64_t At = 0;
};

extern "C" int64_t ReadBytes(void* s, void* buffer, int64_t count)
{
    auto* b = static_cast<TBytes*>(s);
    if (count > MediaReadLimit)
        std::abort();
    const int64_t n = std::max<int64_t>(0, std::min(count, b->Size - b->At));
    std::memcpy(buffer, b->Data + b->At, static_cast<size_t>(n));
    b->At += n;
    return n;
}
extern "C" int64_t TellBytes(void* s) { return static_cast<TBytes*>(s)->At; }
extern "C" int64_t SeekBytes(void* s, int64_t offset, int32_t origin)
{
    auto* b = static_cast<TBytes*>(s);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? b->At : b->Size;
    const int64_t to = origin == 2 ? base - offset : base + offset;
    if (to < 0)
        return -1;
    b->At = to;
    return to;
}
extern "C" int64_t SizeBytes(void* s) { return static_cast<TBytes*>(s)->Size; }

const char* const Hints[] = {"a.avi", "a.mkv", "a.mp4", "a.mpg", "a.ts", "a.flv", "a.wmv", "a.mp3", "a.wav", "a.ogg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TBytes bytes{data + 1, static_cast<int64_t>(size - 1)};
    TStreamCallbacks callbacks{};
    callbacks.Read64 = ReadBytes;
    callbacks.Tell64 = TellBytes;
    callbacks.Seek64 = SeekBytes;
    callbacks.Size64 = SizeBytes;
    TFFMpegMedia* m = OpenMediaFile(Hints[data[0] % (sizeof Hints / sizeof *Hints)], &bytes, &callbacks);
    if (!m)
        return 0;
    if (m->VideoStream >= 0) {
        TFFMpegFrameBuffer* native = AllocBuffer(m, m->PixelFormat);
        TFFMpegFrameBuffer* yuv = AllocBufferWithData(m, FFMpegPixelYUV420);
        for (int i = 0; i < 6 && GetNextVideoFrame(m, native, 0) >= 0; ++i) {
            GetFrameInfo(native);
            if (yuv)
                ConvertFrame(m, native, yuv, m->PixelFormat, FFMpegPixelYUV420);
        }
        GetCurrentPts(m, m->VideoStream);
        SeekFile(m, m->VideoStream, static_cast<int64_t>(data[0]) * 1000, FFMpegSeekVideoBackward);
        GetCurrentPts(m, m->VideoStream);
        for (int i = 0; i < 3 && GetNextVideoFrame(m, native, 0) >= 0; ++i) {
        }
        FreeBuffer(yuv);
        FreeBuffer(native);
    }
    if (m->AudioStreamCount > 0) {
        TFFMpegAudioInfo info{};
        GetAudioInfo(m, 0, &info);
        if (OpenAudioStream(m, 0) > 0) {
            std::vector<uint8_t> samples(FFMpegSampleBufferBytes);
            int32_t got = 0;
            for (int i = 0; i < 8 && GetNextAudioFrame(m, samples.data(), &got) >= 0; ++i)
                if (got < 0 || got > FFMpegSampleBufferBytes)
                    std::abort();
            Flush(m);
            SeekFile(m, m->AudioStream, 0, FFMpegSeekAudioByTime);
            AfterAudioSeek(m, 0);
            GetCurrentPts(m, m->AudioStream);
            CloseAudioStream(m);
        }
    }
    CloseMediaFile(m);
    return 0;
}
