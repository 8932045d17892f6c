/*
 * Checks an ini document model that keeps each line as an item and can write every line back as it
 * was held. Build plays the parser: it turns literal lines into items, works out 1-based columns
 * for names and values, and attaches each item with SetOwner. A test then edits or queries the
 * document through its own methods and compares the result of Lines, which saves the document into
 * a recording sink, with the expected lines. Tables of cases drive the rules for placing new keys,
 * for object headers and for copies. The last tests cover checks that must fail, extreme input and
 * the heap the items live in.
 */
#include "KivLib/kivIniStorage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KivLib/kivHashUtils.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

// W and N convert between the UTF-8 literals of the tests and the UTF-16 of the model, so that
// expected values can be compared and printed as narrow strings.
std::u16string W(const std::string& text)
{
    return Utf8ToWide(text);
}

std::string N(std::u16string_view text)
{
    return WideToUtf8(text);
}

// Items of classes derived from the model's, as a parser makes them: every
// rule must hold for them alike.
class TParsedEmptyLine : public TIniEmptyLine {};
class TParsedTextLine : public TIniTextLine {
public:
    using TIniTextLine::TIniTextLine;
};
class TParsedComment : public TIniComment {
public:
    using TIniComment::TIniComment;
};
class TParsedIdent : public TIniIdent {
public:
    using TIniIdent::TIniIdent;
};
class TParsedSection : public TIniSection {
public:
    using TIniSection::TIniSection;
};
class TParsedObject : public TIniObject {
public:
    using TIniObject::TIniObject;
};

// Documents are made with New, so the smart pointer has to give them back through Free and not
// through delete. Only the document is held this way: its items belong to it and go with it.
struct TFreeItem {
    void operator()(TCommonObject* item) const { Free(item); }
};
using TDoc = std::unique_ptr<TIniStorage, TFreeItem>;

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// 1-based column of the first non-blank at or after the 1-based start; the
// length + 1 when there is none.
int32_t NonBlankFrom(const std::u16string& line, int32_t start)
{
    // The bound is tested before the character is read, so a start past the end is allowed and
    // comes back unchanged. Columns count from 1 and the string from 0, hence the start - 1.
    while (start <= int32_t(line.size()) && IsBlank(line[size_t(start - 1)]))
        ++start;
    return start;
}

// 1-based column of the last non-blank before the 1-based column.
int32_t LastNonBlankBefore(const std::u16string& line, int32_t column)
{
    // The step back comes first because the column itself is excluded. The result can lie before
    // the name a caller has in mind, even at 0, so a length computed from it may be zero or
    // negative.
    --column;
    while (column >= 1 && IsBlank(line[size_t(column - 1)]))
        --column;
    return column;
}

// Folds A to Z only. That is enough for the keywords and object names used here; tests that need
// other letters call LowerCase.
std::u16string Lower(std::u16string text)
{
    for (auto& c : text)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return text;
}

// Builds a document from well-formed lines through the construction
// interface (New and SetOwner), the way a parser does: blank lines,
// comments, "[name]" headers, "object name[: value]" ... "end", keys, and
// everything else as text lines.
TDoc Build(const std::vector<std::string>& lines)
{
    TDoc doc(New<TIniStorage>());
    // The collection that receives the next line: the document until the first header, then the
    // section, then the innermost open object.
    TIniCollection* current = doc.get();
    // The collections around the open objects, innermost last. An "end" goes back to the one on
    // top. A section header does not empty this stack, so the lines given must close their objects
    // before the next header.
    std::vector<TIniCollection*> open;
    for (const std::string& narrow : lines) {
        const std::u16string line = W(narrow);
        const int32_t length = int32_t(line.size());
        const int32_t i = NonBlankFrom(line, 1);
        // No non-blank column exists. The item takes no text, so a line of blanks would be written
        // back as an empty one.
        if (i > length) {
            New<TParsedEmptyLine>()->SetOwner(current);
            continue;
        }
        const char16_t first = line[size_t(i - 1)];
        const int32_t b = NonBlankFrom(line, i + 1);
        // b is a column counted from 1 but is used here as an index from 0, so the search starts
        // one character after the first of the name. For "[] not a header" b is 2, the bracket at
        // index 1 is skipped, nothing is found and the line becomes text.
        const size_t close = line.find(u']', size_t(b));
        if (first == u';') {
            New<TParsedComment>(line, i)->SetOwner(current);
        } else if (first == u'[' && b <= length && close != std::u16string::npos) {
            // The constructor takes the line, the column of the name and its length. For "[Main]"
            // b is 2 and close is 5; the last non-blank before column 6 is 5, which gives 5 - 2 +
            // 1 = 4. Blanks inside the brackets around the name are left out of it.
            auto* section = New<TParsedSection>(line, b, LastNonBlankBefore(line, int32_t(close) + 1) - b + 1);
            // Sections hang on the document itself, whatever collection was current before.
            section->SetOwner(doc.get());
            current = section;
        } else {
            // Ends one column past the first word. For "object Pic1" it stops at 7, so the word is
            // the 6 characters from column 1.
            int32_t wordEnd = i;
            while (wordEnd <= length && !IsBlank(line[size_t(wordEnd - 1)]))
                ++wordEnd;
            const std::u16string word = Lower(line.substr(size_t(i - 1), size_t(wordEnd - i)));
            const size_t equals = line.find(u'=', size_t(i - 1));
            if (word == u"object") {
                const int32_t n = NonBlankFrom(line, wordEnd);
                // The last colon separates name and value, so "object A: B: C" has the name "A: B"
                // and the value "C".
                const size_t colon = line.rfind(u':');
                const bool hasValue = colon != std::u16string::npos && int32_t(colon) + 1 >= n;
                const int32_t nameEnd = hasValue ? LastNonBlankBefore(line, int32_t(colon) + 1)
                                                 : LastNonBlankBefore(line, length + 1);
                const int32_t valueStart = hasValue ? NonBlankFrom(line, int32_t(colon) + 2) : length + 1;
                // For "object Pic1: TBox" n is 8, the colon stands in column 12, the name ends in
                // 11 and the value starts at 14. Without a value the start is length + 1. An empty
                // name gives a length below 1: "object :x" yields 6 - 8 + 1 = -1, which the item
                // has to accept.
                auto* object = New<TParsedObject>(line, n, nameEnd - n + 1, valueStart);
                object->SetOwner(current);
                // The enclosing collection is pushed before the object becomes current, so that
                // the matching "end" can return to it.
                open.push_back(current);
                current = object;
            } else if (word == u"end" && !open.empty()) {
                // The closing line is a child of the object it closes, so it is attached before
                // current goes back to the enclosing collection. The rules for new keys and copies
                // count on finding it there.
                New<TParsedTextLine>(line)->SetOwner(current);
                current = open.back();
                open.pop_back();
            } else if (equals != std::u16string::npos && first != u'=') {
                // Turns the index into a column. For "A = old" q is 3, the name is the 1 character
                // at column 1 and the value starts at 5. For "b=" the value start is 3, one past
                // the end, which means an empty value.
                const int32_t q = int32_t(equals) + 1;
                New<TParsedIdent>(line, i, LastNonBlankBefore(line, q) - i + 1, NonBlankFrom(line, q + 1))
                    ->SetOwner(current);
            } else {
                New<TParsedTextLine>(line)->SetOwner(current);
            }
        }
    }
    return doc;
}

// Records what an item writes; a blank line as "".
class TLineRecorder : public TIniInterfaced<TCommonObject, IIniLineSink> {
public:
    void AddEmptyLine() override
    {
        // An empty string keeps the position of the blank line in Lines, while the counter tells
        // it from an AddLine call with empty text.
        Lines.emplace_back();
        ++EmptyLines;
    }
    void AddLine(std::u16string_view text) override { Lines.push_back(N(text)); }
    std::vector<std::string> Lines;
    int EmptyLines = 0;
};

std::vector<std::string> Lines(TCommonIniItem* item)
{
    // The recorder lives on the stack and is gone when this returns; only the copy of its lines is
    // handed out.
    TLineRecorder recorder;
    item->SaveToStrings(&recorder);
    return recorder.Lines;
}

std::vector<std::string> Lines(const TDoc& doc)
{
    return Lines(doc.get());
}

// The object at the path "section/object/object..." (names compared
// ignoring case), or the section for a path of one name.
TCommonIniSection* Find(TIniStorage* doc, const std::string& path)
{
    size_t start = 0;
    size_t slash = path.find('/');
    // Without a slash the position is npos, so substr takes the whole path and the loop below is
    // not entered.
    TCommonIniSection* at = doc->FindSection(W(path.substr(0, slash)));
    while (at && slash != std::string::npos) {
        start = slash + 1;
        slash = path.find('/', start);
        // For the last name slash is npos again. slash - start is then still larger than what
        // remains, and substr cuts it to the rest of the path.
        const std::u16string name = Lower(W(path.substr(start, slash - start)));
        TIniObject* object = at->FirstObject();
        // Walks the direct child objects in order and takes the first with that name. If there is
        // none, at becomes null, which ends the loop and is returned, so callers check for null or
        // rely on the path being there.
        while (object && Lower(object->GetName()) != name)
            object = at->NextObject(object);
        at = object;
    }
    return at;
}

