/*
 * Checks how text and button objects on a slide choose, render, tint and hit-test their pictures,
 * with no real text or button drawing involved. A fixture swaps the show's picture loader for one
 * that makes fixed-size pictures and logs their names, loads a one-slide description and builds
 * the slide. The tests then change properties, move the slide's time so that the controls bring
 * themselves up to date, and read the results back from their fields. The log shows whether a
 * change cost a new picture. Button tests reach the caption through the button, because the
 * caption is the button's own child object.
 */
#include "YalLib2/YalClasses/YalText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "KivLib/Composite/kivRectUtils.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/TextOut/BoxGlyphs.h"
#include "KivLib/kivStrings.h"
#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalButton.h"
#include "YalLib2/YalClasses/YalControlFactory.h"
#include "YalLib2/Yal_ImageNames.h"
#include "support/SlideTestSupport.h"

namespace {

// The compare is cut to the length of the text, so a text shorter than the prefix counts as
// different and does not throw.
bool StartsWith16(const std::u16string& text, std::u16string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A slide of the description whose "Text: " and "Button: " pictures are
// made in memory: a text picture 40 x 10, a button picture 120 x 40.
struct TTextFixture {
    explicit TTextFixture(const std::string& objects)
    {
        show.Pictures[u"caption.png"] = {300, 400};
        // Kept so that names with neither prefix, such as caption.png, still go the usual way. The
        // new loader captures the fixture's address, so a fixture has to stay where it was built.
        auto standard = show.Host->PictureLoader;
        show.Host->PictureLoader = [this, standard](const std::u16string& name) -> TImage* {
            if (StartsWith16(name, TextNamePrefix)) {
                show.Loads.push_back(name);
                return MakeTestPicture(name, {40, 10});
            }
            if (StartsWith16(name, ButtonNamePrefix)) {
                show.Loads.push_back(name);
                return MakeTestPicture(name, {120, 40});
            }
            return standard(name);
        };
        // The loader is swapped before this point, so pictures asked for while loading or building
        // the slide are logged too. A constructor cannot hold a fatal assertion, hence EXPECT:
        // after a failed load the fixture carries on.
        EXPECT_TRUE(show.Load("[Slide1]\r\n" + objects));
        slide.reset(show.MakeSlide(u"Slide1", 0, 10000));
    }
    // Gives null when the child is of another type, which is why tests assert on the result before
    // they use it.
    TYalText* Text(int32_t i = 0) const { return dynamic_cast<TYalText*>(slide->GetChild(i)); }
    int32_t LoadsOf(std::u16string_view prefix) const
    {
        int32_t n = 0;
        for (const auto& name : show.Loads)
            n += StartsWith16(name, prefix);
        return n;
    }

    // Members are destroyed in reverse order: the slide goes first, while its show and the
    // vectorizer scope still exist.
    boxglyphs::TBoxVectorizerScope vectorizer;
    TTestShow show;
    TOwned<TYalSlide> slide;
};

// The keys go in unchanged ahead of the keypoint line, so they must end with a line break. The
// keypoint's 50 percent scale is the starting value that the growing test relies on.
std::string TextBlock(const std::string& keys, const std::string& type = "text")
{
    return "object T: " + type + "\r\n" + keys + "  object k: keypoint\r\n    ScaleX=50\r\n    ScaleY=50\r\n  end\r\nend\r\n";
}

TEST(TextObject, UniformColoursRenderInTheirColourAndOnlyBecomingNonUniformRendersAgain)
{
    TTextFixture f(TextBlock("  Text=Hi\r\n  TextColor=10,20,30\r\n"));
    TYalText* text = f.Text();
    ASSERT_NE(text, nullptr);
    f.slide->SetTimeAndUpdate(true, 100);
    EXPECT_EQ(f.LoadsOf(TextNamePrefix), 1);
    // Opaque alpha FF, then 10, 20 and 30 as 0A, 14 and 1E. The colour is in the picture itself,
    // so drawing needs no tint.
    EXPECT_EQ(text->TextParams.Color, 0xFF0A141Eu);
    TImageDrawParams params;
    text->GetDrawParams(params);
    EXPECT_FALSE(params.Tinted);

    // One picture now has to serve two colours, so it is rendered once more, in white, and takes
    // its colour from the tint at drawing time.
    text->SetHoverColor(MakeFColor(200, 0, 0));
    f.slide->SetTimeAndUpdate(true, 200);
    EXPECT_EQ(f.LoadsOf(TextNamePrefix), 2);
    EXPECT_EQ(text->TextParams.Color, ColorOpaqueWhite);

    // The colours differed before and still do. The white picture stays valid, the count stays at
    // 2 and the new hover colour shows up in the tint alone.
    text->SetHoverColor(MakeFColor(0, 200, 0));
    text->SetState(tsHover);
    f.slide->SetTimeAndUpdate(true, 300);
    EXPECT_EQ(f.LoadsOf(TextNamePrefix), 2);
    text->GetDrawParams(params);
    EXPECT_TRUE(params.Tinted);
    EXPECT_EQ(params.TintColor, MakeFColor(0, 200, 0));
}

TEST(TextObject, CommentBlocksAreTextsAndMacrosNameTheSlide)
{
    TTextFixture f(TextBlock("  Text=<%SlideIndex%> of <%SlidesCount%>^&<%MainImg.Exif.Date%>.\r\n", "textcomment"));
    // Set after the slide was built, yet the first line below reads 7, so the macros take their
    // values no earlier than this.
    f.show.Host->SlideCount = 7;
    TYalText* text = f.Text();
    ASSERT_NE(text, nullptr);
    f.slide->SetTimeAndUpdate(true, 100);
    ASSERT_EQ(text->Lines->GetCount(), 2);
    // The slide was made with index 0 and the macro counts from 1. The mark ^& in the key starts
    // the second line.
    EXPECT_EQ(text->Lines->GetString(0), u"1 of 7");
    // No main picture: the EXIF macro is empty, never an error.
    EXPECT_EQ(text->Lines->GetString(1), u".");
    EXPECT_FALSE(text->Antialiased);
}

TEST(TextObject, RasterizedTextsDrawTheShowsPictureWithLinesFromItsHeight)
{
    // Three lines and two gaps of half a line each.
    TTextFixture f(TextBlock("  Text=a^&b^&c\r\n  LineSpacing=100\r\n  Rasterize=1\r\n  ImageName=caption.png\r\n"));
    TYalText* text = f.Text();
    f.slide->SetTimeAndUpdate(true, 100);
    EXPECT_EQ(text->Height, 400);
    // The picture is 400 high and holds 3 + 2 x 0.5 = 4 line heights, so one line is 100. No text
    // picture is loaded on the way.
    EXPECT_FLOAT_EQ(text->LineHeight, 100);
    EXPECT_EQ(f.LoadsOf(TextNamePrefix), 0);
}

TEST(TextObject, ClicksBetweenTheGlyphsFallThrough)
{
    TTextFixture f(TextBlock("  Text=ab cd\r\n  FitMode=None\r\n"));
    TYalText* text = f.Text();
    f.slide->SetTimeAndUpdate(true, 100);
    ASSERT_NE(text->Picture, nullptr);
    const int32_t w = text->Width, h = text->Height;
    ASSERT_GT(w, 10);
    // Two words: the glyph rectangles of the left and the right 40 percent.
    TRectList glyphs;
    // For a width of 40 the rectangles cover 0 to 16 and 24 to 40. The fractions 0.2 and 0.8 then
    // fall on 8 and 32, inside them, and 0.5 falls on 20, in the gap.
    RectListAdd(glyphs, {0, 0, w * 4 / 10, h});
    RectListAdd(glyphs, {w * 6 / 10, 0, w, h});
    // The hit test finds the glyph rectangles as an attachment of the picture, so they have to be
    // added to the picture in use after the update.
    text->Picture->GetAttachments()->Add(New<TRectListWrapper>(glyphs));
    TFloatPoint corners[4];
    text->GetScreenCorners(corners, 4, 0);
    // Corners 0 and 1 span the width and corners 0 and 3 the height, so the points lie on the
    // middle line of the text.
    const float y = (corners[0].Y + corners[3].Y) / 2;
    const auto at = [&](float fraction) {
        return TFloatPoint{corners[0].X + (corners[1].X - corners[0].X) * fraction, y};
    };
    float x = 0, ly = 0;
    EXPECT_TRUE(text->ScreenToLocal(at(0.2f), x, ly));
    EXPECT_TRUE(text->ScreenToLocal(at(0.8f), x, ly));
    EXPECT_FALSE(text->ScreenToLocal(at(0.5f), x, ly));
    TFloatPoint local;
    // The slide holds no other object, so a click that falls through the gap hits nothing at all.
    EXPECT_EQ(f.slide->HitTest(at(0.5f).X, y, true, local), nullptr);
    EXPECT_EQ(f.slide->HitTest(at(0.2f).X, y, true, local), text);
}

TEST(TextObject, AGrownTextKeepsItsLinesOnScreenSize)
{
    TTextFixture f(TextBlock("  Text=Hello\r\n"));
    TYalText* text = f.Text();
    f.slide->SetTimeAndUpdate(true, 100);
    const double oneLine = text->EffScaleY * text->Height;
    text->SetText(u"Hello^&World");
    f.slide->SetTimeAndUpdate(true, 200);
    // The scale covers the whole text, not one line. It was 50 for one line, so two lines need 100
    // to keep each line's size, and the height on screen doubles.
    EXPECT_FLOAT_EQ(text->KeyPoints->GetKeyPoint(0)->Values().ScaleY, 100);
    EXPECT_NEAR(text->EffScaleY * text->Height, 2 * oneLine, 0.02 * oneLine);
}

TEST(TextObject, RenderScalesStayWithinThePictureLimitsAndAnInfiniteOneIsRefused)
{
    for (float scale : {1e6f, std::numeric_limits<float>::infinity()}) {
        TTextFixture f(TextBlock("  Text=Hello\r\n"));
        TYalText* text = f.Text();
        text->KeyPoints->GetKeyPoint(0)->SetScaleY(scale);
        text->LoadImage();
        // Widened to double so that the products below are worked out in double, even for a large
        // render scale.
        const double h = text->LastTextSize.Y, w = text->LastTextSize.X;
        EXPECT_TRUE(std::isfinite(text->RenderScale)) << scale;
        EXPECT_LE(text->RenderScale * h, MaxTextPictureSide) << scale;
        EXPECT_LE(text->RenderScale * w, MaxTextPictureSide) << scale;
        EXPECT_LE(h * w * text->RenderScale * text->RenderScale, MaxTextPicturePixels) << scale;
    }
}

// ---- buttons --------------------------------------------------------------------------------------

std::string ButtonBlock(const std::string& keys)
{
    // The keys land in the button's own block, ahead of its keypoint, and must end with a line
    // break. The nested text C becomes the button's caption.
    return "object B: button\r\n" + keys +
           "  object k: keypoint\r\n  end\r\n"
           "  object C: text\r\n    Text=OK\r\n    object k: keypoint\r\n    end\r\n  end\r\nend\r\n";
}

TEST(ButtonObject, TheWidthFollowsTheCaptionWithinTheStylesMinimum)
{
    struct TCase {
        double Aspect;
        float Inset;
        // The expected widths fit style values taken as percent of the height 40: a minimum of 300
        // gives 120 and an offset of 100 gives 40. Aspect 5 needs 5 x 40 + 40 = 240, aspect 0.1
        // needs 44 and is raised to 120, and the inset of 50 brings 240 down to 140.
        int32_t Width;
    } cases[] = {{2, 0, 120}, {5, 0, 240}, {0.1, 0, 120}, {5, 50, 140}};
    for (const TCase& c : cases) {
        TTextFixture f(ButtonBlock(""));
        auto* button = dynamic_cast<TYalButton*>(f.slide->GetChild(0));
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(button->Caption, button->GetChild(0));
        button->ThemeHeight = 40;
        button->BtnMinWidth = 300;
        button->BtnOffsetX = 100;
        button->SetCaptionInset(c.Inset);
        button->UpdateWidth(c.Aspect);
        EXPECT_EQ(button->ButtonWidth, c.Width) << c.Aspect << " inset " << c.Inset;
    }
}

TEST(ButtonObject, TheCaptionCastsAShadowOnlyWhenItsBlockAsksForOne)
{
    TTextFixture plain(ButtonBlock(""));
    auto* button = dynamic_cast<TYalButton*>(plain.slide->GetChild(0));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->Caption, nullptr);
    EXPECT_FALSE(button->Caption->ShadowEnable);

    // Written out in full because ButtonBlock has no place for keys inside the caption's block.
    TTextFixture asked("object B: button\r\n  object k: keypoint\r\n  end\r\n"
                       "  object C: text\r\n    Text=OK\r\n    ShadowEnable=1\r\n    object k: keypoint\r\n    end\r\n"
                       "  end\r\nend\r\n");
    button = dynamic_cast<TYalButton*>(asked.slide->GetChild(0));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->Caption, nullptr);
    EXPECT_TRUE(button->Caption->ShadowEnable);

