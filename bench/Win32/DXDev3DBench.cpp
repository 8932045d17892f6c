// The Direct3D layer against the same work done with raw IDirect3DDevice9
// calls, on Wine's Direct3D 9 (hidden windows; every job ends in a
// one-pixel read-back, so that the device has finished what it was given).
//
// Quads: 1,000 textured quads of 32 x 32 pixels on a 512 x 512 target, in
// draws of a given number of triangles. Ours writes T3DVertex records
// through T3DVertexList::SetVertices and draws with T3DRenderer::Draw (the
// screen's textured, alpha-blended batch); the reference locks a vertex
// buffer of the same layout, copies the same vertices already in the
// device's layout, sets the same states and texture and draws. Both are
// framed alike (a scene on the device, the read-back). Goal: within
// 1.1 times the reference at 1,024 triangles per draw; at 2 per draw the
// ratio is reported.
//
// Read-back: T3DSurface::DrawTo of a 1280 x 1024 back buffer into a bitmap
// against GetRenderTargetData into a system-memory surface made once, its
// LockRect and a copy of each row. Goal: within 1.1 times.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <vector>

#include "AlternatingTimer.h"
#include "Win32/D3DBenchSupport.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "YalLib2/3DBasics/Win32/DXDev3D.h"

namespace {

constexpr int32_t QuadCount = 1000;
constexpr int32_t QuadTargetSize = 512;
constexpr int32_t QuadSize = 32;
constexpr uint8_t QuadFlags = DrawTextured | DrawTextureAlpha;  // the screen's one-texture batch
constexpr double QuadGoal = 1.1;
constexpr double ReadBackGoal = 1.1;

// The device layout of the screen's batches: position, colour, one set.
struct TPackedVertex {
    float X, Y, Z;
    uint32_t Diffuse;
    float U, V;
};
static_assert(sizeof(TPackedVertex) == 24);

void BM_TexturedQuads(benchmark::State& state)
{
    const int32_t trianglesPerDraw = int32_t(state.range(0));
    TBenchDevice d(QuadTargetSize, QuadTargetSize);
    if (!d.Ready()) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    T3DRenderer9* r = d.Renderer;
    T3DTexture* target = r->CreateTexture(TextureKindTargetAlpha, QuadTargetSize, QuadTargetSize, false);
    T3DTexture* picture = r->CreateTexture(TextureKindPicture, 64, 64, false);
    T3DVertexList* list = r->CreateVertexList(trianglesPerDraw * 3, VertexDiffuse, 1);
    IDirect3DVertexBuffer9* raw = nullptr;
    d.Raw->CreateVertexBuffer(UINT(trianglesPerDraw * 3 * sizeof(TPackedVertex)), 0,
                              D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DPOOL_MANAGED, &raw, nullptr);
    if (!target || !picture || !list || !raw || !r->SetRenderTarget(target->GetSurface(0)) ||
        FAILED(d.Raw->SetRenderTarget(0, static_cast<T3DSurface9*>(target->GetSurface(0))->Surface()))) {
        state.SkipWithError("the objects cannot be made");
        return;
    }
    picture->SetFilter(FilterLinear);
    picture->SetAddressMode(AddressClamp, AddressClamp);
    auto* texture9 = static_cast<T3DTexture9*>(picture);
    IDirect3DSurface9* targetSurface = static_cast<T3DSurface9*>(target->GetSurface(0))->Surface();
    TOnePixel pixel(d.Raw);

    // The quads as triangle lists, in both layouts; positions spread over
    // the target (the identity transforms: clip space).
    std::vector<T3DVertex> ours;
    std::vector<TPackedVertex> packed;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int32_t q = 0; q < QuadCount; ++q) {
        float x = float(next() % (QuadTargetSize - QuadSize)), y = float(next() % (QuadTargetSize - QuadSize));
        const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
        for (const auto& c : corners) {
            T3DVertex v;
            v.X = (x + c[0] * QuadSize) * 2.0f / QuadTargetSize - 1;
            v.Y = 1 - (y + c[1] * QuadSize) * 2.0f / QuadTargetSize;
            v.Z = 0.5f;
            v.Diffuse = 0xC0FFFFFF;
            v.Tex[0] = {float(c[0]), float(c[1])};
            ours.push_back(v);
            packed.push_back({v.X, v.Y, v.Z, v.Diffuse, v.Tex[0].U, v.Tex[0].V});
        }
    }
    const int32_t totalTriangles = QuadCount * 2;

