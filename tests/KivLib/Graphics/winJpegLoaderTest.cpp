/*
 * Exercises LoadJpegStore and the bitmap store it returns, from in-memory files up to real
 * photographs. The tests compress a picture, or damage one on purpose, load it through a probe
 * stream, and then ask the store for levels, which is the point where pixels are decoded and
 * corrupt scan data comes to light. Expected pixels come from a direct decode of the same bytes,
 * from halving the level above, from a second store, or from the external djpeg program run
 * through a pipe. Each non-null store is held by a raw pointer and has to be given back with
 * _Release, and bitmaps got from it are used only before that.
 */
#include "KivLib/Graphics/winJpegLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BitmapTestSupport.h"
#include "JpegTestSupport.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using namespace bitmaptest;
using namespace jpegtest;

namespace {

// Returns null when the data is declined, so tests that expect a picture assert on the result
// first. The local owner of the stream ends on return, while levels are asked for later.
TBitmapStore* LoadStore(const std::string& file)
{
    auto stream = ProbeWith(file);
    return LoadJpegStore(stream.get(), u"pic.jpg", false, nullptr, nullptr);
}

// The result is null when the level is not a TSysBitmap. Callers do not release it; they use it
// only while they still hold the store.
const TSysBitmap* Level(TBitmapStore* store, int32_t level, TCommonPixelFormat* format = nullptr)
{
    return dynamic_cast<const TSysBitmap*>(store->GetLevelBitmap(level, format, &TSysBitmap::ClassInfo));
}

bool SamePixels(const TSysBitmap* a, const TSysBitmap* b)
{
    // Size and format are settled first, because the row comparison takes its width and byte count
    // from the first bitmap alone.
    if (a->Size() != b->Size() || a->PixelFormat() != b->PixelFormat())
        return false;
    // Comparing row by row over width times bytes per pixel leaves out padding at the end of rows,
    // which may differ between equal pictures.
    for (int32_t y = 0; y < a->Height(); ++y)
        if (std::memcmp(a->ScanLine(y), b->ScanLine(y), size_t(a->Width()) * size_t(a->BytesPerPixel())) != 0)
            return false;
    return true;
}

struct TFractions {
    std::vector<float> Seen;
    bool RaiseAbort = false;
};

// Logs each report before it decides whether to throw, so the aborting report is in the log too.
// The test on exactly 3 makes it throw at the third report counted since the log was last empty.
bool RecordFraction(void* data, float fraction)
{
    auto* f = static_cast<TFractions*>(data);
    f->Seen.push_back(fraction);
    if (f->RaiseAbort && f->Seen.size() == 3)
        throw EAbort("load stopped");
    return true;
}

// A file with a zero height in its frame header.
std::string ZeroHeight()
{
    std::string file = Compress({}, PhotoLike);
    // The frame header holds the marker (2 bytes), the segment length (2) and the precision (1),
    // so the two height bytes lie at offsets 5 and 6. The at(0) throws if the file has no such
    // marker, instead of letting the writes below hit a wrong place.
    const size_t sof = MarkerOffsets(file, 0xC0).at(0);
    file[sof + 5] = 0;
    file[sof + 6] = 0;
    return file;
}

}  // namespace

