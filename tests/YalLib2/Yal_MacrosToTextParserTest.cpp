#include "YalLib2/Yal_MacrosToTextParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"

using bitmaptest::AbortText;
using bitmaptest::Contains;

namespace {

// The values of a slide's macros, by macro; each request is recorded.
struct TValues {
    std::map<std::u16string, std::u16string> Values;
    std::vector<std::u16string> Asked;
};

void ValueOf(void* data, TMTParser*, const std::u16string& macro, std::u16string& value)
{
    auto* values = static_cast<TValues*>(data);
    values->Asked.push_back(macro);
    const auto it = values->Values.find(macro);
    if (it != values->Values.end())
        value = it->second;
}

std::u16string Expanded(const std::u16string& text, TValues& values)
{
    auto parser = MakeOwned<TMTParser>();
    parser->OnMacroValue = {ValueOf, &values};
    std::u16string result;
    parser->Expand(text, result);
    return result;
}

std::u16string Expanded(const std::u16string& text, std::map<std::u16string, std::u16string> values)
{
    TValues v{std::move(values), {}};
    return Expanded(text, v);
}

}  // namespace

TEST(MacroParser, MacrosAreFoundInAnyCase)
{
    const std::map<std::u16string, std::u16string> slide = {{MacroSlideIndex, u"3"}, {MacroSlidesCount, u"10"}};
    EXPECT_EQ(Expanded(u"Photo <%slideindex%> of <%SLIDESCOUNT%>", slide), u"Photo 3 of 10");
    EXPECT_EQ(Expanded(u"<%SlideIndex%>/<%sLiDeSCount%>, again <%SLIDEINDEX%>", slide), u"3/10, again 3");
    // Near misses stay as they are.
    EXPECT_EQ(Expanded(u"<%SlideIndex %> <%Slide%> %SlideIndex%", slide), u"<%SlideIndex %> <%Slide%> %SlideIndex%");
}

TEST(MacroParser, AnEmptyResultIsASingleBlank)
{
    EXPECT_EQ(Expanded(u"<%MainImg.Exif.Comment%>", {}), u" ");
    EXPECT_EQ(Expanded(u"", {}), u" ");
    EXPECT_EQ(Expanded(u"plain text", {}), u"plain text");
}

TEST(MacroParser, TheFileNameMacrosDeriveFromTheFullName)
{
    struct TCase {
        const char16_t* Path;
        const char16_t* FileName;
        const char16_t* FileNameExt;
        const char16_t* PathName;
        const char16_t* FolderPath;
        const char16_t* FolderName;
    };
    const TCase cases[] = {
        {u"C:\\Pics\\Trip\\img01.jpg", u"img01", u"img01.jpg", u"C:\\Pics\\Trip\\img01", u"C:\\Pics\\Trip\\", u"Trip"},
        {u"C:\\img.02.jpeg", u"img.02", u"img.02.jpeg", u"C:\\img.02", u"C:\\", u""},
        {u"photo.jpg", u"photo", u"photo.jpg", u"photo", u"", u""},
        {u"", u"", u"", u"", u"", u""},
    };
    for (const TCase& c : cases) {
        const std::map<std::u16string, std::u16string> picture = {{MacroPathNameExt, c.Path}};
        const std::u16string text = u"[<%MainImg.FileName%>][<%MainImg.FileNameExt%>][<%MainImg.PathName%>]"
                                    u"[<%MainImg.FolderPath%>][<%MainImg.FolderName%>][<%MainImg.PathNameExt%>]";
        const std::u16string expected = u"[" + std::u16string(c.FileName) + u"][" + c.FileNameExt + u"][" + c.PathName +
                                        u"][" + c.FolderPath + u"][" + c.FolderName + u"][" + c.Path + u"]";
        EXPECT_EQ(Expanded(text, picture), expected);
    }
}

