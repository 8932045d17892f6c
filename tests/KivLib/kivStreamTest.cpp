/*
 * Fixes the behaviour of the stream classes: the abstract base, typed values, texts, and the
 * memory and string streams. Most tests fill a probe stream, act on it and compare its content,
 * position, and the recorded sizes of its reads and writes. Budgets on the probe make a read or
 * write come back short, and a flag hides its size, which leads copies down another path. Reads,
 * writes and copies start at the current position, so tests set it before they use a stream again.
 * Errors are compared as text made of the class name and the message.
 */
#include "KivLib/kivStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/StreamTestSupport.h"

namespace {

// The library's stream errors carry a message built from the class name, so the name appears twice
// in the expected text.
const std::string ReadErrorText = "EStreamReadError: Tarvel Exception: \"EStreamReadError\"";
const std::string WriteErrorText = "EStreamWriteError: Tarvel Exception: \"EStreamWriteError\"";

// ---- the abstract stream ---------------------------------------------------------------

TEST(Stream, OperationsWithoutImplementationRaiseAbstractError)
{
    auto s = MakeOwned<TStream>();
    uint8_t b[4];
    const std::string abstract = "EAbstractError: Abstract Error";
    EXPECT_EQ(Raised([&] { s->GetPosition(); }), abstract);
    // Even harmless arguments such as position 0 or size 0 must raise; the base class has no
    // default behaviour for these calls.
    EXPECT_EQ(Raised([&] { s->SetPosition(0); }), abstract);
    EXPECT_EQ(Raised([&] { s->GetSize(); }), abstract);
    EXPECT_EQ(Raised([&] { s->SetSize(0); }), abstract);
    EXPECT_EQ(Raised([&] { s->Read(b, 4, 0); }), abstract);
    EXPECT_EQ(Raised([&] { s->Write(b, 4, 0); }), abstract);
}

TEST(Stream, ExceptionsAreLibraryExceptionsNamingTheirClass)
{
    EXPECT_EQ(Raised([] { throw EStreamError(); }), "EStreamError: Tarvel Exception: \"EStreamError\"");
    EXPECT_EQ(Raised([] { throw EStreamSeekError(); }), "EStreamSeekError: Tarvel Exception: \"EStreamSeekError\"");
    try {
        throw EStreamWriteError();
    } catch (const EStreamError& e) {
        // Catching by the base class proves the first link of the hierarchy, and the cast proves
        // that the object is also a library exception.
        EXPECT_NE(dynamic_cast<const TCommonException*>(&e), nullptr);
    }
    try {
        throw EStreamReadError();
    } catch (const EStreamError&) {
        SUCCEED();
    }
}

// ---- typed reads and writes ----------------------------------------------------------------

TEST(Stream, TypedWritesAreLittleEndianAndReadBack)
{
    auto s = MakeOwned<TProbeStream>();
    s->WriteByte(0xAB);
    s->WriteWord(0x1234);
    s->WriteInteger(-2);
    s->WriteSingle(1.0f);
    // The length 11 is needed because the text holds zero bytes. In order: AB, then 34 12 for the
    // word, FE FF FF FF for -2, and 00 00 80 3F for 1.0.
    EXPECT_EQ(s->Content(), std::string("\xAB\x34\x12\xFE\xFF\xFF\xFF\x00\x00\x80\x3F", 11));

    s->SetPosition(0);
    EXPECT_EQ(s->ReadByte(), 0xAB);
    EXPECT_EQ(s->ReadWord(), 0x1234);
    EXPECT_EQ(s->ReadInteger(), -2);
    EXPECT_EQ(s->ReadSingle(), 1.0f);

    // Position 3 follows the byte and the word, so the four bytes of -2 are read again, this time
    // as an unsigned value.
    s->SetPosition(3);
    EXPECT_EQ(s->ReadCardinal(), 0xFFFFFFFEu);
    auto wide = ProbeWith(std::string("\x01\x02\x03\x04\x05\x06\x07\x88", 8));
    // The last byte, 0x88, is the highest one and sets the sign bit, so the expected value is
    // negative.
    EXPECT_EQ(wide->ReadInt64(), static_cast<int64_t>(0x8807060504030201ull));
}

TEST(Stream, ShortTypedReadRaisesReadErrorAndConsumesWhatCame)
{
    struct TCase {
        const char* Name;
        int Width;
        std::function<void(TStream&)> Read;
    };
    const TCase cases[] = {
        {"ReadByte", 1, [](TStream& s) { s.ReadByte(); }},
        {"ReadWord", 2, [](TStream& s) { s.ReadWord(); }},
        {"ReadCardinal", 4, [](TStream& s) { s.ReadCardinal(); }},
        {"ReadInteger", 4, [](TStream& s) { s.ReadInteger(); }},
        {"ReadInt64", 8, [](TStream& s) { s.ReadInt64(); }},
        {"ReadSingle", 4, [](TStream& s) { s.ReadSingle(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Ten bytes, positioned so that one byte less than the width is left.
        auto s = ProbeWith(std::string(10, 'x'));
        // For ReadInt64 this is 10 - 7 = 3, which leaves 7 of 8 bytes; for ReadByte it is 10,
        // which leaves none.
        s->SetPosition(10 - (c.Width - 1));
        EXPECT_EQ(Raised([&] { c.Read(*s); }), ReadErrorText);
        // The failed read does not go back: the bytes that were there count as read.
        EXPECT_EQ(s->GetPosition(), 10);
    }
}

TEST(Stream, ShortTypedWriteRaisesWriteError)
{
    struct TCase {
        const char* Name;
        int Width;
        std::function<void(TStream&)> Write;
    };
    const TCase cases[] = {
        {"WriteByte", 1, [](TStream& s) { s.WriteByte(1); }},
        {"WriteWord", 2, [](TStream& s) { s.WriteWord(1); }},
        {"WriteInteger", 4, [](TStream& s) { s.WriteInteger(1); }},
        {"WriteSingle", 4, [](TStream& s) { s.WriteSingle(1); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto s = MakeOwned<TProbeStream>();
        // One byte less than the value needs is let through, and that part stays in the stream
        // after the error.
        s->WriteBudget = c.Width - 1;
        EXPECT_EQ(Raised([&] { c.Write(*s); }), WriteErrorText);
        EXPECT_EQ(s->GetSize(), c.Width - 1);
    }
}

// ---- texts ---------------------------------------------------------------------------------

TEST(Stream, WideTextIsWrittenLowByteFirst)
{
    auto s = MakeOwned<TProbeStream>();
    s->WriteWideString(u"AB");
    s->WriteWideString(u"\u20AC");
    // The euro sign is U+20AC, so its low byte AC comes before 20. No length or closing zero is
    // written around the texts.
    EXPECT_EQ(s->Content(), std::string("A\0B\0\xAC\x20", 6));
}

TEST(Stream, EmptyTextWritesNothing)
{
    auto s = MakeOwned<TProbeStream>();
    s->WriteAnsiString("");
    s->WriteWideString(u"");
    EXPECT_EQ(s->GetSize(), 0);
    // An empty text must not even cause a write of zero bytes.
    EXPECT_TRUE(s->Writes.empty());
}

TEST(Stream, TextsAreWrittenInPiecesOf1024Bytes)
{
    auto ansi = MakeOwned<TProbeStream>();
    std::string text = CountingBytes(2500);
    ansi->WriteAnsiString(text);
    EXPECT_EQ(ansi->Writes, (std::vector<int32_t>{1024, 1024, 452}));
    EXPECT_EQ(ansi->Content(), text);

    auto wide = MakeOwned<TProbeStream>();
    wide->WriteWideString(std::u16string(600, u'w'));
    // Pieces are measured in bytes, not characters: 600 characters are 1200 bytes, split into 1024
    // and 176.
    EXPECT_EQ(wide->Writes, (std::vector<int32_t>{1024, 176}));
    EXPECT_EQ(wide->GetSize(), 1200);
}

TEST(Stream, TextWriteThatComesBackShortRaisesWriteError)
{
    // The budgets end before the first piece, inside it, exactly at its end, one byte before the
    // end of the second, and one byte before the end of the text. With 1024 the first piece
    // succeeds whole, so the error has to come from the next one.
    for (int64_t budget : {0, 1000, 1024, 2047, 2499}) {
        SCOPED_TRACE(budget);
        auto s = MakeOwned<TProbeStream>();
        s->WriteBudget = budget;
        EXPECT_EQ(Raised([&] { s->WriteAnsiString(std::string(2500, 'a')); }), WriteErrorText);
    }
    auto wide = MakeOwned<TProbeStream>();
    // Two wide characters need four bytes, so a budget of three breaks off in the middle of the
    // second.
    wide->WriteBudget = 3;
    EXPECT_EQ(Raised([&] { wide->WriteWideString(u"ab"); }), WriteErrorText);
}

TEST(Stream, TextWritesTakeTheirRangeCutToTheText)
{
    auto s = MakeOwned<TProbeStream>();
    // The arguments are a start counted from 1 and a count. These calls add "bcd", then "ef" with
    // the count cut to the text, then "a" since start 0 works like 1, then nothing for a start
    // past the end, and last "z" as two bytes.
    s->WriteAnsiChars("abcdef", 2, 3);
    s->WriteAnsiChars("abcdef", 5, 100);
    s->WriteAnsiChars("abcdef", 0, 1);
    s->WriteAnsiChars("abcdef", 7, 1);
    s->WriteWideChars(u"xyz", 3, 5);
    EXPECT_EQ(s->Content(), std::string("bcdefaz\0", 8));
}

TEST(Stream, TextReadsFillTheExistingTextWithoutLengtheningIt)
{
    auto s = ProbeWith(std::string("h\0i\0!\0", 6));
    std::u16string wide(u"....");
    // Here too start 0 means the first character. The return value counts characters, not bytes.
    EXPECT_EQ(s->ReadWideChars(wide, 0, 2), 2);
    EXPECT_EQ(wide, u"hi..");
    s->SetPosition(0);
    // From character 4 there is room for one, so the text keeps its length of four and gets a
    // single "h".
    EXPECT_EQ(s->ReadWideChars(wide, 4, 10), 1);
    EXPECT_EQ(wide, u"hi.h");

    auto a = ProbeWith("ABCDE");
    std::string ansi("xyz");
    EXPECT_EQ(a->ReadAnsiChars(ansi, 2, 10), 2);
    EXPECT_EQ(ansi, "xAB");
    // Only the two bytes that fit were taken; the rest of the source can still be read.
    EXPECT_EQ(a->GetPosition(), 2);
}

TEST(Stream, TextReadsComeInPiecesAndStopAtTheEnd)
{
    auto s = ProbeWith(CountingBytes(3000));
    std::string ansi(5000, '.');
    EXPECT_EQ(s->ReadAnsiChars(ansi, 1, 5000), 3000);
    // The probe records the sizes asked for. The second request of 2048 gets only 952 bytes, and
    // that short answer ends the loop.
    EXPECT_EQ(s->Reads, (std::vector<int32_t>{2048, 2048}));
    EXPECT_EQ(ansi.substr(0, 3000), CountingBytes(3000));
    EXPECT_EQ(ansi.substr(3000), std::string(2000, '.'));

    // An odd byte at the end makes no character.
    auto w = ProbeWith(std::string(1500, 'a') + "b");
    std::u16string wide(1000, u'.');
    EXPECT_EQ(w->ReadWideChars(wide, 1, 1000), 750);
    // The first 1024 bytes give 512 characters, so 488 more are wanted, which is 976 bytes. The
    // source has 477 left: 238 characters and one odd byte, 750 characters in sum.
    EXPECT_EQ(w->Reads, (std::vector<int32_t>{1024, 976}));
    // Two source bytes make one character, low byte first; here both are the same letter.
    EXPECT_EQ(wide[749], u'a' | (u'a' << 8));
    EXPECT_EQ(wide[750], u'.');
}

// ---- the memory stream ---------------------------------------------------------------------

TEST(MemoryStream, NewStreamIsEmpty)
{
    auto s = MakeOwned<TProbeStream>();
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Capacity(), 0);
}

TEST(MemoryStream, CapacityGrowsInItsSteps)
{
    struct TCase {
        int32_t Written;
        int32_t Capacity;
    };
    // The table fits steps of 16 up to 48, steps of 64 up to 304 (48, 112, 176, 240, 304), and
    // doubling from there. One large write and many single bytes must end at the same capacity.
    const TCase cases[] = {{1, 16}, {16, 16}, {17, 32}, {33, 48}, {49, 112}, {257, 304}, {305, 608}, {609, 1216}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        auto whole = MakeOwned<TProbeStream>();
        whole->WriteAnsiString(std::string(c.Written, 'a'));
        EXPECT_EQ(whole->Capacity(), c.Capacity);
        auto byBytes = MakeOwned<TProbeStream>();
        for (int32_t i = 0; i < c.Written; ++i)
            byBytes->WriteByte(1);
        EXPECT_EQ(byBytes->Capacity(), c.Capacity);
        EXPECT_EQ(byBytes->GetSize(), c.Written);
    }
}

TEST(MemoryStream, PositionIsCutToTheContent)
{
    auto s = ProbeWith("0123456789");
    for (int64_t p : {int64_t{-5}, INT64_MIN, int64_t{-(1ll << 40)}}) {
        s->SetPosition(p);
        EXPECT_EQ(s->GetPosition(), 0) << p;
    }
    // Cut to 32 bits, 2^32 would become 0 and 2^32 + 3 would become 3, both valid positions; the
    // clamp to 10 shows that the comparison is made in 64 bits.
    for (int64_t p : {int64_t{20}, int64_t{1ll << 32}, int64_t{(1ll << 32) + 3}, INT64_MAX}) {
        s->SetPosition(p);
        EXPECT_EQ(s->GetPosition(), 10) << p;
    }
}

TEST(MemoryStream, SetSizeZeroFreesTheData)
{
    auto s = ProbeWith("0123456789");
    s->SetPosition(4);
    s->SetSize(0);
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Capacity(), 0);
}

TEST(MemoryStream, SetSizeGrowsToExactlyThatWithZeros)
{
    auto s = ProbeWith("abc");
    s->SetSize(100);
    // An explicit size is taken as it is, without the growth steps that writes go through.
    EXPECT_EQ(s->Capacity(), 100);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->Content(), "abc" + std::string(97, '\0'));
}

TEST(MemoryStream, ShrinkingCutsThePositionAndRegrowingGivesZeros)
{
    auto s = ProbeWith("abcdefgh");
    s->SetPosition(7);
    s->SetSize(3);
    EXPECT_EQ(s->GetPosition(), 3);
    // Shrinking keeps the memory, so the old bytes may still lie behind the new end. Growing to 6
    // must clear them, or "def" would come back.
    EXPECT_EQ(s->Capacity(), 16);
    s->SetSize(6);
    EXPECT_EQ(s->Content(), std::string("abc\0\0\0", 6));
}

TEST(MemoryStream, SizeBeyondTheLimitIsRefusedAndChangesNothing)
{
    auto s = ProbeWith("abc");
    // 2^33 would wrap to 0 in 32 bits and empty the stream.
    for (int64_t n : {int64_t{MaxMemoryStreamSize} + 1, int64_t{1ll << 33}, INT64_MAX}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Raised([&] { s->SetSize(n); }), "EStreamError: Tarvel Exception: \"EStreamError\"");
        EXPECT_EQ(s->Content(), "abc");
        // EnsureSize reports the refusal through its result where SetSize raises.
        EXPECT_FALSE(s->EnsureSize(n));
    }
    // EnsureSize never shrinks: asking for 2 keeps the size at 3, while asking for 10 extends the
    // content within the 16 bytes already held.
    EXPECT_TRUE(s->EnsureSize(2));
    EXPECT_EQ(s->GetSize(), 3);
    EXPECT_TRUE(s->EnsureSize(10));
    EXPECT_EQ(s->GetSize(), 10);
    EXPECT_EQ(s->Capacity(), 16);
}

TEST(MemoryStream, WriteTheStreamCannotTakeReturnsZeroAndChangesNothing)
{
    auto s = ProbeWith("abc");
    s->SetPosition(3);
    // A caller's buffer claiming the largest count: the end lies past the
    // limit, so nothing is touched.
    std::vector<uint8_t> small(8, 'z');
    EXPECT_EQ(s->Write(std::span<const uint8_t>(small.data(), SIZE_MAX / 2), INT32_MAX, 0), 0);
    EXPECT_EQ(s->Content(), "abc");
    EXPECT_EQ(s->GetPosition(), 3);
}

TEST(MemoryStream, WriteOutsideTheBufferReturnsZero)
{
    auto s = MakeOwned<TProbeStream>();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Count and offset must fit the buffer together: 3 bytes from offset 2 would end at 5 of 4.
    // The write is refused whole and not cut, and a negative offset or count gets the same answer.
    EXPECT_EQ(s->Write(bytes, 3, 2), 0);
    EXPECT_EQ(s->Write(bytes, 2, -1), 0);
    EXPECT_EQ(s->Write(bytes, -1, 0), 0);
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->Write(bytes, 2, 2), 2);
    EXPECT_EQ(s->Content(), "\x03\x04");
}

TEST(MemoryStream, WriteInsideOverwritesAndPastTheEndExtends)
{
    auto s = ProbeWith("abcdef");
    // From position 4 the three bytes replace "ef" and add one, so the size grows from 6 to 7.
    s->SetPosition(4);
    s->WriteAnsiString("XYZ");
    EXPECT_EQ(s->Content(), "abcdXYZ");
    EXPECT_EQ(s->GetPosition(), 7);
    s->SetPosition(1);
    s->WriteAnsiString("1");
    EXPECT_EQ(s->Content(), "a1cdXYZ");
    EXPECT_EQ(s->GetSize(), 7);
}

TEST(MemoryStream, ReadNeverPassesTheBufferNorTheContent)
{
    auto s = ProbeWith("abcdef");
    std::vector<uint8_t> buffer(4, '.');
    // Unlike a write, a read is cut to the room: offset 1 in a buffer of 4 leaves 3 bytes. An
    // offset at the buffer's end, a negative offset or a negative count reads nothing and keeps
    // the position.
    EXPECT_EQ(s->Read(buffer, 10, 1), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ".abc");
    EXPECT_EQ(s->Read(buffer, 10, 4), 0);
    EXPECT_EQ(s->Read(buffer, 10, -1), 0);
    EXPECT_EQ(s->Read(buffer, -3, 0), 0);
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_EQ(s->Read(buffer, 10, 0), 3);
    EXPECT_EQ(s->Read(buffer, 10, 0), 0);
    // The "c" is left from the first read, since the second one filled three bytes only.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "defc");
}

TEST(MemoryStream, CopyFromSourceOfKnownSizeReadsOnceAndCutsTheCount)
{
    auto source = ProbeWith("0123456789");
    source->SetPosition(4);
    auto dest = ProbeWith("ab");
    dest->SetPosition(1);
    // The source has 10 - 4 = 6 bytes left, so the count of 100 is cut to 6 before the single
    // read.
    EXPECT_EQ(dest->CopyFrom(*source, 100), 6);
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{6}));
    EXPECT_EQ(dest->Content(), "a456789");
    EXPECT_EQ(dest->GetPosition(), 7);
    // A source at its end gives 0 and no error.
    EXPECT_EQ(dest->CopyFrom(*source, 100), 0);
    source->SetPosition(0);
    EXPECT_EQ(dest->CopyFrom(*source, 2), 2);
    EXPECT_EQ(dest->Content(), "a45678901");
}

