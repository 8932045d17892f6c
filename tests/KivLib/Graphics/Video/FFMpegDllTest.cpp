/*
 * Runs the FFmpeg wrapper TFFMpegDll against a scripted library, so that seeks, decodes and closes
 * can be counted without a media file. A fixture hands its copy of a TFakeClip to the library
 * through the global FakeClipToOpen, opens it, and closes the media again when it goes out of
 * scope. The tests go from what opening derives (rates, frame counts, container kind) to
 * positioning, interlace probing and audio. Those at the end need no clip and check how the shared
 * library instance is loaded, counted and let go.
 */
#include "KivLib/Graphics/Video/FFMpegDll.h"

#include <gtest/gtest.h>


#include "support/FakeMediaLibrary.h"
#include "support/LogTestSupport.h"
#include "support/TestSupport.h"

namespace {

// The wrapper over the scripted library, with one clip opened.
struct TOpened {
    // Declared before Dll, so it is built first and destroyed last. It is a copy: counters and
    // later script changes are found here, not in the clip the test passed in.
    TFakeClip Clip;
    TOwned<TFFMpegDll> Dll;
    TFFMpegMedia* Media = nullptr;

    explicit TOpened(TFakeClip clip) : Clip(std::move(clip)), Dll(MakeOwned<TFFMpegDll>(FakeMediaLibrary()))
    {
        // OpenMedia finds its clip through this global. It is set just around the call, so that no
        // later open can reach a clip that is gone.
        FakeClipToOpen = &Clip;
        Media = Dll->OpenMedia("clip.avi", nullptr);
        FakeClipToOpen = nullptr;
    }
    ~TOpened()
    {
        // A refused open leaves Media null, with nothing to close. The close belongs in this body
        // because Dll is still alive here.
        if (Media)
            Dll->CloseMedia(Media);
    }
    TVideoDataEx& Data() { return *Media->WrapperData; }
};

// The frame count is the duration in microseconds times the settled rate, rounded: 10000000 at
// 2997/100 is 299.7 and gives 300. The rate is settled first, so replacing it changes the count
// too: the MPEG average of 25 turns two seconds into 50 frames, where 50/1 would give 100.
TEST(FFMpegAnalysis, FrameRatesSnapAndFrameCountsFollowTheTable)
{
    struct Case {
        const char* What;
        const char* Format;
        int32_t RateNum, RateDen, AvgNum, AvgDen, Codec;
        int64_t Duration;
        int32_t WantNum, WantDen;
        int64_t WantFrames;
        bool WantExact;
    };
    // 2997/100 is only about 0.00003 away from 30000/1001, so it is left alone; 25/1 is far off
    // and gives way to that average. ExactFrames does not follow from the rate alone: 1000/1 sets
    // it for matroska but not for MPEG video.
    const Case cases[] = {
        {"2997/100 lies within 0.001 of 30000/1001 and stays", "avi", 2997, 100, 2997, 100, 0, 10000000, 2997, 100, 300,
         false},
        {"25/1 with an average of 30000/1001 becomes 30000/1001", "avi", 25, 1, 30000, 1001, 0, 10000000, 30000, 1001,
         300, false},
        {"25/1 with an average of 25/1 stays", "avi", 25, 1, 25, 1, 0, 4000000, 25, 1, 100, false},
        {"an average of 24000/1001 snaps the rate", "mov,mp4,m4a,3gp,3g2,mj2", 48, 1, 24000, 1001, 0, 1001000, 24000,
         1001, 24, false},
        {"MPEG takes its plausible average rate", "mpeg", 50, 1, 25, 1, FFMpegCodecMpegVideo, 2000000, 25, 1, 50,
         false},
        {"MPEG keeps its rate when the average is above 130", "mpeg", 50, 1, 150, 1, FFMpegCodecMpegVideo, 2000000, 50,
         1, 100, false},
        {"other containers keep their own rate", "avi", 50, 1, 25, 1, 0, 2000000, 50, 1, 100, false},
        {"a rate above 100 addresses frames by ranges", "matroska", 1000, 1, 25, 1, 0, 2000000, 1000, 1, 2000, true},
        {"MPEG video never does", "mpeg", 1000, 1, 200, 1, FFMpegCodecMpegVideo, 1000000, 1000, 1, 1000, false},
        {"the index-range codec does", "avi", 25, 1, 25, 1, FFMpegCodecIndexRange, 4000000, 25, 1, 100, true},
        {"no rate takes the stream's average", "avi", 0, 0, 25, 1, 0, 4000000, 25, 1, 100, false},
        {"no rate at all leaves no frame count", "avi", 0, 0, 0, 0, 0, 4000000, 0, 0, 0, false},
        {"an unknown duration leaves no frame count", "avi", 25, 1, 25, 1, 0, 0, 25, 1, 0, false},
    };
    for (const Case& c : cases) {
        TFakeClip clip = PlainFakeClip();
        clip.FormatName = c.Format;
        clip.Record.RateNum = c.RateNum;
        clip.Record.RateDen = c.RateDen;
        clip.Record.AvgRateNum = c.AvgNum;
        clip.Record.AvgRateDen = c.AvgDen;
        clip.Record.CodecId = c.Codec;
        clip.Record.Duration = c.Duration;
        TOpened o(clip);
        ASSERT_NE(o.Media, nullptr) << c.What;
        EXPECT_EQ(o.Media->RateNum, c.WantNum) << c.What;
        EXPECT_EQ(o.Media->RateDen, c.WantDen) << c.What;
        EXPECT_EQ(o.Media->FrameCount, c.WantFrames) << c.What;
        EXPECT_EQ(o.Data().ExactFrames, c.WantExact) << c.What;
    }
}

TEST(FFMpegAnalysis, StartTimeAspectContainerAndEmptyFiles)
{
    TFakeClip hdv = PlainFakeClip();
    hdv.Record.Width = 1440;
    hdv.Record.Height = 1080;
    hdv.Record.SarNum = 0;
    hdv.Record.StartTime = FFMpegNoTime;
    hdv.FormatName = "mpegts";
    TOpened o(hdv);
    EXPECT_EQ(o.Media->SarNum, 64);
    EXPECT_EQ(o.Media->SarDen, 36);
    EXPECT_EQ(o.Media->StartTime, 0) << "no start time becomes 0";
    EXPECT_EQ(o.Data().ContainerKind, TContainerKind::MpegTs);
    EXPECT_EQ(o.Media->SampleBuffer, nullptr);

    TFakeClip negative = PlainFakeClip();
    negative.Record.StartTime = -5000;
    EXPECT_EQ(TOpened(negative).Media->StartTime, 0);

    TFakeClip empty = PlainFakeClip();
    empty.Record.VideoStream = -1;
    empty.Record.AudioStreamCount = 0;
    // OpenMedia closes a clip that it refuses. Media is null here, so the one close counted below
    // cannot come from the fixture.
    TOpened none(empty);
    EXPECT_EQ(none.Media, nullptr) << "neither video nor audio";
    EXPECT_EQ(none.Clip.Closed, 1);

    struct Kind {
        const char* Name;
        TContainerKind Want;
    };
    // The whole name has to match, in the same case: "matroska" is known, while "matroska,webm"
    // and "AVI" both end as Other.
    for (const Kind& k : {Kind{"avi", TContainerKind::Avi}, Kind{"matroska", TContainerKind::Matroska},
                          Kind{"matroska,webm", TContainerKind::Other}, Kind{"mov,mp4,m4a,3gp,3g2,mj2", TContainerKind::Mov},
                          Kind{"mpeg", TContainerKind::Mpeg}, Kind{"mpegvideo", TContainerKind::Mpeg},
                          Kind{"flv", TContainerKind::Flv}, Kind{"mpegts", TContainerKind::MpegTs},
                          Kind{"asf", TContainerKind::Asf}, Kind{"AVI", TContainerKind::Other}})
        EXPECT_EQ(ContainerKindOf(k.Name), k.Want) << k.Name;
}

// ---- positioning -----------------------------------------------------------------------

struct TPositioned : TOpened {
    // Allocated after the base has opened the media and freed before the base closes it, since a
    // derived destructor runs ahead of its base's.
    TFFMpegFrameBuffer* Buffer;
    explicit TPositioned(TFakeClip clip) : TOpened(std::move(clip))
    {
        Buffer = Dll->AllocBuffer(Media, 0);
    }
    ~TPositioned() { Dll->FreeBuffer(Buffer); }
    int32_t Go(int32_t f) { return Dll->GoToFrame(Media, f, Buffer, 0, false); }
    // Decodes frames 0 .. f one by one.
    void Walk(int32_t f)
    {
        for (int32_t i = 0; i <= f; ++i)
            ASSERT_EQ(Go(i), i);
    }
    void ResetCounts()
    {
        Clip.Seeks = Clip.Decodes = 0;
        Clip.SeekTimes.clear();
        Clip.SeekFlags.clear();
    }
};

TFakeClip LongClip(int32_t frames)
{
    TFakeClip c = PlainFakeClip();
    c.Frames = frames;
    // 40000 microseconds a frame is 25 frames per second, so 200 frames make a record of 8 s.
    c.Record.Duration = int64_t(frames) * 40000;
    return c;
}

// Counted from Current 0, frame 29 is below the limit of 30 and costs 29 decodes without a seek.
// Frame 31 is not, so it takes a backward seek to the key frame at 24 and 8 decodes: one for the
// landing and 7 to get from 24 to 31.
TEST(FFMpegPositioning, NearFramesDecodeForwardFarOnesSeek)
{
    TPositioned p(LongClip(200));
    p.Walk(0);
    p.ResetCounts();
    EXPECT_EQ(p.Go(29), 29);
    EXPECT_EQ(p.Clip.Seeks, 0) << "29 frames on: decoded forward";
    EXPECT_EQ(p.Clip.Decodes, 29);
    EXPECT_EQ(p.Clip.Last, 29);

    TPositioned q(LongClip(200));
    q.Walk(0);
    q.ResetCounts();
    EXPECT_EQ(q.Go(31), 31);
    ASSERT_EQ(q.Clip.Seeks, 1) << "31 is not below Current + 30";
    EXPECT_EQ(q.Clip.SeekFlags[0], FFMpegSeekVideoBackward);
    EXPECT_EQ(q.Clip.Last, 31);
    EXPECT_EQ(q.Clip.Decodes, 1 + (31 - 24)) << "from the key frame at 24";
}

TEST(FFMpegPositioning, SeeksBackInStepsOf20AndSkipsWhenEveryLandingIsFarOff)
{
    TPositioned p(LongClip(2000));
    // Each landing is far past the target, so no try is accepted. The 21 aims from 500 down to 100
    // cost one decode each; the last seek is followed by 30 more, after which the requested 500 is
    // filed as the position.
    p.Clip.Land = [](int32_t, int32_t) { return 1000; };
    p.ResetCounts();
    EXPECT_EQ(p.Go(500), 500);
    // 21 seeks back (500, 480, ... 100), then the seek-and-skip one.
    ASSERT_EQ(p.Clip.Seeks, 22);
    for (int32_t i = 0; i < 21; ++i)
        EXPECT_EQ(p.Clip.SeekTimes[size_t(i)], 500 - 20 * i) << "try " << i;
    EXPECT_EQ(p.Clip.SeekFlags.back(), FFMpegSeekVideoForward);
    EXPECT_EQ(p.Clip.Decodes, 21 + 30);
    EXPECT_EQ(p.Media->Current, 500);

    TPositioned q(LongClip(2000));
    // Aim 500 lands on 505, and decoding cannot go back, so another seek is needed. Aim 480 lands
    // on 485, from where decoding forward reaches 500.
    q.Clip.Land = [](int32_t target, int32_t) { return target + 5; };
    q.ResetCounts();
    EXPECT_EQ(q.Go(500), 500);
    ASSERT_EQ(q.Clip.Seeks, 2) << "the first landing (505) was after the target";
    EXPECT_EQ(q.Clip.SeekTimes[1], 480);
    EXPECT_EQ(q.Clip.Last, 500) << "decoded on from 485";
}

TEST(FFMpegPositioning, MpegFirstFrameAlreadyCurrentAndForce)
{
    TFakeClip mpeg = LongClip(100);
    mpeg.FormatName = "mpeg";
    mpeg.FirstPts = 2;  // the first frame reports index 2
    TPositioned p(mpeg);
    EXPECT_EQ(p.Go(0), 2) << "frame 0 gives the first frame, reported as 2";
    EXPECT_EQ(p.Data().FirstFrame, 2);
    p.ResetCounts();
    // Index 1 lies before the first frame's index 2. The seek therefore aims at 0, one decoded
    // frame is accepted, and the requested index is returned.
    EXPECT_EQ(p.Go(1), 1);
    EXPECT_EQ(p.Clip.Seeks, 1);
    EXPECT_EQ(p.Clip.SeekTimes[0], 0);
    EXPECT_EQ(p.Clip.Decodes, 1);

    TPositioned q(LongClip(100));
    q.Walk(5);
    q.ResetCounts();
    EXPECT_EQ(q.Go(5), FrameAlreadyCurrent);
    EXPECT_NE(FrameAlreadyCurrent, FrameUnknown) << "already current is not unknown";
    EXPECT_EQ(q.Clip.Decodes + q.Clip.Seeks, 0);

    // A forced move accepts the frame at the landing, here the key frame at 36. Current still
    // becomes 40, so afterwards it holds the requested index and not that of the picture.
    EXPECT_EQ(q.Dll->GoToFrame(q.Media, 40, q.Buffer, 0, true), 36) << "force: a seek and one frame";
    EXPECT_EQ(q.Media->Current, 40);
}

TEST(FFMpegPositioning, EveryLoopStopsAtTheStreamsEnd)
{
    TPositioned p(LongClip(10));
    // Decoding on from 5 meets the end after 9, and 9 comes back for 12. A valid index alone does
    // not mean that the wanted frame was reached; compare it with the request.
    p.Walk(5);
    EXPECT_EQ(p.Go(12), 9) << "the last frame decoded is what the buffer holds";
    EXPECT_EQ(p.Media->Current, 9);

    TPositioned q(LongClip(10));
    q.Clip.Land = [](int32_t, int32_t) { return 10; };  // every seek lands past the end
    EXPECT_EQ(q.Go(50), FrameUnknown);
    EXPECT_LE(q.Clip.Seeks, 21 + 1);

    TFakeClip exact = LongClip(10);
    // At this rate an index stands for a millisecond, and frames start 40 apart. Being above 100,
    // the rate turns ExactFrames on, so an index names a moment within a frame's range and not a
    // picture number.
    exact.Record.RateNum = 1000;
    exact.Record.TimeBaseDen = 1000;
    exact.PtsStep = 40;
    TPositioned r(exact);
    ASSERT_TRUE(r.Data().ExactFrames);
    // Range addressing decodes until a frame starts after the target; the
    // range ends where that frame starts.
    EXPECT_EQ(r.Go(200), 240);
    EXPECT_EQ(r.Data().RangeStart, 200);
    r.ResetCounts();
    EXPECT_EQ(r.Go(220), 240) << "inside the range of the frame in the buffer";
    EXPECT_EQ(r.Clip.Decodes, 0);
    EXPECT_EQ(r.Go(5000), FrameUnknown) << "past the end the range loop stops";

    TFakeClip unknown = LongClip(10);
    unknown.PtsKnown = false;
    TPositioned u(unknown);
    EXPECT_EQ(u.Go(0), FrameUnknown) << "no times: the position stays unknown";
}

TEST(FFMpegPositioning, TransportStreamTargetsAndPositionsShareTheStartTime)
{
    TFakeClip ts = LongClip(500);
    ts.FormatName = "mpegts";
    ts.Record.StartTime = 1400000;
    ts.Record.TimeBaseNum = 1;
    ts.Record.TimeBaseDen = 90000;
    // 1400000 microseconds are 126000 ticks at 90000 a second, and 3600 ticks are 40 ms, so frame
    // 100 is aimed at 486000. Were the start time left in the position read back, the landing
    // would look 35 frames late and cause retries.
    ts.FirstPts = 126000;  // 1.4 s
    ts.PtsStep = 3600;
    TPositioned p(ts);
    p.ResetCounts();
    EXPECT_EQ(p.Go(100), 100);
    ASSERT_GE(p.Clip.Seeks, 1);
    EXPECT_EQ(p.Clip.SeekTimes[0], 126000 + 100 * 3600);
    EXPECT_EQ(p.Clip.Seeks, 1) << "the first landing is right: no retries";
}

TEST(FFMpegInterlace, TagsContainersAndThreeFrames)
{
    TFakeClip tagged = LongClip(50);
    tagged.Record.CodecTag = "Tarvel_ITFB";
    TOpened a(tagged);
    bool tff = true;
    EXPECT_TRUE(a.Dll->DetectInterlace(a.Media, tff));
    EXPECT_FALSE(tff);
    EXPECT_EQ(a.Clip.Decodes, 0);

    TFakeClip avi = LongClip(50);
    avi.InterlacedFrames = {0, 1, 2};
    TOpened b(avi);
    EXPECT_FALSE(b.Dll->DetectInterlace(b.Media, tff)) << "AVI is never probed";
    EXPECT_EQ(b.Clip.Decodes, 0);

    TFakeClip mpeg = LongClip(50);
    mpeg.FormatName = "mpeg";
    mpeg.InterlacedFrames = {2};
    mpeg.TopFieldFirst = true;
    TOpened c(mpeg);
    EXPECT_TRUE(c.Dll->DetectInterlace(c.Media, tff));
    EXPECT_TRUE(tff);
    EXPECT_EQ(c.Clip.Decodes, 3);
    // The probe cleans up after itself: its buffer is freed and the position is unknown again, as
    // after opening.
    EXPECT_EQ(c.Media->Current, -1);
    EXPECT_EQ(c.Clip.BuffersAlive, 0);

    TFakeClip progressive = LongClip(2);
    progressive.FormatName = "mov,mp4,m4a,3gp,3g2,mj2";
    TOpened d(progressive);
    EXPECT_FALSE(d.Dll->DetectInterlace(d.Media, tff)) << "a clip of two frames ends the probe";
    // tff came in as true from the probe before; a negative answer resets it.
    EXPECT_FALSE(tff);
}

// ---- audio ---------------------------------------------------------------------------------

TFakeClip AudioClip(const char* format)
{
    TFakeClip c = PlainFakeClip();
    c.FormatName = format;
    c.Record.AudioStream = 1;
    c.Record.AudioStreamCount = 2;
    c.Record.AudioTimeBaseNum = 1;
    // One time unit is one sample, so a step of 1024 lasts about 23 ms and 5000 ms lies at 220500.
    c.Record.AudioTimeBaseDen = 44100;
    c.AudioStep = 1024;
    c.AudioEnd = 44100 * 10;
    return c;
}

TEST(FFMpegAudio, SeekModeIsChosenPerContainerOnFirstUse)
{
    struct Case {
        const char* Format;
        bool SeekFails;
        TAudioSeekMode Want;
    };
    for (const Case& c : {Case{"avi", false, TAudioSeekMode::ByTime}, Case{"avi", true, TAudioSeekMode::Stepwise},
                          Case{"matroska", false, TAudioSeekMode::Stepwise},
                          Case{"asf", false, TAudioSeekMode::SeekAndStep}}) {
        TFakeClip clip = AudioClip(c.Format);
        clip.AudioSeekFails = c.SeekFails;
        TOpened o(clip);
        ASSERT_EQ(o.Dll->OpenAudio(o.Media, 1), 1) << c.Format;
        // Checked ahead of SeekAudio, so opening the stream must have settled the mode already.
        // AVI goes by time unless the library's audio seek fails; then it falls back to Stepwise.
        EXPECT_EQ(o.Data().AudioSeekMode, c.Want) << c.Format;
        o.Dll->SeekAudio(o.Media, 5000);
        EXPECT_GE(o.Clip.AudioPos, 44100 * 5 - 1024) << c.Format << ": reached the time";
        EXPECT_LE(o.Clip.AudioPos, 44100 * 5 + 1024) << c.Format;
    }
}

TEST(FFMpegAudio, StepwiseSeekAimsEarlierUntilItLandsAndThenSteps)
{
    TFakeClip clip = AudioClip("matroska");
    clip.Record.VideoStream = -1;  // without video the audio position is read
    clip.AnyStreamLate = 2000000;
    clip.AudioLateBelow = 4600000;  // aims at or below 4.6 s land where they aim
    TOpened o(clip);
    ASSERT_EQ(o.Dll->OpenAudio(o.Media, 0), 1);
    o.Clip.Seeks = 0;
    o.Clip.AudioSteps = 0;
    // The aim shrinks by one percent a try: after eight cuts it is 4.6137 s, still too high, and
    // after nine 4.5676 s, the first to land where it aims. That makes ten seeks, the first one at
    // 5 s included.
    o.Dll->SeekAudio(o.Media, 5000);
    // 5 s, 4.95 s, ... until the aim is at or below 4.6 s (4.5676 s): 10 seeks.
    EXPECT_EQ(o.Clip.Seeks, 10);
    EXPECT_GT(o.Clip.AudioSteps, 0) << "stepped up to the target";
    EXPECT_GE(o.Clip.AudioPos, 44100 * 5 - 1);

    TFakeClip late = AudioClip("matroska");
    late.Record.VideoStream = -1;
    late.AnyStreamLate = 100000000;  // every landing after the end: the tries stop
    TOpened p(late);
    p.Dll->OpenAudio(p.Media, 0);
    p.Dll->SeekAudio(p.Media, 5000);
    SUCCEED() << "no hang";
}

TEST(FFMpegAudio, SampleBufferInfoReadsAndClose)
{
    TFakeClip clip = AudioClip("avi");
    clip.AudioEnd = 1024 * 3;
    TOpened o(clip);
    EXPECT_EQ(o.Dll->ReadAudioFrame(o.Media), FFMpegError) << "not opened: no buffer";
    TFFMpegAudioInfo info{};
    EXPECT_EQ(o.Dll->GetAudioInfo(o.Media, 1, info), FFMpegOk);
    EXPECT_EQ(info.BitsPerSample, 16) << "0 from the library becomes 16";
    ASSERT_EQ(o.Dll->OpenAudio(o.Media, 1), 1);
    ASSERT_NE(o.Media->SampleBuffer, nullptr);
    int32_t total = 0, n;
    while ((n = o.Dll->ReadAudioFrame(o.Media)) > 0)
        total += n;
    // 3072 samples arrive in three steps of 1024, at 4096 bytes a step, or 4 bytes a sample.
    EXPECT_EQ(total, 3 * 4096);
    EXPECT_EQ(o.Dll->OpenAudio(o.Media, 7), FFMpegError) << "no such stream";
    o.Dll->CloseAudio(o.Media);
    EXPECT_EQ(o.Media->SampleBuffer, nullptr);
    EXPECT_EQ(o.Clip.AudioCloses, 1);
}

// ---- loading and sharing ----------------------------------------------------------------

class FFMpegLoading : public testing::Test {
protected:
    TFakeLibraryGate Gate;
    TFakeLibraryGate::TState& GateState = Gate.State;
};

TEST_F(FFMpegLoading, AMissingEntryPointIsNamedAndNothingIsKept)
{
    GateState.Missing = {"AfterAudioSeek"};
    TLogCapture log;
    // The missing name reaches the log and not the exception, so the capture has to exist before
    // the acquire.
    const std::string message = RaisedMessage<EFFMpegDllError>([] { AcquireFFMpegDll(u"fake.dll"); });
    EXPECT_EQ(message, "Tarvel Exception: \"EFFMpegDllError\"") << "an exception without a text of its own";
    EXPECT_TRUE(log.Contains(std::u16string(FFMpegMissingEntryText) + u"AfterAudioSeek"));
    EXPECT_EQ(SharedFFMpegDll(), nullptr);
    EXPECT_EQ(GateState.Unloads, 1) << "the library that lacked it was let go";

    GateState.Missing.clear();
    TFFMpegDll* dll = AcquireFFMpegDll(u"fake.dll");
    EXPECT_NE(dll, nullptr) << "a later acquire tries again";
    ReleaseFFMpegDll(dll);
    EXPECT_EQ(dll, nullptr);
}

TEST_F(FFMpegLoading, ALibraryThatDoesNotLoadRaisesAndIsLogged)
{
    GateState.Loadable = false;
    TLogCapture log;
    EXPECT_THROW(AcquireFFMpegDll(u"absent.dll"), EFFMpegDllError);
    EXPECT_TRUE(log.Contains(FFMpegNotLoadedText));
    EXPECT_NE(GateState.LastPath.find(u"absent.dll"), std::u16string::npos);
    EXPECT_TRUE(GateState.LastPath.size() > std::u16string(u"absent.dll").size()) << "expanded to a full path";
}

TEST_F(FFMpegLoading, TheLibraryStaysLoadedUntilTheUnitsReferenceGoes)
{
    TFFMpegDll* a = AcquireFFMpegDll(u"fake.dll");
    TFFMpegDll* b = AcquireFFMpegDll(u"other.dll");
    EXPECT_EQ(a, b) << "one shared instance";
    EXPECT_EQ(GateState.Loads, 1);
    EXPECT_EQ(FFMpegDllUseCount(), 3) << "two users and the unit";
    ReleaseFFMpegDll(a);
    ReleaseFFMpegDll(b);
    EXPECT_EQ(FFMpegDllUseCount(), 1);
    EXPECT_EQ(GateState.Unloads, 0) << "loaded however many users released it";
    // Two releases took the count from 3 to 1 and unloaded nothing. This drops the unit's own
    // reference, the last one, and so unloads the library.
    EndFFMpegDllUse();
    EXPECT_EQ(SharedFFMpegDll(), nullptr);
    EXPECT_EQ(GateState.Unloads, 1);
}

}  // namespace