// GetSectionNames needs nothing from its list but an Add that takes a name, so this plain struct
// will do.
struct TNameList {
    void Add(const std::u16string& name) { Names.push_back(N(name)); }
    std::vector<std::string> Names;
};

std::vector<std::string> SectionNames(TIniStorage* doc)
{
    TNameList list;
    doc->GetSectionNames(&list);
    return list.Names;
}

std::string AbortText(const std::function<void()>& f)
{
    return RaisedMessage<EAbort>(f);
}

// Looks for the quoted text of a failed check in the message, so an abort for another reason, such
// as 'Method not applicable', does not count.
bool AssertionFailed(const std::function<void()>& f)
{
    return AbortText(f).find("'Assertion failure'") != std::string::npos;
}

// ---- lines kept -----------------------------------------------------------------------

TEST(IniDocument, WritesBackEveryLineAsHeld)
{
    // One line of each kind, with details that a writer working from parsed values would lose:
    // trailing blanks and a tab, text after a header, and indents. "=stray text" and "[] not a
    // header" look like a key and a section but are kept as text.
    const std::vector<std::string> text = {"; before any section",
                                           "top = 1",
                                           "",
                                           "[Main]",
                                           "opt_a = 5 \t",
                                           "  ; note",
                                           "=stray text",
                                           "[] not a header",
                                           "object Pic1: TBox",
                                           "  Left=3",
                                           "  object Kp: keypoint",
                                           "    Time=0",
                                           "  end",
                                           "end",
                                           "",
                                           "[Other]  trailing",
                                           "k=v"};
    TDoc doc = Build(text);
    TLineRecorder recorder;
    doc->SaveToStrings(&recorder);
    EXPECT_EQ(recorder.Lines, text);
    // Both blank lines must arrive through AddEmptyLine; the comparison above could not tell them
    // from empty texts.
    EXPECT_EQ(recorder.EmptyLines, 2);

    EXPECT_EQ(N(doc->ReadString(u"main", u"OPT_A", u"")), "5");
    EXPECT_EQ(N(doc->ReadString(u"Other", u"k", u"")), "v");
    // A key before any section belongs to the document itself.
    ASSERT_NE(doc->FindIdent(u"TOP"), nullptr);
    EXPECT_EQ(N(doc->FindIdent(u"top")->GetValue()), "1");
    // An empty section name does not stand for the document: keys above the first header are
    // reached through FindIdent of the document, and a read by section gives the default.
    EXPECT_EQ(doc->ReadString(u"", u"top", u"none"), u"none");

    TCommonIniSection* pic = Find(doc.get(), "Main/Pic1");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(N(static_cast<TIniObject*>(pic)->GetValue()), "TBox");
    EXPECT_EQ(N(pic->ReadString(u"left", u"")), "3");
    // The last child of a closed object is its "end" line.
    auto* end = dynamic_cast<TIniTextLine*>(pic->GetLast());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(N(end->Text()), "end");
    EXPECT_EQ(N(Find(doc.get(), "main/pic1/kp")->ReadString(u"time", u"")), "0");
    // Objects are not keys of their section.
    EXPECT_EQ(doc->FindSection(u"Main")->FindIdent(u"Left"), nullptr);
}

TEST(IniDocument, KeyValueLosesOnlyTrailingBlanksAndTabs)
{
    // The blanks after the equals sign lie before the value start that Build computes, so only the
    // trailing ones are left for the read to drop. A semicolon does not end the value, and in "c =
    // = d" the second equals sign belongs to it. The default "-" tells an empty value from a
    // missing key.
    TDoc doc = Build({"[S]", "a=  x ; y \t ", "b=", "c = = d", "d=\t"});
    EXPECT_EQ(N(doc->ReadString(u"s", u"a", u"-")), "x ; y");
    EXPECT_EQ(N(doc->ReadString(u"s", u"b", u"-")), "");
    EXPECT_EQ(N(doc->ReadString(u"s", u"c", u"-")), "= d");
    EXPECT_EQ(N(doc->ReadString(u"s", u"d", u"-")), "");
}

// ---- where new keys and sections go ---------------------------------------------------

struct TWriteCase {
    // Also becomes part of the test's name, so it may hold only letters and digits and must differ
    // within its table.
    const char* Name;
    std::vector<std::string> Before;
    // "Section" writes through the document; "Section/Object/..." through
    // that object; "" adds to the document's own keys.
    std::string Target;
    std::string Key;
    std::string Value;
    std::vector<std::string> After;
};

void PrintTo(const TWriteCase& c, std::ostream* os)
{
    *os << c.Name;
}

class IniWrite : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(IniWrite, PutsTheLineInItsPlace)
{
    const TWriteCase& c = GetParam();
    TDoc doc = Build(c.Before);
    if (c.Target.empty()) {
        // AddIdent adds the line to the document's own keys, which WriteString cannot address
        // since it needs a section name.
        doc->AddIdent(W(c.Key))->SetValue(W(c.Value));
    } else if (c.Target.find('/') == std::string::npos) {
        doc->WriteString(W(c.Target), W(c.Key), W(c.Value));
    } else {
        TCommonIniSection* target = Find(doc.get(), c.Target);
        ASSERT_NE(target, nullptr);
        target->WriteString(W(c.Key), W(c.Value));
    }
    // Compares the whole document, so a key in the right place still fails the case if any other
    // line moved or changed.
    EXPECT_EQ(Lines(doc), c.After);
    // What was written reads back (through the first section of its name).
    TCommonIniSection* target = c.Target.empty() ? nullptr : Find(doc.get(), c.Target);
    // Find is called anew because the write may have made the section. For a repeated section this
    // is the first of its name, and its lookup covers the repeats as well.
    TIniIdent* key = target ? target->FindIdent(W(c.Key)) : doc->FindIdent(W(c.Key));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(N(key->GetValue()), c.Value);
}

// A key that exists is changed where a lookup finds it, in the latest line of that name. A new one
// goes after the last key of its section or object, or right after the header if there is none. In
// an object it is indented by the header's indent plus two blanks: 4 gives 6, and one tab counts
// as 1 and gives 3. A new section goes to the end, with an empty line before it only if the last
// child of the document is a section.
const TWriteCase WriteCases[] = {
    {"AfterTheLastKeyBeforeTrailingBlankAndComment",
     {"[Main]", "a=1", "", "; c", "[Next]", "x=1"},
     "Main", "b", "2",
     {"[Main]", "a=1", "b=2", "", "; c", "[Next]", "x=1"}},
    {"NoKeyYetRightAfterTheHeader",
     {"[Main]", "; c", "", "text", "object O", "end"},
     "main", "b", "2",
     {"[Main]", "b=2", "; c", "", "text", "object O", "end"}},
    {"BeforeObjectsThatFollowTheKeys",
     {"[Main]", "a=1", "object O: T", "  k=1", "end"},
     "Main", "b", "2",
     {"[Main]", "a=1", "b=2", "object O: T", "  k=1", "end"}},
    {"ExistingKeyLosesWhatFollowedItsValue",
     {"[Main]", "A = old ; note", "z=1"},
     "MAIN", "a", "new",
     {"[Main]", "A = new", "z=1"}},
    {"DuplicateKeyChangesTheLaterLine",
     {"[Main]", "k=1", "k=2", ""},
     "Main", "K", "3",
     {"[Main]", "k=1", "k=3", ""}},
    {"RepeatedSectionNewKeyGoesToTheFirst",
     {"[A]", "k=1", "", "[B]", "[a]", "k=2"},
     "a", "z", "9",
     {"[A]", "k=1", "z=9", "", "[B]", "[a]", "k=2"}},
    {"RepeatedSectionExistingKeyChangesTheLaterLine",
     {"[A]", "k=1", "", "[B]", "[a]", "k=2"},
     "A", "k", "9",
     {"[A]", "k=1", "", "[B]", "[a]", "k=9"}},
    {"NewSectionAfterAnEmptyLine",
     {"[A]", "k=1"},
     "B", "x", "1",
     {"[A]", "k=1", "", "[B]", "x=1"}},
    {"NewSectionInAnEmptyDocumentWithoutEmptyLine",
     {},
     "B", "x", "1",
     {"[B]", "x=1"}},
    {"NewSectionAfterLinesThatAreNoSection",
     {"; c", "top=1"},
     "B", "x", "1",
     {"; c", "top=1", "[B]", "x=1"}},
    // The blank line is the section's own; the document still ends in a
    // section.
    {"NewSectionAfterASectionEndingInAnEmptyLine",
     {"[A]", "k=1", ""},
     "B", "x", "1",
     {"[A]", "k=1", "", "", "[B]", "x=1"}},
    {"ObjectIndent4GivesSixBlanksBeforeEnd",
     {"[S]", "    object P: T", "    end"},
     "S/P", "k", "v",
     {"[S]", "    object P: T", "      k=v", "    end"}},
    {"ObjectKeyAfterItsLastKeyWhateverItsIndent",
     {"[S]", "    object P: T", "a=1", "    end"},
     "S/P", "k", "v",
     {"[S]", "    object P: T", "a=1", "      k=v", "    end"}},
    {"ObjectKeyBeforeItsChildObjects",
     {"[S]", "object P", "  a=1", "  object C", "  end", "end"},
     "S/P", "b", "2",
     {"[S]", "object P", "  a=1", "  b=2", "  object C", "  end", "end"}},
    {"NestedObjectIndentedByItsHeader",
     {"[S]", "object P", "  object C", "  end", "end"},
     "S/P/C", "b", "2",
     {"[S]", "object P", "  object C", "    b=2", "  end", "end"}},
    {"TabsCountAsIndent",
     {"[S]", "\tobject P", "\tend"},
     "S/P", "b", "2",
     {"[S]", "\tobject P", "   b=2", "\tend"}},
    {"DocumentKeyAfterTheLastKeyBeforeTheSections",
     {"; c", "top=1", "", "[A]"},
     "", "new", "2",
     {"; c", "top=1", "new=2", "", "[A]"}},
};

