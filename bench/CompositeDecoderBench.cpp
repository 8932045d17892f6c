// Envelope evaluation as the mixer does it: three envelopes of 20 points
// each over a minute of 44100 Hz 16-bit stereo, sought at the start of
// every block of 441 frames and advanced frame by frame, each frame's two
// samples multiplied by the product gain; against multiplying the same
// samples by a gain table computed beforehand, in the same run.
// Counters: ratio (envelope time / table time), goal 3.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Music/CompositeDecoder.h"
#include "support/SoundTestSupport.h"

namespace {

constexpr double EnvelopeGoal = 3.0;
constexpr int32_t LengthMs = 60000;
constexpr int64_t Frames = int64_t(LengthMs) * 44100 / 1000;
constexpr int64_t BlockFrames = 441;

void MakeEnvelopes(TVolumeParamsList& list)
{
    for (int e = 0; e < 3; ++e) {
        TVolumeParams* v = list.AddEnvelope();
        for (int p = 0; p < 20; ++p)
            v->AddPoint(p * LengthMs / 20 + e * 700, (p * 37 + e * 300) % 1000 + 100);
    }
    list.Prepare(LengthMs);
}

int64_t ByEnvelopes(TVolumeParamsList& list, const std::vector<int16_t>& in, std::vector<int16_t>& out)
{
    bool unity = false, ended = false;
    for (int64_t f = 0; f < Frames; ++f) {
        const int64_t position = f * 4;
        if (f % BlockFrames == 0)
            list.SeekTo(position);
        const double g = list.GetGain(unity);
        out[2 * f] = int16_t(std::lrint(in[2 * f] * g));
        out[2 * f + 1] = int16_t(std::lrint(in[2 * f + 1] * g));
        list.AdvanceAll(position, ended);
    }
    benchmark::DoNotOptimize(out.data());
    return Frames;
}

int64_t ByTable(const std::vector<double>& table, const std::vector<int16_t>& in, std::vector<int16_t>& out)
{
    for (int64_t f = 0; f < Frames; ++f) {
        const double g = table[size_t(f)];
        out[2 * f] = int16_t(std::lrint(in[2 * f] * g));
        out[2 * f + 1] = int16_t(std::lrint(in[2 * f + 1] * g));
    }
    benchmark::DoNotOptimize(out.data());
    return Frames;
}

void EnvelopeEvaluation(benchmark::State& state)
{
    auto owned = MakeOwned<TVolumeParamsList>(false);
    TVolumeParamsList& list = *owned;
    MakeEnvelopes(list);
    const std::string pcm = Sweep16(44100, 2, uint32_t(Frames));
    std::vector<int16_t> in(size_t(Frames) * 2), out(in.size());
    std::memcpy(in.data(), pcm.data(), in.size() * 2);
    std::vector<double> table(static_cast<size_t>(Frames));
    bool unity = false, ended = false;
    list.SeekTo(0);
    for (int64_t f = 0; f < Frames; ++f) {
        table[size_t(f)] = list.GetGain(unity);
        list.AdvanceAll(f * 4, ended);
    }
    const TAlternatingTimes times = TimeAlternating(
        state, Frames, "a length differs", [&] { return ByEnvelopes(list, in, out); },
        [&] { return ByTable(table, in, out); });
    SetRatio(state, times.Ratio());
    SetGoal(state, EnvelopeGoal);
}

}  // namespace

BENCHMARK(EnvelopeEvaluation)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
