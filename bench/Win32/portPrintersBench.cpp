// Printing a slide picture: a 12-megapixel picture (4000 x 3000, 24 bits,
// colour bands, a disc and noise) printed the way the viewer prints
// a slide: landscape for a landscape picture, a job titled "Slideshow", the
// picture scaled to fit and centred with StretchDIBits on the printer's
// canvas, from StartJob to EndJob, to the file-backed printer of the Wine
// prefix (Wine's PostScript driver writing the job to a file).
//
// Reference, in the same run: StretchDIBits of the same picture, scaled and
// centred the same way, into a memory device context with a 24-bit DIB of
// the page's size.
//
// Little here is bound by speed: the ratio is reported, with no goal.
// The win64 benchmark program links the printer's test support
// (tests/support/Win32/PrinterTestSupport.cpp) for the printer of the
// prefix.
// Counters: ratio (printing / reference), the milliseconds of each, and the
// size of the job's file in megabytes.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Win32/portPrinters.h"
#include "support/FileTestSupport.h"
#include "support/PrinterTestSupport.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

struct TPicture {
    BITMAPINFO Info = {};
    std::vector<uint8_t> Bits;
};

const TPicture& Picture()
{
    static const TPicture picture = [] {
        TPicture p;
        p.Info.bmiHeader.biSize = sizeof p.Info.bmiHeader;
        p.Info.bmiHeader.biWidth = Width;
        p.Info.bmiHeader.biHeight = -Height;
        p.Info.bmiHeader.biPlanes = 1;
        p.Info.bmiHeader.biBitCount = 24;
        p.Info.bmiHeader.biCompression = BI_RGB;
        const size_t stride = (size_t(Width) * 3 + 3) / 4 * 4;
        p.Bits.assign(stride * Height, 0);
        // Diagonal colour bands, a bright disc and a little noise.
        uint32_t seed = 2024;
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = &p.Bits[size_t(y) * stride];
            for (int32_t x = 0; x < Width; ++x) {
                seed = seed * 22695477u + 1u;
                const int32_t grain = int32_t((seed >> 24) & 15);
                const int32_t band = ((x + y) / 150) % 4;
                const int32_t dx = x - Width / 3;
                const int32_t dy = y - Height / 2;
                const bool disc = dx * dx + dy * dy < 700 * 700;
                row[3 * x + 0] = uint8_t(disc ? 240 - grain : 40 * band + grain);
                row[3 * x + 1] = uint8_t(disc ? 220 - grain : 180 - 30 * band + grain);
                row[3 * x + 2] = uint8_t(disc ? 90 + grain : (x * 255) / Width);
            }
        }
        return p;
    }();
    return picture;
}

// The picture scaled to fit the page and centred on it; the pixels drawn.
int64_t DrawFitted(HDC dc, int32_t pageWidth, int32_t pageHeight)
{
    const double scale = std::min(double(pageWidth) / Width, double(pageHeight) / Height);
    const int32_t w = int32_t(Width * scale);
    const int32_t h = int32_t(Height * scale);
    const TPicture& picture = Picture();
    const int lines = StretchDIBits(dc, (pageWidth - w) / 2, (pageHeight - h) / 2, w, h, 0, 0, Width, Height,
                                    picture.Bits.data(), &picture.Info, DIB_RGB_COLORS, SRCCOPY);
    return lines > 0 ? int64_t(Width) * Height : 0;
}

void PrintPicture(benchmark::State& state)
{
    std::u16string output;
    std::string problem;
    if (!EnsureFilePrinter(output, problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    FreeGlobalPrinter();
    TPrinter* printer = GlobalPrinter();
    printer->SetOrientation(PrinterLandscape);
    const int32_t pageWidth = printer->GetPageWidth();
    const int32_t pageHeight = printer->GetPageHeight();
    Picture();

    // The reference's page: a memory context with a DIB of the page's size.
    BITMAPINFO pageInfo = {};
    pageInfo.bmiHeader.biSize = sizeof pageInfo.bmiHeader;
    pageInfo.bmiHeader.biWidth = pageWidth;
    pageInfo.bmiHeader.biHeight = -pageHeight;
    pageInfo.bmiHeader.biPlanes = 1;
    pageInfo.bmiHeader.biBitCount = 24;
    void* pageBits = nullptr;
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP page = CreateDIBSection(memory, &pageInfo, DIB_RGB_COLORS, &pageBits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, page);

    const TAlternatingTimes times = TimeAlternating(
        state, int64_t(Width) * Height, "a picture was not drawn",
        [&] {
            printer->Title = u"Slideshow";
            printer->StartJob();
            const int64_t drawn = DrawFitted(printer->GetCanvas()->GetHandle(), pageWidth, pageHeight);
            printer->EndJob();
            return drawn;
        },
        [&] {
            const int64_t drawn = DrawFitted(memory, pageWidth, pageHeight);
            GdiFlush();
            return drawn;
        });
    const size_t fileBytes = ReadWholeFile(output).size();
    SelectObject(memory, old);
    DeleteObject(page);
    DeleteDC(memory);
    FreeGlobalPrinter();

    const double n = double(state.iterations());
    SetRatio(state, times.Ratio());
    state.counters["print_ms"] = times.Ours / n * 1000.0;
    state.counters["reference_ms"] = times.Reference / n * 1000.0;
    state.counters["job_MB"] = double(fileBytes) / (1024.0 * 1024.0);
}

BENCHMARK(PrintPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
