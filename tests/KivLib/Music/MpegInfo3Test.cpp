#include "KivLib/Music/MpegInfo3.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/SoundTestSupport.h"

namespace {

const std::string Cbr128("\xFF\xFB\x90\x00", 4);        // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo
const std::string Cbr128Padded("\xFF\xFB\x92\x00", 4);  // the same with the pad flag
const std::string Mono64("\xFF\xFB\x50\xC0", 4);        // MPEG-1 Layer III, 64 kbit/s, 44100 Hz, single channel

// count frames with the header, each as long as the header says, the body
// filled with the byte.
std::string Frames(const std::string& header, int count, char body = '\0')
{
    int32_t length = MpegFrameLength(DecodeMpegFrameHeader(reinterpret_cast<const uint8_t*>(header.data())));
    std::string one = header + std::string(size_t(length) - 4, body);
    std::string s;
    for (int i = 0; i < count; ++i)
        s += one;
    return s;
}

std::string Be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A first frame carrying a Xing header with the counts.
std::string XingFrame(uint32_t frames, uint32_t bytes)
{
    std::string f = Frames(Cbr128, 1);
    f.replace(36, 16, "Xing" + Be32(3) + Be32(frames) + Be32(bytes));
    return f;
}

bool Read(const std::string& bytes, TMediaInfo& info, uint32_t hint = 0)
{
    auto s = ProbeWith(bytes);
    TMpegInfo mpeg;
    return mpeg.Read(*s, info, hint);
}

TEST(MpegFrameHeader, TheTestRefusesWhatCannotBeDecodedAndTheLengthFollowsTheTables)
{
    struct Case {
        std::string Bytes;
        bool Valid;
    };
    const Case cases[] = {
        {Cbr128, true},
        {std::string("\xFF\xF3\x80\x00", 4), true},   // MPEG-2 Layer III, 64 kbit/s, 22050 Hz
        {std::string("\xFF\xE3\x40\x00", 4), true},   // MPEG-2.5 Layer III, 32 kbit/s, 11025 Hz
        {std::string("\xFF\xFD\x90\x00", 4), true},   // MPEG-1 Layer II
        {std::string("\xFF\xFF\x90\x00", 4), true},   // MPEG-1 Layer I
        {std::string("\xFF\xFB\x00\x00", 4), false},  // free format
        {std::string("\xFF\xFB\xF0\x00", 4), false},  // bit-rate index 15
        {std::string("\xFF\xFB\x9C\x00", 4), false},  // sampling index 3
        {std::string("\xFF\xEB\x90\x00", 4), false},  // reserved version
        {std::string("\xFF\xF9\x90\x00", 4), false},  // reserved layer
        {std::string("\xFF\xFB\x90\x02", 4), false},  // emphasis 2
        {std::string("\xFE\xFB\x90\x00", 4), false},  // no sync
        {std::string("\xFF\xFF\xFF\xFF", 4), false},
    };
    for (const Case& c : cases) {
        const auto* b = reinterpret_cast<const uint8_t*>(c.Bytes.data());
        EXPECT_EQ(IsMpegFrameHeader(b), c.Valid) << testing::PrintToString(c.Bytes);
    }
    auto length = [](const char* h) { return MpegFrameLength(DecodeMpegFrameHeader(reinterpret_cast<const uint8_t*>(h))); };
    EXPECT_EQ(length("\xFF\xFB\x90\x00"), 417);
    EXPECT_EQ(length("\xFF\xFB\x92\x00"), 418);
    EXPECT_EQ(length("\xFF\xF3\x80\x00"), 208);
    EXPECT_EQ(length("\xFF\xF3\x82\x00"), 209);
    EXPECT_EQ(length("\xFF\xE3\x40\x00"), 208);   // MPEG-2.5 uses MPEG-2's rows: 32 kbit/s, 11025 Hz
    EXPECT_EQ(length("\xFF\xFD\x90\x00"), 522);   // Layer II, 160 kbit/s
    EXPECT_EQ(length("\xFF\xFF\x90\x00"), 313);   // Layer I, 288 kbit/s
    EXPECT_EQ(length("\xFF\xFF\x92\x00"), 317);   // Layer I pads by four
    EXPECT_EQ(MpegXingOffset(DecodeMpegFrameHeader(reinterpret_cast<const uint8_t*>(Mono64.data()))), 21);
}

TEST(MpegInfo, DurationsFollowTheVbrHeaderTheHintOrTheFirstBitRate)
{
    TMediaInfo info;
    // 1000 frames of 1152 samples at 44100 Hz.
    ASSERT_TRUE(Read(XingFrame(1000, 0) + Frames(Cbr128, 20), info));
    EXPECT_EQ(info.Duration, 26122u);
    EXPECT_NEAR(info.MsPerFrame, 26.122, 1e-9);
    EXPECT_EQ(info.IsVbr(), -1);

    // A Xing count of 0 falls back to the bit rate, with the default frame time.
    ASSERT_TRUE(Read(XingFrame(0, 0) + Frames(Cbr128, 9), info));
    EXPECT_EQ(info.Duration, 4170u * 8 / 128);
    EXPECT_EQ(info.MsPerFrame, MpegDefaultMsPerFrame);
    // A count of 2^32 - 1 is clamped, not wrapped.
    ASSERT_TRUE(Read(XingFrame(UINT32_MAX, 0) + Frames(Cbr128, 2), info));
    EXPECT_EQ(info.Duration, UINT32_MAX);

    // 1,000,000 audio bytes at 128 kbit/s once the trailing tag is removed.
    std::string cbr = Frames(Cbr128, 1);
    cbr.resize(1000000, '\0');
    ASSERT_TRUE(Read(cbr + "TAG" + std::string(125, 'x'), info));
    EXPECT_EQ(info.DataSize, 1000000u);
    EXPECT_EQ(info.Duration, 62500u);
    EXPECT_EQ(info.IsVbr(), 0);
    // A bit-rate hint (MPEG in WAVE) overrides the header's rate; one below 1 kbit/s is refused.
    ASSERT_TRUE(Read(cbr, info, 64000));
    EXPECT_EQ(info.Duration, 125000u);
    EXPECT_FALSE(Read(cbr, info, 999));

    // A "TAG" that is not wholly behind the first header is no tag.
    std::string tiny = Frames(Cbr128, 1).substr(0, 100);
    tiny.replace(10, 3, "TAG");
    ASSERT_TRUE(Read(tiny, info));
    EXPECT_EQ(info.DataSize, 100u);
}

TEST(MpegInfo, TheFrameTimeOfConstantRatesComesFromTheLargestOfTheFirstFrames)
{
    TMediaInfo info;
    ASSERT_TRUE(Read(Frames(Cbr128, 1) + Frames(Cbr128Padded, 1) + Frames(Cbr128, 8), info));
    EXPECT_EQ(info.FrameBytes, 418u);
    EXPECT_NEAR(info.MsPerFrame, double(info.Duration) / info.DataSize * 418, 1e-9);
    EXPECT_EQ(info.Format, PcmFormat(2, 44100, 16));
    ASSERT_TRUE(Read(Frames(Mono64, 3), info));
    EXPECT_EQ(info.Format, PcmFormat(1, 44100, 16));
}

TEST(MpegInfo, AnId3v2TagMovesTheSearchOnlyWhenItsSizeBytesAreSevenBit)
{
    TMediaInfo info;
    const std::string tag = std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x02\x01", 4);
    // A fake header inside the tag is passed over.
    std::string body = std::string(257, '\0');
    body.replace(20, 4, Cbr128);
    ASSERT_TRUE(Read(tag + body + Frames(Cbr128, 3), info));
    EXPECT_EQ(info.DataOffset, 267u);
    std::string ignored = tag;
    ignored[8] = '\x82';
    ASSERT_TRUE(Read(ignored + body + Frames(Cbr128, 3), info));
    EXPECT_EQ(info.DataOffset, 30u) << "the tag is not taken, the fake header inside it is";
    // A tag whose size points past the end leaves no frame to find.
    std::string past = std::string("ID3\x03\x00\x00", 6) + std::string("\x7F\x7F\x7F\x7F", 4);
    EXPECT_FALSE(Read(past + Frames(Cbr128, 3), info));
}

// A stream of any size holding only 0xFF bytes.
class TFFStream : public TStream {
public:
    explicit TFFStream(int64_t size) : FSize(size) {}
    int64_t GetPosition() override { return FPos; }
    void SetPosition(int64_t p) override { FPos = std::clamp<int64_t>(p, 0, FSize); }
    int64_t GetSize() override { return FSize; }
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        int32_t n = int32_t(std::clamp<int64_t>(FSize - FPos, 0, count));
        std::memset(buffer.data() + offset, 0xFF, size_t(n));
        FPos += n;
        return n;
    }

private:
    int64_t FSize;
    int64_t FPos = 0;
};

