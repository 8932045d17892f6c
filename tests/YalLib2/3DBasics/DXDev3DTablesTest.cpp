/*
 * Checks the pure decision tables behind a Direct3D 9 renderer, with no device or window created.
 * Plain inputs such as flags, capabilities and rectangles go into planning functions, and the
 * returned plans or state lists are compared field by field with literal tables. The cases share
 * no state, so they can run in any order. The vertex tests build on each other's rules: a layout
 * is planned first and PackVertex then writes by it. The state-list tests compare order as well as
 * content, and several tables also fix what happens just outside the valid range, which is either
 * a default or an EAbort.
 */
#include "YalLib2/3DBasics/DXDev3DTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

using namespace D3D9Code;

namespace {

TEST(D3DResultClass, MapsOnlyTheThreeKnownResults)
{
    struct {
        // The codes are written unsigned for readability and cast to a signed number at the call,
        // as failing HRESULTs are negative there.
        uint32_t Result;
        TD3DResultClass Class;
    } const cases[] = {
        {0, 0},
        {0x8876086Cu, 1},  // D3DERR_INVALIDCALL
        {0x88760868u, 2},  // D3DERR_DEVICELOST
        {0x88760869u, 3},  // D3DERR_DEVICENOTRESET is not "lost"
        {0x8007000Eu, 3},  // E_OUTOFMEMORY
        {1, 3},            // S_FALSE: another success code
        {0x0876086Cu, 3},  // D3DOK_NOAUTOGEN
    };
    for (const auto& c : cases)
        EXPECT_EQ(D3DResultClass(int32_t(c.Result)), c.Class) << std::hex << c.Result;
}

TEST(PixelShaderVersion, TokensCompareAsUnsignedNumbers)
{
    // The token is 0xFFFF0000 plus the major version times 256 plus the minor, so 2.0 ends in
    // 0200.
    EXPECT_EQ(D3DPSVersion(2, 0), 0xFFFF0200u);
    EXPECT_EQ(D3DPSVersion(3, 0), 0xFFFF0300u);
    // As signed numbers every token is negative, and 0 (no shaders) would
    // pass any check.
    EXPECT_GT(D3DPSVersion(2, 0), 0u);
    // The major version outweighs the minor: 1.4 is 0xFFFF0104 and stays below 0xFFFF0200.
    EXPECT_LT(D3DPSVersion(1, 4), D3DPSVersion(2, 0));
}

// The table gives Intel adapters level 2 from shader version 3.0 and level 1 for 2.x, while the
// other vendors listed reach level 2 with 2.0. Below 2.0 the level is 0 for all of them.
TEST(QualityLevel, FollowsTheVendorRule)
{
    struct {
        uint32_t Vendor, Version;
        int32_t Level;
    } const cases[] = {
        {VendorIntel, D3DPSVersion(3, 0), 2}, {VendorIntel, D3DPSVersion(2, 0), 1},
        {VendorIntel, D3DPSVersion(2, 1), 1}, {VendorIntel, D3DPSVersion(1, 4), 0},
        {VendorIntel, 0, 0},                  {0x10DE, D3DPSVersion(2, 0), 2},
        {0x1002, D3DPSVersion(3, 0), 2},      {0x10DE, D3DPSVersion(1, 4), 0},
        {0x10DE, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QualityLevelFor(c.Vendor, c.Version), c.Level) << std::hex << c.Vendor << " " << c.Version;
}

TEST(BestAdapter, TheStrictlyLargestOverlapWins)
{
    // The monitors share the edge x = 1280. The first rectangle covers 280 x 600 = 168000 pixels
    // of the left one and 520 x 600 = 312000 of the right one. The second covers 480 x 600 against
    // 120 x 600, and the third 100 x 100 on each.
    const std::vector<TRect> twoMonitors = {{0, 0, 1280, 1024}, {1280, 0, 2560, 1024}};
    // Straddling both, more on the second.
    EXPECT_EQ(ChooseBestAdapter({1000, 100, 1800, 700}, twoMonitors), 1);
    // More on the first.
    EXPECT_EQ(ChooseBestAdapter({800, 100, 1400, 700}, twoMonitors), 0);
    // Equal overlaps go to the lower number.
    EXPECT_EQ(ChooseBestAdapter({1180, 0, 1380, 100}, twoMonitors), 0);
    // On no monitor, and with no monitors at all.
    EXPECT_EQ(ChooseBestAdapter({5000, 5000, 5100, 5100}, twoMonitors), 0);
    // The answer is 0 even for an empty list, so the result is not proof that an adapter with that
    // index exists.
    EXPECT_EQ(ChooseBestAdapter({0, 0, 10, 10}, {}), 0);
    // An adapter whose monitor is unknown (an empty rectangle) never wins.
    EXPECT_EQ(ChooseBestAdapter({0, 0, 10, 10}, std::vector<TRect>{{0, 0, 0, 0}, {0, 0, 20, 20}}), 1);
}

TEST(Capabilities, NamesMatchInAnyCase)
{
    // Each field has its own value, so a name that led to the wrong field would show.
    TAdapterCaps caps{D3DPSVersion(3, 0), 4096, 2048, 16, RasterAnisotropy | RasterMipMapLodBias, VendorIntel};
    // The whole name must match: "MaxTex" is only a prefix and "vendorid" has a tail, and both
    // give 0. An unknown name therefore looks the same as a capability whose value is 0.
    struct {
        const char16_t* Name;
        uint32_t Value;
    } const cases[] = {
        {u"PixelShaderVersion", D3DPSVersion(3, 0)},
        {u"pixelshaderversion", D3DPSVersion(3, 0)},
        {u"MaxTexWidth", 4096},
        {u"MAXTEXWIDTH", 4096},
        {u"MaxTexHeight", 2048},
        {u"MaxAnisotropy", 16},
        {u"Raster", RasterAnisotropy | RasterMipMapLodBias},
        {u"Vendor", VendorIntel},
        {u"vendorid", 0},
        {u"MaxTex", 0},
        {u"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapValue(caps, CapIdOfName(c.Name)), c.Value);
}

TEST(PresentParams, WindowedUsesTheClientAreaAndFullScreenTheParams)
{
    // Only the addresses of w and d matter. Two different pointers show which window each field of
    // the plan received.
    int w = 0, d = 0;
    // The size, 640 x 480, differs from the 800 x 600 client area on purpose, so each result shows
    // which of the two it came from.
    TRendererParams params{true, 640, 480, 75, FmtX8R8G8B8, 0};
    TPresentPlan p = PlanPresentParams(params, true, TRect{0, 0, 800, 600}, &w, &d, 0);
    EXPECT_EQ(p.BackBufferWidth, 800u);
    EXPECT_EQ(p.BackBufferHeight, 600u);
    EXPECT_EQ(p.BackBufferFormat, FmtX8R8G8B8);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.SwapEffect, SwapEffectCopy);
    // In windowed mode the device and the swap chain get different windows: the device takes the
    // last pointer, the chain the one before it.
    EXPECT_EQ(p.DeviceWindowForDevice, &d);
    EXPECT_EQ(p.DeviceWindowForChain, &w);
    EXPECT_TRUE(p.Windowed);
    // The refresh rate of 75 in the params is dropped in windowed mode and appears again in the
    // full-screen plan below.
    EXPECT_EQ(p.FullScreenRefreshRate, 0u);
    EXPECT_EQ(p.PresentationInterval, PresentIntervalDefault);
    EXPECT_FALSE(p.EnableAutoDepthStencil);

    // Without a client rectangle the params give the size.
    p = PlanPresentParams(params, false, TRect{}, &w, nullptr, 0);
    EXPECT_EQ(p.BackBufferWidth, 640u);
    EXPECT_EQ(p.BackBufferHeight, 480u);
    // A null device window is handed through and not replaced by the other window.
    EXPECT_EQ(p.DeviceWindowForDevice, nullptr);

    params.Windowed = false;
    // The same client rectangle is passed again, so 640 x 480 in the plan proves that it is
    // ignored in full-screen mode.
    p = PlanPresentParams(params, true, TRect{0, 0, 800, 600}, &w, &d, 0);
    EXPECT_EQ(p.BackBufferWidth, 640u);
    EXPECT_EQ(p.BackBufferHeight, 480u);
    EXPECT_EQ(p.BackBufferCount, 0u);
    EXPECT_EQ(p.SwapEffect, SwapEffectDiscard);
    // Full screen uses one window for both: the device no longer gets &d, although it was passed.
    EXPECT_EQ(p.DeviceWindowForDevice, &w);
    EXPECT_EQ(p.DeviceWindowForChain, &w);
    EXPECT_FALSE(p.Windowed);
    EXPECT_EQ(p.FullScreenRefreshRate, 75u);
    EXPECT_EQ(p.MultiSampleType, MultisampleNone);
}

TEST(PresentParams, TheProbeDeviceIsSmallAndImmediate)
{
    // The format is the only input. An unusual one, R5G6B5, shows that it is passed through and
    // not fixed in the plan.
    TPresentPlan p = PlanProbeParams(FmtR5G6B5);
    EXPECT_EQ(p.BackBufferWidth, 16u);
    EXPECT_EQ(p.BackBufferHeight, 16u);
    EXPECT_EQ(p.BackBufferFormat, FmtR5G6B5);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.SwapEffect, SwapEffectCopy);
    EXPECT_TRUE(p.Windowed);
    EXPECT_EQ(p.PresentationInterval, PresentIntervalImmediate);
}

TEST(TexturePlan, FormatPoolAndLevelsByKind)
{
    struct {
        T3DTextureKind Kind;
        bool Mip, A8, Aniso;
        // The plan reads format, levels, usage, pool. A level count of 0 asks Direct3D for the
        // full mip chain, 1 for the top level alone.
        TTexturePlan Plan;
    } const cases[] = {
        {0, false, false, true, {FmtA8R8G8B8, 1, 0, PoolManaged}},
        {0, true, false, true, {FmtA8R8G8B8, 0, 0, PoolManaged}},
        // Without anisotropic filtering a mip-mapped picture gets one level.
        {0, true, false, false, {FmtA8R8G8B8, 1, 0, PoolManaged}},
        {1, true, false, true, {FmtX8R8G8B8, 1, UsageRenderTarget, PoolDefault}},
        {2, false, false, true, {FmtA8R8G8B8, 1, UsageRenderTarget, PoolDefault}},
        {3, false, false, true, {FmtL8, 1, 0, PoolManaged}},
        {3, false, true, true, {FmtA8, 1, 0, PoolManaged}},
        {4, true, false, true, {FmtR5G6B5, 0, 0, PoolManaged}},
    };
    // The rows show that mip-mapping takes effect for kinds 0 and 4 when anisotropy is also on,
    // that kind 1, a render target, keeps one level even when asked for mips, and that the A8 flag
    // switches kind 3 from L8 to A8.
    for (const auto& c : cases) {
        TTexturePlan p = PlanTexture(c.Kind, c.Mip, c.A8, c.Aniso);
        EXPECT_EQ(p.Format, c.Plan.Format) << int(c.Kind);
        EXPECT_EQ(p.Levels, c.Plan.Levels) << int(c.Kind);
        EXPECT_EQ(p.Usage, c.Plan.Usage) << int(c.Kind);
        EXPECT_EQ(p.Pool, c.Plan.Pool) << int(c.Kind);
    }
    // Kind 5 is the first value past the table and must throw rather than fall back to some
    // format.
    EXPECT_THROW(PlanTexture(5, false, false, false), EAbort);
}

TEST(SurfaceFormats, MapToThePixelFormatObjects)
{
    // The mapping is not reversible: X8R8G8B8 shares an object with A8R8G8B8, A1R5G5B5 with
    // X1R5G5B5, and L8 with A8. Code that needs the exact surface format must keep it separately.
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtA8R8G8B8), FindPixelFormat("A8R8G8B8"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtX8R8G8B8), FindPixelFormat("A8R8G8B8"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtR5G6B5), FindPixelFormat("R5G6B5"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtX1R5G5B5), FindPixelFormat("X1R5G5B5"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtA1R5G5B5), FindPixelFormat("X1R5G5B5"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtA8), FindPixelFormat("A8"));
    EXPECT_EQ(PixelFormatOfSurfaceFormat(FmtL8), FindPixelFormat("A8"));
    // A depth format has no pixel format object, so asking for one throws.
    EXPECT_THROW(PixelFormatOfSurfaceFormat(FmtD16), EAbort);
}

