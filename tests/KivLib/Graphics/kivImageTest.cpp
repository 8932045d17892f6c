#include "KivLib/Graphics/kivImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "BitmapTestSupport.h"
#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/kivStream.h"
#include "support/FileTestSupport.h"

using namespace bitmaptest;

namespace {

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

// What the tests see of a store's life: the levels it was asked to make and
// the order in which things were freed.
struct TStoreProbe {
    int MipCalls = 0;
    std::vector<std::string> Freed;
};

// A store whose levels are R8G8B8 bitmaps painted with PositionColor, level
// n of the size shifted right by n (at least 1 x 1), owned by the cache.
class TFakeStore : public TBitmapStore {
public:
    enum class TMode { Normal, NilBitmap, WrongLevel };

    TFakeStore(TPoint size, TStoreProbe* probe, TMode mode = TMode::Normal)
        : TBitmapStore(TImageParams{u"fake", size.X, size.Y, PixelFormatR8G8B8}), FProbe(probe), FMode(mode)
    {
    }

    // Records the store's end after everything it held is gone.
    void Dispose() override
    {
        TStoreProbe* probe = FProbe;
        TBitmapStore::Dispose();
        if (probe)
            probe->Freed.push_back("store");
    }

    void GetMipLevel(int32_t level, TCommonPixelFormat* format, TMipLevel& mip, TBitmapClass wantedClass) override
    {
        if (FProbe)
            ++FProbe->MipCalls;
        if (FMode == TMode::NilBitmap) {
            mip = {nullptr, true, level};
            return;
        }
        TSysBitmap* b = CreateSysBitmap(std::max(1, FParams.Width >> level), std::max(1, FParams.Height >> level),
                                        PixelFormatR8G8B8);
        Paint(b, PositionColor);
        mip = {b, true, FMode == TMode::WrongLevel ? level + 1 : level};
    }

private:
    TStoreProbe* FProbe;
    TMode FMode;
};

// An attachment that reads a pixel of a bitmap while it is freed, as a draw
// device's object may look at the level it was made from.
class TPixelReadingAttachment : public TCommonObject {
public:
    TPixelReadingAttachment(const TBitmap* bitmap, std::string name, std::vector<std::string>& log)
        : FBitmap(bitmap), FName(std::move(name)), FLog(log)
    {
    }
    void Dispose() override
    {
        FLog.push_back(FName + (ReadColor(FBitmap, 0, 0) == PositionColor(0, 0) ? " read level" : " bad level"));
        TCommonObject::Dispose();
    }

private:
    const TBitmap* FBitmap;
    std::string FName;
    std::vector<std::string>& FLog;
};

class TSharedAttachment : public TCommonRefObject {};

void ExpectUnitAssertion(const std::function<void()>& call, const std::string& message)
{
    const std::string text = AbortText(call);
    EXPECT_TRUE(Contains(text, "'" + message + "'") && Contains(text, "kivImage")) << text;
}

}  // namespace

// ---- mip level choice -------------------------------------------------------------------

TEST(MipLevelForSize, GivesTheSmallestLevelStillLargerThanTheTargetInBothDirections)
{
    struct TCase {
        TPoint Size;
        int32_t TargetWidth, TargetHeight;
        int32_t Level;
    } cases[] = {
        {{1000, 600}, 200, 100, 2},     // level 2 is 250 x 150, level 3 125 x 75
        {{1000, 600}, 499, 299, 1},     // level 1 is 500 x 300
        {{1000, 600}, 500, 299, 0},     // level 1 is not wider than the target
        {{1000, 600}, 999, 599, 0},     //
        {{1000, 600}, 1000, 600, 0},    // the picture's own size
        {{1000, 600}, 2000, 2000, 0},   // a target larger than the picture
        {{5, 3}, 1, 1, 1},              // 5 x 3, 3 x 2, 2 x 1
        {{4000, 3000}, 1, 1, 11},       // level 11 is 2 x 2, level 12 1 x 1
        {{1, 1}, 1, 1, 0},              //
        {{0, 0}, 1, 1, 0},              // no pixels
        {{-5, 100}, 1, 1, 0},           //
        {{MaxInt, MaxInt}, 1, 1, 30},   // level 30 is 2 x 2: no overflow on the way
        {{MaxInt, 2}, 1, 1, 0},         // level 1 is one row high
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MipLevelForSize(c.Size, c.TargetWidth, c.TargetHeight), c.Level)
            << c.Size.X << " x " << c.Size.Y << " for " << c.TargetWidth << " x " << c.TargetHeight;
}

