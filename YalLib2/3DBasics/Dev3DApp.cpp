/*
 * Draws 2D and simple 3D quads through a replaceable 3D engine: the app holds the engine, a screen
 * holds the renderer, and textures and vertex buffers are linked into their owner's list so that
 * one call can release them all. A drawing call opens a batch, adds triangles and flushes them to
 * the renderer, and a texture's device copy is made on first use during that flush. Device calls
 * are followed by a check that turns a bad result into ED3DError. InitDevice must have run before
 * scenes, targets or matrices are used. D3DObjectLock guards the links of all owner lists.
 */
#include "YalLib2/3DBasics/Dev3DApp.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuUnits.h"

// One lock serves every owner list, so linking in one screen also waits for list changes in
// another. It exists only between InitDev3DApp and DoneDev3DApp; objects must be linked and
// unlinked within that span.
TCriticalSection* D3DObjectLock = nullptr;
// May stay null. GetTexture reports to it with true after a new device texture is ready, and with
// false when the call made none, which includes the plain case where the texture already exists.
TTextureCreationHook TextureCreationHook = nullptr;

namespace {

void InitDev3DApp()
{
    D3DObjectLock = New<TCriticalSection>();
}

void DoneDev3DApp()
{
    FreeAndNil(D3DObjectLock);
}

TUnitRegistration Unit(TUnitOrder::Dev3DApp, "Dev3DApp", InitDev3DApp, DoneDev3DApp);

// A class for a failed call whose object recorded success (nil results).
TD3DResultClass FailureClass(TD3DResultClass recorded)
{
    // Callers use this after a call returned nothing, so that the CheckResult that follows is
    // certain to throw. Without it, a null object with a recorded success would pass the check and
    // be used.
    return recorded == D3DResultOk ? D3DResultOther : recorded;
}

void NotifyTextureCreation(T3DTextureKind kind, bool created)
{
    if (TextureCreationHook)
        TextureCreationHook(kind, created);
}

}  // namespace

// ---- members and owners --------------------------------------------------------------------

void TD3DObject::AfterConstruction()
{
    TCommonObject::AfterConstruction();
    if (TD3DObjectList* owner = GetOwner())
        owner->Link(this);
}

// The member leaves its owner's list before the base class goes on with destruction, so a later
// walk of the list cannot reach it.
void TD3DObject::BeforeDestruction()
{
    Unlink(GetOwner());
    TCommonObject::BeforeDestruction();
}

// Takes the member out of a doubly linked list in constant time. With a null owner nothing
// happens, and OwnerGone is not called either. A member without a predecessor must be the list's
// first, and one without a successor its last; otherwise the owner passed in is not the one that
// holds it.
void TD3DObject::Unlink(TD3DObjectList* owner)
{
    if (!owner)
        return;
    {
        TScopedLock lock(D3DObjectLock);
        // Both ends are checked before anything changes.
        KivAssert(FPrev || owner->FFirst == this, ClassName() + OwnerFirstNotSelf);
        KivAssert(FNext || owner->FLast == this, ClassName() + OwnerLastNotSelf);
        if (FPrev)
            FPrev->FNext = FNext;
        else
            owner->FFirst = FNext;
        if (FNext)
            FNext->FPrev = FPrev;
        else
            owner->FLast = FPrev;
        FPrev = nullptr;
        FNext = nullptr;
    }
    // Called after the lock has been let go, so an override does not run while other threads wait
    // for the lists.
    OwnerGone();
}

// Appends at the end, so ReleaseAll and UnlinkAll handle members in the order in which they were
// linked.
void TD3DObjectList::Link(TD3DObject* member)
{
    TScopedLock lock(D3DObjectLock);
    member->FPrev = FLast;
    member->FNext = nullptr;
    if (FLast)
        FLast->FNext = member;
    else
        FFirst = member;
    FLast = member;
}

// Releases the owner's own resources first and then those of each member. Members stay in the list
// and can build their device objects again later.
void TD3DObjectList::ReleaseAll()
{
    ReleaseResources();
    // Members stay linked while they release, so the walk holds the lock
    // only between steps: a member's release may take other locks.
    TD3DObject* member;
    {
        TScopedLock lock(D3DObjectLock);
        member = FFirst;
    }
    while (member) {
        member->ReleaseResources();
        TScopedLock lock(D3DObjectLock);
        // The next link is read only after the release, so a member must still exist once its
        // ReleaseResources returns, and a member linked meanwhile at the end is still visited.
        member = member->FNext;
    }
}

// Detaches the members without destroying them; they live on without an owner. The first member is
// read afresh on each pass because Unlink changes FFirst, and the lock is dropped before the call
// because Unlink takes it itself.
void TD3DObjectList::UnlinkAll()
{
    for (;;) {
        TD3DObject* first;
        {
            TScopedLock lock(D3DObjectLock);
            first = FFirst;
        }
        if (!first)
            return;
        first->Unlink(this);
    }
}

// Counts by walking the list under the lock, so the cost grows with the number of members and the
// result can be out of date as soon as it is returned.
int32_t TD3DObjectList::MemberCount() const
{
    TScopedLock lock(D3DObjectLock);
    int32_t n = 0;
    for (TD3DObject* m = FFirst; m; m = m->FNext)
        ++n;
    return n;
}

// ---- application ----------------------------------------------------------------------------

TD3DApp::TD3DApp()
{
    // Without a Create3DEngineProc the app has no engine: ReadDisplayMode then returns false, and
    // the default renderer handler returns null.
    FD3D = Create3DEngineProc ? Create3DEngineProc() : nullptr;
    // Both handlers are replaceable slots, filled here with the built-in behavior. The lambdas
    // hold a plain pointer to this app, so they must not be called after it is gone.
    OnCreateRenderer = [this](TDrawDevice* device, const TRendererParams& params) {
        return DefaultCreateRenderer(device, params);
    };
    OnRelease = [this](TScreenProc proc, TD3DScreen* screen) { DefaultRelease(proc, screen); };
}

void TD3DApp::Dispose()
{
    // Members are detached before the engine goes, and they are not destroyed here, so whoever
    // created a screen still has to dispose of it.
    UnlinkAll();
    FreeAndNil(FD3D);
    TD3DObjectList::Dispose();
}

bool TD3DApp::ReadDisplayMode(TDisplayMode& mode, int32_t adapter)
{
    return FD3D && FD3D->GetDisplayMode(mode, adapter);
}

void TD3DApp::ReleaseResources()
{
    FreeAndNil(FD3D);
}

T3DRenderer* TD3DApp::DefaultCreateRenderer(TDrawDevice* device, const TRendererParams& params)
{
    return FD3D ? FD3D->CreateRenderer(device, params) : nullptr;
}

