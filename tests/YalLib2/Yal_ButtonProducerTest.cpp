/*
 * Checks button rendering against pictures made in memory: the host's loader looks paths up in a
 * map and paints each picture so that a pixel's colour encodes its position. A button pixel
 * therefore tells which source pixel it was taken from. A style joins these pictures, a host and
 * one producer with its template loaded from a string. Rendering then gives a button, recognised
 * by its image name, an error picture, recognised by comparing pixels, or nothing. Pictures are
 * asked for while rendering, so a test may still change their sizes after the template is loaded.
 */
#include "YalLib2/Yal_ButtonProducer.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>
#include <string>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/SysImage.h"
#include "KivLib/TextOut/BoxGlyphs.h"
#include "KivLib/kivUTF8.h"
#include "support/StreamTestSupport.h"

using namespace bitmaptest;

namespace {

// The part pictures a test offers, by path, and the loads asked for.
struct TPartFiles {
    // A path without an entry makes the load fail, which is how a test plays a missing file;
    // adding the entry later makes the file appear.
    std::map<std::u16string, TPoint> Sizes;
    // Failed loads count too, because the counter is raised before the path is looked up.
    std::map<std::u16string, int> Loads;

    static TImage* Load(void* data, const std::u16string& path)
    {
        auto* files = static_cast<TPartFiles*>(data);
        ++files->Loads[path];
        auto it = files->Sizes.find(path);
        if (it == files->Sizes.end())
            return nullptr;
        TSysBitmap* b = CreateSysBitmap(it->second.X, it->second.Y, PixelFormatA8R8G8B8);
        // The last letter of the path decides, so p.bmph is tagged and p.bmp is not. XOR flips one
        // bit of the red byte, so a hover pixel is the normal pixel ^ 0x00400000.
        const uint32_t tag = path.back() == u'h' ? 0x00400000 : 0;  // hover pictures differ in red
        Paint(b, [tag](int32_t x, int32_t y) { return PositionColor(x, y) ^ tag; });
        return WrapBitmapAsImage(b, true, path);
    }
    // The loader keeps a bare pointer to this object, which must stay in place for as long as the
    // host may load pictures.
    TPictureLoader Loader() { return {&TPartFiles::Load, this}; }
};

// A state section whose nine parts cut the 100 x 40 picture file at 10
// pixels from each side.
std::string StateSection(const std::string& section, const std::string& file)
{
    const std::string f = file + ",";
    // The numbers are left, top, right and bottom with the last two exclusive: 90,0,100,10 is a 10
    // x 10 corner. The blanks in the Bottom entry are needed by the test that checks its Y1.
    return "[" + section + "]\r\n" + "LeftTop=" + f + "0,0,10,10\r\n" + "Top=" + f + "10,0,90,10\r\n" +
           "RightTop=" + f + "90,0,100,10\r\n" + "Right=" + f + "90,10,100,30\r\n" + "RightBottom=" + f +
           "90,30,100,40\r\n" + "Bottom=" + f + " 10, 30,90,40\r\n" + "LeftBottom=" + f + "0,30,10,40\r\n" +
           "Left=" + f + "0,10,10,30\r\n" + "Center=" + f + "10,10,90,30\r\n";
}

// The extra text follows the hover section, so it must start with a section header of its own or
// its keys would fall into HoverState.
std::string Template(const std::string& extra = "")
{
    return StateSection("NormalState", "p.bmp") + StateSection("HoverState", "p.bmph") + extra;
}

struct TStyle {
    // The error pictures' texts are drawn in box glyphs.
    boxglyphs::TBoxVectorizerScope Glyphs;
    // Declared before Host and so destroyed after it, because the host's loader points here.
    TPartFiles Files;
    TOwned<TButtonProducerHost> Host = MakeOwned<TButtonProducerHost>();
    // Borrowed from Host: it is not freed here and must not be used after the host is gone.
    TButtonProducer* Producer = nullptr;

