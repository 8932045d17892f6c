/*
 * Implements the abstract 3D layer on Direct3D 9. The engine makes renderers for a window's draw
 * device; the Direct3D device itself sits in a TDevStore kept among that draw device's stores, and
 * the renderers, textures and vertex lists made from it link back to the store. Freeing the store
 * cuts those links, after which an operation that needs the device records class 2 instead of
 * calling it. D3DLock guards the links, so a renderer takes it before it reads Store() and holds
 * it through the device calls that follow. A frame runs BeginScene, Draw, EndScene and then
 * Present.
 */
#include "YalLib2/3DBasics/Win32/DXDev3D.h"

#include <cstring>

#include "KivLib/Win32/winDumbWindow.h"
#include "KivLib/Win32/winScreen.h"
#include "KivLib/Win32/winSession.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuSysInfo.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/3DBasics/PixelShaderCode.h"

// The table's codes are Direct3D's own.
static_assert(D3D9Code::FmtA8R8G8B8 == D3DFMT_A8R8G8B8 && D3D9Code::FmtX8R8G8B8 == D3DFMT_X8R8G8B8);
static_assert(D3D9Code::FmtR5G6B5 == D3DFMT_R5G6B5 && D3D9Code::FmtX1R5G5B5 == D3DFMT_X1R5G5B5);
static_assert(D3D9Code::FmtA1R5G5B5 == D3DFMT_A1R5G5B5 && D3D9Code::FmtA8 == D3DFMT_A8);
static_assert(D3D9Code::FmtL8 == D3DFMT_L8 && D3D9Code::FmtD24X8 == D3DFMT_D24X8 && D3D9Code::FmtD16 == D3DFMT_D16);
// The multithreaded flag matters because some calls, such as Present and the surface and vertex
// buffer locks, run without D3DLock. The FPU flag keeps Direct3D from lowering the floating-point
// precision of the calling thread.
static_assert(D3D9Code::BehaviorFlags == (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED |
                                          D3DCREATE_FPU_PRESERVE));
static_assert(D3D9Code::SwapEffectCopy == D3DSWAPEFFECT_COPY && D3D9Code::SwapEffectDiscard == D3DSWAPEFFECT_DISCARD);
static_assert(D3D9Code::PresentIntervalImmediate == D3DPRESENT_INTERVAL_IMMEDIATE);
static_assert(D3D9Code::UsageRenderTarget == D3DUSAGE_RENDERTARGET && D3D9Code::UsageDepthStencil == D3DUSAGE_DEPTHSTENCIL);
static_assert(D3D9Code::ResourceSurface == D3DRTYPE_SURFACE && D3D9Code::ResourceTexture == D3DRTYPE_TEXTURE);
static_assert(D3D9Code::PoolManaged == D3DPOOL_MANAGED && D3D9Code::PoolSystemMem == D3DPOOL_SYSTEMMEM);
static_assert(D3D9Code::FvfXyz == D3DFVF_XYZ && D3D9Code::FvfNormal == D3DFVF_NORMAL);
static_assert(D3D9Code::FvfDiffuse == D3DFVF_DIFFUSE && D3D9Code::FvfSpecular == D3DFVF_SPECULAR);
static_assert(D3D9Code::FvfTexCountShift == D3DFVF_TEXCOUNT_SHIFT);
// Checking both ends pins the whole range: the layer's kinds 0 to 5 run in the same order as
// Direct3D's 1 to 6, from point list to triangle fan.
static_assert(D3D9Code::PrimitiveTriangleStrip == D3DPT_TRIANGLESTRIP && D3DPT_POINTLIST == 1 && D3DPT_TRIANGLEFAN == 6);
static_assert(D3D9Code::RsZEnable == D3DRS_ZENABLE && D3D9Code::RsFillMode == D3DRS_FILLMODE);
static_assert(D3D9Code::RsShadeMode == D3DRS_SHADEMODE && D3D9Code::RsSrcBlend == D3DRS_SRCBLEND);
static_assert(D3D9Code::RsDestBlend == D3DRS_DESTBLEND && D3D9Code::RsCullMode == D3DRS_CULLMODE);
static_assert(D3D9Code::RsAlphaBlendEnable == D3DRS_ALPHABLENDENABLE && D3D9Code::RsLighting == D3DRS_LIGHTING);
static_assert(D3D9Code::RsBlendOp == D3DRS_BLENDOP && D3D9Code::ShadeGouraud == D3DSHADE_GOURAUD);
static_assert(D3D9Code::FillSolid == D3DFILL_SOLID && D3D9Code::BlendSrcAlpha == D3DBLEND_SRCALPHA);
static_assert(D3D9Code::BlendInvSrcAlpha == D3DBLEND_INVSRCALPHA && D3D9Code::BlendOpAdd == D3DBLENDOP_ADD);
static_assert(D3D9Code::BlendOpMax == D3DBLENDOP_MAX && D3D9Code::CullNone == D3DCULL_NONE && D3D9Code::CullCcw == D3DCULL_CCW);
static_assert(D3D9Code::TssColorOp == D3DTSS_COLOROP && D3D9Code::TssColorArg1 == D3DTSS_COLORARG1);
static_assert(D3D9Code::TssColorArg2 == D3DTSS_COLORARG2 && D3D9Code::TssAlphaOp == D3DTSS_ALPHAOP);
static_assert(D3D9Code::TssAlphaArg1 == D3DTSS_ALPHAARG1 && D3D9Code::TssAlphaArg2 == D3DTSS_ALPHAARG2);
static_assert(D3D9Code::TopSelectArg1 == D3DTOP_SELECTARG1 && D3D9Code::TopSelectArg2 == D3DTOP_SELECTARG2);
static_assert(D3D9Code::TopModulate == D3DTOP_MODULATE && D3D9Code::TaCurrent == D3DTA_CURRENT);
static_assert(D3D9Code::TaTexture == D3DTA_TEXTURE && D3D9Code::SampAddressU == D3DSAMP_ADDRESSU);
static_assert(D3D9Code::SampAddressV == D3DSAMP_ADDRESSV && D3D9Code::SampMagFilter == D3DSAMP_MAGFILTER);
static_assert(D3D9Code::SampMinFilter == D3DSAMP_MINFILTER && D3D9Code::SampMipFilter == D3DSAMP_MIPFILTER);
static_assert(D3D9Code::SampMipMapLodBias == D3DSAMP_MIPMAPLODBIAS && D3D9Code::SampMaxAnisotropy == D3DSAMP_MAXANISOTROPY);
static_assert(D3D9Code::TAddressWrap == D3DTADDRESS_WRAP && D3D9Code::TAddressMirror == D3DTADDRESS_MIRROR);
static_assert(D3D9Code::TAddressClamp == D3DTADDRESS_CLAMP && D3D9Code::TexfNone == D3DTEXF_NONE);
static_assert(D3D9Code::TexfPoint == D3DTEXF_POINT && D3D9Code::TexfLinear == D3DTEXF_LINEAR);
static_assert(D3D9Code::TexfAnisotropic == D3DTEXF_ANISOTROPIC);
// Direct3D numbers the world matrices from 256 on; 256 is world matrix 0, the one that D3DTS_WORLD
// stands for.
static_assert(D3D9Code::TsView == D3DTS_VIEW && D3D9Code::TsProjection == D3DTS_PROJECTION && D3D9Code::TsWorld == 256);
static_assert(D3D9Code::ClearTarget == D3DCLEAR_TARGET && D3D9Code::ClearZBuffer == D3DCLEAR_ZBUFFER);
static_assert(D3D9Code::LockReadOnly == D3DLOCK_READONLY && D3D9Code::LockNoSysLock == D3DLOCK_NOSYSLOCK);
static_assert(D3D9Code::LockNoDirtyUpdate == D3DLOCK_NO_DIRTY_UPDATE);
static_assert(D3D9Code::RasterMipMapLodBias == D3DPRASTERCAPS_MIPMAPLODBIAS);
static_assert(D3D9Code::RasterAnisotropy == D3DPRASTERCAPS_ANISOTROPY);

