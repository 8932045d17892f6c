/*
 * Drives tiled picture drawing against a fake Direct3D world and checks the texels, vertices,
 * draws and device calls it records. Most tests follow one path: Init the device, build a texture
 * manager on the screen, give a multi-texture a source picture, then draw or prepare it so that
 * tiles are cut, allocated and uploaded. Test pictures encode their own coordinates, which lets
 * CheckCovering compare tile texels with the source without a stored reference. The manager's
 * pools and the World counters are shared state, so the order of drawing, losing the device and
 * counting calls matters. Further tests cover the bitmap view with cell borders, the sets kept on
 * an image, and antialiased boxes.
 */
#include "YalLib2/3DEngine/Dev3DExt.h"

#include <gtest/gtest.h>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuLoadCallBack.h"
#include "support/TestSupport.h"
#include "YalLib2/3DBasics/Dev3DTestSupport.h"
#include "YalLib2/3DEngine/Dev3DBoxExt.h"
#include "YalLib2/3DEngine/DrawManager3D.h"
#include "YalLib2/3DEngine/TileBitmap.h"

namespace {

// A 32-bit picture whose pixel (x, y) is 0xFF000000 | (y << 12) | x (x, y
// below 4096), so every pixel says where it came from.
TSysBitmap* Picture(int32_t w, int32_t h)
{
    // The caller gets a bare pointer and has to hand it to an owner; the tests wrap it in TOwned
    // or pass it straight on to a view or an image.
    TSysBitmap* b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Pixel (31, 32) becomes 0xFF02001F: 32 << 12 is 0x20000 and 31 is 0x1F. The masks
            // make coordinates repeat after 4096, which matters for the very long pictures further
            // down.
            const uint32_t v = 0xFF000000u | (uint32_t(y & 0xFFF) << 12) | uint32_t(x & 0xFFF);
            // TFColorA is filled in the order blue, green, red, alpha, so the lowest byte of v
            // goes first.
            b->ScanLine32(y)[x] = TFColorA{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        }
    return b;
}

// Reverses the packing done in Picture, so expected values can be written as 0xAARRGGBB.
uint32_t Argb(const TFColorA& c)
{
    return (uint32_t(c.A) << 24) | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}

TEST(TileBitmap, EveryCellGetsATransparentBorderOfItsOwnPixels)
{
    // Two rows and two columns split 64 pixels into cells of 32. Each cell gains a border pixel on
    // both sides, giving 34 per cell and 68 in all.
    auto viewOwned = MakeOwned<TTileBitmap>(Picture(64, 64), true, 2, 2);
    TTileBitmap& view = *viewOwned;
    EXPECT_EQ(view.Size(), (TPoint{68, 68}));
    std::vector<TFColorA> row(68);
    // View row 0 is the top border of the first cell row: source row 0.
    view.GetPixels32(row, 0, 0, 0, 68);
    // View columns 0 and 1 both show source column 0, once as border and once as inner pixel. Both
    // are transparent here because the whole row is a border row.
    EXPECT_EQ(Argb(row[0]), 0x00000000u);
    EXPECT_EQ(Argb(row[1]), 0x00000000u);
    EXPECT_EQ(Argb(row[33]), 0x0000001Fu);  // right border of cell 0: column 31
    EXPECT_EQ(Argb(row[34]), 0x00000020u);  // left border of cell 1: column 32
    // An inner row: inner pixels opaque, borders transparent copies.
    view.GetPixels32(row, 0, 0, 35, 68);  // cell row 1, its first inner row: source row 32
    // View row 34 is the top border of the second cell row, so row 35 is its first inner row.
    // Source row 32 contributes 32 << 12 = 0x20000 to each value.
    EXPECT_EQ(Argb(row[0]), 0x00020000u);
    EXPECT_EQ(Argb(row[1]), 0xFF020000u);
    EXPECT_EQ(Argb(row[32]), 0xFF02001Fu);
    EXPECT_EQ(Argb(row[35]), 0xFF020020u);
    EXPECT_EQ(Argb(row[67]), 0x0002003Fu);
    for (int32_t x = 0; x < 68; ++x)
        EXPECT_EQ(view.IsBorderColumn(x), x == 0 || x == 33 || x == 34 || x == 67) << x;
    // A 24-bit sheet keeps its border colours.
    TOwned<TSysBitmap> rgb(CreateSysBitmap(8, 4, PixelFormatR8G8B8));
    rgb->FillRect(TRect{0, 0, 8, 4}, 0xFF102030);
    // The row count comes before the column count. Two columns of 4 pixels plus borders make the
    // view 2 * 6 = 12 pixels wide.
    auto view24Owned = MakeOwned<TTileBitmap>(rgb.get(), false, 1, 2);
    TTileBitmap& view24 = *view24Owned;
    std::vector<TFColor> line(12);
    // The result is a byte count: 12 pixels of 3 bytes.
    EXPECT_EQ(view24.GetPixels24(line, 0, 0, 0, 12), 36);
    EXPECT_EQ(line[0], (TFColor{0x30, 0x20, 0x10}));
}

TEST(TileBitmap, BadReadsAndBadSheetsAreAssertions)
{
    auto viewOwned = MakeOwned<TTileBitmap>(Picture(8, 8), true, 2, 2);
    TTileBitmap& view = *viewOwned;
    std::vector<uint8_t> bytes(16);
    // An 8 x 8 picture in 2 x 2 cells gives a 12 x 12 view, so X = 12 is the first column outside.
    // The buffer holds 16 bytes, which is four 32-bit pixels, so asking for five is refused before
    // the row end matters.
    const struct {
        int64_t Offset;
        int32_t X, Y, Count;
        const char* Text;
    } cases[] = {
        {0, -1, 0, 1, "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
        {0, 0, 12, 1, "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size"},
        {-1, 0, 0, 1, "TTileBitmap.GetPixels - Offset out of Bounds"},
        {0, 0, 0, 5, "TTileBitmap.GetPixels - Not Enought Pixel Buffer Space"},
    };
    for (const auto& c : cases)
        EXPECT_NE(RaisedMessage<EAbort>([&] { view.GetPixels(bytes, c.Offset, c.X, c.Y, c.Count); }).find(c.Text),
                  std::string::npos)
            << c.Text;
    // From column 10 just two of the 12 columns remain, so four requested pixels shrink to two, or
    // 8 bytes. Running past the row end is not an error as long as the start lies inside and the
    // buffer is big enough.
    EXPECT_EQ(view.GetPixels(bytes, 0, 10, 0, 4), 8);  // cut to the row
    std::vector<uint16_t> words(4);
    // The view is 32 bits deep, and reading it through the 16-bit call raises instead of
    // converting.
    EXPECT_NE(RaisedMessage<EAbort>([&] { view.GetPixels16(words, 0, 0, 0, 1); }).find("Assertion failure"),
              std::string::npos);
    TOwned<TSysBitmap> small(Picture(4, 4));
    // No rows, no columns, or more columns than the bitmap has pixels (5 over 4) would leave cells
    // without a pixel. The check is that something was raised, whatever its text.
    for (auto [rows, columns] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 5}})
        EXPECT_NE(RaisedMessage<EAbort>([&] { New<TTileBitmap>(small.get(), false, rows, columns); }), "(none)");
}

