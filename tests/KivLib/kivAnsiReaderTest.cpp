/*
 * Feeds byte strings to the ANSI reader through fake streams and compares the text with one
 * conversion of all the bytes at once. The reader takes its code page table from a global, so a
 * test installs one with TGlobalTable before it creates a reader. Varying the size of the stream's
 * pieces and of the reads moves the block borders about, which must never show in the text.
 * Further tests return to earlier positions and run the line splitter on top of the reader.
 */
#include "KivLib/kivAnsiReader.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/kivParser.h"
#include "support/FakeCodePages.h"
#include "support/TestSupport.h"
#include "support/TextTestSupport.h"

namespace {

using namespace fakecp;

// The ANSI reader over a table of the test's choosing.
struct TAnsiReaderFixture : ::testing::Test {
    // In this table a lead byte and its successor form one character; the Latin table below maps
    // each byte by itself.
    TOwned<TAnsiCodePage> DoubleByteTable = BuildTable(DoubleByte);
    TOwned<TAnsiCodePage> LatinTable = BuildTable(1252);

    // All of the bytes converted at once: what the reader must deliver however
    // the bytes arrive.
    std::u16string ConvertWhole(TAnsiCodePage& table, const std::string& bytes)
    {
        TOwned<TCharConverter> converter(table.CreateConverter());
        converter->SetData({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        // Sized by the byte count, because a character takes at least one byte here; the resize
        // then cuts the text to the number of characters Convert reports.
        std::u16string text(bytes.size() + 1, u'\0');
        text.resize(size_t(converter->Convert(text, 1, int32_t(bytes.size()))));
        return text;
    }
};

TEST_F(TAnsiReaderFixture, TextWithoutAMarkIsReadByteForByteOnASingleByteCodePage)
{
    TGlobalTable global(LatinTable.get());
    auto stream = ProbeWith("0123456\x80\xE9\x81");
    TOwned<TTextReader> reader(CreateTextReader(stream.get()));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->ClassName(), "TAnsiReader");
    // Choosing a reader involves looking at the first bytes, and the stream must be back at its
    // start afterwards or they would be missing from the text.
    EXPECT_EQ(stream->GetPosition(), 0);
    const std::u16string text = DrainReader(*reader, 100);
    // Ten bytes give ten characters: 0x80 becomes the euro sign, and 0x81, which has no character
    // in this table, comes out as 0.
    EXPECT_EQ(text, (std::u16string{u'0', u'1', u'2', u'3', u'4', u'5', u'6', 0x20AC, 0xE9, 0}));
    EXPECT_EQ(reader->Delivered(), 10);
}

TEST_F(TAnsiReaderFixture, ALeadByteAtTheEndOfABlockTakesTheFirstByteOfTheNext)
{
    TGlobalTable global(DoubleByteTable.get());
    // The lead byte 0x82 is the last byte of the first block and its partner 0x41 opens the
    // second. The "b" is a separate literal because the hex escape would otherwise take it in as a
    // digit.
    const std::string bytes = std::string(AnsiReaderBlockSize - 1, 'a') + "\x82\x41" + "b";
    const std::u16string expected = std::u16string(AnsiReaderBlockSize - 1, u'a') + FakePair(0x82, 0x41) + u'b';
    // The piece is how much the stream hands over at a time, the step how much is asked of the
    // reader; one byte at a time splits the pair in the stream as well.
    for (int32_t piece : {1, 7, AnsiReaderBlockSize, 1 << 20})
        for (int32_t step : {1, 5, 4096}) {
            auto stream = DribbleWith(bytes, piece);
            TOwned<TTextReader> reader(New<TAnsiReader>(stream.get()));
            EXPECT_EQ(DrainReader(*reader, step), expected) << piece << " " << step;
        }
}

TEST_F(TAnsiReaderFixture, AnyBytesComeOutAsTheWholeConversionGivesThem)
{
    // Noise, every byte value, and a lead byte that ends the stream.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const std::string inputs[] = {NoiseBytes(20000, 7), all + all, "ab\x82", "\xFE", std::string(AnsiReaderBlockSize, '\xE0')};
    for (TAnsiCodePage* table : {DoubleByteTable.get(), LatinTable.get()}) {
        TGlobalTable global(table);
        for (const auto& bytes : inputs)
            for (int32_t piece : {1, 7, AnsiReaderBlockSize, 1 << 20})
                for (int32_t step : {1, 13, 4096}) {
                    auto stream = DribbleWith(bytes, piece);
                    TOwned<TTextReader> reader(New<TAnsiReader>(stream.get()));
                    EXPECT_EQ(DrainReader(*reader, step), ConvertWhole(*table, bytes))
                        << table->CodePage() << " " << bytes.size() << " " << piece << " " << step;
                    std::u16string more(4, u'\0');
                    EXPECT_EQ(reader->ReadChars(more, 1, 4), 0);  // the end stays the end
                }
    }
    TGlobalTable global(DoubleByteTable.get());
    auto stream = ProbeWith("ab\x82");
    TOwned<TTextReader> reader(New<TAnsiReader>(stream.get()));
    // A lead byte with no partner at the end of the stream yields no character.
    EXPECT_EQ(DrainReader(*reader, 10), u"ab");
}

TEST_F(TAnsiReaderFixture, SetPositionReturnsToAnyEarlierPlace)
{
    TGlobalTable global(DoubleByteTable.get());
    const std::string bytes = NoiseBytes(3 * AnsiReaderBlockSize + 100, 3);
    const std::u16string text = ConvertWhole(*DoubleByteTable, bytes);
    // The places lie at the start, just around 4096, further on, and at the very end of the text.
    for (int32_t at : {0, 1, 2, 4094, 4095, 4096, 4097, 9000, int32_t(text.size())}) {
        auto stream = DribbleWith(bytes, 1000);
        TOwned<TTextReader> reader(New<TAnsiReader>(stream.get()));
        ExpectReturnTo(*reader, text, at);
    }
}

TEST_F(TAnsiReaderFixture, SetPositionRejectsForeignPositionsAndFailedSeeks)
{
    TGlobalTable global(LatinTable.get());
    auto stream = ProbeWith("abc");
    TOwned<TAnsiReader> reader(New<TAnsiReader>(stream.get()));
    TOwned<TAnsiReader> other(New<TAnsiReader>(stream.get()));
    // It comes from a reader over the same stream, yet a position is valid only for the reader
    // that made it.
    TOwned<TTextPosition> foreign(other->GetPosition());
    // Here the owner is right but the kind of position is wrong, so both have to be checked.
    TOwned<TTextPosition> unicode(New<TUnicodeTextPosition>(reader.get(), 1, 0, 0));
    EXPECT_THROW(reader->SetPosition(foreign.get()), EIncorrectPositionValue);
    EXPECT_THROW(reader->SetPosition(unicode.get()), EIncorrectPositionValue);
    EXPECT_THROW(reader->SetPosition(nullptr), EIncorrectPositionValue);

    auto oneWay = DribbleWith("abc", 100);
    oneWay->NoSeekBack = true;
    TOwned<TAnsiReader> forward(New<TAnsiReader>(oneWay.get()));
    TOwned<TTextPosition> start(forward->GetPosition());
    forward->SetPosition(start.get());  // already there: no seek
    EXPECT_EQ(DrainReader(*forward, 10), u"abc");
    // Reading has moved the stream on, so the same position now needs a seek back, which this
    // stream refuses.
    EXPECT_THROW(forward->SetPosition(start.get()), EStreamSeekError);
}

TEST_F(TAnsiReaderFixture, TheLineSplitterReadsAnsiTextAgainAfterEachReset)
{
    TGlobalTable global(LatinTable.get());
    const std::string bytes = std::string(5000, 'x') + "\r\nline \xE9\nlast";
    auto stream = DribbleWith(bytes, 999);
    TOwned<TTextParser> parser(New<TTextParser>(stream.get()));
    for (int round = 0; round < 3; ++round) {
        // Reset also reads the first line, so Line is valid before any call of ReadLine.
        ASSERT_TRUE(parser->Reset()) << round;
        EXPECT_EQ(parser->Line(), std::u16string(5000, u'x'));
        ASSERT_TRUE(parser->ReadLine());
        EXPECT_EQ(parser->Line(), u"line \u00E9");
        // 5000 characters and the two of the line break precede this line, so it starts at 5002.
        EXPECT_EQ(parser->LineStart(), 5002);
        ASSERT_TRUE(parser->ReadLine());
        EXPECT_EQ(parser->Line(), u"last");
        EXPECT_FALSE(parser->ReadLine());
    }
}

TEST(AnsiReader, NeedsTheCodePageTable)
{
    // With no table installed the constructor itself must fail, before anything is read.
    fakecp::TGlobalTable none(nullptr);
    auto stream = ProbeWith("abc");
    TDebugOutCapture quiet;
    EXPECT_THROW(New<TAnsiReader>(stream.get()), EAbort);
}

}  // namespace