// One lock for all devices of the process. It exists between InitDXDev3D and DoneDXDev3D. Where
// FCapsLock is needed too, as in CreateRenderer, D3DLock is taken first; code holding FCapsLock
// must not ask for this one.
TSafeCriticalSection* D3DLock = nullptr;

namespace {

// The window of the probe device, shared by every engine; made on first
// need on the main thread.
TDumbWindow* ProbeWindow = nullptr;

TD3DResultClass ClassOf(HRESULT result)
{
    return D3DResultClass(int32_t(result));
}

RECT ToRECT(const TRect& r)
{
    return RECT{r.Left, r.Top, r.Right, r.Bottom};
}

// The window is a separate argument because one plan names two of them: one for creating the
// device and one for creating an additional swap chain. CreateRenderer may therefore convert the
// same plan twice with different windows.
D3DPRESENT_PARAMETERS ToPresentParameters(const TPresentPlan& plan, TWindowHandle deviceWindow)
{
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = plan.BackBufferWidth;
    p.BackBufferHeight = plan.BackBufferHeight;
    p.BackBufferFormat = D3DFORMAT(plan.BackBufferFormat);
    p.BackBufferCount = plan.BackBufferCount;
    p.MultiSampleType = D3DMULTISAMPLE_TYPE(plan.MultiSampleType);
    p.MultiSampleQuality = plan.MultiSampleQuality;
    p.SwapEffect = D3DSWAPEFFECT(plan.SwapEffect);
    p.hDeviceWindow = static_cast<HWND>(deviceWindow);
    p.Windowed = plan.Windowed ? TRUE : FALSE;
    p.EnableAutoDepthStencil = plan.EnableAutoDepthStencil ? TRUE : FALSE;
    p.Flags = plan.Flags;
    p.FullScreen_RefreshRateInHz = plan.FullScreenRefreshRate;
    p.PresentationInterval = plan.PresentationInterval;
    return p;
}

void InitDXDev3D()
{
    Create3DEngineProc = Create3DEngine9;
    D3DLock = New<TSafeCriticalSection>();
}

void DoneDXDev3D()
{
    // The factory pointer goes first, so that no new engine is asked for through it while the lock
    // and the probe window are taken down.
    Create3DEngineProc = nullptr;
    FreeAndNil(D3DLock);
    try {
        FreeAndNil(ProbeWindow);
    } catch (...) {
        // The window may be gone with its thread; nothing is left to do.
    }
}

TUnitRegistration Unit(TUnitOrder::DXDev3D, "DXDev3D", InitDXDev3D, DoneDXDev3D);

// A plain system-memory surface of a render target's size and format.
// Under D3DLock, with the store alive.
HRESULT MakeSystemMemorySurface(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9** copy)
{
    *copy = nullptr;
    // GetRenderTargetData demands a destination in system memory with exactly the source's size
    // and format, so all three values come from the source's own description.
    D3DSURFACE_DESC desc = {};
    HRESULT hr = source->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    return device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, copy,
                                               nullptr);
}

// The system-memory copy of a render target: a new plain surface filled
// with GetRenderTargetData. Under D3DLock, with the store alive.
HRESULT CopyToSystemMemory(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9** copy)
{
    // The local reference releases the new surface on the early returns; Detach hands it to the
    // caller only after the pixels have arrived. On failure the caller's pointer therefore stays
    // nil.
    TD3DRef<IDirect3DSurface9> s;
    HRESULT hr = MakeSystemMemorySurface(device, source, s.Out());
    if (FAILED(hr))
        return hr;
    // This call waits until the graphics processor has finished drawing to the source, so it is
    // slow and holds up other users of D3DLock meanwhile.
    hr = device->GetRenderTargetData(source, s.Get());
    if (FAILED(hr))
        return hr;
    *copy = s.Detach();
    return D3D_OK;
}

}  // namespace

// Takes a texture or vertex list off its store's list, which the caller selects by passing the
// accessor. The link is read under the lock because TDevStore::Dispose clears it under the same
// lock: either the object removes itself first, or it finds nil here and leaves the freed list
// alone.
void TD3DStoreLink::LeaveStore(TCommonObject* self, TList* (TDevStore::*list)() const)
{
    TScopedLock lock(D3DLock);
    if (TDevStore* store = Store()) {
        (store->*list)()->Remove(self);
        SetStore(nullptr);
    }
}

// ---- engine -----------------------------------------------------------------------------

T3DEngine* Create3DEngine9()
{
    // No exception leaves the factory: a missing Direct3D and a failed constructor both come out
    // as nil, which is what callers of Create3DEngineProc have to test for.
    try {
        IDirect3D9* d3d = CreateDirect3D9(D3D9Code::SdkVersion);
        if (!d3d)
            return nullptr;
        return New<T3DEngine9>(d3d);
    } catch (...) {
        return nullptr;
    }
}

// Records the class of the display mode query. On systems older than Windows XP it also makes a
// small probe device, whose later Reset tells CanInit whether a device can be had; on newer
// systems FProbe stays nil and CanInit asks the session state instead.
T3DEngine9::T3DEngine9(IDirect3D9* direct3D) : FDirect3D(direct3D)
{
    KivAssert(FDirect3D);
    FCapsLock = New<TCriticalSection>();
    D3DDISPLAYMODE mode = {};
    Record(ClassOf(FDirect3D->GetAdapterDisplayMode(0, &mode)));
    if (GetOSKind() < osWinXP) {
        if (!ProbeWindow)
            ProbeWindow = New<TDumbWindow>();
        ProbeWindow->SetBounds(TRect{0, 0, ProbeWindowSize, ProbeWindowSize});
        if (HWND wnd = ProbeWindow->Handle()) {
            FProbeParams = ToPresentParameters(PlanProbeParams(mode.Format), nullptr);
            // CreateDevice may write the values it chose back into the structure, so it gets a
            // copy and FProbeParams keeps the requested ones for later resets.
            D3DPRESENT_PARAMETERS p = FProbeParams;
            Record(ClassOf(FDirect3D->CreateDevice(0, D3DDEVTYPE_HAL, wnd, D3D9Code::BehaviorFlags, &p,
                                                   FProbe.Out())));
        }
    }
    FCaps = New<TList>();
}

// The probe device is released before the Direct3D object that made it. The probe window stays,
// since other engines may share it; DoneDXDev3D frees it.
void T3DEngine9::Dispose()
{
    if (FCaps) {
        FCaps->FreeItems();
        FreeAndNil(FCaps);
    }
    FreeAndNil(FCapsLock);
    FProbe.Reset();
    FDirect3D.Reset();
    T3DEngine::Dispose();
}

