// Every Direct3D call the layer makes, failed in turn through the
// fault-injecting gate with D3DERR_DEVICELOST, D3DERR_INVALIDCALL and
// E_OUTOFMEMORY: the operation answers false or nil with class 2, 1 or 3
// (or rides over the failure where it only probes or sets up), nothing is
// left bound, locked, open or referenced, and the next try works.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuSysInfo.h"
#include "YalLib2/3DBasics/PixelShaderCode.h"
#include "support/D3D9FaultGate.h"
#include "support/D3DTestSupport.h"

namespace {

// Each code belongs to a different result class, so an operation that answered one fixed class
// would fail for the other two.
constexpr HRESULT Failures[] = {D3DERR_DEVICELOST, D3DERR_INVALIDCALL, E_OUTOFMEMORY};

// Gives the class the layer must report for an injected code. Only two codes have a class of their
// own; E_OUTOFMEMORY takes the last branch, like any other failure.
TD3DResultClass ClassOfFailure(HRESULT hr)
{
    return hr == D3DERR_DEVICELOST ? D3DResultDeviceLost : hr == D3DERR_INVALIDCALL ? D3DResultInvalidCall : D3DResultOther;
}

// The program copies the vertex colour to the output. It is a namespace constant, so the span from
// Code() stays valid for as long as the tests run.
constexpr auto FillProgram = TPSProgram<16>().DclColor(V(0)).Mov(OC(0), V(0)).End();

// Everything the operations work on, made through the gate without faults.
struct TWorld {
    static constexpr int32_t Size = 32;
    T3DEngine* Engine = nullptr;
    TTestWindow* Window = nullptr;
    TSysDevice* Device = nullptr;
    T3DRenderer9* Renderer = nullptr;
    T3DTexture* Pictures[2] = {};
    T3DTexture* Target = nullptr;
    T3DTexture* Other = nullptr;
    T3DVertexList* Quad = nullptr;
    // Negative means no shader; a successful CreatePixelShader gives an index of 0 or more.
    int32_t Shader = -1;

    // Kept after Build so that the renderer tests can ask for further renderers with the same
    // settings.
    TRendererParams Params;

