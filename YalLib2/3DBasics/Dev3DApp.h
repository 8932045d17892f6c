// The 3D application layer: the process's Direct3D application, the
// screens (one output of a drawer each), the batches of triangles and the
// textures made lazily on the device, over the abstract device layer of
// Dev3DCore.
//
// Objects and owners: every TD3DObject is a member of one owner's chain
// (screens of the application; vertex buffers and textures of their
// screen). A member links itself at the end of its owner's chain once
// constructed (it must be made with New<>) and unlinks when freed; an owner
// going away unlinks its members (each hears OwnerGone and forgets the
// owner) but does not free them: members are freed by whoever made them.
//
// Results: device calls never raise; TD3DScreen::CheckResult turns a
// non-zero result class into ED3DError (the operation's label and the
// class). A member whose device is gone (OnLost) drops its device object and
// makes it again at its next use.
//
// Locking: D3DObjectLock (made at start-up) guards every owner's member
// chain; the tile pools and texture stores of the picture textures use it
// too, since tiles are made on the engine thread and, preloading, on the
// loader thread. It is taken before the device lock, never inside it.
// Everything else is not locked: a screen, its buffers and textures are
// used by the engine thread while it draws, and initialised on the main
// thread only while the draw controller says the device is not ready.
//
// Raises: ED3DError for failed device operations and a missing screen
// ("Screen Not Assigned", 3); assertions (EAbort) for broken chains and
// misuse named at each operation.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivLists.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/3DBasics/Dev3DCore.h"

// ---- labels of the checked operations ----------------------------------------------

// The fourth character is a grave accent, not an apostrophe.
constexpr const char* CantInitLabel = "Can`t Init";
constexpr const char* CanInitErrorText = "fD3DApp.fD3D.CanInit";
constexpr const char* InitDeviceLabel = "InitDevice";
constexpr const char* ClearLabel = "Clear";
constexpr const char* BeginSceneLabel = "Begin Scene";
constexpr const char* EndSceneLabel = "End Scene";
constexpr const char* PresentLabel = "Present";
constexpr const char* SetViewPortLabel = "SetViewPort";
constexpr const char* SetWorldLabel = "SetWorld";
constexpr const char* SetViewLabel = "SetView";
constexpr const char* SetProjectionLabel = "SetProjection";
constexpr const char* SetRenderTargetLabel = "Set RenderTarget";
constexpr const char* CreateVertexBufferLabel = "TVertexBuffer: Create Vertex Buffer";
constexpr const char* CreateTextureLabel = "CreateTexture";
constexpr const char* LockTextureLabel = "Lock Texture";
constexpr const char* ScreenNotAssignedText = "Screen Not Assigned";

// Class-name suffixes of the chain assertions.
constexpr const char* OwnerFirstNotSelf = ".Owner.First<>Self";
constexpr const char* OwnerLastNotSelf = ".Owner.Last<>Self";

// The sizes the screen's own vertex buffer is made with, and a batch's
// default capacity.
constexpr int32_t ScreenBatchTriangles = 32;
constexpr int32_t ScreenBatchTextureSets = 2;
constexpr int32_t DefaultBatchTriangles = 1024;
// The most textures one triangle addresses.
constexpr int32_t MaxBatchTextures = 7;
// The smallest texture side made.
constexpr int32_t MinTextureSize = 32;

// Guards every owner's member chain, the tile pools and the texture
// stores. Made at start-up (unit Dev3DApp), freed at exit; nil outside.
extern TCriticalSection* D3DObjectLock;

// ---- the exception ----------------------------------------------------------------------

// A failed Direct3D operation: the operation's label and the result class.
class ED3DError : public TCommonException {
public:
    ED3DError(std::string message, TD3DResultClass code) : TCommonException(std::move(message)), Code(code) {}
    TD3DResultClass Code;
};

// ---- members and owners -----------------------------------------------------------------

class TD3DObjectList;

class TD3DObject : public TCommonObject {
public:
    // Links into the owner's chain (when GetOwner is not nil).
    void AfterConstruction() override;
    // Unlink (GetOwner).
    void BeforeDestruction() override;

    virtual void ReleaseAll() { ReleaseResources(); }
    virtual TD3DObjectList* GetOwner() = 0;
    virtual void OwnerGone() = 0;
    // Drops the device objects; the object stays usable.
    virtual void ReleaseResources() = 0;

    // Takes the object out of the owner's chain and calls OwnerGone; nothing
    // for a nil owner. An end of the chain that is not the owner's end fails
    // the check "<class>.Owner.First<>Self" (or Last).
    void Unlink(TD3DObjectList* owner);