// Answers from a cache with one entry per adapter, filled on the first query. The lock is held
// across the device queries too, so two threads asking for a new adapter at once can't add it
// twice. A cache hit makes no device call and leaves the last result as it was.
bool T3DEngine9::CapsOf(int32_t adapter, TAdapterCaps& caps)
{
    TScopedLock lock(FCapsLock);
    TCapsWrapper* found = nullptr;
    for (int32_t i = 0; i < FCaps->Count() && !found; ++i) {
        auto* w = static_cast<TCapsWrapper*>(FCaps->Get(i));
        if (w->Adapter == UINT(adapter))
            found = w;
    }
    if (!found) {
        // The wrapper joins the cache only when both queries succeeded. After a failure it is
        // freed here, so a later call for the same adapter asks Direct3D again instead of meeting
        // a half-filled entry.
        TOwned<TCapsWrapper> w = MakeOwned<TCapsWrapper>();
        w->Adapter = UINT(adapter);
        HRESULT hr = FDirect3D->GetDeviceCaps(UINT(adapter), D3DDEVTYPE_HAL, &w->Caps);
        if (SUCCEEDED(hr))
            hr = FDirect3D->GetAdapterIdentifier(UINT(adapter), 0, &w->Identifier);
        Record(ClassOf(hr));
        if (FAILED(hr))
            return false;
        found = w.get();
        FCaps->Add(w.release());
    }
    caps.PixelShaderVersion = found->Caps.PixelShaderVersion;
    caps.MaxTextureWidth = found->Caps.MaxTextureWidth;
    caps.MaxTextureHeight = found->Caps.MaxTextureHeight;
    caps.MaxAnisotropy = found->Caps.MaxAnisotropy;
    caps.RasterCaps = found->Caps.RasterCaps;
    caps.VendorId = found->Identifier.VendorId;
    return true;
}

int32_t T3DEngine9::CachedAdapters()
{
    TScopedLock lock(FCapsLock);
    return FCaps->Count();
}

uint32_t T3DEngine9::GetCap(std::u16string_view name, int32_t adapter)
{
    KivAssert(FDirect3D);
    TAdapterCaps caps;
    if (!CapsOf(adapter, caps))
        return 0;
    return CapValue(caps, CapIdOfName(name));
}

TRect T3DEngine9::GetAdapterRect(int32_t adapter)
{
    TRect r;
    GetMonitorRectOf(FDirect3D->GetAdapterMonitor(UINT(adapter)), r);
    return r;
}

// Entry i of the list is the monitor rectangle of adapter i, so the position chosen from it serves
// directly as the adapter number. The rectangles are read anew on each call and follow changes of
// the desktop layout.
int32_t T3DEngine9::GetBestAdapter(const TRect& screenRect)
{
    KivAssert(FDirect3D);
    UINT count = FDirect3D->GetAdapterCount();
    std::vector<TRect> rects;
    rects.reserve(count);
    for (UINT i = 0; i < count; ++i)
        rects.push_back(GetAdapterRect(int32_t(i)));
    return ChooseBestAdapter(screenRect, rects);
}

bool T3DEngine9::GetDisplayMode(TDisplayMode& mode, int32_t adapter)
{
    KivAssert(FDirect3D);
    D3DDISPLAYMODE m = {};
    HRESULT hr = FDirect3D->GetAdapterDisplayMode(UINT(adapter), &m);
    // Assigned on failure too: the local record starts zeroed, so the caller gets no leftovers
    // from an earlier call in mode. The returned Boolean tells whether the values count.
    mode = {m.Width, m.Height, m.RefreshRate, uint32_t(m.Format)};
    return Record(ClassOf(hr));
}

// GetCap gives 0 for a value it can't read, so with an unreadable adapter the choice is made from
// vendor 0 and shader version 0.
int32_t T3DEngine9::GetQualityLevel(int32_t adapter)
{
    return QualityLevelFor(GetCap(u"Vendor", adapter), GetCap(u"PixelShaderVersion", adapter));
}

bool T3DEngine9::CanInit()
{
    if (FProbe) {
        // Reset may change the structure it is given, so it works on a copy, and repeated calls
        // start from the same request.
        D3DPRESENT_PARAMETERS p = FProbeParams;
        return Record(ClassOf(FProbe->Reset(&p)));
    }
    return !IsSessionLocked();
}

