/*
 * Checks how ParseAction turns a command text into the kind, number and argument of a
 * TYalActionInfo. One table holds texts that name a command, complete or cut short; the second
 * test holds near misses, which must leave the info in its default state.
 */
#include "YalLib2/kivYalEngineTypes.h"

#include <gtest/gtest.h>

#include "KivLib/kivUTF8.h"

namespace {

TEST(ParseAction, CommandTextsGiveTheirActions)
{
    // Case is ignored in the command and kept in the argument. A slide argument that is not wholly
    // a number gives -1. For quoted arguments the characters go by position, one in front and two
    // behind, so "xayz" leaves "a".
    struct TCase {
        std::u16string Text;
        TYalActionKind Kind;
        int32_t Value;
        std::u16string Argument;
    } cases[] = {
        {u"exit", akExit, 0, u""},
        {u"NextSlide", akNextSlide, 0, u""},
        {u"gotofirstslide", akGotoSlide, 0, u""},
        {u"changeprinter", akChangePrinter, 0, u""},
        {u"gotoslide(5)", akGotoSlide, 5, u"5"},
        {u"gotoslide(-2)", akGotoSlide, -2, u"-2"},
        {u"GotoSlide(Intro)", akGotoSlide, -1, u"Intro"},
        {u"gotoslide(", akGotoSlide, -1, u""},
        {u"gotoslide(5x)", akGotoSlide, -1, u"5x"},
        {u"openwebsite(\"Example.COM/A\")", akOpenWebsite, 0, u"Example.COM/A"},
        {u"openwebsite(xayz", akOpenWebsite, 0, u"a"},
        {u"openwebsite(\"\")", akOpenWebsite, 0, u""},
        {u"writeemail(\"a@b.c\")", akWriteEmail, 0, u"a@b.c"},
        {u"runapp(\"x.exe\")", akRunApp, 0, u"x.exe"},
        {u"runappandexit(\"x.exe\")", akRunAppAndExit, 0, u"x.exe"},
        {u"runpresentation(\"s.ppf\")", akRunPresentation, 0, u"s.ppf"},
        {u"runpresentationandreturn(\"s.ppf\")", akRunPresentationAndReturn, 0, u"s.ppf"},
        {u"opendialog(\"Info\")", akOpenDialog, 0, u"Info"},
    };
    for (const TCase& c : cases) {
        TYalActionInfo info;
        ParseAction(c.Text, info);
        const std::string text = WideToUtf8(c.Text);
        EXPECT_EQ(info.Kind, c.Kind) << text;
        EXPECT_EQ(info.Value, c.Value) << text;
        EXPECT_EQ(info.Text, c.Argument) << text;
    }
}

TEST(ParseAction, TextsThatNameNoCommandGiveNoActionAndClearAnEarlierOne)
{
    for (const std::u16string text : {u"", u" exit", u"exit ", u"next", u"openwebsite", u"gotoslide5)"}) {
        TYalActionInfo info;
        // Filled beforehand, so a field that ParseAction failed to reset would break the
        // comparison. The name has to match exactly: a space on either side already makes it
        // unknown.
        MakeActionInfo(akExit, 3, u"old", info);
        ParseAction(text, info);
        EXPECT_EQ(info, TYalActionInfo{}) << WideToUtf8(text);
    }
}

}  // namespace
