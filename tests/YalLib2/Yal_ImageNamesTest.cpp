/*
 * Checks the names that describe generated pictures: a prefix, then fields separated by colons,
 * written by a Make function and read back by its Parse counterpart. Most tests go from record to
 * name to record and compare both ends. Where a name refers to another picture or holds text, that
 * part comes last, so it may contain colons itself. The readers refuse a wrong prefix but tolerate
 * bad or missing fields. The remaining tests cover the line breaks and case marks inside texts,
 * and the glyph stream built from a vector text name, which uses the shared FontCache.
 */
#include "YalLib2/Yal_ImageNames.h"

#include <gtest/gtest.h>

#include "KivLib/SysLock.h"

#include <string>
#include <vector>

#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/IniTestSupport.h"
#include "KivLib/TextOut/BoxGlyphs.h"
#include "KivLib/TextOut/kivGlyphCache.h"

namespace {

// Copies the list into a vector, so that a whole list can be compared in one expectation.
std::vector<std::u16string> LinesOf(TStringList* list)
{
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        lines.push_back(list->GetString(i));
    return lines;
}

TOwned<TStringList> ListOf(const std::vector<std::u16string>& lines)
{
    auto list = MakeOwned<TStringList>();
    for (const std::u16string& line : lines)
        list->Add(line);
    return list;
}

// UTF-8 lets the expected values be ordinary string literals.
std::string N8(std::u16string_view text)
{
    return WideToUtf8(text);
}

// ---- shadows ------------------------------------------------------------------

TEST(ShadowNames, ARectangularBlackShadowHasTheDocumentedName)
{
    TShadowParams p;
    p.ImageName = std::u16string(NoShadowImage);
    p.Width = 120;
    p.Height = 80;
    p.Size = 16;
    p.GradientKind = ShadowUniformAlpha;
    p.AlphaStart = 255;
    p.AlphaEnd = 255;
    p.Opacity = 59;
    // The fields are width, height, size, spread index, gradient kind (8 is ShadowUniformAlpha),
    // start and end alpha, three colour channels, opacity and mip level, then the picture name.
    // Spread, colour and mip level were not set above and show the record's defaults.
    EXPECT_EQ(N8(MakeShadowName(p)), "Shadow: 120:80:16:0:8:255:255:0:0:0:59:0:N\\A");
}

TEST(ShadowNames, EveryFieldComesBackAndThePictureNameKeepsItsColons)
{
    TShadowParams p;
    // The reader must stop splitting after the twelfth field, or the colons in this name would cut
    // it short.
    p.ImageName = u"C:\\Shows\\pic.jpg:Gray: x";
    p.Width = -3;
    p.Height = 2147483647;
    // 12.75, like the opacity 33.5 below, is exact in binary, so the text gives back an equal
    // float.
    p.Size = 12.75f;
    p.Color = {10, 20, 30};
    p.Opacity = 33.5f;
    p.SpreadIndex = 4;
    p.AlphaStart = 7;
    p.AlphaEnd = 200;
    p.GradientKind = 5;
    p.MipLevel = 2;
    const std::u16string name = MakeShadowName(p);
    TShadowParams q;
    ASSERT_TRUE(ParseShadowName(name, q));
    EXPECT_EQ(N8(q.ImageName), N8(p.ImageName));
    EXPECT_TRUE(SameShadowParams(p, q));
    EXPECT_EQ(MakeShadowName(q), name);
}

TEST(ShadowNames, FieldsThatDoNotConvertTakeTheirDefaultsAndMissingOnesStay)
{
    TShadowParams q;
    // The letters stand where numbers belong. The gradient kind is the one field here whose
    // fallback is not 0.
    ASSERT_TRUE(ParseShadowName(u"Shadow: 1:2:3:4:x:y:z:300:-1:b:o:m:pic", q));
    EXPECT_EQ(q.GradientKind, ShadowUniformAlpha);  // not 0
    EXPECT_EQ(q.AlphaStart, 0);
    EXPECT_EQ(q.Color, (TFColor{0, 0, 0}));  // out of the byte range, negative, not a number
    EXPECT_EQ(q.Opacity, 0);
    EXPECT_EQ(q.MipLevel, 0);
    EXPECT_EQ(N8(q.ImageName), "pic");

    TShadowParams r;
    // Values set beforehand show that a short name changes only the fields it has: "5:6" reaches
    // width and height and nothing after them.
    r.Opacity = 42;
    r.ImageName = u"kept";
    r.MipLevel = 9;
    ASSERT_TRUE(ParseShadowName(u"Shadow: 5:6", r));
    EXPECT_EQ(r.Width, 5);
    EXPECT_EQ(r.Height, 6);
    EXPECT_EQ(r.Opacity, 42);
    EXPECT_EQ(r.MipLevel, 9);
    EXPECT_EQ(N8(r.ImageName), "kept");

    // Twelve fields and a ":" give an empty picture name.
    ASSERT_TRUE(ParseShadowName(u"Shadow: 1:2:3:4:5:6:7:8:9:10:11:12:", r));
    EXPECT_TRUE(r.ImageName.empty());
}

// The prefix is matched exactly, including its capital and the blank after the colon.
TEST(ShadowNames, ANameOfAnotherKindIsRefusedAndLeavesTheRecord)
{
    TShadowParams q;
    q.Width = 77;
    EXPECT_FALSE(ParseShadowName(u"shadow: 1:2", q));
    EXPECT_FALSE(ParseShadowName(u"Shadow:1:2", q));
    EXPECT_FALSE(ParseShadowName(u"", q));
    EXPECT_EQ(q.Width, 77);
}

TEST(ShadowNames, SameParamsComparesEverythingButThePictureName)
{
    TShadowParams a;
    a.ImageName = u"a";
    TShadowParams b = a;
    b.ImageName = u"b";
    EXPECT_TRUE(SameShadowParams(a, b));
    // Each function changes one field away from its default. A field added to the comparison needs
    // an entry here, because the loop cannot notice a missing one.
    for (auto change : std::vector<void (*)(TShadowParams&)>{
             [](TShadowParams& p) { p.Width = 1; }, [](TShadowParams& p) { p.Height = 1; },
             [](TShadowParams& p) { p.Size = 1; }, [](TShadowParams& p) { p.Color.G = 1; },
             [](TShadowParams& p) { p.Opacity = 1; }, [](TShadowParams& p) { p.SpreadIndex = 1; },
             [](TShadowParams& p) { p.AlphaStart = 1; }, [](TShadowParams& p) { p.AlphaEnd = 1; },
             [](TShadowParams& p) { p.GradientKind = 1; }, [](TShadowParams& p) { p.MipLevel = 1; },
             [](TShadowParams& p) { p.Is3D = true; }, [](TShadowParams& p) { p.Animated = true; }}) {
        // A fresh copy each time, so one change cannot hide behind an earlier one.
        TShadowParams c = a;
        change(c);
        EXPECT_FALSE(SameShadowParams(a, c));
    }
}

// ---- buttons, masks, borders, plain prefixes ----------------------------------------

TEST(ButtonNames, NameToFieldsToName)
{
    const std::u16string name = MakeButtonImageName(u"Glass", 2, 140, -30, 15, 0);
    EXPECT_EQ(N8(name), "Button: Glass:2:140:-30:15:0");
    TButtonNameParams p;
    ASSERT_TRUE(ParseButtonImageName(name, p));
    EXPECT_EQ(N8(p.Template), "Glass");
    EXPECT_EQ(p.State, 2);
    EXPECT_EQ(p.Width, 140);
    EXPECT_EQ(p.Hue, -30);
    EXPECT_EQ(p.Saturation, 15);
    EXPECT_EQ(p.Lightness, 0);
    EXPECT_EQ(MakeButtonImageName(p.Template, p.State, p.Width, p.Hue, p.Saturation, p.Lightness), name);

    // p still holds state 2 and width 140, so the zeros below show that a field which does not
    // convert is overwritten, not skipped. The lightness ends at the next colon, and "extra" is
    // ignored.
    ASSERT_TRUE(ParseButtonImageName(u"Button: T:q:w:1:2:3:extra", p));
    EXPECT_EQ(p.State, 0);
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.Lightness, 3);
}

