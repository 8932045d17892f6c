// The show container: a show file of 1,000 stored files (200 MiB unpacked,
// every other one raw deflate data) made with the test-show builder in a
// temporary folder, beside the same files as plain files (the stored ones
// as they are, the deflated ones as their raw deflate data).
//
// ContainerReadAll: opening the show through TYalUnpack and reading every
// stored file through OpenContainerPart (a file copy each, as the packed
// file source does), against reading the plain files through TFileStream
// and inflating the deflated ones with zlib's inflate straight into a
// buffer of their known size. Both run once per iteration, in alternating
// order, from the page cache after the first pass.
//
// ContainerOpenIndexOnly: opening the show (trailer, index inflated and
// parsed, integrity check) against reading the index's packed bytes from
// the file through TFileStream.
//
// Counters: ratio (ours / reference), and the milliseconds of each; the
// index's packed size. Goal: reading every file within ReadAllGoal of the
// reference; opening alone is reported only.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "KivLib/zuFileStream.h"
#include "YalLib2/YalClasses/YalUnpack.h"
#include "support/FileTestSupport.h"
#include "support/ShowBuilder.h"

namespace {

constexpr int FileCount = 1000;
constexpr int64_t TotalSize = 200ll << 20;

constexpr double ReadAllGoal = 1.15;

using TClock = std::chrono::steady_clock;

// Text of words from a small vocabulary: deflates to about a third.
std::string WordBytes(size_t length, uint32_t seed)
{
    static const char* const words[] = {"slide ", "show ", "picture ", "music ", "effect ", "frame ", "text ",
                                        "zoom ", "pan ", "fade ", "key ", "point ", "opacity ", "\r\n"};
    std::string s;
    s.reserve(length + 16);
    while (s.size() < length) {
        seed = seed * 1664525u + 1013904223u;
        s += words[(seed >> 16) % 14];
        s += static_cast<char>('0' + (seed >> 8) % 10);
    }
    s.resize(length);
    return s;
}

std::string NoiseOf(size_t length, uint32_t seed)
{
    std::string s(length, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

struct TPlainFile {
    std::u16string Path;
    uint8_t Method;
    int64_t StoredSize;
    int64_t Size;
};

// The show and the plain files, made once for both benchmarks.
struct TBenchShow {
    TTestFolder Folder;
    std::u16string ShowPath = Folder / u"show.exe";
    std::vector<std::u16string> Names;
    std::vector<TPlainFile> Plain;
    TShowLayout Layout;
    int64_t LargestFile = 0;

    TBenchShow()
    {
        std::vector<TShowEntry> entries;
        int64_t left = TotalSize;
        for (int i = 0; i < FileCount; ++i) {
            // Sizes from about 100 KiB to 300 KiB; the last one takes the rest.
            int64_t size = i + 1 == FileCount ? left : 102400 + static_cast<int64_t>((i * 7919u) % 204800u);
            left -= size;
            TShowEntry entry;
            entry.Name = u"pictures\\file" + std::u16string(1, u'a' + i % 26) + u"." + Utf16Number(i);
            entry.PackMethod = i % 2 ? PackDeflated : PackStored;
            entry.Bytes = entry.PackMethod == PackDeflated ? WordBytes(static_cast<size_t>(size), i + 1)
                                                           : NoiseOf(static_cast<size_t>(size), i + 1);
            LargestFile = std::max(LargestFile, size);
            Names.push_back(entry.Name);
            entries.push_back(std::move(entry));
        }
        TShowBuildOptions options;
        options.Program = NoiseOf(1 << 20, 99);
        options.Version = u"5.0";
        const std::string show = BuildShowFile(options, entries, &Layout);
        SaveShowBytes(ShowPath, show);
        for (int i = 0; i < FileCount; ++i) {
            const TShowLayout::TPlaced& placed = Layout.Entries[static_cast<size_t>(i)];
            TPlainFile plain{Folder / (u"plain" + Utf16Number(i)), entries[static_cast<size_t>(i)].PackMethod,
                             placed.StoredSize, static_cast<int64_t>(entries[static_cast<size_t>(i)].Bytes.size())};
            SaveShowBytes(plain.Path, show.substr(static_cast<size_t>(placed.Position),
                                                  static_cast<size_t>(placed.StoredSize)));
            Plain.push_back(plain);
        }
    }

    static std::u16string Utf16Number(int i)
    {
        const std::string digits = std::to_string(i);
        return std::u16string(digits.begin(), digits.end());
    }
};

TBenchShow& Show()
{
    static TBenchShow show;
    return show;
}

std::pair<int64_t, double> Timed(const std::function<int64_t()>& run)
{
    const auto t0 = TClock::now();
    const int64_t n = run();
    return {n, std::chrono::duration<double>(TClock::now() - t0).count()};
}

int64_t ReadThroughContainer(TBenchShow& show, std::vector<uint8_t>& buffer)
{
    auto* unpack = New<TYalUnpack>(show.ShowPath);
    int64_t total = 0;
    for (const std::u16string& name : show.Names) {
        int64_t position = 0;
        int64_t size = 0;
        uint8_t method = 0;
        if (!unpack->FindEntry(name, position, method, size))
            break;
        TStream* part = OpenContainerPart(unpack->OpenFileCopy(), method, true, position, size, unpack->Key());
        const int64_t length = part->GetSize();
        total += part->Read(buffer, static_cast<int32_t>(length), 0);
        benchmark::DoNotOptimize(buffer.data());
        Free(part);
    }
    Free(unpack);
    return total;
}

int64_t ReadPlainFiles(TBenchShow& show, std::vector<uint8_t>& buffer, std::vector<uint8_t>& packed)
{
    int64_t total = 0;
    for (const TPlainFile& plain : show.Plain) {
        auto* file =
            New<TFileStream>(plain.Path, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE, OPEN_EXISTING_DISPOSITION);
        if (plain.Method == PackStored) {
            total += file->Read(buffer, static_cast<int32_t>(plain.StoredSize), 0);
        } else {
            file->Read(packed, static_cast<int32_t>(plain.StoredSize), 0);
            z_stream zs{};
            inflateInit2(&zs, -MAX_WBITS);
            zs.next_in = packed.data();
            zs.avail_in = static_cast<uInt>(plain.StoredSize);
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(plain.Size);
            inflate(&zs, Z_FINISH);
            total += static_cast<int64_t>(zs.total_out);
            inflateEnd(&zs);
        }
        benchmark::DoNotOptimize(buffer.data());
        Free(file);
    }
    return total;
}

// Runs ours and the reference once each per iteration, in alternating order,
// and reports the ratio of their times; each run must give the count.
void Compare(benchmark::State& state, int64_t expected, const std::function<int64_t()>& ours,
             const std::function<int64_t()>& reference)
{
    double oursTime = 0;
    double referenceTime = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        std::pair<int64_t, double> a, b;
        if (oursFirst) {
            a = Timed(ours);
            b = Timed(reference);
        } else {
            b = Timed(reference);
            a = Timed(ours);
        }
        oursFirst = !oursFirst;
        if (a.first != expected || b.first != expected)
            state.SkipWithError("the files did not read back whole");
        oursTime += a.second;
        referenceTime += b.second;
        state.SetIterationTime(a.second);
    }
    const double n = static_cast<double>(state.iterations());
    SetRatio(state, oursTime / referenceTime);
    state.counters["ours_ms"] = 1000 * oursTime / n;
    state.counters["reference_ms"] = 1000 * referenceTime / n;
}

void ContainerReadAll(benchmark::State& state)
{
    TBenchShow& show = Show();
    std::vector<uint8_t> buffer(static_cast<size_t>(show.LargestFile));
    std::vector<uint8_t> packed(static_cast<size_t>(show.LargestFile) * 2);
    Compare(
        state, TotalSize, [&] { return ReadThroughContainer(show, buffer); },
        [&] { return ReadPlainFiles(show, buffer, packed); });
    SetGoal(state, ReadAllGoal);
}

void ContainerOpenIndexOnly(benchmark::State& state)
{
    TBenchShow& show = Show();
    std::vector<uint8_t> buffer(static_cast<size_t>(show.Layout.IndexSize));
    Compare(
        state, 1,
        [&] {
            auto* unpack = New<TYalUnpack>(show.ShowPath);
            const int64_t open = unpack->IsOpen() ? 1 : 0;
            Free(unpack);
            return open;
        },
        [&] {
            auto* file = New<TFileStream>(show.ShowPath, GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE,
                                          OPEN_EXISTING_DISPOSITION);
            file->SetPosition(show.Layout.IndexPosition);
            const int32_t n = file->Read(buffer, static_cast<int32_t>(buffer.size()), 0);
            benchmark::DoNotOptimize(buffer.data());
            Free(file);
            return n == show.Layout.IndexSize ? 1 : 0;
        });
    state.counters["index_bytes"] = static_cast<double>(show.Layout.IndexSize);
}

}  // namespace

BENCHMARK(ContainerReadAll)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ContainerOpenIndexOnly)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
