// Text pictures under Wine.
//
// Caption: a 200-character caption at 48 pixels made into a "Text: "
// picture by the text producer from the system's fonts (layout through the
// font fallback, one outline per glyph, the anti-aliased fill, the
// background pass), against GDI drawing the same text anti-aliased with
// ExtTextOutW into a new 32-bit DIB section of the same height, measured in
// the same run. Goal: within 3 times. Counters: milliseconds per 1,000
// characters of both.
//
// CachedCaption: the same caption read from its prepared glyph stream
// (LoadCachedVectorText over a glyph cache filled once; no font of the
// system is asked) and rendered, against the caption from the system's
// fonts as above. Goal: at least 2 times faster (a ratio of at most 0.5).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/SysLock.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivStrings.h"

namespace {

constexpr size_t CaptionLength = 200;
constexpr int32_t CaptionPixels = 48;
constexpr double CaptionGoal = 3;
constexpr double CachedGoal = 0.5;
constexpr int64_t Done = 1;

std::u16string Caption()
{
    const std::u16string words = u"The quick brown fox jumps over the lazy dog while the slide show plays on. ";
    std::u16string text;
    while (text.size() < CaptionLength)
        text += words;
    text.resize(CaptionLength);
    return text;
}

TFontParams CaptionFont()
{
    int32_t dpiX = 0;
    int32_t dpiY = 0;
    GetScreenDPI(dpiX, dpiY);
    TFontParams font = DefaultFontParams;
    font.Size = float(CaptionPixels) * 72 / float(dpiY);
    return font;
}

int64_t RenderFromSystemFonts(const TFontParams& font, TStringList* lines)
{
    auto producer = MakeOwned<TTextProducer>();
    producer->SetText(CreateSimpleVectorText(font, lines), true);
    TOwned<TImage> image(producer->RenderEx(ColorOpaqueBlack, ColorOpaqueWhite, u"Text: caption", {0, 0}, false,
                                            false, 1));
    return image ? Done : 0;
}

void PerThousand(benchmark::State& state, const TAlternatingTimes& times)
{
    const double iterations = double(state.iterations());
    const double scale = 1000.0 * 1000.0 / double(CaptionLength) / iterations;
    state.counters["ms_per_1000_chars"] = times.Ours * scale;
    state.counters["reference_ms_per_1000_chars"] = times.Reference * scale;
}

void BM_Caption(benchmark::State& state)
{
    const std::u16string text = Caption();
    auto lines = MakeOwned<TStringList>();
    lines->Add(text);
    const TFontParams font = CaptionFont();

    LOGFONTW lf = {};
    lf.lfHeight = -CaptionPixels;
    lf.lfWeight = FW_NORMAL;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lstrcpyW(lf.lfFaceName, L"Arial");
    HFONT gdiFont = CreateFontIndirectW(&lf);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previousFont = SelectObject(dc, gdiFont);
    SIZE extent = {};
    GetTextExtentPoint32W(dc, WStr(text), int(text.size()), &extent);

    auto gdi = [&]() -> int64_t {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = extent.cx + 2;
        bi.bmiHeader.biHeight = -(extent.cy + 2);
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dib)
            return 0;
        HGDIOBJ previous = SelectObject(dc, dib);
        RECT all = {0, 0, extent.cx + 2, extent.cy + 2};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        const BOOL drawn = ExtTextOutW(dc, 1, 1, 0, nullptr, WStr(text), UINT(text.size()), nullptr);
        GdiFlush();
        SelectObject(dc, previous);
        DeleteObject(dib);
        return drawn ? Done : 0;
    };
    const TAlternatingTimes times = TimeAlternating(
        state, Done, "a caption was not drawn", [&] { return RenderFromSystemFonts(font, lines.get()); }, gdi);
    SelectObject(dc, previousFont);
    DeleteDC(dc);
    DeleteObject(gdiFont);
    SetRatio(state, times.Ratio());
    SetGoal(state, CaptionGoal);
    PerThousand(state, times);
}
BENCHMARK(BM_Caption)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CachedCaption(benchmark::State& state)
{
    auto lines = MakeOwned<TStringList>();
    lines->Add(Caption());
    const TFontParams font = CaptionFont();
    {
        TScopedLock lock(TextProducerLock);
        FontCache->Clear();
    }
    // The show's prepared stream, and its glyphs in the cache.
    auto stream = MakeOwned<TMemoryStream>();
    {
        TOwned<TCachedVectorText> built(BuildCachedVectorText(font, lines.get()));
        built->SaveToStream(stream.get());
    }
    auto cached = [&]() -> int64_t {
        TCachedVectorText* text = nullptr;
        LoadCachedVectorText(text, stream.get(), nullptr, nullptr);
        auto producer = MakeOwned<TTextProducer>();
        producer->SetText(text, true);
        TOwned<TImage> image(producer->RenderEx(ColorOpaqueBlack, ColorOpaqueWhite, u"Text: caption", {0, 0}, false,
                                                false, 1));
        return image ? Done : 0;
    };
    const TAlternatingTimes times = TimeAlternating(state, Done, "a caption was not drawn", cached,
                                                    [&] { return RenderFromSystemFonts(font, lines.get()); });
    TScopedLock lock(TextProducerLock);
    FontCache->Clear();
    SetRatio(state, times.Ratio());
    SetGoal(state, CachedGoal);
    PerThousand(state, times);
}
BENCHMARK(BM_CachedCaption)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
