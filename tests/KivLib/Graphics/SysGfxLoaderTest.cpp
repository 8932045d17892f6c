/*
 * Checks the loading of packed pictures: a magic, a count of named text fields, then a deflated
 * BMP. The helpers build such files piece by piece, so that a test can spoil one part and leave
 * the rest intact. Reading the header gives the announced size only; the payload waits for the
 * first request for a bitmap and is let go once that request is met. The tests follow this path
 * through refused headers, payloads drawn green, progress calls and a decode that is stopped and
 * asked for again.
 */
#include "KivLib/Graphics/SysGfxLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BitmapTestSupport.h"
#include "BmpTestSupport.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/kivStreamUtils.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using namespace bitmaptest;
using namespace bmptest;

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

// The length in front counts bytes, not characters: the U+00DC that opens one file name below adds
// 2 to it.
std::string GfxString(const std::string& s)
{
    std::string out;
    Put16(out, uint32_t(s.size()));
    return out + s;
}

// fieldCount lets the header lie: -1 writes the true number of fields, while 5 over four fields
// sends the reader looking for one that is not there.
std::string MakeGfx(const TFields& fields, const std::string& payload, int fieldCount = -1)
{
    std::string out = "KVGF";
    Put16(out, uint32_t(fieldCount < 0 ? int(fields.size()) : fieldCount));
    for (const auto& [name, value] : fields)
        out += GfxString(name) + GfxString(value);
    return out + payload;
}

// The sizes are passed as text, so that cases can hand in what is no valid integer, such as "12a"
// or " 2".
TFields SizeFields(const std::string& width, const std::string& height)
{
    return {{"File", "picture.png"}, {"Width", width}, {"Height", height}, {"OriginalSize", "1234"}};
}

// A 24-bit BMP stores no alpha, so the expected colour drops the top byte as well.
uint32_t Colour(int32_t x, int32_t y)
{
    return PositionColor(x, y) & 0xFFFFFF;
}

// Payloads in these tests are packed with the same -15, so the good and the spoilt ones differ in
// their content only.
std::string PackedBmp(int32_t w, int32_t h)
{
    return Deflate(Bmp24(w, h, Colour), -15);
}

// The stream is a local that ends with this call, while callers ask for bitmaps later: the store
// has to decode without the stream it was read from.
TBitmapStore* Load(const std::string& bytes, const std::u16string& name = u"pic.kivgfx")
{
    auto stream = ProbeWith(bytes);
    return LoadGfxStore(stream.get(), name, false, nullptr, nullptr);
}

// The whole of level 0 is opaque green.
bool AllGreen(const TBitmap* b)
{
    // The first other pixel ends the search. A bitmap without pixels would pass, which is why the
    // caller checks the size too.
    for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x)
            if (ReadColor(b, x, y) != ColorOpaqueGreen)
                return false;
    return true;
}

}  // namespace

TEST(GfxLoader, TheStoreAnnouncesTheFieldsSizeAndDecodesItsBmpOnTheFirstRequest)
{
    // The header announces 8 x 6; the BMP inside is 5 x 3 and counts.
    TBitmapStore* store = Load(MakeGfx(SizeFields("8", "6"), PackedBmp(5, 3)));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Params().Width, 8);
    EXPECT_EQ(store->Params().Height, 6);
    EXPECT_EQ(store->Params().Format, PixelFormatA8R8G8B8);
    auto* gfx = dynamic_cast<TGfxBitmapStore*>(store);
    ASSERT_NE(gfx, nullptr);
    // Nothing has been decoded yet: the payload is still held, and it is gone (null) after the
    // level 0 request below.
    EXPECT_NE(gfx->Image()->Payload(), nullptr);
    EXPECT_EQ(gfx->Image()->FileName(), u"picture.png");
    EXPECT_EQ(gfx->Image()->OriginalSize(), 1234);

    // Level 0 is the BMP's bitmap in its own format; asked for in the
    // announced format it is converted with alpha 255.
    const TBitmap* level0 = store->GetLevelBitmap(0, nullptr, nullptr);
    // With no format given the bitmap comes as the BMP has it, 24 bits, although Params()
    // announced 32.
    EXPECT_EQ(level0->PixelFormat(), PixelFormatR8G8B8);
    EXPECT_EQ(level0->Size(), (TPoint{5, 3}));
    EXPECT_EQ(gfx->Image()->Payload(), nullptr);
    const TBitmap* argb = store->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(ReadColor(argb, x, y), 0xFF000000u | Colour(x, y));
    // Halved levels follow the real size.
    EXPECT_EQ(store->GetLevelBitmap(1, nullptr, nullptr)->Size(), (TPoint{3, 2}));
    // The checks on 5 x 3 would give 4 x 3 here if level 1 came from the announced 8 x 6; (5 + 1)
    // / 2 = 3 and (3 + 1) / 2 = 2 show the real size was halved.
    store->_Release();
}

