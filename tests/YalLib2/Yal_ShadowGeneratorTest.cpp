/*
 * Runs the shadow generator on small pictures made in memory and checks sizes, single pixels and
 * the fields it returns. TPictures stands behind the loader callback and records each name asked
 * for, so a test can tell whether a picture was fetched at all. Rectangular gives a set of
 * parameters that needs no picture, and the tests change single fields from there. Pixels flattens
 * a result so that whole pictures can be compared. The last two tests go on to TShadow, which
 * keeps parameters and a picture and turns them into a place and a draw call.
 */
#include "YalLib2/Yal_ShadowGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"
#include "KivLib/Graphics/SysImage.h"
#include "YalLib2/DrawController/RecordingDrawer.h"

using namespace bitmaptest;

namespace {

// Pictures by name, made on each load, and the names asked for.
struct TPictures {
    std::map<std::u16string, std::pair<TPoint, TCommonPixelFormat*>> Known;
    std::vector<std::u16string> Asked;

    // The data pointer must be the TPictures that Loader() put there. The name is recorded before
    // the lookup, so a failed request shows up in Asked too, and an unknown name gives nullptr.
    static TImage* Load(void* data, const std::u16string& name)
    {
        auto* self = static_cast<TPictures*>(data);
        self->Asked.push_back(name);
        auto it = self->Known.find(name);
        if (it == self->Known.end())
            return nullptr;
        TSysBitmap* b = CreateSysBitmap(it->second.first.X, it->second.first.Y, it->second.second);
        // An opaque disc on transparent ground.
        const double cx = b->Width() / 2.0, cy = b->Height() / 2.0, r = std::min(cx, cy) * 0.8;
        // For 20 x 20 the centre is (10, 10) and the radius 8, so the corner pixel at a distance
        // of about 14.1 stays clear.
        Paint(b, [&](int32_t x, int32_t y) { return std::hypot(x - cx, y - cy) < r ? 0xFF102030u : 0u; });
        return WrapBitmapAsImage(b, true, name);
    }
    // The loader holds a plain pointer to this object, which must therefore outlive every call
    // that uses it.
    TPictureLoader Loader() { return {&TPictures::Load, this}; }
};

// Start and end alpha are both 255, so the shape is solid before the blur. With NoShadowImage as
// its name, GenerateImage draws the shape without asking the loader.
TShadowParams Rectangular(int32_t w, int32_t h, float radius)
{
    TShadowParams p;
    p.ImageName = NoShadowImage;
    p.Width = w;
    p.Height = h;
    p.Size = radius;
    p.Opacity = 59;
    p.AlphaStart = 255;
    p.AlphaEnd = 255;
    p.GradientKind = ShadowUniformAlpha;
    return p;
}

// Rows follow one another without padding, so the pixel (x, y) is at index y * width + x.
std::vector<uint32_t> Pixels(TImage* picture)
{
    const TBitmap* b = picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, nullptr);
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x)
            all.push_back(ReadColor(b, x, y));
    return all;
}

}  // namespace

TEST(ShadowGenerator, ALargePictureIsHalvedBeforeItIsBlurred)
{
    TPictures pictures;
    pictures.Known[u"photo"] = {{4000, 3000}, PixelFormatA8R8G8B8};
    auto gen = MakeOwned<TShadowGenerator>();
    TShadowParams p = Rectangular(4000, 3000, 16);
    p.ImageName = u"photo";
    TOwned<TImage> shadow(gen->GenerateImage(p, pictures.Loader()));
    ASSERT_TRUE(shadow);
    // 500 x 375 and the margin of the radius 16 / 8 + 1 = 3: Ceil (7.5) = 8.
    EXPECT_EQ(shadow->Size(), (TPoint{516, 391}));
    EXPECT_EQ(pictures.Asked, std::vector<std::u16string>{u"photo"});
    // The disc's middle is dark at the opacity, the corners clear.
    const std::vector<uint32_t> px = Pixels(shadow.get());
    // The index is the pixel (258, 195), the middle of 516 x 391. Integer division makes the
    // expected alpha 15045 / 100 = 150.
    EXPECT_EQ(px[size_t(195 * 516 + 258)] >> 24, uint32_t(59 * 255 / 100));
    EXPECT_EQ(px[0] >> 24, 0u);
}

