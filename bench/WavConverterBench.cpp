// Five minutes of 44100 Hz 16-bit stereo PCM through TWavConverter, read in
// 88200-byte blocks from a memory stream, against memcpy of the same blocks
// from the same data, in the same run. Counters: ratio (converter time /
// memcpy time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Music/RiffInfo.h"
#include "KivLib/Music/WavConverter.h"
#include "support/SoundTestSupport.h"

namespace {

// The goal: converter time / memcpy time at most this.
constexpr double ConversionGoal = 3.0;

constexpr uint32_t ReadBlock = 88200;
constexpr uint32_t Frames = 44100 * 300;

void PcmConversion(benchmark::State& state)
{
    const std::string data = NoiseBytes(size_t(Frames) * 4);
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteAnsiString(WaveFile(DefaultSoundFormat, data));
    TMediaInfo info;
    TRiffInfo riff;
    riff.Read(*stream, info);
    const int64_t expected = int64_t(data.size()) / ReadBlock * ReadBlock;
    std::vector<uint8_t> target(ReadBlock);

    auto converter = [&] {
        auto c = MakeOwned<TWavConverter>();
        c->SetStream(stream.get());
        c->Open(info);
        int64_t total = 0;
        while (total < expected && c->FillOutput(ReadBlock)) {
            std::memcpy(target.data(), c->Output().GetData(), ReadBlock);
            benchmark::DoNotOptimize(target.data());
            c->Output().Consume(ReadBlock);
            total += ReadBlock;
        }
        return total;
    };
    auto copy = [&] {
        int64_t total = 0;
        for (; total < expected; total += ReadBlock) {
            std::memcpy(target.data(), data.data() + total, ReadBlock);
            benchmark::DoNotOptimize(target.data());
        }
        return total;
    };
    const TAlternatingTimes times = TimeAlternating(state, expected, "a length differs", converter, copy);
    SetRatio(state, times.Ratio());
    SetGoal(state, ConversionGoal);
}

}  // namespace

BENCHMARK(PcmConversion)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