using PictureTiles = FakeScreenTest;

TEST_F(PictureTiles, TheShapeCoveringMostAndWastingLeastIsChosen)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    // For 100 x 300 both 128 x 256 and 256 x 256 cover 100 * 256 = 25600 texels; the first leaves
    // 7168 unused and the second 39936, so the narrower one wins. Covered area is compared before
    // waste, which is why 302 x 202 takes the largest shape although part of it stays empty.
    const struct {
        int32_t W, H;
        TPoint Shape;
    } cases[] = {
        {52, 52, {64, 64}},     // every shape covers all; 64 x 64 wastes least
        {302, 202, {256, 256}}, // the most covered
        {48, 202, {64, 256}},
        {202, 48, {256, 64}},
        {100, 300, {128, 256}},
        {300, 100, {256, 128}},
        {2, 2, {64, 64}},
    };
    for (const auto& c : cases) {
        TOwned<TTextureTile> tile(manager.AllocTile(c.W, c.H));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ((TPoint{tile->TextureWidth(), tile->TextureHeight()}), c.Shape) << c.W << "x" << c.H;
        // The used size is the request cut to the shape: 302 x 202 in a 256 x 256 tile uses 256 x
        // 202. The caller has to place what is left over in further tiles.
        EXPECT_EQ(tile->UsedSize, (TPoint{std::min(c.W, c.Shape.X), std::min(c.H, c.Shape.Y)}));
    }
    // A request without area yields null rather than a smallest tile, so callers must expect a
    // null result.
    EXPECT_EQ(manager.AllocTile(0, 10), nullptr);
}

struct TTileCase {
    int32_t W, H;
};

