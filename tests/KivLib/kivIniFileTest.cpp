/*
 * Loads ini documents from byte streams, saves them again and compares the bytes, the item
 * structure, the parse notifications and the errors raised. The tests of loading in parts compare
 * a split load with a parse in one go through LoadOutcome, which gathers what can be seen of a
 * document. They change shared state, the load setting and the thread gate, through objects that
 * live for one scope. The file saves run in a folder of their own, where TFaultyFileAPI makes a
 * chosen write, flush or move fail before the old file and the folder are checked.
 */
#include "KivLib/kivIniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KivLib/IniTestSupport.h"
#include "KivLib/kivIniParser.h"
#include "KivLib/zuCharConvert.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuSystemGate.h"
#include "support/FileTestSupport.h"
#include "support/TestSupport.h"
#include "support/TextTestSupport.h"

namespace {

using TLines = std::vector<std::string>;

// ---- load, save, compare bytes ---------------------------------------------------------

struct TRoundTrip {
    const char* Name;
    std::string Source;
    std::string Saved;  // without the mark
};

void PrintTo(const TRoundTrip& c, std::ostream* os)
{
    *os << c.Name;
}

// A break may be CR, LF, CR LF or LF CR, so LF CR between b and c is one break, while the two LF
// after d=4 keep a blank line. Lines the parser refuses, such as 'bad line' or an end without an
// object, are missing from the saved text. In the last case each half of the split pair is written
// as three bytes, ED A0 BD for D83D.
const TRoundTrip RoundTrips[] = {
    {"UTF-16 LE, LF breaks", MarkLE + Utf16LE(u"[S]\nk=1\n\n; c"), "[S]\r\nk=1\r\n\r\n; c\r\n"},
    {"UTF-16 BE", MarkBE + Utf16BE(u"[S]\r\nk=\u00E9\u20AC"), "[S]\r\nk=\u00E9\u20AC\r\n"},
    {"UTF-8, every break", MarkUTF8 + "a=1\rb=2\n\rc=3\r\nd=4\n\ne=5", "a=1\r\nb=2\r\nc=3\r\nd=4\r\n\r\ne=5\r\n"},
    {"dropped lines go, blank lines stay empty",
     MarkUTF8 + "[S]\r\nbad line\r\nend\r\n \t \r\nk = v \t\r\n", "[S]\r\n\r\nk = v \t\r\n"},
    {"lines are written as held", MarkUTF8 + "  [ S ]  x\r\n\tk\t=\tv\r\n  ;c\r\n=t\r\n[]",
     "  [ S ]  x\r\n\tk\t=\tv\r\n  ;c\r\n=t\r\n[]\r\n"},
    {"an object left open is saved without end", MarkUTF8 + "[S]\r\nobject O\r\nk=1", "[S]\r\nobject O\r\nk=1\r\n"},
    {"empty text", "", ""},
    {"lone UTF-8 mark", MarkUTF8, ""},
    {"lone UTF-16 LE mark", MarkLE, ""},
    {"lone UTF-16 BE mark", MarkBE, ""},
    {"a mark inside the text stays", MarkUTF8 + MarkUTF8 + "k=1", MarkUTF8 + "k=1\r\n"},
    {"odd last byte of UTF-16", MarkLE + Utf16LE(u"k=1") + "A", "k=1\r\n"},
    {"a surrogate pair becomes four bytes", MarkLE + Utf16LE(u"k=\xD83D\xDE00"), "k=\xF0\x9F\x98\x80\r\n"},
    {"a high surrogate ending a line", MarkLE + Utf16LE(u"k=\xD83D\r\nj=\xDE00"), "k=\xED\xA0\xBD\r\nj=\xED\xB8\x80\r\n"},
};

class IniRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(IniRoundTrip, SavesUtf8WithMarkAndCrLfAfterEveryLine)
{
    const TRoundTrip& c = GetParam();
    TLoaded loaded = LoadIni(c.Source);
    const std::string saved = SavedBytes(*loaded.Doc);
    EXPECT_EQ(saved, MarkUTF8 + c.Saved);
    // Saved text loads back to the same document.
    TLoaded again = LoadIni(saved);
    EXPECT_EQ(Structure(*again.Doc), Structure(*loaded.Doc));
    EXPECT_EQ(SavedBytes(*again.Doc), saved);
}

INSTANTIATE_TEST_SUITE_P(Encodings, IniRoundTrip, ::testing::ValuesIn(RoundTrips),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(IniFile, TextWithoutAMarkIsReadInTheAnsiCodePage)
{
    TLoaded loaded = LoadIni("[S]\nk=\xE9");
    // The expected character is asked of the code page in use, because byte E9 means different
    // characters in different code pages.
    const std::u16string e(1, GlobalAnsiCodePage->CharOf(0xE9));
    EXPECT_EQ(SavedBytes(*loaded.Doc), MarkUTF8 + "[S]\r\nk=" + N(e) + "\r\n");
}

TEST(IniFile, ChangedDocumentSavesTheChangesAndKeepsTheRest)
{
    TLoaded loaded = LoadIni(MarkUTF8 + CrLfLines({"; head", "[Main]", "a=1", "", "; tail", "[Next]", "b=2"}));
    // The new key goes in after the last key of its section, ahead of the blank line and the
    // comment that follow. The changed key keeps its written name, so 'A' sets 'a=9', and a new
    // section gets a blank line before its header.
    loaded.Doc->WriteString(u"main", u"new", u"x");
    loaded.Doc->WriteString(u"Main", u"A", u"9");
    loaded.Doc->WriteString(u"Third", u"c", u"3");
    EXPECT_EQ(SavedBytes(*loaded.Doc),
              MarkUTF8 + CrLfLines({"; head", "[Main]", "a=9", "new=x", "", "; tail", "[Next]", "b=2", "", "[Third]",
                                    "c=3"}));
}

// ---- loading ------------------------------------------------------------------------------

TEST(IniFile, LoadClearsTheDocumentAndReadsFromTheStreamsPosition)
{
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    doc->WriteString(u"Old", u"k", u"v");
    auto stream = ProbeWith("junk" + MarkLE + Utf16LE(u"[New]\r\nk=1"));
    // Position 4 lies just behind 'junk', so the mark has to be recognised where reading starts
    // and not at the start of the stream.
    stream->SetPosition(4);
    EXPECT_TRUE(doc->LoadFromStream(stream.get()));
    EXPECT_EQ(Structure(*doc), (TLines{"[New]", "  key 'k'='1'"}));
    EXPECT_FALSE(doc->SectionExists(u"old"));
}

TEST(IniFile, DecodingErrorPassesOnAndKeepsTheLinesParsedSoFar)
{
    // The bad byte lies beyond the first piece of text the parser takes,
    // which ends inside the long line.
    const std::string head = CrLfLines({"[S]", "b=2", "a=" + std::string(5000, 'x')});
    // C3 needs a continuation byte and 41 is none; E2 82 lacks its third byte when the stream
    // ends. Both lie in the line after the long one, so 'b=2' has to be readable after the
    // exception while 'c' must not exist.
    for (const std::string& tail : {std::string("c=\xC3\x41\r\n"), std::string("c=\xE2\x82")}) {
        TOwned<TIniFile> doc = MakeOwned<TIniFile>();
        auto stream = ProbeWith(MarkUTF8 + head + tail);
        EXPECT_THROW(doc->LoadFromStream(stream.get()), EInvalidChar);
        EXPECT_EQ(N(doc->ReadString(u"s", u"b", u"")), "2");
        EXPECT_FALSE(doc->FindSection(u"s")->FindIdent(u"c"));
    }
}

TEST(IniFile, ALoadedDocumentGivesBackEveryBlockWhenFreedAlsoAfterADecodingError)
{
    // A load takes its items from blocks of its own; the last of them goes
    // once the load has ended and the document is freed. A current shared
    // block exists first, so that what the loads take is all that comes and
    // goes.
    Free(New<TIniEmptyLine>());
    const int64_t before = IniHeap::BlocksInUse();
    std::string lines;
    // The section names repeat after 50 rounds, which puts key2957 into a section named s7, since
    // 2957 modulo 50 is 7. The 15000 lines are there so that the load needs more than the ten
    // blocks checked below.
    for (int i = 0; i < 3000; ++i)
        lines += CrLfLines({"[s" + std::to_string(i % 50) + "]", "key" + std::to_string(i) + "=" + std::string(40, 'v'),
                            "object o: " + std::to_string(i), "  k=1", "end"});
    for (const std::string& tail : {std::string(), std::string("bad=\xC3\x41\r\n")}) {
        TOwned<TIniFile> doc = MakeOwned<TIniFile>();
        auto stream = ProbeWith(MarkUTF8 + lines + tail);
        if (tail.empty())
            EXPECT_TRUE(doc->LoadFromStream(stream.get()));
        else
            EXPECT_THROW(doc->LoadFromStream(stream.get()), EInvalidChar);
        EXPECT_GT(IniHeap::BlocksInUse(), before + 10);
        EXPECT_EQ(N(doc->ReadString(u"s7", u"key2957", u"")), std::string(40, 'v'));
        doc.reset();
        EXPECT_EQ(IniHeap::BlocksInUse(), before) << (tail.empty() ? "loaded" : "decoding error");
    }
}

TEST(IniFile, TruncatedCharactersRaiseAClearException)
{
    // The first two end before the character's last byte, the third starts with a continuation
    // byte that has no lead byte, and in the last a CR stands where the continuation byte belongs.
    for (const std::string& bytes : {MarkUTF8 + "k=\xE2\x82", MarkUTF8 + "k=\xF0\x9F\x98", MarkUTF8 + "\x80",
                                     MarkUTF8 + "k=\xC3\r\n"}) {
        TOwned<TIniFile> doc = MakeOwned<TIniFile>();
        auto stream = ProbeWith(bytes);
        EXPECT_EQ(Raised([&] { doc->LoadFromStream(stream.get()); }),
                  "EInvalidChar: Tarvel Exception: \"EInvalidChar\"");
    }
}

// Binary garbage behind each mark and without one: a document that saves and
// loads back the same, or a clear exception.
TEST(IniFile, GarbageGivesADocumentOrADecodingError)
{
    for (const std::string& mark : {std::string(), MarkUTF8, MarkLE, MarkBE}) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            TOwned<TIniFile> doc = MakeOwned<TIniFile>();
            auto stream = ProbeWith(mark + NoiseBytes(20000, seed));
            // Only EInvalidChar is taken as a refusal; another exception leaves the try block and
            // fails the test.
            try {
                doc->LoadFromStream(stream.get());
            } catch (const EInvalidChar&) {
                continue;
            }
            auto saved = MakeOwned<TProbeStream>();
            if (!doc->SaveToStream(saved.get()))
                continue;  // a high surrogate without its low one cannot be UTF-8
            // Noise need not save to its own bytes, since refused lines are dropped and breaks are
            // unified. The first save is therefore the reference, and loading and saving it again
            // must change nothing.
            TLoaded again = LoadIni(saved->Content());
            EXPECT_EQ(SavedBytes(*again.Doc), saved->Content());
        }
    }
}

