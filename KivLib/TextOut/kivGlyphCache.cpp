/*
 * Stores glyph outlines by font key and glyph index, and lets laid-out lines refer to them by that
 * key and index instead of holding outlines themselves. BuildCachedVectorText fills the cache from
 * a vectorizer while it records the references; LoadCachedVectorText reads references back and
 * calls a loader that can supply the glyphs. For drawing, GetGlyphPath and GetGlyphInfo resolve a
 * reference through FindData under TextProducerLock. The references do not keep glyphs alive, so
 * once the cache is cleared a text cannot be drawn until its glyphs are in the cache again.
 */
#include "KivLib/TextOut/kivGlyphCache.h"

#include <cmath>
#include <limits>

#include "KivLib/SysLock.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

TFontCache* FontCache = nullptr;

namespace {

void StartGlyphCache()
{
    FontCache = New<TFontCache>();
}

void EndGlyphCache()
{
    FreeAndNil(FontCache);
}

TUnitRegistration Unit(TUnitOrder::kivGlyphCache, "kivGlyphCache", StartGlyphCache, EndGlyphCache);

// Reads a glyph or cached text stream, checking every count against the
// bytes that remain before anything is made of it. A stream of unknown
// size is read as it comes (nothing is reserved from its counts), so a
// count it cannot back ends in the stream's read error.
class TCountedReader {
public:
    explicit TCountedReader(TStream* stream) : FStream(stream)
    {
        const int64_t size = stream->GetSize();
        FRemaining = size < 0 ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(0, size - stream->GetPosition());
    }
    // Room for count items of bytesEach bytes; EStreamReadError otherwise.
    void Need(int64_t count, int64_t bytesEach) const
    {
        // Dividing avoids the overflow that count * bytesEach could reach. With 100 bytes left and
        // 30 per item, 100 / 30 gives 3, so a count of 4 is refused. Nothing is consumed here; the
        // reads do that through Take.
        if (count < 0 || count > FRemaining / bytesEach)
            throw EStreamReadError();
    }
    int32_t Integer() { return Take(4), FStream->ReadInteger(); }
    uint16_t Word() { return Take(2), FStream->ReadWord(); }
    float Single()
    {
        Take(4);
        const float value = FStream->ReadSingle();
        if (!std::isfinite(value))
            throw EGlyphStreamError(GlyphNotFiniteText);
        return value;
    }
    std::u16string Text(int32_t length)
    {
        Need(length, 2);
        std::u16string text;
        for (int32_t i = 0; i < length; ++i)
            text += char16_t(Word());
        return text;
    }

private:
    void Take(int64_t bytes)
    {
        if (FRemaining < bytes)
            throw EStreamReadError();
        FRemaining -= bytes;
    }
    TStream* FStream;
    int64_t FRemaining;
};

std::string KeyText(const std::u16string& key)
{
    return WideToUtf8(key);
}

}  // namespace

// ---- glyph caches --------------------------------------------------------------------

void TGlyphCache::Dispose()
{
    Clear();
    TCommonObject::Dispose();
}

void TGlyphCache::Clear()
{
    for (TGlyphData*& glyph : GlyphList)
        FreeAndNil(glyph);
    GlyphList.clear();
}

TGlyphData* TGlyphCache::FindGlyph(uint16_t glyph, int32_t& position)
{
    for (size_t i = 0; i < GlyphList.size(); ++i)
        if (GlyphList[i]->Info.ID.Glyph == glyph) {
            position = int32_t(i);
            return GlyphList[i];
        }
    position = -1;
    return nullptr;
}

TGlyphData* TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& position)
{
    KivAssert(info.ID.FontKey == FontKey, AssertionFailureText);
    TOwned<TGlyphData> data = MakeOwned<TGlyphData>();
    data->Info = info;
    data->Path = path;
    // Items can be longer than Count, as the two are set separately; the stored copy is cut to
    // Count, and a negative Count leaves no items.
    data->Path.Items.resize(size_t(std::max(path.Count, 0)));
    GlyphList.push_back(data.get());
    position = int32_t(GlyphList.size() - 1);
    return data.release();
}

