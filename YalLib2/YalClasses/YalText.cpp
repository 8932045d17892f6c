/*
 * Turns lines of text with macros into the picture a slide draws. ReadParams and the setters store
 * how the text should look and retire the picture or mark it Stale; UpdateLayout later reaches
 * LoadImage, which rebuilds through BuildText when needed. BuildText measures the expanded lines,
 * derives a render scale from the size needed on screen, lays the object out and asks the host for
 * a picture whose name carries the parameters. A rasterised text skips this and loads its
 * ImageName, and the first child of a button takes its default colours and part of its scale from
 * the button.
 */
#include "YalLib2/YalClasses/YalText.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>

#include "KivLib/Composite/kivRectUtils.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStream.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/YalClasses/YalButton.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_MacrosToTextParser.h"

namespace {

const std::u16string_view TextAlignNames[] = {u"Left", u"Center", u"Right"};

constexpr uint32_t DefaultTextColor = 0xFFFFFF;

std::u16string DecimalText(int64_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

uint32_t OpaqueColor(const TFColor& color)
{
    return 0xFF000000u | uint32_t(color.R) << 16 | uint32_t(color.G) << 8 | color.B;
}

// The fractional part with the sign of the value.
float SignedFrac(double value)
{
    // Truncation goes towards zero: 2.75 gives 0.75 and -2.75 gives -0.75.
    return float(value - std::trunc(value));
}

// The marks go into a copy because Lines itself is still vectorised as it stands when no glyph
// stream is found.
TOwned<TStringList> EscapedCopy(TStringList* lines)
{
    auto copy = MakeOwned<TStringList>();
    copy->AssignStrings(lines);
    EscapeCaseMarks(copy.get());
    return copy;
}

}  // namespace

void TYalText::Dispose()
{
    FreeAndNil(SourceLines);
    FreeAndNil(Lines);
    FreeAndNil(Parser);
    Exif.reset();
    FreeAndNil(VectorText);
    TYalImage::Dispose();
}

// ---- defaults and keys ----------------------------------------------------------------------------

void TYalText::InitDefaults()
{
    TYalImage::InitDefaults();
    if (!Parser) {
        Parser = New<TMTParser>();
        Parser->OnMacroValue = {[](void* data, TMTParser*, const std::u16string& macro, std::u16string& value) {
                                    static_cast<TYalText*>(data)->ResolveMacro(macro, value);
                                },
                                this};
    }
    LastTextSize = {};
    if (!SourceLines)
        SourceLines = New<TStringList>();
    if (!Lines)
        Lines = New<TStringList>();
    SetText(DefaultText);
    State = tsNormal;
    Antialiased = false;
    PrepareFlag = 1;
    FontName = DefaultFaceName;
    FontStyle = 0;
    TextAlign = TextAlignCenter;
    LineSpacing = 0;
    if (IsCaption()) {
        BindToButton();
    } else {
        NormalColor = HoverColor = ClickColor = TFColor{255, 255, 255};
        ShadowEnable = true;
    }
}

// A text is a caption only as the first child of an object that is exactly a TYalButton; a second
// text in the same button is an ordinary one.
TYalButton* TYalText::CaptionOf() const
{
    if (!Parent || typeid(*Parent) != typeid(TYalButton) || Parent->Children.empty() ||
        Parent->Children.front() != this)
        return nullptr;
    return static_cast<TYalButton*>(Parent);
}

bool TYalText::IsCaption() const
{
    return CaptionOf() != nullptr;
}

void TYalText::BindToButton()
{
    TYalButton* button = CaptionOf();
    if (!button)
        return;
    TranspForClick = true;
    ShadowEnable = false;
    button->Caption = this;
    NormalColor = HoverColor = ClickColor = button->ThemeTextColor();
    Stale = true;
}

void TYalText::SetText(const std::u16string& text)
{
    SourceLines->Clear();
    SplitTextLines(text, SourceLines);
    Stale = true;
    Changed = true;
}

void TYalText::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block) {
        RetirePicture();
        // With no last size the next build takes KeyScale as 1, so the key points are not rescaled
        // by the height of the old text.
        LastTextSize = {};
        SetText(block->ReadString(u"Text", DefaultText));
        TFColor color{};
        IniReadColor(block, u"TextColor", color, DefaultTextColor);
        SetNormalColor(color);
        // Hover and click fall back to the normal colour, so a block with TextColor alone gives a
        // uniform text. The mask drops the alpha, as in DefaultTextColor.
        const uint32_t normal = OpaqueColor(NormalColor) & 0xFFFFFF;
        IniReadColor(block, u"TextColorHover", color, normal);
        SetHoverColor(color);
        IniReadColor(block, u"TextColorClick", color, normal);
        SetClickColor(color);
        SetFontName(block->ReadString(u"FontName", DefaultFaceName));
        SetFontStyle(ReadFontStyle(block, u"FontStyle"));
        TextAlign = uint8_t(IniReadEnum(block, u"TextAlign", TextAlignNames, TextAlignCenter));
        SetLineSpacing(IniReadInteger(block, u"LineSpacing", 0));
        SetRasterize(IniReadBool(block, u"Rasterize", false));
        TPoint box;
        IniReadPoint(block, u"BlackBoxSize", TPoint{0, 0}, box);
        // Negative sizes count as 0; with both at 0 a rasterised text takes the size of its
        // picture in LoadImage.
        Width = std::max(box.X, 0);
        Height = std::max(box.Y, 0);
        TextOrigin = {float(ReadNumber(block, u"ShiftX", 0)), float(ReadNumber(block, u"ShiftY", 0))};
    }
    TYalImage::ReadParams(block, reload);
    // A caption draws inside its button's face: clicks go through it to the
    // button, and it casts no shadow, unless its block asks otherwise.
    if (block && IsCaption()) {
        ShadowEnable = IniReadBool(block, u"ShadowEnable", false);
        TranspForClick = IniReadBool(block, u"TranspForClick", true);
    }
    Antialiased = false;
}