TEST(MpegInfo, StreamsWithoutAFrameAreRefusedAfterOneBufferedPass)
{
    TMediaInfo info;
    TMpegInfo mpeg;
    EXPECT_FALSE(Read("", info));
    EXPECT_FALSE(Read(std::string(3, '\xFF'), info));
    EXPECT_FALSE(Read(std::string(5000, '\0'), info));
    TFFStream ff(100ll << 20);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mpeg.Read(ff, info, 0));
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << "100 MiB of 0xFF are searched in memory, not read byte by byte";
}

TEST(MpegInfo, TheLameFilesDescribeTheirFormatsAndLengths)
{
    struct Case {
        const char* Name;
        uint32_t Rate;
        uint16_t Channels;
        uint32_t FrameBytes;
        bool Vbr;
    };
    const Case cases[] = {
        {"cbr128-44k.mp3", 44100, 2, 418, false}, {"cbr128-48k.mp3", 48000, 2, 384, false},
        {"vbr-44k.mp3", 44100, 2, 0, true},       {"cbr64-22k.mp3", 22050, 2, 209, false},
        {"cbr32-11k.mp3", 11025, 2, 209, false},  {"mono64-44k.mp3", 44100, 1, 209, false},
        {"id3v2-44k.mp3", 44100, 2, 418, false},  {"id3v1-44k.mp3", 44100, 2, 418, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bytes = TestSoundBytes(c.Name);
        TMediaInfo info;
        ASSERT_TRUE(Read(bytes, info));
        EXPECT_EQ(info.Format, PcmFormat(c.Channels, c.Rate, 16));
        EXPECT_EQ(info.IsVbr() != 0, c.Vbr);
        if (!c.Vbr) {
            EXPECT_EQ(info.FrameBytes, c.FrameBytes);
        }
        // Four seconds of sweep, plus the encoder's delay and padding.
        EXPECT_NEAR(double(info.Duration), 4050, 80);
        EXPECT_EQ(uint64_t(info.DataOffset) + info.DataSize, bytes.size() - (std::string(c.Name).starts_with("id3v1") ? 128 : 0));
    }
    TMediaInfo info;
    std::string tagged = TestSoundBytes("id3v2-44k.mp3");
    ASSERT_TRUE(Read(tagged, info));
    EXPECT_GT(info.DataOffset, 10u);
    EXPECT_EQ(tagged.substr(0, 3), "ID3");
}

// Where the stream stands: the offset of the frame header it is on.
TEST(MpegInfo, FindPositionStandsOnAFrameAtOrAfterTheTimeAndTellsTheDifference)
{
    for (const char* name : {"cbr128-44k.mp3", "vbr-44k.mp3", "cbr64-22k.mp3"}) {
        SCOPED_TRACE(name);
        auto s = ProbeWith(TestSoundBytes(name));
        TMediaInfo info;
        TMpegInfo mpeg;
        ASSERT_TRUE(mpeg.Read(*s, info, 0));
        // The frame starts, walked from the first header.
        std::vector<int64_t> starts;
        std::string bytes = s->Content();
        for (size_t p = info.DataOffset; p + 4 <= bytes.size();) {
            const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + p);
            if (!IsMpegFrameHeader(b))
                break;
            starts.push_back(int64_t(p));
            p += MpegFrameLength(DecodeMpegFrameHeader(b));
        }
        for (uint32_t ms : {0u, 10u, 1000u, 2500u}) {
            int32_t back = mpeg.FindPosition(*s, ms, info);
            int64_t at = s->GetPosition();
            auto it = std::find(starts.begin(), starts.end(), at);
            ASSERT_NE(it, starts.end()) << ms << " ms: the stream stands on a frame header";
            double frameTime = double(it - starts.begin()) * info.MsPerFrame;
            EXPECT_LE(back, 0);
            EXPECT_GT(back, -2 * info.MsPerFrame - 1);
            EXPECT_NEAR(frameTime, ms - back, 2 * info.MsPerFrame + 1) << ms << " ms";
        }
    }
}

