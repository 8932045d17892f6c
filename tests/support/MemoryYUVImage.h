// A YUV frame in plain memory, as a draw device would give one, for the
// tests and benchmarks of the frame sources and the extractor.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "KivLib/Graphics/Video/VideoSource.h"

class TMemoryYUVImage : public TYUVImage {
public:
    // With greyOnly only plane 3 exists.
    TMemoryYUVImage(int32_t width, int32_t height, bool greyOnly = false);

    TSysBitmap* LockPlane(int32_t plane) override;
    void UnlockPlane(int32_t plane, TSysBitmap* view) override;
    void Commit() override { ++FCommits; }

    // Lost: every LockPlane answers nil.
    void SetLost(bool lost) { FLost = lost; }
    int32_t Commits() const { return FCommits.load(); }
    int32_t LockedPlanes() const { return FLocked.load(); }
    // The bytes of plane 0 to 2, the 16-bit pixels of plane 3.
    uint8_t At(int32_t plane, int32_t x, int32_t y) const;
    uint16_t GreyAt(int32_t x, int32_t y) const;

private:
    int32_t PlaneWidth(int32_t plane) const;
    int32_t PlaneHeight(int32_t plane) const;

    std::vector<uint8_t> FPlanes[4];
    bool FLost = false;
    std::atomic<int32_t> FCommits{0};
    std::atomic<int32_t> FLocked{0};
};

// A new frame, held by its one reference.
inline TRefPtr<TMemoryYUVImage> MakeFrame(int32_t width, int32_t height, bool greyOnly = false)
{
    return TRefPtr<TMemoryYUVImage>::Adopt(New<TMemoryYUVImage>(width, height, greyOnly));
}
