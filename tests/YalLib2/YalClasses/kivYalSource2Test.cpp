/*
 * Checks how a show description, given as ini lines, turns into a playable source: its timeline,
 * transitions, options, end actions and slide order. Most tests build the lines, open them through
 * one helper that yields a source with its file accessor, and query that source; the refusal tests
 * instead compare the text of the exception raised while opening. The slide order tests work on
 * bare descriptions and shuffle functions. Random draws come from a generator outside the source,
 * so tests seed it before opening where the draws matter, because construction already draws.
 */
#include "YalLib2/YalClasses/kivYalSource2.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "KivLib/kivIniFile.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"
#include "support/ShowSourceTestSupport.h"
#include "support/StreamTestSupport.h"

namespace {

// A source over the lines (owning the description) and its own accessor.
struct TShow {
    // Must stay declared before Source: members are destroyed in reverse order, so the source,
    // which was built on this raw pointer, goes first and the accessor outlives it.
    TOwned<TFileAccessor> Accessor;
    TOwned<TYalSource> Source;
};

// Throws whatever the source's constructor throws, which is what the refusal tests rely on.
TShow Open(const std::vector<std::string>& lines)
{
    TShow show{TOwned<TFileAccessor>(CreateDefaultFileAccessor()), {}};
    auto ini = IniFromLines(lines);
    // The true flag hands the description over to the source, so the local pointer gives it up
    // right afterwards. The release comes only once construction has succeeded; after a throw the
    // local still holds the description.
    show.Source.reset(New<TYalSource>(show.Accessor.get(), true, ini.get()));
    ini.release();
    return show;
}

// Returns the refusal's message, or a marker text when the description opens, so that an
// unexpected success fails the comparison and shows up in its output. Exceptions of other types
// pass through and fail the test.
std::string OpenError(const std::vector<std::string>& lines)
{
    try {
        Open(lines);
        return "(opened)";
    } catch (const EShowDescriptionError& e) {
        return e.Message();
    }
}

}  // namespace

TEST(ShowTimeline, SynchronisationPointsMakeSlidesWithTheirTransitions)
{
    SeedShowRandom(1);
    // Each synchronisation point is the end of its slide, and a slide starts where the one before
    // it ended: 0 to 5000, then 5000 to 9000. The last point is therefore also the length of the
    // show.
    const TShow show = Open({"[Main]", "opt_slidescount=2", "opt_synchpos1=5000", "opt_synchpos2=9000",
                             "opt_fx_enable=1", "opt_fx_time=2000", "opt_fx_eff3=12", "[Slide1]",
                             "picture=C:\\pics\\sunset.jpg", "[Slide2]", "slideid=second"});
    TYalSource& s = *show.Source;
    ASSERT_EQ(s.SlideCount(), 2);
    EXPECT_EQ(s.ShowLength(), 9000);
    TSlideTiming t;
    // The return value is the round the slide number falls in: 0 for slides 0 and 1, 1 for slide
    // 2, and -1 for numbers before the show.
    EXPECT_EQ(s.GetSlideTiming(0, t), 0);
    EXPECT_EQ(t.Start, 0);
    EXPECT_EQ(t.End, 5000);
    EXPECT_EQ(t.EffectTime, 2000);
    EXPECT_EQ(t.NextEffectTime, 2000);
    // The end plus the following slide's transition: 5000 + 2000, the time until which this slide
    // is still needed on screen.
    EXPECT_EQ(t.EndPlusNextEffect, 7000);
    EXPECT_EQ(s.GetSlideTiming(1, t), 0);
    EXPECT_EQ(t.Start, 5000);
    EXPECT_EQ(t.End, 9000);
    // Slide 2 is slide 0 of the second round.
    EXPECT_EQ(s.GetSlideTiming(2, t), 1);
    // Second-round times are the first-round ones shifted by the show length: 0 + 9000 and 5000 +
    // 9000, and with the next transition 14000 + 2000.
    EXPECT_EQ(t.Start, 9000);
    EXPECT_EQ(t.End, 14000);
    EXPECT_EQ(t.EndPlusNextEffect, 16000);
    EXPECT_EQ(t.EffectTime, 2000);
    // Ids: the slide's own, else its picture's name without extension.
    EXPECT_EQ(s.Timeline()[0].SlideId, u"sunset");
    EXPECT_EQ(s.Timeline()[1].SlideId, u"second");
    // The lead-in.
    EXPECT_EQ(s.GetSlideTiming(-1, t), -1);
    EXPECT_EQ(t.Start, LeadInStart);
    EXPECT_EQ(t.End, 0);
    // The lead-in, slide -1, ends at 0 and is followed by slide 0, so it reports that slide's
    // transition time.
    EXPECT_EQ(t.NextEffectTime, 2000);
    // A number below the lead-in gives the stretch before it, which ends exactly where the lead-in
    // starts, leaving no gap.
    EXPECT_EQ(s.GetSlideTiming(-7, t), -1);
    EXPECT_EQ(t.Start, BeforeLeadInStart);
    EXPECT_EQ(t.End, LeadInStart);
}

