// Decoding five minutes of MP3 (constant and variable bit rate) through
// TMpegConverter, read in 88200-byte blocks, against libmpg123 called
// directly in feed mode with the same settings (no gapless trimming, 16-bit
// output in the file's format), in the same run. The PCM of both is checked
// equal first. Counters: ratio (converter time / direct time).
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstring>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Music/MpegInfo3.h"
#include "KivLib/Music/winMpegConverter.h"
#include "SoundBenchSupport.h"

namespace {

// The goal: converter time / direct time at most this.
constexpr double DecodingGoal = 1.1;

constexpr uint32_t ReadBlock = 88200;

// The whole sound through the converter; the bytes delivered up to the end.
int64_t ThroughConverter(const std::string& mp3, std::string* keep)
{
    auto stream = MakeOwned<TMemoryStream>();
    stream->WriteAnsiString(mp3);
    stream->SetPosition(0);
    TMediaInfo info;
    TMpegInfo mpeg;
    if (!mpeg.Read(*stream, info, 0))
        return -1;
    auto c = MakeOwned<TMpegConverter>();
    c->SetStream(stream.get());
    c->Open(info);
    int64_t total = 0;
    while (c->FillOutput(ReadBlock)) {
        if (keep)
            keep->append(reinterpret_cast<const char*>(c->Output().GetData()), ReadBlock);
        benchmark::DoNotOptimize(c->Output().GetData());
        c->Output().Consume(ReadBlock);
        total += ReadBlock;
    }
    return total;
}

// The same decoding, straight from libmpg123: fed in blocks, drained into
// blocks of the same size.
int64_t Direct(const std::string& mp3, long rate, int channels, std::string* keep)
{
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | (channels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO), 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    std::vector<uint8_t> out(ReadBlock);
    size_t fill = 0;
    int64_t total = 0;
    auto take = [&](const uint8_t* in, size_t n) {
        int rc;
        do {
            size_t done = 0;
            rc = mpg123_decode(h, in, n, out.data() + fill, out.size() - fill, &done);
            in = nullptr;
            n = 0;
            fill += done;
            if (fill == out.size()) {
                if (keep)
                    keep->append(reinterpret_cast<const char*>(out.data()), fill);
                benchmark::DoNotOptimize(out.data());
                total += int64_t(fill);
                fill = 0;
            }
        } while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT);
    };
    for (size_t at = 0; at < mp3.size(); at += 4096)
        take(reinterpret_cast<const uint8_t*>(mp3.data()) + at, std::min<size_t>(4096, mp3.size() - at));
    if (keep && fill)
        keep->append(reinterpret_cast<const char*>(out.data()), fill);
    mpg123_delete(h);
    return total;
}

void MpegDecoding(benchmark::State& state)
{
    const std::string path = FiveMinuteMp3(state.range(0) != 0);
    if (path.empty()) {
        state.SkipWithError("sox or lame could not make the test sound");
        return;
    }
    const std::string mp3 = FileBytes(path);
    // The same PCM from both, the converter's last block padded with silence.
    std::string ours, direct;
    const int64_t expected = ThroughConverter(mp3, &ours);
    Direct(mp3, 44100, 2, &direct);
    if (ours.size() < direct.size() - ReadBlock || ours.compare(0, std::min(ours.size(), direct.size()),
                                                                direct, 0, std::min(ours.size(), direct.size())) != 0) {
        state.SkipWithError("the converter's PCM differs from libmpg123's");
        return;
    }
    const int64_t directTotal = Direct(mp3, 44100, 2, nullptr);
    const TAlternatingTimes times = TimeAlternating(
        state, expected, "the converter delivered another length", [&] { return ThroughConverter(mp3, nullptr); },
        [&] { return Direct(mp3, 44100, 2, nullptr) == directTotal ? expected : -1; });
    SetRatio(state, times.Ratio());
    SetGoal(state, DecodingGoal);
    state.counters["realtime_x"] = 300.0 * double(state.iterations()) / times.Ours;
}

}  // namespace

BENCHMARK(MpegDecoding)->ArgName("vbr")->Arg(0)->Arg(1)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
