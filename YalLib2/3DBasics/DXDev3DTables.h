// The pure tables of the Direct3D 9 layer: how results map to result
// classes, which present parameters, texture formats, vertex layouts and
// device states a renderer uses, how adapters and quality levels are chosen.
//
// Kept apart from the Direct3D calls so that the host tests check every
// table without Direct3D. The numbers are Direct3D 9's own codes, named here
// once; the Windows unit checks each against the platform's declarations at
// compile time.
//
// Plain functions and constants, callable from any thread. The planners
// fail the check "Assertion failure" (EAbort) for a kind, primitive,
// transform or surface format outside their tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "KivLib/Graphics/kivPixelFormat.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/3DBasics/Dev3DCore.h"

// ---- Direct3D 9 codes ------------------------------------------------------------------

namespace D3D9Code {
// Results.
constexpr int32_t Ok = 0;
constexpr int32_t ErrInvalidCall = int32_t(0x8876086Cu);
constexpr int32_t ErrDeviceLost = int32_t(0x88760868u);
constexpr int32_t ErrDeviceNotReset = int32_t(0x88760869u);

// The SDK version the engine asks Direct3D for.
constexpr uint32_t SdkVersion = 0x80000020u;

// Formats.
constexpr uint32_t FmtUnknown = 0;
constexpr uint32_t FmtA8R8G8B8 = 21;
constexpr uint32_t FmtX8R8G8B8 = 22;
constexpr uint32_t FmtR5G6B5 = 23;
constexpr uint32_t FmtX1R5G5B5 = 24;
constexpr uint32_t FmtA1R5G5B5 = 25;
constexpr uint32_t FmtA8 = 28;
constexpr uint32_t FmtL8 = 50;
constexpr uint32_t FmtD24X8 = 77;
constexpr uint32_t FmtD16 = 80;

// Device creation.
constexpr uint32_t DevTypeHal = 1;
constexpr uint32_t CreateFpuPreserve = 0x02;
constexpr uint32_t CreateMultithreaded = 0x04;
constexpr uint32_t CreateSoftwareVertexProcessing = 0x20;
constexpr uint32_t BehaviorFlags = CreateFpuPreserve | CreateMultithreaded | CreateSoftwareVertexProcessing;
static_assert(BehaviorFlags == 0x26);
constexpr uint32_t SwapEffectDiscard = 1;
constexpr uint32_t SwapEffectCopy = 3;
constexpr uint32_t PresentIntervalDefault = 0;
constexpr uint32_t PresentIntervalImmediate = 0x80000000u;
constexpr uint32_t MultisampleNone = 0;

// Resources.
constexpr uint32_t UsageRenderTarget = 1;
constexpr uint32_t UsageDepthStencil = 2;
constexpr uint32_t ResourceSurface = 1;
constexpr uint32_t ResourceTexture = 3;
constexpr uint32_t PoolDefault = 0;
constexpr uint32_t PoolManaged = 1;
constexpr uint32_t PoolSystemMem = 2;

// Vertex formats.
constexpr uint32_t FvfXyz = 0x002;
constexpr uint32_t FvfNormal = 0x010;
constexpr uint32_t FvfDiffuse = 0x040;
constexpr uint32_t FvfSpecular = 0x080;
constexpr uint32_t FvfTexCountShift = 8;

// Primitive types are the primitive kind + 1 (point list 1 .. triangle fan 6).
constexpr uint32_t PrimitiveTriangleStrip = 5;

// Render states and their values.
constexpr uint32_t RsZEnable = 7;
constexpr uint32_t RsFillMode = 8;
constexpr uint32_t RsShadeMode = 9;
constexpr uint32_t RsSrcBlend = 19;
constexpr uint32_t RsDestBlend = 20;
constexpr uint32_t RsCullMode = 22;
constexpr uint32_t RsAlphaBlendEnable = 27;
constexpr uint32_t RsLighting = 137;
constexpr uint32_t RsBlendOp = 171;
constexpr uint32_t ShadeGouraud = 2;
constexpr uint32_t FillSolid = 3;
constexpr uint32_t BlendSrcAlpha = 5;
constexpr uint32_t BlendInvSrcAlpha = 6;
constexpr uint32_t BlendOpAdd = 1;
constexpr uint32_t BlendOpMax = 5;
constexpr uint32_t CullNone = 1;
constexpr uint32_t CullCcw = 3;

// Texture-stage states and their values.
constexpr uint32_t TssColorOp = 1;
constexpr uint32_t TssColorArg1 = 2;
constexpr uint32_t TssColorArg2 = 3;
constexpr uint32_t TssAlphaOp = 4;
constexpr uint32_t TssAlphaArg1 = 5;
constexpr uint32_t TssAlphaArg2 = 6;
constexpr uint32_t TopSelectArg1 = 2;
constexpr uint32_t TopSelectArg2 = 3;
constexpr uint32_t TopModulate = 4;
constexpr uint32_t TaCurrent = 1;
constexpr uint32_t TaTexture = 2;

// Sampler states and their values.
constexpr uint32_t SampAddressU = 1;
constexpr uint32_t SampAddressV = 2;
constexpr uint32_t SampMagFilter = 5;
constexpr uint32_t SampMinFilter = 6;
constexpr uint32_t SampMipFilter = 7;
constexpr uint32_t SampMipMapLodBias = 8;
constexpr uint32_t SampMaxAnisotropy = 10;
constexpr uint32_t TAddressWrap = 1;
constexpr uint32_t TAddressMirror = 2;
constexpr uint32_t TAddressClamp = 3;
constexpr uint32_t TexfNone = 0;
constexpr uint32_t TexfPoint = 1;
constexpr uint32_t TexfLinear = 2;
constexpr uint32_t TexfAnisotropic = 3;

// Transform states.
constexpr uint32_t TsView = 2;
constexpr uint32_t TsProjection = 3;
constexpr uint32_t TsWorld = 256;

// Clear flags.
constexpr uint32_t ClearTarget = 1;
constexpr uint32_t ClearZBuffer = 2;

// Lock flags.
constexpr uint32_t LockReadOnly = 0x10;
constexpr uint32_t LockNoSysLock = 0x800;
constexpr uint32_t LockNoDirtyUpdate = 0x8000;

// Capability bits of RasterCaps.
constexpr uint32_t RasterMipMapLodBias = 0x2000;
constexpr uint32_t RasterAnisotropy = 0x20000;

// PCI vendor numbers.
constexpr uint32_t VendorIntel = 0x8086;
}  // namespace D3D9Code