// ---- loading in parts -------------------------------------------------------------------

// Loads split texts into parts as this setting says while it lives.
class TPartsSetting {
public:
    // The old setting is kept before the new one replaces it, and the destructor puts it back also
    // when a load throws or an assertion returns early. Copying is off because a copy would write
    // the old setting back a second time.
    explicit TPartsSetting(TIniLoadParts parts) : FSaved(IniLoadParts) { IniLoadParts = parts; }
    ~TPartsSetting() { IniLoadParts = FSaved; }
    TPartsSetting(const TPartsSetting&) = delete;
    TPartsSetting& operator=(const TPartsSetting&) = delete;

private:
    TIniLoadParts FSaved;
};

// Parts as small as the text allows (a part starts at every section header
// the split looks at), and one part.
constexpr TIniLoadParts SmallestParts{1, 16};
constexpr TIniLoadParts OneGo{INT64_MAX, 1};

// The threads made through the gate while it lives.
class TThreadCount {
public:
    TThreadCount()
    {
        Made = 0;
        // The real function must be stored before it is replaced, otherwise the counting lambda
        // would call itself without end.
        Create = FGate.Gate().CreateThread;
        FGate.Gate().CreateThread = [](TThreadEntry entry, void* parameter) {
            ++Made;
            return Create(entry, parameter);
        };
        FGate.Apply();
    }
    static inline int Made = 0;

private:
    static inline TOSHandle (*Create)(TThreadEntry, void*) = nullptr;
    TThreadGateOverride FGate;
};

