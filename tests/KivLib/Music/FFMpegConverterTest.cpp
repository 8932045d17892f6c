#include "KivLib/Music/FFMpegConverter.h"

#include <gtest/gtest.h>

#include "KivLib/Music/DllDec.h"
#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/Music/PcmResample.h"
#include "KivLib/Music/winWavConverters.h"
#include "support/MediaClipSupport.h"
#include "support/SoundTestSupport.h"

namespace {

// The real media library behind the audio reference while a test runs.
class MediaLibrarySounds : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitFFMpegDecoder(u"")); }
    void TearDown() override { ReleaseFFMpegAudio(); }

    struct TOpened {
        TOwned<TProbeStream> Stream;
        TOwned<TWavConverter> Converter;
        TMediaInfo Info;
    };
    // The sound through the extractor and the factory, as a channel opens it.
    TOpened Open(const std::string& file, const std::u16string& name)
    {
        TOpened o{ProbeWith(TestSoundBytes(file)), nullptr, {}};
        TMediaInfoExtractor extractor;
        const size_t dot = name.rfind(u'.');
        EXPECT_TRUE(extractor.GetMediaInfo(*o.Stream, name.substr(dot), o.Info));
        EXPECT_EQ(o.Info.FileType, TMusicFileType::mftFFMpeg);
        o.Converter.reset(CreateWavConverterProc(o.Stream.get(), name, o.Info));
        EXPECT_NE(dynamic_cast<TFFMpegConverter*>(o.Converter.get()), nullptr);
        if (o.Converter) {
            o.Converter->SetStream(o.Stream.get());
            EXPECT_TRUE(o.Converter->Open(o.Info));
        }
        return o;
    }

    TRealMediaLibrary FLibrary;
};