    // A failed ASSERT returns from here at once and leaves the later members nil. gtest then skips
    // the test body but still runs TearDown, and so Free.
    void Build()
    {
        Engine = Create3DEngine9();
        ASSERT_NE(Engine, nullptr);
        TDisplayMode mode;
        ASSERT_TRUE(Engine->GetDisplayMode(mode, 0));
        Params = TRendererParams{true, Size, Size, 0, mode.Format, 0};
        Window = new TTestWindow(Size, Size);
        Device = New<TSysDevice>(Window->Handle());
        Renderer = static_cast<T3DRenderer9*>(Engine->CreateRenderer(Device, Params));
        ASSERT_NE(Renderer, nullptr);
        for (T3DTexture*& t : Pictures) {
            t = Renderer->CreateTexture(TextureKindPicture, Size, Size, false);
            ASSERT_NE(t, nullptr);
            t->SetFilter(FilterLinear);
            t->SetAnisotropic(true);
            // Asked for while no fault is armed. The Lock operation asks again inside its Run and
            // uses the answer at once, so the fetch must be over by then.
            ASSERT_NE(t->GetSurface(0), nullptr);
        }
        Target = Renderer->CreateTexture(TextureKindTargetAlpha, Size, Size, false);
        Other = Renderer->CreateTexture(TextureKindTargetAlpha, Size, Size, false);
        ASSERT_TRUE(Target && Other && Target->GetSurface(0) && Other->GetSurface(0));
        Quad = Renderer->CreateVertexList(4, VertexDiffuse, 2);
        ASSERT_NE(Quad, nullptr);
        ASSERT_TRUE(Quad->SetVertices(0, Vertices(), 0, 4));
        ASSERT_TRUE(Quad->SetPrimitive(0, 2, PrimitiveTriangleStrip));
        ASSERT_TRUE(Renderer->CreatePixelShader(FillProgram.Code(), Shader));
    }
    // Frees dependants first: textures and the vertex list before their renderer, the renderer
    // before its draw device and engine. The window goes last because the draw device was made
    // from its handle.
    void Free()
    {
        for (T3DTexture*& t : Pictures)
            FreeAndNil(t);
        FreeAndNil(Target);
        FreeAndNil(Other);
        FreeAndNil(Quad);
        FreeAndNil(Renderer);
        FreeAndNil(Device);
        FreeAndNil(Engine);
        delete Window;
        Window = nullptr;
    }
    // Corners in strip order: bit 0 of i picks right, bit 1 picks bottom. This gives (-1, 1), (1,
    // 1), (-1, -1), (1, -1), and the strip's two triangles, 0-1-2 and 1-2-3, cover the whole
    // square.
    static std::vector<T3DVertex> Vertices()
    {
        std::vector<T3DVertex> v(4);
        for (int i = 0; i < 4; ++i) {
            v[i].X = (i & 1) ? 1.0f : -1.0f;
            v[i].Y = (i & 2) ? -1.0f : 1.0f;
            v[i].Diffuse = 0x80FFFFFF;
        }
        return v;
    }
};

// What one run of an operation gave.
struct TOutcome {
    bool Ok = false;
    // The object whose last result tells the class, read at once; nil when
    // there is none (no engine was made).
    TD3DResultHolder* Holder = nullptr;
};

// One operation of the layer: how to prepare a try, run it, tidy after it
// (whatever it gave) and which of its calls it rides over.
struct TOperation {
    // Used in messages only, so two operations may share a name.
    const char* Name;
    // Only the Direct3D calls made in here are logged and failed, so anything that must succeed
    // first belongs in Before.
    std::function<TOutcome(TWorld&)> Run;
    // Runs before the fault is armed. It must also undo any caching, by making a new object if
    // need be, or Run will make fewer calls than the clean run did.
    std::function<void(TWorld&)> Before = [](TWorld&) {};
    // Runs with the fault disarmed, after success and failure alike. It must release what Before
    // and Run made, since the live objects are compared afterwards.
    std::function<void(TWorld&, const TOutcome&)> After = [](TWorld&, const TOutcome&) {};
    // Call names as the gate logs them. A name covers every occurrence of that call within the
    // operation, and one that never turns up in the log has no effect.
    std::set<std::string> Absorbed = {};
};

// gtest builds a new fixture for each test, so a test starts with its own gate and world, while
// the operations within one test share them.
class D3DFaults : public testing::Test {
protected:
    void SetUp() override { World.Build(); }
    void TearDown() override
    {
        // The world goes first, so that any interface still counted below is a leak and not an
        // object in use.
        World.Free();
        EXPECT_EQ(FGate.LiveObjects(), 0) << "interfaces left referenced";
        EXPECT_EQ(FGate.Locks(), 0);
        std::vector<std::string> unexpected = FGate.Unexpected();
        // The message, and with it unexpected[0], is evaluated only when the check fails, so an
        // empty list is never indexed.
        EXPECT_TRUE(unexpected.empty()) << "the layer made a call the gate does not expect: " << unexpected[0];
    }

