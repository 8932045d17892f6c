// Video frames and the sources that decode them.
//
// TYUVImage is the abstract frame a draw device implements: planes 0 (Y,
// Width x Height bytes), 1 and 2 (U and V, Width/2 x Height/2 bytes), or,
// when GreyOnly is set, plane 3 (Width x Height 16-bit 5-6-5 grey). Its
// monitor guards the planes: a writer locks a plane, writes it and unlocks
// it, then commits the frame, while the device may read other frames.
// Invalid is set by the device when the frame's content was lost and
// cleared by the extractor after a successful decode; it may be read and
// written from either thread.
//
// TFrameSource is the abstract source of one clip: its information block
// and any frame by index, into a YUV frame or a 24-bit bitmap. A source is
// used by one thread at a time. Sources are opened through the replaceable
// FrameSourceOpener, so that the show model does not depend on the media
// library.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivMonitors.h"
#include "KivLib/kivStream.h"

// Pascal's Round: the nearest integer, halves to even; saturated to the
// 64-bit range (not-a-number gives 0), since the values come from files.
inline int64_t RoundHalfEven(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2233720368547748e18)
        return INT64_MAX;
    if (v <= -9.2233720368547748e18)
        return INT64_MIN;
    return static_cast<int64_t>(std::nearbyint(v));
}

// A frame index within the 32-bit range.
inline int32_t ClampFrameIndex(int64_t v)
{
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Sample-aspect classes of a clip.
enum : uint8_t {
    AspectClassOther = 0,  // square pixels among them
    AspectClass4x3 = 1,
    AspectClass16x9 = 2,
};

// Copied as a block by the extractor.
struct TFrameSourceInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t AspectClass = AspectClassOther;
    bool Interlaced = false;
    bool BottomFieldFirst = false;
    uint8_t Reserved = 0;
    double FrameRate = 0;
    int64_t FrameCount = 0;
};

// The planes of a YUV frame.
enum : int32_t { PlaneY = 0, PlaneU = 1, PlaneV = 2, PlaneGrey = 3 };

class TYUVImage : public TMonitor {
public:
    TYUVImage(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}

    // A view of the plane to write, or nil (the frame is lost, or the plane
    // does not exist). The view belongs to the frame until UnlockPlane.
    virtual TSysBitmap* LockPlane(int32_t plane) = 0;
    virtual void UnlockPlane(int32_t plane, TSysBitmap* view) = 0;
    // The written planes are complete.
    virtual void Commit() = 0;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    bool GreyOnly() const { return FGreyOnly; }
    bool Invalid() const { return FInvalid.load(); }
    void SetInvalid(bool value) { FInvalid.store(value); }

protected:
    bool FGreyOnly = false;

private:
    int32_t FWidth;
    int32_t FHeight;
    std::atomic<bool> FInvalid{false};
};

class TFrameSource : public TCommonObject {
public:
    const TFrameSourceInfo& Info() const { return FInfo; }

    // Decodes frame index into the frame; false (logged) when it cannot.
    virtual bool GetFrame(int32_t index, TYUVImage* frame) = 0;
    // The same into a 24-bit bitmap of the source's size.
    virtual bool GetFrame24(int32_t index, TSysBitmap* bitmap) = 0;
    // The index of the frame the last successful GetFrame delivered: the one
    // asked for, unless the clip put another one there.
    int32_t LandedFrame() const { return FLandedFrame; }

protected:
    TFrameSourceInfo FInfo;
    int32_t FLandedFrame = -1;
};

// (stream, owns stream, name) -> a source or nil. A source that takes the
// stream frees it; on nil an owned stream is freed too.
using TFrameSourceOpener = TFrameSource* (*)(TStream* stream, bool ownsStream, const std::u16string& name);
// Nil until a video unit installs one.
extern TFrameSourceOpener FrameSourceOpener;

// Nil (an owned stream freed) when no opener is installed; else the opener's
// result.
TFrameSource* OpenFrameSource(TStream* stream, bool ownsStream, const std::u16string& name);
