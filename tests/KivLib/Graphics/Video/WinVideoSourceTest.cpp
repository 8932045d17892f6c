/*
 * Checks the Windows video source, which turns frames decoded by the FFmpeg wrapper into YUV
 * images, grey images or 24-bit bitmaps. The scripted clip paints its frame index, row and column
 * into the pixels, so a test can tell from a few values which frame arrived and whether rows were
 * copied properly. Counters for decodes, conversions and live buffers show when work is reused.
 * The last tests cover clips that are declined and a library that does not load, where an owned
 * stream must still be freed.
 */
#include "KivLib/Graphics/Video/WinVideoSource.h"

#include <gtest/gtest.h>

#include "KivLib/Graphics/kivPixelFormat.h"
#include "support/FakeMediaLibrary.h"
#include "support/LogTestSupport.h"
#include "support/MemoryYUVImage.h"

namespace {

// A stream that tells when it is freed.
class TNotedStream : public TMemoryStream {
public:
    // The flag belongs to the test and has to outlive the stream. Dispose sets it before calling
    // the base, so no member is read after the base has cleaned up.
    explicit TNotedStream(bool* freed) : FFreed(freed) {}
    void Dispose() override
    {
        *FFreed = true;
        TMemoryStream::Dispose();
    }

private:
    bool* FFreed;
};

struct TSourceOn {
    TFakeLibraryGate Gate;
    TFakeClip Clip;
    TOwned<TWinVideoSource> Source;

    explicit TSourceOn(TFakeClip clip) : Clip(std::move(clip))
    {
        // The stream handed over below is empty: the picture data comes from the clip set here.
        // Gate and Clip are declared ahead of Source because the source uses both until it is
        // freed.
        FakeClipToOpen = &Clip;
        Source.reset(New<TWinVideoSource>(New<TMemoryStream>(), true, u"clip.avi"));
        FakeClipToOpen = nullptr;
    }
    ~TSourceOn() { Source.reset(); }
};

// A bitmap of 24-bit pixels in plain memory.
TOwned<TSysBitmap> Bitmap24(int32_t width, int32_t height)
{
    return TOwned<TSysBitmap>(CreateSysBitmap(width, height, FindPixelFormat("R8G8B8")));
}

TEST(WinVideoSource, GreyTableAndAspectClasses)
{
    // Luma 0 to 255 is squeezed into levels 16 to 235 and then packed as 5, 6 and 5 bits. For 128
    // the level is 16 + 109 = 125, which packs as 15, 31 and 15, or 31727.
    auto grey565 = [](int b) { return uint16_t(((b / 8) << 11) + ((b / 4) << 5) + (b / 8)); };
    EXPECT_EQ(GreyTo565[0], grey565(16)) << "level 16";
    EXPECT_EQ(GreyTo565[255], grey565(235)) << "level 235";
    EXPECT_EQ(GreyTo565[128], grey565(16 + 128 * 219 / 255));
    for (int y = 1; y < 256; ++y)
        EXPECT_GE(GreyTo565[size_t(y)], GreyTo565[size_t(y - 1)]) << y;

    struct Case {
        int32_t Sar;
        uint8_t Want;
    };
    // The class hangs on this one number: 16 gives 1 and 64 gives 2, while numbers outside both
    // groups, such as 0, 1 and 4, give 0.
    for (const Case& c : {Case{8, 1}, Case{10, 1}, Case{16, 1}, Case{59, 1}, Case{256, 1}, Case{32, 2}, Case{40, 2},
                          Case{64, 2}, Case{118, 2}, Case{1, 0}, Case{4, 0}, Case{0, 0}})
        EXPECT_EQ(AspectClassOf(c.Sar), c.Want) << c.Sar;

    TFakeClip wide = PlainFakeClip();
    wide.Record.SarNum = 64;
    wide.Record.SarDen = 45;
    EXPECT_EQ(TSourceOn(wide).Source->Info().AspectClass, AspectClass16x9) << "64:45";
    EXPECT_EQ(TSourceOn(PlainFakeClip()).Source->Info().AspectClass, AspectClassOther) << "square pixels";
}

TEST(WinVideoSource, OpensWithItsInformationAndTheBuffersItsFormatNeeds)
{
    TFakeClip mpeg = PlainFakeClip();
    mpeg.FormatName = "mpeg";
    mpeg.InterlacedFrames = {0};
    mpeg.TopFieldFirst = false;
    TSourceOn s(mpeg);
    ASSERT_TRUE(s.Source->HasMedia());
    const TFrameSourceInfo& info = s.Source->Info();
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25.0);
    EXPECT_EQ(info.FrameCount, 100);
    EXPECT_TRUE(info.Interlaced);
    EXPECT_TRUE(info.BottomFieldFirst);
    // Opening probed the clip for interlacing, yet no frame counts as delivered, and the probe's
    // buffer is not among those alive.
    EXPECT_EQ(s.Source->LastFrame(), -1);
    EXPECT_EQ(s.Clip.BuffersAlive, 1) << "planar YUV: the decode buffer alone";