// Both ends of a slide count as inside it, so a time on a boundary belongs to the earlier slide.
// Slide 1 runs from 5000 to 5000 and is never the answer, because slide 0 already holds that
// instant.
TEST(ShowTimeline, SlideAtTimeFindsTheFirstSlideHoldingTheTime)
{
    const TShow show = Open({"[Main]", "opt_slidescount=3", "opt_synchpos1=5000", "opt_synchpos2=5000",
                             "opt_synchpos3=9000"});
    const TYalSource& s = *show.Source;
    // Time 0 is still the lead-in's end, hence -1. Later rounds add 3 slides per 9000 ms: 14000 is
    // the end of slide 3, 14000.5 skips the empty slide 4 and gives 5, and 1000 rounds plus 1 ms
    // gives slide 3000.
    const std::vector<std::pair<double, int32_t>> cases = {
        {-5, -1},     {0, -1},      {0.5, 0},       {4999.5, 0},    {5000, 0},      {5000.5, 2},
        {9000, 2},    {9000.5, 3},  {14000, 3},     {14000.5, 5},   {18000, 5},     {18000.25, 6},
        {9000.0 * 1000 + 1, 3000}, {-1e12, -1},
    };
    for (const auto& [time, slide] : cases) {
        EXPECT_EQ(s.SlideAtTime(time), slide) << time;
        // The answer stays at -1 however early the time is, as with -1e12, so only real slides are
        // checked against their bounds.
        if (slide >= 0) {
            TSlideTiming t;
            s.GetSlideTiming(slide, t);
            EXPECT_LE(t.Start, time);
            EXPECT_GE(t.End, time);
        }
    }
}

TEST(ShowTimeline, AShortSlideCutsItsTransition)
{
    // Slide 0 lasts 1000 ms, less than the 2000 ms transition, which is cut to the slide's length.
    // Slide 1 lasts 4000 ms and keeps the full time.
    const TShow show = Open({"[Main]", "opt_slidescount=2", "opt_synchpos1=1000", "opt_synchpos2=5000",
                             "opt_fx_enable=1", "opt_fx_time=2000", "opt_fx_eff2=1"});
    EXPECT_EQ(show.Source->Timeline()[0].EffectTime, 1000);
    EXPECT_EQ(show.Source->Timeline()[1].EffectTime, 2000);
}

TEST(ShowTimeline, ShowsThatCannotPlaySayWhy)
{
    // Decreasing points, a show without length, no [Main], too many slides.
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=3", "opt_synchpos1=5000", "opt_synchpos2=4000",
                         "opt_synchpos3=9000"}),
              "Incorrect time: slide 2 ends at 4000 ms, before slide 1 ends at 5000 ms");
    // A missing point reads as 0, so it counts as a decrease after 5000. Messages number the
    // slides from 1, as the description's keys do.
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=2", "opt_synchpos1=5000"}),
              "Incorrect time: slide 2 ends at 0 ms, before slide 1 ends at 5000 ms");
    // With every point missing nothing decreases, since all ends are 0; the show is refused for
    // its zero length instead.
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=4"}), NoShowLengthText);
    // A million slides whose points stop early are refused at once.
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=1000000"}), NoShowLengthText);
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=1000000", "opt_synchpos1=5", "opt_synchpos2=9"}),
              "Incorrect time: slide 3 ends at 0 ms, before slide 2 ends at 9 ms");
    EXPECT_EQ(OpenError({"[Slide1]", "picture=a.jpg"}), NoMainSectionText);
    // The largest 32-bit count fails the limit check before its points matter. Exactly 1000000 is
    // still allowed, as the two cases above get past that check.
    EXPECT_EQ(OpenError({"[Main]", "opt_slidescount=2147483647"}),
              "The show description has too many slides: 2147483647 (at most 1000000)");
}

