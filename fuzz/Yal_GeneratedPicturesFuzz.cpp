// Fuzz target of the picture generators behind generated names: the input
// is a name (8-bit characters up to the first line feed, so that prefixes
// and ":" are easy to reach), and the rest is the "btn.ini" of the style a
// "Button: " name asks for. The name goes to the generator its prefix
// selects, as the picture provider does: "Button: ", "Shadow: ",
// "PresetedMask: ", "PictureWithBorder: "; any other name has no picture.
// A source picture named in a name is a 16 x 16 picture with an alpha
// channel, or missing when its name starts with "missing".
//
// What must hold: every name gives a picture or nil, never an exception
// other than EOutOfMemory for a picture no bitmap can hold, never a read or
// write outside a bitmap; a picture has the size its parameters give.
// Sizes that are legitimate but slow (more than MaxFuzzPixels) are not
// generated.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/Yal_ButtonProducer.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_MaskGenerator.h"
#include "YalLib2/Yal_PictureBorder.h"
#include "YalLib2/Yal_ShadowGenerator.h"

namespace {

constexpr int64_t MaxFuzzPixels = 1 << 22;
constexpr int32_t SourceSide = 16;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "Yal_GeneratedPicturesFuzz: %s\n", what);
    std::abort();
}

TImage* LoadSource(void*, const std::u16string& name)
{
    if (name.starts_with(u"missing"))
        return nullptr;
    TSysBitmap* b = CreateSysBitmap(SourceSide, SourceSide, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < SourceSide; ++y)
        for (int32_t x = 0; x < SourceSide; ++x)
            b->ScanLine32(y)[x] = {uint8_t(16 * x), uint8_t(16 * y), 0, uint8_t(x + y > 8 ? 255 : 0)};
    return WrapBitmapAsImage(b, true, name);
}

// The style's parts: any file of the template's size.
struct TStyle {
    TPoint Size;
    static TImage* Load(void* data, const std::u16string& path)
    {
        const TPoint size = static_cast<TStyle*>(data)->Size;
        if (path.ends_with(u"missing") || int64_t(size.X) * size.Y > MaxFuzzPixels || size.X < 1 || size.Y < 1)
            return nullptr;
        TSysBitmap* b = CreateSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
        b->FillRect({0, 0, size.X, size.Y}, 0x80FF8040);
        return WrapBitmapAsImage(b, true, path);
    }
};

bool Small(int64_t w, int64_t h)
{
    return w * h <= MaxFuzzPixels;
}

TImage* ProduceButton(const std::u16string& name, const uint8_t* ini, size_t size)
{
    TButtonNameParams params;
    if (!ParseButtonImageName(name, params))
        Fail("a button name was not read");
    TStyle style;
    auto host = MakeOwned<TButtonProducerHost>();
    host->Loader = {&TStyle::Load, &style};
    TButtonProducer* producer = host->GetProducer(params.Template);
    auto stream = MakeOwned<TMemoryStream>();
    if (size > 0)
        stream->Write(std::span(ini, size), int32_t(size), 0);
    stream->SetPosition(0);
    if (!producer->LoadTemplate(stream.get(), params.Template))
        return nullptr;
    style.Size = {producer->DefaultWidth, producer->Height};
    if (!Small(params.Width, producer->Height))
        return nullptr;
    TImage* button =
        producer->RenderButton(params.State, params.Width, params.Hue, params.Saturation, params.Lightness);
    if (button && button->Params().Name.starts_with(ButtonNamePrefix) &&
        button->Size() != TPoint{params.Width, producer->Height})
        Fail("a button has the wrong size");
    return button;
}

TImage* ProduceShadow(const std::u16string& name)
{
    TShadowParams params;
    if (!ParseShadowName(name, params))
        Fail("a shadow name was not read");
    auto generator = MakeOwned<TShadowGenerator>();
    TImage* shadow = generator->GenerateImage(params, {&LoadSource, nullptr});
    if (shadow) {
        const TShadowReduction reduced = ReduceShadowSize(params.Width, params.Height);
        if (shadow->Width() < reduced.Width || shadow->Height() < reduced.Height)
            Fail("a shadow is smaller than its picture");
    }
    return shadow;
}

TImage* ProduceMask(const std::u16string& name)
{
    TPresetMaskParams params;
    if (!ParseMaskName(name, params))
        Fail("a mask name was not read");
    if (!Small(params.Width, params.Height))
        return nullptr;
    auto generator = MakeOwned<TMaskGenerator>();
    TImage* mask = generator->Generate(params);
    if (mask && mask->Size() != TPoint{params.Width, params.Height})
        Fail("a mask has the wrong size");
    if (!mask && params.Width >= 1 && params.Height >= 1 && (params.Kind == mkRoundRect || params.Kind == mkEllipse))
        Fail("a mask of a drawable size gave no picture");
    return mask;
}

TImage* ProduceBorder(const std::u16string& name)
{
    TBorderParams params;
    if (!ParseBorderImageName(name, params))
        Fail("a border name was not read");
    TOwned<TImage> inner(LoadSource(nullptr, params.ImageName));
    if (!inner)
        return nullptr;
    const int32_t a = BorderPixels(params, inner->Height());
    if (a < 0)
        return nullptr;
    if (!Small(int64_t(SourceSide) + 2 * int64_t(a), int64_t(SourceSide) + 2 * int64_t(a)))
        return nullptr;
    const TRect kept = CalcBorderLayout(params, inner->Width(), inner->Height());
    if (kept.Left < 0 || kept.Top < 0 || kept.Right > SourceSide || kept.Bottom > SourceSide ||
        kept.Left >= kept.Right || kept.Top >= kept.Bottom)
        Fail("the kept part lies outside the picture");
    TImage* bordered = RenderPictureWithBorder(inner.get(), params);
    if (!bordered || bordered->Size() != TPoint{kept.Right - kept.Left + 2 * a, kept.Bottom - kept.Top + 2 * a})
        Fail("a bordered picture has the wrong size");
    return bordered;
}

TImage* Produce(const std::u16string& name, const uint8_t* rest, size_t restSize)
{
    if (name.starts_with(ButtonNamePrefix))
        return ProduceButton(name, rest, restSize);
    if (name.starts_with(ShadowNamePrefix))
        return ProduceShadow(name);
    if (name.starts_with(MaskNamePrefix))
        return ProduceMask(name);
    if (name.starts_with(BorderNamePrefix))
        return ProduceBorder(name);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t end = 0;
    while (end < size && data[end] != '\n')
        ++end;
    const std::u16string name(data, data + end);
    const size_t restStart = end < size ? end + 1 : size;
    try {
        TOwned<TImage> picture(Produce(name, data + restStart, size - restStart));
        if (picture)
            picture->Store()->GetLevelBitmap(0, nullptr, nullptr);
    } catch (const EOutOfMemory&) {
        // A picture larger than any bitmap: reported, not made.
    }
    return 0;
}