// Walks the levels in order and picks the expected pixels by level: up to JpegMaxScale a direct
// decode at that scale, above it the halved level 3.
TEST(JpegLoader, LevelsZeroToThreeAreDecodedAndTheRestHalved)
{
    TJpegSpec spec;
    spec.Width = 1001;
    spec.Height = 601;
    const std::string file = Compress(spec, PhotoLike);
    TBitmapStore* store = LoadStore(file);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Params().Format, JpegDeclaredFormat());
    EXPECT_EQ(store->Params().Format->Name(), "B8G8R8");
    EXPECT_EQ(store->Params().Width, 1001);
    EXPECT_EQ(store->Params().Height, 601);

    // A second image of the same bytes, decoded without the store, supplies the expected pixels.
    auto reference = MakeOwned<TJpegImage>();
    reference->Performance = true;
    auto stream = ProbeWith(file);
    reference->LoadFromStream(*stream);
    // Decoded sides round up: 1001 at level 3 is 1001 / 8 = 125.125, so 126, and 601 becomes 76.
    // Level 4 is then half of that, 63 by 38.
    const TPoint sizes[] = {{1001, 601}, {501, 301}, {251, 151}, {126, 76}, {63, 38}};
    for (int32_t level = 0; level <= 4; ++level) {
        const TSysBitmap* b = Level(store, level);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Size(), sizes[level]) << level;
        EXPECT_EQ(b->PixelFormat(), PixelFormatR8G8B8);
        if (level <= JpegMaxScale) {
            // Decoded at its scale, not halved from the level above.
            EXPECT_NE(dynamic_cast<const TDibBitmap*>(b), nullptr);
            // JpegDecodeToDIB restores the image's scale after each call, so one reference image
            // serves all the levels.
            TOwned<TDibBitmap> direct(JpegDecodeToDIB(*reference, level)->CreateBitmap(true));
            EXPECT_TRUE(SamePixels(b, direct.get())) << level;
        } else {
            TOwned<TSysBitmap> halved(CreateSysBitmap(63, 38, PixelFormatR8G8B8));
            HalveBitmap24(Level(store, 3), halved.get());
            EXPECT_TRUE(SamePixels(b, halved.get()));
        }
    }
    // Asked for with alpha, a level is converted opaque.
    const TSysBitmap* argb = Level(store, 2, PixelFormatA8R8G8B8);
    EXPECT_EQ(ReadColor(argb, 7, 9), ReadColor(Level(store, 2), 7, 9));
    store->_Release();
}

TEST(JpegLoader, GreyLevelsFillAllThreeBytes)
{
    TJpegSpec spec;
    spec.Width = 300;
    spec.Height = 20;
    spec.Grey = true;
    TBitmapStore* store = LoadStore(Compress(spec, [](int32_t x, int32_t y) { return uint32_t(x + y); }));
    ASSERT_NE(store, nullptr);
    TFractions fractions;
    store->SetOnProgress({RecordFraction, &fractions});
    for (int32_t level : {0, 1}) {
        // The log grows across levels, and the index arithmetic below counts back from its end, so
        // it must hold the reports of one level only.
        fractions.Seen.clear();
        const TSysBitmap* b = Level(store, level);
        ASSERT_NE(b, nullptr);
        std::vector<uint8_t> levels;
        for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x) {
                const TFColor c = b->ScanLine24(y)[x];
                ASSERT_TRUE(c.B == c.G && c.G == c.R) << x << "," << y;
                levels.push_back(c.G);
            }
        // Sorting brings equal values together, which std::unique needs to leave one of each; the
        // remaining size is the number of distinct greys.
        std::sort(levels.begin(), levels.end());
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        EXPECT_LE(levels.size(), size_t(JpegGreyLevels));
        // The lower bound keeps a nearly flat picture from passing the check above.
        EXPECT_GT(levels.size(), 100u);
        // The decoder's share, then the expansion from 0.5, then 1.
        ASSERT_GT(fractions.Seen.size(), size_t(b->Height()));
        EXPECT_FLOAT_EQ(fractions.Seen.back(), 1.0f);
        // The last Height + 1 reports belong to the expansion. At level 0 with 20 rows these are
        // the last 21: the first is 0.5, the last is 1, and each is greater than the one before.
        // The assertion on the log's size keeps this unsigned subtraction from wrapping.
        const size_t expansion = fractions.Seen.size() - 1 - size_t(b->Height());
        EXPECT_FLOAT_EQ(fractions.Seen[expansion], 0.5f);
        for (size_t i = expansion + 1; i < fractions.Seen.size(); ++i)
            EXPECT_GT(fractions.Seen[i], fractions.Seen[i - 1]);
    }
    store->_Release();
}

