// A fake font system for the host tests of the text units: faces with a
// pitch, a TrueType flag, the code points they map and an ascent ratio; a
// shaping that gives every mapped character a glyph of its own (marks share
// their base's glyph when the face has them, a few characters expand into two glyphs), reverses
// Hebrew in display order and the whole text after a right-to-left override
// mark; glyph outlines from buffers a test registers.
//
// TFakeFontSystem installs itself as the font gate while it lives (one at a
// time) and counts what the text units asked of it.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivFontGate.h"
#include "KivLib/TextOut/kivUnicodeCharInfo.h"
#include "KivLib/TextOut/kivWideStringUtils.h"

namespace fakefont {

struct TFakeFace {
    std::u16string Name;
    int Pitch = 1;  // 1 proportional, 0 fixed
    bool TrueType = true;
    std::vector<TUnicodeRange> Ranges;
    double AscentRatio = 0.8;  // ascent in pixels per pixel of height
    uint16_t DefaultGlyph = 1;

    bool Maps(char16_t c) const
    {
        for (const auto& r : Ranges)
            if (c >= r.Low && c < r.Low + r.Count)
                return true;
        return false;
    }
};

struct TFakeFont {
    const TFakeFace* Face;
    int32_t Pixels;  // character height
    uint8_t Style;
};

struct TFakeDC {
    TFakeFont* Selected = nullptr;
};

// The advance of a glyph: a quarter of the pixel height for 'i' and 'l', a
// half for everything else, at least 1.
inline int32_t AdvanceOf(char16_t c, int32_t pixels)
{
    const int32_t a = (c == u'i' || c == u'l') ? pixels / 4 : pixels / 2;
    return a > 0 ? a : 1;
}

inline bool IsHebrew(char16_t c)
{
    return c >= 0x0590 && c <= 0x05FF;
}

// Characters the fake shapes into two glyphs.
inline bool Expands(char16_t c)
{
    return c == 0x0E33;  // Thai sara am: nikhahit and sara aa
}

class TFakeFontSystem {
public:
    TFakeFontSystem() : FSaved(FontGate())
    {
        Active() = this;
        SetFontGate(MakeGate(true));
    }
    ~TFakeFontSystem()
    {
        SetFontGate(FSaved);
        Active() = nullptr;
    }
    TFakeFontSystem(const TFakeFontSystem&) = delete;
    TFakeFontSystem& operator=(const TFakeFontSystem&) = delete;

    TFakeFace& AddFace(const std::u16string& name, std::vector<TUnicodeRange> ranges, int pitch = 1,
                       bool trueType = true, double ascentRatio = 0.8)
    {
        auto face = std::make_unique<TFakeFace>();
        face->Name = name;
        face->Ranges = std::move(ranges);
        face->Pitch = pitch;
        face->TrueType = trueType;
        face->AscentRatio = ascentRatio;
        FFaces.push_back(std::move(face));
        return *FFaces.back();
    }
    // Without GetFontUnicodeRanges (a system that lacks it).
    void DropCoverageCall()
    {
        TFontGate g = MakeGate(false);
        SetFontGate(g);
    }
    // The bytes GetGlyphOutline gives for a glyph; an error when none is set.
    void SetOutline(uint16_t glyph, std::vector<uint8_t> bytes) { FOutlines[glyph] = std::move(bytes); }
    // GetGlyphOutline's second call fails although the first gave a size.
    bool FailOutlineFill = false;

    // The glyph the fake gives a mapped character.
    static uint16_t GlyphOf(char16_t c) { return static_cast<uint16_t>(c % 5000 + 10); }

    std::atomic<int> FontsCreated{0};
    std::atomic<int> FontsDeleted{0};
    std::atomic<int> Placements{0};
    std::atomic<int> DCs{0};
    std::u16string LastFaceName;  // the face name of the last font made
    std::mutex Lock;

private:
    static TFakeFontSystem*& Active()
    {
        static TFakeFontSystem* active = nullptr;
        return active;
    }
    static TFakeFontSystem& Self() { return *Active(); }

    const TFakeFace* FindFace(const std::u16string& name) const
    {
        const std::u16string key = FoldString(name);
        for (const auto& f : FFaces)
            if (FoldString(f->Name) == key)
                return f.get();
        // The system substitutes its first face for one it does not have.
        return FFaces.empty() ? nullptr : FFaces.front().get();
    }

