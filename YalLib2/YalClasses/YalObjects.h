// The slide object base: TYalParams, the draw item that owns an object's key
// points, and TYalObject, the node of a slide's object tree with its keys of
// the show description, its time window, its 3D layout in the container of
// its parent, its hit test and the recursive services (redraw test, picture
// preloading and release, modification flags).
//
// Space: x to the right, y downwards, z away from the viewer, slide pixels
// at z = 0; the camera (from the host) sits in front of the slide at negative
// z. Positions in show files are percent of half the container, anchors
// (CenterPos) percent of half the object.
//
// Ownership: a parent owns its children (the constructor appends an object
// to its parent's list; Dispose frees the children, then detaches the
// object from its parent); the key-point list belongs to the object.
//
// Threads: a tree is built and read on the slide loader thread, then handed
// to the engine thread, which sets its time, lays it out, draws and
// hit-tests it; a tree is never used by two threads at once.
//
// Raises: the check "Assertion failure" for a position mode out of range, a
// corner count other than four, a tree whose root is not a slide and a
// camera at z >= 0 in the size survey. Drawing an object's own content never
// raises past Draw.
//
// Bad input: every key has a default; numbers that are not finite or beyond
// MaxObjectCoordinate are clamped where they enter the layout, so that a
// frame never carries a NaN; a tree deeper than MaxObjectDepth keeps only
// what lies above that depth (the deeper blocks are skipped).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivIniStorage.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/DrawController/kivDrawManager2.h"
#include "YalLib2/YalClasses/YalKeyPoints.h"
#include "YalLib2/YalClasses/YalProjection.h"
#include "YalLib2/Yal_GeneratorParams.h"
#include "YalLib2/kivYalEngineTypes.h"

class TYalFilter;
class TYalObject;
class TYalParams;
class TYalSlide;
class TYalSlideHost;

enum TFitMode : uint8_t { fmNone = 0, fmPlaceInto = 1, fmCover = 2 };
enum TPosMode : uint8_t { pmAbsolute = 0, pmPercent = 1 };

// The type of the object blocks that hold an object's key points (compared
// lower-cased); every other type is a child object.
constexpr const char* KeyPointType = "keypoint";

// Deeper object blocks than this are skipped (the slide is depth 0).
constexpr int32_t MaxObjectDepth = 256;
// Coordinates, sizes and times read from a show are clamped to this
// magnitude; what is not a number counts as 0.
constexpr double MaxObjectCoordinate = 1e7;

// The default shadow of an object: 16 pixels, black, 59 percent, 1.5 percent
// of the reference length away at 45 degrees.
constexpr float DefaultShadowSize = 16;
constexpr float DefaultShadowOpacity = 59;
constexpr float DefaultShadowDistance = 1.5f;
constexpr double DefaultShadowAngle = 45;

// The key points of one object; their anchors are the owner's.
class TKeyPoints : public TKeyPointList {
public:
    explicit TKeyPoints(TYalParams* owner) : FOwner(owner) {}
    // The owner's anchor time, 0 without an owner.
    double GetAnchorTime(TKeyPointOrigin origin) override;

private:
    TYalParams* FOwner;
};

class TYalParams : public TDrawItem {
public:
    TYalParams();
    // Frees the key points.
    void Dispose() override;

    // The current Opacity.
    virtual float GetOpacity();
    // Lays the object out for the current values; true when its layout
    // changed (recursive: the answer of the last child).
    virtual bool UpdateLayout(bool recursive) = 0;
    virtual double GetAnchorTime(TKeyPointOrigin origin) = 0;

    TKeyPoints* KeyPoints = nullptr;
};

// Asked by FindObjectAt for each object under the point.
using TObjectFilter = bool (*)(void* data, TYalObject* object);

class TYalObject : public TYalParams {
public:
    // Appends the object to the parent's children when a parent is given;
    // then the defaults and InitDefaults.
    TYalObject(TYalObject* parent, const std::u16string& guid);
    // Made without parent and with a new GUID (slides).
    static std::u16string NewGuidText();

    // Runs InitDefaults.
    void AfterConstruction() override;
    // Frees the children, then leaves the parent.
    void Dispose() override;
    // Changed or LayoutChanged, or a child's answer.
    bool NeedsRedraw() override;
    // Passes the call to every child.
    void AfterDraw(TDeviceDrawer* drawer) override;
    // DrawSelf (its exceptions swallowed), ClearModified (false), then every
    // child through the drawer, first child first.
    void Draw(TDeviceDrawer* drawer) override;
    // The current Opacity times the slide's opacity / 100.
    float GetOpacity() override;
    bool UpdateLayout(bool recursive) override;
    // The slide's anchor time.
    double GetAnchorTime(TKeyPointOrigin origin) override;

