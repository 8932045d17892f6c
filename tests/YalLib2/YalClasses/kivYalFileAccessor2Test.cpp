/*
 * Tests the file accessor and the picture cache behind it. Loading a picture gives an image whose
 * store is shared by the requests for the same name and source while one holder lives, so the
 * tests compare store pointers and the differences of the cache's counters. They also cover image
 * providers, placeholders for pictures that cannot be loaded, loading from several threads, and
 * how a name becomes a stream through filter, fallback and base folder.
 */
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KivLib/Graphics/kivBitmap.h"
#include "KivLib/Graphics/kivPixelFormat.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/kivYalMissingImage.h"
#include "KivLib/Graphics/BmpTestSupport.h"
#include "support/FileTestSupport.h"
#include "support/StreamTestSupport.h"

namespace {

// The colour is 0xRRGGBB and fills the whole picture, so one pixel is enough to recognise it.
std::string Picture(int32_t w, int32_t h, uint32_t colour)
{
    return bmptest::Bmp24(w, h, [colour](int32_t, int32_t) { return colour; });
}

// A disk source of our own (the accessor holds the only reference).
TOwned<TFileAccessor> Accessor()
{
    return TOwned<TFileAccessor>(CreateDefaultFileAccessor());
}

int64_t Decoded()
{
    // The count also includes what earlier tests decoded, so callers take it before and after and
    // compare the difference.
    return PictureCacheCounts().Decoded;
}

// Reads one pixel of the top level as A8R8G8B8, whose bytes lie in memory as blue, green, red,
// alpha. Putting the first three together gives 0xRRGGBB without alpha: bytes 99 66 33 become
// 0x336699.
uint32_t PixelOf(TImage* image, int32_t x, int32_t y)
{
    TBitmap* level = image->Store()->GetLevelBitmap(0, FindPixelFormat("A8R8G8B8"), nullptr);
    uint8_t pixel[4] = {};
    level->GetPixels(pixel, 0, x, y, 1);
    return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

// A provider that answers one name with a picture of its own.
TImage* GreenProvider(void* data, TFileSource*, const std::u16string& name)
{
    // Counts before looking at the name, so requests it declines are counted too.
    ++*static_cast<int*>(data);
    // The name is compared in upper case, so the tests' lower-case "gen: green" matches. Returning
    // null passes the name on.
    if (UpperCase(name) != u"GEN: GREEN")
        return nullptr;
    TBitmap* bitmap = BitmapFactory(3, 2, FindPixelFormat("R8G8B8"), nullptr, nullptr, nullptr, nullptr);
    return WrapBitmapAsImage(bitmap, true, name);
}

}  // namespace

TEST(PictureCache, OneDecodePerNameAndSourceWhateverTheCase)
{
    TTestFolder folder;
    WriteWholeFile(folder / u"photo.bmp", Picture(4, 3, 0x336699));
    auto a = Accessor();
    auto b = Accessor();
    const int64_t before = Decoded();
    TOwned<TImage> first(a->LoadImage(folder / u"photo.bmp"));
    TOwned<TImage> second(a->LoadImage(folder / u"PHOTO.BMP"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Decoded() - before, 1) << "the second request decodes nothing";
    EXPECT_EQ(first->Store(), second->Store());
    EXPECT_EQ(first->Width(), 4);
    EXPECT_EQ(PixelOf(first.get(), 1, 1), 0x336699u);
    // Another source has an entry of its own.
    TOwned<TImage> other(b->LoadImage(folder / u"photo.bmp"));
    // One decode for each of the two sources.
    EXPECT_EQ(Decoded() - before, 2);
    EXPECT_NE(other->Store(), first->Store());
    // A clone shares the entry.
    TOwned<TImage> clone(first->Clone());
    EXPECT_EQ(clone->Store(), first->Store());
}

TEST(PictureCache, AfterTheLastHolderLetsGoTheFileIsReadAgain)
{
    TTestFolder folder;
    const std::u16string path = folder / u"fixed.bmp";
    // Text instead of a bitmap makes the first load fail.
    WriteWholeFile(path, "not a picture");
    auto accessor = Accessor();
    const int64_t liveBefore = PictureCacheCounts().LiveHandles;
    {
        TOwned<TImage> broken(accessor->LoadImage(path));
        ASSERT_TRUE(broken) << "a placeholder, not nil";
        EXPECT_EQ(PictureCacheCounts().LiveHandles, liveBefore + 1);
        // The file becomes a good picture while the failed one is still held, so the next load
        // shows that the kept entry answers and not the disk.
        WriteWholeFile(path, Picture(5, 5, 0xFF0000));
        TOwned<TImage> still(accessor->LoadImage(path));
        EXPECT_EQ(still->Store(), broken->Store()) << "a failed load is kept while held";
    }
    // Both images shared one handle, and it goes with the second of them. Only then can the load
    // below see the repaired file.
    EXPECT_EQ(PictureCacheCounts().LiveHandles, liveBefore);
    TOwned<TImage> repaired(accessor->LoadImage(path));
    EXPECT_EQ(repaired->Width(), 5);
    EXPECT_EQ(PixelOf(repaired.get(), 2, 2), 0xFF0000u);
}

TEST(PictureCache, ProvidersAreAskedBeforeAnyFile)
{
    auto accessor = Accessor();
    int asked = 0;
    // The provider gets the address of the counter, so the counter must outlive the handle. The
    // test owns the handle and ends the registration by freeing it.
    TCallbackHandle* handle = accessor->Source()->AddImageProvider(GreenProvider, &asked);
    const int64_t provided = PictureCacheCounts().Provided;
    {
        TOwned<TImage> green(accessor->LoadImage(u"gen: green"));
        ASSERT_TRUE(green);
        EXPECT_EQ(green->Width(), 3);
        EXPECT_EQ(PictureCacheCounts().Provided, provided + 1);
        EXPECT_EQ(asked, 1);
        // A name no provider answers is opened as a file.
        TOwned<TImage> missing(accessor->LoadImage(u"Z:\\no\\such\\file.bmp"));
        EXPECT_EQ(asked, 2);
        ASSERT_TRUE(missing);
    }
    Free(handle);
    // The first green image was released at the end of the block, so no held entry can answer and
    // the request would have to ask the provider if it were still registered.
    TOwned<TImage> again(accessor->LoadImage(u"gen: green"));
    EXPECT_EQ(asked, 2) << "a freed handle is no longer asked";
}

TEST(PictureCache, MissingPicturesNameTheFileAndItsFolder)
{
    using Lines = std::vector<std::u16string>;
    // The first flag chooses "load error" over "not found", the second "Video" over "Image". A
    // name without a folder still gives four lines, the last one empty.
    EXPECT_EQ(MissingImageLines(u"C:\\pics\\holiday\\a.jpg", false, false),
              (Lines{u"Image not found:", u"a.jpg", u"Path:", u"C:\\pics\\holiday"}));
    EXPECT_EQ(MissingImageLines(u"C:\\pics\\a.jpg", true, false),
              (Lines{u"Image load error:", u"a.jpg", u"Path:", u"C:\\pics"}));
    EXPECT_EQ(MissingImageLines(u"clip.avi", false, true), (Lines{u"Video not found:", u"clip.avi", u"Path:", u""}));
    EXPECT_EQ(MissingImageLines(u"D:\\v\\clip.avi", true, true)[0], u"Video load error:");
    // Yellow on blue, with or without the system's glyphs.
    TOwned<TImage> placeholder(MakeMissingImage(u"C:\\pics\\a.jpg", false, false));
    TOwned<TImage> bars(RenderMissingImageBars(MissingImageLines(u"C:\\pics\\a.jpg", false, false)));
    for (TImage* image : {placeholder.get(), bars.get()}) {
        ASSERT_TRUE(image);
        EXPECT_GT(image->Width(), 0);
        EXPECT_GT(image->Height(), 0);
        // The corner shows the background. The mask drops the alpha byte, which PixelOf does not
        // return.
        EXPECT_EQ(PixelOf(image, 0, 0), PlaceholderBackColor & 0xFFFFFF);
        int yellow = 0;
        for (int32_t y = 0; y < image->Height(); ++y)
            for (int32_t x = 0; x < image->Width(); ++x) {
                const uint32_t p = PixelOf(image, x, y);
                // Counts a pixel as yellow when red and green are above 200 and blue is below 60,
                // so slightly blended pixels pass too.
                yellow += (p >> 16) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 60;
            }
        EXPECT_GT(yellow, 20);
    }
}

TEST(PictureCacheStress, EightThreadsLoadingTheSamePicturesDecodeEachOnce)
{
    TTestFolder folder;
    constexpr int Pictures = 100;
    constexpr int Threads = 8;
    // Picture i is the grey with i in each channel. The largest, 99, fits in a byte, so no channel
    // carries into the next.
    for (int i = 0; i < Pictures; ++i)
        WriteWholeFile(folder / (u"p" + Utf8ToWide(std::to_string(i)) + u".bmp"), Picture(16, 16, 0x010101u * i));
    auto accessor = Accessor();
    const int64_t before = Decoded();
    // Sized before the threads start and indexed by thread, so each thread appends only to its own
    // list and no lock is needed.
    std::vector<std::vector<TImage*>> got(Threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Spins until all eight threads have arrived, so that their loads really overlap.
            while (ready.load() < Threads) {
            }
            for (int i = 0; i < Pictures; ++i) {
                // Each thread starts 13 pictures after the one before: thread 1 at 13, thread 7 at
                // 91, wrapping round at 100. All of them still load every picture once.
                const int n = (i + t * 13) % Pictures;
                // The images are kept until the end of the test. Freeing one here could drop the
                // last holder of a picture and cause a second decode.
                got[t].push_back(accessor->LoadImage(folder / (u"p" + Utf8ToWide(std::to_string(n)) + u".bmp")));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Decoded() - before, Pictures);
    for (int t = 1; t < Threads; ++t)
        for (int i = 0; i < Pictures; ++i) {
            const int n0 = i;
            // Inverts the order used in the threads to find where thread t put picture n0. For t =
            // 7 and n0 = 5: 5 - 91 + 100 = 14, and (14 + 91) % 100 is 5 again. Adding Pictures
            // keeps the left side of the remainder from going negative.
            const int slot = (n0 - t * 13 % Pictures + Pictures) % Pictures;
            EXPECT_EQ(got[t][slot]->Store(), got[0][n0]->Store());
        }
    for (auto& list : got)
        for (TImage* image : list)
            Free(image);
}

TEST(FileAccessor, OpenFilterFallbackAndPaths)
{
    TTestFolder folder;
    WriteWholeFile(folder / u"a.txt", "alpha");
    auto accessor = Accessor();
    {
        TOwned<TStream> s(accessor->Open(folder / u"a.txt"));
        ASSERT_TRUE(s);
        EXPECT_EQ(ReadAll(*s), "alpha");
    }
    EXPECT_EQ(accessor->Open(folder / u"none.txt"), nullptr);
    accessor->SetFallback([](const std::u16string& name) -> TStream* {
        return name == u"virtual" ? New<TMemoryStream>() : nullptr;
    });
    // The filter gets the opened stream by reference and may replace it. It then has to free the
    // old stream and give up ownership of the new one, hence the release at its end.
    accessor->SetFilter([](const std::u16string&, TStream*& stream) {
        Free(stream);
        auto m = MakeOwned<TMemoryStream>();
        m->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("filtered"), 8), 8, 0);
        m->SetPosition(0);
        stream = m.release();
    });
    {
        TOwned<TStream> s(accessor->Open(folder / u"a.txt"));
        EXPECT_EQ(ReadAll(*s), "filtered");
        TOwned<TStream> v(accessor->Open(u"virtual"));
        EXPECT_TRUE(v);
    }
    // A clone keeps the source and base folder, not the filter.
    accessor->SetBaseFolder(folder.Path());
    TOwned<TFileAccessor> clone(accessor->Clone());
    EXPECT_EQ(clone->Source(), accessor->Source());
    EXPECT_EQ(clone->BaseFolder(), folder.Path());
    EXPECT_FALSE(clone->HasFilter());
    // A path that does not exist is looked for in the base folder.
    std::u16string moved = u"C:\\old\\pics\\a.txt";
    // The old folder does not exist, so the file name alone is tried in the base folder and the
    // argument is rewritten to the path found. On failure, as with b.txt below, the argument stays
    // as it was.
    EXPECT_TRUE(clone->ResolvePath(moved));
    EXPECT_EQ(moved, folder / u"a.txt");
    std::u16string none = u"C:\\old\\pics\\b.txt";
    EXPECT_FALSE(clone->ResolvePath(none));
    EXPECT_EQ(none, u"C:\\old\\pics\\b.txt");
    // Takes the same way through the base folder. The text is "alpha" and not "filtered" because
    // the clone has no filter.
    TOwned<TStream> real(clone->OpenRealFile(u"C:\\elsewhere\\a.txt"));
    ASSERT_TRUE(real);
    EXPECT_EQ(ReadAll(*real), "alpha");
    EXPECT_EQ(clone->OpenRealFile(u"C:\\elsewhere\\b.txt"), nullptr);
}