TEST(MaskNames, NameToFieldsToName)
{
    TPresetMaskParams p;
    p.Kind = mkEllipse;
    p.Softness = 12.5f;
    p.Rounding = 0.25f;
    p.Width = 640;
    p.Height = 480;
    const std::u16string name = MakeMaskName(p);
    // Width and height come first, then the kind as its number (mkEllipse is 1), softness and
    // rounding.
    EXPECT_EQ(N8(name), "PresetedMask: 640:480:1:12.5:0.25");
    TPresetMaskParams q;
    ASSERT_TRUE(ParseMaskName(name, q));
    EXPECT_EQ(q.Kind, mkEllipse);
    EXPECT_EQ(q.Softness, 12.5f);
    EXPECT_EQ(q.Rounding, 0.25f);
    EXPECT_EQ(q.Width, 640);
    EXPECT_EQ(q.Height, 480);
    EXPECT_EQ(MakeMaskName(q), name);

    // q still holds the ellipse read above, so these zeros too are written by the reader.
    ASSERT_TRUE(ParseMaskName(u"PresetedMask: a:b:c:d:e", q));
    EXPECT_EQ(q.Width, 0);
    EXPECT_EQ(q.Kind, 0);
    EXPECT_EQ(q.Rounding, 0);
}

TEST(BorderNames, NameToFieldsToNameWithANestedGeneratedPicture)
{
    TBorderParams p;
    p.EnableBorder = true;
    p.EnableAspect = true;
    // A generated name nested in another: its own prefix contains a colon, which is harmless
    // because the picture name is the last field.
    p.ImageName = u"Gray: D:\\a b\\c.jpg";
    p.BorderWidth = 3.4f;
    p.BorderColor = {0x33, 0x22, 0x11, 0x80};
    p.CropLeft = 1;
    p.CropTop = 2;
    p.CropRight = 3.5f;
    p.CropBottom = 4;
    p.CropLeftW = -1;
    p.CropRightW = -1;
    p.Aspect = 1.5f;
    p.Zoom = 80;
    p.PanX = -100;
    p.PanY = 25.125f;
    const std::u16string name = MakeBorderImageName(p);
    // Eighteen fields precede the picture name. The colour is written as four decimal bytes (0x33
    // is 51, 0x80 is 128), and the three flags come last, in the order border, crop, aspect: 1, 0,
    // 1.
    EXPECT_EQ(N8(name), "PictureWithBorder: 3.4:51:34:17:128:1:2:3.5:4:-1:-1:1.5:80:-100:25.125:1:0:1:Gray: D:\\a b\\c.jpg");
    TBorderParams q;
    ASSERT_TRUE(ParseBorderImageName(name, q));
    EXPECT_TRUE(SameBorderParams(p, q));
    EXPECT_EQ(N8(q.ImageName), N8(p.ImageName));
    EXPECT_EQ(MakeBorderImageName(q), name);
}