// Each source pixel lies in exactly one tile's inner area; every tile
// texel the picture uses holds the source pixel it stands for, or, outside
// the source, the nearest rim pixel (transparent when the edges fade).
void CheckCovering(TMultiTexture6& multi, int32_t w, int32_t h, bool edgeOpaque)
{
    // One counter per source pixel; a gap between tiles leaves 0 and an overlap of inner areas
    // leaves 2. The tiles must already be uploaded when this helper runs, so call it after a draw
    // or PrepareTiles. A failing ASSERT leaves this helper but not the test that called it.
    std::vector<int32_t> hits(size_t(w) * size_t(h), 0);
    for (int32_t i = 0; i < multi.TileCount(); ++i) {
        TTextureTile* t = multi.Tile(i);
        // The outermost ring of the used area is skipped: it holds neighbouring or repeated pixels
        // needed for filtering, and counting it would report false overlaps.
        for (int32_t y = 1; y < t->UsedSize.Y - 1; ++y)
            for (int32_t x = 1; x < t->UsedSize.X - 1; ++x) {
                // Origin is the source position of texel (0, 0) and may be -1, because the border
                // of an outer tile starts one pixel before the picture.
                const int32_t sx = t->Origin.X + x, sy = t->Origin.Y + y;
                ASSERT_TRUE(sx >= 0 && sy >= 0 && sx < w && sy < h) << "tile " << i << " shows outside";
                ++hits[size_t(sy) * size_t(w) + size_t(sx)];
            }
        // The cast is unchecked and relies on the fixture's device handing out TFake3DTexture
        // objects, whose texels can be read back.
        auto* d = static_cast<TFake3DTexture*>(t->Texture());
        ASSERT_NE(d, nullptr);
        for (int32_t y = 0; y < t->UsedSize.Y; ++y)
            for (int32_t x = 0; x < t->UsedSize.X; ++x) {
                const int32_t sx = t->Origin.X + x, sy = t->Origin.Y + y;
                const int32_t cx = std::clamp(sx, 0, w - 1), cy = std::clamp(sy, 0, h - 1);
                uint32_t want = 0xFF000000u | (uint32_t(cy) << 12) | uint32_t(cx);
                // Clamping changed a coordinate, so the texel lies outside the picture: it keeps
                // the rim's colour but loses its alpha. Keeping the colour stops bilinear
                // filtering from mixing in a foreign one at the edge.
                if (!edgeOpaque && (sx != cx || sy != cy))
                    want &= 0x00FFFFFFu;
                ASSERT_EQ(d->Level(0)->At(x, y), want) << "tile " << i << " texel " << x << "," << y;
            }
    }
    for (size_t i = 0; i < hits.size(); ++i)
        ASSERT_EQ(hits[i], 1) << "source pixel " << i % size_t(w) << "," << i / size_t(w);
}

TEST_F(PictureTiles, A300By200PictureTakesTwoTilesThatOverlapByTwoPixels)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(300, 200));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 300, 200});
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    ASSERT_EQ(multi.TileCount(), 2);
    TTextureTile* a = multi.Tile(0);
    TTextureTile* b = multi.Tile(1);
    EXPECT_EQ((TPoint{a->TextureWidth(), a->TextureHeight()}), (TPoint{256, 256}));
    // With its border the picture measures 302 x 202. The first tile takes 256 columns, of which
    // the inner 254 show source columns 0 to 253.
    EXPECT_EQ(a->UsedSize, (TPoint{256, 202}));
    EXPECT_EQ(a->Origin, (TPoint{-1, -1}));
    // The order is left, top, right, bottom. A flag is set where the tile lies on the picture's
    // outer edge, so the side shared with the second tile is 0.
    EXPECT_EQ(a->EdgeFlags, (std::array<uint8_t, 4>{1, 1, 0, 1}));
    EXPECT_EQ((TPoint{b->TextureWidth(), b->TextureHeight()}), (TPoint{64, 256}));
    // Tiles advance by 254 columns, from -1 to 253. Both tiles therefore hold source columns 253
    // and 254, each as inner pixel in one and as border in the other, and the second needs 302 -
    // 254 = 48 columns.
    EXPECT_EQ(b->Origin, (TPoint{253, -1}));
    EXPECT_EQ(b->UsedSize, (TPoint{48, 202}));
    EXPECT_EQ(b->EdgeFlags, (std::array<uint8_t, 4>{0, 1, 1, 1}));
    CheckCovering(multi, 300, 200, false);
    // The draws: the antialiased tile parts reach the transparent border on
    // the outer sides only.
    ASSERT_EQ(World.Draws.size(), 2u);
    const TFakeDraw& d = World.Draws[0];
    EXPECT_EQ(d.Flags, 1);  // opaque: colour and alpha from the tile
    // Vertex 1 is the left-top corner: texel (0, 0) at pixel (-1, -1).
    EXPECT_FLOAT_EQ(d.Vertices[1].Tex[0].U, 0.0f);
    EXPECT_FLOAT_EQ(d.Vertices[1].X, Screen->PixelToSpace(-1, -1, 0).X);
    // Stopping before texel 255 ends this quad after source column 253; the second starts at its
    // texel 1, which is column 254. The quads meet without a gap or a doubly blended column.
    EXPECT_FLOAT_EQ(d.Vertices[5].Tex[0].U, 255.0f / 256.0f);  // right-top: texel 255, not the border
    const TFakeDraw& e = World.Draws[1];
    EXPECT_FLOAT_EQ(e.Vertices[1].Tex[0].U, 1.0f / 64.0f);  // inner left edge: the shared pixel is not drawn twice
    // On the right the picture ends, so the quad includes the transparent border texel 47 and
    // stops at 48. Without it the edge would have nothing to fade into.
    EXPECT_FLOAT_EQ(e.Vertices[5].Tex[0].U, 48.0f / 64.0f);
    EXPECT_EQ(World.OpenLocks, 0);
}

