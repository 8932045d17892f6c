/*
 * Checks who answers for a sound: MPEG and wave files are read by the extractor itself, and what
 * it does not take is passed to GetExtMediaInfoProc. The fixture puts a probe in that global hook
 * and restores it afterwards, so the tests can see both the answer and whether the hook was asked.
 */
#include "KivLib/Music/MediaInfoExtractor3.h"

#include <gtest/gtest.h>

#include "support/SoundTestSupport.h"

namespace {

// Records what the hook was asked and answers as told.
struct THookProbe {
    static inline std::vector<std::u16string> Asked;
    static inline bool Answer = false;
    static bool Hook(TStream&, const std::u16string& extension, TMediaInfo& info)
    {
        Asked.push_back(extension);
        if (Answer)
            info.FileType = TMusicFileType::mftFFMpeg;
        return Answer;
    }
};

class MediaInfoExtractor : public testing::Test {
protected:
    void SetUp() override
    {
        FSaved = GetExtMediaInfoProc;
        GetExtMediaInfoProc = THookProbe::Hook;
        // The probe's fields are static and would carry over from the test before.
        THookProbe::Asked.clear();
        THookProbe::Answer = false;
    }
    void TearDown() override { GetExtMediaInfoProc = FSaved; }

    bool Get(const std::string& bytes, const std::u16string& extension, TMediaInfo& info)
    {
        auto s = ProbeWith(bytes);
        TMediaInfoExtractor extractor;
        return extractor.GetMediaInfo(*s, extension, info);
    }

    TGetExtMediaInfoProc FSaved = nullptr;
};

TEST_F(MediaInfoExtractor, MpegIsChosenByItsExtensionWithoutRegardToCaseButNeverWithASuffix)
{
    const std::string mp3 = TestSoundBytes("cbr128-44k.mp3");
    TMediaInfo info;
    for (const char16_t* ext : {u".mp3", u".MP3", u".Mp2", u".mp1"}) {
        info.DataOffset = 99;
        EXPECT_TRUE(Get(mp3, ext, info));
        EXPECT_EQ(info.FileType, TMusicFileType::mftMpeg);
    }
    EXPECT_TRUE(THookProbe::Asked.empty());
    EXPECT_FALSE(Get(mp3, u".mp3?1", info));
    EXPECT_FALSE(Get(mp3, u".mp4", info));
    // The hook gets the extension with its suffix, so it can still pick a stream by it.
    EXPECT_EQ(THookProbe::Asked, (std::vector<std::u16string>{u".mp3?1", u".mp4"}));
    // The loop above left mftMpeg in the record, which makes the clearing visible.
    EXPECT_EQ(info.FileType, TMusicFileType::mftNone) << "the record is zero-filled before the hook";
}

TEST_F(MediaInfoExtractor, WaveFilesTheReaderRefusesGoToTheHook)
{
    TMediaInfo info;
    // 800 bytes at 8000 one-byte frames a second last 100 ms.
    ASSERT_TRUE(Get(WaveFile(PcmFormat(1, 8000, 8), std::string(800, '\x80')), u".wav", info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftWav);
    EXPECT_EQ(info.Duration, 100u);
    THookProbe::Answer = true;
    ASSERT_TRUE(Get(TestSoundBytes("imaadpcm-22k-mono.wav"), u".wav", info));
    EXPECT_EQ(info.FileType, TMusicFileType::mftFFMpeg);
    // Without a hook, a refused file is simply not recognised.
    GetExtMediaInfoProc = nullptr;
    EXPECT_FALSE(Get(TestSoundBytes("imaadpcm-22k-mono.wav"), u".wav", info));
    EXPECT_FALSE(Get("RIFF", u".wav", info)) << "fewer than 8 bytes";
    EXPECT_FALSE(Get("abcdefgh", u".ogg", info));
}

}  // namespace
