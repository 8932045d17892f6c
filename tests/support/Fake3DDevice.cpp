/*
 * Stands in for a 3D device in memory, so that drawing code can be run against refused calls and a
 * lost device. Calls that can be made to fail pass through Enter of the shared world, which counts
 * them and answers with an armed fault, a loss or success; the object called keeps that answer
 * through Record. The factory puts its own function into Create3DEngineProc, and from there
 * engine, renderer, textures and vertex lists are made in turn, all pointing to the one world.
 * Draws are not rasterised but appended to the world as records. Objects leave the world's sets in
 * Dispose, so it has to run while the world still exists.
 */
#include "support/Fake3DDevice.h"

#include <algorithm>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"

// ---- the world ---------------------------------------------------------------------------------

TFake3DWorld::TFake3DWorld() = default;

TFake3DWorld::~TFake3DWorld()
{
    // Objects still alive belong to the test; they must not call back.
    for (TFake3DTexture* t : LiveTextures)
        t->Cut = true;
}

// The order decides the answer: count, hook, armed faults, then loss. An armed fault therefore
// wins over a lost device. cut may be nil, in which case only the world's own Lost counts.
TD3DResultClass TFake3DWorld::Enter(const std::string& call, const bool* cut)
{
    // Refused calls are counted too, as this comes before any verdict.
    ++FCalls[call];
    // Runs before the faults are looked at, so a fault armed or a loss set inside the hook already
    // applies to this same call.
    if (OnCall)
        OnCall(call);
    for (auto it = FFaults.begin(); it != FFaults.end(); ++it) {
        if (it->Call != call)
            continue;
        // A lasting fault ignores its countdown and stays in the list; entries for the same call
        // behind it are not reached.
        if (it->Always)
            return it->Class;
        // nth counts from 1. Armed with 2, the first matching call lowers it to 1 and passes on,
        // the second reaches 0 and fails.
        if (--it->Countdown == 0) {
            const TD3DResultClass c = it->Class;
            // The erase invalidates the iterator, hence the class copied before it and the return
            // right after.
            FFaults.erase(it);
            return c;
        }
    }
    return (Lost || (cut && *cut)) ? D3DResultDeviceLost : D3DResultOk;
}

// Several faults may wait for one call, but a call that fails does not count down the entries
// behind the one that fired. Armed with 1 and then 2, calls one and three fail: the second entry
// is first lowered by call two.
void TFake3DWorld::FailAt(const std::string& call, TD3DResultClass cls, int32_t nth, bool always)
{
    FFaults.push_back({call, nth, cls, always});
}

int32_t TFake3DWorld::CallCount(const std::string& call) const
{
    auto it = FCalls.find(call);
    return it == FCalls.end() ? 0 : it->second;
}

// Cuts off the objects alive now without touching Lost. The guard makes a nested call from a lost
// handler do nothing.
void TFake3DWorld::DropDevice()
{
    if (FDropping)
        return;
    FDropping = true;
    for (TFake3DRenderer* r : LiveRenderers)
        r->Cut = true;
    // Copies, because a handler that frees its object erases it from the live set, which would
    // break a loop over the set itself.
    std::vector<TFake3DTexture*> textures(LiveTextures.begin(), LiveTextures.end());
    std::vector<TFake3DVertexList*> lists(LiveLists.begin(), LiveLists.end());
    // Textures and lists are marked before the first handler runs, so a handler finds the other
    // objects already refusing calls.
    for (TFake3DTexture* t : textures)
        t->Cut = true;
    for (TFake3DVertexList* l : lists)
        l->Cut = true;
    // As the device store does: the handlers may free their objects.
    for (TFake3DTexture* t : textures)
        if (LiveTextures.count(t) && t->OnLost)
            t->OnLost(t);
    // A handler run earlier may have freed this list, so the pointer is looked up in the live set
    // before it is followed.
    for (TFake3DVertexList* l : lists)
        if (LiveLists.count(l) && l->OnLost)
            l->OnLost(l);
    FDropping = false;
}

// ---- surfaces --------------------------------------------------------------------------------------

TFake3DSurface::TFake3DSurface(TFake3DWorld* world, int32_t width, int32_t height, const bool* cut)
    : FWorld(world), FWidth(width), FHeight(height), FPixels(size_t(width) * size_t(height), 0), FCut(cut)
{
}