    TFakeClip rgb = PlainFakeClip();
    rgb.Record.PixelFormat = FFMpegPixelRGB24;
    TSourceOn r(rgb);
    EXPECT_EQ(r.Clip.BuffersAlive, 2) << "a native buffer besides";
    // Still valid after the reset below, because that frees the source alone and r keeps its clip.
    TFakeClip* clip = &r.Clip;
    r.Source.reset();
    EXPECT_EQ(clip->BuffersAlive, 0);
    EXPECT_EQ(clip->Closed, 1);
}

TEST(WinVideoSource, AFrameIsDecodedOnceAndConvertedWhereItIsMissing)
{
    TSourceOn s(PlainFakeClip());
    auto frame = MakeFrame(64, 48);
    ASSERT_TRUE(s.Source->GetFrame(7, frame.Get()));
    const int32_t decodes = s.Clip.Decodes;
    // Luma is frame plus row, here 7 + 10 = 17, and the U plane holds the frame index. A wrong
    // frame or a shifted row would show up.
    EXPECT_EQ(frame->At(PlaneY, 3, 10), (7 + 10) & 255);
    EXPECT_EQ(frame->At(PlaneU, 3, 10), 7);
    EXPECT_EQ(frame->Commits(), 1);
    EXPECT_EQ(s.Source->LandedFrame(), 7);

    ASSERT_TRUE(s.Source->GetFrame(7, frame.Get()));
    EXPECT_EQ(s.Clip.Decodes, decodes) << "the same frame twice decodes once";
    EXPECT_EQ(frame->Commits(), 2);

    auto bitmap = Bitmap24(64, 48);
    ASSERT_TRUE(s.Source->GetFrame24(7, bitmap.get()));
    EXPECT_EQ(s.Clip.Decodes, decodes) << "no decode for the frame in the decode buffer";
    EXPECT_EQ(s.Clip.Converts, 1) << "but a conversion into the RGB buffer";
    // The bitmap carries the column in blue, the row in green and the frame in red.
    EXPECT_EQ(bitmap->ScanLine24(5)[9], (TFColor{.B = 9, .G = 5, .R = 7}));

    ASSERT_TRUE(s.Source->GetFrame(7, frame.Get()));
    EXPECT_EQ(s.Clip.Decodes, decodes);
    // The order is turned round for frame 8: the bitmap comes first, and the YUV request after it
    // still finds the decoded frame.
    ASSERT_TRUE(s.Source->GetFrame24(8, bitmap.get()));
    ASSERT_TRUE(s.Source->GetFrame(8, frame.Get()));
    EXPECT_EQ(s.Clip.Decodes, decodes + 1) << "frame 8 decoded once for both";
    EXPECT_EQ(frame->At(PlaneU, 0, 0), 8);
}

TEST(WinVideoSource, NativeRgbIsDecodedIntoItsOwnBufferAndConverted)
{
    TFakeClip rgb = PlainFakeClip();
    rgb.Record.PixelFormat = FFMpegPixelRGB24;
    TSourceOn s(rgb);
    auto bitmap = Bitmap24(64, 48);
    ASSERT_TRUE(s.Source->GetFrame24(3, bitmap.get()));
    EXPECT_EQ(s.Clip.Converts, 0) << "the native buffer is the RGB source";
    EXPECT_EQ(bitmap->ScanLine24(1)[2].R, 3);
    auto frame = MakeFrame(64, 48);
    ASSERT_TRUE(s.Source->GetFrame(3, frame.Get()));
    EXPECT_EQ(s.Clip.Converts, 1);
    EXPECT_EQ(frame->At(PlaneU, 1, 1), 3);
}