// Without this function the cases would be numbered; with it a failure names the rule that broke.
INSTANTIATE_TEST_SUITE_P(Rules, IniWrite, ::testing::ValuesIn(WriteCases),
                         [](const ::testing::TestParamInfo<TWriteCase>& info) { return info.param.Name; });

// ---- lookups --------------------------------------------------------------------------

TEST(IniLookup, IgnoresCaseOfSectionsAndKeys)
{
    // The literals are split after an escape such as "\xC3\x9C" because the next letter, b or e,
    // is a hex digit and would be read as part of the escape.
    TDoc doc = Build({"[Main]", "Opt_A=1", "[\xC3\x84rger]", "\xC3\x9C" "ber=2"});
    EXPECT_EQ(doc->FindSection(u"MAIN"), doc->FindSection(u"main"));
    EXPECT_TRUE(doc->SectionExists(u"mAiN"));
    // A mere beginning of a name must not match.
    EXPECT_FALSE(doc->SectionExists(u"Mai"));
    EXPECT_EQ(N(doc->ReadString(u"main", u"OPT_a", u"")), "1");
    // The first letter is lower case here and upper case in the document, and the other way round
    // for the rest, so the folding has to reach both sides and letters beyond ASCII.
    EXPECT_EQ(N(doc->ReadString(W("\xC3\xA4RGER"), W("\xC3\xBC" "BER"), u"")), "2");
    EXPECT_EQ(N(doc->ReadString(u"Main", u"missing", u"dflt")), "dflt");
    EXPECT_EQ(N(doc->ReadString(u"missing", u"Opt_A", u"dflt")), "dflt");
}

TEST(IniLookup, NamesOfEveryKindMatchOnlyTheirOwnLowerCase)
{
    // ASCII names are folded as they are read, others lowered by the case
    // unit; a query of either kind meets a name of either kind.
    TDoc doc = Build({"[Main]", "FileName=ascii", "\xC3\x9C" "berBlick=other", "stra\xC3\x9F" "e=sharp s", "[Stra\xC3\x9F" "e]",
                      "k=1"});
    TIniSection* main = doc->FindSection(u"main");
    ASSERT_NE(main, nullptr);
    const struct {
        std::string Key;
        std::string Value;  // empty: not found
    } cases[] = {
        {"filename", "ascii"}, {"FILENAME", "ascii"}, {"fILEnAME", "ascii"}, {"FileNam", ""}, {"FileNames", ""},
        {"File_Name", ""}, {"Fil\xC3\xA9Name", ""}, {"\xC3\xBC" "berblick", "other"}, {"\xC3\x9C" "BERBLICK", "other"},
        {"uberblick", ""}, {"STRA\xC3\x9F" "E", "sharp s"}, {"strasse", ""},
    };
    // Reading with an empty default makes a missing key and an empty expected value the same.
    // "strasse" stays unfound because lowering maps letter to letter and does not write a sharp s
    // as two.
    for (const auto& c : cases)
        EXPECT_EQ(N(main->ReadString(W(c.Key), u"")), c.Value) << c.Key;
    EXPECT_EQ(N(main->FindIdent(u"FILENAME")->LowerName()), "filename");
    EXPECT_EQ(main->FindIdent(W("\xC3\x9C" "BERBLICK"))->LowerName(), W("\xC3\xBC" "berblick"));
    EXPECT_NE(doc->FindSection(W("STRA\xC3\x9F" "E")), nullptr);
    EXPECT_EQ(doc->FindSection(u"strasse"), nullptr);
    // The same section object is returned for another spelling, not just one with equal contents.
    EXPECT_EQ(doc->FindSection(u"MAIN"), main);
    EXPECT_EQ(N(main->LowerName()), "main");
}

TEST(IniLookup, IndexesLowerCasedNamesInTheirBuckets)
{
    TDoc doc = Build({"[MixedCase]", "SomeKey=1"});
    TIniSection* section = doc->FindSection(u"mixedcase");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(N(section->LowerName()), "mixedcase");
    // A bucket is the hash of the lower-cased name modulo the size of the index, 9973 for sections
    // and 251 for keys. Whoever changes the hash, the folding or a size has to change both sides
    // alike, or names are looked for in the wrong bucket.
    EXPECT_EQ(uint32_t(section->Bucket()), HashWide(u"mixedcase") % 9973);
    TIniIdent* key = section->FindIdent(u"somekey");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(N(key->LowerName()), "somekey");
    EXPECT_EQ(uint32_t(key->Bucket()), HashWide(u"somekey") % 251);

    // Names of every length, in mixed case and beyond ASCII, against the
    // hash of their lower-cased form.
    TIniSection* many = doc->GetOrAddSection(u"many");
    // The letters change case at every step, and only the full length of 27 reaches the one beyond
    // ASCII. The loop thus checks 26 names that are pure ASCII and one that is not.
    const std::u16string letters = u"ZyXwVuTsRqPoNmLkJiHgFeDcBa\u00C4";
    for (size_t length = 1; length <= letters.size(); ++length) {
        const std::u16string name = letters.substr(0, length);
        many->WriteString(name, u"v");
        TIniIdent* ident = many->FindIdent(name);
        ASSERT_NE(ident, nullptr) << length;
        EXPECT_EQ(uint32_t(ident->Bucket()), HashWide(LowerCase(name)) % 251) << length;
        EXPECT_EQ(ident->LowerName(), LowerCase(name)) << length;
        // The key of this name was just written, yet no section has it: keys and sections are
        // looked up apart. The next line then makes the section.
        EXPECT_EQ(doc->FindSection(name), nullptr);
        EXPECT_EQ(uint32_t(doc->GetOrAddSection(name)->Bucket()), HashWide(LowerCase(name)) % 9973) << length;
    }
}

TEST(IniLookup, NameInABucketBeyondTheIndexIsNotFound)
{
    // The key index grows only to the highest bucket used: a low bucket
    // in use, a lookup of a name in a higher one.
    std::u16string low, high;
    // Searches for one name in buckets 0 to 4 and one in 241 to 250. The names are lower case
    // already, so the hash of the name as written is the one the index uses. The assertion after
    // the loop fails if 5000 tries were not enough.
    for (int i = 0; i < 5000 && (low.empty() || high.empty()); ++i) {
        std::u16string name = u"k" + W(std::to_string(i));
        uint32_t bucket = HashWideMod(name, 251);
        if (bucket < 5 && low.empty())
            low = name;
        if (bucket > 240 && high.empty())
            high = name;
    }
    ASSERT_FALSE(low.empty() || high.empty());
    TDoc doc = Build({"[S]", N(low) + "=1"});
    TIniSection* section = doc->FindSection(u"s");
    EXPECT_NE(section->FindIdent(low), nullptr);
    // Reading the index at this bucket without comparing with its present size would go past its
    // end.
    EXPECT_EQ(section->FindIdent(high), nullptr);
    // An ident list that never registered a key has no index at all.
    TDoc empty = Build({"[E]", "; nothing"});
    EXPECT_EQ(empty->FindSection(u"e")->FindIdent(high), nullptr);
    EXPECT_EQ(empty->FindIdent(u"x"), nullptr);
}

TEST(IniLookup, DuplicateKeyReadsTheLaterLine)
{
    // The k=3 inside the object comes last of all but is not a key of the section, so the answer
    // is 2 and not 3.
    TDoc doc = Build({"[S]", "k=1", "K=2", "object O", "  k=3", "end"});
    EXPECT_EQ(N(doc->ReadString(u"S", u"k", u"")), "2");
}

