// Antialiased boxes: a box is drawn through a 256 x 256 white texture whose
// outermost ring of texels is transparent, as nine quads (four corners,
// four edges, the centre) placed so that the ring lies just outside the
// box's outline and fades its edges over about one target pixel whatever
// the box's size.
//
// Ownership: the antialiaser owns its bitmap and texture; the screen is the
// caller's. Threads: the engine thread. Raises: ED3DError from the device.
#pragma once

#include "KivLib/Graphics/SysBitmap.h"
#include "YalLib2/3DBasics/Dev3DApp.h"

// The side of the antialias texture and the border drawn around its
// inner part, in texels.
constexpr int32_t BoxAntialiasSize = 256;
constexpr int32_t BoxAntialiasBorder = 2;

class TBoxAntiTexture : public TCustomTexture {
public:
    TBoxAntiTexture(TD3DScreen* screen, TSysBitmap* bitmap);
    // Copies the antialiaser's bitmap into the top level.
    void LoadPixels(std::span<TSysBitmap* const> levels) override;

private:
    TSysBitmap* FBitmap;
};

class TBoxAntialiaser : public TCommonObject {
public:
    // Makes the bitmap and the texture and uploads it at once.
    explicit TBoxAntialiaser(TD3DScreen* screen);
    void Dispose() override;

    // Corner is the box's top-left corner, edgeX and edgeY its sides;
    // colours of the corners top-left, top-right, bottom-right,
    // bottom-left; the scales make a border texel 266/252 of a target
    // pixel across the edges.
    void Draw(const TFloatVector3& corner, const TFloatVector3& edgeX, const TFloatVector3& edgeY, uint32_t tl,
              uint32_t tr, uint32_t br, uint32_t bl, float antialiasScaleX, float antialiasScaleY);

    TSysBitmap* Bitmap() const { return FBitmap; }
    TBoxAntiTexture* Texture() const { return FTexture; }

private:
    TSysBitmap* FBitmap = nullptr;
    TBoxAntiTexture* FTexture = nullptr;
};
