/*
 * Exercises the video extractor, which keeps a pool of decoded frames and refills it from a
 * background job. A test puts frames into the pool, requests a time or takes the nearest frame,
 * and gives what it took back with PutFrame. The fake source notes which indexes the job asked for
 * and writes the index into the picture, so an entry's label can be compared with its content.
 * Source and clip run at 25 frames per second, which makes a frame 40 ms long.
 */
#include "KivLib/Graphics/Video/YalVideoExtractor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/MemoryYUVImage.h"

namespace {

// A source of 25 frames per second that writes the frame's index into its
// first luma byte; frames can be made to fail or to land elsewhere.
class TFakeSource : public TFrameSource {
public:
    explicit TFakeSource(int64_t frames = 100)
    {
        FInfo.Width = 8;
        FInfo.Height = 8;
        FInfo.FrameRate = 25;
        FInfo.FrameCount = frames;
    }
    bool GetFrame(int32_t index, TYUVImage* frame) override
    {
        {
            // The job calls this from its own thread while the test reads the list, so both sides
            // take the lock.
            std::lock_guard<std::mutex> hold(Guard);
            Calls.push_back(index);
        }
        if (Failing.count(index))
            return false;
        const auto moved = Moved.find(index);
        const int32_t landed = moved == Moved.end() ? index : moved->second;
        TSysBitmap* y = frame->LockPlane(PlaneY);
        if (!y)
            return false;
        y->ScanLine(0)[0] = static_cast<uint8_t>(landed);
        frame->UnlockPlane(PlaneY, y);
        frame->Commit();
        // The extractor files the picture under this index and not under the one it asked for,
        // which matters when Moved sends it elsewhere.
        FLandedFrame = landed;
        return true;
    }
    bool GetFrame24(int32_t, TSysBitmap*) override { return false; }
    std::vector<int32_t> CallsSoFar()
    {
        std::lock_guard<std::mutex> hold(Guard);
        return Calls;
    }

    // GetFrame reads these two without the lock, so tests change them only while no request is
    // pending.
    std::set<int32_t> Failing;
    std::map<int32_t, int32_t> Moved;

private:
    std::mutex Guard;
    std::vector<int32_t> Calls;
};

// An extractor over a fake source, cleared and released at the end.
struct TExtracting {
    TFakeSource* Source = New<TFakeSource>();
    TYalVideoExtractor* Extractor = New<TYalVideoExtractor>(Source, true);
    std::vector<TRefPtr<TMemoryYUVImage>> Frames;