// ---- results and versions --------------------------------------------------------------

// S_OK gives 0, D3DERR_INVALIDCALL 1, D3DERR_DEVICELOST 2; every other
// value, other success codes and D3DERR_DEVICENOTRESET included, 3.
TD3DResultClass D3DResultClass(int32_t result);

// The pixel-shader version token, as Direct3D's own version macro makes it.
// Tokens are compared as unsigned numbers.
constexpr uint32_t D3DPSVersion(uint32_t major, uint32_t minor)
{
    return 0xFFFF0000u | (major << 8) | minor;
}

// The quality level of an adapter from its vendor and pixel-shader version:
// Intel 2 from 3.0, 1 from 2.0, else 0; any other vendor 2 from 2.0, else 0.
int32_t QualityLevelFor(uint32_t vendor, uint32_t pixelShaderVersion);

// The adapter whose monitor rectangle overlaps the rectangle with the
// strictly largest area; 0 when none does (ties keep the lower number).
int32_t ChooseBestAdapter(const TRect& rect, std::span<const TRect> monitorRects);

// ---- capabilities ----------------------------------------------------------------------

enum class TCapId : uint8_t { None, PixelShaderVersion, MaxTexWidth, MaxTexHeight, MaxAnisotropy, Raster, Vendor };

// The capability of a name, compared without regard to ASCII case; None for
// any other name.
TCapId CapIdOfName(std::u16string_view name);

// The capability values of one adapter, as the engine caches them.
struct TAdapterCaps {
    uint32_t PixelShaderVersion = 0;
    uint32_t MaxTextureWidth = 0;
    uint32_t MaxTextureHeight = 0;
    uint32_t MaxAnisotropy = 0;
    uint32_t RasterCaps = 0;
    uint32_t VendorId = 0;
};
uint32_t CapValue(const TAdapterCaps& caps, TCapId id);

