/*
 * Checks how a channel manages its passes and how the player manages its channels, clock and
 * master volume, again on the fake device. A channel opens its first pass when it is made;
 * repositioning while playing, or resuming after a stop, opens a new pass and leaves the old one
 * to fade out and be freed by the killer. The sound is made of numbered frames, so a heard sample
 * shows which source position a pass started from. Time passes only when a test advances the
 * device or waits through the rig, which keeps old and new passes alive side by side for the
 * counts.
 */
#include "KivLib/Music/MusicClasses.h"

#include <gtest/gtest.h>

#include <chrono>

#include "KivLib/zuTimeUtils.h"

#include "support/FakeSoundRig.h"
#include "support/LogTestSupport.h"

namespace {

const TWaveFormatEx Cd = PcmFormat(2, 44100, 16);

// Stereo frames whose samples count the frames (both sides), so that a
// heard sample tells the position it came from.
std::string Counting(uint32_t frames)
{
    std::string s(size_t(frames) * 4, '\0');
    for (uint32_t i = 0; i < frames; ++i) {
        // The values run from 1 to 30000 and then repeat, which fits 16 bits and never yields 0,
        // so a zero that is heard is silence or a fade and not data.
        const int16_t v = int16_t(i % 30000 + 1);
        std::memcpy(s.data() + 4 * i, &v, 2);
        std::memcpy(s.data() + 4 * i + 2, &v, 2);
    }
    return s;
}


TEST(MusicClasses, PlayAndStopAnswerWhetherTheyChangedAnything)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 5));
    TChannelMusic* c = rig.Channel(u"c.wav");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rig.Player->ChannelCount(), 1);
    EXPECT_FALSE(c->IsPlaying());
    // A channel that has not been started has nothing to stop, and the refused Stop leaves its
    // prepared pass in place for the Play below.
    EXPECT_FALSE(c->Stop(100));
    EXPECT_EQ(c->PassCount(), 1);
    EXPECT_TRUE(c->Play(0));
    EXPECT_TRUE(c->IsPlaying());
    EXPECT_FALSE(c->Play(0));
    EXPECT_EQ(c->PassCount(), 1);
    rig.Device.Advance(200);
    EXPECT_TRUE(c->Stop(10));
    // The channel stops counting as playing as soon as Stop is accepted, though its pass still has
    // a fade-out to go through.
    EXPECT_FALSE(c->IsPlaying());
    EXPECT_FALSE(c->Stop(10));
    Free(c);
    EXPECT_EQ(rig.Player->ChannelCount(), 0);
}

TEST(MusicClasses, APositionedPlayingChannelCrossFadesToANewPassThere)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 6));
    TChannelMusic* c = rig.Channel(u"c.wav");
    ASSERT_NE(c, nullptr);
    const int32_t first = rig.Device.LastId();
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(500);
    c->SetPosition(3000);
    EXPECT_EQ(c->PassCount(), 2);
    EXPECT_TRUE(c->IsPlaying());
    // Read after SetPosition, because the new pass brings its own buffer and the first id would
    // give the sound that is fading out.
    const int32_t second = rig.Device.LastId();
    ASSERT_NE(first, second);
    rig.Device.Advance(300);
    // The new pass starts at 3 s and fades in over 10 ms (441 frames).
    const std::string heard = rig.Device.HeardBy(second);
    // Frame 441 is the first at full level. It is source frame 132300 + 441, and 132300 % 30000 is
    // 12300, so the expected sample is 12300 + 441 + 1 = 12742.
    EXPECT_EQ(LeftAt(heard, 441), int16_t(3 * 44100 % 30000 + 441 + 1));
    EXPECT_EQ(LeftAt(heard, 1000), int16_t(3 * 44100 % 30000 + 1000 + 1));
    // The old one faded out and is freed by the killer, reported to the
    // channel.
    EXPECT_TRUE(rig.WaitForOnePass(c));
    EXPECT_EQ(c->PassCount(), 1);
    EXPECT_TRUE(c->IsPlaying());
}

