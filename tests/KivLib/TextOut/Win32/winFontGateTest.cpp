// The text units on the system's own fonts under Wine. Faces come from
// Debian's font packages (Liberation, DejaVu, WenQuanYi Micro Hei), which the test
// runner maps to the Windows names the shows use; no test relies on one
// face's exact glyph shapes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/TextOut/winFontSubstitute.h"
#include "KivLib/TextOut/winTextElement.h"
#include "KivLib/TextOut/winTextVectorizer.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivUTF8.h"

namespace {

TFontParams FontOf(const std::u16string& name, float size = 24, uint8_t style = 0)
{
    TFontParams p;
    MakeFontParams(name, style, 0, size, {}, {}, p);
    return p;
}

// The face the system really gives for a name.
std::u16string RealFace(const std::u16string& name)
{
    TScreenDC dc;
    TSelectedFont font(dc.Get(), CreateParamsFont(FontOf(name)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(static_cast<HDC>(dc.Get()), LF_FACESIZE, face);
    return U16(face);
}

struct TRun {
    int32_t Position;
    int32_t Count;
    bool Found;
    std::u16string Face;
};

void Record(void* data, const std::u16string&, int32_t position, bool& handled, bool found, const TFontParams& params,
            int32_t count)
{
    handled = true;
    static_cast<std::vector<TRun>*>(data)->push_back({position, count, found, params.Name});
}

std::vector<TRun> Runs(const std::u16string& text, const std::u16string& face)
{
    std::vector<TRun> runs;
    FontReplacer->Process(text, 1, Record, &runs, FontOf(face), int32_t(text.size()));
    return runs;
}

std::string Describe(const std::vector<TRun>& runs)
{
    std::string s;
    for (const TRun& r : runs)
        s += "[" + std::to_string(r.Position) + "+" + std::to_string(r.Count) + (r.Found ? " " : " missing ") +
             WideToUtf8(r.Face) + "] ";
    return s;
}

TEST(SystemFonts, TheFacesTheShowsNameAreMappedToInstalledOnes)
{
    for (const char16_t* name : {u"Arial", u"Times New Roman", u"Courier New", u"Ms Gothic"})
        EXPECT_NE(RealFace(name), u"") << WideToUtf8(name);
    EXPECT_EQ(FontReplacer->Fallbacks()->Count(), 14);
}

TEST(SystemFonts, ALatinTextInArialIsOneFoundRun)
{
    const auto runs = Runs(u"Hello, world", u"Arial");
    ASSERT_EQ(runs.size(), 1u) << Describe(runs);
    EXPECT_TRUE(runs[0].Found);
    EXPECT_EQ(runs[0].Face, u"Arial");
}

TEST(SystemFonts, IdeographsInArialFallBackToAFaceThatHasThem)
{
    const std::u16string text = u"ab\u65E5\u672C\u8A9Ecd";
    const auto runs = Runs(text, u"Arial");
    ASSERT_EQ(runs.size(), 3u) << Describe(runs);
    EXPECT_TRUE(runs[1].Found) << Describe(runs);
    EXPECT_NE(runs[1].Face, u"Arial") << Describe(runs);
    EXPECT_EQ(runs[1].Position, 3);
    EXPECT_EQ(runs[1].Count, 3);
}

TEST(SystemFonts, ACharacterNoFaceHasIsReportedMissing)
{
    // A private-use character: no installed face maps it.
    const auto runs = Runs(u"a\uE123b", u"Arial");
    ASSERT_EQ(runs.size(), 3u) << Describe(runs);
    EXPECT_FALSE(runs[1].Found);
}

// The face's own glyph of each character and that glyph's advance, with the
// font of params selected.
struct TFaceGlyphs {
    std::vector<WORD> Glyphs;
    std::vector<int> Advances;
};

TFaceGlyphs FaceGlyphsOf(const TFontParams& params, const std::u16string& text)
{
    TScreenDC dc;
    TSelectedFont font(dc.Get(), CreateParamsFont(params));
    const HDC hdc = static_cast<HDC>(dc.Get());
    TFaceGlyphs f;
    f.Glyphs.resize(text.size());
    GetGlyphIndicesW(hdc, WStr(text), int(text.size()), f.Glyphs.data(), 0);
    for (WORD g : f.Glyphs) {
        int w = 0;
        GetCharWidthI(hdc, g, 1, nullptr, &w);
        f.Advances.push_back(w);
    }
    return f;
}

// The right-to-left texts of the cases below: a word, and two words with a
// blank between them (a neutral inside the run).
const std::u16string HebrewWord = u"\u05E9\u05DC\u05D5\u05DD";
const std::u16string HebrewWords = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";

// Wine answers with the glyphs and advances of a right-to-left run in
// logical order; the gate hands them on in display order, as GDI's contract
// has them: character i's glyph and advance at Order[i].
TEST(SystemFonts, ARightToLeftRunsGlyphsAndAdvancesComeInDisplayOrder)
{
    // "Microsoft Sans Serif" is a face of the chain that has Hebrew here.
    const TFontParams font = FontOf(u"Microsoft Sans Serif");
    for (const std::u16string& text : {HebrewWord, HebrewWords}) {
        SCOPED_TRACE(WideToUtf8(text));
        const TFaceGlyphs face = FaceGlyphsOf(font, text);
        TScreenDC dc;
        TSelectedFont selected(dc.Get(), CreateParamsFont(font));
        TPlacement p;
        p.WantOrder = p.WantDx = p.WantGlyphs = true;
        p.MaxGlyphs = int32_t(text.size()) * 3 / 2 + 16;
        ASSERT_TRUE(FontGate().GetCharacterPlacement(dc.Get(), text, GcpReorder | GcpGlyphShape | GcpLigate, p));
        ASSERT_EQ(p.Order.size(), text.size());
        ASSERT_EQ(p.Glyphs.size(), text.size());
        ASSERT_EQ(p.Dx.size(), text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(p.Order[i], text.size() - 1 - i) << i;  // all of it right-to-left
            ASSERT_LT(p.Order[i], text.size());
            EXPECT_NE(face.Glyphs[i], 0) << i;
            EXPECT_EQ(p.Glyphs[p.Order[i]], face.Glyphs[i]) << i;
            EXPECT_EQ(p.Dx[p.Order[i]], face.Advances[i]) << i;
        }
    }
}

// Wine's own fault, which no caller can mend: in a line that mixes
// directions, the display positions of a right-to-left run are counted from
// the start of the run, so they collide with those of the text before it
// and the order is no permutation. This pins what the README says of it;
// when it fails, Wine has mended it.
TEST(SystemFonts, WinesDisplayOrderOfAMixedLineCountsEachRunFromItsStart)
{
    const std::u16string text = u"ab \u05D0\u05D1\u05D2 cd";
    TScreenDC dc;
    TSelectedFont selected(dc.Get(), CreateParamsFont(FontOf(u"Microsoft Sans Serif")));
    TPlacement p;
    p.WantOrder = true;
    p.MaxGlyphs = int32_t(text.size()) * 3 / 2 + 16;
    ASSERT_TRUE(FontGate().GetCharacterPlacement(dc.Get(), text, GcpReorder, p));
    // Windows: 0 1 2 5 4 3 6 7 8.
    EXPECT_EQ(p.Order, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0, 6, 7, 8}));
}

// The text's ideographs and kana go to the chain's CJK face, which has
// TrueType outlines here, and are outlined in that face: each glyph is that
// face's glyph of its character and has contours.
TEST(SystemVectorizer, IdeographsAreOutlinedInTheFaceThatHasThem)
{
    const std::u16string text = u"\u65E5\u672C\u8A9E\u306E\u5B57\u5E55";
    TOwned<TVectorizer> v(CreateVectorizer());
    ASSERT_TRUE(v);
    TOwned<TTextElementEx> e(v->CreateElement(FontOf(u"Arial"), text));
    const auto& runs = static_cast<TWinTextElement*>(e.get())->Runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].Found) << WideToUtf8(runs[0].Params.Name);
    EXPECT_EQ(runs[0].Params.Name, u"Ms Gothic");
    EXPECT_TRUE(v->IsTrueType(runs[0].Params));
    const TFaceGlyphs face = FaceGlyphsOf(runs[0].Params, text);
    ASSERT_EQ(e->GetGlyphCount(), int32_t(text.size()));
    for (int32_t k = 0; k < e->GetGlyphCount(); ++k) {
        TGlyphInfo info;
        e->GetGlyphInfo(k, info);
        EXPECT_EQ(info.ID.FontKey, u"Ms Gothic:") << k;
        EXPECT_EQ(info.ID.Glyph, face.Glyphs[size_t(k)]) << k;
        TPath path;
        EXPECT_TRUE(v->GetGlyphPath(info, path)) << k;
        EXPECT_GT(path.Count, 4) << k;
    }
}

