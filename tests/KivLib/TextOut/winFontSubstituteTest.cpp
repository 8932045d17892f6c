#include "KivLib/TextOut/winFontSubstitute.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KivLib/TextOut/winFontUtils.h"
#include "support/FakeFontGate.h"

using namespace fakefont;

namespace {

struct TRun {
    int32_t Position;
    int32_t Count;
    bool Found;
    std::u16string Face;
    float Size;
};

struct TRecorder {
    std::vector<TRun> Runs;
    // Faces whose runs the handler refuses; "*" refuses every found run.
    std::vector<std::u16string> Refused;

    static void OnRun(void* data, const std::u16string&, int32_t position, bool& handled, bool found,
                      const TFontParams& params, int32_t count)
    {
        auto* self = static_cast<TRecorder*>(data);
        handled = true;
        for (const auto& r : self->Refused)
            if (found && (r == u"*" || r == params.Name))
                handled = false;
        if (handled || !found)
            self->Runs.push_back({position, count, found, params.Name, params.Size});
    }
};

// A small font system: the first face stands in for every face it lacks.
class FontFallback : public testing::Test {
protected:
    void SetUp() override
    {
        Fonts.AddFace(u"Arial", {Latin, Latin1, Hebrew});
        Fonts.AddFace(u"Kartika", {Latin, Malayalam});
        Fonts.AddFace(u"Latha", {Latin, Tamil});
        Fonts.AddFace(u"Mangal", {Latin, Devanagari}, 1, true, 0.9);
        Fonts.AddFace(u"Sylfaen", {Latin, CombiningMarks});
        Fonts.AddFace(u"Microsoft Sans Serif", {Latin, Thai});
        Fonts.AddFace(u"Ms Gothic", {Latin, Kana}, 0);
        Fonts.AddFace(u"Courier", {Latin}, 0);
        Replacer = MakeOwned<TFontReplacer>();
        Replacer->RegisterFallbackChain();
    }

    std::vector<TRun> Process(const std::u16string& text, const TFontParams& params)
    {
        TRecorder recorder;
        recorder.Refused = Refused;
        Replacer->Process(text, 1, TRecorder::OnRun, &recorder, params, int32_t(text.size()));
        return recorder.Runs;
    }

    TFakeFontSystem Fonts;
    TOwned<TFontReplacer> Replacer;
    std::vector<std::u16string> Refused;
};

// Every character lands in exactly one run, in logical order.
void ExpectCoversText(const std::vector<TRun>& runs, size_t length)
{
    int32_t next = 1;
    for (const TRun& r : runs) {
        EXPECT_EQ(r.Position, next);
        EXPECT_GT(r.Count, 0);
        next = r.Position + r.Count;
    }
    EXPECT_EQ(next, int32_t(length) + 1);
}

TEST_F(FontFallback, TheChainHoldsItsFourteenFacesInOrder)
{
    ASSERT_EQ(Replacer->Fallbacks()->Count(), 14);
    for (int32_t i = 0; i < 14; ++i)
        EXPECT_EQ(static_cast<TFontItem*>(Replacer->Fallbacks()->Get(i))->FontParams.Name,
                  std::u16string(FallbackFaces[size_t(i)]));
}

TEST_F(FontFallback, ALatinTextInALatinFaceIsOneRunWithTheRequestedParameters)
{
    const auto runs = Process(u"Hello, world", FontParamsOf(u"Arial"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].Found);
    EXPECT_EQ(runs[0].Face, u"Arial");
    EXPECT_EQ(runs[0].Size, 12);
    EXPECT_EQ(runs[0].Count, 12);
}

// Devanagari in "Arial" goes to the first later face of the chain with the
// glyphs ("Latha" lacks them), fitted to Arial's ascent: 16 px of Arial have
// an ascent of 13, which 14 px of Mangal match and 15 px exceed.
TEST_F(FontFallback, AnotherScriptGoesToTheNextFaceThatHasItFittedToTheRequestedAscent)
{
    const std::u16string text = u"ab \u0915\u093E\u0916 cd";
    const auto runs = Process(text, FontParamsOf(u"Arial"));
    ExpectCoversText(runs, text.size());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Face, u"Arial");
    EXPECT_EQ(runs[1].Face, u"Mangal");
    EXPECT_EQ(runs[1].Position, 4);
    EXPECT_EQ(runs[1].Count, 3);
    EXPECT_FLOAT_EQ(runs[1].Size, 14 * 72.0f / 96);
    EXPECT_EQ(runs[2].Face, u"Arial");
}