void TGlyphCache::LoadFromStream(TStream* stream)
{
    Clear();
    TCountedReader r(stream);
    const int32_t count = r.Integer();
    const int32_t keyLength = r.Integer();
    FontKey = r.Text(keyLength);
    // The least a glyph takes: 2 bytes for the index, 5 * 4 for A to descent, 4 for the size and 4
    // for the point count make 30. The points have their own check below.
    r.Need(count, GlyphRecordBytes);
    for (int32_t i = 0; i < count; ++i) {
        TOwned<TGlyphData> data = MakeOwned<TGlyphData>();
        TGlyphInfo& info = data->Info;
        info.ID.FontKey = FontKey;
        info.ID.Glyph = r.Word();
        info.A = r.Integer();
        info.B = r.Integer();
        info.C = r.Integer();
        info.Ascent = r.Integer();
        info.Descent = r.Integer();
        info.ID.Size = r.Single();
        // Paths at other sizes are scaled by this size.
        if (info.ID.Size == 0)
            throw EGlyphStreamError(GlyphSizeZeroText);
        const int32_t points = r.Integer();
        r.Need(points, GlyphPointBytes32);
        TPath& path = data->Path;
        path.Items.resize(size_t(points));
        for (TPathItem& item : path.Items) {
            item.X = r.Single();
            item.Y = r.Single();
            item.Kind = r.Integer();
        }
        path.Count = points;
        GlyphList.push_back(data.release());
    }
}

// ---- the font cache --------------------------------------------------------------------

void TFontCache::Dispose()
{
    Clear();
    TCommonObject::Dispose();
}

// Frees the glyph caches, so pointers got earlier from FindGlyphCache or FindGlyph are dead
// afterwards. ExeGUID stays.
void TFontCache::Clear()
{
    for (TGlyphCache*& cache : Caches)
        FreeAndNil(cache);
    Caches.clear();
}

TGlyphCache* TFontCache::FindGlyphCache(const std::u16string& fontKey, int32_t& position)
{
    for (size_t i = 0; i < Caches.size(); ++i)
        if (Caches[i]->FontKey == fontKey) {
            position = int32_t(i);
            return Caches[i];
        }
    position = -1;
    return nullptr;
}

TGlyphCache* TFontCache::AddGlyphCache()
{
    TOwned<TGlyphCache> cache = MakeOwned<TGlyphCache>();
    Caches.push_back(cache.get());
    return cache.release();
}

// Does not look for the key first: call FindGlyphCache before it, under the same lock, or a second
// cache of that key would sit behind the first and not be found.
TGlyphCache* TFontCache::AddNamedGlyphCache(const std::u16string& fontKey, int32_t& position)
{
    position = int32_t(Caches.size());
    TGlyphCache* cache = AddGlyphCache();
    cache->FontKey = fontKey;
    return cache;
}

void TFontCache::SetExeGUID(const std::u16string& text)
{
    // Setting the same text again keeps the cached glyphs, so they need not be vectorised or
    // loaded anew.
    if (text == ExeGUID)
        return;
    ExeGUID = text;
    Clear();
}

// ---- glyph lines -------------------------------------------------------------------------

void TGlyphLine::Dispose()
{
    for (TGlyphPointer*& pointer : Pointers)
        FreeAndNil(pointer);
    Pointers.clear();
    TCommonObject::Dispose();
}

TGlyphPointer* TGlyphLine::AddPointer(const std::u16string& fontKey, uint16_t glyph, float size, int32_t x)
{
    TOwned<TGlyphPointer> pointer = MakeOwned<TGlyphPointer>();
    pointer->FontKey = fontKey;
    pointer->Glyph = glyph;
    pointer->Size = size;
    pointer->X = x;
    Pointers.push_back(pointer.get());
    return pointer.release();
}

// ---- cached vector text ------------------------------------------------------------------

TCachedVectorText::TCachedVectorText(int32_t lineCount)
{
    // A negative count becomes 0. Lines gets exactly LineCount entries, which SaveToStream relies
    // on: it writes LineCount, then a block for each entry of Lines.
    LineCount = std::max(lineCount, 0);
    Lines.reserve(size_t(LineCount));
    for (int32_t i = 0; i < LineCount; ++i)
        Lines.push_back(New<TGlyphLine>());
}