    // The parent's Width and Height.
    virtual void GetContainerSize(float& width, float& height);
    // The parent's ObjectFrame.
    virtual void GetContainerTransform(TFloatFrame3D& frame);
    // The screen point in the object's frame; true when it lies in the
    // object's rectangle.
    virtual bool ScreenToLocal(const TFloatPoint& screen, float& x, float& y);
    // The object's own content; nothing here.
    virtual void DrawSelf(TDeviceDrawer* drawer);
    // The key-point keys of a "keypoint" block into the current values.
    virtual void ReadKeyPointParams(TCommonIniSection* block);
    // The child blocks: key points and child objects (see the unit).
    virtual void ReadChildren(TCommonIniSection* block);
    // The common keys, the children, then the three speed keys. Subclasses
    // read their own keys first and then call this.
    virtual void ReadParams(TCommonIniSection* block, bool reload);
    // Current values for t; recursive: the children too. Returns Visible.
    virtual bool SetTime(bool recursive, double t);
    // Where subclasses set their defaults; empty here.
    virtual void InitDefaults() {}
    virtual void SetPressed(bool pressed) { Pressed = pressed; }
    // The parent's host (a slide answers with its own).
    virtual TYalSlideHost* GetHost();
    // The root, which must be a slide.
    virtual TYalSlide* GetSlide();
    // The host's object callback's answer, false without one.
    virtual bool QueryHost();
    virtual bool HasModifiedKeyPoints();
    // Pass to every child; nothing while the drawer is not ready.
    virtual void PreloadImages(TDeviceDrawer* drawer);
    virtual void PreloadFrames(TDeviceDrawer* drawer, double time);
    virtual void ReleaseImages(TDeviceDrawer* drawer);
    // The last child first; the object itself last (see the unit).
    virtual TYalObject* FindObjectAt(float x, float y, TObjectFilter filter, void* data, TFloatPoint& local);
    virtual TYalObject* HitTest(float x, float y, bool deep, TFloatPoint& local);
    virtual bool SetTimeAndUpdate(bool recursive, double t);
    // DrawnOpacity, change flags and key-point modified flags; recursive:
    // the children too.
    virtual void ClearModified(bool recursive);

    // The four corners of the rectangle in world space (top-left, top-right,
    // bottom-right, bottom-left), each pushed out by inflate along the
    // frame's unit axes. highIndex must be 3.
    void GetCorners(TFloatVector3* points, int32_t highIndex, float inflate);
    // Those corners projected from the host's camera onto the screen.
    void GetScreenCorners(TFloatPoint* points, int32_t count, float inflate);
    // Whether the side the camera sees may be shown (HideFront, HideBack).
    bool IsSideVisible();
    // Visible, side-visible and not Hidden: what drawing subclasses test.
    bool IsShown();
    double GetShowStart();
    double GetShowEnd();

    void AddChild(TYalObject* child);
    void RemoveChild(TYalObject* child);
    int32_t GetChildCount() const { return int32_t(Children.size()); }
    TYalObject* GetChild(int32_t index) const;
    int32_t GetIndexInParent() const;
    void SetScale(float scaleX, float scaleY);
    // Depth below the slide (the slide 0).
    int32_t Depth() const;

    // The survey of the largest on-screen sizes (called on the slide).
    void SurveyPictureSizes();