// What TPcmResampler makes of the PCM in one block.
std::string Resampled(const TWaveFormatEx& from, const std::string& pcm)
{
    TPcmResampler r;
    std::string out(r.Prepare(from, DefaultSoundFormat, uint32_t(pcm.size())), '\0');
    r.Process(reinterpret_cast<const uint8_t*>(pcm.data()), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

TEST_F(MediaLibrarySounds, AStreamInTheDefaultFormatIsCopiedUnchanged)
{
    TOpened o = Open("flac-44k-stereo.flac", u"sweep.flac");
    ASSERT_TRUE(o.Converter);
    EXPECT_NEAR(double(o.Info.Duration), 4000, 30);
    EXPECT_EQ(o.Info.Format, DefaultSoundFormat);
    EXPECT_EQ(o.Info.DataSize, 0u);
    const std::string pcm = WaveDataOf(TestSoundBytes("pcm-44k-stereo.wav"));
    const std::string out = DrainConverter(*o.Converter, 88200);
    ASSERT_GE(out.size(), pcm.size());
    EXPECT_TRUE(out.substr(0, pcm.size()) == pcm);

    // A kind whose decoder-library slot is empty goes to the media library too.
    TMediaInfoExtractor extractor;
    TMediaInfo asOgg;
    ASSERT_TRUE(extractor.GetMediaInfo(*o.Stream, u".ogg", asOgg));
    EXPECT_EQ(asOgg.FileType, TMusicFileType::mftFFMpeg);

    // A seek lands at or a little before the time, on the sound itself.
    o.Converter->Seek(1000);
    ASSERT_TRUE(o.Converter->FillOutput(4096));
    const std::string head(reinterpret_cast<char*>(o.Converter->Output().GetData()), 4096);
    const size_t at = pcm.find(head, 44100 * 4 * 8 / 10);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(at, 44100u * 4);
    EXPECT_GE(at, 44100u * 4 * 9 / 10);
}

TEST_F(MediaLibrarySounds, FiveOneAt48kHzIsMixedIntoStereoAt44100Hz)
{
    TOpened o = Open("flac-48k-51.flac", u"tones.flac");
    ASSERT_TRUE(o.Converter);
    const std::string out = TrimTrailingZeros(DrainConverter(*o.Converter, 88200));
    // Two seconds, now at 44100 Hz.
    EXPECT_NEAR(double(out.size()) / 4, 88200, 200);
    // The tones of the file's channels (front left 300 Hz, front right 500,
    // centre 700, low frequency 900, surround left 1100, surround right 60)
    // land on their sides: the centre and the low frequency on both.
    struct Tone {
        double Hz;
        bool Left, Right;
    };
    const Tone tones[] = {{300, true, false}, {500, false, true}, {700, true, true},
                          {900, true, true},  {1100, true, false}, {60, false, true}};
    for (const Tone& t : tones) {
        const double left = TonePower(out, 0, 2, t.Hz, 44100), right = TonePower(out, 1, 2, t.Hz, 44100);
        EXPECT_EQ(left > 0.02, t.Left) << t.Hz << " Hz on the left: " << left;
        EXPECT_EQ(right > 0.02, t.Right) << t.Hz << " Hz on the right: " << right;
    }
}

TEST_F(MediaLibrarySounds, TheSuffixPicksTheAudioStream)
{
    const std::string pcm44 = WaveDataOf(TestSoundBytes("pcm-44k-stereo.wav"));
    const std::string pcm48 = WaveDataOf(TestSoundBytes("pcm-48k-stereo.wav"));
    {
        TOpened o = Open("two-streams.mkv", u"clip.mkv");
        ASSERT_TRUE(o.Converter);
        const std::string out = DrainConverter(*o.Converter, 88200);
        ASSERT_GE(out.size(), pcm44.size());
        EXPECT_TRUE(out.substr(0, pcm44.size()) == pcm44) << "without a suffix, the first stream";
    }
    TOpened o = Open("two-streams.mkv", u"clip.mkv?1");
    ASSERT_TRUE(o.Converter);
    EXPECT_EQ(static_cast<TFFMpegConverter*>(o.Converter.get())->StreamIndex(), 1);
    const std::string expected = Resampled(PcmFormat(2, 48000, 16), pcm48);
    const std::string out = DrainConverter(*o.Converter, 88200);
    ASSERT_GE(out.size(), expected.size());
    // The resampler's read position runs in blocks here and in one piece
    // there, which may round a sample the other way now and then.
    EXPECT_GT(SnrDb(out.substr(0, expected.size()), expected), 45.0) << "the second stream, resampled";
    EXPECT_LT(SnrDb(out.substr(0, pcm44.size()), pcm44), 20.0) << "not the first";
}

TEST_F(MediaLibrarySounds, WaveFilesTheWaveReaderRefusesAreTheMediaLibrarys)
{
    // IMA ADPCM (format tag 0x11).
    TOpened o = Open("imaadpcm-22k-mono.wav", u"speech.wav");
    ASSERT_TRUE(o.Converter);
    const std::string ref = Resampled(PcmFormat(1, 22050, 16), TestSoundBytes("imaadpcm-22k-mono.raw"));
    const std::string out = DrainConverter(*o.Converter, 88200);
    ASSERT_GE(out.size(), ref.size() - 4096);
    EXPECT_GT(SnrDb(out.substr(0, ref.size() - 4096), ref.substr(0, ref.size() - 4096)), 40.0);
}

TEST(MediaLibraryAudio, WithoutTheLibraryNoSoundIsTheMediaLibrarys)
{
    ReleaseFFMpegAudio();
    {
        TRealMediaLibrary real;
        FFmpegLibraryPath = u"no such library.dll";
        EXPECT_FALSE(InitFFMpegDecoder(u"no such library.dll"));
        EXPECT_FALSE(FFMpegAudioHeld());
    }
    auto s = ProbeWith(TestSoundBytes("flac-44k-stereo.flac"));
    TMediaInfoExtractor extractor;
    TMediaInfo info;
    EXPECT_FALSE(extractor.GetMediaInfo(*s, u".flac", info));
    info.FileType = TMusicFileType::mftFFMpeg;
    EXPECT_EQ(CreateWavConverter(s.get(), u"a.flac", info), nullptr);
}

}  // namespace
