#include "KivLib/TextOut/kivWideStringUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/TextOut/kivUnicodeCharInfo.h"

namespace {

std::u16string Decompose(const std::u16string& s)
{
    std::u16string out;
    DecomposeString(s, 1, int32_t(s.size()), out);
    return out;
}

TEST(WideStringDecomposition, MarksComeInCanonicalOrderAfterTheirBase)
{
    struct TCase {
        std::u16string In;
        std::u16string Out;
    };
    const TCase cases[] = {
        {u"\u1EE5\u0301", u"u\u0323\u0301"},       // class 220 before 230
        {u"a\u0301\u0300", u"a\u0300\u0301"},      // equal classes by code point
        {u"a\u0300\u0301", u"a\u0300\u0301"},
        {u"\u00C0\u00C9", u"A\u0300E\u0301"},
        {u"\u01D6", u"u\u0304\u0308"},             // nested: the inner base's mark is kept too
        {u"\u0344", u"\u0301\u0308"},              // a mark that decomposes
        {u"\u0301\u0323\u0300", u"\u0323\u0300\u0301"},  // marks only: reordered among themselves
        {u"e\u0301x\u0323", u"e\u0301x\u0323"},    // nothing moves across a base
        {u"", u""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Decompose(c.In), c.Out);
}

TEST(WideStringDecomposition, FixedMarksKeepTheirPlaceAndStopOthers)
{
    // Devanagari ka, virama (class 9), then a nukta (class 7) and an acute:
    // neither moves before the virama.
    EXPECT_EQ(Decompose(u"\u0915\u094D\u093C"), u"\u0915\u094D\u093C");
    // Arabic fatha (class 30) then a mark below (220): the fatha stays first.
    EXPECT_EQ(Decompose(u"\u0628\u064E\u0655"), u"\u0628\u064E\u0655");
    EXPECT_TRUE(FixedMarks[0x094D]);
    EXPECT_TRUE(FixedMarks[0x064E]);
    EXPECT_FALSE(FixedMarks[0x0301]);
    EXPECT_FALSE(FixedMarks[u'a']);
}

TEST(WideStringFolding, FoldingDecomposesAndLowersForFontNameKeys)
{
    EXPECT_EQ(FoldString(u"Arial"), u"arial");
    EXPECT_EQ(FoldString(u"ARIAL"), FoldString(u"arial"));
    EXPECT_EQ(FoldString(u"\u00C0\u00C9"), u"a\u0300e\u0301");
    EXPECT_EQ(FoldString(u"\u0130"), u"i\u0307");
    EXPECT_EQ(FoldString(u"\u0131"), u"\u0131");
    EXPECT_EQ(FoldString(u"\u01C5"), u"\u01C6");
    EXPECT_EQ(FoldString(u"\u00DF"), u"\u00DF");
    EXPECT_EQ(FoldString(u"\u0220\u4E01"), u"\u0220\u4E01");
    // Unpaired surrogates are code units like any other.
    EXPECT_EQ(FoldString(u"\xD800Z\xDC00"), u"\xD800z\xDC00");
}

TEST(WideStringFolding, RangesCountFromOneAndAreCutToTheText)
{
    std::u16string out;
    FoldString(u"ABCD", 2, 2, out);
    EXPECT_EQ(out, u"bc");
    FoldString(u"ABCD", 3, 100, out);
    EXPECT_EQ(out, u"cd");
    FoldString(u"ABCD", -5, 7, out);
    EXPECT_EQ(out, u"a");
    FoldString(u"ABCD", 9, 2, out);
    EXPECT_EQ(out, u"");
    DecomposeString(u"ABCD", 2, -1, out);
    EXPECT_EQ(out, u"");
}

}  // namespace
