/*
 * Turns a style, a state, a width and three colour shifts into a button picture and keeps it in
 * step with the caption. The state and colour setters only record a change; LoadImage, run by
 * layout and preloading, then derives the width from the caption's aspect and takes the state's
 * kept picture or asks the host for a generated one. PreloadImages fills the three slots, after
 * which a change of state just switches pointers. Picture and OldPicture can point to the same
 * object as a slot, so Dispose and LoadImage compare pointers before they free.
 */
#include "YalLib2/YalClasses/YalButton.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/YalClasses/YalText.h"
#include "YalLib2/Yal_ButtonProducer.h"
#include "YalLib2/Yal_ImageNames.h"

namespace {

// An equal value leaves both flags alone. Hue, saturation and lightness are part of the generated
// picture's name and pass rebuild as true; the opacities act at draw time, and UpdateWidth
// compares widths itself, so those pass false.
template <typename T>
void SetChanged(TYalButton* button, T& field, T value, bool rebuild)
{
    if (field == value)
        return;
    field = value;
    button->Changed = true;
    if (rebuild)
        button->NeedsRebuild = true;
}

}  // namespace

void TYalButton::Dispose()
{
    // Must run before the base's Dispose, which clears Picture and OldPicture: a shared picture
    // could then no longer be recognised and would be freed twice.
    for (TImage** slot : {&NormalPicture, &HoverPicture, &ClickPicture}) {
        // The picture object frees its current and its old picture.
        if (*slot == Picture || *slot == OldPicture)
            *slot = nullptr;
        else
            FreeAndNil(*slot);
    }
    TYalImage::Dispose();
}

void TYalButton::InitDefaults()
{
    TYalImage::InitDefaults();
    ButtonState = 0;
    BtnOpacity = 100;
    TxtOpacity = 100;
    PrepareFlag = 1;
}

// ---- style ----------------------------------------------------------------------------------------

TButtonProducer* TYalButton::Producer()
{
    TYalSlideHost* host = GetHost();
    return host && host->ButtonHost ? host->ButtonHost->GetProducer(Theme) : nullptr;
}

TFColor TYalButton::ThemeTextColor()
{
    TButtonProducer* producer = Producer();
    return producer && producer->Loaded ? producer->TextColor : TFColor{255, 255, 255};
}

// After a fallback Theme holds "aqua", not the name asked for, so asking for the absent style
// again counts as a change and tries its file once more.
void TYalButton::SetTheme(const std::u16string& theme)
{
    if (CompareTextW(theme, Theme) == 0)
        return;
    Theme = theme;
    LoadTheme();
}

void TYalButton::LoadTheme()
{
    TYalSlideHost* host = GetHost();
    if (!host)
        return;
    // Reads Theme at each call, so the second call below yields the fallback's path. If that fails
    // too, sizes and colours keep their earlier values.
    const auto styleFile = [&] { return host->ButtonsPath + Theme + u"\\" + ButtonStyleFile; };
    TOwned<TStream> stream(host->OpenShowStream(styleFile()));
    if (!stream) {
        Theme = FallbackButtonStyle;
        stream.reset(host->OpenShowStream(styleFile()));
        if (!stream)
            return;
    }
    TButtonProducer* producer = Producer();
    producer->LoadTemplate(stream.get(), Theme);
    ButtonWidth = producer->DefaultWidth;
    ThemeHeight = producer->Height;
    Filtering = producer->Filtering;
    // The style's inset and minimum width apply only while there is no current picture. ReadParams
    // retires the picture before SetTheme for this reason; BtnMinWidth, read later, then has the
    // style's value as its default.
    if (!Picture) {
        BtnOffsetX = 100;
        SetCaptionInset(producer->BtnOffset);
        BtnMinWidth = producer->BtnMinWidth;
    }
    if (Caption) {
        Caption->SetNormalColor(producer->TextColor);
        Caption->SetHoverColor(producer->TextColor);
        Caption->SetClickColor(producer->TextColor);
    }
    NeedsRebuild = true;
    Changed = true;
    RetirePicture();
}

void TYalButton::SetCaptionInset(float x)
{
    if (!Caption)
        return;
    KivAssert(Caption->KeyPoints->GetCount() == 1);
    TKeyPoint* point = Caption->KeyPoints->GetKeyPoint(0);
    // An inset of 20 becomes a scale of 80 on both axes, and GetCaptionInset turns it back: 100 -
    // 80 = 20.
    const float scale = 100 - x;
    if (scale == point->Values().ScaleX)
        return;
    point->SetScaleX(scale);
    point->SetScaleY(scale);
    Caption->Stale = true;
}

float TYalButton::GetCaptionInset() const
{
    if (!Caption || Caption->KeyPoints->GetCount() == 0)
        return 0;
    return 100 - Caption->KeyPoints->GetKeyPoint(0)->Values().ScaleX;
}

void TYalButton::SetButtonState(uint8_t state)
{
    if (state == ButtonState)
        return;
    ButtonState = state;
    // Without this LoadImage would stop at the picture of the old state.
    NeedsRebuild = true;
    LayoutChanged = true;
}

void TYalButton::SetHue(int32_t hue)
{
    SetChanged(this, Hue, hue, true);
}

void TYalButton::SetSaturation(int32_t saturation)
{
    SetChanged(this, Saturation, saturation, true);
}

void TYalButton::SetLightness(int32_t lightness)
{
    SetChanged(this, Lightness, lightness, true);
}