// ---- present parameters -------------------------------------------------------------------

// The present parameters of a renderer (the fields Direct3D's record has),
// before the window handles go into it.
struct TPresentPlan {
    uint32_t BackBufferWidth = 0;
    uint32_t BackBufferHeight = 0;
    uint32_t BackBufferFormat = 0;
    uint32_t BackBufferCount = 0;
    uint32_t MultiSampleType = D3D9Code::MultisampleNone;
    uint32_t MultiSampleQuality = 0;
    uint32_t SwapEffect = 0;
    // The device window of CreateDevice and the one of the swap chain.
    TWindowHandle DeviceWindowForDevice = nullptr;
    TWindowHandle DeviceWindowForChain = nullptr;
    bool Windowed = false;
    bool EnableAutoDepthStencil = false;
    uint32_t Flags = 0;
    uint32_t FullScreenRefreshRate = 0;
    uint32_t PresentationInterval = D3D9Code::PresentIntervalDefault;
};

// window is the window drawn into, deviceWindow the draw device's second
// window (may be nil); client is the window's client rectangle when it could
// be read (haveClient). Windowed: the client size, else the params' size;
// one back buffer; COPY; the device window for the device, the window for
// the chain. Full screen: the params' size and refresh rate; the engine's
// full-screen back-buffer count; DISCARD; the window.
TPresentPlan PlanPresentParams(const TRendererParams& params, bool haveClient, const TRect& client,
                               TWindowHandle window, TWindowHandle deviceWindow, uint32_t fullScreenBackBufferCount);

// The parameters of the probe device of older systems.
TPresentPlan PlanProbeParams(uint32_t displayFormat);
constexpr int32_t ProbeWindowSize = 16;

// ---- textures, surfaces, vertex lists ----------------------------------------------------

struct TTexturePlan {
    uint32_t Format = 0;
    uint32_t Levels = 1;  // 0: a full mip chain
    uint32_t Usage = 0;
    uint32_t Pool = D3D9Code::PoolManaged;
};

// Kinds 1 and 2: one level, render target, default pool. Others: managed,
// and a full chain only when mip levels are asked and anisotropy is allowed.
// Kind 3 is A8 when a8 is set, else L8.
TTexturePlan PlanTexture(T3DTextureKind kind, bool mipMapped, bool a8, bool anisotropyAllowed);

// The pixel format of a surface format: A8R8G8B8 and X8R8G8B8 give
// "A8R8G8B8", R5G6B5 "R5G6B5", X1R5G5B5 and A1R5G5B5 "X1R5G5B5", A8 and L8
// "A8".
TCommonPixelFormat* PixelFormatOfSurfaceFormat(uint32_t format);

// Lock flags of a surface lock: NOSYSLOCK, and for reading READONLY,
// NOSYSLOCK and NO_DIRTY_UPDATE.
constexpr uint32_t SurfaceLockFlags(bool readOnly)
{
    return readOnly ? D3D9Code::LockReadOnly | D3D9Code::LockNoSysLock | D3D9Code::LockNoDirtyUpdate
                    : D3D9Code::LockNoSysLock;
}
static_assert(SurfaceLockFlags(false) == 0x800 && SurfaceLockFlags(true) == 0x8810);

// A lock rectangle must be non-empty and lie inside the surface.
bool LockRectFits(const TRect& rect, TPoint surfaceSize);

// The device layout of a vertex list, in Direct3D's vertex-format order:
// position, normal, diffuse, specular, texture sets.
struct TVertexLayout {
    uint32_t FVF = 0;
    uint32_t Stride = 0;
    uint32_t NormalOffset = 0;
    uint32_t DiffuseOffset = 0;
    uint32_t SpecularOffset = 0;
    uint32_t TexOffset = 0;
    int32_t TexSets = 0;  // sets outside 1 to 8 give none
    bool HasNormal = false;
    bool HasDiffuse = false;
    bool HasSpecular = false;
};
TVertexLayout PlanVertexLayout(uint8_t vertexFlags, int32_t textureSets);