TEST(ShadowGenerator, ABoxShadowHasItsNormalSizeAndBoxRadius)
{
    // 1000 x 10 has 10 000 pixels; doubling both sides brings it to the 40 000 that box shadows
    // are normalised to. The radius is then worked out from the new size, not from the one passed
    // in.
    TShadowParams box = Rectangular(1000, 10, 16);
    const TShadowParams named = TShadowGenerator::BoxShadowNameParams(box);
    EXPECT_EQ(named.Width, 2000);
    EXPECT_EQ(named.Height, 20);
    EXPECT_EQ(named.ImageName, NoShadowImage);
    EXPECT_FLOAT_EQ(named.Size, float(BoxShadowRadius(2000, 20, 16)));

    auto gen = MakeOwned<TShadowGenerator>();
    TPictures none;
    // 400 x 100 already has 40 000 pixels, so the size stays and only the radius changes, to 200 *
    // 16 / 400 * 1.1 = 8.8.
    TOwned<TImage> shadow(gen->GenerateImage(TShadowGenerator::BoxShadowNameParams(Rectangular(400, 100, 16)),
                                             none.Loader()));
    ASSERT_TRUE(shadow);
    EXPECT_TRUE(none.Asked.empty());
    // 400 x 100 with the radius 8.8 + 1 = 9.8: a margin of Ceil (24.5) = 25.
    EXPECT_EQ(shadow->Size(), (TPoint{450, 150}));
    EXPECT_EQ(Pixels(shadow.get())[size_t(75 * 450 + 225)], 0x96000000u);  // Trunc (59 x 255 / 100) = 150

    // A shadow of opacity 0 is clear everywhere.
    TShadowParams clear = Rectangular(40, 40, 2);
    clear.Opacity = 0;
    TOwned<TImage> none0(gen->GenerateImage(clear, none.Loader()));
    for (uint32_t c : Pixels(none0.get()))
        ASSERT_EQ(c >> 24, 0u);
}

TEST(ShadowGenerator, OnlyNamedAlphaPicturesCastTheirShape)
{
    TPictures pictures;
    pictures.Known[u"alpha"] = {{20, 20}, PixelFormatA8R8G8B8};
    pictures.Known[u"rgb"] = {{20, 20}, PixelFormatR8G8B8};
    TShadowParams p = Rectangular(20, 20, 4);
    TOwned<TImage> alpha(TPictures::Load(&pictures, u"alpha"));
    TOwned<TImage> rgb(TPictures::Load(&pictures, u"rgb"));
    EXPECT_EQ(TShadowGenerator::ImageShadowNameParams(p, alpha.get(), 0.5).ImageName, u"alpha");
    EXPECT_EQ(TShadowGenerator::ImageShadowNameParams(p, alpha.get(), 0.5).Size, 2.0f);
    EXPECT_EQ(TShadowGenerator::ImageShadowNameParams(p, rgb.get(), 1).ImageName, NoShadowImage);
    p.Animated = true;
    EXPECT_EQ(TShadowGenerator::ImageShadowNameParams(p, alpha.get(), 1).ImageName, NoShadowImage);
}

