/*
 * Checks how a picture's store makes, keeps and frees its levels. A request names a level, a
 * format and a bitmap class; the store loads that level or halves the one above it, turns a loaded
 * level when a filter was chosen, and keeps the result so that a later request finds the same
 * bitmap. Several tests watch this by replacing the global BitmapFactory with one that counts or
 * refuses, and put the old one back when their scope ends. Others use bitmaps that record their
 * Dispose, to pin down who frees what and when.
 */
#include "KivLib/Graphics/SysImage.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BitmapTestSupport.h"
#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "support/ThreadTestSupport.h"

using namespace bitmaptest;

namespace {

// Asking with this class lets the tests read scan lines and cast the result to TSysBitmap.
const TBitmapClass SysClass = &TSysBitmap::ClassInfo;

// Counts the bitmaps BitmapFactory makes while it lives: all of them, the
// new ones (no source: a level being halved) and their pixel bytes.
class TFactoryCount {
public:
    TFactoryCount()
    {
        // The factory is saved before it is replaced. Two counters must not live at once: the
        // second would save Count as Previous, and Count would then call itself without end.
        Previous = BitmapFactory;
        BitmapFactory = Count;
        Made = 0;
        Fresh = 0;
        Bytes = 0;
    }
    // Running in the destructor, this also restores the factory when a failed ASSERT leaves the
    // test early.
    ~TFactoryCount() { BitmapFactory = Previous; }

    // BitmapFactory is a plain function pointer and hands Count no object, so the state has to be
    // static. The constructor clears the counters for each new scope.
    static inline TBitmapFactoryProc Previous = nullptr;
    // The counters are atomic because the concurrency test makes bitmaps from eight threads.
    static inline std::atomic<int> Made{0};
    static inline std::atomic<int> Fresh{0};
    static inline std::atomic<int64_t> Bytes{0};

private:
    static TBitmap* Count(int32_t w, int32_t h, TCommonPixelFormat* format, TBitmapProgressCode code, void* data,
                          const TBitmap* source, TBitmapClass wantedClass)
    {
        TBitmap* b = Previous(w, h, format, code, data, source, wantedClass);
        // A bitmap that could not be made is passed on as null and not counted.
        if (b) {
            ++Made;
            if (!source)
                ++Fresh;
            // Widened before multiplying, so that large sizes cannot overflow 32 bits. Row padding
            // is not included: 4000 x 3000 at 3 bytes counts as 36000000.
            Bytes += int64_t(w) * h * format->BytesPerPixel();
        }
        return b;
    }
};

// The colours depend on the position, so a pixel that ends up in the wrong place shows.
TSysBitmap* PaintedBitmap(int32_t w, int32_t h, TCommonPixelFormat* format)
{
    TSysBitmap* b = CreateSysBitmap(w, h, format);
    Paint(b, PositionColor);
    return b;
}

// The level's pixels are the mip filter of the level above.
void ExpectHalvedFrom(const TSysBitmap* above, const TSysBitmap* level)
{
    // The filter is run again into a bitmap of the level's own size and format. It has a version
    // for 4 bytes a pixel and one for 3, so levels in other formats must not be passed in.
    TSysBitmap* expected = CreateSysBitmap(level->Width(), level->Height(), level->PixelFormat());
    if (level->BytesPerPixel() == 4)
        HalveBitmap32(above, expected);
    else
        HalveBitmap24(above, expected);
    // Only the pixel bytes are compared, row by row, so whatever pads a row cannot fail the check.
    const size_t rowBytes = size_t(level->Width()) * size_t(level->BytesPerPixel());
    for (int32_t y = 0; y < level->Height(); ++y)
        EXPECT_EQ(std::memcmp(level->ScanLine(y), expected->ScanLine(y), rowBytes), 0) << "row " << y;
    Free(expected);
}

// Gives null when the store answers with no TSysBitmap. Asking for a format the level does not
// have yet adds a bitmap to the store, which matters wherever bitmaps are counted.
TSysBitmap* SysLevel(TBitmapStore* store, int32_t level, TCommonPixelFormat* format = PixelFormatR8G8B8)
{
    return dynamic_cast<TSysBitmap*>(store->GetLevelBitmap(level, format, SysClass));
}

// The message is looked for in its quotes, so a longer message that merely contains it does not
// match; the unit tells which of two similar checks has fired.
void ExpectUnitAssertion(const std::function<void()>& call, const std::string& message, const char* unit)
{
    const std::string text = AbortText(call);
    EXPECT_TRUE(Contains(text, "'" + message + "'") && Contains(text, unit)) << text;
}

}  // namespace

