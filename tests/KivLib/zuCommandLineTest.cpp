/*
 * Checks the way from the text of a command line to values that can be looked up by switch.
 * SplitCommandLine cuts the text into tokens, and ParseCommandLine also files them in a hash
 * store, each value under the switch before it. TParsed owns the token list and the store of one
 * parse, and SwitchesOf flattens a store into a map that can be compared at once. The last test
 * reads the global objects that are filled from the program's own command line before the tests
 * run.
 */
#include "KivLib/zuCommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KivLib/kivUTF8.h"
#include "KivLib/winFileAPI.h"

namespace {

using TTokens = std::vector<std::u16string>;
// Switch name to its values.
using TSwitches = std::map<std::u16string, TTokens>;

// Failure messages go to narrow streams, which take no UTF-16 strings.
std::string U8(const std::u16string& s)
{
    return WideToUtf8(s);
}

TTokens LinesOf(TStringList* list)
{
    TTokens lines;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        lines.push_back(list->GetString(i));
    return lines;
}

// Every switch of the store with its values, read bucket by bucket.
TSwitches SwitchesOf(TCommandsStorage* store)
{
    TSwitches switches;
    // A bucket without keys gives null; the keys of the others are chained from the oldest on.
    for (int32_t b = 0; b < store->BucketCount(); ++b)
        if (THashItem* bucket = store->BucketAt(b))
            for (TKeyItem* key = bucket->OldestKey(); key; key = key->Next()) {
                auto* command = dynamic_cast<TCommand*>(key);
                // EXPECT and a continue by hand, because ASSERT returns without a value and so
                // cannot be used in a function that returns one.
                EXPECT_NE(command, nullptr) << "the key " << U8(key->Key()) << " is no TCommand";
                if (!command)
                    continue;
                // The index operator creates the entry even if no value follows, so a switch
                // without values shows up with an empty list.
                TTokens& values = switches[command->Key()];
                for (int32_t i = 0; i < command->Count(); ++i)
                    values.push_back(command->Items(i)->Text());
            }
    return switches;
}

// Owns a token list and a store for one parse.
class TParsed {
public:
    explicit TParsed(std::u16string_view text)
        : Tokens(New<TStringList>()), Store(New<TCommandsStorage>())
    {
        ParseCommandLine(text, Tokens, Store);
    }
    ~TParsed()
    {
        Free(Store);
        Free(Tokens);
    }
    // A copy would free the same list and store a second time.
    TParsed(const TParsed&) = delete;
    TParsed& operator=(const TParsed&) = delete;

    // Gives null both for an unknown name and for a key that is no TCommand. The store keeps the
    // object, so the caller must not free it.
    TCommand* Command(const std::u16string& name)
    {
        TKeyItem* key = nullptr;
        return Store->Find(name, key) ? dynamic_cast<TCommand*>(key) : nullptr;
    }