TEST(MusicClasses, AStoppedChannelKeepsTheStopPositionAndResumesThere)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 8));
    TChannelMusic* c = rig.Channel(u"c.wav", 1000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPosition(), 1000);
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(700);
    const int32_t before = c->GetPosition();
    // The start position of 1000 ms counts in: 700 ms of playing leads to about 1700.
    EXPECT_NEAR(before, 1700, 11);
    ASSERT_TRUE(c->Stop(50));
    const int32_t atStop = c->GetPosition();
    EXPECT_EQ(atStop, before);
    rig.Device.Advance(400);
    // The position is frozen at the moment of the Stop; the sound played during the fade-out does
    // not move it.
    EXPECT_EQ(c->GetPosition(), atStop);
    // Also once the killer has freed the stopped pass.
    ASSERT_TRUE(rig.WaitForKiller());
    EXPECT_EQ(c->PassCount(), 0);
    EXPECT_EQ(c->GetPosition(), atStop);
    ASSERT_TRUE(c->Play(0));
    // The id is taken after Play here, since the stopped pass is gone and Play has to open
    // another.
    const int32_t id = rig.Device.LastId();
    rig.Device.Advance(100);
    const std::string heard = rig.Device.HeardBy(id);
    const size_t frame = size_t(atStop) * 44100 / 1000;
    // Frame 0 is muted by the one-frame fade, so frame 1 is compared. For a stop at 1700 ms the
    // source frame is 74970, and 14970 + 1 + 1 gives 14972.
    EXPECT_EQ(LeftAt(heard, 1), int16_t(frame % 30000 + 1 + 1));
}

TEST(MusicClasses, NamesThatCannotPlayGiveNoChannelAndLeaveTheListAlone)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(4410));
    rig.Files[u"junk.wav"] = "not a sound at all";
    TChannelMusic* kept = rig.Channel(u"c.wav");
    ASSERT_NE(kept, nullptr);
    // Kept as a baseline: after the failures below the same number of buffers must be alive, so a
    // refused sound may not leave one behind.
    const int32_t buffers = rig.Device.LiveCount();
    const std::u16string composite = u"9213AB40-17BB-458F-9C4C-1806F44BEB65[Main]/nDuration=1000/n";
    for (const std::u16string& name : {std::u16string(u"missing.wav"), std::u16string(u"junk.wav"), composite}) {
        EXPECT_EQ(rig.Channel(name), nullptr);
        EXPECT_EQ(rig.Player->ChannelCount(), 1);
    }
    // A format the device refuses fails the first pass and the channel.
    rig.Device.RefuseFormat = [](const TWaveFormatEx& f) { return f.nSamplesPerSec == 8000; };
    rig.Files[u"8k.wav"] = WaveFile(PcmFormat(1, 8000, 16), std::string(16000, '\0'));
    EXPECT_EQ(rig.Channel(u"8k.wav"), nullptr);
    EXPECT_EQ(rig.Player->ChannelCount(), 1);
    EXPECT_EQ(rig.Device.LiveCount(), buffers);
    // A device that is not ready gives no channel at all.
    rig.Device.Ready = false;
    // This file gave a channel at the top of the test, so the refusal comes from the device and
    // not from the sound.
    EXPECT_EQ(rig.Channel(u"c.wav"), nullptr);
    rig.Device.Ready = true;
}

TEST(MusicClasses, APassThatCannotOpenLeavesThePassesAlone)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 4));
    TChannelMusic* c = rig.Channel(u"c.wav");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(300);
    ASSERT_TRUE(c->Stop(10));
    // The sound vanishes: neither resuming nor positioning makes a pass.
    rig.Files.erase(u"c.wav");
    EXPECT_EQ(c->PassCount(), 1);
    // Resuming a stopped channel needs a fresh pass, which opens the sound again by name and
    // fails. The answer is false, and the old pass stays the current one.
    EXPECT_FALSE(c->Play(0));
    c->SetPosition(100);
    EXPECT_EQ(c->PassCount(), 1);
    EXPECT_EQ(c->GetCurrent()->State(), TMusicChannelState::mcsStopping);
}

