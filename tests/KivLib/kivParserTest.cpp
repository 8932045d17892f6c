/*
 * Feeds encoded bytes through the text parser and compares the lines, their breaks, numbers and
 * starts with what is expected. LinesOf builds a stream and a parser, and AllLines walks the
 * parser from Reset to the end of the text. Further tests cover who frees streams and readers, a
 * parser without a reader, and a decoding error met while reading. The last test sets a line
 * directly and scans it by character positions that count from 1.
 */
#include "KivLib/kivParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TextTestSupport.h"

namespace {

struct TLine {
    std::u16string Text;
    TLineBreak Break;
    friend bool operator==(const TLine&, const TLine&) = default;
};
using TLines = std::vector<TLine>;

// GoogleTest finds this by its name and uses it to show lines that differ. Characters beyond ASCII
// print as a question mark, so two different texts can look alike in a failure message.
void PrintTo(const TLine& line, std::ostream* os)
{
    *os << "{";
    for (char16_t c : line.Text)
        *os << (c < 0x80 ? char(c) : '?');
    *os << ", " << int(line.Break) << "}";
}

// Every line the parser gives from Reset on, with its break; the line numbers
// count from 0 on the way.
TLines AllLines(TTextParser& parser)
{
    TLines lines;
    // Reset already reads the first line, so ReadLine is called only from the second on; a false
    // Reset means a text without lines.
    for (bool more = parser.Reset(); more; more = parser.ReadLine()) {
        EXPECT_EQ(parser.LineNumber(), int32_t(lines.size()));
        EXPECT_EQ(parser.LineLength(), int32_t(parser.Line().size()));
        // The text is copied because the parser goes on to the next line.
        lines.push_back({std::u16string(parser.Line()), parser.LineBreak()});
    }
    // The end is a lasting state: the line is empty and another ReadLine still gives false.
    EXPECT_TRUE(parser.AtEnd());
    EXPECT_EQ(parser.Line(), u"");
    EXPECT_FALSE(parser.ReadLine());
    return lines;
}

TLines LinesOf(const std::string& bytes, int32_t piece = 1 << 20)
{
    auto stream = DribbleWith(bytes, piece);
    // Declared after the stream and so destroyed before it; the parser never outlives the stream
    // it reads.
    TOwned<TTextParser> parser(New<TTextParser>(stream.get()));
    return AllLines(*parser);
}

TEST(TextParser, SplitsLinesAtEveryKindOfBreak)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        TLines Lines;
    };
    // CR LF and LF CR each make one break, while the same character twice makes two. So LF CR LF
    // is a pair ending "a", then a single LF ending an empty line. Only text without a final break
    // yields a line with lbNone. The first case gives its length of 10 because its zero bytes
    // would otherwise end the string, and one literal is split after \x0D so that the letters
    // behind it are not taken as hex digits.
    const TCase cases[] = {
        {"UTF-16 CR LF", std::string("\xFF\xFE\x41\x00\x0D\x00\x0A\x00\x42\x00", 10), {{u"A", lbCRLF}, {u"B", lbNone}}},
        {"LF LF", MarkUTF8 + "a\n\nb", {{u"a", lbLF}, {u"", lbLF}, {u"b", lbNone}}},
        {"LF CR", MarkUTF8 + "a\n\rb", {{u"a", lbLFCR}, {u"b", lbNone}}},
        {"CR CR", MarkUTF8 + "a\r\rb", {{u"a", lbCR}, {u"", lbCR}, {u"b", lbNone}}},
        {"CR LF CR LF", MarkUTF8 + "\r\n\r\n", {{u"", lbCRLF}, {u"", lbCRLF}}},
        {"LF CR LF", MarkUTF8 + "a\n\r\nb", {{u"a", lbLFCR}, {u"", lbLF}, {u"b", lbNone}}},
        {"final break", MarkUTF8 + "a\r\n", {{u"a", lbCRLF}}},
        {"other control characters", MarkUTF8 + "\ta\x01\x0B\x0C\x0D" "bcdefg\th\x0A" "i",
         {{u"\ta\x01\x0B\x0C", lbCR}, {u"bcdefg\th", lbLF}, {u"i", lbNone}}},
        {"final CR", MarkUTF8 + "a\r", {{u"a", lbCR}}},
        {"empty text", MarkUTF8, {}},
        {"UTF-16 BE", MarkBE + Utf16BE(u"x\u00E9\ny"), {{u"x\u00E9", lbLF}, {u"y", lbNone}}},
        {"UTF-8 multi-byte", MarkUTF8 + "\xE2\x82\xAC\r\n\xF0\x9F\x98\x80", {{u"\u20AC", lbCRLF}, {u"\U0001F600", lbNone}}},
    };
    // The small pieces cut through multi-byte characters and break pairs, which must not change
    // the result.
    for (const auto& c : cases)
        for (int32_t piece : {1, 3, 1 << 20})
            EXPECT_EQ(LinesOf(c.Bytes, piece), c.Lines) << c.Name << " piece " << piece;
}