bool TYalText::SetTime(bool recursive, double t)
{
    Time = t;
    return TYalImage::SetTime(recursive, t);
}

// ---- setters --------------------------------------------------------------------------------------

void TYalText::DropPicture()
{
    RetirePicture();
    Changed = true;
}

bool TYalText::ColorsUniform() const
{
    return HoverColor == NormalColor && ClickColor == NormalColor;
}

void TYalText::SetColor(TFColor& target, const TFColor& color)
{
    if (target == color)
        return;
    // Uniformity has to be read before the colour is stored. Setting hover to red on an all-white
    // text makes the picture stale; going on from red to blue does not, since only the tint
    // differs.
    const bool uniformBefore = ColorsUniform();
    target = color;
    // A text of several colours is rendered white and tinted by the drawer:
    // its picture changes only when the text becomes or stops being uniform.
    if (!uniformBefore && !ColorsUniform())
        return;
    Stale = true;
    Changed = true;
}

void TYalText::SetNormalColor(const TFColor& color)
{
    SetColor(NormalColor, color);
}

void TYalText::SetHoverColor(const TFColor& color)
{
    SetColor(HoverColor, color);
}

void TYalText::SetClickColor(const TFColor& color)
{
    SetColor(ClickColor, color);
}

void TYalText::SetFontName(const std::u16string& name)
{
    if (name == FontName)
        return;
    FontName = name;
    DropPicture();
}

void TYalText::SetFontStyle(uint8_t style)
{
    if (style == FontStyle)
        return;
    FontStyle = style;
    DropPicture();
}

void TYalText::SetLineSpacing(int32_t spacing)
{
    if (spacing == LineSpacing)
        return;
    LineSpacing = spacing;
    DropPicture();
}

void TYalText::SetRasterize(bool rasterize)
{
    if (rasterize == Rasterize)
        return;
    Rasterize = rasterize;
    DropPicture();
}

void TYalText::SetState(uint8_t state)
{
    if (state == State)
        return;
    State = state;
    // Only the tint can differ between states, so the picture is not rebuilt.
    LayoutChanged = true;
}

TFColor TYalText::StateColor() const
{
    switch (State) {
    case tsHover:
        return HoverColor;
    case tsClick:
        return ClickColor;
    default:
        return NormalColor;
    }
}

// ---- macros ---------------------------------------------------------------------------------------