// ---- halved levels --------------------------------------------------------------------------

TEST(SysBitmapStore, HalvedLevelsOfOddSizesAreTheMipFilterOfTheLevelAbove)
{
    // Each side is halved rounding up and stops at 1: 5 gives 3, 2, 1. The repeated {1, 1} entries
    // ask for a level beyond the smallest, which must still be there and stay 1 x 1.
    struct TCase {
        TPoint Size;
        std::vector<TPoint> Levels;  // from level 1 on
    } cases[] = {
        {{1, 1}, {{1, 1}, {1, 1}}},
        {{3, 5}, {{2, 3}, {1, 2}, {1, 1}, {1, 1}}},
        {{5, 3}, {{3, 2}, {2, 1}, {1, 1}}},
        {{2, 7}, {{1, 4}, {1, 2}, {1, 1}}},
        {{33, 17}, {{17, 9}, {9, 5}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}},
    };
    for (TCommonPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8})
        for (const TCase& c : cases) {
            TImage* image = WrapBitmapAsImage(PaintedBitmap(c.Size.X, c.Size.Y, format), true, u"odd");
            TBitmapStore* store = image->Store();
            for (size_t n = 1; n <= c.Levels.size(); ++n) {
                TSysBitmap* level = SysLevel(store, int32_t(n), format);
                ASSERT_NE(level, nullptr);
                EXPECT_EQ(level->Size(), c.Levels[n - 1]) << c.Size.X << " x " << c.Size.Y << " level " << n;
                // The level above is requested in the same format, since the filter needs both of
                // its bitmaps alike.
                ExpectHalvedFrom(SysLevel(store, int32_t(n - 1), format), level);
            }
            Free(image);
        }
}

TEST(SysBitmapStore, AllLevelsOfALargePictureCostAtMostAThirdMoreThanLevelZero)
{
    // Each level has a quarter of the pixels above it, so the sum nears 1 + 1/4 + 1/16 + ... =
    // 4/3; 1.34 leaves a little for rounding up odd sides. In a tiny picture rounding weighs more:
    // 3 x 5 has 15 + 6 + 2 + 1 = 24 pixels, 1.6 times level 0, so it gets no bound.
    struct TCase {
        TPoint Size;
        double Bound;  // 0: reported only
    } cases[] = {
        {{4000, 3000}, 1.34},
        {{4001, 3001}, 1.34},
        {{1920, 1080}, 1.34},
        {{3, 5}, 0},
    };
    for (const TCase& c : cases) {
        TFactoryCount count;
        // Made while the counter is running, so that level 0 is part of the counts and Bytes holds
        // exactly its size just below.
        TSysBitmap* level0 = CreateSysBitmap(c.Size.X, c.Size.Y, PixelFormatR8G8B8);
        for (int32_t y = 0; y < level0->Height(); ++y)
            std::memset(level0->ScanLine(y), y & 0xFF, size_t(level0->Width()) * 3);
        const int64_t level0Bytes = count.Bytes;
        TImage* image = WrapBitmapAsImage(level0, true, u"large");
        int32_t levels = 1;
        TPoint size = c.Size;
        // Levels are asked for in order until 1 x 1 is reached. The count starts at 1 for level 0.
        while (size != TPoint{1, 1}) {
            TSysBitmap* level = SysLevel(image->Store(), levels);
            EXPECT_EQ(level->Width(), (size.X + 1) / 2);
            EXPECT_EQ(level->Height(), (size.Y + 1) / 2);
            size = level->Size();
            ++levels;
        }
        // One bitmap per level, none made twice, no copies.
        EXPECT_EQ(count.Made, levels);
        // Fresh equal to Made means that no bitmap was made from a source, so nothing was
        // converted or copied along the way.
        EXPECT_EQ(count.Fresh, levels);
        const double ratio = double(count.Bytes) / double(level0Bytes);
        std::printf("[ measured ] mip levels 0 to %d of %d x %d: %lld bytes, %.5f x level 0\n", levels - 1,
                    c.Size.X, c.Size.Y, static_cast<long long>(count.Bytes.load()), ratio);
        if (c.Bound > 0) {
            EXPECT_LE(ratio, c.Bound) << c.Size.X << " x " << c.Size.Y;
        }
        Free(image);
    }
}