    // Runs the operation once clean to learn its calls, then fails each
    // call in turn with each result.
    void RunTable(const TOperation& op)
    {
        TOutcome clean = Try(op, true);
        ASSERT_TRUE(clean.Ok) << op.Name << " fails without faults";
        std::vector<std::string> calls = FCleanLog;
        ASSERT_FALSE(calls.empty()) << op.Name;
        // Numbers calls of the same name. A log of A, B, A is failed as A #1, B #1 and A #2, each
        // with three results, which makes nine faulty runs.
        std::map<std::string, int32_t> seen;
        for (const std::string& call : calls) {
            int32_t occurrence = ++seen[call];
            for (HRESULT hr : Failures) {
                std::ostringstream where;
                where << op.Name << ": " << call << " #" << occurrence << " failing with " << std::hex << hr;
                // Taken ahead of Before and compared after After, so whatever one try makes has to
                // be gone again by the end of that try.
                int32_t liveBefore = FGate.LiveObjects();
                op.Before(World);
                // Armed after Before, because the clean log also starts there: the occurrence
                // number then means the same call in both runs.
                FGate.Arm(call, occurrence, hr);
                TOutcome got = op.Run(World);
                bool fired = FGate.Fired();
                // Disarmed ahead of After, so that a fault which did not fire cannot hit the
                // tidying calls.
                FGate.Disarm();
                // Read before After, which may free the object or make
                // another call.
                TD3DResultClass result = got.Holder ? got.Holder->LastResult() : D3DResultOk;
                op.After(World, got);
                // Fails when Run takes a shorter path than in the clean run, for instance because
                // an earlier try left something cached. Without this check such a row would test
                // nothing.
                EXPECT_TRUE(fired) << where.str() << ": the call was not made again";
                // For an absorbed call only success is asked for; the recorded class is not
                // compared here.
                if (op.Absorbed.count(call)) {
                    EXPECT_TRUE(got.Ok) << where.str() << ": should be ridden over";
                } else {
                    EXPECT_FALSE(got.Ok) << where.str();
                    if (got.Holder) {
                        EXPECT_EQ(result, ClassOfFailure(hr)) << where.str();
                    }
                }
                // These counts are read after After, so a scene that After closes or a lock that
                // it releases does not count as left behind.
                EXPECT_EQ(FGate.Locks(), 0) << where.str() << ": left locked";
                EXPECT_EQ(FGate.BoundTextures(), 0) << where.str() << ": left a texture bound";
                EXPECT_EQ(FGate.BoundShaders(), 0) << where.str() << ": left a shader bound";
                EXPECT_EQ(FGate.OpenScenes(), 0) << where.str() << ": left a scene open";
                EXPECT_EQ(FGate.LiveObjects(), liveBefore) << where.str() << ": references changed";
                // A clean try straight after the fault shows that the failure left no state that
                // blocks the operation. It passes false, so the clean log stays as it was.
                TOutcome next = Try(op, false);
                EXPECT_TRUE(next.Ok) << where.str() << ": the next try fails";
            }
        }
    }

    // Runs the operation once without a fault. The log spans Run alone, which keeps the calls of
    // Before and After out of the list of calls to fail.
    TOutcome Try(const TOperation& op, bool log)
    {
        op.Before(World);
        if (log)
            FGate.StartLog();
        TOutcome got = op.Run(World);
        if (log)
            FCleanLog = FGate.TakeLog();
        op.After(World, got);
        return got;
    }

    TD3D9FaultGate FGate;  // before the world: installed first, removed last
    TWorld World;
    std::vector<std::string> FCleanLog;
};

TEST_F(D3DFaults, EngineCalls)
{
    T3DEngine* made = nullptr;
    // The lambdas share made by reference: Run fills it and After frees it. When creation fails it
    // is nil, and so is the holder, so RunTable checks only that the operation failed and skips
    // the class.
    RunTable({.Name = "Create3DEngine9",
              .Run = [&](TWorld&) {
                  made = Create3DEngine9();
                  return TOutcome{made != nullptr, made};
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(made); },
              .Absorbed = {"Direct3D.GetAdapterDisplayMode"}});
    // A new engine each time: the capabilities are cached once read.
    RunTable({.Name = "GetCap",
              .Run = [&](TWorld&) {
                  uint32_t v = made->GetCap(u"MaxTexWidth", 0);
                  // GetCap returns a value and no success flag, so success is read from a nonzero
                  // value together with the engine's last result.
                  return TOutcome{v != 0 && made->LastResult() == D3DResultOk, made};
              },
              .Before = [&](TWorld&) { made = Create3DEngine9(); },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(made); }});
    // No Before is needed: the world's engine asks the adapter again each time, which the check
    // that the fault fired confirms.
    RunTable({.Name = "GetDisplayMode", .Run = [](TWorld& w) {
                  TDisplayMode mode;
                  return TOutcome{w.Engine->GetDisplayMode(mode, 0), w.Engine};
              }});
}