TEST(MpegInfo, ScanFramesDropsJunkBetweenFramesAndFillsTheBlockAgain)
{
    // Five frames with 50 bytes of junk after the second, read as one block.
    const std::string frames = Frames(Cbr128, 5, '\x11');
    const std::string junk(50, '\x22');
    const std::string file = frames.substr(0, 834) + junk + frames.substr(834) + Frames(Cbr128, 2, '\x33');
    auto s = ProbeWith(file);
    std::vector<uint8_t> block(2000);
    ASSERT_EQ(s->ReadBuf(block, 2000), 2000);
    TMpegInfo mpeg;
    int32_t offset = 0;
    EXPECT_EQ(mpeg.ScanFrames(*s, block.data(), offset, 2000), 2000);
    std::string expected = (frames + Frames(Cbr128, 2, '\x33')).substr(0, 2000);
    EXPECT_EQ(std::string(block.begin(), block.end()), expected) << "the junk is gone, the block full";
    EXPECT_EQ(offset, 5 * 417 - 2000) << "the next header lies that far into the next block";
    EXPECT_EQ(s->GetPosition(), 2050);

    // At the end of the stream the block comes out shorter, with nothing stale.
    auto end = ProbeWith(frames.substr(0, 834) + junk + frames.substr(834, 200));
    std::vector<uint8_t> tail(1084);
    ASSERT_EQ(end->ReadBuf(tail, 1084), 1084);
    offset = 0;
    EXPECT_EQ(mpeg.ScanFrames(*end, tail.data(), offset, 1084), 1034);
    EXPECT_EQ(std::string(tail.begin(), tail.begin() + 1034), frames.substr(0, 1034));
    EXPECT_EQ(std::string(tail.begin() + 1034, tail.end()), std::string(50, '\0'));
}

TEST(MpegInfo, ScanFramesFindsTheNextHeaderBehindAHeaderCutByTheBlock)
{
    const std::string frames = Frames(Cbr128, 4);
    auto s = ProbeWith(frames);
    // The block ends two bytes into the third frame's header.
    std::vector<uint8_t> block(836);
    ASSERT_EQ(s->ReadBuf(block, 836), 836);
    TMpegInfo mpeg;
    int32_t offset = 0;
    mpeg.ScanFrames(*s, block.data(), offset, 836);
    EXPECT_EQ(offset, 417 - 2) << "the cut header's frame length is taken from the stream";
    EXPECT_EQ(s->GetPosition(), 836);
}

}  // namespace