TEST(MemoryStream, CopyFromSourceThatFallsShortRaisesAndKeepsWhatCame)
{
    auto source = ProbeWith("0123456789");
    // The source still reports ten bytes but hands out four, so the promised count cannot be met
    // and the copy raises.
    source->ReadBudget = 4;
    auto dest = ProbeWith("ab");
    dest->SetPosition(2);
    EXPECT_EQ(Raised([&] { dest->CopyFrom(*source, 10); }), ReadErrorText);
    EXPECT_EQ(dest->Content(), "ab0123");
    EXPECT_EQ(dest->GetPosition(), 6);
}

TEST(MemoryStream, CopyFromSourceOfUnknownSizeCopiesInChunks)
{
    auto source = ProbeWith(CountingBytes(70000));
    source->UnknownSize = true;
    auto dest = MakeOwned<TProbeStream>();
    EXPECT_EQ(dest->CopyFrom(*source, 1ll << 40), 70000);
    // Without a known size the copy reads full chunks until one comes back empty. The third read
    // delivers 4464 bytes, and a fourth is needed to see the end; the huge count alone causes no
    // error.
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{32768, 32768, 32768, 32768}));
    EXPECT_EQ(dest->Writes, (std::vector<int32_t>{32768, 32768, 4464}));
    EXPECT_EQ(dest->Content(), CountingBytes(70000));

    source->SetPosition(0);
    auto shortDest = MakeOwned<TProbeStream>();
    // The first chunk of 32768 fits, and the second is cut after 7232 bytes. What was written
    // stays.
    shortDest->WriteBudget = 40000;
    EXPECT_EQ(Raised([&] { shortDest->CopyFrom(*source, 70000); }), WriteErrorText);
    EXPECT_EQ(shortDest->GetSize(), 40000);
}