TEST(IniLookup, RepeatedSectionContinuesTheFirst)
{
    // Three sections of one name with another between them. They form a chain in document order,
    // linked by NextRepeat and PreviousRepeat, and a lookup by name starts at its first section.
    TDoc doc = Build({"[A]", "k=1", "only1=x", "object O1", "end", "", "[B]", "[a]", "k=2", "only2=y", "object O2",
                      "end", "[A]", "k=3"});
    TIniSection* first = doc->FindSection(u"a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(N(first->Header()), "[A]");
    EXPECT_EQ(first->PreviousRepeat(), nullptr);
    TIniSection* second = first->NextRepeat();
    ASSERT_NE(second, nullptr);
    TIniSection* third = second->NextRepeat();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->NextRepeat(), nullptr);
    EXPECT_EQ(third->FirstRepeat(), first);

    // The search prefers the latest section that has the key: k stands in all three and gives 3,
    // while only1 is found in the first and only2 in the second.
    EXPECT_EQ(N(doc->ReadString(u"A", u"k", u"")), "3");
    EXPECT_EQ(N(doc->ReadString(u"a", u"only1", u"")), "x");
    EXPECT_EQ(N(doc->ReadString(u"a", u"only2", u"")), "y");
    // Through any section of the chain the same keys, and the first's objects.
    EXPECT_EQ(N(second->ReadString(u"k", u"")), "3");
    EXPECT_EQ(N(third->ReadString(u"only1", u"")), "x");
    EXPECT_EQ(N(second->FirstObject()->GetName()), "O1");
    EXPECT_EQ(second->NextObject(second->FirstObject()), nullptr);
    // Every header is listed in document order and in its own spelling, repeats included.
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{"A", "B", "a", "A"}));
}

TEST(IniLookup, ManyRepeatsStayFast)
{
    std::vector<std::string> text;
    // No time is measured. If each new repeat walked the chain to its end, 100000 of them would
    // take about 5,000,000,000 steps, and the test would take far longer than the others.
    const int repeats = 100000;
    for (int i = 0; i < repeats; ++i) {
        text.push_back("[Rep]");
        text.push_back("k=" + std::to_string(i));
    }
    TDoc doc = Build(text);
    EXPECT_EQ(N(doc->ReadString(u"rep", u"k", u"")), std::to_string(repeats - 1));
    TIniSection* first = doc->FindSection(u"rep");
    first->Destroy();  // takes every repeat with it
    // The chain held every line, so the document is empty after one Destroy.
    EXPECT_EQ(doc->GetFirst(), nullptr);
}

TEST(IniLookup, EveryKeyOfALargeSectionIsFoundAndRemovedAgain)
{
    // Many keys fill all 251 buckets of the index; every one stays found
    // while others come and go.
    std::vector<std::string> text = {"[Big]"};
    // 2000 keys in 251 buckets make about 8 per bucket, so finding and removing have to work among
    // several keys of one bucket.
    const int keys = 2000;
    for (int i = 0; i < keys; ++i)
        text.push_back((i % 2 ? "Key" : "key") + std::to_string(i) + "=" + std::to_string(i));
    TDoc doc = Build(text);
    TIniSection* big = doc->FindSection(u"big");
    for (int i = 0; i < keys; ++i)
        ASSERT_EQ(N(big->ReadString(W("KEY" + std::to_string(i)), u"")), std::to_string(i));
    // Takes out every third key, starting with 0. The loop below then expects exactly the
    // multiples of 3 to be missing, which would also show a neighbour lost from the same bucket.
    for (int i = 0; i < keys; i += 3)
        big->FindIdent(W("key" + std::to_string(i)))->Destroy();
    for (int i = 0; i < keys; ++i)
        ASSERT_EQ(big->FindIdent(W("key" + std::to_string(i))) == nullptr, i % 3 == 0) << i;
}

TEST(IniLookup, KeyIsFoundUnderTheNameItWasRegisteredWith)
{
    TDoc doc = Build({"[S]", "MixedName=1"});
    TIniSection* s = doc->FindSection(u"s");
    TIniIdent* mixed = s->FindIdent(u"mixedname");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(N(mixed->LowerName()), "mixedname");
    // A new value leaves the name alone, so the item must still be found, and be the same one.
    mixed->SetValue(u"2");
    EXPECT_EQ(s->FindIdent(u"MIXEDNAME"), mixed);

    // A value start inside the name: a new value changes the line's name
    // part, the key keeps its place in the index.
    auto* odd = New<TParsedIdent>(u"abc=1", 1, 3, 2);
    odd->SetOwner(s);
    odd->SetValue(u"Z");
    EXPECT_EQ(N(odd->Text()), "aZ");
    // The index still has the name taken when the key was attached, although the line no longer
    // contains it. If the bucket were computed from the present text, removal would search the
    // wrong place.
    EXPECT_EQ(s->FindIdent(u"abc"), odd);
    EXPECT_EQ(N(odd->LowerName()), "abc");
    // Taken out and attached again, it is registered under its name now.
    odd->SetOwner(nullptr);
    // The registered name lasts only as long as the key has an owner.
    EXPECT_EQ(N(odd->LowerName()), "");
    odd->SetOwner(s);
    EXPECT_EQ(s->FindIdent(u"abc"), nullptr);
    EXPECT_EQ(s->FindIdent(u"az"), odd);
}

// ---- typed reads ----------------------------------------------------------------------

TEST(IniTypedRead, IntegersFloatsAndSwitches)
{
    // The whole value has to be a number in range: "12abc", an empty value and 99999999999, which
    // is beyond 32 bits, all give the default. Both $ and 0x start a hex number, and $FFFFFFFF is
    // taken as a 32-bit pattern, so it reads as -1.
    TDoc doc = Build({"[N]", "a=12abc", "b=", "c=99999999999", "d=$FF", "e=  -12", "f=0x10", "g=+7", "h=2", "i=0",
                      "j=yes", "k=1.5e2", "l=1,5", "m=1e400", "n=-0.25", "o=$FFFFFFFF"});
    TIniStorage* ini = doc.get();
    struct TCase {
        const char16_t* Key;
        int32_t Expected;
    };
    for (TCase c : {TCase{u"a", 77}, {u"b", 77}, {u"c", 77}, {u"d", 255}, {u"e", -12}, {u"f", 16}, {u"g", 7},
                    {u"o", -1}, {u"missing", 77}})
        EXPECT_EQ(ini->ReadInteger(u"n", c.Key, 77), c.Expected) << N(c.Key);
    EXPECT_EQ(ini->ReadInteger(u"nosection", u"d", 5), 5);

    // A switch is read as a number, and anything but 0 is true. "yes" is no number, so it gives
    // the default, whichever that is.
    EXPECT_TRUE(ini->ReadBool(u"n", u"h", false));
    EXPECT_FALSE(ini->ReadBool(u"n", u"i", true));
    EXPECT_TRUE(ini->ReadBool(u"n", u"j", true));
    EXPECT_FALSE(ini->ReadBool(u"n", u"j", false));
    EXPECT_TRUE(ini->ReadBool(u"n", u"missing", true));

    EXPECT_DOUBLE_EQ(ini->ReadFloat(u"n", u"k", 0), 150.0);
    EXPECT_DOUBLE_EQ(ini->ReadFloat(u"n", u"n", 0), -0.25);
    // A comma is no decimal point, so the value is refused as a whole and not read as 1.
    EXPECT_DOUBLE_EQ(ini->ReadFloat(u"n", u"l", 7), 7.0);
    // Beyond what a 64-bit float holds: the default, not infinity.
    EXPECT_DOUBLE_EQ(ini->ReadFloat(u"n", u"m", 7), 7.0);
    EXPECT_DOUBLE_EQ(ini->ReadFloat(u"n", u"missing", 7), 7.0);

    ini->WriteInteger(u"n", u"w", -5);
    // The smallest value has no positive counterpart in 32 bits, so writing it by negating first
    // would overflow.
    ini->WriteInteger(u"n", u"x", INT32_MIN);
    EXPECT_EQ(N(ini->ReadString(u"N", u"w", u"")), "-5");
    EXPECT_EQ(ini->ReadInteger(u"N", u"x", 0), INT32_MIN);
}

// ---- object headers -------------------------------------------------------------------

struct THeaderCase {
    const char* Name;
    std::string Header;
    // Applied one after the other before the name is set. Two values show that the second replaces
    // the first and adds no second colon.
    std::vector<std::string> Values;  // set in turn
    // Empty means that SetName is not called, so the table cannot express setting an empty name.
    std::string NewName;              // set after, when not empty
    std::string ExpectedHeader;
    std::string ExpectedName;
    std::string ExpectedValue;
};

void PrintTo(const THeaderCase& c, std::ostream* os)
{
    *os << c.Name;
}

class IniObjectHeader : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(IniObjectHeader, NameAndValue)
{
    const THeaderCase& c = GetParam();
    TDoc doc = Build({"[S]", c.Header, "end"});
    auto* object = dynamic_cast<TIniObject*>(doc->FindSection(u"s")->FirstObject());
    ASSERT_NE(object, nullptr);
    for (const std::string& value : c.Values)
        object->SetValue(W(value));
    if (!c.NewName.empty())
        object->SetName(W(c.NewName));
    // Name and value are read through stored columns, so they are checked beside the header text:
    // a header that looks right could still have stale columns.
    EXPECT_EQ(N(object->Header()), c.ExpectedHeader);
    EXPECT_EQ(N(object->GetName()), c.ExpectedName);
    EXPECT_EQ(N(object->GetValue()), c.ExpectedValue);
}

