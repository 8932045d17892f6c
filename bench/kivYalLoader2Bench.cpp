// The show model's opening and its picture cache.
//
// ShowOpenTimeline: a container show of 1,000 slides and 3,000 stored
// pictures (the description raw deflate data as the authoring product packs
// it, each slide with three picture objects and their key points, effects
// from a pool) made with the test-show builder in a temporary folder;
// opening it with OpenExecutableShow (trailer, index, "Project.yal"
// inflated and parsed, file map) and making its show source (options,
// effect pool and the whole timeline), against loading the same description
// text into a TIniFile from memory, in the same run. Goal: within
// OpenGoal of the reference.
//
// PictureCacheCounts: LoadImage of a picture already in the cache, against
// decoding that picture from memory (ratio reported only); counters:
// cached_decodes, the decodes 1,000 cached loads made (goal 0), and
// decodes_per_picture, the decodes per picture when 8 threads load the same
// 100 pictures at once (goal 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/kivIniFile.h"
#include "KivLib/kivStream.h"
#include "KivLib/kivUTF8.h"
#include "YalLib2/YalClasses/kivYalLoader2.h"
#include "support/FileTestSupport.h"
#include "support/ShowBuilder.h"

namespace {

constexpr int SlideCount = 1000;
constexpr int PictureCount = 3000;
constexpr double OpenGoal = 1.5;

std::string Num(int64_t n)
{
    return std::to_string(n);
}

std::u16string WNum(int64_t n)
{
    return Utf8ToWide(std::to_string(n));
}

std::string PictureName(int i)
{
    return "pictures\\photo" + Num(i) + ".jpg";
}

// A description as the authoring product writes one.
std::string Description()
{
    std::string d = "[Main]\r\nYalVersion=5.0\r\nProjectFilePath=C:\\bench\\open.yal\r\nopt_slidescount=" +
                    Num(SlideCount) + "\r\nopt_fx_enable=1\r\nopt_fx_time=1000\r\nopt_fx_eff3=1\r\n"
                    "opt_fx_eff5=12\r\nopt_fx_eff10=1234\r\nopt_fx_eff15=1234\r\n";
    for (int i = 1; i <= SlideCount; ++i)
        d += "opt_synchpos" + Num(i) + "=" + Num(i * 5000) + "\r\n";
    d += "[FileMap]\r\n\"cover.jpg\"=\"" + PictureName(0) + "\"\r\n";
    for (int s = 0; s < SlideCount; ++s) {
        d += "[Slide" + Num(s + 1) + "]\r\nslideid=slide " + Num(s) + "\r\npicture=" + PictureName(s * 3) +
             "\r\nUsePersonal=" + Num(s % 7 == 0) + "\r\nPers_Effect=1\r\nEffect_Class=" + Num(s % 5) +
             "\r\nEffect_Type=2\r\nEffectTime=800\r\nPers_EndAction=\r\n";
        for (int o = 0; o < 3; ++o) {
            d += "object image\r\n  filename=" + PictureName(s * 3 + o) + "\r\n  x=" + Num(o * 10) +
                 "\r\n  y=" + Num(o * 5) + "\r\n  width=80\r\n  height=60\r\n  opacity=100\r\n  angle=0\r\n";
            for (int k = 0; k < 2; ++k)
                d += "  object keypoint\r\n    time=" + Num(k * 2500) + "\r\n    x=" + Num(k * 3) +
                     "\r\n    y=" + Num(k * 4) + "\r\n    zoom=" + Num(100 + k * 20) +
                     "\r\n    opacity=100\r\n    speed=1\r\n  end\r\n";
            d += "end\r\n";
        }
    }
    return d;
}

struct TBenchShow {
    TTestFolder Folder;
    std::u16string Path = Folder / u"show.exe";
    std::string Text = Description();

