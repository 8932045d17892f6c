/*
 * Tests the image object of a slide and the host that makes pictures from names. An image gets its
 * picture at layout: it asks under a name that encodes processing or border, and the host parses
 * the name, loads the source and returns a derived picture that keeps the source alive. Animated
 * strips choose a cell from the time since the slide's start, and a change of cell calls for a
 * redraw. The later tests ask the host directly, and once through a file accessor whose shared
 * cache and the global font cache outlive the test.
 */
#include "YalLib2/YalClasses/YalImage.h"

#include <gtest/gtest.h>

#include "KivLib/Graphics/BmpTestSupport.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/TextOut/BoxGlyphs.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/kivStream.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalObjectFactory.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/Yal_ImageNames.h"
#include "support/FileTestSupport.h"
#include "support/SlideTestSupport.h"

namespace {

// Registers three pictures and builds a slide that starts at 1000 ms, so the tests write times as
// 1000 plus the time since the start. Nothing is loaded yet; that waits for the first layout.
struct TImageFixture {
    explicit TImageFixture(const std::string& objects)
    {
        show.Pictures[u"photo.jpg"] = {200, 100};
        show.Pictures[u"strip.bmp"] = {400, 200};
        show.Pictures[u"dot.bmp"] = {2, 2};
        EXPECT_TRUE(show.Load("[Slide1]\r\n" + objects));
        slide.reset(show.MakeSlide(u"Slide1", 1000, 60000));
    }
    // Null when the child is not an image.
    TYalImage* Image(int32_t i = 0) const { return dynamic_cast<TYalImage*>(slide->GetChild(i)); }