TEST(ShowTimeline, AShowWithoutSlidesIsEmptyAndAnswersEveryQuestion)
{
    // Zero, a negative count and text that is no number lead to the same empty show, not to an
    // error. The transition keys are filled in so that the efNone below comes from the lack of
    // slides.
    for (const char* count : {"opt_slidescount=0", "opt_slidescount=-4", "opt_slidescount=many"}) {
        const TShow show = Open({"[Main]", count, "opt_fx_enable=1", "opt_fx_time=500", "opt_fx_eff2=1"});
        TYalSource& s = *show.Source;
        EXPECT_TRUE(s.IsEmpty()) << count;
        EXPECT_EQ(s.ShowLength(), 0);
        EXPECT_EQ(s.SlideAtTime(0), -1);
        EXPECT_EQ(s.SlideAtTime(123456), -1);
        TSlideTiming t;
        // Slide numbers are normally reduced modulo the slide count, which is zero here, so the
        // empty show has to answer before any such division.
        EXPECT_EQ(s.GetSlideTiming(5, t), 0);
        EXPECT_EQ(t.End, 0);
        const TSlideEffect e = s.GetSlideEffect(3);
        EXPECT_EQ(e.Number, efNone);
        EXPECT_EQ(e.Time, 0);
        double loop = -1;
        EXPECT_FALSE(s.GetSlideEndAction(0, loop));
        std::u16string app;
        EXPECT_FALSE(s.GetSlideRunApp(0, app));
    }
}

TEST(ShowOptions, MainOptionsAndTheirDefaults)
{
    // The upper-case section name is deliberate: it is found all the same, and the later cases
    // write it in other ways.
    const TShow plain = Open({"[MAIN]", "opt_slidescount=1", "opt_synchpos1=10"});
    EXPECT_TRUE(plain.Source->PauseWhenInactive());
    EXPECT_EQ(plain.Source->RepeatMode(), RepeatModeRepeat);
    EXPECT_FALSE(plain.Source->EffectsOn());
    // The lines contain no such key, so getting "0" instead of the fallback "?" shows that it is
    // present in the description once the show is open.
    EXPECT_EQ(plain.Source->Description()->ReadString(u"main", u"opt_ssaver", u"?"), u"0");
    // Only the exact lower-case texts select a mode; upper case, an empty value and unknown words
    // fall back to repeating.
    const std::vector<std::pair<std::string, int32_t>> repeats = {
        {"repeat", RepeatModeRepeat}, {"close", RepeatModeClose}, {"stop", RepeatModeStop},
        {"STOP", RepeatModeRepeat},   {"", RepeatModeRepeat},     {"x", RepeatModeRepeat}};
    for (const auto& [text, mode] : repeats) {
        const TShow show = Open({"[main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_repeat=" + text,
                                 "opt_pausewheninactive=0", "opt_scr_hidercolor=255", "opt_scr_unsharpamount=1.5",
                                 "opt_scr_unsharpthreshold=7"});
        EXPECT_EQ(show.Source->RepeatMode(), mode) << text;
        EXPECT_FALSE(show.Source->PauseWhenInactive());
        // The number's low byte lands in the last colour field. In the same way 65280, which is
        // 255 * 256, fills the middle one in the transition tests.
        EXPECT_EQ(show.Source->HiderColor(), (TFColor{0, 0, 255}));
        EXPECT_EQ(show.Source->UnsharpAmount(), 1.5f);
        EXPECT_EQ(show.Source->UnsharpThreshold(), 7);
    }
}