TEST_F(D3DFaults, ProbeDeviceCalls)
{
    T3DEngine* made = nullptr;
    RunTable({.Name = "Create3DEngine9 before Windows XP",
              .Run = [&](TWorld&) {
                  TOSKind saved = GetOSKind();
                  // The engine is made under the older system kind so that it creates its probe
                  // device inside Run, where those calls can be failed. The kind is not part of
                  // the fixture, so it is put back at once.
                  SetOSKind(osWin2000);
                  made = Create3DEngine9();
                  SetOSKind(saved);
                  return TOutcome{made != nullptr, made};
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(made); },
              // Without a probe device CanInit answers from the session.
              .Absorbed = {"Direct3D.GetAdapterDisplayMode", "Direct3D.CreateDevice"}});
    // The system kind is already restored when CanInit runs; the calls come from the engine that
    // Before made under the older kind.
    RunTable({.Name = "CanInit with a probe device",
              .Run = [&](TWorld&) { return TOutcome{made->CanInit(), made}; },
              .Before = [&](TWorld&) {
                  TOSKind saved = GetOSKind();
                  SetOSKind(osWin2000);
                  made = Create3DEngine9();
                  SetOSKind(saved);
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(made); }});
}

TEST_F(D3DFaults, RendererCreation)
{
    TTestWindow* window = nullptr;
    TSysDevice* device = nullptr;
    T3DRenderer* made = nullptr;
    RunTable({.Name = "CreateRenderer",
              .Run = [&](TWorld& w) {
                  made = w.Engine->CreateRenderer(device, w.Params);
                  // RunTable does not look at the class when a call is absorbed, so this is where
                  // a failed format probe is shown not to leave its error behind in the engine.
                  if (made && w.Engine->LastResult() != D3DResultOk)
                      ADD_FAILURE() << "a renderer made leaves the engine at " << int(w.Engine->LastResult());
                  return TOutcome{made != nullptr, w.Engine};
              },
              .Before = [&](TWorld&) {
                  // A new window for each try: a second renderer for a window that already has a
                  // device would reuse it, and the device creation calls would not be made.
                  window = new TTestWindow(TWorld::Size, TWorld::Size);
                  device = New<TSysDevice>(window->Handle());
              },
              .After = [&](TWorld&, const TOutcome&) {
                  // Renderer, draw device, window: the reverse of the order they were made in.
                  FreeAndNil(made);
                  FreeAndNil(device);
                  delete window;
              },
              // The probes set flags only; the capabilities are cached.
              .Absorbed = {"Direct3D.CheckDeviceFormat"}});
    // A second renderer of the same window: no new device.
    RunTable({.Name = "CreateRenderer for a window with a device",
              .Run = [&](TWorld& w) {
                  // The world's window already has a device from Build, so the calls logged here
                  // are those of a renderer that joins it.
                  made = w.Engine->CreateRenderer(w.Device, w.Params);
                  return TOutcome{made != nullptr, w.Engine};
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(made); },
              .Absorbed = {"Direct3D.CheckDeviceFormat"}});
}

TEST_F(D3DFaults, AnAdapterWithoutL8StillMakesRenderers)
{
    // The last format probe asks for L8.
    int32_t probes = 0;
    {
        TTestWindow window(TWorld::Size, TWorld::Size);
        TSysDevice* device = New<TSysDevice>(window.Handle());
        FGate.StartLog();
        Free(World.Engine->CreateRenderer(device, World.Params));
        for (const std::string& call : FGate.TakeLog())
            probes += call == "Direct3D.CheckDeviceFormat";
        Free(device);
    }
    // Guards the arming below, where a count of 0 would name no call.
    ASSERT_GE(probes, 3);
    TTestWindow window(TWorld::Size, TWorld::Size);
    TSysDevice* device = New<TSysDevice>(window.Handle());
    // Direct3D gives this code for a format the adapter does not support, so the fault imitates
    // such an adapter. Only this one probe is failed.
    FGate.Arm("Direct3D.CheckDeviceFormat", probes, D3DERR_NOTAVAILABLE);
    T3DRenderer* r = World.Engine->CreateRenderer(device, World.Params);
    EXPECT_TRUE(FGate.Fired());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(World.Engine->LastResult(), D3DResultOk);
    EXPECT_FALSE(r->L8Textures());
    EXPECT_FALSE(r->A8Textures());
    Free(r);
    Free(device);
}

