/*
 * Checks the character table CharInfo against the Unicode 3.0 data it stands for, and GetBaseChar,
 * which follows its decompositions. Totals over the whole table catch entries that are missing or
 * filed wrongly, while chosen characters pin down case mappings, title case, decompositions,
 * compositions and combining classes. The table is indexed directly by a 16-bit code, and the
 * tests just read it, so they can run in any order.
 */
#include "KivLib/TextOut/kivUnicodeCharInfo.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The index is not checked here; the first test asserts the table's size.
const TWideCharInfo& Info(uint16_t ch)
{
    return CharInfo[ch];
}

// The table holds what Unicode 3.0 held, category by category.
TEST(UnicodeCharTable, CategoryAndDecompositionCountsAreThoseOfUnicode30)
{
    ASSERT_EQ(CharInfo.size(), size_t(CharTableSize));
    std::array<int32_t, 8> counts{};
    int32_t decompositions = 0;
    for (const TWideCharInfo& info : CharInfo) {
        // Has to be an assertion that stops the test, because the next line uses the category as
        // an index into eight slots.
        ASSERT_LT(info.Category, counts.size());
        ++counts[info.Category];
        EXPECT_EQ(info.Defined, info.Category != ccUndefined);
        if (!info.Decomposition.empty()) {
            // A decomposition is either absent or exactly a pair. Longer ones are nested: the
            // first character of the pair has a decomposition of its own.
            EXPECT_EQ(info.Decomposition.size(), 2u);
            ++decompositions;
        }
    }
    // The letters are this few because the large ideograph and Hangul blocks are entered by their
    // first and last characters alone, as the next test shows.
    EXPECT_EQ(counts[ccLetter], 6793);
    EXPECT_EQ(counts[ccMark], 575);
    EXPECT_EQ(counts[ccNumber], 431);
    EXPECT_EQ(counts[ccSeparator], 19);
    EXPECT_EQ(counts[ccOther], 98);
    EXPECT_EQ(counts[ccPunctuation], 298);
    EXPECT_EQ(counts[ccSymbol], 2403);
    EXPECT_EQ(decompositions, 988);
}

TEST(UnicodeCharTable, LaterCharactersAndBlockInteriorsAreUndefinedAndMapToThemselves)
{
    // Some of these were assigned after 3.0, such as 0x0220, and others lie inside a block, such
    // as 0x4E01, or just past its end, such as 0x9FA6. They still map to themselves, not to 0, so
    // a mapped text keeps them.
    for (uint16_t ch : {0x0220, 0x03F4, 0x4E01, 0x9FA6, 0xAC01, 0xD801, 0xE001, 0x2D00}) {
        EXPECT_FALSE(Info(ch).Defined) << std::hex << ch;
        EXPECT_EQ(Info(ch).UpperCase, ch);
        EXPECT_EQ(Info(ch).LowerCase, ch);
    }
    // The ends of the blocks are defined, as 3.0 had them.
    struct TEnd {
        uint16_t Ch;
        uint8_t Category;
    };
    const TEnd ends[] = {{0x4E00, ccLetter}, {0x9FA5, ccLetter}, {0x3400, ccLetter}, {0x4DB5, ccLetter},
                         {0xAC00, ccLetter}, {0xD7A3, ccLetter}, {0xD800, ccOther},  {0xDFFF, ccOther},
                         {0xE000, ccOther},  {0xF8FF, ccOther},  {0xFFFD, ccOther}};
    for (const TEnd& e : ends)
        EXPECT_EQ(Info(e.Ch).Category, e.Category) << std::hex << e.Ch;
}

TEST(UnicodeCharTable, CaseMappingsFollowTheLettersAndTheirPartners)
{
    struct TCase {
        uint16_t Ch;
        uint16_t Upper;
        uint16_t Lower;
        bool IsUpper;
        bool IsCased;
    };
    const TCase cases[] = {
        {u'A', u'A', u'a', true, true},      {u'a', u'A', u'a', false, true},
        {0x00C0, 0x00C0, 0x00E0, true, true}, {0x00E0, 0x00C0, 0x00E0, false, true},
        {0x00DF, 0x00DF, 0x00DF, false, false},  // sharp s: no simple mapping
        {0x0131, u'I', 0x0131, false, false},    // dotless i: upper I, whose lower is i
        {0x00B5, 0x039C, 0x00B5, false, false},  {0x03C2, 0x03A3, 0x03C2, false, false},
        {0x03F2, 0x03A3, 0x03F2, false, false},  // lunate sigma maps to sigma, as in 3.0
        {0x0130, 0x0130, u'i', true, false},     {0x212A, 0x212A, u'k', true, false},
        {0x10A0, 0x10A0, 0x10A0, true, false},   // Georgian capitals had no small forms then
        {u'1', u'1', u'1', false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Info(c.Ch).UpperCase, c.Upper) << std::hex << c.Ch;
        EXPECT_EQ(Info(c.Ch).LowerCase, c.Lower) << std::hex << c.Ch;
        EXPECT_EQ(bool(Info(c.Ch).IsUpper), c.IsUpper) << std::hex << c.Ch;
        EXPECT_EQ(bool(Info(c.Ch).IsCased), c.IsCased) << std::hex << c.Ch;
    }
}