// With a value part, SetValue replaces everything from the value start to the end of the line, " ;
// x" included; without one it appends a colon and the value. SetName has to shift the value start
// by the change in length: in "object Pic: TBox" it is 13, and "Picture" is 4 longer, so it
// becomes 17. Without the shift GetValue would start inside the new name.
const THeaderCase HeaderCases[] = {
    {"ValueLosesTrailingBlanks", "object Pic: TBox  ", {}, "", "object Pic: TBox  ", "Pic", "TBox"},
    {"NoValue", "object Pic", {}, "", "object Pic", "Pic", ""},
    {"LastColonSeparates", "object A: B: C", {}, "", "object A: B: C", "A: B", "C"},
    {"SetValueWithoutValuePartAddsColon", "object Pic", {"V"}, "", "object Pic:V", "Pic", "V"},
    {"SetValueReplacesToTheEnd", "object Pic: TBox ; x", {"TGlass"}, "", "object Pic: TGlass", "Pic", "TGlass"},
    {"SetValueAfterAnEmptyValuePart", "object Pic:", {"V"}, "", "object Pic:V", "Pic", "V"},
    {"SetValueTwiceKeepsOneColon", "object Pic", {"", "W"}, "", "object Pic:W", "Pic", "W"},
    {"SetNameMovesTheValue", "object Pic: TBox", {}, "Picture", "object Picture: TBox", "Picture", "TBox"},
    {"SetValueThenName", "  object Pic", {"V"}, "P", "  object P:V", "P", "V"},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniObjectHeader, ::testing::ValuesIn(HeaderCases),
                         [](const ::testing::TestParamInfo<THeaderCase>& info) { return info.param.Name; });

TEST(IniObjectIndent, CountsLeadingControlCharactersAndBlanks)
{
    // A blank, a tab and a control character stand before the word, one column each, so the indent
    // is 3, the name is at 11 and the value start is 12, one past the end. The object has no owner
    // and is destroyed by hand.
    auto* object = New<TIniObject>(u" \t\x01object X", 11, 1, 12);
    EXPECT_EQ(object->Indent(), 3);
    object->Destroy();
}

// ---- renaming sections --------------------------------------------------------------

TEST(IniRename, SectionMovesToTheEndUnderItsNewName)
{
    TDoc doc = Build({"[A]", "k=1", "", "[B]"});
    TIniSection* a = doc->FindSection(u"a");
    // The section leaves the document and is attached again at its end, since the index and the
    // chains of repeats go by the name and the order.
    a->SetName(u"C");
    // Its lines go with it, the blank one too.
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[B]", "[C]", "k=1", ""}));
    EXPECT_FALSE(doc->SectionExists(u"a"));
    EXPECT_EQ(doc->FindSection(u"c"), a);
    EXPECT_EQ(N(doc->ReadString(u"C", u"k", u"")), "1");

    // The same name again changes nothing; a change of case moves it.
    a->SetName(u"C");
    EXPECT_EQ(doc->GetLast(), a);
    // The lower-cased name is the same, but the header text differs, and that alone is enough to
    // move the section.
    doc->FindSection(u"b")->SetName(u"b");
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[C]", "k=1", "", "[b]"}));

    // Outside a document only the header changes.
    auto* loose = New<TIniSection>(u"[X] ; c", 2, 1);
    loose->SetName(u"Long");
    EXPECT_EQ(N(loose->Header()), "[Long] ; c");
    EXPECT_EQ(loose->Owner(), nullptr);
    loose->Destroy();
}

TEST(IniRename, RepeatsOfTheOldNameStay)
{
    {
        TDoc doc = Build({"[A]", "k=1", "[a]", "k=2", "j=2"});
        // Renaming the first of a chain must make the next one the new first, found by name and
        // without a predecessor. Keys are no longer shared: j stands in the other section, so "x"
        // does not see it.
        TIniSection* first = doc->FindSection(u"a");
        first->SetName(u"X");
        EXPECT_EQ(N(doc->ReadString(u"a", u"k", u"")), "2");
        EXPECT_EQ(N(doc->ReadString(u"x", u"k", u"")), "1");
        EXPECT_EQ(N(doc->ReadString(u"x", u"j", u"-")), "-");
        EXPECT_EQ(first->NextRepeat(), nullptr);
        EXPECT_EQ(doc->FindSection(u"a")->PreviousRepeat(), nullptr);
    }
    {
        TDoc doc = Build({"[A]", "k=1", "[a]", "k=2", "j=2"});
        // The same with the later section: the first stays where it is, its k falls back to 1, and
        // it has no next repeat.
        doc->FindSection(u"a")->NextRepeat()->SetName(u"Y");
        EXPECT_EQ(N(doc->ReadString(u"A", u"k", u"")), "1");
        EXPECT_EQ(N(doc->ReadString(u"A", u"j", u"-")), "-");
        EXPECT_EQ(N(doc->ReadString(u"y", u"j", u"")), "2");
        EXPECT_EQ(doc->FindSection(u"a")->NextRepeat(), nullptr);
    }
}

TEST(IniRename, IntoAnExistingNameBecomesItsRepeat)
{
    TDoc doc = Build({"[A]", "k=1", "[B]", "k=2"});
    TIniSection* a = doc->FindSection(u"A");
    doc->FindSection(u"B")->SetName(u"a");
    // The renamed section stands last and joins the chain at its end. Lookups by name still return
    // the old first section, but k now comes from the newcomer.
    EXPECT_EQ(doc->FindSection(u"a"), a);
    EXPECT_EQ(N(doc->ReadString(u"A", u"k", u"")), "2");
    EXPECT_FALSE(doc->SectionExists(u"B"));
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{"A", "a"}));
}

// ---- removing -------------------------------------------------------------------------

TEST(IniRemove, FreeingASectionFreesEverySectionOfItsName)
{
    // Destroys the first, second and third section of the chain in turn, each in a fresh document.
    // The outcome must be the same from any place in the chain, with the lines of all three gone
    // and [B] untouched.
    for (int which = 0; which < 3; ++which) {
        TDoc doc = Build({"[A]", "k=1", "[B]", "x=1", "[a]", "k=2", "", "[A]", "k=3", "; end"});
        TIniSection* section = doc->FindSection(u"a");
        for (int i = 0; i < which; ++i)
            section = section->NextRepeat();
        section->Destroy();
        EXPECT_FALSE(doc->SectionExists(u"a")) << which;
        EXPECT_EQ(N(doc->ReadString(u"A", u"k", u"gone")), "gone");
        EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[B]", "x=1"})) << which;
        EXPECT_EQ(SectionNames(doc.get()), std::vector<std::string>{"B"});
    }
}

TEST(IniRemove, DetachedSectionCanBeAttachedAgain)
{
    TDoc doc = Build({"[A]", "k=1", "[a]", "k=2", "[B]"});
    TIniSection* repeat = doc->FindSection(u"a")->NextRepeat();
    // Taking out one section of a chain frees the others of its name, so pointers to them are dead
    // after this line. The detached section belongs to the caller until it gets an owner again.
    repeat->SetOwner(nullptr);  // the other section of the name goes
    EXPECT_FALSE(doc->SectionExists(u"a"));
    EXPECT_EQ(Lines(doc), std::vector<std::string>{"[B]"});
    // Without a document the section still finds its own keys.
    EXPECT_EQ(N(repeat->ReadString(u"k", u"")), "2");

    repeat->SetOwner(doc.get());
    EXPECT_EQ(doc->FindSection(u"A"), repeat);
    EXPECT_EQ(N(doc->ReadString(u"a", u"k", u"")), "2");

    // Into another document: registered there, gone from here.
    TDoc other = Build({"[Z]"});
    // No detour through nullptr is needed: SetOwner takes the section out of its old document
    // before it enters the new one.
    repeat->SetOwner(other.get());
    EXPECT_FALSE(doc->SectionExists(u"a"));
    EXPECT_EQ(N(other->ReadString(u"a", u"k", u"")), "2");
}

TEST(IniRemove, RemovedKeyIsNotFoundAndAnEarlierOneIsAgain)
{
    TDoc doc = Build({"[S]", "k=1", "k=2", "[T]"});
    TIniSection* s = doc->FindSection(u"s");
    // FindIdent returns the later k=2, so that one goes first and the earlier line becomes visible
    // again. The second Destroy takes k=1.
    s->FindIdent(u"k")->Destroy();
    EXPECT_EQ(N(doc->ReadString(u"s", u"k", u"")), "1");
    s->FindIdent(u"k")->Destroy();
    EXPECT_EQ(s->FindIdent(u"k"), nullptr);
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[S]", "[T]"}));

    // A key that moves is found where it went, not where it was.
    TDoc moving = Build({"[S]", "k=1", "[T]"});
    TIniIdent* key = moving->FindSection(u"s")->FindIdent(u"k");
    key->SetOwner(moving->FindSection(u"t"));
    EXPECT_EQ(moving->FindSection(u"s")->FindIdent(u"k"), nullptr);
    EXPECT_EQ(moving->FindSection(u"t")->FindIdent(u"K"), key);

    // A key of a repeat goes from the lookups through the first section.
    TDoc repeats = Build({"[A]", "[a]", "k=2"});
    // The key stands in the repeat but is found and removed by way of the first section, so an
    // entry left behind there would point to a freed item.
    repeats->FindSection(u"a")->FindIdent(u"k")->Destroy();
    EXPECT_EQ(repeats->FindSection(u"a")->FindIdent(u"k"), nullptr);
}