TEST(SysBitmapStore, HalvedLevelsAreArgbExactlyForPicturesWithAlpha)
{
    struct TCase {
        TCommonPixelFormat* Picture;
        TCommonPixelFormat* Halved;
    } cases[] = {
        {PixelFormatA8R8G8B8, PixelFormatA8R8G8B8},
        {PixelFormatR8G8B8, PixelFormatR8G8B8},
        {PixelFormatB8G8R8, PixelFormatR8G8B8},
        {PixelFormatR5G6B5, PixelFormatR8G8B8},
    };
    for (const TCase& c : cases) {
        TSysBitmap* picture = PaintedBitmap(6, 4, c.Picture);
        // Started after the picture is painted, so that only the store's own bitmaps are counted.
        TFactoryCount count;
        TImage* image = WrapBitmapAsImage(picture, true, u"");
        // Without a wanted format the store picks the one it halves in. R5G6B5 is first copied to
        // R8G8B8 and then halved, which makes 2; a picture already in that format needs the
        // halving alone, which makes 1.
        EXPECT_EQ(image->Store()->GetLevelBitmap(1, nullptr, nullptr)->PixelFormat(), c.Halved)
            << c.Picture->Name();
        // The halved level, after a copy of level 0 in the halving format
        // unless the picture is in it.
        EXPECT_EQ(count.Made, c.Picture == c.Halved ? 1 : 2) << c.Picture->Name();
        Free(image);
    }
}

TEST(SysBitmapStore, RequestsFindTheBitmapsMadeBeforeAndNewFormatsAddOne)
{
    // A direct bitmap is not a TSysBitmap, so the store puts a wrapper around it; that costs no
    // call to the factory, as the count of 0 below shows.
    auto* direct = New<TDirectBitmap>(8, 6, PixelFormatR8G8B8);
    Paint(direct, PositionColor);
    TImage* image = WrapBitmapAsImage(direct, true, u"direct");
    TBitmapStore* store = image->Store();
    TFactoryCount count;

    // The wrapper of level 0 answers for the direct bitmap it wraps.
    EXPECT_EQ(store->GetLevelBitmap(0, PixelFormatR8G8B8, &TDirectBitmap::ClassInfo), direct);
    EXPECT_EQ(store->GetLevelBitmap(0, nullptr, &TDirectBitmap::ClassInfo), direct);
    EXPECT_EQ(count.Made, 0);

    // A halved level asked for as a DIB view is made as one.
    TBitmap* dib = store->GetLevelBitmap(1, PixelFormatR8G8B8, &TDibBitmap::ClassInfo);
    EXPECT_TRUE(dynamic_cast<TDibBitmap*>(dib));
    EXPECT_EQ(count.Made, 1);
    // The DIB view serves a request for the more general class too, so no second bitmap is made
    // for level 1.
    EXPECT_EQ(SysLevel(store, 1), dib);

    TSysBitmap* rgb = SysLevel(store, 2);
    EXPECT_EQ(SysLevel(store, 2), rgb);
    // A format not seen before at this level adds a converted bitmap beside the first, and later
    // requests for either find their own.
    TSysBitmap* argb = SysLevel(store, 2, PixelFormatA8R8G8B8);
    EXPECT_NE(argb, rgb);
    EXPECT_EQ(SysLevel(store, 2, PixelFormatA8R8G8B8), argb);
    // Level 2 of 8 x 6 is 2 x 2, by way of 4 x 3, so this walks its bottom row. Conversion must
    // keep the colour and set alpha to 255.
    for (int32_t x = 0; x < 2; ++x)
        EXPECT_EQ(ReadColor(argb, x, 1), ReadColor(rgb, x, 1) | 0xFF000000u);
    // The DIB of level 1, then level 2 in each of two formats.
    EXPECT_EQ(count.Made, 3);
    Free(image);
}

