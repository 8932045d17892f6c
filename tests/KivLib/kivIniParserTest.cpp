/*
 * Parses small texts and compares the resulting items, written out as indented lines by Structure,
 * and the notifications with expected lists. The rules for lines and nesting stand in
 * GrammarCases, which one parameterised test runs through; the tests after it cover lookups and
 * the parser used directly, without LoadIni. A notification is a code read together with the
 * parser's line and column at that moment: code 0 is an end without an open object, 1 an object
 * left open, 2 a line that is no known item and is dropped.
 */
#include "KivLib/kivIniParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/IniTestSupport.h"
#include "support/TextTestSupport.h"

namespace {

using TLines = std::vector<std::string>;

struct TGrammarCase {
    const char* Name;
    TLines Input;
    TLines Structure;
    // Each entry reads code@column:line with lines counted from 0 and columns from 1, so '2@1:3'
    // is the fourth input line.
    TLines Notes;
};

void PrintTo(const TGrammarCase& c, std::ostream* os)
{
    *os << c.Name;
}

const TGrammarCase GrammarCases[] = {
    {"section, key, comment, bad line, object",
     {"[Main]", "opt_a = 5 ", " ; note", "bad line", "object Pic1: TBox", "  Left=3", "end"},
     {"[Main]", "  key 'opt_a'='5'", "  comment @2", "  object 'Pic1':'TBox'", "    key 'Left'='3'", "    text 'end'"},
     {"2@1:3"}},
    {"keys and what is none",
     {"Key=", "a=b=c", "a b=1", "  name \t=  v ; not a comment \t", "x=  ", "=x", "object=1", "end=2"},
     {"key 'Key'=''", "key 'a'='b=c'", "key 'name'='v ; not a comment'", "key 'x'=''", "text '=x'",
      "key 'object'='1'", "key 'end'='2'"},
     {"2@1:2"}},
    {"keyword in any case, object without value",
     {"OBJECT X", "End"},
     {"object 'X'", "  text 'End'"},
     {}},
    {"the last colon separates name and value",
     {"object A: B: C", "end", "object  N :", "end", "object", "end", "object :V", "end"},
     {"object 'A: B':'C'", "  text 'end'", "object 'N'", "  text 'end'", "object ''", "  text 'end'",
      "object '':'V'", "  text 'end'"},
     {}},
    {"stray end and an object left open",
     {"[S]", "end", "object O", "k=1"},
     {"[S]", "  object 'O'", "    key 'k'='1'"},
     {"0@1:1", "1@1:3"}},
    {"comment alone, blank of tabs",
     {";", "\t\t", "   "},
     {"comment @1", "blank", "blank"},
     {}},
    {"a section met inside an object starts at the top",
     {"[A]", "object O", "[B]", "k=1", "end"},
     {"[A]", "  object 'O'", "[B]", "  key 'k'='1'"},
     {"0@1:4", "1@1:4"}},
    {"section headers",
     {"[ Sec \t] tail", "[]", "[ ", "[abc", "[ ]", "[]]"},
     {"[Sec]", "  text '[]'", "  text '[ '", "  text '[abc'", "  text '[ ]'", "[]]"},
     {}},
    {"lines before the first section belong to the document",
     {"k=1", "; c", "[S]"},
     {"key 'k'='1'", "comment @1", "[S]"},
     {}},
    {"nested objects close in order",
     {"[S]", "object a", " object b:T", "  k=1", " end", " j=2", "end", "end"},
     {"[S]", "  object 'a'", "    object 'b':'T'", "      key 'k'='1'", "      text ' end'", "    key 'j'='2'",
      "    text 'end'"},
     {"0@1:7"}},
    {"words of three and six letters that are no keywords",
     {"abc", "object1 x", "ends", "objectx"},
     {},
     {"2@1:0", "2@1:1", "2@1:2", "2@1:3"}},
};

class IniGrammar : public ::testing::TestWithParam<TGrammarCase> {};

TEST_P(IniGrammar, LinesBecomeItems)
{
    const TGrammarCase& c = GetParam();
    TLoaded loaded = LoadIni(MarkUTF8 + CrLfLines(c.Input));
    EXPECT_EQ(Structure(*loaded.Doc), c.Structure);
    EXPECT_EQ(loaded.Notes, c.Notes);
}

INSTANTIATE_TEST_SUITE_P(Rules, IniGrammar, ::testing::ValuesIn(GrammarCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(IniParser, ParsedItemsAreRegisteredForLookup)
{
    TLoaded loaded = LoadIni(CrLfLines({"[Main]", "Opt=1", "[main]", "opt=2", "[Other]", "object O: T", "  K=3", "end"}));
    TIniFile& doc = *loaded.Doc;
    // Names are compared without regard to case, and of two equal keys the later one wins, here
    // from the second section of the same name.
    EXPECT_EQ(N(doc.ReadString(u"MAIN", u"OPT", u"")), "2");
    TIniObject* object = doc.FindSection(u"other")->FirstObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(N(object->ReadString(u"k", u"")), "3");
    // A key written into the object goes before its "end" line, indented.
    object->WriteString(u"New", u"4");
    EXPECT_EQ(Structure(doc).back(), "    text 'end'");
    EXPECT_EQ(N(object->FindIdent(u"new")->Text()), "  New=4");
}

TEST(IniParser, ParseWithoutTextGivesAnEmptyDocument)
{
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    // The key is there so that a parser clearing the document would be noticed.
    doc->WriteString(u"S", u"k", u"v");
    TOwned<TIniParser> parser(New<TIniParser>());
    int notes = 0;
    parser->OnNotify = [&](TCommonObject*, int32_t) { ++notes; };
    // No stream: nothing is read and the document is not cleared by the
    // parser (the file's load does that).
    EXPECT_TRUE(parser->Parse(doc.get()));
    EXPECT_EQ(Structure(*doc), (TLines{"[S]", "  key 'k'='v'"}));
    EXPECT_EQ(notes, 0);
}

TEST(IniParser, NotificationsComeFromTheParserStandingOnTheLine)
{
    auto stream = ProbeWith(MarkUTF8 + CrLfLines({"ok=1", "  bad line", "object   Name"}));
    TOwned<TIniParser> parser(New<TIniParser>(stream.get()));
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    std::vector<std::string> notes;
    parser->OnNotify = [&](TCommonObject* sender, int32_t code) {
        EXPECT_EQ(sender, parser.get());
        // Line and column are asked inside the callback because they follow the parser and change
        // as it goes on.
        notes.push_back(std::to_string(code) + "@" + std::to_string(parser->ScanColumn()) + ":" +
                        std::to_string(parser->LineNumber()) + " " + N(parser->Line()));
    };
    // The bad line's column 3 is its first character that is no blank. In 'object   Name' the name
    // starts at column 10, and the note for the open object still shows that column.
    EXPECT_TRUE(parser->Parse(doc.get()));
    // Open objects are told after the last line was read: the line is gone,
    // its number and column stay.
    EXPECT_EQ(notes, (TLines{"2@3:1   bad line", "1@10:2 "}));
}

}  // namespace