TEST(UnicodeCharTable, TitleCaseLettersAreKnownToTheirUpperAndLowerForms)
{
    // A title case letter is neither upper nor lower itself but knows both forms, and both of them
    // list it in TitleCase.
    EXPECT_TRUE(Info(0x01C5).IsTitle);
    EXPECT_FALSE(Info(0x01C5).IsUpper);
    EXPECT_EQ(Info(0x01C5).UpperCase, 0x01C4);
    EXPECT_EQ(Info(0x01C5).LowerCase, 0x01C6);
    EXPECT_EQ(Info(0x01C4).TitleCase, std::vector<uint16_t>{0x01C5});
    EXPECT_EQ(Info(0x01C6).TitleCase, std::vector<uint16_t>{0x01C5});
    EXPECT_TRUE(Info(0x1F88).IsTitle);
    EXPECT_EQ(Info(0x1F80).TitleCase, std::vector<uint16_t>{0x1F88});
    int32_t titles = 0;
    for (const TWideCharInfo& info : CharInfo)
        titles += info.IsTitle;
    // Four are Latin digraphs such as 0x01C5 and 27 are Greek letters with iota, such as 0x1F88.
    EXPECT_EQ(titles, 31);
}

TEST(UnicodeCharTable, DecompositionsKnowTheirCompositionsAndMarksTheirClasses)
{
    EXPECT_EQ(Info(0x00C0).Decomposition, (std::vector<uint16_t>{u'A', 0x0300}));
    EXPECT_EQ(Info(0x00E0).Decomposition, (std::vector<uint16_t>{u'a', 0x0300}));
    EXPECT_EQ(Info(0x0130).Decomposition, (std::vector<uint16_t>{u'I', 0x0307}));
    EXPECT_TRUE(Info(0x0131).Decomposition.empty());
    EXPECT_TRUE(Info(0x212B).Decomposition.empty());  // a one-character decomposition is not kept
    // The grave accent ends many decompositions, each listed once.
    const TWideCharInfo& grave = Info(0x0300);
    EXPECT_TRUE(grave.HasCompositions);
    EXPECT_EQ(grave.UpperCase, 0x0300);
    // Matches are counted, not just looked for, so a pair listed twice would fail. An entry holds
    // the first character and the composed result: a with the grave accent gives 0x00E0.
    int32_t aGrave = 0;
    for (const TMapInfo& m : grave.Compositions)
        aGrave += m == TMapInfo{u'a', 0x00E0};
    EXPECT_EQ(aGrave, 1);
    // Combining classes; enclosing marks 255; nothing but marks has one.
    EXPECT_EQ(Info(0x0301).CombiningClass, 230);
    EXPECT_EQ(Info(0x0323).CombiningClass, 220);
    EXPECT_EQ(Info(0x094D).CombiningClass, 9);
    EXPECT_EQ(Info(0x064E).CombiningClass, 30);
    for (uint16_t m : {0x0488, 0x0489, 0x06DD, 0x06DE, 0x20DD, 0x20E0, 0x20E2, 0x20E3}) {
        EXPECT_EQ(Info(m).Category, ccMark) << std::hex << m;
        EXPECT_EQ(Info(m).CombiningClass, 255) << std::hex << m;
    }
    for (size_t c = 0; c < CharInfo.size(); ++c) {
        if (CharInfo[c].Category != ccMark) {
            // Stops at the first wrong entry, as one mistake in building the table could otherwise
            // be reported for thousands of characters.
            ASSERT_EQ(CharInfo[c].CombiningClass, 0) << std::hex << c;
        }
    }
}

TEST(UnicodeCharTable, BaseCharactersAreFollowedThroughNestedDecompositions)
{
    // 0x01D6 splits into 0x00FC and a macron, and 0x00FC into u and a diaeresis, so one step would
    // stop too early. A character without a decomposition is its own base.
    EXPECT_EQ(GetBaseChar(0x01D6), u'u');  // u with diaeresis and macron
    EXPECT_EQ(GetBaseChar(0x1EA5), u'a');
    EXPECT_EQ(GetBaseChar(u'x'), u'x');
}

}  // namespace
