// The 3D application layer against the same work done with raw
// IDirect3DDevice9 calls, on Wine's Direct3D 9 (a hidden window; every job
// ends in a one-pixel read-back).
//
// Batch: 1,000 textured quads of 64 x 64 pixels on a 512 x 512 back buffer
// through one TVertexBuffer batch (pixel points mapped into space and onto
// the texture, one draw), against the same vertices, already in the
// device's layout, copied into a locked vertex buffer and drawn with the
// same states. Goal: within 1.2 times.
//
// Tiles: a 1920 x 1080 picture cut into tiles and uploaded through
// TMultiTexture6 (pooled tiles, so their textures exist), against locking
// textures of the same shapes and copying the same rows into them. Goal:
// within 1.5 times.
//
// Upload: TCustomTexture::Upload of a 1024 x 1024 picture whose fill copies
// rows from a bitmap, against LockRect and a memcpy of each row. Goal:
// within 1.1 times.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "Win32/D3DBenchSupport.h"
#include "support/SessionStandIn.h"
#include "YalLib2/3DBasics/Dev3DApp.h"
#include "YalLib2/3DEngine/Dev3DExt.h"

namespace {

constexpr double BatchGoal = 1.2;
constexpr double TilesGoal = 1.5;
constexpr double UploadGoal = 1.1;

// A hidden window, the application, a screen over it and the raw device.
class TBenchScreen {
public:
    // Every early return leaves Raw null, which is what Ready() reports. The destructor still runs
    // for such a half-made object and clears up whatever was created before the return.
    TBenchScreen(int32_t width, int32_t height) : Session(new TLockState(false))
    {
        FWindow = MakeBenchWindow(width, height);
        App = New<TD3DApp>();
        if (!FWindow || !TD3DApp::HasEngine(App))
            return;
        Screen = New<TD3DScreen>(App);
        Device = New<TSysDevice>(FWindow);
        // A throw out of a constructor would skip the destructor and leave the window, application
        // and device behind. Catching it lets construction finish with Raw null, so the benchmark
        // is skipped.
        try {
            Screen->InitDevice(Device, TRect{0, 0, width, height}, false);
        } catch (const Exception&) {
            return;
        }
        Raw = RawDeviceOf(Device);
        if (Raw)
            Pixel = new TOnePixel(Raw);
    }
    ~TBenchScreen()
    {
        delete Session;
        // The pixel reader's surfaces hold references to the Direct3D device, so they are released
        // before the screen and device objects. The window goes last, as the device was made over
        // it.
        delete Pixel;
        FreeAndNil(Screen);
        FreeAndNil(Device);
        FreeAndNil(App);
        if (FWindow)
            DestroyWindow(FWindow);
    }
    bool Ready() const { return Raw != nullptr; }
    // The renderer's target at the moment of the call, asked for anew at every read. Screen and
    // Pixel can be null while Ready() is false, so neither this nor ReadPixel may be called before
    // that check.
    IDirect3DSurface9* BackBuffer() const
    {
        return static_cast<T3DSurface9*>(Screen->Renderer()->GetRenderTarget())->Surface();
    }
    uint32_t ReadPixel() { return Pixel->Read(BackBuffer()); }

    TD3DApp* App = nullptr;
    TD3DScreen* Screen = nullptr;
    TSysDevice* Device = nullptr;
    IDirect3DDevice9* Raw = nullptr;
    TOnePixel* Pixel = nullptr;

private:
    TLockState* Session;
    HWND FWindow = nullptr;
};

// A texture filled from a bitmap, row by row.
class TBitmapTexture : public TCustomTexture {
public:
    // The bitmap is borrowed, not owned, and must outlive the texture. The benchmarks see to that
    // by declaring the picture first, since locals are destroyed in reverse order.
    TBitmapTexture(TD3DScreen* screen, TSysBitmap* source) : TCustomTexture(screen), FSource(source)
    {
        SetSize(source->Width(), source->Height());
    }
    // Fills the first level and ignores any further ones. Rows are copied one at a time because
    // the two bitmaps need not have the same distance between rows; the 4 bytes per pixel require
    // a 32-bit source such as NoisePicture makes.
    void LoadPixels(std::span<TSysBitmap* const> levels) override
    {
        TSysBitmap* level = levels[0];
        const size_t bytes = size_t(FSource->Width()) * 4;
        for (int32_t y = 0; y < FSource->Height(); ++y)
            std::memcpy(level->ScanLine(y), FSource->ScanLine(y), bytes);
    }

private:
    TSysBitmap* FSource;
};

// The seed is fixed, so a given size yields the same picture in every run. The unsigned
// multiplication wraps at 32 bits, and the OR sets the alpha byte to 255, which makes the pixels
// opaque. The caller owns the bitmap.
TSysBitmap* NoisePicture(int32_t w, int32_t h)
{
    TSysBitmap* b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    uint32_t seed = 99;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t v = seed | 0xFF000000u;
            std::memcpy(&b->ScanLine32(y)[x], &v, 4);
        }
    return b;
}