TEST(JpegLoader, AFailedDecodeKeepsNothingAndFailsAgain)
{
    // Corrupt data found while decoding: EJPEG, every time it is asked.
    TJpegSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    spec.Progressive = true;
    std::string bad = Compress(spec, PhotoLike);
    // Index 1 is the second scan. Loading succeeds all the same, since the damage lies behind the
    // header and is met only when a level is decoded.
    const size_t scan = MarkerOffsets(bad, 0xDA).at(1);
    // After the marker (2 bytes), the length (2) and the component count n at offset 4 come n
    // pairs of bytes, then the index of the scan's first coefficient. With n = 1 that is offset 7.
    bad[scan + 5 + 2 * size_t(uint8_t(bad[scan + 4]))] = char(60);
    TBitmapStore* store = LoadStore(bad);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(store->GetLevelBitmap(0, nullptr, nullptr), EJPEG);
    store->_Release();

    // A load stopped by its progress handler: the abort passes out and the
    // next request decodes the level whole.
    const std::string good = Compress(spec, PhotoLike);
    store = LoadStore(good);
    ASSERT_NE(store, nullptr);
    TFractions fractions;
    fractions.RaiseAbort = true;
    store->SetOnProgress({RecordFraction, &fractions});
    // The third report throws, and the message shows that this very exception reaches the caller
    // rather than being turned into an EJPEG.
    EXPECT_EQ(RaisedMessage<EAbort>([&] { store->GetLevelBitmap(1, nullptr, nullptr); }), "load stopped");
    fractions.RaiseAbort = false;
    const TSysBitmap* level1 = Level(store, 1);
    // A store that was never interrupted gives the expected pixels; a level left half decoded by
    // the abort would differ from it.
    TBitmapStore* fresh = LoadStore(good);
    EXPECT_TRUE(SamePixels(level1, Level(fresh, 1)));
    fresh->_Release();
    store->_Release();
}

TEST(JpegLoader, ReadsFromTheStreamsPositionAndDeclinesWhatIsNoJpeg)
{
    const std::string file = Compress({}, PhotoLike);
    struct TCase {
        const char* What;
        std::string Bytes;
        bool Loaded;
    } cases[] = {
        {"a JPEG behind other bytes", "lead" + file, true},
        {"text", "lead this is no JPEG at all", false},
        {"nothing after the position", "lead", false},
        {"a frame of height 0", "lead" + ZeroHeight(), false},
        {"a JPEG cut inside its header", "lead" + file.substr(0, 100), false},
    };
    for (const TCase& c : cases) {
        auto stream = ProbeWith(c.Bytes);
        // Skips the four bytes of "lead". For the case that holds nothing else, this is the end of
        // the stream.
        stream->SetPosition(4);
        TBitmapStore* store = LoadJpegStore(stream.get(), u"p.jpg", false, nullptr, nullptr);
        EXPECT_EQ(store != nullptr, c.Loaded) << c.What;
        if (store) {
            // 16 is the width that a default TJpegSpec gives.
            EXPECT_EQ(store->Params().Width, 16);
            store->_Release();
        } else {
            // A declined stream must stand where it stood before, so that it can still be read
            // from the same place.
            EXPECT_EQ(stream->GetPosition(), 4) << c.What;
        }
    }
}

// The bytes are the same JPEG throughout, so only the name decides. The JPEG extensions in either
// case, and a name without an extension, lead to a TJpegBitmapStore, while "a.bmp" yields no
// image.
TEST(JpegLoader, IsAskedForJpegNames)
{
    const std::string file = Compress({}, PhotoLike);
    for (const char16_t* name : {u"a.jpg", u"a.JPEG", u"a.jpe", u"a.jfif", u"a"}) {
        // Loading moves the stream, so each name gets a new one.
        auto stream = ProbeWith(file);
        TImage* image = LoadImageFromStream(stream.get(), name);
        ASSERT_NE(image, nullptr);
        EXPECT_NE(dynamic_cast<TJpegBitmapStore*>(image->Store()), nullptr);
        Free(image);
    }
    auto stream = ProbeWith(file);
    EXPECT_EQ(LoadImageFromStream(stream.get(), u"a.bmp"), nullptr);
}