void TYalButton::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block) {
        RetirePicture();
        Changed = true;
        SetTheme(block->ReadString(u"Theme", u""));
        SetChanged(this, BtnOpacity, float(ReadNumber(block, u"BtnOpacity", 100)), false);
        SetChanged(this, TxtOpacity, float(ReadNumber(block, u"TxtOpacity", 100)), false);
        SetHue(IniReadInteger(block, u"Hue", 0));
        SetSaturation(IniReadInteger(block, u"Saturation", 0));
        SetLightness(IniReadInteger(block, u"Lightness", 0));
    }
    TYalImage::ReadParams(block, reload);
    if (block) {
        SetChanged(this, BtnMinWidth, float(ReadNumber(block, u"BtnMinWidth", BtnMinWidth)), false);
        SetChanged(this, BtnOffsetX, float(ReadNumber(block, u"BtnOffsetX", 100)), false);
    }
    MipLodBias = 0;
}

// ---- pictures -------------------------------------------------------------------------------------

void TYalButton::UpdateWidth(double aspect)
{
    if (!Caption || ThemeHeight == 0)
        return;
    const double h = ThemeHeight;
    const double inset = GetCaptionInset();
    // Height 60, inset 20, aspect 3, BtnOffsetX 100: the caption is 60 - 12 = 48 high and 144
    // wide, plus 60 of margin makes 204. A BtnMinWidth of 150 asks for just 90, so 204 wins; a
    // button is at least as wide as high.
    const double fromCaption = std::round((h - std::round(inset * h / 100)) * aspect + h * BtnOffsetX / 100);
    const double w = std::max({h, std::round(h * BtnMinWidth / 100), fromCaption});
    ButtonWidth = int32_t(std::clamp(w, 0.0, double(INT32_MAX)));
    NeedsRebuild = NeedsRebuild || (Picture && Picture->Width() != ButtonWidth);
}

bool TYalButton::IsStatePicture(const TImage* picture) const
{
    // The nil test matters: empty slots are nil too and would match a missing picture.
    return picture && (picture == NormalPicture || picture == HoverPicture || picture == ClickPicture);
}

TImage* TYalButton::StatePicture() const
{
    switch (ButtonState) {
    case 1:
        return HoverPicture;
    case 2:
        return ClickPicture;
    default:
        return NormalPicture;
    }
}

void TYalButton::LoadImage()
{
    // Comes before the early return because a new caption width can set NeedsRebuild. Text of no
    // height leaves the width as it was.
    if (Caption) {
        float w = 0, h = 0;
        if (Caption->Picture) {
            w = Caption->LastTextSize.X;
            h = Caption->LastTextSize.Y;
        } else {
            Caption->MeasureText(w, h);
        }
        if (h > 0)
            UpdateWidth(w / h);
    }
    if (Picture && !NeedsRebuild)
        return;
    TImage* previous = Picture;
    if (TImage* kept = StatePicture()) {
        Picture = kept;
    } else {
        TYalSlideHost* host = GetHost();
        Picture = host ? host->LoadImage(MakeButtonImageName(Theme, ButtonState, ButtonWidth, Hue, Saturation,
                                                             Lightness))
                       : nullptr;
        ShadowStale = true;
    }
    // The replaced picture is freed unless a slot still holds it; for OldPicture the pointer is
    // then merely dropped.
    if (previous != Picture && !IsStatePicture(previous))
        FreeAndNil(previous);
    if (!IsStatePicture(OldPicture))
        FreeAndNil(OldPicture);
    OldPicture = nullptr;
    Changed = true;
    if (Picture) {
        Width = Picture->Width();
        Height = Picture->Height();
    }
    NeedsRebuild = false;
}

void TYalButton::PreloadImages(TDeviceDrawer* drawer)
{
    // Clearing Picture once the slot has it keeps the next LoadImage from treating it as a picture
    // to replace. The normal state comes last so that the button ends in it, with its picture
    // current.
    const auto keep = [&](uint8_t state, TImage*& slot) {
        SetButtonState(state);
        LoadImage();
        slot = Picture;
        Picture = nullptr;
        if (slot && drawer->Ready) {
            TImageDrawParams params;
            GetDrawParams(params);
            drawer->PreloadImage(slot, params);
        }
    };
    keep(1, HoverPicture);
    keep(2, ClickPicture);
    SetButtonState(0);
    TYalImage::PreloadImages(drawer);
    NormalPicture = Picture;
}

void TYalButton::ReleaseImages(TDeviceDrawer* drawer)
{
    // The current picture is released by the picture object's release.
    for (TImage* picture : {HoverPicture, ClickPicture, NormalPicture})
        if (picture && picture != Picture)
            drawer->ReleaseImage(picture);
    TYalImage::ReleaseImages(drawer);
}

float TYalButton::GetImageOpacity()
{
    // With an opacity of 80 and a TxtOpacity of 50 the caption gets 40, while a BtnOpacity of 100
    // leaves the button at 80. GetDrawParams calls this, so building draw parameters also updates
    // the caption.
    const float o = GetOpacity();
    if (Caption) {
        TKeyPointValues values = Caption->KeyPoints->Current();
        values.Opacity = o * TxtOpacity / 100;
        Caption->KeyPoints->SetCurrent(values);
    }
    return o * BtnOpacity / 100;
}

float TYalButton::ShadowReference()
{
    return 3 * float(Height);
}

double TYalButton::ShadowBlurScale()
{
    // A height of 400 gives 1.1 at level 0 and 0.55 at level 1.
    return double(Height >> MipLevel) / 400 * 1.1;
}

// ---- layout ---------------------------------------------------------------------------------------

double TYalButton::ComputeFitScale(float containerWidth, float containerHeight) const
{
    (void)containerWidth;
    return Height > 0 ? containerHeight / double(Height) : 0;
}

bool TYalButton::UpdateLayout(bool recursive)
{
    // First, because it sets the Height that ComputeFitScale divides by.
    LoadImage();
    return TYalObject::UpdateLayout(recursive);
}
