/*
 * Plays the media library from a test's clip description instead of decoding anything. Opening
 * copies the clip's record into a small wrapper that points back at the clip, and later calls
 * recover that wrapper by casting the public pointer. Seeks, decodes and audio reads then move the
 * clip's cursors and counters, so a test reads the results from its own clip, which must outlive
 * the media and buffers made from it. The functions are gathered into one table, and a gate object
 * serves that table by entry name while it lives.
 */
#include "support/FakeMediaLibrary.h"

#include <algorithm>
#include <cstring>

#include "KivLib/Graphics/Video/FFMpegDll.h"

TFakeClip* FakeClipToOpen = nullptr;

namespace {

// Pub has to stay the first member: ClipOf casts the public pointer back to the whole struct.
struct TFakeMedia {
    TFFMpegMedia Pub;
    TFakeClip* Clip;
};

// Pub comes first for the same kind of cast in BufferOf. Picture points into Planes, so refilling
// the planes means rebuilding Picture, as Paint does. Frame stays -1 until something is painted.
struct TFakeBuffer {
    TFFMpegFrameBuffer Pub{};
    TFFMpegPicture Picture{};
    TFakeClip* Clip = nullptr;
    int32_t Frame = -1;
    std::vector<uint8_t> Planes[3];
};

TFakeClip& ClipOf(TFFMpegMedia* m) { return *reinterpret_cast<TFakeMedia*>(m)->Clip; }
TFakeBuffer& BufferOf(TFFMpegFrameBuffer* b) { return *reinterpret_cast<TFakeBuffer*>(b); }

// Fills the buffer's picture with frame f in its format.
void Paint(TFakeBuffer& b, int32_t f, int32_t width, int32_t height)
{
    // Sizes come from the test's record, which may be nonsense on purpose.
    width = std::clamp(width, 0, 192);
    height = std::clamp(height, 0, 192);
    b.Frame = f;
    b.Pub.Width = width;
    b.Pub.Height = height;
    if (b.Pub.PixelFormat == FFMpegPixelRGB24) {
        b.Planes[0].assign(size_t(width) * height * 3, 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = b.Planes[0].data() + (size_t(y) * width + x) * 3;
                p[0] = uint8_t(f);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x);
            }
        b.Picture = TFFMpegPicture{{b.Planes[0].data(), nullptr, nullptr, nullptr}, {width * 3, 0, 0, 0}};
        return;
    }
    // Half sizes round up, so a width of 63 gives 32 chroma samples a row.
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    b.Planes[0].assign(size_t(width) * height, 0);
    for (int32_t y = 0; y < height && width > 0; ++y)
        std::memset(b.Planes[0].data() + size_t(y) * width, (f + y) & 255, size_t(width));
    // Frame 300 gives 44 here and 1 in the next plane, since 300 = 256 + 44.
    b.Planes[1].assign(size_t(cw) * ch, uint8_t(f));
    b.Planes[2].assign(size_t(cw) * ch, uint8_t(f >> 8));
    b.Picture = TFFMpegPicture{{b.Planes[0].data(), b.Planes[1].data(), b.Planes[2].data(), nullptr},
                               {width, cw, cw, 0}};
}

// With a key interval of 12, target 20 lies 8 past frame 12 and 4 short of frame 24, so it lands
// on 24; target 18 is a tie and goes to the earlier 12. With the at-or-before flag both land on
// 12. KeyInterval divides here, so it must not be zero.
int32_t DefaultLanding(const TFakeClip& c, int32_t target, int32_t flags)
{
    // The inner max keeps the upper bound at 0 for a clip without frames, as clamp needs its
    // bounds in order.
    target = std::clamp(target, 0, std::max(c.Frames - 1, 0));
    const int32_t before = target - target % c.KeyInterval;
    if (flags & FFMpegSeekAtOrBefore)
        return before;
    const int32_t after = std::min(before + c.KeyInterval, c.Frames - 1);
    return target - before <= after - target ? before : after;
}

