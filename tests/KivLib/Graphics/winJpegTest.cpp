/*
 * Tests the JPEG image class beneath the store: reading a header, decoding to a DIB at a chosen
 * scale, grey quantisation, and errors and aborts in the middle of a decode. Loading reads only as
 * far as the header, so a file with damaged scans still loads and fails in JpegDecodeToDIB. The
 * tests hold that function to leaving the image as it found it, with Scale back at 0 and ready to
 * decode again, whether it returned or threw. The DIB it returns belongs to the caller.
 */
#include "KivLib/Graphics/winJpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "JpegTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using namespace jpegtest;

namespace {

// "JPEG error #" and the decoder's message number.
bool IsJpegErrorText(const std::string& message)
{
    const std::string head = "JPEG error #";
    // The size check demands at least one digit after the head, and the search demands nothing but
    // digits up to the end: "JPEG error #53" passes, "JPEG error #" and "JPEG error #53 x" do not.
    return message.size() > head.size() && message.compare(0, head.size(), head) == 0 &&
           message.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

// Gives back an image with only its header read. The local owner of the stream ends here, yet
// tests decode the image later.
TOwned<TJpegImage> ImageOf(const std::string& file, bool performance = true)
{
    auto image = MakeOwned<TJpegImage>();
    image->Performance = performance;
    auto stream = ProbeWith(file);
    image->LoadFromStream(*stream);
    return image;
}

// A progressive file whose second scan asks for coefficients past the end
// of a block: its header reads, its decoding fails.
std::string BadSecondScan()
{
    TJpegSpec spec;
    spec.Width = 64;
    spec.Height = 48;
    spec.Progressive = true;
    std::string file = Compress(spec, PhotoLike);
    const std::vector<size_t> scans = MarkerOffsets(file, 0xDA);
    // This has to be EXPECT, as gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a string.
    EXPECT_GE(scans.size(), 2u);
    // SOS: marker, length (2), component count n, n x 2 bytes, Ss, Se.
    const size_t at = scans[1];
    const size_t n = uint8_t(file[at + 4]);
    // A block has 64 coefficients, numbered 0 to 63, so a range of 60 to 70 runs past its end.
    // With one component the two bytes lie at offsets 7 and 8 from the marker.
    file[at + 5 + 2 * n] = char(60);
    file[at + 6 + 2 * n] = char(70);
    return file;
}

}  // namespace

TEST(JpegImage, TheHeaderGivesTheSizeAndTheColourSpace)
{
    auto empty = MakeOwned<TJpegImage>();
    EXPECT_EQ(empty->GetSize(), (TPoint{0, 0}));
    EXPECT_EQ(empty->Data(), nullptr);

    TJpegSpec grey;
    grey.Width = 33;
    grey.Height = 7;
    grey.Grey = true;
    auto g = ImageOf(Compress(grey, [](int32_t x, int32_t) { return uint32_t(x * 7); }));
    EXPECT_EQ(g->GetSize(), (TPoint{33, 7}));
    EXPECT_TRUE(g->Data()->Grayscale);
    EXPECT_FALSE(g->MultipleScans());

    TJpegSpec colour;
    colour.Progressive = true;
    auto c = ImageOf(Compress(colour, PhotoLike));
    EXPECT_FALSE(c->Data()->Grayscale);
    // Known from the header alone, as nothing has been decoded at this point.
    EXPECT_TRUE(c->MultipleScans());
}

TEST(JpegImage, DataThatIsNoJpegRaisesTheDecodersErrorNumber)
{
    auto image = MakeOwned<TJpegImage>();
    auto stream = ProbeWith("GIF89a, surely not a JPEG file at all");
    const std::string message = RaisedMessage<EJPEG>([&] { image->LoadFromStream(*stream); });
    EXPECT_TRUE(IsJpegErrorText(message)) << message;

    // Fewer bytes than asked for.
    auto shortStream = ProbeWith("\xFF\xD8\xFF");
    EXPECT_THROW(image->LoadFromStreamEx(10, *shortStream), EStreamReadError);
    // No bytes: nothing to read a header from, and no error.
    auto none = ProbeWith("");
    image->LoadFromStreamEx(0, *none);
    // The same image has been through two failed loads by now, so this also shows that they left
    // no size behind.
    EXPECT_EQ(image->GetSize(), (TPoint{0, 0}));
}

TEST(JpegImage, EachScaleIsDecodedStraightFromTheFileIntoABottomUpDib)
{
    TJpegSpec spec;
    spec.Width = 1001;
    spec.Height = 601;
    spec.Subsampled = false;
    auto image = ImageOf(Compress(spec, [](int32_t x, int32_t y) {
        // Left half red, right half blue; a green band at the top.
        return y < 100 ? 0x00FF00u : (x < 500 ? 0xFF0000u : 0x0000FFu);
    }));
    const TPoint sizes[] = {{1001, 601}, {501, 301}, {251, 151}, {126, 76}};
    for (int32_t scale = 0; scale <= JpegMaxScale; ++scale) {
        TOwned<TFastDIB> dib(JpegDecodeToDIB(*image, scale));
        // The scale is set on the image for the decode only; a value left behind would affect the
        // next one.
        EXPECT_EQ(image->Scale, 0);
        ASSERT_EQ(dib->BitCount(), 24);
        EXPECT_FALSE(dib->TopDown());
        EXPECT_EQ((TPoint{dib->Width(), dib->AbsHeight()}), sizes[scale]);
        // Memory row 0 is the bottom: red at the left, blue at the right,
        // in the byte order blue, green, red.
        const TFColor left = dib->Row24(0)[0];
        const TFColor right = dib->Row24(0)[dib->Width() - 1];
        // Rows are stored bottom up, so the last one in memory is the picture's top row, inside
        // the green band at each scale: even at 1/8 the band is about 12 rows high.
        const TFColor top = dib->Row24(dib->AbsHeight() - 1)[dib->Width() / 2];
        // The limits leave room for the small colour errors of lossy compression.
        EXPECT_GT(left.R, 240) << scale;
        EXPECT_LT(left.B, 15) << scale;
        EXPECT_GT(right.B, 240) << scale;
        EXPECT_LT(right.R, 15) << scale;
        EXPECT_GT(top.G, 240) << scale;
    }
    // A scale past JpegMaxScale is refused with EAbort, not with the EJPEG that stands for errors
    // of the decoder.
    EXPECT_THROW(JpegDecodeToDIB(*image, 4), EAbort);
}

TEST(JpegImage, GreyPicturesAreQuantisedToTheirLevels)
{
    TJpegSpec spec;
    spec.Width = 512;
    spec.Height = 64;
    spec.Grey = true;
    // Coarser quantisation could merge neighbouring greys of the ramp and make the count of levels
    // below too small.
    spec.Quality = 100;
    // A slow ramp across all 256 levels.
    auto image = ImageOf(Compress(spec, [](int32_t x, int32_t) { return uint32_t(x / 2); }));
    TOwned<TFastDIB> dib(JpegDecodeToDIB(*image, 0));
    ASSERT_EQ(dib->BitCount(), 8);
    // Pixels of an 8-bit DIB are indices, so the grey of a pixel has to be looked up in the map
    // that the decode left on the image.
    ASSERT_TRUE(image->ColorMapValid());
    EXPECT_EQ(image->ColorMapCount(), JpegGreyLevels);
    std::set<uint8_t> levels, indices;
    for (int32_t y = 0; y < dib->AbsHeight(); ++y)
        for (int32_t x = 0; x < dib->Width(); ++x) {
            const uint8_t index = dib->Row(y)[x];
            ASSERT_LT(index, JpegGreyLevels);
            indices.insert(index);
            levels.insert(image->ColorMap()[index]);
        }
    EXPECT_LE(levels.size(), size_t(JpegGreyLevels));
    // The ramp covers the whole range, so nearly every level should occur; up to nine may be
    // missing.
    EXPECT_GT(levels.size(), size_t(JpegGreyLevels) - 10);
    EXPECT_EQ(image->ColorMap()[0], 0);
    EXPECT_EQ(image->ColorMap()[JpegGreyLevels - 1], 255);
}

TEST(JpegImage, ACutOffFileDecodesAsFarAsItGoes)
{
    TJpegSpec spec;
    spec.Width = 256;
    spec.Height = 256;
    const std::string file = Compress(spec, PhotoLike);
    auto whole = ImageOf(file);
    auto cut = ImageOf(file.substr(0, file.size() * 3 / 5));
    TOwned<TFastDIB> a(JpegDecodeToDIB(*whole, 0));
    TOwned<TFastDIB> b(JpegDecodeToDIB(*cut, 0));
    // The top rows arrived; the missing bottom is the decoder's flat grey.
    EXPECT_EQ(std::memcmp(a->Row(255), b->Row(255), 256 * 3), 0);
    for (int32_t x = 0; x < 256; ++x)
        EXPECT_EQ(b->Row24(0)[x], (TFColor{128, 128, 128})) << x;
}

TEST(JpegImage, AnErrorWhileDecodingRaisesAndTheImageStaysUsable)
{
    auto image = ImageOf(BadSecondScan());
    EXPECT_EQ(image->GetSize(), (TPoint{64, 48}));
    // Scale 0 comes twice, so a failure at another scale lies between two identical requests.
    for (int32_t scale : {0, 3, 0}) {
        // Free is reached only if the decode wrongly succeeds, and then keeps the DIB from
        // leaking.
        const std::string message = RaisedMessage<EJPEG>([&] { Free(JpegDecodeToDIB(*image, scale)); });
        EXPECT_TRUE(IsJpegErrorText(message)) << message;
        EXPECT_EQ(image->Scale, 0);
    }
}

TEST(JpegImage, AnExceptionOfTheProgressHandlerStopsTheDecodeAndPassesOn)
{
    TJpegSpec spec;
    spec.Width = 256;
    spec.Height = 256;
    spec.Progressive = true;
    auto image = ImageOf(Compress(spec, PhotoLike));
    struct TLog {
        std::vector<std::pair<TJpegProgressStage, int32_t>> Reports;
        // -1 never matches, because the index of the report just logged is at least 0.
        int RaiseAt = -1;
    } log;
    image->OnProgress = {[](void* data, TJpegImage*, TJpegProgressStage stage, int32_t percent) {
                             auto* l = static_cast<TLog*>(data);
                             l->Reports.push_back({stage, percent});
                             if (int(l->Reports.size()) - 1 == l->RaiseAt)
                                 throw EAbort("stopped");
                         },
                         &log};
    TOwned<TFastDIB> full(JpegDecodeToDIB(*image, 1));
    ASSERT_GT(log.Reports.size(), 3u);
    EXPECT_EQ(log.Reports.front(), std::make_pair(TJpegProgressStage::Starting, 0));
    EXPECT_EQ(log.Reports.back(), std::make_pair(TJpegProgressStage::Ending, 100));
    // Leaves out the first and last reports, which are the Starting and Ending ones checked above.
    for (size_t i = 1; i + 1 < log.Reports.size(); ++i) {
        EXPECT_EQ(log.Reports[i].first, TJpegProgressStage::Running);
        EXPECT_GE(log.Reports[i].second, 0);
        EXPECT_LE(log.Reports[i].second, 100);
    }

    // Stopped in the middle of the decoder's work, and at its very start.
    for (int at : {int(log.Reports.size()) / 2, 0}) {
        const size_t before = log.Reports.size();
        // The log keeps growing, so the position is counted from its present end. Had the full run
        // logged 40 reports, the first pass would throw at index 60 and leave 61 entries.
        log.RaiseAt = int(before) + at;
        EXPECT_EQ(RaisedMessage<EAbort>([&] { Free(JpegDecodeToDIB(*image, 1)); }), "stopped");
        // No report may follow the one that threw, not even the Ending one.
        EXPECT_EQ(log.Reports.size(), before + size_t(at) + 1);
        EXPECT_EQ(image->Scale, 0);
    }
    // The image decodes again as before.
    log.RaiseAt = -1;
    TOwned<TFastDIB> again(JpegDecodeToDIB(*image, 1));
    // Equal sizes have to be certain before memcmp reads that many bytes from both.
    ASSERT_EQ(again->ImageSize(), full->ImageSize());
    EXPECT_EQ(std::memcmp(again->Bits(), full->Bits(), full->ImageSize()), 0);
}
