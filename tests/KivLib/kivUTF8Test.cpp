/*
 * Checks the conversion between UTF-16 and UTF-8, the length count and the splitting into
 * surrogates. Encoding treats each 16-bit unit by itself, while decoding is wider: it also takes
 * four-byte sequences, overlong forms and encoded surrogates. Malformed bytes raise EInvalidUtf8,
 * and values past U+10FFFF fail with the text of the surrogate check. CheckMessage and FailsCheck
 * let the tests tell these errors apart by their messages.
 */
#include "KivLib/kivUTF8.h"

#include <gtest/gtest.h>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;

std::string CheckMessage(const std::string& text)
{
    return RaisedMessage<EInvalidUtf8>([&] { Utf8ToWide(text); });
}

// Looks for the check's text with its quotes, so a longer text that merely contains it does not
// match.
bool FailsCheck(const std::string& message, const char* check)
{
    return message.find("'"s + check + "'") != std::string::npos;
}

TEST(Utf8, EachUnitIsEncodedByItself)
{
    const struct {
        std::u16string Wide;
        std::string Utf8;
    } cases[] = {
        {u"", ""},
        {u"A", "A"},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\xD83D\xDE00", "\xED\xA0\xBD\xED\xB8\x80"},  // a pair: two three-byte sequences
        {u"\xDC00x\xD800", "\xED\xB0\x80x\xED\xA0\x80"},  // lone surrogates
        {u"abcdefgh\u00E9ijklmnop", "abcdefgh\xC3\xA9ijklmnop"},
    };
    // The pair D83D DE00 becomes six bytes here, where the text writer makes four. Utf8Length
    // counts 16-bit units, not characters, so it must equal the size of the wide text.
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.Wide), c.Utf8);
        EXPECT_EQ(Utf8Length(c.Utf8), c.Wide.size());
        EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide);
    }
}

TEST(Utf8, DecodesFourByteSequencesOverlongFormsAndEncodedSurrogates)
{
    const struct {
        std::string Utf8;
        std::u16string Wide;
    } cases[] = {
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
        {"\xC0\x80", u"\0"s},
        {"\xC1\xBF", u"\u007F"},
        {"\xE0\x80\xAF", u"/"},
        // Overlong four-byte forms are one unit, and Utf8Length says so.
        {"\xF0\x80\x80\x80", u"\0"s},
        {"\xF0\x8F\xBF\xBF", u"\uFFFF"},
        {"a\xF0\x80\x81\x81z", u"aAz"},
    };
    // Utf8Length cannot go by the lead byte alone: F0 9F 98 80 gives two units, but F0 80 81 81
    // has the value 1 * 64 + 1 = 0x41 and gives one, the letter A.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Length(c.Utf8), c.Wide.size());
        EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide);
    }
}

TEST(Utf8, InvalidInputRaisesAVisibleError)
{
    // A sequence must be complete, and each byte after its lead must lie in 0x80 to 0xBF. C3 C3 A9
    // fails at its second byte even though a valid pair follows.
    const std::string cases[] = {
        "\x80",                          // continuation byte as lead
        "\xBF",
        "abc\x80",
        "\xC3",                          // truncated sequences
        "\xE2\x82",
        "\xF0\x9F\x98",
        "abcdefghijklmnop\xE2\x82",      // truncated after a long ASCII run
        "\xC3\x41",                      // continuation bytes outside 0x80 to 0xBF
        "\xC3\xC3\xA9",
        "\xE2\x41\xAC",
        "\xE2\x82\x41",
        "\xF0\x9F\x41\x80",
        "\xF0\x9F\x98\xFF",
        "\xF8\x88\x80\x80\x80",          // five- and six-byte leads
        "\xFC\x84\x80\x80\x80\x80",
        "\xFE",
        "\xFF",
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckMessage(c), InvalidUtf8CharText) << testing::PrintToString(c);
    }
    EXPECT_EQ(RaisedMessage<EInvalidUtf8>([] { Utf8Length("\xF8\x88\x80\x80\x80"); }), InvalidUtf8CharText);
    EXPECT_EQ(RaisedMessage<EInvalidUtf8>([] { Utf8Length("\xE2\x82"); }), InvalidUtf8CharText);
}