    std::vector<TYalObject*> Children;
    std::u16string Name;
    std::u16string GUID;
    bool TranspForClick = false;
    std::u16string Action;
    bool ShadowEnable = false;
    float ShadowDistance = DefaultShadowDistance;
    double ShadowAngle = DefaultShadowAngle;
    double NeededWidth = 0;
    double NeededHeight = 0;
    double MinDepth = 0;
    double SinX = 0, CosX = 1, SinY = 0, CosY = 1, SinZ = 0, CosZ = 1;
    double EffScaleX = 0;
    double EffScaleY = 0;
    TFloatPoint NeededPicture;
    bool HideFront = false;
    bool HideBack = false;
    bool ChildInvis = false;
    TMatrix3 WorldMatrix = IdentityMatrix3();
    // Size, Color, Opacity, SpreadIndex and Is3D from the keys; the drawing
    // subclasses fill the rest when they make their shadow.
    TShadowParams Shadow;
    double DeltaTime1 = 0;
    double DeltaTime2 = 0;
    TYalObject* Parent = nullptr;
    TFloatPoint RectOrigin;
    bool Visible = false;
    float DrawnOpacity = 0;
    TFloatFrame3D ObjectFrame;
    bool Pressed = false;
    bool FrameValid = false;
    bool Hidden = false;
    uint8_t FitMode = fmPlaceInto;
    uint8_t PosMode = pmPercent;
    uint8_t CenterMode = pmPercent;
    int32_t Width = 0;
    int32_t Height = 0;

protected:
    // The picture objects' mip level for their needed size (step 8 of the
    // layout); nothing here.
    virtual void ChooseMipLevel() {}
    // The fit scale of the container for the object's size (texts and
    // buttons fit by height only).
    virtual double ComputeFitScale(float containerWidth, float containerHeight) const;
    void BuildAxes();
    TMatrix3 BuildLocalMatrix() const;
    TFloatVector3 ComputeOrigin(const TFloatFrame3D& container, float containerWidth, float containerHeight) const;
    void ReadKeyPoint(TCommonIniSection* block);

private:
    void CollectKeyPointTimes(std::vector<double>& times);
    void ResetPictureSizes();
    void MeasurePictureSizes();
    void FinishPictureSizes(const TFloatVector3& camera);
};

// A slide: the root of an object tree. It knows its host, its time window
// and the camera's perspective for its objects; the producer sets Width,
// Height, Offset and the key-point scales.
class TYalSlide : public TYalObject {
public:
    // A host must be given ("Assertion failure").
    TYalSlide(TYalSlideHost* host, int32_t loopNumber);

    void Dispose() override;
    // Buffered cleared, the perspective from the camera, the size survey when
    // key points changed, then the object layout.
    bool UpdateLayout(bool recursive) override;
    // Start, Start + EffectTime, End, End + NextEffectTime.
    double GetAnchorTime(TKeyPointOrigin origin) override;
    void GetContainerSize(float& width, float& height) override;
    // Origin (Offset, 0), unit axes.
    void GetContainerTransform(TFloatFrame3D& frame) override;
    // The slide itself is never hit.
    bool ScreenToLocal(const TFloatPoint& screen, float& x, float& y) override;
    TYalSlideHost* GetHost() override { return Host; }
    TYalSlide* GetSlide() override { return this; }
    // Only when t differs from LastTime, ForceUpdate is set or a redraw is
    // needed.
    bool SetTimeAndUpdate(bool recursive, double t) override;
    virtual float GetSlideOpacity() { return 100; }
    // The slide's four screen corners and its background, when Visible or
    // ForceUpdate is set.
    void DrawSelf(TDeviceDrawer* drawer) override;
    // Once per drawer: the layout, the background picture and its texture,
    // then the objects' pictures (an exception skips the rest).
    void PreloadImages(TDeviceDrawer* drawer) override;
    void ReleaseImages(TDeviceDrawer* drawer) override;

    // The time window from the show's main section ("opt_slidescount",
    // "opt_synchpos<n>"), the given transition times, the background and the
    // objects of the slide's section.
    void LoadFromSection(TCommonIniSection* mainSection, TCommonIniSection* slideSection, double effectTime,
                         double nextEffectTime, int32_t index);
    // The slide's own background keys when its "UsePersonal" and "Pers_Fon"
    // are both "1", else the show's keys with the prefix "opt_".
    void ReadBackground(TCommonIniSection* mainSection, TCommonIniSection* slideSection);
    void ReadBackgroundKeys(TCommonIniSection* section, const std::u16string& prefix);
    // A name that differs ignoring case is kept and retires the current picture.
    void SetBackgroundName(const std::u16string& name);
    void SetBackgroundStyle(uint8_t style);
    void SetBackgroundColor1(const TFColor& color);
    void SetBackgroundColor2(const TFColor& color);
    // A size that is not a positive number is refused (the size stays).
    void SetBackgroundSize(float size);
    // The background on the screen corners (top-left, top-right,
    // bottom-right, bottom-left), grown by one pixel: a colour, a gradient,
    // or picture tiles centred on a grid around the slide's centre.
    void DrawBackground(TDeviceDrawer* drawer, const TFloatPoint* corners);
    // The picture of BackgroundName with its tile size, unless one is loaded
    // for the current BackgroundSize; a picture much larger than two tiles
    // is halved until it is not.
    void LoadBackgroundPicture();

    // Every button and text of the tree back to its normal look.
    void ResetMouseStates();
    // One mouse event at screen (x, y): shift holds the state bits (16 the
    // left button held), button 1 is the left one, kind 0 move, 1 down, 2 up.
    // Sets the hover and click looks of the object hit and, on a release over
    // the object the press began on, its parsed action. The object hit, or nil.
    TYalObject* HandleMouse(uint8_t shift, float x, float y, int32_t button, uint8_t kind, TYalActionInfo& action,
                            bool enabled);

