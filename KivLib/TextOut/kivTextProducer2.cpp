/*
 * Lays out lines of glyphs, fills their outlines into a bitmap and hands it out as an image. A
 * vector text supplies glyph metrics and outlines; LayoutVectorText turns the metrics into scaled
 * boxes, origins and overhangs, and RenderEx sizes the picture from these and draws glyph by
 * glyph. Outline points are mapped through a callback that reads PenX, PenY and Scale from the
 * producer, so these must be set before each fill. The unit's start procedure must run before the
 * first render, since it makes the lock that RenderEx takes.
 */
#include "KivLib/TextOut/kivTextProducer2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivStrings.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

TFontParams DefaultFontParams;
TTextParams DefaultTextParams;
std::u16string DefaultText;
TCriticalSection* TextProducerLock = nullptr;

namespace {

// One pixel of room on each side of the picture.
constexpr int32_t PictureMargin = 1;
// Line spacing is a percent of half a line.
constexpr double SpacingDivisor = 200;

void InitTextProducer()
{
    MakeFontParams(DefaultFaceName, 0, 0, DefaultFontSize, FColorBlack, FColorWhite, DefaultFontParams);
    DefaultTextParams = TTextParams{};
    DefaultTextParams.FontName = DefaultFaceName;
    DefaultText = u"Text";
    TextProducerLock = New<TCriticalSection>();
}

void FinishTextProducer()
{
    FreeAndNil(TextProducerLock);
    DefaultFontParams.Name.clear();
    DefaultTextParams.FontName.clear();
    DefaultText.clear();
}

TUnitRegistration Unit(TUnitOrder::kivTextProducer2, "kivTextProducer2", InitTextProducer, FinishTextProducer);

// The corners run clockwise with y pointing down, and no closing item is written, just as
// ParseGlyphOutline leaves its contours.
TPath RectToPath(float left, float top, float right, float bottom)
{
    TPath path;
    AddPathItem(path, left, top, pkMoveTo);
    AddPathItem(path, right, top, pkLineTo);
    AddPathItem(path, right, bottom, pkLineTo);
    AddPathItem(path, left, bottom, pkLineTo);
    return path;
}

}  // namespace

// ---- vector texts ------------------------------------------------------------------

void TVectorText::GetLineMetrics(int32_t line, TLineMetrics& metrics)
{
    metrics = {};
    // Starts at the top of the range so that the first edge replaces it. A line without glyphs
    // keeps INT_MAX, which becomes a negative overhang in LayoutVectorText and loses there against
    // 0.
    metrics.InkLeft = INT_MAX;
    const int32_t count = GetGlyphCount(line);
    if (count <= 0) {
        metrics.Ascent = FontMetrics.Ascent;
        metrics.Descent = FontMetrics.Descent;
    }
    for (int32_t k = 0; k < count; ++k) {
        TGlyphMetrics g;
        GetGlyphInfo(line, k, g);
        // In 64 bits: stored glyphs may carry any widths.
        const int64_t edges[] = {g.X, int64_t(g.X) + g.A, int64_t(g.X) + g.A + g.B, int64_t(g.X) + g.A + g.B + g.C};
        // A glyph with X 10, A 1, B 8 and C -2 has the edges 10, 11, 19 and 17: InkRight becomes
        // 19 and AdvanceEnd 17, so RightBearing is -2.
        for (int64_t e : edges) {
            const int32_t v = int32_t(std::clamp<int64_t>(e, INT_MIN, INT_MAX));
            metrics.InkLeft = std::min(metrics.InkLeft, v);
            metrics.InkRight = std::max(metrics.InkRight, v);
        }
        metrics.AdvanceEnd = std::max(metrics.AdvanceEnd, int32_t(std::clamp<int64_t>(edges[3], INT_MIN, INT_MAX)));
        metrics.Ascent = std::max(metrics.Ascent, g.Ascent);
        metrics.Descent = std::max(metrics.Descent, g.Descent);
    }
    metrics.RightBearing = int32_t(std::clamp<int64_t>(int64_t(metrics.AdvanceEnd) - metrics.InkRight, INT_MIN, INT_MAX));
}

// A nil list gives a text without lines. The font metrics are read once here; the layout takes its
// line height from them, not from the glyphs.
TSimpleVectorText::TSimpleVectorText(const TFontParams& params, TStringList* lines)
{
    LineCount = lines ? lines->GetCount() : 0;
    Vectorizer = CreateVectorizer();
    KivAssert(Vectorizer != nullptr, AssertionFailureText);
    Vectorizer->GetFontMetrics(params, FontMetrics);
    Elements.reserve(size_t(LineCount));
    for (int32_t i = 0; i < LineCount; ++i)
        Elements.push_back(Vectorizer->CreateElement(params, lines->GetString(i)));
}

