// View ports and masks: a view port ("viewport" blocks) shows its child
// objects only through its masks, the TYalMask children ("mask" blocks),
// whose generated "Mask: " pictures decide where and how strongly the
// content shows. The view port hands its masks with their current placement
// to the drawer, which renders the content (drawing the view port a second
// time, nested) and combines it with the masks. A slide with a visible
// masked view port is drawn buffered.
//
// Threads: as every slide object (YalObjects.h).
//
// Raises: the check "Assertion failure" for a mask entry that is nil.
#pragma once

#include <vector>

#include "YalLib2/YalClasses/YalImage.h"

class TYalMask;

class TYalViewPort : public TYalObject {
public:
    using TYalObject::TYalObject;

    // The outer call draws the view port itself; the drawer's nested call
    // draws the content (every child that is not a mask).
    void Draw(TDeviceDrawer* drawer) override;
    // The object layout; then makes the slide buffered (see the unit). The
    // answer is the slide's flag.
    bool UpdateLayout(bool recursive) override;
    // The masks to the drawer, or nothing without a counting mask.
    void DrawSelf(TDeviceDrawer* drawer) override;
    // BkFillMode, BkColor, Size, then the common keys.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    void InitDefaults() override;

    // Some mask child is visible with an opacity above 0.
    bool HasCountingMask();

    int32_t DrawDepth = 0;
    bool BkFillMode = false;
    TFColor BkColor{0, 255, 0};
    // Handed to the drawer; always nil.
    TImage* SharedMask = nullptr;
    std::vector<TYalMask*> Masks;
};

class TYalMask : public TYalImage {
public:
    using TYalImage::TYalImage;

    // The picture and common keys; a mask never animates and is not
    // antialiased.
    void ReadParams(TCommonIniSection* block, bool reload) override;
    void InitDefaults() override;
    void PreloadImages(TDeviceDrawer* drawer) override;
    void ReleaseImages(TDeviceDrawer* drawer) override;
    // The "Mask: " picture of ImageName.
    void LoadImage() override;
    // Times the view port's opacity inside one.
    float GetImageOpacity() override;

    // Visible with an opacity above 0.
    bool Counts();
};