    // Loading must succeed for every template passed in, even one with absurd rectangles or none;
    // such faults show up when a button is rendered.
    explicit TStyle(const std::string& ini = Template())
    {
        Files.Sizes[u"Blue\\p.bmp"] = {100, 40};
        Files.Sizes[u"Blue\\p.bmph"] = {100, 40};
        Host->Loader = Files.Loader();
        Producer = Host->GetProducer(u"Blue");
        auto stream = ProbeWith(ini);
        EXPECT_TRUE(Producer->LoadTemplate(stream.get(), u"Blue"));
    }
    TOwned<TImage> Render(int32_t state, int32_t width)
    {
        return TOwned<TImage>(Producer->RenderButton(state, width, 0, 0, 0));
    }
    // The name holds state and width, so a button made for other values does not pass. The state
    // is narrowed to a byte as the name expects, and a null picture is simply no button.
    bool IsButton(TImage* picture, int32_t state, int32_t width)
    {
        return picture && picture->Params().Name == MakeButtonImageName(u"Blue", uint8_t(state), width, 0, 0, 0);
    }
    // The picture is the error picture of the text.
    bool IsError(TImage* picture, const std::u16string& text);
};

uint32_t At(TImage* picture, int32_t x, int32_t y)
{
    return ReadColor(picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr), x, y);
}

// Row by row from the top left, so pixel (x, y) is at y * width + x and front() is the corner
// pixel.
std::vector<uint32_t> Pixels(TImage* picture)
{
    const TBitmap* b = picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr);
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x)
            all.push_back(ReadColor(b, x, y));
    return all;
}

// Renders the text afresh with the same producer and compares. Sizes are compared as well, since a
// flat pixel list can't tell 2 x 6 from 3 x 4.
bool TStyle::IsError(TImage* picture, const std::u16string& text)
{
    TOwned<TImage> expected(Producer->RenderTextPicture(text));
    return picture && picture->Size() == expected->Size() && Pixels(picture) == Pixels(expected.get());
}

}  // namespace

TEST(ButtonProducer, TheErrorPictureIsItsTextYellowOnBlue)
{
    TStyle style;
    TOwned<TImage> error(style.Producer->RenderTextPicture(u"Incorrect Image: a.bmp"));
    ASSERT_TRUE(error);
    const std::vector<uint32_t> px = Pixels(error.get());
    EXPECT_EQ(px.front(), ButtonErrorBackColor);
    EXPECT_NE(std::find(px.begin(), px.end(), ButtonErrorTextColor), px.end());
    // Box glyphs tell texts apart by their length.
    EXPECT_FALSE(style.IsError(error.get(), u"Incorrect Image: ab.bmp"));
}

TEST(ButtonProducer, PartsAreCornersCopiedAndEdgesStretchedAcross)
{
    TStyle style(Template("[TextParams]\r\nColor=255, 128, 0\r\nBtnOffset=2.5\r\nFiltering=biLinear\r\n"));
    TButtonProducer& p = *style.Producer;
    EXPECT_TRUE(p.Loaded);
    EXPECT_EQ(p.DefaultWidth, 100);
    EXPECT_EQ(p.Height, 40);
    EXPECT_EQ(p.Parts()[bpBottom].Y1, 30);  // blanks before a number are skipped
    EXPECT_EQ(p.TextColor, MakeFColor(255, 128, 0));
    EXPECT_EQ(p.BtnOffset, 2.5f);
    EXPECT_EQ(p.Filtering, ifBilinear);

    // At width 250 the left parts take columns 0..9, the right parts 240..249, and the 80 source
    // columns between them have to fill the 230 columns 10..239.
    auto button = style.Render(0, 250);
    ASSERT_TRUE(style.IsButton(button.get(), 0, 250));
    EXPECT_EQ(button->Size(), (TPoint{250, 40}));
    // The right edge part lands on columns 240..249.
    for (int32_t y = 10; y < 30; ++y) {
        // Right parts are shifted by 150 columns and not scaled: 240 reads source column 90 and
        // 249 reads 99.
        EXPECT_EQ(At(button.get(), 240, y), PositionColor(90, y));
        EXPECT_EQ(At(button.get(), 249, y), PositionColor(99, y));
    }
    EXPECT_EQ(At(button.get(), 0, 0), PositionColor(0, 0));
    EXPECT_EQ(At(button.get(), 249, 39), PositionColor(99, 39));
    EXPECT_EQ(At(button.get(), 5, 35), PositionColor(5, 35));
    // Top, bottom and centre repeat their first source column.
    for (int32_t x : {10, 100, 239}) {
        EXPECT_EQ(At(button.get(), x, 3), PositionColor(10, 3)) << x;
        EXPECT_EQ(At(button.get(), x, 20), PositionColor(10, 20)) << x;
        EXPECT_EQ(At(button.get(), x, 36), PositionColor(10, 36)) << x;
    }
    EXPECT_EQ(At(button.get(), 5, 20), PositionColor(5, 20));
}