TEST(LockRect, MustBeNonEmptyAndInside)
{
    const TPoint size{64, 32};
    // Right and bottom are exclusive, so the full 64 x 32 rectangle fits and {63, 31, 64, 32} is
    // the last single pixel.
    EXPECT_TRUE(LockRectFits({0, 0, 64, 32}, size));
    EXPECT_TRUE(LockRectFits({63, 31, 64, 32}, size));
    // In order: one past the right edge, one past the bottom, negative left, negative top, no
    // width, no height, and left beyond right.
    for (TRect r : {TRect{0, 0, 65, 32}, TRect{0, 0, 64, 33}, TRect{-1, 0, 10, 10}, TRect{0, -1, 10, 10},
                    TRect{5, 5, 5, 10}, TRect{5, 5, 10, 5}, TRect{10, 5, 5, 10}})
        EXPECT_FALSE(LockRectFits(r, size)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
}

TEST(VertexLayout, FollowsDirect3DsVertexOrder)
{
    struct {
        uint8_t Flags;
        int32_t Sets;
        // The parts follow in a fixed order: position 12 bytes, normal 12, diffuse 4, specular 4,
        // then 8 per texture set. With everything and 8 sets the stride is 12 + 12 + 4 + 4 + 64 =
        // 96. The FVF adds up likewise: 0x800 for 8 sets, 0x80, 0x40, 0x10 and 0x002 make 0x8D2.
        uint32_t FVF, Stride, Normal, Diffuse, Specular, Tex;
    } const cases[] = {
        {0, 0, 0x002, 12, 0, 0, 0, 12},
        {VertexDiffuse, 1, 0x142, 24, 0, 12, 0, 16},
        {VertexDiffuse, 2, 0x242, 32, 0, 12, 0, 16},
        {VertexDiffuse | VertexNormal | VertexSpecular, 8, 0x8D2, 96, 12, 24, 28, 32},
        {VertexSpecular, 0, 0x082, 16, 0, 0, 12, 16},
        // Sets outside 1 to 8 give none.
        {VertexDiffuse, 9, 0x042, 16, 0, 12, 0, 16},
        {VertexDiffuse, -1, 0x042, 16, 0, 12, 0, 16},
    };
    for (const auto& c : cases) {
        TVertexLayout l = PlanVertexLayout(c.Flags, c.Sets);
        EXPECT_EQ(l.FVF, c.FVF) << int(c.Flags) << "/" << c.Sets;
        EXPECT_EQ(l.Stride, c.Stride) << int(c.Flags) << "/" << c.Sets;
        EXPECT_EQ(l.HasNormal, (c.Flags & VertexNormal) != 0);
        EXPECT_EQ(l.HasDiffuse, (c.Flags & VertexDiffuse) != 0);
        EXPECT_EQ(l.HasSpecular, (c.Flags & VertexSpecular) != 0);
        // An offset is compared only when its part is present; the zeros in the table's other rows
        // are just fillers.
        if (l.HasNormal) {
            EXPECT_EQ(l.NormalOffset, c.Normal);
        }
        if (l.HasDiffuse) {
            EXPECT_EQ(l.DiffuseOffset, c.Diffuse);
        }
        if (l.HasSpecular) {
            EXPECT_EQ(l.SpecularOffset, c.Specular);
        }
        // The texture offset is checked even with no sets, where it equals the stride: 12 in the
        // first row.
        EXPECT_EQ(l.TexOffset, c.Tex);
    }
}

TEST(VertexLayout, PackWritesEachPartAtItsOffsetAndNothingElse)
{
    T3DVertex v;
    // Every part gets its own numbers, so a part written at another's offset would be noticed.
    v.X = 1;
    v.Y = 2;
    v.Z = 3;
    v.NX = 4;
    v.NY = 5;
    v.NZ = 6;
    v.Diffuse = 0x11223344;
    v.Specular = 0x55667788;
    for (int i = 0; i < MaxTextureSets; ++i)
        v.Tex[i] = {10.0f + i, 20.0f + i};

    TVertexLayout all = PlanVertexLayout(VertexDiffuse | VertexNormal | VertexSpecular, 3);
    // The stride is 12 + 12 + 4 + 4 + 3 x 8 = 56. Four extra bytes filled with 0xEE behind it
    // reveal a write past the vertex.
    std::vector<uint8_t> buf(all.Stride + 4, 0xEE);
    PackVertex(all, v, buf.data());
    float f[3];
    // memcpy reads the floats out of the byte buffer without breaking the alignment or aliasing
    // rules.
    std::memcpy(f, buf.data(), 12);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2], 3);
    std::memcpy(f, buf.data() + all.NormalOffset, 12);
    EXPECT_EQ(f[1], 5);
    uint32_t c;
    std::memcpy(&c, buf.data() + all.DiffuseOffset, 4);
    EXPECT_EQ(c, 0x11223344u);
    std::memcpy(&c, buf.data() + all.SpecularOffset, 4);
    EXPECT_EQ(c, 0x55667788u);
    float tex[6];
    std::memcpy(tex, buf.data() + all.TexOffset, 24);
    EXPECT_EQ(tex[0], 10);
    // Index 5 is the second coordinate of the third set, 20 + 2 = 22.
    EXPECT_EQ(tex[5], 22);
    for (size_t i = all.Stride; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " past the vertex";

    // The player's layout: position, colour, one set.
    TVertexLayout player = PlanVertexLayout(VertexDiffuse, 1);
    // The same vertex is packed with fewer parts: its normal and specular values are set but must
    // be left out, which brings the stride to 12 + 4 + 8 = 24.
    std::vector<uint8_t> small(player.Stride + 4, 0xEE);
    PackVertex(player, v, small.data());
    // The offsets 12 and 16 are written as numbers here, so the layout is tested against fixed
    // positions and not against its own plan.
    std::memcpy(&c, small.data() + 12, 4);
    EXPECT_EQ(c, 0x11223344u);
    std::memcpy(tex, small.data() + 16, 8);
    EXPECT_EQ(tex[0], 10);
    EXPECT_EQ(tex[1], 20);
    // Byte 24 is the first one behind the vertex. It would be overwritten if the second or third
    // texture set were packed too.
    EXPECT_EQ(small[24], 0xEE);
}