// ---- concurrency ----------------------------------------------------------------------------

TEST(SysBitmapStore, ThreadsAskingAtOnceGetEachLevelMadeOnce)
{
    constexpr int32_t Threads = 8;
    // The width goes 640, 320, 160, 80, 40, 20, 10, 5, 3, 2, 1, which is eleven sizes with level
    // 0.
    constexpr int32_t Levels = 11;  // 640 x 480 down to 1 x 1
    TCommonPixelFormat* const formats[] = {PixelFormatR8G8B8, PixelFormatA8R8G8B8, PixelFormatR5G6B5,
                                           PixelFormatB8G8R8};
    // Must match the number of entries in formats, since it sizes the result table and the loops.
    constexpr int32_t Formats = 4;
    TImage* image = WrapBitmapAsImage(PaintedBitmap(640, 480, PixelFormatR8G8B8), true, u"shared");
    TBitmapStore* store = image->Store();
    // Started after the 640 x 480 picture exists, so level 0 in its own format is not counted.
    TFactoryCount count;

    using TSeen = std::array<std::array<TBitmap*, Formats>, Levels>;
    // One table for each thread, filled with null pointers. A thread writes only to its own, so
    // the tables need no lock and are compared after the threads have ended.
    std::vector<TSeen> seen(Threads);
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<TFunctionThread*> threads;
    for (int32_t t = 0; t < Threads; ++t)
        threads.push_back(New<TFunctionThread>([&, t](TFunctionThread&) {
            // Threads wait here until all eight have arrived, so that their first requests collide
            // instead of running one after the other.
            ++ready;
            while (ready < Threads)
                std::this_thread::yield();
            try {
                // Odd threads start at the smallest level, so that they
                // halve all the levels above it while the others ask too.
                for (int32_t i = 0; i < Levels; ++i) {
                    // Thread 0 goes from level 0 to 10 and thread 1 from 10 to 0, so they meet in
                    // the middle of the chain.
                    const int32_t level = t % 2 ? Levels - 1 - i : i;
                    for (int32_t j = 0; j < Formats; ++j) {
                        // The format order is shifted by the thread number: thread 1 begins with
                        // formats[1], thread 2 with formats[2], so different conversions of one
                        // level overlap.
                        const int32_t f = (j + t) % Formats;
                        seen[t][level][f] = store->GetLevelBitmap(level, formats[f], SysClass);
                    }
                }
            } catch (...) {
                // An exception must not leave the thread function; it is counted here and judged
                // on the main thread.
                ++failures;
            }
        }));
    for (TFunctionThread* thread : threads)
        ASSERT_TRUE(thread->Start());
    for (TFunctionThread* thread : threads) {
        EXPECT_TRUE(thread->WaitFor(60000));
        Free(thread);
    }

    EXPECT_EQ(failures, 0);
    for (int32_t level = 0; level < Levels; ++level)
        for (int32_t f = 0; f < Formats; ++f) {
            EXPECT_NE(seen[0][level][f], nullptr);
            // Equal pointers are wanted, not just equal pixels: two threads must never be given
            // separate bitmaps for one level and format.
            for (int32_t t = 1; t < Threads; ++t)
                EXPECT_EQ(seen[t][level][f], seen[0][level][f]) << "level " << level << " format " << f;
        }
    EXPECT_EQ(SysLevel(store, Levels - 1)->Size(), (TPoint{1, 1}));
    // Levels 1 to 10 halved once each; every level copied once into each of
    // the three other formats.
    EXPECT_EQ(count.Fresh, Levels - 1);
    // 10 halvings and 11 x 3 copies make 43. A higher number means that two threads made the same
    // bitmap.
    EXPECT_EQ(count.Made, Levels - 1 + Levels * (Formats - 1));
    Free(image);
}

// ---- checks ---------------------------------------------------------------------------------

namespace {

// A loader that has no level at all.
class TEmptyStore : public TSysBitmapStore {
public:
    // Announces 4 x 4 in R8G8B8, but no bitmap stands behind it.
    TEmptyStore() : TSysBitmapStore(u"empty", nullptr, nullptr, PixelFormatR8G8B8, {4, 4}) {}

protected:
    // A null bitmap tells the store to derive the level from the one above, which at level 0 would
    // be level -1.
    void LoadLevel(int32_t level, TMipLevel& mip) override { mip = {nullptr, false, level}; }
};

}  // namespace

