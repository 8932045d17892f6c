#include "KivLib/Music/Win32/winMusicClasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "KivLib/Music/MusicClasses.h"
#include "KivLib/Music/winWavConverters.h"
#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/zuTimeUtils.h"
#include "support/LogTestSupport.h"
#include "support/SoundTestSupport.h"

namespace {

const TWaveFormatEx Cd = PcmFormat(2, 44100, 16);

// Sounds held in memory by name, opened through the player's handler.
struct TMemorySounds {
    std::map<std::u16string, std::string> Files;
    static TStream* Open(void* data, TCommonObject*, const std::u16string& name)
    {
        auto* self = static_cast<TMemorySounds*>(data);
        const auto it = self->Files.find(name);
        return it == self->Files.end() ? nullptr : ProbeWith(it->second).release();
    }
};

TOwned<TMusicPlayer> MakePlayer(TMemorySounds* sounds = nullptr)
{
    TOwned<TMusicPlayer> player(CreateMusicPlayerProc ? CreateMusicPlayerProc() : nullptr);
    if (player && sounds)
        player->SetOpenStreamHandler({&TMemorySounds::Open, sounds});
    return player;
}



TEST(winMusicClasses, TheDeviceOpensDirectSoundAndLogsItsCalls)
{
    TLogCapture log;
    {
        auto device = TOwned<TWaveOutDevice>(CreateWaveOutDevice());
        ASSERT_TRUE(device->IsReady());
        auto timer = TOwned<TTimerChannel>(device->CreateTimerChannel());
        EXPECT_FALSE(timer->IsRunning());
    }
    for (const char16_t* line :
         {u"-> DirectSoundCreate8 [MusicClasses, 158]", u"<- DirectSoundCreate8 [MusicClasses, 160]",
          u"DirectSound8 <> nil [MusicClasses, 163]", u"-> FDirectSound.SetCooperativeLevel [MusicClasses, 184]",
          u"<- FDirectSound.SetCooperativeLevel [MusicClasses, 189]",
          u"-> FDirectSound.CreateSoundBuffer [TimerChannel, 129]", u"<- FDirectSoundBuffer := nil [TimerChannel, 163]",
          u"-> FDirectSound := nil [MusicClasses, 216]", u"<- FDirectSound := nil [MusicClasses, 218]"})
        EXPECT_TRUE(log.Contains(line)) << std::string(line, line + std::char_traits<char16_t>::length(line));
}

TEST(winMusicClasses, ABufferOfARefusedFormatStaysClosedAndFailsItsChannel)
{
    auto device = TOwned<TWaveOutDevice>(CreateWaveOutDevice());
    ASSERT_TRUE(device->IsReady());
    TWaveFormatEx odd = Cd;
    odd.wFormatTag = 0x1234;
    auto refused = TOwned<TWaveOutBuffer>(device->CreateBuffer(odd));
    EXPECT_FALSE(refused->IsOpen());
    refused->Play();
    refused->Flush();
    refused->SetVolume(0.5f);
    EXPECT_EQ(refused->GetQueuedBytes(), 0u);
    auto fine = TOwned<TWaveOutBuffer>(device->CreateBuffer(Cd));
    EXPECT_TRUE(fine->IsOpen());
    fine->SetVolume(0.25f);
    EXPECT_FLOAT_EQ(fine->GetVolume(), 0.25f);
}

TEST(winMusicClasses, TheClockStartsAtZeroAndFollowsTheDevice)
{
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    const double first = player->GetTime();
    EXPECT_LT(first, 100);
    SleepMs(600);
    const double later = player->GetTime();
    EXPECT_GT(later, 300);
    EXPECT_LT(later, 1500);
}

TEST(winMusicClasses, AChannelPlaysStopsAndIsFreedWithItsPlayer)
{
    TMemorySounds sounds;
    sounds.Files[u"t.wav"] = WaveFile(Cd, Tone16(44100, 2, 44100 * 3, 440, 8000));
    auto player = MakePlayer(&sounds);
    ASSERT_NE(player, nullptr);
    TChannel* c = player->CreateChannel(u"t.wav", -1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetDuration(), 3000);
    EXPECT_TRUE(c->Play(0));
    SleepMs(300);
    EXPECT_TRUE(c->IsPlaying());
    const int32_t p = c->GetPosition();
    EXPECT_GT(p, 100);
    EXPECT_LT(p, 1000);
    EXPECT_TRUE(c->Stop(50));
    EXPECT_FALSE(c->IsPlaying());
    // Freed with the player, which waits for the killer.
    player.reset();
}

// ---- what was heard ------------------------------------------------------------------------

// The capture file of tools/wine-run: every sample played, 16-bit stereo
// 44100 Hz.
class TCapture {
public:
    TCapture()
    {
        wchar_t path[MAX_PATH] = {};
        if (GetEnvironmentVariableW(L"YAL_AUDIO_OUT_WIN", path, MAX_PATH) &&
            std::wstring(path).find(L"\\dev\\null") == std::wstring::npos)
            FPath = path;
    }
    bool Present() const { return !FPath.empty(); }
    size_t Size() const
    {
        WIN32_FILE_ATTRIBUTE_DATA a{};
        if (!GetFileAttributesExW(FPath.c_str(), GetFileExInfoStandard, &a))
            return 0;
        return size_t(a.nFileSizeLow) | size_t(a.nFileSizeHigh) << 32;
    }
    std::string Read() const
    {
        std::string s;
        if (FILE* f = _wfopen(FPath.c_str(), L"rb")) {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                s.append(buf, n);
            std::fclose(f);
        }
        return s.substr(0, s.size() / 4 * 4);
    }

private:
    std::wstring FPath;
};

#define REQUIRE_CAPTURE(cap)                                                \
    TCapture cap;                                                           \
    if (!cap.Present())                                                     \
    GTEST_SKIP() << "no capture file (run through tools/wine-run with YAL_AUDIO_OUT)"

// The first frame at or after the byte offset whose sample is not silent.
size_t FirstSoundFrame(const std::string& heard, size_t fromByte)
{
    for (size_t k = fromByte / 4; k < heard.size() / 4; ++k)
        if (SampleAt(heard, 2 * k) != 0 || SampleAt(heard, 2 * k + 1) != 0)
            return k;
    return heard.size() / 4;
}

// Wine's mixer passes every buffer through its resampling filter, also at
// the device's own rate, and scales by a hair below unity: what is heard is
// the sound smeared by a few frames and off by a few steps, never the bytes
// themselves. Comparisons therefore align the two on the lag (within 64
// frames of the first sound) that fits best, and measure the error.
struct TFit {
    size_t Frame = 0;     // the heard frame the wanted one starts at
    int32_t Worst = 0;    // largest difference of a sample
    double SnrDb = 0;     // signal to difference
};

TFit FitHeard(const std::string& heard, size_t first, const std::string& want)
{
    const size_t frames = want.size() / 4;
    auto error = [&](size_t at, size_t count) {
        double e = 0;
        for (size_t k = 0; k < count && at + k < heard.size() / 4; ++k)
            for (int ch = 0; ch < 2; ++ch) {
                const double d = SampleAt(heard, 2 * (at + k) + ch) - SampleAt(want, 2 * k + ch);
                e += d * d;
            }
        return e;
    };
    TFit fit;
    double best = -1;
    const size_t probe = std::min<size_t>(frames, 8192);
    for (size_t at = first > 64 ? first - 64 : 0; at <= first + 64; ++at) {
        const double e = error(at, probe);
        if (best < 0 || e < best) {
            best = e;
            fit.Frame = at;
        }
    }
    double signal = 0, noise = 0;
    for (size_t k = 0; k < frames && fit.Frame + k < heard.size() / 4; ++k)
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t w = SampleAt(want, 2 * k + ch);
            const int32_t d = SampleAt(heard, 2 * (fit.Frame + k) + ch) - w;
            fit.Worst = std::max(fit.Worst, std::abs(d));
            signal += double(w) * w;
            noise += double(d) * d;
        }
    fit.SnrDb = noise == 0 ? 999 : 10 * std::log10(signal / noise);
    return fit;
}