TEST(IniRemove, ClearedDocumentIsUsableAgain)
{
    TDoc doc = Build({"top=1", "[A]", "k=1", "object O", "  x=1", "end", "[a]", "k=2"});
    TIniIdent* top = doc->FindIdent(u"top");
    ASSERT_NE(top, nullptr);
    // Frees the children, top among them, so that pointer must not be used below. The document
    // itself and its indexes stay usable, and entries left in them would be found by the lookups
    // that follow.
    doc->Clear();
    EXPECT_EQ(doc->GetFirst(), nullptr);
    EXPECT_FALSE(doc->SectionExists(u"a"));
    EXPECT_EQ(doc->FindIdent(u"top"), nullptr);
    doc->WriteString(u"A", u"k", u"new");
    // No empty line comes before the header, as the document had no section left.
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[A]", "k=new"}));
    EXPECT_EQ(N(doc->ReadString(u"a", u"K", u"")), "new");
}

// ---- interfaces -----------------------------------------------------------------------

TEST(IniInterfaces, SectionAndObjectsThroughTheirInterfaces)
{
    TDoc doc = Build({"[Main]", "a=1", "object One: TBox", "  object Inner", "  end", "end", "; c",
                      "object Two: TText", "end"});
    // Only the interface is used from here on, and the writes are then seen through the document,
    // so both views work on the same items.
    IIniSection* section = doc->FindSection(u"main");
    EXPECT_EQ(N(section->GetName()), "Main");
    EXPECT_EQ(N(section->ReadString(u"A", u"")), "1");
    section->WriteString(u"b", u"2");
    EXPECT_EQ(N(doc->ReadString(u"main", u"b", u"")), "2");

    std::vector<std::string> names;
    // Goes over the direct children only: "Inner" lies inside "One" and is not listed.
    for (IIniObject* object = section->GetFirstObject(); object; object = object->GetNextObject())
        names.push_back(N(object->GetName()) + ":" + N(object->GetValue()));
    EXPECT_EQ(names, (std::vector<std::string>{"One:TBox", "Two:TText"}));

    IIniObject* one = section->GetFirstObject();
    IIniObject* inner = one->GetFirstObject();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(N(inner->GetName()), "Inner");
    EXPECT_EQ(inner->GetNextObject(), nullptr);
    inner->SetValue(u"TKey");
    inner->WriteString(u"t", u"5");
    // The new key goes before the "end" of "Inner", with 4 blanks because that header is indented
    // by 2. The new value follows its colon without a blank.
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[Main]", "a=1", "b=2", "object One: TBox", "  object Inner:TKey",
                                                    "    t=5", "  end", "end", "; c", "object Two: TText", "end"}));

    // They count nothing and answer ICommonObject.
    EXPECT_EQ(section->_AddRef(), 1);
    EXPECT_EQ(section->_Release(), 1);
    void* common = nullptr;
    EXPECT_EQ(one->QueryInterface(IID_ICommonObject, &common), S_OK_RESULT);
    // The interface leads back to the very object it was asked from.
    EXPECT_EQ(static_cast<ICommonObject*>(common)->GetObject(), dynamic_cast<TCommonObject*>(one));
    EXPECT_EQ(section->GetFirstObject()->GetFirstObject()->GetFirstObject(), nullptr);
}

TEST(IniInterfaces, NextObjectNeedsAnIdentListOwner)
{
    auto* object = New<TIniObject>(u"object X", 8, 1, 9);
    // The next object is found among the children of the owner, so an object without one fails the
    // check instead of answering null.
    EXPECT_TRUE(AssertionFailed([&] { object->GetNextObject(); }));
    object->Destroy();
}

// ---- copies ---------------------------------------------------------------------------

TEST(IniCopy, AssignedDocumentIsAnIndependentCopy)
{
    const std::vector<std::string> text = {"; top", "top=1", "", "[A]", "k=1", "object O: T", "  x=1",
                                           "  object I", "    y=2", "  end", "  z=3", "  object J", "  end",
                                           "end", "", "[a]", "k=2"};
    TDoc source = Build(text);
    TDoc copy(New<TIniStorage>());
    // Gives the target contents of its own, which Assign has to drop and not merge.
    copy->WriteString(u"Old", u"gone", u"1");
    copy->Assign(source.get());
    EXPECT_EQ(Lines(copy), text);
    EXPECT_FALSE(copy->SectionExists(u"old"));
    EXPECT_EQ(N(copy->ReadString(u"A", u"k", u"")), "2");
    EXPECT_EQ(N(copy->FindIdent(u"top")->GetValue()), "1");
    EXPECT_EQ(N(Find(copy.get(), "a/o/i")->ReadString(u"y", u"")), "2");
    EXPECT_NE(copy->FindSection(u"a"), source->FindSection(u"a"));
    // The repeats of the copy are chained among themselves. A link into the source would break
    // once either document is freed.
    EXPECT_EQ(copy->FindSection(u"a")->NextRepeat()->Owner(), copy.get());

    copy->WriteString(u"A", u"k", u"changed");
    // Changes the copy both in a section and inside an object; the source must keep its text, so
    // no level is shared.
    Find(copy.get(), "a/o")->WriteString(u"new", u"1");
    EXPECT_EQ(Lines(source), text);

    // Assigning a collection to itself keeps it.
    source->Assign(source.get());
    EXPECT_EQ(Lines(source), text);
}

struct TCloneCase {
    const char* Name;
    std::vector<std::string> Before;
    std::string Source;  // path of the object to copy
    std::string Target;  // path of the section or object it goes into
    std::vector<std::string> After;
};

void PrintTo(const TCloneCase& c, std::ostream* os)
{
    *os << c.Name;
}

class IniCloneInto : public ::testing::TestWithParam<TCloneCase> {};

TEST_P(IniCloneInto, CopyGoesInItsPlace)
{
    const TCloneCase& c = GetParam();
    TDoc doc = Build(c.Before);
    TCommonIniSection* source = Find(doc.get(), c.Source);
    TCommonIniSection* target = Find(doc.get(), c.Target);
    ASSERT_TRUE(source && target);
    // The copy comes back with its owner already set, so the caller must not free it.
    TCommonIniItem* copy = source->CloneInto(target);
    EXPECT_EQ(copy->Owner(), target);
    EXPECT_EQ(Lines(doc), c.After);
}

