// The mip filter and the bilinear resize on a 4000 x 3000 "A8R8G8B8"
// picture, against memcpy of the same 48,000,000 bytes in the same run:
// halving to the next mip level (2000 x 1500) and resizing to 1920 x 1080;
// also the quarter turn of picture orientation (3000 x 4000). Counters:
// ratio (operation time / memcpy time), and the source megapixels per
// second of the operation and of memcpy. Goal: halving runs at a quarter of
// memcpy's rate or better; the resize and the turn are reported only.
#include <benchmark/benchmark.h>

#include "BitmapBenchSupport.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;
// Halving takes at most this many times memcpy's time.
constexpr double HalvingGoal = 4;

using TOperation = void (*)(const TSysBitmap*, TSysBitmap*);

void MeasureFilter(benchmark::State& state, TOperation operation, int32_t dw, int32_t dh)
{
    TSysBitmap* source = CreateSysBitmap(Width, Height, PixelFormatA8R8G8B8);
    TSysBitmap* target = CreateSysBitmap(dw, dh, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            source->ScanLine32(y)[x] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(x + y)};
    TimeAgainstMemcpy(state, size_t(Width) * Height * 4, Width * Height / 1e6, "op_MPps", [&] {
        operation(source, target);
        benchmark::DoNotOptimize(target->ScanLine(dh - 1)[0]);
    });
    Free(target);
    Free(source);
}

void HalveToNextMipLevel(benchmark::State& state)
{
    MeasureFilter(state, HalveBitmap32, (Width + 1) / 2, (Height + 1) / 2);
    SetGoal(state, HalvingGoal);
}

void ResizeBilinearTo1080p(benchmark::State& state)
{
    MeasureFilter(state, ResizeBilinear32, 1920, 1080);
}

void QuarterTurnClockwise(benchmark::State& state)
{
    MeasureFilter(state, RotateCW32, Height, Width);
}

}  // namespace

BENCHMARK(HalveToNextMipLevel)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ResizeBilinearTo1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(QuarterTurnClockwise)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