TEST_F(PictureTiles, OpaqueEdgesAndPointFilteringKeepHardEdges)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(100, 50));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, true, TRect{0, 0, 100, 50});
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    CheckCovering(multi, 100, 50, true);
    // The border is still uploaded, since filtering may sample it, but the quad starts at texel 1.
    // Drawing it would make the picture a pixel larger on each side.
    EXPECT_FLOAT_EQ(World.Draws.back().Vertices[1].Tex[0].U, 1.0f / 256.0f);  // a 256 x 64 tile
    multi.EdgeOpaque = false;
    multi.ApplyImageParams({.Opacity = 100, .Filtering = ifNearest, .MipMapped = false});
    EXPECT_EQ(multi.PointFilter, 1);
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    // The edges are now allowed to fade, yet the quad again leaves the border out: point filtering
    // cannot blend across it.
    EXPECT_FLOAT_EQ(World.Draws.back().Vertices[1].Tex[0].U, 1.0f / 256.0f);  // a 256 x 64 tile
    EXPECT_EQ(World.Draws.back().Filters[0], FilterPoint);
}

TEST_F(PictureTiles, OpacityTintAndMaskSetTheVertexColours)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(40, 40));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 40, 40});
    // Percent is clamped to 0 to 100 and scaled to a byte with rounding: 50 gives 127.5 and so
    // 128, 0.1 gives 0.255 and so 0, 0.2 gives 0.51 and so 1.
    const struct {
        float In;
        uint8_t Out;
    } opacities[] = {{100, 255}, {50, 128}, {0.1f, 0}, {-5, 0}, {250, 255}, {0.2f, 1}};
    for (const auto& o : opacities) {
        multi.ApplyImageParams({.Opacity = o.In});
        EXPECT_EQ(multi.Opacity, o.Out) << o.In;
    }
    multi.ApplyImageParams({.Opacity = 0});
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    // At opacity 0 no draw is issued at all, so the next draw in this test is still number 0.
    EXPECT_TRUE(World.Draws.empty());
    multi.ApplyImageParams({.Opacity = 50});
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    ASSERT_EQ(World.Draws.size(), 1u);
    EXPECT_EQ(World.Draws[0].Flags, 5);  // texture alpha times the vertex's
    EXPECT_EQ(World.Draws[0].Vertices[0].Diffuse, 0x80000000u);
    multi.Tinted = 1;
    multi.TintColor = TFColor{0x30, 0x20, 0x10};  // blue, green, red
    multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(World.Draws.back().Flags, 7);
    // The tint replaces the colour bytes while the alpha 0x80 still comes from the 50 percent
    // opacity, so the two settings combine.
    EXPECT_EQ(World.Draws.back().Vertices[0].Diffuse, 0x80102030u);
    EXPECT_FALSE(Screen->VertexBuffer()->MultiColor);
    // A mask: two textures, white, the mask sampled at target position minus its origin.
    auto maskOwned = MakeOwned<TPatternTexture>(Screen, 256, 256);
    TPatternTexture& mask = *maskOwned;
    mask.SetKind(TextureKindTarget);
    multi.SetMaskSource(&mask, {10, 20}, TRect{0, 0, 256, 256});
    multi.DrawAll({100, 100, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    const TFakeDraw& m = World.Draws.back();
    ASSERT_EQ(m.Textures.size(), 2u);
    EXPECT_EQ(m.Flags, 7);
    // The test leaves Tinted on, but with a mask the vertex colour is white and just the opacity
    // reaches the alpha byte.
    EXPECT_EQ(m.Vertices[1].Diffuse, 0x80FFFFFFu);
    EXPECT_FLOAT_EQ(m.Vertices[1].Tex[1].U, (99 - 10) / 256.0f);  // left-top at (99, 99)
    EXPECT_FLOAT_EQ(m.Vertices[1].Tex[1].V, (99 - 20) / 256.0f);
}

TEST_F(PictureTiles, ClippedDrawsShowOnlyTheCropAndFadeOnlyAtOuterEdges)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(300, 200));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 300, 200});
    // Only the second tile's pixels: x 260 to 300.
    multi.DrawClipped({0, 0, 0}, {0, 0}, TRect{260, 10, 300, 20}, {1, 0, 0}, {0, 1, 0});
    // The first tile's inner columns end at 253, before the crop starts, so it issues no draw.
    ASSERT_EQ(World.Draws.size(), 1u);
    const TFakeDraw& d = World.Draws[0];
    // Texels are source positions minus the tile's origin (253, -1): column 260 is texel 7 and row
    // 10 is texel 11. The crop's left side cuts through the picture, so no border is added there.
    EXPECT_FLOAT_EQ(d.Vertices[1].Tex[0].U, (260 - 253) / 64.0f);
    EXPECT_FLOAT_EQ(d.Vertices[1].Tex[0].V, 11 / 256.0f);
    // The crop ends at 300, the picture's own edge, so the border texel is included. Texel 47
    // would be the limit for a crop ending inside.
    EXPECT_FLOAT_EQ(d.Vertices[5].Tex[0].U, 48 / 64.0f);  // reaches the right edge: the border is drawn
}