TEST(SysBitmapStore, NegativeLevelsFailTheirChecks)
{
    auto* store = New<TEmptyStore>();
    TMipLevel mip;
    ExpectUnitAssertion([&] { store->GetMipLevel(-1, nullptr, mip, nullptr); }, NegativeMipLevelError, "SysImage");
    // Level 0 cannot be halved from anything.
    ExpectUnitAssertion([&] { store->GetLevelBitmap(0, nullptr, nullptr); }, NegativeMipLevelError, "SysImage");
    // The request climbs from level 2 to 1 to 0, finds nothing to load and ends at the same check
    // as level 0.
    ExpectUnitAssertion([&] { store->GetLevelBitmap(2, nullptr, nullptr); }, NegativeMipLevelError, "SysImage");
    // Asked for directly, -1 is stopped by an earlier check in another unit, hence the other
    // message and unit name.
    ExpectUnitAssertion([&] { store->GetLevelBitmap(-1, nullptr, nullptr); }, AssertionFailureText, "kivImage");
    store->_Release();
}

// ---- level filters --------------------------------------------------------------------------

namespace {

// What a test hands to ChooseFilter through the data pointer.
struct TFilterChoice {
    TLevelFilter Filter;
    bool Swaps;
};

// The store calls this while it is being built and uses the filter returned. Params are still open
// to change, so a quarter turn swaps the announced sides here and Params() agrees with the turned
// level 0.
TLevelFilter ChooseFilter(void* data, TImageParams& params)
{
    auto* choice = static_cast<TFilterChoice*>(data);
    if (choice->Swaps)
        std::swap(params.Width, params.Height);
    return choice->Filter;
}

}  // namespace

TEST(LevelFilters, LoadedLevelsAreTurnedAndTheLevelsBelowFollow)
{
    // From gives, for a turned pixel, the place it came from. With the 5 x 3 source, turned pixel
    // (0, 0) comes from (4, 2) for 180, from the lower left corner (0, 2) for CW and from the
    // upper right corner (4, 0) for CCW.
    struct TCase {
        const char* Name;
        TLevelFilter Filter;
        bool Swaps;
        // The source pixel of turned pixel (x, y), for a w x h source.
        TPoint (*From)(int32_t x, int32_t y, int32_t w, int32_t h);
    } cases[] = {
        {"180", RotateLevel180, false, [](int32_t x, int32_t y, int32_t w, int32_t h) {
             return TPoint{w - 1 - x, h - 1 - y};
         }},
        {"CW", RotateLevelCW, true, [](int32_t x, int32_t y, int32_t, int32_t h) { return TPoint{y, h - 1 - x}; }},
        {"CCW", RotateLevelCCW, true, [](int32_t x, int32_t y, int32_t w, int32_t) { return TPoint{w - 1 - y, x}; }},
    };
    for (TCommonPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8})
        for (const TCase& c : cases) {
            // Unequal odd sides show a turn that forgets to swap them, and make the halving round
            // up.
            const int32_t w = 5, h = 3;
            TSysBitmap* picture = PaintedBitmap(w, h, format);
            TFilterChoice choice{c.Filter, c.Swaps};
            // The store does not own the picture: it must stay as it is.
            auto* store = New<TWrapperBitmapStore>(u"turned", ChooseFilter, &choice, false, picture);
            EXPECT_EQ(store->LevelFilter(), c.Filter);
            // 5 x 3 becomes 3 x 5 for the quarter turns.
            const TPoint turned = c.Swaps ? TPoint{h, w} : TPoint{w, h};
            EXPECT_EQ((TPoint{store->Params().Width, store->Params().Height}), turned) << c.Name;

            TSysBitmap* level0 = SysLevel(store, 0, format);
            ASSERT_EQ(level0->Size(), turned) << c.Name;
            for (int32_t y = 0; y < turned.Y; ++y)
                for (int32_t x = 0; x < turned.X; ++x) {
                    const TPoint from = c.From(x, y, w, h);
                    EXPECT_EQ(ReadColor(level0, x, y), PositionColor(from.X, from.Y))
                        << c.Name << " " << x << "," << y;
                    // The picture belongs to the test, so the turn has to work on a copy and leave
                    // these pixels alone.
                    EXPECT_EQ(ReadColor(picture, from.X, from.Y), PositionColor(from.X, from.Y));
                }
            TSysBitmap* level1 = SysLevel(store, 1, format);
            EXPECT_EQ(level1->Size(), (TPoint{(turned.X + 1) / 2, (turned.Y + 1) / 2}));
            // Level 1 is checked against the turned level 0: the filter is applied before halving
            // and not a second time after it.
            ExpectHalvedFrom(level0, level1);
            store->_Release();
            // Freed only after the store is released, because the store refers to it without
            // owning it.
            Free(picture);
        }
}

