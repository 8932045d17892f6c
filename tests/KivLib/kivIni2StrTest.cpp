/*
 * Turns ini documents into one-line strings with IniToString and back with StringToIni, and
 * compares both directions with lines written out by hand. Documents come from LoadIni or are
 * filled by WriteString, and LinesOf reads them back through their saved bytes, so a result is
 * judged by what a save would write. Refused input is checked for leaving its target as it was.
 */
#include "KivLib/kivIni2Str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/IniTestSupport.h"
#include "support/TextTestSupport.h"

namespace {

using TLines = std::vector<std::string>;

// The document's lines as it saves them.
TLines LinesOf(TIniFile& doc)
{
    // The first three bytes are the UTF-8 mark. An empty document saves as the mark alone, which
    // leaves an empty text and gives no lines.
    std::string text = SavedBytes(doc).substr(3);
    TLines lines;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) {
        lines.push_back(text.substr(0, at));
        text.erase(0, at + 2);
    }
    return lines;
}

TEST(OneLineIni, LinesAreJoinedWithEscapes)
{
    // A slash is doubled and a line break becomes '/n', so 'a=//n/' turns into 'a=////n//' and its
    // break adds '/n'. The n after the doubled slashes stays a plain letter on the way back.
    const struct {
        TLines Lines;
        const char* OneLine;
    } cases[] = {
        {{"[Main]", "Path=c:/a"}, "[Main]/nPath=c://a/n"},
        {{"[S]", "", "k=1"}, "[S]/n/nk=1/n"},
        {{"a=//n/", "=/"}, "a=////n///n=///n"},
        {{"k=\xF0\x9F\x98\x80 \xC3\xA9"}, "k=\xF0\x9F\x98\x80 \xC3\xA9/n"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        TLoaded loaded = LoadIni(MarkUTF8 + CrLfLines(c.Lines));
        std::u16string text = u"old";
        ASSERT_TRUE(IniToString(loaded.Doc.get(), text));
        EXPECT_EQ(text, W(c.OneLine));

        TOwned<TIniFile> back = MakeOwned<TIniFile>();
        EXPECT_TRUE(StringToIni(text, back.get()));
        EXPECT_EQ(LinesOf(*back), c.Lines) << c.OneLine;
    }
    std::u16string text = u"old";
    EXPECT_FALSE(IniToString(nullptr, text));
    EXPECT_EQ(text, u"old");
}

TEST(OneLineIni, LongDocumentGrowsTheBuffer)
{
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    std::u16string want = u"[S]/n";
    for (int i = 0; i < 300; ++i) {
        const std::u16string key = W("key" + std::to_string(i));
        doc->WriteString(u"S", key, u"a/b");
        want += key + u"=a//b/n";
    }
    std::u16string text;
    ASSERT_TRUE(IniToString(doc.get(), text));
    EXPECT_EQ(text, want);
}

TEST(OneLineIni, BadEscapesLeaveTheDocumentUntouched)
{
    // The bad escape may come late: in the fourth string one good line stands before it, and that
    // line must not reach the document. The last string needs its length of 3, as the constructor
    // would otherwise stop at the zero character.
    const std::u16string bads[] = {u"a=1/x", u"a=1/", u"/", u"a=1/nb=/\r/n", std::u16string(u"a/\0", 3)};
    for (const std::u16string& bad : bads) {
        TLoaded loaded = LoadIni("[Keep]\r\nk=1\r\n");
        EXPECT_FALSE(StringToIni(bad, loaded.Doc.get())) << N(bad);
        EXPECT_EQ(LinesOf(*loaded.Doc), (TLines{"[Keep]", "k=1"}));
    }
    EXPECT_FALSE(StringToIni(u"k=1/n", nullptr));
}

// Text after the last line break is kept as the last line, not dropped.
TEST(OneLineIni, TextAfterTheLastEscapeIsTheLastLine)
{
    const struct {
        const char16_t* OneLine;
        TLines Lines;
    } cases[] = {
        {u"a=1", {"a=1"}},
        {u"[S]/na=1", {"[S]", "a=1"}},
        {u"[S]/na=c://x", {"[S]", "a=c:/x"}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        // The old section must be gone after each conversion, even where the empty string gives a
        // document without lines.
        TLoaded loaded = LoadIni("[Old]\r\n");
        EXPECT_TRUE(StringToIni(c.OneLine, loaded.Doc.get())) << N(c.OneLine);
        EXPECT_EQ(LinesOf(*loaded.Doc), c.Lines) << N(c.OneLine);
    }
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    ASSERT_TRUE(StringToIni(u"[Main]/nVolume=80", doc.get()));
    EXPECT_EQ(N(doc->ReadString(u"main", u"volume", u"")), "80");
}

}  // namespace