// Draw devices and Direct3D devices pair one to one. The first windowed renderer makes the device
// and an additional swap chain; a second one for the same draw device finds the device in the
// store and adds just another chain. A full-screen renderer makes the device and uses its built-in
// chain. New objects stay in local owners until the steps that can fail are done, so a failure
// returns nil with its class recorded in the engine.
T3DRenderer* T3DEngine9::CreateRenderer(TDrawDevice* device, const TRendererParams& params)
{
    KivAssert(FDirect3D);
    auto* sysDevice = dynamic_cast<TSysDevice*>(device);
    KivAssert(sysDevice);
    HWND window = static_cast<HWND>(sysDevice->Window());
    // Declared before the lock, so on an early return the renderer is destroyed after the lock has
    // been released. Its Store() is still nil then, and its Dispose touches no list.
    TOwned<T3DRenderer9> renderer = MakeOwned<T3DRenderer9>();

    RECT client = {};
    // The client size feeds the back-buffer plan. The flag goes along because after a failure the
    // zeroed rectangle would otherwise look like an empty window.
    bool haveClient = GetClientRect(window, &client) != 0;
    TPresentPlan plan = PlanPresentParams(params, haveClient, TRect{client.left, client.top, client.right, client.bottom},
                                          window, sysDevice->DeviceWindow(), FFullScreenBackBufferCount);

    TScopedLock lock(D3DLock);
    int32_t index = 0;
    TDevStore* store = nullptr;
    if (device->Stores()->FindClass(ClassRef<TDevStore>(), index)) {
        store = static_cast<TDevStore*>(device->Stores()->Get(index));
    } else {
        // A new store stays attached even if device creation fails below. Its Device() is then
        // nil, and the next attempt finds this store and tries again.
        store = New<TDevStore>();
        device->Stores()->Add(store);
    }

    // The device made here goes again when the renderer cannot be made.
    TD3DRef<IDirect3DDevice9> newDevice;
    // Nil for a new store and for one whose earlier attempts all failed; otherwise the device that
    // the existing renderers already use.
    IDirect3DDevice9* dev = store->Device();
    auto fail = [&](HRESULT hr) -> T3DRenderer* {
        Record(ClassOf(hr));
        return nullptr;
    };
    HRESULT hr = D3D_OK;
    if (params.Windowed) {
        if (!dev) {
            D3DPRESENT_PARAMETERS p = ToPresentParameters(plan, plan.DeviceWindowForDevice);
            hr = FDirect3D->CreateDevice(UINT(params.Adapter), D3DDEVTYPE_HAL, window, D3D9Code::BehaviorFlags, &p,
                                         newDevice.Out());
            if (FAILED(hr))
                return fail(hr);
            dev = newDevice.Get();
        }
        D3DPRESENT_PARAMETERS p = ToPresentParameters(plan, plan.DeviceWindowForChain);
        hr = dev->CreateAdditionalSwapChain(&p, renderer->FSwapChain.Out());
        if (FAILED(hr))
            return fail(hr);
    } else {
        // An exclusive full-screen device can't be added beside an existing one for the window, so
        // the draw device must have no Direct3D device yet. This also limits it to one full-screen
        // renderer.
        KivAssert(!dev);
        D3DPRESENT_PARAMETERS p = ToPresentParameters(plan, plan.DeviceWindowForDevice);
        hr = FDirect3D->CreateDevice(UINT(params.Adapter), D3DDEVTYPE_HAL, window, D3D9Code::BehaviorFlags, &p,
                                     newDevice.Out());
        if (FAILED(hr))
            return fail(hr);
        dev = newDevice.Get();
        // Chain 0 is the one that Direct3D creates together with the device. In full screen it is
        // the output itself, so no additional chain is made.
        hr = dev->GetSwapChain(0, renderer->FSwapChain.Out());
        if (FAILED(hr))
            return fail(hr);
    }

    // The quad BeginScene draws.
    hr = dev->CreateVertexBuffer(QuadBytes, 0, QuadFVF, D3DPOOL_MANAGED, renderer->FQuad.Out(), nullptr);
    if (FAILED(hr))
        return fail(hr);
    // Managed memory lets Direct3D keep its own copy of the quad, so it is written once here and
    // not again for later frames.
    void* bits = nullptr;
    hr = renderer->FQuad->Lock(0, QuadBytes, &bits, 0);
    if (FAILED(hr))
        return fail(hr);
    if (bits)
        std::memcpy(bits, QuadVertices.data(), QuadBytes);
    hr = renderer->FQuad->Unlock();
    // A lock that succeeds without giving memory counts as an invalid call. The test comes after
    // Unlock so that the buffer isn't left locked.
    if (FAILED(hr) || !bits)
        return fail(FAILED(hr) ? hr : D3DERR_INVALIDCALL);

    T3DSurface* back = nullptr;
    // Fetching the back buffer now proves that the chain is usable and caches it for the render
    // target below. The class is copied to the engine because the caller gets no renderer to ask.
    if (!renderer->GetBackBuffer(back)) {
        Record(renderer->LastResult());
        return nullptr;
    }

    // Everything exists: the renderer joins the store.
    if (newDevice)
        store->FDevice = std::move(newDevice);
    // Joining comes last, so the store's list holds finished renderers only. From SetStore on, the
    // renderer's methods reach the device.
    store->Renderers()->Add(renderer.get());
    renderer->SetStore(store);
    renderer->FFullScreen = !params.Windowed;
    renderer->FBlendMode = BlendAdd;
    // Both fields name the same surface, but FBackBuffer alone owns it. Dispose depends on that
    // when it clears one and frees the other.
    renderer->FRenderTarget = renderer->FBackBuffer;
    uint32_t maxAniso = GetCap(u"MaxAnisotropy", params.Adapter);
    uint32_t raster = GetCap(u"Raster", params.Adapter);
    // Anisotropy is capped at 4: an adapter reporting 16 gets 4, one reporting 2 keeps 2, and an
    // unreadable value stays 0.
    renderer->FCaps.MaxAnisotropy = maxAniso < 4 ? maxAniso : 4;
    renderer->FCaps.AnisotropyAllowed = (raster & D3D9Code::RasterAnisotropy) != 0;
    renderer->FCaps.LodBiasAllowed = (raster & D3D9Code::RasterMipMapLodBias) != 0;

    // The probes only set the renderer's flags: no device has a depth
    // buffer, A8 textures are never used, L8 ones where the adapter has them.
    D3DFORMAT backFormat = D3DFORMAT(plan.BackBufferFormat);
    IDirect3D9* d3d = FDirect3D.Get();
    UINT adapter = UINT(params.Adapter);
    if (FAILED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, backFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                      D3DFMT_D24X8)))
        d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, backFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16);
    d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, backFormat, 0, D3DRTYPE_TEXTURE, D3DFMT_A8);
    renderer->FA8Textures = false;
    renderer->FL8Textures =
        SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, backFormat, 0, D3DRTYPE_TEXTURE, D3DFMT_L8));
    // The capability queries above record their own classes in this engine. Writing 0 last keeps a
    // failed query from making a successful creation look like a failure.
    Record(D3DResultOk);
    return renderer.release();
}

// ---- device store -------------------------------------------------------------------------

TDevStore::TDevStore() : FRenderers(New<TList>()), FTextures(New<TList>()), FVertexLists(New<TList>()) {}

// Works in two phases. Under the lock it cuts the links and collects the textures and vertex
// lists; after releasing it, it calls their OnLost handlers. When a handler runs, its object
// already reports itself lost, and the lists it might have removed itself from are gone.
void TDevStore::Dispose()
{
    std::vector<T3DTexture9*> textures;
    std::vector<T3DVertexList9*> lists;
    {
        TScopedLock lock(D3DLock);
        // Runs from the newest entry to the oldest, which is also the order in which the handlers
        // are called.
        for (int32_t i = FTextures->Count() - 1; i >= 0; --i)
            if (auto* t = dynamic_cast<T3DTexture9*>(FTextures->Get(i))) {
                t->SetStore(nullptr);
                textures.push_back(t);
            }
        for (int32_t i = FVertexLists->Count() - 1; i >= 0; --i)
            if (auto* l = dynamic_cast<T3DVertexList9*>(FVertexLists->Get(i))) {
                l->SetStore(nullptr);
                lists.push_back(l);
            }
        // Renderers are only unlinked: they have no OnLost event, and their owners notice the loss
        // from class 2 on the next call.
        for (int32_t i = 0; i < FRenderers->Count(); ++i)
            if (auto* r = dynamic_cast<T3DRenderer9*>(FRenderers->Get(i)))
                r->SetStore(nullptr);
        FreeAndNil(FTextures);
        FreeAndNil(FVertexLists);
        FreeAndNil(FRenderers);
    }
    // Outside the lock: an owner may free the object, or make new ones on
    // another device, from its handler.
    for (T3DTexture9* t : textures)
        if (t->OnLost)
            t->OnLost(t);
    for (T3DVertexList9* l : lists)
        if (l->OnLost)
            l->OnLost(l);
    // Released after the handlers, so the store's device reference lasts while owners free their
    // objects in them.
    FDevice.Reset();
    TCommonObject::Dispose();
}

// ---- renderer -------------------------------------------------------------------------

void T3DRenderer9::Dispose()
{
    {
        TScopedLock lock(D3DLock);
        if (TDevStore* store = Store()) {
            store->Renderers()->Remove(this);
            // Textures and vertex lists belong to whoever created them and may outlive this
            // renderer. They stay in the store and keep working with the device; just their
            // pointer back to the renderer is cleared, as it would dangle.
            for (int32_t i = 0; i < store->Textures()->Count(); ++i) {
                auto* t = static_cast<T3DTexture9*>(store->Textures()->Get(i));
                if (t->FRenderer == this)
                    t->FRenderer = nullptr;
            }
            for (int32_t i = 0; i < store->VertexLists()->Count(); ++i) {
                auto* l = static_cast<T3DVertexList9*>(store->VertexLists()->Get(i));
                if (l->FRenderer == this)
                    l->FRenderer = nullptr;
            }
            SetStore(nullptr);
        }
        // Released inside the lock, and also when the store has gone before, because these
        // references belong to the renderer and not to the store.
        FShaders.clear();
        FQuad.Reset();
    }
    // FRenderTarget is a borrowed pointer, often to the back buffer freed on the next line, so it
    // is cleared first. The back-buffer surface then goes before the chain it came from.
    FRenderTarget = nullptr;
    FreeAndNil(FBackBuffer);
    FSwapChain.Reset();
    T3DRenderer::Dispose();
}