TEST(MipLevelForSize, TargetWithoutPixelsFailsTheCheck)
{
    ExpectUnitAssertion([] { MipLevelForSize({100, 100}, 0, 10); }, "Assertion failure");
    ExpectUnitAssertion([] { MipLevelForSize({100, 100}, 10, -1); }, "Assertion failure");
}

// ---- stores ---------------------------------------------------------------------------------

TEST(BitmapStore, EachLevelIsMadeOnceAndEveryFormatAskedForIsKept)
{
    TStoreProbe probe;
    auto* store = New<TFakeStore>(TPoint{40, 20}, &probe);
    TBitmap* rgb = store->GetLevelBitmap(2, PixelFormatR8G8B8, &TSysBitmap::ClassInfo);
    EXPECT_EQ(rgb->Size(), (TPoint{10, 5}));
    EXPECT_EQ(store->GetLevelBitmap(2, PixelFormatR8G8B8, &TSysBitmap::ClassInfo), rgb);
    EXPECT_EQ(store->GetLevelBitmap(2, nullptr, nullptr), rgb);

    TBitmap* argb = store->GetLevelBitmap(2, PixelFormatA8R8G8B8, &TSysBitmap::ClassInfo);
    EXPECT_NE(argb, rgb);
    EXPECT_EQ(argb->PixelFormat(), PixelFormatA8R8G8B8);
    EXPECT_EQ(ReadColor(argb, 7, 3), PositionColor(7, 3));
    EXPECT_EQ(store->GetLevelBitmap(2, PixelFormatA8R8G8B8, nullptr), argb);

    // A class the first bitmap is not of: a copy of that class in its format.
    TBitmap* direct = store->GetLevelBitmap(2, nullptr, &TDirectBitmap::ClassInfo);
    EXPECT_TRUE(dynamic_cast<TDirectBitmap*>(direct));
    EXPECT_EQ(direct->PixelFormat(), PixelFormatR8G8B8);
    EXPECT_EQ(ReadColor(direct, 9, 4), PositionColor(9, 4));
    EXPECT_EQ(probe.MipCalls, 1);

    // Levels below are made on their own, past the end of the first array.
    EXPECT_EQ(store->GetLevelBitmap(9, nullptr, nullptr)->Size(), (TPoint{1, 1}));
    EXPECT_EQ(probe.MipCalls, 2);
    store->_Release();
    EXPECT_EQ(probe.Freed, std::vector<std::string>{"store"});
}

TEST(BitmapStore, LevelsThatCannotBeMadeFailTheirChecks)
{
    TStoreProbe probe;
    auto* missing = New<TFakeStore>(TPoint{8, 8}, &probe, TFakeStore::TMode::NilBitmap);
    ExpectUnitAssertion([&] { missing->GetLevelBitmap(3, nullptr, nullptr); },
                        "\"TFakeStore.GetMipLevel(3)\" Not Assigned");
    missing->_Release();

    // The bitmap of the wrong level is freed (the sanitizer sees a leak).
    auto* wrong = New<TFakeStore>(TPoint{8, 8}, &probe, TFakeStore::TMode::WrongLevel);
    ExpectUnitAssertion([&] { wrong->GetLevelBitmap(1, nullptr, nullptr); }, "Incorrect MipLevelIndex");
    wrong->_Release();

    // No factory link makes a class it does not know.
    auto* store = New<TFakeStore>(TPoint{8, 8}, &probe);
    const TBitmapClassInfo unknownClass{&typeid(int), &TSysBitmap::ClassInfo};
    ExpectUnitAssertion([&] { store->GetLevelBitmap(0, PixelFormatR8G8B8, &unknownClass); },
                        "Invalid Combination Of Bitmap Parameters");
    // A negative level touches nothing.
    probe.MipCalls = 0;
    ExpectUnitAssertion([&] { store->GetLevelBitmap(-1, nullptr, nullptr); }, "Assertion failure");
    EXPECT_EQ(probe.MipCalls, 0);
    store->_Release();
}

TEST(BitmapStore, ImagesHoldOneReferenceEachAndTheLastOneFreesTheStore)
{
    TStoreProbe probe;
    auto* store = New<TFakeStore>(TPoint{6, 4}, &probe);
    TImage* first = New<TImage>(store);
    TImage* second = first->Clone();
    EXPECT_EQ(store->RefCount(), 3);
    EXPECT_EQ(second->Store(), store);
    EXPECT_EQ(second->Size(), (TPoint{6, 4}));
    EXPECT_EQ(second->Params().Name, u"fake");
    store->_Release();
    Free(first);
    EXPECT_EQ(store->RefCount(), 1);
    EXPECT_TRUE(probe.Freed.empty());
    Free(second);
    EXPECT_EQ(probe.Freed, std::vector<std::string>{"store"});

    ExpectUnitAssertion([] { New<TImage>(nullptr); }, "Assertion failure");
}