TEST(GfxLoader, HeadersThatAreNotUsableAreDeclinedWithTheStreamBack)
{
    const std::string payload = PackedBmp(2, 2);
    // Some cases hang on exact numbers. 4294967298 is 2^32 + 2, so a width cut to 32 bits would
    // pass as a valid 2. Cutting at 30 bytes leaves 4 + 2 + 6 + 13 = 25 bytes up to the end of the
    // File field, then a length and "Wid". The byte C3 opens a two-byte UTF-8 sequence that "("
    // cannot complete. 23171 x 23171 at 4 bytes a pixel is 2147580964 bytes, just over 2^31 - 1.
    struct TCase {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"no magic", "KVGX" + MakeGfx(SizeFields("2", "2"), payload).substr(4)},
        {"no fields", MakeGfx({}, payload)},
        {"no File", MakeGfx({{"Width", "2"}, {"Height", "2"}, {"OriginalSize", "1"}}, payload)},
        {"no OriginalSize", MakeGfx({{"File", "a"}, {"Width", "2"}, {"Height", "2"}}, payload)},
        {"names are case-sensitive", MakeGfx({{"File", "a"}, {"width", "2"}, {"Height", "2"}, {"OriginalSize", "1"}},
                                             payload)},
        {"Width 12a", MakeGfx(SizeFields("12a", "2"), payload)},
        {"Height with a blank", MakeGfx(SizeFields("2", " 2"), payload)},
        {"a width beyond 32 bits", MakeGfx(SizeFields("4294967298", "2"), payload)},
        {"more fields announced than there are", MakeGfx(SizeFields("2", "2"), "", 5)},
        {"a value shorter than its length", MakeGfx(SizeFields("2", "2"), "").substr(0, 30)},
        {"the stream ends inside a length", MakeGfx(SizeFields("2", "2"), "", 5) + "\x01"},
        {"invalid UTF-8", MakeGfx({{"File", "\xC3("}, {"Width", "2"}, {"Height", "2"}, {"OriginalSize", "1"}},
                                  payload)},
        // The announced size is bounded before anything is made of it.
        {"width 0", MakeGfx(SizeFields("0", "2"), payload)},
        {"negative height", MakeGfx(SizeFields("2", "-2"), payload)},
        {"100000 x 100000", MakeGfx(SizeFields("100000", "100000"), payload)},
        {"23171 x 23171", MakeGfx(SizeFields("23171", "23171"), payload)},
    };
    for (const TCase& c : cases) {
        // Four bytes stand before the picture, so a loader that rewinds to 0 instead of to where
        // it started is caught.
        auto stream = ProbeWith("lead" + c.Bytes);
        stream->SetPosition(4);
        EXPECT_EQ(LoadGfxStore(stream.get(), u"a.kivgfx", true, nullptr, nullptr), nullptr) << c.What;
        EXPECT_EQ(stream->GetPosition(), 4) << c.What;
    }
    // The largest size whose bitmap can be had is taken.
    TBitmapStore* store = Load(MakeGfx(SizeFields("16384", "32767"), payload));
    // 16384 x 32767 x 4 is 2147418112 bytes, 65535 below 2^31 - 1. The payload is only 2 x 2 and
    // is not decoded here, so no bitmap of that size is made.
    ASSERT_NE(store, nullptr);
    store->_Release();
}