    TYalSlideHost* Host;
    // The background: a colour, a horizontal or vertical gradient from
    // colour 1 to colour 2, or a picture tiled at BackgroundSize percent.
    enum : uint8_t { bsColor = 0, bsHorizontalGradient = 1, bsVerticalGradient = 2, bsPicture = 3 };
    uint8_t BackgroundStyle = bsColor;
    TFColor BackgroundColor1{};
    TFColor BackgroundColor2{};
    float BackgroundSize = 100;
    std::u16string BackgroundName;
    // Set when the name changed since the picture was loaded.
    bool BackgroundRetired = false;
    TBoxDrawParams BackgroundBox = DefaultBoxDrawParams;
    // The old picture is kept until the new one is loaded; both owned.
    TImage* BackgroundOldPicture = nullptr;
    TImage* BackgroundPicture = nullptr;
    // One tile in slide pixels, and the size it was made for.
    float TileWidth = 0;
    float TileHeight = 0;
    float BackgroundSizeUsed = 0;
    TDeviceDrawer* PreloadedDrawer = nullptr;
    bool Surveying = false;
    double LastTime = -1;
    float PerspectiveFactor = 1;
    int32_t LoopNumber;
    int32_t SlideIndex = 0;
    TFloatPoint Offset;
    double Start = 0;
    double End = 0;
    double EffectTime = 0;
    double NextEffectTime = 0;
    bool ForceUpdate = false;
    // The transition into this slide, owned; nil for the lead-in and dialogs.
    TYalFilter* Filter = nullptr;
};

// A dialog of the show shown over the slides: a slide without a background
// whose opacity the engine fades.
class TYalDialog : public TYalSlide {
public:
    using TYalSlide::TYalSlide;
    // Only the children, then the own change flags cleared.
    void Draw(TDeviceDrawer* drawer) override;
    float GetSlideOpacity() override { return DialogOpacity; }

    float DialogOpacity = 100;
    // The show does not play while the dialog is open.
    bool DialogPause = false;
};

// A number of a show for the layout: a missing key or what is not a number
// gives the default, the rest is clamped to MaxObjectCoordinate.
double ReadNumber(TCommonIniSection* block, const std::u16string& key, double defaultValue);

// ---- the replaceable routines of the object model -------------------------------------------

// A new object for a child block of the given type (lower-cased), already
// appended to the parent, or nil for an unknown type.
using TSlideObjectFactory = TYalObject* (*)(const std::string& typeName, TYalObject* parent,
                                            const std::u16string& guid);
// Clears the main-picture and main-video marks of a tree.
using TClearMainObjectMarks = void (*)(TYalObject* object);
// The object carrying a main mark, with its file name and picture size.
using TFindMainObject = TYalObject* (*)(TYalObject* object, std::u16string& fileName, TPoint& size);

// Filled by the units of the object kinds as they start; each keeps the
// previous value and hands on what it does not know.
extern TSlideObjectFactory SlideObjectFactory;
extern TClearMainObjectMarks ClearMainObjectMarks;
extern TFindMainObject FindMainObject;

// tan (30 degrees): a slide's perspective without a camera in front of it.
extern double DefaultPerspective;

class TShadow;

// Draws the shadow's picture under an object whose picture's point offset
// lies at origin, one picture pixel stepping by axisW and axisH; the
// distance is a percentage of sizeMeasure, the angle in degrees. Nothing
// without a shadow picture or at an opacity of 0.
void DrawShadow(TDeviceDrawer* drawer, TShadow* shadow, const TFloatVector3& origin, const TFloatPoint& offset,
                const TFloatVector3& axisW, const TFloatVector3& axisH, float sizeMeasure, float distance,
                float angle, float opacity);
// The shadow picture's textures, when there is a picture.
void PrepareShadowTextures(TDeviceDrawer* drawer, TShadow* shadow);
void ReleaseShadowTextures(TDeviceDrawer* drawer, TShadow* shadow);

// Keeps a source picture alive behind a picture made from it (grey, sepia,
// bordered copy), in the copy's attachments; owns the picture.
class TImageWrapper : public TCommonObject {
public:
    explicit TImageWrapper(TImage* picture) : Picture(picture) {}
    void Dispose() override;

    TImage* Picture;
};

// The wrapper attached to the picture, or nil.
TImageWrapper* FindImageWrapper(TImage* picture);
