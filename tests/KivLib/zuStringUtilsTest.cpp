#include "KivLib/zuStringUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuSysInfo.h"
#include "support/TestSupport.h"

namespace {

// What reached the system, recorded around the stand-in (on either build, so
// that the results do not depend on the system's locale).
struct TSystemCalls {
    std::vector<std::u16string> WideMapped;
    std::vector<std::string> AnsiMapped;
    struct TCompare {
        uint32_t Locale;
        uint32_t Flags;
        std::u16string A;
        std::u16string B;
    };
    std::vector<TCompare> WideCompares;
    std::vector<TCompare> AnsiCompares;
    // When set, CompareStringW fails with this error code.
    uint32_t FailWideCompare = 0;
    // When set, the wide mappings report this many units fewer.
    uint32_t ShortBy = 0;
};

// Points to the running fixture's record and is null between tests, so the recording functions may
// be called only while a TextSystem test is active.
TSystemCalls* Calls = nullptr;
TTextGate Inner;

// The gate member to forward to is a template argument, so one function serves both upper and
// lower case and each instance still has the plain signature the gate needs.
template <uint32_t (*TTextGate::*Entry)(char16_t*, uint32_t)>
uint32_t RecordWide(char16_t* text, uint32_t length)
{
    // Copied before forwarding, because the mapping overwrites the text in place.
    Calls->WideMapped.emplace_back(text, length);
    return (Inner.*Entry)(text, length) - Calls->ShortBy;
}

template <uint32_t (*TTextGate::*Entry)(char*, uint32_t)>
uint32_t RecordAnsi(char* text, uint32_t length)
{
    Calls->AnsiMapped.emplace_back(text, length);
    return (Inner.*Entry)(text, length);
}

int32_t RecordCompareW(uint32_t locale, uint32_t flags, const char16_t* a, int32_t na, const char16_t* b,
                       int32_t nb)
{
    // Takes the lengths literally. A length of -1 for a terminated text would become an enormous
    // size here, so callers must pass real counts.
    Calls->WideCompares.push_back({locale, flags, std::u16string(a, size_t(na)), std::u16string(b, size_t(nb))});
    if (Calls->FailWideCompare) {
        // Fails the way the system function does: a result of 0, with the reason left as the last
        // error.
        SystemGate().SetLastError(Calls->FailWideCompare);
        return 0;
    }
    return Inner.CompareStringW(locale, flags, a, na, b, nb);
}

int32_t RecordCompareA(uint32_t locale, uint32_t flags, const char* a, int32_t na, const char* b, int32_t nb)
{
    // The 8-bit texts are widened for the record, so both kinds of comparison can share one type.
    Calls->AnsiCompares.push_back(
        {locale, flags, Inner.AnsiToWide(a, size_t(na)), Inner.AnsiToWide(b, size_t(nb))});
    return Inner.CompareStringA(locale, flags, a, na, b, nb);
}

class TextSystem : public testing::Test {
protected:
    void SetUp() override
    {
        // Filled before the override is applied, since the recording functions forward to it.
        Inner = StandInTextGate();
        Calls = &FCalls;
        // The entries are assigned by position, so their order has to follow the fields of
        // TTextGate.
        FOverride.Gate() = {RecordWide<&TTextGate::CharUpperBuffW>, RecordWide<&TTextGate::CharLowerBuffW>,
                            RecordAnsi<&TTextGate::CharUpperBuffA>, RecordAnsi<&TTextGate::CharLowerBuffA>,
                            RecordCompareW, RecordCompareA, Inner.WideToAnsi, Inner.AnsiToWide};
        FOverride.Apply();
    }
    void TearDown() override
    {
        SetOSKind(FKind);
        Calls = nullptr;
    }

