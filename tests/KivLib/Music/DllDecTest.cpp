/*
 * Checks how decoder libraries are loaded into their slots, asked for media information by
 * extension, and matched with converters. The slot tests replace the module gate by static
 * functions, so no real library is touched: LoadDecoderDll goes through the fake Load and Symbol,
 * and GetExtMediaInfo then reaches the fake GetMediaInfo. Gate and slots are shared by the whole
 * process, so the fixture empties the slots and puts the gate back after each test. The factory
 * tests use no fixture and expect empty slots.
 */
#include "KivLib/Music/DllDec.h"

#include <gtest/gtest.h>

#include "KivLib/Music/AdpcmConverter.h"
#include "KivLib/Music/DllConverter.h"
#include "KivLib/Music/winMpegConverter.h"
#include "KivLib/Music/winWavConverters.h"
#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"

namespace {

// A module gate of the test: "fake.dll" is a library with the five entry
// points, "Wmasf.dll" loads, nothing else does.
struct TFakeLibraries {
    // Static, because the fake functions have no object to write to; SetUp has to reset both
    // records for each test.
    static inline std::vector<std::string> Loaded;
    static inline int Unloaded = 0;
    static uint8_t YAL_CDECL GetMediaInfo(void*, const TStreamCallbacks*, uint32_t* duration, uint32_t* value,
                                          TWaveFormatEx* format)
    {
        *duration = 1234;
        *value = 99;
        *format = PcmFormat(1, 8000, 16);
        // 1 reports success. The two numbers come back as the duration and the data offset of the
        // media information.
        return 1;
    }
    static uint32_t YAL_CDECL Create(void*, const TStreamCallbacks*, int32_t, void*, TDllWriteProc) { return 7; }
    static void YAL_CDECL Destroy(uint32_t) {}
    static int32_t YAL_CDECL Decode(uint32_t) { return 0; }
    static int32_t YAL_CDECL SetPosition(uint32_t, uint32_t*) { return 0; }
    static void* Load(const std::u16string& path)
    {
        std::string p(path.begin(), path.end());
        // Recorded before the decision, so refused paths show up in the list as well.
        Loaded.push_back(p);
        // The handle is a made-up address that only has to differ from null; the fakes never read
        // through it.
        return p == "fake.dll" || p == "Wmasf.dll" ? reinterpret_cast<void*>(0x10) : nullptr;
    }
    static void* Symbol(void*, const char* name)
    {
        const std::string n = name;
        if (n == DllGetMediaInfoName)
            return reinterpret_cast<void*>(GetMediaInfo);
        if (n == DllCreateDecoderName)
            return reinterpret_cast<void*>(Create);
        if (n == DllDestroyDecoderName)
            return reinterpret_cast<void*>(Destroy);
        if (n == DllDecodeName)
            return reinterpret_cast<void*>(Decode);
        if (n == DllSetPositionName)
            return reinterpret_cast<void*>(SetPosition);
        // Names other than the five entry points are reported as missing.
        return nullptr;
    }
    static void Unload(void*) { ++Unloaded; }
};

class DecoderSlots : public testing::Test {
protected:
    void SetUp() override
    {
        FSaved = ModuleGate();
        SetModuleGate({.Load = TFakeLibraries::Load,
                       .Symbol = TFakeLibraries::Symbol,
                       .Unload = TFakeLibraries::Unload,
                       .LoadSystem = TFakeLibraries::Load});
        TFakeLibraries::Loaded.clear();
        TFakeLibraries::Unloaded = 0;
    }
    void TearDown() override
    {
        // The slots are emptied while the fake gate is still set, so the made-up handles go to the
        // fake Unload and never to the real one.
        for (int i = 0; i < DecoderSlotCount; ++i)
            FreeDecoderDll(TDecoderSlot(i));
        SetModuleGate(FSaved);
    }
    TModuleGate FSaved{};
};

TEST_F(DecoderSlots, EachExtensionAsksTheLibraryOfItsSlotWithoutRegardToCase)
{
    struct Case {
        const char16_t* Extension;
        TDecoderSlot Slot;
        TMusicFileType Type;
    };
    const Case cases[] = {
        {u".ape", TDecoderSlot::Ape, TMusicFileType::mftApe}, {u".MAC", TDecoderSlot::Ape, TMusicFileType::mftApe},
        {u".Ogg", TDecoderSlot::Ogg, TMusicFileType::mftOgg}, {u".wma", TDecoderSlot::Wma, TMusicFileType::mftWma},
        {u".AAC", TDecoderSlot::Aac, TMusicFileType::mftAac},
    };
    // The content does not matter, since the fake GetMediaInfo ignores the stream callbacks.
    auto stream = ProbeWith("anything");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.Extension)));
        TMediaInfo info;
        EXPECT_FALSE(GetExtMediaInfo(*stream, c.Extension, info)) << "an empty slot";
        ASSERT_TRUE(LoadDecoderDll(u"fake.dll", c.Slot));
        ASSERT_TRUE(GetExtMediaInfo(*stream, c.Extension, info));
        EXPECT_EQ(info.FileType, c.Type);
        EXPECT_EQ(info.Duration, 1234u);
        EXPECT_EQ(info.DataOffset, 99u);
        EXPECT_EQ(info.DataSize, 0u);
        EXPECT_EQ(info.Format, PcmFormat(1, 8000, 16));
        // The factory gives a library converter on that slot's library.
        TOwned<TWavConverter> c2(CreateWavConverter(stream.get(), u"x", info));
        EXPECT_NE(dynamic_cast<TDllConverter*>(c2.get()), nullptr);
        // The next case may use the same slot, as .ape and .MAC do, and expects to find it empty.
        FreeDecoderDll(c.Slot);
    }
    TMediaInfo info;
    ASSERT_TRUE(LoadDecoderDll(u"fake.dll", TDecoderSlot::Ogg));
    // The slot is filled here, so these refusals come from the extension alone: it must match as a
    // whole, and a stream suffix such as ?2 is not cut off.
    EXPECT_FALSE(GetExtMediaInfo(*stream, u".oga", info));
    EXPECT_FALSE(GetExtMediaInfo(*stream, u".ogg?2", info));
}

