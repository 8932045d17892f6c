/*
 * Pins down how texts are trimmed, filled into templates and turned into numbers, mostly through
 * tables of input and expected result. The conversion tests run in a fixture that puts a fixed
 * text gate in place first, because 8-bit texts depend on the code page. Several families of
 * number parsers differ in their rules: some raise, some return a flag, and others return the
 * position where they stopped. The tables also record what happens to the output variable on
 * failure, so it is preset to a value that would give away an unwanted change.
 */
#include "KivLib/kivStringUtils.h"

#include <gtest/gtest.h>

#include <limits>

#include "KivLib/kivUTF8.h"
#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;

std::string InvalidMessage(const std::u16string& text)
{
    // The message quotes the input unchanged, including blanks and control characters.
    return "\"" + WideToUtf8(text) + "\" is not a valid integer value";
}

// The stand-in's Latin-1 as the 8-bit code page, on either build.
class TextConversion : public testing::Test {
protected:
    void SetUp() override
    {
        // The gate is filled before it is applied, and this happens anew for each test of the
        // fixture.
        FOverride.Gate() = StandInTextGate();
        FOverride.Apply();
    }

    TTextGateOverride FOverride;
};

TEST(Trimming, BlanksAndControls)
{
    // Trim takes blanks from both ends and leaves controls; TrimRight takes both kinds, from the
    // right. The length drops controls at the end and stops at a blank: "ab " followed by a line
    // break counts 3.
    const struct {
        std::u16string Text;
        std::u16string Trimmed;
        std::u16string TrimmedRight;
        int32_t LengthWithoutControls;
    } cases[] = {
        {u"", u"", u"", 0},
        {u"   ", u"", u"", 3},
        {u"  a b  ", u"a b", u"  a b", 7},
        {u"\tab ", u"\tab", u"\tab", 4},
        {u" ab\r\n", u"ab\r\n", u" ab", 3},
        {u"ab \r\n", u"ab \r\n", u"ab", 3},
        {u"a\x01", u"a\x01", u"a", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.Text), c.Trimmed);
        EXPECT_EQ(TrimRight(c.Text), c.TrimmedRight);
        EXPECT_EQ(TextLengthWithoutControls(c.Text), c.LengthWithoutControls);
    }
}

TEST(Trimming, IsCharAtLooksOnlyInsideTheText)
{
    // Positions count from 1, so 2 is the semicolon; 0 and 4 lie just outside the three
    // characters.
    EXPECT_TRUE(IsCharAt(u",;", u"a;b", 2));
    EXPECT_FALSE(IsCharAt(u",;", u"a;b", 1));
    EXPECT_FALSE(IsCharAt(u",;", u"a;b", 0));
    EXPECT_FALSE(IsCharAt(u",;", u"a;b", 4));
    EXPECT_FALSE(IsCharAt(u"", u"a;b", 2));
}

TEST_F(TextConversion, FormatPercentInsertsNumberedArgumentsAndDropsOthers)
{
    // A percent sign and the digits after it are one unit, replaced by the argument of that number
    // or by nothing if there is none. "%10" is thus the tenth argument and not the first followed
    // by a zero. A percent sign without digits disappears, and a number too large for an integer
    // counts as having no argument.
    const struct {
        std::string Template;
        std::initializer_list<std::string_view> Args;
        std::u16string Want;
    } cases[] = {
        {InvalidIntegerTemplate, {"abc"}, u"\"abc\" is not a valid integer value"},
        {"a%2b", {"x"}, u"ab"},
        {"a%b", {"x"}, u"ab"},
        {"100%", {}, u"100"},
        {"%%", {"x"}, u""},
        {"%0%1", {"x"}, u"x"},
        {"%01", {"x"}, u"x"},
        {"%1%1", {"%1"}, u"%1%1"},  // inserted texts are not scanned again
        {"%2-%1", {"a", "b"}, u"b-a"},
        {"%10!", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, u"ten!"},
        {"%99999999999999999999999999999999x", {"x"}, u"x"},
        {"caf%1", {"\xE9"}, u"caf\u00E9"},  // 8-bit texts in the system's code page
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPercent(c.Template, c.Args), c.Want) << c.Template;
}

