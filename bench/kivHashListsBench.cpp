// THashList lookups against std::unordered_map, both over the same 100,000
// file-name-like keys, looked up in the same shuffled order in the same run.
// Counters: ratio (hash list time / map time), ns per lookup of each. Goal:
// within LookupGoal for a list made for that many keys (at least one bucket
// per four keys); the smaller bucket counts of the system's own lists are
// reported only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BenchGoal.h"
#include "KivLib/kivHashLists.h"

namespace {

constexpr int KeyCount = 100000;
constexpr double LookupGoal = 1.5;
constexpr int64_t KeysPerBucketForGoal = 4;

std::u16string Ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Upper-cased picture and file names as the picture cache and the file map
// key them: a folder, a camera-style or descriptive name, an extension.
const std::vector<std::u16string>& Keys()
{
    static const std::vector<std::u16string> keys = [] {
        const char* roots[] = {"C:\\USERS\\ANNA\\PICTURES\\", "D:\\PHOTOS\\", "", "SLIDES\\",
                               "\\\\SERVER\\SHARE\\SHOWS\\"};
        const char* folders[] = {"2019 HOLIDAY", "WEDDING", "BIRTHDAY PARTY", "MUSIC", "BACKGROUNDS",
                                 "DCIM\\100CANON", "FAMILY\\GRANDPA", "TRIP TO ROME", "SCANS", "CLIPART"};
        const char* stems[] = {"IMG_", "DSC", "P", "SLIDE ", "PHOTO_", "SCAN", "FRAME", "BACKGROUND_"};
        const char* extensions[] = {".JPG", ".JPEG", ".PNG", ".BMP", ".MP3", ".KIVGFX", ".WAV"};
        std::mt19937 random(20240601);
        std::unordered_set<std::u16string> seen;
        std::vector<std::u16string> out;
        while (static_cast<int>(out.size()) < KeyCount) {
            std::string name = roots[random() % 5];
            name += folders[random() % 10];
            if (random() % 3 == 0)
                name += " " + std::to_string(random() % 40);
            name += "\\";
            name += stems[random() % 8];
            name += std::to_string(random() % 100000);
            name += extensions[random() % 7];
            std::u16string key = Ascii(name);
            if (seen.insert(key).second)
                out.push_back(std::move(key));
        }
        return out;
    }();
    return keys;
}

void HashListLookups(benchmark::State& state)
{
    const auto& keys = Keys();
    auto* list = New<THashList>(static_cast<int32_t>(state.range(0)));
    std::unordered_map<std::u16string, TList*> map;
    for (const auto& k : keys) {
        TKeyItem* item = list->GetOrAdd(k);
        map.emplace(k, item);
    }
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));

    using TClock = std::chrono::steady_clock;
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        auto t0 = TClock::now();
        for (int i : order) {
            TKeyItem* item = nullptr;
            list->Find(keys[i], item);
            benchmark::DoNotOptimize(item);
        }
        auto t1 = TClock::now();
        for (int i : order) {
            auto it = map.find(keys[i]);
            benchmark::DoNotOptimize(it->second);
        }
        auto t2 = TClock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    double lookups = static_cast<double>(state.iterations()) * static_cast<double>(keys.size());
    SetRatio(state, ours / reference);
    if (state.range(0) * KeysPerBucketForGoal >= int64_t(keys.size()))
        SetGoal(state, LookupGoal);
    state.counters["ours_ns"] = ours * 1e9 / lookups;
    state.counters["map_ns"] = reference * 1e9 / lookups;
    Free(list);
}

}  // namespace

// 251: the count of most hash lists; 9997: the file accessor's picture
// index; 100003: a prime near the key count.
BENCHMARK(HashListLookups)->Arg(251)->Arg(9997)->Arg(25013)->Arg(50021)->Arg(100003)->UseManualTime()->Unit(benchmark::kMillisecond);