    // Declared before the slide, so it is destroyed after it and the slide's objects can still
    // reach the show.
    TTestShow show;
    TOwned<TYalSlide> slide;
};

// A strip of 4 x 2 cells, 100 ms each, with the given extra keys.
std::string Strip(const std::string& keys)
{
    return "object S: image\r\n  ImageName=strip.bmp\r\n  AnimColumns=4\r\n  AnimRows=2\r\n  AnimCount=8\r\n"
           "  AnimInterval=100\r\n" +
           keys + "end\r\n";
}

TEST(PictureAnimation, FramesFollowTheDelaysRepeatOrStopAndWaitForTheOffset)
{
    // A frame lasts up to and including its end: 100 ms is still frame 0 and 101 is frame 1. One
    // pass takes 8 x 100 = 800 ms, so 850 is 50 ms into the next. Once the repeats are used up the
    // last frame stays: two passes end at 1600, so 1700 gives 7. Before AnimOffset is over frame 0
    // shows; 1150 is then 150 ms into the animation.
    struct TCase {
        const char* Keys;
        double SinceStart;
        int32_t Frame;
    } cases[] = {
        {"", 0, 0},
        {"", 50, 0},
        {"", 100, 0},
        {"", 101, 1},
        {"", 750, 7},
        {"", 850, 0},
        {"", 80000.5, 0},
        {"  AnimRepCount=1\r\n", 750, 7},
        {"  AnimRepCount=1\r\n", 5000, 7},
        {"  AnimRepCount=2\r\n", 850, 0},
        {"  AnimRepCount=2\r\n", 1700, 7},
        {"  AnimOffset=1000\r\n", 999, 0},
        {"  AnimOffset=1000\r\n", 1150, 1},
    };
    for (const TCase& c : cases) {
        TImageFixture f(Strip(c.Keys));
        TYalImage* strip = f.Image();
        strip->SetTimeAndUpdate(false, 1000 + c.SinceStart);
        EXPECT_EQ(strip->CurrentAnimationFrame(), c.Frame) << c.Keys << " at " << c.SinceStart;
    }
}

TEST(PictureAnimation, ACellIsOneFrameOfTheSheetDrawnThroughTheDrawersCellRectangle)
{
    TImageFixture f(Strip(""));
    TYalImage* strip = f.Image();
    f.slide->SetTimeAndUpdate(true, 1000 + 650);
    // The size of one cell, 400 / 4 by 200 / 2, and not of the whole sheet.
    EXPECT_EQ(strip->Width, 100);
    EXPECT_EQ(strip->Height, 100);
    TRecordingDrawer drawer;
    drawer.BorderedSheets = true;
    drawer.DrawItem(f.slide.get());
    // Frame 6: row 1, column 2; the drawer's sheet has one-pixel cell borders.
    const TDrawCall cell = drawer.CallsOf("AdjustFrameRect").at(0);
    EXPECT_EQ(cell.Rect, (TRect{200, 100, 300, 200}));
    const TDrawCall draw = drawer.CallsOf("DrawImage").at(0);
    // With a border around each cell, the two columns before add 2 x 2 pixels and the cell's own
    // border one: 200 + 5 = 205. One row before gives 100 + 3 = 103. The anchor is the middle of
    // that cell, 205 + 50 and 103 + 50.
    EXPECT_EQ(draw.Image.CropRect, (TRect{205, 103, 305, 203}));
    EXPECT_EQ(draw.Anchor, (TFloatPoint{255, 153}));
    EXPECT_EQ(draw.Image.Columns, 4);
    EXPECT_FALSE(draw.Image.Antialiased);
    EXPECT_EQ(strip->AnimFrameDrawn, 6);
    // The next frame needs a redraw, the same one does not.
    EXPECT_FALSE(f.slide->NeedsRedraw());
    // 660 ms still falls in frame 6, the one drawn last; 710 ms falls in frame 7.
    f.slide->SetTime(true, 1000 + 660);
    EXPECT_FALSE(strip->NeedsRedraw());
    f.slide->SetTime(true, 1000 + 710);
    EXPECT_TRUE(strip->NeedsRedraw());
}

TEST(PictureAnimation, DelaysPastTheListReuseTheLastAndZeroDelaysCannotSpin)
{
    // An index past the list takes the last delay, and an empty list or a delay below 1 gives 1,
    // so a pass through the frames has a positive length.
    EXPECT_EQ(FrameDelay({200, 300}, 0), 200);
    EXPECT_EQ(FrameDelay({200, 300}, 5), 300);
    EXPECT_EQ(FrameDelay({0}, 0), 1);
    EXPECT_EQ(FrameDelay({-5}, 3), 1);
    EXPECT_EQ(FrameDelay({}, 3), 1);

    // 4 x 2 cells but only two frames with delays: the other six take the last.
    TImageFixture f("object S: image\r\n  ImageName=strip.bmp\r\n  AnimColumns=4\r\n  AnimRows=2\r\n"
                    "  AnimCount=2\r\n  AnimInterval=100,300\r\nend\r\n");
    TYalImage* strip = f.Image();
    ASSERT_EQ(strip->Animation.Delays, (std::vector<int32_t>{100, 300}));
    // Frames 0 to 2 end at 100, 400 and 700 ms, so 701 ms is the first millisecond of frame 3.
    strip->SetTimeAndUpdate(false, 1000 + 100 + 300 + 300 + 1);
    EXPECT_EQ(strip->CurrentAnimationFrame(), 3);

    // The largest grid at a late time answers at once too.
    TImageFixture huge("object S: image\r\n  ImageName=strip.bmp\r\n  AnimColumns=99999999\r\n"
                       "  AnimRows=65536\r\n  AnimCount=3\r\n  AnimInterval=5\r\nend\r\n");
    // 3.2e10 ms is about 370 days, and the columns and rows asked for would overflow a 32-bit
    // product. The column count is cut to MaxAnimationFrames, and the frame must not come out
    // negative.
    huge.Image()->SetTimeAndUpdate(false, 1000 + 3.2e10);
    EXPECT_EQ(huge.Image()->Animation.Columns, MaxAnimationFrames);
    EXPECT_GE(huge.Image()->CurrentAnimationFrame(), 0);

    // Delays of 0 at a time a year into the show still answer at once.
    TImageFixture zero(Strip("  AnimInterval=0\r\n"));
    zero.Image()->SetTimeAndUpdate(false, 3.2e10);
    const int32_t frame = zero.Image()->CurrentAnimationFrame();
    EXPECT_GE(frame, 0);
    EXPECT_LT(frame, 8);
}

TEST(PictureAnimation, FrameDelaysAreReadFromTheIntervalList)
{
    // The list gets AnimCount entries: a short one is filled up with its last value and a long one
    // is cut. One bad entry discards the whole list in favour of 100 ms per frame, as an empty
    // value does.
    struct TCase {
        const char* Interval;
        std::vector<int32_t> Delays;
    } cases[] = {
        {"200, 300", {200, 300, 300, 300}},
        {"200,x", {100, 100, 100, 100}},
        {"", {100, 100, 100, 100}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
    };
    for (const TCase& c : cases) {
        TImageFixture f(std::string("object S: image\r\n  AnimColumns=2\r\n  AnimRows=2\r\n  AnimCount=4\r\n"
                                    "  AnimInterval=") +
                        c.Interval + "\r\nend\r\n");
        EXPECT_EQ(f.Image()->Animation.Delays, c.Delays) << c.Interval;
    }
}

TEST(PictureLoading, APictureLoadsOnTheNextLayoutUnderItsProcessedName)
{
    TImageFixture f("object P: image\r\n  ImageName=photo.jpg\r\n  Processing=Sepia\r\nend\r\n");
    TYalImage* image = f.Image();
    EXPECT_TRUE(f.show.Loads.empty());
    EXPECT_EQ(image->Picture, nullptr);
    f.slide->SetTimeAndUpdate(true, 1000);
    // The processed name is asked for first; to make that picture the host then loads the plain
    // file, hence two loads in this order.
    EXPECT_EQ(f.show.Loads, (std::vector<std::u16string>{u"Sepia: photo.jpg", u"photo.jpg"}));
    ASSERT_NE(image->Picture, nullptr);
    EXPECT_EQ(image->Picture->Params().Name, u"Sepia: photo.jpg");
    // The copy keeps its source alive through its wrapper.
    TImageWrapper* wrapper = FindImageWrapper(image->Picture);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Picture->Params().Name, u"photo.jpg");

    // Changing the processing keeps the old picture until the new one is in.
    TImage* before = image->Picture;
    ASSERT_TRUE(f.show.Load("[Slide1]\r\nobject P: image\r\n  ImageName=photo.jpg\r\n  Processing=Grayscale\r\nend\r\n"));
    // Loading the new text does not touch the existing image; ReadParams brings the change in. The
    // picture moves to OldPicture and Picture stays null until the next layout.
    image->ReadParams(f.show.Description->FindSection(u"Slide1")->FirstObject(), true);
    EXPECT_EQ(image->OldPicture, before);
    EXPECT_EQ(image->Picture, nullptr);
    TRecordingDrawer drawer;
    f.slide->SetTimeAndUpdate(true, 1001);
    drawer.DrawItem(f.slide.get());
    // After a layout and a draw with the new picture, the old one has been let go.
    EXPECT_EQ(image->OldPicture, nullptr);
    // The first 30 characters hold the operation and the picture's name. The key says Grayscale,
    // but the name prefix is "Gray: ".
    EXPECT_EQ(drawer.Texts("DrawImage").at(0).substr(0, 30), "DrawImage pic=Gray: photo.jpg ");
}

TEST(PictureLoading, PreloadAndReleaseHandThePictureToAReadyDrawerOnly)
{
    TImageFixture f("object P: image\r\n  ImageName=photo.jpg\r\nend\r\n"
                    "object M: image\r\n  ImageName=missing.jpg\r\nend\r\n");
    TRecordingDrawer drawer;
    // Before Init the drawer is not ready, so nothing is handed over.
    f.slide->PreloadImages(&drawer);
    EXPECT_TRUE(drawer.CallsOf("PreloadImage").empty());
    drawer.Init(nullptr, {0, 0, 800, 600}, false);
    f.slide->PreloadImages(&drawer);
    // The missing file yields no call and does not disturb the preloading of its neighbour.
    EXPECT_EQ(drawer.Texts("PreloadImage"),
              (std::vector<std::string>{"PreloadImage pic=photo.jpg opacity=100 mip=0 aa"}));
    EXPECT_TRUE(drawer.CallsOf("PreloadImage").at(0).Image.MipMapped);
    f.slide->ReleaseImages(&drawer);
    EXPECT_TRUE(drawer.Preloaded.empty());
}

TEST(PictureLoading, TheMipLevelFollowsTheNeededSizeOnScreen)
{
    TImageFixture f("object P: image\r\n  ImageName=photo.jpg\r\n  FitMode=None\r\n"
                    "  object k: keypoint\r\n    ScaleX=25\r\n    ScaleY=25\r\n  end\r\nend\r\n");
    // Replaces the fixture's 200 x 100 picture; this works because loading waits for the layout on
    // the next step.
    f.show.Pictures[u"photo.jpg"] = {800, 400};
    f.slide->SetTimeAndUpdate(true, 1000);
    // 200 x 100 on screen, 1.3333 times that wanted: level 1 (400 x 200).
    EXPECT_EQ(f.Image()->MipLevel, 1);
}

TEST(PictureBorder, ABorderedStillLoadsTheFramedPictureAndAStripKeepsItsPlainName)
{
    TImageFixture f("object P: image\r\n  ImageName=photo.jpg\r\n  EnableBorder=1\r\n  BorderWidth=10\r\n"
                    "  BorderColor=255,0,0,255\r\n  CropRect=10,0,20,0\r\nend\r\n" +
                    Strip("  EnableBorder=1\r\n"));
    f.slide->SetTimeAndUpdate(true, 1000);
    TYalImage* still = f.Image(0);
    ASSERT_NE(still->Picture, nullptr);
    EXPECT_TRUE(still->HasBorder());
    // The text gives red first, the structure holds blue first.
    EXPECT_EQ(still->Border.BorderColor, (TFColorA{0, 0, 255, 255}));
    EXPECT_EQ((TPoint{still->SourceWidth, still->SourceHeight}), (TPoint{200, 100})) << "the file's size";
    // The side margins were given as shares of the height.
    EXPECT_FLOAT_EQ(still->Border.CropLeftW, 5);
    EXPECT_FLOAT_EQ(still->Border.CropRightW, 10);
    // Searching backwards from position 0 is a test for a leading prefix.
    EXPECT_EQ(still->Picture->Params().Name.rfind(BorderNamePrefix, 0), 0u);
    // EnableBorder is set on the strip as well, but an animated picture is loaded without a frame.
    EXPECT_EQ(f.Image(1)->Picture->Params().Name, u"strip.bmp");

    // New settings retire the picture; the next layout loads the new frame.
    TBorderParams wider = still->Border;
    wider.BorderWidth = 20;
    still->SetBorderParams(wider);
    EXPECT_EQ(still->Picture, nullptr);
    // Loads directly, without a layout in between. The framed picture is taller than the file's
    // 100 pixels because the border is added around it.
    still->LoadImage();
    ASSERT_NE(still->Picture, nullptr);
    EXPECT_GT(still->Picture->Height(), 100);
}

TEST(PictureMarks, AMainPictureClearsThePreviousMarkAndIsFoundInTheTree)
{
    TImageFixture f("object A: box\r\n  object Pic1: image\r\n    ImageName=a.jpg\r\n  end\r\nend\r\n"
                    "object B: box\r\n  object X: image\r\n  end\r\n  object Y: image\r\n  end\r\n"
                    "  object Main: mainimage\r\n    ImageName=photo.jpg\r\n  end\r\nend\r\n");
    TYalObject* main = f.slide->GetChild(1)->GetChild(2);
    std::u16string name;
    // A size that cannot occur: it is still there after the first search, since the picture is not
    // loaded and has no size to report, while the name is known already.
    TPoint size{-1, -1};
    EXPECT_EQ(FindMainObject(f.slide.get(), name, size), main);
    EXPECT_EQ(name, u"photo.jpg");
    EXPECT_EQ(size, (TPoint{-1, -1}));
    f.slide->SetTimeAndUpdate(true, 1000);
    EXPECT_EQ(FindMainObject(f.slide.get(), name, size), main);
    EXPECT_EQ(size, (TPoint{200, 100}));

    auto* first = static_cast<TYalImage*>(f.slide->GetChild(0)->GetChild(0));
    // The mark is unique in the slide: setting it here clears the one in the other box's branch.
    first->SetMainImage(true);
    EXPECT_FALSE(static_cast<TYalImage*>(main)->IsMainImage);
    EXPECT_EQ(FindMainObject(f.slide.get(), name, size), first);
    ClearMainObjectMarks(f.slide.get());
    EXPECT_EQ(FindMainObject(f.slide.get(), name, size), nullptr);
}

TEST(PictureDrawing, ATinyMainPictureIsThePlaceholderOfAnEmptyOneAndIsNotDrawn)
{
    TImageFixture f("object M: mainimage\r\n  ImageName=dot.bmp\r\nend\r\n"
                    "object P: image\r\n  ImageName=dot.bmp\r\nend\r\n");
    f.slide->SetTimeAndUpdate(true, 1000);
    TRecordingDrawer drawer;
    drawer.DrawItem(f.slide.get());
    EXPECT_EQ(drawer.CallsOf("DrawImage").size(), 1u);
    // The single draw stands at the second child's origin, so it was the plain image that was
    // drawn, although both use the same 2 x 2 file.
    EXPECT_EQ(drawer.CallsOf("DrawImage").at(0).Position, f.slide->GetChild(1)->ObjectFrame.Origin);
}

TEST(SlideHostPictures, GreyCopiesKeepTheirSourceAndUnknownNamesAreLeftToTheFiles)
{
    TTestShow show;
    show.Pictures[u"p.bmp"] = {4, 2, 0xFF102030u};
    // The caller owns what ProduceImage returns.
    TOwned<TImage> grey(show.Host->ProduceImage(u"Gray: p.bmp"));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->Size(), (TPoint{4, 2}));
    ASSERT_NE(FindImageWrapper(grey.get()), nullptr);
    // Prefixes match exactly, including case and the blank after the colon: "gray: " and "Sepia:"
    // without a blank are no generator names. Null leaves the name to be looked up as a file.
    for (const char16_t* name : {u"Text:p.bmp", u"gray: p.bmp", u"p.bmp", u"Sepia:p.bmp"})
        EXPECT_EQ(show.Host->ProduceImage(name), nullptr) << WideToUtf8(name);
    EXPECT_EQ(show.Host->ProduceImage(u"Gray: none.bmp"), nullptr);
    // Asking for a copy without a tone is an assertion, while an unknown tone number just gives
    // null.
    EXPECT_THROW(MakeToneCopy(grey.get(), tkNone, u"x"), EAbort);
    EXPECT_EQ(MakeToneCopy(grey.get(), 7, u"x"), nullptr);
}

