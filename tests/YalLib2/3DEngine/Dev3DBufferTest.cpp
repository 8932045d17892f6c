/*
 * Checks how a TD3DBuffer cuts an area into tiles and lends them out as render targets, against a
 * fake device. World holds that device's state: the texture size limits, a count of textures made
 * and the failures to inject. A test calls Init, builds a buffer on Screen, then calls Resize to
 * lay out the tiles. SetTarget with a tile's index pushes a target on the screen's stack, and -1
 * pops it.
 */
#include "YalLib2/3DEngine/Dev3DBuffer.h"

#include <gtest/gtest.h>

#include "YalLib2/3DBasics/Dev3DTestSupport.h"

namespace {

using D3DBuffer = FakeScreenTest;

// Keeps index order, so comparing the result checks the order of the tiles as well as their
// rectangles.
std::vector<TRect> TilesOf(const TD3DBuffer& b)
{
    std::vector<TRect> r;
    for (int32_t i = 0; i < b.GetTileCount(); ++i)
        r.push_back(b.GetTile(i)->Rect);
    return r;
}

TEST_F(D3DBuffer, TilesFollowTheSplitAndShareOneTexture)
{
    const struct {
        uint32_t MaxW, MaxH;
        int32_t W, H;
        std::vector<TRect> Tiles;
        // Size of the largest tile, since one texture serves them all: 1280 wide gives tiles of
        // 1024 and 256, and the texture is 1024.
        TPoint Texture;
    } cases[] = {
        // 800 splits into 512, 256, 256, merged to one column of 1024.
        {1024, 1024, 800, 600, {{0, 0, 1024, 512}, {0, 512, 1024, 768}}, {1024, 512}},
        {2048, 2048, 1280, 1024, {{0, 0, 1024, 1024}, {1024, 0, 1280, 1024}}, {1024, 1024}},
        // The height's own limit.
        {2048, 512, 300, 1100, {{0, 0, 512, 512}, {0, 512, 512, 1024}, {0, 1024, 512, 1280}}, {512, 512}},
        {1024, 1024, 0, 0, {}, {0, 0}},
        {1024, 1024, 10, 0, {}, {0, 0}},
        // No allowed size (a failed capability read gives 0).
        {0, 0, 800, 600, {}, {0, 0}},
        {128, 1024, 800, 600, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        World.MaxTexWidth = c.MaxW;
        World.MaxTexHeight = c.MaxH;
        Init(1280, 1024);
        auto b = MakeOwned<TD3DBuffer>(Screen, true);
        // Read just before Resize, so that the difference counts only the textures Resize makes.
        const int32_t made = World.TexturesMade;
        b->Resize(c.W, c.H);
        EXPECT_EQ(TilesOf(*b), c.Tiles) << c.W << "x" << c.H;
        // The requested size is kept unrounded, even when no tiles result.
        EXPECT_EQ(b->BufferRect(), (TRect{0, 0, c.W, c.H}));
        if (c.Tiles.empty()) {
            EXPECT_EQ(b->SharedTexture(), nullptr);
            continue;
        }
        EXPECT_EQ(World.TexturesMade, made + 1);  // made at once, one for all
        ASSERT_NE(b->SharedTexture(), nullptr);
        EXPECT_EQ(b->SharedTexture()->Kind(), TextureKindTargetAlpha);
        EXPECT_EQ((TPoint{b->SharedTexture()->TextureWidth(), b->SharedTexture()->TextureHeight()}), c.Texture);
        for (int32_t i = 0; i < b->GetTileCount(); ++i)
            EXPECT_EQ(b->GetTile(i)->Texture, b->SharedTexture());
        EXPECT_EQ(b->ColumnCount() * b->RowCount(), b->GetTileCount());
    }
}

TEST_F(D3DBuffer, SetTargetMinusOneReturnsToThePreviousTarget)
{
    World.MaxTexWidth = World.MaxTexHeight = 1024;
    Init(1280, 1024);
    auto content = MakeOwned<TD3DBuffer>(Screen, false);
    auto masks = MakeOwned<TD3DBuffer>(Screen, true);
    content->Resize(1280, 1024);
    masks->Resize(1280, 1024);
    EXPECT_EQ(content->SharedTexture()->Kind(), TextureKindTarget);
    T3DSurface* back = Renderer()->GetRenderTarget();
    content->SetTarget(1);
    // With a limit of 1024, the width of 1280 splits at x = 1024, where tile 1 starts.
    EXPECT_EQ(Screen->Origin(), (TPoint{1024, 0}));
    T3DSurface* contentTarget = Renderer()->GetRenderTarget();
    EXPECT_NE(contentTarget, back);
    masks->SetTarget(0);
    EXPECT_EQ(Screen->Origin(), (TPoint{0, 0}));
    masks->SetTarget(-1);
    EXPECT_EQ(Renderer()->GetRenderTarget(), contentTarget);
    EXPECT_EQ(Screen->Origin(), (TPoint{1024, 0}));
    // Another index outside the list pops nothing.
    content->SetTarget(7);
    // Still the base target plus content's tile 1.
    EXPECT_EQ(Screen->GetTargetDepth(), 2);
    content->SetTarget(-1);
    EXPECT_EQ(Renderer()->GetRenderTarget(), back);
    EXPECT_EQ(Screen->GetTargetDepth(), 1);
    // With only the base target left, a further -1 changes nothing.
    content->SetTarget(-1);
    EXPECT_EQ(Renderer()->GetRenderTarget(), back);
}

TEST_F(D3DBuffer, ALostDeviceMakesTheSharedTextureAgainAtTheNextTarget)
{
    Init(800, 600);
    auto b = MakeOwned<TD3DBuffer>(Screen, true);
    b->Resize(800, 600);
    World.DropDevice();
    EXPECT_EQ(b->SharedTexture()->Texture(), nullptr);
    Init(800, 600);
    // Counted after Init, so the new texture is shown to come from SetTarget.
    const int32_t made = World.TexturesMade;
    b->SetTarget(0);
    EXPECT_EQ(World.TexturesMade, made + 1);
    b->SetTarget(-1);
    World.FailAt("CreateTexture", 3);
    World.DropDevice();
    Init(800, 600);
    EXPECT_EQ(D3DErrorOf([&] { b->SetTarget(0); }), "CreateTexture/3");
    // The failed SetTarget left no target pushed.
    EXPECT_EQ(Screen->GetTargetDepth(), 1);
}

}  // namespace