// The elements were made by the vectorizer and are freed before it. References handed out by Glyph
// end here.
void TSimpleVectorText::Dispose()
{
    for (TTextElementEx*& element : Elements)
        FreeAndNil(element);
    Elements.clear();
    FGlyphs.clear();
    FGlyphsRead.clear();
    FreeAndNil(Vectorizer);
    TVectorText::Dispose();
}

TTextElementEx* TSimpleVectorText::Element(int32_t line) const
{
    KivAssert(line >= 0 && size_t(line) < Elements.size(), AssertionFailureText);
    return Elements[size_t(line)];
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t line)
{
    return Element(line)->GetGlyphCount();
}

const TGlyphInfo& TSimpleVectorText::Glyph(int32_t line, int32_t glyph)
{
    TTextElementEx* element = Element(line);
    if (FGlyphs.size() != Elements.size()) {
        FGlyphs.assign(Elements.size(), {});
        FGlyphsRead.assign(Elements.size(), false);
    }
    std::vector<TGlyphInfo>& glyphs = FGlyphs[size_t(line)];
    // An empty glyph list cannot tell an unread line from one without glyphs, hence the flag. It
    // is set after the loop, so a line whose reading throws is read again next time.
    if (!FGlyphsRead[size_t(line)]) {
        const int32_t count = std::max(element->GetGlyphCount(), 0);
        glyphs.resize(size_t(count));
        for (int32_t k = 0; k < count; ++k)
            element->GetGlyphInfo(k, glyphs[size_t(k)]);
        FGlyphsRead[size_t(line)] = true;
    }
    KivAssert(glyph >= 0 && size_t(glyph) < glyphs.size(), AssertionFailureText);
    return glyphs[size_t(glyph)];
}

void TSimpleVectorText::GetGlyphPath(int32_t line, int32_t glyph, TPath& path)
{
    Vectorizer->GetGlyphPath(Glyph(line, glyph), path);
}

void TSimpleVectorText::GetGlyphInfo(int32_t line, int32_t glyph, TGlyphMetrics& metrics)
{
    const TGlyphInfo& info = Glyph(line, glyph);
    // The values follow the field order of TGlyphMetrics; its fields are all int32_t, so a swapped
    // pair would still compile.
    metrics = {info.A, info.B, info.C, info.Advance, info.Ascent, info.Descent, info.Height, info.X};
}

TSimpleVectorText* CreateSimpleVectorText(const TFontParams& params, TStringList* lines)
{
    return New<TSimpleVectorText>(params, lines);
}

// ---- layout ------------------------------------------------------------------------

void LayoutVectorText(TVectorText* text, float spacing, double scale, TVectorTextLayout& layout)
{
    layout = {};
    const double a = text->FontMetrics.Ascent;
    const double d = text->FontMetrics.Descent;
    const double lineHeight = (a + d) * scale;
    double sizeY = 0;
    double sizeX = 0;
    for (int32_t i = 0; i < text->LineCount; ++i) {
        TLineMetrics m;
        text->GetLineMetrics(i, m);
        const TRect box = {0, ClampToInt32(std::floor(-a * scale)), ClampToInt32(std::ceil(m.AdvanceEnd * scale)),
                           ClampToInt32(std::ceil(d * scale))};
        layout.Boxes.push_back(box);
        sizeX = std::max<double>(sizeX, box.Right);
        // With ascent 65, descent 15, scale 1 and spacing 100 the gap is 80 * 100 / 200 = 40: the
        // second line starts at 120 and two lines are 200 high. No gap precedes the first line.
        if (i > 0)
            sizeY += lineHeight * spacing / SpacingDivisor;
        layout.Origins.push_back({0, float(sizeY)});
        sizeY += lineHeight;
        // InkLeft -3 at scale 2 gives an overhang of 6; ink that stays inside the line gives 0 or
        // less and leaves the field as it is.
        layout.LeftOverhang = std::max(layout.LeftOverhang, float(-double(m.InkLeft) * scale));
        layout.RightOverhang = std::max(layout.RightOverhang, float(-double(m.RightBearing) * scale));
        layout.MaxAscent = std::max(layout.MaxAscent, float(m.Ascent * scale));
        layout.MaxDescent = std::max(layout.MaxDescent, float(m.Descent * scale));
    }
    layout.Size = {float(sizeX), float(sizeY)};
    KivAssert(layout.Boxes.size() == size_t(std::max(text->LineCount, 0)) &&
                  layout.Origins.size() == layout.Boxes.size(),
              AssertionFailureText);
}

