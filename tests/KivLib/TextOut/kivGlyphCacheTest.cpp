/*
 * Checks the global FontCache and the cached texts that point into it, using box-shaped glyphs in
 * place of real fonts. Byte streams written by hand go through the loaders, both well formed and
 * with counts or floats that must be refused. Other tests build texts from lines, save and reload
 * them, and compare metrics, paths and rendered pixels. A cached text holds references of key,
 * glyph, size and position, while the outlines stay in FontCache, so a text can be measured or
 * drawn just as long as the cache still has its glyphs. That shared state is why the fixture
 * clears the cache around each test.
 */
#include "KivLib/TextOut/kivGlyphCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivStrings.h"
#include "BoxGlyphs.h"

using bitmaptest::AbortText;
using bitmaptest::Contains;
using boxglyphs::BoxFont;

namespace {

// The list belongs to the caller. The tests hand the builders a bare pointer with get(), so the
// list has to live through that call.
TOwned<TStringList> Lines(const std::vector<std::u16string>& lines)
{
    auto list = MakeOwned<TStringList>();
    for (const auto& line : lines)
        list->Add(line);
    return list;
}

// Little-endian stream bytes, written by hand.
class TBytes {
public:
    // The number's bytes are copied as they lie in memory, so the stream is little-endian just on
    // a little-endian host. The reference returned lets a whole record be written as one chain.
    TBytes& I32(int32_t v) { return Put(&v, 4); }
    TBytes& U16(uint16_t v) { return Put(&v, 2); }
    TBytes& F32(float v) { return Put(&v, 4); }
    // Writes the bare UTF-16 units, with no length before them and no terminator after. The caller
    // puts the count in front with I32, which lets a test write a count that does not match the
    // text.
    TBytes& Text(const std::u16string& s)
    {
        for (char16_t c : s)
            U16(uint16_t(c));
        return *this;
    }
    TOwned<TMemoryStream> Stream() const
    {
        auto stream = MakeOwned<TMemoryStream>();
        stream->WriteBuf(Bytes, int32_t(Bytes.size()));
        // Writing leaves the position at the end. Without this step a loader would find nothing to
        // read.
        stream->SetPosition(0);
        return stream;
    }
    std::vector<uint8_t> Bytes;

private:
    TBytes& Put(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        Bytes.insert(Bytes.end(), b, b + n);
        return *this;
    }
};

// A glyph record: glyph, A, B, C, ascent, descent, size, points.
TBytes& GlyphRecord(TBytes& b, uint16_t glyph, float size, const std::vector<TPathItem>& points)
{
    // A record is 30 bytes before its points: 2 for the glyph, 20 for the five integers, 4 for the
    // size and 4 for the point count. A point adds 12, so the three-point glyph of the first test
    // takes 66 bytes.
    b.U16(glyph).I32(1).I32(8).I32(1).I32(8).I32(2).F32(size).I32(int32_t(points.size()));
    for (const TPathItem& p : points)
        b.F32(p.X).F32(p.Y).I32(p.Kind);
    return b;
}

// Every test starts and ends with an empty font cache.
class GlyphCache : public testing::Test {
protected:
    void SetUp() override { FontCache->Clear(); }
    void TearDown() override { FontCache->Clear(); }
    // As a member it is built before SetUp runs and destroyed after TearDown, so the box
    // vectorizer spans the whole test, both clearings of the cache included.
    boxglyphs::TBoxVectorizerScope Vectorizer;
};

TEST_F(GlyphCache, AGlyphStreamLoadsItsKeyAndGlyphs)
{
    TBytes b;
    // The glyph count comes first, then the key length in UTF-16 units, not bytes: "Arial:" counts
    // as 6 though it fills 12 bytes.
    b.I32(2).I32(6).Text(u"Arial:");
    GlyphRecord(b, 65, 72, {{0, -50, pkMoveTo}, {40, -50, pkLineTo}, {40, 0, pkLineTo}});
    GlyphRecord(b, 66, 72, {});
    auto stream = b.Stream();
    TGlyphCache* cache = FontCache->AddGlyphCache();
    cache->LoadFromStream(stream.get());
    EXPECT_EQ(cache->FontKey, u"Arial:");
    ASSERT_EQ(cache->GlyphList.size(), 2u);
    int32_t position = 0;
    TGlyphData* a = cache->FindGlyph(65, position);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(a->Info.ID.FontKey, u"Arial:");
    EXPECT_EQ(a->Info.ID.Size, 72);
    EXPECT_EQ(a->Info.B, 8);
    EXPECT_EQ(a->Info.Advance, 0);  // not stored
    EXPECT_EQ(a->Path.Count, 3);
    EXPECT_EQ(a->Path.Items[1], (TPathItem{40, -50, pkLineTo}));
    // A miss is reported twice, by the null result and by position set to -1, so a position left
    // over from an earlier hit cannot be mistaken for a match.
    EXPECT_EQ(cache->FindGlyph(67, position), nullptr);
    EXPECT_EQ(position, -1);
    // The cache was added without a key and got one from the stream, yet the lookup by key finds
    // it. Keys compare by exact case, so "arial:" is another font.
    EXPECT_EQ(FontCache->FindGlyphCache(u"Arial:", position), cache);
    EXPECT_EQ(FontCache->FindGlyphCache(u"arial:", position), nullptr);

    // A second load into the same object replaces the key and the glyphs. Were the glyphs
    // appended, the two Arial records would still be listed under "Key:B".
    TBytes empty;
    empty.I32(0).I32(5).Text(u"Key:B");
    auto emptyStream = empty.Stream();
    cache->LoadFromStream(emptyStream.get());
    EXPECT_EQ(cache->FontKey, u"Key:B");
    EXPECT_TRUE(cache->GlyphList.empty());
}

TEST_F(GlyphCache, StreamsThatClaimMoreThanTheyHoldAreRefusedBeforeAnythingIsAllocated)
{
    const std::vector<TPathItem> square = {{0, 0, pkMoveTo}, {1, 0, pkLineTo}, {1, 1, pkLineTo}};
    // The counts passed in are written as given, while the body stays the same: a key of two units
    // and one glyph with three points. Just the arguments 1, 2, 3 describe the stream truthfully,
    // so a case with one other count tests that count alone.
    auto glyphStream = [&](int32_t n, int32_t l, int32_t points, float size) {
        TBytes b;
        b.I32(n).I32(l).Text(u"K:");
        b.U16(1).I32(1).I32(8).I32(1).I32(8).I32(2).F32(size).I32(points);
        for (const TPathItem& p : square)
            b.F32(p.X).F32(p.Y).I32(p.Kind);
        return b;
    };
    // Some counts are chosen to overflow 32-bit sizes too: 0x40000000 key units make 0x80000000
    // bytes, one more than an int32_t can hold, and 0x7FFFFFF0 points of 12 bytes go far beyond
    // it. A check that multiplies in 32 bits could let them pass.
    const struct {
        const char* What;
        TBytes Bytes;
    } readErrors[] = {
        {"a glyph count far beyond the stream", glyphStream(0x7FFFFFFF, 2, 3, 72)},
        {"a negative glyph count", glyphStream(-1, 2, 3, 72)},
        {"a key longer than the stream", glyphStream(1, 0x40000000, 3, 72)},
        {"a negative key length", glyphStream(1, -2, 3, 72)},
        {"a point count far beyond the stream", glyphStream(1, 2, 0x7FFFFFF0, 72)},
        {"one point more than there are", glyphStream(1, 2, 4, 72)},
        {"a stream cut inside the header", TBytes().I32(1)},
    };
    for (const auto& c : readErrors) {
        auto stream = c.Bytes.Stream();
        TOwned<TGlyphCache> cache = MakeOwned<TGlyphCache>();
        // The exception type matters. A std::bad_alloc or std::length_error from sizing a list by
        // the claimed count would fail the case, so the count has to be compared with the stream
        // first.
        EXPECT_THROW(cache->LoadFromStream(stream.get()), EStreamReadError) << c.What;
    }
    // The counts are truthful here, so the size alone is wrong. Outlines are scaled from their
    // stored size to the size of the reference, and neither zero, NaN nor infinity gives a usable
    // factor.
    for (float size : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto stream = glyphStream(1, 2, 3, size).Stream();
        TOwned<TGlyphCache> cache = MakeOwned<TGlyphCache>();
        try {
            cache->LoadFromStream(stream.get());
            ADD_FAILURE() << "size " << size << " was accepted";
        } catch (const EGlyphStreamError& e) {
            // NaN compares unequal to 0, so it shares the not-finite text with infinity.
            EXPECT_EQ(e.Message(), size == 0 ? GlyphSizeZeroText : GlyphNotFiniteText);
        }
    }
}

TEST_F(GlyphCache, BuiltTextsStoreEachGlyphOnceAndReadBackFromTheirStream)
{
    // Five references to three different glyphs, with an empty line between them that has to keep
    // its place.
    auto lines = Lines({u"abca", u"", u"b"});
    TOwned<TCachedVectorText> text(BuildCachedVectorText(BoxFont(20), lines.get()));
    // The second a of the first line and the b of the last are served from the cache, so the
    // vectorizer is asked for three outlines, not five.
    EXPECT_EQ(boxglyphs::OutlinesAsked, 3);
    ASSERT_EQ(FontCache->Caches.size(), 1u);
    EXPECT_EQ(FontCache->Caches[0]->FontKey, u"Arial:");
    EXPECT_EQ(FontCache->Caches[0]->GlyphList.size(), 3u);
    EXPECT_EQ(text->LineCount, 3);
    EXPECT_EQ(text->FontMetrics.Ascent, 16);
    EXPECT_EQ(text->GetGlyphCount(0), 4);
    EXPECT_EQ(text->GetGlyphCount(1), 0);

    auto stream = MakeOwned<TMemoryStream>();
    // Nothing rewinds the stream between saving and loading, so the test relies on these two calls
    // to get the position back to the start.
    text->SaveToStream(stream.get());
    std::vector<std::u16string> loaded;
    TCachedVectorText* back = nullptr;
    // The callback is a lambda without captures, which converts to a plain function pointer. The
    // vector it fills therefore travels through the separate data argument.
    LoadCachedVectorText(
        back, stream.get(),
        [](void* data, const std::u16string& key) { static_cast<std::vector<std::u16string>*>(data)->push_back(key); },
        &loaded);
    // Ownership is taken before the assertion, so the text is freed however the test ends.
    TOwned<TCachedVectorText> owned(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(loaded.size(), 5u);  // once per glyph reference
    EXPECT_EQ(back->LineCount, 3);
    EXPECT_EQ(back->FontMetrics.Ascent, text->FontMetrics.Ascent);
    EXPECT_EQ(back->FontMetrics.Descent, text->FontMetrics.Descent);
    EXPECT_EQ(back->FontMetrics.UnderlinePos, text->FontMetrics.UnderlinePos);
    EXPECT_EQ(back->FontMetrics.StrikeoutSize, text->FontMetrics.StrikeoutSize);
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(back->GetGlyphCount(i), text->GetGlyphCount(i));
        for (int32_t k = 0; k < back->GetGlyphCount(i); ++k) {
            const TGlyphPointer* p = back->Lines[size_t(i)]->Pointers[size_t(k)];
            const TGlyphPointer* q = text->Lines[size_t(i)]->Pointers[size_t(k)];
            EXPECT_EQ(p->FontKey, q->FontKey);
            EXPECT_EQ(p->Glyph, q->Glyph);
            EXPECT_EQ(p->X, q->X);
            EXPECT_EQ(p->Size, q->Size);
        }
    }
    TLineMetrics a, b;
    text->GetLineMetrics(0, a);
    // The stream carried references, not outlines, so this measurement looks the glyphs up in the
    // same FontCache the first text filled. Four glyphs of 20 give the 80.
    back->GetLineMetrics(0, b);
    EXPECT_EQ(a.AdvanceEnd, 80);
    EXPECT_EQ(b.AdvanceEnd, 80);
}

TEST_F(GlyphCache, AGlyphStoredAtOneSizeIsScaledToTheSizeOfItsReference)
{
    auto lines = Lines({u"a"});
    // The order matters: building at 72 first makes that the stored size. The text at 36 then
    // finds the glyph under the same key and asks for no second outline.
    TOwned<TCachedVectorText> big(BuildCachedVectorText(BoxFont(72), lines.get()));
    TOwned<TCachedVectorText> small(BuildCachedVectorText(BoxFont(36), lines.get()));
    EXPECT_EQ(boxglyphs::OutlinesAsked, 1);
    TPath stored, scaled;
    big->GetGlyphPath(0, 0, stored);
    small->GetGlyphPath(0, 0, scaled);
    // The paths have to be equally long before the loop uses one count to index both.
    ASSERT_EQ(scaled.Count, stored.Count);
    for (int32_t i = 0; i < stored.Count; ++i) {
        EXPECT_FLOAT_EQ(scaled.Items[size_t(i)].X, stored.Items[size_t(i)].X / 2);
        EXPECT_FLOAT_EQ(scaled.Items[size_t(i)].Y, stored.Items[size_t(i)].Y / 2);
        EXPECT_EQ(scaled.Items[size_t(i)].Kind, stored.Items[size_t(i)].Kind);
    }
    TGlyphMetrics m;
    small->GetGlyphInfo(0, 0, m);
    // Only outlines are scaled on reading. The box's ink is 8 tenths of the size, 57.6 at 72, held
    // as the integer 57; scaled to 36 it would have been about 28.
    EXPECT_EQ(m.B, 57);  // the stored width at 72, not scaled
}

TEST_F(GlyphCache, TheSameShowKeepsTheCachesAnotherEmptiesThem)
{
    // Sets the current value before any cache is added, so that the later call with "{one}" is a
    // repeat and the one with "{two}" a real change.
    FontCache->SetExeGUID(u"{one}");
    int32_t position = 0;
    FontCache->AddNamedGlyphCache(u"Arial:", position);
    EXPECT_EQ(position, 0);
    FontCache->AddNamedGlyphCache(u"Arial:Bold", position);
    EXPECT_EQ(position, 1);
    FontCache->SetExeGUID(u"{one}");
    EXPECT_EQ(FontCache->Caches.size(), 2u);
    FontCache->SetExeGUID(u"{two}");
    EXPECT_TRUE(FontCache->Caches.empty());
    EXPECT_EQ(FontCache->ExeGUID, u"{two}");
}

TEST_F(GlyphCache, ATextInABitmapFaceIsVectorisedInArial)
{
    auto lines = Lines({u"x"});
    // The box vectorizer does not accept this face as an outline font, so the reference is stored
    // under the replacement's key rather than the one asked for.
    TOwned<TCachedVectorText> text(BuildCachedVectorText(BoxFont(10, u"Bitmap Face"), lines.get()));
    EXPECT_EQ(text->Lines[0]->Pointers[0]->FontKey, u"Arial:");
}

TEST_F(GlyphCache, MissingFontsAndGlyphsFailTheCheckWithTheirNames)
{
    TOwned<TCachedVectorText> text(New<TCachedVectorText>(1));
    // A reference can be added while its font has no cache. The lookup happens on use, so it is
    // GetLineMetrics that fails.
    text->Lines[0]->AddPointer(u"Gone:Bold", 7, 10, 0);
    TLineMetrics m;
    EXPECT_TRUE(Contains(AbortText([&] { text->GetLineMetrics(0, m); }), "'Font Gone:Bold not found'"));
    int32_t position = 0;
    // An empty cache for the key moves the failure one step on: the font is now found, but glyph 7
    // is not in it.
    FontCache->AddNamedGlyphCache(u"Gone:Bold", position);
    EXPECT_TRUE(Contains(AbortText([&] { text->GetLineMetrics(0, m); }), "'Glyph Gone:Bold 7 not found'"));
    TGlyphInfo info;
    // A glyph's own key has to equal the key of the cache that takes it. "Other:" offered to the
    // cache of "Gone:Bold" trips the assertion.
    info.ID.FontKey = u"Other:";
    TPath path;
    EXPECT_TRUE(Contains(AbortText([&] { FontCache->Caches[0]->AddGlyph(info, path, position); }), AssertionFailureText));
}

TEST_F(GlyphCache, CachedTextStreamsThatClaimMoreThanTheyHoldAreRefused)
{
    // The line count is followed by 24 bytes of font metrics, two integers and four floats. The
    // cases then append the reference count of a line and, for one reference, an integer, the
    // size, the glyph and the key length.
    auto header = [](int32_t lines) {
        TBytes b;
        b.I32(lines).I32(8).I32(2).F32(-1).F32(1).F32(3).F32(1);
        return b;
    };
    const struct {
        const char* What;
        TBytes Bytes;
    } cases[] = {
        {"a line count far beyond the stream", header(0x7FFFFFFF)},
        {"a negative line count", header(-5)},
        {"a reference count far beyond the stream", header(1).I32(0x10000000)},
        {"a key longer than the stream", header(1).I32(1).I32(0).F32(10).U16(65).I32(0x7FFFFFFF)},
        {"a header cut short", TBytes().I32(1).I32(8)},
    };
    for (const auto& c : cases) {
        auto stream = c.Bytes.Stream();
        // An impossible non-null pointer, so the null check below proves that the loader cleared
        // its output before throwing. It must not be dereferenced or freed.
        TCachedVectorText* text = reinterpret_cast<TCachedVectorText*>(1);
        EXPECT_THROW(LoadCachedVectorText(text, stream.get(), nullptr, nullptr), EStreamReadError) << c.What;
        EXPECT_EQ(text, nullptr) << c.What;
    }
    // The counts match and the key is empty, which leaves the NaN size as the one thing to refuse.
    // That is a wrong value, not a short stream, hence the other exception type.
    auto stream = header(1).I32(1).I32(0).F32(std::numeric_limits<float>::quiet_NaN()).U16(65).I32(0).Stream();
    TCachedVectorText* text = nullptr;
    EXPECT_THROW(LoadCachedVectorText(text, stream.get(), nullptr, nullptr), EGlyphStreamError);
}

TEST_F(GlyphCache, ACachedTextRendersLikeTheTextItWasMadeFrom)
{
    auto lines = Lines({u"ab", u"c"});
    auto simple = MakeOwned<TTextProducer>();
    simple->SetText(CreateSimpleVectorText(BoxFont(10), lines.get()), true);
    auto cached = MakeOwned<TTextProducer>();
    cached->SetText(BuildCachedVectorText(BoxFont(10), lines.get()), true);
    // The fractional offset and the scale of 1.5 put edges between pixels, so small differences in
    // position would show in the blended colours. Underline and strike-out bring the font metrics
    // into the comparison.
    TOwned<TImage> a(simple->RenderEx(0xFF000000, 0xFFFFFFFF, u"", {0.5f, 0.25f}, true, true, 1.5));
    TOwned<TImage> b(cached->RenderEx(0xFF000000, 0xFFFFFFFF, u"", {0.5f, 0.25f}, true, true, 1.5));
    // The bitmaps belong to the images, so a and b have to outlive x and y.
    TBitmap* x = a->Store()->GetLevelBitmap(0, nullptr, nullptr);
    TBitmap* y = b->Store()->GetLevelBitmap(0, nullptr, nullptr);
    // The loops take their bounds from x and read y with them, so unequal sizes have to stop the
    // test here.
    ASSERT_EQ(x->Size(), y->Size());
    for (int32_t row = 0; row < x->Height(); ++row)
        for (int32_t col = 0; col < x->Width(); ++col)
            ASSERT_EQ(bitmaptest::ReadColor(x, col, row), bitmaptest::ReadColor(y, col, row)) << col << "," << row;
}

TEST_F(GlyphCache, SeveralThreadsBuildAndRenderAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                std::u16string line;
                // Characters run from A to r, as the remainder is at most 49. For the same i,
                // neighbouring threads are 7 apart and lines are 12 long, so they share 5
                // characters: at i = 0, thread 0 uses offsets 0 to 11 and thread 1 uses 7 to 18.
                // That makes threads ask for the same glyph at about the same time.
                for (int k = 0; k < 12; ++k)
                    line += char16_t(u'A' + (t * 7 + i * 3 + k) % 50);
                auto lines = Lines({line});
                // Sizes go through 10, 15 and 20 while the face alternates, so a glyph is also
                // requested at sizes other than the stored one.
                TFontParams font = BoxFont(float(10 + (i % 3) * 5), i % 2 ? u"Arial" : u"Verdana");
                auto producer = MakeOwned<TTextProducer>();
                producer->SetText(BuildCachedVectorText(font, lines.get()), true);
                TOwned<TImage> image(producer->Render(0xFF000000, 0xFFFFFFFF, 1));
                // A failed assertion returns from the lambda, which ends this thread's work but
                // not the others'.
                ASSERT_NE(image, nullptr);
            }
        });
    // The checks below walk the glyph list directly, so the writers have to be finished first.
    for (auto& thread : threads)
        thread.join();
    int32_t position = 0;
    TGlyphCache* arial = FontCache->FindGlyphCache(u"Arial:", position);
    ASSERT_NE(arial, nullptr);
    // Each glyph once, however many threads asked for it.
    for (size_t i = 0; i < arial->GlyphList.size(); ++i)
        for (size_t j = i + 1; j < arial->GlyphList.size(); ++j)
            EXPECT_NE(arial->GlyphList[i]->Info.ID.Glyph, arial->GlyphList[j]->Info.ID.Glyph);
}

}  // namespace
