/*
 * Checks that decoder libraries loaded into slots serve both the media-info query and the
 * converter made for a sound. A sound is built in memory from known PCM and read through a probe
 * stream; the extractor fills a TMediaInfo from it, which then opens the converter, and the
 * drained output is compared with the PCM. The slots outlive a single test, so a library has to be
 * loaded before a query, and the fixture empties the slots after each test.
 */
#include "KivLib/Music/DllDec.h"

#include <gtest/gtest.h>

#include "KivLib/Music/DllConverter.h"
#include "KivLib/Music/MediaInfoExtractor3.h"
#include "KivLib/Music/winWavConverters.h"
#include "support/SoundTestSupport.h"

namespace {

// The variants fail at different stages: NoSetPosition is refused at load, while ZeroHandle and
// RefuseInfo fill the slot and fail later, the first when the converter opens, the second when the
// media info is asked for.
const std::u16string Decoder = u"yal_test_decoder.dll";
const std::u16string NoSetPosition = u"yal_test_decoder_no_set_position.dll";
const std::u16string ZeroHandle = u"yal_test_decoder_zero_handle.dll";
const std::u16string RefuseInfo = u"yal_test_decoder_refuse_info.dll";

// A sound in the test decoder's own format: the PCM scrambled.
std::string TestFormatFile(const std::string& pcm, uint32_t rate, uint16_t channels)
{
    // The header takes 4 + 4 + 2 + 2 + 4 = 16 bytes, the DataOffset expected below. Its last field
    // counts frames: 88200 bytes of stereo give 88200 / 4 = 22050. channels must not be 0, as it
    // divides.
    std::string s = "YTDC" + Le32s(rate) + Le16(channels) + Le16(0) + Le32s(uint32_t(pcm.size() / (2 * channels)));
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        s += char(uint8_t(pcm[i]) ^ 0xA5);
        s += char(uint8_t(pcm[i + 1]) ^ 0x5A);
    }
    return s;
}

class DecoderLibraries : public testing::Test {
protected:
    void TearDown() override
    {
        // Runs even after a failed ASSERT has left the test body, so no library stays in a slot
        // for the next test.
        for (int i = 0; i < DecoderSlotCount; ++i)
            FreeDecoderDll(TDecoderSlot(i));
    }
};

TEST_F(DecoderLibraries, ALibraryIsKeptOnlyWithAllFiveEntryPointsAndLoadsOncePerSlot)
{
    EXPECT_FALSE(LoadOggDll(NoSetPosition));
    EXPECT_EQ(DecoderDll(TDecoderSlot::Ogg), nullptr);
    EXPECT_FALSE(LoadOggDll(u"no such decoder.dll"));
    EXPECT_EQ(DecoderDll(TDecoderSlot::Ogg), nullptr);

    ASSERT_TRUE(LoadOggDll(Decoder));
    TDllDec* first = DecoderDll(TDecoderSlot::Ogg);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Usable());
    EXPECT_TRUE(LoadOggDll(RefuseInfo)) << "a filled slot answers at once";
    EXPECT_EQ(DecoderDll(TDecoderSlot::Ogg), first);

    // The WMA slot needs the system's Windows Media libraries, which Wine has.
    ASSERT_TRUE(LoadWmaDll(Decoder));
    TDllDec* wma = DecoderDll(TDecoderSlot::Wma);
    EXPECT_TRUE(LoadWmaDll(Decoder));
    EXPECT_EQ(DecoderDll(TDecoderSlot::Wma), wma) << "loaded once";
    UnloadWmaDll();
    UnloadOggDll();
    EXPECT_EQ(DecoderDll(TDecoderSlot::Wma), nullptr);
    EXPECT_EQ(DecoderDll(TDecoderSlot::Ogg), nullptr);
}

