/*
 * Plays generated PCM through a rig with a fake sound device and compares what that device heard,
 * byte by byte or frame by frame. A typical test stores a wave file in the rig, asks for a
 * channel, notes the id of its buffer, starts it and moves the fake clock with Advance. Sound is
 * then read back with HeardBy, so the clock must be advanced before it is examined. A pass that
 * has ended goes to the killer, which frees it in the background, and the tests wait for that
 * before they expect the channel to hold no passes.
 */
#include "KivLib/Music/MusicChannel.h"

#include <gtest/gtest.h>

#include "KivLib/Music/winWavConverters.h"
#include "support/FakeSoundRig.h"
#include "support/LogTestSupport.h"

namespace {

// Two channels of 16 bits make four bytes a frame, hence the divisions of heard.size() by 4 below.
const TWaveFormatEx Cd = PcmFormat(2, 44100, 16);



TEST(MusicChannel, GainRoundsToTheNearestEvenAnd8BitAroundItsMiddle)
{
    // Unsigned 8-bit sound is silent at 128, so the gain applies to the distance from there: 200
    // is 72 above, half of that is 36, giving 164. A gain of 0 therefore yields 128 and not 0.
    const struct {
        uint8_t In, Out;
        float Gain;
    } bytes[] = {{200, 164, 0.5f}, {50, 89, 0.5f}, {128, 128, 0.3f}, {255, 255, 1}, {0, 0, 1}, {0, 128, 0}};
    for (const auto& c : bytes)
        EXPECT_EQ(TMusicChannel::Gain8(c.In, c.Gain), c.Out) << int(c.In) << " x " << c.Gain;
    // Ties go to the even neighbour: 1001 halves to 500.5 and gives 500, while 1003 halves to
    // 501.5 and gives 502.
    const struct {
        int16_t In, Out;
        float Gain;
    } words[] = {{-1001, -500, 0.5f}, {1001, 500, 0.5f}, {1003, 502, 0.5f}, {-32768, -32768, 1}, {32767, 0, 0}};
    for (const auto& c : words)
        EXPECT_EQ(TMusicChannel::Gain16(c.In, c.Gain), c.Out) << c.In << " x " << c.Gain;
}

TEST(MusicChannel, PlayZeroIsHeardSampleForSampleAfterItsFirstFrame)
{
    TSoundRig rig;
    // A sweep with clicks and a run of silence in the middle.
    std::string pcm = Sweep16(44100, 2, 44100) + std::string(44100 * 2, '\0') + Clicks16(2, 44100, 441);
    rig.Files[u"a.wav"] = WaveFile(Cd, pcm);
    TChannelMusic* c = rig.Channel(u"a.wav");
    ASSERT_NE(c, nullptr);
    const int32_t id = rig.Device.LastId();
    // The silence is 88200 bytes, or 22050 frames, which adds 500 ms to the one second on either
    // side of it.
    EXPECT_EQ(c->GetDuration(), 2500);
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(3000);
    const std::string heard = rig.Device.HeardBy(id);
    ASSERT_GE(heard.size(), pcm.size());
    EXPECT_EQ(LeftAt(heard, 0), 0);
    // The first frame, four bytes, is left out because even a start without a fade has a fade-in
    // of one frame, which begins at zero.
    EXPECT_EQ(heard.substr(4, pcm.size() - 4), pcm.substr(4));
    // After the data: silence.
    EXPECT_EQ(heard.substr(pcm.size()), std::string(heard.size() - pcm.size(), '\0'));
    EXPECT_TRUE(rig.WaitForKiller());
    EXPECT_EQ(c->PassCount(), 0);
}

TEST(MusicChannel, FadeInRisesLinearlyOverASecondAndFadeOutFallsOverHalfOfOne)
{
    TSoundRig rig;
    rig.Files[u"level.wav"] = WaveFile(Cd, Level16(44100 * 5, 10000));
    TChannelMusic* c = rig.Channel(u"level.wav");
    ASSERT_NE(c, nullptr);
    const int32_t id = rig.Device.LastId();
    ASSERT_TRUE(c->Play(1000));
    rig.Device.Advance(1500);
    EXPECT_TRUE(c->Stop(500));
    rig.Device.Advance(1500);
    const std::string heard = rig.Device.HeardBy(id);
    // The rise: frame k at 10000 k / 44100, full from frame 44100 on.
    for (uint32_t k : {0u, 1u, 11025u, 22050u, 33075u, 44099u})
        EXPECT_NEAR(LeftAt(heard, k), 10000.0 * k / 44100, 2.0) << k;
    EXPECT_EQ(LeftAt(heard, 44100), 10000);
    EXPECT_EQ(LeftAt(heard, 60000), 10000);
    // The fall: from full to silence over 22050 frames, linearly.
    size_t first = 0, last = 0;
    // The search begins behind the rise, whose samples are also below 10000 and would be taken for
    // the fall. The start of the fall is searched for, not computed, because sound already queued
    // at the Stop is heard first.
    for (size_t k = 44101; k < heard.size() / 4; ++k) {
        const int16_t v = LeftAt(heard, k);
        // The level drops by 10000 / 22050, about 0.45, a frame, so rounding can hide the first
        // step or two. Zero in first means that the fall has not been found yet.
        if (v < 10000 && first == 0)
            first = k;
        if (v == 0 && first != 0) {
            last = k;
            break;
        }
    }
    ASSERT_GT(first, 0u);
    // Within the frames whose faded level still rounds to full or to nothing.
    EXPECT_NEAR(double(last - first), 22050.0, 5.0);
    EXPECT_NEAR(LeftAt(heard, first + 11025), 5000.0, 3.0);
    for (size_t k = last; k < heard.size() / 4; k += 97)
        ASSERT_EQ(LeftAt(heard, k), 0) << k;
}

TEST(MusicChannel, ANegativeFadeCountsAsNoFade)
{
    TSoundRig rig;
    rig.Files[u"level.wav"] = WaveFile(Cd, Level16(44100 * 3, 8000));
    TChannelMusic* c = rig.Channel(u"level.wav");
    ASSERT_NE(c, nullptr);
    const int32_t id = rig.Device.LastId();
    ASSERT_TRUE(c->Play(-5));
    // The pointer is good only while the pass lives, so the fade-out length is read right after
    // Stop, before the clock moves on and the killer can free the pass.
    TMusicChannel* pass = c->GetCurrent();
    EXPECT_EQ(pass->FadeInFrames(), 1);
    rig.Device.Advance(500);
    ASSERT_TRUE(c->Stop(-20));
    EXPECT_EQ(pass->FadeOutFrames(), 1);
    rig.Device.Advance(500);
    const std::string heard = rig.Device.HeardBy(id);
    EXPECT_EQ(LeftAt(heard, 0), 0);
    EXPECT_EQ(LeftAt(heard, 1), 8000);
    // One frame of fade: full, then silence, nothing between.
    for (size_t k = 1; k < heard.size() / 4; ++k) {
        const int16_t v = LeftAt(heard, k);
        ASSERT_TRUE(v == 8000 || v == 0) << k << ": " << v;
    }
    EXPECT_EQ(LeftAt(heard, heard.size() / 4 - 1), 0);
}

TEST(MusicChannel, APassWithNothingQueuedWaits2020MsAndGoesToTheKiller)
{
    TSoundRig rig;
    rig.Files[u"s.wav"] = WaveFile(Cd, Level16(4410, 100));
    // Filled by hand because this pass is made without a channel: 4410 frames of four bytes last
    // 100 ms and follow the 44-byte wave header.
    TMediaInfo info;
    info.FileType = TMusicFileType::mftWav;
    info.Format = Cd;
    info.Duration = 100;
    info.DataOffset = 44;
    info.DataSize = 4410 * 4;
    TStreamOpenHandler open = rig.Player->GetOpenStreamHandler();
    // With no channel as its owner the pass is left to the killer, so the test neither frees it
    // nor touches it after the wait.
    auto* pass = New<TMusicChannel>(nullptr, info, &rig.Device, open, TStreamCloseHandler{});
    ASSERT_TRUE(pass->Valid());
    ASSERT_TRUE(pass->Open(u"s.wav"));
    pass->SetPosition(0);
    pass->Finish(0);
    EXPECT_EQ(pass->DoneTime(), 2020);
    EXPECT_FALSE(pass->IsDone());
    rig.Device.Clock += 2020;
    // The comparison is strict: a pass whose done time equals the present time still counts as
    // sounding.
    EXPECT_FALSE(pass->IsDone());
    // One ms later it is done; without a channel the killer frees it
    // unreported.
    EXPECT_TRUE(rig.WaitForKiller());
}

TEST(MusicChannel, AStopAfterTheDataEndedGivesANewDoneTimeAndNoSecondHandOver)
{
    TSoundRig rig;
    rig.Files[u"short.wav"] = WaveFile(Cd, Level16(44100 / 4, 5000));
    TChannelMusic* c = rig.Channel(u"short.wav");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Play(0));
    TMusicChannel* pass = c->GetCurrent();
    rig.Device.Advance(50);
    // The 11025 frames last 250 ms, yet they have been read to the end after 50 ms because the
    // pass fills its buffer ahead of what is heard.
    ASSERT_TRUE(pass->DataEnded());
    const int32_t firstDone = pass->DoneTime();
    ASSERT_GT(firstDone, 0);
    // The end of the data does not change the state: queued sound is still to be heard, so the
    // channel counts as playing and the Stop below still has something to do.
    EXPECT_EQ(pass->State(), TMusicChannelState::mcsPlaying);
    EXPECT_TRUE(c->IsPlaying());
    ASSERT_TRUE(c->Stop(100));
    rig.Device.Advance(200);
    EXPECT_NE(pass->DoneTime(), firstDone);
    EXPECT_TRUE(rig.WaitForKiller());
    EXPECT_EQ(c->PassCount(), 0);
}