TEST(MemoryStream, CopyFrom64BitSourcesNeverWrapsTheCount)
{
    // A source beyond 4 GiB positioned 10 bytes before its end.
    auto huge = MakeOwned<TSparseStream>((5ll << 30) + 7);
    huge->SetPosition((5ll << 30) - 3);
    auto dest = MakeOwned<TProbeStream>();
    EXPECT_EQ(dest->CopyFrom(*huge, CopyEverything), 10);
    EXPECT_EQ(dest->GetSize(), 10);

    // The whole of it cannot be taken: refused before anything is read.
    huge->SetPosition(0);
    // As a 32-bit number this count would be 0 and the copy would look like a success with nothing
    // to do.
    EXPECT_EQ(Raised([&] { dest->CopyFrom(*huge, 1ll << 32); }), WriteErrorText);
    EXPECT_EQ(huge->GetPosition(), 0);
    EXPECT_EQ(dest->GetSize(), 10);
}

TEST(MemoryStream, LoadFromStreamCopiesAllAndLeavesTheSourcePosition)
{
    // A hidden size takes the chunked path and a known size the single read; the outcome must be
    // the same.
    for (bool unknownSize : {false, true}) {
        SCOPED_TRACE(unknownSize);
        auto source = ProbeWith("0123456789");
        source->UnknownSize = unknownSize;
        source->SetPosition(6);
        // The old text is longer than the new one, so leftovers would show up in the content.
        auto dest = ProbeWith("old content that goes");
        dest->SetPosition(5);
        dest->LoadFromStream(*source);
        EXPECT_EQ(dest->Content(), "0123456789");
        EXPECT_EQ(dest->GetPosition(), 0);
        EXPECT_EQ(source->GetPosition(), 6);
    }
}

