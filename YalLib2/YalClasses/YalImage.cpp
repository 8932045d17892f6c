/*
 * Loads the picture of a slide object, picks its mip level and animation frame, and draws it with
 * an optional shadow. A setter whose value alters the picture's pixels retires the current picture
 * to OldPicture; the next LoadImage, called by layout, drawing or preloading, fetches a new one
 * and then frees the old. Width and Height follow the picture, or one cell of it when it is a grid
 * of frames, so they are current only after LoadImage. The shadow is rebuilt when its parameters
 * change or ShadowStale reports a new picture.
 */
#include "YalLib2/YalClasses/YalImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_ShadowGenerator.h"

namespace {

// The index of a name is the value stored in Filtering, and likewise for Processing below, so the
// order must match the enums.
const std::u16string_view FilteringNames[] = {u"Nearest", u"Bilinear", u"Default"};
const std::u16string_view ProcessingNames[] = {u"None", u"Grayscale", u"Sepia"};

constexpr const char16_t* MainImageType = u"mainimage";
// A main picture this small is the placeholder of an empty one.
constexpr int32_t MainPlaceholderWidth = 2;
constexpr int32_t MainPlaceholderHeight = 3;
// The side a picture needs on screen, in whole pixels, at least 1.
int32_t TargetSide(double side)
{
    // Written as a negation so that NaN also gives 1. The upper limit keeps the conversion to an
    // integer defined.
    if (!(side >= 1))
        return 1;
    return int32_t(std::min(std::round(side), double(INT32_MAX)));
}

TYalSlide* SlideRoot(TYalObject* object)
{
    // The result is nil when the topmost object is not a slide.
    while (object->Parent)
        object = object->Parent;
    return dynamic_cast<TYalSlide*>(object);
}

}  // namespace

int32_t FrameDelay(const std::vector<int32_t>& delays, int32_t index)
{
    if (delays.empty())
        return 1;
    // Indexes past the end take the last delay: with delays 40 and 60, frame 5 lasts 60. Delays
    // below 1 count as 1, which keeps the length of a pass above zero for the divisions in
    // CurrentAnimationFrame.
    const int32_t delay = delays[std::min(size_t(index), delays.size() - 1)];
    return std::max(delay, 1);
}

void TYalImage::Dispose()
{
    FreeAndNil(DropShadow);
    FreeAndNil(Picture);
    FreeAndNil(OldPicture);
    TYalObject::Dispose();
}

void TYalImage::InitDefaults()
{
    Antialiased = true;
    Filtering = ifDefault;
    Processing = ipNone;
    PrepareFlag = 1;
    Animation = DefaultAnimationParams;
    // A picture object starts without delays: it is still until a grid is read.
    Animation.Delays.clear();
    MipLodBias = 0;
}

// ---- setters --------------------------------------------------------------------------------------

void TYalImage::RetirePicture()
{
    // A second call before the next load changes nothing, so OldPicture still holds the last
    // picture that was loaded.
    if (!Picture)
        return;
    FreeAndNil(OldPicture);
    OldPicture = Picture;
    Picture = nullptr;
}

void TYalImage::SetImageName(const std::u16string& name)
{
    if (name == ImageName)
        return;
    ImageName = name;
    RetirePicture();
    // The next load resets the animation to a still one, since the old grid belonged to the old
    // picture. ReadParams cancels this when the block has a nonzero AnimCount.
    OnPictureLoaded = [](TYalImage* image) { image->TakeAnimationFromPicture(); };
    Changed = true;
}

void TYalImage::SetAnimation(const TImageAnimationParams& animation)
{
    if (SameAnimationParams(animation, Animation))
        return;
    Animation = animation;
    // The cell size depends on the columns and rows, so it is taken anew from the picture already
    // loaded.
    SizeFromPicture();
    Changed = true;
}

void TYalImage::SetBorderParams(const TBorderParams& params)
{
    if (SameBorderParams(params, Border))
        return;
    Border = params;
    // The border is part of the loaded picture, so another border needs another picture.
    RetirePicture();
    Changed = true;
}