TEST_F(D3DFaults, TextureAndSurfaceCalls)
{
    T3DTexture* made = nullptr;
    T3DVertexList* list = nullptr;
    T3DSurface* surface = nullptr;
    TRefBitmap* bitmap = nullptr;
    // Receives the DrawTo output. It is made once outside the tables, with the size of the world's
    // textures, and freed at the end of the test.
    TSysBitmap* copy = CreateSysBitmap(TWorld::Size, TWorld::Size, PixelFormatA8R8G8B8);
    // Captures made by reference, so it frees whichever texture the latest Before or Run stored
    // there.
    auto freeMade = [&](TWorld&, const TOutcome&) { FreeAndNil(made); };
    for (T3DTextureKind kind : {TextureKindPicture, TextureKindTargetAlpha})
        RunTable({.Name = "CreateTexture",
                  .Run = [&, kind](TWorld& w) {
                      made = w.Renderer->CreateTexture(kind, 16, 16, true);
                      return TOutcome{made != nullptr, w.Renderer};
                  },
                  .After = freeMade});
    RunTable({.Name = "GetSurface",
              .Run = [&](TWorld&) { return TOutcome{made->GetSurface(0) != nullptr, made}; },
              .Before = [&](TWorld& w) { made = w.Renderer->CreateTexture(TextureKindPicture, 16, 16, false); },
              .After = freeMade});
    RunTable({.Name = "Lock",
              .Run = [&](TWorld& w) {
                  // The surface belongs to its texture and is not freed here; only the lock on it
                  // has to be undone.
                  surface = w.Pictures[0]->GetSurface(0);
                  bitmap = surface->Lock(TRect{0, 0, 8, 8}, false);
                  return TOutcome{bitmap != nullptr, surface};
              },
              .After = [&](TWorld&, const TOutcome&) {
                  // A successful lock is released here, because RunTable expects no lock once
                  // After has run. After a failed one bitmap is nil and there is nothing to
                  // release.
                  if (bitmap)
                      surface->Unlock(bitmap);
              }});
    // The lock is taken in Before, so only the unlocking is failed. There is no After, so
    // RunTable's count demands that no lock remains even when Unlock answers false.
    RunTable({.Name = "Unlock",
              .Run = [&](TWorld&) { return TOutcome{surface->Unlock(bitmap), surface}; },
              .Before = [&](TWorld& w) {
                  surface = w.Pictures[0]->GetSurface(0);
                  bitmap = surface->Lock(TRect{0, 0, 8, 8}, true);
              }});
    RunTable({.Name = "DrawTo of a picture level", .Run = [&](TWorld& w) {
                  surface = w.Pictures[0]->GetSurface(0);
                  return TOutcome{surface->DrawTo(copy), surface};
              }});
    // A new target each time: a render target keeps its system-memory copy.
    RunTable({.Name = "DrawTo of a render target",
              .Run = [&](TWorld&) { return TOutcome{surface->DrawTo(copy), surface}; },
              .Before = [&](TWorld& w) {
                  made = w.Renderer->CreateTexture(TextureKindTargetAlpha, TWorld::Size, TWorld::Size, false);
                  // Owned by the new texture and gone with it in freeMade, so each Before must
                  // fetch it again.
                  surface = made->GetSurface(0);
              },
              .After = freeMade});
    // Again into the kept copy.
    RunTable({.Name = "DrawTo of a render target again",
              .Run = [&](TWorld&) { return TOutcome{surface->DrawTo(copy), surface}; },
              .Before = [&](TWorld& w) {
                  made = w.Renderer->CreateTexture(TextureKindTargetAlpha, TWorld::Size, TWorld::Size, false);
                  surface = made->GetSurface(0);
                  // This first DrawTo makes the system-memory copy, so Run sees only the calls of
                  // a later read into it.
                  ASSERT_TRUE(surface->DrawTo(copy));
              },
              .After = freeMade});
    T3DSurface9* systemCopy = nullptr;
    RunTable({.Name = "CopyRenderTargetToSurface",
              .Run = [&](TWorld& w) {
                  bool ok = w.Renderer->CopyRenderTargetToSurface(w.Target->GetSurface(0), systemCopy);
                  // Answer and pointer must agree: a copy handed out with false would go unnoticed
                  // by a caller, and true with nil would give it nothing to read.
                  if (ok != (systemCopy != nullptr))
                      ADD_FAILURE() << "a copy " << systemCopy << " with result " << ok;
                  return TOutcome{ok, w.Renderer};
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(systemCopy); }});
    RunTable({.Name = "CreateVertexList",
              .Run = [&](TWorld& w) {
                  list = w.Renderer->CreateVertexList(12, VertexDiffuse, 1);
                  return TOutcome{list != nullptr, w.Renderer};
              },
              .After = [&](TWorld&, const TOutcome&) { FreeAndNil(list); }});
    RunTable({.Name = "SetVertices", .Run = [](TWorld& w) {
                  return TOutcome{w.Quad->SetVertices(0, TWorld::Vertices(), 0, 4), w.Quad};
              }});
    // Both rectangles are 8 x 8, so this copies between two render targets without scaling.
    RunTable({.Name = "StretchRect", .Run = [](TWorld& w) {
                  TRect r{0, 0, 8, 8};
                  return TOutcome{w.Renderer->StretchRect(w.Target->GetSurface(0), w.Other->GetSurface(0), &r, &r, 1),
                                  w.Renderer};
              }});
    Free(copy);
}

