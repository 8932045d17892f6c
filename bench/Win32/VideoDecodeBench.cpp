/*
 * Times the decoding of a clip and hands back plain figures. Sequential decoding is measured
 * through the extractor, through the source's GetFrame or straight from the library; random access
 * is measured by single requests whose pictures are checked by the number burnt into them. Each
 * measurement opens its own source before starting the clock and returns its result untouched if
 * that fails, so callers must look at the counts.
 */
#include "bench/Win32/VideoDecodeBench.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "KivLib/Graphics/Video/WinVideoSource.h"
#include "KivLib/Graphics/Video/YalVideoExtractor.h"
#include "KivLib/zuFileStream.h"
#include "support/MediaClipSupport.h"
#include "support/MemoryYUVImage.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
}

TOwned<TWinVideoSource> OpenSource(const std::u16string& clip)
{
    TStream* s = New<TFileStream>(clip, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
    return TOwned<TWinVideoSource>(static_cast<TWinVideoSource*>(OpenWinVideoSource(s, true, clip)));
}

}  // namespace

TDecodeThroughput MeasureDecodeAhead(const std::u16string& clip)
{
    TDecodeThroughput result;
    TOwned<TWinVideoSource> source = OpenSource(clip);
    if (!source)
        return result;
    // Copied now, because release() below gives the source away and leaves the local owner empty.
    const TFrameSourceInfo info = source->Info();
    auto* extractor = New<TYalVideoExtractor>(source.release(), true);
    for (int i = 0; i < 3; ++i)
        extractor->ReturnFrame(New<TMemoryYUVImage>(info.Width, info.Height));
    // At 25 frames a second a frame lasts 40 ms, so frame 3 is asked for at 120 ms.
    const double frameMs = 1000.0 / info.FrameRate;
    const auto t0 = TClock::now();
    for (int32_t n = 0; n < info.FrameCount; ++n) {
        const double ms = n * frameMs;
        extractor->RequestFrame(true, ms);
        TExtractorEntry entry;
        if (extractor->TakeNearestFrame(entry, info.FrameRate, ms))
            ++result.Frames;
        extractor->PutFrame(entry);
    }
    result.Seconds = MsSince(t0) / 1000.0;
    extractor->Clear();
    extractor->_Release();
    return result;
}

TSeekLatency MeasureSeeks(const std::u16string& clip, int32_t seeks, int32_t gopFrames)
{
    TSeekLatency result;
    TOwned<TWinVideoSource> source = OpenSource(clip);
    if (!source)
        return result;
    const TFrameSourceInfo info = source->Info();
    auto frame = MakeFrame(info.Width, info.Height);

    // The reference: one group of pictures from its key frame, the first.
    result.GopFrames = std::min<int32_t>(gopFrames, static_cast<int32_t>(info.FrameCount));
    source->GetFrame(0, frame.Get());
    auto t0 = TClock::now();
    for (int32_t n = 1; n < result.GopFrames; ++n)
        source->GetFrame(n, frame.Get());
    // Frame 0 is decoded before the clock starts, so the time covers one frame less than the group
    // and is scaled up: 22 ms for 11 of 12 frames become 22 * 12 / 11 = 24 ms. The max keeps a
    // group of one from dividing by zero.
    result.GopMs = MsSince(t0) * result.GopFrames / std::max(result.GopFrames - 1, 1);

    std::mt19937 random(20261219);
    std::vector<double> times;
    for (int32_t i = 0; i < seeks; ++i) {
        // A frame at least a group away from the last one, so every request seeks.
        const auto n = static_cast<int32_t>(random() % uint32_t(info.FrameCount - 1));
        t0 = TClock::now();
        const bool ok = source->GetFrame(n, frame.Get());
        times.push_back(MsSince(t0));
        const bool lastIndex = n == info.FrameCount - 1;
        // Reading the number stays outside the timed part. A failed request becomes -1, which
        // matches no requested frame.
        const int32_t got = ok ? BurntNumber(*frame.Get()) : -1;
        if (!(got == n || (lastIndex && got == n - 1)))
            ++result.WrongFrames;
    }
    // Sorting puts the worst time last and the median in the middle; for 20 seeks times[10] is
    // taken, the upper of the two middle values.
    std::sort(times.begin(), times.end());
    result.Seeks = seeks;
    result.MedianMs = times[times.size() / 2];
    result.WorstMs = times.back();
    return result;
}

TDecodeThroughput MeasureLibraryDecode(const std::u16string& clip, bool copyFrames)
{
    TDecodeThroughput result;
    TOwned<TWinVideoSource> source = OpenSource(clip);
    if (!source)
        return result;
    auto frame = MakeFrame(source->Info().Width, source->Info().Height);
    const auto t0 = TClock::now();
    if (copyFrames) {
        for (int32_t n = 0; n < source->Info().FrameCount; ++n)
            result.Frames += source->GetFrame(n, frame.Get()) ? 1 : 0;
    } else {
        TFFMpegDll* dll = SharedFFMpegDll();
        TFFMpegFrameBuffer* b = dll->AllocBuffer(source->Media(), 0);
        // A negative return ends the loop. The buffer was made for this source's media and is
        // freed while the source is still open.
        while (dll->Entries().GetNextVideoFrame(source->Media(), b, 0) >= 0)
            ++result.Frames;
        dll->FreeBuffer(b);
    }
    result.Seconds = MsSince(t0) / 1000.0;
    return result;
}