TEST(MusicClasses, VolumesMultiplyUnderTheMasterVolume)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100));
    rig.Player->SetVolume(0.5f);
    TChannelMusic* c = rig.Channel(u"c.wav");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->GetMasterVolume(), 0.5f);
    auto* buffer = static_cast<TFakeWaveOutBuffer*>(c->GetCurrent()->Buffer());
    // Halving the volume takes 600 off the port's value. The master 0.5 alone gives -600, and with
    // the channel's own 0.5 the product 0.25 gives -1200.
    EXPECT_EQ(buffer->FakePort()->Volume, -600);
    c->SetVolume(0.5f);
    EXPECT_EQ(buffer->FakePort()->Volume, -1200);
    // A new master volume reaches channels that already exist, while the channel's own volume
    // stays as it was set.
    rig.Player->SetVolume(1.0f);
    EXPECT_EQ(buffer->FakePort()->Volume, -600);
    EXPECT_FLOAT_EQ(c->GetVolume(), 0.5f);
}

TEST(MusicClasses, TheClockIsMadeOnceOnFirstUseAndStarted)
{
    TSoundRig rig;
    EXPECT_EQ(rig.Player->GetTime(), 0);
    TTimerChannel* timer = rig.Player->GetTimerChannel();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(rig.Player->GetTimerChannel(), timer);
    // From here on the device cannot make a timer, so getting the same one back shows that it is
    // kept and not made anew.
    rig.Device.FailTimer = true;
    EXPECT_EQ(rig.Player->GetTimerChannel(), timer);
}

TEST(MusicClasses, NoPlayerWhenTheDeviceCannotMakeAClock)
{
    TSoundRig rig;
    ASSERT_NE(CreateMusicPlayerProc, nullptr);
    TOwned<TMusicPlayer> fine(CreateMusicPlayerProc());
    EXPECT_NE(fine, nullptr);
    rig.Device.FailTimer = true;
    // The failure to make a clock is answered with a null player, not with an exception.
    TOwned<TMusicPlayer> none(CreateMusicPlayerProc());
    EXPECT_EQ(none, nullptr);
}

TEST(MusicClasses, APlayerFreedWith32PassesPlayingFreesThemAllWithoutHanging)
{
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 10));
    std::vector<TChannelMusic*> channels;
    for (int i = 0; i < 16; ++i) {
        channels.push_back(rig.Channel(u"c.wav"));
        ASSERT_NE(channels.back(), nullptr);
        ASSERT_TRUE(channels.back()->Play(0));
    }
    rig.Device.Advance(20);
    for (TChannelMusic* c : channels)
        c->SetPosition(2000);  // a second pass each: 32 in all
    // The clock has not moved since the new passes were made, so the 16 old ones are still fading
    // out and their buffers count too.
    EXPECT_EQ(rig.Device.LiveCount(), 32);
    // Real time is measured, because the rig's own clock is simulated and would not show a hang.
    const auto start = std::chrono::steady_clock::now();
    rig.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(rig.Device.LiveCount(), 0);
}

TEST(MusicClasses, AChannelWhosePassesOutstayTheWaitLeavesThemToTheKiller)
{
    TLogCapture log;
    TSoundRig rig;
    rig.Files[u"c.wav"] = WaveFile(Cd, Counting(44100 * 10));
    TChannelMusic* c = rig.Channel(u"c.wav");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->Play(0));
    rig.Device.Advance(100);
    // The fade-out reaches silence and the pass goes to the killer, but the
    // clock then stands still: its queued sound is never heard in the wait.
    ASSERT_TRUE(c->Stop(10));
    // Lets the device take more sound without moving its clock.
    rig.Device.Pump();
    ASSERT_GE(c->GetCurrent()->DoneTime(), 0);
    // Freeing the channel waits for its passes for a limited time, then logs that some are left
    // and lets go of them.
    Free(c);
    EXPECT_TRUE(log.Contains(ChannelPassesLeftText));
    EXPECT_EQ(rig.Player->ChannelCount(), 0);
    // The killer frees the pass once the clock runs, reporting it to no one.
    EXPECT_TRUE(rig.DriveUntil([] { return GetChannelKiller()->WaitingCount() == 0; }));
}

}  // namespace
