// The slide object model on the engine thread, without drawing.
//
// ModelFrames: the object trees of a 100-slide show with 20 objects per
// slide (pictures and boxes, three key points each, moving, turning and
// fading), read from its show description; then every object of the show is
// evaluated (time set and laid out) at 60 frames per second for 10 s of
// show time. Reference in the same run: a plain loop over flat arrays doing
// the same arithmetic per object and frame (the key-point interpolation, the
// sines and cosines of the three angles, the local matrix and the frame
// origin), without the tree.
//
// Counters: ratio (ours / reference, reported), fps (frames of the whole
// show's model per second on one core) and frame_share: 2,000 frames per
// second divided by fps, whose goal is at most 1 (the model never limits a
// 60 Hz display even at 2,000 frames per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/kivUTF8.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "support/SlideTestSupport.h"

namespace {

constexpr int32_t SlideCount = 100;
constexpr int32_t ObjectsPerSlide = 20;
constexpr int32_t KeyPointsPerObject = 3;
constexpr double SlideLength = 5000;
constexpr double FramesPerSecond = 60;
constexpr double ShowSeconds = 10;
constexpr int32_t FrameCount = int32_t(FramesPerSecond * ShowSeconds);
constexpr double FrameRateGoal = 2000;

std::string ShowDescription()
{
    std::string text;
    for (int32_t s = 1; s <= SlideCount; ++s) {
        text += "[Slide" + std::to_string(s) + "]\r\n";
        for (int32_t o = 0; o < ObjectsPerSlide; ++o) {
            const bool picture = o % 2 == 0;
            text += "object O" + std::to_string(o) + (picture ? ": image\r\n  ImageName=p.jpg\r\n" : ": box\r\n  Size=120,80\r\n");
            for (int32_t k = 0; k < KeyPointsPerObject; ++k) {
                text += "  object k" + std::to_string(k) + ": keypoint\r\n";
                text += "    Time=" + std::to_string(int(SlideLength * k / (KeyPointsPerObject - 1))) + "\r\n";
                text += "    Position=" + std::to_string((o * 7 + k * 13) % 100 - 50) + "," +
                        std::to_string((o * 11 + k * 5) % 100 - 50) + "\r\n";
                text += "    Angle=" + std::to_string(k * 30 + o) + "\r\n    AngleY=" + std::to_string(k * 10) +
                        "\r\n    ScaleX=" + std::to_string(50 + k * 20) + "\r\n    ScaleY=" +
                        std::to_string(50 + k * 25) + "\r\n    Opacity=" + std::to_string(100 - k * 30) + "\r\n";
                text += "  end\r\n";
            }
            text += "end\r\n";
        }
    }
    return text;
}

// The reference's object: its key points' times and values side by side,
// and what a layout leaves.
struct TPlainObject {
    double Times[KeyPointsPerObject];
    TKeyPointValues Values[KeyPointsPerObject];
    TKeyPointValues Current;
    float Axes[3][3];
    TFloatVector3 Origin;
};

float Lerp(float a, float b, float f)
{
    return a + (b - a) * f;
}

void PlainEvaluate(TPlainObject& o, double t)
{
    int32_t i = 0;
    while (i < KeyPointsPerObject && o.Times[i] <= t)
        ++i;
    if (i == 0 || i == KeyPointsPerObject) {
        o.Current = o.Values[i == 0 ? 0 : KeyPointsPerObject - 1];
    } else {
        const TKeyPointValues& a = o.Values[i - 1];
        const TKeyPointValues& b = o.Values[i];
        const float f = float((t - o.Times[i - 1]) / (o.Times[i] - o.Times[i - 1]));
        o.Current.Opacity = Lerp(a.Opacity, b.Opacity, f);
        o.Current.Angle = Lerp(a.Angle, b.Angle, f);
        o.Current.AngleX = Lerp(a.AngleX, b.AngleX, f);
        o.Current.AngleY = Lerp(a.AngleY, b.AngleY, f);
        o.Current.ScaleX = Lerp(a.ScaleX, b.ScaleX, f);
        o.Current.ScaleY = Lerp(a.ScaleY, b.ScaleY, f);
        o.Current.Position = {Lerp(a.Position.X, b.Position.X, f), Lerp(a.Position.Y, b.Position.Y, f)};
        o.Current.ZPos = Lerp(a.ZPos, b.ZPos, f);
    }
    const TKeyPointValues& v = o.Current;
    const double sx = std::sin(double(v.AngleX)), cx = std::cos(double(v.AngleX));
    const double sy = std::sin(double(v.AngleY)), cy = std::cos(double(v.AngleY));
    const double sz = std::sin(double(v.Angle)), cz = std::cos(double(v.Angle));
    const double kx = v.ScaleX * 0.01, ky = v.ScaleY * 0.01;
    o.Axes[0][0] = float(kx * cy * cz);
    o.Axes[0][1] = float(kx * cy * sz);
    o.Axes[0][2] = float(kx * sy);
    o.Axes[1][0] = float(ky * (sx * sy * cz - cx * sz));
    o.Axes[1][1] = float(ky * (sx * sy * sz + cx * cz));
    o.Axes[1][2] = float(-ky * sx * cy);
    o.Axes[2][0] = float(-ky * (cx * sy * cz + sx * sz));
    o.Axes[2][1] = float(ky * (sx * cz - cx * sy * sz));
    o.Axes[2][2] = float(ky * cx * cy);
    o.Origin = {400 + v.Position.X * 4, 300 + v.Position.Y * 3, v.ZPos * 3};
}

void ModelFrames(benchmark::State& state)
{
    TTestShow show;
    show.Pictures[u"p.jpg"] = {64, 48};
    if (!show.Load(ShowDescription())) {
        state.SkipWithError("the show description does not parse");
        return;
    }
    std::vector<TOwned<TYalSlide>> slides;
    std::vector<TPlainObject> plain;
    for (int32_t s = 0; s < SlideCount; ++s) {
        slides.emplace_back(show.MakeSlide(u"Slide" + Utf8ToWide(std::to_string(s + 1)), 0, SlideLength));
        TYalSlide* slide = slides.back().get();
        // The first layout loads the pictures and surveys the sizes; a drawn
        // frame would then clear the modified flags.
        slide->SetTimeAndUpdate(true, 0);
        slide->ClearModified(true);
        for (TYalObject* o : slide->Children) {
            TPlainObject p{};
            for (int32_t k = 0; k < KeyPointsPerObject; ++k) {
                p.Times[k] = o->KeyPoints->GetKeyPoint(k)->GetTime();
                p.Values[k] = o->KeyPoints->GetKeyPoint(k)->Values();
            }
            plain.push_back(p);
        }
    }
    const int64_t objects = int64_t(SlideCount) * ObjectsPerSlide;
    int64_t ourFrame = 0, plainFrame = 0;
    auto frameTime = [](int64_t& frame) { return double(frame++ % FrameCount) * 1000 / FramesPerSecond; };
    const TAlternatingTimes times = TimeAlternating(
        state, objects, "not every object was evaluated",
        [&] {
            const double t = frameTime(ourFrame);
            int64_t n = 0;
            for (auto& slide : slides) {
                slide->SetTimeAndUpdate(true, t);
                n += slide->GetChildCount();
            }
            benchmark::DoNotOptimize(slides.back()->GetChild(0)->ObjectFrame.Origin.X);
            return n;
        },
        [&] {
            const double t = frameTime(plainFrame);
            for (TPlainObject& p : plain)
                PlainEvaluate(p, t);
            benchmark::DoNotOptimize(plain.back().Origin.X);
            return int64_t(plain.size());
        });
    const double iterations = double(state.iterations());
    const double fps = iterations / times.Ours;
    SetRatio(state, times.Ratio());
    state.counters["fps"] = fps;
    state.counters["frame_share"] = FrameRateGoal / fps;
    SetCounterGoal(state, "frame_share", 1);
}

BENCHMARK(ModelFrames)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