extern "C" {

// Serves both open entries and ignores its arguments. With no clip set, or Opens off, it gives
// null and leaves Opened alone.
TFFMpegMedia* FakeOpen(const char*, void*, const TStreamCallbacks*)
{
    TFakeClip* c = FakeClipToOpen;
    if (!c || !c->Opens)
        return nullptr;
    ++c->Opened;
    auto* m = new TFakeMedia{c->Record, c};
    return &m->Pub;
}

void FakeClose(TFFMpegMedia* m)
{
    // Counted first, because the clip is reached through the media about to be deleted.
    ++ClipOf(m).Closed;
    delete reinterpret_cast<TFakeMedia*>(m);
}

// The buffer keeps its own clip pointer, so it can still be freed and counted after its media is
// closed.
TFFMpegFrameBuffer* NewFakeBuffer(TFFMpegMedia* m, int32_t format, bool owns)
{
    auto* b = new TFakeBuffer;
    b->Clip = &ClipOf(m);
    b->Pub.PixelFormat = format;
    b->Pub.OwnsData = owns;
    b->Pub.Picture = &b->Picture;
    ++b->Clip->BuffersAlive;
    return &b->Pub;
}

TFFMpegFrameBuffer* FakeAllocBuffer(TFFMpegMedia* m, int32_t format) { return NewFakeBuffer(m, format, false); }
TFFMpegFrameBuffer* FakeAllocBufferWithData(TFFMpegMedia* m, int32_t format) { return NewFakeBuffer(m, format, true); }

void FakeFreeBuffer(TFFMpegFrameBuffer* b)
{
    --BufferOf(b).Clip->BuffersAlive;
    delete &BufferOf(b);
}

// Converts no pixels: it repaints the target from the source's frame number and size, in the
// format the target was allocated with. A source not yet painted fails and is not counted.
int32_t FakeConvert(TFFMpegMedia* m, TFFMpegFrameBuffer* s, TFFMpegFrameBuffer* t, int32_t, int32_t)
{
    TFakeBuffer& source = BufferOf(s);
    if (source.Frame < 0)
        return FFMpegError;
    ++ClipOf(m).Converts;
    Paint(BufferOf(t), source.Frame, source.Pub.Width, source.Pub.Height);
    return FFMpegOk;
}

int32_t FakeNextVideoFrame(TFFMpegMedia* m, TFFMpegFrameBuffer* b, int32_t)
{
    TFakeClip& c = ClipOf(m);
    if (c.Next >= c.Frames)
        return FFMpegEnd;
    ++c.Decodes;
    // Last names the frame just delivered while Next moves on. At the end of the clip neither
    // changes.
    c.Last = c.Next++;
    Paint(BufferOf(b), c.Last, m->Width, m->Height);
    return FFMpegOk;
}

int32_t FakeSeek(TFFMpegMedia* m, int32_t stream, int64_t ts, int32_t flags)
{
    TFakeClip& c = ClipOf(m);
    // Logged before the outcome is known, so failed seeks are recorded too.
    ++c.Seeks;
    c.SeekTimes.push_back(ts);
    c.SeekFlags.push_back(flags);
    c.SeekStreams.push_back(stream);
    if (stream == m->VideoStream && stream >= 0) {
        // The inverse of PtsOf: with FirstPts 10 and PtsStep 2, time 25 gives 7.5 and so frame 7.
        // The clamp keeps the value within what int32_t can hold.
        const auto target = static_cast<int32_t>(
            std::clamp((double(ts) - double(c.FirstPts)) / double(std::max<int64_t>(c.PtsStep, 1)), -1e9, 1e9));
        // A landing equal to Frames is allowed and makes the next decode report the end.
        c.Next = std::clamp(c.Land ? c.Land(target, flags) : DefaultLanding(c, target, flags), 0, c.Frames);
        // Makes FakeCurrentPts report the frame to come, not the one decoded before the seek.
        c.Last = -1;
        return FFMpegOk;
    }
    if (c.AudioSeekFails && stream >= 0)
        return FFMpegError;
    // The fake's own sums run in doubles: the test's values may be extreme.
    double aim = double(ts);
    if (stream < 0) {
        // Microseconds into the audio time base; a late landing above the mark.
        const double late = ts > c.AudioLateBelow ? double(c.AnyStreamLate) : 0.0;
        // 2000000 microseconds at a time base of 1/44100 become 88200 ticks.
        aim = (double(ts) + late) * m->AudioTimeBaseDen / (1000000.0 * std::max(m->AudioTimeBaseNum, 1));
        if (m->VideoStream >= 0) {
            const double seconds = (double(ts) + late) / 1000000.0;
            const double f = seconds * m->TimeBaseDen / std::max(m->TimeBaseNum, 1) /
                             double(std::max<int64_t>(c.PtsStep, 1));
            // Lands on the computed frame itself, without Land or the key interval: 2 s at 1/25
            // and step 1 is frame 50.
            c.Next = static_cast<int32_t>(std::clamp(f, 0.0, double(c.Frames)));
            c.Last = -1;
        }
    }
    const auto at = static_cast<int64_t>(std::clamp(aim, 0.0, double(c.AudioEnd)));
    // Rounds down to a packet start: with a step of 1024, tick 88200 becomes 88064.
    c.AudioPos = at - at % c.AudioStep;
    return FFMpegOk;
}

// A null buffer asks for the size with the terminator, 4 for "avi". A length of 3 gives "av" and
// returns 3.
int32_t FakeFormatName(TFFMpegMedia* m, char* buffer, int32_t length, int32_t)
{
    const std::string& n = ClipOf(m).FormatName;
    if (!buffer)
        return static_cast<int32_t>(n.size() + 1);
    const auto k = std::min<size_t>(n.size(), size_t(std::max(length - 1, 0)));
    std::memcpy(buffer, n.data(), k);
    buffer[k] = 0;
    return static_cast<int32_t>(k + 1);
}

int32_t FakeFlush(TFFMpegMedia* m)
{
    ++ClipOf(m).Flushes;
    return FFMpegOk;
}

int32_t FakeFlushVideo(TFFMpegMedia* m)
{
    ++ClipOf(m).VideoFlushes;
    return FFMpegOk;
}

// Looks up the frame number painted last into this buffer, so the answer follows the buffer and
// not the clip's position.
int32_t FakeFrameInfo(TFFMpegFrameBuffer* b)
{
    TFakeBuffer& fb = BufferOf(b);
    const auto& list = fb.Clip->InterlacedFrames;
    fb.Pub.Interlaced = std::find(list.begin(), list.end(), fb.Frame) != list.end();
    fb.Pub.TopFieldFirst = fb.Clip->TopFieldFirst;
    return FFMpegOk;
}

int32_t FakeDtsPts(TFFMpegMedia*, int32_t, int64_t*, int64_t*) { return FFMpegNotBuilt; }

int32_t FakeAudioInfo(TFFMpegMedia* m, int32_t index, TFFMpegAudioInfo* info)
{
    if (index < 0 || index >= m->AudioStreamCount)
        return FFMpegError;
    *info = TFFMpegAudioInfo{.CodecId = 1, .SampleRate = 44100, .Channels = 2, .BlockAlign = 4};
    return FFMpegOk;
}

int32_t FakeOpenAudio(TFFMpegMedia* m, int32_t index)
{
    // Counts refused opens as well.
    ++ClipOf(m).AudioOpens;
    return index >= 0 && index < m->AudioStreamCount ? 1 : FFMpegError;
}

int32_t FakeCloseAudio(TFFMpegMedia* m)
{
    ++ClipOf(m).AudioCloses;
    return FFMpegOk;
}

int32_t FakeNextAudioFrame(TFFMpegMedia* m, uint8_t* samples, int32_t* size)
{
    TFakeClip& c = ClipOf(m);
    *size = 0;
    if (c.AudioPos >= c.AudioEnd)
        return FFMpegEnd;
    ++c.AudioReads;
    c.AudioPos += c.AudioStep;
    std::memset(samples, 1, size_t(c.AudioBytes));
    *size = c.AudioBytes;
    return FFMpegOk;
}

// Skips one packet without delivering samples, and counts it apart from the reads.
int32_t FakeAfterAudioSeek(TFFMpegMedia* m, int32_t)
{
    TFakeClip& c = ClipOf(m);
    if (c.AudioPos >= c.AudioEnd)
        return FFMpegEnd;
    ++c.AudioSteps;
    c.AudioPos += c.AudioStep;
    return FFMpegOk;
}

int64_t FakeCurrentPts(TFFMpegMedia* m, int32_t stream)
{
    TFakeClip& c = ClipOf(m);
    if (stream == m->VideoStream && stream >= 0) {
        // After a decode this is the frame delivered; after a seek, or before the first decode,
        // the frame to come.
        const int32_t f = c.Last >= 0 ? c.Last : c.Next;
        if (!c.PtsKnown || f >= c.Frames)
            return FFMpegNoTime;
        return c.PtsOf(f);
    }
    // The sign test keeps stream -1 from matching a record whose AudioStream is -1.
    if (stream == m->AudioStream && stream >= 0)
        return c.AudioPos < c.AudioEnd ? c.AudioPos : FFMpegNoTime;
    return FFMpegNoTime;
}

void* FakeCreate(const char*, const void*) { return nullptr; }

}  // extern "C"

}  // namespace