    // A text outside a button casts a shadow by default, so the default depends on where the text
    // stands.
    TTextFixture alone(TextBlock("  Text=Hello\r\n"));
    EXPECT_TRUE(alone.Text()->ShadowEnable);
}

TEST(ButtonObject, TheMouseSetsTheLooksOfAButtonWithAnActionAndItsCaption)
{
    TTextFixture f(ButtonBlock("  Action=nextslide\r\n"));
    auto* button = dynamic_cast<TYalButton*>(f.slide->GetChild(0));
    ASSERT_NE(button, nullptr);
    f.slide->SetTimeAndUpdate(true, 100);
    // The rows are one sequence on the same button, each starting from the look the row before
    // left. The action comes only from the last row, kind 2, which follows kind 1 with the same
    // button number.
    struct TCase {
        uint8_t Shift, Kind;
        int32_t Button;
        uint8_t Look;
        TYalActionKind Action;
    } cases[] = {{0, 0, 0, tsHover, akNone},  {16, 0, 0, tsClick, akNone}, {0, 1, 4, tsNormal, akNone},
                 {0, 1, 1, tsClick, akNone},  {0, 2, 1, tsHover, akNextSlide}};
    for (const TCase& c : cases) {
        // A fresh record for each row, so that an action cannot carry over from the row before.
        TYalActionInfo action;
        EXPECT_EQ(f.slide->HandleMouse(c.Shift, 400, 300, c.Button, c.Kind, action, true), button);
        EXPECT_EQ(button->ButtonState, c.Look) << int(c.Kind) << " " << c.Button;
        EXPECT_EQ(button->Caption->State, c.Look) << int(c.Kind) << " " << c.Button;
        EXPECT_EQ(action.Kind, c.Action) << int(c.Kind) << " " << c.Button;
    }
    // Off the button every look is normal again.
    TYalActionInfo action;
    EXPECT_EQ(f.slide->HandleMouse(0, -5000, -5000, 0, 0, action, true), nullptr);
    EXPECT_EQ(button->ButtonState, tsNormal);
    EXPECT_EQ(button->Caption->State, tsNormal);
}

