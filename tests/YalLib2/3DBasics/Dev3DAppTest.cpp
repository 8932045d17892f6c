/*
 * Runs the object chain, screen, size routines, vertex buffers and textures of the 3D layer
 * against a fake engine. The fixture's World answers the engine calls, records draws, counts locks
 * and live textures, and makes a named call fail when FailAt arms it. A screen has no renderer
 * until Init, so the device tests call that first, then draw or lock through the screen, buffer or
 * texture and read the outcome back from World and Renderer(). D3DErrorOf gives a raised error as
 * label/class, which lets one string check both. D3DScreen, VertexBuffer and CustomTexture are one
 * fixture under three suite names.
 */
#include "YalLib2/3DBasics/Dev3DApp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "support/TestSupport.h"
#include "YalLib2/3DBasics/Dev3DTestSupport.h"

namespace {

// ---- members and owners ------------------------------------------------------------------------

class TTestOwner : public TD3DObjectList {
public:
    // A null owner makes this list the root, so nothing above it has to be told when it goes.
    TD3DObjectList* GetOwner() override { return nullptr; }
    void OwnerGone() override {}
    // The letter marks the owner's own turn in Log, which lets a test see whether it comes before
    // or after the members.
    void ReleaseResources() override { Log += "O"; }
    std::string Log;
};

// A chain member that writes its letter to the owner's Log when released. The constructor only
// stores the owner; the chain is expected to hold the member by the time New returns.
class TTestMember : public TD3DObject {
public:
    TTestMember(TTestOwner* owner, char name) : FOwner(owner), FName(name) {}
    TD3DObjectList* GetOwner() override { return FOwner; }
    // Clearing the pointer lets a member outlive its owner: later calls see null instead of a dead
    // list.
    void OwnerGone() override { FOwner = nullptr; }
    void ReleaseResources() override
    {
        // An ownerless member has no Log to write to.
        if (FOwner)
            FOwner->Log += FName;
    }
    TTestOwner* FOwner;
    char FName;
};

// Reads the letters from First along Next, then from Last along Prev, putting each letter in front
// so that both strings should match. A link set in one direction only shows up as a difference.
// The casts are unchecked, so the list may hold nothing but TTestMember objects; an empty list
// gives an empty string.
std::string ChainOf(TD3DObjectList* owner)
{
    std::string s;
    for (TD3DObject* m = owner->First(); m; m = m->Next())
        s += static_cast<TTestMember*>(m)->FName;
    std::string back;
    for (TD3DObject* m = owner->Last(); m; m = m->Prev())
        back.insert(back.begin(), static_cast<TTestMember*>(m)->FName);
    EXPECT_EQ(s, back) << "the chain reads differently backwards";
    return s;
}

TEST(D3DObjectChain, MembersLinkInOrderAndLeaveFromAnyPlace)
{
    auto owner = MakeOwned<TTestOwner>();
    auto* a = New<TTestMember>(owner.get(), 'a');
    auto* b = New<TTestMember>(owner.get(), 'b');
    auto* c = New<TTestMember>(owner.get(), 'c');
    auto* d = New<TTestMember>(owner.get(), 'd');
    EXPECT_EQ(ChainOf(owner.get()), "abcd");
    owner->ReleaseAll();
    // The owner releases its own resources first, then the members follow in the order they were
    // linked.
    EXPECT_EQ(owner->Log, "Oabcd");
    // The three removals take a middle member, then the first, then the last, since each case
    // repairs different links: neighbours only, First, or Last.
    Free(b);
    EXPECT_EQ(ChainOf(owner.get()), "acd");
    Free(a);
    EXPECT_EQ(ChainOf(owner.get()), "cd");
    Free(d);
    EXPECT_EQ(ChainOf(owner.get()), "c");
    EXPECT_EQ(owner->MemberCount(), 1);
    // The owner going first leaves the member alive and ownerless.
    owner->UnlinkAll();
    EXPECT_EQ(owner->First(), nullptr);
    EXPECT_EQ(c->FOwner, nullptr);
    // UnlinkAll does not free members, so c still has to be freed here, and with FOwner null the
    // Free must manage without a list.
    Free(c);
}

TEST(D3DObjectChain, UnlinkingFromAnOwnerWhoseEndsAreNotTheMemberFails)
{
    auto owner = MakeOwned<TTestOwner>();
    auto other = MakeOwned<TTestOwner>();
    // In other's chain b comes first and c last, so each lacks exactly one neighbour. Unlinking
    // from the wrong owner therefore trips the First check for b and the Last check for c.
    auto* a = New<TTestMember>(owner.get(), 'a');
    auto* b = New<TTestMember>(other.get(), 'b');
    auto* c = New<TTestMember>(other.get(), 'c');
    // b has no Prev but is not owner's First; c has no Next but is not its Last.
    EXPECT_NE(RaisedMessage<EAbort>([&] { b->Unlink(owner.get()); }).find("TTestMember.Owner.First<>Self"),
              std::string::npos);
    EXPECT_NE(RaisedMessage<EAbort>([&] { c->Unlink(owner.get()); }).find("TTestMember.Owner.Last<>Self"),
              std::string::npos);
    Free(a);
    // After this b and c have no owner, so freeing them no longer involves the chain.
    other->UnlinkAll();
    Free(b);
    Free(c);
}

// ---- the screen -----------------------------------------------------------------------------------

using D3DScreen = FakeScreenTest;

TEST_F(D3DScreen, AWindowedRectangleGivesItsSizeWhateverTheDisplayMode)
{
    Device->SetBounds(TRect{0, 0, 800, 600});
    // The rectangle is 900 - 100 = 800 wide and 650 - 50 = 600 high; its position on the desktop
    // is dropped, so the screen's own coordinates start at (0, 0).
    Screen->InitDevice(Device, TRect{100, 50, 900, 650}, false);
    EXPECT_EQ(Screen->ScreenRect(), (TRect{0, 0, 800, 600}));
    EXPECT_EQ(Screen->TargetSize(), (TPoint{800, 600}));
    EXPECT_TRUE(Screen->RendererParams().Windowed);
    // The parameters still carry the display mode's width in windowed mode, so they must not be
    // used as the size of the target.
    EXPECT_EQ(Screen->RendererParams().Width, 1920);
    EXPECT_EQ(Screen->MaxTextureWidth(), 2048);
    // The back buffer counts as the bottom entry of the target stack, hence 1 rather than 0.
    EXPECT_EQ(Screen->GetTargetDepth(), 1);
    EXPECT_EQ(Renderer()->Viewport, (TRect{0, 0, 800, 600}));
    EXPECT_TRUE(Renderer()->NoCulling);
    ASSERT_NE(Screen->VertexBuffer(), nullptr);
    // The screen's buffer starts without texture alpha, whereas a TVertexBuffer made on its own
    // starts with it.
    EXPECT_FALSE(Screen->VertexBuffer()->TextureAlpha());
    EXPECT_EQ(Screen->VertexBuffer()->Capacity(), ScreenBatchTriangles);
    // Exclusive: the display mode's size.
    TFakeEngineFactory::BackBufferSize = {1920, 1080};
    // The same rectangle is passed again, but in exclusive mode its 800 x 600 has no influence on
    // the size.
    Screen->InitDevice(Device, TRect{100, 50, 900, 650}, true);
    EXPECT_EQ(Screen->ScreenRect(), (TRect{0, 0, 1920, 1080}));
    EXPECT_FALSE(Screen->RendererParams().Windowed);
}

TEST_F(D3DScreen, InitialisationFailuresRaiseTheirLabelAndClass)
{
    // The workstation is locked: the grave accent label, class 2, no renderer.
    World.CanInitAnswer = false;
    EXPECT_EQ(D3DErrorOf([&] { Init(); }), "Can`t Init/2");
    // Index 3 is the character after "Can". The label is compared as text, so an ordinary
    // apostrophe would no longer match.
    EXPECT_EQ(std::string(CantInitLabel)[3], '`');
    EXPECT_EQ(Screen->Renderer(), nullptr);
    World.CanInitAnswer = true;
    for (TD3DResultClass c : {1, 2, 3}) {
        // An armed failure is used up by the call it hits, so the next Init gets past this point
        // without any disarming.
        World.FailAt("CreateRenderer", c);
        EXPECT_EQ(D3DErrorOf([&] { Init(); }), "InitDevice/" + std::to_string(c));
        EXPECT_EQ(Screen->Renderer(), nullptr);
        EXPECT_EQ(Screen->LastOperation(), "InitDevice");
        EXPECT_EQ(Screen->LastResult(), c);
        // The screen's vertex buffer is made once the renderer exists, so this failure surfaces
        // from inside Init with the buffer's label instead of InitDevice.
        World.FailAt("CreateVertexList", c);
        EXPECT_EQ(D3DErrorOf([&] { Init(); }), "TVertexBuffer: Create Vertex Buffer/" + std::to_string(c));
    }
    // A renderer hook that answers nil while the engine says success.
    App->OnCreateRenderer = [](TDrawDevice*, const TRendererParams&) { return nullptr; };
    // A null renderer without an engine error is still treated as a failure, reported as class 3.
    EXPECT_EQ(D3DErrorOf([&] { Init(); }), "InitDevice/3");
    // The default creation is put back so that the last Init can show that none of the earlier
    // failures left the screen unusable.
    App->OnCreateRenderer = [this](TDrawDevice* d, const TRendererParams& p) {
        return App->DefaultCreateRenderer(d, p);
    };
    Init();
    EXPECT_NE(Screen->Renderer(), nullptr);
}

TEST_F(D3DScreen, AnUnreadableDisplayModeKeepsTheEngineForTheNextTry)
{
    for (TD3DResultClass c : {1, 2, 3}) {
        World.FailAt("GetDisplayMode", c);
        EXPECT_EQ(D3DErrorOf([&] { Init(); }), "InitDevice/" + std::to_string(c));
        // Only the attempt is given up. The engine belongs to the application and survives, which
        // is why the plain Init after the loop succeeds.
        EXPECT_TRUE(TD3DApp::HasEngine(App));
    }
    Init();
    EXPECT_NE(Screen->Renderer(), nullptr);
    // Without an engine InitDevice raises instead of calling it.
    App->ReleaseResources();
    EXPECT_FALSE(TD3DApp::HasEngine(App));
    EXPECT_EQ(D3DErrorOf([&] { Init(); }), "InitDevice/3");
    EXPECT_EQ(Screen->Renderer(), nullptr);
}

TEST_F(D3DScreen, ReleaseGoesThroughTheApplicationsHook)
{
    Init();
    int hooked = 0;
    // The hook gets the release method as a member pointer together with the screen, and has to
    // make the call itself; if it only counted, the renderer would still be there below.
    App->OnRelease = [&](TScreenProc proc, TD3DScreen* s) {
        ++hooked;
        (s->*proc)();
    };
    Screen->ReleaseResources();
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(Screen->Renderer(), nullptr);
    EXPECT_EQ(Screen->VertexBuffer(), nullptr);
    // Even the bottom entry leaves the stack, so a depth of 0 tells a released screen from one
    // that draws to its back buffer, where the depth is 1.
    EXPECT_EQ(Screen->GetTargetDepth(), 0);
    // Nothing to release: called directly.
    Screen->ReleaseResources();
    EXPECT_EQ(hooked, 1);
}

TEST_F(D3DScreen, ClearReachesOnePixelBeyondTheTarget)
{
    Screen->Clear(0xFF112233);  // no renderer: nothing
    Init();
    Screen->Clear(0xFF112233);
    Screen->ClearRect(0xFF000000, TRect{5, 6, 7, 8});
    // Three calls were made but two are recorded, because the one before Init had no renderer to
    // reach.
    ASSERT_EQ(Renderer()->Clears.size(), 2u);
    // The 800 x 600 target is widened by one pixel on every side, while a rectangle given to
    // ClearRect below passes through unchanged.
    EXPECT_EQ(Renderer()->Clears[0], (TRect{-1, -1, 801, 601}));
    EXPECT_EQ(Renderer()->ClearColors[0], 0xFF112233u);
    EXPECT_EQ(Renderer()->Clears[1], (TRect{5, 6, 7, 8}));
}

TEST_F(D3DScreen, EachCheckedCallRaisesItsLabelWithTheClass)
{
    Init();
    // Call names the engine call to fail, Label is the text expected in the error and Run is the
    // screen method that leads there. Call and Label are kept apart because they differ in spacing
    // and case, as in SetViewport and SetViewPort.
    struct TCase {
        const char* Call;
        const char* Label;
        std::function<void()> Run;
    };
    // EndScene serves two rows: with true it goes on to present, so a failing Present is reached
    // only that way and carries its own label.
    const TCase cases[] = {
        {"Clear", "Clear", [&] { Screen->Clear(0); }},
        {"BeginScene", "Begin Scene", [&] { Screen->BeginScene(false); }},
        {"EndScene", "End Scene", [&] { Screen->EndScene(false); }},
        {"Present", "Present", [&] { Screen->EndScene(true); }},
        {"SetViewport", "SetViewPort", [&] { Screen->SetViewport(TRect{0, 0, 1, 1}, 0, 1); }},
        {"SetRenderTarget", "Set RenderTarget", [&] { Screen->SetRenderTarget(nullptr); }},
    };
    for (const TCase& c : cases)
        for (TD3DResultClass cls : {1, 2, 3}) {
            World.FailAt(c.Call, cls);
            EXPECT_EQ(D3DErrorOf(c.Run), std::string(c.Label) + "/" + std::to_string(cls));
        }
    const char* transforms[] = {"SetWorld", "SetView", "SetProjection"};
    // SetMatrices sets world, view and projection through the same engine call, so the third
    // argument of FailAt picks which one fails. With i = 2 the first two succeed and the third
    // raises SetProjection/2.
    for (int32_t i = 0; i < 3; ++i) {
        World.FailAt("SetTransform", 2, i + 1);
        EXPECT_EQ(D3DErrorOf([&] { Screen->SetMatrices(0, 0, 10, 10); }), std::string(transforms[i]) + "/2");
    }
}

// v times M for a row vector (x, y, z, 1).
void Transform(const T3DMatrix& m, const double (&v)[4], double (&out)[4])
{
    // Vectors are rows, so the fourth row of the matrix holds the translation, scaled by v[3].
    // out[3] need not stay 1 after a projection, and the caller has to divide by it.
    for (int c = 0; c < 4; ++c)
        out[c] = v[0] * m.M[0][c] + v[1] * m.M[1][c] + v[2] * m.M[2][c] + v[3] * m.M[3][c];
}

// Normalised device coordinates of a pixel point through the screen's
// matrices.
TFloatPoint ToDevice(TD3DScreen* screen, TFake3DRenderer* r, float x, float y, float z)
{
    const TFloatVector3 s = screen->PixelToSpace(x, y, z);
    // The fourth component is 1 so that translations apply to the point. With row vectors the
    // matrices are applied in reading order: world, view, projection.
    double v[4] = {s.X, s.Y, s.Z, 1}, a[4], b[4], c[4];
    Transform(r->Transforms[TransformWorld], v, a);
    Transform(r->Transforms[TransformView], a, b);
    Transform(r->Transforms[TransformProjection], b, c);
    // The division by the fourth component produces the perspective; it comes last because the
    // matrices work on undivided coordinates.
    return {float(c[0] / c[3]), float(c[1] / c[3])};
}

TEST_F(D3DScreen, PixelCornersLandHalfAPixelBeforeThePixelCentres)
{
    Init(800, 600);
    // Pixel (x, y) of the target lands at the centre of pixel (x, y) minus
    // half a pixel: texel centres on pixel centres.
    const struct {
        float X, Y;
    } points[] = {{0, 0}, {800, 600}, {400, 300}, {0.5f, 0.5f}, {123, 456}};
    for (const auto& p : points) {
        const TFloatPoint d = ToDevice(Screen, Renderer(), p.X, p.Y, 0);
        // For x = 0 this gives 2 * -0.5 / 800 - 1 = -1.00125, just outside the left edge, and for
        // x = 0.5 exactly -1. Y runs downwards in pixels and upwards in device coordinates, hence
        // the reversed signs in the next check.
        EXPECT_NEAR(d.X, 2 * (p.X - 0.5) / 800 - 1, 1e-5) << p.X;
        EXPECT_NEAR(d.Y, 1 - 2 * (p.Y - 0.5) / 600, 1e-5) << p.Y;
    }
    // The centre of the space stays put at every depth.
    for (float z : {0.0f, 100.0f, 5000.0f}) {
        const TFloatPoint d = ToDevice(Screen, Renderer(), 400, 300, z);
        // Pixel 400 gives 2 * 399.5 / 800 - 1 = -1 / 800. The value is the same at all three
        // depths, so the half pixel shift is not shrunk by the perspective.
        EXPECT_NEAR(d.X, -1.0 / 800, 1e-5);
        EXPECT_NEAR(d.Y, 1.0 / 600, 1e-5);
    }
    // A point at depth z is drawn towards the centre by TH / (TH + z).
    const TFloatPoint far = ToDevice(Screen, Renderer(), 800, 300, 600);
    // The target is 600 high and z is 600, so the factor is 600 / 1200 = 0.5. The half pixel shift
    // is taken out before scaling and put back after: (0.99875 + 0.00125) * 0.5 - 0.00125 =
    // 0.49875.
    EXPECT_NEAR(far.X, (2 * (800 - 0.5) / 800 - 1 + 1.0 / 800) * 0.5 - 1.0 / 800, 1e-4);
}

TEST_F(D3DScreen, TheRenderTargetStackReturnsExactlyAndKeepsItsBottom)
{
    Init(800, 600);
    T3DSurface* back = Renderer()->GetRenderTarget();
    auto targetOwned = MakeOwned<TPatternTexture>(Screen, 256, 256);
    TPatternTexture& target = *targetOwned;
    target.SetKind(TextureKindTargetAlpha);
    // The offset says which part of the screen the texture stands for: drawing code keeps using
    // screen coordinates, and the matrices move (300, 200) to the texture's corner.
    Screen->SetRenderTargetAt(&target, 300, 200);
    EXPECT_EQ(Screen->GetTargetDepth(), 2);
    EXPECT_EQ(Screen->Origin(), (TPoint{300, 200}));
    // The viewport is in the target's own pixels and starts at 0, while GetTargetRect answers in
    // screen pixels: 300 + 256 = 556 and 200 + 256 = 456.
    EXPECT_EQ(Renderer()->Viewport, (TRect{0, 0, 256, 256}));
    TRect r;
    Screen->GetTargetRect(r);
    EXPECT_EQ(r, (TRect{300, 200, 556, 456}));
    // Drawing at screen pixel (300, 200) lands at the target's first pixel.
    const TFloatPoint d = ToDevice(Screen, Renderer(), 300.5f, 200.5f, 0);
    EXPECT_NEAR(d.X, -1.0, 1e-5);
    EXPECT_NEAR(d.Y, 1.0, 1e-5);
    // The first pass pops the texture. The second finds only the back buffer and must leave it in
    // place, so both passes expect the same state.
    for (int32_t i = 0; i < 2; ++i) {
        Screen->SetRenderTarget(nullptr);
        EXPECT_EQ(Renderer()->GetRenderTarget(), back);
        EXPECT_EQ(Screen->GetTargetDepth(), 1);
        EXPECT_EQ(Screen->Origin(), (TPoint{0, 0}));
        EXPECT_EQ(Renderer()->Viewport, (TRect{0, 0, 800, 600}));
        const TFloatPoint e = ToDevice(Screen, Renderer(), 0.5f, 0.5f, 0);
        EXPECT_NEAR(e.X, -1.0, 1e-5);
    }
    // A texture that cannot be made pushes nothing.
    auto emptyOwned = MakeOwned<TPatternTexture>(Screen, 0, 0);
    TPatternTexture& empty = *emptyOwned;
    EXPECT_EQ(D3DErrorOf([&] { Screen->SetRenderTarget(&empty); }), "Set RenderTarget/3");
    EXPECT_EQ(Screen->GetTargetDepth(), 1);
    World.FailAt("CreateTexture", 2);
    auto failingOwned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    TPatternTexture& failing = *failingOwned;
    failing.SetKind(TextureKindTarget);
    // The texture is made on demand inside SetRenderTarget, so its own label comes through instead
    // of Set RenderTarget. The depth must not have grown by then, or the stack would hold a target
    // that was never set.
    EXPECT_EQ(D3DErrorOf([&] { Screen->SetRenderTarget(&failing); }), "CreateTexture/2");
    EXPECT_EQ(Screen->GetTargetDepth(), 1);
}

// ---- size routines -----------------------------------------------------------------------------------

TEST(TextureSizes, PowerOfTwoSizesAreAtLeast32)
{
    // Sizes round up to a power of two with a floor of 32, so 33 becomes 64. Zero and negative
    // sizes give 0 with an inverse of 0, which avoids dividing by zero. 1 << 30 is the largest
    // power of two an int32_t can hold.
    const struct {
        int32_t In, Out;
    } cases[] = {{1, 32}, {32, 32}, {33, 64}, {256, 256}, {257, 512}, {0, 0}, {-5, 0}, {1 << 30, 1 << 30}};
    for (const auto& c : cases) {
        // The start value is one no case expects, so an inverse left unset would be noticed.
        double inverse = -1;
        EXPECT_EQ(PowerOfTwoSize(c.In, inverse), c.Out) << c.In;
        EXPECT_EQ(inverse, c.Out ? 1.0 / c.Out : 0.0) << c.In;
    }
}

TEST(TextureSizes, SplitTakesTheLargestFitThenMergesEqualTails)
{
    const std::vector<int32_t> small{32, 64, 128, 256};
    const std::vector<int32_t> big{256, 512, 1024};
    // Trace for 300 with the small sizes: 256 fits and leaves 44, 32 fits and leaves 12, and a
    // last 32 covers the rest. The equal tail 32, 32 becomes 64, and 256, 64 stops the merging
    // because the parts differ. The parts may add up to more than the length, here 320.
    const struct {
        int32_t Length;
        const std::vector<int32_t>* Sizes;
        std::vector<int32_t> Parts;
    } cases[] = {
        {64, nullptr, {64}},        // (64, 128, 256)
        {10, nullptr, {32}},        // (32, 64)
        {300, &small, {256, 64}},   // 256, 32, 32 merged
        {800, &big, {1024}},        // 512, 256, 256 -> 512, 512 -> 1024
        {600, &big, {512, 256}},    // 512, 256
        {1280, &big, {1024, 256}},  // no merge of unequal parts
        {0, &big, {}},
        {-3, &big, {}},
    };
    const std::vector<int32_t> s64{64, 128, 256}, s32{32, 64};
    for (const auto& c : cases) {
        // Rows without a list of their own use s64 for length 64 and s32 otherwise, which leaves
        // only the row with length 10 for s32.
        const std::vector<int32_t>& sizes = c.Sizes ? *c.Sizes : (c.Length == 64 ? s64 : s32);
        std::vector<int32_t> parts;
        EXPECT_EQ(SplitIntoSizes(c.Length, sizes, parts), int32_t(c.Parts.size())) << c.Length;
        EXPECT_EQ(parts, c.Parts) << c.Length;
    }
    // The old contents show that the output is cleared even when there are no sizes to choose
    // from.
    std::vector<int32_t> parts{1, 2};
    EXPECT_EQ(SplitIntoSizes(100, {}, parts), 0);
    EXPECT_TRUE(parts.empty());
    std::vector<int32_t> powers;
    // Both bounds are included; when the upper bound is below the lower one the result is empty.
    EXPECT_EQ(PowersOfTwo(256, 1024, powers), 3);
    EXPECT_EQ(powers, big);
    EXPECT_EQ(PowersOfTwo(256, 255, powers), 0);
    EXPECT_TRUE(IntInArray(512, big));
    EXPECT_FALSE(IntInArray(300, big));
}

TEST(TextureSizes, HalvingAveragesEachTwoByTwoBlockPerChannel)
{
    auto src = MakeOwned<TDirectBitmap>(4, 2, PixelFormatA8R8G8B8);
    // Columns 0 and 1 form the left block and columns 2 and 3 the right one: 0, 4, 8, 13 and 255,
    // 255, 255, 0. The left sum is 25, which does not divide by 4, so the test also fixes that the
    // result is truncated.
    const uint8_t values[2][4] = {{0, 4, 255, 255}, {8, 13, 255, 0}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const uint8_t v = values[y][x];
            GetPixelAddress(src.get(), x, y)[0] = v;
            // The second byte holds the inverted value, so mixed-up channels would show. The left
            // block sums to 255 + 251 + 247 + 242 = 995, giving 248, and the right one to 255,
            // giving 63.
            GetPixelAddress(src.get(), x, y)[1] = uint8_t(255 - v);
            GetPixelAddress(src.get(), x, y)[2] = v;
            GetPixelAddress(src.get(), x, y)[3] = 255;
        }
    TOwned<TSysBitmap> s(CreateSysBitmap(4, 2, PixelFormatA8R8G8B8));
    s->Assign(src.get());
    TOwned<TSysBitmap> d(CreateSysBitmap(2, 1, PixelFormatA8R8G8B8));
    HalveBitmap(s.get(), d.get());
    EXPECT_EQ(d->ScanLine32(0)[0], (TFColorA{6, 248, 6, 255}));    // (0 + 4 + 8 + 13) >> 2 = 6
    EXPECT_EQ(d->ScanLine32(0)[1], (TFColorA{191, 63, 191, 255}));  // 765 >> 2
    // A destination larger than half the source repeats the edge.
    TOwned<TSysBitmap> one(CreateSysBitmap(1, 1, PixelFormatA8R8G8B8));
    one->FillRect(TRect{0, 0, 1, 1}, 0x80402010);
    TOwned<TSysBitmap> same(CreateSysBitmap(1, 1, PixelFormatA8R8G8B8));
    // The single pixel has to stand in for all four samples, so it comes out unchanged. Reading
    // beyond the edge would bring in other memory.
    HalveBitmap(one.get(), same.get());
    EXPECT_EQ(same->ScanLine32(0)[0], (TFColorA{0x10, 0x20, 0x40, 0x80}));
    TOwned<TSysBitmap> rgb(CreateSysBitmap(2, 2, PixelFormatR8G8B8));
    EXPECT_NE(RaisedMessage<EAbort>([&] { HalveBitmap(rgb.get(), d.get()); }).find("Assertion failure"),
              std::string::npos);
}

// ---- vertex buffers ------------------------------------------------------------------------------------

using VertexBuffer = FakeScreenTest;

TEST_F(VertexBuffer, FlushPicksTheFlagsFromTexturesColoursAndAlpha)
{
    Init(800, 600);
    auto vb = MakeOwned<TVertexBuffer>(Screen);
    EXPECT_TRUE(vb->TextureAlpha());
    auto t1Owned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    auto t2Owned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    TPatternTexture& t1 = *t1Owned;
    TPatternTexture& t2 = *t2Owned;
    TCustomTexture* both[2] = {&t1, &t2};
    const TFloatPoint tri[3] = {{0, 0}, {64, 0}, {0, 64}};
    const uint32_t white[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Every case draws the same triangle and differs only in how its batch begins, so the flags
    // returned depend on the begin call and the buffer's state.
    auto draw = [&](auto begin) {
        begin();
        vb->AddTriangle(tri, white, tri);
        vb->Flush();
        return World.Draws.back().Flags;
    };
    EXPECT_EQ(draw([&] { vb->BeginColorBatch(); }), 6);
    EXPECT_EQ(draw([&] { vb->BeginTextureBatch(&t1, {}, {1, 0}, {0, 1}); }), 5);
    EXPECT_EQ(draw([&] { vb->BeginBatch(both, 2, {}, {1, 0}, {0, 1}); }), 1);
    vb->MultiColor = true;
    EXPECT_EQ(draw([&] { vb->BeginTextureBatch(&t1, {}, {1, 0}, {0, 1}); }), 7);
    // MultiColor stays set until it is cleared, and would change the flags of the textured batches
    // further down.
    vb->MultiColor = false;
    // The screen's buffer draws plain textures without alpha until the first
    // translucent one, and keeps texture alpha from then on.
    TVertexBuffer* sb = Screen->VertexBuffer();
    sb->BeginTextureBatch(&t1, {}, {1, 0}, {0, 1});
    sb->AddTriangle(tri, white, tri);
    sb->Flush();
    EXPECT_EQ(World.Draws.back().Flags, 1);
    // Translucent is true only while the batch begins and is cleared before the triangle is added.
    // The draw still gets 5, so the buffer decides at the begin call, not at the flush.
    t2.Translucent = true;
    sb->BeginTextureBatch(&t2, {}, {1, 0}, {0, 1});
    t2.Translucent = false;
    sb->AddTriangle(tri, white, tri);
    sb->Flush();
    EXPECT_EQ(World.Draws.back().Flags, 5);
    sb->BeginTextureBatch(&t1, {}, {1, 0}, {0, 1});
    sb->AddTriangle(tri, white, tri);
    sb->Flush();
    EXPECT_EQ(World.Draws.back().Flags, 5);
    EXPECT_TRUE(sb->TextureAlpha());
    // Sampler settings go to the device texture at every draw.
    t1.PointSampling = true;
    t1.LodBias = -0.5f;
    draw([&] { vb->BeginTextureBatch(&t1, {}, {1, 0}, {0, 1}); });
    EXPECT_EQ(World.Draws.back().Filters[0], FilterPoint);
    EXPECT_EQ(World.Draws.back().LodBiases[0], -0.5f);
    auto* dt = static_cast<TFake3DTexture*>(t1.Texture());
    EXPECT_EQ(dt->AddressU, AddressClamp);
    EXPECT_EQ(dt->AddressV, AddressClamp);
}

TEST_F(VertexBuffer, VerticesArePixelPointsInSpaceWithTexelsScaledToTheTexture)
{
    Init(800, 600);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 100, 50);  // a 128 x 64 texture
    TPatternTexture& t = *tOwned;
    TVertexBuffer* vb = Screen->VertexBuffer();
    // The frame: pixel space = origin (10, 20) + u * (2, 0) + v * (0, 2).
    vb->BeginTextureBatch(&t, {10, 20}, {2, 0}, {0, 2});
    // (210, 20) lies 200 pixels right of the origin, and a texel step is 2 pixels, so u is 100
    // texels. It is divided by the texture's 128, not the picture's 100. In the same way (10, 120)
    // gives v = 50 of 64.
    const TFloatPoint p[3] = {{10, 20}, {210, 20}, {10, 120}};
    vb->AddTriangle(p, {1, 2, 3}, p);
    vb->Flush();
    const TFakeDraw& d = World.Draws.back();
    ASSERT_EQ(d.Vertices.size(), 3u);
    // Recorded vertices are points in space before the matrices are applied, so the half pixel
    // shift seen in the screen tests is absent here.
    EXPECT_FLOAT_EQ(d.Vertices[1].X, 2 * 210 / 800.0f - 1);
    EXPECT_FLOAT_EQ(d.Vertices[1].Y, 1 - 2 * 20 / 600.0f);
    EXPECT_FLOAT_EQ(d.Vertices[1].Tex[0].U, 100 / 128.0f);
    EXPECT_FLOAT_EQ(d.Vertices[2].Tex[0].V, 50 / 64.0f);
    EXPECT_EQ(d.Vertices[2].Diffuse, 3u);
    // Alpha triangles: base colour with the truncated alpha.
    vb->BaseColor = 0xFF102030;
    vb->BeginColorBatch();
    // The alphas are cut, not rounded: 255.9 becomes FF, 0.2 becomes 00 and 128 becomes 80. They
    // replace the FF of BaseColor and leave its colour bytes alone.
    vb->AddAlphaTriangle(p, {255.9f, 0.2f, 128.0f});
    vb->Flush();
    const TFakeDraw& a = World.Draws.back();
    EXPECT_EQ(a.Vertices[0].Diffuse, 0xFF102030u);
    EXPECT_EQ(a.Vertices[1].Diffuse, 0x00102030u);
    EXPECT_EQ(a.Vertices[2].Diffuse, 0x80102030u);
}

TEST_F(VertexBuffer, AFullBatchFlushesOnAddButAssertsOnTexturedAdd)
{
    Init(800, 600);
    auto vb = MakeOwned<TVertexBuffer>(Screen);
    vb->Allocate(4, 1);
    vb->BeginColorBatch();
    const TFloatPoint p[3] = {{0, 0}, {1, 0}, {0, 1}};
    // With room for 4 triangles the batch is drawn on its own after 4 and 8; the remaining 2 wait
    // for the explicit Flush, which makes three draws.
    for (int32_t i = 0; i < 10; ++i)
        vb->AddColorTriangle(p, {0, 0, 0});
    vb->Flush();
    ASSERT_EQ(World.Draws.size(), 3u);
    EXPECT_EQ(World.Draws[0].PrimitiveCount, 4u);
    EXPECT_EQ(World.Draws[2].PrimitiveCount, 2u);
    vb->BeginColorBatch();
    const TFloatVector3 q[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const TFloatPoint* none[3] = {nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < 4; ++i)
        vb->AddTexturedTriangle(q, none, {0, 0, 0}, 0);
    // This way of adding does not flush, so the caller has to keep within the capacity. The fifth
    // triangle is refused, but the four already in the batch stay and are drawn by the next Flush.
    EXPECT_NE(RaisedMessage<EAbort>([&] { vb->AddTexturedTriangle(q, none, {0, 0, 0}, 0); }), "(none)");
    vb->Flush();
    EXPECT_EQ(World.Draws.back().PrimitiveCount, 4u);
    // A smaller request keeps the list; a larger one makes a new one.
    const int32_t lists = World.VertexListsMade;
    vb->Allocate(2, 1);
    EXPECT_EQ(World.VertexListsMade, lists);
    // The batch limit follows the request even though the larger list is kept, so flushing happens
    // after 2 triangles.
    EXPECT_EQ(vb->BatchCapacity(), 2);
    vb->Allocate(8, 1);
    EXPECT_EQ(World.VertexListsMade, lists + 1);
    EXPECT_EQ(vb->Capacity(), 8);
}

TEST_F(VertexBuffer, ABatchOfATextureWithoutDeviceTextureDrawsNothing)
{
    Init(800, 600);
    auto noneOwned = MakeOwned<TPatternTexture>(Screen, 0, 0);
    TPatternTexture& none = *noneOwned;
    TVertexBuffer* vb = Screen->VertexBuffer();
    vb->BeginTextureBatch(&none, {}, {1, 0}, {0, 1});
    const TFloatPoint p[3] = {{0, 0}, {1, 0}, {0, 1}};
    // Adding works as usual; the batch is thrown away at the flush, which also resets the count so
    // that the next batch starts empty.
    vb->AddTriangle(p, {0, 0, 0}, p);
    vb->Flush();
    EXPECT_TRUE(World.Draws.empty());
    EXPECT_EQ(vb->Count(), 0);
}

TEST_F(VertexBuffer, ALostDeviceDropsTheListAndTheNextBatchMakesOne)
{
    Init(800, 600);
    TVertexBuffer* vb = Screen->VertexBuffer();
    const int32_t lists = World.VertexListsMade;
    World.DropDevice();
    EXPECT_EQ(vb->VertexList(), nullptr);
    // The capacity outlives the list, since the next batch needs it to make one of the same size.
    EXPECT_EQ(vb->Capacity(), ScreenBatchTriangles);
    // The renderer is cut loose too: the next batch reports the loss.
    EXPECT_EQ(D3DErrorOf([&] { vb->BeginColorBatch(); }), "TVertexBuffer: Create Vertex Buffer/2");
    Init(800, 600);
    // The buffer is fetched again because the pointer from before the second Init need not be the
    // screen's buffer any more.
    vb = Screen->VertexBuffer();
    EXPECT_EQ(World.VertexListsMade, lists + 1);
    // Lost in the middle of a batch: the draw fails quietly, the scene's end
    // reports it.
    Screen->BeginScene(false);
    Screen->FillQuad({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, 1, 2, 3, 4);
    vb->BeginColorBatch();
    const TFloatPoint p[3] = {{0, 0}, {1, 0}, {0, 1}};
    vb->AddColorTriangle(p, {0, 0, 0});
    World.LoseDevice();
    // Flush does not raise here, so code in the middle of a scene can go on drawing; the loss has
    // to be handled where EndScene is called.
    vb->Flush();
    EXPECT_EQ(D3DErrorOf([&] { Screen->EndScene(true); }), "End Scene/2");
    // The one draw is the quad from before the loss. The triangle flushed afterwards left no
    // record.
    EXPECT_EQ(World.Draws.size(), 1u);
}

TEST_F(VertexBuffer, FillQuadGoesInStripOrder)
{
    Init(100, 100);
    Screen->FillQuad({0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}, 1, 2, 3, 4);
    ASSERT_EQ(World.Draws.size(), 1u);
    const TFakeDraw& d = World.Draws[0];
    EXPECT_EQ(d.Flags, 6);
    ASSERT_EQ(d.Vertices.size(), 6u);
    // The colours number the corners, so the triangles are (1, 2, 3) and (2, 3, 4), sharing the
    // edge 2-3. They wind in opposite directions, which works because the renderer has culling
    // off.
    const uint32_t colors[6] = {1, 2, 3, 2, 3, 4};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(d.Vertices[size_t(i)].Diffuse, colors[i]);
    EXPECT_FLOAT_EQ(d.Vertices[5].X, 1.0f);
    EXPECT_FLOAT_EQ(d.Vertices[5].Y, -1.0f);
}

TEST_F(VertexBuffer, DrawTextureCarriesTheOpacityAtItsCornersAndSkipsZero)
{
    Init(100, 100);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    TPatternTexture& t = *tOwned;
    t.Translucent = true;
    t.Opacity = 0;
    t.Draw({0, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 0, 64, 64});
    EXPECT_TRUE(World.Draws.empty());
    t.Opacity = 128;
    // The source is 64 x 32 of a 64 x 64 texture, so its bottom is at v = 32 / 64 = 0.5, and on
    // screen at y = 10 + 32 = 42.
    t.Draw({10, 10}, {0, 0}, {1, 0}, {0, 1}, {0, 0, 64, 32});
    ASSERT_EQ(World.Draws.size(), 1u);
    const TFakeDraw& d = World.Draws[0];
    EXPECT_EQ(d.Flags, 7);
    // Opacity 128 becomes the alpha byte 80 over white, which fades the texture without tinting
    // it.
    for (const T3DVertex& v : d.Vertices)
        EXPECT_EQ(v.Diffuse, 0x80FFFFFFu);
    // Triangles (left-bottom, left-top, right-bottom), (right-bottom, left-top, right-top).
    EXPECT_FLOAT_EQ(d.Vertices[0].Tex[0].V, 0.5f);
    EXPECT_FLOAT_EQ(d.Vertices[1].Tex[0].V, 0.0f);
    EXPECT_FLOAT_EQ(d.Vertices[5].Tex[0].U, 1.0f);
    EXPECT_FLOAT_EQ(d.Vertices[0].Y, 1 - 2 * 42 / 100.0f);
    // Draw has to leave MultiColor off, or the next plain textured batch would be drawn with other
    // flags.
    EXPECT_FALSE(Screen->VertexBuffer()->MultiColor);
}

TEST_F(VertexBuffer, TheGridDrawsEighteenTrianglesOfThreeTextures)
{
    Init(100, 100);
    auto yOwned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    auto uOwned = MakeOwned<TPatternTexture>(Screen, 32, 32);
    auto vOwned = MakeOwned<TPatternTexture>(Screen, 32, 32);
    TPatternTexture& y = *yOwned;
    TPatternTexture& u = *uOwned;
    TPatternTexture& v = *vOwned;
    TCustomTexture* planes[3] = {&y, &u, &v};
    std::vector<TFloatPoint> points(32);
    // The first 16 points are texels of the 64 x 64 plane, 16 apart; the second 16 serve both 32 x
    // 32 planes, 8 apart. Each pair names the same relative place: 16 / 64 = 8 / 32.
    for (int32_t i = 0; i < 16; ++i) {
        points[size_t(i)] = {float(i % 4) * 16, float(i / 4) * 16};
        points[size_t(16 + i)] = {float(i % 4) * 8, float(i / 4) * 8};
    }
    // The screen's buffer has two texture sets; a buffer of three draws the grid.
    Screen->VertexBuffer()->Allocate(ScreenBatchTriangles, 3);
    Screen->DrawTexturedGrid(planes, {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, points, 0xFFFFFFFF, 0x00FFFFFF);
    ASSERT_EQ(World.Draws.size(), 1u);
    // The 4 x 4 points enclose 3 x 3 cells of two triangles each, 18 in all, and one draw carries
    // all three textures.
    EXPECT_EQ(World.Draws[0].PrimitiveCount, 18u);
    EXPECT_EQ(World.Draws[0].Textures.size(), 3u);
    // The first triangle (d, a, e) of cell (0, 0): points 4, 0, 5; point 5 is inner.
    const T3DVertex& e = World.Draws[0].Vertices[2];
    // Point 5 is at row 1, column 1, so it takes the first colour. Point 4 is on the left border
    // and takes the second, whose alpha is 0, so the grid fades out at its edge.
    EXPECT_EQ(e.Diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(World.Draws[0].Vertices[0].Diffuse, 0x00FFFFFFu);
    EXPECT_FLOAT_EQ(e.Tex[0].U, 16 / 64.0f);
    EXPECT_FLOAT_EQ(e.Tex[1].U, 8 / 32.0f);
    EXPECT_FLOAT_EQ(e.Tex[2].V, 8 / 32.0f);
}

// ---- textures ----------------------------------------------------------------------------------------------

using CustomTexture = FakeScreenTest;

TEST_F(CustomTexture, IsMadeAndUploadedAtFirstUseAndAgainAfterALoss)
{
    Init(800, 600);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 100, 60);
    TPatternTexture& t = *tOwned;
    EXPECT_EQ(t.TextureWidth(), 128);
    EXPECT_EQ(t.TextureHeight(), 64);
    // Constructing the texture only fixes the sizes; nothing is requested from the engine before
    // GetTexture.
    EXPECT_EQ(World.TexturesMade, 0);
    T3DTexture* first = t.GetTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(t.Loads, 1);
    EXPECT_EQ(World.OpenLocks, 0);
    // The picture's pixels are at the top rows of level 0.
    auto* f = static_cast<TFake3DTexture*>(first);
    // The pattern stores x in the lowest byte and y in the next: 99 is 63 and 59 is 3B in
    // hexadecimal. The texels beyond the 100 x 60 picture stay 0.
    EXPECT_EQ(f->Level(0)->At(99, 59), 0xFF003B63u);
    EXPECT_EQ(f->Level(0)->At(100, 0), 0u);
    EXPECT_EQ(f->Level(0)->At(0, 60), 0u);
    EXPECT_EQ(t.GetTexture(), first);
    EXPECT_EQ(t.Loads, 1);
    World.DropDevice();
    // Texture() only reports what exists, while GetTexture() makes and fills the texture when it
    // is absent.
    EXPECT_EQ(t.Texture(), nullptr);
    Init(800, 600);
    ASSERT_NE(t.GetTexture(), nullptr);
    EXPECT_EQ(t.Loads, 2);
    // Size, kind and the first mip request drop the device texture; a later
    // change of the mip flag does not.
    t.SetMipMapped(true);
    EXPECT_EQ(t.Texture(), nullptr);
    t.GetTexture();
    t.SetMipMapped(false);
    EXPECT_NE(t.Texture(), nullptr);
    t.SetSize(10, 10);
    EXPECT_EQ(t.Texture(), nullptr);
}

TEST_F(CustomTexture, MipLevelsAreHalvedFromTheTopRowsOfTheLevelAbove)
{
    Init(800, 600);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 64, 32);
    TPatternTexture& t = *tOwned;
    t.SetMipMapped(true);
    auto* d = static_cast<TFake3DTexture*>(t.GetTexture());
    ASSERT_NE(d, nullptr);
    // The longer side decides the count: 64, 32, 16, 8, 4, 2, 1 makes 7 levels, with the shorter
    // side staying at 1 once it gets there.
    ASSERT_EQ(d->GetLevelCount(), 7);  // 64 x 32 down to 1 x 1
    // Level 1 pixel (0, 0) averages level 0 (0..1, 0..1): low bytes (0 + 1 + 0 + 1) / 4, (0 + 0 + 1 + 1) / 4.
    EXPECT_EQ(d->Level(1)->At(0, 0), 0xFF000000u);
    EXPECT_EQ(d->Level(1)->At(3, 2), 0xFF000406u);  // x 6..7 -> 6, y 4..5 -> 4
    // Level 5 is 2 x 1, so halving it has to repeat its single row. Counting a missing row as zero
    // would halve the alpha.
    EXPECT_EQ(d->Level(6)->At(0, 0) >> 24, 0xFFu);
    EXPECT_EQ(World.OpenLocks, 0);
}

TEST_F(CustomTexture, FailuresRaiseTheirLabelLeaveNothingLockedAndRetry)
{
    Init(800, 600);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    TPatternTexture& t = *tOwned;
    t.SetMipMapped(true);
    for (TD3DResultClass c : {1, 2, 3}) {
        World.FailAt("CreateTexture", c);
        EXPECT_EQ(D3DErrorOf([&] { t.GetTexture(); }), "CreateTexture/" + std::to_string(c));
        EXPECT_EQ(t.Texture(), nullptr);
        // Lost at the third level's lock, mid-upload.
        World.FailAt("Lock", c, 3);
        EXPECT_EQ(D3DErrorOf([&] { t.GetTexture(); }), "Lock Texture/" + std::to_string(c));
        EXPECT_EQ(t.Texture(), nullptr);
        // The two locks taken before the failing third one have to be undone, and the half-filled
        // texture freed, or the next GetTexture would not start afresh.
        EXPECT_EQ(World.OpenLocks, 0);
        EXPECT_TRUE(World.LiveTextures.empty());
        // A level whose surface cannot be fetched is reported with the same label as a failed
        // lock, so the label does not tell the two apart.
        World.FailAt("GetSurface", c, 2);
        EXPECT_EQ(D3DErrorOf([&] { t.GetTexture(); }), "Lock Texture/" + std::to_string(c));
        EXPECT_EQ(World.OpenLocks, 0);
    }
    // The count is taken here because failed attempts may or may not have reached the fill; only
    // the one further load matters.
    const int32_t loads = t.Loads;
    ASSERT_NE(t.GetTexture(), nullptr);
    EXPECT_EQ(t.Loads, loads + 1);
    // Without a renderer there is no texture and no error.
    Screen->ReleaseResources();
    // The device texture made above has to go as well; otherwise GetTexture could simply answer
    // with it and never notice the missing renderer.
    World.DropDevice();
    EXPECT_EQ(t.GetTexture(), nullptr);
}

// A texture whose fill raises: every level is unlocked all the same.
class TRaisingTexture : public TCustomTexture {
public:
    using TCustomTexture::TCustomTexture;
    // Raising with a label of its own shows that the error reaches the caller of GetTexture
    // unchanged.
    void LoadPixels(std::span<TSysBitmap* const>) override { throw ED3DError("fill", 3); }
};

TEST_F(CustomTexture, AFillThatRaisesUnlocksEveryLevelAndFreesTheTexture)
{
    Init(800, 600);
    auto t = MakeOwned<TRaisingTexture>(Screen);
    t->SetSize(64, 64);
    t->SetMipMapped(true);
    EXPECT_EQ(D3DErrorOf([&] { t->GetTexture(); }), "fill/3");
    EXPECT_EQ(World.OpenLocks, 0);
    EXPECT_EQ(t->Texture(), nullptr);
    EXPECT_TRUE(World.LiveTextures.empty());
}

TEST_F(CustomTexture, LockLevelClipsToTheLevel)
{
    Init(800, 600);
    auto tOwned = MakeOwned<TPatternTexture>(Screen, 64, 64);
    TPatternTexture& t = *tOwned;
    ASSERT_NE(t.GetTexture(), nullptr);
    TRefBitmap* b = nullptr;
    // The rectangle starts at x = 64, one past the last column, so nothing remains after clipping:
    // the answer is false, the bitmap null and no lock is held.
    EXPECT_FALSE(t.LockLevel(TRect{64, 0, 80, 10}, b, 0));
    EXPECT_EQ(b, nullptr);
    // Clipping turns x -5..10 into 0..10 and y 60..80 into 60..64, which leaves 10 x 4.
    ASSERT_TRUE(t.LockLevel(TRect{-5, 60, 10, 80}, b, 0));
    EXPECT_EQ(b->Size(), (TPoint{10, 4}));
    EXPECT_EQ(World.OpenLocks, 1);
    // After a successful LockLevel the caller holds the lock and gives the bitmap back through the
    // surface of the same level.
    t.Texture()->GetSurface(0)->Unlock(b);
    EXPECT_EQ(World.OpenLocks, 0);
}

TEST_F(CustomTexture, AMissingScreenIsReported)
{
    EXPECT_EQ(D3DErrorOf([] { New<TPatternTexture>(nullptr, 1, 1); }), "Screen Not Assigned/3");
    EXPECT_EQ(D3DErrorOf([] { New<TVertexBuffer>(nullptr); }), "Screen Not Assigned/3");
    // A member outliving its screen forgets it.
    auto t = MakeOwned<TPatternTexture>(Screen, 8, 8);
    // The fixture's own pointer becomes null too. The texture is freed only at the end of the
    // test, after its screen, so it must no longer refer to it.
    FreeAndNil(Screen);
    EXPECT_EQ(t->Screen(), nullptr);
    // A texture that has lost its screen answers null without raising, unlike the constructor,
    // which refuses a null screen.
    EXPECT_EQ(t->GetTexture(), nullptr);
}

}  // namespace