TEST(VertexRange, IsCheckedAgainstSourceAndCapacity)
{
    EXPECT_TRUE(VertexRangeFits(0, 0, 10, 10, 10));
    // The arguments are the start in the buffer, the first source vertex, the count, the source
    // size and the capacity. Here both limits are met exactly: 2 + 4 = 6 and 6 + 4 = 10.
    EXPECT_TRUE(VertexRangeFits(6, 2, 4, 6, 10));
    // An empty range is accepted even when it starts right at the end of the buffer.
    EXPECT_TRUE(VertexRangeFits(10, 0, 0, 0, 10));
    EXPECT_FALSE(VertexRangeFits(7, 0, 4, 10, 10));   // past the buffer
    EXPECT_FALSE(VertexRangeFits(0, 7, 4, 10, 10));   // past the source
    EXPECT_FALSE(VertexRangeFits(0, -1, 4, 10, 10));
    EXPECT_FALSE(VertexRangeFits(0, 0, -1, 10, 10));
    // In 32 bits 0xFFFFFFFF + 2 would wrap to 1 and seem to fit a capacity of 10.
    EXPECT_FALSE(VertexRangeFits(0xFFFFFFFFu, 0, 2, 10, 10));  // no wrap-around
    // The capacity is large enough here, so the source check must refuse. Its sum, 0x7FFFFFFF +
    // 0x7FFFFFFF, does not fit a signed 32-bit number.
    EXPECT_FALSE(VertexRangeFits(0, 0x7FFFFFFF, 0x7FFFFFFF, 10, 0xFFFFFFFFu));
}