// Runs the given screen method at once on the calling thread. A replacement for OnRelease receives
// the same method pointer and has to call it, or the screen keeps its renderer.
void TD3DApp::DefaultRelease(TScreenProc proc, TD3DScreen* screen)
{
    (screen->*proc)();
}

// ---- the screen ----------------------------------------------------------------------------

TD3DScreen::TD3DScreen(TD3DApp* app) : FD3DApp(app), FStack(New<TList>())
{
    if (!TD3DApp::HasEngine(app)) {
        // The stack is freed by hand before the assertion, because C++ runs no destructor for an
        // object whose constructor ends in an exception.
        FreeAndNil(FStack);
        KivAssert(false);
    }
}

void TD3DScreen::Dispose()
{
    // Device resources go first, while the members are still linked and can be reached by the
    // walk; only then are they detached and the target stack itself freed.
    ReleaseAll();
    UnlinkAll();
    if (FStack) {
        FStack->FreeItems();
        FreeAndNil(FStack);
    }
    TD3DObjectList::Dispose();
}

// Hands the work to the app's OnRelease as a pointer to FreeResources, so the app decides how it
// is run. With no renderer, no app or no handler, FreeResources is called directly.
void TD3DScreen::ReleaseResources()
{
    if (FRenderer && FD3DApp && FD3DApp->OnRelease)
        FD3DApp->OnRelease(&TD3DScreen::FreeResources, this);
    else
        FreeResources();
}

void TD3DScreen::FreeResources()
{
    // The vertex buffer holds a vertex list made by the renderer, so it goes before the renderer
    // does. The stack entries refer to render targets of that renderer and are dropped as well.
    FreeAndNil(FVertexBuffer);
    FreeAndNil(FRenderer);
    if (FStack)
        FStack->FreeItems();
}

// The single point where a device result becomes an exception. Operation and result are stored on
// success too, so they describe the latest check and not the latest failure.
void TD3DScreen::CheckResult(const std::string& operation, const std::u16string&, TD3DResultClass result)
{
    FLastOperation = operation;
    FLastResult = result;
    if (result != D3DResultOk)
        throw ED3DError(operation, result);
}

// Does not return null: without a renderer CheckResult receives D3DResultDeviceLost, which is not
// success, and throws. Callers can therefore use the result unchecked.
T3DRenderer* TD3DScreen::NeedRenderer(const char* operation)
{
    if (!FRenderer)
        CheckResult(operation, D3DResultTextDeviceLost, D3DResultDeviceLost);
    return FRenderer;
}

// Must directly follow the renderer call it judges, since LastResult and the error text belong to
// the most recent call, and it needs a renderer that is not null. It throws if the call returned
// false, and also if it returned true but a bad result was recorded.
void TD3DScreen::CheckRenderer(const char* operation, bool ok)
{
    TD3DResultClass result = FRenderer->LastResult();
    CheckResult(operation, FRenderer->GetLastErrorText(), ok ? result : FailureClass(result));
}

// Sets up the device in a fixed order: release the old one, read the adapter's mode, work out the
// target size, create the renderer, and then build what depends on it. A failing step throws, so
// the later steps do not run.
void TD3DScreen::InitDevice(TDrawDevice* device, const TRect& rect, bool exclusive)
{
    ReleaseAll();
    FExclusive = exclusive;
    T3DEngine* engine = GetEngine();
    if (!engine)
        CheckResult(InitDeviceLabel, D3DResultTextOther, D3DResultOther);
    if (!engine->CanInit())
        CheckResult(CantInitLabel, u"fD3DApp.fD3D.CanInit", D3DResultDeviceLost);

    FAdapter = engine->GetBestAdapter(rect);
    // ReadDisplayMode only returns a bool, so the reason is taken from the engine afterwards. If
    // the engine recorded success all the same, FailureClass still makes this throw.
    if (!FD3DApp->ReadDisplayMode(FDisplayMode, FAdapter))
        CheckResult(InitDeviceLabel, engine->GetLastErrorText(), FailureClass(engine->LastResult()));

    FMaxTexWidth = int32_t(engine->GetCap(u"MaxTexWidth", FAdapter));
    FMaxTexHeight = int32_t(engine->GetCap(u"MaxTexHeight", FAdapter));

    // In exclusive mode the target is the whole display and rect only serves to pick the adapter.
    // In windowed mode the target has the size of rect: (100, 50, 740, 530) gives 640 by 480.
    if (exclusive) {
        FTargetWidth = int32_t(FDisplayMode.Width);
        FTargetHeight = int32_t(FDisplayMode.Height);
    } else {
        FTargetWidth = rect.Right - rect.Left;
        FTargetHeight = rect.Bottom - rect.Top;
    }
    // The screen rectangle starts at 0, 0 wherever the window lies, because drawing coordinates
    // are relative to the target.
    FScreenRect = TRect{0, 0, FTargetWidth, FTargetHeight};

    FRendererParams.Windowed = !exclusive;
    FRendererParams.Width = int32_t(FDisplayMode.Width);
    FRendererParams.Height = int32_t(FDisplayMode.Height);
    FRendererParams.RefreshRate = int32_t(FDisplayMode.RefreshRate);
    FRendererParams.Format = FDisplayMode.Format;
    FRendererParams.Adapter = FAdapter;

    FRenderer = FD3DApp->OnCreateRenderer ? FD3DApp->OnCreateRenderer(device, FRendererParams) : nullptr;
    TD3DResultClass made = engine->LastResult();
    CheckResult(InitDeviceLabel, engine->GetLastErrorText(), FRenderer ? made : FailureClass(made));

    // The buffer can only be made now, because Allocate asks this screen for its renderer and
    // throws if there is none.
    FVertexBuffer = New<TVertexBuffer>(this);
    FVertexBuffer->SetTextureAlpha(false);
    // This capacity has to cover the largest single drawing call: AddTexturedTriangle asserts that
    // there is room and does not split a batch, and DrawTexturedGrid adds 18 triangles.
    FVertexBuffer->Allocate(ScreenBatchTriangles, ScreenBatchTextureSets);

    SetMatrices(0, 0, FTargetWidth, FTargetHeight);
    SetViewport(FScreenRect, 0.0f, 1.0f);
    FRenderer->SetCullMode(true);

    FOrigin = TPoint{0, 0};
    // The first stack entry is the renderer's own target. SetRenderTargetAt leaves it in place, so
    // there is something to go back to when the last texture target is popped.
    FStack->Add(New<TRenderTargetWrapper>(FOrigin, FRenderer->GetRenderTarget()));
}