TEST(ShowEffects, EffectOptionsReadTheShowDefaults)
{
    // Enabling is not enough: a time of 0 switches transitions off. The smooth line is read
    // regardless, in thousandths (50 becomes 0.05), while the mosaic keys are skipped.
    const TShow off = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1", "opt_fx_time=0",
                            "opt_fx_eff2=1", "opt_fx_smoothline=50", "opt_fx_mosaic_dx=4"});
    EXPECT_FALSE(off.Source->EffectsOn());
    EXPECT_EQ(off.Source->EffectTime(), 0);
    EXPECT_FLOAT_EQ(off.Source->DefaultEffectParams().Smoothline, 0.05f);
    EXPECT_EQ(off.Source->DefaultEffectParams().MosaicDX, 0) << "read only with effects on";
    EXPECT_EQ(off.Source->GetSlideEffect(0).Number, efNone);

    // Here the flag and the time are set but no opt_fx_eff key names a group, so there is nothing
    // to draw from and the effective time drops to 0.
    const TShow empty = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1",
                              "opt_fx_time=700"});
    EXPECT_FALSE(empty.Source->EffectsOn()) << "no group in the pool";
    EXPECT_EQ(empty.Source->EffectTime(), 0);

    const TShow on = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1", "opt_fx_time=700",
                           "opt_fx_eff1=1", "opt_fx_broomoffset=25", "opt_fx_rolldiameter=300",
                           "opt_fx_rollvariants=3", "opt_fx_rollusebackcolor=1", "opt_fx_rollbackcolor=255",
                           "opt_fx_mosaic_sc=99"});
    const TEffectParams& p = on.Source->DefaultEffectParams();
    EXPECT_TRUE(on.Source->EffectsOn());
    EXPECT_EQ(on.Source->EffectTime(), 700);
    // The scales differ by key: the broom offset is in hundredths, 25 giving 0.25, and the roll
    // diameter in thousandths, 300 giving 0.3.
    EXPECT_FLOAT_EQ(p.BroomOffset, 0.25f);
    EXPECT_FLOAT_EQ(p.RollDiameter, 0.3f);
    // The value 3 does not appear as a variant: it turns on the random choice and leaves the
    // stored variant at 0.
    EXPECT_EQ(p.RollVariants, 0);
    EXPECT_TRUE(on.Source->RandomRollVariant());
    EXPECT_EQ(p.RollUseBackColor, 1);
    EXPECT_EQ(p.RollBackColor, (TFColor{0, 0, 255}));
    // From here on, except for the mosaic's 99, the keys are absent from the lines and the values
    // are the defaults that apply while transitions are on.
    EXPECT_EQ(p.Roll3D, 0);
    EXPECT_FLOAT_EQ(p.RollCurving, 0.125f);
    EXPECT_FLOAT_EQ(p.FlipCurving, 0.5f);
    EXPECT_EQ(p.FlipCenter, 0);
    EXPECT_EQ(p.FlipSmooth, 1);
    EXPECT_FLOAT_EQ(p.SwapDepth, 4);
    EXPECT_FLOAT_EQ(p.SwapWidth, 1);
    EXPECT_FLOAT_EQ(p.SwapMaxAngle, 60);
    EXPECT_EQ(p.MosaicDX, 1);
    EXPECT_EQ(p.MosaicDY, 1);
    EXPECT_EQ(p.MosaicSC, 99);
    EXPECT_EQ(p.CenterX, 50);
    EXPECT_EQ(p.CenterY, 50);
}

TEST(ShowEffects, OnlyNonEmptyGroupsDrawAndATwoKindGroupAlternates)
{
    SeedShowRandom(7);
    // A group's effect number is one less than its key's: opt_fx_eff3 draws number 2 and
    // opt_fx_eff5 number 4. The characters in the value are the kinds, with "a" meaning 9.
    const TShow show = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1",
                             "opt_fx_time=700", "opt_fx_eff3=12", "opt_fx_eff5=a"});
    TYalSource& s = *show.Source;
    std::set<int32_t> numbers;
    std::vector<int32_t> kindsOf2;
    for (int i = 0; i < 200; ++i) {
        TEffectNumber n;
        TEffectKind k;
        s.ChooseNextEffect(0, n, k);
        numbers.insert(n);
        if (n == 4)
            EXPECT_EQ(k, 9);
        else
            kindsOf2.push_back(k);
    }
    EXPECT_EQ(numbers, (std::set<int32_t>{2, 4}));
    // The alternation flag flips on every draw, so the group "12" gives
    // kind 2 on even draws and 1 on odd ones, whatever the other group took.
    EXPECT_FALSE(kindsOf2.empty());
    // Only membership can be checked here, since draws going to the other group flip the flag too
    // and break up the strict alternation.
    for (int32_t k : kindsOf2)
        EXPECT_TRUE(k == 1 || k == 2);
}

