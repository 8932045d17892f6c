// Converting a 4000 x 3000 "A8R8G8B8" bitmap into an "R8G8B8" one the way
// every format change goes, TSysBitmap::CopyRect with the converter from
// the registry, against memcpy of the same 48,000,000 source bytes, both in
// the same run. Counters: ratio (conversion time / memcpy time) and the
// megapixels per second of each. Reported only.
#include <benchmark/benchmark.h>

#include "BitmapBenchSupport.h"
#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

void ConvertA8R8G8B8ToR8G8B8(benchmark::State& state)
{
    TSysBitmap* source = CreateSysBitmap(Width, Height, PixelFormatA8R8G8B8);
    TSysBitmap* target = CreateSysBitmap(Width, Height, PixelFormatR8G8B8);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            source->ScanLine32(y)[x] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
    TimeAgainstMemcpy(state, size_t(Width) * Height * 4, Width * Height / 1e6, "convert_MPps", [&] {
        target->CopyRect({0, 0, Width, Height}, source, {0, 0});
        benchmark::DoNotOptimize(target->ScanLine(Height - 1)[0]);
    });
    Free(target);
    Free(source);
}

}  // namespace

BENCHMARK(ConvertA8R8G8B8ToR8G8B8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