TEST_F(TextConversion, IntegerSyntax)
{
    // Hexadecimal values fill the 32 bits as a pattern, so $FFFFFFFF is -1 and $80000000 the
    // smallest value. Leading zeros do not count towards the eight digits. Blanks may come first,
    // and the sign stands before the prefix.
    const struct {
        std::u16string Text;
        int32_t Want;
    } good[] = {
        {u"12", 12},
        {u"   12", 12},
        {u"+7", 7},
        {u"-0", 0},
        {u"007", 7},
        {u"2147483647", 2147483647},
        {u"-2147483648", std::numeric_limits<int32_t>::min()},
        {u"$1F", 31},
        {u"x1f", 31},
        {u"X1F", 31},
        {u"0x10", 16},
        {u"0X10", 16},
        {u"$FFFFFFFF", -1},
        {u"$80000000", std::numeric_limits<int32_t>::min()},
        {u"-$1", -1},
        {u" -0x10", -16},
        {u"$000000001", 1},
    };
    for (const auto& c : good) {
        EXPECT_EQ(StrToIntW(c.Text), c.Want);
        EXPECT_EQ(StrToIntA(WideToUtf8(c.Text)), c.Want);
        // The default of 99 is in none of the rows, so getting it back would show that a good text
        // was rejected.
        EXPECT_EQ(StrToIntDefW(c.Text, 99), c.Want);
        int32_t value = 99;
        EXPECT_TRUE(TryStrToIntegerW(c.Text, value));
        EXPECT_EQ(value, c.Want);
    }
}

TEST_F(TextConversion, IntegerErrorsRaiseConvertErrorNamingTheText)
{
    // Blanks at the end, tabs and a sign after the prefix are errors, as are values one beyond
    // either end of the range. The zero character needs the string suffix, or the literal would
    // end before it.
    const std::u16string bad[] = {
        u"",          u" ",         u"12 ",       u"12\r\n",     u"\t12",  u"1x",   u"--1", u"+-1", u"- 1",
        u"1.5",       u"$",         u"0x",        u"x",          u"$-1",   u"0x 1", u"$1G",
        u"2147483648", u"-2147483649", u"$123456789", u"99999999999999999999999999999999999999",
        u"\u0661\u0662",  // digits of another script are no digits
        u"12\0"s,     // a zero character is junk too
    };
    for (const auto& text : bad) {
        EXPECT_EQ(RaisedMessage<EConvertError>([&] { StrToIntW(text); }), InvalidMessage(text))
            << WideToUtf8(text);
        EXPECT_EQ(StrToIntDefW(text, 99), 99);
        int32_t value = 99;
        EXPECT_FALSE(TryStrToIntegerW(text, value));
        // A failed attempt leaves the caller's variable as it was.
        EXPECT_EQ(value, 99);
    }
    EXPECT_EQ(RaisedMessage<EConvertError>([] { StrToIntA("abc"); }), "\"abc\" is not a valid integer value");
    // The message names the text as given, also where the 8-bit code page
    // cannot hold it.
    EXPECT_EQ(RaisedMessage<EConvertError>([] { StrToIntW(u"\u0416\u4E2D1"); }),
              "\"\u0416\u4E2D1\" is not a valid integer value");
}