    TBenchShow()
    {
        std::vector<TShowEntry> entries;
        entries.push_back({u"Project.yal", Text, PackDeflated});
        for (int i = 0; i < PictureCount; ++i)
            entries.push_back({Utf8ToWide(PictureName(i)), std::string(64, char('a' + i % 26)), PackStored});
        TShowBuildOptions options;
        options.Program = std::string(1 << 16, 'P');
        options.Version = u"5.0";
        SaveShowBytes(Path, BuildShowFile(options, entries));
    }
};

TBenchShow& Show()
{
    static TBenchShow show;
    return show;
}

void ShowOpenTimeline(benchmark::State& state)
{
    TBenchShow& show = Show();
    const TAlternatingTimes times = TimeAlternating(
        state, SlideCount, "the show did not open",
        [&]() -> int64_t {
            std::u16string error;
            TOwned<TYalShowLocator> locator(OpenExecutableShow(show.Path, error));
            if (!locator)
                return -1;
            TYalSource* source = locator->GetSource();
            benchmark::DoNotOptimize(source->ShowLength());
            return source->SlideCount();
        },
        [&]() -> int64_t {
            auto ini = MakeOwned<TIniFile>();
            auto text = MakeOwned<TStringStream>(show.Text);
            ini->LoadFromStream(text.get());
            return ini->FindSection(u"Slide" + WNum(SlideCount)) ? SlideCount : -1;
        });
    SetRatio(state, times.Ratio());
    SetGoal(state, OpenGoal);
    state.counters["ours_ms"] = times.Ours * 1000 / double(state.iterations());
    state.counters["ini_ms"] = times.Reference * 1000 / double(state.iterations());
    state.counters["description_KiB"] = double(show.Text.size()) / 1024;
}
BENCHMARK(ShowOpenTimeline)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

std::string SmallBmp(int seed)
{
    // 64 x 48, 24 bits, bottom-up.
    const int w = 64, h = 48, stride = w * 3;
    std::string b = "BM";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](uint32_t v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    put32(54 + stride * h);
    put32(0);
    put32(54);
    put32(40);
    put32(w);
    put32(h);
    put16(1);
    put16(24);
    put32(0);
    put32(stride * h);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int i = 0; i < stride * h; ++i)
        b += char((i * 7 + seed) & 0xFF);
    return b;
}

void PictureCacheCounts(benchmark::State& state)
{
    TTestFolder folder;
    constexpr int Pictures = 100;
    constexpr int Threads = 8;
    std::vector<std::u16string> names;
    for (int i = 0; i < Pictures; ++i) {
        names.push_back(folder / (u"p" + WNum(i) + u".bmp"));
        SaveShowBytes(names.back(), SmallBmp(i));
    }
    const std::string bytes = SmallBmp(0);
    TOwned<TFileAccessor> accessor(CreateDefaultFileAccessor());
    TOwned<TImage> held(accessor->LoadImage(names[0]));

    const int64_t before = ::PictureCacheCounts().Decoded;
    for (int i = 0; i < 1000; ++i)
        Free(accessor->LoadImage(names[0]));
    const int64_t cachedDecodes = ::PictureCacheCounts().Decoded - before;

    // 8 threads, one fresh source, the same 100 pictures.
    TOwned<TFileAccessor> shared(CreateDefaultFileAccessor());
    std::vector<std::vector<TImage*>> got(Threads);
    std::atomic<int> ready{0};
    const int64_t threadsBefore = ::PictureCacheCounts().Decoded;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < Threads) {
            }
            for (int i = 0; i < Pictures; ++i)
                got[t].push_back(shared->LoadImage(names[(i + t * 13) % Pictures]));
        });
    for (std::thread& thread : threads)
        thread.join();
    const double perPicture = double(::PictureCacheCounts().Decoded - threadsBefore) / Pictures;
    for (auto& list : got)
        for (TImage* image : list)
            Free(image);

    const TAlternatingTimes times = TimeAlternating(
        state, 1, "no picture",
        [&]() -> int64_t {
            TOwned<TImage> image(accessor->LoadImage(names[0]));
            return image ? 1 : 0;
        },
        [&]() -> int64_t {
            auto stream = MakeOwned<TStringStream>(bytes);
            TOwned<TImage> image(LoadImageFromStream(stream.get(), u"p.bmp"));
            return image ? 1 : 0;
        });
    SetRatio(state, times.Ratio());
    state.counters["cached_decodes"] = double(cachedDecodes);
    SetCounterGoal(state, "cached_decodes", 0);
    state.counters["decodes_per_picture"] = perPicture;
    SetCounterGoal(state, "decodes_per_picture", 1);
}
BENCHMARK(PictureCacheCounts)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