TEST_F(FontFallback, ForAFaceOutsideTheChainTheSearchStartsAtItsTop)
{
    // "Tahoma" is not installed: the system's stand-in draws the Latin part.
    const auto runs = Process(u"x\u0D15y", FontParamsOf(u"Tahoma"));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Face, u"Tahoma");
    EXPECT_EQ(runs[1].Face, u"Kartika");
    EXPECT_EQ(runs[2].Face, u"Tahoma");
}

TEST_F(FontFallback, CharactersNoFaceHasAreARunNotFoundWithTheRequestedParameters)
{
    const std::u16string text = u"a\u4E00\u4E01b";
    const auto runs = Process(text, FontParamsOf(u"Arial", 20));
    ExpectCoversText(runs, text.size());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[1].Found);
    EXPECT_EQ(runs[1].Count, 2);
    EXPECT_EQ(runs[1].Face, u"Arial");
    EXPECT_EQ(runs[1].Size, 20);
}

TEST_F(FontFallback, ABaseLetterAndItsMarksStayTogetherInTheFaceThatHasThem)
{
    // The requested face (the system's stand-in) has the letter but not the
    // marks; Sylfaen, high in the chain, has all three.
    const std::u16string text = u"xa\u0301\u0302y";
    const auto runs = Process(text, FontParamsOf(u"Tahoma"));
    ExpectCoversText(runs, text.size());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].Face, u"Sylfaen");
    EXPECT_EQ(runs[1].Position, 2);
    EXPECT_EQ(runs[1].Count, 3);
}

TEST_F(FontFallback, FixedPitchTextFallsBackOnlyToFixedPitchFaces)
{
    // Kana: "Ms Gothic" is the one fixed-pitch face of the chain that has it.
    auto runs = Process(u"a\u3042", FontParamsOf(u"Courier"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].Face, u"Ms Gothic");
    // Thai: only the proportional "Microsoft Sans Serif" has it.
    runs = Process(u"a\u0E01", FontParamsOf(u"Courier"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[1].Found);
}

TEST_F(FontFallback, OneFaceNamedInOtherCapitalsIsOneItem)
{
    TFontItem* a = Replacer->GetOrAddItem(FontParamsOf(u"ARIAL"), false);
    TFontItem* b = Replacer->GetOrAddItem(FontParamsOf(u"arial"), false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Replacer->FindItem(FontParamsOf(u"Arial")), a);
    EXPECT_EQ(Replacer->FindItem(FontParamsOf(u"Unknown face")), nullptr);
}

// A run the handler refuses goes down the chain like characters the face
// lacks, so the call always ends and every character is reported once.
TEST_F(FontFallback, ARefusedRunIsPassedDownTheChain)
{
    Refused = {u"Arial"};
    auto runs = Process(u"Hello", FontParamsOf(u"Arial"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].Found);
    EXPECT_EQ(runs[0].Face, u"Latha");  // the first face after Arial with Latin letters
    EXPECT_EQ(runs[0].Count, 5);

    Refused = {u"*"};
    const std::u16string text = u"ab \u0915\u093E cd\u4E00";
    runs = Process(text, FontParamsOf(u"Arial"));
    ExpectCoversText(runs, text.size());
    for (const TRun& r : runs)
        EXPECT_FALSE(r.Found);
}

TEST_F(FontFallback, WithoutTheSystemsCoverageEveryCharacterIsCheckedGlyphByGlyph)
{
    Fonts.DropCoverageCall();
    TOwned<TFontReplacer> replacer = MakeOwned<TFontReplacer>();
    replacer->RegisterFallbackChain();
    TRecorder recorder;
    const std::u16string text = u"ab\u0915c";
    replacer->Process(text, 1, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), int32_t(text.size()));
    ASSERT_EQ(recorder.Runs.size(), 3u);
    EXPECT_EQ(recorder.Runs[1].Face, u"Mangal");
}