TEST(ButtonProducer, HoverUsesItsOwnPartsAndUnknownStatesGiveTheErrorPicture)
{
    TStyle style;
    auto hover = style.Render(1, 120);
    EXPECT_EQ(At(hover.get(), 0, 0), PositionColor(0, 0) ^ 0x00400000);
    EXPECT_TRUE(style.IsButton(hover.get(), 1, 120));
    // The template has states 0 and 1. For a state without parts the text stands alone, with no
    // file name after it. The temporary picture lives until the end of the whole expression, so
    // its pointer is good inside IsError.
    EXPECT_TRUE(style.IsError(style.Render(3, 120).get(), ButtonBadPartText));
    EXPECT_TRUE(style.IsError(style.Render(-1, 120).get(), ButtonBadPartText));
}

TEST(ButtonProducer, ANarrowButtonOverlapsItsCornersInsideTheBitmap)
{
    TStyle style;
    // The right corners start at 15 - 10 = 5, so columns 5..9 are claimed by both corners.
    auto button = style.Render(0, 15);
    EXPECT_EQ(button->Size(), (TPoint{15, 40}));
    EXPECT_EQ(At(button.get(), 0, 0), PositionColor(0, 0));
    // The right corners start at column 5 and win.
    EXPECT_EQ(At(button.get(), 5, 0), PositionColor(90, 0));
    EXPECT_EQ(At(button.get(), 14, 39), PositionColor(99, 39));
    // One column wide: the last column of the right corner is all that shows.
    auto one = style.Render(0, 1);
    EXPECT_EQ(At(one.get(), 0, 0), PositionColor(99, 0));
}

TEST(ButtonProducer, MissingOrMisfitPartsGiveTheErrorPictureAndAreAskedForAgain)
{
    TStyle style(StateSection("NormalState", "missing.bmp"));
    EXPECT_TRUE(style.IsError(style.Render(0, 120).get(), std::u16string(ButtonBadPartText) + u"missing.bmp"));
    auto again = style.Render(0, 120);
    // One request for each render, although nine parts name the file: a failure is not remembered
    // between renders.
    EXPECT_EQ(style.Files.Loads[u"Blue\\missing.bmp"], 2);
    // Once the file is there, the next button uses it.
    style.Files.Sizes[u"Blue\\missing.bmp"] = {100, 40};
    auto now = style.Render(0, 120);
    EXPECT_TRUE(style.IsButton(now.get(), 0, 120));
    EXPECT_EQ(style.Files.Loads[u"Blue\\missing.bmp"], 3);

    // A picture of another size than the template's.
    TStyle misfit;
    // The template's rectangles would all fit into 100 x 41 as well; the picture is refused
    // because its size differs from the template's 100 x 40.
    misfit.Files.Sizes[u"Blue\\p.bmp"] = {100, 41};
    EXPECT_TRUE(misfit.IsError(misfit.Render(0, 120).get(), std::u16string(ButtonBadPartText) + u"p.bmp"));
}

