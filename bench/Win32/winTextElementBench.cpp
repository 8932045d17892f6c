// Laying a 2,000-character paragraph of mixed scripts (Latin, Cyrillic,
// Greek, Hebrew, Chinese and Japanese, combining marks) out into glyph runs
// with TWinTextElement (font fallback, display order, shaping, ABC widths),
// against GDI's own GetCharacterPlacementW of the same text in "Arial"
// (reordering, glyph shaping, ligatures), measured in the same run, the one
// that goes first alternating. Prints the milliseconds per 1,000 characters
// of both and their ratio.
//
//   tools/wine-run build/win64/bench/Win32/yal_text_bench.exe [ROUNDS]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KivLib/TextOut/winTextElement.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/zuUnits.h"

namespace {

constexpr size_t ParagraphLength = 2000;

std::u16string Paragraph()
{
    const std::u16string pieces[] = {
        u"The quick brown fox jumps over the lazy dog. ",
        u"\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 \u044D\u0442\u0438\u0445 \u043C\u044F\u0433\u043A\u0438\u0445 \u0431\u0443\u043B\u043E\u043A. ",
        u"\u0393\u03B1\u03B6\u03AD\u03B5\u03C2 \u03BA\u03B1\u1F76 \u03BC\u03C5\u03C1\u03C4\u03B9\u1F72\u03C2. ",
        u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ",
        u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059\u3002",
        u"cafe\u0301 na\u0308ive ",
    };
    std::u16string text;
    // The six pieces repeat in turn until there are at least 2,000 UTF-16 units; the overshoot is
    // cut off below, so the text usually ends inside a piece.
    for (size_t i = 0; text.size() < ParagraphLength; ++i)
        text += pieces[i % std::size(pieces)];
    // The cut can't split a surrogate pair, since every character in the pieces is a single UTF-16
    // unit.
    text.resize(ParagraphLength);
    return text;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, so the lower bound of 1 also keeps the later
    // division by rounds valid.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    InitializeUnits();
    const std::u16string text = Paragraph();
    TFontParams params;
    MakeFontParams(u"Arial", 0, 0, 24, {}, {}, params);

    HDC dc = GetDC(nullptr);
    HFONT font = static_cast<HFONT>(CreateParamsFont(params));
    HGDIOBJ previous = SelectObject(dc, font);
    std::vector<UINT> order(text.size());
    // Shaping can yield more glyphs than characters, hence the headroom: 2,000 characters give
    // 3,016 entries, and the advances need as many as the glyphs.
    std::vector<int> dx(text.size() * 3 / 2 + 16);
    std::vector<WCHAR> glyphs(dx.size());

    using TClock = std::chrono::steady_clock;
    double ours = 0;
    double reference = 0;
    int32_t glyphCount = 0;
    size_t runs = 0;
    for (int r = 0; r < rounds; ++r) {
        auto layout = [&] {
            const auto t0 = TClock::now();
            // Construction is timed, but the element is released only after the time has been
            // added, so its destruction is not.
            TOwned<TWinTextElement> e(New<TWinTextElement>(params, 0));
            e->InsertText(1, text, int32_t(text.size()), 1);
            // Each round overwrites both counts; the last round's are printed.
            glyphCount = e->GetGlyphCount();
            runs = e->Runs().size();
            ours += Seconds(TClock::now() - t0);
        };
        auto system = [&] {
            const auto t0 = TClock::now();
            // Filled anew each round because the call replaces nGlyphs, the capacity going in,
            // with the number of glyphs it produced.
            GCP_RESULTSW results = {};
            results.lStructSize = sizeof(results);
            results.lpOrder = order.data();
            results.lpDx = dx.data();
            results.lpGlyphs = glyphs.data();
            results.nGlyphs = UINT(glyphs.size());
            GetCharacterPlacementW(dc, WStr(text), int(text.size()), 0, &results,
                                   GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC);
            reference += Seconds(TClock::now() - t0);
        };
        // With the default 20 rounds each side goes first 10 times, so warm caches favour neither.
        if (r % 2 == 0) {
            layout();
            system();
        } else {
            system();
            layout();
        }
    }
    // The font has to leave the device context before it is deleted.
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);

    // Turns summed seconds into milliseconds per 1,000 characters and round: with 2,000 characters
    // and 20 rounds the factor is 25, so 0.08 s in total prints as 2.000.
    const double perThousand = 1000.0 / double(text.size()) / rounds * 1000;
    std::printf("TextLayout/mixed_2000: layout_ms_per_1000_chars=%.3f GetCharacterPlacementW_ms_per_1000_chars=%.3f "
                "ratio=%.2f glyphs=%d runs=%zu rounds=%d\n",
                ours * perThousand, reference * perThousand, ours / reference, glyphCount, runs, rounds);
    FinalizeUnits();
    return 0;
}