void GetVectorTextSize(TVectorText* text, TFloatPoint& size, float spacing, double scale)
{
    TVectorTextLayout l;
    LayoutVectorText(text, spacing, scale, l);
    const double lineHeight = (double(text->FontMetrics.Ascent) + text->FontMetrics.Descent) * scale;
    size.X = std::max(1.0f, l.Size.X);
    // Exchanges one line height for the largest glyph ascent plus descent: a single line of height
    // 80 whose glyphs reach 70 up and 20 down gives 80 + 70 + 20 - 80 = 90.
    size.Y = std::max(1.0f, float(l.Size.Y + l.MaxAscent + l.MaxDescent - lineHeight));
}

void GetVectorTextBounds(TVectorText* text, TFloatRect& bounds, float spacing, double scale)
{
    TVectorTextLayout l;
    LayoutVectorText(text, spacing, scale, l);
    // Negative when the glyphs stay below the font's ascent: 50 against 65 gives -15. The margin
    // that RenderEx adds is not included.
    const float t = float(std::ceil(l.MaxAscent - text->FontMetrics.Ascent * scale));
    bounds.Left = l.LeftOverhang;
    bounds.Right = bounds.Left + std::max(1.0f, l.Size.X);
    bounds.Top = t;
    bounds.Bottom = t + std::max(1.0f, l.Size.Y);
}

float GetVectorTextLineHeight(TVectorText* text, double scale)
{
    return float((double(text->FontMetrics.Ascent) + text->FontMetrics.Descent) * scale);
}

// ---- the producer --------------------------------------------------------------------

void TTextProducer::Dispose()
{
    SetText(nullptr, false);
    FreeAndNil(RasterHelper);
    RectListClear(LineRects);
    TCommonObject::Dispose();
}

// Setting the text already held frees nothing and only renews the flag, so passing it with owns
// false hands an owned text back to the caller. Without the comparison the producer would keep a
// freed pointer.
bool TTextProducer::SetText(TVectorText* text, bool owns)
{
    if (OwnsText && VectorText != text)
        FreeAndNil(VectorText);
    VectorText = text;
    OwnsText = owns && text != nullptr;
    return OwnsText;
}

TImage* TTextProducer::Render(uint32_t textColor, uint32_t backColor, double scale)
{
    return RenderEx(textColor, backColor, u"", {0, 0}, false, false, scale);
}

// With Scale 2 and the pen at (10, 50) the outline point (3, -4) lands on (16, 42).
void TTextProducer::ProducerTransform(void* data, const TFloatPoint& input, TFloatPoint& output)
{
    const auto* self = static_cast<const TTextProducer*>(data);
    output.X = input.X * self->Scale + self->PenX;
    output.Y = input.Y * self->Scale + self->PenY;
}

bool TTextProducer::Aborted()
{
    bool abort = false;
    if (OnAbort.Code)
        OnAbort.Code(OnAbort.Data, this, abort);
    return abort;
}

// The position counts upwards from the baseline while paths run downwards, hence the minus:
// position -7 and size 4 give a bar from 7 to 11 below the baseline. Rounding happens at font
// size, before ProducerTransform scales, so Scale must already be set.
void TTextProducer::FillBar(const TFloatPoint& pen, int32_t advanceEnd, float position, float size)
{
    PenX = pen.X;
    PenY = pen.Y;
    const TPath bar = RectToPath(0, float(std::lround(-position)), float(advanceEnd),
                                 float(std::lround(size - position)));
    RasterHelper->FillPath(bar, false);
}