TEST(TextParser, LinesAndBreaksAcrossTheCharacterBuffer)
{
    // Longer than two buffers of 4096 characters (8192), so the line has to be put together from
    // three.
    const std::u16string longLine = Repeat(u"x", 9000);
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(longLine + u"\r\nend")), (TLines{{longLine, lbCRLF}, {u"end", lbNone}}));

    // A break on the last character of the 4096-character buffer, the other
    // half on the first of the next.
    const std::u16string head = Repeat(u"y", TextParserBufferSize - 1);
    // The head has 4095 characters, which makes CR the 4096th and LF the first of the next buffer.
    // The parser must look there before it can tell a pair from a single break.
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(head + u"\r\nz")), (TLines{{head, lbCRLF}, {u"z", lbNone}}));
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(head + u"\n\rz")), (TLines{{head, lbLFCR}, {u"z", lbNone}}));
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(head + u"\n\nz")), (TLines{{head, lbLF}, {u"", lbLF}, {u"z", lbNone}}));
    // A break whose last character is the buffer's last: the text goes on.
    const std::u16string shorter = Repeat(u"y", TextParserBufferSize - 2);
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(shorter + u"\r\nz")), (TLines{{shorter, lbCRLF}, {u"z", lbNone}}));
    // A break that fills the buffer exactly ends the text without another line.
    EXPECT_EQ(LinesOf(MarkLE + Utf16LE(head + u"\n")), (TLines{{head, lbLF}}));
    // A surrogate pair split by the buffer's end.
    const std::u16string pairAtEnd = head + u"\U0001F600";
    // The high surrogate is character 4096 and the low one 4097, both made from one four-byte
    // UTF-8 sequence.
    EXPECT_EQ(LinesOf(MarkUTF8 + std::string(head.size(), 'y') + "\xF0\x9F\x98\x80\nq"),
              (TLines{{pairAtEnd, lbLF}, {u"q", lbNone}}));
}

TEST(TextParser, ResetStartsAgainAndLineStartsCountCharacters)
{
    auto stream = ProbeWith(MarkUTF8 + "ab\r\n\xC3\xA9\xC3\xA9\ncd");
    TOwned<TTextParser> parser(New<TTextParser>(stream.get()));
    ASSERT_EQ(AllLines(*parser), (TLines{{u"ab", lbCRLF}, {u"\u00E9\u00E9", lbLF}, {u"cd", lbNone}}));
    ASSERT_TRUE(parser->Reset());
    EXPECT_EQ(parser->Line(), u"ab");
    EXPECT_EQ(parser->LineStart(), 0);
    ASSERT_TRUE(parser->ReadLine());
    // Breaks count, the byte order mark does not: "ab" with CR LF takes 4 characters. The next
    // line adds 3, giving 7, although its two letters take two bytes each.
    EXPECT_EQ(parser->LineStart(), 4);
    ASSERT_TRUE(parser->ReadLine());
    EXPECT_EQ(parser->LineStart(), 7);
    EXPECT_EQ(parser->LineNumber(), 2);
}

TEST(TextParser, WithoutAReaderThereAreNoLines)
{
    TOwned<TTextParser> parser(New<TTextParser>());
    EXPECT_TRUE(parser->AtEnd());
    EXPECT_EQ(parser->LineBreak(), lbNone);
    // The number is -1 until a line has been read, and a failed Reset leaves it so.
    EXPECT_EQ(parser->LineNumber(), -1);
    EXPECT_FALSE(parser->ReadLine());
    EXPECT_FALSE(parser->Reset());
    EXPECT_EQ(parser->LineNumber(), -1);
    parser->SetStream(nullptr, false);
    EXPECT_FALSE(parser->Reset());
}

// A stream that counts its teardowns.
class TCountedStream : public TMemoryStream {
public:
    // Keeps a reference to the caller's counter, which must therefore outlive the stream.
    explicit TCountedStream(int& freed) : FFreed(freed) {}
    void Dispose() override
    {
        ++FFreed;
        TMemoryStream::Dispose();
    }

private:
    int& FFreed;
};