TEST(LevelFilters, OwnedLevelsInTheWorkFormatAreTurnedInPlaceOthersAreCopiedFirst)
{
    auto* store = New<TEmptyStore>();
    TFactoryCount count;
    // A turn in place needs both ownership and one of the two work formats. Otherwise a copy is
    // made, in A8R8G8B8 for the source with alpha and in R8G8B8 for the others.
    struct TCase {
        TCommonPixelFormat* Format;
        bool Owns;
        bool InPlace;
        TCommonPixelFormat* Result;
    } cases[] = {
        {PixelFormatR8G8B8, true, true, PixelFormatR8G8B8},
        {PixelFormatA8R8G8B8, true, true, PixelFormatA8R8G8B8},
        {PixelFormatR8G8B8, false, false, PixelFormatR8G8B8},
        {PixelFormatR5G6B5, true, false, PixelFormatR8G8B8},
        {PixelFormatA8B8G8R8, true, false, PixelFormatA8R8G8B8},
    };
    for (const TCase& c : cases) {
        TSysBitmap* bitmap = PaintedBitmap(4, 2, c.Format);
        // Painting the bitmap has already been counted, so the count starts over just before the
        // turn.
        count.Made = 0;
        TMipLevel level{bitmap, c.Owns, 0};
        RotateLevel180(store, level);
        EXPECT_EQ(level.Bitmap == bitmap, c.InPlace) << c.Format->Name();
        EXPECT_EQ(count.Made, c.InPlace ? 0 : 1) << c.Format->Name();
        // Whatever came in, the level owns its bitmap afterwards: either it did already, or the
        // copy is its own.
        EXPECT_TRUE(level.Owns);
        EXPECT_EQ(level.Bitmap->PixelFormat(), c.Result);
        Free(level.Bitmap);
        // Only a bitmap that was not owned is still the test's to free. An owned one was either
        // turned in place, and went with level.Bitmap, or given up when the copy replaced it.
        if (!c.Owns)
            Free(bitmap);
    }
    store->_Release();
}

namespace {

// A level bitmap that counts its making and its going.
class TCountedLevel : public TSysDirectWrapper {
public:
    // Made with New and not through BitmapFactory, so loading still succeeds while the factory
    // refuses.
    TCountedLevel() : TSysDirectWrapper(New<TDirectBitmap>(6, 4, PixelFormatR8G8B8), true) { ++Made; }
    void Dispose() override
    {
        ++Freed;
        TSysDirectWrapper::Dispose();
    }
    // Static, so the counts outlive the bitmaps. The test must clear both before it starts.
    static inline int Made = 0;
    static inline int Freed = 0;
};

// A loader that decodes level 0 into a new bitmap for the cache at every
// request, as a picture file's loader does.
class TLoadingStore : public TSysBitmapStore {
public:
    TLoadingStore(TLevelFilterFactory filter, void* data)
        : TSysBitmapStore(u"loaded", filter, data, PixelFormatR8G8B8, {6, 4})
    {
    }

protected:
    void LoadLevel(int32_t level, TMipLevel& mip) override
    {
        // Level 0 is new at each call and handed over as owned; the other levels are null, so the
        // store halves them from the level above.
        mip = {level == 0 ? New<TCountedLevel>() : nullptr, level == 0, level};
    }
};

// No bitmap can be made while it lives.
class TRefusingFactory {
public:
    // Loading works under this class, but a quarter turn does not, because it needs a new bitmap
    // with the sides swapped.
    TRefusingFactory() : FPrevious(BitmapFactory) { BitmapFactory = Refuse; }
    ~TRefusingFactory() { BitmapFactory = FPrevious; }

private:
    static TBitmap* Refuse(int32_t, int32_t, TCommonPixelFormat*, TBitmapProgressCode, void*, const TBitmap*,
                           TBitmapClass)
    {
        return nullptr;
    }
    TBitmapFactoryProc FPrevious;
};

}  // namespace

