// Fuzz target of the button generator: any bytes are a style's "btn.ini".
// The part pictures a template names exist when their file name starts with
// "p" (of the template's size, so the parts are composed) or "w" (one pixel
// larger: the wrong size); any other name is missing.
//
// What must hold: a template that loads renders every state at several
// widths without reading or writing outside a bitmap; the answer is a
// button of width x the template's height, the error picture, or nil for a
// width no bitmap can have; a template that does not load gives nil.
// Anything else aborts (or is a sanitizer report).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/kivStream.h"
#include "YalLib2/Yal_ButtonProducer.h"

namespace {

// Larger part pictures are not made (they are legitimate, only slow).
constexpr int32_t MaxPartSide = 512;
constexpr int32_t MaxButtonWidth = 2048;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "Yal_ButtonProducerFuzz: %s\n", what);
    std::abort();
}

struct TStyleFiles {
    TPoint Size;
    static TImage* Load(void* data, const std::u16string& path)
    {
        const TPoint size = static_cast<TStyleFiles*>(data)->Size;
        const size_t slash = path.rfind(u'\\');
        const char16_t first = slash + 1 < path.size() ? path[slash + 1] : u'\0';
        if ((first != u'p' && first != u'w') || size.X < 1 || size.Y < 1 || size.X > MaxPartSide ||
            size.Y > MaxPartSide)
            return nullptr;
        const int32_t grow = first == u'w' ? 1 : 0;
        TSysBitmap* b = CreateSysBitmap(size.X + grow, size.Y, PixelFormatA8R8G8B8);
        for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x)
                b->ScanLine32(y)[x] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
        return WrapBitmapAsImage(b, true, path);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto stream = MakeOwned<TMemoryStream>();
    if (size > 0)
        stream->Write(std::span(data, size), int32_t(size), 0);
    stream->SetPosition(0);

    TStyleFiles files;
    auto host = MakeOwned<TButtonProducerHost>();
    host->Loader = {&TStyleFiles::Load, &files};
    TButtonProducer* producer = host->GetProducer(u"Style");
    if (!producer->LoadTemplate(stream.get(), u"Style")) {
        if (producer->RenderButton(0, 10, 0, 0, 0))
            Fail("an unloaded producer made a picture");
        return 0;
    }
    files.Size = {producer->DefaultWidth, producer->Height};
    const int32_t wide = int32_t(std::clamp<int64_t>(int64_t(producer->DefaultWidth) * 3 / 2 + 7, 1, MaxButtonWidth));
    for (int32_t state = -1; state <= ButtonStateCount; ++state)
        for (int32_t width : {1, 3, std::clamp(producer->DefaultWidth, 1, MaxButtonWidth), wide}) {
            TOwned<TImage> button(producer->RenderButton(state, width, state * 40, 10, -10));
            if (!button) {
                if (producer->Height >= 1 && producer->Height <= MaxPartSide)
                    Fail("a button of a drawable size gave no picture");
                continue;
            }
            const bool isButton = button->Params().Name.starts_with(ButtonNamePrefix);
            if (isButton && (button->Size() != TPoint{width, producer->Height} ||
                             button->Params().Name !=
                                 MakeButtonImageName(u"Style", uint8_t(state), width, state * 40, 10, -10)))
                Fail("a button has the wrong size or name");
        }
    return 0;
}
