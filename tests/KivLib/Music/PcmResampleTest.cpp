#include "KivLib/Music/PcmResample.h"

#include <gtest/gtest.h>

#include "support/SoundTestSupport.h"

namespace {

// The whole source through one resampler in blocks of the given sizes
// (cycled), checking that every Process writes what Prepare announced.
std::string Convert(const TWaveFormatEx& from, const TWaveFormatEx& to, const std::string& source,
                    std::vector<uint32_t> blocks)
{
    TPcmResampler r;
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < source.size(); ++i) {
        uint32_t n = std::min<uint32_t>(blocks[i % blocks.size()], uint32_t(source.size() - at));
        uint32_t m = r.Prepare(from, to, n);
        // One guard byte behind the announced size catches a write past it.
        std::string target(m + 1, '\x5A');
        r.Process(reinterpret_cast<const uint8_t*>(source.data() + at), reinterpret_cast<uint8_t*>(target.data()));
        EXPECT_EQ(target.back(), '\x5A') << "Process wrote more than Prepare gave";
        out += target.substr(0, m);
        at += n;
    }
    return out;
}

std::vector<int16_t> Samples(const std::string& pcm)
{
    std::vector<int16_t> v(pcm.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = SampleAt(pcm, i);
    return v;
}

TEST(PcmResampler, EqualRatesCopyOneFrameLateFromAZeroHistory)
{
    const std::string mono = Le16(1000) + Le16(uint16_t(-2000)) + Le16(3000) + Le16(4000);
    EXPECT_EQ(Samples(Convert(PcmFormat(1, 44100, 16), PcmFormat(2, 44100, 16), mono, {8})),
              (std::vector<int16_t>{0, 0, 1000, 1000, -2000, -2000, 3000, 3000}));
    // Six channels at 20000 sum to more than full scale: clamped from the second frame on.
    std::string six;
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 6; ++c)
            six += Le16(20000);
    EXPECT_EQ(Samples(Convert(PcmFormat(6, 48000, 16), PcmFormat(2, 48000, 16), six, {48})),
              (std::vector<int16_t>{0, 0, 32767, 32767, 32767, 32767, 32767, 32767}));
    // 8 bits: (s - 128) x 256 in, s div 256 + 128 out, toward zero.
    const std::string bytes8("\x80\xFF\x00\x81", 4);
    EXPECT_EQ(Convert(PcmFormat(1, 8000, 8), PcmFormat(1, 8000, 8), bytes8, {4}), std::string("\x80\x80\xFF\x00", 4));
    // A mono target takes (left + right) div 2, toward zero.
    const std::string stereo = Le16(uint16_t(-3)) + Le16(0) + Le16(7) + Le16(8) + Le16(0) + Le16(0);
    EXPECT_EQ(Samples(Convert(PcmFormat(2, 8000, 16), PcmFormat(1, 8000, 16), stereo, {12})),
              (std::vector<int16_t>{0, -1, 7}));
}

TEST(PcmResampler, ChangesOfRateFollowTheSourceAndKeepTheLengthRatio)
{
    // A 441 Hz sine at 22050 Hz, doubled and halved: the quadratic keeps it
    // within a few per cent of full scale, one source frame late.
    const uint32_t frames = 22050;
    std::string source;
    for (uint32_t i = 0; i < frames; ++i)
        source += Le16(uint16_t(int16_t(std::lrint(10000 * std::sin(2 * std::numbers::pi * 441 * i / 22050.0)))));
    for (uint32_t rate : {44100u, 11025u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> out = Samples(Convert(PcmFormat(1, 22050, 16), PcmFormat(1, rate, 16), source, {4096}));
        EXPECT_NEAR(double(out.size()), double(frames) * rate / 22050, 2.0);
        double worst = 0;
        for (size_t j = 10; j < out.size(); ++j) {
            double t = double(j) * 22050 / rate - 1;   // in source frames, one late
            worst = std::max(worst, std::abs(out[j] - 10000 * std::sin(2 * std::numbers::pi * 441 * t / 22050.0)));
        }
        EXPECT_LT(worst, 150) << "largest error against the sine";
    }
}

TEST(PcmResampler, BlocksOfAnySizeGiveWhatOneBlockGivesFramesCutIncluded)
{
    struct Case {
        TWaveFormatEx From, To;
    };
    const Case cases[] = {
        {PcmFormat(1, 22050, 8), DefaultSoundFormat},
        {PcmFormat(6, 48000, 16), DefaultSoundFormat},
        {PcmFormat(2, 44100, 16), PcmFormat(1, 32000, 8)},
        {PcmFormat(2, 11025, 8), PcmFormat(2, 44100, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From.nChannels << "x" << c.From.wBitsPerSample << " at " << c.From.nSamplesPerSec);
        std::string source = c.From.wBitsPerSample == 8 ? Sweep8(c.From.nSamplesPerSec, c.From.nChannels, 3000)
                                                         : Sweep16(c.From.nSamplesPerSec, c.From.nChannels, 3000);
        const std::string whole = Convert(c.From, c.To, source, {uint32_t(source.size())});
        EXPECT_EQ(Convert(c.From, c.To, source, {1, 7, 333, 2, 4096, 5}), whole) << "blocks that cut frames";
        EXPECT_EQ(Convert(c.From, c.To, source, {12}), whole);
    }
}

}  // namespace
