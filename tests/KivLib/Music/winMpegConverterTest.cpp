#include "KivLib/Music/winMpegConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KivLib/Music/MpegInfo3.h"
#include "support/SoundTestSupport.h"

namespace {

struct TOpenMpeg {
    TOwned<TProbeStream> Stream;
    TOwned<TMpegConverter> Converter;
    TMediaInfo Info;
};

TOpenMpeg OpenMpeg(const std::string& name)
{
    TOpenMpeg o{ProbeWith(TestSoundBytes(name)), MakeOwned<TMpegConverter>(), {}};
    TMpegInfo mpeg;
    EXPECT_TRUE(mpeg.Read(*o.Stream, o.Info, 0));
    o.Converter->SetStream(o.Stream.get());
    EXPECT_TRUE(o.Converter->Open(o.Info));
    return o;
}

std::string Reference(const std::string& mp3)
{
    return TestSoundBytes(mp3.substr(0, mp3.size() - 4) + ".raw");
}

TEST(MpegConverter, DecodesWhatDebiansMpg123DecodesSampleForSample)
{
    struct Case {
        const char* Name;
        uint32_t BlockSize;
    };
    const Case cases[] = {
        {"cbr128-44k.mp3", 2508},  // six frames, one of the first three padded
        {"cbr128-48k.mp3", 2304},  // six unpadded frames of 384 bytes
        {"vbr-44k.mp3", 4096},     {"cbr64-22k.mp3", 6 * 209}, {"cbr32-11k.mp3", 6 * 209},
        {"mono64-44k.mp3", 6 * 209}, {"id3v2-44k.mp3", 2508},  {"id3v1-44k.mp3", 2508},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOpenMpeg o = OpenMpeg(c.Name);
        EXPECT_EQ(o.Converter->BlockSize(), c.BlockSize);
        const std::string ref = Reference(c.Name);
        const std::string out = DrainConverter(*o.Converter, 88200);
        // The last block is padded with silence up to its size.
        ASSERT_GE(out.size(), ref.size());
        EXPECT_LT(out.size() - ref.size(), 2 * 88200u);
        EXPECT_TRUE(out.compare(0, ref.size(), ref) == 0) << "the PCM differs";
        EXPECT_EQ(out.substr(ref.size()), std::string(out.size() - ref.size(), '\0'));
    }
}

TEST(MpegConverter, SeeksPreRollUpTo100MsAndDiscardThem)
{
    const std::string ref = Reference("cbr128-44k.mp3");
    {
        // 50 ms: the pre-roll starts at the beginning, 2205 frames are discarded.
        TOpenMpeg o = OpenMpeg("cbr128-44k.mp3");
        o.Converter->Seek(50);
        ASSERT_TRUE(o.Converter->FillOutput(44100));
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(o.Converter->Output().GetData()), 44100) ==
                    ref.substr(2205 * 4, 44100));
    }
    // 2000 ms: decoding restarts at the frame found for 1900 ms and 100 ms
    // (17640 bytes) are discarded, so that the first bytes delivered come
    // with their bit reservoir.
    TOpenMpeg o = OpenMpeg("cbr128-44k.mp3");
    TMpegInfo finder;
    finder.FindPosition(*o.Stream, 1900, o.Info);
    int64_t frameAt = o.Stream->GetPosition();
    int frame = 0;
    const std::string bytes = o.Stream->Content();
    for (int64_t p = o.Info.DataOffset; p < frameAt; ++frame)
        p += MpegFrameLength(DecodeMpegFrameHeader(reinterpret_cast<const uint8_t*>(bytes.data() + p)));
    o.Converter->Seek(2000);
    ASSERT_TRUE(o.Converter->FillOutput(44100));
    const size_t from = (size_t(frame) * 1152 + 4410) * 4;
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(o.Converter->Output().GetData()), 44100) == ref.substr(from, 44100))
        << "frame " << frame;
}

TEST(MpegConverter, TheSharedGateLivesWhileAConverterDoesWhateverTheThreads)
{
    EXPECT_EQ(TMpg123::Shared(), nullptr);
    {
        auto a = MakeOwned<TMpegConverter>();
        auto b = MakeOwned<TMpegConverter>();
        EXPECT_EQ(TMpg123::UseCount(), 2);
        EXPECT_NE(TMpg123::Shared(), nullptr);
    }
    EXPECT_EQ(TMpg123::UseCount(), 0);
    EXPECT_EQ(TMpg123::Shared(), nullptr);

    // Made and freed on several threads at once, each decoding a little.
    const std::string mp3 = TestSoundBytes("cbr64-22k.mp3");
    std::atomic<int> decoded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto s = ProbeWith(mp3);
                TMediaInfo info;
                TMpegInfo mpeg;
                if (!mpeg.Read(*s, info, 0))
                    continue;
                auto c = MakeOwned<TMpegConverter>();
                c->SetStream(s.get());
                if (c->Open(info) && c->FillOutput(8192))
                    ++decoded;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(decoded.load(), 100);
    EXPECT_EQ(TMpg123::UseCount(), 0);
    EXPECT_EQ(TMpg123::Shared(), nullptr);
}

TEST(MpegConverter, GarbageIsNoSoundAndEndsTheDataWithoutHanging)
{
    // Frames whose bodies are noise: the library may refuse or decode them;
    // either way the converter ends.
    std::string junk;
    for (int i = 0; i < 50; ++i)
        junk += std::string("\xFF\xFB\x90\x00", 4) + NoiseBytes(413, uint32_t(i + 1));
    auto s = ProbeWith(junk);
    TMediaInfo info;
    TMpegInfo mpeg;
    ASSERT_TRUE(mpeg.Read(*s, info, 0));
    auto c = MakeOwned<TMpegConverter>();
    c->SetStream(s.get());
    ASSERT_TRUE(c->Open(info));
    std::string out = DrainConverter(*c, 4096, 1 << 20);
    EXPECT_LT(out.size(), 1u << 20);
    // Whatever came before the last block is sound, never silence passed
    // off as sound.
    if (out.size() > 4096) {
        EXPECT_NE(TrimTrailingZeros(out.substr(0, out.size() - 4096)), "");
    }
}

}  // namespace