TEST(MemoryStream, IncompleteLoadRaisesAndStillRestoresPositions)
{
    // Into a memory stream the single read falls short.
    auto source = ProbeWith("0123456789");
    source->SetPosition(3);
    source->ReadBudget = 5;
    auto dest = MakeOwned<TProbeStream>();
    EXPECT_EQ(Raised([&] { dest->LoadFromStream(*source); }), ReadErrorText);
    EXPECT_EQ(source->GetPosition(), 3);
    EXPECT_EQ(dest->GetPosition(), 0);

    // Through the general copy a source that ends early gives EStreamError.
    class TEarlyEnd : public TProbeStream {
    public:
        // Going back to the base class copy skips the memory stream's own version, which raises a
        // read error itself. LoadFromStream then has to notice the missing bytes.
        int64_t CopyFrom(TStream& source, int64_t count) override { return TStream::CopyFrom(source, count); }
    };
    // Budget and position are set again so that the second load starts under the same conditions
    // as the first.
    source->ReadBudget = 5;
    source->SetPosition(3);
    TOwned<TEarlyEnd> general(New<TEarlyEnd>());
    EXPECT_EQ(Raised([&] { general->LoadFromStream(*source); }), "EStreamError: Tarvel Exception: \"EStreamError\"");
    EXPECT_EQ(source->GetPosition(), 3);
    EXPECT_EQ(general->GetPosition(), 0);
}