    TD3DObject* Prev() const { return FPrev; }
    TD3DObject* Next() const { return FNext; }

private:
    friend class TD3DObjectList;
    TD3DObject* FPrev = nullptr;
    TD3DObject* FNext = nullptr;
};

class TD3DObjectList : public TD3DObject {
public:
    // Its own ReleaseResources, then every member's, first to last.
    void ReleaseAll() override;
    // Unlinks the first member until the chain is empty.
    void UnlinkAll();
    // Appends a member (under D3DObjectLock).
    void Link(TD3DObject* member);

    TD3DObject* First() const { return FFirst; }
    TD3DObject* Last() const { return FLast; }
    int32_t MemberCount() const;

private:
    friend class TD3DObject;
    TD3DObject* FFirst = nullptr;
    TD3DObject* FLast = nullptr;
};

// ---- application ---------------------------------------------------------------------------

class TD3DScreen;

using TCreateRendererHook = std::function<T3DRenderer*(TDrawDevice* device, const TRendererParams& params)>;
using TScreenProc = void (TD3DScreen::*)();
using TReleaseHook = std::function<void(TScreenProc proc, TD3DScreen* screen)>;

// The process's Direct3D application: owns the engine; its members are the
// screens.
class TD3DApp : public TD3DObjectList {
public:
    // The engine from Create3DEngineProc (nil when there is none); the
    // hooks at their defaults.
    TD3DApp();
    // UnlinkAll, frees the engine.
    void Dispose() override;

    // The application exists and has an engine.
    static bool HasEngine(const TD3DApp* app) { return app && app->FD3D; }

    // The engine's display mode of the adapter; false when there is no
    // engine or the mode cannot be read. The engine stays: a failed read is
    // retried at the next initialisation.
    bool ReadDisplayMode(TDisplayMode& mode, int32_t adapter);

    TD3DObjectList* GetOwner() override { return nullptr; }
    void OwnerGone() override {}
    // Frees the engine.
    void ReleaseResources() override;

    T3DRenderer* DefaultCreateRenderer(TDrawDevice* device, const TRendererParams& params);
    void DefaultRelease(TScreenProc proc, TD3DScreen* screen);

    T3DEngine* Engine() const { return FD3D; }

    TCreateRendererHook OnCreateRenderer;
    TReleaseHook OnRelease;

private:
    T3DEngine* FD3D = nullptr;
};

// ---- the screen ----------------------------------------------------------------------------

class TVertexBuffer;
class TCustomTexture;

// One entry of the render-target stack.
class TRenderTargetWrapper : public TCommonObject {
public:
    TRenderTargetWrapper(TPoint origin, T3DSurface* surface) : Origin(origin), Surface(surface) {}
    TPoint Origin;
    T3DSurface* Surface;  // not owned
};

// One Direct3D output of a drawer: its renderer, viewport, transforms and
// render-target stack, and the members made for it.
class TD3DScreen : public TD3DObjectList {
public:
    // Checks that the application exists and has an engine ("Assertion
    // failure").
    explicit TD3DScreen(TD3DApp* app);
    // ReleaseAll, UnlinkAll, the stack.
    void Dispose() override;

    TD3DObjectList* GetOwner() override { return FD3DApp; }
    void OwnerGone() override { FD3DApp = nullptr; }
    // Only the screen's own resources; members drop theirs through OnLost.
    void ReleaseAll() override { ReleaseResources(); }
    // FreeResources, through the application's OnRelease hook when there
    // are a renderer and an application.
    void ReleaseResources() override;
    // Frees the vertex buffer, the renderer and every stack entry.
    void FreeResources();

    T3DEngine* GetEngine() const { return FD3DApp ? FD3DApp->Engine() : nullptr; }

    // Makes the renderer for the draw device over the rectangle (screen
    // coordinates). Raises ED3DError: "Can`t Init" (2) when the engine
    // cannot make a device now; "InitDevice" with the engine's class when
    // there is no engine (3), the display mode cannot be read, or the
    // renderer is not made (3 when the engine reports success).
    void InitDevice(TDrawDevice* device, const TRect& rect, bool exclusive);

    // Records the operation and the class; raises ED3DError for a class
    // other than 0.
    void CheckResult(const std::string& operation, const std::u16string& errorText, TD3DResultClass result);