TEST_F(FontFallback, ATextRangeAndAnEmptyTextAreHandled)
{
    TRecorder recorder;
    Replacer->Process(u"abcdef", 3, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), 2);
    ASSERT_EQ(recorder.Runs.size(), 1u);
    EXPECT_EQ(recorder.Runs[0].Position, 3);
    EXPECT_EQ(recorder.Runs[0].Count, 2);
    recorder.Runs.clear();
    Replacer->Process(u"", 1, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), 5);
    Replacer->Process(u"abc", 1, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), 0);
    Replacer->Process(u"abc", 2, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), 100);  // cut to the text
    ASSERT_EQ(recorder.Runs.size(), 1u);
    EXPECT_EQ(recorder.Runs[0].Count, 2);
}

// Texts laid out on several threads at once: each caller's handler sees its
// own runs only, and the items' caches are not corrupted (the sanitizers
// watch the rest).
TEST_F(FontFallback, TextsLaidOutOnSeveralThreadsKeepTheirOwnRuns)
{
    const std::u16string texts[] = {u"Hello \u0915\u093E", u"\u0D15 abc", u"xa\u0301\u0302y", u"\u3042\u4E00z"};
    std::vector<std::vector<TRun>> expected;
    for (const auto& t : texts)
        expected.push_back(Process(t, FontParamsOf(u"Arial")));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                TRecorder recorder;
                Replacer->Process(texts[t], 1, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"),
                                  int32_t(texts[t].size()));
                if (recorder.Runs.size() != expected[t].size())
                    ++mismatches[t];
                else
                    for (size_t r = 0; r < recorder.Runs.size(); ++r)
                        if (recorder.Runs[r].Face != expected[t][r].Face ||
                            recorder.Runs[r].Count != expected[t][r].Count)
                            ++mismatches[t];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

TEST(FontFallbackWithoutFonts, ASystemWithoutTheFaceReportsTheWholeTextNotFound)
{
    // The default gate knows no font at all.
    const TFontGate saved = FontGate();
    SetFontGate(DefaultFontGate());
    TOwned<TFontReplacer> replacer = MakeOwned<TFontReplacer>();
    replacer->RegisterFallbackChain();
    EXPECT_EQ(replacer->Fallbacks()->Count(), 0);
    TRecorder recorder;
    replacer->Process(u"abc", 1, TRecorder::OnRun, &recorder, FontParamsOf(u"Arial"), 3);
    ASSERT_EQ(recorder.Runs.size(), 1u);
    EXPECT_FALSE(recorder.Runs[0].Found);
    EXPECT_EQ(recorder.Runs[0].Count, 3);
    replacer.reset();
    SetFontGate(saved);
}

TEST(ClusterLength, ABaseCountsTheMarksAfterItUpToTheLastPosition)
{
    const std::u16string text = u"a\u0301\u0302b\u0301";
    struct TCase {
        int32_t Pos;
        int32_t Last;
        int32_t Length;
    };
    const TCase cases[] = {{1, 5, 3}, {1, 2, 2}, {4, 5, 2}, {2, 5, 2}, {5, 5, 1}, {3, 2, 0}, {4, 99, 2}};
    for (const TCase& c : cases)
        EXPECT_EQ(ClusterLength(text, c.Pos, c.Last), c.Length) << c.Pos << ".." << c.Last;
}

TEST(FontParameters, TheFontDescriptionFollowsSizeStyleAndAShortenedName)
{
    const TLogFontSpec spec = MakeLogFontSpec(u"Arial", 96, FontStyleBold | FontStyleUnderline, 12);
    EXPECT_EQ(spec.Height, -16);
    EXPECT_EQ(spec.Weight, FontWeightBold);
    EXPECT_EQ(spec.Italic, 0);
    EXPECT_EQ(spec.Underline, 1);
    EXPECT_EQ(spec.StrikeOut, 0);
    EXPECT_EQ(spec.Quality, FontQualityProof);
    EXPECT_EQ(spec.CharSet, FontCharSetDefault);
    EXPECT_EQ(MakeLogFontSpec(u"x", 120, FontStyleItalic | FontStyleStrikeOut, 10).Height, -17);
    // A name longer than a system face name holds is cut, not refused.
    const std::u16string longName(40, u'n');
    EXPECT_EQ(MakeLogFontSpec(longName, 96, 0, 10).FaceName, longName.substr(0, 31));
}

}  // namespace
