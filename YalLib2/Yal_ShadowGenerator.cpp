/*
 * Turns an object's shadow parameters into a blurred picture and places that picture under the
 * object. The two Create methods derive name parameters, ask the loader for the picture of that
 * name and return a TShadow that keeps the object's own blur size. GenerateImage makes a picture
 * from name parameters: the size is reduced, MakeSource paints or loads the source bitmap, and the
 * one shared producer blurs it under the lock. SizeMeasure must be set before Placement or Draw,
 * because the shift is a percentage of it.
 */
#include "YalLib2/Yal_ShadowGenerator.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"


// ---- TShadow ----------------------------------------------------------------------------------

TShadow::TShadow(TShadowGenerator* generator) : FGenerator(generator)
{
    KivAssert(generator != nullptr);
}

// FGenerator is only a reference, so it is not released here.
void TShadow::Dispose()
{
    FreeAndNil(Image);
    TCommonObject::Dispose();
}

void TShadow::SetParams(const TShadowParams& params)
{
    FParams = params;
    FParams.ImageName.clear();
}

// The stored size of a box is already normalised, so the new one must be normalised before
// comparing. Boxes of 200 x 50 and 800 x 200 both become 400 x 100, so such a resize alone does
// not call for a new shadow.
bool TShadow::SameParams(const TShadowParams& params) const
{
    TShadowParams p = params;
    if (IsBox)
        NormalizeBoxShadowSize(p.Width, p.Height);
    return SameShadowParams(p, FParams);
}

std::optional<TShadowPlacement> TShadow::Placement(const TFloatVector3& origin, const TFloatPoint& offset,
                                                   const TFloatVector3& axisW, const TFloatVector3& axisH,
                                                   float distance, float angle, float opacity) const
{
    // Written as a negated comparison so that a NaN opacity also gives no placement.
    if (!(opacity > 0) || !Image)
        return std::nullopt;
    TShadowPlacementInput in;
    in.Origin = origin;
    in.Offset = offset;
    in.AxisW = axisW;
    in.AxisH = axisH;
    in.Distance = distance;
    in.Angle = angle;
    in.SizeMeasure = SizeMeasure;
    // The full size goes in, not the picture's: CalcShadowPlacement repeats the reduction from it
    // and takes what the picture has beyond the reduced size as blur margin.
    in.Width = FParams.Width;
    in.Height = FParams.Height;
    in.MipLevel = FParams.MipLevel;
    in.IsBox = IsBox;
    in.Is3D = FParams.Is3D;
    in.ImageWidth = Image->Width();
    in.ImageHeight = Image->Height();
    return CalcShadowPlacement(in);
}

void TShadow::Draw(TDeviceDrawer* drawer, const TFloatVector3& origin, const TFloatPoint& offset,
                   const TFloatVector3& axisW, const TFloatVector3& axisH, float distance, float angle,
                   float opacity) const
{
    const std::optional<TShadowPlacement> placed = Placement(origin, offset, axisW, axisH, distance, angle, opacity);
    if (!placed)
        return;
    TImageDrawParams params = DefaultImageDrawParams;
    params.Opacity = opacity;
    drawer->DrawImage(Image, placed->Origin, placed->Offset, placed->AxisW, placed->AxisH, params);
}

void TShadow::PrepareTextures(TDeviceDrawer* drawer) const
{
    if (Image)
        drawer->PreloadImage(Image, DefaultImageDrawParams);
}

void TShadow::ReleaseTextures(TDeviceDrawer* drawer) const
{
    if (Image)
        drawer->ReleaseImage(Image);
}

// ---- TShadowGenerator ------------------------------------------------------------------------

TShadowGenerator::TShadowGenerator() : FProducer(New<TShadowProducer>()), FLock(New<TCriticalSection>()) {}

void TShadowGenerator::Dispose()
{
    FreeAndNil(FProducer);
    FreeAndNil(FLock);
    TCommonObject::Dispose();
}

TShadowParams TShadowGenerator::ImageShadowNameParams(const TShadowParams& params, TImage* picture, double scale)
{
    TShadowParams p = params;
    // Only a named picture with an alpha format can be loaded again by name for its outline; the
    // others, a null picture included, get a rectangular shadow.
    const bool shaped = picture && picture->Params().Format == PixelFormatA8R8G8B8 &&
                        !picture->Params().Name.empty() && !params.Animated;
    p.ImageName = shaped ? picture->Params().Name : NoShadowImage;
    p.Size = float(double(params.Size) * scale);
    return p;
}

TShadowParams TShadowGenerator::BoxShadowNameParams(const TShadowParams& params)
{
    TShadowParams p = params;
    NormalizeBoxShadowSize(p.Width, p.Height);
    p.ImageName = NoShadowImage;
    // The radius is computed from the normalised sides, so boxes of equal proportions and blur
    // size share one name. For 400 x 100 and size 20 it is 200 x 20 / 400 x 1.1 = 11.
    p.Size = float(BoxShadowRadius(p.Width, p.Height, params.Size));
    return p;
}

TShadow* TShadowGenerator::CreateImageShadow(const TShadowParams& params, TImage* picture,
                                             const TPictureLoader& loader, double scale)
{
    TOwned<TShadow> shadow(New<TShadow>(this));
    shadow->Image = loader.Load(MakeShadowName(ImageShadowNameParams(params, picture, scale)));
    // The unscaled parameters are kept, since SameParams later compares them with what the object
    // passes; the scaled Size goes only into the name.
    shadow->SetParams(params);
    return shadow.release();
}

