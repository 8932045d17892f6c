/*
 * Works out the numbers a Direct3D 9 renderer hands to the device, without making a Direct3D call
 * itself. Settings, capabilities and flags come in as arguments, and results go back as plain
 * records or as entries appended to a caller's state list, so nothing is kept between calls. Two
 * pairs depend on each other: PackVertex writes by the offsets PlanVertexLayout computed, and
 * CapValue reads the field whose id CapIdOfName found. State lists are meant to be applied front
 * to back, since a later entry may replace an earlier one.
 */
#include "YalLib2/3DBasics/DXDev3DTables.h"

#include <algorithm>
#include <cstring>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuStringUtils.h"

using namespace D3D9Code;

TD3DResultClass D3DResultClass(int32_t result)
{
    switch (result) {
    case Ok:
        return D3DResultOk;
    case ErrInvalidCall:
        return D3DResultInvalidCall;
    case ErrDeviceLost:
        return D3DResultDeviceLost;
    default:
        return D3DResultOther;
    }
}

// Version tokens order correctly as unsigned numbers because the major part sits above the minor:
// 1.4 is 0xFFFF0104, below 0xFFFF0200 for 2.0, and so gives level 0. A capability value of 0 also
// falls below both limits.
int32_t QualityLevelFor(uint32_t vendor, uint32_t pixelShaderVersion)
{
    if (vendor == VendorIntel) {
        if (pixelShaderVersion >= D3DPSVersion(3, 0))
            return 2;
        return pixelShaderVersion >= D3DPSVersion(2, 0) ? 1 : 0;
    }
    return pixelShaderVersion >= D3DPSVersion(2, 0) ? 2 : 0;
}

int32_t ChooseBestAdapter(const TRect& rect, std::span<const TRect> monitorRects)
{
    int64_t bestArea = 0;
    int32_t best = 0;
    for (size_t i = 0; i < monitorRects.size(); ++i) {
        const TRect& m = monitorRects[i];
        // Widened to 64 bits before subtracting, so rectangles far apart cannot overflow.
        int64_t w = int64_t(std::min(rect.Right, m.Right)) - std::max(rect.Left, m.Left);
        int64_t h = int64_t(std::min(rect.Bottom, m.Bottom)) - std::max(rect.Top, m.Top);
        // Both sides are tested before multiplying: a rectangle that misses a monitor in both
        // directions could give -10 and -20, whose product 200 would pass for an overlap.
        if (w <= 0 || h <= 0)
            continue;
        if (w * h > bestArea) {
            bestArea = w * h;
            best = int32_t(i);
        }
    }
    return best;
}

namespace {

struct TCapName {
    std::u16string_view Name;  // lower case
    TCapId Id;
};
// Only the caller's text is folded to lower case, so a name entered here with a capital letter
// would never match.
constexpr TCapName CapNames[] = {
    {u"pixelshaderversion", TCapId::PixelShaderVersion},
    {u"maxtexwidth", TCapId::MaxTexWidth},
    {u"maxtexheight", TCapId::MaxTexHeight},
    {u"maxanisotropy", TCapId::MaxAnisotropy},
    {u"raster", TCapId::Raster},
    {u"vendor", TCapId::Vendor},
};

bool SameLowerAscii(std::u16string_view text, std::u16string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (LowerAscii(text[i]) != lower[i])
            return false;
    return true;
}

}  // namespace

TCapId CapIdOfName(std::u16string_view name)
{
    for (const TCapName& c : CapNames)
        if (SameLowerAscii(name, c.Name))
            return c.Id;
    return TCapId::None;
}

// None ends in the default branch, so an unknown name passed through CapIdOfName reads as 0, the
// same as a capability whose value is 0.
uint32_t CapValue(const TAdapterCaps& caps, TCapId id)
{
    switch (id) {
    case TCapId::PixelShaderVersion:
        return caps.PixelShaderVersion;
    case TCapId::MaxTexWidth:
        return caps.MaxTextureWidth;
    case TCapId::MaxTexHeight:
        return caps.MaxTextureHeight;
    case TCapId::MaxAnisotropy:
        return caps.MaxAnisotropy;
    case TCapId::Raster:
        return caps.RasterCaps;
    case TCapId::Vendor:
        return caps.VendorId;
    default:
        return 0;
    }
}

