// The Direct3D 9 implementation of the 3D device layer: the engine over
// IDirect3D9, the per-window device store, and the renderer, texture,
// surface and vertex-list classes.
//
// Devices: one Direct3D device exists per draw device (per window), held by
// a TDevStore in the draw device's store list. Every renderer, texture and
// vertex list made through that device is listed in the store and links to
// it. Freeing the draw device frees the store: it cuts every link, tells
// every texture and vertex list that its device is gone (OnLost) and
// releases the device. From then on every operation of a cut-loose object
// that needs the device fails with class 2 (DeviceLost), except
// T3DRenderer::Present, which still uses the swap chain it holds.
//
// Devices are made on the HAL with software vertex processing, the
// multithreaded flag and the floating-point state preserved (0x26), windowed
// through an additional swap chain per renderer, or full screen through the
// device's own chain.
//
// Locking: D3DLock, one process-wide lock, guards the store lookups, device
// and swap-chain creation in CreateRenderer, every renderer operation that
// uses the device (all but Present, GetBackBuffer, GetRenderTarget,
// SetBlendMode and GetPixelCenter), the creation of textures, vertex lists
// and pixel shaders, the removal of a renderer, texture or vertex list from
// its store, and TDevStore's cutting of the links. Without it: the engine's
// adapter queries (the capability cache has a lock of its own, since they
// run on the engine and loader threads too), surface operations, sampler
// settings, SetVertices and SetPrimitive, and the OnLost calls of a store
// going. Lock order: D3DLock before the capability lock.
//
// Ownership: the caller owns what CreateRenderer, CreateTexture and
// CreateVertexList return; a renderer owns its back-buffer surface and its
// pixel shaders, a texture its level surfaces. A store's OnLost handler may
// free the object it is called for, not another object of the same device;
// the store's owner frees it while no other thread frees textures or vertex
// lists of that device.
//
// Raises: nothing for Direct3D failures (result classes, false and nil).
// Assertions ("Assertion failure", EAbort): an engine without its
// interface, a draw device that is not a TSysDevice, a full-screen renderer
// on a draw device that already has a device, surfaces or textures of
// another implementation, a kind, primitive or transform outside the
// tables, and "Shader don't Exist!" for a pixel-shader index without a
// shader.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "KivLib/SysLock.h"
#include "KivLib/kivLists.h"
#include "YalLib2/3DBasics/DXDev3DTables.h"
#include "YalLib2/3DBasics/Dev3DCore.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "YalLib2/3DBasics/Win32/Direct3D9.h"

constexpr const char* ShaderDoesNotExistText = "Shader don't Exist!";

// The device lock; made at start-up, freed at exit.
extern TSafeCriticalSection* D3DLock;

// The engine factory installed in Create3DEngineProc: nil when Direct3D 9
// is missing or refuses; any exception on the way gives nil.
T3DEngine* Create3DEngine9();

class TDevStore;
class T3DRenderer9;
class T3DTexture9;
class T3DSurface9;
class T3DVertexList9;

// The link of a renderer, texture or vertex list to its store; nil once the
// store is gone. Set and cleared under D3DLock; readable without it.
class TD3DStoreLink {
public:
    TDevStore* Store() const { return FStore.load(std::memory_order_acquire); }
    bool IsLost() const { return Store() == nullptr; }

protected:
    friend class TDevStore;
    friend class T3DEngine9;
    friend class T3DRenderer9;
    void SetStore(TDevStore* store) { FStore.store(store, std::memory_order_release); }
    // Takes self out of the store's list (Textures, VertexLists or
    // Renderers) under D3DLock and clears the link; nothing once lost.
    void LeaveStore(TCommonObject* self, TList* (TDevStore::*list)() const);

private:
    std::atomic<TDevStore*> FStore{nullptr};
};

// The capability record, adapter identifier and number of one adapter.
class TCapsWrapper : public TCommonObject {
public:
    D3DCAPS9 Caps = {};
    D3DADAPTER_IDENTIFIER9 Identifier = {};
    UINT Adapter = 0;
};

class T3DEngine9 : public T3DEngine {
public:
    // Takes over the caller's reference. Reads adapter 0's display mode;
    // before Windows XP also makes the probe device.
    explicit T3DEngine9(IDirect3D9* direct3D);
    // The capability wrappers and the cache, then the interfaces.
    void Dispose() override;

    int32_t GetBestAdapter(const TRect& screenRect) override;
    uint32_t GetCap(std::u16string_view name, int32_t adapter) override;
    bool GetDisplayMode(TDisplayMode& mode, int32_t adapter) override;
    // A renderer exactly when the device, its swap chain, its back buffer
    // and its quad buffer exist; the engine's last result is then 0. On
    // failure nil, with the failing call's class; a device made for it is
    // released again.
    T3DRenderer* CreateRenderer(TDrawDevice* device, const TRendererParams& params) override;
    // With a probe device: its Reset succeeds. Without: the workstation is
    // not locked.
    bool CanInit() override;
    int32_t GetQualityLevel(int32_t adapter) override;

