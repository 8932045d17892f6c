// Draw items and the drawer interface.
//
// Everything a show draws goes through TDeviceDrawer, an abstract drawing
// front with one implementation per output (Direct3D and GDI). What is
// drawn are TDrawItem objects (the root item, slides, slide objects, the
// overlay); an item draws itself by calling the drawer's operations, and
// the drawer turns them into device work.
//
// Geometry: a picture, box or video frame is placed by a Position (scene
// pixels x, y and depth z), an Anchor (in the source's own units) and two
// axis vectors AxisX, AxisY (the scene displacement of one source unit).
// The source point (u, v) lands at
//     Position + (u - Anchor.X) * AxisX + (v - Anchor.Y) * AxisY.
// Colours are 0xAARRGGBB with alpha 255 opaque, except FillBorders, which
// takes a TFColor and makes it opaque.
//
// Ownership: the drawer owns its Device; the pictures handed to it stay the
// caller's (ReleaseImage frees what the drawer attached to them). A box's
// CacheSlot belongs to the drawer that filled it; the box hands it back
// through ReleaseBox.
//
// Threads: all drawing runs on the engine thread; Init and Close come from
// the main thread (implementations guard them with a lock of their own).
// FrameLock is held from BeginDraw to EndDraw of every outermost frame of
// the base DrawItem, so that such frames never overlap.
//
// Raises: a missing draw-event handler is the check "Assertion failure";
// device operations raise EDeviceLost or EDeviceError, never a raw device
// error.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"

class TDeviceDrawer;
class TImage;
class TSysBitmap;
class TSysDevice;
class TYUVImage;

// ---- draw items ----------------------------------------------------------------------------

class TDrawItem : public TCommonObject {
public:
    // Changed or LayoutChanged; overrides add their children.
    virtual bool NeedsRedraw() { return Changed || LayoutChanged; }
    // Once after the frame in which the item was drawn has ended.
    virtual void AfterDraw(TDeviceDrawer* drawer) { (void)drawer; }
    // Draws the item through the drawer's operations.
    virtual void Draw(TDeviceDrawer* drawer) = 0;

    // The item's content changed since the last frame.
    bool Changed = false;
    // Its geometry, visibility or opacity (a part of it) changed.
    bool LayoutChanged = false;
    // Drawn through off-screen tiles (a slide with a visible masked view
    // port sets it during its layout).
    bool Buffered = false;
};

// ---- the draw-event handler --------------------------------------------------------------

enum class TDrawEventCode : int32_t {
    FrameBegins = 0,
    ItemBegins = 1,
    ItemDrawn = 2,
    FrameEnds = 3,
};

// (drawer, item or nil, code) -> integer.
using TDrawEventHandler = std::function<int32_t(TDeviceDrawer* sender, TDrawItem* item, TDrawEventCode code)>;

// ---- parameter records ---------------------------------------------------------------------

enum TImageFiltering : uint8_t { ifNearest = 0, ifBilinear = 1, ifDefault = 2 };

// Handed to DrawImage and PreloadImage. Callers copy DefaultImageDrawParams
// and change what they need.
struct TImageDrawParams {
    // Soften the picture's outer edges (never for an animation sheet).
    bool Antialiased = false;
    // 0 to 100.
    float Opacity = 100;
    uint8_t Filtering = ifDefault;
    // In pixels of the chosen mip level; empty (Left >= Right or Top >=
    // Bottom) means the whole picture.
    TRect CropRect;
    // TintColor replaces the default vertex colour (text pictures).
    bool Tinted = false;
    TFColor TintColor{255, 255, 255};
    // Textures with mip levels are wanted (the picture objects' prepare flag).
    bool MipMapped = true;
    // Level to draw from: 0 full size, each level halves both sides.
    int32_t MipLevel = 0;
    float MipLodBias = 0;
    // Cells of an animation sheet.
    int32_t Columns = 1;
    int32_t Rows = 1;
};

extern const TImageDrawParams DefaultImageDrawParams;

// Box gradients: 0 and 1 the two diagonals, 5 vertical, 6 horizontal,
// 8 uniform.
enum TBoxGradientKind : uint8_t {
    bgDiagonalTLBR = 0,
    bgDiagonalTRBL = 1,
    bgVertical = 5,
    bgHorizontal = 6,
    bgUniform = 8,
};

