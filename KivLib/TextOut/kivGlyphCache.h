// The glyph cache and cached vector text: a show can carry its texts
// already vectorised, so that it looks the same on a computer that lacks
// its fonts. Per font key (face, ":", style words) a glyph stream named
// GlyphStreamPrefix + key holds the outlines of the glyphs used; per text
// picture a stream named by its "VectTxt2: " name holds the laid-out lines
// as references into those glyphs.
//
// FontCache is the one in-memory cache of the program: one TGlyphCache per
// font key, each glyph stored once at the size it was first made at (later
// uses at other sizes scale its path). It grows for the whole run and is
// emptied when another show (another ExeGUID) is opened.
//
// Threads: FontCache is guarded by TextProducerLock (kivTextProducer2). The
// routines of this unit that read or change FontCache take it themselves
// (BuildCachedVectorText, LoadCachedVectorText, the TCachedVectorText
// operations); a caller that works on FontCache directly holds it.
//
// Streams are little-endian. Readers check every count and size against the
// bytes that remain before they allocate anything: a stream too short for
// what it declares raises EStreamReadError, a glyph stored at size 0 (or a
// size or point that is not a finite number) EGlyphStreamError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/TextOut/kivTextElement.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/VectorGraphics/kivRasterizerTypes.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuTypes.h"

KIV_DECLARE_EXCEPTION(EGlyphStreamError, EStreamReadError);

constexpr std::u16string_view GlyphStreamPrefix = u"VectTextCache: ";
constexpr const char* GlyphSizeZeroText = "Glyph stream: a glyph stored at size 0";
constexpr const char* GlyphNotFiniteText = "Glyph stream: a size or point that is not a number";

// Bytes of the fixed parts of the two streams.
constexpr int64_t GlyphStreamHeaderBytes = 8;       // N, L
constexpr int64_t GlyphRecordBytes = 30;            // glyph, A, B, C, ascent, descent, size, P
constexpr int64_t GlyphPointBytes32 = 12;           // X, Y, kind
constexpr int64_t CachedTextHeaderBytes = 28;       // line count, ascent, descent, four metrics
constexpr int64_t CachedLineBytes = 4;              // G
constexpr int64_t GlyphReferenceBytes = 14;         // X, size, glyph, K

class TGlyphData : public TCommonObject {
public:
    TGlyphInfo Info;
    TPath Path;  // at Info.ID.Size
};

class TGlyphCache : public TCommonObject {
public:
    void Dispose() override;
    // Frees the glyphs; the key stays.
    void Clear();
    // The first glyph of that index, or nil and -1.
    TGlyphData* FindGlyph(uint16_t glyph, int32_t& position);
    // Copies of info and path appended; fails the check "Assertion failure"
    // when the info's font key is not this cache's.
    TGlyphData* AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t& position);
    // Clear, then the glyph stream from the stream's position (the key
    // included). See the unit's header for what it raises.
    void LoadFromStream(TStream* stream);

    std::vector<TGlyphData*> GlyphList;  // owned
    std::u16string FontKey;
};

class TFontCache : public TCommonObject {
public:
    void Dispose() override;
    void Clear();
    // The first cache of exactly that key, or nil and -1.
    TGlyphCache* FindGlyphCache(const std::u16string& fontKey, int32_t& position);
    // A new empty cache appended (its key comes with loading).
    TGlyphCache* AddGlyphCache();
    TGlyphCache* AddNamedGlyphCache(const std::u16string& fontKey, int32_t& position);
    // A new text: stored, and every cache freed.
    void SetExeGUID(const std::u16string& text);

    std::vector<TGlyphCache*> Caches;  // owned, at most one per key
    std::u16string ExeGUID;
};

// Made when the unit starts, freed when it ends.
extern TFontCache* FontCache;

class TGlyphPointer : public TCommonObject {
public:
    uint16_t Glyph = 0;
    std::u16string FontKey;
    int32_t X = 0;    // pen position from the line start, pixels at Size
    float Size = 0;   // points
};

class TGlyphLine : public TCommonObject {
public:
    void Dispose() override;
    TGlyphPointer* AddPointer(const std::u16string& fontKey, uint16_t glyph, float size, int32_t x);

    std::vector<TGlyphPointer*> Pointers;  // owned, display order
};

// A vector text drawn from FontCache. Glyphs are looked up by font key and
// index: a key no cache holds fails the check "Font <key> not found", a
// glyph the cache lacks "Glyph <key> <index> not found".
class TCachedVectorText : public TVectorText {
public:
    explicit TCachedVectorText(int32_t lineCount);
    void Dispose() override;
    int32_t GetGlyphCount(int32_t line) override;
    // The stored path scaled by the pointer's size over the stored size.
    void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) override;
    // The stored widths, ascent, descent and height (not scaled), the
    // pointer's X.
    void GetGlyphInfo(int32_t line, int32_t glyph, TGlyphMetrics& metrics) override;
    // The cached vector text stream.
    void SaveToStream(TStream* stream);

    std::vector<TGlyphLine*> Lines;  // owned, LineCount of them

private:
    TGlyphLine* Line(int32_t line) const;
    TGlyphPointer* Pointer(int32_t line, int32_t glyph) const;
    // Under TextProducerLock.
    TGlyphData* FindData(const TGlyphPointer* pointer) const;
};

// Called for every glyph reference read, so that the caller can make sure
// the glyphs of that font are in FontCache.
using TFontLoaderProc = void (*)(void* data, const std::u16string& fontKey);

// Seeks the stream to 0 and reads a cached vector text stream; text is nil
// until the whole stream has been read. The loader is called under
// TextProducerLock.
void LoadCachedVectorText(TCachedVectorText*& text, TStream* stream, TFontLoaderProc fontLoader,
                          void* loaderData);

// The lines vectorised into FontCache (in DefaultFontParams' face when the
// params name no TrueType face). Fails the check "Assertion failure" when no
// vectorizer is installed.
TCachedVectorText* BuildCachedVectorText(const TFontParams& params, TStringList* lines);