TEST(MacroParser, TheExifDateAndTimeSplitTheDateTimeAtItsFirstBlank)
{
    const std::map<std::u16string, std::u16string> exif = {{MacroExifDate, u"2010:05:01 12:30:00"},
                                                           {MacroExifTime, u"2010:05:01 12:30:00"}};
    EXPECT_EQ(Expanded(u"<%MainImg.Exif.Date%> at <%MainImg.Exif.Time%>", exif), u"2010:05:01 at 12:30:00");
    const std::map<std::u16string, std::u16string> dateOnly = {{MacroExifDate, u"2010:05:01"},
                                                               {MacroExifTime, u"2010:05:01"}};
    EXPECT_EQ(Expanded(u"[<%MainImg.Exif.Date%>][<%MainImg.Exif.Time%>]", dateOnly), u"[2010:05:01][]");
}

TEST(MacroParser, InsertedValuesAreNotSearchedForTheSameMacroButForLaterOnes)
{
    // A value holding its own macro goes in once per occurrence, no more.
    EXPECT_EQ(Expanded(u"<%SlideIndex%> <%SlideIndex%>", {{MacroSlideIndex, u"<%slideindex%>!"}}),
              u"<%slideindex%>! <%slideindex%>!");
    // A later macro in an earlier value is replaced; an earlier one in a
    // later value is not.
    EXPECT_EQ(Expanded(u"<%SlideIndex%>", {{MacroSlideIndex, u"<%SlidesCount%>"}, {MacroSlidesCount, u"10"}}), u"10");
    EXPECT_EQ(Expanded(u"<%SlidesCount%>", {{MacroSlideIndex, u"3"}, {MacroSlidesCount, u"<%SlideIndex%>"}}),
              u"<%SlideIndex%>");
    // A derived macro in the full name's value is replaced like one typed.
    EXPECT_EQ(Expanded(u"<%MainImg.PathNameExt%>", {{MacroPathNameExt, u"C:\\Trip\\<%MainImg.FolderName%>.jpg"}}),
              u"C:\\Trip\\Trip.jpg");
}

TEST(MacroParser, AsksForAValueOnlyWhereTheMacroStands)
{
    TValues values{{{MacroSlideIndex, u"2"}, {MacroPathNameExt, u"C:\\a\\b.jpg"}}, {}};
    EXPECT_EQ(Expanded(u"<%SlideIndex%><%SlideIndex%> <%MainImg.FileName%> <%MainImg.FolderName%>", values),
              u"22 b a");
    // Once for the slide index, once for the full name that both derived
    // macros use, nothing for the macros not in the text.
    EXPECT_EQ(values.Asked, std::vector<std::u16string>({MacroSlideIndex, MacroPathNameExt}));
}

TEST(MacroParser, ExpandWithoutACallbackFailsItsCheck)
{
    auto parser = MakeOwned<TMTParser>();
    std::u16string result;
    const std::string text = AbortText([&] { parser->Expand(u"x", result); });
    EXPECT_TRUE(Contains(text, "'Assertion failure'") && Contains(text, "Yal_MacrosToTextParser, line: 213")) << text;
}

TEST(MacroParser, ValuesHoldingMacrosCannotGrowTheTextBeyondItsLimit)
{
    // A picture's comment of 400 description macros, its description of 400
    // date macros, its date of as many time macros: expanded fully, well
    // beyond a gigabyte. The text stops at the limit, the values that do
    // not fit are left out, and the macros are gone.
    std::u16string many;
    auto repeat = [](const std::u16string& piece, int n) {
        std::u16string text;
        for (int i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    TValues values{{{MacroExifComment, repeat(MacroExifDescription, 400)},
                    {MacroExifDescription, repeat(MacroExifDate, 400)},
                    {MacroExifDate, repeat(MacroExifTime, 400)},
                    {MacroExifTime, u"x " + repeat(u"0123456789", 1000)}},
                   {}};
    const std::u16string result = Expanded(u"<%MainImg.Exif.Comment%>", values);
    EXPECT_LE(result.size(), MacroTextLimit);
    EXPECT_GT(result.size(), MacroTextLimit / 2);
    EXPECT_EQ(result.find(u"<%"), std::u16string::npos);
}
