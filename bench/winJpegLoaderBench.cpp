// The JPEG loader on a 12-megapixel photograph (4000 x 3000, quality 90,
// 2 x 2 chroma subsampling; made once with the library's compressor from a
// picture of smooth gradients, edges and sensor-like noise).
//
// JpegLevel/N (N = 0 to 3): a new store over the file in memory and its
// level N (decoded at 1 / 2^N into a DIB and wrapped as the level bitmap),
// against libjpeg-turbo called directly with the same options, decoding at
// the same scale into a plain buffer. Goal: ratio at most 1.1 at every
// level.
//
// JpegLevel3AgainstLevel0: level 3 of a new store against level 0 of
// another. Goal: ratio at most 0.25 (level 3 is decoded at 1/8 scale, not
// from level 0).
//
// Counters: ratio (ours / reference) and the milliseconds of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "AlternatingTimer.h"
#include "BenchGoal.h"
#include "KivLib/Graphics/JpegTestSupport.h"
#include "KivLib/Graphics/winJpegLoader.h"

namespace {

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;

const std::string& Photograph()
{
    static const std::string file = [] {
        jpegtest::TJpegSpec spec;
        spec.Width = Width;
        spec.Height = Height;
        spec.Quality = 90;
        uint32_t seed = 12345;
        return jpegtest::Compress(spec, [&](int32_t x, int32_t y) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t noise = int32_t(seed >> 28) - 8;
            auto channel = [&](int32_t v) { return uint32_t(std::clamp(v + noise, 0, 255)); };
            const int32_t sky = 60 + y * 120 / Height;
            const int32_t hill = (y > Height / 2 + (x % 700) / 3) ? 90 : 0;
            const int32_t leaves = ((x / 9) ^ (y / 7)) & 31;
            return channel(sky + leaves - hill) << 16 | channel(110 + leaves + hill / 2) << 8 |
                   channel(200 - sky / 2 + (x * 40) / Width);
        });
    }();
    return file;
}

// The level through the loader; returns its pixel count.
int64_t OursAt(int32_t level)
{
    auto stream = MakeOwned<TMemoryStream>();
    const std::string& file = Photograph();
    stream->WriteBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
                     int32_t(file.size()));
    stream->SetPosition(0);
    TBitmapStore* store = LoadJpegStore(stream.get(), u"photo.jpg", false, nullptr, nullptr);
    const TBitmap* b = store->GetLevelBitmap(level, nullptr, nullptr);
    const int64_t pixels = int64_t(b->Width()) * b->Height();
    store->_Release();
    return pixels;
}

// libjpeg-turbo alone: the same options, scan lines into one buffer.
int64_t LibraryAt(int32_t level)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    const std::string& file = Photograph();
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), (unsigned long)file.size());
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 1u << level;
    info.do_block_smoothing = FALSE;
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 3;
    std::vector<unsigned char> pixels(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        for (int i = 0; i < 16; ++i)
            rows[i] = pixels.data() + stride * std::min<JDIMENSION>(info.output_scanline + i, info.output_height - 1);
        jpeg_read_scanlines(&info, rows, 16);
    }
    const int64_t count = int64_t(info.output_width) * info.output_height;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
    return count;
}

// Each level within this many times the library alone at the same scale.
constexpr double LevelGoal = 1.1;
// Level 3 at most this part of level 0.
constexpr double Level3Goal = 0.25;

void Report(benchmark::State& state, const TAlternatingTimes& t, double goal)
{
    SetRatio(state, t.Ratio());
    SetGoal(state, goal);
    const double n = double(state.iterations());
    state.counters["ours_ms"] = t.Ours * 1000 / n;
    state.counters["reference_ms"] = t.Reference * 1000 / n;
}

void JpegLevel(benchmark::State& state)
{
    const int32_t level = int32_t(state.range(0));
    const int64_t d = 1 << level;
    const int64_t expected = ((Width + d - 1) / d) * ((Height + d - 1) / d);
    Photograph();
    Report(state, TimeAlternating(state, expected, "wrong level size", [&] { return OursAt(level); },
                                  [&] { return LibraryAt(level); }),
           LevelGoal);
}

void JpegLevel3AgainstLevel0(benchmark::State& state)
{
    Photograph();
    const int64_t level3 = int64_t((Width + 7) / 8) * ((Height + 7) / 8);
    // The reference's amount is not level 3's: compare it with its own.
    int64_t level0Pixels = 0;
    Report(state, TimeAlternating(state, level3, "wrong level size", [&] { return OursAt(3); },
                                  [&] {
                                      level0Pixels = OursAt(0);
                                      return level0Pixels == int64_t(Width) * Height ? level3 : 0;
                                  }),
           Level3Goal);
}

}  // namespace

BENCHMARK(JpegLevel)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(JpegLevel3AgainstLevel0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
