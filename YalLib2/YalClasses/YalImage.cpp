#include "YalLib2/YalClasses/YalImage.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/YalSlideHost.h"

namespace {

const std::u16string_view FilteringNames[] = {u"Nearest", u"Bilinear", u"Default"};
const std::u16string_view ProcessingNames[] = {u"None", u"Grayscale", u"Sepia"};

constexpr const char16_t* MainImageType = u"mainimage";
// A main picture this small is the placeholder of an empty one.
constexpr int32_t MainPlaceholderWidth = 2;
constexpr int32_t MainPlaceholderHeight = 3;
// The grid of a sheet and its frame count, bounded so that no show can ask
// for more cells than a picture could hold or a delay list of gigabytes.
constexpr int32_t MaxAnimationCells = 4096;
constexpr int32_t MaxAnimationFrames = 65536;
constexpr int32_t DefaultFrameDelay = 100;

// The delay list of an "AnimInterval" value: count entries; the last item
// given fills the rest; an empty value or an item that is not an integer
// gives DefaultFrameDelay for every frame.
std::vector<int32_t> ReadFrameDelays(std::u16string_view text, int32_t count)
{
    std::vector<int32_t> delays(size_t(count), DefaultFrameDelay);
    if (text.empty())
        return delays;
    std::vector<int32_t> items;
    size_t at = 0;
    while (at <= text.size() && items.size() < size_t(count)) {
        size_t end = text.find(u',', at);
        if (end == std::u16string_view::npos)
            end = text.size();
        std::u16string_view item = text.substr(at, end - at);
        while (!item.empty() && (item.front() == u' ' || item.front() == u'\t'))
            item.remove_prefix(1);
        int32_t value = 0;
        if (!TryStrToIntegerW(item, value))
            return delays;
        items.push_back(value);
        at = end + 1;
    }
    for (size_t i = 0; i < delays.size(); ++i)
        delays[i] = items[std::min(i, items.size() - 1)];
    return delays;
}

// One frame's cell of a sheet of the given size.
TRect AnimationCell(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column, int32_t row)
{
    const int32_t w = width / columns;
    const int32_t h = height / rows;
    return {column * w, row * h, (column + 1) * w, (row + 1) * h};
}

// The side a picture needs on screen, in whole pixels, at least 1.
int32_t TargetSide(double side)
{
    if (!(side >= 1))
        return 1;
    return int32_t(std::min(std::round(side), double(INT32_MAX)));
}

TYalSlide* SlideRoot(TYalObject* object)
{
    while (object->Parent)
        object = object->Parent;
    return dynamic_cast<TYalSlide*>(object);
}

}  // namespace

int32_t FrameDelay(const std::vector<int32_t>& delays, int32_t index)
{
    if (delays.empty())
        return 1;
    const int32_t delay = delays[std::min(size_t(index), delays.size() - 1)];
    return std::max(delay, 1);
}

void TYalImage::Dispose()
{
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
    Animation = TYalImageAnimation{};
    MipLodBias = 0;
}

// ---- setters --------------------------------------------------------------------------------------

void TYalImage::RetirePicture()
{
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
    OnPictureLoaded = [](TYalImage* image) { image->TakeAnimationFromPicture(); };
    Changed = true;
}

void TYalImage::SetAnimation(const TYalImageAnimation& animation)
{
    if (animation == Animation)
        return;
    Animation = animation;
    SizeFromPicture();
    Changed = true;
}

void TYalImage::SetMainImage(bool main)
{
    if (main && !IsMainImage && ClearMainObjectMarks)
        if (TYalSlide* slide = SlideRoot(this))
            ClearMainObjectMarks(slide);
    if (main != IsMainImage)
        Changed = true;
    IsMainImage = main;
}

void TYalImage::TakeAnimationFromPicture()
{
    SetAnimation(TYalImageAnimation{});
    OnPictureLoaded = nullptr;
}