// ---- the string stream -----------------------------------------------------------------------

TEST(StringStream, StartsWithItsTextAndReadsItBack)
{
    auto s = MakeOwned<TStringStream>("abc");
    EXPECT_EQ(s->GetSize(), 3);
    EXPECT_EQ(s->GetPosition(), 0);
    std::vector<uint8_t> buffer(5, '.');
    // The answer is the number of bytes present, and the rest of the buffer is not touched.
    EXPECT_EQ(s->ReadBuf(buffer, 5), 3);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abc..");
}

TEST(StringStream, BehavesLikeTheMemoryStream)
{
    auto s = MakeOwned<TStringStream>("abc");
    s->SetPosition(-5);
    EXPECT_EQ(s->GetPosition(), 0);
    s->SetPosition(1ll << 40);
    EXPECT_EQ(s->GetPosition(), 3);
    // The word is appended at position 3, so the size becomes 3 + 2 + 300 = 305.
    s->WriteWord(0x4544);
    s->WriteAnsiString(std::string(300, 'f'));
    EXPECT_EQ(s->GetSize(), 305);
    s->SetPosition(3);
    EXPECT_EQ(s->ReadWord(), 0x4544);
    // After cutting to 2 and growing to 4 the former third letter must not reappear; zeros take
    // its place.
    s->SetSize(2);
    s->SetSize(4);
    s->SetPosition(0);
    EXPECT_EQ(ReadAll(*s), std::string("ab\0\0", 4));
    EXPECT_EQ(Raised([&] { s->SetSize(1ll << 33); }), "EStreamError: Tarvel Exception: \"EStreamError\"");
    s->Clear();
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->GetPosition(), 0);
}