void TYalText::ResolveMacro(const std::u16string& macro, std::u16string& value)
{
    TYalSlide* slide = GetSlide();
    TYalSlideHost* host = GetHost();
    if (macro == MacroSlideIndex) {
        value = DecimalText(int64_t(slide->SlideIndex) + 1);
        return;
    }
    if (macro == MacroSlidesCount) {
        value = DecimalText(host ? host->SlideCount : 0);
        return;
    }
    const bool exifMacro = macro == MacroExifDate || macro == MacroExifTime || macro == MacroExifComment ||
                           macro == MacroExifDescription;
    // A macro not known here leaves value as it came in; a known one is emptied first, so a
    // missing main object gives an empty text.
    if (macro != MacroPathNameExt && macro != MacroMainImgWidth && macro != MacroMainImgHeight && !exifMacro)
        return;
    value.clear();
    std::u16string fileName;
    TPoint size{0, 0};
    TYalObject* main = FindMainObject ? FindMainObject(slide, fileName, size) : nullptr;
    if (!main)
        return;
    if (macro == MacroPathNameExt) {
        value = fileName;
        return;
    }
    if (macro == MacroMainImgWidth || macro == MacroMainImgHeight) {
        value = DecimalText(macro == MacroMainImgWidth ? size.X : size.Y);
        return;
    }
    // The EXIF block of a picture (never of a video); any failure reading it
    // gives an empty value.
    if (typeid(*main) != typeid(TYalImage) || !host)
        return;
    try {
        TOwned<TStream> stream(host->OpenShowStream(fileName));
        if (!stream)
            return;
        if (!Exif)
            Exif = std::make_unique<TExif>();
        Exif->Clear();
        Exif->LoadFromStream(*stream);
    } catch (const std::exception&) {
        return;
    }
    if (macro == MacroExifDate || macro == MacroExifTime)
        value = Utf8ToWide(Exif->DateTime);
    else if (macro == MacroExifComment)
        value = Trim(Utf8ToWide(Exif->Comment));
    else
        value = Trim(Utf8ToWide(Exif->Description));
}

// ---- building -------------------------------------------------------------------------------------

void TYalText::MeasureText(float& width, float& height)
{
    const bool uniform = ColorsUniform();
    // This also records the font, style, alignment and spacing that PictureUpToDate compares with
    // later; size and offsets stay at their defaults until BuildText fills them in.
    TextParams = DefaultTextParams;
    TextParams.FontName = FontName;
    TextParams.Style = FontStyle;
    TextParams.Alignment = TextAlign;
    TextParams.LineSpacing = LineSpacing;
    TextParams.Color = uniform ? OpaqueColor(NormalColor) : ColorOpaqueWhite;

    Lines->Clear();
    for (int32_t i = 0; i < SourceLines->GetCount(); ++i) {
        std::u16string expanded;
        Parser->Expand(SourceLines->GetString(i), expanded);
        Lines->Add(expanded);
    }

    const TFontParams font = FontParamsFromTextParams(TextParams);
    FreeAndNil(VectorText);
    TYalSlideHost* host = GetHost();
    if (host) {
        TOwned<TStream> stream(host->OpenVectTextStream(MakeVectTextName(font, EscapedCopy(Lines).get())));
        if (stream) {
            TCachedVectorText* cached = nullptr;
            LoadCachedVectorText(cached, stream.get(), nullptr, nullptr);
            VectorText = cached;
        }
    }
    if (!VectorText)
        VectorText = CreateSimpleVectorText(font, Lines);
    TFloatPoint size;
    GetVectorTextSize(VectorText, size, float(LineSpacing), 1);
    // BuildText divides by this height, so it must not be 0.
    KivAssert(size.Y > 0);
    width = size.X;
    height = size.Y;
}