// A side of zero or less, a mip level of -1 or 31, a radius that is not a number and a name the
// loader does not know each give nullptr. Level 30 is still accepted further down, which fixes the
// upper limit.
TEST(ShadowGenerator, ParametersOutOfBoundsMakeNoPicture)
{
    auto gen = MakeOwned<TShadowGenerator>();
    TPictures pictures;
    pictures.Known[u"small"] = {{8, 8}, PixelFormatA8R8G8B8};
    struct TCase {
        int32_t W, H, Mip;
        float Size;
        std::u16string_view Name;
    } cases[] = {{0, 10, 0, 4, NoShadowImage},  {10, -1, 0, 4, NoShadowImage}, {10, 10, -1, 4, u"small"},
                 {10, 10, 31, 4, u"small"},      {10, 10, 0, NAN, NoShadowImage}, {10, 10, 0, 4, u"missing"}};
    for (const TCase& c : cases) {
        TShadowParams p = Rectangular(c.W, c.H, c.Size);
        p.MipLevel = c.Mip;
        p.ImageName = std::u16string(c.Name);
        EXPECT_EQ(gen->GenerateImage(p, pictures.Loader()), nullptr) << c.W << "x" << c.H << " mip " << c.Mip;
    }
    // Extremes that are still pictures: a deep mip level, an opacity and a
    // spread index out of range, a huge or negative radius, a huge size.
    TShadowParams deep = Rectangular(8, 8, 1e30f);
    deep.ImageName = u"small";
    deep.MipLevel = 30;
    deep.Opacity = 1e9f;
    deep.SpreadIndex = -3;
    TOwned<TImage> a(gen->GenerateImage(deep, pictures.Loader()));
    ASSERT_TRUE(a);
    TOwned<TImage> b(gen->GenerateImage(Rectangular(INT32_MAX, INT32_MAX, -5), pictures.Loader()));
    ASSERT_TRUE(b);
    // The product is taken in 64 bits because two int32_t sides could overflow it.
    EXPECT_LE(int64_t(b->Width()) * b->Height(), 2 * ShadowMaxPixels);
}

// One generator makes three pictures in a row that differ only in SpreadIndex. Each must equal the
// picture of a new generator, so a curve left over from the call before would show.
TEST(ShadowGenerator, APictureDependsOnItsParametersAloneWhateverCameBefore)
{
    // The alpha has to rise from 0 to 255 here, across the width for kind 6, so that the spread
    // curve has a slope to bend.
    TShadowParams cone = Rectangular(30, 20, 3);
    cone.AlphaStart = 0;
    cone.GradientKind = 6;
    cone.SpreadIndex = 1;
    TShadowParams plain = cone;
    plain.SpreadIndex = 0;
    TShadowParams outside = cone;
    outside.SpreadIndex = 42;
    TPictures none;

    // A new generator for each call means there is no earlier state that could leak in.
    auto fresh = [&](const TShadowParams& p) {
        auto gen = MakeOwned<TShadowGenerator>();
        TOwned<TImage> picture(gen->GenerateImage(p, none.Loader()));
        return Pixels(picture.get());
    };
    auto gen = MakeOwned<TShadowGenerator>();
    TOwned<TImage> first(gen->GenerateImage(cone, none.Loader()));
    TOwned<TImage> second(gen->GenerateImage(plain, none.Loader()));
    TOwned<TImage> third(gen->GenerateImage(outside, none.Loader()));
    EXPECT_EQ(Pixels(first.get()), fresh(cone));
    EXPECT_EQ(Pixels(second.get()), fresh(plain));
    // Without this difference the equalities would also hold if SpreadIndex were ignored.
    EXPECT_NE(Pixels(first.get()), Pixels(second.get()));
    // A spread index outside the presets is the linear curve, not the last one.
    EXPECT_EQ(Pixels(third.get()), fresh(plain));

    // Threads sharing one generator get what each would get alone.
    std::vector<std::vector<uint32_t>> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            TShadowParams p = cone;
            p.SpreadIndex = int32_t(i);
            // All threads share the one TPictures. That works because NoShadowImage keeps
            // GenerateImage from calling the loader; a real name would have them all append to
            // Asked without a lock.
            TOwned<TImage> picture(gen->GenerateImage(p, none.Loader()));
            results[i] = Pixels(picture.get());
        });
    for (std::thread& t : threads)
        t.join();
    // The results are read only after all threads are joined. Indices 0 to 7 are each compared
    // with a generator used once.
    for (size_t i = 0; i < results.size(); ++i) {
        TShadowParams p = cone;
        p.SpreadIndex = int32_t(i);
        EXPECT_EQ(results[i], fresh(p)) << i;
    }
}