void TYalImage::SetMainImage(bool main)
{
    // The slide's marks are cleared before IsMainImage is set below; the other way round this
    // object's own new mark could be cleared with them.
    if (main && !IsMainImage && ClearMainObjectMarks)
        if (TYalSlide* slide = SlideRoot(this))
            ClearMainObjectMarks(slide);
    if (main != IsMainImage)
        Changed = true;
    IsMainImage = main;
}

void TYalImage::TakeAnimationFromPicture()
{
    // Nothing is read from the picture itself: the animation goes back to the default without
    // delays.
    TImageAnimationParams still = DefaultAnimationParams;
    still.Delays.clear();
    SetAnimation(still);
    OnPictureLoaded = nullptr;
}

void TYalImage::SizeFromPicture()
{
    if (!Picture)
        return;
    Width = Picture->Width();
    Height = Picture->Height();
    if (IsAnimation()) {
        // A picture 400 wide in 3 columns gives a width of 133.
        Width = int32_t(std::lround(double(Width) / Animation.Columns));
        Height = int32_t(std::lround(double(Height) / Animation.Rows));
    }
}

std::u16string TYalImage::ProcessedImageName() const
{
    switch (Processing) {
    case ipGrayscale:
        return GrayImagePrefix + ImageName;
    case ipSepia:
        return SepiaImagePrefix + ImageName;
    default:
        return ImageName;
    }
}

// ---- reading --------------------------------------------------------------------------------------

void TYalImage::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block) {
        const bool antialiased = IniReadBool(block, u"Antialiased", true);
        if (antialiased != Antialiased)
            Changed = true;
        Antialiased = antialiased;
        Filtering = uint8_t(IniReadEnum(block, u"Filtering", FilteringNames, ifDefault));
        SetImageName(block->ReadString(u"ImageName", u""));
        auto* object = dynamic_cast<TIniObject*>(block);
        SetMainImage(object && LowerCase(object->GetValue()) == MainImageType);
        const auto bias = float(IniReadFloat(block, u"MipLodBias", 0));
        // NaN differs from every number, itself included, so without the second test it would be
        // stored and count as a change at each reading.
        if (bias != MipLodBias && !std::isnan(bias)) {
            MipLodBias = bias;
            Changed = true;
        }
        const auto processing = uint8_t(IniReadEnum(block, u"Processing", ProcessingNames, ipNone));
        if (processing != Processing) {
            Processing = processing;
            Changed = true;
            RetirePicture();
        }

        TBorderParams border;
        border.EnableBorder = IniReadBool(block, u"EnableBorder", false);
        border.EnableCrop = IniReadBool(block, u"EnableCrop", false);
        border.EnableAspect = IniReadBool(block, u"EnableAspect", false);
        const double width = IniReadFloat(block, u"BorderWidth", border.BorderWidth);
        if (!std::isnan(width))
            border.BorderWidth = float(width);
        const uint32_t colour = IniReadColor4(block, u"BorderColor", 0xFFFFFFFFu);
        // Lowest byte first: 0x80402010 becomes 0x10, 0x20, 0x40, 0x80.
        border.BorderColor = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
        std::array<double, 6> crop{};
        const int32_t cropCount = IniReadFloatList(block, u"CropRect", crop);
        // A shorter list leaves the crop at its defaults. The -1 stored for a list of four or five
        // numbers is replaced in LoadImage, where the source's size is known.
        if (cropCount >= 4) {
            border.CropLeft = float(crop[0]);
            border.CropTop = float(crop[1]);
            border.CropRight = float(crop[2]);
            border.CropBottom = float(crop[3]);
            // Only four: the side margins are still to be turned into
            // width-based ones from the source's size.
            border.CropLeftW = cropCount >= 6 ? float(crop[4]) : -1;
            border.CropRightW = cropCount >= 6 ? float(crop[5]) : -1;
        }
        std::array<double, 4> aspect{};
        if (IniReadFloatList(block, u"AspectParams", aspect) >= 4) {
            border.Aspect = float(aspect[0]);
            border.Zoom = float(aspect[1]);
            border.PanX = float(aspect[2]);
            border.PanY = float(aspect[3]);
        }
        // LoadImage fills this name, not the block, so it is carried over to let the comparison
        // see only what the block changed.
        border.ImageName = Border.ImageName;
        SetBorderParams(border);

        TImageAnimationParams animation = DefaultAnimationParams;
        animation.Delays.clear();
        animation.Columns = IniReadInteger(block, u"AnimColumns", 1);
        animation.Rows = IniReadInteger(block, u"AnimRows", 1);
        animation.RepCount = std::max(IniReadInteger(block, u"AnimRepCount", 0), 0);
        const double offset = IniReadFloat(block, u"AnimOffset", 0);
        animation.Offset = std::isnan(offset) ? 0 : std::clamp(offset, -MaxObjectCoordinate, MaxObjectCoordinate);
        const int32_t count = IniReadInteger(block, u"AnimCount", 0);
        animation.Count = count != 0 ? count : 1;
        // The block brings its own animation; the reset that SetImageName may have set up above
        // would wipe it out at the next load.
        if (count != 0)
            OnPictureLoaded = nullptr;
        NormalizeAnimationGrid(animation);
        if (block->FindIdent(u"AnimInterval"))
            ParseFrameDelays(block->ReadString(u"AnimInterval", u""), animation);
        SetAnimation(animation);
    }
    TYalObject::ReadParams(block, reload);
}