TEST(DrawTables, PrimitivesTransformsAndAddressModes)
{
    // Kinds count from 0 and Direct3D's primitive types from 1, so the six kinds map to 1 to 6.
    // Kind 6 is the first that throws.
    for (T3DPrimitiveKind k = 0; k <= PrimitiveTriangleFan; ++k)
        EXPECT_EQ(PrimitiveTypeOf(k), uint32_t(k) + 1);
    EXPECT_THROW(PrimitiveTypeOf(6), EAbort);
    // The numbers are Direct3D's own transform codes. The world matrix lies apart at 256, so the
    // code cannot be computed from the kind by adding a constant.
    EXPECT_EQ(TransformStateOf(TransformWorld), 256u);
    EXPECT_EQ(TransformStateOf(TransformView), 2u);
    EXPECT_EQ(TransformStateOf(TransformProjection), 3u);
    EXPECT_THROW(TransformStateOf(3), EAbort);
    EXPECT_EQ(AddressModeCode(AddressWrap), TAddressWrap);
    EXPECT_EQ(AddressModeCode(AddressClamp), TAddressClamp);
    EXPECT_EQ(AddressModeCode(AddressMirror), TAddressMirror);
}

using K = TStateKind;

std::vector<TDeviceState> TextureStates(uint32_t stage, const TSamplerSettings& t, uint8_t flags,
                                        const TRendererCaps& caps)
{
    TStateList<MaxTextureStates> list;
    PlanTextureStates(stage, t, flags, caps, list);
    // The list is local to this function, so its view is copied into a vector before it goes away.
    return {list.View().begin(), list.View().end()};
}