TEST(Utf8, ValuesBeyondTheUnicodeRangeFailTheSurrogateCheck)
{
    // The bytes are well formed, so they pass the checks above: F4 90 80 80 is 0x110000, one past
    // the last valid value. They fail when the value has to be split into surrogates.
    for (const std::string c : {"\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF"})
        EXPECT_EQ(CheckMessage(c), IllegalSurrogateRangeText);
    char16_t high = 0, low = 0;
    // 0x10000 is subtracted first and the rest split into ten bits each. The lowest value leaves
    // 0, giving D800 and DC00; the highest leaves 0xFFFFF, giving DBFF and DFFF.
    MakeSurrogates(0x10000, high, low);
    EXPECT_EQ(high, 0xD800);
    EXPECT_EQ(low, 0xDC00);
    MakeSurrogates(0x10FFFF, high, low);
    EXPECT_EQ(high, 0xDBFF);
    EXPECT_EQ(low, 0xDFFF);
    for (uint32_t cp : {0x110000u, 0xFFFFu, 0u})
        EXPECT_TRUE(FailsCheck(RaisedMessage<EAbort>([&] { MakeSurrogates(cp, high, low); }),
                               IllegalSurrogateRangeText));
}

TEST(Utf8, EveryUnitRoundTrips)
{
    std::u16string all;
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
        all.push_back(char16_t(c));
    std::string utf8 = WideToUtf8(all);
    // 128 units take one byte, 1920 take two and the other 63488, surrogates included, take three:
    // 194432 bytes in all.
    EXPECT_EQ(utf8.size(), 0x80 + 2 * (0x800 - 0x80) + 3 * (0x10000 - 0x800));
    EXPECT_EQ(Utf8ToWide(utf8), all);
}

TEST(Utf8, RunsOfAsciiOfEveryLengthAroundOtherCharacters)
{
    // The result of whole texts equals that of their characters one by one,
    // whatever the length of the ASCII run before and after.
    for (const std::u16string other : {u"\u00E9", u"\u20AC", u"\xD83D\xDE00"}) {
        for (size_t before = 0; before < 18; ++before) {
            for (size_t after = 0; after < 18; ++after) {
                std::u16string wide = std::u16string(before, u'a') + other + std::u16string(after, u'z');
                std::string expected;
                // Texts of one unit contain no runs, so this result does not depend on how runs
                // are handled.
                for (char16_t c : wide)
                    expected += WideToUtf8(std::u16string(1, c));
                ASSERT_EQ(WideToUtf8(wide), expected);
                ASSERT_EQ(Utf8ToWide(expected), wide);
            }
        }
    }
}

TEST(Utf8, BufferConversionIsCutToTheBuffer)
{
    const std::string text = "x\xC3\xA9y";
    const TDynByteArray buffer(text.begin(), text.end());
    // The arguments are a start and a count in bytes: 1 and 2 cover exactly C3 A9. A count past
    // the end is cut, and a start at or past the end gives an empty text.
    EXPECT_EQ(Utf8BufToWide(buffer, 1, 2), u"\u00E9");
    EXPECT_EQ(Utf8BufToWide(buffer, 0, 100), u"x\u00E9y");
    EXPECT_EQ(Utf8BufToWide(buffer, 4, 1), u"");
    EXPECT_EQ(Utf8BufToWide(buffer, 99, 1), u"");
    // Cutting through a character is an error, since the single byte C3 is a truncated sequence.
    EXPECT_EQ(RaisedMessage<EInvalidUtf8>([&] { Utf8BufToWide(buffer, 1, 1); }), InvalidUtf8CharText);
    EXPECT_TRUE(FailsCheck(RaisedMessage<EAbort>([&] { Utf8BufToWide(buffer, -1, 1); }), AssertionFailureText));
    EXPECT_TRUE(FailsCheck(RaisedMessage<EAbort>([&] { Utf8BufToWide(buffer, 0, -1); }), AssertionFailureText));
}

}  // namespace