TFFMpegEntryPoints FakeMediaLibrary()
{
    return TFFMpegEntryPoints{
        .OpenMediaFile = FakeOpen,
        .OpenMediaFile2 = FakeOpen,
        .CloseMediaFile = FakeClose,
        .AllocBuffer = FakeAllocBuffer,
        .AllocBufferWithData = FakeAllocBufferWithData,
        .FreeBuffer = FakeFreeBuffer,
        .ConvertFrame = FakeConvert,
        .GetNextVideoFrame = FakeNextVideoFrame,
        .SeekFile = FakeSeek,
        .GetFormatName = FakeFormatName,
        .Flush = FakeFlush,
        .FlushVideo = FakeFlushVideo,
        .GetFrameInfo = FakeFrameInfo,
        .GetDtsPts = FakeDtsPts,
        .GetDtsPts2 = FakeDtsPts,
        .GetAudioInfo = FakeAudioInfo,
        .OpenAudioStream = FakeOpenAudio,
        .CloseAudioStream = FakeCloseAudio,
        .GetNextAudioFrame = FakeNextAudioFrame,
        .AfterAudioSeek = FakeAfterAudioSeek,
        .GetCurrentPts = FakeCurrentPts,
        .CreateVideoFile = FakeCreate,
        .CreateAudioFile = FakeCreate,
        .CreateVideoAudioFile = FakeCreate,
    };
}