TEST(MusicChannel, EightBitSoundFadesAroundItsMiddle)
{
    TSoundRig rig;
    std::string pcm(22050, char(228));
    rig.Files[u"8.wav"] = WaveFile(PcmFormat(1, 22050, 8), pcm);
    TChannelMusic* c = rig.Channel(u"8.wav");
    ASSERT_NE(c, nullptr);
    const int32_t id = rig.Device.LastId();
    ASSERT_TRUE(c->Play(1000));
    rig.Device.Advance(1200);
    const std::string heard = rig.Device.HeardBy(id);
    EXPECT_EQ(uint8_t(heard[0]), 128);
    // The samples lie 100 above the middle; half way through the fade 50 of that is left, and 128
    // + 50 is 178.
    EXPECT_NEAR(uint8_t(heard[11025]), 178.0, 1.0);
    EXPECT_EQ(uint8_t(heard[22049]), 228);
    // After the data: the unsigned silence.
    EXPECT_EQ(uint8_t(heard[22050 + 100]), 128);
}

// A PCM converter that breaks after its first fill.
class TBreakingConverter : public TWavConverter {
public:
    bool FillOutput(uint32_t n) override
    {
        // The counter is raised after the comparison, so the first call passes through to the base
        // class and later ones throw.
        if (FFills++ > 0)
            throw EAbort("the decoder broke");
        return TWavConverter::FillOutput(n);
    }

private:
    int FFills = 0;
};

