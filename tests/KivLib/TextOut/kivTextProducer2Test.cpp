#include "KivLib/TextOut/kivTextProducer2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivStrings.h"
#include "BoxGlyphs.h"

using bitmaptest::ReadColor;
using boxglyphs::BoxFont;

namespace {

// Both colours are opaque, with alpha in the top byte, which the tests read with a shift by 24.
constexpr uint32_t Ink = 0xFF102030;
constexpr uint32_t Paper = 0xFFE0E0E0;

// An empty vector gives a list with no line, which is not the same as a vector holding one empty
// string. The measuring tests depend on that difference.
TOwned<TStringList> Lines(const std::vector<std::u16string>& lines)
{
    auto list = MakeOwned<TStringList>();
    for (const auto& line : lines)
        list->Add(line);
    return list;
}

// Box glyphs at 10 pixels: each glyph 10 wide with ink from 1 to 9, from 8
// above the baseline down to it; the font's line is 10 high.
class TextProducer : public testing::Test {
protected:
    TTextProducer* Producer(const std::vector<std::u16string>& lines, float size = 10)
    {
        auto list = Lines(lines);
        // The previous producer is destroyed here, so pointers from an earlier call become invalid
        // and settings such as Alignment start again from their defaults.
        FProducer = MakeOwned<TTextProducer>();
        // Passing true hands the new text to the producer, which frees it.
        FProducer->SetText(CreateSimpleVectorText(BoxFont(size), list.get()), true);
        return FProducer.get();
    }
    // The picture's level 0, kept until the test ends.
    TBitmap* Render(uint32_t back, double scale = 1, bool strikeOut = false, bool underline = false)
    {
        // The image of the previous call is freed once the new one is ready, so a bitmap from an
        // earlier Render must not be read after the next one.
        FImage.reset(FProducer->RenderEx(Ink, back, u"Text: x", {0, 0}, strikeOut, underline, scale));
        return FImage->Store()->GetLevelBitmap(0, nullptr, nullptr);
    }
    // Gives the rectangle from the latest render. The index is not checked, so tests assert Count
    // first where it could differ.
    TRect LineRect(int32_t i) const { return FProducer->LineRects.Rects[size_t(i)]; }

    boxglyphs::TBoxVectorizerScope Vectorizer;
    TOwned<TTextProducer> FProducer;
    TOwned<TImage> FImage;
};

TEST_F(TextProducer, OneLineIsTheMeasuredSizeAndTwoPixelsWithTheBackgroundAroundTheGlyphs)
{
    TTextProducer* p = Producer({u"ab"});
    TFloatPoint size;
    GetVectorTextSize(p->VectorText, size, 0, 1);
    EXPECT_EQ(size, (TFloatPoint{20, 10}));
    TBitmap* b = Render(Paper);
    // The measured 20 by 10 gains one pixel on each side.
    EXPECT_EQ(b->Width(), 22);
    EXPECT_EQ(b->Height(), 12);
    // Glyph a covers columns 2 to 9, glyph b 12 to 19, rows 1 to 8.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{2, 1}, {9, 8}, {12, 1}, {19, 8}, {5, 5}})
        EXPECT_EQ(ReadColor(b, x, y), Ink) << x << "," << y;
    // These samples take in two corners, the gap between the glyphs at columns 10 and 11, and the
    // rows just above and below the ink.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 5}, {10, 5}, {11, 5}, {20, 5}, {21, 11}, {5, 9}, {5, 0}})
        EXPECT_EQ(ReadColor(b, x, y), Paper) << x << "," << y;
    ASSERT_EQ(p->LineRects.Count, 1);
    // Right and bottom are exclusive: the line is 20 wide and 10 high and starts at 1, 1 because
    // of the margin.
    EXPECT_EQ(LineRect(0), (TRect{1, 1, 21, 11}));
}

TEST_F(TextProducer, ABackgroundOfTheTextColourWithoutAlphaLeavesThePictureTransparentWithSoftEdges)
{
    Producer({u"ab"});
    // At 1.25 the ink of the first glyph starts 1.25 pixels into its line, so its edge covers a
    // pixel partly. At scale 1 the edges would fall on whole pixels and there would be nothing
    // soft to find.
    TBitmap* b = Render(Ink & 0x00FFFFFF, 1.25);
    EXPECT_EQ(ReadColor(b, 0, 0) >> 24, 0u);
    EXPECT_EQ(ReadColor(b, 6, 6), Ink);
    bool soft = false;
    for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x) {
            const uint32_t alpha = ReadColor(b, x, y) >> 24;
            soft = soft || (alpha > 0 && alpha < 255);
        }
    EXPECT_TRUE(soft);
}