TEST(BorderNames, AFlagIsAnyValidIntegerOtherThanZero)
{
    const struct {
        const char16_t* Field;
        bool Want;
    } cases[] = {{u"2", true}, {u"x", false}, {u"0", false}, {u"-1", true}, {u"", false}, {u"$10", true}};
    for (const auto& c : cases) {
        TBorderParams q;
        // Sixteen fields come first, so the case's text lands in the seventeenth, the crop flag.
        // Any change to the field order has to be repeated here.
        ASSERT_TRUE(ParseBorderImageName(
            u"PictureWithBorder: 1:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:" + std::u16string(c.Field) + u":0:p", q));
        EXPECT_EQ(q.EnableCrop, c.Want) << N8(c.Field);
    }
}

TEST(BorderNames, SameParamsComparesEverythingButThePictureName)
{
    TBorderParams a;
    TBorderParams b = a;
    b.ImageName = u"other";
    EXPECT_TRUE(SameBorderParams(a, b));
    b = a;
    b.BorderColor = {255, 255, 255, 0};
    EXPECT_FALSE(SameBorderParams(a, b));
    b = a;
    b.PanY = 1;
    EXPECT_FALSE(SameBorderParams(a, b));
    b = a;
    b.EnableAspect = true;
    EXPECT_FALSE(SameBorderParams(a, b));
}