// A line that is all right-to-left: its glyphs are its characters' from the
// last to the first, each placed where the one left of it ends.
TEST(SystemTextElements, ARightToLeftLineIsPlacedInDisplayOrder)
{
    for (const std::u16string& text : {HebrewWord, HebrewWords}) {
        SCOPED_TRACE(WideToUtf8(text));
        TOwned<TWinTextElement> e(New<TWinTextElement>(FontOf(u"Arial"), 0));
        e->InsertText(1, text, int32_t(text.size()), 1);
        ASSERT_EQ(e->GetGlyphCount(), int32_t(text.size()));
        int32_t x = 0;
        for (int32_t k = 0; k < e->GetGlyphCount(); ++k) {
            const size_t c = text.size() - 1 - size_t(k);  // the character shown k-th from the left
            TGlyphInfo info;
            e->GetGlyphInfo(k, info);
            std::u16string face;
            uint8_t style = 0;
            ParseFontKey(info.ID.FontKey, face, style);
            const TFaceGlyphs own = FaceGlyphsOf(FontOf(face, info.ID.Size, style), text.substr(c, 1));
            EXPECT_EQ(info.ID.Glyph, own.Glyphs[0]) << k;
            EXPECT_EQ(info.X, x) << k;
            x += own.Advances[0];
        }
        TInkBounds ink;
        e->GetInkBounds(ink);
        EXPECT_EQ(ink.Advance, x);
    }
}