TEST_F(PictureTiles, PooledTilesServePictureAfterPictureWithoutNewTextures)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    int32_t firstTiles = 0;
    // Sizes vary from 300 x 200 to 302 x 206, which needs the same two tile shapes each time. The
    // set is declared after the picture and so is destroyed first, giving its tiles back to the
    // manager before the next round asks for some.
    for (int32_t i = 0; i < 100; ++i) {
        TOwned<TSysBitmap> picture(Picture(300 + i % 3, 200 + i % 7));
        auto multi = MakeOwned<TMultiTexture6>(&manager);
        multi->SetSource(picture.get(), false, 1, 1, i % 2 == 0, TRect{0, 0, picture->Width(), picture->Height()});
        multi->DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        if (i == 0)
            firstTiles = multi->TileCount();
        // Round 99 is odd, so its edges fade, and its tiles have served other pictures before. The
        // full comparison would show pixels or opaque borders left over from an earlier round.
        if (i == 99)
            CheckCovering(*multi, picture->Width(), picture->Height(), false);
    }
    EXPECT_LE(World.TexturesMade, 2 * firstTiles);
    EXPECT_EQ(World.OpenLocks, 0);
}

TEST_F(PictureTiles, ALossBetweenTilesIsReportedAndTheNextFrameRemakesAndReloads)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(300, 200));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 300, 200});
    for (TD3DResultClass c : {1, 2, 3}) {
        // Dropping and remaking the device at the start of each round forces both tiles to be
        // created again, so the second CreateTexture call is the second tile's.
        World.DropDevice();
        Init();
        // The device goes after the first tile was made and drawn.
        int32_t made = 0;
        World.OnCall = [&](const std::string& call) {
            if (call == "CreateTexture" && ++made == 2) {
                World.OnCall = nullptr;
                World.DropDevice();
            }
        };
        // The loss surfaces as an error of class 2 from the call that hit it, and no lock may stay
        // open behind the error.
        EXPECT_EQ(D3DErrorOf([&] { multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}); }), "CreateTexture/2");
        EXPECT_EQ(World.OpenLocks, 0);
        Init();
        // The next frame fails in the upload with the class asked for.
        World.FailAt("Lock", c, 2);
        EXPECT_EQ(D3DErrorOf([&] { multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}); }),
                  "Lock Texture/" + std::to_string(c));
        EXPECT_EQ(World.OpenLocks, 0);
        const int32_t locks = World.CallCount("Lock");
        const int32_t texturesBefore = World.TexturesMade;
        const size_t draws = World.Draws.size();
        multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        EXPECT_EQ(World.Draws.size(), draws + 2);
        // One new texture and one lock for two draws: the tile whose upload failed is made and
        // filled again, while the other keeps its texture and pixels.
        EXPECT_EQ(World.TexturesMade, texturesBefore + 1);
        EXPECT_EQ(World.CallCount("Lock"), locks + 1);  // reloaded
        CheckCovering(multi, 300, 200, false);
    }
}