TEST(GfxLoader, FieldsKeepTheirFirstValueAndUnicodeText)
{
    TFields fields = SizeFields("3", "4");
    // This File goes in front of the one from SizeFields and must win; the second Width, 99, comes
    // last and must lose. The literal is split because "b" and "e" are hex digits and would be
    // drawn into the \x9C escape.
    fields.insert(fields.begin(), {"File", "\xC3\x9C" "ber.png"});
    fields.push_back({"Width", "99"});
    fields.push_back({"Extra", ""});
    auto stream = ProbeWith(MakeGfx(fields, PackedBmp(1, 1)));
    auto image = MakeOwned<TGfxImage>();
    ASSERT_TRUE(image->Read(*stream, u"n"));
    EXPECT_EQ(image->FileName(), u"\u00DCber.png");
    EXPECT_EQ(image->Width(), 3);
    int32_t value = 0;
    EXPECT_TRUE(image->GetInteger(u"Width", value));
    EXPECT_EQ(value, 3);
    // Starting from "x" tells an empty value that was written from a text left untouched.
    std::u16string text = u"x";
    EXPECT_TRUE(image->GetText(u"Extra", text));
    EXPECT_EQ(text, u"");
    EXPECT_FALSE(image->GetText(u"Missing", text));
    // A field that exists but holds no number fails like a missing one.
    EXPECT_FALSE(image->GetInteger(u"File", value));
    EXPECT_EQ(image->Format(), PixelFormatA8R8G8B8);
    EXPECT_EQ(image->Name(), u"n");
}

TEST(GfxLoader, APayloadWithoutAReadableBmpIsDrawnGreenAtTheAnnouncedSize)
{
    // A BMP of 2 x 2 (70 bytes) followed by 4 MB of zeros: the payload may
    // inflate to no more than the BMP's header says it needs.
    const std::string bmp = Bmp24(2, 2, Colour);
    // Green marks the payloads that must fall back to a drawn bitmap. The refused header has byte
    // 26 replaced, the low byte of the plane count in a BMP, with the length kept; the one cut
    // short keeps 40 of its 54 header bytes.
    struct TCase {
        const char* What;
        std::string Payload;
        bool Green;
    } cases[] = {
        {"not deflate data", "this is not deflate data", true},
        {"no payload at all", "", true},
        {"deflate data of text", Deflate("hello, this is no picture at all, not even its header", -15), true},
        {"a BMP header the reader refuses", Deflate("BM" + bmp.substr(2, 24) + "\x02" + bmp.substr(27), -15), true},
        {"a BMP and a bomb behind it", Deflate(bmp + std::string(4 << 20, '\0'), -15), true},
        {"a BMP cut short in its header", Deflate(bmp.substr(0, 40), -15), true},
        {"a BMP with two trailing bytes it counts", [&] {
             std::string b = bmp + "\0\0";
             b[2] = char(b.size());
             return Deflate(b, -15);
         }(), false},
        {"the BMP alone", Deflate(bmp, -15), false},
    };
    for (const TCase& c : cases) {
        TBitmapStore* store = Load(MakeGfx(SizeFields("7", "5"), c.Payload));
        ASSERT_NE(store, nullptr) << c.What;
        const TBitmap* level0 = store->GetLevelBitmap(0, nullptr, nullptr);
        if (c.Green) {
            // With no usable BMP the announced 7 x 5 and its 32-bit format count; a readable BMP
            // brings its own 2 x 2 instead.
            EXPECT_EQ(level0->Size(), (TPoint{7, 5})) << c.What;
            EXPECT_EQ(level0->PixelFormat(), PixelFormatA8R8G8B8) << c.What;
            EXPECT_TRUE(AllGreen(level0)) << c.What;
        } else {
            EXPECT_EQ(level0->Size(), (TPoint{2, 2})) << c.What;
            EXPECT_EQ(ReadColor(level0, 1, 1) & 0xFFFFFF, Colour(1, 1)) << c.What;
        }
        // The same bitmap on every later request.
        auto* gfx = static_cast<TGfxBitmapStore*>(store);
        EXPECT_EQ(gfx->Image()->GetBitmap(), gfx->Image()->GetBitmap());
        // Level 0 is the image's own bitmap, not a copy of it.
        EXPECT_EQ(static_cast<const TBitmap*>(gfx->Image()->GetBitmap()), level0);
        store->_Release();
    }
}

