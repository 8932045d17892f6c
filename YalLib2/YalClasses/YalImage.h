// Picture objects: the slide object that shows one picture of the show
// ("image" and "mainimage" blocks): a photo, a clip-art or a frame strip
// that plays as an animation, optionally turned grey or sepia. Text, button
// and mask objects derive from it and reuse its picture handling, its draw
// parameters and its drawing.
//
// Loading: a setter never loads; the next layout, preload or draw does
// (LoadImage), through the host. The old picture stays until the new one is
// in, so the drawer never sees the object without a picture in between.
//
// Animation: Columns x Rows cells of one sheet, each frame shown for its
// delay; the object's Width and Height are then one cell. Frames past the
// end of the delay list show for the last delay, and a delay below 1 ms
// counts as 1 ms, so that finding the frame of a time always ends; whole
// passes are skipped at once, so a late time costs no more than an early one.
//
// Shadow: with ShadowEnable the object asks the host's shadow generator for
// a shadow of its picture (at its mip level, one cell of a sheet) and draws
// it under the picture.
//
// Ownership: the object owns Picture, OldPicture and its shadow.
//
// Threads: as every slide object (YalObjects.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/Yal_GeneratorParams.h"
#include "YalLib2/Yal_ImageAnimation.h"

class TImage;
class TShadow;

enum TImageProcessing : uint8_t { ipNone = 0, ipGrayscale = 1, ipSepia = 2 };

class TYalImage : public TYalObject {
public:
    using TYalObject::TYalObject;

    // Frees the pictures.
    void Dispose() override;
    // Changed, LayoutChanged, a new animation frame, or a child's answer.
    bool NeedsRedraw() override;
    // LoadImage, then the object layout (which picks MipLevel).
    bool UpdateLayout(bool recursive) override;
    void DrawSelf(TDeviceDrawer* drawer) override;
    // The picture keys, then the common keys.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    void InitDefaults() override;
    void PreloadImages(TDeviceDrawer* drawer) override;
    void ReleaseImages(TDeviceDrawer* drawer) override;
    // AnimFrameDrawn, then the object's.
    void ClearModified(bool recursive) override;

    // Loads the picture when there is none (see the unit).
    virtual void LoadImage();
    virtual float GetImageOpacity() { return GetOpacity(); }

    void SetImageName(const std::u16string& name);
    void SetAnimation(const TImageAnimationParams& animation);
    // New border, crop and aspect settings retire the picture.
    void SetBorderParams(const TBorderParams& params);
    bool HasBorder() const { return Border.EnableBorder || Border.EnableCrop || Border.EnableAspect; }
    void SetMainImage(bool main);
    // The picture's name with the processing prefix.
    std::u16string ProcessedImageName() const;
    bool IsAnimation() const { return Animation.Columns > 1 || Animation.Rows > 1; }
    // The animation frame for the current time.
    int32_t CurrentAnimationFrame();
    virtual void GetDrawParams(TImageDrawParams& params);
    // Where the picture's top-left lies in the object's frame, negated:
    // -RectOrigin here.
    virtual TFloatPoint DrawOffset();
    // The length the shadow's distance is a percentage of.
    virtual float ShadowReference();
    // The shadow generator's blur scale for the picture at MipLevel.
    virtual double ShadowBlurScale();
    // The animation of the picture's own grid; here the defaults.
    void TakeAnimationFromPicture();
    // Makes the shadow anew when its parameters changed or a new picture
    // came (see the unit).
    void PrepareShadow();

    // Owned; nil until a shadow is made.
    TShadow* DropShadow = nullptr;
    bool ShadowStale = false;
    bool IsMainImage = false;
    bool Antialiased = true;
    uint8_t Filtering = ifDefault;
    int32_t MipLevel = 0;
    float MipLodBias = 0;
    int32_t SourceWidth = 0;
    int32_t SourceHeight = 0;
    int32_t AnimFrameDrawn = 0;
    uint8_t Processing = ipNone;
    std::u16string ImageName;
    TImage* Picture = nullptr;
    TImage* OldPicture = nullptr;
    TImageAnimationParams Animation;
    TBorderParams Border;
    // 1 for pictures, texts and buttons, 0 for masks.
    uint8_t PrepareFlag = 1;
    // Runs once after a picture is loaded.
    std::function<void(TYalImage*)> OnPictureLoaded;

protected:
    void ChooseMipLevel() override;

    // The current picture becomes the old one; the next load replaces it.
    void RetirePicture();

private:
    // Width and Height from the loaded picture (one cell of an animation).
    void SizeFromPicture();

    // What MipLevel was last chosen for.
    TFloatPoint FMipNeeded;
    // Not dereferenced: reset whenever a picture is loaded.
    TImage* FMipPicture = nullptr;
};

// The frame delay of index i: the last delay past the list's end, and at
// least 1 ms.
int32_t FrameDelay(const std::vector<int32_t>& delays, int32_t index);
