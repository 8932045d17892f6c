// Both glyph-stream readers: the first byte picks the glyph stream of a font
// (even) or the cached vector text stream of a text picture (odd); the rest
// is the stream. A stream either loads or raises a stream read error; what
// loads holds no more than its bytes can back, and it renders (when its
// picture is of a sane size) into a picture or fails a check; any other
// exception is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/kivStream.h"

namespace {

// The largest picture the target renders.
constexpr float MaxSide = 1024;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void RenderIfSmall(TCachedVectorText* text)
{
    for (int32_t i = 0; i < text->LineCount; ++i)
        if (text->GetGlyphCount(i) > 256)
            return;
    TVectorTextLayout l;
    LayoutVectorText(text, 0, 1, l);
    const double a = text->FontMetrics.Ascent, d = text->FontMetrics.Descent;
    const double w = double(l.LeftOverhang) + l.Size.X + l.RightOverhang;
    const double h = double(l.MaxAscent) - a + l.Size.Y + l.MaxDescent - d;
    if (!(w >= 0 && w < MaxSide && h >= 0 && h < MaxSide && l.Size.X >= 0 && l.Size.Y >= 0))
        return;
    auto producer = MakeOwned<TTextProducer>();
    producer->SetText(text, false);
    TOwned<TImage> image(producer->RenderEx(0xFF000000, 0xFFFFFFFF, u"", {0, 0}, true, true, 1));
    Check(image != nullptr);
}

// Every glyph a reference names gets a small square in its font's cache,
// so that the text can be drawn.
void EnsureGlyphs(TCachedVectorText* text)
{
    for (const TGlyphLine* line : text->Lines)
        for (const TGlyphPointer* p : line->Pointers) {
            int32_t position = 0;
            TGlyphCache* cache = FontCache->FindGlyphCache(p->FontKey, position);
            if (!cache)
                cache = FontCache->AddNamedGlyphCache(p->FontKey, position);
            if (cache->FindGlyph(p->Glyph, position))
                continue;
            TGlyphInfo info;
            info.ID = {p->FontKey, p->Glyph, 10};
            info.A = 1;
            info.B = 8;
            info.C = 1;
            TPath path;
            AddPathItem(path, 1, -8, pkMoveTo);
            AddPathItem(path, 9, -8, pkLineTo);
            AddPathItem(path, 9, 0, pkLineTo);
            cache->AddGlyph(info, path, position);
        }
}

}  // namespace

int ReadAndRender(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        return ReadAndRender(data, size);
    } catch (const EAbort&) {
        // A failed check: a clean refusal (a picture with no room, say).
        FontCache->Clear();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raised: %s\n", e.what());
        std::abort();
    }
}

int ReadAndRender(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool textStream = data[0] & 1;
    auto stream = MakeOwned<TMemoryStream>();
    if (size > 1)
        stream->WriteBuf(std::span<const uint8_t>(data + 1, size - 1), int32_t(size - 1));
    stream->SetPosition(0);
    const int64_t bytes = int64_t(size) - 1;
    FontCache->Clear();
    if (!textStream) {
        TGlyphCache* cache = FontCache->AddGlyphCache();
        try {
            cache->LoadFromStream(stream.get());
        } catch (const EStreamReadError&) {
            return 0;
        }
        int64_t held = GlyphStreamHeaderBytes + 2 * int64_t(cache->FontKey.size());
        for (const TGlyphData* g : cache->GlyphList) {
            Check(g->Info.ID.Size != 0);
            held += GlyphRecordBytes + GlyphPointBytes32 * g->Path.Count;
        }
        Check(held <= bytes);
        // One line of the first glyphs at 10 points.
        TOwned<TCachedVectorText> text(New<TCachedVectorText>(1));
        text->FontMetrics = {8, 2, -1, 1, 3, 1};
        for (size_t k = 0; k < cache->GlyphList.size() && k < 64; ++k)
            text->Lines[0]->AddPointer(cache->FontKey, cache->GlyphList[k]->Info.ID.Glyph, 10, int32_t(k) * 10);
        RenderIfSmall(text.get());
    } else {
        TCachedVectorText* loaded = nullptr;
        try {
            LoadCachedVectorText(loaded, stream.get(), nullptr, nullptr);
        } catch (const EStreamReadError&) {
            Check(loaded == nullptr);
            return 0;
        }
        TOwned<TCachedVectorText> text(loaded);
        int64_t held = CachedTextHeaderBytes;
        for (const TGlyphLine* line : text->Lines) {
            held += CachedLineBytes;
            for (const TGlyphPointer* p : line->Pointers)
                held += GlyphReferenceBytes + 2 * int64_t(p->FontKey.size());
        }
        Check(held <= bytes);
        EnsureGlyphs(text.get());
        RenderIfSmall(text.get());
    }
    FontCache->Clear();
    return 0;
}