TEST_F(PictureTiles, PreloadingUploadsEachTileOnceAndAStopLeavesItMarked)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(300, 200));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 300, 200});
    // The load mode is global, so it is set back right after the call; otherwise the later
    // PrepareTiles would run under the stop as well.
    SetLoadCallbackMode(LoadModeStop);
    multi.PreloadTiles();
    SetLoadCallbackMode(LoadModeRun);
    ASSERT_EQ(multi.TileCount(), 2);
    // A stop leaves the tile marked as still needing its pixels although it counts as preloaded.
    // The two marks are separate, so a later PrepareTiles still knows it has to upload.
    EXPECT_EQ(multi.Tile(0)->NeedsUpload, 1);
    EXPECT_EQ(multi.Tile(0)->Preloaded, 1);
    multi.PrepareTiles();
    EXPECT_EQ(multi.Tile(0)->NeedsUpload, 0);
    // The second tile was passed over by both calls, yet its texture was preloaded a single time.
    EXPECT_EQ(static_cast<TFake3DTexture*>(multi.Tile(1)->Texture())->PreLoads, 1);
    CheckCovering(multi, 300, 200, false);
}

TEST_F(PictureTiles, ASetOutlivingItsManagerFreesItsTiles)
{
    Init();
    // The manager is held by a bare pointer here because it must be destroyed before the set that
    // uses it.
    auto* manager = New<TTextureManager6>(Screen);
    TOwned<TSysBitmap> picture(Picture(64, 64));
    auto multi = MakeOwned<TMultiTexture6>(manager);
    multi->SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 64, 64});
    multi->DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(World.LiveTextures.size(), 1u);
    Free(manager);
    // The dying manager clears the set's pointer to it. The set then has no pool to return its
    // tile to and must free the texture itself, which the empty list after the reset confirms.
    EXPECT_EQ(multi->Manager(), nullptr);
    multi.reset();
    EXPECT_TRUE(World.LiveTextures.empty());
}

TEST_F(PictureTiles, ASheetGetsItsCellBordersBeforeTiling)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    TTextureManager6& manager = *managerOwned;
    TOwned<TSysBitmap> picture(Picture(64, 64));
    auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
    TMultiTexture6& multi = *multiOwned;
    // The rectangle is given in pixels of the original picture, while the tiles are cut from the
    // bordered view of 2 * (32 + 2) = 68 pixels a side.
    multi.SetSource(picture.get(), false, 2, 2, false, TRect{0, 0, 64, 64});
    EXPECT_EQ(multi.SourceView()->Size(), (TPoint{68, 68}));
    // One column beyond the 64-pixel picture is refused instead of being clipped.
    EXPECT_NE(RaisedMessage<EAbort>([&] { multi.SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, 65, 64}); }),
              "(none)");
    // Left equals right, so the rectangle has no width and is refused too.
    EXPECT_NE(RaisedMessage<EAbort>([&] { multi.SetSource(picture.get(), false, 1, 1, false, TRect{5, 5, 5, 9}); }),
              "(none)");
}

TEST(TileEdges, ExtendingRepeatsTheRimAndClearsAlphaOnFlaggedSides)
{
    TOwned<TSysBitmap> b(CreateSysBitmap(5, 4, PixelFormatA8R8G8B8));
    b->FillRect(TRect{0, 0, 5, 4}, 0);
    b->FillRect(TRect{1, 1, 3, 3}, 0xFF010203);
    // The marked corner makes it visible which rim pixel each copy came from.
    b->ScanLine32(1)[1] = TFColorA{9, 9, 9, 255};
    // The real pixels are the 2 x 2 block from (1, 1) to (2, 2). The flags, in the order left,
    // top, right, bottom, ask for transparent copies on the left and at the bottom.
    ExtendTileEdges(b.get(), TRect{1, 1, 3, 3}, {1, 0, 0, 1});
    EXPECT_EQ(Argb(b->ScanLine32(0)[0]), 0x00090909u);  // above: copy of the extended top row
    // Two columns lie right of the block and both are filled, so the extension runs to the
    // bitmap's edge and is not limited to one pixel.
    EXPECT_EQ(Argb(b->ScanLine32(0)[4]), 0xFF010203u);
    EXPECT_EQ(Argb(b->ScanLine32(1)[0]), 0x00090909u);  // left flag: transparent
    EXPECT_EQ(Argb(b->ScanLine32(2)[4]), 0xFF010203u);
    EXPECT_EQ(Argb(b->ScanLine32(3)[2]), 0x00010203u);  // bottom flag
    TOwned<TSysBitmap> rgb(CreateSysBitmap(2, 2, PixelFormatR8G8B8));
    // Clearing alpha needs an alpha channel, so a 24-bit bitmap is refused even with no side
    // flagged.
    EXPECT_NE(RaisedMessage<EAbort>([&] { ExtendTileEdges(rgb.get(), TRect{0, 0, 1, 1}, {}); }), "(none)");
}