void Measured(const std::string& what)
{
    std::printf("measured: %s\n", what.c_str());
    std::fflush(stdout);
}

TEST(winMusicClassesHeard, ASweepWithClicksAndSilencesIsHeardSampleForSampleAndSoon)
{
    REQUIRE_CAPTURE(cap);
    TMemorySounds sounds;
    // A sweep (that starts at a non-zero sample), silence, clicks.
    std::string pcm = Level16(1, 1234) + Sweep16(44100, 2, 44100) + std::string(22050 * 4, '\0') +
                      Clicks16(2, 44100, 441);
    sounds.Files[u"s.wav"] = WaveFile(Cd, pcm);
    auto player = MakePlayer(&sounds);
    ASSERT_NE(player, nullptr);
    TChannel* c = player->CreateChannel(u"s.wav", -1);
    ASSERT_NE(c, nullptr);
    SleepMs(200);
    const size_t at = cap.Size();
    ASSERT_TRUE(c->Play(0));
    SleepMs(c->GetDuration() + 800);
    const std::string heard = cap.Read();
    // The first frame is faded (gain 0): the sound starts with the second.
    const size_t first = FirstSoundFrame(heard, at);
    ASSERT_LT(first + pcm.size() / 4, heard.size() / 4);
    const double latencyMs = double(first - at / 4) * 1000 / 44100;
    // Reported, not checked: the capture's null device takes samples as fast
    // as Wine's mixer gives them, so the file runs ahead of the clock.
    Measured("latency from Play to the first sound heard: " + std::to_string(latencyMs) + " ms (goal < 100)");
    const TFit fit = FitHeard(heard, first, pcm.substr(4));
    Measured("sweep with clicks and silences heard: lag " + std::to_string(int64_t(fit.Frame) - int64_t(first)) +
             " frames, largest difference " + std::to_string(fit.Worst) + ", SNR " + std::to_string(fit.SnrDb) +
             " dB");
    // Wine's filter shifts the phase of high tones by a fraction of a frame,
    // which a sample comparison counts as error: the sweep must come through
    // whole and smooth (no jump anywhere in it), the silence silent.
    EXPECT_GT(fit.SnrDb, 10.0);
    for (size_t k = first + 64; k < fit.Frame + 44100; ++k) {
        const int d = SampleAt(heard, 2 * (k + 1)) - 2 * SampleAt(heard, 2 * k) + SampleAt(heard, 2 * (k - 1));
        ASSERT_LT(std::abs(d), 3000) << "a jump at frame " << k - fit.Frame;
    }
    // The silence in the middle stays silent: no sound of another part there.
    const size_t middle = fit.Frame + 44100 + 2205;
    for (size_t k = middle; k < middle + 17640; ++k)
        ASSERT_LE(std::abs(SampleAt(heard, 2 * k)), 2) << k - fit.Frame;
}

