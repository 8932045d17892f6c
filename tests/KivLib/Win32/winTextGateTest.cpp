// The text units on the real system: case mapping, locale comparison and
// the 8-bit code page through the Win32 text gate.
#include <windows.h>

#include <gtest/gtest.h>

#include "KivLib/kivStringUtils.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuSysInfo.h"
#include "KivLib/zuTypes.h"

namespace {

// The system kind is a process-wide setting. It is read when the fixture is constructed, before a
// test body can change it, and put back afterwards.
class WindowsText : public testing::Test {
protected:
    void TearDown() override { SetOSKind(FKind); }
    TOSKind FKind = GetOSKind();
};

TEST_F(WindowsText, TheSystemMapsLettersBeyondAscii)
{
    // The sharp s stays as it is, because this mapping goes letter by letter and never turns one
    // into two.
    EXPECT_EQ(UpperCase(u"\u00E4rger stra\u00DFe"), u"\u00C4RGER STRA\u00DFE");
    EXPECT_EQ(LowerCase(u"\u00C4\u00D6\u00DC \u041F\u0420\u0418\u0412\u0415\u0422"),
              u"\u00E4\u00F6\u00FC \u043F\u0440\u0438\u0432\u0435\u0442");
    // The capital of U+00FF lies outside Latin-1, so adding or subtracting a fixed distance would
    // not find it.
    EXPECT_EQ(UpperCase(u"abc\u00FF"), u"ABC\u0178");
    // Positions count from 1: two characters from the second on are taken, and the x is left out.
    EXPECT_EQ(UpperCopy(u"x\u0103y", 2, 2), u"\u0102Y");
}

TEST_F(WindowsText, TheWindows9xFamilyMapsThroughTheCodePage)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "the expectations hold for code page 1252";
    // From here on the mapping goes through 8-bit text, so characters without a place in the code
    // page come back as question marks.
    SetOSKind(osWin98);
    // U+0416 has no place in code page 1252; U+00FF upper-cases to 0x9F.
    EXPECT_EQ(UpperCase(u"\u00E9\u00FF\u0416a"), u"\u00C9\u0178?A");
    EXPECT_EQ(WideToAnsiCopy(u"a\u00E9\u20AC\u0416", 1, 4), "a\xE9\x80?");
}

TEST_F(WindowsText, CompareTextWIgnoresCaseOnlyWhenAsked)
{
    EXPECT_EQ(CompareTextW(u"\u00E4rger", u"\u00C4RGER", true), 0);
    EXPECT_NE(CompareTextW(u"\u00E4rger", u"\u00C4RGER", false), 0);
    EXPECT_EQ(CompareTextW(u"\u043F\u0440\u0438", u"\u041F\u0420\u0418", true), 0);
    // By plain character codes B (0x42) would come before a (0x61); the locale's order puts the a
    // first.
    EXPECT_EQ(CompareTextW(u"apple", u"Banana", true), -1);
    EXPECT_EQ(CompareTextW(u"Banana", u"apple", true), 1);
    EXPECT_EQ(CompareTextW(u"", u"a", true), -1);
    EXPECT_EQ(CompareTextW(u"", u"", true), 0);
}

TEST_F(WindowsText, StringSortPutsPunctuationBeforeLetters)
{
    // A word sort would pass over the hyphen.
    EXPECT_EQ(CompareTextW(u"co-op", u"coop", false), -1);
    EXPECT_EQ(CompareTextW(u"coop", u"co-op", false), 1);
}

TEST_F(WindowsText, CompareTextAUsesTheSystem)
{
    EXPECT_EQ(CompareTextA("abc", "ABC", true), 0);
    EXPECT_EQ(CompareTextA("abc", "abd", true), -1);
    EXPECT_NE(CompareTextA("abc", "ABC", false), 0);
    EXPECT_EQ(CompareTextA("", "", true), 0);
    EXPECT_EQ(CompareTextA("", "a", true), -1);
}

TEST_F(WindowsText, NumbersAndGuids)
{
    // The space is skipped and the dollar sign marks hexadecimal: 1 * 16 + 15 = 31.
    EXPECT_EQ(StrToIntW(u" $1F"), 31);
    EXPECT_EQ(StrToIntDefW(u"\u0416", 5), 5);
    EXPECT_EQ(StrToFloatW(u"-2.5e1"), -25.0L);
    TGUID a = CreateGuid();
    TGUID b = CreateGuid();
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.D3 >> 12, 4);  // the system makes random (version 4) GUIDs
    TGUID back;
    ASSERT_TRUE(StringToGUID(GUIDToString(a), back));
    EXPECT_TRUE(back == a);
}

}  // namespace
