/*
 * Measures one line of text using what a descendant reports through GetTextWidth, GetInkBounds and
 * GetMetrics. FitCount shortens a range until RangeWidth says it fits, and RangeWidth keeps the
 * widths of prefixes and suffixes so that repeated questions need no new measuring. StyleToText
 * makes the style words of a font key.
 */
#include "KivLib/TextOut/kivTextElement.h"

#include <algorithm>

std::u16string StyleToText(uint8_t style)
{
    static const struct {
        uint8_t Bit;
        const char16_t* Word;
    } Words[] = {{FontStyleBold, u"Bold"},
                 {FontStyleItalic, u"Italic"},
                 {FontStyleUnderline, u"Underline"},
                 {FontStyleStrikeOut, u"StrikeOut"}};
    std::u16string text;
    // Style 5 (1 + 4) gives "Bold,Underline". Keep the words and their order: they are part of
    // font keys, which are matched exactly, also against those in stored streams.
    for (const auto& w : Words)
        if (style & w.Bit) {
            if (!text.empty())
                text += u',';
            text += w.Word;
        }
    return text;
}

void TTextElement::Dispose()
{
    PrefixWidths.clear();
    SuffixWidths.clear();
    TCommonObject::Dispose();
}

int32_t TTextElement::TotalAdvance()
{
    TInkBounds bounds;
    GetInkBounds(bounds);
    return bounds.Advance;
}

int32_t TTextElement::RangeWidth(int32_t start, int32_t count)
{
    if (start <= 1 && count == Length)
        return TotalAdvance();
    if (count <= 0 || Length <= 0)
        return 0;
    if (PrefixWidths.size() != size_t(Length))
        PrefixWidths.assign(size_t(Length), -1);
    if (SuffixWidths.size() != size_t(Length))
        SuffixWidths.assign(size_t(Length), -1);
    const size_t slot = size_t(std::min(count, Length) - 1);
    const bool prefix = start == 1;
    // With Length 5, start 3 and count 3 end at 3 + 3 - 1 = 5, a suffix, kept in slot 2. The
    // 64-bit sum cannot overflow.
    const bool suffix = int64_t(start) + count - 1 == Length;
    if (prefix && PrefixWidths[slot] > 0)
        return PrefixWidths[slot];
    if (suffix && SuffixWidths[slot] > 0)
        return SuffixWidths[slot];
    const int32_t width = GetTextWidth(start, count);
    if (prefix)
        PrefixWidths[slot] = width;
    if (suffix)
        SuffixWidths[slot] = width;
    return width;
}

int32_t TTextElement::FitCount(int32_t start, int32_t widthLimit, TStepBackProc stepBack)
{
    if (Length <= 0)
        return 0;
    start = std::clamp(start, 1, Length);
    int32_t n = Length - start + 1;
    if (n == 0)
        return 0;
    if (start == 1 && TotalAdvance() <= widthLimit)
        return n;
    while (n > 0 && RangeWidth(start, n) > widthLimit) {
        const int32_t next = stepBack ? stepBack(this, n, 0) : n - 1;
        // A step back that does not step back ends the search.
        n = next < n ? next : n - 1;
    }
    return std::max(n, 0);
}

void TTextElement::GetBounds(const TPoint& origin, TRect& rect)
{
    TFontMetrics metrics;
    GetMetrics(metrics);
    TInkBounds ink;
    GetInkBounds(ink);
    rect.Top = origin.Y;
    rect.Bottom = rect.Top + metrics.Height;
    const bool lined = FontParams.Style & (FontStyleUnderline | FontStyleStrikeOut);
    if (FontParams.Flag && !lined) {
        rect.Left = origin.X + ink.InkLeft;
        rect.Right = rect.Left + ink.InkWidth;
    } else {
        // Here the rectangle takes in the origin and a positive right bearing. With origin 100,
        // ink left -2, width 50 and bearing 3, Left is 98 and Right 100 - 2 + 50 + 3 = 151, before
        // the pixel added below.
        rect.Left = std::min(origin.X + ink.InkLeft, origin.X);
        rect.Right = origin.X + ink.InkLeft + ink.InkWidth + (ink.InkRight > 0 ? ink.InkRight : 0);
    }
    rect.Right += 1 + ExtraRightPixels();
    // The position counts upwards from the baseline: ascent 20, position -4 and size 2 reach 20 +
    // 4 + 2 = 26, past a height of 25.
    if (FontParams.Style & FontStyleUnderline)
        rect.Bottom = std::max(rect.Bottom, origin.Y + metrics.Ascent - GetUnderlinePos() + GetUnderlineSize());
}

void TTextElement::GetBoxBounds(const TPoint& origin, TRect& rect)
{
    TFontMetrics metrics;
    GetMetrics(metrics);
    rect = {origin.X, origin.Y, origin.X + TotalAdvance(), origin.Y + metrics.Height};
}