    // The rectangle of the adapter's monitor; (0, 0, 0, 0) when unknown.
    TRect GetAdapterRect(int32_t adapter);

    IDirect3D9* Direct3D() const { return FDirect3D.Get(); }
    IDirect3DDevice9* ProbeDevice() const { return FProbe.Get(); }
    // The number of adapters whose capabilities are cached.
    int32_t CachedAdapters();

private:
    // The cached capabilities of the adapter, read on first need; false when
    // they cannot be read (nothing cached). Under the capability lock.
    bool CapsOf(int32_t adapter, TAdapterCaps& caps);

    TD3DRef<IDirect3D9> FDirect3D;
    TList* FCaps = nullptr;
    TCriticalSection* FCapsLock = nullptr;
    TD3DRef<IDirect3DDevice9> FProbe;
    D3DPRESENT_PARAMETERS FProbeParams = {};
    UINT FFullScreenBackBufferCount = 0;
};

// The device of one draw device and the objects made through it.
class TDevStore : public TCommonObject {
public:
    TDevStore();
    // Cuts the link of every texture, vertex list and renderer under
    // D3DLock and empties the lists; then, outside the lock, calls the
    // OnLost of every texture (last to first) and vertex list; then
    // releases the device.
    void Dispose() override;

    IDirect3DDevice9* Device() const { return FDevice.Get(); }
    // Under D3DLock.
    TList* Renderers() const { return FRenderers; }
    TList* Textures() const { return FTextures; }
    TList* VertexLists() const { return FVertexLists; }

private:
    friend class T3DEngine9;

    TList* FRenderers;
    TList* FTextures;
    TList* FVertexLists;
    TD3DRef<IDirect3DDevice9> FDevice;
};

class T3DRenderer9 : public T3DRenderer, public TD3DStoreLink {
public:
    T3DRenderer9() = default;
    // Leaves its store under D3DLock (textures and lists it made forget it),
    // frees the back-buffer surface, releases the interfaces.
    void Dispose() override;

    // BeginScene, then the current render target; then, unchecked, the
    // quad's states and strip. A scene begun whose render target fails is
    // ended again.
    bool BeginScene() override;
    bool EndScene() override;
    bool Present(const TRect* sourceRects, const TRect* destRects, int32_t count) override;
    bool Clear(const TRect* rects, int32_t count, uint32_t color, float z, uint8_t clearFlags) override;
    bool SetRenderTarget(T3DSurface* surface) override;
    T3DSurface* GetRenderTarget() override;
    // The kept back buffer; on failure nil and false, and the next call
    // asks again.
    bool GetBackBuffer(T3DSurface*& surface) override;
    bool SetViewport(const TRect& rect, float minZ, float maxZ) override;
    // Refuses (class 2) a lost texture or vertex list; textures set are
    // unbound again whatever fails.
    bool Draw(T3DTexture* const* textures, int32_t count, uint8_t drawFlags, T3DVertexList* list) override;
    T3DTexture* CreateTexture(T3DTextureKind kind, int32_t width, int32_t height, bool mipMapped) override;
    T3DVertexList* CreateVertexList(int32_t vertexCount, uint8_t vertexFlags, int32_t textureSets) override;
    bool StretchRect(T3DSurface* source, T3DSurface* dest, const TRect* sourceRects, const TRect* destRects,
                     int32_t count) override;
    bool SetBlendMode(T3DBlendMode mode) override;
    bool SetTransform(T3DTransform transform, const T3DMatrix& matrix) override;
    bool SetCullMode(bool noCulling) override;
    TFloatPoint GetPixelCenter() override { return {0.5f, 0.5f}; }
    // A program must end with the end token (class 1 otherwise); the table
    // keeps an empty entry for a failed one.
    bool CreatePixelShader(std::span<const uint32_t> code, int32_t& index) override;
    bool SetPixelShader(int32_t index) override;
    bool ResetPixelShader() override;
    bool SetPixelShaderConstants(int32_t startRegister, const float* values, int32_t vectorCount) override;

    // A new system-memory copy of a render-target surface, the caller's; it
    // may outlive the renderer. Nil on failure.
    bool CopyRenderTargetToSurface(T3DSurface* renderTarget, T3DSurface9*& copy);

    bool FullScreen() const { return FFullScreen; }
    T3DBlendMode BlendMode() const { return FBlendMode; }
    uint32_t MaxAnisotropy() const { return FCaps.MaxAnisotropy; }
    bool AnisotropyAllowed() const { return FCaps.AnisotropyAllowed; }
    bool LodBiasAllowed() const { return FCaps.LodBiasAllowed; }
    IDirect3DSwapChain9* SwapChain() const { return FSwapChain.Get(); }
    int32_t ShaderCount() const { return int32_t(FShaders.size()); }

private:
    friend class T3DEngine9;

