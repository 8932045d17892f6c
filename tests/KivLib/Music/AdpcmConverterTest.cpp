/*
 * Tests how TAdpcmConverter feeds a system codec, with a predictable fake in its place. The
 * fixture swaps the global codec gate for the fake's functions and puts the old one back
 * afterwards. A test then attaches a probe stream, opens the converter with a made-up format and
 * draws output, which the fake makes easy to compute from the input. Static counters show how
 * often a conversion stream was opened and closed.
 */
#include "KivLib/Music/AdpcmConverter.h"

#include <gtest/gtest.h>

#include "KivLib/Music/RiffInfo.h"
#include "support/SoundTestSupport.h"

namespace {

// A codec of the test for blocks of 3 bytes: takes whole blocks only,
// writes every byte as 4 (the byte twice, its complement twice), and asks
// for more room than it needs, as a real codec may.
struct TFakeCodec {
    static inline int Opened = 0;
    static inline int Closed = 0;
    static void* Open(const TWaveFormatEx* source, const TWaveFormatEx*)
    {
        ++Opened;
        // The handle only has to be non-null, as the fake never looks through it. Any block size
        // other than 3 is refused with null.
        return source->nBlockAlign == 3 ? reinterpret_cast<void*>(1) : nullptr;
    }
    // For 65536 bytes this is 21845 * 12 + 8 = 262148, of which Convert fills 262140. A converter
    // that trusted the size and not the written count would pass on 8 stale bytes.
    static uint32_t Size(void*, uint32_t bytes) { return bytes / 3 * 12 + 8; }
    static bool Convert(void*, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room, uint32_t& used,
                        uint32_t& written)
    {
        // Rounds down to whole blocks: of 65536 bytes 65535 are used, and the caller has to offer
        // the last one again.
        used = n / 3 * 3;
        written = 0;
        for (uint32_t i = 0; i < used; ++i, written += 4) {
            if (written + 4 > room)
                return false;
            out[written] = out[written + 1] = in[i];
            out[written + 2] = out[written + 3] = uint8_t(~in[i]);
        }
        return true;
    }
    static void Close(void*) { ++Closed; }
};

class AdpcmConverterLogic : public testing::Test {
protected:
    void SetUp() override
    {
        // The gate is shared by the whole process, so it is saved here for TearDown to restore.
        FSaved = AcmGate();
        SetAcmGate({.Open = TFakeCodec::Open, .Size = TFakeCodec::Size, .Convert = TFakeCodec::Convert,
                    .Close = TFakeCodec::Close});
        // Static counters outlive a test, so each one starts them from zero.
        TFakeCodec::Opened = TFakeCodec::Closed = 0;
    }
    void TearDown() override { SetAcmGate(FSaved); }
    TAcmGate FSaved{};
};

TMediaInfo FakeAdpcm(uint32_t size, uint16_t blockAlign)
{
    TMediaInfo info;
    info.FileType = TMusicFileType::mftAdpcm;
    info.DataOffset = 0;
    info.DataSize = size;
    info.Format.wFormatTag = WaveFormatAdpcm;
    info.Format.nChannels = 1;
    info.Format.nSamplesPerSec = 8000;
    info.Format.nAvgBytesPerSec = 6000;
    info.Format.nBlockAlign = blockAlign;
    info.Format.wBitsPerSample = 4;
    return info;
}

TEST_F(AdpcmConverterLogic, BytesOfABlockTheCodecDidNotTakeWaitAndOnlyWhatItWroteCounts)
{
    // 65536 bytes are read at once: 21845 whole blocks, one byte left over
    // for the next read, with which it forms the next block.
    const std::string data = NoiseBytes(70000);
    auto s = ProbeWith(data);
    auto c = MakeOwned<TAdpcmConverter>();
    c->SetStream(s.get());
    ASSERT_TRUE(c->Open(FakeAdpcm(uint32_t(data.size()), 3)));
    std::string out = DrainConverter(*c, 40000);
    std::string expected;
    // 70000 bytes hold 23333 whole blocks, so the last byte never reaches the output and 69999 * 4
    // = 279996 bytes are expected.
    for (size_t i = 0; i < data.size() / 3 * 3; ++i)
        expected += std::string(2, data[i]) + std::string(2, char(~uint8_t(data[i])));
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(out.substr(0, expected.size()) == expected) << "nothing lost or stale at the read boundaries";
    // The output may run on past the sound, but only with zeros.
    EXPECT_EQ(TrimTrailingZeros(out.substr(expected.size())), "");
    EXPECT_EQ(TFakeCodec::Opened, 1) << "one conversion stream for the sound";
    // The conversion stream is closed when the converter is destroyed, so that has to happen
    // before the count is checked.
    c.reset();
    EXPECT_EQ(TFakeCodec::Closed, 1);
}

TEST_F(AdpcmConverterLogic, ACodecThatOpensNothingGivesASilentBlockThatEndsTheSound)
{
    const std::string data = NoiseBytes(9000);
    auto s = ProbeWith(data);
    auto c = MakeOwned<TAdpcmConverter>();
    c->SetStream(s.get());
    // A block size of 4 makes the fake refuse. Open still succeeds, and the failure shows only
    // when output is asked for.
    ASSERT_TRUE(c->Open(FakeAdpcm(uint32_t(data.size()), 4)));
    EXPECT_FALSE(c->FillOutput(4096));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->Output().GetData()), 4096), std::string(4096, '\0'));
    EXPECT_EQ(TFakeCodec::Closed, 0) << "no stream, nothing to close";
}

}  // namespace
