// Font fallback: which face draws which part of a text.
//
// TFontItem is one face with its glyph coverage per style; TFontReplacer
// keeps one item per face (keyed by the folded face name, so "ARIAL" and
// "arial" are one face), the fixed fallback chain of 14 faces, and cuts a
// text into runs: the requested face wherever it has the glyphs, else the
// first face further down the chain with the same pitch (proportional or
// fixed) that has them, its size fitted so that its ascent matches the
// requested font's. A base character and the marks after it (a cluster) are
// never split between faces. Characters no face has form runs reported as
// not found, with the requested parameters.
//
// A run the handler refuses (handled stays false: the text element refuses
// faces that are not TrueType while outlines are made) goes down the chain
// like a run the face cannot show, so every call ends.
//
// Threads and locks: FontReplacer is shared by every thread that lays out
// text. Process, GetOrAddItem, FindItem and SetRunCallback hold its lock for
// their whole duration, so one text is laid out at a time, the items (their
// coverage sets and size-fit caches) are only touched under it, and the run
// handler is called under it, on the caller's thread. The lock is re-entrant.
//
// Ownership: the replacer owns its items; the chain refers to them. Items
// live until the replacer goes (the end of the program for FontReplacer).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/SysLock.h"
#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/TextOut/winTextAPI.h"
#include "KivLib/kivBitUtils.h"
#include "KivLib/kivHashLists.h"
#include "KivLib/kivLists.h"
#include "KivLib/zuTypes.h"

// The fallback chain, in the order it is searched.
constexpr std::array<const char16_t*, 14> FallbackFaces = {
    u"Kartika", u"Vrinda",  u"Mv Boli", u"Gautami", u"Tunga",  u"Shruti",               u"Raavi",
    u"Sylfaen", u"Estrangelo Edessa", u"Arial",   u"Latha",  u"Mangal", u"Microsoft Sans Serif", u"Ms Gothic",
};
// The size the chain's faces are registered with.
constexpr float FallbackFaceSize = 10;

// The default character and glyph of an item whose measuring failed.
constexpr uint16_t FallbackDefaultChar = u'?';
constexpr uint16_t FallbackDefaultGlyph = 3;

// The glyph a TrueType face shows for a character it lacks (".notdef"); the
// system may give it instead of the face's default character's glyph.
constexpr uint16_t MissingGlyphIndex = 0;

// The style index of style bits: 0 regular, 1 bold, 2 italic, 3 bold italic.
int32_t StyleIndex(uint8_t style);
// "No Style", "Bold", "Italic", "Bold & Italic".
const char* StyleIndexName(int32_t index);

// 1 plus the number of marks directly after position pos (1-based), not past
// position last; 0 when last < pos.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t last);

// The run handler: text, position of the run's first character (1-based),
// handled (the handler sets it), found, the parameters to draw the run with,
// and the run's length.
using TRunProc = void (*)(void* data, const std::u16string& text, int32_t position, bool& handled, bool found,
                          const TFontParams& params, int32_t count);
struct TRunEvent {
    TRunProc Code = nullptr;
    void* Data = nullptr;
};

class TFontItem : public TCommonObject {
public:
    explicit TFontItem(const TFontParams& params) : FontParams(params) {}
    void Dispose() override;

    // Fills the four coverage sets (regular, italic, bold, bold italic) with
    // the coverage procedure; an exception leaves the item uninitialised.
    void Init(TFontCoverageProc coverage);
    // How many leading characters of text[pos .. pos + count - 1] the face
    // shows in the style: from the coverage set, and glyph by glyph through
    // the system where the set says no (a character whose glyph is the
    // default character's or the missing glyph is not shown).
    // dc: a device context to measure with, the screen's when nil.
    int32_t CountSupported(int32_t styleIndex, const std::u16string& text, int32_t count, int32_t pos,
                           TDCHandle dc = nullptr);
    // The point size at which the face's ascent best fits the requested
    // metrics (the largest pixel height whose ascent does not exceed them);
    // the last answer is cached.
    double FitSize(const TFontMetrics& requested, const TFontParams& params, int32_t dpi);

    int32_t Pitch = 0;
    std::array<TBitSet*, 4> Glyphs{};
    TFontParams FontParams;
    uint16_t DefaultChar = 0;
    uint16_t DefaultGlyph = 0;
    uint8_t FitStyle = 0;
    TFontMetrics FitMetrics;
    double FittedSize = 0;
    bool FitValid = false;
    bool Initialized = false;
    TFontCoverageProc CoverageProc = GetFontCoverage;

private:
    // The leading characters the system shows with a glyph of the face; -1
    // when it gives no answer.
    int32_t CountShown(int32_t styleIndex, const std::u16string& text, int32_t count, int32_t pos, TDCHandle dc);

    // The face's font per style index, made on first use by CountSupported
    // and kept for the item's life.
    std::array<TFontHandle, 4> FFonts{};
    // What the system answered for single characters the coverage set does
    // not have, per style index: 0 not asked yet, 1 shown, 2 not shown.
    std::array<std::vector<uint8_t>, 4> FAsked;
};

class TFontReplacer : public TCommonObject {
public:
    TFontReplacer();
    void Dispose() override;

    // Cuts text[start .. start + count - 1] into runs and reports each to the
    // handler; nothing for an empty text or a count of 0.
    void Process(const std::u16string& text, int32_t start, TRunProc handler, void* data, const TFontParams& params,
                 int32_t count);
    // The face's item, made (and, with inChain, appended to the chain) when
    // it is new; nil when the system cannot measure the face.
    TFontItem* GetOrAddItem(const TFontParams& params, bool inChain);
    // The face's item; nil when it is not known yet.
    TFontItem* FindItem(const TFontParams& params);
    void SetRunCallback(TRunEvent handler);
    // Registers the fallback chain (the start-up of the unit does it for
    // FontReplacer).
    void RegisterFallbackChain();

    TList* Fallbacks() const { return FFallbacks; }
    TSafeCriticalSection* GetLock() const { return FLock; }
    int32_t ScreenDPI = 96;
    TFontCoverageProc CoverageProc = GetFontCoverage;

private:
    TFontItem* CreateItem(const TFontParams& params, bool inChain);
    void InitItem(TFontItem* item);
    void ReplaceRange(const std::u16string& text, int32_t pos, const TFontParams& params, TFontItem* item,
                      int32_t last, int32_t depth);
    void ApplyRun(const std::u16string& text, int32_t pos, bool& handled, const TFontParams& params,
                  TFontItem* item, int32_t count);
    const TFontMetrics& RequestedMetrics(const TFontParams& params);
    void ReportMissing(const std::u16string& text, int32_t pos, const TFontParams& params, int32_t count);
    int32_t NextFallback(int32_t index, const TFontItem* item) const;
    void ProcessRuns(const std::u16string& text, int32_t start, const TFontParams& params, TFontItem* item,
                     int32_t count, const std::vector<uint32_t>& order);

    THashList* FItems = nullptr;
    TList* FFallbacks = nullptr;
    TSafeCriticalSection* FLock = nullptr;
    TRunEvent FOnRun;
    // The state of the Process call in progress (under the lock): its
    // device context and the requested font's metrics, read once.
    TDCHandle FProcessDC = nullptr;
    bool FRequestedValid = false;
    TFontMetrics FRequested;
};

// The replacer of the whole program, made and filled with the fallback chain
// when the unit starts.
extern TFontReplacer* FontReplacer;