TEST(ButtonProducer, PartPicturesAreLoadedOncePerHostAndDroppedWithIt)
{
    // The count covers the whole process, so the test compares with the value at its start.
    const size_t before = ButtonPartCache::Count();
    {
        TStyle a;
        a.Render(0, 120);
        a.Render(0, 130);
        a.Render(1, 130);
        EXPECT_EQ(a.Files.Loads[u"Blue\\p.bmp"], 1);
        // Two entries, p.bmp and p.bmph: neither the nine parts nor the second width adds one.
        EXPECT_EQ(ButtonPartCache::Count(), before + 2);
        // Another show's style of the same name loads its own pictures.
        TStyle b;
        b.Render(0, 120);
        EXPECT_EQ(b.Files.Loads[u"Blue\\p.bmp"], 1);
        EXPECT_EQ(ButtonPartCache::Count(), before + 3);
        // The host hands out the loaded producer again.
        EXPECT_EQ(a.Host->GetProducer(u"Blue"), a.Producer);
        EXPECT_NE(a.Host->GetProducer(u"Red"), a.Producer);
    }
    EXPECT_EQ(ButtonPartCache::Count(), before);
}

TEST(ButtonProducer, HostileTemplatesGiveAButtonOrTheErrorPicture)
{
    // Rectangles far outside the picture, reversed and at the integer limits.
    std::string ini = "[NormalState]\r\nRight=p.bmp,90,10,100,30\r\nBottom=p.bmp,10,30,90,40\r\n"
                      "LeftTop=p.bmp,-50,-50,2147483647,2147483647\r\nTop=p.bmp,-2147483648,5,9,-2147483648\r\n"
                      "RightTop=p.bmp,1000,0,2000,10\r\nRightBottom=p.bmp,x,y,,\r\nLeftBottom=p.bmp\r\n"
                      "Left=p.bmp,5,5,3,3\r\nCenter=p.bmp,99999,0,5,5\r\n";
    for (int i = 0; i < 10000; ++i)
        ini += "[State" + std::to_string(i) + "]\r\nTop=p.bmp,0,0,1,1\r\n";
    TStyle style(ini);
    // 1 and 7 are narrower than the Right part, 4000 far wider than the source. Right and Bottom
    // are the rectangles that fit a 100 x 40 picture, and the expected height is Bottom's lower
    // edge.
    for (int32_t width : {1, 7, 100, 250, 4000}) {
        auto button = style.Render(0, width);
        EXPECT_TRUE(style.IsButton(button.get(), 0, width)) << width;
        EXPECT_EQ(button->Size(), (TPoint{width, 40}));
    }
    // Sizes no bitmap can have make no picture; neither does an unloaded producer.
    EXPECT_FALSE(style.Render(0, 0));
    EXPECT_FALSE(style.Render(0, INT32_MAX));
    EXPECT_FALSE(style.Host->GetProducer(u"Other")->RenderButton(0, 100, 0, 0, 0));
    // A template without sizes gives the error picture.
    TStyle empty("[NormalState]\r\n");
    EXPECT_TRUE(empty.IsError(empty.Render(0, 100).get(), ButtonBadPartText));
}

TEST(ButtonProducer, TheTintShiftsTheColours)
{
    TStyle style;
    TOwned<TImage> plain(style.Producer->RenderButton(0, 120, 0, 0, 0));
    TOwned<TImage> tinted(style.Producer->RenderButton(0, 120, 0, 0, 50));
    EXPECT_NE(At(plain.get(), 50, 20), At(tinted.get(), 50, 20));
    // The top byte is alpha, which the tint must leave alone.
    EXPECT_EQ(At(plain.get(), 50, 20) >> 24, At(tinted.get(), 50, 20) >> 24);
}

TEST(ButtonProducer, ThreadsShareThePartCache)
{
    TStyle style;
    // A second producer of the same host, with its template loaded for the same folder, so both
    // threads want the same Blue\p.bmp.
    TButtonProducer* hover = style.Host->GetProducer(u"Hover");
    auto stream = ProbeWith(Template());
    ASSERT_TRUE(hover->LoadTemplate(stream.get(), u"Blue"));
    // Sized before the threads start: each writes its own element, and both are read after the
    // joins, so no lock is needed.
    std::vector<std::vector<uint32_t>> results(2);
    std::thread a([&] { results[0] = Pixels(TOwned<TImage>(style.Producer->RenderButton(0, 90, 0, 0, 0)).get()); });
    std::thread b([&] { results[1] = Pixels(TOwned<TImage>(hover->RenderButton(0, 90, 0, 0, 0)).get()); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(style.Files.Loads[u"Blue\\p.bmp"], 1);
}