TEST(BorderNames, ShortNamesLeaveTheLaterFieldsAsTheyWere)
{
    TBorderParams q;
    q.Zoom = 55;
    q.ImageName = u"kept";
    // Five fields cover the border width and the four colour bytes; zoom and picture name lie
    // beyond them and keep their values.
    ASSERT_TRUE(ParseBorderImageName(u"PictureWithBorder: 7:1:2:3:4", q));
    EXPECT_EQ(q.BorderWidth, 7);
    EXPECT_EQ(q.BorderColor, (TFColorA{1, 2, 3, 4}));
    EXPECT_EQ(q.Zoom, 55);
    EXPECT_EQ(N8(q.ImageName), "kept");
}

TEST(PlainPrefixes, AreTheDocumentedTexts)
{
    EXPECT_EQ(N8(PictureMaskPrefix), "Mask: ");
    EXPECT_EQ(N8(GrayPrefix), "Gray: ");
    EXPECT_EQ(N8(SepiaPrefix), "Sepia: ");
}

// ---- texts ---------------------------------------------------------------------

TTextParams SomeTextParams()
{
    TTextParams p = DefaultTextParams;
    p.FontName = u"Times New Roman";
    p.Style = FontStyleBold | FontStyleStrikeOut;
    p.Alignment = TextAlignRight;
    p.LineSpacing = -20;
    // Four different bytes, so that a swapped channel shows. The name writes the lowest byte first
    // and alpha last: 48:32:16:127.
    p.Color = 0x7F102030;
    p.Size = 2.5;
    p.OffsetX = 0.25f;
    p.OffsetY = -0.5f;
    return p;
}

TEST(TextNames, NameToFieldsToName)
{
    // The colons stay inside the quoted last field, and a caret without an ampersand after it is
    // not a line break.
    auto lines = ListOf({u"C:\\x", u"second: line", u"a^b"});
    const TTextParams p = SomeTextParams();
    const std::u16string name = MakeTextImageName(lines.get(), p);
    EXPECT_EQ(N8(name),
              "Text: Times New Roman:2.5:0.25:-0.5:Bold,StrikeOut:2:-20:48:32:16:127:\"C:\\x^&second: line^&a^b\"");
    auto back = MakeOwned<TStringList>();
    TTextParams q;
    ASSERT_TRUE(ParseTextImageName(name, back.get(), q));
    EXPECT_EQ(LinesOf(back.get()), LinesOf(lines.get()));
    EXPECT_EQ(N8(q.FontName), "Times New Roman");
    EXPECT_EQ(q.Style, p.Style);
    EXPECT_EQ(q.Alignment, p.Alignment);
    EXPECT_EQ(q.LineSpacing, p.LineSpacing);
    EXPECT_EQ(q.Color, p.Color);
    EXPECT_EQ(q.Size, p.Size);
    EXPECT_EQ(q.OffsetX, p.OffsetX);
    EXPECT_EQ(q.OffsetY, p.OffsetY);
    EXPECT_EQ(MakeTextImageName(back.get(), q), name);

    const TFloatPoint offset = GetTextImageOffset(name);
    EXPECT_EQ(offset.X, 0.25f);
    EXPECT_EQ(offset.Y, -0.5f);
    // The third field is the X offset; "x" is not a number and counts as 0.
    EXPECT_EQ(GetTextImageOffset(u"Text: A:1:x").X, 0);
}

TEST(TextNames, TheReaderStartsFromTheDefaultsAndFallsBackToThem)
{
    auto lines = MakeOwned<TStringList>();
    // Starts from values unlike the defaults, so anything left over from the old record would
    // show. Unlike the shadow and border readers, this one resets the whole record first.
    TTextParams q = SomeTextParams();
    ASSERT_TRUE(ParseTextImageName(u"Text: Verdana:big:x:y:Italic:9:z:1:2:3:a", lines.get(), q));
    EXPECT_EQ(N8(q.FontName), "Verdana");
    EXPECT_EQ(q.Size, DefaultTextParams.Size);
    EXPECT_EQ(q.OffsetX, 0);
    EXPECT_EQ(q.Style, FontStyleItalic);
    EXPECT_EQ(q.Alignment, 9);
    EXPECT_EQ(q.LineSpacing, DefaultTextParams.LineSpacing);
    EXPECT_EQ(q.Color, 0xFF030201u);  // alpha from the default
    // The name ends after the alpha field, so there is no text to split, and the list stays empty.
    EXPECT_EQ(lines->GetCount(), 0);

    ASSERT_TRUE(ParseTextImageName(u"Text: ", lines.get(), q));
    // An empty font field is taken as it is and does not fall back to Arial.
    EXPECT_EQ(N8(q.FontName), "");
    EXPECT_EQ(q.Alignment, TextAlignCenter);
    EXPECT_EQ(q.Color, ColorOpaqueWhite);
    EXPECT_EQ(N8(DefaultTextParams.FontName), "Arial");
}