    TStringList* Tokens;
    TCommandsStorage* Store;
};

TEST(SplitCommandLine, SplitsAtBlanksOutsideQuotesAndDropsTheQuotes)
{
    struct TCase {
        std::u16string Text;
        TTokens Tokens;
    };
    // Control characters such as \x01 separate tokens like blanks do, but the no-break space
    // U+00A0 does not. A quote may open inside a token, so b"c d"e becomes "bc de", and a quote
    // left open runs to the end of the text. In "a b"c" d e the third quote opens such a run,
    // which leaves a single token. A pair of quotes with nothing inside still gives an empty
    // token.
    const std::vector<TCase> cases = {
        {u"\"C:\\Program Files\\Show.exe\" -Slide 5 -gdi", {u"C:\\Program Files\\Show.exe", u"-Slide", u"5", u"-gdi"}},
        {u"a b\"c d\"e f", {u"a", u"bc de", u"f"}},
        {u"a \"\" b", {u"a", u"", u"b"}},
        {u"\t a\r\n\x01 b  ", {u"a", u"b"}},
        {u"a \"b  c", {u"a", u"b  c"}},
        {u"\"a b\"c\" d e", {u"a bc d e"}},
        {u"x\u00A0y \u0444\u0430\u0439\u043B", {u"x\u00A0y", u"\u0444\u0430\u0439\u043B"}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const auto& c : cases) {
        // A new list for each case, since splitting adds to what the list holds.
        TStringList* tokens = New<TStringList>();
        SplitCommandLine(c.Text, tokens);
        EXPECT_EQ(LinesOf(tokens), c.Tokens) << "of " << U8(c.Text);
        Free(tokens);
    }
}

TEST(SplitCommandLine, AppendsToWhatTheListHolds)
{
    TStringList* tokens = New<TStringList>();
    tokens->Add(u"kept");
    SplitCommandLine(u"a b", tokens);
    EXPECT_EQ(LinesOf(tokens), (TTokens{u"kept", u"a", u"b"}));
    Free(tokens);
}

TEST(StripQuotes, TakesTheRangeCutToTheText)
{
    // The start counts from one, and the count includes the quotes that are then dropped: two
    // characters from 2 are "b with its opening quote, which leaves b. Start 0 with count 2 covers
    // 0 and 1, of which only the first letter exists.
    EXPECT_EQ(U8(StripQuotes(u"a\"b\"c", 1, 5)), "abc");
    EXPECT_EQ(U8(StripQuotes(u"a\"b\"c", 2, 2)), "b");
    EXPECT_EQ(U8(StripQuotes(u"abc", 0, 2)), "a");
    EXPECT_EQ(U8(StripQuotes(u"abc", 3, 10)), "c");
    EXPECT_EQ(U8(StripQuotes(u"abc", 4, 1)), "");
    EXPECT_EQ(U8(StripQuotes(u"abc", 1, -1)), "");
}

TEST(ParseCommandLine, FillsTheStoreBySwitch)
{
    struct TCase {
        std::u16string Text;
        TSwitches Switches;
    };
    // Tokens before the first switch go under the empty name, and a lone dash leads back to it, so
    // "two" joins "show.exe". Names are put in lower case, also outside ASCII, while values keep
    // theirs; hence -a and -A share one list in the order given. Just one dash is removed, so
    // --Double is filed as "-double". Empty tokens are not stored as values.
    const std::vector<TCase> cases = {
        {u"\"C:\\Program Files\\Show.exe\" -Slide 5 -gdi",
         {{u"", {u"C:\\Program Files\\Show.exe"}}, {u"slide", {u"5"}}, {u"gdi", {}}}},
        {u"show.exe -FileLog", {{u"", {u"show.exe"}}, {u"filelog", {}}}},
        {u"show.exe -filename \"C:\\My Shows\\a.yal\"", {{u"", {u"show.exe"}}, {u"filename", {u"C:\\My Shows\\a.yal"}}}},
        {u"show.exe -a 1 -b 2 -A 3 4", {{u"", {u"show.exe"}}, {u"a", {u"1", u"3", u"4"}}, {u"b", {u"2"}}}},
        {u"show.exe \"\" -a \"\"", {{u"", {u"show.exe"}}, {u"a", {}}}},
        {u"show.exe -a 1 - two", {{u"", {u"show.exe", u"two"}}, {u"a", {u"1"}}}},
        {u"show.exe -Name Mixed\"Case Value\"", {{u"", {u"show.exe"}}, {u"name", {u"MixedCase Value"}}}},
        {u"show.exe --Double -\u00C4B", {{u"", {u"show.exe"}}, {u"-double", {}}, {u"\u00E4b", {}}}},
        {u"-first value", {{u"first", {u"value"}}}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        TParsed parsed(c.Text);
        EXPECT_EQ(SwitchesOf(parsed.Store), c.Switches) << "of " << U8(c.Text);
    }
}

TEST(ParseCommandLine, KeepsEveryTokenInTheRawList)
{
    TParsed parsed(u"\"C:\\Program Files\\Show.exe\" -Slide 5 -gdi");
    // The raw list keeps the dash and the case of each switch, unlike the names in the store.
    EXPECT_EQ(LinesOf(parsed.Tokens), (TTokens{u"C:\\Program Files\\Show.exe", u"-Slide", u"5", u"-gdi"}));
    EXPECT_TRUE(parsed.Store->Exists(u"slide"));
    // The look-up compares the name as given, so the caller has to pass it in lower case.
    EXPECT_FALSE(parsed.Store->Exists(u"Slide"));
    EXPECT_FALSE(parsed.Store->Exists(u"5"));
}

TEST(CommandItem, ValuesReadAsIntegersOrTheDefault)
{
    // The quoted "  -7" starts with a blank once its quotes are gone, so it is a value and no
    // switch. The four quotes at the end make an empty token, which is dropped: seven tokens
    // follow -n but six values are stored.
    TParsed parsed(u"show.exe -n 12 x $1F \"  -7\" 0x10 12x \"\"\"\"");
    TCommand* n = parsed.Command(u"n");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->Count(), 6);
    // The two -1 are the default passed in, for "x" and for "12x", whose trailing letter spoils
    // the whole number. $1F and 0x10 are both read as hexadecimal, and leading blanks do not
    // matter.
    const int32_t expected[] = {12, -1, 31, -7, 16, -1};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(n->Items(i)->AsInteger(-1), expected[i]) << "of " << U8(n->Items(i)->Text());
}

TEST(CommandItem, IndexOutsideTheValuesGivesNil)
{
    TParsed parsed(u"show.exe -two a b");
    TCommand* two = parsed.Command(u"two");
    ASSERT_NE(two, nullptr);
    EXPECT_NE(two->Items(1), nullptr);
    EXPECT_EQ(two->Items(5), nullptr);
    // Indexes count from zero, so with two values 2 is the first one outside.
    EXPECT_EQ(two->Items(2), nullptr);
    EXPECT_EQ(two->Items(-1), nullptr);
}

TEST(CommandLineUnit, ParsesTheProgramsOwnCommandLineAtStart)
{
    ASSERT_NE(CommandLineTokens, nullptr);
    ASSERT_NE(CommandsStorage, nullptr);
    EXPECT_EQ(U8(CommandLineText), U8(FileAPI->GetCommandLine()));
    EXPECT_EQ(U8(CommandLineProgramPath), U8(FileAPI->GetModuleFileName(nullptr)));

    // Splitting the kept text once more must give the same tokens as the start-up did.
    TStringList* expected = New<TStringList>();
    SplitCommandLine(CommandLineText, expected);
    EXPECT_EQ(LinesOf(CommandLineTokens), LinesOf(expected));
    Free(expected);

    // The first token names this test program; it is the first value of the
    // empty switch name.
    ASSERT_GT(CommandLineTokens->GetCount(), 0);
    const std::string first = U8(CommandLineTokens->GetString(0));
    // Just a part of the name is looked for, as the folder and the ending depend on how the
    // program was started.
    EXPECT_NE(first.find("yal_tests"), std::string::npos) << first;
    TKeyItem* unnamed = nullptr;
    ASSERT_TRUE(CommandsStorage->Find(u"", unnamed));
    auto* command = dynamic_cast<TCommand*>(unnamed);
    ASSERT_NE(command, nullptr);
    ASSERT_GT(command->Count(), 0);
    EXPECT_EQ(U8(command->Items(0)->Text()), first);
}

}  // namespace
