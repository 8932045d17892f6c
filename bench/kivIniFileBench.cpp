// Loading a show-like description of about 16 MiB (20,000 slide sections,
// nested objects with key points, 400,000 keys with mixed-case names as show
// descriptions have them; UTF-8 with its mark) into a TIniFile and looking
// up every key once (by names the caller keeps, as the show model asks by
// constant names), against splitting the same bytes into lines with
// std::getline in the same run.
//
// The argument is the most parts the text is split into for loading: 0 as
// many as the processor has threads (the default), 1 in one go.
//
// Counters: ratio = (load + lookups) / getline; load_ms and lookup_ms, the
// two parts of ours; getline_ms; file_MiB; doc_per_file = the bytes the
// loaded document keeps (what operator new handed out and was not given
// back, counted with malloc_usable_size) per byte of the file; peak_per_file
// = the highest such count during the load per byte of the file; and
// heap_per_file, the growth of glibc's in-use heap (mallinfo2) while the
// document is loaded, which includes the allocator's own overhead.
//
// Goals: the default load (in parts) with its lookups within LoadGoal of
// getline, the load in one go reported only; the document kept within
// DocumentMemoryGoal times the file, both ways.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "KivLib/kivIniFile.h"
#include "KivLib/kivStream.h"

// ---- counting the heap ---------------------------------------------------------------------