// The device layout of a batch of one texture: position, colour, one set.
struct TPackedVertex {
    float X, Y, Z;
    uint32_t Diffuse;
    float U, V;
};
// Twelve bytes of position, four of colour and eight of texture coordinates make 24. This size is
// the stream's stride, and the vertices are copied into the buffer as one block, so padding or a
// reordered member would no longer fit PackedFVF.
static_assert(sizeof(TPackedVertex) == 24);
constexpr DWORD PackedFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

void BM_VertexBufferBatch(benchmark::State& state)
{
    constexpr int32_t Size = 512, QuadSize = 64, Quads = 1000, Triangles = 2 * Quads;
    // Declared first so that it is destroyed last: the texture and vertex buffer below are made on
    // its screen and must go while that still exists. The other benchmarks here keep the same
    // order.
    TBenchScreen s(Size, Size);
    if (!s.Ready()) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    TOwned<TSysBitmap> picture(NoisePicture(64, 64));
    auto texture = MakeOwned<TBitmapTexture>(s.Screen, picture.get());
    auto vb = MakeOwned<TVertexBuffer>(s.Screen);
    vb->Allocate(Triangles, 1);
    T3DTexture* device = texture->GetTexture();
    IDirect3DVertexBuffer9* raw = nullptr;
    // 2,000 triangles of 3 vertices at 24 bytes make 144,000 bytes, exactly the size of packed,
    // which rawJob copies in whole.
    s.Raw->CreateVertexBuffer(UINT(Triangles * 3 * sizeof(TPackedVertex)), 0, PackedFVF, D3DPOOL_MANAGED, &raw,
                              nullptr);
    if (!device || !raw) {
        state.SkipWithError("the objects cannot be made");
        return;
    }
    std::vector<TFloatPoint> corners;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    // Corners fall in 0 to 447 (512 - 64 = 448 values), so the furthest edge is 447 + 64 = 511 and
    // no quad leaves the target. The shift in next() drops the low bits, which repeat after short
    // periods in a generator of this kind.
    for (int32_t q = 0; q < Quads; ++q)
        corners.push_back({float(next() % (Size - QuadSize)), float(next() % (Size - QuadSize))});
    const uint32_t white[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Splits a quad along the diagonal from right top to left bottom, both halves running
    // clockwise on screen. A corner at (100, 50) gives (100, 50), (164, 50), (100, 114), then
    // (100, 114), (164, 50), (164, 114). The same points serve as positions and as texture points.
    auto fill = [&] {
        for (const TFloatPoint& c : corners) {
            const TFloatPoint lt = c, rt{c.X + QuadSize, c.Y}, lb{c.X, c.Y + QuadSize},
                              rb{c.X + QuadSize, c.Y + QuadSize};
            vb->AddTriangle({lt, rt, lb}, white, {lt, rt, lb});
            vb->AddTriangle({lb, rt, rb}, white, {lb, rt, rb});
        }
    };
    // The vertices ours makes, in the device's layout, for the reference.
    vb->BeginTextureBatch(texture.get(), corners[0], {1, 0}, {0, 1});
    fill();
    // Taken between the fill and Flush, while the batch still holds its vertices. Copying what the
    // vertex buffer computed spares the reference the mapping, so that work counts against ours
    // alone.
    std::vector<TPackedVertex> packed;
    for (int32_t i = 0; i < Triangles * 3; ++i) {
        const T3DVertex& v = vb->Vertices()[size_t(i)];
        packed.push_back({v.X, v.Y, v.Z, v.Diffuse, v.Tex[0].U, v.Tex[0].V});
    }
    vb->Flush();
    auto* texture9 = static_cast<T3DTexture9*>(device);
    auto* renderer = static_cast<T3DRenderer9*>(s.Screen->Renderer());
    TStateList<MaxTextureStates> textureStates;
    const uint8_t flags = DrawTextured | DrawTextureAlpha;
    // A copy of the texture's settings, changed to clamp and linear, is planned for stage 0. The
    // lists are built once outside the timing, so the reference pays for the device calls and not
    // for working out the states.
    TSamplerSettings sampler = texture9->Sampler();
    sampler.AddressU = sampler.AddressV = AddressClamp;
    sampler.Filter = FilterLinear;
    PlanTextureStates(0, sampler, flags,
                      TRendererCaps{renderer->AnisotropyAllowed(), renderer->LodBiasAllowed(), renderer->MaxAnisotropy()},
                      textureStates);
    TStateList<MaxRenderStates> renderStates;
    PlanRenderStates(flags, BlendAdd, renderStates);

    auto oursJob = [&]() -> int64_t {
        s.Raw->BeginScene();
        vb->BeginTextureBatch(texture.get(), {0, 0}, {1, 0}, {0, 1});
        fill();
        const int64_t n = vb->Count();
        vb->Flush();
        s.Raw->EndScene();
        s.ReadPixel();
        return n;
    };
    auto rawJob = [&]() -> int64_t {
        IDirect3DDevice9* dev = s.Raw;
        dev->BeginScene();
        void* p = nullptr;
        raw->Lock(0, UINT(packed.size() * sizeof(TPackedVertex)), &p, 0);
        std::memcpy(p, packed.data(), packed.size() * sizeof(TPackedVertex));
        raw->Unlock();
        dev->SetFVF(PackedFVF);
        dev->SetStreamSource(0, raw, 0, sizeof(TPackedVertex));
        dev->SetTexture(0, texture9->Texture());
        for (const TDeviceState& st : textureStates.View()) {
            if (st.Kind == TStateKind::Sampler)
                dev->SetSamplerState(st.Stage, D3DSAMPLERSTATETYPE(st.State), st.Value);
            else
                dev->SetTextureStageState(st.Stage, D3DTEXTURESTAGESTATETYPE(st.State), st.Value);
        }
        for (const TDeviceState& st : renderStates.View())
            dev->SetRenderState(D3DRENDERSTATETYPE(st.State), st.Value);
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(Triangles));
        dev->SetTexture(0, nullptr);
        dev->EndScene();
        s.ReadPixel();
        return Triangles;
    };
    TAlternatingTimes times = TimeAlternating(state, Triangles, "a job drew too few triangles", oursJob, rawJob);
    SetRatio(state, times.Ratio());
    SetGoal(state, BatchGoal);
    raw->Release();
}
BENCHMARK(BM_VertexBufferBatch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PictureTilesUpload(benchmark::State& state)
{
    constexpr int32_t W = 1920, H = 1080;
    // The window can be small because the picture is never drawn; the target serves just the
    // one-pixel read-back.
    TBenchScreen s(64, 64);
    if (!s.Ready()) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    TOwned<TSysBitmap> picture(NoisePicture(W, H));
    auto manager = MakeOwned<TTextureManager6>(s.Screen);
    auto multi = MakeOwned<TMultiTexture6>(manager.get());
    multi->SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, W, H});
    multi->PrepareTiles();
    // Make every tile's texture once: the pool keeps them from then on.
    for (int32_t i = 0; i < multi->TileCount(); ++i)
        multi->Tile(i)->GetTexture();
    struct TRawTile {
        IDirect3DTexture9* Texture = nullptr;
        TPoint Origin, Used;
    };
    std::vector<TRawTile> raws;
    for (int32_t i = 0; i < multi->TileCount(); ++i) {
        TTextureTile* t = multi->Tile(i);
        TRawTile r{nullptr, t->Origin, t->UsedSize};
        s.Raw->CreateTexture(UINT(t->TextureWidth()), UINT(t->TextureHeight()), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                             &r.Texture, nullptr);
        if (!r.Texture) {
            state.SkipWithError("no raw texture");
            return;
        }
        raws.push_back(r);
    }
    const int64_t tiles = int64_t(raws.size());
    auto oursJob = [&]() -> int64_t {
        // A new source returns the tiles; the next preparation takes them
        // again from the pools and uploads each.
        multi->SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, W, H});
        multi->PrepareTiles();
        int64_t uploaded = 0;
        // A tile counts when its NeedsUpload is 0 after the preparation; one still waiting would
        // bring the sum below the expected number of tiles.
        for (int32_t i = 0; i < multi->TileCount(); ++i)
            uploaded += multi->Tile(i)->NeedsUpload == 0;
        s.ReadPixel();
        return uploaded;
    };
    auto rawJob = [&]() -> int64_t {
        for (const TRawTile& r : raws) {
            D3DLOCKED_RECT lr = {};
            if (FAILED(r.Texture->LockRect(0, &lr, nullptr, 0)))
                return 0;
            // Clips the tile's columns to the picture. With Origin.X = -1 and Used.X = 256, x0 is
            // 0 and x1 is 255: 255 pixels are copied, starting (0 + 1) * 4 = 4 bytes into the
            // texture row, so picture column 0 lands on texel 1. Rows outside the picture are
            // skipped below.
            const int32_t x0 = std::max(0, r.Origin.X), x1 = std::min(W, r.Origin.X + r.Used.X);
            for (int32_t y = 0; y < r.Used.Y; ++y) {
                const int32_t sy = r.Origin.Y + y;
                if (sy < 0 || sy >= H)
                    continue;
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + int64_t(y) * lr.Pitch + int64_t(x0 - r.Origin.X) * 4,
                            picture->ScanLine32(sy) + x0, size_t(x1 - x0) * 4);
            }
            r.Texture->UnlockRect(0);
        }
        s.ReadPixel();
        return tiles;
    };
    TAlternatingTimes times = TimeAlternating(state, tiles, "a tile was not uploaded", oursJob, rawJob);
    SetRatio(state, times.Ratio());
    SetGoal(state, TilesGoal);
    for (TRawTile& r : raws)
        r.Texture->Release();
}
BENCHMARK(BM_PictureTilesUpload)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CustomTextureUpload(benchmark::State& state)
{
    constexpr int32_t N = 1024;
    TBenchScreen s(64, 64);
    if (!s.Ready()) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    TOwned<TSysBitmap> picture(NoisePicture(N, N));
    auto texture = MakeOwned<TBitmapTexture>(s.Screen, picture.get());
    IDirect3DTexture9* raw = nullptr;
    s.Raw->CreateTexture(N, N, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &raw, nullptr);
    // GetTexture is called before the timing starts, so that oursJob measures the upload and not
    // the making of the texture.
    if (!texture->GetTexture() || !raw) {
        state.SkipWithError("no texture");
        return;
    }
    auto oursJob = [&]() -> int64_t {
        texture->Upload();
        s.ReadPixel();
        return N;
    };
    auto rawJob = [&]() -> int64_t {
        D3DLOCKED_RECT lr = {};
        if (FAILED(raw->LockRect(0, &lr, nullptr, 0)))
            return 0;
        // Pitch may exceed the 4,096 bytes of a row's pixels, so the rows cannot go over as one
        // block.
        for (int32_t y = 0; y < N; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + int64_t(y) * lr.Pitch, picture->ScanLine(y), size_t(N) * 4);
        raw->UnlockRect(0);
        s.ReadPixel();
        return N;
    };
    TAlternatingTimes times = TimeAlternating(state, N, "an upload failed", oursJob, rawJob);
    SetRatio(state, times.Ratio());
    SetGoal(state, UploadGoal);
    raw->Release();
}
BENCHMARK(BM_CustomTextureUpload)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