    // The target rectangle moved to (0, 0) and grown by one pixel on every
    // side; nothing without a renderer.
    void Clear(uint32_t color);
    void ClearRect(uint32_t color, const TRect& rect);
    void ClearZ(uint32_t color);
    void BeginScene(bool clear);
    void EndScene(bool present);
    void SetViewport(const TRect& rect, float minZ, float maxZ);
    void SetMatrices(int32_t x, int32_t y, int32_t w, int32_t h);
    // World, view and projection so that the pixel rectangle (x, y, w, h) of
    // a tw x th pixel space fills the viewport, texel centres on pixel
    // centres; computed in double.
    void SetMatricesFor(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tw, int32_t th);
    // (2x/TW - 1, 1 - 2y/TH, z/TH) with the screen's target size.
    TFloatVector3 PixelToSpace(float x, float y, float z) const;

    // Pushes the texture's level 0 as the render target with its top-left
    // pixel at (x, y) of the screen; nil pops back to the previous target
    // (the bottom entry, the back buffer, never pops). A texture without a
    // device texture raises "Set RenderTarget" and pushes nothing.
    void SetRenderTarget(TCustomTexture* texture) { SetRenderTargetAt(texture, 0, 0); }
    void SetRenderTargetAt(TCustomTexture* texture, int32_t x, int32_t y);
    void GetTargetRect(TRect& rect);
    int32_t GetTargetDepth() const { return FStack ? FStack->Count() : 0; }

    // Drawing primitives in pixels through the screen's vertex buffer; each
    // ends with a flush, also when an exception passes.
    // p0..p3 in strip order (top-left, top-right, bottom-left, bottom-right).
    void FillQuad(const TFloatVector3& p0, const TFloatVector3& p1, const TFloatVector3& p2, const TFloatVector3& p3,
                  uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
    // Corner colours: left-bottom, left-top, right-bottom, right-top.
    void DrawTextured(std::span<TCustomTexture* const> textures, int32_t count, const TFloatVector3& origin,
                      const TFloatPoint& anchor, const TFloatVector3& xAxis, const TFloatVector3& yAxis,
                      std::span<const TFloatRect> sourceRects, const uint32_t (&colors)[4]);
    void DrawTexture(TCustomTexture* texture, const TFloatVector3& position, const TFloatPoint& anchor,
                     const TFloatVector3& xAxis, const TFloatVector3& yAxis, const TFloatRect& sourceRect);
    // Three textures, 32 texel points (a 4 x 4 grid in texels of texture 0,
    // then the same grid in texels of textures 1 and 2).
    void DrawTexturedGrid(std::span<TCustomTexture* const> textures, const TFloatVector3& origin,
                          const TFloatPoint& anchor, const TFloatVector3& xAxis, const TFloatVector3& yAxis,
                          std::span<const TFloatPoint> points, uint32_t innerColor, uint32_t outerColor);

    T3DRenderer* Renderer() const { return FRenderer; }
    TVertexBuffer* VertexBuffer() const { return FVertexBuffer; }
    TD3DApp* App() const { return FD3DApp; }
    const TDisplayMode& DisplayMode() const { return FDisplayMode; }
    const TRendererParams& RendererParams() const { return FRendererParams; }
    int32_t MaxTextureWidth() const { return FMaxTexWidth; }
    int32_t MaxTextureHeight() const { return FMaxTexHeight; }
    const std::string& LastOperation() const { return FLastOperation; }
    TD3DResultClass LastResult() const { return FLastResult; }
    bool Exclusive() const { return FExclusive; }
    const TRect& ScreenRect() const { return FScreenRect; }
    TPoint TargetSize() const { return {FTargetWidth, FTargetHeight}; }
    TPoint Origin() const { return FOrigin; }
    int32_t Adapter() const { return FAdapter; }
    uint32_t ClearColor = 0;  // BeginScene (true); transparent black

private:
    // The renderer, or ED3DError (operation, 2) when there is none.
    T3DRenderer* NeedRenderer(const char* operation);
    void CheckRenderer(const char* operation, bool ok);
    void ApplyTarget(TPoint origin);
    void PutGridTriangle(int32_t a, int32_t b, int32_t c, uint32_t ca, uint32_t cb, uint32_t cc,
                         const TFloatVector3* positions, std::span<const TFloatPoint> points);

    TD3DApp* FD3DApp;
    TDisplayMode FDisplayMode;
    T3DRenderer* FRenderer = nullptr;
    TVertexBuffer* FVertexBuffer = nullptr;
    TRendererParams FRendererParams;
    int32_t FMaxTexWidth = 0;
    int32_t FMaxTexHeight = 0;
    std::string FLastOperation;
    TD3DResultClass FLastResult = D3DResultOk;
    bool FExclusive = false;
    TRect FScreenRect;
    int32_t FTargetWidth = 0;
    int32_t FTargetHeight = 0;
    TList* FStack;
    TPoint FOrigin;
    int32_t FAdapter = 0;
};

// ---- size routines ------------------------------------------------------------------------

// min, 2 min, 4 min, ... while at most max; min must be positive.
int32_t PowersOfTwo(int32_t min, int32_t max, std::vector<int32_t>& sizes);
bool IntInArray(int32_t value, std::span<const int32_t> values);
// Cuts a length into allowed sizes (ascending), largest first: the largest
// size that fits, or the smallest when none does; then two equal last parts
// merge into their double while that is allowed. No sizes give 0 parts.
int32_t SplitIntoSizes(int32_t length, std::span<const int32_t> sizes, std::vector<int32_t>& parts);
// The smallest power of two not below the size, at least 32; 0 (inverse 0)
// for a size that gives no positive power.
int32_t PowerOfTwoSize(int32_t size, double& inverse);
// 2 x 2 box average per channel into the destination, whose size drives
// the loops; source pixels past the source's edge repeat its last column or
// row. Both bitmaps "A8R8G8B8" ("Assertion failure").
void HalveBitmap(const TSysBitmap* source, TSysBitmap* destination);

// ---- vertex buffers ------------------------------------------------------------------------

// Collects triangles in pixel coordinates and draws them in one call.
class TVertexBuffer : public TD3DObject {
public:
    // A nil screen raises ED3DError ("Screen Not Assigned", 3).
    explicit TVertexBuffer(TD3DScreen* screen);
    void Dispose() override;

