/*
 * Checks two text writers, one for UTF-8 and one for UTF-16, by the exact bytes they leave on a
 * probe stream that records the size of each write and can be given a byte budget to cut a write
 * short. Many tests go through Written, which runs one action and lets the writer go before it
 * reads the stream, so the mark is part of those results. The later tests hold the stream or the
 * writer themselves to look at buffering, short writes and detaching. Text waits in a buffer until
 * that fills, or until Flush, Detach or the writer's end.
 */
#include "KivLib/kivTextWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/kivTextReader.h"
#include "support/TestSupport.h"
#include "support/TextTestSupport.h"

namespace {

// The bytes a writer of class W leaves on a fresh stream after the action.
template <class W, class F>
std::string Written(F action)
{
    auto stream = MakeOwned<TProbeStream>();
    {
        // The inner scope ends the writer before Content is read. Short texts are still in its
        // buffer until then, so reading earlier would miss them.
        TOwned<W> writer(New<W>(stream.get()));
        action(*writer);
    }
    return stream->Content();
}

TEST(TextWriter, TheMarkIsWrittenAtOnce)
{
    EXPECT_EQ(Written<TUTF8Writer>([](TTextWriter&) {}), MarkUTF8);
    EXPECT_EQ(Written<TUnicodeWriter>([](TTextWriter&) {}), MarkLE);
    // Without a stream nothing is written and nothing raised.
    TOwned<TUTF8Writer> detached(New<TUTF8Writer>(nullptr));
    EXPECT_EQ(detached->Stream(), nullptr);
}

TEST(TextWriter, Utf8EncodesEachCharacterInItsShortestForm)
{
    // The characters sit on the limits of each length: U+007F is the last one-byte form, U+07FF
    // the last of two bytes and U+FFFF the last of three. The NUL case gives its length, because a
    // plain literal would end at the zero.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"A\x7F", "A\x7F"},
        {u"\x80\u07FF", "\xC2\x80\xDF\xBF"},
        {u"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        // A high surrogate that ends the text and a lone low one keep their
        // own three-byte forms.
        {u"a\xD83D", "a\xED\xA0\xBD"},
        {u"\xDE00z", "\xED\xB8\x80z"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Written<TUTF8Writer>([&](TTextWriter& w) { w.WriteText(text, lbNone); }), MarkUTF8 + bytes);
}

TEST(TextWriter, AHighSurrogateBeforeAnythingButALowOneRaises)
{
    auto stream = MakeOwned<TProbeStream>();
    TOwned<TUTF8Writer> writer(New<TUTF8Writer>(stream.get()));
    // The A is spelled \x41 because a plain A after \xD83D would be read as one more hex digit of
    // that escape.
    EXPECT_EQ(Raised([&] { writer->WriteText(u"x\xD83D\x41", lbNone); }),
              "EInvalidChar: Tarvel Exception: \"EInvalidChar\"");
    EXPECT_THROW(writer->WriteText(u"\xD83D\xD83D", lbNone), EInvalidChar);
    // UTF-16 writes every unit as it is.
    EXPECT_EQ(Written<TUnicodeWriter>([](TTextWriter& w) { w.WriteText(u"\xD83D\x41", lbNone); }),
              MarkLE + Utf16LE(u"\xD83D\x41"));
}

TEST(TextWriter, BreaksInBothEncodings)
{
    struct TCase {
        TLineBreak Break;
        std::string Utf8;
        std::string Utf16;
    };
    // The UTF-16 strings carry explicit lengths, since the zero byte after each character would
    // otherwise end them: lbCRLF is four bytes, 0D 00 0A 00.
    const TCase cases[] = {
        {lbLF, "\n", std::string("\n\0", 2)},
        {lbCR, "\r", std::string("\r\0", 2)},
        {lbLFCR, "\n\r", std::string("\n\0\r\0", 4)},
        {lbCRLF, "\r\n", std::string("\r\0\n\0", 4)},
        {lbNone, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written<TUTF8Writer>([&](TTextWriter& w) { w.WriteText(u"a", c.Break); }), MarkUTF8 + "a" + c.Utf8);
        EXPECT_EQ(Written<TUnicodeWriter>([&](TTextWriter& w) { w.WriteBreak(c.Break); }), MarkLE + c.Utf16);
    }
    EXPECT_EQ(Written<TUTF8Writer>([](TTextWriter& w) {
                  w.WriteLine(u"k=v");
                  w.NewLine();
              }),
              MarkUTF8 + "k=v\r\n\r\n");
}

TEST(TextWriter, BytesGoInWholeBuffersAndNoneIsLostAtTheirEdges)
{
    // Runs of one- to four-byte characters put every kind of character on
    // the buffer's edge; what is written reads back the same.
    const std::u16string pieces[] = {u"a", u"\u00E9", u"\u20AC", u"\U0001F600"};
    for (const auto& piece : pieces) {
        // The leading # shifts the run by one unit, so multi-byte characters do not line up with
        // the start of the text. The division keeps the text at 40001 units, also for the piece
        // that is a surrogate pair.
        const std::u16string text = u"#" + Repeat(piece, 40000 / piece.size());
        for (bool utf8 : {true, false}) {
            auto stream = MakeOwned<TProbeStream>();
            {
                TOwned<TUnicodeWriter> writer(utf8 ? New<TUTF8Writer>(stream.get())
                                                   : New<TUnicodeWriter>(stream.get()));
                writer->WriteText(text, lbNone);
            }
            // The last write is left out, as it holds whatever remained and may be short.
            // Comparing i + 1 avoids an unsigned underflow when there are no writes.
            for (size_t i = 0; i + 1 < stream->Writes.size(); ++i)
                EXPECT_GT(stream->Writes[i], TextWriterBufferSize - 6);
            // Writing leaves the position at the end, so the stream is rewound before the reader
            // looks for the mark.
            stream->SetPosition(0);
            TOwned<TTextReader> reader(CreateTextReader(stream.get()));
            EXPECT_EQ(DrainReader(*reader, 4096), text) << utf8;
        }
    }
}

TEST(TextWriter, AShortWriteRaisesAndKeepsOnlyTheBytesNotWritten)
{
    auto stream = MakeOwned<TProbeStream>();
    // Five bytes are the three of the UTF-8 mark and two of the text, which is why the content
    // stops at "he". The second Flush must continue with "llo world" and the break, repeating
    // nothing.
    stream->WriteBudget = 5;
    TOwned<TUTF8Writer> writer(New<TUTF8Writer>(stream.get()));
    writer->WriteText(u"hello world", lbCRLF);
    EXPECT_THROW(writer->Flush(), EStreamWriteError);
    EXPECT_EQ(stream->Content(), MarkUTF8 + "he");
    stream->WriteBudget = INT64_MAX;
    writer->Flush();
    EXPECT_EQ(stream->Content(), MarkUTF8 + "hello world\r\n");

    // No stream: a flush raises.
    TOwned<TUnicodeWriter> none(New<TUnicodeWriter>(nullptr));
    EXPECT_THROW(none->Flush(), EStreamWriteError);
    none->Detach();  // nothing buffered: nothing to write
}

TEST(TextWriter, DetachWritesWhatIsBufferedThenForgetsTheStream)
{
    auto stream = MakeOwned<TProbeStream>();
    TOwned<TUnicodeWriter> writer(New<TUnicodeWriter>(stream.get()));
    writer->WriteText(u"x", lbNone);
    // The mark is buffered just like the text, so nothing has reached the stream yet. Detach then
    // sends both together, which the single write below confirms.
    EXPECT_TRUE(stream->Writes.empty());
    writer->Detach();
    EXPECT_EQ(stream->Content(), MarkLE + std::string("x\0", 2));
    EXPECT_EQ(writer->Stream(), nullptr);
    EXPECT_EQ(stream->Writes.size(), 1u);
}

}  // namespace
