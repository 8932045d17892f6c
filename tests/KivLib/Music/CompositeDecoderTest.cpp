/*
 * Checks how composite soundtrack descriptions, an identifier followed by ini lines, are read,
 * merged, saved and turned into volume gains. Text goes through LoadFromString into items and
 * envelopes, and SaveToString takes it back to text that must load again unchanged. The later
 * tests leave the text aside and drive the envelopes directly: points are added first, Prepare
 * turns them into segments, and only then do SeekTo, GetGain or Gain, and Advance give values.
 * Times are in milliseconds, levels in thousandths, and positions in bytes of 44100 Hz sound with
 * four bytes to a frame.
 */
#include "KivLib/Music/CompositeDecoder.h"

#include <gtest/gtest.h>

#include "KivLib/kivIni2Str.h"
#include "support/LogTestSupport.h"

namespace {

// A description of the ini lines given.
std::u16string Description(const std::u16string& lines)
{
    // The identifier has to stand directly before the first section; the same ini lines without it
    // are refused below.
    return CompositeSoundtrackId + lines;
}

TEST(CompositeDecoder, OneItemDescriptionGivesItsMediaInformation)
{
    const std::u16string text = Description(u"[Main]/nDuration=5000/n[0]/nFileName=C://music//a.mp3/n");
    auto params = MakeOwned<TCompositeParams>();
    ASSERT_TRUE(params->LoadFromString(text));
    EXPECT_EQ(params->Duration, 5000);
    ASSERT_EQ(params->Items().size(), 1u);
    const TCompositeItem* item = params->Items()[0];
    EXPECT_EQ(item->FileName, u"C:/music/a.mp3");
    EXPECT_EQ(item->TimeLine, 0);
    EXPECT_EQ(item->BeginTime, 0);
    EXPECT_EQ(item->Duration, 0);
    EXPECT_EQ(item->Envelopes()->Count(), 0);
    // The main envelope list stays null unless the text has a main volume section, so callers have
    // to test it before use.
    EXPECT_EQ(params->MainEnvelopes(), nullptr);
    TMediaInfo info;
    // A stale value, so that the 0 expected below proves the field is overwritten and not just
    // left alone.
    info.DataSize = 77;
    ASSERT_TRUE(GetCompositeMediaInfo(text, info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftComposite);
    EXPECT_EQ(info.Duration, 5000u);
    EXPECT_EQ(info.DataSize, 0u);
    EXPECT_TRUE(info.Format == DefaultSoundFormat);
}

TEST(CompositeDecoder, UnusableDescriptionsAreRefused)
{
    // Each text breaks one rule, and both entry points must refuse it. A refused item counts as
    // absent: with its only item dropped for a bad FadeCount, the description has no items left
    // and fails as a whole.
    const std::u16string cases[] = {
        u"",
        u"[Main]/nDuration=5000/n[0]/nFileName=a.mp3/n",                          // no identifier
        Description(u"[Main]/nDuration=0/n[0]/nFileName=a.mp3/n"),               // no length
        Description(u"[Main]/nDuration=5000/n"),                                 // no item
        Description(u"[Main]/nDuration=5000/n[0]/nFileName=/n"),                 // empty name
        Description(u"[Main]/nDuration=5000/n[0]/nFileName=a/n/"),               // does not decode
        Description(u"[Main]/nDuration=5000/n[0]/nFileName=a/nFadeCount=-1/n"),  // a bad count drops it
        u"9213ab40-17bb-458f-9c4c-1806f44beb65[Main]/nDuration=5/n[0]/nFileName=a/n",  // case matters
    };
    for (const auto& text : cases) {
        auto params = MakeOwned<TCompositeParams>();
        EXPECT_FALSE(params->LoadFromString(text)) << std::string(text.begin(), text.end());
        TMediaInfo info;
        EXPECT_FALSE(GetCompositeMediaInfo(text, info));
    }
    // The identifier must be complete: this one is a single character short.
    EXPECT_FALSE(IsCompositeName(u"9213AB40-17BB-458F-9C4C-1806F44BEB6"));
    EXPECT_TRUE(IsCompositeName(CompositeSoundtrackId));
}

TEST(CompositeDecoder, DescriptionsInOneTextMergeWithShiftedTimeLines)
{
    // Each identifier starts a new description whose time lines are moved by the total duration so
    // far. The second item asks for 500 and lands at 3000 + 500 = 3500, and the durations add up
    // to 3000 + 2000 = 5000. The last identifier has nothing behind it and must neither add an
    // item nor spoil the result.
    const std::u16string text =
        Description(u"[Main]/nDuration=3000/n[0]/nFileName=a.wav/nTimeLine=0/n"
                    u"[MainVolume]/nFadeCount=1/n[Vol_MainVolume_0_0]/n0=0/n1=500/n") +
        Description(u"[Main]/nDuration=2000/n[0]/nFileName=b.wav/nTimeLine=500/n") + CompositeSoundtrackId;
    auto params = MakeOwned<TCompositeParams>();
    ASSERT_TRUE(params->LoadFromString(text));
    EXPECT_EQ(params->Duration, 5000);
    ASSERT_EQ(params->Items().size(), 2u);
    EXPECT_EQ(params->Items()[0]->FileName, u"a.wav");
    EXPECT_EQ(params->Items()[0]->TimeLine, 0);
    EXPECT_EQ(params->Items()[1]->FileName, u"b.wav");
    EXPECT_EQ(params->Items()[1]->TimeLine, 3500);
    ASSERT_NE(params->MainEnvelopes(), nullptr);
    ASSERT_EQ(params->MainEnvelopes()->Count(), 1);
    EXPECT_EQ(params->MainEnvelopes()->Envelope(0)->Points()[0].Level, 500);
}

TEST(CompositeDecoder, FadeCountLimitsAndEnvelopePoints)
{
    // FadeCount is the number of envelopes, not of points. 1000000 is the largest count accepted;
    // one more, or a negative one, drops item 1 while item 0 stays, which leaves one item.
    const struct {
        const char16_t* Count;
        size_t Items;
    } cases[] = {{u"1000001", 1}, {u"1000000", 2}, {u"-1", 1}, {u"2", 2}};
    for (const auto& c : cases) {
        // The section names read Vol, item, envelope, point. Point 1 has a time but no level, so
        // reading stops there and the complete point 2 behind it is never taken.
        const std::u16string text = Description(u"[Main]/nDuration=100/n[0]/nFileName=a/n[1]/nFileName=b/nFadeCount=" +
                                                std::u16string(c.Count) + u"/n[Vol_1_0_0]/n0=5/n1=700/n"
                                                u"[Vol_1_0_1]/n0=9/n[Vol_1_0_2]/n0=1/n1=2/n");
        auto params = MakeOwned<TCompositeParams>();
        ASSERT_TRUE(params->LoadFromString(text));
        ASSERT_EQ(params->Items().size(), c.Items) << std::string(c.Count, c.Count + 7);
        if (c.Items == 2) {
            const TVolumeParams* e = params->Items()[1]->Envelopes()->Envelope(0);
            // The point without a level ends the list.
            ASSERT_EQ(e->GetPointCount(), 1);
            EXPECT_EQ(e->Points()[0].Time, 5);
            EXPECT_EQ(e->Points()[0].Level, 700);
        }
    }
}

TEST(CompositeDecoder, SavingWritesTheOrderAndLeavesTemporaryFadesOut)
{
    auto params = MakeOwned<TCompositeParams>();
    params->Duration = 4000;
    TCompositeItem* item = params->AddItem(u"x/y.wav", 250);
    item->BeginTime = 10;
    item->Duration = 1000;
    TVolumeParams* e = item->AddEnvelope();
    e->AddPoint(0, 1000);
    e->AddPoint(500, 0);
    params->AddMainEnvelope()->AddPoint(100, 900);
    // Prepare appends a temporary envelope of four points to the one added by hand, which is why
    // the count becomes 2. Its last two points lie at the end of the 1000 ms: the third at 990,
    // the fourth at level 0.
    item->Envelopes()->Prepare(1000);
    ASSERT_EQ(item->Envelopes()->Count(), 2);
    const TVolumeParams* fades = item->Envelopes()->Envelope(1);
    ASSERT_TRUE(fades->Temporary());
    ASSERT_EQ(fades->GetPointCount(), 4);
    EXPECT_EQ(fades->Points()[2].Time, 990);
    EXPECT_EQ(fades->Points()[3].Level, 0);
    // Saving also takes the temporary envelope out of the list, as the count of 1 below shows, so
    // the fades pointer must not be used from here on.
    const std::u16string text = params->SaveToString();
    EXPECT_EQ(text, Description(u"[Main]/nDuration=4000/n/n[0]/nFileName=x//y.wav/nTimeLine=250/nBeginTime=10/n"
                                u"Duration=1000/nFadeCount=1/n/n[Vol_0_0_0]/n0=0/n1=1000/n/n[Vol_0_0_1]/n0=500/n1=0/n"
                                u"/n[MainVolume]/nFadeCount=1/n/n[Vol_MainVolume_0_0]/n0=100/n1=900/n"));
    EXPECT_EQ(item->Envelopes()->Count(), 1);
    auto again = MakeOwned<TCompositeParams>();
    ASSERT_TRUE(again->LoadFromString(text));
    // Comparing the second text with the first covers every saved value at once, the order of
    // sections and keys included.
    EXPECT_EQ(again->SaveToString(), text);
}

TEST(CompositeDecoder, PreparedSegmentsAndSeeking)
{
    TVolumeParams e;
    e.AddPoint(0, 0);
    e.AddPoint(1000, 1000);
    // Two points and an end at 2000 ms give three segments, the last one holding the final level.
    // One second is 44100 frames of 4 bytes, so 1000 ms is position 176400 and 2000 ms is 352800.
    // A target is the level divided by 1000.
    e.Prepare(2000);
    const auto& s = e.Segments();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Position, 0);
    EXPECT_EQ(s[1].Position, 176400);
    EXPECT_EQ(s[2].Position, 352800);
    EXPECT_DOUBLE_EQ(s[0].Target, 0);
    EXPECT_DOUBLE_EQ(s[1].Target, 1);
    EXPECT_DOUBLE_EQ(s[2].Target, 1);
    EXPECT_TRUE(s[0].Flat);
    EXPECT_TRUE(s[2].Flat);
    EXPECT_TRUE(s[2].Last);
    EXPECT_FALSE(s[1].Last);
    // 500 ms is byte 88200, halfway up the ramp from 0 to 1.
    e.SeekTo(CompositeMsToBytes(500));
    EXPECT_DOUBLE_EQ(e.Gain(), 0.5);
    e.SeekTo(352800);
    EXPECT_DOUBLE_EQ(e.Gain(), 0);  // at or past the last point
    bool ended = false, flat = false;
    EXPECT_EQ(e.Advance(-4, ended, flat), 0);
    EXPECT_DOUBLE_EQ(e.Gain(), 0);  // the first level
    EXPECT_FALSE(ended);
    // 400000 bytes lie beyond the last segment at 352800, which sets the end flag.
    e.Advance(400000, ended, flat);
    EXPECT_TRUE(ended);
    // Times into bytes: whole frames, toward zero.
    EXPECT_EQ(CompositeMsToBytes(1), 176);  // 44 frames of 44.1
    // Rounding down would give 45 frames and -180 here.
    EXPECT_EQ(CompositeMsToBytes(-1), -176);
    // One point per time: the later of equal times stays.
    auto twins = MakeOwned<TVolumeParams>();
    twins->AddPoint(500, 200);
    twins->AddPoint(500, 800);
    twins->Prepare(1000);
    ASSERT_EQ(twins->Segments().size(), 2u);
    EXPECT_DOUBLE_EQ(twins->Segments()[0].Target, 0.8);
    // An envelope without points: silent, and advancing reports its end.
    auto none = MakeOwned<TVolumeParams>();
    none->Prepare(1000);
    none->SeekTo(0);
    EXPECT_EQ(none->Gain(), 0);
    EXPECT_EQ(none->Advance(10, ended, flat), 0);
    EXPECT_TRUE(ended);
}

TEST(CompositeDecoder, FrameByFrameEvaluationFollowsTheLineAndTheUnityBand)
{
    auto list = MakeOwned<TVolumeParamsList>(false);
    TVolumeParams* e = list->AddEnvelope();
    // The gain climbs from 0 to 1 in the first second and stays at 1 until the end at 3000 ms.
    e->AddPoint(0, 0);
    e->AddPoint(1000, 1000);
    e->AddPoint(2000, 1000);
    list->Prepare(3000);
    // Seek once per block of 441 frames, advance per frame.
    double worst = 0;
    bool allUnity = false, ended = false;
    for (int64_t frame = 0; frame < 44100 * 3; ++frame) {
        const int64_t position = frame * 4;
        if (frame % 441 == 0)
            list->SeekTo(position);
        // The gain is read before the advance, so it belongs to this frame. When allUnity is set
        // the returned gain is not compared; the line itself only has to be above 0.99 by then.
        const double gain = list->GetGain(allUnity);
        // The exact line: frame 22050 gives 0.5, and from frame 44100 on it is capped at 1.
        const double want = std::min(1.0, double(frame) / 44100);
        if (!allUnity)
            worst = std::max(worst, std::abs(gain - want));
        else
            EXPECT_GT(want, 0.99) << frame;
        list->AdvanceAll(position, ended);
    }
    EXPECT_LT(worst, 1e-6);
    // The loop's last position is 132299 * 4 = 529196, one frame before the end at 529200.
    EXPECT_FALSE(ended);
    // The frame at the last point passes it: the envelope has ended.
    list->AdvanceAll(44100 * 3 * 4, ended);
    EXPECT_TRUE(ended);
}

TEST(CompositeDecoder, VolumeParamsBecomePointsAndBadPairsAreSkipped)
{
    TLogCapture log;
    auto item = MakeOwned<TCompositeItem>();
    // Each pair is a sample position and a volume with 65536 as full. 44100 samples are 1000 ms,
    // and 32768 of 65536 is level 500.
    item->ParseVolumeParams(u"44100:32768,88200:65536", 0);
    ASSERT_EQ(item->Envelopes()->Count(), 1);
    const auto& p = item->Envelopes()->Envelope(0)->Points();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Time, 1000);
    EXPECT_EQ(p[0].Level, 500);
    EXPECT_EQ(p[1].Time, 2000);
    EXPECT_EQ(p[1].Level, 1000);
    auto shifted = MakeOwned<TCompositeItem>();
    // The second argument is a start in milliseconds that is taken off each time: 1000 becomes 0
    // and 2000 becomes 1000.
    shifted->ParseVolumeParams(u"44100:32768,88200:65536", 1000);
    EXPECT_EQ(shifted->Envelopes()->Envelope(0)->Points()[0].Time, 0);
    EXPECT_EQ(shifted->Envelopes()->Envelope(0)->Points()[1].Time, 1000);
    auto bad = MakeOwned<TCompositeItem>();
    // Only 22050:65536 is usable, giving 500 ms. A position that is no number, a fractional
    // volume, a pair without a colon and the trailing comma add no point and do not stop the pairs
    // behind them.
    bad->ParseVolumeParams(u"x:1,44100:6553.6,nocolon,22050:65536,", 0);
    ASSERT_EQ(bad->Envelopes()->Count(), 1);
    ASSERT_EQ(bad->Envelopes()->Envelope(0)->GetPointCount(), 1);
    EXPECT_EQ(bad->Envelopes()->Envelope(0)->Points()[0].Time, 500);
    EXPECT_TRUE(log.Contains(VolumeParamsSkippedText + std::u16string(u"x:1")));
    // Empty text must not leave an envelope without points behind, since such an envelope is
    // silent.
    auto empty = MakeOwned<TCompositeItem>();
    empty->ParseVolumeParams(u"", 0);
    EXPECT_EQ(empty->Envelopes()->Count(), 0);
}

}  // namespace