bool TFake3DSurface::DrawTo(TSysBitmap* target)
{
    if (!Record(FWorld->Enter("DrawTo", FCut)))
        return false;
    TScanLines lines;
    for (int32_t y = 0; y < FHeight; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&At(0, y)));
    // The view is built on pointers to the surface's own rows, so the one pixel copy is the
    // CopyRect into the target.
    auto view = MakeOwned<TSysBitmap>(TPoint{FWidth, FHeight}, lines, PixelFormatA8R8G8B8);
    target->CopyRect(TRect{0, 0, FWidth, FHeight}, view.get(), TPoint{0, 0});
    return true;
}

TPoint TFake3DSurface::GetSize()
{
    return {FWidth, FHeight};
}

TCommonPixelFormat* TFake3DSurface::GetPixelFormat()
{
    return PixelFormatA8R8G8B8;
}

// The bitmap handed out must come back through Unlock, which frees it and lowers the lock counts.
TRefBitmap* TFake3DSurface::Lock(const TRect& rect, bool)
{
    if (!Record(FWorld->Enter("Lock", FCut)))
        return nullptr;
    // Right and Bottom are exclusive. On a 64 by 64 surface {0, 0, 64, 64} is accepted, while {10,
    // 10, 10, 20} is refused because it is empty.
    if (rect.Left < 0 || rect.Top < 0 || rect.Right > FWidth || rect.Bottom > FHeight || rect.Left >= rect.Right ||
        rect.Top >= rect.Bottom) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    TScanLines lines;
    // Rows start at the rectangle's left edge, so pixel (0, 0) of the bitmap is (Left, Top) of the
    // surface. {8, 4, 24, 12} gives eight rows of 16 pixels.
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
        lines.push_back(reinterpret_cast<uint8_t*>(&At(rect.Left, y)));
    ++FLocks;
    ++FWorld->OpenLocks;
    return New<TRefBitmap>(TPoint{rect.Right - rect.Left, rect.Bottom - rect.Top}, false, this, std::move(lines),
                           PixelFormatA8R8G8B8);
}

// The lock is given up before Enter is asked, so an armed "Unlock" fault reports failure but
// leaves nothing locked. No cut flag is passed: unlocking a cut surface still succeeds unless the
// world is Lost or a fault is due.
bool TFake3DSurface::Unlock(TRefBitmap*& bitmap)
{
    KivAssert(bitmap != nullptr && FLocks > 0);
    FreeAndNil(bitmap);
    --FLocks;
    --FWorld->OpenLocks;
    return Record(FWorld->Enter("Unlock"));
}

// ---- textures and vertex lists ------------------------------------------------------------------------

