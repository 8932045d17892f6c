/*
 * Checks the way from a system glyph outline to a TPath, and the font keys that tell which face an
 * outline comes from. The parser is first tested alone on TrueType outline buffers put together by
 * hand, including ones whose size fields are wrong. Font keys are then parsed and written back.
 * The last tests go through a fake font system: GlyphIndexOutline fetches and parses an outline,
 * and the vectorizer picks a face, creates an element and draws from the key stored in its glyph
 * info. That vectorizer uses a global device context and font replacer, which the test swaps in
 * and puts back.
 */
#include "KivLib/TextOut/kivTextVectorizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GlyphOutlineBuffer.h"
#include "KivLib/TextOut/winTextElement.h"
#include "KivLib/TextOut/winTextVectorizer.h"
#include "KivLib/zuExceptions.h"
#include "support/FakeFontGate.h"

using namespace glyphbuffer;

namespace {

// Items can be longer than the path, with unused entries at its end, so just the first Count are
// compared.
std::vector<TPathItem> Items(const TPath& path)
{
    return std::vector<TPathItem>(path.Items.begin(), path.Items.begin() + path.Count);
}

TEST(GlyphOutlineParsing, LinesAndPolygonsBecomeMovesAndLines)
{
    // An "I"-like bar and an "o"-like second contour.
    auto bytes = TOutlineBuffer()
                     .Polygon(1, 0)
                     .Curve(1, {{3, 0}, {3, -10.5}, {1, -10.5}})
                     .Polygon(5, -2)
                     .Curve(1, {{6, -2}})
                     .Bytes();
    TPath path;
    ASSERT_TRUE(ParseGlyphOutline(bytes.data(), bytes.size(), path));
    // The start point in a polygon's header becomes the move, and a new polygon opens a new
    // contour. No line back to the start is added. The -10.5 shows that the fraction of the
    // fixed-point coordinates is kept.
    const std::vector<TPathItem> expected = {{1, 0, pkMoveTo},  {3, 0, pkLineTo}, {3, -10.5f, pkLineTo},
                                             {1, -10.5f, pkLineTo}, {5, -2, pkMoveTo}, {6, -2, pkLineTo}};
    EXPECT_EQ(Items(path), expected);
    EXPECT_GE(path.Items.size(), size_t(path.Count));
}

TEST(GlyphOutlineParsing, SplinesGiveTheirControlAndImpliedPoints)
{
    auto bytes = TOutlineBuffer()
                     .Polygon(0, 0)
                     .Curve(2, {{2, 0}, {4, 2}, {4, 4}})        // two quadratic segments
                     .Curve(3, {{5, 5}, {6, 6}, {7, 5}, {9, 9}})  // one cubic; the fourth point is left over
                     .Curve(7, {{1, 1}})                        // an unknown record adds nothing
                     .Curve(1, {{0, 4}})
                     .Bytes();
    TPath path;
    ASSERT_TRUE(ParseGlyphOutline(bytes.data(), bytes.size(), path));
    // In a quadratic record the points before the last are controls, and the end point between two
    // controls is implied as their midpoint: (2, 0) and (4, 2) give (3, 1). Cubic records are
    // taken three points at a time, so the fourth is dropped. The line after the unknown record
    // shows that such a record is stepped over by its size.
    const std::vector<TPathItem> expected = {{0, 0, pkMoveTo},  {2, 0, pkQuadTo},  {3, 1, pkQuadTo},
                                             {4, 2, pkQuadTo},  {4, 4, pkQuadTo},  {5, 5, pkCubicTo},
                                             {6, 6, pkCubicTo}, {7, 5, pkCubicTo}, {0, 4, pkLineTo}};
    EXPECT_EQ(Items(path), expected);
}

// Buffers that lie about their sizes: a clean false, never a hang or a read
// past the buffer (the sanitizers watch the reads).
TEST(GlyphOutlineParsing, BuffersThatLieAboutTheirSizesAreRefused)
{
    // This buffer is 36 bytes: a polygon header of 16, a curve header of 4 and two points of 8.
    auto good = TOutlineBuffer().Polygon(0, 0).Curve(1, {{1, 1}, {2, 0}}).Bytes();
    // The first four bytes hold the polygon's size, which the parser uses to step to the next
    // polygon. A size of 0 would keep it on the same spot for good.
    auto withSize = [&](uint32_t cb) {
        auto b = good;
        std::memcpy(b.data(), &cb, 4);
        return b;
    };
    auto withCount = [&](uint16_t n) {
        auto b = good;
        // Offset 18 is the curve's point count, after the 16-byte polygon header and the 2-byte
        // curve type. A count of 3 needs 44 bytes where the polygon has 36.
        std::memcpy(b.data() + 18, &n, 2);
        return b;
    };
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool Result;
    };
    // The last two cases are accepted: fewer bytes than a header end the parse with true and no
    // points, the same as an empty buffer.
    const TCase cases[] = {
        {"a polygon of size 0", withSize(0), false},
        {"a polygon smaller than its header", withSize(15), false},
        {"a polygon larger than the buffer", withSize(uint32_t(good.size() + 1)), false},
        {"a polygon of 4 GB", withSize(0xFFFFFFFF), false},
        {"a curve with more points than its polygon", withCount(3), false},
        {"a curve of 65535 points", withCount(0xFFFF), false},
        {"a header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12), true},
        {"nothing", {}, true},
    };
    for (const TCase& c : cases) {
        TPath path;
        EXPECT_EQ(ParseGlyphOutline(c.Bytes.data(), c.Bytes.size(), path), c.Result) << c.What;
        // A refused buffer may leave some points behind, so this bounds their number instead of
        // asking for none. Emptying the path on failure is checked on GlyphIndexOutline further
        // down.
        EXPECT_LE(path.Count, 4) << c.What;
    }
    // A polygon of another kind is a failed check with its text.
    auto wrongType = TOutlineBuffer().Polygon(0, 0, 25).Curve(1, {{1, 1}}).Bytes();
    TPath path;
    std::string text;
    // The message is needed, so the exception is caught by hand. If nothing is thrown, text stays
    // empty and the search below fails.
    try {
        ParseGlyphOutline(wrongType.data(), wrongType.size(), path);
    } catch (const EAbort& e) {
        text = e.Message();
    }
    EXPECT_NE(text.find(GlyphOutlineHeaderTypeText), std::string::npos) << text;
}

TEST(FontKeys, KeysReadBackTheStyleWordsTheElementsWrite)
{
    struct TCase {
        std::u16string Key;
        std::u16string Name;
        uint8_t Style;
    };
    // Style bits are Bold 1, Italic 2, Underline 4 and StrikeOut 8, so 3 is the first two and 12
    // the last two. Words have to match exactly: blanks before a word are skipped, but "bold" and
    // "Italic " with a blank after it count for nothing. Whatever follows a second colon is
    // ignored, and the name may be empty.
    const TCase cases[] = {
        {u"Arial:Bold,Italic", u"Arial", 3},   {u"Arial", u"Arial", 0},
        {u"Arial:", u"Arial", 0},              {u"Times New Roman: Bold,\tItalic", u"Times New Roman", 3},
        {u"Arial:bold,Italic ", u"Arial", 0},  {u"X:Underline,StrikeOut:Bold", u"X", 12},
        {u":Bold", u"", 1},
    };
    for (const TCase& c : cases) {
        std::u16string name;
        // Starts at a value no key yields, so a parser that leaves style unset is noticed.
        uint8_t style = 99;
        ParseFontKey(c.Key, name, style);
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(style, c.Style) << int(style);
    }
    // Covers the 16 combinations of the four style bits.
    for (uint8_t style = 0; style < 16; ++style)
        EXPECT_EQ(TextToStyle(StyleToText(style)), style);
}

// The system side through the fake font system: sizes, errors, and what a
// failure gives.
class GlyphOutlineFromTheSystem : public testing::Test {
protected:
    void SetUp() override { Fonts.AddFace(u"Arial", {fakefont::Latin}); }
    fakefont::TFakeFontSystem Fonts;
};

TEST_F(GlyphOutlineFromTheSystem, AnOutlineIsReadAndAFailureIsReportedNotCached)
{
    const auto bytes = TOutlineBuffer().Polygon(0, 0).Curve(1, {{0, -5}, {2, -5}}).Bytes();
    Fonts.SetOutline(40, bytes);
    Fonts.SetOutline(3, {});  // a space: no outline at all
    std::vector<uint8_t> lying = bytes;
    // The outline is 36 bytes long, so its size fits in the lowest byte and clearing that byte
    // makes the polygon's size 0.
    lying[0] = 0;
    Fonts.SetOutline(41, lying);
    TPath path;
    EXPECT_TRUE(GlyphIndexOutline(nullptr, 40, path));
    EXPECT_EQ(path.Count, 3);
    // An empty outline is a success with no points, which keeps a space apart from a glyph that
    // could not be read. The same path held three points before, so the call also has to reset it.
    EXPECT_TRUE(GlyphIndexOutline(nullptr, 3, path));
    EXPECT_EQ(path.Count, 0);
    EXPECT_FALSE(GlyphIndexOutline(nullptr, 99, path));  // the system answers with an error
    EXPECT_EQ(path.Count, 0);
    EXPECT_FALSE(GlyphIndexOutline(nullptr, 41, path));  // an outline that does not parse
    EXPECT_EQ(path.Count, 0);
    Fonts.FailOutlineFill = true;
    // Glyph 40 was read successfully above and now fails, so the earlier result is not reused.
    EXPECT_FALSE(GlyphIndexOutline(nullptr, 40, path));
    EXPECT_EQ(path.Count, 0);
}

TEST_F(GlyphOutlineFromTheSystem, TheVectorizerDrawsFromTheKeyAndRefusesFacesThatAreNotTrueType)
{
    // This face exists but is not TrueType, which forces the vectorizer to look for another one.
    Fonts.AddFace(u"Bitmap Face", {fakefont::Latin, fakefont::Hebrew}, 1, false);
    TOwned<TFontReplacer> replacer = MakeOwned<TFontReplacer>();
    replacer->RegisterFallbackChain();
    // The unit's shared screen context and the global replacer, of this
    // font system for the test.
    TFontReplacer* saved = FontReplacer;
    // The pointer stays valid just while the local replacer lives, which is why the saved global
    // is put back at the end of the test.
    FontReplacer = replacer.get();
    TDCHandle savedDC = VectorizerDC;
    TScreenDC dc;
    VectorizerDC = dc.Get();
    TOwned<TVectorizer> vectorizer(NewWinVectorizer());
    TFontParams bitmap;
    MakeFontParams(u"Bitmap Face", 0, 0, 12, {}, {}, bitmap);
    TFontParams arial;
    MakeFontParams(u"Arial", 0, 0, 12, {}, {}, arial);
    EXPECT_FALSE(vectorizer->IsTrueType(bitmap));
    EXPECT_TRUE(vectorizer->IsTrueType(arial));
    // The bitmap face's run goes down the chain to a TrueType face: the top
    // of the chain, which the system draws with its stand-in face.
    TOwned<TTextElementEx> element(vectorizer->CreateElement(bitmap, u"ab"));
    ASSERT_EQ(element->GetGlyphCount(), 2);
    TGlyphInfo info;
    element->GetGlyphInfo(0, info);
    // The key names the face that was really used, not the one asked for, and ends with the colon
    // even without a style.
    EXPECT_EQ(info.ID.FontKey, u"Kartika:");
    const uint16_t glyph = fakefont::TFakeFontSystem::GlyphOf(u'a');
    // The outline is registered after the element was created, since creating and measuring the
    // element does not need it.
    Fonts.SetOutline(glyph, TOutlineBuffer().Polygon(0, 0).Curve(1, {{0, -5}, {2, -5}}).Bytes());
    TPath path;
    EXPECT_TRUE(vectorizer->GetGlyphPath(info, path));
    EXPECT_EQ(path.Count, 3);
    // GetGlyphPath gets nothing but the glyph info, so the face selected here can come from the
    // key alone.
    EXPECT_EQ(Fonts.LastFaceName, u"Kartika");
    TVectorFontMetrics metrics;
    vectorizer->GetFontMetrics(arial, metrics);
    EXPECT_EQ(metrics.Ascent, 13);
    EXPECT_EQ(metrics.UnderlinePos, -3);
    FontReplacer = saved;
    VectorizerDC = savedDC;
}

}  // namespace