// In an object the copy goes before the last child, so that it lands ahead of the "end". The rule
// looks at the kind of that child and not at its text: a comment is treated like an "end", while
// after a blank line the copy is appended. A section has no closing line, so the copy goes to its
// very end.
const TCloneCase CloneCases[] = {
    {"IntoAClosedObjectBeforeItsEnd",
     {"[S]", "object P", "  k=1", "end", "object Q", "  v=2", "end"},
     "S/Q", "S/P",
     {"[S]", "object P", "  k=1", "object Q", "  v=2", "end", "end", "object Q", "  v=2", "end"}},
    {"IntoASectionAtItsEnd",
     {"[S]", "object P", "end", "[T]", "k=1", "; c"},
     "S/P", "T",
     {"[S]", "object P", "end", "[T]", "k=1", "; c", "object P", "end"}},
    {"IntoAnObjectEndingInABlankLineAtItsEnd",
     {"[S]", "object P", "end", "object Q", "  k=1", ""},
     "S/P", "S/Q",
     {"[S]", "object P", "end", "object Q", "  k=1", "", "object P", "end"}},
    {"IntoAnObjectEndingInACommentBeforeIt",
     {"[S]", "object P", "end", "object Q", "; c"},
     "S/P", "S/Q",
     {"[S]", "object P", "end", "object Q", "object P", "end", "; c"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniCloneInto, ::testing::ValuesIn(CloneCases),
                         [](const ::testing::TestParamInfo<TCloneCase>& info) { return info.param.Name; });

TEST(IniCopy, CopiedSectionIsRegisteredInItsNewDocument)
{
    TDoc source = Build({"[Main]", "k=1"});
    TDoc target = Build({"[main]", "k=0", "j=0"});
    // The copy enters the target as a repeat of "[main]". Its k wins by coming later, while j is
    // still found in the first section. Unlike a section made by WriteString, it gets no empty
    // line before it.
    source->FindSection(u"main")->CloneInto(target.get());
    EXPECT_EQ(Lines(target), (std::vector<std::string>{"[main]", "k=0", "j=0", "[Main]", "k=1"}));
    EXPECT_EQ(N(target->ReadString(u"MAIN", u"k", u"")), "1");
    EXPECT_EQ(N(target->ReadString(u"MAIN", u"j", u"")), "0");
}

TEST(IniJoin, TakenChildrenComeLastAndTheirRepeatsWin)
{
    // The other document is made first: its keys were registered before
    // those of this one, yet they now stand later and win.
    TDoc other = Build({"top=1", "; c", "[a]", "k=2", "object O2", "end", "[b]", "j=1", "[A]", "k=3"});
    TDoc doc = Build({"[A]", "k=1", "only=x", "object O1", "end"});
    // The children are moved, not copied: they change their owner, and the other document ends up
    // empty, indexes included.
    doc->TakeChildrenFrom(other.get());
    const std::vector<std::string> joined = {"[A]", "k=1",      "only=x", "object O1", "end", "top=1", "; c", "[a]",
                                             "k=2", "object O2", "end",    "[b]",       "j=1", "[A]",   "k=3"};
    EXPECT_EQ(Lines(doc), joined);
    EXPECT_TRUE(Lines(other).empty());
    EXPECT_EQ(other->FindSection(u"b"), nullptr);
    EXPECT_EQ(other->FindIdent(u"top"), nullptr);

    // The chain is now [A], [a], [A] with k = 1, 2 and 3. The last wins by its place in the joined
    // document, not by when its key was registered.
    EXPECT_EQ(N(doc->ReadString(u"a", u"k", u"")), "3");
    EXPECT_EQ(N(doc->ReadString(u"a", u"only", u"")), "x");
    EXPECT_EQ(N(doc->FindSection(u"a")->FirstObject()->GetName()), "O1");
    EXPECT_EQ(N(doc->ReadString(u"B", u"j", u"")), "1");
    ASSERT_NE(doc->FindIdent(u"top"), nullptr);
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{"A", "a", "b", "A"}));

    // From itself or from nil: nothing.
    doc->TakeChildrenFrom(doc.get());
    doc->TakeChildrenFrom(nullptr);
    EXPECT_EQ(Lines(doc), joined);
    // The repeats form one chain: removing the first frees the others.
    Free(doc->FindSection(u"a"));
    EXPECT_EQ(doc->FindSection(u"a"), nullptr);
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{"b"}));
}

TEST(IniCopy, MisusedCopiesFailTheirChecks)
{
    TDoc doc = Build({"[S]", "object P", "  object Q", "  end", "end"});
    TDoc other(New<TIniStorage>());
    // A document cannot be put into another one, which is reported by its own message and not as a
    // failed check.
    EXPECT_NE(AbortText([&] { doc->CloneInto(other.get()); }).find("'Method not applicable'"), std::string::npos);
    TCommonIniSection* p = Find(doc.get(), "s/p");
    TCommonIniSection* q = Find(doc.get(), "s/p/q");
    // The target lies inside the source, so copying while walking would meet its own copy. The
    // next line is the same with the object as its own target.
    EXPECT_TRUE(AssertionFailed([&] { p->CloneInto(q); }));
    EXPECT_TRUE(AssertionFailed([&] { p->CloneInto(p); }));
    // Assign replaces the children of the target, so neither side may contain the other: one way
    // the source would be freed, the other way it would be copied into itself.
    EXPECT_TRUE(AssertionFailed([&] { p->Assign(q); }));
    EXPECT_TRUE(AssertionFailed([&] { q->Assign(p); }));
    EXPECT_TRUE(AssertionFailed([&] { p->Assign(nullptr); }));
    // The checks have to come before any change: after five failures the document still has all
    // its lines.
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[S]", "object P", "  object Q", "  end", "end"}));
}

// ---- checks of the model --------------------------------------------------------------

TEST(IniModel, LineItemsHaveNoChildren)
{
    TDoc doc = Build({"[S]", "; c", "k=1", "", "text"});
    TCommonIniItem* line = doc->FindSection(u"s")->GetFirst();
    // It is refused by every line and so gets no owner, which is why it is destroyed by hand at
    // the end.
    auto* loose = New<TIniEmptyLine>();
    for (; line; line = line->Next()) {
        // The class name in the message is that of the item itself, here the derived classes Build
        // makes. The wording, with its odd apostrophe, is compared as it stands.
        const std::string expected = "'" + line->ClassName() + " cann`t has subitems'";
        EXPECT_NE(AbortText([&] { line->AddChild(loose); }).find(expected), std::string::npos);
        EXPECT_NE(AbortText([&] { line->RemoveChild(loose); }).find(expected), std::string::npos);
    }
    loose->Destroy();
}

TEST(IniModel, ColumnsOutsideTheLineFailTheCheck)
{
    // "k=1" has 3 characters. A name of 3 from column 2 would end at 4, column 0 lies before the
    // line, and a value may start at 4 at the latest, so 5 is refused. The comment, section and
    // object below break the same limits.
    EXPECT_TRUE(AssertionFailed([] { New<TIniIdent>(u"k=1", 2, 3, 3); }));
    EXPECT_TRUE(AssertionFailed([] { New<TIniIdent>(u"k=1", 0, 1, 3); }));
    EXPECT_TRUE(AssertionFailed([] { New<TIniIdent>(u"k=1", 1, 1, 5); }));
    EXPECT_TRUE(AssertionFailed([] { New<TIniComment>(u";", 2); }));
    EXPECT_TRUE(AssertionFailed([] { New<TIniSection>(u"[A]", 2, 5); }));
    EXPECT_TRUE(AssertionFailed([] { New<TIniObject>(u"object A", 8, 1, 10); }));
    // At the edges they are fine, and a name that would end before its
    // start ("object   ", "object :x") is empty.
    auto* key = New<TIniIdent>(u"k=", 1, 1, 3);
    EXPECT_EQ(key->GetValue(), u"");
    key->Destroy();
    for (auto* object : {New<TIniObject>(u"object   ", 10, -3, 10), New<TIniObject>(u"object :x", 8, -1, 9)}) {
        // The lengths -3 and -1 are what Build computes for such headers. They are held as 0, so
        // that later arithmetic on the columns, as in SetValue below, does not run backwards.
        EXPECT_EQ(object->NameLength(), 0);
        EXPECT_EQ(object->GetName(), u"");
        object->SetValue(u"V");
        object->Destroy();
    }
}

TEST(IniModel, ChildrenOnlyComeAndGoThroughTheirOwner)
{
    TDoc doc = Build({"[S]", "k=1"});
    TDoc other = Build({"[T]"});
    TIniSection* s = doc->FindSection(u"s");
    TCommonIniItem* key = s->GetFirst();
    // The key belongs to s, so another document may neither add nor remove it. SetOwner is the way
    // to move an item, as it keeps the owner and the list of children in step.
    EXPECT_TRUE(AssertionFailed([&] { other->AddChild(key); }));
    EXPECT_TRUE(AssertionFailed([&] { other->RemoveChild(key); }));
    EXPECT_TRUE(AssertionFailed([&] { s->AddChild(s); }));
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[S]", "k=1"}));
}

class TThrowingSink : public TIniInterfaced<TCommonObject, IIniLineSink> {
public:
    // Only blank lines fail, so with the document below the error comes in the middle of saving,
    // after "[S]" was accepted.
    void AddEmptyLine() override { throw EInOutError("full"); }
    void AddLine(std::u16string_view text) override {}
};

TEST(IniModel, TrySaveToStringsTurnsFailuresIntoFalse)
{
    TDoc doc = Build({"[S]", "", "k=1"});
    TThrowingSink sink;
    EXPECT_FALSE(doc->TrySaveToStrings(&sink));
    // A missing sink is a failed check in SaveToStrings, and the Try form turns that into false as
    // well.
    EXPECT_FALSE(doc->TrySaveToStrings(nullptr));
    EXPECT_TRUE(AssertionFailed([&] { doc->SaveToStrings(nullptr); }));
    TLineRecorder recorder;
    EXPECT_TRUE(doc->TrySaveToStrings(&recorder));
    // The failed attempt left the document as it was, and all of it can still be saved.
    EXPECT_EQ(recorder.Lines, (std::vector<std::string>{"[S]", "", "k=1"}));
    // A typed variable, because the call takes the type of the list from its argument. Passing
    // null must simply return.
    TNameList* none = nullptr;
    doc->GetSectionNames(none);
}

// ---- bad input ------------------------------------------------------------------------

TEST(IniBadInput, VeryLongNames)
{
    const std::string longName(100000, 'N');
    std::string lower(100000, 'n');
    TDoc doc = Build({"[" + longName + "]", longName + "=1"});
    // Both names are asked for in the other case, so all 100000 characters have to be folded and
    // compared.
    EXPECT_EQ(N(doc->ReadString(W(lower), W(lower), u"")), "1");
    doc->WriteString(W(longName + "2"), W(longName), u"x");
    EXPECT_EQ(N(doc->ReadString(W(lower + "2"), W(lower), u"")), "x");
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{longName, longName + "2"}));
}