    TSystemCalls FCalls;
    TTextGateOverride FOverride;
    // Read when the fixture is constructed, before a test can change it, and put back in TearDown.
    TOSKind FKind = GetOSKind();
};

TEST_F(TextSystem, AsciiIsMappedByTheTablesAlone)
{
    // The signs @ [ ` { lie directly beside the letter ranges, so a range that is off by one would
    // change them.
    EXPECT_EQ(UpperCase(u"abc xyz-AZ@[`{"), u"ABC XYZ-AZ@[`{");
    EXPECT_EQ(LowerCase(u"ABC XYZ-az@[`{"), u"abc xyz-az@[`{");
    EXPECT_TRUE(FCalls.WideMapped.empty());
}

TEST_F(TextSystem, FromTheFirstOtherCharacterTheSystemMapsTheRest)
{
    EXPECT_EQ(UpperCase(u"\u00E9abc"), u"\u00C9ABC");
    EXPECT_EQ(UpperCase(u"ab\u00E9cd"), u"AB\u00C9CD");
    EXPECT_EQ(LowerCase(u"AB\u0416CD"), u"ab\u0436cd");
    ASSERT_EQ(FCalls.WideMapped.size(), 3u);
    EXPECT_EQ(FCalls.WideMapped[0], u"\u00E9abc");  // the whole text
    EXPECT_EQ(FCalls.WideMapped[1], u"\u00E9cd");   // the rest, later ASCII included
    EXPECT_EQ(FCalls.WideMapped[2], u"\u0416CD");
}

TEST_F(TextSystem, OnlyWhatTheSystemReportsIsKept)
{
    FCalls.ShortBy = 1;
    // The first two letters come from the table. Three units go to the system, which reports two,
    // so the result has four units and the last letter is dropped.
    EXPECT_EQ(UpperCase(u"ab\u00E9cd"), u"AB\u00C9C");
}

TEST_F(TextSystem, TheWindows9xFamilyMapsIn8BitText)
{
    SetOSKind(osWin98);
    // The 8-bit upper case of U+00FF lies outside the code page: it stays.
    EXPECT_EQ(UpperCase(u"a\u00E9\u00FFz"), u"A\u00C9\u00FFZ");
    ASSERT_EQ(FCalls.AnsiMapped.size(), 1u);
    EXPECT_EQ(FCalls.AnsiMapped[0], "\xE9\xFFz");
    EXPECT_TRUE(FCalls.WideMapped.empty());
    EXPECT_EQ(LowerCase(u"\u00C9\u0416"), u"\u00E9?");  // the code page cannot hold the Cyrillic letter
    SetOSKind(osWinXP);
    // On the other family the same letter does get its upper case, U+0178, since the mapping no
    // longer passes through the code page.
    EXPECT_EQ(UpperCase(u"\u00FF"), u"\u0178");
}

TEST_F(TextSystem, CopiesAreCutToTheText)
{
    // Start counts from 1, and a smaller one is raised to 1 without shortening the count: -5 with
    // 2 still gives two letters. The largest count must not overflow when it is combined with the
    // start.
    const struct {
        int32_t Start;
        int32_t Count;
        std::u16string Upper;
    } cases[] = {
        {2, 3, u"BCD"}, {5, 10, u"EF"}, {7, 1, u""}, {0, 2, u"AB"}, {-5, 2, u"AB"},
        {2, 0, u""},    {2, -1, u""},   {1, std::numeric_limits<int32_t>::max(), u"ABCDEF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCopy(u"abcdef", c.Start, c.Count), c.Upper) << c.Start << "," << c.Count;
        EXPECT_EQ(LowerCopy(u"ABCDEF", c.Start, c.Count), LowerCase(c.Upper));
    }
    EXPECT_EQ(UpperCaseLeft(u"abcdef", 2), u"AB");
    EXPECT_EQ(CaseMapCopy(u"\u00E9t\u00E9", 2, 2, CaseMapUpper), u"T\u00C9");
    // 2 is not an accepted mapping and is refused with an assertion instead of being taken for one
    // of the others.
    EXPECT_NE(RaisedMessage<EAbort>([] { CaseMapCopy(u"abc", 1, 3, 2); }).find("'Assertion failure'"),
              std::string::npos);
    // Starts at the second unit and takes three; the Cyrillic letter has no place in the code page
    // and becomes a question mark.
    EXPECT_EQ(WideToAnsiCopy(u"xa\u00E9\u0416y", 2, 3), "a\xE9?");
}

TEST_F(TextSystem, EmptyTextsSortFirstWithoutAskingTheSystem)
{
    EXPECT_EQ(CompareTextW(u"", u"a", true), -1);
    EXPECT_EQ(CompareTextW(u"a", u"", false), 1);
    EXPECT_EQ(CompareTextW(u"", u"", true), 0);
    EXPECT_TRUE(FCalls.WideCompares.empty());
}

TEST_F(TextSystem, CompareTextWUsesStringSortAndTheUsersLocale)
{
    EXPECT_EQ(CompareTextW(u"abc", u"ABC", true), 0);
    EXPECT_EQ(CompareTextW(u"abc", u"ABD", true), -1);
    EXPECT_EQ(CompareTextW(u"b", u"a", false), 1);
    ASSERT_EQ(FCalls.WideCompares.size(), 3u);
    EXPECT_EQ(FCalls.WideCompares[0].Locale, LOCALE_USER_DEFAULT_VALUE);
    EXPECT_EQ(FCalls.WideCompares[0].Flags, SORT_STRINGSORT_FLAG | NORM_IGNORECASE_FLAG);
    EXPECT_EQ(FCalls.WideCompares[2].Flags, SORT_STRINGSORT_FLAG);
    // The variant compares the parts only.
    EXPECT_EQ(CompareTextW(u"xxABCxx", 3, 3, u"abc", 1, 99, true), 0);
    EXPECT_EQ(FCalls.WideCompares.back().A, u"ABC");
    // A start beyond the end and a count of zero both give an empty part, and two empty parts are
    // equal.
    EXPECT_EQ(CompareTextW(u"abc", 9, 1, u"abc", 1, 0, true), 0);
}

TEST_F(TextSystem, WithoutCompareStringWTheTextsAreComparedIn8Bit)
{
    // This one error code means that the wide function is not available, which is the only failure
    // answered by falling back to the 8-bit comparison.
    FCalls.FailWideCompare = ERROR_CALL_NOT_IMPLEMENTED_CODE;
    EXPECT_EQ(CompareTextW(u"\u00E9t\u00E9", u"\u00C9T\u00C9", true), 0);
    EXPECT_EQ(CompareTextW(u"\u00E9t\u00E9", u"\u00C9T\u00C9", false), 1);
    ASSERT_EQ(FCalls.AnsiCompares.size(), 2u);
    EXPECT_EQ(FCalls.AnsiCompares[0].Locale, LOCALE_USER_DEFAULT_VALUE);
    EXPECT_EQ(FCalls.AnsiCompares[0].Flags, NORM_IGNORECASE_FLAG);  // no SORT_STRINGSORT
    EXPECT_EQ(FCalls.AnsiCompares[0].A, u"\u00E9t\u00E9");
    EXPECT_EQ(FCalls.AnsiCompares[1].Flags, 0u);
}

TEST_F(TextSystem, AnyOtherFailureRaisesTheSystemError)
{
    FCalls.FailWideCompare = 87;
    try {
        CompareTextW(u"a", u"b", true);
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, 87u);
    }
    EXPECT_TRUE(FCalls.AnsiCompares.empty());
}

TEST_F(TextSystem, CompareTextAAsksTheSystemWithoutStringSort)
{
    EXPECT_EQ(CompareTextA("abc", "ABC", true), 0);
    EXPECT_EQ(CompareTextA("abc", "ABC", false), 1);
    EXPECT_EQ(CompareTextA("", "a", true), -1);
    // Three calls for three comparisons: unlike the wide variant, this one asks the system even
    // when a text is empty.
    ASSERT_EQ(FCalls.AnsiCompares.size(), 3u);
    EXPECT_EQ(FCalls.AnsiCompares[0].Flags, NORM_IGNORECASE_FLAG);
    EXPECT_EQ(FCalls.AnsiCompares[1].Flags, 0u);
}

}  // namespace