void TD3DScreen::Clear(uint32_t color)
{
    if (!FRenderer)
        return;
    TRect r;
    GetTargetRect(r);
    // The rectangle is in the target's own coordinates, without FOrigin, and reaches one pixel
    // past each edge: a target of 640 by 480 is cleared with (-1, -1, 641, 481).
    TRect c{-1, -1, r.Right - r.Left + 1, r.Bottom - r.Top + 1};
    CheckRenderer(ClearLabel, FRenderer->Clear(&c, 1, color, 0.0f, ClearTarget));
}

void TD3DScreen::ClearRect(uint32_t color, const TRect& rect)
{
    if (!FRenderer)
        return;
    CheckRenderer(ClearLabel, FRenderer->Clear(&rect, 1, color, 0.0f, ClearTarget));
}

void TD3DScreen::ClearZ(uint32_t color)
{
    if (!FRenderer)
        return;
    TRect r;
    GetTargetRect(r);
    TRect c{-1, -1, r.Right - r.Left + 1, r.Bottom - r.Top + 1};
    // Depth is cleared to 1.0, which is where the projection in SetMatricesFor puts its far plane,
    // so whatever is drawn afterwards lies in front of it.
    CheckRenderer(ClearLabel, FRenderer->Clear(&c, 1, color, 1.0f, ClearTarget | ClearDepth));
}

// With clear set, the clearing happens inside the scene and covers FScreenRect plus one pixel on
// each side, not the size of a texture target that may be set.
void TD3DScreen::BeginScene(bool clear)
{
    T3DRenderer* r = NeedRenderer(BeginSceneLabel);
    CheckRenderer(BeginSceneLabel, r->BeginScene());
    if (clear) {
        TRect c{FScreenRect.Left - 1, FScreenRect.Top - 1, FScreenRect.Right + 1, FScreenRect.Bottom + 1};
        CheckRenderer(ClearLabel, r->Clear(&c, 1, ClearColor, 0.0f, ClearTarget));
    }
}

void TD3DScreen::EndScene(bool present)
{
    T3DRenderer* r = NeedRenderer(EndSceneLabel);
    CheckRenderer(EndSceneLabel, r->EndScene());
    if (present)
        CheckRenderer(PresentLabel, r->Present(&FScreenRect, &FScreenRect, 1));
}

void TD3DScreen::SetViewport(const TRect& rect, float minZ, float maxZ)
{
    T3DRenderer* r = NeedRenderer(SetViewPortLabel);
    CheckRenderer(SetViewPortLabel, r->SetViewport(rect, minZ, maxZ));
}

void TD3DScreen::SetMatrices(int32_t x, int32_t y, int32_t w, int32_t h)
{
    SetMatricesFor(x, y, w, h, FTargetWidth, FTargetHeight);
}

// Maps the pixel rectangle x, y, w, h onto the full viewport. It works on PixelToSpace output, so
// tw and th must be the sizes used there. With tw 800, x 100 and w 200, the view shift is 1 - 400
// / 800 = 0.5 and the scale is 4: pixel 100 is at -0.75 and ends at -1, pixel 300 is at -0.25 and
// ends at 1.
void TD3DScreen::SetMatricesFor(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tw, int32_t th)
{
    T3DRenderer* r = NeedRenderer(SetWorldLabel);
    auto identity = [] {
        T3DMatrix m;
        for (int i = 0; i < 4; ++i)
            m.M[i][i] = 1.0f;
        return m;
    };
    // Sizes of 0 would divide by zero; the matrices of an empty target draw
    // nothing anyway.
    const double TW = tw > 0 ? tw : 1, TH = th > 0 ? th : 1;
    const double W = w > 0 ? w : 1, H = h > 0 ? h : 1;
    const TFloatPoint center = r->GetPixelCenter();
    // Shifts everything left and up by the renderer's pixel center, expressed in units where the
    // target is 2 wide and 2 high. Y has the opposite sign because it points up in this space.
    const double cx = -2.0 * double(center.X) / TW;
    const double cy = 2.0 * double(center.Y) / TH;

    T3DMatrix world = identity();
    // The shift stands in both the depth row and the translation row, so it grows with the final
    // depth z + 1. The perspective divide by that same depth cancels it, and the shift stays equal
    // at every z.
    world.M[2][0] = float(cx);
    world.M[2][1] = float(cy);
    world.M[3][0] = float(cx);
    world.M[3][1] = float(cy);
    // Moves flat drawings from z 0 to depth 1, where the perspective divide leaves x and y
    // unchanged. At depth 0 they would lie in front of the near plane and the divide would fail.
    world.M[3][2] = 1.0f;
    CheckRenderer(SetWorldLabel, r->SetTransform(TransformWorld, world));

    T3DMatrix view = identity();
    view.M[2][0] = float(1.0 - (2.0 * x + W) / TW);
    view.M[2][1] = float((2.0 * y + H) / TH - 1.0);
    CheckRenderer(SetViewLabel, r->SetTransform(TransformView, view));

    constexpr double zn = 0.01, zf = 1000000.0;
    // Chosen so that depth zn maps to 0 and depth zf maps to 1. Flat content at depth 1 comes out
    // at about 0.99.
    const double q = zf / (zf - zn);
    T3DMatrix projection = identity();
    projection.M[0][0] = float(TW / W);
    projection.M[1][1] = float(TH / H);
    projection.M[2][2] = float(q);
    projection.M[2][3] = 1.0f;
    projection.M[3][2] = float(-q * zn);
    projection.M[3][3] = 0.0f;
    CheckRenderer(SetProjectionLabel, r->SetTransform(TransformProjection, projection));
}

// Turns target pixels into the space the matrices expect: on 800 by 600, pixel (0, 0) becomes (-1,
// 1) and (400, 300) becomes (0, 0). Z is measured in target heights, so z 600 gives 1, final depth
// 2, and half the offset from the center when the whole target is mapped.
TFloatVector3 TD3DScreen::PixelToSpace(float x, float y, float z) const
{
    const float tw = FTargetWidth > 0 ? float(FTargetWidth) : 1.0f;
    const float th = FTargetHeight > 0 ? float(FTargetHeight) : 1.0f;
    return {2.0f * x / tw - 1.0f, 1.0f - 2.0f * y / th, z / th};
}

// The result is in drawing coordinates, so it starts at FOrigin. Without a renderer or a target it
// falls back to FScreenRect.
void TD3DScreen::GetTargetRect(TRect& rect)
{
    rect = FScreenRect;
    if (FRenderer) {
        if (T3DSurface* target = FRenderer->GetRenderTarget()) {
            TPoint size = target->GetSize();
            rect = TRect{FOrigin.X, FOrigin.Y, FOrigin.X + size.X, FOrigin.Y + size.Y};
        }
    }
}