    TD3DObjectList* GetOwner() override { return FScreen; }
    void OwnerGone() override { FScreen = nullptr; }
    // Frees the vertex list, empties the batch; Capacity stays.
    void ReleaseResources() override;
    // The vertex list's OnLost.
    void DeviceLost() { ReleaseResources(); }

    // Makes (or keeps, when large enough) the vertex list; "TVertexBuffer:
    // Create Vertex Buffer".
    void Allocate(int32_t triangles, int32_t textureSets);
    void BeginBatch(std::span<TCustomTexture* const> textures, int32_t count, const TFloatPoint& origin,
                    const TFloatPoint& xAxis, const TFloatPoint& yAxis);
    void BeginColorBatch();
    void BeginTextureBatch(TCustomTexture* texture, const TFloatPoint& origin, const TFloatPoint& xAxis,
                           const TFloatPoint& yAxis);
    // Draws the batch and empties it. A batch texture that has no device
    // texture (no size, no renderer) skips the draw.
    void Flush();

    // A full batch is flushed and begun again.
    void AddTriangle(const TFloatPoint (&points)[3], const uint32_t (&colors)[3], const TFloatPoint (&tex)[3]);
    void AddColorTriangle(const TFloatPoint (&points)[3], const uint32_t (&colors)[3]);
    // Alphas on the 0 to 255 scale, truncated; colour from BaseColor.
    void AddAlphaTriangle(const TFloatPoint (&points)[3], const float (&alphas)[3]);
    void AddTriangle3D(const TFloatVector3 (&points)[3], const uint32_t (&colors)[3], const TFloatPoint (&tex)[3]);
    // n texel pairs per point (one per texture); asserts n <= 7, n <= the
    // batch's textures and room in the batch (it does not flush).
    void AddTexturedTriangle(const TFloatVector3 (&points)[3], const TFloatPoint* const (&texels)[3],
                             const uint32_t (&colors)[3], int32_t n);

    TD3DScreen* Screen() const { return FScreen; }
    T3DVertexList* VertexList() const { return FVertexList; }
    int32_t Capacity() const { return FCapacity; }
    int32_t BatchCapacity() const { return FBatchCapacity; }
    int32_t Count() const { return FCount; }
    int32_t TextureCount() const { return FTextureCount; }
    const std::vector<T3DVertex>& Vertices() const { return FVertices; }
    // Once true it stays true.
    bool TextureAlpha() const { return FTextureAlpha; }
    void SetTextureAlpha(bool value) { FTextureAlpha = value; }
    bool MultiColor = false;
    uint32_t BaseColor = 0xFF000000;

private:
    void EmptyBatch();
    T3DVertex& NextVertex(int32_t corner);
    void RoomForTriangle();