    // The states ours sets for this batch, set the same way by the reference.
    TStateList<MaxTextureStates> textureStates;
    PlanTextureStates(0, texture9->Sampler(), QuadFlags, TRendererCaps{r->AnisotropyAllowed(), r->LodBiasAllowed(),
                                                                       r->MaxAnisotropy()},
                      textureStates);
    TStateList<MaxRenderStates> renderStates;
    PlanRenderStates(QuadFlags, BlendAdd, renderStates);

    // Both jobs are framed alike: a scene begun and ended on the device, the
    // one-pixel read-back.
    auto oursJob = [&]() -> int64_t {
        d.Raw->BeginScene();
        T3DTexture* textures[1] = {picture};
        for (int32_t first = 0; first < totalTriangles; first += trianglesPerDraw) {
            int32_t n = std::min(trianglesPerDraw, totalTriangles - first);
            list->SetVertices(0, ours, first * 3, n * 3);
            list->SetPrimitive(0, uint32_t(n), PrimitiveTriangleList);
            r->Draw(textures, 1, QuadFlags, list);
        }
        d.Raw->EndScene();
        pixel.Read(targetSurface);
        return QuadCount;
    };
    auto rawJob = [&]() -> int64_t {
        IDirect3DDevice9* dev = d.Raw;
        dev->BeginScene();
        for (int32_t first = 0; first < totalTriangles; first += trianglesPerDraw) {
            int32_t n = std::min(trianglesPerDraw, totalTriangles - first);
            void* p = nullptr;
            raw->Lock(0, UINT(n * 3 * sizeof(TPackedVertex)), &p, 0);
            std::memcpy(p, &packed[size_t(first) * 3], size_t(n) * 3 * sizeof(TPackedVertex));
            raw->Unlock();
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            dev->SetStreamSource(0, raw, 0, sizeof(TPackedVertex));
            dev->SetTexture(0, texture9->Texture());
            for (const TDeviceState& s : textureStates.View()) {
                if (s.Kind == TStateKind::Sampler)
                    dev->SetSamplerState(s.Stage, D3DSAMPLERSTATETYPE(s.State), s.Value);
                else
                    dev->SetTextureStageState(s.Stage, D3DTEXTURESTAGESTATETYPE(s.State), s.Value);
            }
            for (const TDeviceState& s : renderStates.View())
                dev->SetRenderState(D3DRENDERSTATETYPE(s.State), s.Value);
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(n));
            dev->SetTexture(0, nullptr);
        }
        dev->EndScene();
        pixel.Read(targetSurface);
        return QuadCount;
    };
    TAlternatingTimes times = TimeAlternating(state, QuadCount, "a job drew too few quads", oursJob, rawJob);
    SetRatio(state, times.Ratio());
    if (trianglesPerDraw >= 1024)
        SetGoal(state, QuadGoal);
    raw->Release();
    Free(list);
    Free(picture);
    Free(target);
}
BENCHMARK(BM_TexturedQuads)->Arg(1024)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BackBufferReadBack(benchmark::State& state)
{
    constexpr int32_t W = 1280, H = 1024;
    TBenchDevice d(W, H);
    if (!d.Ready()) {
        state.SkipWithError("no Direct3D device");
        return;
    }
    T3DSurface* back = nullptr;
    if (!d.Renderer->GetBackBuffer(back) || !d.Renderer->Clear(nullptr, 0, 0xFF336699, 1, ClearTarget)) {
        state.SkipWithError("no back buffer");
        return;
    }
    IDirect3DSurface9* backSurface = static_cast<T3DSurface9*>(back)->Surface();
    D3DSURFACE_DESC desc = {};
    backSurface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    d.Raw->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    TSysBitmap* bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
    if (!copy || !bitmap) {
        state.SkipWithError("no copy");
        return;
    }
    const int64_t pixels = int64_t(W) * H;
    auto oursJob = [&]() -> int64_t { return back->DrawTo(bitmap) ? pixels : 0; };
    auto rawJob = [&]() -> int64_t {
        D3DLOCKED_RECT lr = {};
        if (FAILED(d.Raw->GetRenderTargetData(backSurface, copy)) ||
            FAILED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
            return 0;
        for (int32_t y = 0; y < H; ++y)
            std::memcpy(bitmap->ScanLine(y), static_cast<const uint8_t*>(lr.pBits) + int64_t(y) * lr.Pitch,
                        size_t(W) * 4);
        copy->UnlockRect();
        return pixels;
    };
    TAlternatingTimes times = TimeAlternating(state, pixels, "a read-back failed", oursJob, rawJob);
    SetRatio(state, times.Ratio());
    SetGoal(state, ReadBackGoal);
    copy->Release();
    Free(bitmap);
}
BENCHMARK(BM_BackBufferReadBack)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