TFake3DTexture::TFake3DTexture(TFake3DWorld* world, T3DTextureKind kind, int32_t width, int32_t height,
                               int32_t levels)
    : Serial(world->NextSerial++), FWorld(world), FWidth(width), FHeight(height)
{
    FKind = kind;
    int32_t w = width, h = height;
    for (int32_t i = 0; i < levels; ++i) {
        // The levels share the texture's Cut by address, so setting that one flag cuts them too.
        // Sizes halve down to at least 1: 64x16 is followed by 32x8, 16x4 and 8x2.
        FLevels.push_back(New<TFake3DSurface>(world, w, h, &Cut));
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    world->LiveTextures.insert(this);
    ++world->TexturesMade;
    world->PeakTextures = std::max<int32_t>(world->PeakTextures, int32_t(world->LiveTextures.size()));
}

// Locks on the levels must be given back first; the check here catches a caller that forgot one.
void TFake3DTexture::Dispose()
{
    FWorld->LiveTextures.erase(this);
    for (TFake3DSurface* s : FLevels) {
        KivAssert(s->Locks() == 0, "a texture freed with a level locked");
        Free(s);
    }
    FLevels.clear();
    T3DTexture::Dispose();
}

// The surface stays the texture's property and goes with it, so the caller must not free it.
T3DSurface* TFake3DTexture::GetSurface(int32_t level)
{
    if (!Record(FWorld->Enter("GetSurface", &Cut)))
        return nullptr;
    if (level < 0 || level >= int32_t(FLevels.size())) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    return FLevels[size_t(level)];
}

void TFake3DTexture::PreLoad()
{
    Record(FWorld->Enter("PreLoad", &Cut));
    // Counts attempts, including refused ones.
    ++PreLoads;
}

TFake3DVertexList::TFake3DVertexList(TFake3DWorld* world, int32_t capacity, int32_t textureSets)
    : Capacity(capacity), TextureSets(textureSets), Vertices(size_t(capacity)), FWorld(world)
{
    world->LiveLists.insert(this);
    ++world->VertexListsMade;
}

void TFake3DVertexList::Dispose()
{
    FWorld->LiveLists.erase(this);
    T3DVertexList::Dispose();
}

// Only stores the values, without Enter, so it is neither counted nor open to faults. Whether the
// range fits the list is first looked at in Draw.
bool TFake3DVertexList::SetPrimitive(uint32_t firstVertex, uint32_t primitiveCount, T3DPrimitiveKind kind)
{
    First = firstVertex;
    PrimitiveCount = primitiveCount;
    Kind = kind;
    return Record(D3DResultOk);
}

bool TFake3DVertexList::SetVertices(uint32_t firstVertex, std::span<const T3DVertex> vertices, int32_t firstSource,
                                    int32_t count)
{
    if (!Record(FWorld->Enter("SetVertices", &Cut)))
        return false;
    // Checked before anything is copied, so a refused call leaves the list unchanged. With a
    // capacity of 6, three vertices from index 4 would end at 7 and are refused; two fit exactly.
    if (count < 0 || firstSource < 0 || size_t(firstSource) + size_t(count) > vertices.size() ||
        size_t(firstVertex) + size_t(count) > Vertices.size())
        return Record(D3DResultInvalidCall);
    std::copy_n(vertices.begin() + firstSource, count, Vertices.begin() + firstVertex);
    return true;
}

// ---- the renderer ---------------------------------------------------------------------------------------

TFake3DRenderer::TFake3DRenderer(TFake3DWorld* world, int32_t width, int32_t height) : FWorld(world)
{
    BackBuffer = New<TFake3DSurface>(world, width, height, &Cut);
    // Drawing goes to the back buffer until SetRenderTarget names another surface.
    FTarget = BackBuffer;
    world->LiveRenderers.insert(this);
}

// Frees the back buffer alone; textures and vertex lists made by this renderer belong to their
// callers.
void TFake3DRenderer::Dispose()
{
    FWorld->LiveRenderers.erase(this);
    FreeAndNil(BackBuffer);
    T3DRenderer::Dispose();
}

bool TFake3DRenderer::BeginScene()
{
    if (!Record(FWorld->Enter("BeginScene", &Cut)))
        return false;
    InScene = true;
    ++Scenes;
    return true;
}

bool TFake3DRenderer::EndScene()
{
    // Cleared before Enter, so the scene counts as ended even when the call reports failure.
    InScene = false;
    return Record(FWorld->Enter("EndScene", &Cut));
}

bool TFake3DRenderer::Present(const TRect*, const TRect*, int32_t)
{
    return Record(FWorld->Enter("Present", &Cut));
}

// Records the rectangles and leaves the pixels alone. Clears and ClearColors grow together, so an
// index means the same clear in both; a count of 0 records nothing.
bool TFake3DRenderer::Clear(const TRect* rects, int32_t count, uint32_t color, float, uint8_t)
{
    if (!Record(FWorld->Enter("Clear", &Cut)))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        Clears.push_back(rects[i]);
        ClearColors.push_back(color);
    }
    return true;
}

bool TFake3DRenderer::SetRenderTarget(T3DSurface* surface)
{
    if (!Record(FWorld->Enter("SetRenderTarget", &Cut)))
        return false;
    // Kept as a plain pointer without ownership; a refused call leaves the former target in place.
    FTarget = surface;
    return true;
}

bool TFake3DRenderer::GetBackBuffer(T3DSurface*& surface)
{
    surface = BackBuffer;
    return Record(D3DResultOk);
}

bool TFake3DRenderer::SetViewport(const TRect& rect, float, float)
{
    if (!Record(FWorld->Enter("SetViewport", &Cut)))
        return false;
    Viewport = rect;
    return true;
}

