// A vectorizer of box glyphs for the host tests of the text producer and
// the glyph cache: at a font size of s pixels every character is its own
// glyph (its code unit) with A = s/10, B = 8s/10, C = s/10, ascent 8s/10
// and descent 2s/10, and its outline is the rectangle of its B width from
// the ascent down to the baseline; a blank has no outline. The font has
// ascent 8s/10, descent 2s/10, an underline one tenth of s high one tenth
// below the baseline and a strike-out bar as high three tenths above it.
// The face "Bitmap Face" is not TrueType.
//
// TBoxVectorizerScope installs the vectorizer while it lives and counts the
// outlines asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/TextOut/kivTextElement.h"
#include "KivLib/TextOut/kivTextVectorizer.h"

namespace boxglyphs {

inline std::atomic<int> OutlinesAsked{0};

inline int32_t Tenths(float size, int32_t tenths)
{
    return int32_t(size) * tenths / 10;
}

inline std::u16string FontKeyOf(const TFontParams& params)
{
    return params.Name + u":" + StyleToText(params.Style);
}

class TBoxElement : public TTextElementEx {
public:
    TBoxElement(const TFontParams& params, const std::u16string& text) : TTextElementEx(params), FText(text)
    {
        Length = int32_t(text.size());
    }
    int32_t GetGlyphCount() override { return int32_t(FText.size()); }
    void GetGlyphInfo(int32_t k, TGlyphInfo& info) override
    {
        const float s = FontParams.Size;
        info = {};
        info.ID = {FontKeyOf(FontParams), uint16_t(FText[size_t(k)]), s};
        info.A = Tenths(s, 1);
        info.B = Tenths(s, 8);
        info.C = Tenths(s, 1);
        info.Advance = info.A + info.B + info.C;
        info.Ascent = Tenths(s, 8);
        info.Descent = Tenths(s, 2);
        info.Height = info.Ascent + info.Descent;
        info.X = k * info.Advance;
    }
    void GetMetrics(TFontMetrics& metrics) override
    {
        metrics = {Tenths(FontParams.Size, 8), Tenths(FontParams.Size, 2), Tenths(FontParams.Size, 10)};
    }
    int32_t GetCaretPos(int32_t) override { return 0; }
    bool IsClusterContinuation(int32_t) override { return false; }
    int32_t GetUnderlineSize() override { return 1; }
    int32_t GetUnderlinePos() override { return 1; }
    int32_t GetTextWidth(int32_t, int32_t count) override { return count * Tenths(FontParams.Size, 10); }
    void GetInkBounds(TInkBounds& bounds) override { bounds = {}; }
    TTextElement* CreateSubElement(int32_t, int32_t) override { return nullptr; }

private:
    std::u16string FText;
};

class TBoxVectorizer : public TVectorizer {
public:
    TTextElementEx* CreateElement(const TFontParams& params, const std::u16string& text) override
    {
        return New<TBoxElement>(params, text);
    }
    bool GetGlyphPath(const TGlyphInfo& info, TPath& path) override
    {
        ++OutlinesAsked;
        ClearPath(path);
        if (info.ID.Glyph == u' ')
            return true;
        const float a = float(info.A), b = float(info.A + info.B), top = -float(info.Ascent);
        AddPathItem(path, a, top, pkMoveTo);
        AddPathItem(path, b, top, pkLineTo);
        AddPathItem(path, b, 0, pkLineTo);
        AddPathItem(path, a, 0, pkLineTo);
        return true;
    }
    void GetFontMetrics(const TFontParams& params, TVectorFontMetrics& metrics) override
    {
        const float s = params.Size;
        metrics = {Tenths(s, 8), Tenths(s, 2), -s / 10, s / 10, s * 3 / 10, s / 10};
    }
    bool IsTrueType(const TFontParams& params) override { return params.Name != u"Bitmap Face"; }
};

inline TVectorizer* NewBoxVectorizer()
{
    return New<TBoxVectorizer>();
}

class TBoxVectorizerScope {
public:
    TBoxVectorizerScope() : FSaved(CreateVectorizer)
    {
        CreateVectorizer = NewBoxVectorizer;
        OutlinesAsked = 0;
    }
    ~TBoxVectorizerScope() { CreateVectorizer = FSaved; }

private:
    TCreateVectorizerProc FSaved;
};

inline TFontParams BoxFont(float size, const std::u16string& name = u"Arial")
{
    TFontParams params;
    MakeFontParams(name, 0, 0, size, {}, {}, params);
    return params;
}

}  // namespace boxglyphs