TEST_F(DecoderSlots, TheWmaSlotNeedsBothWindowsMediaLibrariesAndNothingLoadsWithoutAGate)
{
    // The fake gate loads Wmasf.dll but not WmvCore.dll, so the attempt ends before fake.dll is
    // even asked for.
    EXPECT_FALSE(LoadWmaDll(u"fake.dll"));
    EXPECT_EQ(DecoderDll(TDecoderSlot::Wma), nullptr);
    EXPECT_EQ(TFakeLibraries::Loaded, (std::vector<std::string>{"Wmasf.dll", "WmvCore.dll"}));
    EXPECT_EQ(TFakeLibraries::Unloaded, 1) << "the first one is freed again at once";

    // An empty gate has no load function, which must count as a failed load. TearDown puts the
    // saved gate back.
    SetModuleGate({});
    EXPECT_FALSE(LoadOggDll(u"fake.dll"));
    EXPECT_EQ(DecoderDll(TDecoderSlot::Ogg), nullptr);
}

TEST(ConverterFactory, PicksTheConverterByTheMediaKind)
{
    TMediaInfo info;
    info.FileType = TMusicFileType::mftWav;
    TOwned<TWavConverter> wav(CreateWavConverterProc(nullptr, u"a.wav", info));
    ASSERT_NE(wav, nullptr);
    // The exact type is compared because the other converters derive from TWavConverter and would
    // pass a dynamic_cast.
    EXPECT_EQ(typeid(*wav), typeid(TWavConverter));
    info.FileType = TMusicFileType::mftAdpcm;
    TOwned<TWavConverter> adpcm(CreateWavConverter(nullptr, u"a.wav", info));
    EXPECT_NE(dynamic_cast<TAdpcmConverter*>(adpcm.get()), nullptr);
    info.FileType = TMusicFileType::mftMpeg;
    TOwned<TWavConverter> mpeg(CreateWavConverter(nullptr, u"a.mp3", info));
    EXPECT_NE(dynamic_cast<TMpegConverter*>(mpeg.get()), nullptr);
    for (TMusicFileType library : {TMusicFileType::mftWma, TMusicFileType::mftOgg, TMusicFileType::mftApe,
                                   TMusicFileType::mftAac, TMusicFileType::mftFFMpeg}) {
        info.FileType = library;
        // Null means the kind is known but its library is not there; the kinds below throw
        // instead, so callers have to be ready for both.
        EXPECT_EQ(CreateWavConverter(nullptr, u"a", info), nullptr) << "no library, no converter";
    }
    for (TMusicFileType other : {TMusicFileType::mftNone, TMusicFileType::mftComposite}) {
        info.FileType = other;
        TDebugOutCapture debug;
        EXPECT_THROW(CreateWavConverter(nullptr, u"a", info), EAbort);
    }
}

}  // namespace