    TD3DScreen* FScreen;
    T3DVertexList* FVertexList = nullptr;
    int32_t FCapacity = 0;
    int32_t FBatchCapacity = 0;
    int32_t FCount = 0;
    std::vector<TCustomTexture*> FTextures;
    TFloatFrame2D FFrame;
    int32_t FTextureCount = 0;
    std::vector<T3DVertex> FVertices;
    bool FTextureAlpha = true;
};


// Ends a primitive drawn through a vertex buffer: flushes the batch when it
// goes and then clears the buffer's colour mode (when asked), also when an
// exception passes; a flush failing then is not reported over the first
// exception.
class TBatchEnd {
public:
    TBatchEnd(TVertexBuffer* buffer, bool multiColor) : FBuffer(buffer), FMultiColor(multiColor) {}
    TBatchEnd(const TBatchEnd&) = delete;
    TBatchEnd& operator=(const TBatchEnd&) = delete;
    ~TBatchEnd() noexcept(false);

private:
    TVertexBuffer* FBuffer;
    bool FMultiColor;
    int FExceptions = std::uncaught_exceptions();
};

// ---- textures ------------------------------------------------------------------------------

// Told about every GetTexture: the kind and whether a device texture was
// made. Process-wide; the default does nothing.
using TTextureCreationHook = void (*)(T3DTextureKind kind, bool created);
extern TTextureCreationHook TextureCreationHook;

// A texture made on the device at its first use, dropped when the device
// goes and made again (and, for pictures, refilled from LoadPixels) at the
// next use.
class TCustomTexture : public TD3DObject {
public:
    // A nil screen raises ED3DError ("Screen Not Assigned", 3).
    explicit TCustomTexture(TD3DScreen* screen);
    void Dispose() override;

    TD3DObjectList* GetOwner() override { return FScreen; }
    void OwnerGone() override { FScreen = nullptr; }
    // Frees the device texture.
    void ReleaseResources() override;
    // The device texture's OnLost.
    void DeviceLost() { ReleaseResources(); }

    // The device texture, made when missing (and, kind 0, uploaded): nil
    // without a size or a renderer. "CreateTexture" on failure; a failed
    // upload frees the new texture before the exception goes on.
    virtual T3DTexture* GetTexture();
    virtual void SetSize(int32_t width, int32_t height);
    void SetKind(T3DTextureKind kind);
    void SetMipMapped(bool value);
    // Fills level 0 of the locked levels (one bitmap per level; a level
    // that could not be locked is nil).
    virtual void LoadPixels(std::span<TSysBitmap* const> levels) = 0;
    // Locks every level's part of the wanted size (its top rows), fills
    // level 0 with LoadPixels and each further one by halving the one above,
    // and unlocks every locked level whatever raises.
    virtual void Upload();
    virtual void PreLoad();
    virtual void Draw(const TFloatPoint& position, const TFloatPoint& anchor, const TFloatPoint& xAxis,
                      const TFloatPoint& yAxis, const TFloatRect& sourceRect);
    virtual void Draw3D(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& xAxis,
                        const TFloatVector3& yAxis, const TFloatRect& sourceRect);

    // Locks the rectangle of a level (its own texel coordinates, top-left
    // origin, clipped to the level) for writing; false for an empty
    // rectangle. "Lock Texture" when the lock fails.
    bool LockLevel(const TRect& rect, TRefBitmap*& bitmap, int32_t level);
    void SetTexCoord(T3DVertex& vertex, float u, float v) const { SetTexCoordAt(vertex, 0, u, v); }
    void SetTexCoordAt(T3DVertex& vertex, int32_t set, float u, float v) const;

    TD3DScreen* Screen() const { return FScreen; }
    T3DTexture* Texture() const { return FTexture; }
    T3DTextureKind Kind() const { return FKind; }
    int32_t WantedWidth() const { return FWantedWidth; }
    int32_t WantedHeight() const { return FWantedHeight; }
    int32_t TextureWidth() const { return FTextureWidth; }
    int32_t TextureHeight() const { return FTextureHeight; }
    double InverseWidth() const { return FInverseWidth; }
    double InverseHeight() const { return FInverseHeight; }
    bool MipMapped() const { return FMipMapped; }
    bool MipRequested() const { return FMipRequested; }

    float LodBias = 0;
    bool Translucent = false;
    uint8_t Opacity = 255;
    bool PointSampling = false;

protected:
    // LockLevel, giving the level's surface too.
    bool LockLevelOf(const TRect& rect, TRefBitmap*& bitmap, int32_t level, T3DSurface*& surface);

    TD3DScreen* FScreen;
    T3DTexture* FTexture = nullptr;
    T3DTextureKind FKind = TextureKindPicture;
    int32_t FWantedWidth = 0;
    int32_t FWantedHeight = 0;
    int32_t FTextureWidth = 0;
    int32_t FTextureHeight = 0;
    double FInverseWidth = 0;
    double FInverseHeight = 0;
    bool FMipMapped = false;
    bool FMipRequested = false;
};