// ---- loading --------------------------------------------------------------------------------------

void TYalImage::LoadImage()
{
    if (Picture)
        return;
    TYalSlideHost* host = GetHost();
    if (!host)
        return;
    // A grid of frames is loaded plain even when a border is set.
    const bool bordered = HasBorder() && !IsAnimation();
    if (bordered) {
        Border.ImageName = ProcessedImageName();
        Picture = host->LoadImage(MakeBorderImageName(Border));
    } else {
        Picture = host->LoadImage(ProcessedImageName());
    }
    FreeAndNil(OldPicture);
    // A new picture (perhaps where a freed one lay) needs its level anew.
    FMipPicture = nullptr;
    if (Picture) {
        SourceWidth = Picture->Width();
        SourceHeight = Picture->Height();
        // For a bordered picture the source size is that of the picture inside the border, which
        // the wrapper gives.
        if (bordered)
            if (TImageWrapper* source = FindImageWrapper(Picture); source && source->Picture) {
                SourceWidth = source->Picture->Width();
                SourceHeight = source->Picture->Height();
                if (SourceWidth > 0) {
                    // Turns a margin relative to the height into one relative to the width: for a
                    // source of 400 by 300, a CropLeft of 8 becomes 300 * 8 / 400 = 6.
                    if (Border.CropLeftW < 0)
                        Border.CropLeftW = float(SourceHeight) * Border.CropLeft / float(SourceWidth);
                    if (Border.CropRightW < 0)
                        Border.CropRightW = float(SourceHeight) * Border.CropRight / float(SourceWidth);
                }
            }
        Width = SourceWidth;
        Height = SourceHeight;
        if (OnPictureLoaded) {
            // Called through a copy because the handler clears OnPictureLoaded, which would
            // otherwise destroy the function while it runs.
            auto loaded = OnPictureLoaded;
            loaded(this);
        }
    }
    // Replaces the source size set above with that of the loaded picture or of one cell;
    // SourceWidth and SourceHeight keep the source's.
    SizeFromPicture();
    ShadowStale = true;
}

bool TYalImage::UpdateLayout(bool recursive)
{
    LoadImage();
    return TYalObject::UpdateLayout(recursive);
}

void TYalImage::ChooseMipLevel()
{
    // Without a usable needed size, NaN included, the level stays as it is.
    if (!(NeededPicture.X > 0 && NeededPicture.Y > 0))
        return;
    if (IsAnimation() || !Picture) {
        MipLevel = 0;
        return;
    }
    // The level changes only with the needed size or the picture.
    if (NeededPicture == FMipNeeded && Picture == FMipPicture)
        return;
    TYalSlideHost* host = GetHost();
    const double scale = host ? host->PictureScale : DefaultPictureScale;
    MipLevel = MipLevelForSize(Picture->Size(), TargetSide(scale * NeededPicture.X),
                               TargetSide(scale * NeededPicture.Y));
    FMipNeeded = NeededPicture;
    FMipPicture = Picture;
}

