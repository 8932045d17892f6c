// The abstract 3D device layer: draw devices, the engine, renderers,
// surfaces, textures and vertex lists, the records they exchange and the
// result classes they keep.
//
// Everything above the Direct3D code talks to these classes only; the one
// implementation lies in YalLib2/3DBasics/Win32/DXDev3D. The layer is
// portable: a window is an opaque handle, and a fake engine can stand in for
// Direct3D in host tests.
//
// Results: every engine, renderer, surface, texture and vertex list keeps
// the class of its last device call in one byte (TD3DResultClass). An
// operation that answers a Boolean answers true exactly when it recorded
// class 0; operations never raise for device failures (raising is the job
// of the application layer above).
//
// Ownership: a draw device owns its stores (the per-device objects an engine
// attaches to it) and frees them with itself; the creator of an engine,
// renderer, texture or vertex list frees it. Surfaces handed out by
// renderers and textures belong to them.
//
// Threads: no lock of its own; the implementation states which of its
// operations take the device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivLists.h"
#include "KivLib/zuTypes.h"

// ---- result classes -------------------------------------------------------------

using TD3DResultClass = uint8_t;
constexpr TD3DResultClass D3DResultOk = 0;           // the call succeeded
constexpr TD3DResultClass D3DResultInvalidCall = 1;  // the call was refused as invalid
constexpr TD3DResultClass D3DResultDeviceLost = 2;   // the device is lost, or the object's device is gone
constexpr TD3DResultClass D3DResultOther = 3;        // any other failure

constexpr const char16_t* D3DResultTextOk = u"Ok";
constexpr const char16_t* D3DResultTextInvalidCall = u"InvalidCall";
constexpr const char16_t* D3DResultTextDeviceLost = u"DeviceLost";
constexpr const char16_t* D3DResultTextOther = u"Other";

// The text of a class; a value above 3 reads as "Other".
std::u16string D3DResultText(TD3DResultClass value);

// Keeps the class of the last call of an object. Record stores it and
// answers whether it is 0, so an operation ends with "return Record(c)".
// The byte is atomic: an engine's adapter queries run on several threads.
class TD3DResultHolder {
public:
    virtual ~TD3DResultHolder() = default;
    // The text of the last result.
    virtual std::u16string GetLastErrorText() { return LastResultText(); }
    TD3DResultClass LastResult() const { return FLastResult.load(std::memory_order_relaxed); }
    bool Record(TD3DResultClass value)
    {
        FLastResult.store(value, std::memory_order_relaxed);
        return value == D3DResultOk;
    }
    std::u16string LastResultText() const { return D3DResultText(LastResult()); }

private:
    std::atomic<TD3DResultClass> FLastResult{D3DResultOk};
};

// ---- small enumerations ---------------------------------------------------------------

using T3DTextureKind = uint8_t;
constexpr T3DTextureKind TextureKindPicture = 0;             // A8R8G8B8, filled from memory, may have mip levels
constexpr T3DTextureKind TextureKindTarget = 1;              // X8R8G8B8 render target, one level
constexpr T3DTextureKind TextureKindTargetAlpha = 2;         // A8R8G8B8 render target, one level
constexpr T3DTextureKind TextureKindOneChannel = 3;          // A8 or L8 (the renderer's flags): video planes
constexpr T3DTextureKind TextureKindPicture16 = 4;           // R5G6B5, filled from memory
constexpr T3DTextureKind TextureKindLast = TextureKindPicture16;

using T3DPrimitiveKind = uint8_t;
constexpr T3DPrimitiveKind PrimitivePointList = 0;
constexpr T3DPrimitiveKind PrimitiveLineList = 1;
constexpr T3DPrimitiveKind PrimitiveLineStrip = 2;
constexpr T3DPrimitiveKind PrimitiveTriangleList = 3;
constexpr T3DPrimitiveKind PrimitiveTriangleStrip = 4;
constexpr T3DPrimitiveKind PrimitiveTriangleFan = 5;

using T3DAddressMode = uint8_t;
constexpr T3DAddressMode AddressWrap = 0;
constexpr T3DAddressMode AddressClamp = 1;
constexpr T3DAddressMode AddressMirror = 2;

using T3DFilter = uint8_t;
constexpr T3DFilter FilterPoint = 0;
constexpr T3DFilter FilterLinear = 1;

using T3DBlendMode = uint8_t;
constexpr T3DBlendMode BlendAdd = 0;
constexpr T3DBlendMode BlendMax = 1;