TEST(SlideHostPictures, EveryGeneratorNameIsAnsweredAndAMissingSourceOrThemeGivesNil)
{
    TTestShow show;
    show.Pictures[u"p.bmp"] = {40, 20, 0xFF102030u};
    TBorderParams border;
    border.EnableBorder = true;
    border.BorderWidth = 10;
    border.ImageName = u"p.bmp";
    TOwned<TImage> bordered(show.Host->ProduceImage(MakeBorderImageName(border)));
    ASSERT_NE(bordered, nullptr);
    // Two pixels more on each side, which is a tenth of the 20 pixel height for a BorderWidth of
    // 10.
    EXPECT_EQ(bordered->Size(), (TPoint{44, 24}));
    ASSERT_NE(FindImageWrapper(bordered.get()), nullptr);
    // With its source gone a valid border name gives null, not an exception.
    border.ImageName = u"none.bmp";
    EXPECT_EQ(show.Host->ProduceImage(MakeBorderImageName(border)), nullptr);

    // A mask needs no source picture: its size and shape come from the name alone.
    TPresetMaskParams mask;
    mask.Width = 16;
    mask.Height = 8;
    mask.Kind = mkEllipse;
    TOwned<TImage> preset(show.Host->ProduceImage(MakeMaskName(mask)));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->Size(), (TPoint{16, 8}));

    TShadowParams shadow;
    shadow.ImageName = u"p.bmp";
    shadow.Width = 40;
    shadow.Height = 20;
    shadow.Size = 4;
    shadow.Opacity = 1;
    shadow.AlphaStart = 255;
    TOwned<TImage> shade(show.Host->ProduceImage(MakeShadowName(shadow)));
    EXPECT_NE(shade, nullptr);

    // A theme the show has no template of.
    EXPECT_EQ(show.Host->ProduceImage(MakeButtonImageName(u"Glass", 0, 100, 0, 0, 0)), nullptr);
}

}  // namespace