void TCachedVectorText::Dispose()
{
    for (TGlyphLine*& line : Lines)
        FreeAndNil(line);
    Lines.clear();
    TVectorText::Dispose();
}

TGlyphLine* TCachedVectorText::Line(int32_t line) const
{
    KivAssert(line >= 0 && size_t(line) < Lines.size(), AssertionFailureText);
    return Lines[size_t(line)];
}

TGlyphPointer* TCachedVectorText::Pointer(int32_t line, int32_t glyph) const
{
    const TGlyphLine* l = Line(line);
    KivAssert(glyph >= 0 && size_t(glyph) < l->Pointers.size(), AssertionFailureText);
    return l->Pointers[size_t(glyph)];
}

// The result points into the cache, so use it only while the lock is still held. The positions
// found are not needed; one variable takes both.
TGlyphData* TCachedVectorText::FindData(const TGlyphPointer* pointer) const
{
    KivAssert(FontCache != nullptr, AssertionFailureText);
    int32_t position = 0;
    TGlyphCache* cache = FontCache->FindGlyphCache(pointer->FontKey, position);
    KivAssert(cache != nullptr, "Font " + KeyText(pointer->FontKey) + " not found");
    TGlyphData* data = cache->FindGlyph(pointer->Glyph, position);
    KivAssert(data != nullptr,
              "Glyph " + KeyText(pointer->FontKey) + " " + std::to_string(pointer->Glyph) + " not found");
    return data;
}

int32_t TCachedVectorText::GetGlyphCount(int32_t line)
{
    return int32_t(Line(line)->Pointers.size());
}

void TCachedVectorText::GetGlyphPath(int32_t line, int32_t glyph, TPath& path)
{
    const TGlyphPointer* pointer = Pointer(line, glyph);
    // Held until the path is copied, since another thread could clear the cache between lookup and
    // copy. Pointer reads only this text's own lines, so it can run before.
    TScopedLock lock(TextProducerLock);
    const TGlyphData* data = FindData(pointer);
    // A glyph stored at 12 and referred to at 24 gives a factor of 2: point (3, 5) becomes (6,
    // 10). The stored size must not be 0, which LoadFromStream enforces for the glyphs it reads.
    const double factor = double(pointer->Size) / double(data->Info.ID.Size);
    const int32_t count = data->Path.Count;
    path.Items.resize(size_t(count));
    path.Count = count;
    for (int32_t i = 0; i < count; ++i) {
        const TPathItem& from = data->Path.Items[size_t(i)];
        path.Items[size_t(i)] = {float(from.X * factor), float(from.Y * factor), from.Kind};
    }
}

void TCachedVectorText::GetGlyphInfo(int32_t line, int32_t glyph, TGlyphMetrics& metrics)
{
    const TGlyphPointer* pointer = Pointer(line, glyph);
    TScopedLock lock(TextProducerLock);
    const TGlyphInfo& info = FindData(pointer)->Info;
    // X comes from the reference, because one stored glyph can stand at many places.
    metrics = {info.A, info.B, info.C, info.Advance, info.Ascent, info.Descent, info.Height, pointer->X};
}

// Writes references only; the outlines are not part of this stream. Field order and sizes must
// match LoadCachedVectorText: 4 bytes for the line count, 2 * 4 and 4 * 4 for the metrics make the
// 28 of the header.
void TCachedVectorText::SaveToStream(TStream* stream)
{
    stream->WriteInteger(LineCount);
    stream->WriteInteger(FontMetrics.Ascent);
    stream->WriteInteger(FontMetrics.Descent);
    stream->WriteSingle(FontMetrics.UnderlinePos);
    stream->WriteSingle(FontMetrics.UnderlineSize);
    stream->WriteSingle(FontMetrics.StrikeoutPos);
    stream->WriteSingle(FontMetrics.StrikeoutSize);
    for (const TGlyphLine* line : Lines) {
        stream->WriteInteger(int32_t(line->Pointers.size()));
        for (const TGlyphPointer* p : line->Pointers) {
            stream->WriteInteger(p->X);
            stream->WriteSingle(p->Size);
            stream->WriteWord(p->Glyph);
            stream->WriteInteger(int32_t(p->FontKey.size()));
            stream->WriteWideString(p->FontKey);
        }
    }
}

