/*
 * Checks the building blocks beneath the player: the callback table that lets a sound library read
 * a stream, the wrapper that opens and closes streams, the parsing of stream suffixes in names,
 * and the memory layout of the media information. The callbacks must turn errors into a logged
 * line and a result of -1, since no exception may pass through the library's frames. Some tests
 * replace a global, the log or the composite-name check, and put it back at their end.
 */
#include "KivLib/Music/MusicTypes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuLog.h"
#include "support/StreamTestSupport.h"

namespace {

// Keeps every line written to the global log while it is installed.
class TKeptLog : public TLog {
public:
    std::vector<std::u16string> Lines;
    void WriteLine(const std::u16string& text) override
    {
        // The log is global and can be written from several threads, so adding a line is guarded.
        // The tests read Lines without the lock, after the calls that write to it have returned.
        std::lock_guard<std::mutex> hold(FGuard);
        Lines.push_back(text);
    }

private:
    std::mutex FGuard;
};

TOwned<TProbeStream> BytesStream(size_t size)
{
    auto s = MakeOwned<TProbeStream>();
    s->SetSize(static_cast<int64_t>(size));
    // Puts the stream at a known place, since seeks with origin 1 and reads start from the current
    // position.
    s->SetPosition(0);
    return s;
}

TEST(StreamCallbacks, SeekCountsBackFromTheEndAndWidensThe32BitForms)
{
    auto stream = BytesStream(1000);
    struct Case {
        int64_t Offset;
        int32_t Origin;
        int64_t Expected;
    };
    // The cases share one stream and depend on their order: 10, then 5 further is 15, then 15 back
    // is 0. With origin 2 a positive offset counts backwards, unlike fseek, so 128 gives 1000 -
    // 128 = 872.
    const Case seeks64[] = {{128, 2, 872}, {10, 0, 10}, {5, 1, 15}, {-15, 1, 0}, {0, 2, 1000}};
    for (const Case& c : seeks64)
        EXPECT_EQ(StreamCallbacks.Seek64(stream.get(), c.Offset, c.Origin), c.Expected)
            << "offset " << c.Offset << " origin " << c.Origin;
    EXPECT_EQ(StreamCallbacks.Seek(stream.get(), 500, 0), 500);
    EXPECT_EQ(StreamCallbacks.Seek(stream.get(), -100, 1), 400) << "the 32-bit offset keeps its sign";
    EXPECT_EQ(StreamCallbacks.Tell(stream.get()), 400);
    EXPECT_EQ(StreamCallbacks.Tell64(stream.get()), 400);
    EXPECT_EQ(StreamCallbacks.Size(stream.get()), 1000);
    EXPECT_EQ(StreamCallbacks.Size64(stream.get()), 1000);

    std::vector<uint8_t> buffer(1000);
    // The seeks above left the stream at 400, so 600 of the 700 bytes asked for remain, and the
    // next read finds the end and gives 0.
    EXPECT_EQ(StreamCallbacks.Read(stream.get(), buffer.data(), 700), 600) << "a short read is no error";
    EXPECT_EQ(StreamCallbacks.Read64(stream.get(), buffer.data(), 10), 0);
}

TEST(StreamCallbacks, ContractBreachesAreLoggedAndAnsweredWithoutUnwindingIntoTheLibrary)
{
    auto* log = New<TKeptLog>();
    SetLog(log);
    // Ten bytes longer than the limit, so a request for one byte too many is refused because of
    // its size and not because the stream runs out.
    TSparseStream stream(StreamCallbackReadLimit + 10);
    std::vector<uint8_t> buffer(static_cast<size_t>(StreamCallbackReadLimit) + 1);
    EXPECT_EQ(StreamCallbacks.Read64(&stream, buffer.data(), StreamCallbackReadLimit), StreamCallbackReadLimit);
    // Rewound so that the position of 0 checked below proves that the refused read took nothing.
    stream.SetPosition(0);
    EXPECT_EQ(StreamCallbacks.Read64(&stream, buffer.data(), StreamCallbackReadLimit + 1), -1);
    EXPECT_EQ(stream.GetPosition(), 0) << "an oversized read is refused before reading";
    EXPECT_EQ(StreamCallbacks.Seek64(&stream, 0, 3), -1) << "an unknown origin";
    EXPECT_EQ(StreamCallbacks.Tell(nullptr), -1) << "no stream";
    // One line for each of the three breaches and none for the read of exactly the limit. ASSERT
    // is used because the lines are indexed next.
    ASSERT_EQ(log->Lines.size(), 3u);
    EXPECT_NE(log->Lines[0].find(u"Too many"), std::u16string::npos);
    EXPECT_NE(log->Lines[1].find(u"Assertion failure"), std::u16string::npos);
    SetLog(nullptr);
}

TEST(StreamWrapper, OpensThroughTheHandlerElseRefusesCompositeNamesElseOpensTheFile)
{
    struct TOpened {
        std::u16string Name;
        TStream* Closed = nullptr;
    } seen;
    TProbeStream given;
    // The lambdas capture nothing, so they convert to plain function pointers, and what they see
    // travels through the data pointer to seen.
    TStreamOpenHandler open{[](void* data, TCommonObject*, const std::u16string& name) -> TStream* {
                                static_cast<TOpened*>(data)->Name = name;
                                return nullptr;
                            },
                            &seen};
    // The handler's null is final: the wrapper hands it back and does not go on to try the name as
    // a file.
    EXPECT_EQ(StreamWrapper->OpenStream(nullptr, u"clip.mp3", open), nullptr);
    EXPECT_EQ(seen.Name, u"clip.mp3");

    TStreamCloseHandler close{[](void* data, TCommonObject*, TStream* s) { static_cast<TOpened*>(data)->Closed = s; },
                              &seen};
    // The stream lives on the stack, so with a close handler set the wrapper must only pass it on
    // and not free it.
    StreamWrapper->CloseStream(nullptr, &given, close);
    EXPECT_EQ(seen.Closed, &given) << "a set close handler takes the stream back";

    TIsCompositeNameProc old = IsCompositeNameProc;
    IsCompositeNameProc = [](const std::u16string& name) { return name.starts_with(u"composite:"); };
    EXPECT_EQ(StreamWrapper->OpenStream(nullptr, u"composite:x", {}), nullptr);
    // With no handler and a plain name the wrapper tries the file itself, and there a failure is
    // an exception, while a composite name is refused with null.
    EXPECT_THROW(StreamWrapper->OpenStream(nullptr, u"C:\\no such.wav", {}), EFileOpenError);
    IsCompositeNameProc = old;
}

TEST(SoundNames, TheStreamSuffixIsReadAfterTheLastQuestionMarkThatIsNotTheLastCharacter)
{
    struct Case {
        std::u16string Name;
        int32_t Suffix;
        std::u16string Cut;
    };
    // The number is read leniently: leading blanks are skipped, $ and 0x mean hexadecimal, reading
    // stops at the first foreign character, text without digits gives 0 and too large a value is
    // held at INT32_MAX. Cutting takes the last question mark even when it ends the name, so the
    // two functions can look at different ones.
    const Case cases[] = {
        {u"clip.avi?2", 2, u"clip.avi"},
        {u"clip.avi?", 0, u"clip.avi"},
        {u"clip.avi", 0, u"clip.avi"},
        {u"a?b?c", 0, u"a?b"},
        {u"a?b?12", 12, u"a?b"},
        {u"x? -3z", -3, u"x"},
        {u"x?$1f", 31, u"x"},
        {u"x?0x10", 16, u"x"},
        {u"x?7?", 7, u"x?7"},   // a last "?" is passed over for the suffix
        {u"x?99999999999", INT32_MAX, u"x"},
        {u"?", 0, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetStreamSuffix(c.Name), c.Suffix) << WideToUtf8(c.Name);
        EXPECT_EQ(CutStreamSuffix(c.Name), c.Cut) << WideToUtf8(c.Name);
    }
}

TEST(MediaInfo, FormatAndExtraFormOneWaveFormatWithThirtyTwoExtraBytes)
{
    EXPECT_EQ(offsetof(TMediaInfo, FileType), 24u);
    EXPECT_EQ(offsetof(TMediaInfo, Format), 25u);
    // The 18 bytes of the wave format follow the one-byte file type without padding, and 25 + 18 =
    // 43 puts the extra bytes directly behind it, where a wave format expects them.
    EXPECT_EQ(offsetof(TMediaInfo, Extra), 43u);
    const TWaveFormatEx& f = DefaultSoundFormat;
    EXPECT_EQ(std::vector<uint32_t>({f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.nAvgBytesPerSec, f.nBlockAlign,
                                     f.wBitsPerSample, f.cbSize}),
              std::vector<uint32_t>({1, 2, 44100, 176400, 4, 16, 0}));
    TMediaInfo info;
    // The flag is kept in the extra bytes, so setting it changes Extra[0]; it is read back with
    // its sign.
    info.SetIsVbr(-1);
    EXPECT_EQ(info.IsVbr(), -1);
    EXPECT_EQ(info.Extra[0], 0xFF);
    // Converting a double outside the target's range to an integer is undefined in C++, so the
    // value is limited first. Within the range it is rounded, not cut: 26121.7 gives 26122.
    EXPECT_EQ(ClampDuration(1e12), UINT32_MAX);
    EXPECT_EQ(ClampDuration(-5), 0u);
    EXPECT_EQ(ClampDuration(26121.7), 26122u);
}

}  // namespace