TEST(DrawStates, ColourAndAlphaOperationsFollowTheFlags)
{
    // The three values are anisotropic filtering, LOD bias support and the highest anisotropy, as
    // the sampler test below shows by varying them.
    const TRendererCaps caps{true, true, 4};
    TSamplerSettings picture;  // kind 0, wrap, point
    struct {
        uint8_t Flags;
        T3DTextureKind Kind;
        // The expected operations come in the order the plan writes them: the colour operation and
        // its arguments, then alpha. The second argument appears only where the operation uses it.
        // With DrawTextureAlpha, kind 2 multiplies both alphas, while kind 1, planned above as
        // X8R8G8B8, selects the second argument.
        std::vector<TDeviceState> Ops;
    } const cases[] = {
        {DrawTextured, 0,
         {{K::Stage, 0, TssColorOp, TopSelectArg1}, {K::Stage, 0, TssColorArg1, TaTexture},
          {K::Stage, 0, TssAlphaOp, TopSelectArg1}, {K::Stage, 0, TssAlphaArg1, TaTexture}}},
        {DrawTextured | DrawVertexColors, 0,
         {{K::Stage, 0, TssColorOp, TopModulate}, {K::Stage, 0, TssColorArg1, TaTexture},
          {K::Stage, 0, TssColorArg2, TaCurrent}, {K::Stage, 0, TssAlphaOp, TopSelectArg1},
          {K::Stage, 0, TssAlphaArg1, TaTexture}}},
        {DrawTextured | DrawTextureAlpha, 2,
         {{K::Stage, 0, TssColorOp, TopSelectArg1}, {K::Stage, 0, TssColorArg1, TaTexture},
          {K::Stage, 0, TssAlphaOp, TopModulate}, {K::Stage, 0, TssAlphaArg1, TaTexture},
          {K::Stage, 0, TssAlphaArg2, TaCurrent}}},
        // A texture without alpha takes the vertex alpha alone.
        {DrawTextured | DrawTextureAlpha, 1,
         {{K::Stage, 0, TssColorOp, TopSelectArg1}, {K::Stage, 0, TssColorArg1, TaTexture},
          {K::Stage, 0, TssAlphaOp, TopSelectArg2}, {K::Stage, 0, TssAlphaArg1, TaTexture},
          {K::Stage, 0, TssAlphaArg2, TaCurrent}}},
    };
    for (const auto& c : cases) {
        TSamplerSettings t = picture;
        t.Kind = c.Kind;
        std::vector<TDeviceState> all = TextureStates(0, t, c.Flags, caps);
        std::vector<TDeviceState> ops;
        // Sampler states come out of the same plan and are dropped here; the next test looks at
        // them alone.
        for (const TDeviceState& s : all)
            if (s.Kind == K::Stage)
                ops.push_back(s);
        EXPECT_EQ(ops, c.Ops) << "flags " << int(c.Flags) << " kind " << int(c.Kind);
    }
}