TEST(TextNames, StyleListsAreReadExactlyAndOnlyTheFirstFourItems)
{
    // Names are case-sensitive, and blanks or tabs before an item are skipped. A repeated item
    // still uses up one of the four places: after four times Italic, Bold is not read.
    const struct {
        const char16_t* List;
        uint8_t Want;
    } cases[] = {
        {u"Italic,Bold", FontStyleBold | FontStyleItalic},
        {u"bold,italic", 0},
        {u" Bold,\tUnderline", FontStyleBold | FontStyleUnderline},
        {u"Italic,Italic,Italic,Italic,Bold", FontStyleItalic},
        {u"", 0},
        {u"StrikeOut", FontStyleStrikeOut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToFontStyle(c.List), c.Want) << N8(c.List);
        TTextParams q;
        // The same list goes through the full reader, which must agree. The null list means that
        // the lines are not wanted.
        ASSERT_TRUE(ParseTextImageName(u"Text: A:1:0:0:" + std::u16string(c.List) + u":1:0:0:0:0:0:\"t\"", nullptr, q));
        EXPECT_EQ(q.Style, c.Want) << N8(c.List);
    }
    // The writer has a fixed order, so a list read as "Italic,Bold" is written back as
    // "Bold,Italic".
    EXPECT_EQ(N8(FontStyleToText(FontStyleItalic | FontStyleBold | FontStyleUnderline | FontStyleStrikeOut)),
              "Bold,Italic,Underline,StrikeOut");
}

TEST(TextNames, ReadFontStyleTakesAtMostFourItemsOfAnIniKey)
{
    auto read = [](const std::string& value) {
        TLoaded loaded = LoadIni("[S]\r\nStyle=" + value + "\r\n");
        return ReadFontStyle(loaded.Doc->FindSection(u"S"), u"Style");
    };
    EXPECT_EQ(read("Italic, Bold"), FontStyleBold | FontStyleItalic);
    // Unknown items use up places as well, so Bold in fifth place is not seen.
    EXPECT_EQ(read("x,x,x,x,Bold"), 0);
    EXPECT_EQ(read("x,x,x,StrikeOut"), FontStyleStrikeOut);
    EXPECT_EQ(ReadFontStyle(nullptr, u"Style"), 0);
}

TEST(TextLines, SplitAndQuote)
{
    const struct {
        const char16_t* Field;
        std::vector<std::u16string> Want;
    } cases[] = {
        {u"\"a^&b\"", {u"a", u"b"}},
        {u"\"\"", {u" "}},
        {u"", {u" "}},
        {u"\"", {u"\""}},
        {u"\"x^y^^&z^\"", {u"x^y^", u"z^"}},
        {u"a^&", {u"a", u""}},
        {u"no quotes", {u"no quotes"}},
        {u"\"a\"b\"", {u"a\"b"}},
    };
    for (const auto& c : cases) {
        auto lines = MakeOwned<TStringList>();
        SplitTextLines(c.Field, lines.get());
        EXPECT_EQ(LinesOf(lines.get()), c.Want) << N8(c.Field);
    }
    auto lines = ListOf({u"one", u"", u"th\"ree"});
    // The empty middle line appears as two breaks in a row; the quote mark inside "th"ree" is not
    // escaped.
    EXPECT_EQ(N8(QuoteTextLines(lines.get())), "\"one^&^&th\"ree\"");
    EXPECT_EQ(N8(QuoteTextLines(nullptr)), "\"\"");
}

