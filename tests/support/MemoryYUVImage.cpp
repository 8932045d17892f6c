/*
 * Holds each plane as a tightly packed byte vector and lends it out as a bitmap whose rows point
 * straight into that vector. Planes that do not exist stay empty, which is how LockPlane knows to
 * refuse them. Each successful LockPlane needs one UnlockPlane, which frees the view and lowers
 * the count of locked planes.
 */
#include "support/MemoryYUVImage.h"

#include <cstring>

#include "KivLib/Graphics/kivPixelFormat.h"

TMemoryYUVImage::TMemoryYUVImage(int32_t width, int32_t height, bool greyOnly) : TYUVImage(width, height)
{
    FGreyOnly = greyOnly;
    for (int32_t p = PlaneY; p <= PlaneGrey; ++p) {
        const bool exists = greyOnly ? p == PlaneGrey : p != PlaneGrey;
        // A 64 x 48 image takes 768 bytes for U (32 x 24) and 6144 for a grey plane of 2 bytes a
        // pixel.
        if (exists)
            FPlanes[p].assign(size_t(PlaneWidth(p)) * PlaneHeight(p) * (p == PlaneGrey ? 2 : 1), 0);
    }
}

int32_t TMemoryYUVImage::PlaneWidth(int32_t plane) const
{
    return plane == PlaneU || plane == PlaneV ? Width() / 2 : Width();
}

int32_t TMemoryYUVImage::PlaneHeight(int32_t plane) const
{
    return plane == PlaneU || plane == PlaneV ? Height() / 2 : Height();
}

TSysBitmap* TMemoryYUVImage::LockPlane(int32_t plane)
{
    // A refused lock leaves FLocked alone, so no UnlockPlane may follow it.
    if (FLost || plane < PlaneY || plane > PlaneGrey || FPlanes[plane].empty())
        return nullptr;
    const int32_t bytes = plane == PlaneGrey ? 2 : 1;
    TScanLines rows;
    // The vectors keep their size after the constructor, so the row pointers hold as long as the
    // image lives.
    for (int32_t y = 0; y < PlaneHeight(plane); ++y)
        rows.push_back(FPlanes[plane].data() + size_t(y) * PlaneWidth(plane) * bytes);
    ++FLocked;
    return New<TSysBitmap>(TPoint{PlaneWidth(plane), PlaneHeight(plane)}, std::move(rows),
                           FindPixelFormat(plane == PlaneGrey ? "R5G6B5" : "Y8"));
}

void TMemoryYUVImage::UnlockPlane(int32_t, TSysBitmap* view)
{
    --FLocked;
    Free(view);
}

uint8_t TMemoryYUVImage::At(int32_t plane, int32_t x, int32_t y) const
{
    return FPlanes[plane][size_t(y) * PlaneWidth(plane) + x];
}

uint16_t TMemoryYUVImage::GreyAt(int32_t x, int32_t y) const
{
    uint16_t v;
    // Pixel (1, 2) of a 4-wide plane starts at byte (2 * 4 + 1) * 2 = 18. Copying avoids reading
    // bytes through a 16-bit pointer.
    std::memcpy(&v, &FPlanes[PlaneGrey][(size_t(y) * Width() + x) * 2], 2);
    return v;
}
