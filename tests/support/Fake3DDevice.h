// A fake engine and renderer behind the abstract 3D device layer, for the
// tests of everything above it (portable: host and win64).
//
// One TFake3DWorld holds the state of an engine and the renderers,
// textures, surfaces and vertex lists made through it:
// - textures are memory bitmaps ("A8R8G8B8" for every kind), one per mip
//   level; their surfaces lock views into that memory and count the locks
//   still open;
// - every draw is recorded with its flags, textures, sampler settings and
//   the vertices it drew;
// - any call can fail with a chosen class at its n-th occurrence (FailAt),
//   or answer DeviceLost while the device is lost (LoseDevice);
// - DropDevice does what freeing the draw device does to a Direct3D device:
//   every live texture and vertex list hears OnLost, and every object made
//   so far answers DeviceLost from then on;
// - OnCall runs before each counted call, so a test can lose the device in
//   the middle of an operation.
// Calls are counted by name ("CreateTexture", "Lock", "Draw", ...).
//
// Threads: one test thread; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "YalLib2/3DBasics/Dev3DCore.h"

class TFake3DTexture;
class TFake3DVertexList;
class TFake3DRenderer;
class TFake3DSurface;

// What one Draw drew.
struct TFakeDraw {
    uint8_t Flags = 0;
    std::vector<TFake3DTexture*> Textures;
    std::vector<uint32_t> TextureSerials;  // the textures' serial numbers
    std::vector<T3DFilter> Filters;
    std::vector<bool> Anisotropic;
    std::vector<float> LodBiases;
    std::vector<T3DVertex> Vertices;  // the list's vertices of the primitive range
    uint32_t PrimitiveCount = 0;
    T3DBlendMode BlendMode = BlendAdd;
    TFake3DSurface* Target = nullptr;
};

class TFake3DWorld {
public:
    TFake3DWorld();
    ~TFake3DWorld();
    TFake3DWorld(const TFake3DWorld&) = delete;
    TFake3DWorld& operator=(const TFake3DWorld&) = delete;

    // The call's class: a fault due now, else DeviceLost while lost or for a
    // cut object (the flag read after OnCall), else 0. Counts the call.
    TD3DResultClass Enter(const std::string& call, const bool* cut = nullptr);
    // The nth call of that name from now on fails with the class; with
    // always, every call from then on.
    void FailAt(const std::string& call, TD3DResultClass cls, int32_t nth = 1, bool always = false);
    void ClearFaults() { FFaults.clear(); }
    int32_t CallCount(const std::string& call) const;
    void ResetCounts() { FCalls.clear(); }

    // Every device call answers DeviceLost until Restore.
    void LoseDevice() { Lost = true; }
    void Restore() { Lost = false; }
    // The draw device freed: OnLost of every live texture and vertex list,
    // and everything made so far cut loose.
    void DropDevice();

    // Settings read by the engine.
    bool CanInitAnswer = true;
    TDisplayMode Mode{1920, 1080, 60, 22};
    uint32_t MaxTexWidth = 2048;
    uint32_t MaxTexHeight = 2048;
    int32_t LevelsOfMipTextures = -1;  // -1: a full chain
    bool Lost = false;
    std::function<void(const std::string& call)> OnCall;

    // Records.
    std::vector<TFakeDraw> Draws;
    int32_t TexturesMade = 0;
    int32_t VertexListsMade = 0;
    int32_t OpenLocks = 0;
    std::set<TFake3DTexture*> LiveTextures;
    std::set<TFake3DVertexList*> LiveLists;
    std::set<TFake3DRenderer*> LiveRenderers;
    uint32_t NextSerial = 1;
    // The largest number of textures alive at once.
    int32_t PeakTextures = 0;

private:
    struct TFault {
        std::string Call;
        int32_t Countdown;
        TD3DResultClass Class;
        bool Always;
    };
    std::map<std::string, int32_t> FCalls;
    std::vector<TFault> FFaults;
    bool FDropping = false;
};

// A plain memory surface: a texture level or a back buffer.
class TFake3DSurface : public T3DSurface {
public:
    TFake3DSurface(TFake3DWorld* world, int32_t width, int32_t height, const bool* cut);
    bool DrawTo(TSysBitmap* target) override;
    TPoint GetSize() override;
    TCommonPixelFormat* GetPixelFormat() override;
    TRefBitmap* Lock(const TRect& rect, bool readOnly) override;
    bool Unlock(TRefBitmap*& bitmap) override;

    uint32_t& At(int32_t x, int32_t y) { return FPixels[size_t(y) * size_t(FWidth) + size_t(x)]; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    std::vector<uint32_t>& Pixels() { return FPixels; }
    int32_t Locks() const { return FLocks; }

private:
    TFake3DWorld* FWorld;
    int32_t FWidth;
    int32_t FHeight;
    std::vector<uint32_t> FPixels;
    const bool* FCut;
    int32_t FLocks = 0;
};

class TFake3DTexture : public T3DTexture {
public:
    TFake3DTexture(TFake3DWorld* world, T3DTextureKind kind, int32_t width, int32_t height, int32_t levels);
    void Dispose() override;