TEST(DrawStates, SamplerStatesFollowTheTextureAndTheRenderer)
{
    TSamplerSettings t;
    t.AddressU = AddressClamp;
    t.AddressV = AddressMirror;
    t.Filter = FilterLinear;
    t.Anisotropic = true;
    // As a single, -0.5 has the sign bit set, exponent 126 and an empty fraction, which makes
    // 0xBF000000, the value expected below. A numeric conversion to an integer would lose it.
    t.LodBias = -0.5f;
    auto samplers = [](const std::vector<TDeviceState>& all) {
        std::vector<TDeviceState> out;
        for (const TDeviceState& s : all)
            if (s.Kind == K::Sampler)
                out.push_back(s);
        return out;
    };
    // Anisotropic with LOD bias: the bias goes in as the single's bits.
    EXPECT_EQ(samplers(TextureStates(2, t, DrawTextured, TRendererCaps{true, true, 4})),
              (std::vector<TDeviceState>{{K::Sampler, 2, SampAddressU, TAddressClamp},
                                         {K::Sampler, 2, SampAddressV, TAddressMirror},
                                         {K::Sampler, 2, SampMinFilter, TexfLinear},
                                         {K::Sampler, 2, SampMagFilter, TexfLinear},
                                         {K::Sampler, 2, SampMaxAnisotropy, 4},
                                         {K::Sampler, 2, SampMipFilter, TexfLinear},
                                         {K::Sampler, 2, SampMinFilter, TexfAnisotropic},
                                         {K::Sampler, 2, SampMipMapLodBias, 0xBF000000u}}));
    // Without LOD bias support the bias is left out.
    auto noBias = samplers(TextureStates(0, t, DrawTextured, TRendererCaps{true, false, 2}));
    // One state fewer than the eight above, since the LOD bias is gone. The filter states stay, so
    // the missing support does not turn anisotropy off.
    ASSERT_EQ(noBias.size(), 7u);
    // The value follows the renderer's limit, 2 here and 4 above, and not a constant.
    EXPECT_EQ(noBias[4], (TDeviceState{K::Sampler, 0, SampMaxAnisotropy, 2}));
    // Without anisotropy, or with point sampling, no mip filter.
    std::vector<TDeviceState> plain = {{K::Sampler, 0, SampAddressU, TAddressClamp},
                                       {K::Sampler, 0, SampAddressV, TAddressMirror},
                                       {K::Sampler, 0, SampMinFilter, TexfLinear},
                                       {K::Sampler, 0, SampMagFilter, TexfLinear},
                                       {K::Sampler, 0, SampMipFilter, TexfNone}};
    // Here the renderer lacks anisotropy, and in the next check the texture does not ask for it.
    // Both must give the same list, so the two conditions are needed together.
    EXPECT_EQ(samplers(TextureStates(0, t, DrawTextured, TRendererCaps{false, true, 4})), plain);
    t.Anisotropic = false;
    EXPECT_EQ(samplers(TextureStates(0, t, DrawTextured, TRendererCaps{true, true, 4})), plain);
    t.Anisotropic = true;
    // Anisotropy is on again in both the texture and the renderer, so point filtering alone has to
    // suppress it.
    t.Filter = FilterPoint;
    t.AddressU = AddressWrap;
    auto point = samplers(TextureStates(0, t, DrawTextured, TRendererCaps{true, true, 4}));
    ASSERT_EQ(point.size(), 5u);
    EXPECT_EQ(point[0].Value, TAddressWrap);
    EXPECT_EQ(point[2].Value, TexfPoint);
    EXPECT_EQ(point[4], (TDeviceState{K::Sampler, 0, SampMipFilter, TexfNone}));
}