TEST(JpegLoader, StoresOnSeveralThreadsDecodeAtOnce)
{
    TJpegSpec spec;
    spec.Width = 320;
    spec.Height = 240;
    const std::string file = Compress(spec, PhotoLike);
    TBitmapStore* reference = LoadStore(file);
    std::vector<TBitmapStore*> stores;
    for (int i = 0; i < 4; ++i)
        stores.push_back(LoadStore(file));
    // One store asked by two threads, three stores by one each; a corrupt
    // file decoded beside them fails on its own.
    std::string bad = file;
    // The first half keeps the header, so the damage sits in the picture data, where a run of 0xFF
    // bytes takes the place of the rest.
    bad.resize(bad.size() / 2);
    bad += std::string(4000, '\xFF');
    TBitmapStore* broken = LoadStore(bad);
    std::vector<std::thread> threads;
    // The index is captured by value because it changes while the threads run. The vector of
    // stores is captured by reference, which holds because all threads are joined before it goes.
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([&, t] {
            // max(0, t - 1) maps threads 0 and 1 to store 0, and threads 2, 3 and 4 to stores 1, 2
            // and 3.
            for (int32_t level = 0; level <= 3; ++level)
                stores[size_t(std::max(0, t - 1))]->GetLevelBitmap(level, nullptr, nullptr);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
            try {
                // An exception that leaves a thread's function ends the whole process, so the
                // expected EJPEG is caught inside the thread.
                broken->GetLevelBitmap(0, nullptr, nullptr);
            } catch (const EJPEG&) {
            }
    });
    // All decoding has to be over before the levels are compared and the stores released.
    for (std::thread& t : threads)
        t.join();
    for (TBitmapStore* s : stores)
        for (int32_t level = 0; level <= 3; ++level)
            EXPECT_TRUE(SamePixels(Level(s, level), Level(reference, level))) << level;
    for (TBitmapStore* s : stores)
        s->_Release();
    broken->_Release();
    reference->_Release();
}

// ---- real pictures ------------------------------------------------------------------------