// Opens the scene, binds this renderer's target and draws the quad before the caller's own
// drawing. Success is decided by opening the scene and setting the target. After true, EndScene
// must follow; after false, no scene is open.
bool T3DRenderer9::BeginScene()
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    IDirect3DDevice9* dev = store->Device();
    HRESULT hr = dev->BeginScene();
    if (FAILED(hr))
        return Record(ClassOf(hr));
    // The target is a state of the device, and windowed renderers share one device. Without this
    // call the scene could go to the target that another renderer bound last.
    hr = dev->SetRenderTarget(0, FRenderTarget ? FRenderTarget->Surface() : nullptr);
    if (FAILED(hr)) {
        // The scene would stay open and the next BeginScene fail.
        dev->EndScene();
        return Record(ClassOf(hr));
    }
    // Draw leaves its own vertex format and buffer on the device, so the quad's are set again for
    // each scene.
    dev->SetFVF(QuadFVF);
    dev->SetStreamSource(0, FQuad.Get(), 0, QuadStride);
    TStateList<MaxRenderStates> states;
    PlanSceneStates(states);
    for (const TDeviceState& s : states.View())
        dev->SetRenderState(D3DRENDERSTATETYPE(s.State), s.Value);
    // A strip of two triangles takes four vertices: 0, 1, 2 and then 1, 2, 3.
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    return Record(D3DResultOk);
}

bool T3DRenderer9::EndScene()
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    return Record(ClassOf(store->Device()->EndScene()));
}

// Shows the chain's back buffer. Direct3D takes rectangles only for a chain made with the copy
// swap effect, so full screen passes none. A windowed call uses the first pair alone: with count
// 3, entries 1 and 2 are ignored. A missing array leaves its pointer nil, which means the whole
// area.
bool T3DRenderer9::Present(const TRect* sourceRects, const TRect* destRects, int32_t count)
{
    KivAssert(FSwapChain);
    if (FFullScreen)
        return Record(ClassOf(FSwapChain->Present(nullptr, nullptr, nullptr, nullptr, 0)));
    RECT src = {}, dst = {};
    const RECT* ps = nullptr;
    const RECT* pd = nullptr;
    if (count > 0 && sourceRects) {
        src = ToRECT(sourceRects[0]);
        ps = &src;
    }
    if (count > 0 && destRects) {
        dst = ToRECT(destRects[0]);
        pd = &dst;
    }
    return Record(ClassOf(FSwapChain->Present(ps, pd, nullptr, nullptr, 0)));
}

bool T3DRenderer9::Clear(const TRect* rects, int32_t count, uint32_t color, float z, uint8_t clearFlags)
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    // No rectangles, whether from a nil pointer or a count of 0 or less, becomes count 0 with a
    // nil pointer, which Direct3D reads as the whole viewport.
    std::vector<D3DRECT> r;
    if (rects && count > 0)
        for (int32_t i = 0; i < count; ++i)
            r.push_back(D3DRECT{rects[i].Left, rects[i].Top, rects[i].Right, rects[i].Bottom});
    DWORD flags = 0;
    if (clearFlags & ClearTarget)
        flags |= D3DCLEAR_TARGET;
    // No device of the player has a depth buffer: the depth flag never
    // takes effect.
    return Record(ClassOf(store->Device()->Clear(DWORD(r.size()), r.empty() ? nullptr : r.data(), flags,
                                                 D3DCOLOR(color), z, 0)));
}

// The surface is remembered as well as set, because BeginScene binds FRenderTarget again. It isn't
// owned: the caller must keep it alive until another target is set. Direct3D resets the viewport
// to the full new target, so a custom SetViewport has to come afterwards.
bool T3DRenderer9::SetRenderTarget(T3DSurface* surface)
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    auto* s = dynamic_cast<T3DSurface9*>(surface);
    // Nil passes, but a surface of another implementation stops here, before its missing Direct3D
    // pointer could be taken for a request to unbind.
    KivAssert(!surface || s);
    HRESULT hr = store->Device()->SetRenderTarget(0, s ? s->Surface() : nullptr);
    // Changed only on success, so after a refused call BeginScene goes on using the previous
    // target.
    if (SUCCEEDED(hr))
        FRenderTarget = s;
    return Record(ClassOf(hr));
}

T3DSurface* T3DRenderer9::GetRenderTarget()
{
    return FRenderTarget;
}

// The surface is fetched once and then handed out from FBackBuffer; callers must not free it.
// There is no test of Store(), because CreateRenderer calls this before the renderer has joined
// its store.
bool T3DRenderer9::GetBackBuffer(T3DSurface*& surface)
{
    KivAssert(FSwapChain);
    if (FBackBuffer) {
        surface = FBackBuffer;
        return Record(D3DResultOk);
    }
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = FSwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s);
    if (FAILED(hr) || !s) {
        if (s)
            s->Release();
        surface = nullptr;
        return Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
    }
    FBackBuffer = New<T3DSurfaceRT>(s, this);
    surface = FBackBuffer;
    return Record(D3DResultOk);
}

bool T3DRenderer9::SetViewport(const TRect& rect, float minZ, float maxZ)
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    // Direct3D wants an origin and a size instead of two corners: left 10, top 20, right 110,
    // bottom 70 becomes 10, 20, 100, 50.
    D3DVIEWPORT9 vp = {DWORD(rect.Left), DWORD(rect.Top), DWORD(rect.Right - rect.Left), DWORD(rect.Bottom - rect.Top),
                       minZ, maxZ};
    return Record(ClassOf(store->Device()->SetViewport(&vp)));
}