TImage* TTextProducer::RenderEx(uint32_t textColor, uint32_t backColor, const std::u16string& name,
                                TFloatPoint offset, bool strikeOut, bool underline, double scale)
{
    KivAssert(VectorText != nullptr, AssertionFailureText);
    // Held until the method returns, so OnAbort is called with the lock taken.
    TScopedLock lock(TextProducerLock);
    TVectorText* text = VectorText;
    const TVectorFontMetrics& fm = text->FontMetrics;
    TVectorTextLayout l;
    LayoutVectorText(text, LineSpacing, scale, l);
    if (!RasterHelper)
        RasterHelper = New<TRasterHelper>();
    RectListClear(LineRects);
    RasterHelper->Color = textColor;
    RasterHelper->Transform = {ProducerTransform, this};

    const double a = fm.Ascent * scale;
    const double d = fm.Descent * scale;
    const int32_t w = int32_t(std::lround(l.Size.X));
    const int32_t h = int32_t(std::lround(l.Size.Y));
    // Overhangs are rounded up to whole pixels: 1.5 on the left, size 100 and none on the right
    // give 2 + 100 + 0 + 2 = 104. The sum is in 64 bits so that the check below can see a value
    // past INT_MAX.
    const int64_t width = int64_t(std::ceil(l.LeftOverhang)) + w + int64_t(std::ceil(l.RightOverhang)) + 2 * PictureMargin;
    const int64_t height = int64_t(std::ceil(l.MaxAscent - a)) + h + int64_t(std::ceil(l.MaxDescent - d)) + 2 * PictureMargin;
    // A text without lines fails here: with ascent 65, descent 15 and scale 1 its height is -65 +
    // 0 - 15 + 2 = -78.
    KivAssert(width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX, RasterPaintEmptyText);
    RasterHelper->BeginPaint(int32_t(width), int32_t(height));
    TOwned<TDirectBitmap> bitmap;
    try {
        TPath path;
        for (int32_t i = 0; i < text->LineCount; ++i) {
            TFloatPoint origin = l.Origins[size_t(i)];
            const TRect& box = l.Boxes[size_t(i)];
            origin.X += offset.X + PictureMargin;
            origin.Y += offset.Y + PictureMargin;
            // The layout puts each line at X 0; alignment shifts it here. With w 200, a box from 0
            // to 120 and origin 1, centre gives 100 + 1 - 60 = 41 and right gives 200 + 1 - 120 =
            // 81.
            if (Alignment == TextAlignCenter)
                origin.X = float(w / 2.0 + origin.X - (box.Left + box.Right) / 2.0);
            else if (Alignment == TextAlignRight)
                origin.X = float(w + origin.X - box.Right);
            // The box is relative to the baseline, so adding the ascent brings its top to the
            // line's origin.
            TRect moved = box;
            OffsetRectBy(moved, int32_t(std::lround(origin.X)), int32_t(std::lround(a + origin.Y)));
            RectListAdd(LineRects, moved);

            Scale = float(scale);
            const int32_t count = text->GetGlyphCount(i);
            for (int32_t k = 0; k < count; ++k) {
                TGlyphMetrics m;
                text->GetGlyphInfo(i, k, m);
                text->GetGlyphPath(i, k, path);
                PenX = float(origin.X + l.LeftOverhang + scale * m.X);
                // The baseline lies below the origin by the largest ascent of all lines, which
                // leaves room for glyphs taller than the font's ascent.
                PenY = origin.Y + l.MaxAscent;
                RasterHelper->FillPath(path, false);
            }
            if (underline || strikeOut) {
                TLineMetrics n;
                text->GetLineMetrics(i, n);
                const TFloatPoint pen = {origin.X + l.LeftOverhang, origin.Y + l.MaxAscent};
                if (underline)
                    FillBar(pen, n.AdvanceEnd, fm.UnderlinePos, fm.UnderlineSize);
                if (strikeOut)
                    FillBar(pen, n.AdvanceEnd, fm.StrikeoutPos, fm.StrikeoutSize);
            }
            // Leaves the loop, not the method: the picture is still finished and returned with the
            // lines drawn so far.
            if (Aborted())
                break;
        }
    } catch (...) {
        // Painting is ended on this path too, and the local owner frees the unfinished bitmap as
        // the exception passes on.
        bitmap.reset(RasterHelper->EndPaint());
        throw;
    }
    bitmap.reset(RasterHelper->EndPaint());

    if (!SameColor(backColor, ColorWithAlpha(0, textColor), true)) {
        for (int32_t y = 0; y < bitmap->Height(); ++y) {
            auto* row = GetPixelAddress(bitmap.get(), 0, y);
            for (int32_t x = 0; x < bitmap->Width(); ++x, row += 4) {
                uint32_t pixel;
                std::memcpy(&pixel, row, 4);
                const uint32_t alpha = pixel >> 24;
                // Fully covered pixels stay, empty ones take the background exactly, and partly
                // covered edge pixels are blended over it.
                if (alpha == 255)
                    continue;
                uint32_t result = backColor;
                if (alpha != 0)
                    BlendPixel(result, pixel);
                std::memcpy(row, &result, 4);
            }
            if (Aborted())
                break;
        }
    }
    // release ends the local ownership; otherwise the bitmap would be freed on return while the
    // image still uses it.
    return WrapBitmapAsImage(bitmap.release(), true, name);
}