// A quarter turn that fails once the level was loaded (no bitmap for the
// turned level) frees the loaded bitmap before the error passes on, at every
// retry; once bitmaps can be made the level is turned and kept.
TEST(LevelFilters, ATurnThatFailsFreesTheLoadedLevelAtEveryTry)
{
    TCountedLevel::Made = TCountedLevel::Freed = 0;
    // A quarter turn is needed here: a half turn of an owned 24-bit level works in place and would
    // never ask the factory.
    TFilterChoice choice{RotateLevelCW, true};
    auto* store = New<TLoadingStore>(ChooseFilter, &choice);
    {
        // The block ends the refusal before the last request, which has to succeed.
        TRefusingFactory refusing;
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_THROW(store->GetLevelBitmap(0, PixelFormatR8G8B8, SysClass), EAbort);
    }
    EXPECT_EQ(TCountedLevel::Made, 3);
    EXPECT_EQ(TCountedLevel::Freed, 3) << "a failed turn left its loaded bitmap behind";
    // The fourth load succeeds and the 6 x 4 level comes out as 4 x 6.
    EXPECT_EQ(SysLevel(store, 0)->Size(), (TPoint{4, 6}));
    EXPECT_EQ(TCountedLevel::Freed, TCountedLevel::Made);  // replaced by the turned bitmap
    store->_Release();
}

// ---- pictures over one bitmap ---------------------------------------------------------------

namespace {

// Bitmaps that tell when they are freed.
class TWatchedDirect : public TDirectBitmap {
public:
    // The flag belongs to the caller and must outlive the bitmap, which writes to it in Dispose.
    explicit TWatchedDirect(bool& freed) : TDirectBitmap(4, 3, PixelFormatR8G8B8), FFreed(freed) {}
    void Dispose() override
    {
        FFreed = true;
        TDirectBitmap::Dispose();
    }

private:
    bool& FFreed;
};

class TWatchedSys : public TSysDirectWrapper {
public:
    // The wrapper owns the direct bitmap inside, so nothing else has to be freed when it goes.
    explicit TWatchedSys(bool& freed)
        : TSysDirectWrapper(New<TDirectBitmap>(4, 3, PixelFormatR8G8B8), true), FFreed(freed)
    {
    }
    void Dispose() override
    {
        FFreed = true;
        TSysDirectWrapper::Dispose();
    }

private:
    bool& FFreed;
};

// A bitmap of a class of its own: reads come from a direct bitmap it holds.
class TForeignBitmap : public TBitmap {
public:
    // Derived straight from TBitmap, so the store can neither wrap it as a direct bitmap nor use
    // it as a TSysBitmap.
    explicit TForeignBitmap(bool& freed)
        : TBitmap(4, 3, PixelFormatR8G8B8), FInner(New<TDirectBitmap>(4, 3, PixelFormatR8G8B8)), FFreed(freed)
    {
        Paint(FInner, PositionColor);
    }
    void Dispose() override
    {
        FFreed = true;
        // The inner bitmap goes first, while this object is still whole; the base class knows
        // nothing of it.
        FreeAndNil(FInner);
        TBitmap::Dispose();
    }
    // This and the reads for fixed depths below pass their arguments on unchanged, so a copy taken
    // through any of them gets the painted pixels.
    int64_t GetPixels(std::span<uint8_t> b, int64_t o, int32_t x, int32_t y, int32_t n) const override
    {
        return FInner->GetPixels(b, o, x, y, n);
    }
    int64_t GetPixels8(std::span<uint8_t> b, int32_t o, int32_t x, int32_t y, int32_t n) const override
    {
        return FInner->GetPixels8(b, o, x, y, n);
    }
    int64_t GetPixels16(std::span<uint16_t> b, int32_t o, int32_t x, int32_t y, int32_t n) const override
    {
        return FInner->GetPixels16(b, o, x, y, n);
    }
    int64_t GetPixels24(std::span<TFColor> b, int32_t o, int32_t x, int32_t y, int32_t n) const override
    {
        return FInner->GetPixels24(b, o, x, y, n);
    }
    int64_t GetPixels32(std::span<TFColorA> b, int32_t o, int32_t x, int32_t y, int32_t n) const override
    {
        return FInner->GetPixels32(b, o, x, y, n);
    }

private:
    TDirectBitmap* FInner;
    bool& FFreed;
};

}  // namespace