TEST_F(TextProducer, AlignmentPlacesShorterLinesInTheWidthOfTheLongest)
{
    // The first line is 30 wide and the second 10, which leaves 20 to share out. Added to the
    // margin of 1, that puts the second line at 1, at 1 + 10 = 11 or at 1 + 20 = 21.
    const struct {
        uint8_t Alignment;
        int32_t SecondLeft;
    } cases[] = {{TextAlignLeft, 1}, {TextAlignCenter, 11}, {TextAlignRight, 21}};
    for (const auto& c : cases) {
        TTextProducer* p = Producer({u"abc", u"a"});
        p->Alignment = c.Alignment;
        Render(Paper);
        ASSERT_EQ(p->LineRects.Count, 2);
        EXPECT_EQ(LineRect(0), (TRect{1, 1, 31, 11}));
        EXPECT_EQ(LineRect(1), (TRect{c.SecondLeft, 11, c.SecondLeft + 10, 21})) << int(c.Alignment);
    }
}

TEST_F(TextProducer, LineSpacingIsAPercentOfHalfALine)
{
    // Half a line is 5 pixels. At 100 percent the second line moves from 11 to 16 and the height
    // from 22 to 27. At -50 the shift is -2.5, which shows as 2 whole pixels: 9 and 20.
    const struct {
        float Spacing;
        int32_t SecondTop;
        int32_t Height;
    } cases[] = {{0, 11, 22}, {100, 16, 27}, {-50, 9, 20}};
    for (const auto& c : cases) {
        TTextProducer* p = Producer({u"a", u"b"});
        p->LineSpacing = c.Spacing;
        TBitmap* b = Render(Paper);
        EXPECT_EQ(LineRect(1).Top, c.SecondTop) << c.Spacing;
        EXPECT_EQ(b->Height(), c.Height) << c.Spacing;
    }
}

TEST_F(TextProducer, UnderlineAndStrikeOutSpanTheLineAtTheFontsPositions)
{
    Producer({u"ab"});
    TBitmap* b = Render(Paper, 1, false, true);
    // One row, one pixel below the baseline (row 9 is the baseline's).
    for (int32_t x = 1; x <= 20; ++x)
        EXPECT_EQ(ReadColor(b, x, 10), Ink) << x;
    // The underline covers the 20 pixels of the line and leaves the margin columns free.
    EXPECT_EQ(ReadColor(b, 0, 10), Paper);
    EXPECT_EQ(ReadColor(b, 21, 10), Paper);
    EXPECT_EQ(ReadColor(b, 10, 9), Paper);
    // Column 10 lies between the glyphs, so ink there can come from a line alone. Row 6 is where a
    // strike-out would be, and none was asked for.
    EXPECT_EQ(ReadColor(b, 10, 6), Paper);

    b = Render(Paper, 1, true, false);
    EXPECT_EQ(ReadColor(b, 10, 6), Ink);  // between the glyphs, three rows above the baseline
    EXPECT_EQ(ReadColor(b, 10, 5), Paper);
    EXPECT_EQ(ReadColor(b, 10, 10), Paper);

    // Scaled like the glyphs.
    b = Render(Paper, 2, true, false);
    // The margin stays one pixel while the text doubles. Row 6 at scale 1 is the sixth row of the
    // line, so it becomes the eleventh and twelfth, rows 11 and 12 of the picture.
    EXPECT_EQ(ReadColor(b, 20, 11), Ink);
    EXPECT_EQ(ReadColor(b, 20, 12), Ink);
    EXPECT_EQ(ReadColor(b, 20, 10), Paper);
    EXPECT_EQ(ReadColor(b, 20, 13), Paper);
}

TEST_F(TextProducer, TextsWithoutGlyphsMeasureAtLeastOneByOne)
{
    TTextProducer* p = Producer({u""});
    TFloatPoint size;
    GetVectorTextSize(p->VectorText, size, 0, 1);
    // An empty line has no width but keeps the font's height, so just the width is raised to the
    // minimum of 1.
    EXPECT_EQ(size.X, 1);
    EXPECT_EQ(size.Y, 10);
    TBitmap* b = Render(Paper);
    // Two columns, not three: the picture is the line's real width of 0 plus the margins, without
    // the minimum that measuring applies.
    EXPECT_EQ(b->Width(), 2);
    EXPECT_EQ(b->Height(), 12);
    EXPECT_EQ(ReadColor(b, 1, 5), Paper);

    p = Producer({});
    GetVectorTextSize(p->VectorText, size, 0, 1);
    EXPECT_EQ(size, (TFloatPoint{1, 1}));
    // The top lies where the font's ascent would start.
    TFloatRect bounds;
    // With no line at all the height falls to the minimum too, so the box is 1 by 1 with its top
    // at -8. The line height still comes from the font, 10 times the scale.
    GetVectorTextBounds(p->VectorText, bounds, 0, 1);
    EXPECT_EQ(bounds, (TFloatRect{0, -8, 1, -7}));
    EXPECT_EQ(GetVectorTextLineHeight(p->VectorText, 2), 20);
    // No line at all leaves no room for a picture: a clean failure.
    EXPECT_TRUE(bitmaptest::Contains(bitmaptest::AbortText([&] { Render(Paper); }), RasterPaintEmptyText));
}