// Wine's display order of a line that mixes directions is not a permutation
// (see above), so here a mixed line must find its faces, give every
// character a glyph and every glyph a place on the line.
TEST(SystemTextElements, AMixedScriptLineFindsItsFacesAndPlacesEveryGlyph)
{
    const std::u16string text = u"ab \u05D0\u05D1\u05D2 \u65E5\u672C cd";
    TOwned<TWinTextElement> e(New<TWinTextElement>(FontOf(u"Arial"), 0));
    e->InsertText(1, text, int32_t(text.size()), 1);
    EXPECT_GE(e->GetGlyphCount(), int32_t(text.size()) - 3);
    for (int32_t g : e->CharGlyph()) {
        EXPECT_GE(g, 0);
        EXPECT_LT(g, e->GetGlyphCount());
    }
    std::string faces;
    for (const TTextRun& r : e->Runs()) {
        EXPECT_TRUE(r.Found) << WideToUtf8(r.Params.Name);
        faces += WideToUtf8(r.Params.Name) + " ";
    }
    EXPECT_GE(e->Runs().size(), 3u) << faces;
    TInkBounds ink;
    e->GetInkBounds(ink);
    for (int32_t k = 0; k < e->GetGlyphCount(); ++k) {
        TGlyphInfo info;
        e->GetGlyphInfo(k, info);
        EXPECT_GE(info.X, 0) << k;
        EXPECT_LT(info.X, ink.Advance) << k;
        EXPECT_GT(info.Height, 0) << k;
    }
}