// What a loaded document shows: its lines, its saved bytes, the
// notifications, and every key of every section name as lookups give it
// (through repeats and case), and the names of the first objects.
struct TLoadOutcome {
    std::vector<std::string> Lines;
    std::string Saved;
    std::vector<std::string> Notes;
    std::vector<std::string> Lookups;
    std::string Raised;

    friend bool operator==(const TLoadOutcome&, const TLoadOutcome&) = default;
};

void PrintTo(const TLoadOutcome& o, std::ostream* os)
{
    *os << "raised '" << o.Raised << "', notes";
    for (const std::string& note : o.Notes)
        *os << " " << note;
    *os << ", lines:";
    for (const std::string& line : o.Lines)
        *os << "\n  " << line;
    *os << "\nlookups:";
    for (const std::string& lookup : o.Lookups)
        *os << "\n  " << lookup;
}

// The setting lives as long as this call, so the caller's setting is back once the outcome is
// returned. A raised exception is not passed on: its message goes into the outcome, and the items
// parsed before it are recorded as after a full load.
TLoadOutcome LoadOutcome(const std::string& bytes, TIniLoadParts parts)
{
    const TPartsSetting setting(parts);
    TLoadOutcome o;
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    doc->OnParseError = [&o](TIniFile*, int32_t code, int32_t column, int32_t line) {
        o.Notes.push_back(std::to_string(code) + "@" + std::to_string(column) + ":" + std::to_string(line));
    };
    auto stream = ProbeWith(bytes);
    try {
        EXPECT_TRUE(doc->LoadFromStream(stream.get()));
    } catch (const Exception& e) {
        o.Raised = e.Message();
    }
    o.Lines = Structure(*doc);
    o.Saved = SavedBytes(*doc);
    // The keys are gathered over the whole document and then asked of each section, whether it
    // holds them or not. The default '-' tells a failed lookup apart from a key with an empty
    // value.
    std::vector<std::u16string> keys;
    ForEachIniItem(*doc, [&](TCommonIniItem* item, int32_t) {
        if (auto* ident = dynamic_cast<TIniIdent*>(item))
            keys.push_back(ident->GetName());
    });
    for (TCommonIniItem* item = doc->GetFirst(); item; item = item->Next())
        if (auto* section = dynamic_cast<TIniSection*>(item)) {
            const std::u16string name = section->GetName();
            for (const std::u16string& key : keys)
                o.Lookups.push_back(N(name) + "." + N(key) + "=" + N(doc->ReadString(name, key, u"-")));
            TIniObject* object = doc->FindSection(name)->FirstObject();
            o.Lookups.push_back(N(name) + " object " + (object ? N(object->GetName()) : "-"));
        }
    return o;
}