void TYalImage::SizeFromPicture()
{
    if (!Picture)
        return;
    Width = Picture->Width();
    Height = Picture->Height();
    if (IsAnimation()) {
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

        TYalImageAnimation animation;
        animation.Columns = std::clamp(IniReadInteger(block, u"AnimColumns", 1), 1, MaxAnimationCells);
        animation.Rows = std::clamp(IniReadInteger(block, u"AnimRows", 1), 1, MaxAnimationCells);
        animation.RepCount = std::max(IniReadInteger(block, u"AnimRepCount", 0), 0);
        const double offset = IniReadFloat(block, u"AnimOffset", 0);
        animation.Offset = std::isnan(offset) ? 0 : std::clamp(offset, -MaxObjectCoordinate, MaxObjectCoordinate);
        const int32_t count = IniReadInteger(block, u"AnimCount", 0);
        if (count != 0) {
            animation.Count = std::clamp(count, 1, MaxAnimationFrames);
            OnPictureLoaded = nullptr;
        } else {
            animation.Count = 1;
        }
        if (block->FindIdent(u"AnimInterval"))
            animation.Delays = ReadFrameDelays(block->ReadString(u"AnimInterval", u""), animation.Count);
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
    Picture = host->LoadImage(ProcessedImageName());
    FreeAndNil(OldPicture);
    // A new picture (perhaps where a freed one lay) needs its level anew.
    FMipPicture = nullptr;
    if (Picture) {
        SourceWidth = Picture->Width();
        SourceHeight = Picture->Height();
        Width = SourceWidth;
        Height = SourceHeight;
        if (OnPictureLoaded) {
            auto loaded = OnPictureLoaded;
            loaded(this);
        }
    }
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
    if (!IsAnimation() || Animation.Delays.empty())
        return 0;
    const int64_t n = std::max<int64_t>(Animation.Count, int64_t(Animation.Columns) * Animation.Rows);
    double t = KeyPoints->Time() - GetAnchorTime(koSlideBegin) - Animation.Offset;
    if (!(t > 0))
        return 0;
    // Whole passes are skipped at once: the frame of t is that of t less
    // any number of passes that leaves it above 0.
    double pass = 0;
    for (int64_t i = 0; i < n; ++i)
        pass += FrameDelay(Animation.Delays, int32_t(i));
    if (t > pass) {
        const double fullPasses = std::ceil(t / pass) - 1;
        if (Animation.RepCount > 0 && fullPasses >= Animation.RepCount)
            return int32_t(n - 1);
        t -= fullPasses * pass;
    }
    int64_t i = 0;
    double sum = FrameDelay(Animation.Delays, 0);
    while (sum < t && i < n - 1) {
        ++i;
        sum += FrameDelay(Animation.Delays, int32_t(i));
    }
    return int32_t(i);
}

bool TYalImage::NeedsRedraw()
{
    return Changed || LayoutChanged || CurrentAnimationFrame() != AnimFrameDrawn || TYalObject::NeedsRedraw();
}

void TYalImage::ClearModified(bool recursive)
{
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

void TYalImage::DrawSelf(TDeviceDrawer* drawer)
{
    if (!IsShown())
        return;
    LoadImage();
    if (Width < 1 || Height < 1 || !Picture)
        return;
    if (IsMainImage && Width <= MainPlaceholderWidth && Height < MainPlaceholderHeight)
        return;
    TFloatPoint offset{-RectOrigin.X, -RectOrigin.Y};
    TImageDrawParams params;
    GetDrawParams(params);
    if (IsAnimation()) {
        const int32_t i = CurrentAnimationFrame();
        AnimFrameDrawn = i;
        const int32_t row = i / Animation.Columns;
        const int32_t column = i % Animation.Columns;
        TRect cell =
            AnimationCell(Picture->Width(), Picture->Height(), Animation.Columns, Animation.Rows, column, row);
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
    TYalObject::PreloadImages(drawer);
}

void TYalImage::ReleaseImages(TDeviceDrawer* drawer)
{
    if (Picture)
        drawer->ReleaseImage(Picture);
    TYalObject::ReleaseImages(drawer);
}