TEST(DrawStates, RenderStatesFollowTheFlagsAndTheBlend)
{
    auto states = [](uint8_t flags, T3DBlendMode blend) {
        // Each call starts with an empty list, so no state carries over from one flag combination
        // to the next.
        TStateList<MaxRenderStates> list;
        PlanRenderStates(flags, blend, list);
        return std::vector<TDeviceState>(list.View().begin(), list.View().end());
    };
    // These five states close the list whatever the flags are; the flags decide what comes before
    // them.
    const std::vector<TDeviceState> tail = {{K::Render, 0, RsAlphaBlendEnable, 1},
                                            {K::Render, 0, RsBlendOp, BlendOpAdd},
                                            {K::Render, 0, RsSrcBlend, BlendSrcAlpha},
                                            {K::Render, 0, RsDestBlend, BlendInvSrcAlpha},
                                            {K::Render, 0, RsZEnable, 0}};
    // Without vertex colours, neither shade mode nor fill mode is written, so the device keeps
    // whatever it had for these two.
    std::vector<TDeviceState> plain = {{K::Render, 0, RsLighting, 0}};
    plain.insert(plain.end(), tail.begin(), tail.end());
    EXPECT_EQ(states(DrawTextured, BlendAdd), plain);

    std::vector<TDeviceState> colours = {{K::Render, 0, RsLighting, 1},
                                         {K::Render, 0, RsShadeMode, ShadeGouraud},
                                         {K::Render, 0, RsFillMode, FillSolid}};
    colours.insert(colours.end(), tail.begin(), tail.end());
    // Three states now precede the tail, so index 4 is the tail's second entry, the blend
    // operation. The blend factors do not change with it.
    colours[4].Value = BlendOpMax;
    EXPECT_EQ(states(DrawLighting | DrawVertexColors, BlendMax), colours);

    // BeginScene's quad: unlit, Gouraud, solid, alpha-blended.
    TStateList<MaxRenderStates> scene;
    // The scene list has no RsZEnable entry, unlike the tail above, so a caller cannot rely on it
    // to turn the depth test off.
    PlanSceneStates(scene);
    EXPECT_EQ(std::vector<TDeviceState>(scene.View().begin(), scene.View().end()),
              (std::vector<TDeviceState>{{K::Render, 0, RsLighting, 0},
                                         {K::Render, 0, RsShadeMode, ShadeGouraud},
                                         {K::Render, 0, RsFillMode, FillSolid},
                                         {K::Render, 0, RsAlphaBlendEnable, 1},
                                         {K::Render, 0, RsBlendOp, BlendOpAdd},
                                         {K::Render, 0, RsSrcBlend, BlendSrcAlpha},
                                         {K::Render, 0, RsDestBlend, BlendInvSrcAlpha}}));
    // The quad itself: four transparent black vertices near the centre.
    EXPECT_EQ(QuadBytes, 64u);
    // With four vertices in 64 bytes, each takes 16: three coordinates and a colour. A colour of 0
    // also has alpha 0, so under the blend states above the quad leaves the picture unchanged.
    for (const TQuadVertex& v : QuadVertices) {
        EXPECT_EQ(v.Color, 0u);
        EXPECT_LE(v.X, 0.0f);
        EXPECT_GE(v.X, -0.05f);
    }
}

}  // namespace