// Fields not assigned here keep the record's defaults: no multisampling, no automatic depth buffer
// and the default presentation interval.
TPresentPlan PlanPresentParams(const TRendererParams& params, bool haveClient, const TRect& client,
                               TWindowHandle window, TWindowHandle deviceWindow, uint32_t fullScreenBackBufferCount)
{
    TPresentPlan p;
    p.BackBufferFormat = params.Format;
    if (params.Windowed) {
        if (haveClient) {
            p.BackBufferWidth = uint32_t(client.Right - client.Left);
            p.BackBufferHeight = uint32_t(client.Bottom - client.Top);
        } else {
            p.BackBufferWidth = uint32_t(params.Width);
            p.BackBufferHeight = uint32_t(params.Height);
        }
        // Direct3D 9 accepts the COPY swap effect only with a single back buffer, so these two
        // values have to change together.
        p.BackBufferCount = 1;
        p.SwapEffect = SwapEffectCopy;
        p.DeviceWindowForDevice = deviceWindow;
        p.DeviceWindowForChain = window;
        p.Windowed = true;
        // Direct3D requires a refresh rate of 0 for a windowed device, so params.RefreshRate is
        // used for full screen only.
        p.FullScreenRefreshRate = 0;
    } else {
        p.BackBufferWidth = uint32_t(params.Width);
        p.BackBufferHeight = uint32_t(params.Height);
        p.BackBufferCount = fullScreenBackBufferCount;
        p.SwapEffect = SwapEffectDiscard;
        p.DeviceWindowForDevice = window;
        p.DeviceWindowForChain = window;
        p.Windowed = false;
        p.FullScreenRefreshRate = uint32_t(params.RefreshRate);
    }
    return p;
}

// Both device windows stay nil in this plan; the size and format are enough to describe the small
// windowed back buffer.
TPresentPlan PlanProbeParams(uint32_t displayFormat)
{
    TPresentPlan p;
    p.BackBufferWidth = ProbeWindowSize;
    p.BackBufferHeight = ProbeWindowSize;
    p.BackBufferFormat = displayFormat;
    p.BackBufferCount = 1;
    p.SwapEffect = SwapEffectCopy;
    p.Windowed = true;
    p.PresentationInterval = PresentIntervalImmediate;
    return p;
}

TTexturePlan PlanTexture(T3DTextureKind kind, bool mipMapped, bool a8, bool anisotropyAllowed)
{
    TTexturePlan p;
    switch (kind) {
    case TextureKindPicture:
        p.Format = FmtA8R8G8B8;
        break;
    case TextureKindTarget:
        p.Format = FmtX8R8G8B8;
        break;
    case TextureKindTargetAlpha:
        p.Format = FmtA8R8G8B8;
        break;
    case TextureKindOneChannel:
        p.Format = a8 ? FmtA8 : FmtL8;
        break;
    case TextureKindPicture16:
        p.Format = FmtR5G6B5;
        break;
    default:
        KivAssert(false);
    }
    // Direct3D allows render targets in the default pool only. Their contents do not survive a
    // device reset, while managed textures are restored by the runtime.
    if (kind == TextureKindTarget || kind == TextureKindTargetAlpha) {
        p.Levels = 1;
        p.Usage = UsageRenderTarget;
        p.Pool = PoolDefault;
    } else {
        p.Usage = 0;
        p.Pool = PoolManaged;
        p.Levels = mipMapped && anisotropyAllowed ? 0 : 1;
    }
    return p;
}

// Several surface formats share one pixel format because their memory layout agrees: X8R8G8B8
// differs from A8R8G8B8 only in ignoring the top byte, and L8 and A8 both hold one byte per pixel.
TCommonPixelFormat* PixelFormatOfSurfaceFormat(uint32_t format)
{
    switch (format) {
    case FmtA8R8G8B8:
    case FmtX8R8G8B8:
        return PixelFormatA8R8G8B8;
    case FmtR5G6B5:
        return PixelFormatR5G6B5;
    case FmtX1R5G5B5:
    case FmtA1R5G5B5:
        return PixelFormatX1R5G5B5;
    case FmtA8:
    case FmtL8:
        return PixelFormatA8;
    default:
        KivAssert(false);
    }
    return nullptr;
}

// Right and Bottom are exclusive: 0, 0, 64, 64 fits a 64 by 64 surface, and a Right of 65 does
// not.
bool LockRectFits(const TRect& rect, TPoint surfaceSize)
{
    return rect.Left >= 0 && rect.Top >= 0 && rect.Left < rect.Right && rect.Top < rect.Bottom &&
           rect.Right <= surfaceSize.X && rect.Bottom <= surfaceSize.Y;
}