TWavConverter* MakeBreakingConverter(TStream*, const std::u16string&, const TMediaInfo&)
{
    return New<TBreakingConverter>();
}

TEST(MusicChannel, ADecoderThatRaisesEndsItsPassWithSilence)
{
    // Declared before the rig so that it is destroyed after it and still catches what is logged
    // while the rig is taken down.
    TLogCapture log;
    TSoundRig rig;
    // Four seconds of data, so that silence after 1.7 seconds cannot come from the end of the
    // file.
    rig.Files[u"l.wav"] = WaveFile(Cd, Level16(44100 * 4, 7000));
    const TCreateWavConverterProc saved = CreateWavConverterProc;
    // The global hook is replaced only while the channel makes its first pass, and is put back
    // before the ASSERT, whose early return would otherwise leave it changed for later tests.
    CreateWavConverterProc = MakeBreakingConverter;
    TChannelMusic* c = rig.Channel(u"l.wav");
    CreateWavConverterProc = saved;
    ASSERT_NE(c, nullptr);
    const int32_t id = rig.Device.LastId();
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(1700);
    EXPECT_TRUE(log.Contains(u"the decoder broke"));
    const std::string heard = rig.Device.HeardBy(id);
    // The prebuffer is heard, then silence where the failed fill was.
    EXPECT_EQ(LeftAt(heard, 44100), 7000);
    EXPECT_EQ(LeftAt(heard, heard.size() / 4 - 1), 0);
    // A failed fill is treated like the end of the data, so the pass reaches the killer and leaves
    // the channel by the usual way.
    EXPECT_TRUE(c->GetCurrent()->DataEnded());
    EXPECT_TRUE(rig.WaitForKiller());
    EXPECT_EQ(c->PassCount(), 0);
}

}  // namespace