// Writes one vertex in the layout at dst (Stride bytes).
void PackVertex(const TVertexLayout& layout, const T3DVertex& vertex, uint8_t* dst);

// Whether count vertices from source index firstSource (of sourceLength)
// fit from vertex firstVertex into a list of capacity vertices.
bool VertexRangeFits(uint32_t firstVertex, int32_t firstSource, int32_t count, size_t sourceLength,
                     uint32_t capacity);

// The renderer's quad: four transparent black vertices (position and
// diffuse colour, 16 bytes each) drawn by BeginScene as one strip.
struct TQuadVertex {
    float X, Y, Z;
    uint32_t Color;
};
static_assert(sizeof(TQuadVertex) == 16);
constexpr uint32_t QuadFVF = D3D9Code::FvfXyz | D3D9Code::FvfDiffuse;
static_assert(QuadFVF == 0x42);
constexpr uint32_t QuadStride = sizeof(TQuadVertex);
constexpr uint32_t QuadBytes = 4 * QuadStride;
constexpr std::array<TQuadVertex, 4> QuadVertices = {{{-0.05f, -0.05f, 0.0f, 0u},
                                                      {-0.05f, -0.0f, 0.0f, 0u},
                                                      {-0.0f, -0.05f, 0.0f, 0u},
                                                      {-0.0f, -0.0f, 0.0f, 0u}}};

// ---- draw states ---------------------------------------------------------------------

// The primitive type of a kind (kind + 1).
uint32_t PrimitiveTypeOf(T3DPrimitiveKind kind);
// The transform state of a transform.
uint32_t TransformStateOf(T3DTransform transform);
uint32_t AddressModeCode(T3DAddressMode mode);

enum class TStateKind : uint8_t { Render, Sampler, Stage };

// One device state a draw sets: SetRenderState (State, Value), or
// SetSamplerState / SetTextureStageState (Stage, State, Value).
struct TDeviceState {
    TStateKind Kind = TStateKind::Render;
    uint32_t Stage = 0;
    uint32_t State = 0;
    uint32_t Value = 0;
    friend bool operator==(const TDeviceState&, const TDeviceState&) = default;
};

// What a draw needs to know of one texture.
struct TSamplerSettings {
    T3DTextureKind Kind = TextureKindPicture;
    T3DAddressMode AddressU = AddressWrap;
    T3DAddressMode AddressV = AddressWrap;
    T3DFilter Filter = FilterPoint;
    bool Anisotropic = false;
    float LodBias = 0;
};

// What a draw needs to know of its renderer.
struct TRendererCaps {
    bool AnisotropyAllowed = false;
    bool LodBiasAllowed = false;
    uint32_t MaxAnisotropy = 1;
};

// A short list of states, filled in order.
template <size_t N>
struct TStateList {
    std::array<TDeviceState, N> Items{};
    size_t Count = 0;
    void Add(TStateKind kind, uint32_t stage, uint32_t state, uint32_t value)
    {
        KivAssert(Count < N);
        Items[Count++] = {kind, stage, state, value};
    }
    std::span<const TDeviceState> View() const { return {Items.data(), Count}; }
};
constexpr size_t MaxTextureStates = 16;
constexpr size_t MaxRenderStates = 8;

// The sampler and stage states of texture stage `stage` for the draw flags:
// addressing, filter (anisotropic with its mip filter and LOD bias where the
// renderer allows it), colour and alpha operations.
void PlanTextureStates(uint32_t stage, const TSamplerSettings& texture, uint8_t drawFlags,
                       const TRendererCaps& caps, TStateList<MaxTextureStates>& out);
// The render states of a draw: lighting, shading and fill with vertex
// colours, blending (add or max), no depth test.
void PlanRenderStates(uint8_t drawFlags, T3DBlendMode blendMode, TStateList<MaxRenderStates>& out);
// The render states BeginScene sets before it draws the quad.
void PlanSceneStates(TStateList<MaxRenderStates>& out);

// The bits of a single, as the LOD-bias sampler state takes it.
uint32_t FloatBits(float value);