// A show-like text with repeated section names in any case, objects left
// open or closed too often, bad lines and every kind of line break.
std::string MixedText(uint32_t seed, int sections)
{
    // The same seed gives the same sequence of numbers, so a failure can be repeated. The low bits
    // of such a generator repeat after short periods, hence the shift by 8. Seed 1 gives state
    // 1015568748, which shifted is 3967065 and modulo 4 is 1, so the first section uses LF.
    uint32_t state = seed;
    auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    const char* breaks[] = {"\r\n", "\n", "\r", "\n\r"};
    // Six spellings times eight numbers give at most 48 headers, so a text of 300 sections has to
    // repeat names.
    const char* names[] = {"Slide", "slide", "Music", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", "x"};
    std::string text = MarkUTF8 + "; before the first section\r\ntop=1\r\n";
    for (int i = 0; i < sections; ++i) {
        const std::string br = breaks[next(4)];
        text += "[" + std::string(names[next(6)]) + std::to_string(next(8)) + "]" + br;
        for (uint32_t k = next(5); k > 0; --k) {
            // Six of the nine outcomes each stand for one special line and the other three fall to
            // default, so about a third of the lines are keys.
            switch (next(9)) {
            case 0: text += "object Pic: " + std::to_string(i) + br; break;
            case 1: text += "end" + br; break;
            case 2: text += "bad line" + br; break;
            case 3: text += "[no header" + br; break;
            case 4: text += br; break;
            case 5: text += "  ; comment" + br; break;
            // The value carries the section's index, so a lookup shows which of several equal keys
            // was taken.
            default: text += "Key" + std::to_string(next(4)) + " = v" + std::to_string(i) + br; break;
            }
        }
    }
    return text;
}

TEST(IniFileInParts, GivesWhatAParseInOneGoGives)
{
    const std::string longValue(6000, 'w');
    const std::vector<std::string> texts = {
        // Repeats across parts: the key registered last wins, objects come
        // from the first section of the name.
        MarkUTF8 + CrLfLines({"[a]", "k=1", "object First", "end", "[b]", "k=2", "[A]", "k=3", "j=4", "object Second",
                              "end", "[a]", "k=5", "[b]", "[B]", "j=6"}),
        // Objects left open at a part's end, ends after a header, bad lines.
        MarkUTF8 + CrLfLines({"[s]", "object O", "k=1", "[t]", "end", "k=2", "object P", "end", "end", "[u]", "bad"}),
        // Open objects only in an earlier part: reported once at the end.
        MarkUTF8 + CrLfLines({"[s]", "object O", "  object P", "[t]", "k=1", "[u]", "k=2", "x"}),
        // Lines that only look like headers, headers with leading blanks,
        // and the breaks around them.
        MarkUTF8 + "k=0\n[\n[ \n[x\n  [y]\nk=1\n\r[z]\r\n[w]\n\n[]]\nk=\xC3\xA9\n[v] tail\nk=2",
        // No LF: the text is one part.
        MarkUTF8 + "[a]\rk=1\r[b]\rk=2\r",
        // A line longer than the parser's buffer in a later part, a mark
        // inside the text, a last line without its break.
        MarkUTF8 + "[a]\r\nk=1\r\n[b]\r\nlong=" + longValue + "\r\n[c]\r\n" + MarkUTF8 + "k=2\r\n[d]\r\nk=3",
        // Nothing but headers; only a mark.
        MarkUTF8 + "[a]\n[b]\n[a]\n",
        MarkUTF8,
        MixedText(1, 300),
        MixedText(2, 300),
        MixedText(3, 40),
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        // The reference is loaded before the counter exists, so Made holds the threads of the
        // split load alone.
        const TLoadOutcome oneGo = LoadOutcome(texts[i], OneGo);
        const TThreadCount count;
        EXPECT_EQ(LoadOutcome(texts[i], SmallestParts), oneGo);
        // Text 0 and the generated ones from index 8 on must be split. The others include a text
        // without LF and a lone mark, where one part is right, so no thread is asked of them.
        if (i == 0 || i >= 8) {
            EXPECT_GT(TThreadCount::Made, 0) << "the text was not split";
        }
    }
}

TEST(IniFileInParts, ADecodingErrorInAnyPartGivesWhatAParseInOneGoGives)
{
    const std::string good = MixedText(4, 200);
    for (const std::string& bad : {std::string("[bad]\r\nk=\xC3\x41\r\n"), std::string("\r\n[cut]\r\nk=\xE2\x82")}) {
        for (size_t at : {good.size() / 4, good.size() / 2, good.size()}) {
            // Behind a line break, so that the bad line is a line of its own.
            const size_t cut = good.rfind('\n', at - 1) + 1;
            const std::string text = good.substr(0, cut) + bad + good.substr(cut);
            SCOPED_TRACE("bad bytes at " + std::to_string(cut));
            const TLoadOutcome oneGo = LoadOutcome(text, OneGo);
            // Two loads that both succeed would also compare equal, so the reference has to have
            // failed.
            EXPECT_FALSE(oneGo.Raised.empty());
            EXPECT_EQ(LoadOutcome(text, SmallestParts), oneGo);
        }
    }
}

TEST(IniFileInParts, TextsOfOtherEncodingsAndLoadsWithoutThreadsGiveTheSame)
{
    const std::string text = MixedText(5, 100);
    const std::string body = text.substr(MarkUTF8.size());
    // The text without its mark is read in the ANSI code page, and with a UTF-16 mark it is
    // decoded from two-byte units. Either is compared with a one-go load of the same bytes, since
    // the ANSI reading may give other characters than the UTF-8 one.
    for (const std::string& other : {body, MarkLE + Utf16LE(Utf8ToWide(body))}) {
        const TLoadOutcome oneGo = LoadOutcome(other, OneGo);
        const TThreadCount count;
        EXPECT_EQ(LoadOutcome(other, SmallestParts), oneGo);
        EXPECT_EQ(TThreadCount::Made, 0) << "only UTF-8 with its mark is split";
    }
    // No thread can be made: every part is parsed on the loading thread.
    TThreadGateOverride noThreads;
    noThreads.Gate().CreateThread = [](TThreadEntry, void*) -> TOSHandle { return nullptr; };
    noThreads.Apply();
    EXPECT_EQ(LoadOutcome(text, SmallestParts), LoadOutcome(text, OneGo));
}

TEST(IniFileInParts, AMemoryStreamIsReadFromItsPositionWhereItsBytesLie)
{
    const std::string text = MixedText(6, 200);
    const std::string skipped = "skipped bytes";
    auto stream = MakeOwned<TMemoryStream>();
    const std::string all = skipped + text;
    stream->Write(std::span(reinterpret_cast<const uint8_t*>(all.data()), all.size()), int32_t(all.size()), 0);
    // The position is 13, behind the skipped bytes, where the mark begins. A load reading from the
    // start would find no mark there and would not be split.
    stream->SetPosition(int64_t(skipped.size()));
    const TPartsSetting setting(SmallestParts);
    const TThreadCount count;
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    EXPECT_TRUE(doc->LoadFromStream(stream.get()));
    EXPECT_GT(TThreadCount::Made, 0);
    EXPECT_EQ(stream->GetPosition(), stream->GetSize());
    EXPECT_EQ(SavedBytes(*doc), LoadOutcome(text, OneGo).Saved);
}

TEST(IniFile, DeepNestingLoadsSavesAndFrees)
{
    // A parser, saver or destructor that called itself once per level would need 100000 nested
    // calls here, which can exhaust the stack.
    const int depth = 100000;
    std::string text = MarkUTF8 + "[S]\r\n";
    for (int i = 0; i < depth; ++i)
        text += "object o\r\n";
    text += "k=1\r\n";
    const std::string open = text;
    for (int i = 0; i < depth; ++i)
        text += "end\r\n";

    TLoaded closed = LoadIni(text);
    EXPECT_TRUE(closed.Notes.empty());
    TIniCollection* at = closed.Doc->FindSection(u"s");
    // The first item at each level is the next object inward, so 100000 steps from the section
    // lead to the innermost one. A failed cast ends the walk early with null.
    for (int i = 0; i < depth && at; ++i)
        at = dynamic_cast<TIniCollection*>(at->GetFirst());
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(N(static_cast<TIniObject*>(at)->ReadString(u"k", u"")), "1");
    EXPECT_EQ(SavedBytes(*closed.Doc), text);

    TLoaded left = LoadIni(open);
    EXPECT_EQ(left.Notes, (TLines{"1@1:" + std::to_string(depth + 1)}));
    EXPECT_EQ(SavedBytes(*left.Doc), open);
}

// ---- saving to a stream -------------------------------------------------------------------

TEST(IniFile, FailedSaveToAStreamIsFalseWithWhatWasWrittenBefore)
{
    TLoaded loaded = LoadIni(MarkUTF8 + CrLfLines({"[S]", "k=1"}));
    auto shortStream = MakeOwned<TProbeStream>();
    // The mark takes three of the five bytes and '[S' the other two.
    shortStream->WriteBudget = 5;
    EXPECT_FALSE(loaded.Doc->SaveToStream(shortStream.get()));
    EXPECT_EQ(shortStream->Content(), MarkUTF8 + "[S");

    EXPECT_FALSE(loaded.Doc->SaveToStream(nullptr));

    // A high surrogate followed by anything but a low one has no UTF-8 form.
    TLoaded bad = LoadIni(MarkLE + Utf16LE(u"[S]\r\nk=ab\xD800x\r\nj=2"));
    auto stream = MakeOwned<TProbeStream>();
    EXPECT_FALSE(bad.Doc->SaveToStream(stream.get()));
    EXPECT_EQ(stream->Content(), MarkUTF8 + "[S]\r\nk=ab");
}

// ---- saving to a file ---------------------------------------------------------------------

// Forwards every call to the gate that was in place, failing the ones asked
// for with the error given.
class TFaultyFileAPI : public TFileAPI {
public:
    // Taken when the object is built, before an override installs it. If it pointed to the object
    // itself, each forwarded call would call itself without end.
    TFileAPI* Inner = FileAPI;
    // Writes that work before one fails (-1: none fails).
    int32_t WritesBeforeFailure = -1;
    bool FailFlush = false;
    bool FailMove = false;
    uint32_t Error = 0;

    THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data) override
    {
        return Inner->FindFirstFile(pattern, data);
    }
    bool FindNextFile(THandle search, TWin32FindData& data) override { return Inner->FindNextFile(search, data); }
    bool FindClose(THandle search) override { return Inner->FindClose(search); }
    uint32_t GetFileAttributes(const std::u16string& path) override { return Inner->GetFileAttributes(path); }
    bool SetFileAttributes(const std::u16string& path, uint32_t attributes) override
    {
        return Inner->SetFileAttributes(path, attributes);
    }
    bool CreateDirectory(const std::u16string& path, void* security) override
    {
        return Inner->CreateDirectory(path, security);
    }
    bool RemoveDirectory(const std::u16string& path) override { return Inner->RemoveDirectory(path); }
    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security,
                       uint32_t creation, uint32_t flags, THandle templateFile) override
    {
        return Inner->CreateFile(name, access, share, security, creation, flags, templateFile);
    }
    int64_t GetFileSize(THandle file) override { return Inner->GetFileSize(file); }
    bool CloseHandle(THandle handle) override { return Inner->CloseHandle(handle); }
    bool DeleteFile(const std::u16string& path) override { return Inner->DeleteFile(path); }
    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override
    {
        return Inner->FileSeek(file, origin, distance);
    }
    bool SetEndOfFile(THandle file) override { return Inner->SetEndOfFile(file); }
    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped) override
    {
        return Inner->ReadFile(file, buffer, count, read, overlapped);
    }
    uint32_t SetErrorMode(uint32_t mode) override { return Inner->SetErrorMode(mode); }

    bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void* overlapped) override
    {
        // The count drops on each call and the comparison sees the value before. With 1, the first
        // write sees 1 and passes, the second sees 0 and fails, and later ones see negative values
        // and pass. Starting at -1 it moves away from 0.
        if (WritesBeforeFailure-- == 0)
            return Fail();
        return Inner->WriteFile(file, buffer, count, written, overlapped);
    }
    bool FlushFileBuffers(THandle file) override { return FailFlush ? Fail() : Inner->FlushFileBuffers(file); }
    bool MoveFile(const std::u16string& oldName, const std::u16string& newName, uint32_t flags) override
    {
        return FailMove ? Fail() : Inner->MoveFile(oldName, newName, flags);
    }

