// Generated picture names: a million round trips (read into the record,
// written again) over names of every kind, against copying the same texts
// as many times, in the same run. Reported, no goal.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/kivStrings.h"
#include "YalLib2/Yal_ImageNames.h"

namespace {

// With six names, a million turns make 166,666 full rounds plus four, so the first four names come
// up once more than the last two.
constexpr int64_t RoundTrips = 1000000;

// The list is built on the first call and then kept. Each text has to be spelled just as the Make
// functions write it, because the benchmark counts on getting the same length back.
const std::vector<std::u16string>& Names()
{
    static const std::vector<std::u16string> names = {
        u"Shadow: 120:80:16:0:8:255:255:0:0:0:59:0:N\\A",
        u"Shadow: 640:480:12.5:2:3:200:10:16:32:48:33.5:1:C:\\Shows\\Holiday\\beach.jpg",
        u"Button: Glass:1:140:-30:15:0",
        u"Text: Arial:1.5:0.25:0:Bold,Italic:1:20:255:255:255:255:\"<H>appy <B>irthday^&to you\"",
        u"PresetedMask: 640:480:1:12.5:0.25",
        u"PictureWithBorder: 3.4:255:255:255:255:1:2:3:4:-1:-1:1.5:80:0:0:1:1:0:Gray: C:\\pic.jpg",
    };
    return names;
}

// One round trip of a name; its length, so that nothing is optimised away.
size_t RoundTrip(const std::u16string& name, TStringList* lines)
{
    // The first letter picks the parser. An empty name or any other letter falls through to 0,
    // which leaves the total short of the expected one.
    switch (name[0]) {
    case u'S': {
        TShadowParams p;
        ParseShadowName(name, p);
        return MakeShadowName(p).size();
    }
    case u'B': {
        TButtonNameParams p;
        ParseButtonImageName(name, p);
        return MakeButtonImageName(p.Template, p.State, p.Width, p.Hue, p.Saturation, p.Lightness).size();
    }
    case u'T': {
        TTextParams p;
        // The text's lines travel in the list beside the record, so parsing and writing must be
        // given the same list.
        ParseTextImageName(name, lines, p);
        return MakeTextImageName(lines, p).size();
    }
    case u'P':
        // Two kinds begin with P: "PresetedMask" has r as its second letter, "PictureWithBorder"
        // has i.
        if (name[1] == u'r') {
            TPresetMaskParams p;
            ParseMaskName(name, p);
            return MakeMaskName(p).size();
        } else {
            TBorderParams p;
            ParseBorderImageName(name, p);
            return MakeBorderImageName(p).size();
        }
    }
    return 0;
}

void BM_NameRoundTrips(benchmark::State& state)
{
    const auto& names = Names();
    auto lines = MakeOwned<TStringList>();
    int64_t expected = 0;
    // The sum picks names by the same index rule as both timed loops, so turn 7 takes name 1 in
    // all three.
    for (int64_t i = 0; i < RoundTrips; ++i)
        expected += int64_t(names[size_t(i) % names.size()].size());
    auto ours = [&] {
        int64_t total = 0;
        for (int64_t i = 0; i < RoundTrips; ++i)
            total += int64_t(RoundTrip(names[size_t(i) % names.size()], lines.get()));
        return total;
    };
    auto copies = [&] {
        int64_t total = 0;
        for (int64_t i = 0; i < RoundTrips; ++i) {
            std::u16string copy = names[size_t(i) % names.size()];
            // Keeps the compiler from dropping the copy, of which only the size is used.
            benchmark::DoNotOptimize(copy.data());
            total += int64_t(copy.size());
        }
        return total;
    };
    const TAlternatingTimes times = TimeAlternating(state, expected, "a name did not come back whole", ours, copies);
    SetRatio(state, times.Ratio());
}
BENCHMARK(BM_NameRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
