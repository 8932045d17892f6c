#include "KivLib/TextOut/winTextElement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/zuSysInfo.h"
#include "support/FakeFontGate.h"

using namespace fakefont;

namespace {

class TextElementLayout : public testing::Test {
protected:
    void SetUp() override
    {
        Fonts.AddFace(u"Arial", {Latin, Latin1, Hebrew, Thai});
        Fonts.AddFace(u"Wingdings", {Latin});
        Replacer = MakeOwned<TFontReplacer>();
        Replacer->RegisterFallbackChain();
    }

    TOwned<TWinTextElement> Element(const std::u16string& text, const TFontParams& params, uint8_t direction = 0)
    {
        TOwned<TWinTextElement> e(New<TWinTextElement>(params, direction, Replacer.get()));
        e->InsertText(1, text, int32_t(text.size()), 1);
        return e;
    }

    std::vector<uint16_t> Glyphs(const std::u16string& s)
    {
        std::vector<uint16_t> g;
        for (char16_t c : s)
            g.push_back(TFakeFontSystem::GlyphOf(c));
        return g;
    }

    TFakeFontSystem Fonts;
    TOwned<TFontReplacer> Replacer;
};

// 12 points at 96 dpi: 16 pixels, advances of 8 (4 for i and l).
TEST_F(TextElementLayout, ALatinLineHasAGlyphPerCharacterAtTheSumOfThePreviousAdvances)
{
    auto e = Element(u"Abil", FontParamsOf(u"Arial"));
    ASSERT_EQ(e->GetGlyphCount(), 4);
    EXPECT_EQ(e->GlyphIndices(), Glyphs(u"Abil"));
    const int32_t advances[] = {8, 8, 4, 4};
    int32_t x = 0;
    for (int32_t k = 0; k < 4; ++k) {
        TGlyphInfo info;
        e->GetGlyphInfo(k, info);
        EXPECT_EQ(info.X, x) << k;
        EXPECT_EQ(info.ID.FontKey, u"Arial:");
        EXPECT_EQ(info.ID.Glyph, TFakeFontSystem::GlyphOf(u"Abil"[k]));
        EXPECT_EQ(info.ID.Size, 12);
        EXPECT_EQ(info.Height, info.Ascent + info.Descent);
        EXPECT_EQ(info.Advance, info.A + info.B + info.C);
        x += advances[k];
    }
    TInkBounds ink;
    e->GetInkBounds(ink);
    EXPECT_EQ(ink.Advance, 24);
    EXPECT_EQ(ink.InkLeft, 1);   // the first glyph's A
    EXPECT_EQ(ink.InkRight, 1);  // the last glyph's C
    EXPECT_EQ(ink.InkWidth, 22);
    EXPECT_EQ(e->GetTextWidth(2, 2), 12);
    EXPECT_EQ(e->RangeWidth(1, 4), 24);
    EXPECT_EQ(e->RangeWidth(1, 2), 16);
    EXPECT_EQ(e->RangeWidth(3, 2), 8);
}

TEST_F(TextElementLayout, TheFontKeyNamesFaceAndStyle)
{
    auto e = Element(u"a", FontParamsOf(u"Arial", 12, FontStyleBold | FontStyleItalic));
    TGlyphInfo info;
    e->GetGlyphInfo(0, info);
    EXPECT_EQ(info.ID.FontKey, u"Arial:Bold,Italic");
    EXPECT_EQ(StyleToText(0), u"");
    EXPECT_EQ(StyleToText(15), u"Bold,Italic,Underline,StrikeOut");
    EXPECT_EQ(StyleToText(FontStyleUnderline | FontStyleBold), u"Bold,Underline");
}

TEST_F(TextElementLayout, ACharacterNoFontHasIsAnLInWingdingsInARunOfItsOwn)
{
    auto e = Element(u"a\u4E00b", FontParamsOf(u"Arial"));
    ASSERT_EQ(e->Runs().size(), 3u);
    EXPECT_FALSE(e->Runs()[1].Found);
    EXPECT_EQ(e->Runs()[1].Params.Name, MissingGlyphFace);
    ASSERT_EQ(e->GetGlyphCount(), 3);
    EXPECT_EQ(e->GlyphIndices()[1], TFakeFontSystem::GlyphOf(u'L'));
    TGlyphInfo info;
    e->GetGlyphInfo(1, info);
    EXPECT_EQ(info.ID.FontKey, u"Wingdings:");
    EXPECT_EQ(info.X, 8);
}

// A Hebrew word inside a Latin line: its own run, shown where its display
// position is, its glyphs in display order (reversed).
TEST_F(TextElementLayout, AHebrewWordInALatinLineIsItsOwnRunInDisplayOrder)
{
    const std::u16string text = u"ab \u05D0\u05D1\u05D2 cd";
    auto e = Element(text, FontParamsOf(u"Arial"));
    EXPECT_EQ(e->GetGlyphCount(), int32_t(text.size()));
    EXPECT_EQ(e->GlyphIndices(), Glyphs(u"ab \u05D2\u05D1\u05D0 cd"));
    ASSERT_GE(e->Runs().size(), 3u);
    // The runs follow the display order; every character belongs to one.
    int32_t covered = 0;
    for (const TTextRun& r : e->Runs())
        covered += r.Length;
    EXPECT_EQ(covered, int32_t(text.size()));
    // The glyph of the first Hebrew letter is shown third from its word's end.
    EXPECT_EQ(e->CharGlyph()[3], 5);
    EXPECT_EQ(e->CharGlyph()[5], 3);
}

TEST_F(TextElementLayout, DoubledLettersBesideAnotherRunKeepBothGlyphs)
{
    auto e = Element(u"all \u05D0\u05D0 ss", FontParamsOf(u"Arial"));
    EXPECT_EQ(e->GlyphIndices(), Glyphs(u"all \u05D0\u05D0 ss"));
}

TEST_F(TextElementLayout, TheRightToLeftOverrideLaysTheWholeLineOutBackwards)
{
    auto e = Element(u"abc", FontParamsOf(u"Arial"), 1);
    EXPECT_EQ(e->GlyphIndices(), Glyphs(u"cba"));
    EXPECT_EQ(e->CharGlyph(), (std::vector<int32_t>{2, 1, 0}));
}

TEST_F(TextElementLayout, GlyphsMayOutnumberCharacters)
{
    // Thai sara am shapes into two glyphs: the index array grows with them.
    auto e = Element(u"\u0E01\u0E01\u0E33", FontParamsOf(u"Arial"));
    ASSERT_EQ(e->Runs().size(), 1u);
    EXPECT_EQ(e->GetGlyphCount(), 4);
    EXPECT_EQ(e->GlyphIndices().size(), 4u);
    TGlyphInfo info;
    e->GetGlyphInfo(3, info);
    EXPECT_EQ(info.X, 24);
}

TEST_F(TextElementLayout, MarksShareTheGlyphOfTheirBase)
{
    auto e = Element(u"e\u0301x", FontParamsOf(u"Arial"));
    // Arial of the fake has no combining marks: the mark goes down the chain.
    EXPECT_FALSE(e->IsClusterContinuation(2));
    Fonts.AddFace(u"Marks", {Latin, CombiningMarks});
    TOwned<TWinTextElement> m(New<TWinTextElement>(FontParamsOf(u"Marks"), 0, Replacer.get()));
    m->InsertText(1, u"e\u0301x", 3, 1);
    EXPECT_TRUE(m->IsClusterContinuation(2));
    EXPECT_FALSE(m->IsClusterContinuation(3));
    EXPECT_FALSE(m->IsClusterContinuation(1));
    EXPECT_EQ(m->GetGlyphCount(), 2);
}

TEST_F(TextElementLayout, InsertingCutsItsArgumentsToWhatTheyCanMean)
{
    TOwned<TWinTextElement> e(New<TWinTextElement>(FontParamsOf(u"Arial", 0), 0, Replacer.get()));
    EXPECT_EQ(e->FontParams.Size, DefaultElementSize);
    e->InsertText(1, u"abc", -2, 1);
    EXPECT_EQ(e->Length, 0);
    EXPECT_EQ(e->GetGlyphCount(), 0);
    TInkBounds ink;
    e->GetInkBounds(ink);
    EXPECT_EQ(ink, TInkBounds{});
    e->InsertText(9, u"abcdef", 99, 3);
    EXPECT_EQ(e->Text(), u"cdef");
    e->InsertText(-4, u"xy", 1, -7);
    EXPECT_EQ(e->Text(), u"xcdef");
    EXPECT_EQ(e->GetGlyphCount(), 5);
}

TEST_F(TextElementLayout, FitCountGivesWhatFitsAndStepsBackOtherwise)
{
    auto e = Element(u"abcdef", FontParamsOf(u"Arial"));  // 8 px each
    EXPECT_EQ(e->FitCount(1, 1000, nullptr), 6);
    EXPECT_EQ(e->FitCount(3, 1000, nullptr), 4);
    auto back = [](TTextElement*, int32_t n, int32_t) { return n - 2; };
    EXPECT_EQ(e->FitCount(1, 20, back), 2);
    // A step back that does not step back cannot hang the search.
    auto stuck = [](TTextElement*, int32_t n, int32_t) { return n; };
    EXPECT_EQ(e->FitCount(1, 20, stuck), 2);
}

TEST_F(TextElementLayout, BoundsCoverTheInkAndTheBox)
{
    auto e = Element(u"ab", FontParamsOf(u"Arial"));
    TRect box;
    e->GetBoxBounds({10, 20}, box);
    TFontMetrics m;
    e->GetMetrics(m);
    EXPECT_EQ(box, (TRect{10, 20, 26, 20 + m.Height}));
    TRect bounds;
    e->GetBounds({10, 20}, bounds);
    EXPECT_EQ(bounds.Left, 10);
    // Ink left, width and right bearing, one pixel more, and one more again
    // on the newest Windows.
    EXPECT_EQ(bounds.Right, 10 + 1 + 14 + 1 + 1 + (GetOSKind() == osWinLater ? 1 : 0));
    TOwned<TTextElement> sub(e->CreateSubElement(2, 1));
    EXPECT_EQ(sub->Length, 1);
    EXPECT_EQ(sub->TotalAdvance(), 8);
}

// Bad input: unpaired surrogates, marks only, a long line; a result, never
// a fault.
TEST_F(TextElementLayout, OddTextsLayOutWithoutFaults)
{
    for (const std::u16string& text :
         {std::u16string(u"\xD800" u"a" u"\xDC00"), std::u16string(u"\u0301\u0302\u0303"), std::u16string(u"\u202E")}) {
        auto e = Element(text, FontParamsOf(u"Arial"));
        int32_t covered = 0;
        for (const TTextRun& r : e->Runs())
            covered += r.Length;
        EXPECT_EQ(covered, int32_t(text.size()));
        for (int32_t k = 0; k < e->GetGlyphCount(); ++k) {
            TGlyphInfo info;
            e->GetGlyphInfo(k, info);
        }
    }
    // A single line of 1 MiB.
    std::u16string line(512 * 1024, u'x');
    for (size_t i = 0; i < line.size(); i += 7)
        line[i] = 0x05D0;
    auto e = Element(line, FontParamsOf(u"Arial"));
    EXPECT_EQ(e->GetGlyphCount(), int32_t(line.size()));
    EXPECT_EQ(Fonts.DCs.load(), 0);
    // Every font made is deleted: the items' own ones when the replacer goes.
    e.reset();
    Replacer.reset();
    EXPECT_EQ(Fonts.FontsCreated.load(), Fonts.FontsDeleted.load());
}

}  // namespace