// ---- the texture store -------------------------------------------------------------------------------

TEST_F(PictureTiles, TextureSetsAreKeptOnThePictureUnderTheirKeys)
{
    Init();
    EXPECT_EQ(MultiTexKey({.Antialiased = true, .MipMapped = true, .MipLevel = 1, .Columns = 1, .Rows = 1}),
              u"MultiTexID: 1:1:1:1:1");
    // Unequal counts show that columns come before rows in the key. Swapping them would let sheets
    // with different layouts share a set.
    EXPECT_EQ(MultiTexKey({.Antialiased = false, .MipMapped = false, .MipLevel = 0, .Columns = 12, .Rows = 3}),
              u"MultiTexID: 0:12:3:0:0");
    TImage* image = WrapBitmapAsImage(Picture(80, 60), true, u"p");
    ASSERT_NE(image, nullptr);
    TTextureManager6* manager = nullptr;
    // The manager pointer is passed by reference: it starts as null, the first request fills it
    // in, and the later ones go on using it.
    TMultiTexture6* mipped = FindMultiTexture(image->Store(), {.Antialiased = true, .MipMapped = true}, manager, Screen);
    ASSERT_NE(mipped, nullptr);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(mipped->EdgeOpaque, 0);
    // A plain request is served by the mip-mapped set; not the other way round.
    EXPECT_EQ(FindMultiTexture(image->Store(), {.Antialiased = true, .MipMapped = false}, manager, Screen), mipped);
    // The edge mode is part of the match, so the antialiased mip-mapped set cannot serve this
    // request and a second set is made.
    TMultiTexture6* plain = FindMultiTexture(image->Store(), {.Antialiased = false, .MipMapped = false}, manager, Screen);
    EXPECT_NE(plain, mipped);
    EXPECT_EQ(plain->EdgeOpaque, 1);
    EXPECT_NE(FindMultiTexture(image->Store(), {.Antialiased = false, .MipMapped = true}, manager, Screen), plain);
    TTextureStore2* store = nullptr;
    // The sets live in an object attached to the image's bitmap store, and looking it up by type
    // finds it among whatever else is attached.
    for (int32_t i = 0; i < image->Store()->GetAttachments()->Count(); ++i)
        if (auto* s = dynamic_cast<TTextureStore2*>(image->Store()->GetAttachments()->Get(i)))
            store = s;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Count(), 3);
    // Index 0 is the set requested last, the mip-mapped one with hard edges.
    EXPECT_EQ(store->GetWrapper(0)->Key, u"MultiTexID: 0:1:1:1:1");
    EXPECT_EQ(store->GetWrapper(5), nullptr);
    // A trailing space is enough to miss: keys are compared exactly.
    EXPECT_EQ(store->Find(u"MultiTexID: 0:1:1:1:1 "), nullptr);
    mipped->DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
    Free(image);  // frees the store, the sets, returns the tiles
    int32_t pooled = 0;
    for (size_t i = 0; i < TileShapes.size(); ++i)
        pooled += manager->Pool(i)->FreeCount();
    // Just one of the three sets was drawn, and 80 x 60 with its border fits one tile, so a single
    // tile comes back to the pools.
    EXPECT_EQ(pooled, 1);
    // The manager made during the first request outlives the image and is left to the caller to
    // free, after the sets have returned their tiles to it.
    Free(manager);
}

TEST_F(PictureTiles, ThinAndTinyPicturesAreCoveredPixelForPixel)
{
    Init();
    auto managerOwned = MakeOwned<TTextureManager6>(Screen);
    // A full tile shows 254 source pixels per axis, so 100000 needs 394 tiles (393 * 254 = 99822).
    // For the same reason 254 fits one tile and 255 needs a second.
    const struct {
        int32_t W, H, Tiles;
        TPoint Shape;
    } cases[] = {
        {1, 1, 1, {64, 64}},
        {1, 100000, 394, {64, 256}},
        {100000, 1, 394, {256, 64}},
        {254, 254, 1, {256, 256}},
        {255, 254, 2, {256, 256}},
    };
    for (const auto& c : cases) {
        TOwned<TSysBitmap> picture(Picture(c.W, c.H));
        auto multi = MakeOwned<TMultiTexture6>(managerOwned.get());
        multi->SetSource(picture.get(), false, 1, 1, false, TRect{0, 0, c.W, c.H});
        multi->DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        ASSERT_EQ(multi->TileCount(), c.Tiles) << c.W << "x" << c.H;
        EXPECT_EQ((TPoint{multi->Tile(0)->TextureWidth(), multi->Tile(0)->TextureHeight()}), c.Shape);
        // The 100000 x 1 picture is left out because its columns beyond 4095 would spill into the
        // row bits of the expected value. The tall one can be checked: its extra row bits land in
        // the alpha byte, which is already 0xFF.
        if (c.W * int64_t(c.H) <= 100000 && c.W < 1000)
            CheckCovering(*multi, c.W, c.H, false);
    }
    // No pixels: the source is refused.
    TOwned<TSysBitmap> empty(CreateSysBitmap(1, 1, PixelFormatA8R8G8B8));
    auto multi = MakeOwned<TMultiTexture6>(managerOwned.get());
    // The bitmap does have a pixel; it is the empty rectangle that is refused.
    EXPECT_NE(RaisedMessage<EAbort>([&] { multi->SetSource(empty.get(), false, 1, 1, false, TRect{0, 0, 0, 0}); }),
              "(none)");
}

