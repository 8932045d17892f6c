// Decoding five minutes of MS ADPCM (44100 Hz stereo, 2048-byte blocks)
// through TAdpcmConverter, read in 88200-byte blocks from a memory stream,
// against acmStreamConvert called directly on one open conversion stream in
// input blocks of 2048 bytes, in the same run. The sound is a sweep sox
// encoded at build time; both decodings are checked equal.
// Counters: ratio (converter time / direct time).
#include <benchmark/benchmark.h>
#include <windows.h>
// Behind windows.h.
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Music/AdpcmConverter.h"
#include "KivLib/Music/RiffInfo.h"
#include "support/SoundTestSupport.h"

namespace {

// The goal: converter time / direct time at most this.
constexpr double DecodingGoal = 1.2;

constexpr uint32_t ReadBlock = 88200;
// The reference's input blocks: a common ADPCM block multiple.
constexpr size_t DirectBlock = 2048;

int64_t ThroughConverter(TStream& stream, const TMediaInfo& info, std::string* keep)
{
    auto c = MakeOwned<TAdpcmConverter>();
    c->SetStream(&stream);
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

int64_t Direct(const std::string& format, const std::string& data, std::string* keep)
{
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HACMSTREAM s = nullptr;
    if (acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(const_cast<char*>(format.data())), &pcm, nullptr, 0,
                      0, 0) != 0)
        return -1;
    std::vector<uint8_t> out;
    int64_t total = 0;
    for (size_t at = 0; at < data.size(); at += DirectBlock) {
        const DWORD n = DWORD(std::min<size_t>(DirectBlock, data.size() - at));
        DWORD size = 0;
        acmStreamSize(s, n, &size, ACM_STREAMSIZEF_SOURCE);
        out.resize(size);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = reinterpret_cast<BYTE*>(const_cast<char*>(data.data() + at));
        h.cbSrcLength = n;
        h.pbDst = out.data();
        h.cbDstLength = size;
        acmStreamPrepareHeader(s, &h, 0);
        acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
        acmStreamUnprepareHeader(s, &h, 0);
        if (keep)
            keep->append(reinterpret_cast<const char*>(out.data()), h.cbDstLengthUsed);
        benchmark::DoNotOptimize(out.data());
        total += h.cbDstLengthUsed;
    }
    acmStreamClose(s, 0);
    return total;
}

void AdpcmDecoding(benchmark::State& state)
{
    std::string path = std::string("Z:") + YAL_BENCH_SOUNDS + "/msadpcm-5min.wav";
    std::replace(path.begin(), path.end(), '/', '\\');
    auto stream = MakeOwned<TMemoryStream>();
    {
        auto file = MakeOwned<TFileStream>(std::u16string(path.begin(), path.end()), GENERIC_READ_ACCESS,
                                           FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
        stream->WriteAnsiString(ReadAll(*file));
    }
    TMediaInfo info;
    TRiffInfo riff;
    if (!riff.Read(*stream, info)) {
        state.SkipWithError("the sound was refused");
        return;
    }
    // The format record with its extra data, and the ADPCM data.
    const std::string format(reinterpret_cast<const char*>(&info.Format), sizeof(TWaveFormatEx) + MediaInfoExtraSize);
    stream->SetPosition(info.DataOffset);
    std::string data = ReadAll(*stream);
    data.resize(std::min<size_t>(data.size(), info.DataSize));
    std::string ours, direct;
    const int64_t expected = ThroughConverter(*stream, info, &ours);
    const int64_t directTotal = Direct(format, data, &direct);
    if (ours.compare(0, std::min(ours.size(), direct.size()), direct, 0, std::min(ours.size(), direct.size())) != 0) {
        state.SkipWithError("the converter's PCM differs from the codec's");
        return;
    }
    const TAlternatingTimes times = TimeAlternating(
        state, expected, "a length differs", [&] { return ThroughConverter(*stream, info, nullptr); },
        [&] { return Direct(format, data, nullptr) == directTotal ? expected : -1; });
    SetRatio(state, times.Ratio());
    SetGoal(state, DecodingGoal);
}

}  // namespace

BENCHMARK(AdpcmDecoding)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