TEST(ButtonObject, APreloadedButtonSwitchesStatesWithoutNewPictures)
{
    TTextFixture f(ButtonBlock(""));
    auto* button = dynamic_cast<TYalButton*>(f.slide->GetChild(0));
    TRecordingDrawer drawer;
    drawer.Init(nullptr, {0, 0, 800, 600}, false);
    f.slide->SetTimeAndUpdate(true, 100);
    button->PreloadImages(&drawer);
    const int32_t loads = f.LoadsOf(ButtonNamePrefix);
    EXPECT_GE(loads, 3);
    ASSERT_NE(button->HoverPicture, nullptr);
    ASSERT_NE(button->ClickPicture, nullptr);
    ASSERT_NE(button->NormalPicture, nullptr);
    // State 0 picks the normal picture, 1 the hover and 2 the click picture. The order goes back
    // to states already shown, so a picture dropped on leaving a state would raise the load count.
    for (uint8_t state : {1, 0, 2, 1, 0}) {
        button->SetButtonState(state);
        f.slide->SetTimeAndUpdate(true, 200 + state);
        const TImage* expected[] = {button->NormalPicture, button->HoverPicture, button->ClickPicture};
        EXPECT_EQ(button->Picture, expected[state]);
    }
    EXPECT_EQ(f.LoadsOf(ButtonNamePrefix), loads);
    button->ReleaseImages(&drawer);
    std::vector<TImage*> released;
    for (const TDrawCall& call : drawer.CallsOf("ReleaseImage"))
        released.push_back(call.Picture);
    // The button's current picture is one of these three, so releasing it separately as well would
    // give a count of 2.
    for (TImage* picture : {button->NormalPicture, button->HoverPicture, button->ClickPicture})
        EXPECT_EQ(std::count(released.begin(), released.end(), picture), 1);
}

