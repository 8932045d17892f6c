/*
 * Runs wave files held in memory through TWavConverter and checks the output bytes, the stream
 * position after seeks and the answer at the end of the sound. TRiffInfo first reads the header;
 * the converter is then given the stream and opened with that information. FillOutput(n) makes n
 * bytes available in Output, and the test takes them out with Consume before asking for more. When
 * it answers false the requested bytes are still there, filled up with silence.
 */
#include "KivLib/Music/WavConverter.h"

#include <gtest/gtest.h>

#include "KivLib/Music/RiffInfo.h"
#include "support/SoundTestSupport.h"

namespace {

struct TOpened {
    // Declared before Converter, which works on this stream through a plain pointer, so that the
    // stream is destroyed last.
    TOwned<TProbeStream> Stream;
    TOwned<TWavConverter> Converter;
    TMediaInfo Info;
};

// The order matters: Read fills the information that Open needs, and the stream is set before
// Open. EXPECT is used because ASSERT cannot return from a function with a result.
TOpened OpenWave(const std::string& file)
{
    TOpened o{ProbeWith(file), MakeOwned<TWavConverter>(), {}};
    TRiffInfo riff;
    EXPECT_TRUE(riff.Read(*o.Stream, o.Info));
    o.Converter->SetStream(o.Stream.get());
    EXPECT_TRUE(o.Converter->Open(o.Info));
    return o;
}

// Copies the bytes without consuming them. The length is passed because samples may contain zero
// bytes; n must not exceed what the output holds.
std::string Held(TWavConverter& c, uint32_t n)
{
    return std::string(reinterpret_cast<const char*>(c.Output().GetData()), n);
}

TEST(WavConverter, TheLastBytesComeWithSilenceAndThenSilenceAloneAnswersFalse)
{
    for (uint16_t bits : {16, 8}) {
        SCOPED_TRACE(bits);
        const TWaveFormatEx f = PcmFormat(2, 44100, bits);
        // Both depths give 5096 bytes: 1274 frames of 4, or 2548 frames of 2.
        const std::string data = bits == 16 ? Sweep16(44100, 2, 1274) : Sweep8(44100, 2, 2548);
        ASSERT_EQ(data.size(), 4096u + 1000);
        // The chunk behind the data would follow the sound if the converter read to the end of the
        // stream instead of to the end of the data.
        TOpened o = OpenWave(WaveFile(f, data) + Chunk("LIST", "bytes behind the data"));
        // 8-bit samples are unsigned with their middle at 128, while 16-bit ones are signed around
        // 0.
        const char silence = bits == 8 ? '\x80' : '\0';
        EXPECT_TRUE(o.Converter->FillOutput(4096));
        EXPECT_EQ(Held(*o.Converter, 4096), data.substr(0, 4096));
        // Without this the 4096 bytes already held would satisfy the next request and nothing new
        // would be read.
        o.Converter->Output().Consume(4096);
        EXPECT_TRUE(o.Converter->FillOutput(4096)) << "1000 bytes of sound and silence";
        EXPECT_EQ(Held(*o.Converter, 4096), data.substr(4096) + std::string(3096, silence));
        o.Converter->Output().Consume(4096);
        // No sound is left, so the answer is false, yet the buffer is filled in full and can be
        // played as it is.
        EXPECT_FALSE(o.Converter->FillOutput(4096));
        EXPECT_EQ(Held(*o.Converter, 4096), std::string(4096, silence));
    }
}

TEST(WavConverter, SeeksLandOnWholeBlocksFromTheData)
{
    TOpened o = OpenWave(WaveFile(PcmFormat(2, 44100, 16), Sweep16(44100, 2, 88200)));
    o.Converter->Seek(1000);
    EXPECT_EQ(o.Stream->GetPosition(), int64_t(o.Info.DataOffset) + 176400);
    o.Converter->Seek(3);
    EXPECT_EQ(o.Stream->GetPosition(), int64_t(o.Info.DataOffset) + 528) << "132.3 frames: 132 whole ones";

    // ADPCM-like blocks of 1024 bytes at 22311 bytes a second: 21 whole blocks.
    TMediaInfo adpcm;
    // Filled in by hand, without a header to parse: the seek works from the data offset, the block
    // align and the average rate. The stream of 100060 bytes covers offset plus data.
    adpcm.DataOffset = 60;
    adpcm.DataSize = 100000;
    adpcm.Format.nBlockAlign = 1024;
    adpcm.Format.nAvgBytesPerSec = 22311;
    auto s = ProbeWith(std::string(100060, '\0'));
    auto c = MakeOwned<TWavConverter>();
    c->SetStream(s.get());
    c->Open(adpcm);
    c->Seek(1000);
    EXPECT_EQ(s->GetPosition(), 60 + 21504);
}

TEST(WavConverter, AnOutputFormatResamplesAndPadsWithItsOwnSilence)
{
    // 8-bit mono at 22050 Hz into 16-bit stereo at 44100 Hz: the end is padded
    // with zero bytes, the silence of the output format, not 128.
    const std::string data = Sweep8(22050, 1, 1000);
    TOwned<TProbeStream> stream = ProbeWith(WaveFile(PcmFormat(1, 22050, 8), data));
    TMediaInfo info;
    TRiffInfo riff;
    ASSERT_TRUE(riff.Read(*stream, info));
    auto c = MakeOwned<TWavConverter>();
    c->SetStream(stream.get());
    // Set before Open, while the conversion is not yet set up.
    c->SetOutputFormat(DefaultSoundFormat);
    ASSERT_TRUE(c->Open(info));
    ASSERT_TRUE(c->FillOutput(16000));
    const std::string out = Held(*c, 16000);
    // 1000 samples become 2000 frames of 4 bytes, so the sound ends near byte 8000. The check
    // starts 8 bytes later, leaving the resampler two frames of room.
    EXPECT_EQ(out.substr(8000 + 8, 7992), std::string(7992, '\0'));
    // Guards against an output that is silent from the start, which would pass the check above.
    EXPECT_NE(out.substr(4, 7990), std::string(7990, '\0'));
    c->Output().Consume(16000);
    EXPECT_FALSE(c->FillOutput(100));
    EXPECT_EQ(Held(*c, 100), std::string(100, '\0'));
}

// A converter whose decoding step fails after the first block of 4096
// bytes; told so, the failing step still delivers its bytes.
class TFailingConverter : public TWavConverter {
public:
    // Sets the size of one decoding step, so a request for 6000 bytes needs a second step.
    TFailingConverter() { FBlockSize = 4096; }
    bool Decode(TLocalBuffer& buffer) override
    {
        if (++FCalls > 1) {
            if (DeliverWhenFailing)
                TWavConverter::Decode(buffer);
            buffer.SetFill(0);
            return false;
        }
        return TWavConverter::Decode(buffer);
    }
    bool DeliverWhenFailing = false;

private:
    // Counts the steps of this object and is not reset, so each part of the test makes a new
    // converter.
    int FCalls = 0;
};

TEST(WavConverter, ADecoderFailureAnswersFalseWithTheRestZero)
{
    const std::string data = Sweep8(8000, 1, 10000);
    auto stream = ProbeWith(WaveFile(PcmFormat(1, 8000, 8), data));
    TMediaInfo info;
    TRiffInfo riff;
    ASSERT_TRUE(riff.Read(*stream, info));
    auto c = MakeOwned<TFailingConverter>();
    c->SetStream(stream.get());
    ASSERT_TRUE(c->Open(info));
    EXPECT_FALSE(c->FillOutput(6000));
    // The first step gives 4096 bytes and the second fails, so the other 1904 are zero. The file
    // has 10000 bytes, so the false answer comes from the failure and not from the end of the
    // data.
    EXPECT_EQ(Held(*c, 6000), data.substr(0, 4096) + std::string(6000 - 4096, '\0'));

    // A failing step that delivered more than was asked leaves it alone.
    auto d = MakeOwned<TFailingConverter>();
    d->DeliverWhenFailing = true;
    d->SetStream(stream.get());
    ASSERT_TRUE(d->Open(info));
    EXPECT_FALSE(d->FillOutput(6000));
    EXPECT_EQ(d->Output().Fill(), 8192u);
    EXPECT_EQ(Held(*d, 8192), data.substr(0, 8192));
}

}  // namespace