void TYalText::BuildText()
{
    TYalSlide* slide = GetSlide();
    // The survey has to come before NeededPicture is read below. UpdateLayout returns early for a
    // text that is not rasterised while Surveying is set, so a survey does not start another
    // build.
    if (!slide->Surveying)
        slide->SurveyPictureSizes();

    float w = 0, h = 0;
    MeasureText(w, h);
    TYalButton* button = CaptionOf();
    // The ratio of the new height to the last one: 60 after 40 gives 1.5. The first build and
    // captions use 1.
    KeyScale = LastTextSize.Y > 0 && !button ? h / LastTextSize.Y : 1;
    LastTextSize = {w, h};

    TKeyPointList* points = button ? button->KeyPoints : KeyPoints;
    double m = 0;
    for (int32_t i = 0; i < points->GetCount(); ++i) {
        const TKeyPointValues& v = points->GetKeyPoint(i)->Values();
        m = std::max({m, double(v.ScaleX), double(v.ScaleY)});
    }
    double scale = 0;
    if (button) {
        const double needed = button->Parent ? button->Parent->NeededPicture.Y : 0;
        // Two percentages multiply, hence 10000: a caption of 50 in a button of 100, with 1080
        // needed and a height of 20, gives 50 * 100 * 1080 / 10000 / 20 = 27.
        scale = KeyPoints->Current().ScaleY * m * needed / 10000 / h;
    } else {
        const double needed = Parent ? Parent->NeededPicture.Y : 0;
        // One percentage here: a largest scale of 10, KeyScale 1, 1080 needed and a height of 20
        // give 10 * 1080 / 100 / 20 = 5.4.
        scale = m * KeyScale * needed / 100 / h;
    }
    // A scale that is not a finite positive number (a text never shown, or
    // sizes out of any range) renders at the text's own size instead; the
    // halving below would never end on an infinite one.
    if (!std::isfinite(scale) || !(scale > 0))
        scale = 1;
    while (scale * h > MaxTextPictureSide || scale * w > MaxTextPictureSide ||
           double(h) * w * scale * scale > MaxTextPicturePixels)
        scale /= 2;
    RenderScale = float(scale);
    TextParams.Size = RenderScale;

    // LayoutText needs RenderScale and refreshes the layout from which ComputeRenderOffset takes
    // ObjectFrame, so the order is fixed. The offsets must be in TextParams before the picture's
    // name is made.
    LayoutText();
    const TFloatPoint offset = ComputeRenderOffset();
    TextParams.OffsetX = offset.X;
    TextParams.OffsetY = offset.Y;

    TYalSlideHost* host = GetHost();
    // The new picture is asked for before the present one is freed, so if loading raises, the old
    // one is still in place.
    TImage* picture = host ? host->LoadImage(MakeTextImageName(EscapedCopy(Lines).get(), TextParams)) : nullptr;
    FreeAndNil(OldPicture);
    FreeAndNil(Picture);
    Picture = picture;
    Changed = true;
}

void TYalText::LayoutText()
{
    ShadowStale = true;
    GetVectorTextBounds(VectorText, TextBox, float(LineSpacing), RenderScale);
    Width = int32_t(std::lround(TextBox.Right - TextBox.Left));
    Height = int32_t(std::lround(TextBox.Bottom - TextBox.Top));
    TextOrigin = {TextBox.Left + 1, TextBox.Top + 1};
    // A text whose measured height changed keeps its size on screen.
    if (KeyScale != 1) {
        // Each key point takes the factor once: 40 percent becomes 60 with KeyScale 1.5. KeyScale
        // then returns to 1, and setting the time again brings Current in line with the new
        // values.
        for (int32_t i = 0; i < KeyPoints->GetCount(); ++i) {
            TKeyPoint* point = KeyPoints->GetKeyPoint(i);
            point->SetScaleX(point->Values().ScaleX * KeyScale);
            point->SetScaleY(point->Values().ScaleY * KeyScale);
        }
        KeyScale = 1;
        KeyPoints->SetTime(Time);
    }
    // Called on TYalObject directly, because this class's own UpdateLayout would enter LoadImage
    // again.
    TYalObject::UpdateLayout(false);
    LineHeight = GetVectorTextLineHeight(VectorText, RenderScale);
}