TEST(ButtonObject, TheCaptionDrawsAtItsShareOfTheButtonsOpacity)
{
    TTextFixture f("object B: button\r\n  BtnOpacity=100\r\n  TxtOpacity=50\r\n"
                   "  object k: keypoint\r\n    Opacity=50\r\n  end\r\n"
                   "  object C: text\r\n    Text=OK\r\n    object k: keypoint\r\n    end\r\n  end\r\nend\r\n");
    TRecordingDrawer drawer;
    f.slide->SetTimeAndUpdate(true, 100);
    drawer.DrawItem(f.slide.get());
    auto* button = dynamic_cast<TYalButton*>(f.slide->GetChild(0));
    int32_t seen = 0;
    for (const TDrawCall& draw : drawer.CallsOf("DrawImage")) {
        if (draw.Picture == button->Picture) {
            // The keypoint's 50 percent times the button's 100 percent is 50. The caption gets 50
            // x 50 / 100 = 25.
            EXPECT_FLOAT_EQ(draw.Image.Opacity, 50);
            ++seen;
        } else if (draw.Picture == button->Caption->Picture) {
            EXPECT_FLOAT_EQ(draw.Image.Opacity, 25);
            ++seen;
        }
    }
    // Without this count the test would pass even if neither picture were drawn.
    EXPECT_EQ(seen, 2);
}

TEST(ControlFactory, MakesTextsAndButtonsAndHandsOnTheRest)
{
    TTextFixture f("object T: text\r\nend\r\nobject C: textcomment\r\nend\r\nobject B: button\r\nend\r\n"
                   "object I: image\r\nend\r\n");
    ASSERT_EQ(f.slide->GetChildCount(), 4);
    EXPECT_NE(dynamic_cast<TYalText*>(f.slide->GetChild(0)), nullptr);
    EXPECT_NE(dynamic_cast<TYalText*>(f.slide->GetChild(1)), nullptr);
    EXPECT_NE(dynamic_cast<TYalButton*>(f.slide->GetChild(2)), nullptr);
    // An exact type comparison, since the casts above would also accept a derived class.
    EXPECT_EQ(typeid(*f.slide->GetChild(3)), typeid(TYalImage));
}

}  // namespace
