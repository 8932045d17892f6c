/*
 * Stands between the program and Direct3D 9: it replaces the creating function, and from there on
 * the objects handed out are wrappers that report to one gate object and forward to the real ones.
 * A wrapper method tells the gate its name, which counts the call and may answer with a failure
 * the test has armed; otherwise the real method runs. The gate also keeps books on living
 * wrappers, locks, bound textures and shaders and open scenes, so that a test can ask what was
 * left behind. Wrappers find the gate through Gate(), so it has to outlive them.
 */
#include "../D3D9FaultGate.h"

#include "KivLib/zuExceptions.h"

namespace {

// The one gate in force, set and cleared by the constructor and destructor of TD3D9FaultGate. It
// stands here because the wrappers and the creating function carry no pointer to a gate of their
// own.
TD3D9FaultGate* CurrentGate = nullptr;

// Refuses the call when it is armed and due.
#define GATE_ENTER(call)                          \
    do {                                          \
        if (HRESULT f_ = Gate().Enter(call); f_)  \
            return f_;                            \
    } while (0)

// The real object behind a wrapper (the pointer itself when it is none).
template <class T>
T* Real(T* p)
{
    // Nil stays nil, since it is a meaningful argument in calls such as SetPixelShader or
    // SetStreamSource. The cast from an untyped pointer relies on the interfaces deriving from one
    // another singly, so that a texture has the same address as its base texture.
    return p ? static_cast<T*>(Gate().RealOf(p)) : nullptr;
}

// A wrapper of one interface: its own reference count over one reference
// to the real object.
template <class I>
class TGateObject : public I {
public:
    // Takes over the reference that the creating call returned, so there is no AddRef on the real
    // object here. The wrapper is registered under its interface address, the same one callers
    // later pass back and Real looks up.
    explicit TGateObject(I* real) : FReal(real) { Gate().Born(static_cast<I*>(this), real); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // Only IUnknown and the wrapper's own interface are answered. The question is not passed
        // to the real object, whose answer would be a pointer that goes around the wrapper; asking
        // a texture for its base interface thus gives E_NOINTERFACE.
        if (riid == IID_IUnknown || riid == __uuidof(I)) {
            *out = static_cast<I*>(this);
            // The caller of QueryInterface owns the pointer it receives and must release it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts references to the wrapper alone; the real object keeps the single reference it had
    // from its creation, however often the wrapper is shared.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // A new wrapper stands at 1; AddRef makes it 2, a first Release 1, and a second Release 0,
        // which ends it. The count is kept in a local because the member is gone after the delete.
        ULONG n = --FRefs;
        if (n == 0) {
            // The gate forgets the wrapper before its memory is freed. Otherwise a new wrapper
            // made at the same address could find the old entry, or have its own erased.
            Gate().Died(static_cast<I*>(this));
            FReal->Release();
            delete this;
        }
        return n;
    }

protected:
    // Protected, so that code holding a TGateObject cannot delete it directly; a wrapper ends
    // through Release.
    virtual ~TGateObject() = default;

    // Holds one reference, given back when the wrapper's own count reaches zero.
    I* FReal;
    // Starts at 1 for the caller of the creating method, who receives the wrapper as an owned
    // reference.
    ULONG FRefs = 1;
};

// Calls a creating method with an out parameter of the real interface and
// hands out a wrapper of class W over what it made.
template <class W, class F, class I>
HRESULT WrapOut(F&& call, I** out)
{
    // The real method writes to a local, so the caller's variable receives either a wrapper or nil
    // and not the bare real pointer. The callers check out for nil first, since both branches
    // below write through it.
    I* real = nullptr;
    HRESULT hr = call(&real);
    // A success that delivers no object is passed on as success with nil, without an empty
    // wrapper. Each success with an object makes a new wrapper, so asking twice for the same
    // surface gives two different pointers, both counted by LiveObjects.
    if (SUCCEEDED(hr) && real) {
        *out = new W(real);
    } else {
        *out = nullptr;
        // Should a failing call have left an object, its reference is released here, because the
        // caller sees nil and could not do it.
        if (real)
            real->Release();
    }
    return hr;
}

// ---- the wrappers (every method of each interface) ----------------------------------------

// The methods every resource (surface, texture, vertex buffer) shares.
template <class I>
class TGateResource : public TGateObject<I> {
public:
    // The prefix is kept as a bare pointer, so it must live as long as the wrapper; the derived
    // classes pass string literals. The names tests use for arming and counting are built from it,
    // such as "Texture.SetPriority".
    TGateResource(I* real, const char* prefix) : TGateObject<I>(real), FPrefix(prefix) {}