bool TFake3DRenderer::Draw(T3DTexture* const* textures, int32_t count, uint8_t drawFlags, T3DVertexList* list)
{
    auto* fakeList = static_cast<TFake3DVertexList*>(list);
    // A missing list or texture is treated like a cut one and answers device lost, so past Enter
    // the pointers can be followed without further checks. Textures matter only when the flags ask
    // for them.
    bool cut = Cut || !fakeList || fakeList->Cut;
    for (int32_t i = 0; i < count && (drawFlags & DrawTextured); ++i)
        cut = cut || !textures[i] || static_cast<TFake3DTexture*>(textures[i])->Cut;
    if (!Record(FWorld->Enter("Draw", &cut)))
        return false;
    TFakeDraw d;
    d.Flags = drawFlags;
    d.BlendMode = FBlend;
    d.Target = static_cast<TFake3DSurface*>(FTarget);
    if (drawFlags & DrawTextured)
        for (int32_t i = 0; i < count; ++i) {
            auto* t = static_cast<TFake3DTexture*>(textures[i]);
            d.Textures.push_back(t);
            // The serial still tells textures apart after the pointer beside it has been freed.
            // Filter settings are copied as well, since the texture may be given others later.
            d.TextureSerials.push_back(t->Serial);
            d.Filters.push_back(t->Filter);
            d.Anisotropic.push_back(t->Anisotropic);
            d.LodBiases.push_back(t->LodBias);
        }
    d.PrimitiveCount = fakeList->PrimitiveCount;
    // Takes three vertices per primitive, whatever Kind says: First 6 with two primitives covers 6
    // to 11. A range beyond the list does not fail the draw; it is recorded with no vertices.
    const size_t first = fakeList->First, n = size_t(fakeList->PrimitiveCount) * 3;
    if (first + n <= fakeList->Vertices.size())
        d.Vertices.assign(fakeList->Vertices.begin() + first, fakeList->Vertices.begin() + first + n);
    FWorld->Draws.push_back(std::move(d));
    return true;
}

T3DTexture* TFake3DRenderer::CreateTexture(T3DTextureKind kind, int32_t width, int32_t height, bool mipMapped)
{
    if (!Record(FWorld->Enter("CreateTexture", &Cut)))
        return nullptr;
    if (width < 1 || height < 1 || kind > TextureKindLast) {
        Record(D3DResultInvalidCall);
        return nullptr;
    }
    int32_t levels = 1;
    const bool target = kind == TextureKindTarget || kind == TextureKindTargetAlpha;
    if (mipMapped && !target) {
        levels = 1;
        // Counts the full chain down to 1x1: 64x16 takes six halvings of its longer side, so seven
        // levels. Render targets keep a single level.
        for (int32_t w = width, h = height; w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2))
            ++levels;
        // Can shorten the chain but not lengthen it; 0 leaves it whole.
        if (FWorld->LevelsOfMipTextures > 0)
            levels = std::min(levels, FWorld->LevelsOfMipTextures);
    }
    return New<TFake3DTexture>(FWorld, kind, width, height, levels);
}

T3DVertexList* TFake3DRenderer::CreateVertexList(int32_t vertexCount, uint8_t, int32_t textureSets)
{
    if (!Record(FWorld->Enter("CreateVertexList", &Cut)))
        return nullptr;
    return New<TFake3DVertexList>(FWorld, vertexCount, textureSets);
}

// Copies no pixels; just the call and its result are kept.
bool TFake3DRenderer::StretchRect(T3DSurface*, T3DSurface*, const TRect*, const TRect*, int32_t)
{
    return Record(FWorld->Enter("StretchRect", &Cut));
}

bool TFake3DRenderer::SetBlendMode(T3DBlendMode mode)
{
    // Takes effect in the records of later draws, which copy the mode.
    FBlend = mode;
    return Record(D3DResultOk);
}

bool TFake3DRenderer::SetTransform(T3DTransform transform, const T3DMatrix& matrix)
{
    if (!Record(FWorld->Enter("SetTransform", &Cut)))
        return false;
    // Guards the array index below; a refused call returns before it.
    KivAssert(transform <= TransformProjection);
    Transforms[transform] = matrix;
    return true;
}

bool TFake3DRenderer::SetCullMode(bool noCulling)
{
    // Stored before Enter, unlike the viewport and the transforms, so it changes even when the
    // call is refused.
    NoCulling = noCulling;
    return Record(FWorld->Enter("SetCullMode", &Cut));
}