void TD3DScreen::ApplyTarget(TPoint origin)
{
    // FOrigin is set first because GetTargetRect reads it. With origin (100, 50) and a target of
    // 256 by 128, the rectangle is (100, 50, 356, 178), the viewport (0, 0, 256, 128), and drawing
    // at pixel (100, 50) lands in the target's top left corner.
    FOrigin = origin;
    TRect r;
    GetTargetRect(r);
    SetViewport(TRect{r.Left - origin.X, r.Top - origin.Y, r.Right - origin.X, r.Bottom - origin.Y}, 0.0f, 1.0f);
    SetMatrices(origin.X, origin.Y, r.Right - r.Left, r.Bottom - r.Top);
}

// A texture pushes a new target whose top left corner stands for pixel x, y; null pops back to the
// previous one and ignores x and y. Calls can be nested, and each one with a texture needs a
// matching one with null.
void TD3DScreen::SetRenderTargetAt(TCustomTexture* texture, int32_t x, int32_t y)
{
    T3DRenderer* r = NeedRenderer(SetRenderTargetLabel);
    if (texture) {
        T3DTexture* device = texture->GetTexture();
        // GetTexture makes the device texture if it does not exist yet. Without a level 0 surface
        // the check below always throws, so level is valid from here on.
        T3DSurface* level = device ? device->GetSurface(0) : nullptr;
        if (!level) {
            TD3DResultClass c = device ? device->LastResult() : r->LastResult();
            CheckResult(SetRenderTargetLabel, D3DResultText(c), FailureClass(c));
        }
        const TPoint origin{x, y};
        FStack->Add(New<TRenderTargetWrapper>(origin, level));
        CheckRenderer(SetRenderTargetLabel, r->SetRenderTarget(level));
        ApplyTarget(origin);
        return;
    }
    // The bottom entry is kept even if null is passed more often than textures were. Extract only
    // takes the entry off the list, so it is freed here.
    if (FStack->Count() > 1)
        Free(FStack->Extract(FStack->Count() - 1));
    auto* top = static_cast<TRenderTargetWrapper*>(FStack->Last());
    if (!top)
        CheckResult(SetRenderTargetLabel, D3DResultTextDeviceLost, D3DResultDeviceLost);
    CheckRenderer(SetRenderTargetLabel, r->SetRenderTarget(top->Surface));
    ApplyTarget(top->Origin);
}

// ---- drawing primitives ----------------------------------------------------------------------

namespace {

// Places a texel in target pixels: the anchor texel falls on origin, and each axis gives the step
// for one texel. With origin (100, 50), anchor (16, 16) and axes (2, 0) and (0, 2), texel (0, 0)
// lands on (68, 18).
TFloatVector3 TexelCorner(const TFloatVector3& origin, const TFloatPoint& anchor, const TFloatVector3& xAxis,
                          const TFloatVector3& yAxis, float x, float y)
{
    const float dx = x - anchor.X, dy = y - anchor.Y;
    return {origin.X + xAxis.X * dx + yAxis.X * dy, origin.Y + xAxis.Y * dx + yAxis.Y * dy,
            origin.Z + xAxis.Z * dx + yAxis.Z * dy};
}

TFloatPoint XY(const TFloatVector3& v)
{
    return {v.X, v.Y};
}

}  // namespace

void TD3DScreen::FillQuad(const TFloatVector3& p0, const TFloatVector3& p1, const TFloatVector3& p2,
                          const TFloatVector3& p3, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
    if (!FVertexBuffer)
        return;
    TVertexBuffer* vb = FVertexBuffer;
    vb->BeginColorBatch();
    // Draws the batch when the scope ends, so the quad has been sent to the renderer by the time
    // the method returns.
    TBatchEnd end(vb, false);
    const TFloatPoint* none[3] = {nullptr, nullptr, nullptr};
    vb->AddTexturedTriangle({p0, p1, p2}, none, {c0, c1, c2}, 0);
    vb->AddTexturedTriangle({p1, p2, p3}, none, {c1, c2, c3}, 0);
}

// Layers up to MaxBatchTextures textures on one quad. Only the first source rectangle decides the
// quad's place and size; the others just choose which part of their texture is stretched over it.
// The colors belong to left bottom, left top, right bottom and right top, in that order.
void TD3DScreen::DrawTextured(std::span<TCustomTexture* const> textures, int32_t count, const TFloatVector3& origin,
                              const TFloatPoint& anchor, const TFloatVector3& xAxis, const TFloatVector3& yAxis,
                              std::span<const TFloatRect> sourceRects, const uint32_t (&colors)[4])
{
    KivAssert(count >= 1 && count <= MaxBatchTextures && size_t(count) <= sourceRects.size());
    if (!FVertexBuffer)
        return;
    TVertexBuffer* vb = FVertexBuffer;
    vb->BeginBatch(textures, count, XY(origin), XY(xAxis), XY(yAxis));
    // Set after BeginBatch, because that call flushes what the previous batch left and Flush reads
    // this flag. TBatchEnd clears it again once this batch is drawn.
    vb->MultiColor = true;
    TBatchEnd end(vb, true);
    const TFloatRect& first = sourceRects[0];
    const TFloatVector3 lb = TexelCorner(origin, anchor, xAxis, yAxis, first.Left, first.Bottom);
    const TFloatVector3 lt = TexelCorner(origin, anchor, xAxis, yAxis, first.Left, first.Top);
    const TFloatVector3 rb = TexelCorner(origin, anchor, xAxis, yAxis, first.Right, first.Bottom);
    const TFloatVector3 rt = TexelCorner(origin, anchor, xAxis, yAxis, first.Right, first.Top);
    TFloatPoint tlb[MaxBatchTextures], tlt[MaxBatchTextures], trb[MaxBatchTextures], trt[MaxBatchTextures];
    for (int32_t i = 0; i < count; ++i) {
        const TFloatRect& s = sourceRects[size_t(i)];
        tlb[i] = {s.Left, s.Bottom};
        tlt[i] = {s.Left, s.Top};
        trb[i] = {s.Right, s.Bottom};
        trt[i] = {s.Right, s.Top};
    }
    vb->AddTexturedTriangle({lb, lt, rb}, {tlb, tlt, trb}, {colors[0], colors[1], colors[2]}, count);
    // Starts at the right bottom corner so that this triangle winds the same way as the first one.
    vb->AddTexturedTriangle({rb, lt, rt}, {trb, tlt, trt}, {colors[2], colors[1], colors[3]}, count);
}