namespace {

TEST(SlideHostPictures, ATextNameRendersItsLinesAndCarriesTheirBoxes)
{
    // Has to be in place before the host renders the text, and lasts to the end of the test.
    boxglyphs::TBoxVectorizerScope vectorizer;
    TTestShow show;
    auto lines = MakeOwned<TStringList>();
    lines->Add(u"Hi");
    lines->Add(u"there");
    TTextParams params = DefaultTextParams;
    params.Color = 0xFFFF0000u;
    // The host receives nothing but this name, so it has to carry both the lines and the
    // parameters.
    const std::u16string name = MakeTextImageName(lines.get(), params);
    TOwned<TImage> text(show.Host->ProduceImage(name));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Params().Name, name);
    EXPECT_GT(text->Width(), 0);
    TRectListWrapper* boxes = nullptr;
    TList* attachments = text->GetAttachments();
    // The picture may carry attachments of other types, so the box list is picked out by its type.
    for (int32_t i = 0; i < attachments->Count(); ++i)
        if (auto* found = dynamic_cast<TRectListWrapper*>(attachments->Get(i)))
            boxes = found;
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(boxes->List.Count, 2) << "one box per line";
}

TEST(SlideHostAccessor, GeneratedNamesGoThroughTheSharedCacheWhileTheHostIsOnTheSource)
{
    TTestFolder folder;
    const std::u16string photo = folder / u"p.bmp";
    WriteWholeFile(photo, bmptest::Bmp24(40, 20, [](int32_t, int32_t) { return 0x336699u; }));
    TOwned<TFileAccessor> accessor(CreateDefaultFileAccessor());
    // Answers for the GUID stream alone: a character count, then the characters. Rewinding
    // matters, since a reader would otherwise start at the end. The returned stream is no longer
    // held here.
    accessor->SetFallback([](const std::u16string& name) -> TStream* {
        if (name != ExeGuidStreamName)
            return nullptr;
        TMemoryStream* stream = New<TMemoryStream>();
        stream->WriteInteger(2);
        stream->WriteWideString(u"G7");
        stream->SetPosition(0);
        return stream;
    });
    // The font cache is global, so its GUID is saved here and put back at the end for the tests
    // that follow.
    const std::u16string previousGuid = FontCache->ExeGUID;
    TYalSlideHost* host = New<TYalSlideHost>(
        nullptr, [](const std::u16string&) -> TIniObject* { return nullptr; }, [](TFloatVector3&) {},
        [](int32_t&, int32_t&) {}, u"");
    // Attaching reads the GUID from the source at once and sets it on the font cache.
    host->AttachAccessor(accessor.get());
    EXPECT_EQ(FontCache->ExeGUID, u"G7");

    // The counter is shared by the whole process, so only its growth is compared.
    const int64_t provided = PictureCacheCounts().Provided;
    {
        TOwned<TImage> grey(host->LoadImage(u"Gray: " + photo));
        ASSERT_NE(grey, nullptr);
        EXPECT_EQ(grey->Size(), (TPoint{40, 20}));
        // The first holder is still alive here, so this request finds the picture in the cache and
        // the host makes nothing new.
        TOwned<TImage> again(accessor->LoadImage(u"Gray: " + photo));
        EXPECT_EQ(PictureCacheCounts().Provided, provided + 1) << "one making, shared by both holders";
    }
    const size_t caches = FontCache->Caches.size();
    EXPECT_EQ(host->EnsureGlyphCache(u"NoSuchFont"), nullptr);
    EXPECT_EQ(FontCache->Caches.size(), caches) << "a font the show has no glyph stream of";
    // Takes the host off the source while the accessor still exists; from here on generated names
    // are no longer answered.
    Free(host);

    // Off the source, a generated name is a missing file.
    TOwned<TImage> sepia(accessor->LoadImage(u"Sepia: " + photo));
    EXPECT_EQ(PictureCacheCounts().Provided, provided + 1);
    FontCache->SetExeGUID(previousGuid);
}

TEST(SlideHostExeGuid, TheCountIsBoundedByTheStream)
{
    // A count beyond the stored characters is cut to what is there, and a smaller one stops early.
    // A negative count fails and leaves an empty text.
    struct TCase {
        int32_t Count;
        std::u16string Stored;
        bool Read;
        std::u16string Text;
    } cases[] = {
        {4, u"ABCD", true, u"ABCD"},
        {2, u"ABCD", true, u"AB"},
        {0x7FFFFFFF, u"AB", true, u"AB"},
        {-1, u"AB", false, u""},
    };
    for (const TCase& c : cases) {
        TOwned<TMemoryStream> stream(New<TMemoryStream>());
        stream->WriteInteger(c.Count);
        stream->WriteWideString(c.Stored);
        stream->SetPosition(0);
        // Filled beforehand to show that a failed read empties the text instead of leaving the old
        // value.
        std::u16string text = u"old";
        EXPECT_EQ(ReadExeGuidText(*stream, text), c.Read) << c.Count;
        EXPECT_EQ(text, c.Text) << c.Count;
    }
    TOwned<TMemoryStream> empty(New<TMemoryStream>());
    std::u16string text;
    EXPECT_FALSE(ReadExeGuidText(*empty, text));
}

}  // namespace