// Wraps the bitmap, checks the picture and frees it: the bitmap must be gone
// exactly when owned (a copied one as soon as it is wrapped).
template <class C>
void ExpectWrappedBitmapGoesWhenOwned(TBitmap* bitmap, bool owns, const bool& freed, bool copied, C check)
{
    TImage* image = WrapBitmapAsImage(bitmap, owns, u"wrapped");
    EXPECT_EQ(image->Params().Name, u"wrapped");
    EXPECT_EQ(image->Size(), (TPoint{4, 3}));
    // A copied source is no longer needed once wrapped, so an owned one is gone here already; one
    // that is used directly must still be alive for the check.
    EXPECT_EQ(freed, owns && copied);
    check(SysLevel(image->Store(), 0));
    Free(image);
    EXPECT_EQ(freed, owns);
    // A bitmap that was not owned survives the picture and is freed here, which sets the flag
    // after the last check on it.
    if (!owns)
        Free(bitmap);
}

TEST(WrapBitmapAsImage, TheBitmapBecomesLevelZeroAndIsFreedWithThePictureWhenOwned)
{
    // Nothing to wrap gives no picture, even when ownership is handed over.
    EXPECT_EQ(WrapBitmapAsImage(nullptr, true, u"none"), nullptr);

    for (bool owns : {true, false}) {
        bool freed = false;
        auto* direct = New<TWatchedDirect>(freed);
        // Level 0 must be a wrapper around this very bitmap, not a copy of it.
        ExpectWrappedBitmapGoesWhenOwned(direct, owns, freed, false, [&](TSysBitmap* level0) {
            auto* wrapper = dynamic_cast<TSysDirectWrapper*>(level0);
            EXPECT_TRUE(wrapper && wrapper->Bitmap() == direct);
        });
        // The flag is set by now in either case, by the picture or by the helper, so it is cleared
        // for the next bitmap.
        freed = false;
        auto* sys = New<TWatchedSys>(freed);
        ExpectWrappedBitmapGoesWhenOwned(sys, owns, freed, false,
                                         [&](TSysBitmap* level0) { EXPECT_EQ(level0, sys); });
        // Any other class is copied.
        freed = false;
        ExpectWrappedBitmapGoesWhenOwned(New<TForeignBitmap>(freed), owns, freed, true, [&](TSysBitmap* level0) {
            EXPECT_EQ(ReadColor(level0, 3, 2), PositionColor(3, 2));
        });
    }
}

TEST(WrapBitmapAsImage, StoreAttachmentsAreFreedWhileLevelZeroStillExists)
{
    std::vector<std::string> log;
    // An attachment that reads a pixel of level 0 as it is disposed. Were the levels freed first,
    // it would read a bitmap that is gone.
    struct TLevelReader : TCommonObject {
        const TBitmap* Level;
        std::vector<std::string>& Log;
        TLevelReader(const TBitmap* level, std::vector<std::string>& log) : Level(level), Log(log) {}
        void Dispose() override
        {
            Log.push_back(ReadColor(Level, 1, 1) == PositionColor(1, 1) ? "read" : "bad");
            TCommonObject::Dispose();
        }
    };
    TImage* image = WrapBitmapAsImage(PaintedBitmap(3, 3, PixelFormatR8G8B8), true, u"");
    TBitmapStore* store = image->Store();
    // The store takes over the reader, which is why the test does not free it itself.
    store->GetAttachments()->Add(New<TLevelReader>(SysLevel(store, 0), log));
    Free(image);
    // Exactly one entry: the reader was disposed once, and it still found the painted colour.
    EXPECT_EQ(log, std::vector<std::string>{"read"});
}