// Binds the vertex buffer, then the textures with their states, then the render states, and draws
// the primitive last set with SetPrimitive. The first failing step skips those after it, and its
// class is the result. Calls belong between BeginScene and EndScene.
bool T3DRenderer9::Draw(T3DTexture* const* textures, int32_t count, uint8_t drawFlags, T3DVertexList* list)
{
    auto* vl = dynamic_cast<T3DVertexList9*>(list);
    KivAssert(vl);
    uint32_t primitiveType = PrimitiveTypeOf(vl->FKind);
    bool textured = (drawFlags & DrawTextured) != 0;
    // Without the textured flag, count and the array are ignored entirely, so an untextured draw
    // may pass nil.
    int32_t stages = textured ? count : 0;
    KivAssert(stages >= 0 && stages <= MaxTextureSets && (stages == 0 || textures));
    T3DTexture9* tex[MaxTextureSets] = {};
    for (int32_t i = 0; i < stages; ++i) {
        tex[i] = dynamic_cast<T3DTexture9*>(textures[i]);
        KivAssert(tex[i]);
    }

    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    // The list and the textures must come from the same device as the renderer. One made on
    // another device is refused with the same class as one whose device is gone.
    if (!store || vl->Store() != store)
        return Record(D3DResultDeviceLost);
    for (int32_t i = 0; i < stages; ++i)
        if (tex[i]->Store() != store)
            return Record(D3DResultDeviceLost);
    IDirect3DDevice9* dev = store->Device();

    int32_t bound = 0;  // stages whose texture was set
    HRESULT hr = dev->SetFVF(vl->FLayout.FVF);
    if (SUCCEEDED(hr))
        hr = dev->SetStreamSource(0, vl->Buffer(), 0, vl->FLayout.Stride);
    for (int32_t i = 0; i < stages && SUCCEEDED(hr); ++i) {
        // Counted before the call, so a stage whose SetTexture fails is cleared as well. If stage
        // 1 of 3 fails, bound is 2 and the last loop clears stages 0 and 1.
        bound = i + 1;
        hr = dev->SetTexture(DWORD(i), tex[i]->Texture());
        TStateList<MaxTextureStates> states;
        if (SUCCEEDED(hr))
            PlanTextureStates(uint32_t(i), tex[i]->Sampler(), drawFlags, FCaps, states);
        // If SetTexture failed, nothing was planned and this loop has no entries. A failure inside
        // leaves only this loop; the outer one then ends because it tests hr.
        for (const TDeviceState& s : states.View()) {
            if (s.Kind == TStateKind::Sampler)
                hr = dev->SetSamplerState(s.Stage, D3DSAMPLERSTATETYPE(s.State), s.Value);
            else
                hr = dev->SetTextureStageState(s.Stage, D3DTEXTURESTAGESTATETYPE(s.State), s.Value);
            if (FAILED(hr))
                break;
        }
    }
    if (SUCCEEDED(hr)) {
        TStateList<MaxRenderStates> states;
        // FBlendMode takes effect here: SetBlendMode merely stores it, and the choice reaches the
        // device with the next draw.
        PlanRenderStates(drawFlags, FBlendMode, states);
        for (const TDeviceState& s : states.View()) {
            hr = dev->SetRenderState(D3DRENDERSTATETYPE(s.State), s.Value);
            if (FAILED(hr))
                break;
        }
    }
    if (SUCCEEDED(hr))
        hr = dev->DrawPrimitive(D3DPRIMITIVETYPE(primitiveType), vl->FFirst, vl->FPrimitiveCount);
    // Unbound also when a step failed: no texture stays on the device.
    for (int32_t i = 0; i < bound; ++i)
        dev->SetTexture(DWORD(i), nullptr);
    return Record(ClassOf(hr));
}

// On success the caller owns the texture, while the store lists it so that it can be told when the
// device goes. On failure the result is nil and the class is recorded in this renderer.
T3DTexture* T3DRenderer9::CreateTexture(T3DTextureKind kind, int32_t width, int32_t height, bool mipMapped)
{
    TTexturePlan plan = PlanTexture(kind, mipMapped, FA8Textures, FCaps.AnisotropyAllowed);
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store) {
        Record(D3DResultDeviceLost);
        return nullptr;
    }
    // Tested while the sizes are still signed; a width of -1 would become 4294967295 in the
    // unsigned conversion below.
    if (width <= 0 || height <= 0) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = store->Device()->CreateTexture(UINT(width), UINT(height), plan.Levels, plan.Usage,
                                                D3DFORMAT(plan.Format), D3DPOOL(plan.Pool), &t, nullptr);
    if (FAILED(hr) || !t) {
        if (t)
            t->Release();
        Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
        return nullptr;
    }
    auto* texture = New<T3DTexture9>(t, kind, this);
    // Listing and linking happen under the same lock as the creation, so the store can't go away
    // between them and leave a texture that never hears of the loss.
    store->Textures()->Add(texture);
    texture->SetStore(store);
    Record(D3DResultOk);
    return texture;
}

T3DVertexList* T3DRenderer9::CreateVertexList(int32_t vertexCount, uint8_t vertexFlags, int32_t textureSets)
{
    TVertexLayout layout = PlanVertexLayout(vertexFlags, textureSets);
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store) {
        Record(D3DResultDeviceLost);
        return nullptr;
    }
    // The product is formed in 64 bits. With 100000000 vertices of 44 bytes it is 4400000000,
    // which is refused; in 32 bits it would wrap to 105032704 and give a buffer far too small. A
    // negative count is taken as 0 before the conversion.
    uint64_t bytes = uint64_t(vertexCount > 0 ? vertexCount : 0) * layout.Stride;
    if (vertexCount <= 0 || bytes > UINT32_MAX) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    IDirect3DVertexBuffer9* b = nullptr;
    HRESULT hr = store->Device()->CreateVertexBuffer(UINT(bytes), 0, layout.FVF, D3DPOOL_MANAGED, &b, nullptr);
    if (FAILED(hr) || !b) {
        if (b)
            b->Release();
        Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
        return nullptr;
    }
    // The capacity is kept in vertices, not bytes, since SetVertices checks its range against it.
    auto* list = New<T3DVertexList9>(b, layout, uint32_t(vertexCount), this);
    store->VertexLists()->Add(list);
    list->SetStore(store);
    Record(D3DResultOk);
    return list;
}

// Copies pair by pair without a filter and stops at the first failure; pairs already copied stay
// copied. Both arrays must hold count entries, and a count of 0 succeeds without a copy.
bool T3DRenderer9::StretchRect(T3DSurface* source, T3DSurface* dest, const TRect* sourceRects,
                               const TRect* destRects, int32_t count)
{
    auto* src = dynamic_cast<T3DSurface9*>(source);
    auto* dst = dynamic_cast<T3DSurface9*>(dest);
    KivAssert(src && dst);
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    for (int32_t i = 0; i < count; ++i) {
        RECT s = ToRECT(sourceRects[i]);
        RECT d = ToRECT(destRects[i]);
        HRESULT hr = store->Device()->StretchRect(src->Surface(), &s, dst->Surface(), &d, D3DTEXF_NONE);
        if (FAILED(hr))
            return Record(ClassOf(hr));
    }
    return Record(D3DResultOk);
}

bool T3DRenderer9::SetBlendMode(T3DBlendMode mode)
{
    // No device is touched, so this succeeds even after the device is lost.
    FBlendMode = mode;
    return Record(D3DResultOk);
}

bool T3DRenderer9::SetTransform(T3DTransform transform, const T3DMatrix& matrix)
{
    uint32_t state = TransformStateOf(transform);
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    // Both matrices are 16 singles in row order for row vectors, so the bytes are copied without
    // transposing. The size check breaks the build if either layout changes.
    D3DMATRIX m;
    static_assert(sizeof m == sizeof matrix.M);
    std::memcpy(&m, matrix.M, sizeof m);
    return Record(ClassOf(store->Device()->SetTransform(D3DTRANSFORMSTATETYPE(state), &m)));
}

// Goes to the device at once, unlike the blend mode. As a device state it also reaches other
// renderers that share the device.
bool T3DRenderer9::SetCullMode(bool noCulling)
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    return Record(ClassOf(
        store->Device()->SetRenderState(D3DRS_CULLMODE, noCulling ? D3D9Code::CullNone : D3D9Code::CullCcw)));
}

bool T3DRenderer9::CreatePixelShader(std::span<const uint32_t> code, int32_t& index)
{
    TScopedLock lock(D3DLock);
    // The slot is taken before anything can fail, and a failure leaves it empty. If the first
    // program fails it gives -1, and the next good one gets index 1, not 0. Indexes handed out
    // earlier stay valid, as slots are removed only in Dispose.
    FShaders.emplace_back();
    index = -1;
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    // Direct3D reads the program up to its end token; one without it would
    // be read past its end.
    if (code.size() < 2 || code.back() != PSCode::EndToken)
        return Record(D3DResultInvalidCall);
    // The program is passed as a bare pointer without a length, which is why the end token was
    // tested above.
    IDirect3DPixelShader9* shader = nullptr;
    HRESULT hr = store->Device()->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &shader);
    if (FAILED(hr) || !shader) {
        if (shader)
            shader->Release();
        return Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
    }
    FShaders.back().Reset(shader);
    index = int32_t(FShaders.size()) - 1;
    return Record(D3DResultOk);
}

