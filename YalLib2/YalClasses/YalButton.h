// Buttons: a clickable button ("button" blocks) drawn from a button style of
// the show in three states (normal, hover, click) with a caption, its first
// child, a TYalText. The button's width follows the caption; its pictures
// are the generated "Button: " pictures of its style. Mouse handling sets
// the state; after a preload the button keeps all three pictures, so that
// hovering never waits for one.
//
// Ownership: the button owns its three state pictures (the current picture
// is one of them or its own).
//
// Threads: as every slide object (YalObjects.h).
//
// Raises: the check "Assertion failure" when the style's caption inset is
// applied to a caption with other than one key point.
#pragma once

#include <string>

#include "YalLib2/YalClasses/YalImage.h"

class TButtonProducer;
class TYalText;

// The style a button falls back to when its own has no "btn.ini".
constexpr const char16_t* FallbackButtonStyle = u"aqua";
constexpr const char16_t* ButtonStyleFile = u"btn.ini";

class TYalButton : public TYalImage {
public:
    using TYalImage::TYalImage;

    // Frees the state pictures that are not the current picture.
    void Dispose() override;
    // LoadImage, then the object layout fitted by height.
    bool UpdateLayout(bool recursive) override;
    // Theme, BtnOpacity, TxtOpacity, Hue, Saturation, Lightness, the picture
    // and common keys, BtnMinWidth, BtnOffsetX.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    void InitDefaults() override;
    // The hover, click and normal pictures, each kept and preloaded.
    void PreloadImages(TDeviceDrawer* drawer) override;
    void ReleaseImages(TDeviceDrawer* drawer) override;
    // The width from the caption, then the picture of the state.
    void LoadImage() override;
    // The button's share of the opacity; sets the caption's on the way.
    float GetImageOpacity() override;
    float ShadowReference() override;
    double ShadowBlurScale() override;

    // Loads the style when the name differs ignoring case.
    void SetTheme(const std::u16string& theme);
    void LoadTheme();
    void SetButtonState(uint8_t state);
    void SetHue(int32_t hue);
    void SetSaturation(int32_t saturation);
    void SetLightness(int32_t lightness);
    // The caption's scale: 100 - x on its one key point.
    void SetCaptionInset(float x);
    float GetCaptionInset() const;
    // The button width for a caption of that aspect (width / height).
    void UpdateWidth(double aspect);
    // The style's text colour; white without a loaded style.
    TFColor ThemeTextColor();

    bool NeedsRebuild = false;
    std::u16string Theme;
    int32_t ButtonWidth = 0;
    int32_t ThemeHeight = 0;
    TImage* NormalPicture = nullptr;
    TImage* HoverPicture = nullptr;
    TImage* ClickPicture = nullptr;
    uint8_t ButtonState = 0;
    float BtnOpacity = 100;
    float TxtOpacity = 100;
    float BtnOffsetX = 100;
    float BtnMinWidth = 0;
    int32_t Hue = 0;
    int32_t Saturation = 0;
    int32_t Lightness = 0;
    // Set by the caption itself.
    TYalText* Caption = nullptr;

protected:
    // By height only: the container's height over the button's.
    double ComputeFitScale(float containerWidth, float containerHeight) const override;

private:
    // The producer of the current style, nil without a host.
    TButtonProducer* Producer();
    bool IsStatePicture(const TImage* picture) const;
    TImage* StatePicture() const;
};