// A store whose every level is missing.
class TEmptyStore : public TBitmapStore {
public:
    TEmptyStore() : TBitmapStore(TImageParams{u"none", 10, 10, PixelFormatA8R8G8B8}) {}
    void GetMipLevel(int32_t level, TCommonPixelFormat*, TMipLevel& mip, TBitmapClass) override
    {
        // A null bitmap tells the caller that the requested level has nothing to draw.
        mip = TMipLevel{nullptr, false, level};
    }
};

TEST_F(PictureTiles, APictureWithoutItsLevelBitmapIsSkipped)
{
    Init();
    auto* store = New<TEmptyStore>();
    TTextureManager6* manager = nullptr;
    EXPECT_EQ(FindMultiTexture(store, {}, manager, Screen), nullptr);
    // The level is found missing before a manager is made, so a picture without pixels leaves none
    // behind to free.
    EXPECT_EQ(manager, nullptr);
    store->_Release();
}

// ---- boxes -------------------------------------------------------------------------------------------------

TEST_F(PictureTiles, AnAntialiasedBoxIsNineQuadsWithTheRingOutsideTheOutline)
{
    Init();
    auto boxOwned = MakeOwned<TBoxAntialiaser>(Screen);
    TBoxAntialiaser& box = *boxOwned;
    EXPECT_EQ(World.TexturesMade, 1);
    // The ring and the inside are both white and differ in alpha alone, so filtering between them
    // fades the box's colour without darkening it.
    EXPECT_EQ(Argb(box.Bitmap()->ScanLine32(0)[100]), 0x00FFFFFFu);
    EXPECT_EQ(Argb(box.Bitmap()->ScanLine32(1)[1]), 0xFFFFFFFFu);
    EXPECT_EQ(Argb(box.Bitmap()->ScanLine32(255)[255]), 0x00FFFFFFu);
    World.Draws.clear();
    const float w = 252, h = 126;
    // The first colour belongs to the left-top corner and the third to the right-bottom one. Each
    // side times its factor gives 266, so a texel measures the same on both axes although w is
    // twice h.
    box.Draw({10, 20, 0}, {w, 0, 0}, {0, h, 0}, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, 266 / h, 266 / w);
    ASSERT_EQ(World.Draws.size(), 9u);
    // The centre quad spans the box exactly.
    const TFakeDraw& centre = World.Draws[8];
    const TFloatVector3 lt = Screen->PixelToSpace(10, 20, 0), rb = Screen->PixelToSpace(10 + w, 20 + h, 0);
    EXPECT_NEAR(centre.Vertices[1].X, lt.X, 1e-5);
    EXPECT_NEAR(centre.Vertices[1].Y, lt.Y, 1e-5);
    EXPECT_NEAR(centre.Vertices[2].X, rb.X, 1e-5);
    EXPECT_NEAR(centre.Vertices[2].Y, rb.Y, 1e-5);
    EXPECT_EQ(centre.Vertices[1].Diffuse, 0xFF0000FFu);  // left-top
    EXPECT_EQ(centre.Vertices[2].Diffuse, 0xFFFF0000u);  // right-bottom
    // The top-left corner quad: two texels of 266/252 pixel each outside the corner.
    const TFakeDraw& corner = World.Draws[0];
    // Two texels of 266 / 252 are about 2.11 pixels, which puts the outer corner near (7.89,
    // 17.89). The ring thus lies wholly outside the box and does not eat into its area.
    const TFloatVector3 out = Screen->PixelToSpace(10 - 2 * 266.0f / 252, 20 - 2 * 266.0f / 252, 0);
    EXPECT_NEAR(corner.Vertices[1].X, out.X, 1e-5);
    EXPECT_NEAR(corner.Vertices[1].Y, out.Y, 1e-5);
}

}  // namespace