namespace {

// Finds pictures at any depth below the folder, whatever the case of their extension.
std::vector<std::filesystem::path> SampleJpegs(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string ext = e.path().extension().string();
        // Taking the character as unsigned matters: std::tolower is undefined for negative values,
        // which a plain char can have in names outside ASCII.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
            files.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
// What djpeg of libjpeg-turbo makes of a file, as a PPM or PGM picture.
struct TReference {
    // Set last, once the pixel data has the length its header calls for. The sides may already be
    // filled in while this is still false, so it has to be tested first.
    bool Decoded = false;
    int32_t Width = 0;
    int32_t Height = 0;
    int Channels = 0;
    std::string Pixels;
};

// Runs djpeg in a shell and parses the picture it writes to standard output. A pipe that cannot be
// opened, a non-zero exit status or an unreadable header leaves Decoded false.
TReference Djpeg(const std::filesystem::path& path, const std::string& options)
{
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string command = "djpeg " + options + " " + quoted + " 2>/dev/null";
    TReference ref;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return ref;
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    int maxValue = 0, consumed = 0;
    char kind[3] = {};
    if (status != 0 ||
        std::sscanf(out.c_str(), "%2s %d %d %d%n", kind, &ref.Width, &ref.Height, &maxValue, &consumed) != 4)
        return ref;
    ref.Channels = std::string(kind) == "P6" ? 3 : 1;
    // Exactly one whitespace byte parts the header from the pixels, so with consumed at 15 the
    // pixels start at 16. Skipping more would swallow pixel bytes that happen to look like blanks.
    ref.Pixels = out.substr(size_t(consumed) + 1);
    ref.Decoded = ref.Pixels.size() == size_t(ref.Width) * size_t(ref.Height) * size_t(ref.Channels);
    return ref;
}

// The rows of the level against djpeg's picture, its red, green, blue (or
// grey) bytes against the level's blue, green, red: the first difference.
std::string FirstDifference(const TSysBitmap* level, const TReference& ref)
{
    // The loops run over the reference's sides, so callers make sure beforehand that the level has
    // the same size.
    for (int32_t y = 0; y < ref.Height; ++y) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(ref.Pixels.data()) + size_t(y) * ref.Width * ref.Channels;
        const TFColor* row = level->ScanLine24(y);
        for (int32_t x = 0; x < ref.Width; ++x) {
            const uint8_t* p = in + size_t(x) * ref.Channels;
            // TFColor is filled in the order blue, green, red, hence the reversed indices.
            const TFColor want = ref.Channels == 3 ? TFColor{p[2], p[1], p[0]} : TFColor{p[0], p[0], p[0]};
            if (!(row[x] == want))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return "";
}

bool DjpegRuns()
{
    // A missing program also gives a non-zero status, as the shell cannot start it.
    return std::system("djpeg -version >/dev/null 2>&1") == 0;
}
#endif

// Divides by 2 to the power of level and rounds up: 1001 at level 3 gives (1001 + 7) >> 3 = 126,
// where a plain shift gives 125. Level 0 adds nothing and returns the side itself.
int32_t ScaledSide(int32_t side, int32_t level)
{
    return (side + (1 << level) - 1) >> level;
}

}  // namespace

// Where djpeg is available it first decides whether a file is readable at all; then each scale is
// compared with it in size and, for colour pictures, in every pixel.
TEST(JpegRealPictures, EverySampleDecodesAtEachScaleAsTheReferenceDecoderDoes)
{
    const std::filesystem::path folder = std::filesystem::path(TestDataDir()) / "exif-samples";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no sample pictures at " << folder.string();
    const std::vector<std::filesystem::path> files = SampleJpegs(folder);
    ASSERT_FALSE(files.empty());
#ifndef _WIN32
    ASSERT_TRUE(DjpegRuns()) << "djpeg (libjpeg-turbo-progs) is missing: run tools/setup.sh";
#endif
    int decoded = 0;
    for (const std::filesystem::path& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = ReadFileBytes(path);
        TBitmapStore* store = LoadStore(bytes);
#ifndef _WIN32
        const TReference header = Djpeg(path, "-dct fast -nosmooth -scale 1/8");
        if (!header.Decoded) {
            // What the reference cannot read is declined, or fails cleanly
            // when its levels are asked for.
            if (store) {
                EXPECT_THROW(store->GetLevelBitmap(3, nullptr, nullptr), EJPEG);
                store->_Release();
            }
            // Such files do not count as decoded.
            continue;
        }
#endif
        ASSERT_NE(store, nullptr);
        const int32_t w = store->Params().Width;
        const int32_t h = store->Params().Height;
        for (int32_t level = 0; level <= JpegMaxScale; ++level) {
            const TSysBitmap* b = Level(store, level);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->Size(), (TPoint{ScaledSide(w, level), ScaledSide(h, level)})) << level;
#ifndef _WIN32
            // Pixels are compared for exact equality, so these options have to select the same
            // transform and upsampling as the store's decoder. The scales are 1/1, 1/2, 1/4 and
            // 1/8.
            const TReference ref = Djpeg(path, "-dct fast -nosmooth -scale 1/" + std::to_string(1 << level));
            ASSERT_TRUE(ref.Decoded) << level;
            EXPECT_EQ(b->Size(), (TPoint{ref.Width, ref.Height})) << level;
            // Grey pictures are compared by size only: this command does not quantise, whereas the
            // store reduces grey to a limited number of levels.
            if (ref.Channels == 3 && b->Size() == (TPoint{ref.Width, ref.Height})) {
                EXPECT_EQ(FirstDifference(b, ref), "") << "level " << level;
            }
#endif
        }
        ++decoded;
        store->_Release();
    }
    // Without this the test would pass even if every sample had been skipped.
    EXPECT_GT(decoded, 0);
}

#ifndef _WIN32
TEST(JpegRealPictures, GreyPicturesAreQuantisedAsTheReferenceDecoderDoes)
{
    ASSERT_TRUE(DjpegRuns()) << "djpeg (libjpeg-turbo-progs) is missing: run tools/setup.sh";
    TJpegSpec spec;
    spec.Width = 333;
    spec.Height = 97;
    spec.Grey = true;
    const std::string file = Compress(spec, [](int32_t x, int32_t y) { return uint32_t((x * 3 + y) / 4); });
    // The process id keeps test runs going on at the same time from sharing the file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("yal-grey-" + std::to_string(::getpid()) + ".jpg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before djpeg reads it.
    std::ofstream(path, std::ios::binary) << file;
    TBitmapStore* store = LoadStore(file);
    ASSERT_NE(store, nullptr);
    for (int32_t level = 0; level <= JpegMaxScale; ++level) {
        // Ordered dithering depends on the pixel's position and on the palette, so the number of
        // colours and the one-pass mode have to agree with the store's decoder for the bytes to
        // match.
        const TReference ref = Djpeg(path, "-dct fast -nosmooth -colors 236 -dither ordered -onepass -scale 1/" +
                                               std::to_string(1 << level));
        ASSERT_TRUE(ref.Decoded);
        ASSERT_EQ(ref.Channels, 1);
        const TSysBitmap* b = Level(store, level);
        ASSERT_EQ(b->Size(), (TPoint{ref.Width, ref.Height}));
        EXPECT_EQ(FirstDifference(b, ref), "") << "level " << level;
    }
    store->_Release();
    std::filesystem::remove(path);
}
#endif