constexpr uint32_t OpaqueBlack = 0xFF000000u;

// Handed to DrawBox.
struct TBoxDrawParams {
    bool Antialiased = false;
    // Written by the Direct3D drawer while drawing an antialiased box.
    float AntialiasScaleX = 1.0f;
    float AntialiasScaleY = 1.0f;
    uint8_t GradientKind = bgUniform;
    uint32_t Color1 = OpaqueBlack;
    uint32_t Color2 = OpaqueBlack;
    // The drawer's cached box picture; owned by the drawer, nil until first
    // drawn, freed through ReleaseBox.
    TCommonObject* CacheSlot = nullptr;
    // Box size in box units.
    int32_t Width = 1;
    int32_t Height = 1;
    // 0 to 100.
    float Opacity = 100;
    // Vertical component of a diagonal gradient's direction (GDI).
    float DiagonalSlope = 1.0f;
};

extern const TBoxDrawParams DefaultBoxDrawParams;

enum TDeinterlaceMode : uint8_t { dmProgressive = 0, dmFirstField = 1, dmSecondField = 2 };

// Handed to DrawVideoObject.
struct TVideoDrawParams {
    float Opacity = 100;
    bool Antialiased = false;
    uint8_t Deinterlace = dmProgressive;
    // The part of the frame to show, in frame pixels; must not be empty.
    TRect SourceRect;
};

// One mask of DrawViewPort.
struct TViewPortMask {
    TImage* Picture = nullptr;
    TFloatVector3 Position;
    TFloatPoint Anchor;
    TFloatVector3 AxisX;
    TFloatVector3 AxisY;
    TImageDrawParams Params;
};

// Base of what DrawItemsFiltered accepts.
class TFilterParams : public TCommonObject {
public:
    void Dispose() override { TCommonObject::Dispose(); }
};

// ---- exceptions ----------------------------------------------------------------------------

// The Direct3D device was lost during a drawer operation; the drawer has
// released its device already.
class EDeviceLost : public TCommonException {
public:
    using TCommonException::TCommonException;
};

// Any other failure of a drawer operation.
class EDeviceError : public TCommonException {
public:
    using TCommonException::TCommonException;
};

// Keeps the outermost frames of the base DrawItem apart. Made when the unit
// starts, freed when it ends.
extern TSafeCriticalSection* FrameLock;

// ---- the drawer ----------------------------------------------------------------------------

