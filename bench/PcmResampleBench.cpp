// TPcmResampler against libsamplerate's fastest converter (SRC_LINEAR; the
// fastest of its sinc converters, SRC_SINC_FASTEST, for comparison), each
// turning a minute of 22050 Hz 8-bit mono or of 48000 Hz 16-bit 5.1 into
// 44100 Hz 16-bit stereo in blocks of 4080 source bytes, in the same run.
// libsamplerate works on floats: its side includes the conversions into and
// out of them and the channel mix, which TPcmResampler does on the way.
// Counters: ratio (TPcmResampler time / the reference's).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Music/PcmResample.h"
#include "support/SoundTestSupport.h"

namespace {

// The goal: TPcmResampler time / SRC_LINEAR time at most this.
constexpr double ResamplingGoal = 1.5;

// A multiple of every source frame size (1 and 12 bytes).
constexpr uint32_t SourceBlock = 4080;

int64_t Ours(const TWaveFormatEx& from, const std::string& source, std::vector<uint8_t>& target)
{
    TPcmResampler r;
    int64_t total = 0;
    for (size_t at = 0; at < source.size(); at += SourceBlock) {
        const uint32_t n = uint32_t(std::min<size_t>(SourceBlock, source.size() - at));
        const uint32_t m = r.Prepare(from, DefaultSoundFormat, n);
        if (target.size() < m)
            target.resize(m);
        r.Process(reinterpret_cast<const uint8_t*>(source.data()) + at, target.data());
        benchmark::DoNotOptimize(target.data());
        total += m;
    }
    return total;
}

// Into floats (mono, or 5.1 summed into two as TPcmResampler sums), through
// libsamplerate, out to 16-bit stereo.
int64_t Reference(const TWaveFormatEx& from, const std::string& source, int converter, std::vector<float>& in,
                  std::vector<float>& out, std::vector<short>& pcm)
{
    int error = 0;
    const int channels = from.nChannels == 1 ? 1 : 2;
    SRC_STATE* src = src_new(converter, channels, &error);
    const double ratio = 44100.0 / from.nSamplesPerSec;
    const uint32_t frameBytes = from.nBlockAlign;
    int64_t total = 0;
    for (size_t at = 0; at < source.size(); at += SourceBlock) {
        const uint32_t frames = uint32_t(std::min<size_t>(SourceBlock, source.size() - at)) / frameBytes;
        const auto* p = reinterpret_cast<const uint8_t*>(source.data()) + at;
        in.resize(size_t(frames) * channels);
        if (from.wBitsPerSample == 8) {
            for (uint32_t i = 0; i < frames; ++i)
                in[i] = (float(p[i]) - 128) / 128;
        } else {
            const auto* s = reinterpret_cast<const int16_t*>(p);
            for (uint32_t i = 0; i < frames; ++i, s += 6) {
                in[2 * i] = (float(s[0]) + s[1] + s[3] + s[5]) / 32768;
                in[2 * i + 1] = (float(s[1]) + s[2] + s[4] + s[5]) / 32768;
            }
        }
        out.resize(size_t(frames * ratio + 16) * channels);
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = frames;
        d.data_out = out.data();
        d.output_frames = long(out.size() / channels);
        d.src_ratio = ratio;
        src_process(src, &d);
        const long made = d.output_frames_gen;
        pcm.resize(size_t(made) * 2);
        if (channels == 1) {
            for (long i = 0; i < made; ++i) {
                const float v = std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f);
                pcm[2 * i] = pcm[2 * i + 1] = short(lrintf(v));
            }
        } else {
            src_float_to_short_array(out.data(), pcm.data(), int(made * 2));
        }
        benchmark::DoNotOptimize(pcm.data());
        total += made * 4;
    }
    src_delete(src);
    return total;
}

void Resampling(benchmark::State& state)
{
    const bool six = state.range(0) != 0;
    const int converter = int(state.range(1));
    const TWaveFormatEx from = six ? PcmFormat(6, 48000, 16) : PcmFormat(1, 22050, 8);
    const std::string source = six ? Sweep16(48000, 6, 48000 * 60, 3000) : Sweep8(22050, 1, 22050 * 60);
    std::vector<uint8_t> target;
    std::vector<float> in, out;
    std::vector<short> pcm;
    const int64_t expected = Ours(from, source, target);
    const int64_t referenceBytes = Reference(from, source, converter, in, out, pcm);
    // Both make a minute of sound, give or take the reference's latency.
    if (std::abs(double(referenceBytes - expected)) > 44100 * 4 * 0.01) {
        state.SkipWithError("the lengths differ");
        return;
    }
    const TAlternatingTimes times = TimeAlternating(
        state, expected, "a length differs", [&] { return Ours(from, source, target); },
        [&] { return Reference(from, source, converter, in, out, pcm) == referenceBytes ? expected : -1; });
    SetRatio(state, times.Ratio());
    // The goal is against the fastest converter; the sinc one is for comparison.
    if (converter == SRC_LINEAR)
        SetGoal(state, ResamplingGoal);
}

}  // namespace

BENCHMARK(Resampling)
    ->ArgNames({"six", "src"})
    ->Args({0, SRC_LINEAR})
    ->Args({1, SRC_LINEAR})
    ->Args({0, SRC_SINC_FASTEST})
    ->Args({1, SRC_SINC_FASTEST})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
