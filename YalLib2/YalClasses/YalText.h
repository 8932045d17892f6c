// Text objects: lines of text ("text" and "textcomment" blocks, and the
// caption of a button) drawn as a picture the text producer renders.
//
// Macros in the lines name the slide's number, the number of slides and
// properties of the slide's main picture. The object turns its expanded
// lines and font into a vector text (the show's prepared glyph stream when
// there is one, else the vectorised font), measures it, picks a render scale
// from the largest size the object will be shown at and asks the host for
// the "Text: " picture of exactly those parameters. A text whose hover and
// click colours differ from its normal colour is rendered white and tinted
// by the drawer with the colour of its state, so changing state never
// renders anew. A rasterized text draws the finished picture of the show.
//
// Ownership: the object owns its line lists, parser, EXIF reader and vector
// text (and, as every picture object, its pictures).
//
// Threads: as every slide object (YalObjects.h).
//
// Raises: the check "Assertion failure" for a measured text without height.
#pragma once

#include <memory>
#include <string>

#include "KivLib/TextOut/kivTextProducer2.h"
#include "YalLib2/YalClasses/YalImage.h"
#include "YalLib2/Yal_Exif.h"

class TMTParser;
class TStringList;
class TVectorText;
class TYalButton;

enum TTextState : uint8_t { tsNormal = 0, tsHover = 1, tsClick = 2 };

// A rendered text picture stays within this many pixels per side and in
// all; the render scale is halved until it does.
constexpr double MaxTextPictureSide = 30000;
constexpr double MaxTextPicturePixels = 10000000;

class TYalText : public TYalImage {
public:
    using TYalImage::TYalImage;

    // Frees the line lists, the parser, the EXIF reader and the vector text.
    void Dispose() override;
    // Rasterized: the picture object's layout. Otherwise nothing while the
    // slide surveys; else LoadImage and the text's own layout.
    bool UpdateLayout(bool recursive) override;
    // The rectangle test; for a rendered text the point must also lie on a
    // glyph's rectangle, so clicks between letters fall through.
    bool ScreenToLocal(const TFloatPoint& screen, float& x, float& y) override;
    // The text keys, then the picture and common keys.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    bool SetTime(bool recursive, double t) override;
    void InitDefaults() override;
    // Rasterized: the show's picture; otherwise built when stale.
    void LoadImage() override;
    void GetDrawParams(TImageDrawParams& params) override;
    TFloatPoint DrawOffset() override;
    float ShadowReference() override;

    void SetNormalColor(const TFColor& color);
    void SetHoverColor(const TFColor& color);
    void SetClickColor(const TFColor& color);
    void SetFontName(const std::u16string& name);
    void SetFontStyle(uint8_t style);
    void SetLineSpacing(int32_t spacing);
    void SetRasterize(bool rasterize);
    void SetState(uint8_t state);
    // SourceLines from one "Text" value.
    void SetText(const std::u16string& text);

    // Hover and click colours both equal the normal colour.
    bool ColorsUniform() const;
    // Exactly the first child of a TYalButton.
    bool IsCaption() const;
    TYalButton* CaptionOf() const;
    // Joins the button whose caption the text is (see the unit).
    void BindToButton();

    // The expanded lines as a vector text and their size at scale 1.
    void MeasureText(float& width, float& height);
    void BuildText();
    // The sub-pixel position at which the text lands (see the unit).
    TFloatPoint ComputeRenderOffset();
    // The macro's value; an unknown macro leaves the value alone.
    void ResolveMacro(const std::u16string& macro, std::u16string& value);

    TTextParams TextParams;
    TVectorText* VectorText = nullptr;
    TStringList* SourceLines = nullptr;
    TStringList* Lines = nullptr;
    TMTParser* Parser = nullptr;
    std::unique_ptr<TExif> Exif;
    bool Stale = true;
    double Time = 0;
    TFColor NormalColor{255, 255, 255};
    TFColor HoverColor{255, 255, 255};
    TFColor ClickColor{255, 255, 255};
    std::u16string FontName = DefaultFaceName;
    uint8_t FontStyle = 0;
    uint8_t TextAlign = TextAlignCenter;
    int32_t LineSpacing = 0;
    uint8_t State = tsNormal;
    bool Rasterize = false;
    TFloatPoint LastTextSize;
    TFloatRect TextBox;
    TFloatPoint TextOrigin;
    float RenderScale = 1;
    float KeyScale = 1;
    float LineHeight = 0;

protected:
    // By height only: the container's height over the text box's.
    double ComputeFitScale(float containerWidth, float containerHeight) const override;

private:
    // The picture matches the parameters and is not stale.
    bool PictureUpToDate() const;
    void LayoutText();
    void SetColor(TFColor& target, const TFColor& color);
    // The drawn colour of the current state.
    TFColor StateColor() const;
    void DropPicture();
};