TEST_F(DecoderLibraries, TheHookAsksTheLibraryOfTheExtensionsSlot)
{
    const std::string pcm = Sweep16(22050, 2, 22050);
    auto stream = ProbeWith(TestFormatFile(pcm, 22050, 2));
    TMediaInfoExtractor extractor;
    TMediaInfo info;
    EXPECT_FALSE(extractor.GetMediaInfo(*stream, u".ogg", info)) << "no library, no media library";
    ASSERT_TRUE(LoadOggDll(Decoder));
    for (const char16_t* ext : {u".ogg", u".OGG"}) {
        ASSERT_TRUE(extractor.GetMediaInfo(*stream, ext, info));
        EXPECT_EQ(info.FileType, TMusicFileType::mftOgg);
        EXPECT_EQ(info.Duration, 1000u);
        EXPECT_EQ(info.DataOffset, 16u);
        EXPECT_EQ(info.Format, PcmFormat(2, 22050, 16));
    }
    EXPECT_FALSE(extractor.GetMediaInfo(*stream, u".wma", info)) << "the WMA slot is empty";
    EXPECT_FALSE(extractor.GetMediaInfo(*stream, u".ogg?1", info)) << "a suffix is no extension of a slot";
    // A filled slot keeps its library, so RefuseInfo would not be loaded without this.
    UnloadOggDll();
    ASSERT_TRUE(LoadOggDll(RefuseInfo));
    EXPECT_FALSE(extractor.GetMediaInfo(*stream, u".ogg", info));
}

TEST_F(DecoderLibraries, TheConverterDecodesThroughTheCallbacksAndSeeksWhereTheLibrarySays)
{
    const std::string pcm = Sweep16(22050, 2, 30000);
    auto stream = ProbeWith(TestFormatFile(pcm, 22050, 2));
    ASSERT_TRUE(LoadOggDll(Decoder));
    TMediaInfo info;
    TMediaInfoExtractor extractor;
    ASSERT_TRUE(extractor.GetMediaInfo(*stream, u".ogg", info));

    TOwned<TWavConverter> c(CreateWavConverterProc(stream.get(), u"song.ogg", info));
    ASSERT_NE(dynamic_cast<TDllConverter*>(c.get()), nullptr);
    c->SetStream(stream.get());
    ASSERT_TRUE(c->Open(info));
    // The 120000 bytes of PCM are no multiple of 4096: 29 blocks hold 118784, and the 1216 bytes
    // left over share the last block with zeros.
    const std::string out = DrainConverter(*c, 4096);
    ASSERT_GE(out.size(), pcm.size());
    EXPECT_TRUE(out.substr(0, pcm.size()) == pcm);
    EXPECT_EQ(out.substr(pcm.size()), std::string(out.size() - pcm.size(), '\0'));

    // 1000 ms is frame 22050; the library goes back to its block at frame 21504.
    c->Seek(1000);
    ASSERT_TRUE(c->FillOutput(8192));
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(c->Output().GetData()), 8192) == pcm.substr(21504 * 4, 8192));
}

TEST_F(DecoderLibraries, NoDecoderNoLibraryNoConverter)
{
    const std::string file = TestFormatFile(Sweep16(8000, 1, 800), 8000, 1);
    auto stream = ProbeWith(file);
    TMediaInfo info;
    // Filled by hand, since with an empty slot the extractor has no library to ask.
    info.FileType = TMusicFileType::mftOgg;
    info.Format = PcmFormat(1, 8000, 16);
    EXPECT_EQ(CreateWavConverter(stream.get(), u"a.ogg", info), nullptr) << "the slot is empty";

    // A handle of 0 fails the open instead of playing silence as the sound.
    ASSERT_TRUE(LoadOggDll(ZeroHandle));
    TOwned<TWavConverter> c(CreateWavConverter(stream.get(), u"a.ogg", info));
    ASSERT_NE(c, nullptr);
    c->SetStream(stream.get());
    EXPECT_FALSE(c->Open(info));
    EXPECT_FALSE(c->FillOutput(1000));
}

}  // namespace