// The clip's default 100 frames at 25 a second match the Duration of 4000000 microseconds.
// AudioStream -1 leaves it without sound.
TFakeClip PlainFakeClip()
{
    TFakeClip c;
    TFFMpegMedia& r = c.Record;
    r.Current = -1;
    r.RateNum = 25;
    r.RateDen = 1;
    r.StartTime = 0;
    r.VideoStream = 0;
    r.AudioStream = -1;
    r.Duration = 4000000;
    r.Width = 64;
    r.Height = 48;
    r.SarNum = 1;
    r.SarDen = 1;
    r.PixelFormat = FFMpegPixelYUV420;
    r.TicksPerFrame = 1;
    r.TimeBaseNum = 1;
    r.TimeBaseDen = 25;
    r.AvgRateNum = 25;
    r.AvgRateDen = 1;
    return c;
}

namespace {

// The gate callbacks get no object to work on, so they find the live gate here.
TFakeLibraryGate* InstalledGate = nullptr;
int ModuleToken;

void* GateLoad(const std::u16string& path)
{
    TFakeLibraryGate::TState& s = InstalledGate->State;
    // Stored before the Loadable test, so a refused load leaves its path too.
    s.LastPath = path;
    if (!s.Loadable)
        return nullptr;
    ++s.Loads;
    return &ModuleToken;
}

void* GateFind(void*, const char* name)
{
    if (InstalledGate->State.Missing.count(name))
        return nullptr;
    static const TFFMpegEntryPoints table = FakeMediaLibrary();
    // Reads the table as an array of pointers, so the names must stand in the same order as the
    // struct's fields.
    for (int i = 0; i < FFMpegEntryPointCount; ++i)
        if (std::strcmp(FFMpegEntryPointNames[i], name) == 0)
            return reinterpret_cast<void* const*>(&table)[i];
    return nullptr;
}

void GateUnload(void*) { ++InstalledGate->State.Unloads; }

}  // namespace

// The initializers save the outer gate before the body replaces it. The shared instance is let go
// first, so that its unload goes to the gate that loaded it.
TFakeLibraryGate::TFakeLibraryGate() : FPrevious(InstalledGate), FSaved(FFMpegLibraryGate())
{
    EndFFMpegDllUse();
    InstalledGate = this;
    SetFFMpegLibraryGate({.Load = GateLoad, .FindEntry = GateFind, .Unload = GateUnload});
}

TFakeLibraryGate::~TFakeLibraryGate()
{
    // Must come before the restore, while InstalledGate is still this gate and can count the
    // unload. Nested gates have to end in reverse order, as each puts back what it found.
    EndFFMpegDllUse();
    SetFFMpegLibraryGate(FSaved);
    InstalledGate = FPrevious;
}