// Stride grows as each part is added and serves as the next part's offset. Normal, diffuse and two
// texture sets give offsets 12, 24 and 28, a stride of 44 and an FVF of 0x252. The order of the
// blocks must stay, because an FVF code carries no offsets and Direct3D assumes this order.
TVertexLayout PlanVertexLayout(uint8_t vertexFlags, int32_t textureSets)
{
    TVertexLayout l;
    l.FVF = FvfXyz;
    l.Stride = 12;
    if (vertexFlags & VertexNormal) {
        l.HasNormal = true;
        l.NormalOffset = l.Stride;
        l.FVF |= FvfNormal;
        l.Stride += 12;
    }
    if (vertexFlags & VertexDiffuse) {
        l.HasDiffuse = true;
        l.DiffuseOffset = l.Stride;
        l.FVF |= FvfDiffuse;
        l.Stride += 4;
    }
    if (vertexFlags & VertexSpecular) {
        l.HasSpecular = true;
        l.SpecularOffset = l.Stride;
        l.FVF |= FvfSpecular;
        l.Stride += 4;
    }
    l.TexOffset = l.Stride;
    // The set count goes into a bit field of the FVF, so a count out of range is dropped rather
    // than shifted into neighbouring bits.
    if (textureSets >= 1 && textureSets <= MaxTextureSets) {
        l.TexSets = textureSets;
        l.FVF += uint32_t(textureSets) << FvfTexCountShift;
        l.Stride += 8 * uint32_t(textureSets);
    }
    return l;
}

// Copies bytes, so dst needs no particular alignment. The size of T3DTexCoord must equal the 8
// bytes per set that PlanVertexLayout reserves, or the sets would overrun the stride.
void PackVertex(const TVertexLayout& layout, const T3DVertex& vertex, uint8_t* dst)
{
    const float position[3] = {vertex.X, vertex.Y, vertex.Z};
    std::memcpy(dst, position, sizeof position);
    if (layout.HasNormal) {
        const float normal[3] = {vertex.NX, vertex.NY, vertex.NZ};
        std::memcpy(dst + layout.NormalOffset, normal, sizeof normal);
    }
    if (layout.HasDiffuse)
        std::memcpy(dst + layout.DiffuseOffset, &vertex.Diffuse, 4);
    if (layout.HasSpecular)
        std::memcpy(dst + layout.SpecularOffset, &vertex.Specular, 4);
    if (layout.TexSets > 0)
        std::memcpy(dst + layout.TexOffset, vertex.Tex, sizeof(T3DTexCoord) * size_t(layout.TexSets));
}

bool VertexRangeFits(uint32_t firstVertex, int32_t firstSource, int32_t count, size_t sourceLength,
                     uint32_t capacity)
{
    // Negative values must go first: converted to 64 bits, a firstSource of -1 plus a count of 1
    // wraps to 0 and would pass the next test.
    if (firstSource < 0 || count < 0)
        return false;
    if (uint64_t(firstSource) + uint64_t(count) > sourceLength)
        return false;
    // Summed in 64 bits, since 0xFFFFFFFF + 1 would wrap to 0 in 32. A count of 0 fits even at
    // firstVertex equal to capacity.
    return uint64_t(firstVertex) + uint64_t(count) <= capacity;
}

uint32_t PrimitiveTypeOf(T3DPrimitiveKind kind)
{
    KivAssert(kind <= PrimitiveTriangleFan);
    return uint32_t(kind) + 1;
}

uint32_t TransformStateOf(T3DTransform transform)
{
    switch (transform) {
    case TransformWorld:
        return TsWorld;
    case TransformView:
        return TsView;
    case TransformProjection:
        return TsProjection;
    default:
        KivAssert(false);
    }
    return 0;
}

// Unlike the neighbouring lookups, an unknown mode does not fail here but wraps.
uint32_t AddressModeCode(T3DAddressMode mode)
{
    switch (mode) {
    case AddressClamp:
        return TAddressClamp;
    case AddressMirror:
        return TAddressMirror;
    default:
        return TAddressWrap;
    }
}

