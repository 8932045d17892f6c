// The BMP reader on a 24-bit 12-megapixel file (4000 x 3000, bottom-up) in
// memory: ReadBmpBitmap into a new bitmap, against reading the file's bytes
// from the same stream into a buffer. Reported, no goal. Counters: ratio
// (ours / reference) and the milliseconds of each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/BmpTestSupport.h"
#include "KivLib/Graphics/kivBitmapLoader.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

void BmpLoad24(benchmark::State& state)
{
    const std::string file =
        bmptest::Bmp24(Width, Height, [](int32_t x, int32_t y) { return uint32_t(x * 7 + y * 13) * 0x010203u; });
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
                     int32_t(file.size()));
    std::vector<uint8_t> buffer(file.size());
    const auto t = TimeAlternating(
        state, int64_t(file.size()), "the file did not read",
        [&] {
            stream->SetPosition(0);
            TOwned<TDirectBitmap> b(ReadBmpBitmap(*stream));
            return b && b->Width() == Width ? int64_t(file.size()) : 0;
        },
        [&] {
            stream->SetPosition(0);
            const int32_t n = stream->ReadBuf(buffer, int32_t(buffer.size()));
            benchmark::DoNotOptimize(buffer.data());
            return int64_t(n);
        });
    SetRatio(state, t.Ratio());
    state.counters["ours_ms"] = t.Ours * 1000 / double(state.iterations());
    state.counters["reference_ms"] = t.Reference * 1000 / double(state.iterations());
}

}  // namespace

BENCHMARK(BmpLoad24)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