bool T3DRenderer9::SetPixelShader(int32_t index)
{
    TScopedLock lock(D3DLock);
    // An index out of range and the empty slot of a failed program both raise. This is tested
    // before the store, so a wrong index raises even when the device is lost.
    KivAssert(index >= 0 && size_t(index) < FShaders.size() && FShaders[size_t(index)], ShaderDoesNotExistText);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    return Record(ClassOf(store->Device()->SetPixelShader(FShaders[size_t(index)].Get())));
}

// Gives pixel processing back to the texture stage states, which a bound pixel shader overrides.
bool T3DRenderer9::ResetPixelShader()
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    return Record(ClassOf(store->Device()->SetPixelShader(nullptr)));
}

bool T3DRenderer9::SetPixelShaderConstants(int32_t startRegister, const float* values, int32_t vectorCount)
{
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    // The count is in vectors, so values must hold four singles for each: 3 vectors from register
    // 2 on read 12 singles and fill c2 to c4.
    return Record(ClassOf(store->Device()->SetPixelShaderConstantF(UINT(startRegister), values, UINT(vectorCount))));
}

// Gives the caller a new surface with the target's current pixels, which the caller must free. The
// result pointer is cleared first and stays nil on failure.
bool T3DRenderer9::CopyRenderTargetToSurface(T3DSurface* renderTarget, T3DSurface9*& copy)
{
    copy = nullptr;
    auto* source = dynamic_cast<T3DSurface9*>(renderTarget);
    KivAssert(source && source->Surface());
    TScopedLock lock(D3DLock);
    TDevStore* store = Store();
    if (!store)
        return Record(D3DResultDeviceLost);
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = CopyToSystemMemory(store->Device(), source->Surface(), &s);
    if (FAILED(hr))
        return Record(ClassOf(hr));
    // In system memory: independent of the device from now on.
    copy = New<T3DSurface9>(s, nullptr);
    return Record(D3DResultOk);
}

// ---- textures ---------------------------------------------------------------------------

T3DTexture9::T3DTexture9(IDirect3DTexture9* texture, T3DTextureKind kind, T3DRenderer9* renderer)
    : FTexture(texture), FRenderer(renderer)
{
    FKind = kind;
    // The kind is stored a second time in the sampler record, because Draw hands the planner that
    // record and not the texture.
    FSampler.Kind = kind;
}

void T3DTexture9::Dispose()
{
    // Leaving the store comes first: once off its list, the texture can no longer be picked up for
    // an OnLost call while it is being taken apart.
    LeaveStore(this, &TDevStore::Textures);
    // The level surfaces are owned here, so pointers from GetSurface die with the texture.
    for (T3DSurface9*& s : FLevels)
        FreeAndNil(s);
    FLevels.clear();
    FTexture.Reset();
    T3DTexture::Dispose();
}

// Each level's surface is made on first request and then returned again, so repeated calls give
// the same object. The loss test comes before the cache, so a lost texture hands out nothing, not
// even a surface it already has.
T3DSurface* T3DTexture9::GetSurface(int32_t level)
{
    KivAssert(FTexture);
    if (IsLost()) {
        Record(D3DResultDeviceLost);
        return nullptr;
    }
    // The signed test comes first; after it, the conversion to unsigned can't turn a negative
    // level into a large one.
    if (level < 0 || DWORD(level) >= FTexture->GetLevelCount()) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    if (size_t(level) < FLevels.size() && FLevels[size_t(level)]) {
        Record(D3DResultOk);
        return FLevels[size_t(level)];
    }
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = FTexture->GetSurfaceLevel(UINT(level), &s);
    if (FAILED(hr) || !s) {
        if (s)
            s->Release();
        Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
        return nullptr;
    }
    // Direct3D doesn't let the surface of a render target texture be locked, so these kinds get
    // the class whose DrawTo reads through a system-memory copy.
    T3DSurface9* surface = FKind == TextureKindTarget || FKind == TextureKindTargetAlpha
                               ? New<T3DSurfaceRT>(s, this)
                               : New<T3DSurface9>(s, this);
    // Levels may be asked for in any order. Asking for level 3 first grows the list to four
    // entries, with nil for levels 0 to 2 until they are wanted.
    if (FLevels.size() <= size_t(level))
        FLevels.resize(size_t(level) + 1, nullptr);
    FLevels[size_t(level)] = surface;
    Record(D3DResultOk);
    return surface;
}

int32_t T3DTexture9::GetLevelCount()
{
    KivAssert(FTexture);
    return int32_t(FTexture->GetLevelCount());
}

void T3DTexture9::PreLoad()
{
    KivAssert(FTexture);
    if (IsLost()) {
        Record(D3DResultDeviceLost);
        return;
    }
    // Only a hint to move a managed texture into video memory ahead of its first use. Direct3D
    // reports no result for it, so success is recorded.
    FTexture->PreLoad();
    Record(D3DResultOk);
}

void T3DTexture9::SetAddressMode(T3DAddressMode u, T3DAddressMode v)
{
    // Only remembered; the device gets the modes when Draw next binds this texture.
    FSampler.AddressU = u;
    FSampler.AddressV = v;
}

void T3DTexture9::GetAddressMode(T3DAddressMode& u, T3DAddressMode& v)
{
    u = FSampler.AddressU;
    v = FSampler.AddressV;
}

// ---- surfaces -------------------------------------------------------------------------------

T3DSurface9::T3DSurface9(IDirect3DSurface9* surface, const TD3DStoreLink* owner) : FSurface(surface), FOwner(owner) {}

void T3DSurface9::Dispose()
{
    FSurface.Reset();
    T3DSurface::Dispose();
}

TPoint T3DSurface9::GetSize()
{
    KivAssert(FSurface);
    D3DSURFACE_DESC desc = {};
    HRESULT hr = FSurface->GetDesc(&desc);
    // Recorded on success too, because DrawTo looks at LastResult() right after this call to tell
    // a failed query from a real size.
    Record(ClassOf(hr));
    if (FAILED(hr))
        return {0, 0};
    return {int32_t(desc.Width), int32_t(desc.Height)};
}

TCommonPixelFormat* T3DSurface9::GetPixelFormat()
{
    KivAssert(FSurface);
    D3DSURFACE_DESC desc = {};
    HRESULT hr = FSurface->GetDesc(&desc);
    Record(ClassOf(hr));
    if (FAILED(hr))
        return nullptr;
    return PixelFormatOfSurfaceFormat(uint32_t(desc.Format));
}