TEST_F(D3DFaults, RefusedRangesAndRectanglesMakeNoLockCall)
{
    T3DSurface* s = World.Pictures[0]->GetSurface(0);
    // Taken after GetSurface and compared at the end, so the counts show that the refusals come
    // from the layer's own checks and not from a failed Direct3D lock.
    int32_t surfaceLocks = FGate.Calls("Surface.LockRect"), bufferLocks = FGate.Calls("VertexBuffer.Lock");
    // One pixel too wide: 33 against a surface of 32.
    EXPECT_EQ(s->Lock(TRect{0, 0, TWorld::Size + 1, 4}, false), nullptr);
    // Left and right are both 4, so the rectangle is empty, which is refused as well.
    EXPECT_EQ(s->Lock(TRect{4, 4, 4, 8}, true), nullptr);
    // Offset 2 plus count 4 makes 6, past the four vertices. The next line does the same with the
    // other offset.
    EXPECT_FALSE(World.Quad->SetVertices(2, TWorld::Vertices(), 0, 4));
    EXPECT_FALSE(World.Quad->SetVertices(0, TWorld::Vertices(), 2, 4));
    // Zero vertices at the very end, 4 + 0 = 4, is still in range: it succeeds, and without a
    // lock.
    EXPECT_TRUE(World.Quad->SetVertices(4, TWorld::Vertices(), 0, 0));
    EXPECT_EQ(FGate.Calls("Surface.LockRect"), surfaceLocks);
    EXPECT_EQ(FGate.Calls("VertexBuffer.Lock"), bufferLocks);
}