// Copies the bit pattern instead of converting the number: -0.5 gives 0xBF000000, where a cast
// would lose the fraction.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The longest path adds 14 entries, 8 for the sampler and 6 for the stage, within the 16 that
// MaxTextureStates allows.
void PlanTextureStates(uint32_t stage, const TSamplerSettings& texture, uint8_t drawFlags,
                       const TRendererCaps& caps, TStateList<MaxTextureStates>& out)
{
    using K = TStateKind;
    out.Add(K::Sampler, stage, SampAddressU, AddressModeCode(texture.AddressU));
    out.Add(K::Sampler, stage, SampAddressV, AddressModeCode(texture.AddressV));
    uint32_t filter = texture.Filter == FilterLinear ? TexfLinear : TexfPoint;
    out.Add(K::Sampler, stage, SampMinFilter, filter);
    out.Add(K::Sampler, stage, SampMagFilter, filter);
    if (caps.AnisotropyAllowed && texture.Anisotropic && texture.Filter == FilterLinear) {
        out.Add(K::Sampler, stage, SampMaxAnisotropy, caps.MaxAnisotropy);
        out.Add(K::Sampler, stage, SampMipFilter, TexfLinear);
        // Replaces the linear minification filter added above, so this entry must come after it.
        // Magnification stays linear.
        out.Add(K::Sampler, stage, SampMinFilter, TexfAnisotropic);
        if (caps.LodBiasAllowed)
            out.Add(K::Sampler, stage, SampMipMapLodBias, FloatBits(texture.LodBias));
    } else {
        // With no mip filter only the top level is sampled, even if the texture has a chain.
        out.Add(K::Sampler, stage, SampMipFilter, TexfNone);
    }
    if (drawFlags & DrawVertexColors) {
        // Multiplies the texture by the colour so far, which at stage 0 is the vertex's diffuse
        // colour.
        out.Add(K::Stage, stage, TssColorOp, TopModulate);
        out.Add(K::Stage, stage, TssColorArg1, TaTexture);
        out.Add(K::Stage, stage, TssColorArg2, TaCurrent);
    } else {
        out.Add(K::Stage, stage, TssColorOp, TopSelectArg1);
        out.Add(K::Stage, stage, TssColorArg1, TaTexture);
    }
    if (drawFlags & DrawTextureAlpha) {
        // A plain target is X8R8G8B8 and has no alpha of its own, so the current alpha is taken
        // unchanged; other kinds multiply both.
        out.Add(K::Stage, stage, TssAlphaOp, texture.Kind == TextureKindTarget ? TopSelectArg2 : TopModulate);
        out.Add(K::Stage, stage, TssAlphaArg1, TaTexture);
        out.Add(K::Stage, stage, TssAlphaArg2, TaCurrent);
    } else {
        out.Add(K::Stage, stage, TssAlphaOp, TopSelectArg1);
        out.Add(K::Stage, stage, TssAlphaArg1, TaTexture);
    }
}

// With vertex colours this adds exactly 8 entries, the whole of MaxRenderStates; one more state
// needs a larger bound, or Add fails its check.
void PlanRenderStates(uint8_t drawFlags, T3DBlendMode blendMode, TStateList<MaxRenderStates>& out)
{
    using K = TStateKind;
    out.Add(K::Render, 0, RsLighting, (drawFlags & DrawLighting) ? 1 : 0);
    if (drawFlags & DrawVertexColors) {
        out.Add(K::Render, 0, RsShadeMode, ShadeGouraud);
        out.Add(K::Render, 0, RsFillMode, FillSolid);
    }
    out.Add(K::Render, 0, RsAlphaBlendEnable, 1);
    out.Add(K::Render, 0, RsBlendOp, blendMode == BlendMax ? BlendOpMax : BlendOpAdd);
    // Under BlendOpAdd a source alpha of 0.25 gives a quarter of the new colour plus three
    // quarters of the old.
    out.Add(K::Render, 0, RsSrcBlend, BlendSrcAlpha);
    out.Add(K::Render, 0, RsDestBlend, BlendInvSrcAlpha);
    out.Add(K::Render, 0, RsZEnable, 0);
}

// Shading and fill are set unconditionally here, whereas PlanRenderStates sets them only for
// vertex colours. With this blending the quad's zero alpha leaves the target's colours as they
// were.
void PlanSceneStates(TStateList<MaxRenderStates>& out)
{
    using K = TStateKind;
    out.Add(K::Render, 0, RsLighting, 0);
    out.Add(K::Render, 0, RsShadeMode, ShadeGouraud);
    out.Add(K::Render, 0, RsFillMode, FillSolid);
    out.Add(K::Render, 0, RsAlphaBlendEnable, 1);
    out.Add(K::Render, 0, RsBlendOp, BlendOpAdd);
    out.Add(K::Render, 0, RsSrcBlend, BlendSrcAlpha);
    out.Add(K::Render, 0, RsDestBlend, BlendInvSrcAlpha);
}