using T3DTransform = uint8_t;
constexpr T3DTransform TransformWorld = 0;
constexpr T3DTransform TransformView = 1;
constexpr T3DTransform TransformProjection = 2;

// Clear flags (a set).
constexpr uint8_t ClearTarget = 1;  // bit 0
constexpr uint8_t ClearDepth = 2;   // bit 1

// Draw flags (a set).
constexpr uint8_t DrawTextured = 1;       // bit 0
constexpr uint8_t DrawVertexColors = 2;   // bit 1: vertex colours modulate the textures
constexpr uint8_t DrawTextureAlpha = 4;   // bit 2: alpha from the textures
constexpr uint8_t DrawLighting = 8;       // bit 3

// Vertex-list flags (a set).
constexpr uint8_t VertexDiffuse = 1;   // bit 0
constexpr uint8_t VertexNormal = 2;    // bit 1
constexpr uint8_t VertexSpecular = 4;  // bit 2

constexpr int32_t MaxTextureSets = 8;

// ---- records ----------------------------------------------------------------------------

struct T3DTexCoord {
    float U = 0;
    float V = 0;
};

// The vertex T3DVertexList::SetVertices reads. The source layout is fixed;
// the device layout follows the list's flags.
struct T3DVertex {
    float X = 0;
    float Y = 0;
    float Z = 0;
    T3DTexCoord Tex[MaxTextureSets];
    uint32_t Diffuse = 0;   // 0xAARRGGBB
    uint32_t Specular = 0;  // 0xAARRGGBB
    float NX = 0;
    float NY = 0;
    float NZ = 0;
};

// What T3DEngine::CreateRenderer is asked for.
struct TRendererParams {
    bool Windowed = true;     // false for exclusive full-screen output
    int32_t Width = 0;        // the display size, or the windowed default back-buffer size
    int32_t Height = 0;
    int32_t RefreshRate = 0;  // Hz, full screen only
    uint32_t Format = 0;      // back-buffer format code (the display mode's)
    int32_t Adapter = 0;
};

struct TDisplayMode {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RefreshRate = 0;
    uint32_t Format = 0;
};

// 4 x 4 singles applied to row vectors: M[row][column].
struct T3DMatrix {
    float M[4][4] = {};
};

// A window of the system, opaque to the portable code.
using TWindowHandle = void*;

// ---- draw devices ------------------------------------------------------------------------

// The target of drawing. Owns its stores: the per-device objects an engine
// attaches (the Direct3D one keeps the device of the window there). Freeing
// the draw device frees them, which is how a device is dropped.
class TDrawDevice : public TCommonObject {
public:
    TDrawDevice();
    // Frees the stores (TList::FreeItems), then the list.
    void Dispose() override;

    TList* Stores() const { return FStores; }

private:
    TList* FStores;
};

// ---- the abstract classes -------------------------------------------------------------

class T3DRenderer;
class T3DSurface;
class T3DTexture;
class T3DVertexList;

// Called when the device that holds a texture or vertex list goes away; the
// argument is the object. The owner may free the object inside.
using T3DLostEvent = std::function<void(TCommonObject* sender)>;

// The adapter-level object: one per process.
class T3DEngine : public TCommonObject, public TD3DResultHolder {
public:
    // The adapter whose monitor overlaps the rectangle most.
    virtual int32_t GetBestAdapter(const TRect& screenRect) = 0;
    // A capability by name ("PixelShaderVersion", "MaxTexWidth",
    // "MaxTexHeight", "MaxAnisotropy", "Raster", "Vendor"; any case); 0 for
    // any other name or when it cannot be read.
    virtual uint32_t GetCap(std::u16string_view name, int32_t adapter) = 0;
    virtual bool GetDisplayMode(TDisplayMode& mode, int32_t adapter) = 0;
    // A new renderer, or nil; the caller owns it.
    virtual T3DRenderer* CreateRenderer(TDrawDevice* device, const TRendererParams& params) = 0;
    // Whether a device can be made now.
    virtual bool CanInit() { return true; }
    // 0, 1 or 2.
    virtual int32_t GetQualityLevel(int32_t adapter) = 0;
};