TEST(WinVideoSource, OddHeightGreyFramesAndLostPlanes)
{
    TFakeClip odd = PlainFakeClip();
    odd.Record.Height = 47;
    TSourceOn s(odd);
    auto frame = MakeFrame(64, 47);
    ASSERT_TRUE(s.Source->GetFrame(2, frame.Get()));
    // 47 rows are 23 pairs and one single row, so a copy that goes by row pairs alone would miss
    // row 46.
    EXPECT_EQ(frame->At(PlaneY, 0, 46), (2 + 46) & 255) << "the odd last luma row is copied";
    EXPECT_EQ(frame->At(PlaneY, 63, 45), (2 + 45) & 255);

    auto grey = MakeFrame(64, 47, true);
    ASSERT_TRUE(s.Source->GetFrame(2, grey.Get()));
    EXPECT_EQ(grey->GreyAt(5, 30), GreyTo565[(2 + 30) & 255]);
    EXPECT_EQ(grey->GreyAt(0, 46), GreyTo565[(2 + 46) & 255]);

    auto lost = MakeFrame(64, 47);
    // A plane that cannot be locked makes GetFrame fail. Nothing may be committed then, and no
    // plane may stay locked.
    lost->SetLost(true);
    EXPECT_FALSE(s.Source->GetFrame(3, lost.Get()));
    EXPECT_EQ(lost->Commits(), 0);
    EXPECT_EQ(lost->LockedPlanes(), 0);
}

TEST(WinVideoSource, AFrameThatCannotBeReachedIsLoggedAndFalse)
{
    TFakeClip shortClip = PlainFakeClip();
    shortClip.Frames = 10;  // the record says 100
    TSourceOn s(shortClip);
    auto frame = MakeFrame(64, 48);
    ASSERT_TRUE(s.Source->GetFrame(4, frame.Get()));
    TLogCapture log;
    shortClip.Land = nullptr;
    // The source plays its own copy of the clip, so the script is changed there. The record still
    // promises 100 frames, which puts 90 within the stated length although the data ends after 10;
    // the seek is what fails.
    s.Clip.Land = [](int32_t, int32_t) { return 10; };  // lands past the end
    EXPECT_FALSE(s.Source->GetFrame(90, frame.Get()));
    EXPECT_TRUE(log.Contains(GetFrameErrorText));
    EXPECT_EQ(s.Source->LastFrame(), 4) << "unchanged";
    auto bitmap = Bitmap24(64, 48);
    EXPECT_FALSE(s.Source->GetFrame24(95, bitmap.get()));
    EXPECT_TRUE(log.Contains(GetFrame24ErrorText));
}

TEST(WinVideoSource, ClipsWithoutUsableVideoAreDeclinedAndTheirStreamFreed)
{
    TFakeLibraryGate gate;
    struct Case {
        const char* What;
        void (*Change)(TFakeClip&);
    };
    const Case cases[] = {
        {"no video", [](TFakeClip& c) {
             c.Record.VideoStream = -1;
             c.Record.AudioStreamCount = 1;
         }},
        {"no duration", [](TFakeClip& c) { c.Record.Duration = 0; }},
        {"no frame rate", [](TFakeClip& c) { c.Record.RateNum = c.Record.AvgRateNum = 0; }},
        {"no size", [](TFakeClip& c) { c.Record.Width = 0; }},
        {"not opened", [](TFakeClip& c) { c.Opens = false; }},
    };
    for (const Case& c : cases) {
        TFakeClip clip = PlainFakeClip();
        c.Change(clip);
        FakeClipToOpen = &clip;
        bool freed = false;
        TLogCapture log;
        // Declining gives null and no exception, but the owned stream is used up all the same.
        // Opened and Closed must agree, so a clip that was opened before being declined is closed
        // again.
        EXPECT_EQ(OpenWinVideoSource(New<TNotedStream>(&freed), true, u"x.avi"), nullptr) << c.What;
        EXPECT_TRUE(freed) << c.What;
        EXPECT_EQ(clip.Opened, clip.Closed) << c.What;
        FakeClipToOpen = nullptr;
    }
    EXPECT_EQ(OpenWinVideoSource(nullptr, true, u"x.avi"), nullptr);

    FrameSourceOpener = nullptr;
    bool freed = false;
    EXPECT_EQ(OpenFrameSource(New<TNotedStream>(&freed), true, u"x.avi"), nullptr);
    EXPECT_TRUE(freed) << "no opener: an owned stream goes";
}

TEST(WinVideoSource, AMissingLibraryRaisesAndFreesTheOwnedStream)
{
    TFakeLibraryGate gate;
    gate.State.Loadable = false;
    bool freed = false;
    TLogCapture log;
    EXPECT_THROW(OpenWinVideoSource(New<TNotedStream>(&freed), true, u"x.avi"), EFFMpegDllError);
    EXPECT_TRUE(freed);
}

}  // namespace