// Counts its calls through data and asks for an abort on each of them, so the count shows how many
// places still poll after the first request.
void AbortAtOnce(void* data, TTextProducer*, bool& abort)
{
    ++*static_cast<int*>(data);
    abort = true;
}

TEST_F(TextProducer, AnAbortAtTheFirstCallGivesThePictureWithTheFirstLineOnly)
{
    TTextProducer* p = Producer({u"a", u"b"});
    int calls = 0;
    // The producer keeps the address of calls, which therefore has to outlive the rendering.
    p->OnAbort = {AbortAtOnce, &calls};
    TBitmap* b = Render(Paper);
    EXPECT_EQ(calls, 2);  // after the first line, after the first row of the background pass
    // The picture has its full height for two lines, because the size is settled before drawing
    // starts. LineRects, in contrast, lists just the line that was drawn.
    EXPECT_EQ(b->Height(), 22);
    EXPECT_EQ(ReadColor(b, 5, 5), Ink);
    EXPECT_EQ(p->LineRects.Count, 1);
    // The second line is undrawn; past the first row the background pass
    // stopped too, so its pixels are still the transparent fill.
    EXPECT_EQ(ReadColor(b, 5, 15) >> 24, 0u);
}

TEST_F(TextProducer, AnOffsetMovesTheGlyphs)
{
    TTextProducer* p = Producer({u"a"});
    // Calls RenderEx directly because the Render helper fixes the offset at 0, 0.
    FImage.reset(p->RenderEx(Ink, Paper, u"", {3, 0}, false, false, 1));
    TBitmap* b = FImage->Store()->GetLevelBitmap(0, nullptr, nullptr);
    // The picture does not grow; the glyph moves right by three pixels.
    EXPECT_EQ(b->Width(), 12);
    // Ink that started at column 2 now starts at 5 and would reach 12, one past the last column,
    // so the glyph is cut at the right edge.
    EXPECT_EQ(ReadColor(b, 2, 5), Paper);
    EXPECT_EQ(ReadColor(b, 5, 5), Ink);
}

TEST_F(TextProducer, SetTextFreesWhatItOwnedAndRenderWithoutTextFailsTheCheck)
{
    auto list = Lines({u"a"});
    auto producer = MakeOwned<TTextProducer>();
    EXPECT_TRUE(producer->SetText(CreateSimpleVectorText(BoxFont(10), list.get()), true));
    // The test owns this text, so it is passed on with false; with true it would be freed twice.
    // The results fit this: true for the text handed over, false for the borrowed one and for
    // null.
    TOwned<TSimpleVectorText> kept(CreateSimpleVectorText(BoxFont(10), list.get()));
    EXPECT_FALSE(producer->SetText(kept.get(), false));
    // Taking the text away drops the borrowed pointer before kept is destroyed, which happens
    // ahead of the producer because kept was declared later.
    EXPECT_FALSE(producer->SetText(nullptr, true));
    EXPECT_TRUE(bitmaptest::Contains(bitmaptest::AbortText([&] { producer->Render(Ink, Paper, 1); }),
                                     AssertionFailureText));
}

// Needs no fixture, as it reads constants alone. The two sets of defaults are separate: the font
// size is 72 and its colour black, while the text size is 1.0 and its colour opaque white.
TEST(TextProducerDefaults, AreArialAtSeventyTwoPoints)
{
    EXPECT_EQ(DefaultFontParams.Name, u"Arial");
    EXPECT_EQ(DefaultFontParams.Size, 72);
    EXPECT_EQ(DefaultFontParams.Color, FColorBlack);
    EXPECT_EQ(DefaultFontParams.SecondColor, FColorWhite);
    EXPECT_EQ(DefaultTextParams.FontName, u"Arial");
    EXPECT_EQ(DefaultTextParams.Alignment, TextAlignCenter);
    EXPECT_EQ(DefaultTextParams.Color, ColorOpaqueWhite);
    EXPECT_EQ(DefaultTextParams.Size, 1.0);
    EXPECT_EQ(DefaultText, u"Text");
}

}  // namespace