TEST(GfxLoader, ReadingFromAPartialStreamReportsProgressWhileDecoding)
{
    const std::string bytes = MakeGfx(SizeFields("40", "30"), PackedBmp(40, 30));
    auto inner = ProbeWith(bytes);
    int calls = 0;
    TPartialStream source(inner.get(), false, 0, int64_t(bytes.size()));
    // The callback holds calls by reference. Both are declared before the image, so they outlive
    // the payload that goes on reporting.
    source.SetProgress(64, [&](TCommonObject*) { ++calls; });
    auto image = MakeOwned<TGfxImage>();
    ASSERT_TRUE(image->Read(source, u"p"));
    auto* payload = dynamic_cast<TPartialStream*>(image->Payload());
    ASSERT_NE(payload, nullptr);
    // The payload takes over the chunk size of the source, which is how progress goes on after
    // Read has returned.
    EXPECT_EQ(payload->ChunkSize(), 64);
    const int afterReading = calls;
    // Reading the header and payload reports already, so this count is taken off below.
    EXPECT_GT(afterReading, 0);
    TDirectBitmap* bitmap = image->GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Size(), (TPoint{40, 30}));
    // Inflating reads the payload and reading the BMP walks the inflated
    // file: 40 x 30 x 3 bytes in pieces of 64.
    EXPECT_GT(calls - afterReading, 40 * 30 * 3 / 64);
}

TEST(GfxLoader, IsAskedFirstForPackedAndBmpNamesAndDeclinesOtherFiles)
{
    ASSERT_FALSE(ImageLoaders().empty());
    // The order matters: a loader asked earlier could take or refuse the stream before this one
    // sees it.
    EXPECT_EQ(ImageLoaders().front().Loader, LoadGfxStore);
    const std::string packed = MakeGfx(SizeFields("2", "2"), PackedBmp(2, 2));
    // The bytes are the same packed picture under each name, so the content decides even for .png
    // and .gif.
    for (const char16_t* name : {u"a.kivgfx", u"a.BMP", u"a.dib", u"a.png", u"a.gif"}) {
        auto stream = ProbeWith(packed);
        TImage* image = LoadImageFromStream(stream.get(), name);
        ASSERT_NE(image, nullptr);
        EXPECT_NE(dynamic_cast<TGfxBitmapStore*>(image->Store()), nullptr);
        Free(image);
    }
    // A real PNG has no magic: declined, and no other loader reads it.
    auto png = ProbeWith("\x89PNG\r\n\x1A\n" + std::string(40, '\0'));
    EXPECT_EQ(LoadImageFromStream(png.get(), u"a.png"), nullptr);
    EXPECT_EQ(png->GetPosition(), 0);
}

TEST(GfxLoader, ALoadStoppedWhileDecodingKeepsThePayloadForTheNextRequest)
{
    const std::string bytes = MakeGfx(SizeFields("40", "30"), PackedBmp(40, 30));
    auto inner = ProbeWith(bytes);
    bool stop = true;
    TPartialStream source(inner.get(), false, 0, int64_t(bytes.size()));
    auto image = MakeOwned<TGfxImage>();
    ASSERT_TRUE(image->Read(source, u"p"));
    auto* payload = static_cast<TPartialStream*>(image->Payload());
    // The callback is set on the payload after Read, so the stop can only strike while decoding.
    payload->SetProgress(64, [&](TCommonObject*) {
        if (stop)
            throw EAbort("stopped");
    });
    EXPECT_EQ(RaisedMessage<EAbort>([&] { image->GetBitmap(); }), "stopped");
    // Bitmap() shows what is there without decoding, unlike GetBitmap(): the stopped try must
    // leave no half-filled bitmap behind.
    EXPECT_EQ(image->Bitmap(), nullptr);
    ASSERT_NE(image->Payload(), nullptr);
    stop = false;
    TDirectBitmap* bitmap = image->GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Size(), (TPoint{40, 30}));
    // The last pixel of the picture being right shows that the second try decoded from the start
    // to the end.
    EXPECT_EQ(ReadColor(bitmap, 39, 29) & 0xFFFFFF, Colour(39, 29));
}
