/*
 * Makes a soft, coloured shadow from the alpha of a picture. TShadowProducer::Make passes the
 * picture's bitmap to TDropShadow::Process, which pads it, shrinks it by the radius and enlarges
 * it again with a spline filter; the detail lost on the way is the blur. Make then turns the
 * resulting mask into the alpha of a single colour. A stop request ends a row loop early but the
 * steps after it still run, so a picture is returned all the same, with the rows not reached left
 * at zero.
 */
#include "YalLib2/Yal_DropShadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuLoadCallBack.h"
#include "YalLib2/Yal_Resample.h"

namespace {

// The curve at ResampleTableSize points of the 16-bit range scaled to
// 0..4095, interpolated linearly between its 256 levels.
std::vector<uint8_t> BuildCurveTable(const TCurvesData& curve)
{
    std::vector<uint8_t> table(static_cast<size_t>(ResampleTableSize));
    for (int32_t i = 0; i < ResampleTableSize; ++i) {
        const float fi = float(i);
        const auto t = static_cast<int32_t>(std::trunc(fi * CurveTableStep));
        const int32_t p = std::min(t + 1, 255);
        // Each level is weighted by the distance to the other one, so the nearer level counts
        // more.
        const float upper = float(curve.GetValue(uint8_t(p))) * (fi - float(t) * CurveTableScale);
        const float lower = float(curve.GetValue(uint8_t(t))) * (float(p) * CurveTableScale - fi);
        const float value = std::nearbyint((upper + lower) * CurveTableStep);
        table[size_t(i)] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
    return table;
}

// A side of the work mask: the bitmap's side plus the margin on both ends.
int32_t WorkSide(int32_t side, double margin)
{
    // Summed as double, so a huge radius is caught here before it can overflow int32_t. A side of
    // 100 with a margin of 12 gives 124.
    const double total = double(side) + 2.0 * margin;
    if (total > double(std::numeric_limits<int32_t>::max()))
        throw KeptOutOfMemory();
    return static_cast<int32_t>(total);
}

}  // namespace

TDropShadow::TDropShadow() : FCurve(std::make_unique<TCurvesData>()) {}

void TDropShadow::Dispose()
{
    FSmall.reset();
    FMask.reset();
    FCurve.reset();
    TCommonObject::Dispose();
}

void TDropShadow::SetRadius(double r)
{
    // The added 1 turns a radius of 0 into a scale of 1.
    FRadius = r + 1.0;
}

void TDropShadow::Process(const TSysBitmap* bitmap)
{
    const int32_t bytes = bitmap->BytesPerPixel();
    KivAssert(bytes == 1 || bytes == 4);
    // Keeps the divisions below away from zero and the first pass from enlarging; a smaller value,
    // or NaN, becomes 1.
    const double radius = FRadius >= 1.0 ? FRadius : 1.0;
    const double margin = std::ceil(radius * ShadowMarginRadii);
    const int32_t w = WorkSide(bitmap->Width(), margin);
    const int32_t h = WorkSide(bitmap->Height(), margin);
    // Converted only after both WorkSide calls, which throw when the margin is too large for an
    // int32_t.
    const auto m = static_cast<int32_t>(margin);

    // The mask with its margin; the bitmap's pixels start zero.
    TOwned<TSysBitmap> work(CreateSysBitmap(w, h, PixelFormatA8));
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        uint8_t* out = work->ScanLine(y + m) + m;
        if (bytes == 1) {
            std::memcpy(out, bitmap->ScanLine(y), size_t(bitmap->Width()));
        } else {
            const TFColorA* in = bitmap->ScanLine32(y);
            for (int32_t x = 0; x < bitmap->Width(); ++x)
                out[x] = in[x].A;
        }
        if (!LoadCallback(this))
            break;
    }

    // The bitmaps of an earlier call are freed before the new ones are created, which lowers the
    // peak memory.
    FSmall.reset();
    FMask.reset();
    // A w of 124 and a radius of 5 give 25 + 1 = 26. The added 1 keeps the side from being 0 when
    // w is small against the radius.
    FSmall.reset(CreateSysBitmap(static_cast<int32_t>(std::nearbyint(w / radius)) + 1,
                                 static_cast<int32_t>(std::nearbyint(h / radius)) + 1, PixelFormatA8));
    FMask.reset(CreateSysBitmap(w, h, PixelFormatA8));
    Resample(work.get(), FSmall.get(), SplineFilter, SplineSupport, float(1.0 / radius), this, {});
    work.reset();

    std::vector<uint8_t> table;
    // The preset index decides, not the points: LoadFromStream leaves the index alone, so points
    // loaded that way at index 0 are not applied. The table goes to the second pass only, so the
    // curve reshapes the mask once, after the blur.
    if (FCurve->PresetIndex() != LinearCurvePreset) {
        FCurve->Compute();
        table = BuildCurveTable(*FCurve);
    }
    Resample(FSmall.get(), FMask.get(), SplineFilter, SplineSupport, float(radius), this, table);
}

TShadowProducer::TShadowProducer() : FBlur(New<TDropShadow>()) {}

void TShadowProducer::Dispose()
{
    FreeAndNil(FBlur);
    TCommonObject::Dispose();
}

TImage* TShadowProducer::Make(TImage* picture)
{
    auto* level = dynamic_cast<TSysBitmap*>(
        picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, &TSysBitmap::ClassInfo));
    KivAssert(level != nullptr && level->BytesPerPixel() == 4);
    FBlur->SetRadius(Radius);
    FBlur->Process(level);
    const TSysBitmap* mask = FBlur->Mask();
    KivAssert(mask != nullptr && mask->BytesPerPixel() == 1);

    TOwned<TSysBitmap> result(CreateSysBitmap(mask->Width(), mask->Height(), PixelFormatA8R8G8B8));
    const auto opacity = static_cast<uint8_t>(Color >> 24);
    // Color holds alpha in its top byte and blue in its lowest, and TFColorA is filled from blue
    // upwards.
    const TFColorA transparent = {uint8_t(Color), uint8_t(Color >> 8), uint8_t(Color >> 16), 0};
    for (int32_t y = 0; y < mask->Height(); ++y) {
        const uint8_t* in = mask->ScanLine(y);
        TFColorA* out = result->ScanLine32(y);
        for (int32_t x = 0; x < mask->Width(); ++x) {
            const uint8_t v = in[x];
            out[x] = transparent;
            // The division drops the fraction: mask 100 at opacity 128 gives 12800 / 255 = 50.
            out[x].A = v == 255 ? opacity : static_cast<uint8_t>(uint32_t(v) * opacity / 255);
        }
        if (OnProgress.Code) {
            bool stop = false;
            OnProgress.Code(OnProgress.Data, this, stop);
            if (stop)
                break;
        }
    }
    // Until release the result is owned here, so an exception from OnProgress still frees it.
    return WrapBitmapAsImage(result.release(), true, picture->Params().Name);
}