// Locks the rectangle and wraps the memory in a bitmap without copying, so writes to the bitmap go
// straight to the surface. The bitmap is valid until Unlock, which must follow each non-nil
// result.
TRefBitmap* T3DSurface9::Lock(const TRect& rect, bool readOnly)
{
    KivAssert(FSurface);
    if (IsLost()) {
        Record(D3DResultDeviceLost);
        return nullptr;
    }
    D3DSURFACE_DESC desc = {};
    HRESULT hr = FSurface->GetDesc(&desc);
    if (FAILED(hr)) {
        Record(ClassOf(hr));
        return nullptr;
    }
    if (!LockRectFits(rect, TPoint{int32_t(desc.Width), int32_t(desc.Height)})) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    // Before the lock: an unknown format fails its check with nothing locked.
    TCommonPixelFormat* format = PixelFormatOfSurfaceFormat(uint32_t(desc.Format));
    D3DLOCKED_RECT locked = {};
    RECT r = ToRECT(rect);
    hr = FSurface->LockRect(&locked, &r, SurfaceLockFlags(readOnly));
    if (FAILED(hr) || !locked.pBits) {
        // Success without memory still counts as a lock in Direct3D, so it is undone before the
        // failure is reported.
        if (SUCCEEDED(hr))
            FSurface->UnlockRect();
        Record(FAILED(hr) ? ClassOf(hr) : D3DResultOther);
        return nullptr;
    }
    TPoint size{rect.Right - rect.Left, rect.Bottom - rect.Top};
    TScanLines lines(size_t(size.Y));
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    // The memory starts at the rectangle's top left corner, so row 0 needs no offset. Rows lie
    // Pitch bytes apart, which can be more than the visible width: with a pitch of 512, row 2
    // starts at byte 1024.
    for (int32_t y = 0; y < size.Y; ++y)
        lines[size_t(y)] = bits + int64_t(y) * locked.Pitch;
    try {
        auto* bitmap = New<TRefBitmap>(size, false, static_cast<TCommonObject*>(this), std::move(lines), format);
        Record(D3DResultOk);
        return bitmap;
    } catch (...) {
        // The caller gets no bitmap to pass to Unlock when its creation fails, so the surface
        // would stay locked without this.
        FSurface->UnlockRect();
        throw;
    }
}

bool T3DSurface9::Unlock(TRefBitmap*& bitmap)
{
    KivAssert(FSurface && bitmap);
    HRESULT hr = FSurface->UnlockRect();
    // The bitmap is freed and the caller's pointer cleared even if unlocking failed, because its
    // rows point into memory that no longer belongs to the caller.
    FreeAndNil(bitmap);
    return Record(ClassOf(hr));
}

// Locks the whole surface for reading and lets the target convert the pixels while copying. The
// final answer is that of Unlock, so a copy that went well can still return false.
bool T3DSurface9::DrawTo(TSysBitmap* target)
{
    KivAssert(target);
    TPoint size = GetSize();
    if (LastResult() != D3DResultOk)
        return false;
    TRefBitmap* bitmap = Lock(TRect{0, 0, size.X, size.Y}, true);
    if (!bitmap)
        return false;
    try {
        target->CopyRect(TRect{0, 0, size.X, size.Y}, bitmap, TPoint{0, 0});
    } catch (...) {
        // Unlock also frees the bitmap, so a failing copy leaves neither a lock nor a bitmap
        // behind when the exception goes on.
        Unlock(bitmap);
        throw;
    }
    return Unlock(bitmap);
}

void T3DSurfaceRT::Dispose()
{
    FreeAndNil(FCopy);
    T3DSurface9::Dispose();
}

// A render target can't be read by locking it, so the pixels go first to a surface in system
// memory and from there to the target bitmap. That surface is kept in FCopy, and repeated calls
// save its creation.
bool T3DSurfaceRT::DrawTo(TSysBitmap* target)
{
    KivAssert(target && FSurface);
    TDevStore* store = FOwner ? FOwner->Store() : nullptr;
    if (!store)
        return Record(D3DResultDeviceLost);
    {
        TScopedLock lock(D3DLock);
        // The store may have gone while the lock was awaited.
        if (FOwner->Store() != store)
            return Record(D3DResultDeviceLost);
        IDirect3DDevice9* device = store->Device();
        if (!FCopy) {
            IDirect3DSurface9* s = nullptr;
            HRESULT hr = MakeSystemMemorySurface(device, FSurface.Get(), &s);
            if (FAILED(hr))
                return Record(ClassOf(hr));
            // The copy answers the lost test of this surface's owner.
            FCopy = New<T3DSurface9>(s, FOwner);
        }
        HRESULT hr = device->GetRenderTargetData(FSurface.Get(), FCopy->Surface());
        if (FAILED(hr)) {
            // Dropped after a failure, so that the next call builds a fresh copy instead of
            // reusing one that may hold no valid picture.
            FreeAndNil(FCopy);
            return Record(ClassOf(hr));
        }
    }
    // The lock is already released: the conversion reads system memory only, and other threads can
    // use the device meanwhile.
    bool ok = FCopy->DrawTo(target);
    // The work was done by the copy, but callers ask this surface for the result, so the class is
    // carried over before the copy may be freed.
    Record(FCopy->LastResult());
    if (!ok)
        FreeAndNil(FCopy);
    return ok;
}

// ---- vertex lists -------------------------------------------------------------------------

T3DVertexList9::T3DVertexList9(IDirect3DVertexBuffer9* buffer, const TVertexLayout& layout, uint32_t capacity,
                               T3DRenderer9* renderer)
    : FBuffer(buffer), FLayout(layout), FCapacity(capacity), FRenderer(renderer)
{
}

void T3DVertexList9::Dispose()
{
    // As with textures, the list leaves its store before it gives up the buffer, so a store being
    // freed doesn't meet it half taken apart.
    LeaveStore(this, &TDevStore::VertexLists);
    FBuffer.Reset();
    T3DVertexList::Dispose();
}

bool T3DVertexList9::SetPrimitive(uint32_t firstVertex, uint32_t primitiveCount, T3DPrimitiveKind kind)
{
    // Nothing is drawn or sent here. The values stay until the next call, and one buffer can be
    // drawn in parts by changing them between draws.
    FFirst = firstVertex;
    FPrimitiveCount = primitiveCount;
    FKind = kind;
    return Record(D3DResultOk);
}

bool T3DVertexList9::SetVertices(uint32_t firstVertex, std::span<const T3DVertex> vertices, int32_t firstSource,
                                 int32_t count)
{
    KivAssert(FBuffer);
    if (IsLost())
        return Record(D3DResultDeviceLost);
    // This check also covers the byte sizes below: CreateVertexList made sure that capacity times
    // stride fits 32 bits, so a range within the capacity can't overflow.
    if (!VertexRangeFits(firstVertex, firstSource, count, vertices.size(), FCapacity))
        return Record(D3DResultInvalidCall);
    // Must return before the lock, since Direct3D takes a size of 0 there as a request for the
    // whole buffer.
    if (count == 0)
        return Record(D3DResultOk);
    void* p = nullptr;
    // Offset and size are in bytes: 4 vertices from vertex 10 on with a stride of 20 lock 80 bytes
    // at offset 200. Vertices outside that range keep their contents.
    HRESULT hr = FBuffer->Lock(firstVertex * FLayout.Stride, uint32_t(count) * FLayout.Stride, &p, 0);
    if (FAILED(hr))
        return Record(ClassOf(hr));
    if (!p) {
        // Unlocked first, because the check that follows raises and nothing after it would run.
        FBuffer->Unlock();
        KivAssert(p);
    }
    auto* dst = static_cast<uint8_t*>(p);
    // Source vertices have one fixed layout, while those in the buffer hold just what the list's
    // flags ask for. Each is therefore packed singly, at steps of the list's stride.
    for (int32_t i = 0; i < count; ++i)
        PackVertex(FLayout, vertices[size_t(firstSource + i)], dst + size_t(i) * FLayout.Stride);
    return Record(ClassOf(FBuffer->Unlock()));
}
