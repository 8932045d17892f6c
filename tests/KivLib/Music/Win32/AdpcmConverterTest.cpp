#include "KivLib/Music/AdpcmConverter.h"

#include <gtest/gtest.h>

#include "KivLib/Music/RiffInfo.h"
#include "KivLib/Music/winWavConverters.h"
#include "support/AdpcmTestSupport.h"
#include "support/SoundTestSupport.h"

namespace {

struct TOpenAdpcm {
    TOwned<TProbeStream> Stream;
    TOwned<TWavConverter> Converter;
    TMediaInfo Info;
};

TOpenAdpcm OpenAdpcm(const std::string& file)
{
    TOpenAdpcm o{ProbeWith(file), nullptr, {}};
    TRiffInfo riff;
    EXPECT_TRUE(riff.Read(*o.Stream, o.Info));
    o.Converter.reset(CreateWavConverterProc(o.Stream.get(), u"x.wav", o.Info));
    EXPECT_NE(dynamic_cast<TAdpcmConverter*>(o.Converter.get()), nullptr);
    o.Converter->SetStream(o.Stream.get());
    EXPECT_TRUE(o.Converter->Open(o.Info));
    return o;
}

TEST(AdpcmConverter, TheSystemsCodecDecodesWhatSoxDecodes)
{
    for (const char* name : {"msadpcm-22k-mono", "msadpcm-44k-stereo"}) {
        SCOPED_TRACE(name);
        TOpenAdpcm o = OpenAdpcm(TestSoundBytes(std::string(name) + ".wav"));
        const std::string ref = TestSoundBytes(std::string(name) + ".raw");
        const std::string out = DrainConverter(*o.Converter, 4096);
        ASSERT_GE(out.size(), ref.size());
        // The codecs round a little differently; a shifted or garbled
        // decoding would lie far below this.
        EXPECT_GT(SnrDb(out.substr(0, ref.size()), ref), 45.0);
        EXPECT_LT(out.size() - ref.size(), 3 * 4096u);
        // Seeks land on whole ADPCM blocks: the output starts at a block's first sample.
        const uint32_t samplesPerBlock = uint32_t(o.Info.Extra[0] | (o.Info.Extra[1] << 8));
        const uint32_t frameBytes = 2u * o.Info.Format.nChannels;
        o.Converter->Seek(1000);
        ASSERT_TRUE(o.Converter->FillOutput(4096));
        const uint64_t blocks = uint64_t(std::llround(double(o.Info.Format.nAvgBytesPerSec))) / o.Info.Format.nBlockAlign;
        const size_t at = size_t(blocks) * samplesPerBlock * frameBytes;
        EXPECT_GT(SnrDb(std::string(reinterpret_cast<char*>(o.Converter->Output().GetData()), 4096), ref.substr(at, 4096)), 45.0);
    }
}

TEST(AdpcmConverter, OddBlockAlignsAreDecodedBlockByBlockAcrossReads)
{
    // Blocks of 257 and 263 bytes: a 65536-byte read ends inside a block,
    // whose start waits for the next read.
    const std::string pcm = Sweep16(22050, 1, 22050 * 4, 9000);
    for (uint16_t samplesPerBlock : {502, 514}) {
        SCOPED_TRACE(samplesPerBlock);
        std::string expected;
        const std::string file = MsAdpcmWave(pcm, 22050, samplesPerBlock, expected);
        TOpenAdpcm o = OpenAdpcm(file);
        EXPECT_EQ(uint16_t(o.Info.Format.nBlockAlign) % 2, 1);
        const std::string out = DrainConverter(*o.Converter, 4096);
        ASSERT_GE(out.size(), expected.size());
        // The codec's rounding may differ from the encoder's by a little; a
        // block out of place would lie far below.
        EXPECT_GT(SnrDb(out.substr(0, expected.size()), expected), 45.0);
        // Every block decodes where it belongs, the last ones too.
        const size_t tail = expected.size() - 8192;
        EXPECT_GT(SnrDb(out.substr(tail, 8192), expected.substr(tail)), 45.0);
    }
}

TEST(AdpcmConverter, ABlockTheCodecCannotConvertIsSilenceAndEndsTheSound)
{
    // MS ADPCM of 3 bits per sample: the codec opens no stream for it.
    std::string file = TestSoundBytes("msadpcm-22k-mono.wav");
    file.replace(34, 2, Le16(3));
    TOpenAdpcm o = OpenAdpcm(file);
    EXPECT_FALSE(o.Converter->FillOutput(4096));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(o.Converter->Output().GetData()), 4096), std::string(4096, '\0'));
}

}  // namespace