TEST(TextLines, ACaretAmpersandInsideALineStaysInItsLine)
{
    // Written bare, the line "a^&b" would be split into "a" and "b", so the name must tell it from
    // a real break. The cases also hold lines that already contain the guard character, which have
    // to survive unchanged.
    const std::u16string guard(1, TextBreakGuard);
    const std::vector<std::u16string> cases[] = {
        {u"a^&b"},
        {u"^&", u"^"},
        {u"x^", u"&y"},
        {u"^" + guard + u"&", u"^" + guard + guard + u"&z"},
        {u"^^&&", u"^" + guard},
    };
    for (const auto& c : cases) {
        auto lines = ListOf(c);
        const std::u16string name = MakeTextImageName(lines.get(), DefaultTextParams);
        auto back = MakeOwned<TStringList>();
        TTextParams q;
        ASSERT_TRUE(ParseTextImageName(name, back.get(), q));
        EXPECT_EQ(LinesOf(back.get()), c) << N8(name);
    }
    // Lines without "^&" are written as they stand.
    auto plain = ListOf({u"x^y", u"^"});
    EXPECT_EQ(N8(QuoteTextLines(plain.get())), "\"x^y^&^\"");
}

TEST(VectTextNames, NameToFieldsToNameAndFromATextName)
{
    auto lines = ListOf({u"<H>ello", u"x:y"});
    TFontParams font = DefaultFontParams;
    font.Name = u"Courier New";
    font.Style = FontStyleItalic;
    const std::u16string name = MakeVectTextName(font, lines.get());
    // A vector text name has just the font, the style list and the lines. The angle brackets are
    // ordinary characters to the writer.
    EXPECT_EQ(N8(name), "VectTxt2: Courier New:Italic:\"<H>ello^&x:y\"");
    TFontParams q;
    auto back = MakeOwned<TStringList>();
    ASSERT_TRUE(ParseVectTextName(name, q, back.get()));
    EXPECT_EQ(N8(q.Name), "Courier New");
    EXPECT_EQ(q.Style, FontStyleItalic);
    // The name has no size field, so the size comes from the defaults.
    EXPECT_EQ(q.Size, DefaultFontParams.Size);
    EXPECT_EQ(LinesOf(back.get()), LinesOf(lines.get()));
    EXPECT_EQ(MakeVectTextName(q, back.get()), name);

    // This record also has a size, offsets and a colour of its own. None of them may reach the
    // vector text name, which must equal the one made from the font alone.
    TTextParams tp = SomeTextParams();
    tp.FontName = font.Name;
    tp.Style = font.Style;
    const std::u16string textName = MakeTextImageName(lines.get(), tp);
    EXPECT_EQ(N8(TextNameToVectTextName(textName)), N8(name));
    EXPECT_EQ(N8(TextNameToVectTextName(u"Shadow: 1")), "");

    const TFontParams fp = FontParamsFromTextParams(tp);
    EXPECT_EQ(N8(fp.Name), "Courier New");
    EXPECT_EQ(fp.Style, FontStyleItalic);
    EXPECT_EQ(fp.Size, DefaultFontSize);
    EXPECT_EQ(fp.Color, FColorBlack);
    EXPECT_EQ(fp.SecondColor, FColorWhite);
}

TEST(VectTextNames, AShowWithoutThePreparedStreamGetsOneVectorisedFromTheName)
{
    boxglyphs::TBoxVectorizerScope vectorizer;
    {
        TScopedLock lock(TextProducerLock);
        // Empties the shared cache, so that glyphs left by earlier tests are not reused. The inner
        // block releases the lock before the stream is built.
        FontCache->Clear();
    }
    TOwned<TMemoryStream> stream(BuildVectTextCacheStream(u"VectTxt2: Arial:Bold:\"<A>b^&c\""));
    ASSERT_NE(stream, nullptr);
    // The stream is handed over rewound, so the loader can start reading at once.
    EXPECT_EQ(stream->GetPosition(), 0);
    TCachedVectorText* loaded = nullptr;
    LoadCachedVectorText(loaded, stream.get(), nullptr, nullptr);
    TOwned<TCachedVectorText> text(loaded);
    // These two counts are asserted because the lines below index into the first line and its two
    // glyphs.
    ASSERT_EQ(text->LineCount, 2);
    ASSERT_EQ(text->GetGlyphCount(0), 2);
    EXPECT_EQ(text->GetGlyphCount(1), 1);
    // The case marks are gone, the style is in the key.
    EXPECT_EQ(text->Lines[0]->Pointers[0]->Glyph, u'A');
    EXPECT_EQ(text->Lines[0]->Pointers[1]->Glyph, u'b');
    EXPECT_EQ(N8(text->Lines[0]->Pointers[0]->FontKey), "Arial:Bold");
    EXPECT_EQ(text->Lines[0]->Pointers[0]->Size, DefaultFontSize);
    EXPECT_EQ(BuildVectTextCacheStream(u"Text: Arial:1:0:0::1:0:0:0:0:0:\"x\""), nullptr);
    TScopedLock lock(TextProducerLock);
    // Cleared again, so that glyphs made under this test's vectorizer do not reach later tests.
    FontCache->Clear();
}