    // Answered with a failure and noted in the gate's list of unexpected calls; the caller's out
    // pointer is not written. The wrapper does not know the device wrapper it came from, and the
    // real device would lead past the gate.
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9**) override { return Gate().Unexpected(Name("GetDevice")); }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override
    {
        // When the gate answers with a nonzero result, the macro returns it from this method at
        // once, so an armed failure leaves the real object untouched. The same holds wherever
        // GATE_ENTER comes before the forwarded call.
        GATE_ENTER(Name("SetPrivateData"));
        // The base class depends on the template parameter, so its member has to be named through
        // this to be found.
        return this->FReal->SetPrivateData(guid, data, size, flags);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void* data, DWORD* size) override
    {
        GATE_ENTER(Name("GetPrivateData"));
        return this->FReal->GetPrivateData(guid, data, size);
    }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override
    {
        GATE_ENTER(Name("FreePrivateData"));
        return this->FReal->FreePrivateData(guid);
    }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override
    {
        // The result is a plain number with no room for an error code, so the call is only
        // counted: arming its name has no effect, and it does not appear in the log. Other methods
        // that return no HRESULT are treated alike.
        Gate().Count(Name("SetPriority"));
        return this->FReal->SetPriority(priority);
    }
    DWORD STDMETHODCALLTYPE GetPriority() override
    {
        Gate().Count(Name("GetPriority"));
        return this->FReal->GetPriority();
    }
    void STDMETHODCALLTYPE PreLoad() override
    {
        Gate().Count(Name("PreLoad"));
        this->FReal->PreLoad();
    }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override
    {
        Gate().Count(Name("GetType"));
        return this->FReal->GetType();
    }

protected:
    // "Surface.PreLoad" and the like.
    std::string Name(const char* method) const { return std::string(FPrefix) + "." + method; }

private:
    // Not owned; see the constructor for how long it must live.
    const char* FPrefix;
};

// Comes from texture levels, back buffers and offscreen surfaces. Its LockRect and UnlockRect keep
// the gate's lock count in step with what the real surface accepted.
class TGateSurface final : public TGateResource<IDirect3DSurface9> {
public:
    explicit TGateSurface(IDirect3DSurface9* real) : TGateResource(real, "Surface") {}

    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override
    {
        // The container would come back as a real object outside the gate's books, so the call is
        // refused and noted.
        return Gate().Unexpected("Surface.GetContainer");
    }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override
    {
        GATE_ENTER("Surface.GetDesc");
        return FReal->GetDesc(pDesc);
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *locked_rect, const RECT *rect, DWORD flags) override
    {
        GATE_ENTER("Surface.LockRect");
        HRESULT hr = FReal->LockRect(locked_rect, rect, flags);
        // Only a lock that really happened is counted. An armed failure returns before this point
        // and leaves the count as it was.
        if (SUCCEEDED(hr))
            Gate().Locked(this, 1);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override
    {
        // The real unlock comes first and the armed failure is applied afterwards. A test can so
        // let the program see UnlockRect fail while the surface is in truth unlocked and Locks()
        // is back where it was, and no later step trips over a surface left locked by the test
        // itself.
        HRESULT hr = FReal->UnlockRect();
        if (SUCCEEDED(hr))
            Gate().Locked(this, -1);
        return Gate().Closing("Surface.UnlockRect", hr);
    }
    HRESULT STDMETHODCALLTYPE GetDC(HDC* phdc) override
    {
        // Drawing through a device context is not supported by the wrapper; neither GetDC nor
        // ReleaseDC reaches the real surface.
        return Gate().Unexpected("Surface.GetDC");
    }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC hdc) override
    {
        return Gate().Unexpected("Surface.ReleaseDC");
    }
};

// Wraps a texture together with its level locks. Locks are booked on the texture and not on the
// level, so two locked levels make a count of 2 for the one object.
class TGateTexture final : public TGateResource<IDirect3DTexture9> {
public:
    explicit TGateTexture(IDirect3DTexture9* real) : TGateResource(real, "Texture") {}

    DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) override
    {
        Gate().Count("Texture.SetLOD");
        return FReal->SetLOD(LODNew);
    }
    DWORD STDMETHODCALLTYPE GetLOD() override { Gate().Count("Texture.GetLOD"); return FReal->GetLOD(); }
    DWORD STDMETHODCALLTYPE GetLevelCount() override
    {
        Gate().Count("Texture.GetLevelCount");
        return FReal->GetLevelCount();
    }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override
    {
        GATE_ENTER("Texture.SetAutoGenFilterType");
        return FReal->SetAutoGenFilterType(FilterType);
    }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override
    {
        Gate().Count("Texture.GetAutoGenFilterType");
        return FReal->GetAutoGenFilterType();
    }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override
    {
        Gate().Count("Texture.GenerateMipSubLevels");
        FReal->GenerateMipSubLevels();
    }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override
    {
        GATE_ENTER("Texture.GetLevelDesc");
        return FReal->GetLevelDesc(Level, pDesc);
    }
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override
    {
        GATE_ENTER("Texture.GetSurfaceLevel");
        // Checked after the gate has counted the call and had its chance to fail it, and before
        // WrapOut, which would write through the nil pointer.
        if (!ppSurfaceLevel)
            return D3DERR_INVALIDCALL;
        // The lambda gets the address of WrapOut's local in place of the caller's. The surface
        // handed back has its own wrapper and its own count; releasing it does not touch the
        // texture's wrapper.
        return WrapOut<TGateSurface>([&](auto** r) { return FReal->GetSurfaceLevel(Level, r); }, ppSurfaceLevel);
    }
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT *locked_rect, const RECT *rect, DWORD flags) override
    {
        GATE_ENTER("Texture.LockRect");
        HRESULT hr = FReal->LockRect(level, locked_rect, rect, flags);
        // The lock is booked under this wrapper's address, the same key that UnlockRect uses, so
        // that the two cancel out.
        if (SUCCEEDED(hr))
            Gate().Locked(this, 1);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override
    {
        // Unlocks the level for real before an armed failure is reported, as the surface does.
        HRESULT hr = FReal->UnlockRect(Level);
        if (SUCCEEDED(hr))
            Gate().Locked(this, -1);
        return Gate().Closing("Texture.UnlockRect", hr);
    }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *dirty_rect) override
    {
        GATE_ENTER("Texture.AddDirtyRect");
        return FReal->AddDirtyRect(dirty_rect);
    }
};

// Wraps a vertex buffer; it differs from the other resources in that Lock hands out a bare memory
// pointer, which is passed on as the real buffer gave it.
class TGateVertexBuffer final : public TGateResource<IDirect3DVertexBuffer9> {
public:
    explicit TGateVertexBuffer(IDirect3DVertexBuffer9* real) : TGateResource(real, "VertexBuffer") {}

    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override
    {
        GATE_ENTER("VertexBuffer.Lock");
        HRESULT hr = FReal->Lock(OffsetToLock, SizeToLock, ppbData, Flags);
        // One entry per successful Lock. Locking the same buffer twice books 2, and it takes two
        // successful Unlock calls to clear it.
        if (SUCCEEDED(hr))
            Gate().Locked(this, 1);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        // Performed whether or not a failure is armed, so the real buffer does not stay locked
        // because of the test.
        HRESULT hr = FReal->Unlock();
        if (SUCCEEDED(hr))
            Gate().Locked(this, -1);
        return Gate().Closing("VertexBuffer.Unlock", hr);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override
    {
        GATE_ENTER("VertexBuffer.GetDesc");
        return FReal->GetDesc(pDesc);
    }
};

// A pixel shader is no Direct3D resource and has no private data or priority, so it derives
// straight from TGateObject.
class TGatePixelShader final : public TGateObject<IDirect3DPixelShader9> {
public:
    using TGateObject::TGateObject;

    HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9** ppDevice) override
    {
        return Gate().Unexpected("PixelShader.GetDevice");
    }
    HRESULT STDMETHODCALLTYPE GetFunction(void* a0, UINT* pSizeOfData) override
    {
        GATE_ENTER("PixelShader.GetFunction");
        return FReal->GetFunction(a0, pSizeOfData);
    }
};

// Wraps both the swap chains a program creates and the ones it asks the device for. Its back
// buffers come out wrapped, and surfaces passed in are unwrapped.
class TGateSwapChain final : public TGateObject<IDirect3DSwapChain9> {
public:
    using TGateObject::TGateObject;