TEST(TextParser, FreesWhatItOwnsAndHandsBackWhatIsDetached)
{
    // Declared before the parser, so that it still exists if the parser frees a stream on its way
    // out.
    int freed = 0;
    auto makeStream = [&] {
        auto* s = New<TCountedStream>(freed);
        s->WriteAnsiString(MarkUTF8 + "line");
        s->SetPosition(0);
        return s;
    };
    TOwned<TTextParser> parser(New<TTextParser>());
    parser->SetStream(makeStream(), true);
    EXPECT_EQ(AllLines(*parser), (TLines{{u"line", lbNone}}));
    parser->SetStream(makeStream(), true);  // the first stream goes
    EXPECT_EQ(freed, 1);
    TStream* kept = parser->DetachStream();
    // Release lets go of what the parser holds, not of the parser, which is used again below. The
    // detached stream is no longer its to free, so the count stays at 1.
    parser->Release();
    EXPECT_EQ(freed, 1);
    Free(kept);
    EXPECT_EQ(freed, 2);

    // A reader made elsewhere, its stream owned by the parser; setting the
    // parser's own stream again keeps it alive.
    TStream* stream = makeStream();
    parser->SetReader(CreateTextReader(stream), true, true);
    EXPECT_EQ(parser->Stream(), stream);
    EXPECT_EQ(AllLines(*parser), (TLines{{u"line", lbNone}}));
    stream->SetPosition(0);
    // Freeing the old stream first would destroy the very one being set; the count must stay at 2.
    parser->SetStream(stream, true);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(AllLines(*parser), (TLines{{u"line", lbNone}}));
    TTextReader* reader = parser->DetachReader();
    EXPECT_FALSE(parser->Reset());
    Free(reader);
    parser.reset();
    // One more than before: the stream is freed once, though reader and parser went separately.
    EXPECT_EQ(freed, 3);
}

TEST(TextParser, DecodingErrorsPassThrough)
{
    // 0xC3 opens a two-byte sequence that 0x41 cannot continue. The 5000 letters before it put the
    // error beyond the first buffer, so it comes up during a refill.
    auto stream = ProbeWith(MarkUTF8 + std::string(5000, 'a') + "\n\xC3\x41");
    TOwned<TTextParser> parser(New<TTextParser>(stream.get()));
    EXPECT_THROW(AllLines(*parser), EInvalidChar);
}

struct TStringParserFixture : ::testing::Test {
    // The parser's line set from a text.
    class TLineParser : public TStringParser {
    public:
        // Text and length are set together, as the scans need both to agree; no stream is
        // involved.
        void Set(std::u16string_view line)
        {
            FLine = line;
            FLength = int32_t(line.size());
        }
    };
    TOwned<TLineParser> Parser{New<TLineParser>()};
};

TEST_F(TStringParserFixture, ScansUpAndDownWithinTheLine)
{
    // Counted from 1, the key is at 4 to 6, "=" at 8, the value at 10 to 14, and blanks end the
    // line at 16.
    Parser->Set(u"  \tkey = value\t ");
    const int32_t len = Parser->LineLength();
    struct TCase {
        const char* Name;
        int32_t Result;
        int32_t Expected;
    };
    // Both ends of a range are included. A forward scan that finds nothing gives the upper end
    // plus one, a backward scan the lower end minus one, as with 4 to 6 giving 7 and 2 to 5 giving
    // 1. This holds for the range as passed, even outside the line: 15 to 100 gives 101.
    const TCase cases[] = {
        {"skip blanks", Parser->SkipWhile(1, len, IsBlankChar), 4},
        {"skip blanks from a word", Parser->SkipWhile(4, len, IsBlankChar), 4},
        {"nothing but blanks", Parser->SkipWhile(15, len, IsBlankChar), len + 1},
        {"until a blank", Parser->SkipUntil(4, len, IsBlankChar), 7},
        {"until: none", Parser->SkipUntil(4, 6, IsBlankChar), 7},
        {"back over blanks", Parser->SkipBackWhile(1, len, IsBlankChar), 14},
        {"back: all blanks", Parser->SkipBackWhile(1, 3, IsBlankChar), 0},
        {"find =", Parser->FindChar(1, len, u"=:"), 8},
        {"find: none", Parser->FindChar(1, 7, u"="), 8},
        {"find: empty set", Parser->FindChar(1, len, u""), len + 1},
        {"find back", Parser->FindCharBack(1, len, u"au"), 13},
        {"find back: none", Parser->FindCharBack(2, 5, u"="), 1},
        {"find back: empty set", Parser->FindCharBack(3, len, u""), 2},
        // Ranges reaching outside the line look at the line only.
        {"past the end", Parser->SkipWhile(15, 100, IsBlankChar), 101},
        {"before the start", Parser->SkipWhile(-5, len, IsBlankChar), 4},
        {"back from past the end", Parser->SkipBackWhile(1, 100, IsBlankChar), 14},
        {"find from before the start", Parser->FindChar(-3, 100, u"k"), 4},
        {"find back below the start", Parser->FindCharBack(-3, 2, u"k"), -4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Result, c.Expected) << c.Name;
    EXPECT_TRUE(IsBlankChar(u' '));
    EXPECT_TRUE(IsBlankChar(u'\t'));
    EXPECT_FALSE(IsBlankChar(u'\r'));
    // The no-break space is not a blank here.
    EXPECT_FALSE(IsBlankChar(0xA0));
}

}  // namespace