// ---- case marks --------------------------------------------------------------------

TEST(CaseMarks, EscapeAndRemove)
{
    // A run of capitals is enclosed in one pair of marks, and a literal "<" or ">" is doubled.
    // "AB<C" becomes "<AB>", "<<" and "<C>", joined as "<AB><<<C>". Each row is checked in both
    // directions.
    const struct {
        const char16_t* Line;
        const char16_t* Escaped;
    } cases[] = {
        {u"Hello <World>", u"<H>ello <<<W>orld>>"},
        {u"plain text 123", u"plain text 123"},
        {u"ABC", u"<ABC>"},
        {u"AB<C", u"<AB><<<C>"},
        {u"AB>C", u"<AB>>><C>"},
        {u"<>", u"<<>>"},
        {u"", u""},
        {u"\u0416\u0436", u"<\u0416>\u0436"},  // Cyrillic capital and small zhe
    };
    for (const auto& c : cases) {
        EXPECT_EQ(N8(EscapeCaseMarks(c.Line)), N8(c.Escaped)) << N8(c.Line);
        EXPECT_EQ(N8(RemoveCaseMarks(c.Escaped)), N8(c.Line)) << N8(c.Escaped);
    }
    // A mark never closed copies the rest.
    EXPECT_EQ(N8(RemoveCaseMarks(u"a<BC")), "aBC");
    EXPECT_EQ(N8(RemoveCaseMarks(u"a<")), "a");

    auto lines = ListOf({u"Ab", u"cD"});
    EscapeCaseMarks(lines.get());
    EXPECT_EQ(LinesOf(lines.get()), (std::vector<std::u16string>{u"<A>b", u"c<D>"}));
}

TEST(CaseMarks, AWholeEscapedTextNameComesBackWhole)
{
    auto lines = ListOf({u"Hello <World>", u"x^y"});
    // A second list, because EscapeCaseMarks changes its list in place and the original lines are
    // needed for the comparison at the end.
    auto escaped = ListOf(LinesOf(lines.get()));
    EscapeCaseMarks(escaped.get());
    TTextParams p = DefaultTextParams;
    p.FontName = u"arial";
    const std::u16string name = MakeTextImageName(escaped.get(), p);
    auto back = MakeOwned<TStringList>();
    TTextParams q;
    // The marks are removed from the whole name, not just from its lines, so prefix, font and
    // numbers must pass through unchanged as well.
    ASSERT_TRUE(ParseTextImageName(RemoveCaseMarks(name), back.get(), q));
    EXPECT_EQ(LinesOf(back.get()), LinesOf(lines.get()));
}

TEST(NameHelpers, SmallConversions)
{
    EXPECT_EQ(N8(FloatToText6(16)), "16");
    EXPECT_EQ(N8(FloatToText6(1.5)), "1.5");
    // Rounded to six digits; whole numbers get no decimal point.
    EXPECT_EQ(N8(FloatToText6(0.1234567)), "0.123457");
    EXPECT_EQ(N8(BoolToText01(true)), "1");
    EXPECT_EQ(N8(BoolToText01(false)), "0");
    // The first field takes bits 16 to 23 (0x33), the last one the low byte (0x11).
    EXPECT_EQ(ColorRefToFColor2(0x00332211), (TFColor{0x33, 0x22, 0x11}));
}

}  // namespace