    ~TExtracting()
    {
        // Clear comes first, to stop the job and empty the pool. The source is not released here
        // because the extractor owns it; Frames goes last, after this body.
        Extractor->Clear();
        Extractor->_Release();
    }
    // A frame of the test's own, given to the pool under the index.
    TMemoryYUVImage* Give(int32_t index)
    {
        Frames.push_back(MakeFrame(8, 8));
        TMemoryYUVImage* f = Frames.back().Get();
        // The pool gets a reference of its own and PutFrame takes it over. Frames keeps the other,
        // so the test can inspect the image even after the pool has let it go.
        f->_AddRef();
        TExtractorEntry e{f, index, index};
        Extractor->PutFrame(e);
        EXPECT_EQ(e.Frame, nullptr) << "the caller's entry is cleared";
        return f;
    }
    double TimeOf(int32_t frame) const { return frame * 40.0; }
    // Waits until the pool holds the index (or a time-out).
    bool WaitForPool(int32_t index)
    {
        for (int i = 0; i < 500; ++i) {
            for (const TExtractorEntry& e : Extractor->PoolSnapshot())
                if (e.FrameIndex == index)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST(YalVideoExtractor, TimesMapToFramesWithinTheClip)
{
    TExtracting x;
    struct Case {
        double Ms;
        int32_t Frame;
    };
    // Times round to the nearest frame and are then held within 0 to 99: 19.9 / 40 is 0.4975 and
    // gives 0, 20.1 / 40 is 0.5025 and gives 1. Frame 25 thus covers the 20 ms on either side of
    // 1000.
    for (const Case& c : {Case{0, 0}, Case{19.9, 0}, Case{20.1, 1}, Case{1000, 25}, Case{1016.7, 25},
                          Case{3960, 99}, Case{99999, 99}, Case{-500, 0}})
        EXPECT_EQ(x.Extractor->TimeToFrame(c.Ms), c.Frame) << c.Ms;
    double start = 0, end = 0;
    x.Extractor->GetFrameTimes(25, start, end);
    EXPECT_DOUBLE_EQ(start, 980);
    EXPECT_DOUBLE_EQ(end, 1020);
}

TEST(YalVideoExtractor, TakesTheNearestFrameTheEarlierOnATie)
{
    TExtracting x;
    x.Give(12);
    TMemoryYUVImage* ten = x.Give(10);
    TExtractorEntry e;
    // Frames 10 and 12 are both one away from 11. Frame 10 wins although 12 was added first, and
    // Tag records the frame that was wanted. False still comes with a usable entry, which has to
    // be put back.
    EXPECT_FALSE(x.Extractor->TakeNearestFrame(e, 0, x.TimeOf(11))) << "not the frame of the time";
    EXPECT_EQ(e.Frame, ten);
    EXPECT_EQ(e.FrameIndex, 10);
    EXPECT_EQ(e.Tag, 11);
    EXPECT_EQ(x.Extractor->Requested(), NoFrameRequested) << "the next frame, 12, is in the pool";
    x.Extractor->PutFrame(e);

    TExtractorEntry none;
    TExtracting empty;
    EXPECT_FALSE(empty.Extractor->TakeNearestFrame(none, 0, 0));
    EXPECT_EQ(none.Frame, nullptr);
}

TEST(YalVideoExtractor, AFrameInThePoolWakesNoDecodeAndTakingAsksForTheNextDisplayTime)
{
    TExtracting x;
    x.Give(10);
    x.Extractor->RequestFrame(true, x.TimeOf(10));
    EXPECT_EQ(x.Extractor->Requested(), NoFrameRequested);
    EXPECT_TRUE(x.Source->CallsSoFar().empty());

    x.Give(25);
    TExtractorEntry e;
    // Display rate 60: the next display time, 1016.7 ms, is still frame 25,
    // so the frame after it is asked for.
    EXPECT_TRUE(x.Extractor->TakeNearestFrame(e, 60, 1000));
    EXPECT_EQ(e.FrameIndex, 25);
    // With 25 taken, the image that held frame 10 is the only one left in the pool, so the job
    // decodes 26 into it.
    ASSERT_TRUE(x.WaitForPool(26)) << "frame 26 was decoded into the free frame";
    EXPECT_EQ(x.Source->CallsSoFar(), std::vector<int32_t>{26});
    x.Extractor->PutFrame(e);

    TExtractorEntry last;
    TExtracting y;
    y.Give(99);
    EXPECT_TRUE(y.Extractor->TakeNearestFrame(last, 0, 3960));
    EXPECT_EQ(y.Extractor->Requested(), NoFrameRequested) << "nothing past the last frame";
    y.Extractor->PutFrame(last);
}

TEST(YalVideoExtractor, AnInvalidFrameIsNeverAMatchAndIsRefilledFirst)
{
    TExtracting x;
    TMemoryYUVImage* lost = x.Give(7);
    TMemoryYUVImage* kept = x.Give(30);
    lost->SetInvalid(true);
    // True makes the call wait for the decode, so the results can be checked at once. Both images
    // were available; the invalid one is reused and the good frame 30 survives.
    x.Extractor->RequestFrame(true, x.TimeOf(7));
    EXPECT_EQ(x.Source->CallsSoFar(), std::vector<int32_t>{7}) << "frame 7 was lost: decoded again";
    EXPECT_FALSE(lost->Invalid()) << "cleared after the decode";
    for (const TExtractorEntry& e : x.Extractor->PoolSnapshot())
        EXPECT_EQ(e.FrameIndex, e.Frame == kept ? 30 : 7);
}

TEST(YalVideoExtractor, AFailedDecodeGoesBackFreeAndAMovedFrameKeepsItsRealIndex)
{
    TExtracting x;
    x.Give(FreeFrameIndex);
    x.Source->Failing = {9};
    x.Extractor->RequestFrame(true, x.TimeOf(9));
    auto pool = x.Extractor->PoolSnapshot();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].FrameIndex, FreeFrameIndex) << "no stale picture filed as frame 9";
    EXPECT_EQ(x.Extractor->Requested(), NoFrameRequested);

    x.Source->Moved = {{20, 22}};
    x.Extractor->RequestFrame(true, x.TimeOf(20));
    pool = x.Extractor->PoolSnapshot();
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].FrameIndex, 22);
    EXPECT_EQ(static_cast<TMemoryYUVImage*>(pool[0].Frame)->At(PlaneY, 0, 0), 22);
}

TEST(YalVideoExtractor, ClearStopsTheJobAndReleasesThePool)
{
    TExtracting x;
    TMemoryYUVImage* f = x.Give(3);
    EXPECT_EQ(f->RefCount(), 2);
    x.Extractor->Clear();
    EXPECT_EQ(f->RefCount(), 1) << "the pool's reference went";
    EXPECT_TRUE(x.Extractor->PoolSnapshot().empty());
    // The job ends on its own thread, some time after Clear has returned, hence the polling for up
    // to about a second.
    for (int i = 0; i < 500 && !x.Extractor->JobDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(x.Extractor->JobDone());
    // Waiting on a job that has ended would hang here. The fixture then calls Clear a second time,
    // which has to be harmless.
    x.Extractor->RequestFrame(true, 500);  // a stopped extractor does not wait
}

TEST(YalVideoExtractor, DrawingWhileTheJobDecodesAlwaysSeesWholeFramesOfTheirIndex)
{
    TExtracting x;
    x.Give(FreeFrameIndex);
    x.Give(FreeFrameIndex);
    x.Give(FreeFrameIndex);
    int32_t exact = 0;
    for (int32_t step = 0; step < 300; ++step) {
        const double ms = (step % 100) * 40.0;
        // One step in ten waits for the decode; the other nine race against the job. How many
        // exact hits result depends on timing, so the test asks for no more than one.
        x.Extractor->RequestFrame(step % 10 == 0, ms);
        TExtractorEntry e;
        if (x.Extractor->TakeNearestFrame(e, 25, ms))
            ++exact;
        ASSERT_NE(e.Frame, nullptr) << "the pool never runs dry while frames come back";
        // A negative index marks an image with no decoded picture yet, so its content says
        // nothing.
        if (e.FrameIndex >= 0) {
            EXPECT_EQ(static_cast<TMemoryYUVImage*>(e.Frame)->At(PlaneY, 0, 0), e.FrameIndex & 255);
        }
        x.Extractor->PutFrame(e);
    }
    EXPECT_GT(exact, 0);
}

}  // namespace
