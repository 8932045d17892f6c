/*
 * Runs the engine, renderer, texture, surface and vertex list classes of the Direct3D 9 layer on a
 * real device and checks results, failure classes, locking and device loss. The fixtures add
 * nothing to D3DTest; they only group the tests, which work on its Engine, Device and Renderer.
 * Failures are mostly read in two steps: the call returns false, zero or null, then LastResult of
 * the same object gives the class. Freeing Device plays the loss of the device, so whatever a test
 * needs from a live object must be fetched before that. DeviceLockFree and TLockHolder use threads
 * of their own to show which calls take D3DLock.
 */
#include "YalLib2/3DBasics/Win32/DXDev3D.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Win32/winSession.h"
#include "KivLib/zuSysInfo.h"
#include "support/D3DTestSupport.h"

namespace {

// Whether another thread can take the device lock within the time.
bool DeviceLockFree(std::chrono::milliseconds within = std::chrono::milliseconds(2000))
{
    // The probe runs on another thread, so the answer tells whether others are kept out, whatever
    // the calling thread itself does with the lock.
    auto probe = std::async(std::launch::async, [] {
        D3DLock->Enter();
        D3DLock->Leave();
    });
    // A future from std::async waits for its thread when it is destroyed, so the function returns
    // only after the probe has left the lock, also when the time ran out.
    return probe.wait_for(within) == std::future_status::ready;
}

// Holds the device lock on a thread of its own while it lives.
class TLockHolder {
public:
    // Returns only once the other thread really has the lock, so code after the declaration can
    // count on it being held.
    TLockHolder()
    {
        // Started in the body and not in an initializer: FThread is declared before the two flags,
        // and the thread reads both, so they must be initialized first.
        FThread = std::thread([this] {
            D3DLock->Enter();
            FHeld = true;
            while (!FRelease)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            D3DLock->Leave();
        });
        while (!FHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Release()
    {
        // May be called more than once. After the first join the thread is no longer joinable, so
        // the destructor does nothing further when a test has already released the lock.
        FRelease = true;
        if (FThread.joinable())
            FThread.join();
    }
    ~TLockHolder() { Release(); }

private:
    std::thread FThread;
    // Set by the thread after Enter; the constructor waits for it.
    std::atomic<bool> FHeld{false};
    // Set by Release; the thread polls it each millisecond and then leaves the lock.
    std::atomic<bool> FRelease{false};
};

class D3DEngine : public D3DTest {};

TEST_F(D3DEngine, CapabilitiesAnswerInAnyCaseAndOtherNamesGiveZero)
{
    uint32_t ps = Engine->GetCap(u"PixelShaderVersion", 0);
    EXPECT_GE(ps, D3DPSVersion(2, 0)) << "Wine on Mesa gives pixel shaders 3.0";
    EXPECT_EQ(Engine->GetCap(u"pixelshaderversion", 0), ps);
    EXPECT_EQ(Engine->GetCap(u"PIXELSHADERVERSION", 0), ps);
    uint32_t w = Engine->GetCap(u"MaxTexWidth", 0);
    EXPECT_GE(w, 2048u);
    EXPECT_EQ(Engine->GetCap(u"maxtexwidth", 0), w);
    EXPECT_GE(Engine->GetCap(u"MaxTexHeight", 0), 2048u);
    // An unknown name is not a failure: the answer is 0 and the result stays Ok, unlike the
    // missing adapter below, which also gives 0 but sets InvalidCall.
    EXPECT_EQ(Engine->GetCap(u"NoSuchCapability", 0), 0u);
    EXPECT_EQ(Engine->LastResult(), D3DResultOk);
    // An adapter that does not exist: 0, not cached, the call's class.
    EXPECT_EQ(Engine->GetCap(u"MaxTexWidth", 7), 0u);
    EXPECT_EQ(Engine->LastResult(), D3DResultInvalidCall);
    // The quality level must equal what QualityLevelFor gives for the adapter's vendor and its
    // pixel shader version.
    EXPECT_EQ(Engine->GetQualityLevel(0), QualityLevelFor(Engine->GetCap(u"Vendor", 0), ps));
}

TEST_F(D3DEngine, CapabilitiesAskedOnManyThreadsAtOnceAreCachedOnce)
{
    // A new engine, because the cache of the fixture's engine may already hold adapter 0 and the
    // threads would then find nothing to race for.
    auto* fresh = static_cast<T3DEngine9*>(Create3DEngine9());
    ASSERT_NE(fresh, nullptr);
    constexpr int Threads = 8;
    // Start gate: each thread counts it down once and spins until it reaches 0, that is, until all
    // eight are running.
    std::atomic<int> waiting{Threads};
    std::vector<uint32_t> widths(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            // All start together, so that each finds the cache empty.
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            // Odd rounds ask with the mixed-case name, even rounds with the lower-case one, so
            // both spellings meet in the cache. Each thread writes only its own element of widths,
            // which therefore needs no lock.
            for (int k = 0; k < 50; ++k)
                widths[i] = fresh->GetCap(k % 2 ? u"MaxTexWidth" : u"maxtexwidth", 0);
        });
    for (std::thread& t : threads)
        t.join();
    // Read after all threads have joined. Eight threads that each made a first request must leave
    // one entry for adapter 0, not one each.
    EXPECT_EQ(fresh->CachedAdapters(), 1);
    for (uint32_t w : widths)
        EXPECT_EQ(w, widths[0]);
    EXPECT_GT(widths[0], 0u);
    Free(fresh);
}

TEST_F(D3DEngine, TheDisplayModeAndTheBestAdapter)
{
    TDisplayMode mode;
    ASSERT_TRUE(Engine->GetDisplayMode(mode, 0));
    EXPECT_GT(mode.Width, 0u);
    EXPECT_GT(mode.Height, 0u);
    auto* engine9 = static_cast<T3DEngine9*>(Engine);
    // The rectangle holds edges, not a size, so the width of the mode is compared with Right minus
    // Left.
    TRect screen = engine9->GetAdapterRect(0);
    EXPECT_EQ(screen.Right - screen.Left, int32_t(mode.Width));
    TDisplayMode none;
    EXPECT_FALSE(Engine->GetDisplayMode(none, 9));
    EXPECT_EQ(Engine->LastResult(), D3DResultInvalidCall);
    // Adapter 0 is the answer for a rectangle on the screen and also for one far off to the upper
    // left: no match falls back to the first adapter instead of reporting an error.
    EXPECT_EQ(Engine->GetBestAdapter(TRect{10, 10, 200, 200}), 0);
    EXPECT_EQ(Engine->GetBestAdapter(TRect{-5000, -5000, -4000, -4000}), 0);
}

TEST_F(D3DEngine, CanInitIsFalseExactlyWhileTheWorkstationIsLocked)
{
    ASSERT_GE(GetOSKind(), osWinXP);
    // From Windows XP on the engine keeps no probe device, so CanInit has to follow the lock state
    // of the session.
    EXPECT_EQ(static_cast<T3DEngine9*>(Engine)->ProbeDevice(), nullptr);
    {
        // Each TLockState has a block of its own, so the first is gone before the second is made
        // and the two states never overlap.
        TLockState unlocked(false);
        EXPECT_TRUE(Engine->CanInit());
    }
    {
        TLockState locked(true);
        EXPECT_FALSE(Engine->CanInit());
    }
}

TEST_F(D3DEngine, BeforeWindowsXPAProbeDeviceAnswersCanInit)
{
    // The older system is in force only while the engine is created. It is put back before the
    // first assertion, so a failed one cannot leave the wrong system kind to later tests. The
    // probe device still being used afterwards shows that the choice is made at creation.
    TOSKind saved = GetOSKind();
    SetOSKind(osWin2000);
    T3DEngine* old = Create3DEngine9();
    SetOSKind(saved);
    ASSERT_NE(old, nullptr);
    EXPECT_NE(static_cast<T3DEngine9*>(old)->ProbeDevice(), nullptr);
    // Locked or not, the probe's Reset decides.
    TLockState locked(true);
    EXPECT_TRUE(old->CanInit());
    EXPECT_EQ(old->LastResult(), D3DResultOk);
    Free(old);
}

class D3DRenderer : public D3DTest {};

TEST_F(D3DRenderer, ASuccessfulRendererLeavesTheEngineAtZeroWithItsFlags)
{
    EXPECT_EQ(Engine->LastResult(), D3DResultOk);
    // The device takes L8 textures but not A8. The surface of a one-channel texture still reports
    // PixelFormatA8, as OneLevelWithoutMipLevelsAndFormatsByKind checks.
    EXPECT_FALSE(Renderer->A8Textures());
    EXPECT_TRUE(Renderer->L8Textures());
    EXPECT_FALSE(Renderer->FullScreen());
    EXPECT_EQ(Renderer->BlendMode(), BlendAdd);
    EXPECT_LE(Renderer->MaxAnisotropy(), 4u);
    T3DSurface* back = nullptr;
    ASSERT_TRUE(Renderer->GetBackBuffer(back));
    EXPECT_EQ(Renderer->GetRenderTarget(), back);
    // Asking twice must give the same surface object, which is also the render target a new
    // renderer starts with. The caller gets a borrowed pointer and does not free it.
    T3DSurface* again = nullptr;
    EXPECT_TRUE(Renderer->GetBackBuffer(again));
    EXPECT_EQ(again, back);
    EXPECT_EQ(back->GetSize(), (TPoint{FWidth, FHeight}));
    EXPECT_EQ(Renderer->GetPixelCenter(), (TFloatPoint{0.5f, 0.5f}));
}

TEST_F(D3DRenderer, ASecondRendererOfTheWindowSharesItsDevice)
{
    // The raw device pointer is kept to compare after the second renderer is made: same device,
    // still one store in the draw device, but a swap chain for each renderer.
    IDirect3DDevice9* device = DeviceOf(Device);
    ASSERT_NE(device, nullptr);
    auto* second = static_cast<T3DRenderer9*>(Engine->CreateRenderer(Device, WindowedParams()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(DeviceOf(Device), device);
    EXPECT_EQ(Device->Stores()->Count(), 1);
    EXPECT_NE(second->SwapChain(), Renderer->SwapChain());
    Free(second);
    // The first renderer still draws.
    EXPECT_TRUE(Renderer->BeginScene());
    EXPECT_TRUE(Renderer->EndScene());
}

TEST_F(D3DRenderer, AFullScreenRendererNeedsADrawDeviceWithoutDevice)
{
    TRendererParams params = WindowedParams();
    params.Windowed = false;
    // Device already carries a Direct3D device from the fixture's renderer, so a full-screen
    // request is refused. Wrong use by the caller raises EAbort; a device that Direct3D cannot
    // make gives null and a result, as in the next test.
    EXPECT_THROW(Engine->CreateRenderer(Device, params), EAbort);
    // A draw device that is not the window's kind.
    TDrawDevice* plain = New<TDrawDevice>();
    EXPECT_THROW(Engine->CreateRenderer(plain, WindowedParams()), EAbort);
    Free(plain);
}

TEST_F(D3DRenderer, ARendererThatCannotBeMadeLeavesAStoreWithoutDevice)
{
    TTestWindow other(32, 32);
    TSysDevice* device = New<TSysDevice>(other.Handle());
    TRendererParams params = WindowedParams();
    params.Adapter = 5;  // no such adapter
    EXPECT_EQ(Engine->CreateRenderer(device, params), nullptr);
    EXPECT_EQ(Engine->LastResult(), D3DResultInvalidCall);
    // The failed attempt still adds its store to the draw device, with no device in it. Callers
    // must therefore not take a store as proof of a device.
    ASSERT_EQ(device->Stores()->Count(), 1);
    EXPECT_EQ(DeviceOf(device), nullptr);
    // The next attempt makes the device.
    T3DRenderer* r = Engine->CreateRenderer(device, WindowedParams());
    ASSERT_NE(r, nullptr);
    EXPECT_NE(DeviceOf(device), nullptr);
    Free(r);
    Free(device);
}

// The owner a texture or vertex list tells its loss to.
struct TLostLog {
    // Senders in the order of the calls. With FreeOnLoss the pointers are dangling afterwards and
    // only their number may be used.
    std::vector<TCommonObject*> Order;
    // One entry for each call: whether all of Links were already cut at that moment.
    std::vector<bool> LinkClearedFirst;
    std::vector<bool> LockFree;
    // The links to look at in each call. Left empty, the check in LinkClearedFirst is true without
    // testing anything.
    std::vector<TD3DStoreLink*> Links;
    bool FreeOnLoss = false;
};

// The handler keeps a reference to the log, so the log must outlive each object whose OnLost holds
// it.
T3DLostEvent LostHandler(TLostLog& log)
{
    return [&log](TCommonObject* sender) {
        log.Order.push_back(sender);
        // Every link of the device is cut before the first call, and the
        // calls come outside the device lock.
        bool allCut = true;
        for (TD3DStoreLink* link : log.Links)
            allCut = allCut && link->IsLost();
        log.LinkClearedFirst.push_back(allCut);
        log.LockFree.push_back(DeviceLockFree());
        // Comes last: the closure is stored in the sender's own OnLost, so nothing of the sender
        // or the capture may be touched after this.
        if (log.FreeOnLoss)
            Free(sender);
    };
}

TEST_F(D3DRenderer, FreeingTheDrawDeviceLosesEveryObjectOfItsDevice)
{
    TLostLog log;
    T3DTexture* t1 = Renderer->CreateTexture(TextureKindPicture, 32, 32, false);
    T3DTexture* t2 = Renderer->CreateTexture(TextureKindTargetAlpha, 32, 32, false);
    T3DVertexList* list = Renderer->CreateVertexList(6, VertexDiffuse, 1);
    ASSERT_TRUE(t1 && t2 && list);
    // Fetched before the loss, because GetSurface gives null afterwards and the level could no
    // longer be reached.
    T3DSurface* level = t1->GetSurface(0);
    ASSERT_NE(level, nullptr);
    t1->OnLost = LostHandler(log);
    t2->OnLost = LostHandler(log);
    list->OnLost = LostHandler(log);
    auto* second = static_cast<T3DRenderer9*>(Engine->CreateRenderer(Device, WindowedParams()));
    ASSERT_NE(second, nullptr);
    // The casts to the Direct3D 9 classes are needed to reach their TD3DStoreLink base, which the
    // abstract types do not offer here. Both renderers are listed too, so a handler sees the whole
    // device cut and not just its own object.
    log.Links = {static_cast<T3DTexture9*>(t1), static_cast<T3DTexture9*>(t2), static_cast<T3DVertexList9*>(list),
                 Renderer, second};
    // A level locked when the device goes can still be unlocked.
    TRefBitmap* locked = level->Lock(TRect{0, 0, 8, 8}, false);
    ASSERT_NE(locked, nullptr);

    FreeAndNil(Device);
    // Textures last to first, then the list; all links cut before the first
    // call, none of them under the device lock.
    EXPECT_EQ(log.Order, (std::vector<TCommonObject*>{t2, t1, list}));
    EXPECT_EQ(log.LinkClearedFirst, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(log.LockFree, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(level->Unlock(locked));

    // Every renderer answers DeviceLost; Present still goes to the chain.
    T3DMatrix m;
    // Both renderers share the one device, so both must answer the same way. LastResult is read
    // after the calls that fail, to show that the loss is the cause.
    for (T3DRenderer9* r : {Renderer, second}) {
        EXPECT_TRUE(r->IsLost());
        EXPECT_FALSE(r->SetTransform(TransformWorld, m));
        EXPECT_EQ(r->LastResult(), D3DResultDeviceLost);
        EXPECT_FALSE(r->Clear(nullptr, 0, 0, 1, ClearTarget));
        EXPECT_EQ(r->LastResult(), D3DResultDeviceLost);
        EXPECT_FALSE(r->BeginScene());
        EXPECT_EQ(r->CreateTexture(TextureKindPicture, 8, 8, false), nullptr);
        EXPECT_EQ(r->LastResult(), D3DResultDeviceLost);
        EXPECT_EQ(r->CreateVertexList(3, VertexDiffuse, 1), nullptr);
        EXPECT_FALSE(r->Draw(nullptr, 0, DrawVertexColors, list));
        EXPECT_EQ(r->LastResult(), D3DResultDeviceLost);
        // Starts at 0 so that the -1 below proves the failing call wrote it.
        int32_t index = 0;
        EXPECT_FALSE(r->CreatePixelShader(std::vector<uint32_t>{0xFFFF0200, 0x0000FFFF}, index));
        EXPECT_EQ(index, -1);
        TRect rect{0, 0, FWidth, FHeight};
        EXPECT_TRUE(r->Present(&rect, &rect, 1));
        // The successful Present replaces the DeviceLost of the calls before it, so the result
        // always belongs to the latest call and does not stick.
        EXPECT_EQ(r->LastResult(), D3DResultOk);
    }
    // The lost texture, its level and the list answer DeviceLost too.
    EXPECT_EQ(t1->GetSurface(0), nullptr);
    EXPECT_EQ(t1->LastResult(), D3DResultDeviceLost);
    // Unlock of the earlier lock succeeded above, but a new lock on the same surface is refused.
    EXPECT_EQ(level->Lock(TRect{0, 0, 4, 4}, true), nullptr);
    EXPECT_EQ(level->LastResult(), D3DResultDeviceLost);
    T3DVertex v[3];
    // The range itself is valid, three vertices into a list of six, so only the loss can be the
    // reason for the refusal.
    EXPECT_FALSE(list->SetVertices(0, v, 0, 3));
    EXPECT_EQ(list->LastResult(), D3DResultDeviceLost);

    // Objects freed after their store went leave nothing behind.
    Free(t1);
    Free(t2);
    Free(list);
    Free(second);
}

TEST_F(D3DRenderer, AnOwnerMayFreeItsObjectWhenToldOfTheLoss)
{
    TLostLog log;
    log.FreeOnLoss = true;
    for (int i = 0; i < 3; ++i) {
        Renderer->CreateTexture(TextureKindPicture, 16, 16, false)->OnLost = LostHandler(log);
        Renderer->CreateVertexList(3, VertexDiffuse, 1)->OnLost = LostHandler(log);
    }
    // The handlers free their objects while the losses are still being told. Three textures and
    // three lists must give six entries: freeing one may neither skip nor repeat another.
    FreeAndNil(Device);
    EXPECT_EQ(log.Order.size(), 6u);
}

TEST_F(D3DRenderer, DrawRefusesALostTextureAndBindsNothing)
{
    T3DTexture* old = Renderer->CreateTexture(TextureKindPicture, 16, 16, false);
    ASSERT_NE(old, nullptr);
    // A new window, device and renderer; the old device goes.
    FreeAndNil(Renderer);
    FreeAndNil(Device);
    TTestWindow other(FWidth, FHeight);
    Device = New<TSysDevice>(other.Handle());
    Renderer = static_cast<T3DRenderer9*>(Engine->CreateRenderer(Device, WindowedParams()));
    ASSERT_NE(Renderer, nullptr);
    // Made by the new renderer, so the lost texture is the only thing Draw can object to.
    T3DVertexList* quad = MakeQuad(0, 0, 1, 1, 0xFFFFFFFF);
    ASSERT_NE(quad, nullptr);
    T3DTexture* list[1] = {old};
    ASSERT_TRUE(Renderer->BeginScene());
    EXPECT_FALSE(Renderer->Draw(list, 1, DrawTextured, quad));
    EXPECT_EQ(Renderer->LastResult(), D3DResultDeviceLost);
    // Asks the device itself rather than the layer. Stage 0 must be empty, which shows that Draw
    // checks its textures before it binds them.
    IDirect3DBaseTexture9* bound = nullptr;
    EXPECT_EQ(DeviceOf(Device)->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_TRUE(Renderer->EndScene());
    Free(quad);
    Free(old);
    // Freed here, because the window they were made for is a local of this test and goes when it
    // ends.
    FreeAndNil(Renderer);
    FreeAndNil(Device);
}

TEST_F(D3DRenderer, TheDeviceLockGuardsTheDeviceCallsAndNothingElse)
{
    T3DTexture* texture = Renderer->CreateTexture(TextureKindPicture, 16, 16, false);
    T3DVertexList* list = Renderer->CreateVertexList(3, VertexDiffuse, 1);
    ASSERT_TRUE(texture && list);
    T3DSurface* level = texture->GetSurface(0);
    T3DSurface* back = nullptr;
    ASSERT_TRUE(Renderer->GetBackBuffer(back));
    // CanInit is among the calls below and must be true, so the session is set to unlocked first.
    TLockState unlocked(false);
    // Made after the texture, list and surfaces: creating a texture takes the device lock and
    // would wait for this holder.
    TLockHolder holder;
    // Without the lock: they finish while another thread holds it.
    auto unlockedWork = std::async(std::launch::async, [&] {
        TRect r{0, 0, FWidth, FHeight};
        bool ok = Renderer->Present(&r, &r, 1);
        T3DSurface* b = nullptr;
        // The call stands before the && so that it runs even when an earlier one failed; each
        // operation is then tried while the lock is held.
        ok = Renderer->GetBackBuffer(b) && ok;
        ok = Renderer->GetRenderTarget() == back && ok;
        ok = Renderer->SetBlendMode(BlendMax) && ok;
        ok = Renderer->GetPixelCenter().X == 0.5f && ok;
        ok = Engine->GetCap(u"MaxTexWidth", 0) > 0 && ok;
        ok = Engine->GetBestAdapter(TRect{0, 0, 10, 10}) == 0 && ok;
        TDisplayMode mode;
        ok = Engine->GetDisplayMode(mode, 0) && ok;
        ok = Engine->CanInit() && ok;
        // The value does not matter here, only that the call returns.
        Engine->GetQualityLevel(0);
        texture->SetAddressMode(AddressClamp, AddressMirror);
        texture->SetFilter(FilterLinear);
        texture->SetAnisotropic(true);
        texture->SetLodBias(0.25f);
        ok = level->GetSize().X == 16 && ok;
        TRefBitmap* bitmap = level->Lock(TRect{0, 0, 4, 4}, false);
        ok = bitmap && level->Unlock(bitmap) && ok;
        T3DVertex v[3];
        ok = list->SetVertices(0, v, 0, 3) && ok;
        ok = list->SetPrimitive(0, 1, PrimitiveTriangleList) && ok;
        return ok;
    });
    ASSERT_EQ(unlockedWork.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "an operation outside the device lock waited for it";
    EXPECT_TRUE(unlockedWork.get());
    // Under the lock: they wait until it is given back.
    std::atomic<int> done{0};
    auto lockedWork = std::async(std::launch::async, [&] {
        Renderer->Clear(nullptr, 0, 0, 1, ClearTarget);
        ++done;
        T3DTexture* t = Renderer->CreateTexture(TextureKindPicture, 8, 8, false);
        ++done;
        Free(t);
        return true;
    });
    // A timeout is the wanted outcome. With done still 0, the thread is waiting in its first step,
    // the Clear.
    EXPECT_EQ(lockedWork.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(done, 0);
    // Must come before the wait below, since lockedWork can finish only when the lock is given
    // back.
    holder.Release();
    ASSERT_EQ(lockedWork.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done, 2);
    Free(list);
    Free(texture);
}

class D3DTextures : public D3DTest {};

TEST_F(D3DTextures, LevelSurfacesAreMadeOncePerLevelInAnyOrder)
{
    T3DTexture* t = Renderer->CreateTexture(TextureKindPicture, 64, 32, true);
    ASSERT_NE(t, nullptr);
    // More than one level is made exactly when the renderer allows anisotropic filtering, even
    // though mip levels were asked for.
    ASSERT_EQ(static_cast<T3DRenderer9*>(Renderer)->AnisotropyAllowed(), t->GetLevelCount() > 1);
    if (t->GetLevelCount() < 3)
        GTEST_SKIP() << "no mip levels without anisotropic filtering";
    // Asked in the order 2, 0, 1, so a cache filled by order of request instead of by level would
    // mix them up. Level 2 of 64 by 32 is 16 by 8, halved twice.
    T3DSurface* l2 = t->GetSurface(2);
    T3DSurface* l0 = t->GetSurface(0);
    T3DSurface* l1 = t->GetSurface(1);
    ASSERT_TRUE(l0 && l1 && l2);
    EXPECT_EQ(l2->GetSize(), (TPoint{16, 8}));
    EXPECT_EQ(l0->GetSize(), (TPoint{64, 32}));
    EXPECT_EQ(l1->GetSize(), (TPoint{32, 16}));
    EXPECT_EQ(t->GetSurface(2), l2);
    EXPECT_EQ(t->GetSurface(0), l0);
    // The level count is the first index past the end, since levels run from 0.
    EXPECT_EQ(t->GetSurface(t->GetLevelCount()), nullptr);
    EXPECT_EQ(t->LastResult(), D3DResultInvalidCall);
    EXPECT_EQ(t->GetSurface(-1), nullptr);
    Free(t);
}

TEST_F(D3DTextures, OneLevelWithoutMipLevelsAndFormatsByKind)
{
    struct {
        T3DTextureKind Kind;
        TCommonPixelFormat* Format;
    } const kinds[] = {{TextureKindPicture, PixelFormatA8R8G8B8}, {TextureKindTarget, PixelFormatA8R8G8B8},
                       {TextureKindTargetAlpha, PixelFormatA8R8G8B8}, {TextureKindOneChannel, PixelFormatA8},
                       {TextureKindPicture16, PixelFormatR5G6B5}};
    for (const auto& k : kinds) {
        // Mip levels are asked for only with TextureKindTarget, and the level count must still be
        // 1: a render target ignores the request.
        T3DTexture* t = Renderer->CreateTexture(k.Kind, 32, 32, k.Kind == TextureKindTarget);
        ASSERT_NE(t, nullptr) << int(k.Kind);
        EXPECT_EQ(t->Kind(), k.Kind);
        EXPECT_EQ(t->GetLevelCount(), 1);
        T3DSurface* s = t->GetSurface(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetPixelFormat(), k.Format) << int(k.Kind);
        // Only the two target kinds give a T3DSurfaceRT; the others give a surface of another
        // class.
        EXPECT_EQ(dynamic_cast<T3DSurfaceRT*>(s) != nullptr,
                  k.Kind == TextureKindTarget || k.Kind == TextureKindTargetAlpha);
        Free(t);
    }
    EXPECT_EQ(Renderer->CreateTexture(TextureKindPicture, 0, 16, false), nullptr);
    EXPECT_EQ(Renderer->LastResult(), D3DResultInvalidCall);
    // A kind of 5 raises EAbort, whereas the zero width above only gives null and InvalidCall.
    EXPECT_THROW(Renderer->CreateTexture(5, 16, 16, false), EAbort);
}

TEST_F(D3DTextures, ALockedLevelReadsBackWhatWasWritten)
{
    T3DTexture* t = Renderer->CreateTexture(TextureKindPicture, 16, 8, false);
    ASSERT_NE(t, nullptr);
    T3DSurface* s = t->GetSurface(0);
    // Rectangles outside the surface or empty are refused before any lock.
    for (TRect bad : {TRect{0, 0, 17, 8}, TRect{0, 0, 16, 9}, TRect{-1, 0, 4, 4}, TRect{3, 3, 3, 4}}) {
        // On the 16 by 8 surface these are, in turn, one pixel too wide, one too high, starting
        // left of 0, and without width (left and right both 3).
        EXPECT_EQ(s->Lock(bad, false), nullptr);
        EXPECT_EQ(s->LastResult(), D3DResultInvalidCall);
    }
    TRefBitmap* b = s->Lock(TRect{4, 2, 12, 6}, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 8);
    EXPECT_EQ(b->Height(), 4);
    EXPECT_EQ(b->PixelFormat(), PixelFormatA8R8G8B8);
    EXPECT_EQ(b->Owner(), s);
    // The bitmap covers only the locked rectangle and counts from its corner. Blue stores the
    // column and green the row, so each pixel tells where it was written: bitmap (0, 0) is surface
    // (4, 2).
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            b->ScanLine32(y)[x] = TFColorA{uint8_t(x), uint8_t(y), 0x55, 0xFF};
    EXPECT_TRUE(s->Unlock(b));
    // Unlock takes the pointer by reference and sets it to null, so it cannot be used again by
    // mistake.
    EXPECT_EQ(b, nullptr);
    TRefBitmap* r = s->Lock(TRect{0, 0, 16, 8}, true);
    ASSERT_NE(r, nullptr);
    // The whole surface is locked now, so the offset (4, 2) shows. Surface (4, 2) has blue 0;
    // surface (11, 5) has blue 11 - 4 = 7 and green 5 - 2 = 3.
    EXPECT_EQ(r->ScanLine32(2)[4].B, 0);
    EXPECT_EQ(r->ScanLine32(5)[11].B, 7);
    EXPECT_EQ(r->ScanLine32(5)[11].G, 3);
    EXPECT_TRUE(s->Unlock(r));
    // DrawTo copies the whole level into a bitmap.
    TSysBitmap* copy = CreateSysBitmap(16, 8, PixelFormatA8R8G8B8);
    EXPECT_TRUE(s->DrawTo(copy));
    // Column 6, row 3 of the surface was written as blue 6 - 4 = 2.
    EXPECT_EQ(copy->ScanLine32(3)[6].B, 2);
    EXPECT_EQ(copy->ScanLine32(3)[6].R, 0x55);
    Free(copy);
    Free(t);
}

TEST_F(D3DTextures, RenderTargetsAndTheBackBufferDrawIntoBitmaps)
{
    // MakeTarget also leaves the new texture bound as render target; the Clear calls below reach
    // it without a SetRenderTarget.
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    TRect left{0, 0, FWidth / 2, FHeight};
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF102030, 1, ClearTarget));
    ASSERT_TRUE(Renderer->Clear(&left, 1, 0x80A0B0C0, 1, ClearTarget));
    TSysBitmap* copy = CreateSysBitmap(FWidth, FHeight, PixelFormatA8R8G8B8);
    ASSERT_TRUE(target->GetSurface(0)->DrawTo(copy));
    // Column 1 lies in the left half, which was cleared a second time, and the last column in the
    // right half, which keeps the first colour.
    TFColorA l = copy->ScanLine32(5)[1], r = copy->ScanLine32(5)[FWidth - 1];
    EXPECT_EQ((uint32_t(l.A) << 24 | uint32_t(l.R) << 16 | uint32_t(l.G) << 8 | l.B), 0x80A0B0C0u);
    EXPECT_EQ((uint32_t(r.A) << 24 | uint32_t(r.R) << 16 | uint32_t(r.G) << 8 | r.B), 0xFF102030u);

    // Into a 24-bit bitmap: converted.
    TSysBitmap* rgb = CreateSysBitmap(FWidth, FHeight, PixelFormatR8G8B8);
    ASSERT_TRUE(target->GetSurface(0)->DrawTo(rgb));
    EXPECT_EQ(rgb->ScanLine24(0)[0].R, 0xA0);

    // The back buffer, cleared through the renderer.
    T3DSurface* back = nullptr;
    ASSERT_TRUE(Renderer->GetBackBuffer(back));
    // Needed because Clear fills the current render target, which is still the texture.
    ASSERT_TRUE(Renderer->SetRenderTarget(back));
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF3366CC, 1, ClearTarget));
    ASSERT_TRUE(back->DrawTo(copy));
    EXPECT_EQ(copy->ScanLine32(FHeight - 1)[FWidth - 1].B, 0xCC);
    EXPECT_EQ(copy->ScanLine32(0)[0].G, 0x66);
    // Again after the next frame: the copy is fresh.
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF996633, 1, ClearTarget));
    ASSERT_TRUE(back->DrawTo(copy));
    EXPECT_EQ(copy->ScanLine32(7)[9].B, 0x33);
    EXPECT_EQ(copy->ScanLine32(7)[9].R, 0x99);
    Free(rgb);
    Free(copy);
    Free(target);
}

TEST_F(D3DTextures, ASystemMemoryCopyOfARenderTargetOutlivesItsRenderer)
{
    T3DTexture* target = MakeTarget();
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF445566, 1, ClearTarget));
    T3DSurface9* copy = nullptr;
    ASSERT_TRUE(Renderer->CopyRenderTargetToSurface(target->GetSurface(0), copy));
    ASSERT_NE(copy, nullptr);
    // The texture, the renderer and the device all go before the copy is locked, so the pixels can
    // come only from the copy's own memory.
    Free(target);
    FreeAndNil(Renderer);
    FreeAndNil(Device);
    TRefBitmap* b = copy->Lock(TRect{0, 0, 4, 4}, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ScanLine32(3)[2].G, 0x55);
    EXPECT_TRUE(copy->Unlock(b));
    Free(copy);
}

TEST_F(D3DTextures, StretchRectCopiesEachRectanglePair)
{
    T3DTexture* a = Renderer->CreateTexture(TextureKindTargetAlpha, 32, 32, false);
    T3DTexture* b = Renderer->CreateTexture(TextureKindTargetAlpha, 32, 32, false);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Renderer->SetRenderTarget(a->GetSurface(0)));
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF00FF00, 1, ClearTarget));
    ASSERT_TRUE(Renderer->SetRenderTarget(b->GetSurface(0)));
    ASSERT_TRUE(Renderer->Clear(nullptr, 0, 0xFF0000FF, 1, ClearTarget));
    // Source and destination have equal sizes, so nothing is scaled. The second pair moves (8,
    // 8)-(16, 16) to (24, 24)-(32, 32), which catches a copy that uses one rectangle for both
    // sides.
    const TRect src[2] = {{0, 0, 8, 8}, {8, 8, 16, 16}};
    const TRect dst[2] = {{0, 0, 8, 8}, {24, 24, 32, 32}};
    ASSERT_TRUE(Renderer->StretchRect(a->GetSurface(0), b->GetSurface(0), src, dst, 2));
    TPixels got = ReadRenderTarget(DeviceOf(Device), static_cast<T3DSurface9*>(b->GetSurface(0))->Surface());
    ASSERT_EQ(got.Width, 32);
    // Points (3, 3) and (28, 30) lie in the two destinations and turn green; (16, 16) lies in
    // neither and keeps the blue of the clear.
    EXPECT_EQ(got.At(3, 3), 0xFF00FF00u);
    EXPECT_EQ(got.At(28, 30), 0xFF00FF00u);
    EXPECT_EQ(got.At(16, 16), 0xFF0000FFu);
    // A pair outside the surface fails the copy.
    const TRect outside{40, 40, 48, 48};
    EXPECT_FALSE(Renderer->StretchRect(a->GetSurface(0), b->GetSurface(0), &outside, &dst[0], 1));
    EXPECT_EQ(Renderer->LastResult(), D3DResultInvalidCall);
    Free(a);
    Free(b);
}