TEST(ShowEffects, AGroupAloneAlternatesStrictlyAndOneCharacterRepeats)
{
    SeedShowRandom(3);
    const TShow pair = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1",
                             "opt_fx_time=700", "opt_fx_eff6=12"});
    // Construction drew twice per slide: the flag is back where it began.
    std::vector<int32_t> kinds;
    // Each query draws anew, so asking for the same slide repeatedly advances the alternation.
    for (int i = 0; i < 8; ++i)
        kinds.push_back(pair.Source->GetSlideEffect(0).Kind);
    EXPECT_EQ(kinds, (std::vector<int32_t>{2, 1, 2, 1, 2, 1, 2, 1}));
    EXPECT_EQ(pair.Source->GetSlideEffect(0).Number, efRhomb);

    const TShow one = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=10", "opt_fx_enable=1",
                            "opt_fx_time=700", "opt_fx_eff10=7"});
    for (int i = 0; i < 5; ++i) {
        const TSlideEffect e = one.Source->GetSlideEffect(0);
        EXPECT_EQ(e.Number, 9);
        EXPECT_EQ(e.Kind, 7);
        EXPECT_EQ(e.Time, 700);
        // The seed is drawn per transition, so only its range is fixed: from 0 up to, but not
        // including, 16777216.
        EXPECT_GE(e.Params.Seed, 0);
        EXPECT_LT(e.Params.Seed, 1 << 24);
    }
}

TEST(ShowEffects, SlidesOwnTransitions)
{
    SeedShowRandom(11);
    const TShow show = Open({
        "[Main]", "opt_slidescount=5", "opt_synchpos1=1000", "opt_synchpos2=2000", "opt_synchpos3=3000",
        "opt_synchpos4=4000", "opt_synchpos5=5000", "opt_fx_enable=1", "opt_fx_time=700", "opt_fx_eff3=1",
        "opt_fx_broomoffset=25",
        // An explicit class with its own parameters.
        "[Slide1]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=11", "Effect_Type=B", "EffectTime=300",
        "EffectUseSmoothline=1", "EffectSmoothline=20", "EffectRollDiameter=500", "EffectMosaicDX=9",
        "EffectRollUseBackColor=1", "EffectRollBackColor=65280",
        // From the pool: the parameter keys are not read, the smooth line is.
        "[Slide2]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=-1", "EffectTime=400", "EffectMosaicDX=9",
        "EffectUseSmoothline=1", "EffectSmoothline=30",
        // None.
        "[Slide3]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=0", "EffectTime=400",
        // Not personal: the pool with the show's time.
        "[Slide4]", "UsePersonal=0", "Pers_Effect=1", "Effect_Class=5",
        // An unknown kind character and an empty one.
        "[Slide5]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=4", "Effect_Type=z"});
    TYalSource& s = *show.Source;
    TSlideEffect e = s.GetSlideEffect(0);
    // Effect_Class is the effect number itself, without the offset of one that the pool keys have:
    // 11 stays 11. Type B gives kind 10.
    EXPECT_EQ(e.Number, 11);
    EXPECT_EQ(e.Kind, 10);
    EXPECT_EQ(e.Time, 300);
    EXPECT_FLOAT_EQ(e.Params.Smoothline, 0.02f);
    EXPECT_FLOAT_EQ(e.Params.RollDiameter, 0.5f);
    EXPECT_EQ(e.Params.MosaicDX, 9);
    EXPECT_EQ(e.Params.RollBackColor, (TFColor{0, 255, 0}));
    EXPECT_FLOAT_EQ(e.Params.BroomOffset, 0.25f) << "falls back to the show's value";

    e = s.GetSlideEffect(1);
    // Class -1 draws from the pool, whose single group opt_fx_eff3 gives number 2, yet the slide's
    // own time of 400 still applies. Its mosaic width of 9 is ignored and the show's default of 1
    // remains.
    EXPECT_EQ(e.Number, 2);
    EXPECT_EQ(e.Time, 400);
    EXPECT_EQ(e.Params.MosaicDX, 1);
    EXPECT_FLOAT_EQ(e.Params.Smoothline, 0.03f);

    e = s.GetSlideEffect(2);
    // Class 0 means no transition, and the time is then 0 even though the slide asks for 400.
    EXPECT_EQ(e.Number, efNone);
    EXPECT_EQ(e.Time, 0);
    EXPECT_EQ(e.Kind, 0);

    // UsePersonal=0 overrules the slide's other personal keys, so neither Pers_Effect nor class 5
    // has any effect.
    e = s.GetSlideEffect(3);
    EXPECT_EQ(e.Number, 2);
    EXPECT_EQ(e.Time, 700);

    e = s.GetSlideEffect(4);
    EXPECT_EQ(e.Kind, 1);
    // Slide numbers past the count are taken modulo it.
    EXPECT_EQ(s.GetSlideEffect(5).Number, 11);
    // Slide 5 of a five-slide show is slide 0 again, so it returns that slide's own 300 and not
    // the show's 700.
    EXPECT_EQ(s.GetEffectTime(5), 300);
}