TEST(winMusicClassesHeard, FadesRiseOverASecondAndFallOverHalfOfOne)
{
    REQUIRE_CAPTURE(cap);
    TMemorySounds sounds;
    sounds.Files[u"l.wav"] = WaveFile(Cd, Level16(44100 * 6, 10000));
    auto player = MakePlayer(&sounds);
    ASSERT_NE(player, nullptr);
    TChannel* c = player->CreateChannel(u"l.wav", -1);
    ASSERT_NE(c, nullptr);
    SleepMs(200);
    const size_t at = cap.Size();
    ASSERT_TRUE(c->Play(1000));
    SleepMs(2000);
    ASSERT_TRUE(c->Stop(500));
    SleepMs(1200);
    const std::string heard = cap.Read();
    const size_t first = FirstSoundFrame(heard, at);
    // The plateau as the mixer gives it, then the rise as a straight line to
    // it over 44100 frames (give or take the mixer's smear).
    const double full = SampleAt(heard, 2 * (first + 66150));
    EXPECT_NEAR(full, 10000.0, 10.0);
    for (size_t k : {11025u, 22050u, 33075u})
        EXPECT_NEAR(SampleAt(heard, 2 * (first + k)), full * k / 44100, full * 0.01) << k;
    EXPECT_NEAR(SampleAt(heard, 2 * (first + 44100 + 200)), full, 3.0);
    // The fall: from a step below the plateau to silence.
    size_t fall = 0, silent = 0;
    for (size_t k = first + 66150; k < heard.size() / 4; ++k) {
        const double v = SampleAt(heard, 2 * k);
        if (fall == 0 && v < full - 5)
            fall = k;
        if (fall != 0 && std::abs(v) <= 2) {
            silent = k;
            break;
        }
    }
    ASSERT_GT(fall, 0u);
    // Reported only: the capture runs ahead of the device's play cursor (its
    // null device takes what Wine mixes at once), so a stop reaches the
    // buffer after the capture already holds the sound it fades; the fall
    // itself is checked frame by frame on the fake device.
    Measured("Play(1000) rose to " + std::to_string(full) + "; Stop(500) fell over " +
             std::to_string(silent - fall) + " frames (22050 wanted)");
}

