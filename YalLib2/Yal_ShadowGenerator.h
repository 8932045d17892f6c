// Shadows of slide objects. An object describes its shadow by a
// TShadowParams; the generator turns that into a TShadow, which holds the
// parameters and the shadow picture, obtained through the shared picture
// cache by its "Shadow: " name, and says where the picture goes under the
// object. When the cache lacks the picture, the picture provider parses the
// name and calls GenerateImage to make it.
//
// The name carries everything the picture is made from: its Size field is
// the blur radius in full-size pixels (the object's blur size times its
// scale, or the box rule), so that a picture made later, by another thread,
// for another object, is the same picture; GenerateImage prepares the
// producer from the parameters it is given, under the generator's lock.
//
// Bounds (a name may say anything): a width or height below 1, a mip level
// outside 0 .. ShadowMaxMipLevel or a radius that is not a number make no
// picture; the opacity counts within 0 .. 100; a spread index outside the
// presets is the linear one; the radius of the reduced shadow is at most
// the square root of its area (a blur size of 400 on the scale objects
// use), so the work mask stays a few times the picture's size.
//
// Ownership: the generator owns its producer and lock; a shadow owns its
// picture; GenerateImage returns a new picture the caller frees; the
// pictures the loader gives are freed by whoever takes them from it.
//
// Threads: GenerateImage holds the generator's lock for the whole making,
// so any thread may call it; a TShadow belongs to its object's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/SysLock.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/DrawController/kivDrawManager2.h"
#include "YalLib2/Yal_DropShadow.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_PictureLoader.h"
#include "YalLib2/Yal_ShadowMaths.h"

// The deepest mip level a shadow's source may be taken from.
constexpr int32_t ShadowMaxMipLevel = 30;

class TShadowGenerator;

class TShadow : public TCommonObject {
public:
    // Fails the check "Assertion failure" without a generator.
    explicit TShadow(TShadowGenerator* generator);
    // Frees Image.
    void Dispose() override;

    // Keeps every field but the picture name.
    void SetParams(const TShadowParams& params);
    // Whether the shadow can stay for the new parameters: equal by
    // SameShadowParams, for a box after NormalizeBoxShadowSize of a copy.
    bool SameParams(const TShadowParams& params) const;

    // Where the picture goes (see CalcShadowPlacement), or nothing when the
    // opacity is not above 0 or there is no picture.
    std::optional<TShadowPlacement> Placement(const TFloatVector3& origin, const TFloatPoint& offset,
                                              const TFloatVector3& axisW, const TFloatVector3& axisH,
                                              float distance, float angle, float opacity) const;
    // Draws Image at its placement with the default draw parameters at the
    // opacity (axes along the width, then the height, as the object passes
    // its own); nothing without a placement.
    void Draw(TDeviceDrawer* drawer, const TFloatVector3& origin, const TFloatPoint& offset,
              const TFloatVector3& axisW, const TFloatVector3& axisH, float distance, float angle,
              float opacity) const;
    // PreloadImage (resp. ReleaseImage) of Image when there is one.
    void PrepareTextures(TDeviceDrawer* drawer) const;
    void ReleaseTextures(TDeviceDrawer* drawer) const;

    // The stored fields (ImageName stays empty).
    const TShadowParams& Params() const { return FParams; }
    bool IsBox = false;
    // Owned; nil when the cache gave none.
    TImage* Image = nullptr;
    TShadowGenerator* Generator() const { return FGenerator; }
    // Set by the owning object before each placement.
    float SizeMeasure = 0;

private:
    TShadowParams FParams;
    TShadowGenerator* FGenerator;
};

class TShadowGenerator : public TCommonObject {
public:
    TShadowGenerator();
    void Dispose() override;

    // The shadow of a picture object: rectangular ("N\A") unless the picture
    // is "A8R8G8B8", named and not an animation grid; its picture through
    // the loader by the name, with the blur radius Size x scale.
    TShadow* CreateImageShadow(const TShadowParams& params, TImage* picture, const TPictureLoader& loader,
                               double scale);
    // The shadow of a box: the normalised size (about BoxShadowPixels
    // pixels) and the box blur radius.
    TShadow* CreateBoxShadow(const TShadowParams& params, const TPictureLoader& loader);
    // The shadow picture of parsed "Shadow: " parameters (Size is the
    // radius); nil when the parameters are out of bounds or the source
    // picture cannot be loaded.
    TImage* GenerateImage(const TShadowParams& params, const TPictureLoader& loader);

    // The parameters a shadow picture is named by.
    static TShadowParams ImageShadowNameParams(const TShadowParams& params, TImage* picture, double scale);
    static TShadowParams BoxShadowNameParams(const TShadowParams& params);

    // Handed to the producer when set.
    TStopProgressEvent OnProgress;

private:
    // Producer radius, colour with the opacity's alpha byte, spread curve
    // and progress. Called locked.
    void PrepareProducer(int32_t spreadIndex, float opacity, double radius, const TFColor& color);
    // The reduced source bitmap of the parameters, or nil. Called locked.
    TSysBitmap* MakeSource(const TShadowParams& params, const TShadowReduction& reduced, const TPictureLoader& loader);

    TShadowProducer* FProducer = nullptr;
    TCriticalSection* FLock = nullptr;
};