TFloatPoint TYalText::ComputeRenderOffset()
{
    TFloatRect box;
    GetVectorTextBounds(VectorText, box, float(LineSpacing), RenderScale);
    const double w = std::round(box.Right - box.Left);
    const double h = std::round(box.Bottom - box.Top);
    const TFloatPoint& center = KeyPoints->Current().CenterPos;
    // A centre of -100 gives the factor 0 and one of 100 gives 1. With a centre of 0, a width of
    // 101 and a left edge of 0, ax is -50.5; an origin at 200 then gives 250.5 and an offset of
    // 0.5.
    const double ax = (center.X * 0.005 + 0.5) * -w + box.Left;
    const double ay = (center.Y * 0.005 + 0.5) * -h + box.Top;
    return {SignedFrac(ObjectFrame.Origin.X - ax), SignedFrac(ObjectFrame.Origin.Y - ay)};
}

bool TYalText::PictureUpToDate() const
{
    // Colours are not compared, since SetColor marks a text stale when they matter to the picture.
    return TextParams.FontName == FontName && TextParams.Style == FontStyle && TextParams.Alignment == TextAlign &&
           TextParams.LineSpacing == LineSpacing && !Stale;
}

void TYalText::LoadImage()
{
    if (Rasterize) {
        if (Picture)
            return;
        TYalSlideHost* host = GetHost();
        if (!host)
            return;
        Picture = host->LoadImage(ImageName);
        if (Picture && Width == 0 && Height == 0) {
            Width = Picture->Width();
            Height = Picture->Height();
        }
        FreeAndNil(OldPicture);
        ShadowStale = true;
        const double n = SourceLines->GetCount();
        // Spacing counts in two-hundredths of a line: 3 lines with a spacing of 100 make 3 + 2 *
        // 100 / 200 = 4, so a height of 100 gives 25. With no lines and no spacing the whole
        // height is used.
        const double lines = n + (n - 1) * LineSpacing / 200;
        LineHeight = lines > 0 ? float(Height / lines) : float(Height);
        return;
    }
    if (!Picture || !PictureUpToDate())
        BuildText();
    // Cleared even when no picture came back; the missing Picture alone brings the next call to
    // BuildText.
    Stale = false;
}

// ---- layout, hit test, drawing --------------------------------------------------------------------

double TYalText::ComputeFitScale(float containerWidth, float containerHeight) const
{
    if (Rasterize)
        return TYalImage::ComputeFitScale(containerWidth, containerHeight);
    const double th = TextBox.Bottom - TextBox.Top;
    // Only the height is fitted; the width given is not used, and an empty box gives 0.
    return th > 0 ? containerHeight / th : 0;
}

bool TYalText::UpdateLayout(bool recursive)
{
    if (Rasterize)
        return TYalImage::UpdateLayout(recursive);
    if (GetSlide()->Surveying)
        return false;
    LoadImage();
    // A text lays out no children.
    return TYalObject::UpdateLayout(false);
}

bool TYalText::ScreenToLocal(const TFloatPoint& screen, float& x, float& y)
{
    if (!TYalImage::ScreenToLocal(screen, x, y))
        return false;
    if (Rasterize || !Picture)
        return true;
    // The line boxes are in picture coordinates, so the point is shifted by RectOrigin first; a
    // picture without boxes is hit anywhere inside its frame.
    TList* attachments = Picture->GetAttachments();
    for (int32_t i = 0; i < attachments->Count(); ++i)
        if (auto* rects = dynamic_cast<TRectListWrapper*>(attachments->Get(i)))
            return RectListContains(rects->List, int32_t(std::lround(x - RectOrigin.X)),
                                    int32_t(std::lround(y - RectOrigin.Y)));
    return true;
}

void TYalText::GetDrawParams(TImageDrawParams& params)
{
    TYalImage::GetDrawParams(params);
    // A picture made by BuildText has white letters in this case, so the tint alone gives them the
    // colour of the state.
    if (!ColorsUniform()) {
        params.Tinted = true;
        params.TintColor = StateColor();
    }
}

TFloatPoint TYalText::DrawOffset()
{
    return {-RectOrigin.X + TextOrigin.X + TextParams.OffsetX, -RectOrigin.Y + TextOrigin.Y + TextParams.OffsetY};
}

float TYalText::ShadowReference()
{
    // LineHeight is set while the text is laid out or loaded, so for a built text this follows the
    // render scale: 24 gives 72.
    return 3 * LineHeight;
}