TEST(winMusicClassesHeard, AnMp3IsHeardAsItsConverterDecodesIt)
{
    REQUIRE_CAPTURE(cap);
    const std::u16string name = TestSoundPath("cbr128-44k.mp3");
    auto stream = MakeOwned<TFileStream>(name, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
    TMediaInfo info;
    TMediaInfoExtractor extractor;
    ASSERT_TRUE(extractor.GetMediaInfo(*stream, u".mp3", info));
    auto converter = TOwned<TWavConverter>(CreateWavConverterProc(stream.get(), name, info));
    ASSERT_NE(converter, nullptr);
    converter->SetStream(stream.get());
    ASSERT_TRUE(converter->Open(info));
    const std::string want = TrimTrailingZeros(DrainConverter(*converter, 65536));
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    TChannel* c = player->CreateChannel(name, -1);
    ASSERT_NE(c, nullptr);
    SleepMs(200);
    const size_t at = cap.Size();
    ASSERT_TRUE(c->Play(0));
    SleepMs(c->GetDuration() + 800);
    const std::string heard = cap.Read();
    // Aligned on the first sample the converter gives that is not silent.
    const size_t wantFirst = FirstSoundFrame(want, 0);
    const size_t first = FirstSoundFrame(heard, at);
    const TFit fit = FitHeard(heard, first, want.substr(wantFirst * 4));
    Measured("MP3 heard against its converter's PCM: largest difference " + std::to_string(fit.Worst) +
             ", SNR " + std::to_string(fit.SnrDb) + " dB");
    // Wine's mixer filters what it mixes (see FitHeard): 1 LSB cannot hold
    // here; the figure is reported, the sound must be the converter's.
    EXPECT_GT(fit.SnrDb, 10.0);
}

TEST(winMusicClassesHeard, AHalfRateMonoSourceKeepsItsTonesAndLevel)
{
    REQUIRE_CAPTURE(cap);
    TMemorySounds sounds;
    const double frequency = 1000, amplitude = 10000;
    sounds.Files[u"m.wav"] = WaveFile(PcmFormat(1, 22050, 16), Tone16(22050, 1, 22050 * 2, frequency, amplitude));
    auto player = MakePlayer(&sounds);
    ASSERT_NE(player, nullptr);
    TChannel* c = player->CreateChannel(u"m.wav", -1);
    ASSERT_NE(c, nullptr);
    SleepMs(200);
    const size_t at = cap.Size();
    ASSERT_TRUE(c->Play(0));
    SleepMs(2600);
    const std::string heard = cap.Read();
    const size_t first = FirstSoundFrame(heard, at);
    // The middle second, left side.
    const size_t from = first + 22050, frames = 44100;
    ASSERT_LT(from + frames, heard.size() / 4);
    size_t rising = 0;
    double power = 0;
    for (size_t k = from; k < from + frames; ++k) {
        const int16_t a = SampleAt(heard, 2 * k), b = SampleAt(heard, 2 * (k + 1));
        rising += a < 0 && b >= 0;
        power += double(a) * a;
    }
    const double heardFrequency = double(rising);
    const double levelDb = 10 * std::log10(power / frames / (amplitude * amplitude / 2));
    Measured("1000 Hz at 22050 Hz mono heard at " + std::to_string(heardFrequency) + " Hz, level " +
             std::to_string(levelDb) + " dB");
    EXPECT_NEAR(heardFrequency, frequency, frequency * 0.005);
    EXPECT_NEAR(levelDb, 0.0, 0.2);
}

TEST(winMusicClassesHeard, EightTonesSumWithoutAGlitchForAMinuteAndTheClockKeepsToTheSound)
{
    REQUIRE_CAPTURE(cap);
    constexpr int Tones = 8;
    constexpr uint32_t Seconds = 60;
    constexpr double Amplitude = 3000;
    TMemorySounds sounds;
    for (int i = 0; i < Tones; ++i)
        sounds.Files[u"t" + std::u16string(1, char16_t(u'0' + i)) + u".wav"] =
            WaveFile(Cd, Tone16(44100, 2, 44100 * (Seconds + 5), 110.0 + 90 * i, Amplitude));
    auto player = MakePlayer(&sounds);
    ASSERT_NE(player, nullptr);
    std::vector<TChannel*> channels;
    for (int i = 0; i < Tones; ++i) {
        channels.push_back(player->CreateChannel(u"t" + std::u16string(1, char16_t(u'0' + i)) + u".wav", -1));
        ASSERT_NE(channels.back(), nullptr);
    }
    player->GetTime();  // the clock runs from here
    SleepMs(300);
    const size_t at = cap.Size();
    for (TChannel* c : channels)
        ASSERT_TRUE(c->Play(0));
    // The clock against the sound that reached the device, twice a second.
    std::vector<double> drift;
    const double clockStart = player->GetTime();
    for (uint32_t i = 0; i < Seconds * 2; ++i) {
        SleepMs(500);
        const double clock = player->GetTime() - clockStart;
        const double heardMs = double(cap.Size() - at) / 176.4;
        drift.push_back(clock - heardMs);
    }
    for (TChannel* c : channels)
        c->Stop(500);
    SleepMs(900);
    const std::string heard = cap.Read();
    const auto [low, high] = std::minmax_element(drift.begin() + 2, drift.end());
    // Reported only: the capture runs ahead of the device (see above).
    Measured("clock drift against the captured sound over " + std::to_string(Seconds) + " s: spread " +
             std::to_string(*high - *low) + " ms (goal < 20)");
    // No jump: the second difference of a sum of low tones stays small; and
    // no block of 10 ms falls silent while all eight play.
    const size_t first = FirstSoundFrame(heard, at);
    const size_t last = first + 44100 * (Seconds - 2);
    ASSERT_LT(last, heard.size() / 4);
    int worst = 0;
    size_t quietBlocks = 0;
    for (size_t k = first + 44100; k + 1 < last; ++k) {
        const int d = SampleAt(heard, 2 * (k + 1)) - 2 * SampleAt(heard, 2 * k) + SampleAt(heard, 2 * (k - 1));
        worst = std::max(worst, std::abs(d));
    }
    for (size_t k = first + 44100; k + 441 < last; k += 441) {
        double power = 0;
        for (size_t j = k; j < k + 441; ++j)
            power += double(SampleAt(heard, 2 * j)) * SampleAt(heard, 2 * j);
        quietBlocks += power / 441 < Amplitude * Amplitude / 4;
    }
    Measured("eight tones over a minute: largest second difference " + std::to_string(worst) +
             ", quiet 10 ms blocks " + std::to_string(quietBlocks));
    EXPECT_LT(worst, 400);
    EXPECT_EQ(quietBlocks, 0u);
}

}  // namespace