    TD3DRef<IDirect3DSwapChain9> FSwapChain;
    TD3DRef<IDirect3DVertexBuffer9> FQuad;
    bool FFullScreen = false;
    TRendererCaps FCaps;
    T3DSurface9* FRenderTarget = nullptr;
    T3DSurface9* FBackBuffer = nullptr;
    T3DBlendMode FBlendMode = BlendAdd;
    std::vector<TD3DRef<IDirect3DPixelShader9>> FShaders;
};

class T3DTexture9 : public T3DTexture, public TD3DStoreLink {
public:
    T3DTexture9(IDirect3DTexture9* texture, T3DTextureKind kind, T3DRenderer9* renderer);
    // Leaves its store under D3DLock; frees the level surfaces.
    void Dispose() override;

    // The level's surface, made once per level number and kept; nil for a
    // level outside the texture (class 1) and once the store is gone.
    T3DSurface* GetSurface(int32_t level) override;
    int32_t GetLevelCount() override;
    void PreLoad() override;
    void SetAddressMode(T3DAddressMode u, T3DAddressMode v) override;
    void GetAddressMode(T3DAddressMode& u, T3DAddressMode& v) override;
    void SetFilter(T3DFilter filter) override { FSampler.Filter = filter; }
    T3DFilter GetFilter() override { return FSampler.Filter; }
    void SetAnisotropic(bool anisotropic) override { FSampler.Anisotropic = anisotropic; }
    void SetLodBias(float bias) override { FSampler.LodBias = bias; }

    IDirect3DTexture9* Texture() const { return FTexture.Get(); }
    const TSamplerSettings& Sampler() const { return FSampler; }
    T3DRenderer9* Renderer() const { return FRenderer; }

private:
    friend class T3DRenderer9;

    TD3DRef<IDirect3DTexture9> FTexture;
    TSamplerSettings FSampler;
    std::vector<T3DSurface9*> FLevels;
    T3DRenderer9* FRenderer;
};

// A plain surface (a mip level of a picture texture, a system-memory copy).
// Its owner link tells whether its device is gone; the owner (the texture
// or renderer) outlives the surface. A surface without owner (a
// system-memory copy handed to a caller) is never lost.
class T3DSurface9 : public T3DSurface {
public:
    // Takes over the caller's reference.
    T3DSurface9(IDirect3DSurface9* surface, const TD3DStoreLink* owner);
    void Dispose() override;

    // A plain surface is locked whole for reading and copied; a render
    // target is first copied to system memory through its device.
    bool DrawTo(TSysBitmap* target) override;
    TPoint GetSize() override;
    // Nil (with the class) when the description cannot be read.
    TCommonPixelFormat* GetPixelFormat() override;
    // Nil for a rectangle that is empty or not inside the surface (class
    // 1), and once the device is gone.
    TRefBitmap* Lock(const TRect& rect, bool readOnly) override;
    // Unlocks also after the device went.
    bool Unlock(TRefBitmap*& bitmap) override;

    IDirect3DSurface9* Surface() const { return FSurface.Get(); }
    bool IsLost() const { return FOwner && FOwner->IsLost(); }

protected:
    TD3DRef<IDirect3DSurface9> FSurface;
    const TD3DStoreLink* FOwner;
};

// A render-target surface: a back buffer or the level of a render-target
// texture. Its first DrawTo makes a system-memory surface of its size and
// format, which later ones fill again (GetRenderTargetData) instead of
// making one each time; a failed copy drops it.
class T3DSurfaceRT : public T3DSurface9 {
public:
    using T3DSurface9::T3DSurface9;
    void Dispose() override;
    bool DrawTo(TSysBitmap* target) override;

private:
    T3DSurface9* FCopy = nullptr;
};

class T3DVertexList9 : public T3DVertexList, public TD3DStoreLink {
public:
    T3DVertexList9(IDirect3DVertexBuffer9* buffer, const TVertexLayout& layout, uint32_t capacity,
                   T3DRenderer9* renderer);
    // Leaves its store under D3DLock.
    void Dispose() override;

    bool SetPrimitive(uint32_t firstVertex, uint32_t primitiveCount, T3DPrimitiveKind kind) override;
    // Checks the ranges first (class 1, nothing locked); a count of 0
    // writes nothing.
    bool SetVertices(uint32_t firstVertex, std::span<const T3DVertex> vertices, int32_t firstSource,
                     int32_t count) override;

    IDirect3DVertexBuffer9* Buffer() const { return FBuffer.Get(); }
    const TVertexLayout& Layout() const { return FLayout; }
    uint32_t Capacity() const { return FCapacity; }
    T3DPrimitiveKind PrimitiveKind() const { return FKind; }
    uint32_t FirstVertex() const { return FFirst; }
    uint32_t PrimitiveCount() const { return FPrimitiveCount; }
    T3DRenderer9* Renderer() const { return FRenderer; }

private:
    friend class T3DRenderer9;

    TD3DRef<IDirect3DVertexBuffer9> FBuffer;
    TVertexLayout FLayout;
    uint32_t FCapacity;
    T3DPrimitiveKind FKind = PrimitiveTriangleList;
    uint32_t FFirst = 0;
    uint32_t FPrimitiveCount = 0;
    T3DRenderer9* FRenderer;
};