class D3DVertexLists : public D3DTest {};

// The bytes of a vertex buffer.
std::vector<uint8_t> BufferBytes(T3DVertexList* list)
{
    auto* l = static_cast<T3DVertexList9*>(list);
    std::vector<uint8_t> bytes(size_t(l->Capacity()) * l->Layout().Stride);
    void* p = nullptr;
    // Offset and size 0 lock the whole buffer. If the lock fails, the bytes returned stay zero.
    if (SUCCEEDED(l->Buffer()->Lock(0, 0, &p, D3DLOCK_READONLY))) {
        std::memcpy(bytes.data(), p, bytes.size());
        l->Buffer()->Unlock();
    }
    return bytes;
}

TEST_F(D3DVertexLists, VerticesLandAtTheirPlaceAndRangesAreChecked)
{
    T3DVertexList* list = Renderer->CreateVertexList(8, VertexDiffuse, 1);
    ASSERT_NE(list, nullptr);
    auto* l9 = static_cast<T3DVertexList9*>(list);
    // Position takes 12 bytes, the diffuse colour 4 at offset 12, and one pair of texture
    // coordinates 8: together 24. The offsets used below depend on this.
    EXPECT_EQ(l9->Layout().Stride, 24u);
    std::vector<T3DVertex> v(5);
    for (int i = 0; i < 5; ++i) {
        v[i].X = float(i);
        v[i].Diffuse = 0xFF000000u | uint32_t(i);
        v[i].Tex[0] = {float(i) / 10, 0.5f};
    }
    // Source vertices 1 to 3 to buffer places 5 to 7.
    ASSERT_TRUE(list->SetVertices(5, v, 1, 3));
    std::vector<uint8_t> bytes = BufferBytes(list);
    for (int k = 0; k < 3; ++k) {
        float x;
        uint32_t c;
        // For k = 0 this reads byte 5 * 24 = 120, place 5 in the buffer, which must hold source
        // vertex 1 with X = 1. Its colour is at byte 132.
        std::memcpy(&x, bytes.data() + (5 + k) * 24, 4);
        std::memcpy(&c, bytes.data() + (5 + k) * 24 + 12, 4);
        EXPECT_EQ(x, float(1 + k));
        EXPECT_EQ(c, 0xFF000000u | uint32_t(1 + k));
    }
    // From the start.
    ASSERT_TRUE(list->SetVertices(0, v, 0, 2));
    bytes = BufferBytes(list);
    float x1;
    std::memcpy(&x1, bytes.data() + 24, 4);
    EXPECT_EQ(x1, 1.0f);
    // Past the buffer or past the source: refused, nothing written.
    EXPECT_FALSE(list->SetVertices(6, v, 0, 3));
    EXPECT_EQ(list->LastResult(), D3DResultInvalidCall);
    EXPECT_FALSE(list->SetVertices(0, v, 3, 3));
    EXPECT_FALSE(list->SetVertices(0, v, -1, 1));
    // The bytes were read before the refused calls, so equality shows that a refused range is not
    // written in part.
    EXPECT_EQ(BufferBytes(list), bytes);
    // An empty range at the very end, 8 plus 0, is within bounds and succeeds, while a list
    // created with no vertices is refused.
    EXPECT_TRUE(list->SetVertices(8, v, 0, 0));
    EXPECT_EQ(Renderer->CreateVertexList(0, VertexDiffuse, 1), nullptr);
    EXPECT_EQ(Renderer->LastResult(), D3DResultInvalidCall);
    Free(list);
}

}  // namespace