TEST(IniBadInput, DeepNestingWithoutRecursion)
{
    // Code that called itself once per level would need 100000 nested calls and could exhaust the
    // stack. Saving, copying, clearing and freeing are each run at this depth.
    const int depth = 100000;
    TDoc doc(New<TIniStorage>());
    TIniCollection* at = doc->GetOrAddSection(u"Deep");
    std::vector<TIniObject*> objects;
    for (int i = 0; i < depth; ++i) {
        auto* object = New<TParsedObject>(u"object O", 8, 1, 9);
        object->SetOwner(at);
        objects.push_back(object);
        at = object;
    }
    // Each object already holds its child, so an "end" added now stands after it. The innermost
    // object has no child and gets the "end" alone.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        New<TParsedTextLine>(u"end")->SetOwner(*it);
    TIniObject* deepest = objects.back();
    deepest->WriteString(u"k", u"v");
    // The key went before the "end" and so is the first child. The header has no indent, which
    // gives two blanks.
    EXPECT_EQ(N(static_cast<TIniIdent*>(deepest->GetFirst())->Text()), "  k=v");

    std::vector<std::string> lines = Lines(doc);
    // One section header, 100000 object headers, one key and 100000 "end" lines make 200002. The
    // last object header has the index 100000, and the key follows it.
    ASSERT_EQ(lines.size(), size_t(2 * depth + 2));
    EXPECT_EQ(lines[size_t(depth)], "object O");
    EXPECT_EQ(lines[size_t(depth) + 1], "  k=v");
    EXPECT_EQ(lines.back(), "end");

    TDoc copy(New<TIniStorage>());
    copy->Assign(doc.get());
    EXPECT_EQ(Lines(copy), lines);

    // A deep object copied and freed on its own, and the whole document.
    TIniObject* top = doc->FindSection(u"deep")->FirstObject();
    top->CloneInto(doc->GetOrAddSection(u"Second"));
    // The second section adds an empty line, its header and the copied object, which is everything
    // in the first section but its header: 2 + (n - 1) more than the n lines before, so 2n + 1.
    EXPECT_EQ(Lines(doc).size(), lines.size() * 2 + 1);
    doc->FindSection(u"second")->FirstObject()->Destroy();
    doc.reset();
    copy->Clear();
    EXPECT_EQ(copy->GetFirst(), nullptr);
}

TEST(IniBadInput, EmptyNamesMakeADocument)
{
    TDoc doc(New<TIniStorage>());
    doc->WriteString(u"", u"", u"v");
    // The empty names are written out as they are; only the lookups below treat them as absent.
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[]", "=v"}));
    // Nothing of an empty name is registered, so nothing is found again.
    EXPECT_FALSE(doc->SectionExists(u""));
    EXPECT_EQ(N(doc->ReadString(u"", u"", u"dflt")), "dflt");
    doc->WriteString(u"S", u"", u"1");
    EXPECT_EQ(doc->FindSection(u"s")->FindIdent(u""), nullptr);
    EXPECT_EQ(Lines(doc), (std::vector<std::string>{"[]", "=v", "", "[S]", "=1"}));
    // The header becomes "[]" and the old name leaves the index with nothing put in its place, so
    // the section can be reached only by walking the document.
    doc->FindSection(u"s")->SetName(u"");
    EXPECT_FALSE(doc->SectionExists(u"s"));
    EXPECT_EQ(SectionNames(doc.get()), (std::vector<std::string>{"", ""}));
}

// ---- the ini heap ------------------------------------------------------------

TEST(IniHeap, PiecesOfEverySizeKeepTheirAlignmentAndContents)
{
    // Texts of every length up to past the largest piece a block hands out,
    // items between them, every other one freed again at once.
    std::vector<TIniString> texts;
    std::vector<TIniTextLine*> items;
    // A character takes 2 bytes, so Largest / 2 of them fill the largest piece and the 40 more go
    // past it. The step of 7 makes odd and even lengths take turns.
    for (size_t length = 0; length <= IniHeap::Largest / 2 + 40; length += 7) {
        TIniString text(length, char16_t(u'a' + length % 26));
        texts.push_back(text);
        auto* item = New<TIniTextLine>(text);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 16, 0u) << length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(texts.back().data()) % alignof(char16_t), 0u);
        items.push_back(item);
        // Odd lengths only: a comment is made and freed at once, which leaves gaps between the
        // living pieces for later ones to fill.
        if (length % 2)
            Free(New<TIniComment>(u";" + std::u16string(length, u'x'), 1));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Compared after all pieces were handed out, so one that overlaps another shows up as
        // changed text. The expected text sits in its own string and not in the item.
        EXPECT_EQ(items[i]->Text(), std::u16string_view(texts[i])) << i;
        Free(items[i]);
    }
}

TEST(IniText, ReplacesItsTailAlsoWithAPartOfItself)
{
    struct TCase {
        const char* Name;
        std::u16string Start;
        // How many characters from the start stay. More than the text has means all of it.
        size_t Keep;
        // The tail as a part of the text itself (From, Count), or Other.
        size_t From, Count;
        std::u16string Other;
        std::u16string Result;
    };
    // Marks the cases whose tail comes from Other instead of from the text itself.
    const size_t none = size_t(-1);
    const TCase cases[] = {
        {"shorter", u"key=long old value", 4, none, 0, u"v", u"key=v"},
        {"longer", u"k=1", 2, none, 0, u"a value that needs new room", u"k=a value that needs new room"},
        {"keep more than there is", u"abc", 10, none, 0, u"d", u"abcd"},
        {"all of it", u"abc", 0, none, 0, u"", u""},
        {"from empty", u"", 0, none, 0, u"new", u"new"},
        {"own tail, in place", u"0123456789", 2, 5, 5, u"", u"0156789"},
        {"own text, grown", u"0123456789", 10, 0, 10, u"", u"01234567890123456789"},
        {"own head over itself", u"0123456789", 0, 3, 4, u"", u"3456"},
    };
    for (const TCase& c : cases) {
        TIniText text(c.Start);
        // The view points into the buffer that is about to change. To keep 10 of "0123456789" and
        // append all 10 again needs 20 characters, so the old buffer must live until the tail is
        // copied. To keep 0 and take 4 from position 3 overlaps its own target, so the copy must
        // allow for that.
        const std::u16string_view tail =
            c.From == none ? std::u16string_view(c.Other) : text.View().substr(c.From, c.Count);
        text.ReplaceFrom(c.Keep, tail);
        EXPECT_EQ(text.View(), c.Result) << c.Name;
        EXPECT_EQ(text.empty(), c.Result.empty()) << c.Name;
    }
}

TEST(IniHeap, ADocumentMadeOnAWorkerAndFreedOnAnotherThreadGivesBackEveryBlock)
{
    // A current block exists for both threads (one item made and freed by
    // each), so that what the document takes is all that comes and goes.
    Free(New<TIniEmptyLine>());
    int64_t before = 0;
    TIniStorage* doc = nullptr;
    auto* worker = New<TFunctionThread>([&](TFunctionThread&) {
        Free(New<TIniEmptyLine>());
        // Counted after the small item above was made and freed, so this thread's own current
        // block is already in the number.
        before = IniHeap::BlocksInUse();
        doc = New<TIniStorage>();
        // The 4000 keys spread over 20 sections, sa to st, and each key ends in the character
        // numbered i. Number 21 goes to section 21 % 20 = 1, which is "sb", and is read back from
        // there below.
        for (int i = 0; i < 4000; ++i)
            doc->WriteString(u"s" + std::u16string(1, char16_t(u'a' + i % 20)), u"key" + std::u16string(1, char16_t(i)),
                             std::u16string(60, u'v'));
    });
    ASSERT_TRUE(worker->Start());
    // The worker writes before and doc through references to this function's variables, so it must
    // have ended before they are read here and before the function returns.
    ASSERT_TRUE(worker->WaitFor(10000));
    Free(worker);
    ASSERT_NE(doc, nullptr);
    // About 4000 keys of 70 characters: many blocks.
    EXPECT_GT(IniHeap::BlocksInUse(), before + 10);
    EXPECT_EQ(N(doc->ReadString(u"sb", u"key" + std::u16string(1, char16_t(21)), u"")), std::string(60, 'v'));
    // Frees on this thread what the worker allocated, so the pieces have to find their way back to
    // blocks that another thread filled.
    Free(doc);
    // Every block goes once its last piece is back, but the current ones.
    EXPECT_EQ(IniHeap::BlocksInUse(), before);
}

#if defined(__SANITIZE_ADDRESS__)
// Built only with the address sanitizer, since without it reading freed memory need not end the
// program. The expected word is use-after-poison because the piece goes back to the ini heap,
// which marks it as unusable. The read is volatile and its result printed, so that the compiler
// cannot drop it.
TEST(IniHeap, UseOfAFreedItemIsReported)
{
    EXPECT_DEATH(
        {
            auto* line = New<TIniTextLine>(u"gone");
            Free(line);
            std::printf("%d\n", int(*reinterpret_cast<volatile const char*>(line)));
        },
        "use-after-poison");
}
#endif

}  // namespace
