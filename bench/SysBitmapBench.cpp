// Converting a 4000 x 3000 "A8R8G8B8" bitmap into an "R8G8B8" one the way
// every format change goes, TSysBitmap::CopyRect with the converter from
// the registry, against memcpy of the same 48,000,000 source bytes, both in
// the same run. Counters: ratio (conversion time / memcpy time) and the
// megapixels per second of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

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
    const size_t bytes = size_t(Width) * Height * 4;
    std::vector<uint8_t> from(bytes), to(bytes);
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(from.data() + size_t(y) * Width * 4, source->ScanLine(y), size_t(Width) * 4);

    using TClock = std::chrono::steady_clock;
    double convert = 0;
    double reference = 0;
    for (auto _ : state) {
        auto t0 = TClock::now();
        target->CopyRect({0, 0, Width, Height}, source, {0, 0});
        benchmark::DoNotOptimize(target->ScanLine(Height - 1)[0]);
        auto t1 = TClock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to[bytes - 1]);
        auto t2 = TClock::now();
        double c = std::chrono::duration<double>(t1 - t0).count();
        convert += c;
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(c);
    }
    const double megapixels = double(state.iterations()) * Width * Height / 1e6;
    state.counters["ratio"] = convert / reference;
    state.counters["convert_MPps"] = megapixels / convert;
    state.counters["memcpy_MPps"] = megapixels / reference;
    Free(target);
    Free(source);
}

}  // namespace

BENCHMARK(ConvertA8R8G8B8ToR8G8B8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