class TDeviceDrawer : public TCommonObject {
public:
    // Starts a frame: checks the handler and answers OnDrawEvent (self, nil, 0).
    virtual int32_t BeginDraw();
    // Just before EndDraw: checks the handler and calls OnDrawEvent (self,
    // nil, 3); the overlay is for drawers that draw it in a layer of their own.
    virtual void FinishDraw(TDrawItem* overlay);
    // Ends the frame and shows it.
    virtual void EndDraw() = 0;
    // Stores SlideRect.
    virtual void SetDrawRect(const TRect& rect);
    // The rectangle of the current target.
    virtual void GetDeviceRect(TRect& rect) = 0;
    // Binds the drawer to the device's window and the screen rectangle; an
    // empty rectangle leaves Ready clear; success sets Ready and DeviceRect.
    virtual void Init(TSysDevice* device, const TRect& rect, bool exclusive) = 0;
    // Clears Ready.
    virtual void Close() = 0;
    // Makes the picture's device objects ahead of drawing.
    virtual void PreloadImage(TImage* picture, const TImageDrawParams& params) = 0;
    // Frees what the drawer attached to the picture; the picture stays the caller's.
    virtual void ReleaseImage(TImage* picture) = 0;
    // Frees the box picture cached in CacheSlot and clears the slot.
    virtual void ReleaseBox(TBoxDrawParams& params) = 0;
    // The size of the slide content inside SlideRect.
    virtual void SetContentSize(TPoint size) = 0;
    // Marks an area for repainting; nothing here.
    virtual void Invalidate(const TRect& rect) { (void)rect; }
    virtual void Clear(uint32_t color) = 0;
    virtual void ClearEx(uint32_t color, const TRect& rect) = 0;
    // Clear, and the depth buffer to 1.0 where there is one.
    virtual void ClearZ(uint32_t color) = 0;
    // Stores Offset; HasOffset and the result tell whether it is not zero.
    virtual bool SetOffset(const TFloatPoint& offset);
    // The frame protocol (see the implementation).
    virtual void DrawItem(TDrawItem* item);
    // Slide a and slide b through b's transition at its current time; with
    // pending (the transition has not begun) a alone.
    virtual void DrawItemsFiltered(TDrawItem* a, TDrawItem* b, bool pending, TFilterParams* filter) = 0;
    // Draws the picture's level MipLevel (anchor and axes in full-size
    // pixels), only CropRect when it is not empty.
    virtual void DrawImage(TImage* picture, const TFloatVector3& position, const TFloatPoint& anchor,
                           const TFloatVector3& axisX, const TFloatVector3& axisY, const TImageDrawParams& params) = 0;
    // Fills the box of Width x Height units with the gradient.
    virtual void DrawBox(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& axisX,
                         const TFloatVector3& axisY, TBoxDrawParams& params) = 0;
    // A frame buffer a video decoder fills plane by plane, or nil.
    virtual TYUVImage* CreateVideoObject(int32_t width, int32_t height) = 0;
    virtual void DrawVideoObject(TYUVImage* video, const TFloatVector3& position, const TFloatPoint& anchor,
                                 const TFloatVector3& axisX, const TFloatVector3& axisY,
                                 const TVideoDrawParams& params) = 0;
    // Fills the axis-aligned rectangle between the corners.
    virtual void DrawRect(const TFloatPoint& corner1, const TFloatPoint& corner2, uint32_t color) = 0;
    // Draws the item seen through the union of the masks' alpha.
    virtual void DrawViewPort(TDrawItem* item, const std::vector<TViewPortMask>& masks, bool fillMode,
                              uint32_t color, TImage* background) = 0;
    // Sends the rest of the frame into an off-screen target; nothing here.
    virtual void StartUnsharping() {}
    // Draws that target back sharpened; nothing here.
    virtual void ApplyUnsharp(uint8_t threshold, float amount)
    {
        (void)threshold;
        (void)amount;
    }
    // With SnapshotMode, copies the frame just drawn into the bitmap (of the
    // device rect's size); without it, true and nothing copied.
    virtual bool CopyFrameTo(TSysBitmap* bitmap) = 0;
    // A picture of the frame, or nil (see the implementation).
    virtual TImage* TakeSnapshot();
    // Stores ViewRect and ViewSize.
    virtual void SetViewMapping(const TRect& rect, TPoint size);
    // Frees Device and sets it to nil.
    virtual void ReleaseDevice();
    // Moves a cell rectangle of an animation sheet to where the drawer's
    // stored sheet holds it; nothing and false here.
    virtual bool AdjustFrameRect(TRect& rect, int32_t column, int32_t row);

    // The four bands between DeviceRect grown by one pixel and GetSlideRect,
    // filled opaque with the colour.
    void FillBorders(const TFColor& color);

    // SlideRect when not empty, else DeviceRect.
    TRect GetSlideRect() const;
    // ViewRect when not empty, else DeviceRect.
    TRect GetViewRect() const;
    // ViewSize when both sides are above 0, else DeviceRect's size.
    TPoint GetViewSize() const;

    // The device objects exist and frames may be drawn.
    bool Ready = false;
    bool HasOffset = false;
    // Draw offset in target pixels.
    TFloatPoint Offset;
    // Nesting depth of DrawItem.
    int32_t Depth = 0;
    TRect ViewRect;
    TPoint ViewSize;
    TRect DeviceRect;
    TRect SlideRect;
    // Owned; a copy of the one given to Init.
    TSysDevice* Device = nullptr;
    // Set around the one frame drawn for a snapshot.
    bool SnapshotMode = false;
    TDrawEventHandler OnDrawEvent;
};

// A one-colour parallelogram with the corners origin, corner1, corner2 (x and
// y only): DrawBox at (origin.X, origin.Y, 0), anchor (0, 0), AxisX =
// corner1 - origin, AxisY = corner2 - origin, on the default box parameters
// with Color1 = color and the given cache slot, whose new value comes back.
void DrawColorBox(TDeviceDrawer* drawer, const TFloatVector3& origin, const TFloatPoint& corner1,
                  const TFloatPoint& corner2, uint32_t color, TCommonObject*& cache);
