// Utf8ToWide and WideToUtf8 over 8 MiB of mixed-script text against glibc's
// iconv (UTF-8 <-> UTF-16LE) on the same text in the same run. Counters:
// ratio = our time / iconv's time (below 1: ours is faster), and the speed
// of each in MiB of input per second. iconv writes into a buffer made once;
// our conversions make their result string every time. Goal: at least as
// fast as iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "BenchGoal.h"
#include "KivLib/kivUTF8.h"

namespace {

constexpr size_t TextBytes = 8u << 20;
// Ours at least as fast as iconv.
constexpr double ConversionGoal = 1;

// Sentences of several scripts: ASCII, Latin with accents, Cyrillic, CJK
// and emoji (surrogate pairs).
const char16_t* const Pieces[] = {
    u"The quick brown fox jumps over the lazy dog; 0123456789. ",
    u"Gr\u00F6\u00DFe, caf\u00E9, na\u00EFve, \u00E5ngstr\u00F6m, \u0153uvre. ",
    u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u0421\u044A\u0435\u0448\u044C \u0435\u0449\u0451. ",
    u"\u4F60\u597D\u4E16\u754C\uFF0C\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3002",
    u"Slides \xD83D\xDE00 and music \xD83C\xDFB5 \xD83C\xDF89 ",
    u"plain ASCII text of a show description: FileName=Pictures\\Holiday 2009\\IMG_0042.JPG\r\n",
};

std::string Convert(const char* to, const char* from, const char* data, size_t size, size_t capacity)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        throw std::runtime_error("iconv_open");
    std::string out(capacity, '\0');
    char* in = const_cast<char*>(data);
    char* o = out.data();
    size_t inLeft = size, outLeft = capacity;
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == size_t(-1) || inLeft != 0)
        throw std::runtime_error("iconv");
    out.resize(capacity - outLeft);
    return out;
}

struct TBenchText {
    std::u16string Wide;
    std::string Utf8;  // the standard form (four-byte sequences for pairs)

    TBenchText()
    {
        while (Wide.size() * 2 < TextBytes * 3 / 2)
            for (const char16_t* p : Pieces)
                Wide += p;
        const char* raw = reinterpret_cast<const char*>(Wide.data());
        Utf8 = Convert("UTF-8", "UTF-16LE", raw, Wide.size() * 2, Wide.size() * 4);
        Utf8.resize(TextBytes);
        // Cut at a character boundary and rebuild the wide text from it.
        while ((Utf8.back() & 0xC0) == 0x80)
            Utf8.pop_back();
        if (static_cast<unsigned char>(Utf8.back()) >= 0xC0)
            Utf8.pop_back();
        std::string w = Convert("UTF-16LE", "UTF-8", Utf8.data(), Utf8.size(), Utf8.size() * 2);
        Wide.assign(reinterpret_cast<const char16_t*>(w.data()), w.size() / 2);
    }
};

const TBenchText& Text()
{
    static const TBenchText text;
    return text;
}

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point a, TClock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Runs ours and iconv once per iteration; the manual time is ours.
template <class Ours>
void Compare(benchmark::State& state, const char* to, const char* from, const char* input, size_t inputSize,
             size_t outputCapacity, Ours ours)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string buffer(outputCapacity, '\0');
    double oursTotal = 0, iconvTotal = 0;
    for (auto _ : state) {
        auto t0 = TClock::now();
        auto result = ours();
        benchmark::DoNotOptimize(result.data());
        auto t1 = TClock::now();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input);
        char* out = buffer.data();
        size_t inLeft = inputSize, outLeft = outputCapacity;
        iconv(cd, &in, &inLeft, &out, &outLeft);
        benchmark::DoNotOptimize(buffer.data());
        auto t2 = TClock::now();
        if (inLeft != 0) {
            state.SkipWithError("iconv stopped early");
            break;
        }
        oursTotal += Seconds(t0, t1);
        iconvTotal += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    iconv_close(cd);
    const double mib = double(inputSize) / (1 << 20) * double(state.iterations());
    SetRatio(state, iconvTotal > 0 ? oursTotal / iconvTotal : 0);
    SetGoal(state, ConversionGoal);
    state.counters["ours_MiBps"] = oursTotal > 0 ? mib / oursTotal : 0;
    state.counters["iconv_MiBps"] = iconvTotal > 0 ? mib / iconvTotal : 0;
    state.SetBytesProcessed(int64_t(inputSize) * state.iterations());
}

void BM_Utf8ToWide(benchmark::State& state)
{
    const TBenchText& t = Text();
    Compare(state, "UTF-16LE", "UTF-8", t.Utf8.data(), t.Utf8.size(), t.Utf8.size() * 2,
            [&] { return Utf8ToWide(t.Utf8); });
}

void BM_WideToUtf8(benchmark::State& state)
{
    const TBenchText& t = Text();
    Compare(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(t.Wide.data()), t.Wide.size() * 2,
            t.Wide.size() * 3, [&] { return WideToUtf8(t.Wide); });
}

BENCHMARK(BM_Utf8ToWide)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideToUtf8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
