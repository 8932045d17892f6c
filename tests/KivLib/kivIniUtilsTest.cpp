/*
 * Checks the readers that turn the text of one INI key into numbers, switches, enum indexes,
 * lists, colours, points and rectangles. Most tests walk a table: TOneKey loads a row's raw text
 * into a fresh document, a reader runs on its section, and the result is compared with the row's
 * expectation. A null value stands for a missing key, so one table covers good, malformed and
 * absent input. Defaults such as -99 match no valid row, which lets a fallback be told from a
 * parsed value.
 */
#include "KivLib/kivIniUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "KivLib/IniTestSupport.h"

namespace {

// A document whose section S holds the key "k" with the value (and nothing
// when the value is nil).
class TOneKey {
public:
    // An empty string still writes the line "k=", so a present but empty key and a missing key
    // stay separate cases.
    explicit TOneKey(const char* value)
        : FLoaded(LoadIni(value ? "[S]\r\nk=" + std::string(value) + "\r\n" : "[S]\r\n"))
    {
    }
    // Use the section only while this object lives. A temporary TOneKey lasts to the end of the
    // full expression, which covers a reader call made on it directly.
    TCommonIniSection* Section() const { return FLoaded.Doc->FindSection(u"S"); }

private:
    TLoaded FLoaded;
};

// Names a row in failure messages; constructing a std::string from a null pointer would be
// undefined.
std::string Shown(const char* value)
{
    return value ? value : "(missing)";
}

// Asks for "K" although the document holds "k", so every row also relies on key lookup ignoring
// case.
int32_t ReadInteger(const char* value)
{
    return IniReadInteger(TOneKey(value).Section(), u"K", -99);
}

TEST(IniReaders, IntegersFallBackToTheDefault)
{
    // Outer blanks are ignored and both $ and 0x mean hexadecimal, but the whole text must
    // convert: "12abc" gives the default, not 12. A number past 32 bits also gives the default
    // instead of wrapping.
    const struct {
        const char* Value;
        int32_t Want;
    } cases[] = {
        {"12", 12},       {"  -7 \t", -7},     {"$FF", 255},         {"0x10", 16},         {"+3", 3},
        {"12abc", -99},   {"", -99},           {"99999999999", -99}, {"2147483647", 2147483647},
        {"1.5", -99},     {"-2147483648", std::numeric_limits<int32_t>::min()}, {nullptr, -99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInteger(c.Value), c.Want) << Shown(c.Value);
    EXPECT_EQ(IniReadInteger(nullptr, u"k", 5), 5);
}

TEST(IniReaders, Int64ReadsOffsetsPastTwoGigabytesAndKeepsTheWholeDefault)
{
    // Needs more than 32 bits: cut to an int32_t on the way through, it would come back as
    // 0x23456789.
    const int64_t wideDefault = 0x123456789;
    const struct {
        const char* Value;
        int64_t Want;
    } cases[] = {
        {"2147483648", 2147483648LL},
        {"5000000000", 5000000000LL},
        {"-1", -1},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", wideDefault},
        {"$100000000", 0x100000000LL},
        {"12 x", wideDefault},
        {nullptr, wideDefault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniReadInt64(TOneKey(c.Value).Section(), u"k", wideDefault), c.Want)
            << Shown(c.Value);
    EXPECT_EQ(IniReadInt64(nullptr, u"k", -1), -1);
}

TEST(IniReaders, FloatsAndSwitches)
{
    // The two readers accept different texts. "+1" is the float 1 but no switch, while "-1" and
    // "2" both switch on. "1e999" overflows a double and falls back to 7.
    const struct {
        const char* Value;
        double Float;
        int Bool;  // 0, 1, or 2 for the default
    } cases[] = {
        {"1.5", 1.5, 2},  {"-2e3", -2000, 2}, {".5", 0.5, 2},   {"1,5", 7, 2},  {"1e999", 7, 2}, {"abc", 7, 2},
        {"yes", 7, 2},    {"-1", -1, 1},      {"0", 0, 0},      {"2", 2, 1},    {"+1", 1, 2},    {"$1", 7, 2},
        {"", 7, 2},       {nullptr, 7, 2},
    };
    for (const auto& c : cases) {
        TOneKey doc(c.Value);
        const std::string shown = Shown(c.Value);
        EXPECT_EQ(IniReadFloat(doc.Section(), u"k", 7), c.Float) << shown;
        // With only one default, a fallback could pass for a parsed switch of the same value.
        for (bool defaultValue : {false, true})
            EXPECT_EQ(IniReadBool(doc.Section(), u"k", defaultValue), c.Bool == 2 ? defaultValue : c.Bool == 1)
                << shown;
    }
}

TEST(IniReaders, EnumsCompareExactlyOrBothLowerCased)
{
    // "fill" and "Fill" differ only in case, so the lower-cased search stops at index 1 and only
    // the exact one reaches 2. The default 9 lies outside the names and is returned unchanged.
    constexpr std::u16string_view names[] = {u"fit", u"fill", u"Fill"};
    const std::span<const std::u16string_view> none;
    EXPECT_EQ(IniReadEnum(TOneKey("FIT").Section(), u"k", names, 9), 0);
    EXPECT_EQ(IniReadEnumExact(TOneKey("FIT").Section(), u"k", names, 9), 9);
    EXPECT_EQ(IniReadEnum(TOneKey("Fill").Section(), u"k", names, 9), 1);
    EXPECT_EQ(IniReadEnumExact(TOneKey("Fill").Section(), u"k", names, 9), 2);
    EXPECT_EQ(IniReadEnum(TOneKey("stretch").Section(), u"k", names, 9), 9);
    EXPECT_EQ(IniReadEnum(TOneKey("fit").Section(), u"k", none, 9), 9);
    EXPECT_EQ(IniReadEnumExact(TOneKey(nullptr).Section(), u"k", names, 9), 9);
}

TEST(IniReaders, StringListsCountEveryItemAndStoreWhatFits)
{
    // Count is the number of items in the text, even beyond Room: "a,b,c" with room for two stores
    // two and returns 3. An empty value is one empty item; a missing key has none. Blanks before a
    // comma stay in the item, those after it go.
    const struct {
        const char* Value;
        size_t Room;
        int32_t Count;
        std::vector<std::string> Stored;
    } cases[] = {
        {" a, b", 4, 2, {"a", "b", "-", "-"}},
        {"a,,b", 4, 3, {"a", "", "b", "-"}},
        {"a,", 4, 2, {"a", "", "-", "-"}},
        {"", 4, 1, {"", "-", "-", "-"}},
        {"a\t , \tb c ", 4, 2, {"a\t ", "b c", "-", "-"}},
        {"a,b,c", 2, 3, {"a", "b"}},
        {"a", 0, 1, {}},
        {nullptr, 4, 0, {"-", "-", "-", "-"}},
    };
    for (const auto& c : cases) {
        // The "-" filler shows which slots the reader left alone.
        std::vector<std::u16string> items(c.Room, u"-");
        EXPECT_EQ(IniReadStringList(TOneKey(c.Value).Section(), u"k", items), c.Count) << Shown(c.Value);
        std::vector<std::string> stored;
        for (const std::u16string& item : items)
            stored.push_back(N(item));
        EXPECT_EQ(stored, c.Stored) << Shown(c.Value);
    }
}

TEST(IniReaders, NumberListsStopAtTheFirstStoredItemThatDoesNotConvert)
{
    // A failure returns the negated one-based position of the bad item: "1, 2 ,3" gives -2 because
    // "2 " does not convert. Items past Room are counted but not converted, so "1,2,x" with room
    // for two returns 3.
    const struct {
        const char* Value;
        size_t Room;
        int32_t Count;
        std::vector<int32_t> Leading;  // the items before the failure
    } cases[] = {
        {"1, 2 ,3", 6, -2, {1}},  {"1,2,3", 6, 3, {1, 2, 3}}, {"x", 6, -1, {}}, {"1,2,x", 2, 3, {1, 2}},
        {"$10, -3", 6, 2, {16, -3}}, {"1,", 6, -2, {1}},       {nullptr, 6, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> items(c.Room, 0);
        EXPECT_EQ(IniReadIntegerList(TOneKey(c.Value).Section(), u"k", items), c.Count) << Shown(c.Value);
        EXPECT_EQ(std::vector<int32_t>(items.begin(), items.begin() + long(c.Leading.size())), c.Leading) << Shown(c.Value);
    }
    EXPECT_EQ(IniReadIntegerList(nullptr, u"k", std::span<int32_t>()), 0);

    double numbers[3] = {};
    EXPECT_EQ(IniReadFloatList(TOneKey("1.5, -2e1").Section(), u"k", numbers), 2);
    EXPECT_EQ(numbers[0], 1.5);
    EXPECT_EQ(numbers[1], -20);
    EXPECT_EQ(IniReadFloatList(TOneKey("1,a,b").Section(), u"k", numbers), -2);
    EXPECT_EQ(IniReadFloatList(TOneKey("1,1e999").Section(), u"k", numbers), -2);
}

TEST(IniReaders, ColoursClampTheirItemsAndNeedExactlyTheirCount)
{
    const uint32_t fallback = 0xFF102030;
    // Color lists the text's items in reverse, after clamping to 0..255: "255, 300,-5" becomes {0,
    // 255, 255}. Color4 puts the fourth item in the top byte, so "300,-1,0,128" gives 0x80FF0000.
    // A wrong count or a bad item yields the whole fallback.
    const struct {
        const char* Value;
        TFColor Color;
        uint32_t Color4;
    } cases[] = {
        {"255, 300,-5", {0, 255, 255}, fallback},
        {"1,2", {0x30, 0x20, 0x10}, fallback},
        {"1,2,3,4", {0x30, 0x20, 0x10}, 0x04010203},
        {"300,-1,0,128", {0x30, 0x20, 0x10}, 0x80FF0000},
        {"1,x,3", {0x30, 0x20, 0x10}, fallback},
        {"1,2,3,4,5", {0x30, 0x20, 0x10}, fallback},
        {nullptr, {0x30, 0x20, 0x10}, fallback},
    };
    for (const auto& c : cases) {
        TOneKey doc(c.Value);
        // Starts at a value no row expects, so a reader that leaves the colour unwritten is
        // caught.
        TFColor color = {9, 9, 9};
        IniReadColor(doc.Section(), u"k", color, fallback);
        EXPECT_EQ(color, c.Color) << Shown(c.Value);
        EXPECT_EQ(IniReadColor4(doc.Section(), u"k", fallback), c.Color4) << Shown(c.Value);
    }
}

TEST(IniReaders, PointsAndRectangles)
{
    TPoint point;
    IniReadPoint(TOneKey("3, -4").Section(), u"k", {7, 8}, point);
    EXPECT_EQ(point, (TPoint{3, -4}));
    // One bad or extra item discards the whole point; "1" does not give {1, 8}. The cast gives all
    // list elements one type, which the braced list needs.
    for (const char* value : {"1", "1,2,3", "1.5,2", static_cast<const char*>(nullptr)}) {
        IniReadPoint(TOneKey(value).Section(), u"k", {7, 8}, point);
        EXPECT_EQ(point, (TPoint{7, 8}));
    }

    TFloatPoint floatPoint;
    IniReadFloatPoint(TOneKey("1.5, -2").Section(), u"k", {7, 8}, floatPoint);
    EXPECT_EQ(floatPoint, (TFloatPoint{1.5f, -2}));
    IniReadFloatPoint(TOneKey("1.5").Section(), u"k", {7, 8}, floatPoint);
    EXPECT_EQ(floatPoint, (TFloatPoint{7, 8}));

    const TFloatRect fallback = {9, 9, 9, 9};
    // Only four or six items are accepted. Four leave the pair at {-1, -1}, six fill it from the
    // last two, and a fallback to the default rectangle sets it to {0, 0}.
    const struct {
        const char* Value;
        TFloatRect Rect;
        TFloatPoint Pair;
    } cases[] = {
        {"0,0,1,1", {0, 0, 1, 1}, {-1, -1}},
        {"0,0,1,1,2,3", {0, 0, 1, 1}, {2, 3}},
        {"0.5, 0, 1, 1", {0.5f, 0, 1, 1}, {-1, -1}},
        {"0,0,1", fallback, {0, 0}},
        {"0,0,1,1,2", fallback, {0, 0}},
        {"0,0,1,1,2,3,4", fallback, {0, 0}},
        {"0,0,1,x", fallback, {0, 0}},
        {nullptr, fallback, {0, 0}},
    };
    for (const auto& c : cases) {
        TFloatRect rect;
        TFloatPoint pair = {5, 5};
        IniReadFloatRect(TOneKey(c.Value).Section(), u"k", fallback, rect, pair);
        EXPECT_EQ(rect, c.Rect) << Shown(c.Value);
        EXPECT_EQ(pair, c.Pair) << Shown(c.Value);
    }
}

TEST(IniReaders, ObjectsAreReadLikeSections)
{
    // The lookups below use other letter case than the text, and "Pos" has blanks around its
    // equals sign.
    TLoaded loaded = LoadIni(CrLfLines({"[S]", "object Pic: TBox", "  Pos = 10, 20", "  Mode=$10", "end"}));
    TIniObject* object = loaded.Doc->FindSection(u"s")->FirstObject();
    ASSERT_NE(object, nullptr);
    TPoint point;
    IniReadPoint(object, u"pos", {}, point);
    EXPECT_EQ(point, (TPoint{10, 20}));
    EXPECT_EQ(IniReadInteger(object, u"MODE", 0), 16);
}

}  // namespace
