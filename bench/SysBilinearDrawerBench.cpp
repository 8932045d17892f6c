// Affine bilinear drawing of a 1920 x 1080 "R8G8B8" picture turned 10
// degrees about its centre into a 1920 x 1080 bitmap (a new transform each
// time, as a frame of the GDI drawer has), against ResizeBilinear24 of the
// same picture to the same size. Reported, no goal. Counters: ratio (ours /
// reference) and the milliseconds of each.
#include <benchmark/benchmark.h>

#include <cmath>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/SysBilinearDrawer.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1080;

void AffineRotate10Degrees(benchmark::State& state)
{
    TOwned<TSysBitmap> source(CreateSysBitmap(Width, Height, PixelFormatR8G8B8));
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            source->ScanLine24(y)[x] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
    TOwned<TSysBitmap> target(CreateSysBitmap(Width, Height, PixelFormatR8G8B8));
    auto drawer = MakeOwned<TBilinearDrawer>(8, 8);
    drawer->SetImage(source.get(), false);
    const float a = 10 * 3.14159265f / 180;
    const TFloatPoint xAxis{std::cos(a), std::sin(a)}, yAxis{-std::sin(a), std::cos(a)};
    // The centre of the picture stays the centre of the bitmap.
    const float cx = Width / 2.0f, cy = Height / 2.0f;
    const TFloatPoint origin{cx - xAxis.X * cx - yAxis.X * cy, cy - xAxis.Y * cx - yAxis.Y * cy};
    const auto t = TimeAlternating(
        state, 1, "",
        [&] {
            drawer->SetTransform({0, 0, Width, Height}, origin, xAxis, yAxis);
            drawer->Draw(target.get());
            benchmark::DoNotOptimize(target->ScanLine(Height / 2)[0]);
            return int64_t(1);
        },
        [&] {
            ResizeBilinear24(source.get(), target.get());
            benchmark::DoNotOptimize(target->ScanLine(Height / 2)[0]);
            return int64_t(1);
        });
    SetRatio(state, t.Ratio());
    state.counters["ours_ms"] = t.Ours * 1000 / double(state.iterations());
    state.counters["reference_ms"] = t.Reference * 1000 / double(state.iterations());
}

}  // namespace

BENCHMARK(AffineRotate10Degrees)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
