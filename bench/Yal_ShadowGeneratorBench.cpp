// The shadow pictures of the two kinds of slide object.
//
// PictureShadow4000x3000: TShadowGenerator.GenerateImage of a 4000 x 3000
// picture with an alpha channel (an opaque disc on a clear ground), blur
// size 16: the picture is halved three times to 500 x 375 and blurred at
// radius 2. BoxShadow400x100: the shadow of a 400 x 100 box (400 x 100
// pixels, radius 8.8). Both against one HalveBitmap32 of the same 4000 x
// 3000 picture (into 2000 x 1500), timed in the same run. Reported, no goal.
//
// Counters: ratio (ours / one halving) and the milliseconds of each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "YalLib2/Yal_ShadowGenerator.h"

namespace {

constexpr int32_t PictureWidth = 4000;
constexpr int32_t PictureHeight = 3000;
constexpr float BlurSize = 16;

struct TBenchPicture {
    TSysBitmap* Level = nullptr;  // the picture's, not owned
    TOwned<TImage> Picture;

    TBenchPicture()
    {
        TSysBitmap* b = CreateSysBitmap(PictureWidth, PictureHeight, PixelFormatA8R8G8B8);
        const double cx = PictureWidth / 2.0, cy = PictureHeight / 2.0, r = PictureHeight * 0.4;
        for (int32_t y = 0; y < PictureHeight; ++y)
            for (int32_t x = 0; x < PictureWidth; ++x)
                b->ScanLine32(y)[x] = {40, 80, 120, uint8_t(std::hypot(x - cx, y - cy) < r ? 255 : 0)};
        Picture.reset(WrapBitmapAsImage(b, true, u"photo"));
        Level = b;
    }
    static TImage* Load(void* data, const std::u16string&)
    {
        return static_cast<TBenchPicture*>(data)->Picture->Clone();
    }
};

void Measure(benchmark::State& state, const TShadowParams& params)
{
    TBenchPicture picture;
    TOwned<TSysBitmap> half(CreateSysBitmap(PictureWidth / 2, PictureHeight / 2, PixelFormatA8R8G8B8));
    auto gen = MakeOwned<TShadowGenerator>();
    const TPictureLoader loader{&TBenchPicture::Load, &picture};
    const TAlternatingTimes times = TimeAlternating(
        state, 1, "no shadow was made",
        [&] {
            TOwned<TImage> shadow(gen->GenerateImage(params, loader));
            return int64_t(shadow != nullptr);
        },
        [&] {
            HalveBitmap32(picture.Level, half.get());
            benchmark::DoNotOptimize(half->ScanLine32(PictureHeight / 4)[PictureWidth / 4]);
            return int64_t(1);
        });
    SetRatio(state, times.Ratio());
    state.counters["ours_ms"] = 1000 * times.Ours / double(state.iterations());
    state.counters["halving_ms"] = 1000 * times.Reference / double(state.iterations());
}

TShadowParams Shadow(int32_t w, int32_t h, float radius, std::u16string_view name)
{
    TShadowParams p;
    p.ImageName = std::u16string(name);
    p.Width = w;
    p.Height = h;
    p.Size = radius;
    p.Opacity = 59;
    p.AlphaStart = 255;
    p.AlphaEnd = 255;
    p.GradientKind = ShadowUniformAlpha;
    return p;
}

void PictureShadow4000x3000(benchmark::State& state)
{
    Measure(state, Shadow(PictureWidth, PictureHeight, BlurSize, u"photo"));
}

void BoxShadow400x100(benchmark::State& state)
{
    Measure(state, TShadowGenerator::BoxShadowNameParams(Shadow(400, 100, BlurSize, NoShadowImage)));
}

}  // namespace

BENCHMARK(PictureShadow4000x3000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BoxShadow400x100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