void TD3DScreen::DrawTexture(TCustomTexture* texture, const TFloatVector3& position, const TFloatPoint& anchor,
                             const TFloatVector3& xAxis, const TFloatVector3& yAxis, const TFloatRect& sourceRect)
{
    KivAssert(texture != nullptr);
    const uint32_t alpha = texture->Translucent ? texture->Opacity : 255u;
    // White vertex color leaves the texture's colors as they are, and the top byte carries the
    // opacity: 128 gives 0x80FFFFFF. An opaque texture gets 255 whatever its Opacity says.
    const uint32_t c = (alpha << 24) | 0x00FFFFFFu;
    const uint32_t colors[4] = {c, c, c, c};
    TCustomTexture* const one[1] = {texture};
    DrawTextured(one, 1, position, anchor, xAxis, yAxis, std::span<const TFloatRect>(&sourceRect, 1), colors);
}

// The first 16 points are texture coordinates for texture 0, and the next 16 serve both texture 1
// and texture 2. So corner 5 uses points[5] once and points[21] twice.
void TD3DScreen::PutGridTriangle(int32_t a, int32_t b, int32_t c, uint32_t ca, uint32_t cb, uint32_t cc,
                                 const TFloatVector3* positions, std::span<const TFloatPoint> points)
{
    const TFloatPoint ta[3] = {points[size_t(a)], points[size_t(16 + a)], points[size_t(16 + a)]};
    const TFloatPoint tb[3] = {points[size_t(b)], points[size_t(16 + b)], points[size_t(16 + b)]};
    const TFloatPoint tc[3] = {points[size_t(c)], points[size_t(16 + c)], points[size_t(16 + c)]};
    FVertexBuffer->AddTexturedTriangle({positions[a], positions[b], positions[c]}, {ta, tb, tc}, {ca, cb, cc}, 3);
}

// Draws a 4 by 4 grid of points as 9 cells of two triangles each. The points are numbered row by
// row, and the first 16 also give the positions, measured in texels of the first texture.
void TD3DScreen::DrawTexturedGrid(std::span<TCustomTexture* const> textures, const TFloatVector3& origin,
                                  const TFloatPoint& anchor, const TFloatVector3& xAxis, const TFloatVector3& yAxis,
                                  std::span<const TFloatPoint> points, uint32_t innerColor, uint32_t outerColor)
{
    KivAssert(textures.size() == 3 && points.size() == 32);
    if (!FVertexBuffer)
        return;
    TVertexBuffer* vb = FVertexBuffer;
    vb->BeginBatch(textures, 3, XY(origin), XY(xAxis), XY(yAxis));
    vb->MultiColor = true;
    TBatchEnd end(vb, true);
    TFloatVector3 positions[16];
    uint32_t colors[16];
    for (int32_t i = 0; i < 16; ++i) {
        positions[i] = TexelCorner(origin, anchor, xAxis, yAxis, points[size_t(i)].X, points[size_t(i)].Y);
        // These four are the grid's middle points; the other twelve form its border. With
        // different colors the border cells blend from outerColor to innerColor, and the center
        // cell has innerColor throughout.
        const bool inner = i == 5 || i == 6 || i == 9 || i == 10;
        colors[i] = inner ? innerColor : outerColor;
    }
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            // Corners of one cell: a and b on the upper row, d and e on the lower. For r 1 and c 1
            // they are 5, 6, 9 and 10.
            const int32_t a = 4 * r + c, b = a + 1, d = a + 4, e = d + 1;
            PutGridTriangle(d, a, e, colors[d], colors[a], colors[e], positions, points);
            PutGridTriangle(e, a, b, colors[e], colors[a], colors[b], positions, points);
        }
}

// Flushing in the destructor draws the batch on each way out of the drawing method. A flush may
// throw, hence noexcept(false).
TBatchEnd::~TBatchEnd() noexcept(false)
{
    // Tells whether the scope is being left because of another exception. A second exception
    // escaping during that unwinding would end the program, so the flush error is then swallowed
    // and the first one goes on.
    const bool failing = std::uncaught_exceptions() > FExceptions;
    try {
        FBuffer->Flush();
    } catch (...) {
        if (FMultiColor)
            FBuffer->MultiColor = false;
        if (!failing)
            throw;
        return;
    }
    if (FMultiColor)
        FBuffer->MultiColor = false;
}

// ---- size routines ---------------------------------------------------------------------------

int32_t PowersOfTwo(int32_t min, int32_t max, std::vector<int32_t>& sizes)
{
    KivAssert(min > 0);
    sizes.clear();
    for (int64_t v = min; v <= max; v *= 2)
        sizes.push_back(int32_t(v));
    return int32_t(sizes.size());
}