TEST_F(TextConversion, Int64SyntaxCoversTheWholeRange)
{
    // The same hexadecimal text means something else here: $FFFFFFFF is 4294967295, and -1 takes
    // sixteen digits. A seventeenth digit that is not a leading zero is an error.
    const struct {
        std::u16string Text;
        bool Good;
        int64_t Want;
    } cases[] = {
        {u" 3000000000", true, 3000000000},
        {u"-2147483649", true, -2147483649LL},
        {u"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {u"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {u"+0x7FFFFFFFFFFFFFFF", true, std::numeric_limits<int64_t>::max()},
        {u"$FFFFFFFF", true, 4294967295LL},
        {u"$FFFFFFFFFFFFFFFF", true, -1},
        {u"-$1", true, -1},
        {u"$00000000000000000001", true, 1},
        {u"9223372036854775808", false, 0},
        {u"-9223372036854775809", false, 0},
        {u"$10000000000000000", false, 0},
        {u"99999999999999999999", false, 0},
        {u"12 ", false, 0},
        {u"", false, 0},
        {u"0x", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 99;
        EXPECT_EQ(TryStrToInt64W(c.Text, value), c.Good) << WideToUtf8(c.Text);
        EXPECT_EQ(value, c.Good ? c.Want : 99) << WideToUtf8(c.Text);
    }
}

TEST_F(TextConversion, TryStrToIntTellsWhereItStopped)
{
    // The result is 0 for success, otherwise the place of the first character not accepted,
    // counted from 1. "12 " gives 3, and a lone minus gives 2, one past its end. Line ends behind
    // the number are ignored, but leading blanks, a plus and hexadecimal are not accepted. An
    // empty text fails too, yet sets the value to 0.
    const struct {
        std::u16string Text;
        int32_t Result;
        int32_t Value;  // -555 where the value stays untouched
    } cases[] = {
        {u"12\r\n", 0, 12},
        {u"-5", 0, -5},
        {u"-2147483648", 0, std::numeric_limits<int32_t>::min()},
        {u"2147483647", 0, 2147483647},
        {u"1x", 2, -555},
        {u"12 ", 3, -555},
        {u" 5", 1, -555},
        {u"+5", 1, -555},
        {u"-", 2, -555},
        {u"$10", 1, -555},
        {u"2147483648", 10, -555},  // the digit that would leave the range is not taken
        {u"-2147483649", 11, -555},
        {u"99999999999999999999", 10, -555},
        {u"", 1, 0},
        {u"\r\n", 1, 0},
    };
    for (const auto& c : cases) {
        int32_t value = -555;
        EXPECT_EQ(TryStrToIntW(c.Text, value), c.Result) << WideToUtf8(c.Text);
        EXPECT_EQ(value, c.Value) << WideToUtf8(c.Text);
    }
}

TEST_F(TextConversion, ParseInt64AtReadsDigitsAndReportsOverflow)
{
    // The position moves to the first character after the number: from 4 in "abc-12x" it goes to
    // 7. Where no digit follows, even after a minus, the result is 0 and the position stays, which
    // tells this case from a real zero.
    const struct {
        std::u16string Text;
        int32_t Position;
        int64_t Want;
        int32_t PositionAfter;
    } cases[] = {
        {u"abc-12x", 4, -12, 7},
        {u"x-5", 2, -5, 4},
        {u"42", 1, 42, 3},
        {u"007;", 1, 7, 4},
        {u"-", 1, 0, 1},
        {u"-x", 1, 0, 1},
        {u"a1", 1, 0, 1},
        {u"12", 3, 0, 3},
        {u"12", 0, 0, 0},
        {u"", 1, 0, 1},
        {u"9223372036854775807", 1, std::numeric_limits<int64_t>::max(), 20},
        {u"-9223372036854775808", 1, std::numeric_limits<int64_t>::min(), 21},
    };
    for (const auto& c : cases) {
        int32_t position = c.Position;
        EXPECT_EQ(ParseInt64At(c.Text, position), c.Want) << WideToUtf8(c.Text);
        EXPECT_EQ(position, c.PositionAfter) << WideToUtf8(c.Text);
    }
    for (const std::u16string text : {u"9223372036854775808", u"-9223372036854775809", u"123456789012345678901234567890"}) {
        std::u16string line = u"n=" + text + u";";
        // The number starts at character 3, after "n=". On overflow the message names just the
        // number, without the text around it, and the position does not move.
        int32_t position = 3;
        EXPECT_EQ(RaisedMessage<EConvertError>([&] { ParseInt64At(line, position); }), InvalidMessage(text));
        EXPECT_EQ(position, 3);
    }
}

TEST_F(TextConversion, FloatSyntax)
{
    // Digits may be missing on one side of the point, and blanks may come first.
    const struct {
        std::u16string Text;
        long double Want;
    } good[] = {
        {u"1.5", 1.5L},   {u"  -2.5e3", -2500.0L}, {u"+.5", 0.5L},  {u"5.", 5.0L},   {u"1E-2", 0.01L},
        {u"0", 0.0L},     {u"1e+2", 100.0L},       {u"-0.125", -0.125L}, {u"007.25", 7.25L},
        {u"1e-99999", 0.0L},  // too small for the extended type: 0
    };
    for (const auto& c : good) {
        long double value = -1;
        EXPECT_EQ(TryStrToFloatW(c.Text, value), 0) << WideToUtf8(c.Text);
        EXPECT_EQ(value, c.Want) << WideToUtf8(c.Text);
        EXPECT_EQ(StrToFloatW(c.Text), c.Want);
        EXPECT_EQ(StrToFloatA(WideToUtf8(c.Text)), c.Want);
    }
    long double third = 0;
    EXPECT_EQ(TryStrToFloatW(u"0.333333333333333333333", third), 0);
    // One third has no exact binary form, so a small difference is allowed here, unlike in the
    // table.
    EXPECT_NEAR(double(third), 1.0 / 3, 1e-15);
}

TEST_F(TextConversion, FloatErrorsGiveThePositionAndRaiseWithTheIntegerTemplate)
{
    const std::u16string thousandZeros(1000, u'0');
    // Positions count from 1 and point at the offending character, or one past the end when
    // something is missing, as 3 for "1e". A value that is too large is reported at the start of
    // the number, after any blanks. The long text is a 1 with 5000 zeros.
    const struct {
        std::u16string Text;
        int32_t Position;
    } bad[] = {
        {u"1,5", 2},   {u"", 1},      {u"  ", 3},     {u".", 2},       {u"1e", 3},   {u"1e+", 4},
        {u"1.5x", 4},  {u"1.5 ", 4},  {u"-", 2},      {u"1.2.3", 4},   {u"e5", 1},   {u"\t1", 1},
        {u"1e99999", 1}, {u"  -1e99999", 3},  // too large for the extended type
        {u"1" + thousandZeros + thousandZeros + thousandZeros + thousandZeros + thousandZeros, 1},
        {u"INF", 1},   {u"0x1p3", 2},
    };
    for (const auto& c : bad) {
        long double value = -1;
        EXPECT_EQ(TryStrToFloatW(c.Text, value), c.Position) << WideToUtf8(c.Text);
        // Here a failure sets the value to 0, whereas the integer conversions above mostly leave
        // it alone.
        EXPECT_EQ(value, 0);
        EXPECT_EQ(RaisedMessage<EConvertError>([&] { StrToFloatW(c.Text); }), InvalidMessage(c.Text));
    }
    // A comma is no decimal separator, and the message speaks of an integer although a float was
    // wanted.
    EXPECT_EQ(RaisedMessage<EConvertError>([] { StrToFloatA("1,5"); }), "\"1,5\" is not a valid integer value");
    // Very long digit strings of a value in range read correctly.
    long double tiny = -1;
    // The value is 10 to the power of -1001. That is far below the smallest double, so a
    // conversion that went through double would give 0.
    EXPECT_EQ(TryStrToFloatW(u"0." + thousandZeros + u"1", tiny), 0);
    EXPECT_GT(tiny, 0);
    EXPECT_LT(tiny, 1e-1000L);
}

}  // namespace