void LoadCachedVectorText(TCachedVectorText*& text, TStream* stream, TFontLoaderProc fontLoader, void* loaderData)
{
    text = nullptr;
    // Must come before the reader is made, which measures the remaining bytes from the current
    // position.
    stream->SetPosition(0);
    TCountedReader r(stream);
    const int32_t lineCount = r.Integer();
    r.Need(lineCount, CachedLineBytes);
    TVectorFontMetrics metrics;
    metrics.Ascent = r.Integer();
    metrics.Descent = r.Integer();
    metrics.UnderlinePos = r.Single();
    metrics.UnderlineSize = r.Single();
    metrics.StrikeoutPos = r.Single();
    metrics.StrikeoutSize = r.Single();
    // Checked again now that the metrics are consumed. In a 40-byte stream 36 bytes remain after
    // the line count, room for 9 lines; after the 24 bytes of metrics 12 remain, room for 3.
    r.Need(lineCount, CachedLineBytes);
    TOwned<TCachedVectorText> result(New<TCachedVectorText>(lineCount));
    result->FontMetrics = metrics;
    TScopedLock lock(TextProducerLock);
    for (TGlyphLine* line : result->Lines) {
        const int32_t count = r.Integer();
        r.Need(count, GlyphReferenceBytes);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t x = r.Integer();
            const float size = r.Single();
            const uint16_t glyph = r.Word();
            const int32_t keyLength = r.Integer();
            const std::u16string key = r.Text(keyLength);
            line->AddPointer(key, glyph, size, x);
            // Called for each reference, so the same key can come many times and the loader must
            // cope with that. Without a loader the glyphs must reach the cache some other way
            // before drawing.
            if (fontLoader)
                fontLoader(loaderData, key);
        }
    }
    text = result.release();
}

TCachedVectorText* BuildCachedVectorText(const TFontParams& params, TStringList* lines)
{
    TOwned<TVectorizer> vectorizer(CreateVectorizer());
    KivAssert(vectorizer != nullptr, AssertionFailureText);
    // A copy, so that the fallback face does not change the caller's params; the size and style
    // asked for are kept.
    TFontParams font = params;
    if (!vectorizer->IsTrueType(font))
        font.Name = DefaultFontParams.Name;
    const int32_t lineCount = lines ? lines->GetCount() : 0;
    TOwned<TCachedVectorText> text(New<TCachedVectorText>(lineCount));
    vectorizer->GetFontMetrics(font, text->FontMetrics);
    // Held for the whole loop: were it released between a failed find and the add, two threads
    // could add the same key or glyph twice.
    TScopedLock lock(TextProducerLock);
    KivAssert(FontCache != nullptr, AssertionFailureText);
    TPath path;
    for (int32_t i = 0; i < lineCount; ++i) {
        TOwned<TTextElementEx> element(vectorizer->CreateElement(font, lines->GetString(i)));
        TGlyphLine* line = text->Lines[size_t(i)];
        const int32_t count = element->GetGlyphCount();
        for (int32_t k = 0; k < count; ++k) {
            TGlyphInfo info;
            element->GetGlyphInfo(k, info);
            int32_t position = 0;
            TGlyphCache* cache = FontCache->FindGlyphCache(info.ID.FontKey, position);
            if (!cache)
                cache = FontCache->AddNamedGlyphCache(info.ID.FontKey, position);
            // Looked up by index alone, not size: glyph 36 stored at 12 points is found when
            // wanted at 24, so its outline is not made again. The reference below keeps the 24 for
            // GetGlyphPath to scale by.
            if (!cache->FindGlyph(info.ID.Glyph, position)) {
                vectorizer->GetGlyphPath(info, path);
                cache->AddGlyph(info, path, position);
            }
            line->AddPointer(info.ID.FontKey, info.ID.Glyph, info.ID.Size, info.X);
        }
    }
    return text.release();
}
