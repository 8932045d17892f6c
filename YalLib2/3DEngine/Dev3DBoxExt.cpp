/*
 * Draws a box with soft edges by laying one white texture over it in nine quads. The antialiaser
 * fills the bitmap, wraps it in the texture and has it uploaded through LoadPixels. Draw then
 * places each quad by an anchor texel, whose position in the box is known, and steps outward from
 * there. The inner part stretches with the box, while the border's width also takes the scales
 * passed in.
 */
#include "YalLib2/3DEngine/Dev3DBoxExt.h"

#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"

TBoxAntiTexture::TBoxAntiTexture(TD3DScreen* screen, TSysBitmap* bitmap) : TCustomTexture(screen), FBitmap(bitmap)
{
    SetSize(BoxAntialiasSize, BoxAntialiasSize);
}

void TBoxAntiTexture::LoadPixels(std::span<TSysBitmap* const> levels)
{
    if (!levels.empty() && levels[0])
        levels[0]->Assign(FBitmap);
}

TBoxAntialiaser::TBoxAntialiaser(TD3DScreen* screen)
{
    TOwned<TSysBitmap> bitmap(CreateSysBitmap(BoxAntialiasSize, BoxAntialiasSize, PixelFormatA8R8G8B8));
    KivAssert(bitmap != nullptr);
    constexpr int32_t n = BoxAntialiasSize;
    bitmap->FillRect(TRect{0, 0, n, n}, 0xFFFFFFFF);
    // Top, bottom, left and right lines, each one texel thick. The border drawn is 2 texels wide,
    // so its outer texel is clear and its inner one stays opaque.
    for (const TRect& ring : {TRect{0, 0, n, 1}, TRect{0, n - 1, n, n}, TRect{0, 0, 1, n}, TRect{n - 1, 0, n, n}})
        SetAlphaRect(bitmap.get(), ring, 0);
    auto texture = MakeOwned<TBoxAntiTexture>(screen, bitmap.get());
    texture->GetTexture();
    // The fields take over only once the upload has returned; an exception before that frees both
    // objects through their local owners.
    FBitmap = bitmap.release();
    FTexture = texture.release();
}

void TBoxAntialiaser::Dispose()
{
    // The texture goes first, as it keeps a plain pointer to the bitmap.
    FreeAndNil(FTexture);
    FreeAndNil(FBitmap);
    TCommonObject::Dispose();
}

namespace {

TFloatVector3 Scaled(const TFloatVector3& v, float k)
{
    return {v.X * k, v.Y * k, v.Z * k};
}

}  // namespace

void TBoxAntialiaser::Draw(const TFloatVector3& corner, const TFloatVector3& edgeX, const TFloatVector3& edgeY,
                           uint32_t tl, uint32_t tr, uint32_t br, uint32_t bl, float antialiasScaleX,
                           float antialiasScaleY)
{
    TD3DScreen* screen = FTexture->Screen();
    if (!screen)
        return;
    constexpr float r = float(BoxAntialiasBorder), n = float(BoxAntialiasSize), mid = n / 2;
    // The step of one texel in the box: 256 less a border of 2 on both sides leaves 252, so a side
    // 504 long gives steps of 2.
    const TFloatVector3 ux = Scaled(edgeX, 1.0f / (n - 2 * r)), uy = Scaled(edgeY, 1.0f / (n - 2 * r));
    const TFloatVector3 sx = Scaled(ux, antialiasScaleY), sy = Scaled(uy, antialiasScaleX);
    // One quad of texels src whose texel anchor lands on its place in the box.
    auto quad = [&](TFloatRect src, TFloatPoint anchor, const TFloatVector3& ax, const TFloatVector3& ay,
                    uint32_t lb, uint32_t lt, uint32_t rb, uint32_t rt) {
        // Texel 2 lands on the box's corner, texel 254 lies 252 steps on at the far side, and the
        // middle, 128, lies 126 steps on, half way.
        const TFloatVector3 origin{corner.X + (anchor.X - r) * ux.X + (anchor.Y - r) * uy.X,
                                   corner.Y + (anchor.X - r) * ux.Y + (anchor.Y - r) * uy.Y,
                                   corner.Z + (anchor.X - r) * ux.Z + (anchor.Y - r) * uy.Z};
        TCustomTexture* const one[1] = {FTexture};
        const uint32_t colors[4] = {lb, lt, rb, rt};
        screen->DrawTextured(one, 1, origin, anchor, ax, ay, std::span<const TFloatRect>(&src, 1), colors);
    };
    // Corners.
    quad({0, 0, r, r}, {r, r}, sx, sy, tl, tl, tl, tl);
    // A corner quad is anchored at its inner texel corner, so a larger scale grows it outward and
    // opens no gap to the neighbouring quads.
    quad({n - r, 0, n, r}, {n - r, r}, sx, sy, tr, tr, tr, tr);
    quad({0, n - r, r, n}, {r, n - r}, sx, sy, bl, bl, bl, bl);
    quad({n - r, n - r, n, n}, {n - r, n - r}, sx, sy, br, br, br, br);
    // Edges: along the box, scaled across it.
    quad({r, 0, n - r, r}, {mid, r}, ux, sy, tl, tl, tr, tr);
    // An edge blends its two end colours along its length and keeps one colour across it.
    quad({0, r, r, n - r}, {r, mid}, sx, uy, bl, tl, bl, tl);
    quad({n - r, r, n, n - r}, {n - r, mid}, sx, uy, br, tr, br, tr);
    quad({r, n - r, n - r, n}, {mid, n - r}, ux, sy, bl, bl, br, br);
    // The centre.
    quad({r, r, n - r, n - r}, {mid, mid}, ux, uy, bl, tl, br, tr);
}