TEST(ShowEffects, CharToEffectKind)
{
    // Digits 1 to 8 stand for themselves and letters A to H, in either case, for 9 to 16; b is the
    // second letter, hence 10. Anything else, the digit 9 included, becomes kind 1.
    const std::vector<std::pair<char16_t, int32_t>> cases = {{u'1', 1}, {u'8', 8}, {u'9', 1}, {u'A', 9}, {u'b', 10},
                                                             {u'B', 10}, {u'h', 16}, {u'H', 16}, {u'i', 1}, {u' ', 1}};
    for (const auto& [c, kind] : cases)
        EXPECT_EQ(CharToEffectKind(c), kind) << char(c);
}

TEST(ShowSlides, EndActionsAndRunPrograms)
{
    const TShow show = Open({"[Main]", "opt_slidescount=5", "opt_manualshow=1", "opt_synchpos1=1000",
                             "opt_synchpos2=3000", "opt_synchpos3=4000", "opt_synchpos4=5000", "opt_synchpos5=6000",
                             "opt_fx_enable=1", "opt_fx_time=500", "opt_fx_eff2=1", "[Slide1]", "UsePersonal=1",
                             "Pers_EndAction=loop", "Pers_RunApp=1", "RunAppFN=notepad.exe", "[Slide2]",
                             "UsePersonal=1", "Pers_EndAction=", "Pers_RunApp=1", "RunAppFN=", "[Slide3]",
                             "UsePersonal=1", "Pers_EndAction=Pause", "[Slide4]", "UsePersonal=1"});
    TYalSource& s = *show.Source;
    double loop = 0;
    TSlideEndAction action;
    EXPECT_TRUE(s.GetSlideEndAction(0, loop, &action));
    EXPECT_EQ(action, TSlideEndAction::Loop);
    // The loop length is the slide's duration less the transition: end 1000, start 0, transition
    // 500, leaving 500 ms.
    EXPECT_EQ(loop, 1000 - 0 - 500);
    EXPECT_TRUE(s.GetSlideEndAction(1, loop, &action));
    EXPECT_EQ(action, TSlideEndAction::Pause) << "an empty value falls back to the manual show";
    // "Pause" with a capital is not recognised, and it does not fall back to the manual show
    // either; only an empty value or a missing section does that.
    EXPECT_FALSE(s.GetSlideEndAction(2, loop)) << "exact texts only";
    EXPECT_FALSE(s.GetSlideEndAction(3, loop)) << "a missing key gives none";
    EXPECT_TRUE(s.GetSlideEndAction(4, loop, &action)) << "a slide without a section follows the manual show";
    std::u16string app;
    EXPECT_TRUE(s.GetSlideRunApp(0, app));
    EXPECT_EQ(app, u"notepad.exe");
    // Pers_RunApp=1 alone does not count: an empty program name gives no program to run.
    EXPECT_FALSE(s.GetSlideRunApp(1, app));
    EXPECT_FALSE(s.GetSlideRunApp(4, app));
}

