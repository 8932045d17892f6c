// The mask rescaling and the shadow blur.
//
// ResampleQuarterAndBack: a one-byte 4000 x 3000 mask reduced to a quarter
// of its sides (1000 x 750) with the B-spline filter and enlarged back (the
// shadow blur's use), against libswscale scaling the same GRAY8 picture both
// ways with its spline filter (SWS_SPLINE; its contexts made once, outside
// the timing, while Resample builds its contributor lists in every call).
// Goal: ratio at most 2.
//
// ShadowBlur1080p: TDropShadow.Process of a 1920 x 1080 alpha picture at
// radius 8 (the default shadow size) against a plain three-pass box blur of
// the same picture (three horizontal and three vertical running sums of
// width 2 x 8 + 1, into a picture with the same margin). Reported, no goal.
//
// Counters: ratio (ours / reference) and the milliseconds of each.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "YalLib2/Yal_DropShadow.h"
#include "YalLib2/Yal_Resample.h"

namespace {

constexpr int32_t MaskWidth = 4000;
constexpr int32_t MaskHeight = 3000;
constexpr int32_t QuarterWidth = MaskWidth / 4;
constexpr int32_t QuarterHeight = MaskHeight / 4;
// The rescaling may take at most twice libswscale's time.
constexpr double ResampleGoal = 2.0;

// A mask as shadows have them: shapes of full and no coverage with soft
// edges.
void PaintMask(TSysBitmap* mask)
{
    const double cx = mask->Width() / 2.0, cy = mask->Height() / 2.0, r = mask->Height() / 3.0;
    for (int32_t y = 0; y < mask->Height(); ++y)
        for (int32_t x = 0; x < mask->Width(); ++x) {
            const double d = std::hypot(x - cx, y - cy) - r;
            const bool box = (x / 200 + y / 200) % 3 == 0;
            mask->ScanLine(y)[x] = d < -4 || box ? 255 : d > 4 ? 0 : uint8_t(255 * (4 - d) / 8);
        }
}

void ResampleQuarterAndBack(benchmark::State& state)
{
    TOwned<TSysBitmap> mask(CreateSysBitmap(MaskWidth, MaskHeight, PixelFormatA8));
    TOwned<TSysBitmap> quarter(CreateSysBitmap(QuarterWidth, QuarterHeight, PixelFormatA8));
    TOwned<TSysBitmap> back(CreateSysBitmap(MaskWidth, MaskHeight, PixelFormatA8));
    PaintMask(mask.get());

    SwsContext* down = sws_getContext(MaskWidth, MaskHeight, AV_PIX_FMT_GRAY8, QuarterWidth, QuarterHeight,
                                      AV_PIX_FMT_GRAY8, SWS_SPLINE, nullptr, nullptr, nullptr);
    SwsContext* up = sws_getContext(QuarterWidth, QuarterHeight, AV_PIX_FMT_GRAY8, MaskWidth, MaskHeight,
                                    AV_PIX_FMT_GRAY8, SWS_SPLINE, nullptr, nullptr, nullptr);
    if (!down || !up) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    // libswscale's own buffers, with the alignment it prefers.
    std::vector<uint8_t> swsSource(size_t(MaskWidth) * MaskHeight), swsQuarter(size_t(QuarterWidth) * QuarterHeight),
        swsBack(size_t(MaskWidth) * MaskHeight);
    for (int32_t y = 0; y < MaskHeight; ++y)
        std::copy_n(mask->ScanLine(y), MaskWidth, swsSource.data() + size_t(y) * MaskWidth);

    const TAlternatingTimes times = TimeAlternating(
        state, 1, "a resampling did not run",
        [&] {
            Resample(mask.get(), quarter.get(), SplineFilter, SplineSupport, 0.25f, nullptr, {});
            Resample(quarter.get(), back.get(), SplineFilter, SplineSupport, 4.0f, nullptr, {});
            benchmark::DoNotOptimize(back->ScanLine(MaskHeight / 2)[MaskWidth / 2]);
            return int64_t(1);
        },
        [&] {
            const uint8_t* source[4] = {swsSource.data()};
            const int sourceStride[4] = {MaskWidth};
            uint8_t* middle[4] = {swsQuarter.data()};
            const int middleStride[4] = {QuarterWidth};
            uint8_t* target[4] = {swsBack.data()};
            const int targetStride[4] = {MaskWidth};
            const int rows = sws_scale(down, source, sourceStride, 0, MaskHeight, middle, middleStride) +
                             sws_scale(up, middle, middleStride, 0, QuarterHeight, target, targetStride);
            benchmark::DoNotOptimize(swsBack[swsBack.size() / 2]);
            return int64_t(rows == QuarterHeight + MaskHeight);
        });
    sws_freeContext(down);
    sws_freeContext(up);
    SetRatio(state, times.Ratio());
    SetGoal(state, ResampleGoal);
    state.counters["ours_ms"] = 1000 * times.Ours / double(state.iterations());
    state.counters["swscale_ms"] = 1000 * times.Reference / double(state.iterations());
}

constexpr int32_t PictureWidth = 1920;
constexpr int32_t PictureHeight = 1080;
constexpr int32_t ShadowSize = 8;

// One running-sum box pass of width 2 r + 1 along rows (step 1) or columns
// (step = row length) of a w x h plane.
void BoxPass(const std::vector<uint8_t>& from, std::vector<uint8_t>& to, int32_t w, int32_t h, int32_t r,
             bool alongRows)
{
    const int32_t lines = alongRows ? h : w;
    const int32_t length = alongRows ? w : h;
    const size_t step = alongRows ? 1 : size_t(w);
    const int32_t width = 2 * r + 1;
    for (int32_t line = 0; line < lines; ++line) {
        const size_t start = alongRows ? size_t(line) * size_t(w) : size_t(line);
        auto at = [&](int32_t i) { return int32_t(from[start + size_t(std::clamp(i, 0, length - 1)) * step]); };
        int32_t sum = 0;
        for (int32_t i = -r; i <= r; ++i)
            sum += at(i);
        for (int32_t i = 0; i < length; ++i) {
            to[start + size_t(i) * step] = uint8_t(sum / width);
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

void ShadowBlur1080p(benchmark::State& state)
{
    TOwned<TSysBitmap> picture(CreateSysBitmap(PictureWidth, PictureHeight, PixelFormatA8R8G8B8));
    TOwned<TSysBitmap> alpha(CreateSysBitmap(PictureWidth, PictureHeight, PixelFormatA8));
    PaintMask(alpha.get());
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x)
            picture->ScanLine32(y)[x] = {40, 80, 120, alpha->ScanLine(y)[x]};
    auto blur = MakeOwned<TDropShadow>();
    blur->SetRadius(ShadowSize);
    const auto margin = int32_t(std::ceil(blur->Radius() * ShadowMarginRadii));
    const int32_t w = PictureWidth + 2 * margin, h = PictureHeight + 2 * margin;
    std::vector<uint8_t> a(size_t(w) * size_t(h)), b(a.size());

    const TAlternatingTimes times = TimeAlternating(
        state, 1, "the blur did not run",
        [&] {
            blur->Process(picture.get());
            benchmark::DoNotOptimize(blur->Mask()->ScanLine(h / 2)[w / 2]);
            return int64_t(blur->Mask()->Width() == w);
        },
        [&] {
            std::fill(a.begin(), a.end(), 0);
            for (int32_t y = 0; y < PictureHeight; ++y)
                for (int32_t x = 0; x < PictureWidth; ++x)
                    a[size_t(y + margin) * size_t(w) + size_t(x + margin)] = picture->ScanLine32(y)[x].A;
            for (int pass = 0; pass < 3; ++pass) {
                BoxPass(a, b, w, h, ShadowSize, true);
                BoxPass(b, a, w, h, ShadowSize, false);
            }
            benchmark::DoNotOptimize(a[a.size() / 2]);
            return int64_t(1);
        });
    SetRatio(state, times.Ratio());
    state.counters["ours_ms"] = 1000 * times.Ours / double(state.iterations());
    state.counters["boxblur_ms"] = 1000 * times.Reference / double(state.iterations());
}

}  // namespace

BENCHMARK(ResampleQuarterAndBack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ShadowBlur1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