TShadow* TShadowGenerator::CreateBoxShadow(const TShadowParams& params, const TPictureLoader& loader)
{
    TOwned<TShadow> shadow(New<TShadow>(this));
    const TShadowParams named = BoxShadowNameParams(params);
    shadow->Image = loader.Load(MakeShadowName(named));
    shadow->IsBox = true;
    // Size stays the object's blur size while the sides become the normalised ones. SameParams
    // relies on this mix, and Placement divides the box's axes by these sides.
    TShadowParams kept = params;
    kept.Width = named.Width;
    kept.Height = named.Height;
    shadow->SetParams(kept);
    return shadow.release();
}

void TShadowGenerator::PrepareProducer(int32_t spreadIndex, float opacity, double radius, const TFColor& color)
{
    FProducer->Radius = radius;
    // NaN would pass through clamp and make the integer conversion below undefined, so it counts
    // as 0. An opacity of 50 gives 127.5, cut to alpha 127.
    const double percent = std::isnan(opacity) ? 0.0 : std::clamp(double(opacity), 0.0, 100.0);
    const auto alpha = static_cast<uint32_t>(std::trunc(percent * 255 / 100));
    FProducer->Color = color.B | (uint32_t(color.G) << 8) | (uint32_t(color.R) << 16) | (alpha << 24);
    FProducer->Curve().LoadPreset(spreadIndex >= 0 && spreadIndex < CurvePresetCount ? spreadIndex
                                                                                      : LinearCurvePreset);
    FProducer->OnProgress = OnProgress;
}

TSysBitmap* TShadowGenerator::MakeSource(const TShadowParams& params, const TShadowReduction& reduced,
                                         const TPictureLoader& loader)
{
    TOwned<TSysBitmap> bitmap(CreateSysBitmap(reduced.Width, reduced.Height, PixelFormatA8R8G8B8));
    if (params.ImageName == NoShadowImage) {
        // With both ends at 255 the gradient kinds 0 to 8 would all come out opaque, so a plain
        // fill replaces the per-pixel work.
        if (params.AlphaStart == 255 && params.AlphaEnd == 255)
            bitmap->FillRect({0, 0, reduced.Width, reduced.Height}, ColorOpaqueBlack);
        else
            FillShadowGradient(bitmap.get(), params.AlphaStart, params.AlphaEnd, params.GradientKind, this);
        return bitmap.release();
    }
    TOwned<TImage> picture(loader.Load(params.ImageName));
    if (!picture)
        return nullptr;
    // The cast also turns a bitmap of another class into null, which the check below treats like a
    // missing level.
    auto* level = dynamic_cast<TSysBitmap*>(
        picture->Store()->GetLevelBitmap(params.MipLevel, PixelFormatA8R8G8B8, &TSysBitmap::ClassInfo));
    if (!level || level->BytesPerPixel() != 4 || level->Width() < 1 || level->Height() < 1)
        return nullptr;
    if (reduced.Halvings == 0) {
        bitmap->Assign(level);
        return bitmap.release();
    }
    // Halved n times: through n - 1 bitmaps of the level's size shifted
    // right by 1, 2, ..., the last halving into the result.
    TOwned<TSysBitmap> previous;
    const TSysBitmap* from = level;
    // With 3 halvings a 4000 x 3000 level passes through 2000 x 1500 and 1000 x 750, and the final
    // call writes 500 x 375. With 1 halving the loop does not run.
    for (int32_t i = 1; i < reduced.Halvings; ++i) {
        TOwned<TSysBitmap> next(CreateSysBitmap(std::max(level->Width() >> i, 1), std::max(level->Height() >> i, 1),
                                                PixelFormatA8R8G8B8));
        HalveBitmap32(from, next.get());
        // The old previous may be replaced only now, because from still pointed to it during the
        // halving.
        previous = std::move(next);
        from = previous.get();
    }
    HalveBitmap32(from, bitmap.get());
    return bitmap.release();
}

TImage* TShadowGenerator::GenerateImage(const TShadowParams& params, const TPictureLoader& loader)
{
    if (params.Width < 1 || params.Height < 1 || params.MipLevel < 0 || params.MipLevel > ShadowMaxMipLevel ||
        std::isnan(params.Size))
        return nullptr;
    // Taken before the producer is touched: its radius, colour, curve and progress event are
    // overwritten for each picture and must stay put until Make returns.
    TScopedLock<TCriticalSection> locked(FLock);
    const TShadowReduction reduced = ReduceShadowSize(params.Width, params.Height);
    PrepareProducer(params.SpreadIndex, params.Opacity, params.Size, params.Color);
    TSysBitmap* source = MakeSource(params, reduced, loader);
    if (!source)
        return nullptr;
    TOwned<TImage> wrapped(WrapBitmapAsImage(source, true, MakeShadowName(params)));
    const double bound = std::sqrt(double(reduced.Width) * double(reduced.Height));
    // Replaces the full-size radius set by PrepareProducer, as the blur runs on the reduced
    // bitmap. A radius of 40 at factor 8 becomes 5, well under the bound of about 433 for 500 x
    // 375.
    FProducer->Radius = std::min(double(params.Size) / reduced.Factor, bound);
    return FProducer->Make(wrapped.get());
}