bool IntInArray(int32_t value, std::span<const int32_t> values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Covers length with pieces from sizes, which should be in ascending order because the last one
// that fits is taken. If none fits, the first size is used and the sum exceeds length: 300 with
// 64, 128, 256 gives 256 and 64.
int32_t SplitIntoSizes(int32_t length, std::span<const int32_t> sizes, std::vector<int32_t>& parts)
{
    parts.clear();
    if (sizes.empty())
        return 0;
    int64_t rest = length;
    while (rest > 0) {
        int32_t take = sizes.front();
        for (int32_t s : sizes)
            if (s <= rest)
                take = s;
        // A non-positive size would never finish the length.
        KivAssert(take > 0);
        parts.push_back(take);
        rest -= take;
    }
    // Joins equal pieces at the end while the doubled size is also allowed. For 200 with 64, 128,
    // 256 the loop above gives 128, 64, 64, which becomes 128, 128 and then a single 256. The sum
    // does not change.
    while (parts.size() >= 2 && parts[parts.size() - 1] == parts[parts.size() - 2] &&
           int64_t(parts.back()) * 2 <= INT32_MAX && IntInArray(parts.back() * 2, sizes)) {
        parts.pop_back();
        parts.back() *= 2;
    }
    return int32_t(parts.size());
}

// Gives the device size for a wanted size, along with the factor that turns texels into texture
// coordinates. A wanted 100 gives 128 and 1/128, provided MinTextureSize is not larger. Without a
// usable size both are 0, and GetTexture then makes no texture.
int32_t PowerOfTwoSize(int32_t size, double& inverse)
{
    int32_t p = NextPowerOfTwo(size);
    if (p <= 0) {
        inverse = 0;
        return 0;
    }
    p = std::max(p, MinTextureSize);
    inverse = 1.0 / double(p);
    return p;
}

// Fills the destination with the average of 2 by 2 source pixels per channel, rounded down: 10,
// 20, 30 and 41 give 101 >> 2 = 25. The destination's size decides how much is read.
void HalveBitmap(const TSysBitmap* source, TSysBitmap* destination)
{
    KivAssert(source && destination && source->PixelFormat() == PixelFormatA8R8G8B8 &&
              destination->PixelFormat() == PixelFormatA8R8G8B8);
    if (destination->Width() <= 0 || destination->Height() <= 0)
        return;
    KivAssert(source->Width() > 0 && source->Height() > 0);
    // Reads past the last column or row repeat that last one, so odd sizes and sources one pixel
    // wide or high work: with width 5, output column 2 reads column 4 twice.
    const int32_t lastX = source->Width() - 1, lastY = source->Height() - 1;
    for (int32_t r = 0; r < destination->Height(); ++r) {
        const TFColorA* row0 = source->ScanLine32(std::min(2 * r, lastY));
        const TFColorA* row1 = source->ScanLine32(std::min(2 * r + 1, lastY));
        TFColorA* out = destination->ScanLine32(r);
        for (int32_t c = 0; c < destination->Width(); ++c) {
            const int32_t x0 = std::min(2 * c, lastX), x1 = std::min(2 * c + 1, lastX);
            const TFColorA p[4] = {row0[x0], row0[x1], row1[x0], row1[x1]};
            out[c].B = uint8_t((p[0].B + p[1].B + p[2].B + p[3].B) >> 2);
            out[c].G = uint8_t((p[0].G + p[1].G + p[2].G + p[3].G) >> 2);
            out[c].R = uint8_t((p[0].R + p[1].R + p[2].R + p[3].R) >> 2);
            out[c].A = uint8_t((p[0].A + p[1].A + p[2].A + p[3].A) >> 2);
        }
    }
}

// ---- vertex buffers -----------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TD3DScreen* screen) : FScreen(screen)
{
    if (!screen)
        throw ED3DError(ScreenNotAssignedText, D3DResultOther);
}

void TVertexBuffer::Dispose()
{
    ReleaseResources();
    TD3DObject::Dispose();
}

void TVertexBuffer::EmptyBatch()
{
    // The vertex array keeps its storage for the next batch (every vertex a
    // batch draws is written by its triangle); only a release frees it.
    FTextures.clear();
    FTextureCount = 0;
    FCount = 0;
}

void TVertexBuffer::ReleaseResources()
{
    FreeAndNil(FVertexList);
    EmptyBatch();
    FVertices.clear();
    FVertices.shrink_to_fit();
    // FCapacity is kept on purpose of the next BeginBatch, which finds no vertex list and
    // allocates one of the same capacity again.
    FBatchCapacity = 0;
}

void TVertexBuffer::Allocate(int32_t triangles, int32_t textureSets)
{
    // Waiting triangles are drawn with the old list before it can be replaced. A list that is
    // large enough is kept, and only the number of triangles per batch changes.
    Flush();
    if (FVertexList && FCapacity >= triangles) {
        FBatchCapacity = triangles;
        return;
    }
    FreeAndNil(FVertexList);
    FCapacity = FBatchCapacity = triangles;
    KivAssert(FScreen != nullptr);
    T3DRenderer* renderer = FScreen->Renderer();
    // Stays in force when the screen has no renderer, so the check below throws. Past that check
    // FVertexList is not null.
    TD3DResultClass result = D3DResultDeviceLost;
    if (renderer) {
        FVertexList = renderer->CreateVertexList(triangles * 3, VertexDiffuse, textureSets);
        result = renderer->LastResult();
        if (!FVertexList)
            result = FailureClass(result);
    }
    FScreen->CheckResult(CreateVertexBufferLabel, D3DResultText(result), result);
    FVertexList->OnLost = [this](TCommonObject*) { DeviceLost(); };
}

// Finishes the previous batch and prepares an empty one. After a release or a device loss it makes
// a new vertex list first, so callers need not care whether the device was rebuilt in between.
void TVertexBuffer::BeginBatch(std::span<TCustomTexture* const> textures, int32_t count, const TFloatPoint& origin,
                               const TFloatPoint& xAxis, const TFloatPoint& yAxis)
{
    if (FVertexList)
        Flush();
    else
        Allocate(FCapacity != 0 ? FCapacity : DefaultBatchTriangles, count);
    if (FBatchCapacity == 0)
        FBatchCapacity = FCapacity;
    // True after a release or a change of capacity; otherwise the array keeps its storage from
    // batch to batch.
    if (FVertices.size() != size_t(FCapacity) * 3)
        FVertices.assign(size_t(FCapacity) * 3, T3DVertex{});
    KivAssert(count >= 0 && size_t(count) <= textures.size());
    if (count == 1 && textures[0])
        FTextureAlpha = FTextureAlpha || textures[0]->Translucent;
    FTextures.assign(textures.begin(), textures.begin() + count);
    if (count > 0)
        InitFrame2D(FFrame, origin, xAxis, yAxis);
    FTextureCount = count;
}

void TVertexBuffer::BeginColorBatch()
{
    BeginBatch({}, 0, {}, {}, {});
}

void TVertexBuffer::BeginTextureBatch(TCustomTexture* texture, const TFloatPoint& origin, const TFloatPoint& xAxis,
                                      const TFloatPoint& yAxis)
{
    TCustomTexture* const one[1] = {texture};
    BeginBatch(one, 1, origin, xAxis, yAxis);
}

// Sends the collected triangles to the renderer in one draw call. With no list or no triangles it
// only empties the batch, so it can be called at any time.
void TVertexBuffer::Flush()
{
    if (!FVertexList || FCount == 0) {
        EmptyBatch();
        return;
    }
    // The batch is emptied on every path out: a batch whose texture could
    // not be made is dropped, not drawn again by the next batch.
    struct TEmpty {
        TVertexBuffer* Buffer;
        ~TEmpty() { Buffer->EmptyBatch(); }
    } empty{this};
    T3DVertexList* list = FVertexList;
    // The vertices are copied before the textures are fetched, since fetching one may cost the
    // list. From then on the old pointer is only compared, and complete keeps it from being drawn.
    list->SetVertices(0, FVertices, 0, FCount * 3);
    list->SetPrimitive(0, uint32_t(FCount), PrimitiveTriangleList);
    T3DTexture* device[MaxBatchTextures] = {};
    const int32_t n = std::min<int32_t>(FTextureCount, MaxBatchTextures);
    bool complete = true;
    for (int32_t i = 0; i < n; ++i) {
        TCustomTexture* t = FTextures[size_t(i)];
        T3DTexture* d = t ? t->GetTexture() : nullptr;
        // A texture's first use may have lost the device (and this list).
        if (!d || FVertexList != list) {
            complete = false;
            break;
        }
        d->SetAddressMode(AddressClamp, AddressClamp);
        d->SetFilter(t->PointSampling ? FilterPoint : FilterLinear);
        d->SetAnisotropic(t->MipMapped());
        d->SetLodBias(t->LodBias);
        device[i] = d;
    }
    uint8_t flags;
    if (n > 0) {
        // Vertex colors count only with MultiColor or in a batch without textures. An opacity
        // stored in the vertex alpha, as DrawTexture does it, therefore has no effect unless
        // MultiColor is set.
        if (MultiColor)
            flags = DrawTextured | DrawVertexColors | DrawTextureAlpha;
        else if (n == 1 && FTextureAlpha)
            flags = DrawTextured | DrawTextureAlpha;
        else
            flags = DrawTextured;
    } else
        flags = DrawVertexColors | DrawTextureAlpha;
    if (complete && FScreen && FScreen->Renderer())
        FScreen->Renderer()->Draw(device, n, flags, list);
}

// When the batch is full, draws it and opens another with the same textures and frame, so
// AddTriangle3D can be called any number of times after one BeginBatch.
void TVertexBuffer::RoomForTriangle()
{
    KivAssert(FVertexList != nullptr);
    if (FCount < FBatchCapacity)
        return;
    // These are copies because Flush clears FTextures, and BeginBatch writes to FFrame while it
    // still reads its arguments.
    std::vector<TCustomTexture*> textures = FTextures;
    const TFloatFrame2D frame = FFrame;
    const int32_t count = FTextureCount;
    Flush();
    BeginBatch(textures, count, frame.Origin, frame.XAxis, frame.YAxis);
    KivAssert(FVertexList != nullptr && FCount < FBatchCapacity);
}

// Does not move on by itself: with FCount 2, corner 1 is vertex 7. Callers raise FCount after all
// three corners, so a triangle broken off by an exception is not drawn and its place is used
// again.
T3DVertex& TVertexBuffer::NextVertex(int32_t corner)
{
    return FVertices[size_t(FCount) * 3 + size_t(corner)];
}

void TVertexBuffer::AddTriangle3D(const TFloatVector3 (&points)[3], const uint32_t (&colors)[3],
                                  const TFloatPoint (&tex)[3])
{
    RoomForTriangle();
    KivAssert(FScreen != nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        T3DVertex& v = NextVertex(i);
        const TFloatVector3 s = FScreen->PixelToSpace(points[i].X, points[i].Y, points[i].Z);
        v.X = s.X;
        v.Y = s.Y;
        v.Z = s.Z;
        if (FTextureCount > 0) {
            TFloatPoint t;
            // The texture point is given in the same coordinates as the positions, and the frame
            // set by BeginBatch turns it into texels. Only the first texture of the batch gets
            // coordinates here.
            WorldToFrame2D(FFrame, tex[i], t);
            FTextures[0]->SetTexCoord(v, t.X, t.Y);
        }
        v.Diffuse = colors[i];
    }
    ++FCount;
}

void TVertexBuffer::AddTriangle(const TFloatPoint (&points)[3], const uint32_t (&colors)[3],
                                const TFloatPoint (&tex)[3])
{
    AddTriangle3D({{points[0].X, points[0].Y, 0}, {points[1].X, points[1].Y, 0}, {points[2].X, points[2].Y, 0}},
                  colors, tex);
}

void TVertexBuffer::AddColorTriangle(const TFloatPoint (&points)[3], const uint32_t (&colors)[3])
{
    // The corners double as texture points. Without a texture they are ignored; with one, each
    // corner shows the texel that the frame places at that spot.
    AddTriangle(points, colors, points);
}

void TVertexBuffer::AddAlphaTriangle(const TFloatPoint (&points)[3], const float (&alphas)[3])
{
    uint32_t colors[3];
    for (int32_t i = 0; i < 3; ++i) {
        // Limits the alpha to one byte before the shift; the fraction is cut off, so 127.9 becomes
        // 0x7F. Red, green and blue come from BaseColor.
        const float a = std::clamp(alphas[i], 0.0f, 255.0f);
        colors[i] = (BaseColor & 0x00FFFFFFu) | (uint32_t(a) << 24);
    }
    AddColorTriangle(points, colors);
}

// Takes texture coordinates directly in texels, one array per corner with one entry per texture,
// and bypasses the frame. Unlike AddTriangle3D it does not make room, so the caller must stay
// within the batch capacity.
void TVertexBuffer::AddTexturedTriangle(const TFloatVector3 (&points)[3], const TFloatPoint* const (&texels)[3],
                                        const uint32_t (&colors)[3], int32_t n)
{
    KivAssert(n >= 0 && n <= MaxBatchTextures && n <= FTextureCount);
    KivAssert(FVertexList != nullptr && FCount < FBatchCapacity && FScreen != nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        KivAssert(n == 0 || texels[i] != nullptr);
        T3DVertex& v = NextVertex(i);
        const TFloatVector3 s = FScreen->PixelToSpace(points[i].X, points[i].Y, points[i].Z);
        v.X = s.X;
        v.Y = s.Y;
        v.Z = s.Z;
        for (int32_t t = 0; t < n; ++t)
            FTextures[size_t(t)]->SetTexCoordAt(v, t, texels[i][t].X, texels[i][t].Y);
        if (n == 0)
            v.Tex[0] = {s.X, s.Y};
        v.Diffuse = colors[i];
    }
    ++FCount;
}

// ---- textures -------------------------------------------------------------------------------------

TCustomTexture::TCustomTexture(TD3DScreen* screen) : FScreen(screen)
{
    if (!screen)
        throw ED3DError(ScreenNotAssignedText, D3DResultOther);
}

void TCustomTexture::Dispose()
{
    ReleaseResources();
    TD3DObject::Dispose();
}

void TCustomTexture::ReleaseResources()
{
    FreeAndNil(FTexture);
}

void TCustomTexture::SetSize(int32_t width, int32_t height)
{
    // The device texture is dropped because its size no longer fits; the next GetTexture makes one
    // with the new size. The wanted size is kept beside the rounded one because Upload fills only
    // that part.
    ReleaseResources();
    FWantedWidth = width;
    FWantedHeight = height;
    FTextureWidth = PowerOfTwoSize(width, FInverseWidth);
    FTextureHeight = PowerOfTwoSize(height, FInverseHeight);
}

void TCustomTexture::SetKind(T3DTextureKind kind)
{
    ReleaseResources();
    FKind = kind;
}

void TCustomTexture::SetMipMapped(bool value)
{
    if (value == FMipMapped)
        return;
    if (!FMipRequested)
        ReleaseResources();
    FMipRequested = FMipRequested || value;
    FMipMapped = value;
}

// Makes the device texture on demand and returns the existing one afterwards. It returns null when
// the texture has no size or the screen has no renderer, and throws when creation or upload fails;
// in that last case the hook is not called.
T3DTexture* TCustomTexture::GetTexture()
{
    if (FTexture || FTextureWidth < 1 || FTextureHeight < 1) {
        NotifyTextureCreation(FKind, false);
        return FTexture;
    }
    T3DRenderer* renderer = FScreen ? FScreen->Renderer() : nullptr;
    if (!renderer) {
        NotifyTextureCreation(FKind, false);
        return nullptr;
    }
    T3DTexture* made = renderer->CreateTexture(FKind, FTextureWidth, FTextureHeight, FMipMapped);
    const TD3DResultClass result = made ? renderer->LastResult() : FailureClass(renderer->LastResult());
    // A texture that came with an error result is freed here. The check that follows then throws,
    // so the freed pointer is not used.
    if (made && result != D3DResultOk)
        Free(made);
    FScreen->CheckResult(CreateTextureLabel, D3DResultText(result), result);
    // The loss handler is in place before anything else can lose the device.
    made->OnLost = [this](TCommonObject*) { DeviceLost(); };
    // Must be set before Upload, which reads FTexture itself and through LockLevelOf.
    FTexture = made;
    if (FKind == TextureKindPicture) {
        try {
            Upload();
        } catch (...) {
            // The device may have gone during the upload and taken the
            // texture with it (OnLost).
            FreeAndNil(FTexture);
            throw;
        }
    }
    NotifyTextureCreation(FKind, true);
    return FTexture;
}

bool TCustomTexture::LockLevel(const TRect& rect, TRefBitmap*& bitmap, int32_t level)
{
    T3DSurface* surface = nullptr;
    return LockLevelOf(rect, bitmap, level, surface);
}

// Locks the part of rect that lies within the level. Returns false with a null bitmap when nothing
// of it does, and throws on device errors. After true, the caller has to unlock the bitmap through
// the returned surface.
bool TCustomTexture::LockLevelOf(const TRect& rect, TRefBitmap*& bitmap, int32_t level, T3DSurface*& surface)
{
    bitmap = nullptr;
    surface = nullptr;
    KivAssert(FTexture != nullptr && level >= 0 && level < 31);
    // Each level halves the size but does not go below 1: a texture of 64 by 16 has 2 by 1 at
    // level 5.
    const TPoint size{std::max(1, FTextureWidth >> level), std::max(1, FTextureHeight >> level)};
    TRect r;
    if (!ClipRectToSize(rect, size, r))
        return false;
    surface = FTexture->GetSurface(level);
    if (!surface) {
        const TD3DResultClass c = FailureClass(FTexture->LastResult());
        KivAssert(FScreen != nullptr);
        FScreen->CheckResult(LockTextureLabel, D3DResultText(c), c);
    }
    bitmap = surface->Lock(r, false);
    TD3DResultClass c = surface->LastResult();
    if (!bitmap)
        c = FailureClass(c);
    try {
        KivAssert(FScreen != nullptr);
        FScreen->CheckResult(LockTextureLabel, D3DResultText(c), c);
    } catch (...) {
        // The lock can succeed while a bad result is recorded. The bitmap is then unlocked here
        // and set to null, so a caller such as Upload does not unlock it a second time.
        if (bitmap)
            surface->Unlock(bitmap);
        bitmap = nullptr;
        throw;
    }
    return true;
}

// Has LoadPixels fill the locked levels and then computes each level above 0 from the one before
// it. All levels stay locked together, since halving reads one while it writes the next.
void TCustomTexture::Upload()
{
    T3DTexture* device = FTexture;
    KivAssert(device != nullptr);
    // The upper limit matches the assertion in LockLevelOf, which accepts levels 0 to 30.
    const int32_t levels = std::clamp(device->GetLevelCount(), 0, 31);
    std::vector<TRefBitmap*> locked(size_t(levels), nullptr);
    std::vector<T3DSurface*> surfaces(size_t(levels), nullptr);
    // Unlocks every locked level on every path out.
    struct TUnlockAll {
        std::vector<TRefBitmap*>& Bitmaps;
        std::vector<T3DSurface*>& Surfaces;
        ~TUnlockAll()
        {
            for (size_t i = 0; i < Bitmaps.size(); ++i)
                if (Bitmaps[i] && Surfaces[i])
                    Surfaces[i]->Unlock(Bitmaps[i]);
        }
    } unlock{locked, surfaces};
    for (int32_t i = 0; i < levels; ++i) {
        // Uses the wanted size, not the rounded one: for 100 by 30 the levels are 100 by 30, 50 by
        // 15, 25 by 7 and so on. The padding up to the power of two is not written here.
        const TRect r{0, 0, std::max(1, FWantedWidth >> i), std::max(1, FWantedHeight >> i)};
        LockLevelOf(r, locked[size_t(i)], i, surfaces[size_t(i)]);
    }
    if (levels == 0 || !locked[0])
        return;
    std::vector<TSysBitmap*> bitmaps(locked.begin(), locked.end());
    LoadPixels(bitmaps);
    // Must run upwards, because each level is the source of the next. What LoadPixels may have
    // written to these levels is overwritten.
    for (int32_t i = 1; i < levels; ++i)
        if (locked[size_t(i)] && locked[size_t(i - 1)])
            HalveBitmap(locked[size_t(i - 1)], locked[size_t(i)]);
}

void TCustomTexture::PreLoad()
{
    if (T3DTexture* t = GetTexture())
        t->PreLoad();
}

void TCustomTexture::Draw(const TFloatPoint& position, const TFloatPoint& anchor, const TFloatPoint& xAxis,
                          const TFloatPoint& yAxis, const TFloatRect& sourceRect)
{
    // A fully transparent texture is skipped before a batch is opened, so drawing it does not
    // cause its device texture to be made.
    if (Translucent && Opacity == 0)
        return;
    KivAssert(FScreen != nullptr);
    FScreen->DrawTexture(this, {position.X, position.Y, 0}, anchor, {xAxis.X, xAxis.Y, 0}, {yAxis.X, yAxis.Y, 0},
                         sourceRect);
}

void TCustomTexture::Draw3D(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& xAxis,
                            const TFloatVector3& yAxis, const TFloatRect& sourceRect)
{
    if (Translucent && Opacity == 0)
        return;
    KivAssert(FScreen != nullptr);
    FScreen->DrawTexture(this, position, anchor, xAxis, yAxis, sourceRect);
}

void TCustomTexture::SetTexCoordAt(T3DVertex& vertex, int32_t set, float u, float v) const
{
    KivAssert(set >= 0 && set < MaxTextureSets);
    // Divides by the rounded device size, not the wanted one: at a device width of 128, texel 100
    // becomes 0.78125. The product is formed in double and only then cut to float.
    vertex.Tex[set] = {float(double(u) * FInverseWidth), float(double(v) * FInverseHeight)};
}