    static TFontGate MakeGate(bool withRanges)
    {
        TFontGate g;
        g.GetScreenDC = [] {
            ++Self().DCs;
            return static_cast<TDCHandle>(new TFakeDC);
        };
        g.ReleaseScreenDC = [](TDCHandle dc) {
            --Self().DCs;
            delete static_cast<TFakeDC*>(dc);
        };
        g.GetScreenDPI = [](int32_t& x, int32_t& y) { x = y = 96; };
        g.CreateFont = [](const TLogFontSpec& spec) -> TFontHandle {
            TFakeFontSystem& s = Self();
            const TFakeFace* face = s.FindFace(spec.FaceName);
            if (!face)
                return nullptr;
            ++s.FontsCreated;
            {
                std::lock_guard<std::mutex> lock(s.Lock);
                s.LastFaceName = spec.FaceName;
            }
            const uint8_t style = uint8_t((spec.Weight >= 700 ? 1 : 0) | (spec.Italic ? 2 : 0));
            return new TFakeFont{face, spec.Height < 0 ? -spec.Height : spec.Height, style};
        };
        g.DeleteFont = [](TFontHandle f) {
            ++Self().FontsDeleted;
            delete static_cast<TFakeFont*>(f);
        };
        g.SelectFont = [](TDCHandle dc, TFontHandle f) -> TFontHandle {
            auto* d = static_cast<TFakeDC*>(dc);
            if (!d)
                return nullptr;
            TFakeFont* previous = d->Selected;
            d->Selected = static_cast<TFakeFont*>(f);
            return previous;
        };
        g.GetTextMetrics = [](TDCHandle dc, TGateTextMetrics& m) {
            auto* d = static_cast<TFakeDC*>(dc);
            if (!d || !d->Selected)
                return false;
            const TFakeFont& f = *d->Selected;
            m.Ascent = int32_t(std::lround(f.Pixels * f.Face->AscentRatio));
            m.Descent = int32_t(std::lround(f.Pixels * 0.25));
            m.Height = m.Ascent + m.Descent;
            m.PitchAndFamily = uint8_t(f.Face->Pitch | (f.Face->TrueType ? 4 : 0));
            m.DefaultChar = 0x0001;  // unmapped: its glyph is the missing-glyph box
            return true;
        };
        g.GetOutlineMetrics = [](TDCHandle dc, TGateOutlineMetrics& m) {
            auto* d = static_cast<TFakeDC*>(dc);
            if (!d || !d->Selected || !d->Selected->Face->TrueType)
                return false;
            m = {int32_t(std::lround(d->Selected->Pixels * d->Selected->Face->AscentRatio)), 2, 2, -3, 1, 4};
            return true;
        };
        g.GetCharacterPlacement = [](TDCHandle dc, const std::u16string& text, uint32_t flags, TPlacement& p) {
            ++Self().Placements;
            auto* d = static_cast<TFakeDC*>(dc);
            if (!d || !d->Selected)
                return false;
            const TFakeFont& f = *d->Selected;
            // Logical glyphs: one per character, marks join their base,
            // expanding characters give two; the override mark gives none.
            std::vector<std::vector<uint16_t>> cluster;  // glyphs of each logical cluster
            std::vector<std::vector<int32_t>> advances;
            std::vector<size_t> clusterOf(text.size(), 0);
            const bool rtl = !text.empty() && text[0] == 0x202E;
            for (size_t i = 0; i < text.size(); ++i) {
                const char16_t c = text[i];
                // A mark the face maps joins its base's glyph; one it lacks
                // shows the missing-glyph box of its own.
                const bool mark = CharInfo[c].Category == ccMark && f.Face->Maps(c);
                if ((mark && !cluster.empty()) || c == 0x202E || c == 0x202D) {
                    clusterOf[i] = cluster.empty() ? 0 : cluster.size() - 1;
                    if (cluster.empty()) {
                        cluster.push_back({});
                        advances.push_back({});
                    }
                    continue;
                }
                const uint16_t glyph = f.Face->Maps(c) ? GlyphOf(c) : f.Face->DefaultGlyph;
                cluster.push_back({glyph});
                advances.push_back({AdvanceOf(c, f.Pixels)});
                if (Expands(c) && f.Face->Maps(c)) {
                    cluster.back().push_back(uint16_t(glyph + 1));
                    advances.back().push_back(AdvanceOf(c, f.Pixels));
                }
                clusterOf[i] = cluster.size() - 1;
            }
            // Display order of the clusters.
            std::vector<size_t> display(cluster.size());
            for (size_t k = 0; k < display.size(); ++k)
                display[k] = k;
            if (flags & GcpReorder) {
                if (rtl) {
                    std::reverse(display.begin(), display.end());
                } else {
                    std::vector<bool> hebrew(cluster.size(), false);
                    for (size_t i = 0; i < text.size(); ++i)
                        if (IsHebrew(text[i]))
                            hebrew[clusterOf[i]] = true;
                    size_t k = 0;
                    while (k < cluster.size()) {
                        size_t e = k;
                        while (e < cluster.size() && hebrew[e])
                            ++e;
                        if (e > k + 1)
                            std::reverse(display.begin() + long(k), display.begin() + long(e));
                        k = e > k ? e : k + 1;
                    }
                }
            }
            // display[k] = the logical cluster shown k-th; glyph positions.
            std::vector<uint32_t> firstGlyph(cluster.size());
            std::vector<uint16_t> glyphs;
            std::vector<int32_t> dx;
            for (size_t k = 0; k < display.size(); ++k) {
                firstGlyph[display[k]] = uint32_t(glyphs.size());
                glyphs.insert(glyphs.end(), cluster[display[k]].begin(), cluster[display[k]].end());
                dx.insert(dx.end(), advances[display[k]].begin(), advances[display[k]].end());
            }
            if (int32_t(glyphs.size()) > p.MaxGlyphs)
                return false;
            p.GlyphCount = int32_t(glyphs.size());
            p.Order.clear();
            for (size_t i = 0; i < text.size(); ++i)
                p.Order.push_back(firstGlyph.empty() ? 0 : firstGlyph[clusterOf[i]]);
            p.Glyphs = glyphs;
            p.Dx = dx;
            p.Class.assign(text.size(), 0);
            p.Caret.assign(text.size(), 0);
            return true;
        };
        g.GetTextExtent = [](TDCHandle dc, const char16_t* text, int32_t count, int32_t& width) {
            auto* d = static_cast<TFakeDC*>(dc);
            width = 0;
            if (!d || !d->Selected)
                return false;
            for (int32_t i = 0; i < count; ++i)
                if (CharInfo[text[i]].Category != ccMark)
                    width += AdvanceOf(text[i], d->Selected->Pixels) * (Expands(text[i]) ? 2 : 1);
            return true;
        };
        if (withRanges)
            g.GetFontUnicodeRanges = [](TDCHandle dc, std::vector<TUnicodeRange>& ranges) {
                auto* d = static_cast<TFakeDC*>(dc);
                if (!d || !d->Selected)
                    return false;
                ranges = d->Selected->Face->Ranges;
                return true;
            };
        g.GetCharABCWidthsI = [](TDCHandle dc, const uint16_t*, int32_t count, TABCWidths* w) {
            auto* d = static_cast<TFakeDC*>(dc);
            if (!d || !d->Selected)
                return false;
            for (int32_t i = 0; i < count; ++i)
                w[i] = {1, uint32_t(std::max(d->Selected->Pixels / 2 - 2, 0)), 1};
            return true;
        };
        g.GetGlyphOutline = [](TDCHandle, uint16_t glyph, uint32_t, const TGlyphMatrix&, uint32_t size,
                               void* buffer) -> uint32_t {
            TFakeFontSystem& s = Self();
            auto it = s.FOutlines.find(glyph);
            if (it == s.FOutlines.end())
                return GlyphOutlineError;
            if (size == 0)
                return uint32_t(it->second.size());
            if (s.FailOutlineFill)
                return GlyphOutlineError;
            std::copy(it->second.begin(), it->second.begin() + std::min<size_t>(size, it->second.size()),
                      static_cast<uint8_t*>(buffer));
            return uint32_t(it->second.size());
        };
        return g;
    }

    TFontGate FSaved;
    std::vector<std::unique_ptr<TFakeFace>> FFaces;
    std::map<uint16_t, std::vector<uint8_t>> FOutlines;
};

// The parameters of a font as a show names it.
inline TFontParams FontParamsOf(const std::u16string& name, float size = 12, uint8_t style = 0)
{
    TFontParams p;
    MakeFontParams(name, style, 0, size, {}, {}, p);
    return p;
}

// Ranges of a few scripts.
inline const TUnicodeRange Latin = {0x0020, 0x0060};
inline const TUnicodeRange Latin1 = {0x00A0, 0x0060};
inline const TUnicodeRange CombiningMarks = {0x0300, 0x0070};
inline const TUnicodeRange Hebrew = {0x0590, 0x0070};
inline const TUnicodeRange Devanagari = {0x0900, 0x0080};
inline const TUnicodeRange Tamil = {0x0B80, 0x0080};
inline const TUnicodeRange Malayalam = {0x0D00, 0x0080};
inline const TUnicodeRange Thai = {0x0E00, 0x0080};
inline const TUnicodeRange Kana = {0x3040, 0x00C0};

}  // namespace fakefont