// A box is compared after normalising: 400 x 100 and 800 x 200 both become 400 x 100 with the
// radius 8.8, so they count as the same. Params() still returns the size that was passed in.
TEST(ShadowGenerator, AShadowKeepsItsFieldsAndComparesBoxesNormalised)
{
    auto gen = MakeOwned<TShadowGenerator>();
    TPictures pictures;
    TShadowParams box = Rectangular(400, 100, 16);
    TOwned<TShadow> shadow(gen->CreateBoxShadow(box, pictures.Loader()));
    EXPECT_TRUE(shadow->IsBox);
    EXPECT_EQ(shadow->Params().Width, 400);
    ASSERT_EQ(pictures.Asked.size(), 1u);
    EXPECT_EQ(shadow->Image, nullptr);  // the loader had none
    EXPECT_TRUE(shadow->SameParams(box));
    TShadowParams bigger = Rectangular(800, 200, 16);  // the same proportions
    EXPECT_TRUE(shadow->SameParams(bigger));
    bigger.Opacity = 60;
    EXPECT_FALSE(shadow->SameParams(bigger));
    // The opacity is 1 here, so it is the missing picture that prevents a placement.
    EXPECT_FALSE(shadow->Placement({}, {}, {1, 0, 0}, {0, 1, 0}, 10, 45, 1));

    TShadowParams image = Rectangular(20, 20, 4);
    // A shadow that is not a box is compared by its size as it stands, so 21 against 20 differs,
    // while another ImageName makes no difference.
    TOwned<TShadow> s(gen->CreateImageShadow(image, nullptr, pictures.Loader(), 1));
    EXPECT_FALSE(s->IsBox);
    image.ImageName = u"other";
    EXPECT_TRUE(s->SameParams(image));
    image.Width = 21;
    EXPECT_FALSE(s->SameParams(image));
    EXPECT_TRUE(Contains(AbortText([] { New<TShadow>(nullptr); }), "Assertion failure"));
}

TEST(ShadowGenerator, APlacedShadowNeedsOpacityAndAPicture)
{
    auto gen = MakeOwned<TShadowGenerator>();
    TShadow* shadow = New<TShadow>(gen.get());
    TOwned<TShadow> owned(shadow);
    shadow->SetParams(Rectangular(80, 60, 4));
    shadow->SizeMeasure = 200;
    TSysBitmap* b = CreateSysBitmap(100, 70, PixelFormatA8R8G8B8);
    shadow->Image = WrapBitmapAsImage(b, true, u"shadow");
    EXPECT_FALSE(shadow->Placement({}, {}, {1, 0, 0}, {0, 1, 0}, 10, 90, 0));
    // The picture is 100 x 70 for a shape of 80 x 60, a margin of 10 and 5 on each side. The shift
    // is 10 % of 200 = 20 downwards at 90 degrees, which gives X = 100 - 10 and Y = 50 + 20 - 5.
    auto placed = shadow->Placement({100, 50, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 90, 0.5f);
    ASSERT_TRUE(placed);
    EXPECT_NEAR(placed->Origin.X, 90, 1e-4);
    EXPECT_NEAR(placed->Origin.Y, 65, 1e-4);

    // Drawn at that place with the default parameters at the opacity.
    auto drawer = MakeOwned<TRecordingDrawer>();
    shadow->PrepareTextures(drawer.get());
    EXPECT_EQ(drawer->Preloaded, std::vector<TImage*>{shadow->Image});
    // The last argument is the opacity; at 0 no call may reach the drawer, so the count of one
    // below belongs to the second Draw.
    shadow->Draw(drawer.get(), {100, 50, 0}, {-4, -2}, {1, 0, 0}, {0, 1, 0}, 10, 90, 0);
    EXPECT_TRUE(drawer->CallsOf("DrawImage").empty());
    shadow->Draw(drawer.get(), {100, 50, 0}, {-4, -2}, {1, 0, 0}, {0, 1, 0}, 10, 90, 40);
    const std::vector<TDrawCall> calls = drawer->CallsOf("DrawImage");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Picture, shadow->Image);
    EXPECT_NEAR(calls[0].Position.Y, 65, 1e-4);
    // 80 x 60 is too small to be halved, so the offset and the axes arrive unscaled.
    EXPECT_EQ(calls[0].Anchor.X, -4);
    EXPECT_EQ(calls[0].AxisX.X, 1);
    EXPECT_EQ(calls[0].AxisY.Y, 1);
    EXPECT_EQ(calls[0].Image.Opacity, 40);
    shadow->ReleaseTextures(drawer.get());
    EXPECT_TRUE(drawer->Preloaded.empty());
}