TEST_F(D3DFaults, SceneAndDrawCalls)
{
    auto beginScene = [](TWorld& w) { ASSERT_TRUE(w.Renderer->BeginScene()); };
    // Closes the scene opened by beginScene whatever the draw gave, since RunTable expects no open
    // scene afterwards.
    auto endScene = [](TWorld& w, const TOutcome&) { w.Renderer->EndScene(); };
    T3DMatrix identity;
    for (int i = 0; i < 4; ++i)
        identity.M[i][i] = 1;
    RunTable({.Name = "SetRenderTarget", .Run = [](TWorld& w) {
                  return TOutcome{w.Renderer->SetRenderTarget(w.Target->GetSurface(0)), w.Renderer};
              }});
    RunTable({.Name = "SetViewport", .Run = [](TWorld& w) {
                  return TOutcome{w.Renderer->SetViewport(TRect{0, 0, 16, 16}, 0, 1), w.Renderer};
              }});
    RunTable({.Name = "SetTransform", .Run = [&](TWorld& w) {
                  return TOutcome{w.Renderer->SetTransform(TransformProjection, identity), w.Renderer};
              }});
    RunTable({.Name = "SetCullMode",
              .Run = [](TWorld& w) { return TOutcome{w.Renderer->SetCullMode(true), w.Renderer}; }});
    RunTable({.Name = "Clear", .Run = [](TWorld& w) {
                  TRect r{0, 0, 8, 8};
                  return TOutcome{w.Renderer->Clear(&r, 1, 0xFF112233, 1, ClearTarget), w.Renderer};
              }});
    RunTable({.Name = "BeginScene",
              .Run = [](TWorld& w) { return TOutcome{w.Renderer->BeginScene(), w.Renderer}; },
              .After = [](TWorld& w, const TOutcome& got) {
                  // Here Run itself opens the scene, so it is closed only if that worked.
                  if (got.Ok)
                      w.Renderer->EndScene();
              },
              // The quad after the render target is drawn unchecked.
              .Absorbed = {"Device.SetFVF", "Device.SetStreamSource", "Device.SetRenderState",
                           "Device.DrawPrimitive"}});
    // The even set 6 lacks the lowest bit, which selects texturing and which 15 and 7 have. The
    // two pictures are passed all the same, so that draw must ignore them.
    for (uint8_t flags : {uint8_t(15), uint8_t(7), uint8_t(6)})
        RunTable({.Name = flags == 6 ? "Draw without textures" : "Draw with two textures",
                  .Run = [flags](TWorld& w) {
                      return TOutcome{w.Renderer->Draw(w.Pictures, 2, flags, w.Quad), w.Renderer};
                  },
                  .Before = beginScene,
                  .After = endScene,
                  // Unbinding: the result is the draw's.
                  .Absorbed = {"Device.SetTexture(nil)"}});
    // There is no After to close the scene, so RunTable's count demands that none stays open even
    // when EndScene answers false.
    RunTable({.Name = "EndScene",
              .Run = [](TWorld& w) { return TOutcome{w.Renderer->EndScene(), w.Renderer}; },
              .Before = beginScene});
    RunTable({.Name = "Present", .Run = [](TWorld& w) {
                  TRect r{0, 0, TWorld::Size, TWorld::Size};
                  return TOutcome{w.Renderer->Present(&r, &r, 1), w.Renderer};
              }});
}

TEST_F(D3DFaults, ShaderCalls)
{
    RunTable({.Name = "CreatePixelShader", .Run = [](TWorld& w) {
                  // Starts at 0, which would pass for a valid index, so the check below also
                  // proves that a failed call writes a negative one.
                  int32_t index = 0;
                  bool ok = w.Renderer->CreatePixelShader(FillProgram.Code(), index);
                  if (ok != (index >= 0))
                      ADD_FAILURE() << "index " << index << " with result " << ok;
                  return TOutcome{ok, w.Renderer};
              }});
    // After unbinds the shader, because a shader left bound would fail RunTable's check even when
    // the set succeeded.
    RunTable({.Name = "SetPixelShader",
              .Run = [](TWorld& w) { return TOutcome{w.Renderer->SetPixelShader(w.Shader), w.Renderer}; },
              .After = [](TWorld& w, const TOutcome&) { w.Renderer->ResetPixelShader(); }});
    RunTable({.Name = "ResetPixelShader",
              .Run = [](TWorld& w) { return TOutcome{w.Renderer->ResetPixelShader(), w.Renderer}; },
              .Before = [](TWorld& w) { ASSERT_TRUE(w.Renderer->SetPixelShader(w.Shader)); },
              // A failed reset leaves the shader; the next one takes it.
              .After = [](TWorld& w, const TOutcome& got) {
                  if (!got.Ok)
                      w.Renderer->ResetPixelShader();
              }});
    RunTable({.Name = "SetPixelShaderConstants", .Run = [](TWorld& w) {
                  // The count of 2 is in registers of four floats, hence eight values.
                  const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                  return TOutcome{w.Renderer->SetPixelShaderConstants(0, c, 2), w.Renderer};
              }});
}

}  // namespace
