/*
 * Checks that a text reader is chosen by the mark at the start of a stream, that it decodes UTF-16
 * and UTF-8 the same way however the bytes arrive, and that it can go back to a place read before.
 * Streams hand out their bytes in pieces of chosen size and texts are asked for in steps, so
 * characters and surrogate pairs are cut in many places. Delivered counts UTF-16 units, so a
 * character above U+FFFF counts as two. In each test the stream is declared before its reader and
 * so outlives it.
 */
#include "KivLib/kivTextReader.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"
#include "support/TextTestSupport.h"

namespace {

TOwned<TTextReader> ReaderOn(TStream& stream)
{
    return TOwned<TTextReader>(CreateTextReader(&stream));
}

// The steps in which text is asked for and the pieces in which the stream
// hands out its bytes: every split of a character is met.
constexpr int32_t Steps[] = {1, 2, 3, 7, 4096};
// The last size is larger than the texts it is used with, so there the whole stream arrives at
// once.
constexpr int32_t Pieces[] = {1, 2, 3, 5, 1 << 20};

struct TDecodeCase {
    const char* Name;
    std::string Bytes;
    const char* ReaderClass;
    std::u16string Text;
};

TEST(TextReader, DecodesEveryEncodingWhereverReadsAndStepsSplitIt)
{
    // The surrogate case encodes D83D and DE00 on their own, as ED A0 BD and ED B8 80; both halves
    // together read as U+1F600. In the overlong case C1 81 carries the bits 1 and 000001, which is
    // 0x41, so A is accepted in its two-, three- and four-byte form. An odd last byte in UTF-16 is
    // dropped without an error.
    const TDecodeCase cases[] = {
        // Lone surrogates pass through.
        {"UTF-16 LE", MarkLE + Utf16LE(u"Az\u00E9\u20AC\U0001F600\xDC00\xD800"), "TUnicodeReader",
         u"Az\u00E9\u20AC\U0001F600\xDC00\xD800"},
        {"UTF-16 BE", MarkBE + Utf16BE(u"Az\u00E9\u20AC\U0001F600"), "TUnicodeBEReader", u"Az\u00E9\u20AC\U0001F600"},
        {"UTF-16 odd last byte", MarkLE + Utf16LE(u"ab") + "c", "TUnicodeReader", u"ab"},
        {"UTF-16 lone mark", MarkLE, "TUnicodeReader", u""},
        {"UTF-8", MarkUTF8 + "Az\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", "TUTF8Reader", u"Az\u00E9\u20AC\U0001F600!"},
        {"UTF-8 lone mark", MarkUTF8, "TUTF8Reader", u""},
        // A pair written as two three-byte sequences, and overlong forms.
        {"UTF-8 encoded surrogates", MarkUTF8 + "\xED\xA0\xBD\xED\xB8\x80", "TUTF8Reader", u"\U0001F600"},
        {"UTF-8 overlong", MarkUTF8 + "\xC1\x81\xE0\x81\x81\xF0\x80\x81\x81", "TUTF8Reader", u"AAA"},
        {"UTF-8 highest", MarkUTF8 + "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", "TUTF8Reader", u"\U0010FFFF\uFFFF"},
    };
    for (const auto& c : cases)
        for (int32_t piece : Pieces)
            for (int32_t step : Steps) {
                auto stream = DribbleWith(c.Bytes, piece);
                auto reader = ReaderOn(*stream);
                ASSERT_NE(reader, nullptr) << c.Name;
                EXPECT_EQ(reader->ClassName(), c.ReaderClass) << c.Name;
                const std::u16string text = DrainReader(*reader, step);
                EXPECT_EQ(text, c.Text) << c.Name << " piece " << piece << " step " << step;
                EXPECT_EQ(reader->Delivered(), int64_t(c.Text.size())) << c.Name;
            }
}

TEST(TextReader, InvalidUtf8RaisesEInvalidChar)
{
    // Overlong forms pass only up to four bytes: F8 80 80 81 81 would also give 0x41 but is
    // refused. F4 90 80 80 would be 0x110000, one above the highest character. A sequence cut off
    // by the end of the stream is an error too, unlike the odd byte in UTF-16. The last entry
    // needs its length, because it starts with a zero byte and would otherwise be an empty text.
    const std::pair<const char*, std::string> cases[] = {
        {"stray continuation", "a\x80"},
        {"bad continuation", "\xC3\x41"},
        {"bad third byte", "\xE2\x82\x41"},
        {"five-byte form", "\xF8\x88\x80\x80\x80"},
        {"five-byte overlong", "\xF8\x80\x80\x81\x81"},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80"},
        {"FE", "\xFE"},
        {"FF", "ab\xFF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"largest four-byte value", "\xF7\xBF\xBF\xBF"},
        {"cut off two-byte", "ab\xC3"},
        {"cut off three-byte", "\xE2\x82"},
        {"cut off four-byte", "x\xF0\x9F\x98"},
        {"binary", std::string("\x00\x01\x9C\xFF\x10\xC0", 6)},
    };
    for (const auto& [name, bytes] : cases)
        for (int32_t piece : Pieces)
            for (int32_t step : {1, 3, 4096}) {
                auto stream = DribbleWith(MarkUTF8 + bytes, piece);
                auto reader = ReaderOn(*stream);
                // Valid characters may come out before the bad one, such as the a before 80, so
                // reading has to go on until the error is met.
                EXPECT_EQ(Raised([&] { DrainReader(*reader, step); }),
                          "EInvalidChar: Tarvel Exception: \"EInvalidChar\"")
                    << name << " piece " << piece << " step " << step;
            }
}

TEST(TextReader, CharactersAcrossTheBufferEndDecodeWhole)
{
    // Three-byte characters and a four-byte one lie over the 32768-byte end
    // of the reader's buffer at each offset.
    for (int shift = 0; shift < 4; ++shift) {
        std::string bytes = MarkUTF8 + std::string(size_t(shift), 'x');
        std::u16string expected(size_t(shift), u'x');
        // 10922 characters of three bytes are 32766 bytes. Counted from behind the mark, the
        // four-byte character starts at 32766 + shift: with shift 0 two of its bytes lie before
        // 32768, with 1 one, with 2 none, and with 3 the three-byte character before it is the one
        // that is cut.
        for (int i = 0; i < 10922; ++i) {
            bytes += "\xE2\x82\xAC";
            expected += u'\u20AC';
        }
        bytes += "\xF0\x9F\x98\x80\xE2\x82\xAC";
        expected += u"\U0001F600\u20AC";
        for (int32_t step : {1, 4096, 70000}) {
            auto stream = ProbeWith(bytes);
            auto reader = ReaderOn(*stream);
            EXPECT_EQ(DrainReader(*reader, step), expected) << shift << " " << step;
        }
    }
}

TEST(TextReader, APairReadOneUnitAtATimeComesAsTwoReads)
{
    auto stream = ProbeWith(MarkUTF8 + "\xF0\x9F\x98\x80z");
    auto reader = ReaderOn(*stream);
    std::u16string one(1, u'\0');
    ASSERT_EQ(reader->ReadChars(one, 1, 1), 1);
    EXPECT_EQ(one, u"\xD83D");

    // A position taken between the halves resumes at the lead byte and skips
    // the high half.
    TOwned<TTextPosition> between(reader->GetPosition());
    auto* unicode = dynamic_cast<TUnicodeTextPosition*>(between.get());
    ASSERT_NE(unicode, nullptr);
    // The lead byte follows the three bytes of the mark; four bytes on, after the second half, the
    // offset is 7 with nothing to skip.
    EXPECT_EQ(unicode->Offset(), 3);
    EXPECT_EQ(unicode->SkipCount(), 1);
    EXPECT_EQ(unicode->Delivered(), 1);

    ASSERT_EQ(reader->ReadChars(one, 1, 1), 1);
    EXPECT_EQ(one, u"\xDE00");
    TOwned<TTextPosition> after(reader->GetPosition());
    EXPECT_EQ(dynamic_cast<TUnicodeTextPosition*>(after.get())->Offset(), 7);
    EXPECT_EQ(dynamic_cast<TUnicodeTextPosition*>(after.get())->SkipCount(), 0);
    EXPECT_EQ(DrainReader(*reader, 10), u"z");

    // The position still holds after reading on. Going back sets Delivered to 1 again, and the two
    // units that follow bring it to 3.
    reader->SetPosition(between.get());
    EXPECT_EQ(reader->Delivered(), 1);
    EXPECT_EQ(DrainReader(*reader, 10), u"\xDE00z");
    EXPECT_EQ(reader->Delivered(), 3);
}

TEST(TextReader, SetPositionReturnsToAnyEarlierPlace)
{
    const std::pair<std::string, std::u16string> texts[] = {
        {MarkLE + Utf16LE(u"one two three"), u"one two three"},
        {MarkBE + Utf16BE(u"one two three"), u"one two three"},
        {MarkUTF8 + "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 two", u"\u00E9t\u00E9 \U0001F600 two"},
    };
    // The end is included as a place. In the UTF-8 text place 5 lies between the halves of the
    // pair, so a return into the middle of a character is covered too.
    for (const auto& [bytes, text] : texts)
        for (int32_t at = 0; at <= int32_t(text.size()); ++at) {
            auto stream = DribbleWith(bytes, 3);
            ExpectReturnTo(*ReaderOn(*stream), text, at);
        }
}

TEST(TextReader, SetPositionRejectsForeignPositionsAndFailedSeeks)
{
    auto stream = ProbeWith(MarkLE + Utf16LE(u"abc"));
    auto reader = ReaderOn(*stream);
    auto otherStream = ProbeWith(MarkLE + Utf16LE(u"abc"));
    auto other = ReaderOn(*otherStream);
    // Comes from a reader over the same bytes and is refused all the same: a position belongs to
    // the reader that gave it.
    TOwned<TTextPosition> foreign(other->GetPosition());
    TOwned<TTextPosition> plain(New<TTextPosition>(5));
    EXPECT_THROW(reader->SetPosition(foreign.get()), EIncorrectPositionValue);
    EXPECT_THROW(reader->SetPosition(plain.get()), EIncorrectPositionValue);
    EXPECT_THROW(reader->SetPosition(nullptr), EIncorrectPositionValue);

    // A stream that cannot go back: returning to the place it is at needs no
    // seek; any other place raises.
    auto oneWay = DribbleWith(MarkLE + Utf16LE(u"abc"), 100);
    oneWay->NoSeekBack = true;
    auto forward = ReaderOn(*oneWay);
    TOwned<TTextPosition> start(forward->GetPosition());
    forward->SetPosition(start.get());
    EXPECT_EQ(DrainReader(*forward, 10), u"abc");
    EXPECT_THROW(forward->SetPosition(start.get()), EStreamSeekError);
}

TEST(TextReader, ReadCharsChecksTheStartAndCutsTheCountToTheRoom)
{
    auto stream = ProbeWith(MarkLE + Utf16LE(u"abcdef"));
    auto reader = ReaderOn(*stream);
    std::u16string text = u"....";
    {
        TDebugOutCapture quiet;
        EXPECT_THROW(reader->ReadChars(text, 0, 1), EAbort);
        EXPECT_THROW(reader->ReadChars(text, 5, 1), EAbort);
    }
    // Starts count from 1, so 0 and 5 lie outside four units. From 3 there is room for two, and
    // the count of 10 is cut to that.
    EXPECT_EQ(reader->ReadChars(text, 3, 10), 2);
    EXPECT_EQ(text, u"..ab");
    EXPECT_EQ(reader->ReadChars(text, 1, -1), 0);
    EXPECT_EQ(reader->Delivered(), 2);
}

TEST(TextReader, SkipDiscardsInStepsAndStopsAtTheEnd)
{
    // 5000 units: after 4321 are skipped 679 are left, and Skip returns what it really passed
    // over.
    const std::u16string text = Repeat(u"0123456789", 500);
    auto stream = ProbeWith(MarkLE + Utf16LE(text));
    auto reader = ReaderOn(*stream);
    EXPECT_EQ(reader->Skip(0), 0);
    EXPECT_EQ(reader->Skip(-3), 0);
    EXPECT_EQ(reader->Skip(4321), 4321);
    EXPECT_EQ(reader->Delivered(), 4321);
    EXPECT_EQ(reader->Skip(5000), 679);
    EXPECT_EQ(reader->Skip(1), 0);
}

TEST(TextReader, TheRegistryPicksTheReaderByItsMark)
{
    struct TCase {
        std::string Bytes;
        const char* ReaderClass;  // nil: none takes it
        int64_t PositionAfter;
    };
    const TCase cases[] = {
        {MarkLE + "a", "TUnicodeReader", 2},
        // The little-endian reader reads FE FF and refuses: the stream is put
        // back for the next.
        {MarkBE + "a", "TUnicodeBEReader", 2},
        {MarkUTF8, "TUTF8Reader", 3},
        {"\xFF\xFE\x00\x00", "TUnicodeReader", 2},
    };
    for (const auto& c : cases) {
        auto stream = ProbeWith(c.Bytes);
        auto reader = ReaderOn(*stream);
        ASSERT_NE(reader, nullptr) << c.ReaderClass;
        EXPECT_EQ(reader->ClassName(), c.ReaderClass);
        EXPECT_EQ(stream->GetPosition(), c.PositionAfter) << c.ReaderClass;
    }
    // The mark is looked for at the stream's position.
    auto inside = ProbeWith("junk" + MarkBE + Utf16BE(u"hi"));
    inside->SetPosition(4);
    auto reader = ReaderOn(*inside);
    EXPECT_EQ(reader->ClassName(), "TUnicodeBEReader");
    EXPECT_EQ(DrainReader(*reader, 10), u"hi");
    EXPECT_EQ(CreateTextReader(nullptr), nullptr);

    // Two bytes of the UTF-8 mark are no mark: every refusal is put back,
    // and the ANSI reader, registered last, takes the stream.
    auto halfMark = ProbeWith("\xEF\xBB");
    TOwned<TTextReader> ansi(CreateTextReader(halfMark.get()));
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->ClassName(), "TAnsiReader");
    // There is no mark to step over, so the ANSI reader begins with the first byte.
    EXPECT_EQ(halfMark->GetPosition(), 0);
    EXPECT_EQ(DrainReader(*ansi, 10).size(), 2u);
}

}  // namespace