// ---- animation ------------------------------------------------------------------------------------

int32_t TYalImage::CurrentAnimationFrame()
{
    const TDynIntArray& delays = Animation.Delays;
    if (!IsAnimation() || delays.empty())
        return 0;
    // The larger of the frame count and the number of cells, multiplied in 64 bits so that a large
    // grid cannot overflow.
    const int64_t n = std::min<int64_t>(
        std::max<int64_t>(Animation.Count, int64_t(Animation.Columns) * Animation.Rows), INT32_MAX);
    double t = KeyPoints->Time() - GetAnchorTime(koSlideBegin) - Animation.Offset;
    if (!(t > 0))
        return 0;
    // The frames past the delay list all take its last delay, so a pass and
    // a walk through one cost the length of the list, not the frame count.
    const int64_t listed = std::min<int64_t>(int64_t(delays.size()), n);
    const double last = FrameDelay(delays, int32_t(delays.size() - 1));
    // Delays 40 and 60 on a grid of four cells: the two unlisted frames add 2 * 60, so a pass
    // lasts 120 + 40 + 60 = 220.
    double pass = double(n - listed) * last;
    for (int64_t i = 0; i < listed; ++i)
        pass += FrameDelay(delays, int32_t(i));
    // Whole passes are skipped at once: the frame of t is that of t less
    // any number of passes that leaves it above 0.
    if (t > pass) {
        // With a pass of 220, a time of 250 skips one pass and leaves 30. Rounding up and taking 1
        // off leaves 220 for a time of exactly 440, which is still the last frame. A RepCount of 2
        // holds the last frame once the time is past 440; 0 repeats without end.
        const double fullPasses = std::ceil(t / pass) - 1;
        if (Animation.RepCount > 0 && fullPasses >= Animation.RepCount)
            return int32_t(n - 1);
        t -= fullPasses * pass;
    }
    int64_t i = 0;
    double sum = FrameDelay(delays, 0);
    while (sum < t && i < listed - 1) {
        ++i;
        sum += FrameDelay(delays, int32_t(i));
    }
    // At time 170 the walk stops at frame 1 with a sum of 100; the remaining 70 is rounded up to
    // two delays of 60, giving frame 3.
    if (sum < t && i < n - 1)
        i = std::min<int64_t>(i + int64_t(std::ceil((t - sum) / last)), n - 1);
    return int32_t(i);
}

bool TYalImage::NeedsRedraw()
{
    return Changed || LayoutChanged || CurrentAnimationFrame() != AnimFrameDrawn || TYalObject::NeedsRedraw();
}

void TYalImage::ClearModified(bool recursive)
{
    // Recorded here as well as in DrawSelf, which returns early for a hidden object; otherwise
    // NeedsRedraw would go on reporting a frame that is not drawn.
    AnimFrameDrawn = CurrentAnimationFrame();
    TYalObject::ClearModified(recursive);
}

// ---- drawing --------------------------------------------------------------------------------------

void TYalImage::GetDrawParams(TImageDrawParams& params)
{
    params = DefaultImageDrawParams;
    params.Antialiased = Antialiased && !IsAnimation();
    params.Opacity = GetImageOpacity();
    params.Filtering = Filtering;
    params.MipMapped = PrepareFlag != 0;
    params.MipLevel = MipLevel;
    params.MipLodBias = MipLodBias;
    params.Columns = Animation.Columns;
    params.Rows = Animation.Rows;
}

TFloatPoint TYalImage::DrawOffset()
{
    return {-RectOrigin.X, -RectOrigin.Y};
}

float TYalImage::ShadowReference()
{
    return float(std::sqrt(double(Width) * Height));
}

double TYalImage::ShadowBlurScale()
{
    // Each level halves both sides and so quarters the area, hence the shift by twice the level:
    // 800 by 800 at level 1 gives 160000, whose root 400 makes a scale of 1.
    return std::sqrt(double(int64_t(Width) * Height >> (2 * MipLevel))) / 400;
}