// One output (a swap chain) of a device.
class T3DRenderer : public TCommonObject, public TD3DResultHolder {
public:
    virtual bool BeginScene() = 0;
    virtual bool EndScene() = 0;
    // The first rectangle pair (windowed), or the whole chain (full screen).
    virtual bool Present(const TRect* sourceRects, const TRect* destRects, int32_t count) = 0;
    virtual bool Clear(const TRect* rects, int32_t count, uint32_t color, float z, uint8_t clearFlags) = 0;
    // A surface of this implementation, or nil for none.
    virtual bool SetRenderTarget(T3DSurface* surface) = 0;
    virtual T3DSurface* GetRenderTarget() = 0;
    // The renderer's own back buffer (it keeps it).
    virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
    virtual bool SetViewport(const TRect& rect, float minZ, float maxZ) = 0;
    virtual bool Draw(T3DTexture* const* textures, int32_t count, uint8_t drawFlags, T3DVertexList* list) = 0;
    virtual T3DTexture* CreateTexture(T3DTextureKind kind, int32_t width, int32_t height, bool mipMapped) = 0;
    virtual T3DVertexList* CreateVertexList(int32_t vertexCount, uint8_t vertexFlags, int32_t textureSets) = 0;
    virtual bool StretchRect(T3DSurface* source, T3DSurface* dest, const TRect* sourceRects, const TRect* destRects,
                             int32_t count) = 0;
    virtual bool SetBlendMode(T3DBlendMode mode) = 0;
    virtual bool SetTransform(T3DTransform transform, const T3DMatrix& matrix) = 0;
    virtual bool SetCullMode(bool noCulling) = 0;
    virtual TFloatPoint GetPixelCenter() = 0;
    // The index of the new shader in the renderer's table (-1 on failure).
    virtual bool CreatePixelShader(std::span<const uint32_t> code, int32_t& index) = 0;
    virtual bool SetPixelShader(int32_t index) = 0;
    virtual bool ResetPixelShader() = 0;
    // vectorCount four-component vectors from values.
    virtual bool SetPixelShaderConstants(int32_t startRegister, const float* values, int32_t vectorCount) = 0;

    // One-channel textures are made in A8 (never by the Direct3D renderer).
    bool A8Textures() const { return FA8Textures; }
    // The adapter can make L8 textures.
    bool L8Textures() const { return FL8Textures; }

protected:
    bool FA8Textures = false;
    bool FL8Textures = false;
};

// A 2-D surface: a back buffer, a render target or a mip level.
class T3DSurface : public TCommonObject, public TD3DResultHolder {
public:
    // Copies the whole surface into the target at (0, 0), converting.
    virtual bool DrawTo(TSysBitmap* target) = 0;
    // (0, 0) when the size cannot be read.
    virtual TPoint GetSize() = 0;
    virtual TCommonPixelFormat* GetPixelFormat() = 0;
    // A view of the locked rectangle, or nil; Unlock frees it.
    virtual TRefBitmap* Lock(const TRect& rect, bool readOnly) = 0;
    virtual bool Unlock(TRefBitmap*& bitmap) = 0;
};

class T3DTexture : public TCommonObject, public TD3DResultHolder {
public:
    // The surface of a mip level, kept by the texture; nil on failure.
    virtual T3DSurface* GetSurface(int32_t level) = 0;
    virtual int32_t GetLevelCount() = 0;
    virtual void PreLoad() = 0;
    // Sampler settings, applied by the renderer's Draw.
    virtual void SetAddressMode(T3DAddressMode u, T3DAddressMode v) = 0;
    virtual void GetAddressMode(T3DAddressMode& u, T3DAddressMode& v) = 0;
    virtual void SetFilter(T3DFilter filter) = 0;
    virtual T3DFilter GetFilter() = 0;
    virtual void SetAnisotropic(bool anisotropic) = 0;
    virtual void SetLodBias(float bias) = 0;

    T3DTextureKind Kind() const { return FKind; }
    // Nil by default; called when the device that holds the texture goes.
    T3DLostEvent OnLost;

protected:
    T3DTextureKind FKind = TextureKindPicture;
};

// A vertex buffer of the device with the primitive to draw from it.
class T3DVertexList : public TCommonObject, public TD3DResultHolder {
public:
    virtual bool SetPrimitive(uint32_t firstVertex, uint32_t primitiveCount, T3DPrimitiveKind kind) = 0;
    // Writes count vertices, taken from vertices[firstSource] on, to the
    // buffer from vertex firstVertex on.
    virtual bool SetVertices(uint32_t firstVertex, std::span<const T3DVertex> vertices, int32_t firstSource,
                             int32_t count) = 0;

    // Nil by default; called when the device that holds the list goes.
    T3DLostEvent OnLost;
};

// Makes the process's engine: nil when no engine can be made. Set at
// start-up by the Direct3D unit; nil until then.
using TCreate3DEngineProc = T3DEngine* (*)();
extern TCreate3DEngineProc Create3DEngineProc;
