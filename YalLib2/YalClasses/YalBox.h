// Boxes and frames: a filled rectangle ("box" blocks) in one colour or a
// two-colour gradient, each end with its own alpha, drawn by the drawer's
// box operation; "frame" blocks make the same object under another class.
//
// Ownership: the box frees its shadow and the drawer's cached box picture
// (its CacheSlot) with itself.
//
// Threads: as every slide object (YalObjects.h).
#pragma once

#include "YalLib2/YalClasses/YalObjects.h"

class TShadow;

enum TBoxFillMode : uint8_t { bfSolid = 0, bfHGradient = 1, bfVGradient = 2, bfTLBRGradient = 3, bfTRBLGradient = 4 };

class TYalBox : public TYalObject {
public:
    using TYalObject::TYalObject;

    // Frees the drawer's cached box picture.
    void Dispose() override;
    // Nothing unless shown; the box over the four world corners.
    void DrawSelf(TDeviceDrawer* drawer) override;
    // Size, FillMode, Color1, Color2, Alpha1, Alpha2, Antialiased, then the
    // common keys.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    void PreloadImages(TDeviceDrawer* drawer) override;
    void ReleaseImages(TDeviceDrawer* drawer) override;

    // The template with the box's fields; the cache slot is kept. A fill
    // mode out of range fails the check "Assertion failure".
    void GetBoxParams(TBoxDrawParams& params);
    // With ShadowEnable and a size: a shadow that fades like the box, made
    // anew when its parameters changed.
    void PrepareShadow();

    // Owned; nil until a shadow is made.
    TShadow* DropShadow = nullptr;
    uint8_t FillMode = bfSolid;
    TFColor Color1{0, 0, 0};
    uint8_t Alpha1 = 255;
    TFColor Color2{0, 0, 0};
    uint8_t Alpha2 = 255;
    bool Antialiased = false;
    TBoxDrawParams BoxParams;
};

class TYalFrame : public TYalBox {
public:
    using TYalBox::TYalBox;
    // Size once more, then the box's keys.
    void ReadParams(TCommonIniSection* block, bool reload) override;
};

// The gradient of a fill mode; out of range fails the check "Assertion failure".
uint8_t BoxGradientKind(uint8_t fillMode);
// 0xAARRGGBB of a colour and an alpha.
uint32_t ColorWithAlpha(const TFColor& color, uint8_t alpha);