namespace {

// Counting is on only for the pass that measures the memory, so that the
// timed passes do not pay for it.
std::atomic<bool> CountHeap{false};
std::atomic<int64_t> HeapInUse{0};
std::atomic<int64_t> HeapPeak{0};

// Counts a block that malloc or aligned_alloc handed out (nil: none came).
void* Counted(void* p)
{
    if (!p)
        throw std::bad_alloc();
    if (!CountHeap.load(std::memory_order_relaxed))
        return p;
    const int64_t now = HeapInUse += int64_t(malloc_usable_size(p));
    int64_t peak = HeapPeak.load(std::memory_order_relaxed);
    while (now > peak && !HeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void* CountedAlloc(size_t size)
{
    return Counted(std::malloc(size ? size : 1));
}

void* CountedAlignedAlloc(size_t size, std::align_val_t align)
{
    const size_t a = size_t(align);
    return Counted(std::aligned_alloc(a, size ? (size + a - 1) / a * a : a));
}

void CountedFree(void* p)
{
    if (!p)
        return;
    if (CountHeap.load(std::memory_order_relaxed))
        HeapInUse -= int64_t(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t size)
{
    return CountedAlloc(size);
}
void* operator new[](size_t size)
{
    return CountedAlloc(size);
}
void operator delete(void* p) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p) noexcept
{
    CountedFree(p);
}
void operator delete(void* p, size_t) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
    CountedFree(p);
}
// The ini heap takes its blocks aligned.
void* operator new(size_t size, std::align_val_t align)
{
    return CountedAlignedAlloc(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    CountedFree(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    CountedFree(p);
}

namespace {

constexpr int SectionCount = 20000;
constexpr double LoadGoal = 4;
constexpr double DocumentMemoryGoal = 8;

std::u16string Ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A key name as the show model asks for it: one text per name, kept by the
// caller (a constant), not a copy per key.
const std::u16string* KeyName(const std::string& name)
{
    static std::vector<std::unique_ptr<std::u16string>> names;
    for (const auto& known : names)
        if (*known == Ascii(name))
            return known.get();
    return names.emplace_back(std::make_unique<std::u16string>(Ascii(name))).get();
}

// The keys of one section or object, and its objects in order.
struct TKeysOf {
    std::vector<const std::u16string*> Keys;
    std::vector<TKeysOf> Objects;
};

struct TShow {
    std::string Bytes;
    std::vector<std::u16string> SectionNames;
    std::vector<TKeysOf> Sections;
    size_t KeyCount = 0;
};

// One slide: four keys of its own, a comment, then an image and a text
// object, each with four keys and two key-point objects of two keys.
void AddSlide(TShow& show, int slide)
{
    const std::string n = std::to_string(slide);
    const std::string name = "slide" + n;
    show.SectionNames.push_back(Ascii(name));
    TKeysOf& section = show.Sections.emplace_back();
    std::string& out = show.Bytes;
    auto key = [&](TKeysOf& into, const std::string& indent, const std::string& k, const std::string& v) {
        out += indent + k + "=" + v + "\r\n";
        into.Keys.push_back(KeyName(k));
        ++show.KeyCount;
    };
    out += "[" + name + "]\r\n";
    key(section, "", "Picture", "Pictures\\Holiday 2009\\Day " + std::to_string(slide % 31) + "\\IMG_" + n + ".JPG");
    key(section, "", "Duration", std::to_string(3000 + slide % 7 * 500));
    key(section, "", "Effect", "fade_" + std::to_string(slide % 40) + ",1500,smooth");
    key(section, "", "MusicMark", "0");
    out += "; slide " + n + ": its picture and its caption, each with two key points\r\n";
    const char* kinds[] = {"image: TYalImage", "text: TYalText"};
    for (int o = 0; o < 2; ++o) {
        TKeysOf& object = section.Objects.emplace_back();
        out += "object " + std::string(kinds[o]) + "\r\n";
        key(object, "  ", "Name", (o == 0 ? "Picture " : "Caption ") + n);
        key(object, "  ", "FileName",
            o == 0 ? "Pictures\\Holiday 2009\\Extra\\DSC" + n + "_" + std::to_string(o) + ".jpg"
                   : "A day at the sea, slide " + n + " of the holiday show, with friends");
        key(object, "  ", "Pos", std::to_string(slide % 100) + ", " + std::to_string(slide % 50) + ", 100, 100");
        key(object, "  ", "Opacity", "100");
        for (int k = 0; k < 2; ++k) {
            TKeysOf& keyPoint = object.Objects.emplace_back();
            out += "  object keypoint: " + std::to_string(k * 1000) + "\r\n";
            key(keyPoint, "    ", "Time", std::to_string(k * 2500));
            key(keyPoint, "    ", "ZoomAndPan", std::to_string(100 + k * 15) + ", 0.25, -0.125, 0");
            out += "  end\r\n";
        }
        out += "end\r\n";
    }
    out += "\r\n";
}

const TShow& Show()
{
    static const TShow show = [] {
        TShow s;
        s.Bytes = "\xEF\xBB\xBF";
        for (int i = 0; i < SectionCount; ++i)
            AddSlide(s, i);
        return s;
    }();
    return show;
}

// Reads every key of the collection and of the objects below it, reaching
// the objects the way the show model does (first object, next object); the
// number of values found.
int64_t ReadKeys(TCommonIniSection* at, const TKeysOf& keys)
{
    static const std::u16string none;
    int64_t found = 0;
    for (const std::u16string* key : keys.Keys)
        if (!at->ReadString(*key, none).empty())
            ++found;
    TIniObject* object = at->FirstObject();
    for (const TKeysOf& objectKeys : keys.Objects) {
        if (!object)
            break;
        found += ReadKeys(object, objectKeys);
        object = at->NextObject(object);
    }
    return found;
}

int64_t LookUpEveryKey(TIniFile& doc, const TShow& show)
{
    int64_t found = 0;
    for (size_t i = 0; i < show.Sections.size(); ++i)
        if (TIniSection* section = doc.FindSection(show.SectionNames[i]))
            found += ReadKeys(section, show.Sections[i]);
    return found;
}

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point a, TClock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The memory the loaded document takes, in one pass with counting on:
// what it keeps, the highest count during the load, and glibc's in-use heap
// growth.
struct TDocMemory {
    int64_t Kept = 0;
    int64_t Peak = 0;
    int64_t Heap = 0;
};

TDocMemory MeasureDocument(TStream* stream)
{
    stream->SetPosition(0);
    auto* doc = New<TIniFile>();
    TDocMemory m;
    const size_t heapBefore = mallinfo2().uordblks;
    CountHeap = true;
    const int64_t before = HeapInUse;
    HeapPeak = before;
    doc->LoadFromStream(stream);
    m.Peak = HeapPeak - before;
    m.Kept = HeapInUse - before;
    CountHeap = false;
    m.Heap = int64_t(mallinfo2().uordblks) - int64_t(heapBefore);
    Free(doc);
    return m;
}

void BM_LoadShowDescription(benchmark::State& state)
{
    const TShow& show = Show();
    const TIniLoadParts savedParts = IniLoadParts;
    IniLoadParts.MaxParts = int32_t(state.range(0));
    const double fileBytes = double(show.Bytes.size());
    auto* stream = New<TMemoryStream>();
    stream->Write(std::span(reinterpret_cast<const uint8_t*>(show.Bytes.data()), show.Bytes.size()),
                  int32_t(show.Bytes.size()), 0);
    double load = 0, lookup = 0, getline = 0;
    for (auto _ : state) {
        stream->SetPosition(0);
        std::istringstream lines(show.Bytes);
        auto* doc = New<TIniFile>();

        auto t0 = TClock::now();
        doc->LoadFromStream(stream);
        auto t1 = TClock::now();
        const int64_t found = LookUpEveryKey(*doc, show);
        auto t2 = TClock::now();
        std::string line;
        int64_t lineCount = 0;
        while (std::getline(lines, line))
            ++lineCount;
        auto t3 = TClock::now();

        benchmark::DoNotOptimize(lineCount);
        Free(doc);
        if (found != int64_t(show.KeyCount)) {
            state.SkipWithError("a key was not found");
            break;
        }
        load += Seconds(t0, t1);
        lookup += Seconds(t1, t2);
        getline += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t2));
    }
    const TDocMemory memory = MeasureDocument(stream);
    Free(stream);
    IniLoadParts = savedParts;
    const double n = double(state.iterations());
    SetRatio(state, getline > 0 ? (load + lookup) / getline : 0);
    if (state.range(0) == 0)
        SetGoal(state, LoadGoal);
    state.counters["load_ms"] = load / n * 1000;
    state.counters["lookup_ms"] = lookup / n * 1000;
    state.counters["getline_ms"] = getline / n * 1000;
    state.counters["file_MiB"] = fileBytes / (1 << 20);
    state.counters["keys"] = double(show.KeyCount);
    state.counters["doc_per_file"] = double(memory.Kept) / fileBytes;
    SetCounterGoal(state, "doc_per_file", DocumentMemoryGoal);
    state.counters["peak_per_file"] = double(memory.Peak) / fileBytes;
    state.counters["heap_per_file"] = double(memory.Heap) / fileBytes;
}

BENCHMARK(BM_LoadShowDescription)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
