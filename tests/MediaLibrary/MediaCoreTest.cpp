// The media library on real clips, through its wrapper and the frame
// source: on the host its core, on Windows the built ffmpeg.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "KivLib/Graphics/Video/WinVideoSource.h"
#include "KivLib/Graphics/kivPixelFormat.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuFileStream.h"
#include "support/LogTestSupport.h"
#include "support/MediaClipSupport.h"
#include "support/StreamTestSupport.h"

namespace {

// The largest picture the library offers (MediaLibrary/MediaCore.h).
constexpr int64_t MediaMaxPixelsForTests = 8192ll * 8192;

// GTEST_SKIP returns from the function it is written in, so this macro belongs in a void function.
// Used in SetUp, it also keeps the test body from running.
#define REQUIRE_CLIPS()                                                                         \
    if (!ClipsPresent())                                                                        \
    GTEST_SKIP() << "the test clips are missing: run the ctest fixture MediaClips.Make (needs ffmpeg)"

// The caller owns the returned stream. OpenClip passes it on to the frame source; TAudioRun and
// ClipBytes hold it in a TOwned.
TStream* OpenClipStream(const char* name)
{
    return New<TFileStream>(ClipPath(name), GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
}

TOwned<TWinVideoSource> OpenClip(const char* name)
{
    // Nobody here keeps the stream after this call, so the source is opened with true; Survive
    // passes false because its caller still holds the stream.
    TFrameSource* s = OpenWinVideoSource(OpenClipStream(name), true, ClipPath(name));
    // The cast is unchecked and relies on OpenWinVideoSource making this class. A null result
    // stays null, so each test asserts the source before using it.
    return TOwned<TWinVideoSource>(static_cast<TWinVideoSource*>(s));
}

// The number burnt into frame n, read through a YUV frame.
int32_t NumberOf(TWinVideoSource& source, int32_t n, TMemoryYUVImage& frame)
{
    if (!source.GetFrame(n, &frame))
        return -1;
    // A frame that was not delivered has already answered -1, which equals no frame index, so a
    // failed decode counts as a wrong number in the tests.
    return BurntNumber(frame);
}

struct TClipCase {
    const char* Name;
    TContainerKind Kind;
    // The rate is kept as a fraction because 29.97 has no exact decimal form: it is 30000/1001.
    int32_t RateNum, RateDen;
    int64_t Frames;
    int32_t Width, Height;
    int32_t AudioStreams;
};

const TClipCase VideoClips[] = {
    {"avi-mpeg4-25.avi", TContainerKind::Avi, 25, 1, 100, 160, 120, 1},
    {"mkv-h264-2997.mkv", TContainerKind::Matroska, 30000, 1001, 120, 160, 120, 1},
    {"mp4-h264-2audio.mp4", TContainerKind::Mov, 25, 1, 100, 160, 120, 2},
    {"mpeg-mpeg2-25.mpg", TContainerKind::Mpeg, 25, 1, 100, 160, 120, 1},
    {"flv-flv1-25.flv", TContainerKind::Flv, 25, 1, 100, 160, 120, 1},
    {"ts-h264-2997.ts", TContainerKind::MpegTs, 30000, 1001, 120, 160, 120, 1},
    {"asf-wmv2-25.wmv", TContainerKind::Asf, 25, 1, 100, 160, 120, 1},
    {"mov-mjpeg-odd.mov", TContainerKind::Mov, 25, 1, 50, 176, 145, 0},
};

// The tests built on this fixture need the clip files on disk and are skipped as a group when
// those are absent.
class MediaCoreClips : public testing::Test {
protected:
    void SetUp() override { REQUIRE_CLIPS(); }
    // GoogleTest builds a new fixture for each test, so the library exists before the body opens a
    // source and is destroyed after the body's locals.
    TRealMediaLibrary Library;
};

TEST_F(MediaCoreClips, EveryContainerOpensWithItsKindRateSizeAndCount)
{
    for (const TClipCase& c : VideoClips) {
        auto source = OpenClip(c.Name);
        ASSERT_TRUE(source) << c.Name;
        TFFMpegMedia* m = source->Media();
        EXPECT_EQ(m->WrapperData->ContainerKind, c.Kind) << c.Name;
        // Cross-multiplying compares the fractions without rounding and accepts an unreduced one:
        // 50/2 matches 25/1 because 50 x 1 = 25 x 2. The 64-bit casts keep the products from
        // overflowing.
        EXPECT_EQ(m->RateNum * int64_t(c.RateDen), int64_t(c.RateNum) * m->RateDen) << c.Name;
        // The count may be derived from the duration, so it may differ from the table by up to two
        // frames.
        EXPECT_NEAR(double(source->Info().FrameCount), double(c.Frames), 2.0) << c.Name;
        EXPECT_EQ(source->Info().Width, c.Width) << c.Name;
        EXPECT_EQ(source->Info().Height, c.Height) << c.Name;
        EXPECT_EQ(m->AudioStreamCount, c.AudioStreams) << c.Name;
        EXPECT_GE(m->StartTime, 0) << c.Name;
    }
}

TEST_F(MediaCoreClips, FramesInOrderAndASweepOfSeeksGiveExactlyTheirNumbers)
{
    auto frame = MakeFrame(176, 145);
    // The seed is fixed and mt19937 gives the same sequence on every platform, so a failing seek
    // can be repeated. The generator runs on from clip to clip, which gives each clip its own
    // order.
    std::mt19937 random(1234);
    for (const TClipCase& c : VideoClips) {
        auto source = OpenClip(c.Name);
        ASSERT_TRUE(source) << c.Name;
        auto yuv = MakeFrame(source->Info().Width, source->Info().Height);
        // The smaller of the two counts bounds both loops, so an index lies inside what the source
        // reports and inside what the clip was made with.
        const auto frames = static_cast<int32_t>(std::min<int64_t>(source->Info().FrameCount, c.Frames));
        int32_t wrong = 0;
        // Misses are gathered as "n->got" pairs and reported once per clip, so a failure shows its
        // whole pattern, such as a constant shift by one.
        std::string misses;
        // A frame count taken from the duration may be one past the last
        // frame; that index shows the last frame.
        auto right = [&](int32_t n, int32_t got) { return got == n || (n == frames - 1 && got == n - 1); };
        for (int32_t n = 0; n < frames; ++n) {
            const int32_t got = NumberOf(*source, n, *yuv.Get());
            if (!right(n, got)) {
                ++wrong;
                misses += " " + std::to_string(n) + "->" + std::to_string(got);
            }
        }
        EXPECT_EQ(wrong, 0) << c.Name << ": frames decoded in order" << misses;
        misses.clear();
        // Forty random indices give jumps forward and backward over short and long distances, and
        // an index may come up twice.
        std::vector<int32_t> order;
        for (int32_t i = 0; i < 40; ++i)
            order.push_back(static_cast<int32_t>(random() % uint32_t(frames)));
        wrong = 0;
        // The same source is used on, so the first of these seeks starts from the last frame of
        // the ordered run.
        for (int32_t n : order) {
            const int32_t got = NumberOf(*source, n, *yuv.Get());
            if (!right(n, got)) {
                ++wrong;
                misses += " " + std::to_string(n) + "->" + std::to_string(got);
            }
        }
        EXPECT_EQ(wrong, 0) << c.Name << ": seeks" << misses;
    }
}

TEST_F(MediaCoreClips, AVariableRateClipPlaysForwardAndSeeksNearItsFrames)
{
    auto source = OpenClip("mkv-h264-vfr.mkv");
    ASSERT_TRUE(source);
    auto yuv = MakeFrame(160, 120);
    // Index k is the time k x 40 ms: frames 0 to 49 one each, then one frame
    // every second index. Positioning counts decoded frames from the
    // landing of a seek, so in the slower part it runs ahead of the time by
    // up to a key-frame interval (25 frames); forward it never goes back.
    auto expected = [](int32_t k) { return k < 50 ? k : 50 + (k - 50) / 2; };
    // Starting at -1 lets index 0 pass the order check with any frame number; the exact check for
    // k below 50 then demands 0.
    int32_t last = -1;
    for (int32_t k = 0; k < 140; ++k) {
        const int32_t got = NumberOf(*source, k, *yuv.Get());
        // The assertion ends the test at the first step backward, since later comparisons would
        // only repeat that error.
        ASSERT_GE(got, last) << "index " << k;
        if (k < 50) {
            EXPECT_EQ(got, k);
        }
        // At index 120 the expected frame is 50 + 70 / 2 = 85, so frames 60 to 110 are accepted.
        EXPECT_LE(std::abs(got - expected(k)), 25) << "index " << k;
        last = got;
    }
    // The order mixes long jumps back and forward and ends on the last index, 139. Frame numbers
    // may fall here, so there is no check against the previous one.
    for (int32_t k : {120, 10, 75, 51, 0, 139}) {
        const int32_t got = NumberOf(*source, k, *yuv.Get());
        EXPECT_GE(got, 0) << "seek to " << k;
        EXPECT_LE(std::abs(got - expected(k)), 25) << "seek to " << k;
    }
}

TEST_F(MediaCoreClips, FieldOrderOddHeightAndRgbFrames)
{
    auto tff = OpenClip("mpeg-interlaced-tff.mpg");
    auto bff = OpenClip("mpeg-interlaced-bff.mpg");
    auto progressive = OpenClip("mpeg-mpeg2-25.mpg");
    ASSERT_TRUE(tff && bff && progressive);
    EXPECT_TRUE(tff->Info().Interlaced);
    EXPECT_FALSE(tff->Info().BottomFieldFirst);
    EXPECT_TRUE(bff->Info().Interlaced);
    EXPECT_TRUE(bff->Info().BottomFieldFirst);
    // The progressive clip is the counter-check: a source that reported every MPEG clip as
    // interlaced would pass the checks above.
    EXPECT_FALSE(progressive->Info().Interlaced);

    auto odd = OpenClip("mov-mjpeg-odd.mov");
    ASSERT_TRUE(odd);
    EXPECT_NE(odd->Media()->PixelFormat, FFMpegPixelYUV420) << "Motion JPEG decodes to full-range YUV";
    auto yuv = MakeFrame(176, 145);
    EXPECT_EQ(NumberOf(*odd, 17, *yuv.Get()), 17);
    // Rows count from 0, so 144 is the last of 145. A copy that rounded the height down to an even
    // number would stop at row 143. The frame still holds picture 17 from the line above.
    int32_t lastRow = 0;
    for (int32_t x = 0; x < 176; ++x)
        lastRow += yuv->At(PlaneY, x, 144);
    EXPECT_GT(lastRow, 0) << "the odd last luma row was copied";

    // The bitmap has the clip's own size, so the pixel positions below need no scaling.
    TOwned<TSysBitmap> rgb(CreateSysBitmap(176, 145, FindPixelFormat("R8G8B8")));
    ASSERT_TRUE(odd->GetFrame24(17, rgb.get()));
    // 17 = bits 0 and 4: bright blocks there, dark ones beside them.
    EXPECT_GT(rgb->ScanLine24(8)[4].G, 200);
    // Bit b is sampled at x = 8b + 4, the middle of an 8-pixel block: bit 0 at 4, bit 1 at 12 and
    // bit 4 at 36.
    EXPECT_LT(rgb->ScanLine24(8)[12].G, 50);
    EXPECT_GT(rgb->ScanLine24(8)[36].G, 200);
    // Going back from 17 to 3 must turn the block at x = 12 from dark to bright, which shows that
    // the bitmap was filled anew.
    ASSERT_TRUE(odd->GetFrame24(3, rgb.get()));
    EXPECT_GT(rgb->ScanLine24(8)[12].G, 200) << "frame 3 has bit 1";
}

// ---- audio ----------------------------------------------------------------------------

struct TAudioRun {
    TFFMpegDll* Dll;
    // The media reads from this stream. Members are destroyed after the destructor body has run,
    // so the stream outlives CloseMedia.
    TOwned<TStream> Stream;
    // Remains null when the open fails, so tests assert it before any other call.
    TFFMpegMedia* Media = nullptr;

    TAudioRun(const char* name) : Dll(AcquireFFMpegDll(TestMediaLibraryName)), Stream(OpenClipStream(name))
    {
        // strrchr returns the extension with its dot, so "mp3-stereo.mp3" becomes "qwe..mp3". The
        // name must contain a dot, or a null pointer would be appended to the string.
        Media = Dll->OpenMedia(std::string("qwe.") + std::strrchr(name, '.'), Stream.get());
    }
    ~TAudioRun()
    {
        // The media must be closed before the library is released, because closing goes through
        // the library.
        if (Media)
            Dll->CloseMedia(Media);
        ReleaseFFMpegDll(Dll);
    }
    // Every byte of the stream; the largest single read.
    std::vector<int16_t> ReadAll(int32_t& largest)
    {
        // OpenAudio must have succeeded first. Each read returns a byte count, and the samples are
        // copied out of the media's buffer before the next read.
        std::vector<int16_t> samples;
        largest = 0;
        int32_t n;
        // Zero and negative results both end the loop, so a read error looks like the end of the
        // stream. The callers notice it by the duration coming out short.
        while ((n = Dll->ReadAudioFrame(Media)) > 0) {
            largest = std::max(largest, n);
            const auto* p = reinterpret_cast<const int16_t*>(Media->SampleBuffer);
            // n counts bytes and a sample has two, so a read of 4096 bytes appends 2048 samples,
            // with the channels interleaved.
            samples.insert(samples.end(), p, p + n / 2);
        }
        return samples;
    }
};

// Rising zero crossings per second of the loudest channel.
double Frequency(const std::vector<int16_t>& s, int32_t channels, int32_t rate)
{
    // Sample i belongs to channel i % channels. Summing the squares per channel finds the one that
    // carries the tone, since a silent channel would give no crossings.
    std::vector<double> energy(size_t(channels), 0);
    for (size_t i = 0; i < s.size(); ++i)
        energy[i % size_t(channels)] += double(s[i]) * s[i];
    const size_t loud = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
    int32_t crossings = 0;
    // Starts at the channel's second sample, because each sample is compared with the one before
    // it in the same channel.
    for (size_t i = loud + size_t(channels); i < s.size(); i += size_t(channels))
        if (s[i - size_t(channels)] < 0 && s[i] >= 0)
            ++crossings;
    // A sine crosses zero upward once per period: 880 crossings in 2 seconds are 440 Hz. With no
    // samples the result is 0 / 0, and EXPECT_NEAR fails on a NaN.
    return crossings / (double(s.size() / size_t(channels)) / rate);
}

TEST_F(MediaCoreClips, AudioStreamsArePickedByIndexAndDeliveredAsTheyAreDescribed)
{
    TAudioRun two("mp4-h264-2audio.mp4");
    ASSERT_NE(two.Media, nullptr);
    EXPECT_EQ(two.Media->AudioStreamCount, 2);
    // Stream 1 comes first, so a library that ignored the index and took the first stream would
    // deliver 440 Hz instead of 880 and fail at once.
    for (int32_t index : {1, 0}) {
        TFFMpegAudioInfo info{};
        ASSERT_EQ(two.Dll->GetAudioInfo(two.Media, index, info), 0);
        EXPECT_EQ(info.SampleRate, 44100);
        EXPECT_EQ(info.Channels, 2);
        EXPECT_EQ(info.BitsPerSample, 16);
        // The two calls signal success differently: GetAudioInfo answers 0, OpenAudio a positive
        // number.
        ASSERT_GT(two.Dll->OpenAudio(two.Media, index), 0);
        int32_t largest = 0;
        const auto samples = two.ReadAll(largest);
        // Both rounds expect the full 4 seconds, so reopening after CloseAudio must start again
        // from the beginning. That is 4 x 44100 x 2 = 352800 samples.
        EXPECT_NEAR(double(samples.size()) / 2 / 44100, 4.0, 0.1) << "stream " << index;
        EXPECT_NEAR(Frequency(samples, 2, 44100), index == 0 ? 440 : 880, 10) << "stream " << index;
        two.Dll->CloseAudio(two.Media);
    }

    struct Case {
        const char* Name;
        int32_t Rate, Channels;
        double Seconds;
    };
    for (const Case& c : {Case{"wav-51-48000.wav", 48000, 6, 2.0}, Case{"wav-30-44100.wav", 44100, 2, 2.0},
                          Case{"mp3-stereo.mp3", 44100, 2, 3.0}}) {
        TAudioRun run(c.Name);
        ASSERT_NE(run.Media, nullptr) << c.Name;
        TFFMpegAudioInfo info{};
        ASSERT_EQ(run.Dll->GetAudioInfo(run.Media, 0, info), 0) << c.Name;
        EXPECT_EQ(info.SampleRate, c.Rate) << c.Name << ": described before opening";
        EXPECT_EQ(info.Channels, c.Channels) << c.Name;
        ASSERT_GT(run.Dll->OpenAudio(run.Media, 0), 0);
        int32_t largest = 0;
        const auto samples = run.ReadAll(largest);
        EXPECT_LE(largest, FFMpegSampleBufferBytes) << c.Name;
        // Samples are divided by channels and rate to get seconds: the six-channel clip needs
        // about 48000 x 6 x 2 = 576000 samples.
        EXPECT_NEAR(double(samples.size()) / c.Channels / c.Rate, c.Seconds, 0.06) << c.Name;
        EXPECT_NEAR(Frequency(samples, c.Channels, c.Rate), 440, 10) << c.Name;
    }
}

TEST_F(MediaCoreClips, AnAudioSeekLandsAtItsTimeInEveryContainer)
{
    for (const char* name : {"mp3-stereo.mp3", "avi-mpeg4-25.avi", "mkv-h264-2997.mkv", "ts-h264-2997.ts",
                             "asf-wmv2-25.wmv", "mpeg-mpeg2-25.mpg", "mp4-h264-2audio.mp4"}) {
        TAudioRun run(name);
        ASSERT_NE(run.Media, nullptr) << name;
        ASSERT_GT(run.Dll->OpenAudio(run.Media, 0), 0) << name;
        TFFMpegAudioInfo info{};
        run.Dll->GetAudioInfo(run.Media, 0, info);
        int32_t largest = 0;
        // The length is measured rather than taken from a table, so padding added by a container
        // or codec drops out of the difference below.
        const double total = double(run.ReadAll(largest).size()) / info.Channels / info.SampleRate;
        // The position is in milliseconds. The seek comes after the stream was read to its end, so
        // it must also bring the reading back: 4.0 seconds in total should leave about 2.5.
        run.Dll->SeekAudio(run.Media, 1500);
        const double rest = double(run.ReadAll(largest).size()) / info.Channels / info.SampleRate;
        EXPECT_NEAR(total - rest, 1.5, 0.15) << name << ": what the seek passed over";
    }
}

// ---- bad input ------------------------------------------------------------------------

std::string ClipBytes(const char* name)
{
    TOwned<TStream> s(OpenClipStream(name));
    std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
    // The size is narrowed to 32 bits for ReadBuf, which limits the clips to less than 2 GB.
    s->ReadBuf(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
               static_cast<int32_t>(bytes.size()));
    return bytes;
}

TOwned<TProbeStream> StreamOf(const std::string& bytes)
{
    auto s = MakeOwned<TProbeStream>();
    s->WriteBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, where the first read would find nothing.
    s->SetPosition(0);
    return s;
}

// Opens the bytes as a frame source and decodes every frame it reports;
// nil when the source declines.
TOwned<TWinVideoSource> Survive(TProbeStream* stream, const char* name, int32_t& decoded)
{
    decoded = 0;
    // With false the caller keeps the stream, which must live as long as the returned source.
    TOwned<TWinVideoSource> source(static_cast<TWinVideoSource*>(OpenWinVideoSource(stream, false, Utf8ToWide(name))));
    if (!source)
        return source;
    auto yuv = MakeFrame(source->Info().Width, source->Info().Height);
    // A failed frame does not stop the loop, so decoded counts the delivered frames wherever they
    // lie.
    for (int32_t n = 0; n < source->Info().FrameCount; ++n)
        if (source->GetFrame(n, yuv.Get()))
            ++decoded;
    return source;
}

TEST_F(MediaCoreClips, TruncatedGarbageEmptyAndHugeFilesFailCleanly)
{
    TLogCapture log;
    int32_t decoded = 0;
    const std::string mpg = ClipBytes("mpeg-mpeg2-25.mpg");
    auto truncated = StreamOf(mpg.substr(0, mpg.size() / 3));
    auto cut = Survive(truncated.get(), "cut.mpg", decoded);
    // Declining the file is accepted too. If it opens, a third of 100 frames is about 33, and the
    // limit of 60 leaves room for uneven frame sizes.
    if (cut) {
        EXPECT_LT(decoded, 60) << "a third of the file: the decode stops at its end";
    }

    const std::string mp4 = ClipBytes("mp4-h264-2audio.mp4");
    auto headless = StreamOf(mp4.substr(0, mp4.size() / 2));
    Survive(headless.get(), "cut.mp4", decoded);  // its index is at the end: declined or short

    std::string garbage(100000, '\0');
    std::mt19937 random(7);
    for (char& c : garbage)
        c = static_cast<char>(random());
    auto noise = StreamOf(garbage);
    EXPECT_FALSE(Survive(noise.get(), "noise.avi", decoded));

    auto empty = StreamOf("");
    EXPECT_FALSE(Survive(empty.get(), "empty.avi", decoded));

    // An AVI whose headers claim 65535 x 65535: the codec's own header
    // decides, or the clip is declined; nothing that large is made.
    std::string huge = ClipBytes("avi-mpeg4-25.avi");
    for (const char* chunk : {"avih", "strf"}) {
        const size_t at = huge.find(chunk);
        ASSERT_NE(at, std::string::npos);
        // Both offsets skip the 4-byte tag and the 4-byte size. Width and height then lie 32 bytes
        // into the main header, but 4 bytes into the stream format, behind its own size field.
        const size_t field = std::string(chunk) == "avih" ? at + 8 + 32 : at + 8 + 4;
        const uint32_t big = 65535;
        std::memcpy(&huge[field], &big, 4);
        std::memcpy(&huge[field + 4], &big, 4);
    }
    auto giant = StreamOf(huge);
    if (auto s = Survive(giant.get(), "giant.avi", decoded)) {
        // The product is taken in 64 bits because 65535 x 65535 = 4294836225 does not fit a signed
        // 32-bit number.
        EXPECT_LE(int64_t(s->Info().Width) * s->Info().Height, MediaMaxPixelsForTests);
    }

    // Motion JPEG frames whose own header claims 65535 x 65535: every such
    // frame fails to decode, with no hang.
    std::string jpeg = ClipBytes("mov-mjpeg-odd.mov");
    int32_t patched = 0;
    for (size_t at = jpeg.find("\xFF\xC0"); at != std::string::npos; at = jpeg.find("\xFF\xC0", at + 2)) {
        // FF C0 starts a baseline frame header. Two length bytes and one precision byte follow, so
        // the height is at +5 and +6 and the width at +7 and +8.
        jpeg[at + 5] = jpeg[at + 6] = jpeg[at + 7] = jpeg[at + 8] = '\xFF';
        ++patched;
    }
    // Without enough patched headers the final check would prove nothing about oversized pictures.
    ASSERT_GT(patched, 10);
    auto giantFrames = StreamOf(jpeg);
    Survive(giantFrames.get(), "giant.mov", decoded);
    EXPECT_EQ(decoded, 0);
}

TEST_F(MediaCoreClips, FailingReadsEndTheFileAndTheNameIsOnlyAHint)
{
    const std::string avi = ClipBytes("avi-mpeg4-25.avi");
    auto failing = StreamOf(avi);
    failing->ReadBudget = int64_t(avi.size() / 2);  // then every read fails
    int32_t decoded = 0;
    TLogCapture log;
    auto source = Survive(failing.get(), "clip.avi", decoded);
    ASSERT_TRUE(source) << "the headers were read";
    // The two bounds together demand that frames before the failure still arrive and that the
    // count stays below the clip's 100.
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, 100) << "the frames behind the failing reads are not made up";

    auto mp3 = StreamOf(ClipBytes("mp3-stereo.mp3"));
    TFFMpegDll* dll = AcquireFFMpegDll(TestMediaLibraryName);
    TFFMpegMedia* media = dll->OpenMedia("qwe.avi?1", mp3.get());
    ASSERT_NE(media, nullptr) << "the data decides, not the name";
    EXPECT_EQ(media->AudioStreamCount, 1);
    EXPECT_EQ(dll->ReadFormatName(media), "mp3");
    int32_t largest = 0;
    for (int32_t r : mp3->Reads)
        largest = std::max(largest, r);
    EXPECT_LE(largest, 104857600);
    // Closed by hand in the order TAudioRun uses: media, then library, with the stream destroyed
    // last at the end of the scope.
    dll->CloseMedia(media);
    ReleaseFFMpegDll(dll);
}

}  // namespace
