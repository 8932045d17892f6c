/*
 * Builds small RIFF files in memory and checks what TRiffInfo::Read makes of them: type, format,
 * data position, data size and duration in ms, or a refusal. WaveFile makes whole files; Chunk
 * pieces them together by hand where a header has to be odd or wrong. The local Read clears the
 * result before reading, so values left by an earlier file cannot satisfy a later check. Expected
 * offsets are sums of chunk lengths, each with its 8-byte header, after the 12 bytes of RIFF, size
 * and form type.
 */
#include "KivLib/Music/RiffInfo.h"

#include <gtest/gtest.h>

#include "support/SoundTestSupport.h"

namespace {

bool Read(const std::string& bytes, TMediaInfo& info)
{
    auto s = ProbeWith(bytes);
    // A new reader for each file, so no state carries over from the one before.
    TRiffInfo riff;
    info = TMediaInfo{};
    return riff.Read(*s, info);
}

// Works on its own copy of f, so the shared Cd stays as it is. The plain function pointer accepts
// only lambdas that capture nothing.
TWaveFormatEx With(TWaveFormatEx f, void (*change)(TWaveFormatEx&))
{
    change(f);
    return f;
}

const TWaveFormatEx Cd = PcmFormat(2, 44100, 16);

TEST(RiffInfo, PcmFilesAreFoundBehindOtherChunksWithTheirDataAndDuration)
{
    // 44100 frames of 4 bytes are 176400 bytes, exactly one second, hence the 1000 ms below.
    const std::string data = Sweep16(44100, 2, 44100);
    TMediaInfo info;
    ASSERT_TRUE(Read(WaveFile(Cd, data, {{"LIST", std::string(30, 'l')}, {"fact", Le32s(44100)}}), info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftWav);
    EXPECT_EQ(info.Format, Cd);
    // RIFF head 12, format 8 + 16, LIST 8 + 30, fact 8 + 4 and the data chunk's own header 8: the
    // samples start at byte 94.
    EXPECT_EQ(info.DataOffset, 12u + 24 + 38 + 12 + 8);
    EXPECT_EQ(info.DataSize, data.size());
    EXPECT_EQ(info.Duration, 1000u);

    // An odd chunk is padded to an even length, as RIFF wants; one whose
    // writer forgot the pad is still followed to the data.
    ASSERT_TRUE(Read(WaveFile(Cd, data, {{"odd ", "abc"}}), info));
    EXPECT_EQ(info.DataOffset, 12u + 24 + 12 + 8);
    // Passing false leaves out the pad, so the data header starts at the odd offset 47 and the
    // samples at 55 instead of 56.
    std::string unpadded = "WAVE" + Chunk("fmt ", FormatChunkData(Cd)) + Chunk("odd ", "abc", false) + Chunk("data", data);
    ASSERT_TRUE(Read("RIFF" + Le32s(uint32_t(unpadded.size())) + unpadded, info));
    EXPECT_EQ(info.DataOffset, 12u + 24 + 11 + 8);
    EXPECT_EQ(info.DataSize, data.size());

    // A data chunk claiming 4 GiB keeps its stated size; the duration is
    // computed in 64 bits.
    std::string huge = WaveFile(Cd, "");
    // With no samples behind it, the data size is the last four bytes of the file and can be
    // overwritten in place.
    huge.replace(huge.size() - 4, 4, Le32s(UINT32_MAX));
    ASSERT_TRUE(Read(huge, info));
    EXPECT_EQ(info.DataSize, UINT32_MAX);
    // 4294967295 bytes at 176400 a second are 24347887 ms. Multiplying the byte count by 1000 in
    // 32 bits would overflow.
    EXPECT_EQ(info.Duration, uint32_t(std::llround(double(UINT32_MAX) / 176400 * 1000)));
}

TEST(RiffInfo, WhatTheFileCannotPlayItselfIsRefused)
{
    const std::string data(4000, '\0');
    struct Case {
        const char* What;
        std::string File;
    };
    // Only the named field changes, so it may contradict the others: a block align of 3 stands
    // beside 2 channels of 16 bits, which need 4.
    auto pcm = [&](void (*change)(TWaveFormatEx&)) { return WaveFile(With(Cd, change), data); };
    const Case cases[] = {
        {"no channels", pcm([](TWaveFormatEx& f) { f.nChannels = 0; })},
        {"no rate", pcm([](TWaveFormatEx& f) { f.nSamplesPerSec = 0; })},
        {"no average bytes", pcm([](TWaveFormatEx& f) { f.nAvgBytesPerSec = 0; })},
        {"a wrong block align", pcm([](TWaveFormatEx& f) { f.nBlockAlign = 3; })},
        {"24-bit PCM", WaveFile(PcmFormat(2, 44100, 24), data)},
        {"3 channels", WaveFile(PcmFormat(3, 44100, 16), data)},
        {"6 channels of 8 bits", WaveFile(PcmFormat(6, 44100, 8), data)},
        {"an unknown tag", pcm([](TWaveFormatEx& f) { f.wFormatTag = 0x11; })},
        {"an ADPCM block smaller than its headers", WaveFile(With(Cd, [](TWaveFormatEx& f) {
                                                                 // An MS ADPCM block begins with 7 header bytes per
                                                                 // channel. Stereo needs 14, so 13 is one short.
                                                                 f.wFormatTag = WaveFormatAdpcm;
                                                                 f.nBlockAlign = 13;
                                                             }),
                                                        data, {}, std::string(32, '\0'))},
        {"an MPEG rate below 1 kbit/s", pcm([](TWaveFormatEx& f) {
             f.wFormatTag = WaveFormatMpegLayer3;
             // 124 bytes a second are 992 bit/s; 125 would be exactly 1 kbit/s.
             f.nAvgBytesPerSec = 124;
         })},
        {"a chunk before the format", "RIFF" + Le32s(100) + "WAVE" + Chunk("LIST", "ab") +
                                          Chunk("fmt ", FormatChunkData(Cd)) + Chunk("data", data)},
        {"no WAVE form", "RIFF" + Le32s(100) + "AVI " + Chunk("fmt ", FormatChunkData(Cd)) + Chunk("data", data)},
        {"no data chunk", "RIFF" + Le32s(100) + "WAVE" + Chunk("fmt ", FormatChunkData(Cd)) + Chunk("LIST", data)},
    };
    for (const Case& c : cases) {
        TMediaInfo info;
        EXPECT_FALSE(Read(c.File, info)) << c.What;
    }
}

TEST(RiffInfo, FormatChunkSizesOfZeroOddOrHugeAndCutHeadersGiveNoStaleAnswer)
{
    const std::string data = Sweep16(22050, 1, 100);
    const TWaveFormatEx mono = PcmFormat(1, 22050, 16);
    // The stated size and the bytes that follow are given separately, so the size field can
    // disagree with its chunk while the RIFF size still matches the real body.
    auto withFormatSize = [&](uint32_t size, const std::string& formatData) {
        std::string body = "WAVE" + std::string("fmt ") + Le32s(size) + formatData + Chunk("data", data);
        return "RIFF" + Le32s(uint32_t(body.size())) + body;
    };
    TMediaInfo info;
    EXPECT_FALSE(Read(withFormatSize(0, FormatChunkData(mono)), info)) << "size 0";
    // This size is odd, so a pad byte is due too. In 32 bits 4294967295 + 1 wraps to 0, which
    // would keep the walk inside the file instead of past its end.
    EXPECT_FALSE(Read(withFormatSize(UINT32_MAX, FormatChunkData(mono)), info)) << "size 2^32-1: no data chunk";
    // An odd size, padded: the walk skips the pad byte.
    ASSERT_TRUE(Read(withFormatSize(17, FormatChunkData(mono) + "x" + std::string(1, '\0')), info));
    EXPECT_EQ(info.DataOffset, 12u + 8 + 18 + 8);

    // Every cut of a good file is refused or read with what lies before the cut.
    const std::string whole = WaveFile(mono, data, {{"LIST", "abcd"}});
    // The data header ends at byte 56. Cuts of 0 to 55 bytes must fail; 56 to 59 succeed although
    // at most 4 of the 200 data bytes are left.
    for (size_t n = 0; n < 60; ++n) {
        auto s = ProbeWith(whole.substr(0, n));
        TRiffInfo riff;
        TMediaInfo cut;
        bool ok = riff.Read(*s, cut);
        EXPECT_EQ(ok, n >= 12 + 24 + 12 + 8) << n << " bytes";
    }
}

TEST(RiffInfo, AdpcmKeepsTheExtraDataOfItsFormatChunkOnly)
{
    TWaveFormatEx f;
    f.wFormatTag = WaveFormatAdpcm;
    f.nChannels = 1;
    f.nSamplesPerSec = 22050;
    // A mono block of 512 bytes holds 1012 samples, so 22050 x 512 / 1012 gives 11155 whole bytes
    // a second.
    f.nAvgBytesPerSec = 11155;
    f.nBlockAlign = 512;
    f.wBitsPerSample = 4;
    // Samples per block, the pair count and two coefficient pairs: 12 bytes of extra data.
    const std::string extra = Le16(1012) + Le16(2) + Le16(256) + Le16(0) + Le16(512) + Le16(uint16_t(-256));
    TMediaInfo info;
    ASSERT_TRUE(Read(WaveFile(f, std::string(1024, 'a'), {{"fact", Le32s(2024)}}, extra), info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftAdpcm);
    // cbSize comes back as the full extra size, not as the 12 bytes the file holds, so the bytes
    // after those 12 have to be zero.
    EXPECT_EQ(uint16_t(info.Format.cbSize), MediaInfoExtraSize);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.Extra), 12), extra);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.Extra) + 12, 20), std::string(20, '\0'))
        << "the fact chunk behind is not taken for extra data";
    EXPECT_EQ(info.Duration, uint32_t(std::llround(1024.0 / 11155 * 1000)));

    std::string made = TestSoundBytes("msadpcm-22k-mono.wav");
    ASSERT_TRUE(Read(made, info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftAdpcm);
    EXPECT_EQ(uint16_t(info.Format.nBlockAlign), 512);
    // The data chunk is the last one in this file, so offset plus size must meet the end exactly.
    EXPECT_EQ(uint64_t(info.DataOffset) + info.DataSize, made.size());
    EXPECT_FALSE(Read(TestSoundBytes("imaadpcm-22k-mono.wav"), info)) << "IMA ADPCM (tag 0x11) is the hook's";
}

TEST(RiffInfo, MpegInsideWaveIsReadWithTheAverageRateAsHint)
{
    TWaveFormatEx f = With(Cd, [](TWaveFormatEx& x) {
        x.wFormatTag = WaveFormatMpegLayer3;
        x.nAvgBytesPerSec = 16000;
        x.nBlockAlign = 1;
    });
    std::string frames;
    // The length 4 is given because the string holds a zero byte, where a plain C string would
    // end. With 413 more bytes a frame is 417 long, and ten are 4170.
    for (int i = 0; i < 10; ++i)
        frames += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
    TMediaInfo info;
    ASSERT_TRUE(Read(WaveFile(f, frames), info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftMpeg);
    // The format chunk takes 8 + 18 bytes here, two more than in the PCM files above.
    EXPECT_EQ(info.DataOffset, 12u + 26 + 8);
    // 33360 bits at 128 a ms are 260.6 ms; the integer division expects 260.
    EXPECT_EQ(info.Duration, 4170u * 8 / 128);
    // The caller gets the PCM format the sound decodes to, not the MPEG tag stored in the file.
    EXPECT_EQ(info.Format, PcmFormat(2, 44100, 16));
}

}  // namespace