    HRESULT STDMETHODCALLTYPE Present(const RECT *src_rect, const RECT *dst_rect, HWND dst_window_override, const RGNDATA *dirty_region, DWORD flags) override
    {
        GATE_ENTER("SwapChain.Present");
        return FReal->Present(src_rect, dst_rect, dst_window_override, dirty_region, flags);
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(struct IDirect3DSurface9 *pDestSurface) override
    {
        GATE_ENTER("SwapChain.GetFrontBufferData");
        // The real runtime must be given its own surface. A wrapper has the right methods but not
        // the inner layout the runtime expects of its objects.
        return FReal->GetFrontBufferData(Real(pDestSurface));
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, struct IDirect3DSurface9 **ppBackBuffer) override
    {
        GATE_ENTER("SwapChain.GetBackBuffer");
        if (!ppBackBuffer)
            return D3DERR_INVALIDCALL;
        // A new wrapper per call: a program that fetches the back buffer for each frame has to
        // release it each time, or LiveObjects grows by one per frame.
        return WrapOut<TGateSurface>([&](auto** r) { return FReal->GetBackBuffer(iBackBuffer, Type, r); }, ppBackBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *pRasterStatus) override
    {
        GATE_ENTER("SwapChain.GetRasterStatus");
        return FReal->GetRasterStatus(pRasterStatus);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *pMode) override
    {
        GATE_ENTER("SwapChain.GetDisplayMode");
        return FReal->GetDisplayMode(pMode);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice9 **ppDevice) override
    {
        // Refused like the GetDevice of the other wrappers, with the out pointer left as it was.
        return Gate().Unexpected("SwapChain.GetDevice");
    }
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *pPresentationParameters) override
    {
        GATE_ENTER("SwapChain.GetPresentParameters");
        return FReal->GetPresentParameters(pPresentationParameters);
    }
};

// The centre of the wrappers, through which the other objects are made. Methods with an HRESULT
// pass through GATE_ENTER, those without one are only counted, objects given in are turned into
// the real ones and objects made are wrapped. Calls that would deliver an object of a kind with no
// wrapper, or one already bound to the device, are refused as unexpected. EndScene and the
// unbinding of a texture are done first and may fail afterwards.
class TGateDevice final : public TGateObject<IDirect3DDevice9> {
public:
    using TGateObject::TGateObject;

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override
    {
        // Arming this name with D3DERR_DEVICELOST makes the program believe the device is lost,
        // while the real device goes on working.
        GATE_ENTER("Device.TestCooperativeLevel");
        return FReal->TestCooperativeLevel();
    }
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        Gate().Count("Device.GetAvailableTextureMem");
        return FReal->GetAvailableTextureMem();
    }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override
    {
        GATE_ENTER("Device.EvictManagedResources");
        return FReal->EvictManagedResources();
    }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override
    {
        // Would hand out the real Direct3D object, whose CreateDevice makes devices without
        // wrappers.
        return Gate().Unexpected("Device.GetDirect3D");
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override
    {
        GATE_ENTER("Device.GetDeviceCaps");
        return FReal->GetDeviceCaps(pCaps);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override
    {
        GATE_ENTER("Device.GetDisplayMode");
        return FReal->GetDisplayMode(iSwapChain, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *pParameters) override
    {
        GATE_ENTER("Device.GetCreationParameters");
        return FReal->GetCreationParameters(pParameters);
    }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override
    {
        GATE_ENTER("Device.SetCursorProperties");
        // The bitmap arrives as a wrapper and goes on as the real surface; nil is passed on as
        // nil.
        return FReal->SetCursorProperties(XHotSpot, YHotSpot, Real(pCursorBitmap));
    }
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override
    {
        Gate().Count("Device.SetCursorPosition");
        FReal->SetCursorPosition(X, Y, Flags);
    }
    WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL bShow) override
    {
        // The result tells whether the cursor was shown before and is no error code, so there is
        // nothing to inject.
        Gate().Count("Device.ShowCursor");
        return FReal->ShowCursor(bShow);
    }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override
    {
        GATE_ENTER("Device.CreateAdditionalSwapChain");
        // Without this check the real method would still succeed into WrapOut's local, and the
        // crash would come when the wrapper is stored.
        if (!pSwapChain)
            return D3DERR_INVALIDCALL;
        return WrapOut<TGateSwapChain>([&](auto** r) { return FReal->CreateAdditionalSwapChain(pPresentationParameters, r); }, pSwapChain);
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override
    {
        GATE_ENTER("Device.GetSwapChain");
        if (!pSwapChain)
            return D3DERR_INVALIDCALL;
        // The device owns its swap chain, yet the caller gets a reference to it like any other.
        // The wrapper holds that reference until its last Release, so a forgotten one shows in
        // LiveObjects and keeps the real chain referenced too.
        return WrapOut<TGateSwapChain>([&](auto** r) { return FReal->GetSwapChain(iSwapChain, r); }, pSwapChain);
    }
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override
    {
        Gate().Count("Device.GetNumberOfSwapChains");
        return FReal->GetNumberOfSwapChains();
    }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override
    {
        // An armed failure here means the real device was not reset at all: it keeps its old
        // parameters, and the program's structure comes back unchanged.
        GATE_ENTER("Device.Reset");
        return FReal->Reset(pPresentationParameters);
    }
    HRESULT STDMETHODCALLTYPE Present(const RECT *src_rect, const RECT *dst_rect, HWND dst_window_override, const RGNDATA *dirty_region) override
    {
        // Counted and armed apart from "SwapChain.Present", so a test has to name the path that
        // the program really takes.
        GATE_ENTER("Device.Present");
        return FReal->Present(src_rect, dst_rect, dst_window_override, dirty_region);
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override
    {
        GATE_ENTER("Device.GetBackBuffer");
        if (!ppBackBuffer)
            return D3DERR_INVALIDCALL;
        // Gives the same kind of wrapper as the swap chain's method, but the call is booked under
        // the device's name.
        return WrapOut<TGateSurface>([&](auto** r) { return FReal->GetBackBuffer(iSwapChain, iBackBuffer, Type, r); }, ppBackBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override
    {
        GATE_ENTER("Device.GetRasterStatus");
        return FReal->GetRasterStatus(iSwapChain, pRasterStatus);
    }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(WINBOOL bEnableDialogs) override
    {
        GATE_ENTER("Device.SetDialogBoxMode");
        return FReal->SetDialogBoxMode(bEnableDialogs);
    }
    void STDMETHODCALLTYPE SetGammaRamp(UINT swapchain_idx, DWORD flags, const D3DGAMMARAMP *ramp) override
    {
        Gate().Count("Device.SetGammaRamp");
        FReal->SetGammaRamp(swapchain_idx, flags, ramp);
    }
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override
    {
        Gate().Count("Device.GetGammaRamp");
        FReal->GetGammaRamp(iSwapChain, pRamp);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override
    {
        // On an armed failure the caller's pointer is not written, unlike a failure of the real
        // call, after which WrapOut sets it to nil.
        GATE_ENTER("Device.CreateTexture");
        if (!ppTexture)
            return D3DERR_INVALIDCALL;
        // The size, format and pool go through unchanged; only the out pointer is exchanged. The
        // shared handle is filled by the real method directly, being no interface that needs a
        // wrapper.
        return WrapOut<TGateTexture>([&](auto** r) { return FReal->CreateTexture(Width, Height, Levels, Usage, Format, Pool, r, pSharedHandle); }, ppTexture);
    }
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override
    {
        // No wrapper class stands for volume textures, so none is made; cube textures and index
        // buffers are refused for the same reason.
        return Gate().Unexpected("Device.CreateVolumeTexture");
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override
    {
        return Gate().Unexpected("Device.CreateCubeTexture");
    }
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override
    {
        GATE_ENTER("Device.CreateVertexBuffer");
        if (!ppVertexBuffer)
            return D3DERR_INVALIDCALL;
        // The new buffer starts with no locks booked. Its name prefix is "VertexBuffer", so its
        // later calls are told apart from those of textures and surfaces.
        return WrapOut<TGateVertexBuffer>([&](auto** r) { return FReal->CreateVertexBuffer(Length, Usage, FVF, Pool, r, pSharedHandle); }, ppVertexBuffer);
    }
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override
    {
        return Gate().Unexpected("Device.CreateIndexBuffer");
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Lockable, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        // Refused although a surface wrapper exists: a program that comes to need render targets
        // must have this method extended first, and the call shows up in the unexpected list until
        // then.
        return Gate().Unexpected("Device.CreateRenderTarget");
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, WINBOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        return Gate().Unexpected("Device.CreateDepthStencilSurface");
    }
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *src_surface, const RECT *src_rect, IDirect3DSurface9 *dst_surface, const POINT *dst_point) override
    {
        GATE_ENTER("Device.UpdateSurface");
        // Both ends are unwrapped separately, and so are those of the other copying calls below. A
        // pointer the gate does not know passes through as it is.
        return FReal->UpdateSurface(Real(src_surface), src_rect, Real(dst_surface), dst_point);
    }
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override
    {
        GATE_ENTER("Device.UpdateTexture");
        // The arguments have the base type, while the wrappers were registered as textures. The
        // lookup goes by address alone, and the address is the same for both types.
        return FReal->UpdateTexture(Real(pSourceTexture), Real(pDestinationTexture));
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override
    {
        GATE_ENTER("Device.GetRenderTargetData");
        return FReal->GetRenderTargetData(Real(pRenderTarget), Real(pDestSurface));
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override
    {
        GATE_ENTER("Device.GetFrontBufferData");
        return FReal->GetFrontBufferData(iSwapChain, Real(pDestSurface));
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *src_surface, const RECT *src_rect, IDirect3DSurface9 *dst_surface, const RECT *dst_rect, D3DTEXTUREFILTERTYPE filter) override
    {
        GATE_ENTER("Device.StretchRect");
        return FReal->StretchRect(Real(src_surface), src_rect, Real(dst_surface), dst_rect, filter);
    }
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) override
    {
        GATE_ENTER("Device.ColorFill");
        return FReal->ColorFill(Real(surface), rect, color);
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override
    {
        GATE_ENTER("Device.CreateOffscreenPlainSurface");
        if (!ppSurface)
            return D3DERR_INVALIDCALL;
        // This is one way to a surface that belongs to no texture; its wrapper holds the only
        // reference the program has to the real surface.
        return WrapOut<TGateSurface>([&](auto** r) { return FReal->CreateOffscreenPlainSurface(Width, Height, Format, Pool, r, pSharedHandle); }, ppSurface);
    }
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override
    {
        GATE_ENTER("Device.SetRenderTarget");
        // Nil goes through to the device, which decides whether the given index may be emptied.
        return FReal->SetRenderTarget(RenderTargetIndex, Real(pRenderTarget));
    }
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override
    {
        // The bound target could only be returned as a bare real surface or as a second wrapper;
        // the call is refused, and the program has to remember what it set.
        return Gate().Unexpected("Device.GetRenderTarget");
    }
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override
    {
        GATE_ENTER("Device.SetDepthStencilSurface");
        // Nil takes the depth buffer away and reaches the device as nil.
        return FReal->SetDepthStencilSurface(Real(pNewZStencil));
    }
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override
    {
        return Gate().Unexpected("Device.GetDepthStencilSurface");
    }
    HRESULT STDMETHODCALLTYPE BeginScene() override
    {
        // An armed failure returns before the real call, so no scene is open afterwards and the
        // program owes no EndScene.
        GATE_ENTER("Device.BeginScene");
        HRESULT hr = FReal->BeginScene();
        // Booked under this device, and only after success, so OpenScenes tells of scenes that the
        // real device has open.
        if (SUCCEEDED(hr))
            Gate().Scene(this, true);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EndScene() override
    {
        // The scene is ended for real before any armed failure is reported. With "Device.EndScene"
        // armed, the program sees the error, but OpenScenes is down again and the next BeginScene
        // is not refused because of the test.
        HRESULT hr = FReal->EndScene();
        if (SUCCEEDED(hr))
            Gate().Scene(this, false);
        return Gate().Closing("Device.EndScene", hr);
    }
    HRESULT STDMETHODCALLTYPE Clear(DWORD rect_count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
    {
        // Like the drawing calls below, an armed failure skips the work: nothing is cleared or
        // drawn, and the target keeps its old contents.
        GATE_ENTER("Device.Clear");
        return FReal->Clear(rect_count, rects, flags, color, z, stencil);
    }
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        GATE_ENTER("Device.SetTransform");
        return FReal->SetTransform(state, matrix);
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override
    {
        GATE_ENTER("Device.GetTransform");
        return FReal->GetTransform(State, pMatrix);
    }
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        GATE_ENTER("Device.MultiplyTransform");
        return FReal->MultiplyTransform(state, matrix);
    }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override
    {
        GATE_ENTER("Device.SetViewport");
        return FReal->SetViewport(viewport);
    }
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override
    {
        GATE_ENTER("Device.GetViewport");
        return FReal->GetViewport(pViewport);
    }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *material) override
    {
        GATE_ENTER("Device.SetMaterial");
        return FReal->SetMaterial(material);
    }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override
    {
        GATE_ENTER("Device.GetMaterial");
        return FReal->GetMaterial(pMaterial);
    }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *light) override
    {
        GATE_ENTER("Device.SetLight");
        return FReal->SetLight(index, light);
    }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* a1) override
    {
        GATE_ENTER("Device.GetLight");
        return FReal->GetLight(Index, a1);
    }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, WINBOOL Enable) override
    {
        GATE_ENTER("Device.LightEnable");
        return FReal->LightEnable(Index, Enable);
    }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, WINBOOL* pEnable) override
    {
        GATE_ENTER("Device.GetLightEnable");
        return FReal->GetLightEnable(Index, pEnable);
    }
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *plane) override
    {
        GATE_ENTER("Device.SetClipPlane");
        return FReal->SetClipPlane(index, plane);
    }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override
    {
        GATE_ENTER("Device.GetClipPlane");
        return FReal->GetClipPlane(Index, pPlane);
    }
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override
    {
        GATE_ENTER("Device.SetRenderState");
        return FReal->SetRenderState(State, Value);
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override
    {
        GATE_ENTER("Device.GetRenderState");
        return FReal->GetRenderState(State, pValue);
    }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override
    {
        // State blocks have no wrapper, so neither this method nor EndStateBlock hands one out.
        return Gate().Unexpected("Device.CreateStateBlock");
    }
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override
    {
        GATE_ENTER("Device.BeginStateBlock");
        return FReal->BeginStateBlock();
    }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override
    {
        return Gate().Unexpected("Device.EndStateBlock");
    }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *clip_status) override
    {
        GATE_ENTER("Device.SetClipStatus");
        return FReal->SetClipStatus(clip_status);
    }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override
    {
        GATE_ENTER("Device.GetClipStatus");
        return FReal->GetClipStatus(pClipStatus);
    }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override
    {
        // Refused, because the texture would come back as the real object and not as the wrapper
        // the program bound.
        return Gate().Unexpected("Device.GetTexture");
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override
    {
        // Unbinding is a cleanup step, so it is carried out before an armed failure is reported
        // and goes by a name of its own. Arming "Device.SetTexture" therefore does not hit the
        // calls that pass nil, and "Device.SetTexture(nil)" hits only those.
        if (!pTexture) {
            HRESULT hr = FReal->SetTexture(Stage, nullptr);
            // If the real device refuses, the binding stays in the books, as it does on the
            // device.
            if (SUCCEEDED(hr))
                Gate().Bound(this, Stage, false);
            return Gate().Closing("Device.SetTexture(nil)", hr);
        }
        GATE_ENTER("Device.SetTexture");
        // The device gets the real texture. The books note only that the stage is taken and not by
        // which texture, so putting another texture on a taken stage changes no count.
        HRESULT hr = FReal->SetTexture(Stage, Real(pTexture));
        // A failed binding leaves the entry of the stage as it was before the call.
        if (SUCCEEDED(hr))
            Gate().Bound(this, Stage, true);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override
    {
        GATE_ENTER("Device.GetTextureStageState");
        return FReal->GetTextureStageState(Stage, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override
    {
        GATE_ENTER("Device.SetTextureStageState");
        return FReal->SetTextureStageState(Stage, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override
    {
        GATE_ENTER("Device.GetSamplerState");
        return FReal->GetSamplerState(Sampler, Type, pValue);
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override
    {
        GATE_ENTER("Device.SetSamplerState");
        return FReal->SetSamplerState(Sampler, Type, Value);
    }
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override
    {
        GATE_ENTER("Device.ValidateDevice");
        return FReal->ValidateDevice(pNumPasses);
    }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT palette_idx, const PALETTEENTRY *entries) override
    {
        GATE_ENTER("Device.SetPaletteEntries");
        return FReal->SetPaletteEntries(palette_idx, entries);
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override
    {
        GATE_ENTER("Device.GetPaletteEntries");
        return FReal->GetPaletteEntries(PaletteNumber, pEntries);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override
    {
        GATE_ENTER("Device.SetCurrentTexturePalette");
        return FReal->SetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *PaletteNumber) override
    {
        GATE_ENTER("Device.GetCurrentTexturePalette");
        return FReal->GetCurrentTexturePalette(PaletteNumber);
    }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *rect) override
    {
        GATE_ENTER("Device.SetScissorRect");
        return FReal->SetScissorRect(rect);
    }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override
    {
        GATE_ENTER("Device.GetScissorRect");
        return FReal->GetScissorRect(pRect);
    }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(WINBOOL bSoftware) override
    {
        GATE_ENTER("Device.SetSoftwareVertexProcessing");
        return FReal->SetSoftwareVertexProcessing(bSoftware);
    }
    WINBOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override
    {
        Gate().Count("Device.GetSoftwareVertexProcessing");
        return FReal->GetSoftwareVertexProcessing();
    }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override
    {
        GATE_ENTER("Device.SetNPatchMode");
        return FReal->SetNPatchMode(nSegments);
    }
    float STDMETHODCALLTYPE GetNPatchMode() override
    {
        Gate().Count("Device.GetNPatchMode");
        return FReal->GetNPatchMode();
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override
    {
        GATE_ENTER("Device.DrawPrimitive");
        return FReal->DrawPrimitive(PrimitiveType, StartVertex, PrimitiveCount);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE a0, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override
    {
        GATE_ENTER("Device.DrawIndexedPrimitive");
        return FReal->DrawIndexedPrimitive(a0, BaseVertexIndex, MinVertexIndex, NumVertices, startIndex, primCount);
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT primitive_count, const void *data, UINT stride) override
    {
        GATE_ENTER("Device.DrawPrimitiveUP");
        return FReal->DrawPrimitiveUP(primitive_type, primitive_count, data, stride);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT min_vertex_idx, UINT vertex_count, UINT primitive_count, const void *index_data, D3DFORMAT index_format, const void *data, UINT stride) override
    {
        GATE_ENTER("Device.DrawIndexedPrimitiveUP");
        return FReal->DrawIndexedPrimitiveUP(primitive_type, min_vertex_idx, vertex_count, primitive_count, index_data, index_format, data, stride);
    }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount, IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override
    {
        GATE_ENTER("Device.ProcessVertices");
        // Only the target buffer is unwrapped. Vertex declarations have no wrapper here, so the
        // pointer goes through as it came.
        return FReal->ProcessVertices(SrcStartIndex, DestIndex, VertexCount, Real(pDestBuffer), pVertexDecl, Flags);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **declaration) override
    {
        return Gate().Unexpected("Device.CreateVertexDeclaration");
    }
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override
    {
        GATE_ENTER("Device.SetVertexDeclaration");
        // Passed on unchanged, which fits with CreateVertexDeclaration being refused: there is no
        // wrapper that would have to be unwrapped.
        return FReal->SetVertexDeclaration(pDecl);
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override
    {
        return Gate().Unexpected("Device.GetVertexDeclaration");
    }
    // A vertex format is a plain number, so this pair needs neither wrapping nor books.
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override { GATE_ENTER("Device.SetFVF"); return FReal->SetFVF(FVF); }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override { GATE_ENTER("Device.GetFVF"); return FReal->GetFVF(pFVF); }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *byte_code, IDirect3DVertexShader9 **shader) override
    {
        return Gate().Unexpected("Device.CreateVertexShader");
    }
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override
    {
        GATE_ENTER("Device.SetVertexShader");
        // Vertex shaders are not wrapped either. Since CreateVertexShader is refused, the usual
        // argument is nil, which switches back to the fixed vertex stage.
        return FReal->SetVertexShader(pShader);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override
    {
        return Gate().Unexpected("Device.GetVertexShader");
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT reg_idx, const float *data, UINT count) override
    {
        GATE_ENTER("Device.SetVertexShaderConstantF");
        return FReal->SetVertexShaderConstantF(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override
    {
        GATE_ENTER("Device.GetVertexShaderConstantF");
        return FReal->GetVertexShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT reg_idx, const int *data, UINT count) override
    {
        GATE_ENTER("Device.SetVertexShaderConstantI");
        return FReal->SetVertexShaderConstantI(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override
    {
        GATE_ENTER("Device.GetVertexShaderConstantI");
        return FReal->GetVertexShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT reg_idx, const WINBOOL *data, UINT count) override
    {
        GATE_ENTER("Device.SetVertexShaderConstantB");
        return FReal->SetVertexShaderConstantB(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, WINBOOL* pConstantData, UINT BoolCount) override
    {
        GATE_ENTER("Device.GetVertexShaderConstantB");
        return FReal->GetVertexShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override
    {
        GATE_ENTER("Device.SetStreamSource");
        // Nil detaches the stream and stays nil. Stream bindings are not kept in the gate's books,
        // so a buffer left attached shows in no count.
        return FReal->SetStreamSource(StreamNumber, Real(pStreamData), OffsetInBytes, Stride);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* OffsetInBytes, UINT* pStride) override
    {
        return Gate().Unexpected("Device.GetStreamSource");
    }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Divider) override
    {
        GATE_ENTER("Device.SetStreamSourceFreq");
        return FReal->SetStreamSourceFreq(StreamNumber, Divider);
    }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* Divider) override
    {
        GATE_ENTER("Device.GetStreamSourceFreq");
        return FReal->GetStreamSourceFreq(StreamNumber, Divider);
    }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override
    {
        GATE_ENTER("Device.SetIndices");
        // Index buffers are not wrapped, and their creation is refused; the argument is passed on
        // as given.
        return FReal->SetIndices(pIndexData);
    }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override
    {
        return Gate().Unexpected("Device.GetIndices");
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *byte_code, IDirect3DPixelShader9 **shader) override
    {
        GATE_ENTER("Device.CreatePixelShader");
        // Pixel shaders, unlike vertex shaders, can be created through the wrapper, so the usual
        // check for WrapOut is needed here.
        if (!shader)
            return D3DERR_INVALIDCALL;
        return WrapOut<TGatePixelShader>([&](auto** r) { return FReal->CreatePixelShader(byte_code, r); }, shader);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override
    {
        // Binding and unbinding share one name here, and both ask the gate first. An armed failure
        // of a call with nil thus leaves the old shader bound on the real device and in the books,
        // unlike the unbinding of a texture.
        GATE_ENTER("Device.SetPixelShader");
        HRESULT hr = FReal->SetPixelShader(Real(pShader));
        // Nil removes the entry of the device and any other shader sets it; replacing one shader
        // by another leaves BoundShaders at 1 for this device.
        if (SUCCEEDED(hr))
            Gate().ShaderBound(this, pShader != nullptr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override
    {
        // Refused like GetTexture: the answer would be the real shader and not its wrapper.
        return Gate().Unexpected("Device.GetPixelShader");
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT reg_idx, const float *data, UINT count) override
    {
        GATE_ENTER("Device.SetPixelShaderConstantF");
        return FReal->SetPixelShaderConstantF(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override
    {
        GATE_ENTER("Device.GetPixelShaderConstantF");
        return FReal->GetPixelShaderConstantF(StartRegister, pConstantData, Vector4fCount);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT reg_idx, const int *data, UINT count) override
    {
        GATE_ENTER("Device.SetPixelShaderConstantI");
        return FReal->SetPixelShaderConstantI(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override
    {
        GATE_ENTER("Device.GetPixelShaderConstantI");
        return FReal->GetPixelShaderConstantI(StartRegister, pConstantData, Vector4iCount);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT reg_idx, const WINBOOL *data, UINT count) override
    {
        GATE_ENTER("Device.SetPixelShaderConstantB");
        return FReal->SetPixelShaderConstantB(reg_idx, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, WINBOOL* pConstantData, UINT BoolCount) override
    {
        GATE_ENTER("Device.GetPixelShaderConstantB");
        return FReal->GetPixelShaderConstantB(StartRegister, pConstantData, BoolCount);
    }
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT handle, const float *segment_count, const D3DRECTPATCH_INFO *patch_info) override
    {
        GATE_ENTER("Device.DrawRectPatch");
        return FReal->DrawRectPatch(handle, segment_count, patch_info);
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT handle, const float *segment_count, const D3DTRIPATCH_INFO *patch_info) override
    {
        GATE_ENTER("Device.DrawTriPatch");
        return FReal->DrawTriPatch(handle, segment_count, patch_info);
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override
    {
        GATE_ENTER("Device.DeletePatch");
        return FReal->DeletePatch(Handle);
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override
    {
        // Queries have no wrapper. The runtime allows a nil out pointer to ask only whether a
        // query type is supported, but that form is refused here as well.
        return Gate().Unexpected("Device.CreateQuery");
    }
};

// The wrapper that the replaced creating function returns, and the root from which the others
// descend. Most of its methods are questions about adapters and formats; CreateDevice is the one
// that makes an object.
class TGateDirect3D final : public TGateObject<IDirect3D9> {
public:
    using TGateObject::TGateObject;

    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* pInitializeFunction) override
    {
        // Uses the prefix "Direct3D", which keeps names that the device shares, such as
        // GetDeviceCaps, apart in the counts.
        GATE_ENTER("Direct3D.RegisterSoftwareDevice");
        return FReal->RegisterSoftwareDevice(pInitializeFunction);
    }
    UINT STDMETHODCALLTYPE GetAdapterCount() override
    {
        Gate().Count("Direct3D.GetAdapterCount");
        return FReal->GetAdapterCount();
    }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override
    {
        GATE_ENTER("Direct3D.GetAdapterIdentifier");
        return FReal->GetAdapterIdentifier(Adapter, Flags, pIdentifier);
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override
    {
        Gate().Count("Direct3D.GetAdapterModeCount");
        return FReal->GetAdapterModeCount(Adapter, Format);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override
    {
        // An armed occurrence picks out a mode by its place in the sequence: with 3, the first two
        // calls after arming get real modes and the third one fails.
        GATE_ENTER("Direct3D.EnumAdapterModes");
        return FReal->EnumAdapterModes(Adapter, Format, Mode, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override
    {
        GATE_ENTER("Direct3D.GetAdapterDisplayMode");
        return FReal->GetAdapterDisplayMode(Adapter, pMode);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT iAdapter, D3DDEVTYPE DevType, D3DFORMAT DisplayFormat, D3DFORMAT BackBufferFormat, WINBOOL bWindowed) override
    {
        GATE_ENTER("Direct3D.CheckDeviceType");
        return FReal->CheckDeviceType(iAdapter, DevType, DisplayFormat, BackBufferFormat, bWindowed);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override
    {
        // Arming this with D3DERR_NOTAVAILABLE makes a format look unsupported on a machine that
        // has it, which leads the program into its fallback path.
        GATE_ENTER("Direct3D.CheckDeviceFormat");
        return FReal->CheckDeviceFormat(Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, WINBOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override
    {
        GATE_ENTER("Direct3D.CheckDeviceMultiSampleType");
        return FReal->CheckDeviceMultiSampleType(Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType, pQualityLevels);
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override
    {
        GATE_ENTER("Direct3D.CheckDepthStencilMatch");
        return FReal->CheckDepthStencilMatch(Adapter, DeviceType, AdapterFormat, RenderTargetFormat, DepthStencilFormat);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) override
    {
        GATE_ENTER("Direct3D.CheckDeviceFormatConversion");
        return FReal->CheckDeviceFormatConversion(Adapter, DeviceType, SourceFormat, TargetFormat);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override
    {
        GATE_ENTER("Direct3D.GetDeviceCaps");
        return FReal->GetDeviceCaps(Adapter, DeviceType, pCaps);
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override
    {
        Gate().Count("Direct3D.GetAdapterMonitor");
        return FReal->GetAdapterMonitor(Adapter);
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters, struct IDirect3DDevice9** ppReturnedDeviceInterface) override
    {
        GATE_ENTER("Direct3D.CreateDevice");
        if (!ppReturnedDeviceInterface)
            return D3DERR_INVALIDCALL;
        // The presentation parameters go to the real method directly, so values it fills in reach
        // the caller. The device holds its own link to the real Direct3D object, so the two
        // wrappers may be released in either order.
        return WrapOut<TGateDevice>([&](auto** r) { return FReal->CreateDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags, pPresentationParameters, r); }, ppReturnedDeviceInterface);
    }
};


// Has the plain signature of Direct3DCreate9, so it can stand in for it, and finds the gate
// through Gate() because such a function carries no object.
IDirect3D9* WINAPI GateDirect3DCreate9(UINT sdkVersion)
{
    return Gate().Create(sdkVersion);
}

}  // namespace

TD3D9FaultGate& Gate()
{
    // Asserted on every access, so a wrapper used or released when no gate lives is reported here
    // and not as a stray nil access.
    KivAssert(CurrentGate);
    return *CurrentGate;
}

TD3D9FaultGate::TD3D9FaultGate()
{
    // One gate at a time: the wrappers could not tell two of them apart.
    KivAssert(!CurrentGate);
    // Set before the replacement, since a creation that comes through the new function asks for
    // the gate at once.
    CurrentGate = this;
    FSavedStandIn = ReplaceDirect3DCreate9(GateDirect3DCreate9);
}

TD3D9FaultGate::~TD3D9FaultGate()
{
    // Undone in the reverse order of the constructor: once the function is put back, no new
    // creation asks for a gate, and the pointer can go.
    ReplaceDirect3DCreate9(FSavedStandIn);
    CurrentGate = nullptr;
}

// Replaces whatever was armed before; there is one armed call at a time. The occurrence counts
// from this moment and not from the first call ever made: after five calls to "Device.Present",
// arming it with 2 fails the seventh. With 0 or less nothing fires.
void TD3D9FaultGate::Arm(const std::string& call, int32_t occurrence, HRESULT result)
{
    std::lock_guard<std::mutex> lock(FLock);
    FArmedCall = call;
    FArmedLeft = occurrence;
    FArmedResult = result;
    // Fired() speaks of the latest arming only, so an earlier hit is forgotten here.
    FFired = false;
}

// Leaves FFired alone, so a test can disarm first and still ask whether the failure was delivered.
void TD3D9FaultGate::Disarm()
{
    std::lock_guard<std::mutex> lock(FLock);
    FArmedCall.clear();
    FArmedLeft = 0;
}

bool TD3D9FaultGate::Fired() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFired;
}

// Starts from an empty list, dropping lines of an earlier log. Call counts are kept apart and go
// on unaffected.
void TD3D9FaultGate::StartLog()
{
    std::lock_guard<std::mutex> lock(FLock);
    FLog.clear();
    FLogging = true;
}

std::vector<std::string> TD3D9FaultGate::TakeLog()
{
    std::lock_guard<std::mutex> lock(FLock);
    FLogging = false;
    // Moves the lines out without copying them, still under the lock, which is released after the
    // result has been built.
    return std::move(FLog);
}

int32_t TD3D9FaultGate::Calls(const std::string& call) const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Looks the name up without adding it, so asking for a call that was not made gives 0 and
    // leaves the table alone. Unexpected calls are not in this table; they have a list of their
    // own.
    auto it = FCalls.find(call);
    return it == FCalls.end() ? 0 : it->second;
}

int32_t TD3D9FaultGate::LiveObjects() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Counts wrappers and not real objects: two wrappers over one back buffer make 2.
    return int32_t(FLive.size());
}

int32_t TD3D9FaultGate::Locks() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Adds up the locks of the separate objects: a texture with two levels locked and a buffer
    // locked once give 3.
    int32_t n = 0;
    for (const auto& [object, count] : FLocks)
        n += count;
    return n;
}

int32_t TD3D9FaultGate::BoundTextures() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // One entry per device and stage, so the same texture on stages 0 and 1 counts as 2.
    return int32_t(FBound.size());
}

int32_t TD3D9FaultGate::BoundShaders() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // At most one per device, since the table has the device as its key.
    return int32_t(FShaders.size());
}

int32_t TD3D9FaultGate::OpenScenes() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Also one per device at most; an entry stands from a successful BeginScene to a successful
    // EndScene or the end of the device's wrapper.
    return int32_t(FScenes.size());
}

std::vector<std::string> TD3D9FaultGate::Unexpected() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Returns a copy, so the caller can read it while other calls go on. Tests can expect it to be
    // empty to show that the program stayed within the wrapped methods.
    return FUnexpected;
}

// The one place where a failure is decided. The call is counted and logged before that, so failed
// calls appear in Calls and in the log too.
HRESULT TD3D9FaultGate::Enter(const std::string& call)
{
    std::lock_guard<std::mutex> lock(FLock);
    ++FCalls[call];
    if (FLogging)
        FLog.emplace_back(call);
    // The order of the tests matters: the countdown moves only when the name matches. Armed with
    // 2, the first matching call brings it to 1 and passes, the second brings it to 0 and fires;
    // from then on the first test is false, so a failure is delivered once per arming.
    if (FArmedLeft > 0 && FArmedCall == call && --FArmedLeft == 0) {
        FFired = true;
        // Need not be an error code. GATE_ENTER returns any nonzero result, so S_FALSE would also
        // skip the real call, while Closing and Create act only on failures.
        return FArmedResult;
    }
    return S_OK;
}

// For calls whose work is already done. The armed failure wins over the real result; otherwise the
// caller learns what the real call returned, be it success or an error of its own.
HRESULT TD3D9FaultGate::Closing(const std::string& call, HRESULT performed)
{
    // The lock is taken inside Enter and not here as well, since a std::mutex may not be locked
    // twice by one thread.
    HRESULT f = Enter(call);
    return FAILED(f) ? f : performed;
}

// Touches neither the log nor the armed call, so it does not use up an armed occurrence.
void TD3D9FaultGate::Count(const std::string& call)
{
    std::lock_guard<std::mutex> lock(FLock);
    ++FCalls[call];
}

// Notes the name and fails the call. It is not counted, logged or open to arming, and the same
// name is listed again each time it is called.
HRESULT TD3D9FaultGate::Unexpected(const std::string& call)
{
    std::lock_guard<std::mutex> lock(FLock);
    FUnexpected.emplace_back(call);
    return D3DERR_INVALIDCALL;
}

void TD3D9FaultGate::Born(void* wrapper, void* real)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Assigning replaces an entry left under the same address, so the table holds the newest
    // object there.
    FLive[wrapper] = real;
}

void TD3D9FaultGate::Died(void* wrapper)
{
    std::lock_guard<std::mutex> lock(FLock);
    // From here on RealOf no longer knows the address and would give it back unchanged.
    FLive.erase(wrapper);
    // A device takes its bindings and scenes with it; locks of an object
    // that died locked stay counted.
    for (auto it = FBound.begin(); it != FBound.end();)
        it = it->first.first == wrapper ? FBound.erase(it) : std::next(it);
    // For a wrapper that is no device these two find nothing and do no harm.
    FShaders.erase(wrapper);
    FScenes.erase(wrapper);
}

void* TD3D9FaultGate::RealOf(void* wrapper) const
{
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FLive.find(wrapper);
    // An unknown pointer is returned as it came. Objects that have no wrapper can so be passed to
    // the device without a special case.
    return it == FLive.end() ? wrapper : it->second;
}

void TD3D9FaultGate::Bound(void* device, DWORD stage, bool bound)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Setting a taken stage again leaves one entry, and clearing a free one does nothing, so
    // repeated calls do not distort the count.
    if (bound)
        FBound[{device, stage}] = true;
    else
        FBound.erase({device, stage});
}

void TD3D9FaultGate::ShaderBound(void* device, bool bound)
{
    std::lock_guard<std::mutex> lock(FLock);
    // The value carries no meaning; the presence of the key says that a shader is bound.
    if (bound)
        FShaders[device] = true;
    else
        FShaders.erase(device);
}

void TD3D9FaultGate::Scene(void* device, bool open)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Works by presence too, so the size of the table is the number of devices with an open scene.
    if (open)
        FScenes[device] = true;
    else
        FScenes.erase(device);
}

void TD3D9FaultGate::Locked(void* object, int32_t delta)
{
    std::lock_guard<std::mutex> lock(FLock);
    // A first lock makes the entry at 0 and raises it to 1; the matching unlock brings it back to
    // 0 and the entry goes. Objects with balanced locks thus leave nothing behind.
    if ((FLocks[object] += delta) == 0)
        FLocks.erase(object);
}

IDirect3D9* TD3D9FaultGate::Create(UINT sdkVersion)
{
    // The real function reports failure by returning nil, so any armed error code shows up as nil
    // here and its value is lost.
    if (FAILED(Enter("Direct3DCreate9")))
        return nullptr;
    // No lock is held here: Enter has released it, and the wrapper made below takes it again in
    // Born. Holding it across this method would lock the same mutex twice.
    TDirect3DCreate9Proc entry = Direct3D9Library().Entry();
    IDirect3D9* real = entry ? entry(sdkVersion) : nullptr;
    // Without an entry point or a real object the caller gets nil, as from the function itself.
    // Otherwise the wrapper takes over the real object's reference, and the devices made from it
    // are wrapped in turn.
    return real ? new TGateDirect3D(real) : nullptr;
}