TEST(SystemTextElements, TheRightToLeftOverrideKeepsEveryCharacter)
{
    TOwned<TWinTextElement> rtl(New<TWinTextElement>(FontOf(u"Arial"), 1));
    rtl->InsertText(1, u"abc", 3, 1);
    EXPECT_GE(rtl->GetGlyphCount(), 3);
    TInkBounds ink;
    rtl->GetInkBounds(ink);
    EXPECT_GT(ink.Advance, 0);
}

TEST(SystemTextElements, AdvancesMeasureTheLine)
{
    TOwned<TWinTextElement> e(New<TWinTextElement>(FontOf(u"Arial", 24, FontStyleBold | FontStyleItalic), 0));
    e->InsertText(1, u"Wavy", 4, 1);
    TInkBounds ink;
    e->GetInkBounds(ink);
    EXPECT_GT(ink.Advance, 40);
    EXPECT_EQ(e->GetTextWidth(1, 4), ink.Advance);
    TGlyphInfo info;
    e->GetGlyphInfo(0, info);
    EXPECT_EQ(info.ID.FontKey, u"Arial:Bold,Italic");
    EXPECT_GT(info.B, 0);
}

// Bad input on the system's own shaping: a result, never a fault.
TEST(SystemTextElements, OddTextsLayOutWithoutFaults)
{
    TOwned<TVectorizer> v(CreateVectorizer());
    ASSERT_TRUE(v);
    for (const std::u16string& text : {std::u16string(u"\xD800" u"a" u"\xDC00"), std::u16string(u"\u0301\u0302\u0303"),
                                       std::u16string(u"x\uE123\uE124y"), std::u16string(512 * 1024, u'w')  /* a single line of 1 MiB */}) {
        TOwned<TTextElementEx> e(v->CreateElement(FontOf(u"Arial"), text));
        int32_t covered = 0;
        for (const TTextRun& r : static_cast<TWinTextElement*>(e.get())->Runs())
            covered += r.Length;
        EXPECT_EQ(covered, int32_t(text.size()));
        const int32_t n = std::min(e->GetGlyphCount(), 8);
        for (int32_t k = 0; k < n; ++k) {
            TGlyphInfo info;
            e->GetGlyphInfo(k, info);
            TPath path;
            v->GetGlyphPath(info, path);
        }
    }
}

TEST(SystemVectorizer, GlyphOutlinesHaveTheirContoursAboveTheBaseline)
{
    TOwned<TVectorizer> v(CreateVectorizer());
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->IsTrueType(FontOf(u"Arial")));
    TOwned<TTextElementEx> e(v->CreateElement(FontOf(u"Arial", 48), u"Io "));
    ASSERT_EQ(e->GetGlyphCount(), 3);
    struct TCase {
        int32_t Glyph;
        int32_t Contours;
    };
    for (const TCase c : {TCase{0, 1}, TCase{1, 2}, TCase{2, 0}}) {
        TGlyphInfo info;
        e->GetGlyphInfo(c.Glyph, info);
        TPath path;
        EXPECT_TRUE(v->GetGlyphPath(info, path)) << c.Glyph;
        int32_t moves = 0;
        float top = 0;
        for (int32_t i = 0; i < path.Count; ++i) {
            moves += path.Items[size_t(i)].Kind == pkMoveTo;
            top = std::min(top, path.Items[size_t(i)].Y);
        }
        EXPECT_EQ(moves, c.Contours) << c.Glyph;
        if (c.Contours > 0) {
            EXPECT_LT(top, -20) << c.Glyph;  // 48 px letters reach well above the baseline
        }
    }
    TVectorFontMetrics m;
    v->GetFontMetrics(FontOf(u"Arial", 48), m);
    EXPECT_GT(m.Ascent, 30);
    EXPECT_GT(m.Descent, 0);
    EXPECT_GT(m.UnderlineSize, 0);
}

}  // namespace