// Acts as a device without pixel shaders: creation fails with index -1, bypassing Enter, so it
// does not show in the call counts.
bool TFake3DRenderer::CreatePixelShader(std::span<const uint32_t>, int32_t& index)
{
    index = -1;
    return Record(D3DResultInvalidCall);
}

bool TFake3DRenderer::SetPixelShader(int32_t)
{
    return Record(D3DResultInvalidCall);
}

bool TFake3DRenderer::ResetPixelShader()
{
    return Record(FWorld->Enter("ResetPixelShader", &Cut));
}

bool TFake3DRenderer::SetPixelShaderConstants(int32_t, const float*, int32_t)
{
    return Record(D3DResultInvalidCall);
}

// ---- the engine --------------------------------------------------------------------------------------------

int32_t TFake3DEngine::GetBestAdapter(const TRect&)
{
    return 0;
}

// An unknown name gives 0 with a good result, a refused call gives 0 with a failed one, so the
// recorded result tells them apart.
uint32_t TFake3DEngine::GetCap(std::u16string_view name, int32_t)
{
    if (!Record(FWorld->Enter("GetCap")))
        return 0;
    if (name == u"MaxTexWidth")
        return FWorld->MaxTexWidth;
    if (name == u"MaxTexHeight")
        return FWorld->MaxTexHeight;
    return 0;
}

bool TFake3DEngine::GetDisplayMode(TDisplayMode& mode, int32_t)
{
    if (!Record(FWorld->Enter("GetDisplayMode")))
        return false;
    mode = FWorld->Mode;
    return true;
}

T3DRenderer* TFake3DEngine::CreateRenderer(TDrawDevice* device, const TRendererParams& params)
{
    if (!Record(FWorld->Enter("CreateRenderer")))
        return nullptr;
    // Later choices override earlier ones: the parameters, a windowed device's non-empty bounds,
    // the engine's size, the factory's size. Bounds {10, 20, 650, 500} give 640x480 unless one of
    // the last two is set.
    TPoint size{params.Width, params.Height};
    if (params.Windowed)
        if (auto* sys = dynamic_cast<TSysDevice*>(device); sys && !RectIsEmpty(sys->Bounds()))
            size = {sys->Bounds().Right - sys->Bounds().Left, sys->Bounds().Bottom - sys->Bounds().Top};
    if (BackBufferSize.X > 0)
        size = BackBufferSize;
    // Only X is tested, so a size set here needs a valid Y as well.
    if (TFakeEngineFactory::BackBufferSize.X > 0)
        size = TFakeEngineFactory::BackBufferSize;
    return New<TFake3DRenderer>(FWorld, size.X, size.Y);
}

bool TFake3DEngine::CanInit()
{
    // The result is dropped: the call is counted and may use up an armed fault, but the answer
    // comes from CanInitAnswer alone.
    FWorld->Enter("CanInit");
    return FWorld->CanInitAnswer;
}

// ---- the factory --------------------------------------------------------------------------------------------

namespace {
TFake3DWorld* FactoryWorld = nullptr;
TFake3DEngine* LastEngine = nullptr;

T3DEngine* MakeFakeEngine()
{
    // Without a factory's world there is no engine and the caller gets nil. LastEngine follows the
    // latest engine without owning it.
    LastEngine = FactoryWorld ? New<TFake3DEngine>(FactoryWorld) : nullptr;
    return LastEngine;
}
}  // namespace

TPoint TFakeEngineFactory::BackBufferSize;

TFakeEngineFactory::TFakeEngineFactory(TFake3DWorld* world) : FPrevious(Create3DEngineProc)
{
    FactoryWorld = world;
    Create3DEngineProc = MakeFakeEngine;
}

// Puts back the creator saved by the constructor. The world is set to nil rather than to an
// earlier one, so factories are not meant to nest; the size is reset because, being static, it
// would carry over to the next factory.
TFakeEngineFactory::~TFakeEngineFactory()
{
    Create3DEngineProc = FPrevious;
    FactoryWorld = nullptr;
    LastEngine = nullptr;
    BackBufferSize = {};
}

// Nil until an engine has been made through the factory; after several, the latest one.
TFake3DEngine* TFakeEngineFactory::Engine() const
{
    return LastEngine;
}