TEST(SlideOrder, ShuffledOrdersAreSharedPerProjectAndUniform)
{
    SeedShowRandom(5);
    const std::vector<std::string> lines = {"[Main]", "ProjectFilePath=C:\\shows\\order-test.yal", "opt_random=1",
                                            "opt_slidescount=6"};
    // Two separate descriptions with the same ProjectFilePath; equal answers mean the shuffled
    // order is kept outside the description, under the project path.
    auto first = IniFromLines(lines);
    auto second = IniFromLines(lines);
    std::vector<int32_t> a, b;
    for (int32_t p = 0; p < 6; ++p) {
        a.push_back(SlideSectionNumber(first.get(), p));
        b.push_back(SlideSectionNumber(second.get(), p));
    }
    EXPECT_EQ(a, b) << "reopening the project keeps its order";
    // Positions count from 0 and section numbers from 1. Comparing as a multiset proves a true
    // permutation, since a repeated or lost number would show.
    std::multiset<int32_t> numbers(a.begin(), a.end());
    EXPECT_EQ(numbers, (std::multiset<int32_t>{1, 2, 3, 4, 5, 6}));
    // Positions past the order grow it with their own numbers.
    EXPECT_EQ(SlideSectionNumber(first.get(), 9), 10);
    // Without a project path the order is the identity.
    auto plain = IniFromLines({"[Main]", "opt_random=1", "opt_slidescount=6", "[Slide3]", "slideid=x"});
    // Position 2 maps to [Slide3], the one slide section present, although opt_random is still 1.
    // Position 3 would need [Slide4], so the lookup below gives null.
    EXPECT_EQ(SlideSectionNumber(plain.get(), 2), 3);
    EXPECT_NE(GetSlideSection(plain.get(), 2), nullptr);
    EXPECT_EQ(GetSlideSection(plain.get(), 3), nullptr);

    // Every order of three equally often (60000 shuffles: each of the six
    // orders within 5% of 10000).
    std::map<std::vector<int32_t>, int> seen;
    for (int i = 0; i < 60000; ++i) {
        std::vector<TSlideIndexPair> pairs = {{0, 0}, {1, 0}, {2, 0}};
        ShuffleIndexList(pairs, 2, 3);
        // The list comes back in non-decreasing Key order, so the shuffle shows in the Index
        // values that travel with the keys.
        EXPECT_LE(pairs[0].Key, pairs[1].Key);
        EXPECT_LE(pairs[1].Key, pairs[2].Key);
        ++seen[{pairs[0].Index, pairs[1].Index, pairs[2].Index}];
        std::vector<int32_t> values = {0, 1, 2};
        ShuffleGroupOrder(values, 2, 3);
        // Adding 10 keeps this shuffle's counts apart from the first one's in the shared map: six
        // orders each, hence twelve entries.
        ++seen[{10 + values[0], 10 + values[1], 10 + values[2]}];
    }
    ASSERT_EQ(seen.size(), 12u);
    // For a uniform shuffle the standard deviation of each count is about 91, the root of 60000 *
    // 1/6 * 5/6, so a tolerance of 500 is more than five deviations wide.
    for (const auto& [order, count] : seen)
        EXPECT_NEAR(count, 10000, 500) << order[0] << order[1] << order[2];
}

TEST(SlideOrder, SeededDrawsRepeat)
{
    SeedShowRandom(42);
    std::vector<int32_t> first;
    for (int i = 0; i < 20; ++i)
        first.push_back(ShowRandomBelow(1000));
    // Seeding again with the same number restarts the sequence, so the next 20 draws must match
    // the first 20 one by one.
    SeedShowRandom(42);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ShowRandomBelow(1000), first[i]);
    // The bound is exclusive, so 1 leaves only 0. A bound of 0 has no valid result and answers 0
    // as well.
    EXPECT_EQ(ShowRandomBelow(1), 0);
    EXPECT_EQ(ShowRandomBelow(0), 0);
}