TEST(BitmapStore, AttachmentsAreFreedWithTheirOwnerWhileTheLevelsStillExist)
{
    TStoreProbe probe;
    auto* store = New<TFakeStore>(TPoint{6, 4}, &probe);
    TImage* image = New<TImage>(store);
    store->_Release();
    TImage* other = image->Clone();
    TBitmap* level1 = store->GetLevelBitmap(1, nullptr, nullptr);

    EXPECT_EQ(store->GetAttachments(), store->GetAttachments());
    EXPECT_EQ(image->GetAttachments(), image->GetAttachments());
    store->GetAttachments()->Add(New<TPixelReadingAttachment>(level1, "store attachment", probe.Freed));
    image->GetAttachments()->Add(New<TPixelReadingAttachment>(level1, "first image's", probe.Freed));
    other->GetAttachments()->Add(New<TPixelReadingAttachment>(level1, "second image's", probe.Freed));
    auto* shared = New<TSharedAttachment>();
    shared->_AddRef();
    image->GetAttachments()->Add(shared);

    Free(image);
    EXPECT_EQ(shared->RefCount(), 1);
    EXPECT_EQ(probe.Freed, std::vector<std::string>{"first image's read level"});
    shared->_Release();
    // The last image: its attachments, then the store's, then the store.
    Free(other);
    EXPECT_EQ(probe.Freed, (std::vector<std::string>{"first image's read level", "second image's read level",
                                                     "store attachment read level", "store"}));
}

// ---- loaders --------------------------------------------------------------------------------

namespace {

// The fake picture format: "FAKE", the letter of the loader that reads it,
// a width byte and a height byte.
std::string FakePicture(char loader, uint8_t w, uint8_t h)
{
    return std::string("FAKE") + loader + char(w) + char(h);
}

std::string Asked;  // the letters of the fake loaders asked, in order

TBitmapStore* ReadFake(char letter, TStream* stream, bool ownsStream)
{
    Asked += letter;
    const int64_t start = stream->GetPosition();
    uint8_t header[7] = {};
    const std::string magic = FakePicture(letter, 0, 0).substr(0, 5);
    if (stream->ReadBuf(header, 7) != 7 || std::string(reinterpret_cast<char*>(header), 5) != magic) {
        stream->SetPosition(start);
        return nullptr;
    }
    if (ownsStream)
        Free(stream);
    return New<TFakeStore>(TPoint{header[5], header[6]}, nullptr);
}

TBitmapStore* LoaderA(TStream* s, const std::u16string&, bool owns, TLevelFilterFactory, void*)
{
    return ReadFake('A', s, owns);
}
TBitmapStore* LoaderB(TStream* s, const std::u16string&, bool owns, TLevelFilterFactory, void*)
{
    return ReadFake('B', s, owns);
}
TBitmapStore* LoaderC(TStream* s, const std::u16string&, bool owns, TLevelFilterFactory, void*)
{
    return ReadFake('C', s, owns);
}
TBitmapStore* RaisingLoader(TStream*, const std::u16string&, bool, TLevelFilterFactory, void*)
{
    Asked += 'R';
    throw EStreamReadError();
}

// A memory stream that tells when it is freed.
class TWatchedStream : public TMemoryStream {
public:
    TWatchedStream(const std::string& bytes, bool& freed) : FFreed(freed)
    {
        WriteBuf(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), int32_t(bytes.size()));
        SetPosition(0);
    }
    void Dispose() override
    {
        FFreed = true;
        TMemoryStream::Dispose();
    }

private:
    bool& FFreed;
};

// Registers the fake loaders for one test and takes them away again.
class ImageLoaderRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        FCount = ImageLoaders().size();
        Asked.clear();
        RegisterImageLoader(LoaderA, {u"fka"});
        RegisterImageLoader(LoaderB, {u"*.fkb", u".FKA"});
        RegisterImageLoader(LoaderC, {u".fkc"});
        RegisterImageLoader(RaisingLoader, {u".fkr"});
    }
    void TearDown() override { TruncateImageLoaders(FCount); }

    size_t FCount = 0;
};

}  // namespace