    T3DSurface* GetSurface(int32_t level) override;
    int32_t GetLevelCount() override { return int32_t(FLevels.size()); }
    void PreLoad() override;
    void SetAddressMode(T3DAddressMode u, T3DAddressMode v) override
    {
        AddressU = u;
        AddressV = v;
    }
    void GetAddressMode(T3DAddressMode& u, T3DAddressMode& v) override
    {
        u = AddressU;
        v = AddressV;
    }
    void SetFilter(T3DFilter filter) override { Filter = filter; }
    T3DFilter GetFilter() override { return Filter; }
    void SetAnisotropic(bool anisotropic) override { Anisotropic = anisotropic; }
    void SetLodBias(float bias) override { LodBias = bias; }

    TFake3DSurface* Level(int32_t i) const { return FLevels[size_t(i)]; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool Cut = false;
    uint32_t Serial;
    T3DAddressMode AddressU = AddressWrap, AddressV = AddressWrap;
    T3DFilter Filter = FilterPoint;
    bool Anisotropic = false;
    float LodBias = 0;
    int32_t PreLoads = 0;

private:
    TFake3DWorld* FWorld;
    int32_t FWidth;
    int32_t FHeight;
    std::vector<TFake3DSurface*> FLevels;
};

class TFake3DVertexList : public T3DVertexList {
public:
    TFake3DVertexList(TFake3DWorld* world, int32_t capacity, int32_t textureSets);
    void Dispose() override;
    bool SetPrimitive(uint32_t firstVertex, uint32_t primitiveCount, T3DPrimitiveKind kind) override;
    bool SetVertices(uint32_t firstVertex, std::span<const T3DVertex> vertices, int32_t firstSource,
                     int32_t count) override;

    bool Cut = false;
    int32_t Capacity;
    int32_t TextureSets;
    std::vector<T3DVertex> Vertices;
    uint32_t First = 0;
    uint32_t PrimitiveCount = 0;
    T3DPrimitiveKind Kind = PrimitiveTriangleList;

private:
    TFake3DWorld* FWorld;
};

class TFake3DRenderer : public T3DRenderer {
public:
    TFake3DRenderer(TFake3DWorld* world, int32_t width, int32_t height);
    void Dispose() override;

    bool BeginScene() override;
    bool EndScene() override;
    bool Present(const TRect* sourceRects, const TRect* destRects, int32_t count) override;
    bool Clear(const TRect* rects, int32_t count, uint32_t color, float z, uint8_t clearFlags) override;
    bool SetRenderTarget(T3DSurface* surface) override;
    T3DSurface* GetRenderTarget() override { return FTarget; }
    bool GetBackBuffer(T3DSurface*& surface) override;
    bool SetViewport(const TRect& rect, float minZ, float maxZ) override;
    bool Draw(T3DTexture* const* textures, int32_t count, uint8_t drawFlags, T3DVertexList* list) override;
    T3DTexture* CreateTexture(T3DTextureKind kind, int32_t width, int32_t height, bool mipMapped) override;
    T3DVertexList* CreateVertexList(int32_t vertexCount, uint8_t vertexFlags, int32_t textureSets) override;
    bool StretchRect(T3DSurface* source, T3DSurface* dest, const TRect* sourceRects, const TRect* destRects,
                     int32_t count) override;
    bool SetBlendMode(T3DBlendMode mode) override;
    bool SetTransform(T3DTransform transform, const T3DMatrix& matrix) override;
    bool SetCullMode(bool noCulling) override;
    TFloatPoint GetPixelCenter() override { return {0.5f, 0.5f}; }
    bool CreatePixelShader(std::span<const uint32_t> code, int32_t& index) override;
    bool SetPixelShader(int32_t index) override;
    bool ResetPixelShader() override;
    bool SetPixelShaderConstants(int32_t startRegister, const float* values, int32_t vectorCount) override;

    bool Cut = false;
    TFake3DSurface* BackBuffer = nullptr;
    T3DMatrix Transforms[3];
    TRect Viewport;
    std::vector<TRect> Clears;
    std::vector<uint32_t> ClearColors;
    bool NoCulling = false;
    int32_t Scenes = 0;
    bool InScene = false;

private:
    TFake3DWorld* FWorld;
    T3DSurface* FTarget = nullptr;
    T3DBlendMode FBlend = BlendAdd;
};

class TFake3DEngine : public T3DEngine {
public:
    // The world is the caller's and outlives the engine.
    explicit TFake3DEngine(TFake3DWorld* world) : FWorld(world) {}
    int32_t GetBestAdapter(const TRect& screenRect) override;
    uint32_t GetCap(std::u16string_view name, int32_t adapter) override;
    bool GetDisplayMode(TDisplayMode& mode, int32_t adapter) override;
    // Windowed: a back buffer of the renderer params' size unless
    // BackBufferSize is set.
    T3DRenderer* CreateRenderer(TDrawDevice* device, const TRendererParams& params) override;
    bool CanInit() override;
    int32_t GetQualityLevel(int32_t adapter) override { return 2; }

    TPoint BackBufferSize;

private:
    TFake3DWorld* FWorld;
};

// Installs a factory for TD3DApp that makes a fake engine over the world
// for as long as it lives; restores the previous factory.
class TFakeEngineFactory {
public:
    explicit TFakeEngineFactory(TFake3DWorld* world);
    ~TFakeEngineFactory();
    TFakeEngineFactory(const TFakeEngineFactory&) = delete;
    TFakeEngineFactory& operator=(const TFakeEngineFactory&) = delete;
    // The last engine made.
    TFake3DEngine* Engine() const;
    // Size of the back buffer of renderers made from now on ((0, 0): the
    // params' size).
    static TPoint BackBufferSize;

private:
    TCreate3DEngineProc FPrevious;
};
