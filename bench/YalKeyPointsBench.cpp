// The current values of slide objects, once per frame on the engine thread.
//
// SetTimeOnAFrame: TKeyPointList.SetTime of 100,000 objects of 10 key points
// each (all values animated, no speed curve, perspective correction off;
// the anchors answered by the object as a slide does), at one frame's time,
// the frames walking through the slide; against a plain loop over the same
// data in flat arrays (each object's ten times and ten sets of values): the
// neighbours found by a linear search, every value linear between them.
// Goal: ratio at most 3.
//
// Counters: ratio (ours / reference) and the milliseconds of each per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "YalLib2/YalClasses/YalKeyPoints.h"

namespace {

constexpr int32_t ObjectCount = 100000;
constexpr int32_t KeyPointsPerObject = 10;
constexpr double SlideLength = 10000;
constexpr double FrameStep = 16.7;
// A frame may take at most three times the plain loop's time.
constexpr double SetTimeGoal = 3.0;

// An object's anchors, as the slide answers them.
class TObjectKeyPoints : public TKeyPointList {
public:
    double GetAnchorTime(TKeyPointOrigin origin) override { return Anchors[origin]; }
    double Anchors[4] = {0, 500, 9000, SlideLength};
};

// The reference's object: times and values side by side.
struct TPlainObject {
    double Times[KeyPointsPerObject];
    TKeyPointValues Values[KeyPointsPerObject];
};

float Lerp(float a, float b, float f)
{
    return a + (b - a) * f;
}

void PlainSetTime(const TPlainObject& o, double t, TKeyPointValues& out)
{
    int32_t i = 0;
    while (i < KeyPointsPerObject && o.Times[i] <= t)
        ++i;
    if (i == 0 || i == KeyPointsPerObject) {
        out = o.Values[i == 0 ? 0 : KeyPointsPerObject - 1];
        return;
    }
    const TKeyPointValues& a = o.Values[i - 1];
    const TKeyPointValues& b = o.Values[i];
    const float f = float((t - o.Times[i - 1]) / (o.Times[i] - o.Times[i - 1]));
    out.Opacity = Lerp(a.Opacity, b.Opacity, f);
    out.Blur = Lerp(a.Blur, b.Blur, f);
    out.Angle = Lerp(a.Angle, b.Angle, f);
    out.AngleX = Lerp(a.AngleX, b.AngleX, f);
    out.AngleY = Lerp(a.AngleY, b.AngleY, f);
    out.ScaleX = Lerp(a.ScaleX, b.ScaleX, f);
    out.ScaleY = Lerp(a.ScaleY, b.ScaleY, f);
    out.CenterPos = {Lerp(a.CenterPos.X, b.CenterPos.X, f), Lerp(a.CenterPos.Y, b.CenterPos.Y, f)};
    out.Position = {Lerp(a.Position.X, b.Position.X, f), Lerp(a.Position.Y, b.Position.Y, f)};
    out.ZPos = Lerp(a.ZPos, b.ZPos, f);
}

void SetTimeOnAFrame(benchmark::State& state)
{
    std::vector<TObjectKeyPoints*> objects;
    std::vector<TPlainObject> plain(ObjectCount);
    std::vector<TKeyPointValues> plainOut(ObjectCount);
    uint32_t seed = 1;
    auto next = [&seed](int32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return float((seed >> 8) % uint32_t(range));
    };
    for (int32_t n = 0; n < ObjectCount; ++n) {
        auto* list = New<TObjectKeyPoints>();
        for (int32_t k = 0; k < KeyPointsPerObject; ++k) {
            const double time = SlideLength * k / (KeyPointsPerObject - 1) - next(200);
            TKeyPoint* p = list->AddKeyPoint(koSlideBegin, time);
            p->SetOpacity(next(101));
            p->SetAngle(next(360) / 57.3f);
            p->SetScaleX(50 + next(150));
            p->SetScaleY(50 + next(150));
            p->SetPosition({next(200) - 100, next(200) - 100});
            p->SetZPos(next(100));
            p->SetCenterPos({next(100), next(100)});
            p->SetAngleX(next(90) / 57.3f);
            p->SetAngleY(next(90) / 57.3f);
            p->SetBlur(next(10));
        }
        for (int32_t k = 0; k < KeyPointsPerObject; ++k) {
            plain[size_t(n)].Times[k] = list->GetKeyPoint(k)->GetTime();
            plain[size_t(n)].Values[k] = list->GetKeyPoint(k)->Values();
        }
        objects.push_back(list);
    }

    // Each side walks the same frames through the slide.
    auto frameTime = [](int64_t& frame) { return double(frame++ % 600) * FrameStep; };
    int64_t ourFrame = 0, plainFrame = 0;
    const TAlternatingTimes times = TimeAlternating(
        state, ObjectCount, "not every object was set",
        [&] {
            const double t = frameTime(ourFrame);
            for (TObjectKeyPoints* o : objects)
                o->SetTime(t);
            benchmark::DoNotOptimize(objects.back()->Current().Opacity);
            return int64_t(objects.size());
        },
        [&] {
            const double t = frameTime(plainFrame);
            for (size_t n = 0; n < plain.size(); ++n)
                PlainSetTime(plain[n], t, plainOut[n]);
            benchmark::DoNotOptimize(plainOut.back().Opacity);
            return int64_t(plain.size());
        });
    // A frame gives the same values both ways.
    for (size_t n = 0; n < plain.size(); n += 997) {
        const double t = double(n % 600) * FrameStep;
        objects[n]->SetTime(t);
        PlainSetTime(plain[n], t, plainOut[n]);
        if (std::fabs(objects[n]->Current().Position.X - plainOut[n].Position.X) > 1e-3f)
            state.SkipWithError("the plain loop computes other values");
    }
    for (TObjectKeyPoints* o : objects)
        Free(o);
    SetRatio(state, times.Ratio());
    SetGoal(state, SetTimeGoal);
    state.counters["ours_ms"] = 1000 * times.Ours / double(state.iterations());
    state.counters["plain_ms"] = 1000 * times.Reference / double(state.iterations());
}

}  // namespace

BENCHMARK(SetTimeOnAFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