private:
    // The error is left as the last error of the system gate, where the saver can find the cause
    // to name in its message. The call that fails is not forwarded, so nothing happens to the
    // file.
    bool Fail()
    {
        SystemGate().SetLastError(Error);
        return false;
    }
};

// The names of the folder's entries, sorted.
TLines EntriesOf(const std::u16string& folder)
{
    TLines names;
    TWin32FindData data;
    THandle search = FileAPI->FindFirstFile(folder + u"\\*.*", data);
    if (search == INVALID_FILE_HANDLE)
        return names;
    do {
        const std::string name = N(FindDataName(data));
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FileAPI->FindNextFile(search, data));
    FileAPI->FindClose(search);
    // The order of a folder search depends on the file system, so the names are sorted to compare
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A document of many lines: its text takes more than one write.
TOwned<TIniFile> LargeDocument()
{
    TOwned<TIniFile> doc = MakeOwned<TIniFile>();
    // The text comes to about 149000 bytes, enough for the test that fails the second write to
    // reach one.
    for (int i = 0; i < 5000; ++i)
        doc->WriteString(u"S", W("key" + std::to_string(i)), u"value of some length");
    return doc;
}

std::string SaveErrorOf(const std::u16string& path, const std::string& cause)
{
    return "EIniSaveError: The ini file \"" + N(path) + "\" could not be saved: " + cause;
}

TEST(IniSaveToFile, WritesANewFileAndReplacesAnOldOne)
{
    TTestFolder folder;
    const std::u16string path = folder / u"show.ini";
    TOwned<TIniFile> doc = LargeDocument();
    doc->SaveToFile(path);
    EXPECT_EQ(ReadWholeFile(path), SavedBytes(*doc));

    // The old file is longer than the new text, so bytes left over from it would show at the end.
    WriteWholeFile(path, std::string(300000, 'o'));
    TLoaded small = LoadIni(CrLfLines({"[S]", "k=1"}));
    small.Doc->SaveToFile(path);
    EXPECT_EQ(ReadWholeFile(path), MarkUTF8 + CrLfLines({"[S]", "k=1"}));
    EXPECT_EQ(EntriesOf(folder.Path()), TLines{"show.ini"});
}

TEST(IniSaveToFile, AFailureLeavesTheOldFileAndNoTemporaryFile)
{
#ifdef _WIN32
    constexpr uint32_t DiskFull = 112;  // ERROR_DISK_FULL
#else
    constexpr uint32_t DiskFull = 28;  // ENOSPC
#endif
    struct TCase {
        const char* Name;
        int32_t WritesBeforeFailure;
        bool FailFlush;
        bool FailMove;
    };
    // With -1 the writes pass, so the flush and the move are reached; the value 1 fails after part
    // of the text was written.
    for (const TCase& c : {TCase{"first write", 0, false, false}, TCase{"a later write", 1, false, false},
                           TCase{"flush", -1, true, false}, TCase{"replacing", -1, false, true}}) {
        SCOPED_TRACE(c.Name);
        TTestFolder folder;
        const std::u16string path = folder / u"show.ini";
        WriteWholeFile(path, "old content");
        TOwned<TIniFile> doc = LargeDocument();
        TFaultyFileAPI gate;
        gate.WritesBeforeFailure = c.WritesBeforeFailure;
        gate.FailFlush = c.FailFlush;
        gate.FailMove = c.FailMove;
        gate.Error = DiskFull;
        {
            // The override ends with this block, so the checks below read the folder through the
            // ordinary gate. It uses gate, which has to outlive it.
            TFileAPIOverride use(gate);
            EXPECT_EQ(Raised([&] { doc->SaveToFile(path); }), SaveErrorOf(path, SysErrorMessage(DiskFull)));
        }
        EXPECT_EQ(ReadWholeFile(path), "old content");
        EXPECT_EQ(EntriesOf(folder.Path()), TLines{"show.ini"});
    }
}

TEST(IniSaveToFile, TextWithoutAUtf8FormIsNotSaved)
{
    TTestFolder folder;
    const std::u16string path = folder / u"show.ini";
    WriteWholeFile(path, "old content");
    // D800 is followed by x, so the conversion to UTF-8 fails and the cause is the converter's
    // message, not a system error.
    TLoaded bad = LoadIni(MarkLE + Utf16LE(u"k=\xD800x"));
    EXPECT_EQ(Raised([&] { bad.Doc->SaveToFile(path); }),
              SaveErrorOf(path, "Tarvel Exception: \"EInvalidChar\""));
    EXPECT_EQ(ReadWholeFile(path), "old content");
    EXPECT_EQ(EntriesOf(folder.Path()), TLines{"show.ini"});
}

TEST(IniSaveToFile, MissingFolderNamesTheFileAndTheCause)
{
    TTestFolder folder;
    const std::u16string path = folder / u"missing\\show.ini";
    TLoaded loaded = LoadIni("k=1");
    const std::string raised = Raised([&] { loaded.Doc->SaveToFile(path); });
    // The cause is worded by the system, so only the start is compared; the length then shows that
    // some cause was given.
    EXPECT_TRUE(raised.starts_with(SaveErrorOf(path, ""))) << raised;
    EXPECT_GT(raised.size(), SaveErrorOf(path, "").size());
    EXPECT_TRUE(EntriesOf(folder.Path()).empty());
}

}  // namespace