TEST(StringStream, CopyFromFillsTheTextThroughAnsiReads)
{
    auto source = ProbeWith(CountingBytes(5000));
    source->SetPosition(100);
    auto s = MakeOwned<TStringStream>("xy");
    s->SetPosition(1);
    EXPECT_EQ(s->CopyFrom(*source, 10000), 4900);
    // The count is first cut to the 4900 bytes left, then read in text pieces: 2048, 2048 and 804.
    // The memory stream would ask for the whole amount at once.
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{2048, 2048, 804}));
    s->SetPosition(0);
    EXPECT_EQ(ReadAll(*s), "x" + CountingBytes(5000).substr(100));

    source->SetPosition(0);
    source->ReadBudget = 10;
    auto shortCopy = MakeOwned<TStringStream>();
    EXPECT_EQ(Raised([&] { shortCopy->CopyFrom(*source, 20); }), ReadErrorText);
    EXPECT_EQ(shortCopy->GetSize(), 10);
}

TEST(StringStream, LoadsFromAndIntoMemoryStreams)
{
    auto memory = ProbeWith("some bytes");
    auto s = MakeOwned<TStringStream>("old");
    s->LoadFromStream(*memory);
    // No seek is needed here, because the load leaves the position at 0.
    EXPECT_EQ(ReadAll(*s), "some bytes");
    auto back = MakeOwned<TProbeStream>();
    back->LoadFromStream(*s);
    EXPECT_EQ(back->Content(), "some bytes");
}

}  // namespace