TEST_F(ImageLoaderRegistry, ExtensionsAreKeptWithOneLeadingDot)
{
    RegisterImageLoader(LoaderC, {u" \t*jpg", u"*.Jfif", u".jpe", u"*", u"", u" x.y"});
    EXPECT_EQ(ImageLoaders().back().Extensions,
              (std::vector<std::u16string>{u".jpg", u".Jfif", u".jpe", u"", u"", u".x.y"}));
    EXPECT_EQ(ImageLoaders()[FCount].Extensions, std::vector<std::u16string>{u".fka"});
}

TEST_F(ImageLoaderRegistry, TheNameExtensionChoosesTheLoadersAskedInRegistrationOrder)
{
    struct TCase {
        const char16_t* Name;
        char Reader;        // the loader the picture is for
        const char* Asked;  // the fake loaders asked
        bool Loaded;
    } cases[] = {
        {u"pic.FKA", 'B', "AB", true},           // case ignored; A declines, B reads it
        {u"pic.fka", 'A', "A", true},            // the first store returned ends the search
        {u"dir.fkc\\pic.fkb", 'B', "B", true},   // the extension of the file name
        {u"pic.fkc", 'A', "C", false},           // C declines
        {u"pic.none", 'A', "", false},           // no loader lists the extension
        {u"", 'C', "ABC", true},                 // no name: all of them
        {u"pic", 'C', "ABC", true},              // no extension: all of them
    };
    for (const TCase& c : cases) {
        Asked.clear();
        bool freed = false;
        auto* stream = New<TWatchedStream>(FakePicture(c.Reader, 3, 2), freed);
        TBitmapStore* store = LoadBitmapStore(stream, c.Name, false, nullptr, nullptr);
        // Loaders that ran before the fake ones (none read a fake picture)
        // are not in the record.
        EXPECT_EQ(Asked, c.Asked) << std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name));
        EXPECT_EQ(store != nullptr, c.Loaded);
        if (store) {
            EXPECT_EQ(store->Params().Width, 3);
            store->_Release();
        } else {
            EXPECT_EQ(stream->GetPosition(), 0);
        }
        EXPECT_FALSE(freed);
        Free(stream);
    }
}

TEST_F(ImageLoaderRegistry, AnOwnedStreamIsAlwaysFreed)
{
    for (const char16_t* name : {u"loaded.fka", u"declined.fkc", u"unknown.none"}) {
        bool freed = false;
        TBitmapStore* store =
            LoadBitmapStore(New<TWatchedStream>(FakePicture('A', 1, 1), freed), name, true, nullptr, nullptr);
        EXPECT_TRUE(freed);
        if (store)
            store->_Release();
    }
    // A loader that raises: the exception passes, the stream is freed.
    bool freed = false;
    auto* stream = New<TWatchedStream>(FakePicture('A', 1, 1), freed);
    EXPECT_THROW(LoadBitmapStore(stream, u"raises.fkr", true, nullptr, nullptr), EStreamReadError);
    EXPECT_TRUE(freed);
}

TEST_F(ImageLoaderRegistry, ALoadedImageHoldsTheStoresOnlyReference)
{
    bool freed = false;
    auto* stream = New<TWatchedStream>(FakePicture('C', 5, 4), freed);
    TImage* image = LoadImageFromStream(stream, u"pic.fkc");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), (TPoint{5, 4}));
    EXPECT_EQ(image->Store()->RefCount(), 1);
    EXPECT_FALSE(freed);
    Free(image);
    Free(stream);

    EXPECT_EQ(LoadImageFromStreamEx(New<TWatchedStream>("not a picture", freed), u"pic.fkc", true), nullptr);
    EXPECT_TRUE(freed);
}

TEST_F(ImageLoaderRegistry, FilesThatCannotBeLoadedGiveNil)
{
    TTestFolder folder;
    WriteWholeFile(folder / u"pic.fkb", FakePicture('B', 7, 9));
    WriteWholeFile(folder / u"text.fkb", "some text");
    WriteWholeFile(folder / u"raises.fkr", FakePicture('A', 7, 9));

    TImage* image = LoadImageFromFile(folder / u"pic.fkb");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), (TPoint{7, 9}));
    EXPECT_EQ(image->Store()->RefCount(), 1);
    Free(image);

    Asked.clear();
    EXPECT_EQ(LoadImageFromFile(folder / u"missing.fkb"), nullptr);
    EXPECT_EQ(Asked, "");
    EXPECT_EQ(LoadImageFromFile(folder / u"text.fkb"), nullptr);
    EXPECT_EQ(LoadImageFromFile(folder / u"raises.fkr"), nullptr);
    EXPECT_EQ(Asked, "BR");
}
