/*
 * Keeps a pool of frames filled for playback, with a job that decodes while its user takes frames
 * out and puts them back. FRequested is the one link from user to job: RequestFrame and
 * TakeNearestFrame set it, a newer request replaces an older one, and Job clears it once served.
 * Job takes the least useful frame out of the pool, decodes into it without the monitor and files
 * it under the index it landed on. Nothing is decoded until the pool has been given a frame and an
 * index has been asked for.
 */
#include "KivLib/Graphics/Video/YalVideoExtractor.h"

#include <cmath>
#include <cstdlib>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuSystemGate.h"

namespace {

// Works in 64 bits because LostFrameIndex is near the int32_t minimum: from frame 10 to a lost
// frame it is 2147483657, more than an int32_t holds.
int64_t Distance(int32_t a, int32_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

constexpr const char16_t* ExtractorDecodeFailedText = u"!!! Video extractor: decoding frame ";

}  // namespace

TYalVideoExtractor::TYalVideoExtractor(TFrameSource* source, bool ownsSource)
    : FSource(source), FOwnsSource(ownsSource)
{
    KivAssert(source != nullptr);
    FInfo = source->Info();
    FPool.reserve(ExtractorPoolStart);
}

void TYalVideoExtractor::AfterConstruction()
{
    TActiveMonitor::AfterConstruction();
    if (StartActiveJob(this, JobHandlerOf<&TYalVideoExtractor::Job>(this))) {
        // The job starts at lowered priority, and Job takes the step back after its first decode.
        TActiveThread* thread = JobThread();
        thread->SetPriority(thread->GetPriority() - 1);
    }
}

void TYalVideoExtractor::Dispose()
{
    if (FOwnsSource)
        FreeAndNil(FSource);
    ReleasePool();
    TActiveMonitor::Dispose();
}

void TYalVideoExtractor::ReleasePool()
{
    for (TExtractorEntry& e : FPool)
        if (e.Frame)
            e.Frame->_Release();
    FPool.clear();
}

int32_t TYalVideoExtractor::Find(int32_t frameIndex) const
{
    for (size_t i = 0; i < FPool.size(); ++i)
        if (FPool[i].FrameIndex == frameIndex)
            return static_cast<int32_t>(i);
    return -1;
}

void TYalVideoExtractor::ReturnFrame(TYUVImage* frame)
{
    TExtractorEntry entry{frame, FreeFrameIndex, FreeFrameIndex};
    PutFrame(entry);
}

void TYalVideoExtractor::PutFrame(TExtractorEntry& entry)
{
    // Entries without a frame are turned away here, so code that walks the pool may use Frame
    // without a nil test.
    if (!entry.Frame)
        return;
    {
        TScopedLock hold(this);
        FPool.push_back(entry);
    }
    entry = TExtractorEntry{};
}

int32_t TYalVideoExtractor::TimeToFrame(double ms) const
{
    // Rounds to the nearest frame, so each frame is centred on its own time. At 25 frames a second
    // 90 ms is 2.25 and gives frame 2, while 110 ms is 2.75 and gives frame 3.
    const int64_t i = RoundHalfEven(ms * FInfo.FrameRate * 0.001);
    if (i >= FInfo.FrameCount)
        return static_cast<int32_t>(std::max<int64_t>(FInfo.FrameCount - 1, 0));
    // A time before the clip's start is its first frame.
    return static_cast<int32_t>(std::max<int64_t>(i, 0));
}

void TYalVideoExtractor::GetFrameTimes(int32_t index, double& start, double& end) const
{
    // These are the half-way points to the neighbouring frames, matching the rounding in
    // TimeToFrame. At 25 frames a second frame 2 lasts from 60 to 100 ms, and frame 0 starts at
    // -20 ms.
    start = (index - 0.5) * 1000.0 / FInfo.FrameRate;
    end = (index + 0.5) * 1000.0 / FInfo.FrameRate;
}

void TYalVideoExtractor::RequestFrame(bool wait, double ms)
{
    TScopedLock hold(this);
    // This must come before Find: a frame whose content was lost would otherwise still match its
    // old index, and no new decode would be asked for.
    for (TExtractorEntry& e : FPool)
        if (e.Frame->Invalid())
            e.FrameIndex = LostFrameIndex;
    const int32_t n = TimeToFrame(ms);
    if (Find(n) < 0)
        FRequested = n;
    // The wait also ends when the decode fails or another request replaces this one, so its end
    // does not prove that the frame is in the pool.
    if (wait)
        while (!Stopping() && !FJobDone && FRequested == n)
            Yield();
}

bool TYalVideoExtractor::TakeNearestFrame(TExtractorEntry& entry, double displayRate, double ms)
{
    const int32_t c = TimeToFrame(ms);
    TScopedLock hold(this);
    int32_t best = -1;
    for (size_t i = 0; i < FPool.size(); ++i) {
        const int32_t index = FPool[i].FrameIndex;
        if (best < 0) {
            best = static_cast<int32_t>(i);
            continue;
        }
        const int64_t d = Distance(c, index);
        const int64_t bestD = Distance(c, FPool[best].FrameIndex);
        // Equal distance: the one before c wins, and the later in the pool
        // among equal ones.
        if (d < bestD || (d == bestD && index <= FPool[best].FrameIndex))
            best = static_cast<int32_t>(i);
    }
    if (best < 0) {
        entry.Frame = nullptr;
        return false;
    }
    entry = FPool[static_cast<size_t>(best)];
    FPool.erase(FPool.begin() + best);
    // Tag keeps the index that was wanted, while FrameIndex says which frame this is; the two
    // differ when only a neighbour was at hand.
    entry.Tag = c;
    int32_t m = c + 1;
    if (displayRate > 0) {
        // A slow display skips frames: at 25 frames a second and 5 displays a second, 80 ms is
        // frame 2 and the next request is for frame 7. On a 60 Hz display the next time is still
        // frame 2, so frame 3 is asked for.
        m = TimeToFrame(ms + 1000.0 / displayRate);
        if (m == c)
            m = c + 1;
    }
    // Nothing is asked past the clip's last frame.
    if (m < FInfo.FrameCount && m != entry.FrameIndex && Find(m) < 0)
        FRequested = m;
    return entry.FrameIndex == c;
}

void TYalVideoExtractor::Clear()
{
    TScopedLock hold(this);
    Terminate();
    ReleasePool();
}

bool TYalVideoExtractor::JobDone()
{
    TScopedLock hold(this);
    return FJobDone;
}

int32_t TYalVideoExtractor::Requested()
{
    TScopedLock hold(this);
    return FRequested;
}

std::vector<TExtractorEntry> TYalVideoExtractor::PoolSnapshot()
{
    TScopedLock hold(this);
    return FPool;
}

void TYalVideoExtractor::Job()
{
    bool firstDecode = true;
    while (!Stopping()) {
        TScopedLock hold(this);
        while (!Stopping() && (FRequested < 0 || FPool.empty()))
            Yield();
        SystemGate().Sleep(0);
        const int32_t n = FRequested;
        if (Stopping())
            break;
        // The frame may have come back into the pool since it was asked for; the request is then
        // dropped without a decode.
        if (Find(n) >= 0) {
            FRequested = NoFrameRequested;
            continue;
        }
        // The frame farthest from n is refilled; on equal distance one after
        // n, and the later in the pool among equal ones.
        size_t far = 0;
        for (size_t i = 1; i < FPool.size(); ++i) {
            const int64_t d = Distance(n, FPool[i].FrameIndex);
            const int64_t farD = Distance(n, FPool[far].FrameIndex);
            if (d > farD || (d == farD && FPool[i].FrameIndex >= FPool[far].FrameIndex))
                far = i;
        }
        TExtractorEntry entry = FPool[far];
        FPool.erase(FPool.begin() + static_cast<std::ptrdiff_t>(far));
        // The monitor is released for the slow decode. The chosen frame has left the pool by now,
        // so TakeNearestFrame cannot hand it out half written.
        hold.Unlock();

        bool ok = false;
        try {
            ok = FSource->GetFrame(n, entry.Frame);
        } catch (const Exception& e) {
            GetLog()->WriteLine(ExtractorDecodeFailedText + Utf8ToWide(std::to_string(n)) + u": " +
                                Utf8ToWide(e.Message()));
        }
        // Without this, the next RequestFrame would take the fresh content for lost and have it
        // decoded again.
        if (ok)
            entry.Frame->SetInvalid(false);
        if (firstDecode) {
            firstDecode = false;
            if (TActiveThread* thread = JobThread())
                thread->SetPriority(thread->GetPriority() + 1);
        }

        TScopedLock again(this);
        // A frame that landed elsewhere is filed under its real index; a
        // failed one goes back free.
        entry.FrameIndex = ok ? FSource->LandedFrame() : FreeFrameIndex;
        FPool.push_back(entry);
        // A different index may have been requested during the decode. That request must survive,
        // so only the one just served is cleared, whether the decode succeeded or not.
        if (n == FRequested)
            FRequested = NoFrameRequested;
    }
    TScopedLock hold(this);
    // This releases a RequestFrame that is still waiting after the job has left its loop.
    FJobDone = true;
}