void TYalImage::DrawSelf(TDeviceDrawer* drawer)
{
    if (!IsShown())
        return;
    LoadImage();
    if (Width < 1 || Height < 1 || !Picture)
        return;
    // A main picture of 2 by 2 is skipped, one of 2 by 3 is drawn.
    if (IsMainImage && Width <= MainPlaceholderWidth && Height < MainPlaceholderHeight)
        return;
    TFloatPoint offset = DrawOffset();
    TImageDrawParams params;
    GetDrawParams(params);
    // Drawn before the picture so that it lies beneath it.
    if (ShadowEnable) {
        PrepareShadow();
        DrawShadow(drawer, DropShadow, ObjectFrame.Origin, offset, ObjectFrame.XAxis, ObjectFrame.YAxis,
                   ShadowReference(), ShadowDistance, float(ShadowAngle), GetOpacity());
    }
    if (IsAnimation()) {
        const int32_t i = CurrentAnimationFrame();
        AnimFrameDrawn = i;
        // Frames run row by row: with 4 columns, frame 7 is row 1, column 3.
        const int32_t row = i / Animation.Columns;
        const int32_t column = i % Animation.Columns;
        TRect cell =
            GetAnimationFrameRect(Picture->Width(), Picture->Height(), Animation.Columns, Animation.Rows, column, row);
        // The drawer may move the cell, so this comes before the crop and the offset are taken
        // from it; both must use the same corner.
        drawer->AdjustFrameRect(cell, column, row);
        params.CropRect = cell;
        offset.X += float(cell.Left);
        offset.Y += float(cell.Top);
    }
    drawer->DrawImage(Picture, ObjectFrame.Origin, offset, ObjectFrame.XAxis, ObjectFrame.YAxis, params);
}

void TYalImage::PreloadImages(TDeviceDrawer* drawer)
{
    LoadImage();
    if (Width < 1 || Height < 1 || !Picture || !drawer->Ready)
        return;
    TImageDrawParams params;
    GetDrawParams(params);
    drawer->PreloadImage(Picture, params);
    // Comes before the textures are prepared, as it may replace DropShadow.
    PrepareShadow();
    PrepareShadowTextures(drawer, DropShadow);
    TYalObject::PreloadImages(drawer);
}

void TYalImage::ReleaseImages(TDeviceDrawer* drawer)
{
    if (Picture)
        drawer->ReleaseImage(Picture);
    ReleaseShadowTextures(drawer, DropShadow);
    TYalObject::ReleaseImages(drawer);
}

void TYalImage::PrepareShadow()
{
    TYalSlideHost* host = GetHost();
    if (!ShadowEnable || !Picture || Width <= 0 || Height <= 0 || !host || !host->ShadowGenerator)
        return;
    TShadowParams params = Shadow;
    // The shadow is made fully opaque and DrawSelf passes the opacity when drawing it, so a fade
    // needs no new shadow.
    params.AlphaStart = 255;
    params.AlphaEnd = 255;
    params.GradientKind = bgUniform;
    params.MipLevel = MipLevel;
    params.Animated = IsAnimation();
    // The size at the chosen level: 800 wide at level 2 gives 200.
    params.Width = Picture->Width() >> MipLevel;
    params.Height = Picture->Height() >> MipLevel;
    if (IsAnimation()) {
        params.Width = int32_t(std::lround(double(params.Width) / Animation.Columns));
        params.Height = int32_t(std::lround(double(params.Height) / Animation.Rows));
    }
    // ShadowStale is needed besides the comparison because a new picture of the same size can
    // leave the parameters equal.
    if (!DropShadow || !DropShadow->SameParams(params) || ShadowStale) {
        TShadow* made =
            host->ShadowGenerator->CreateImageShadow(params, Picture, host->GeneratorLoader(), ShadowBlurScale());
        FreeAndNil(DropShadow);
        DropShadow = made;
    }
    // The early return above does not get here, so a stale shadow stays marked until it can be
    // made.
    ShadowStale = false;
}
