/*
 * Exercises a storage of key times and of intervals laid over them, each interval carrying two
 * fractions. Intervals refer to keys by index, not by time, so inserting or deleting a key has to
 * renumber, stretch, merge or drop them. The same state travels as a text of fields that each end
 * in a semicolon, and many tests use that text to set up a state directly. Keys and Intervals turn
 * the result into plain lists that can be compared whole.
 */
#include "YalLib2/SpeedStorage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/Graphics/BitmapTestSupport.h"

using bitmaptest::AbortText;
using bitmaptest::Contains;

namespace {

// Keeps the storage's own order, which need not be ascending after a text was read.
std::vector<int32_t> Keys(const TSpeedStorage& s)
{
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < s.GetKeyCount(); ++i)
        keys.push_back(s.GetKeyTime(i));
    return keys;
}

// The intervals as "from-to A B" texts.
std::vector<std::string> Intervals(const TSpeedStorage& s)
{
    std::vector<std::string> all;
    for (int32_t i = 0; i < s.GetIntervalCount(); ++i) {
        int32_t from = 0, to = 0;
        long double a = 0, b = 0;
        // The end index comes last, after the two fractions; from and to are positions in the key
        // list.
        s.GetInterval(i, from, a, b, to);
        all.push_back(std::to_string(from) + "-" + std::to_string(to) + " " + FloatToTextA(a, 4) + " " +
                      FloatToTextA(b, 4));
    }
    return all;
}

using TTexts = std::vector<std::string>;

}  // namespace

TEST(SpeedStorage, AddingKeyPointsKeepsTheIntervalsOverThem)
{
    // A new storage holds its one key time and no interval; the second key makes the first
    // interval, with the default fractions 0 and 1.
    TSpeedStorage s(0);
    EXPECT_EQ(Keys(s), std::vector<int32_t>({0}));
    EXPECT_EQ(s.GetIntervalCount(), 0);
    s.AddKeyPoint(5000);
    EXPECT_EQ(Intervals(s), TTexts({"0-1 0 1"}));
    // Inside an interval: it spans the new key.
    s.AddKeyPoint(2500);
    EXPECT_EQ(Keys(s), std::vector<int32_t>({0, 2500, 5000}));
    EXPECT_EQ(Intervals(s), TTexts({"0-2 0 1"}));
    // Before the first: the first interval starts there; after the last:
    // the last interval ends there.
    s.AddKeyPoint(-100);
    // The new key takes index 0 and pushes the interval from 0-2 to 1-3; its start is then pulled
    // back to 0, giving 0-3.
    EXPECT_EQ(Intervals(s), TTexts({"0-3 0 1"}));
    s.AddKeyPoint(9000);
    EXPECT_EQ(Keys(s), std::vector<int32_t>({-100, 0, 2500, 5000, 9000}));
    EXPECT_EQ(Intervals(s), TTexts({"0-4 0 1"}));
    // An equal time goes after the ones already there; among key times out
    // of order (as a text may give them), before the first greater one.
    EXPECT_EQ(s.InsertKeyTime(2500), 3);
    // The times are 500, 100, 900. 300 goes before 500, the first greater one, at index 0; the
    // list is then 300, 500, 100, 900, and 700 goes before 900, at index 3.
    TSpeedStorage unordered(0);
    unordered.ReadFromText("3;500;100;900;0;");
    EXPECT_EQ(unordered.InsertKeyTime(300), 0);
    EXPECT_EQ(unordered.InsertKeyTime(700), 3);
}

TEST(SpeedStorage, DeletingKeyPointsShrinksMergesAndDropsIntervals)
{
    struct TCase {
        const char* What;
        std::string Text;
        int32_t Delete;
        std::vector<int32_t> Keys;
        TTexts Intervals;
    };
    // A text reads as key count, times, interval count, then from, to and two fractions per
    // interval, then the two defaults. In the meeting case, intervals 0-1 and 1-2 share key 1;
    // deleting it leaves one interval, 0-1, with the first one's 0.1 and 0.9. An interval left
    // without length is dropped.
    const TCase cases[] = {
        {"inside an interval", "3;0;2500;5000;1;0;2;0;1;0;1;", 2500, {0, 5000}, {"0-1 0 1"}},
        {"the end of the only interval", "2;0;5000;1;0;1;0;1;0;1;", 5000, {0}, {}},
        {"the start of the only interval", "2;0;5000;1;0;1;0;1;0;1;", 0, {5000}, {}},
        {"the start of a longer one", "3;0;1;2;1;0;2;0.1;0.9;0;1;", 0, {1, 2}, {"0-1 0.1 0.9"}},
        {"where two meet: the first's fractions stay", "3;0;1000;2000;2;0;1;0.1;0.9;1;2;0.3;0.7;0;1;", 1000,
         {0, 2000}, {"0-1 0.1 0.9"}},
        {"a key no interval touches", "4;0;1;2;3;1;2;3;0.2;0.8;0;1;", 0, {1, 2, 3}, {"1-2 0.2 0.8"}},
        // The end of an interval with a gap after it: the interval behind the
        // gap moves down with its keys.
        {"the end before a gap", "4;0;1;2;3;2;0;1;0;1;2;3;0.5;0.5;0;1;", 1, {0, 2, 3}, {"1-2 0.5 0.5"}},
    };
    for (const TCase& c : cases) {
        TSpeedStorage s(0);
        s.ReadFromText(c.Text);
        // The argument is a key's time, not its index.
        s.DeleteKeyPoint(c.Delete);
        EXPECT_EQ(Keys(s), c.Keys) << c.What;
        EXPECT_EQ(Intervals(s), c.Intervals) << c.What;
    }
    // With fewer than two key times nothing happens, not even for a time
    // the storage does not hold.
    TSpeedStorage single(7);
    single.DeleteKeyPoint(99);
    EXPECT_EQ(Keys(single), std::vector<int32_t>({7}));
}

TEST(SpeedStorage, WritesItsTextAndReadsItBack)
{
    TSpeedStorage s(0);
    s.AddKeyPoint(5000);
    // Two keys, 0 and 5000; one interval from key 0 to key 1 with fractions 0 and 1; then the
    // defaults 0 and 1.
    EXPECT_EQ(s.WriteToText(), "2;0;5000;1;0;1;0;1;0;1;");

    TSpeedStorage read(0);
    read.ReadFromText("3;0;1000;2000;1;0;2;0.25;0.75;0;1;");
    EXPECT_EQ(Keys(read), std::vector<int32_t>({0, 1000, 2000}));
    EXPECT_EQ(Intervals(read), TTexts({"0-2 0.25 0.75"}));
    EXPECT_EQ(read.WriteToText(), "3;0;1000;2000;1;0;2;0.25;0.75;0;1;");

    // Fractions keep 16 decimals; the defaults read replace the storage's
    // and go into the next interval made.
    TSpeedStorage fine(0);
    // One key, no interval, then the two defaults, which the interval made by AddKeyPoint(200)
    // takes over.
    fine.ReadFromText("1;100;0;0.1234567890123456;0.9;");
    fine.AddKeyPoint(200);
    EXPECT_EQ(fine.WriteToText(), "2;100;200;1;0;1;0.1234567890123456;0.9;0.1234567890123456;0.9;");
}

TEST(SpeedStorage, AFaultyTextLeavesOneKeyTimeZeroAndNoInterval)
{
    struct TCase {
        const char* What;
        const char* Text;
    };
    const TCase cases[] = {
        {"no ;", "2"},
        {"a key count above 10000", "10001;"},
        {"a negative key count", "-1;0;"},
        {"a key count that is no number", "two;0;5000;"},
        {"too few key times", "3;0;1000;"},
        {"a key time that is no number", "2;0;5k;1;0;1;0;1;"},
        {"no interval count", "2;0;5000;"},
        {"an interval count above 10000", "2;0;5000;10001;"},
        {"an interval cut short", "2;0;5000;1;0;1;0;"},
        {"a fraction with a comma", "2;0;5000;1;0;1;0,5;1;"},
        {"a lone default", "2;0;5000;1;0;1;0;1;0.5"},
        {"the empty text", ""},
    };
    for (const TCase& c : cases) {
        TSpeedStorage s(0);
        // Loads a good state first, so that a fault is seen to clear the earlier keys and
        // intervals and not just to leave a new storage as it was. The defaults may be missing
        // altogether, as here, but not one of the two.
        s.ReadFromText("3;10;20;30;1;0;2;0.3;0.6;");
        s.ReadFromText(c.Text);
        EXPECT_EQ(Keys(s), std::vector<int32_t>({0})) << c.What;
        EXPECT_EQ(s.GetIntervalCount(), 0) << c.What;
    }
    // The defaults read before the fault stay.
    TSpeedStorage s(0);
    // The first default, 0.5, is stored before the x is met; the second keeps its initial 1.
    s.ReadFromText("1;0;0;0.5;x;");
    EXPECT_EQ(s.DefaultA(), 0.5L);
    EXPECT_EQ(s.DefaultB(), 1.0L);
    EXPECT_EQ(Keys(s), std::vector<int32_t>({0}));
}

TEST(SpeedStorage, IntervalsOutsideTheTextsKeyTimesAreDroppedOnReading)
{
    struct TCase {
        const char* What;
        const char* Text;
        std::vector<int32_t> Keys;
        TTexts Intervals;
    };
    // An interval with bad indices is no fault of the text: it is skipped and the rest is kept. An
    // interval from a key to itself is dropped when there are several keys, but stays as 0-0 when
    // that key is the only one.
    const TCase cases[] = {
        {"past the last key", "2;0;5000;2;0;1;0.2;0.8;1;5;0;1;0;1;", {0, 5000}, {"0-1 0.2 0.8"}},
        {"before the first key", "2;0;5000;1;-1;1;0;1;", {0, 5000}, {}},
        {"ending before it starts", "3;0;1;2;1;2;0;0;1;", {0, 1, 2}, {}},
        {"with no keys at all", "0;1;0;0;0.5;0.5;", {}, {}},
        {"from a key to itself among several", "2;0;5000;1;1;1;0;1;", {0, 5000}, {}},
        {"from the only key to itself", "1;0;1;0;0;0;1;", {0}, {"0-0 0 1"}},
        {"no interval at all", "2;0;5000;0;", {0, 5000}, {}},
    };
    for (const TCase& c : cases) {
        TSpeedStorage s(0);
        s.ReadFromText(c.Text);
        EXPECT_EQ(Keys(s), c.Keys) << c.What;
        EXPECT_EQ(Intervals(s), c.Intervals) << c.What;
    }
}

TEST(SpeedStorage, ChecksNameTheRuleThatFailed)
{
    TSpeedStorage s(0);
    s.AddKeyPoint(1000);
    const std::string missing = AbortText([&] { s.IndexOfKeyTime(500); });
    EXPECT_TRUE(Contains(missing, SpeedKeyNotFoundText) && Contains(missing, "SpeedStorage, line: 314")) << missing;
    // With two keys present an unknown time fails the check, unlike in a storage of a single key,
    // where the call returns early.
    EXPECT_TRUE(Contains(AbortText([&] { s.DeleteKeyPoint(500); }), SpeedKeyNotFoundText));

    const std::vector<int32_t> three = {1, 2, 3};
    // The list must have as many times as the storage has keys. Three for two fails before
    // anything is changed; two replace the times, and the interval stays because it refers to
    // indices.
    const std::string count = AbortText([&] { s.SetKeyTimes(three); });
    EXPECT_TRUE(Contains(count, "'Assertion failure'") && Contains(count, "SpeedStorage, line: 556")) << count;
    EXPECT_EQ(Keys(s), std::vector<int32_t>({0, 1000}));
    const std::vector<int32_t> two = {10, 20};
    s.SetKeyTimes(two);
    EXPECT_EQ(Keys(s), two);
    EXPECT_EQ(Intervals(s), TTexts({"0-1 0 1"}));

    // With two keys the valid indices are 0 and 1, so these are the first ones outside at either
    // end.
    EXPECT_NE(AbortText([&] { s.GetKeyTime(2); }), "");
    EXPECT_NE(AbortText([&] { s.GetKeyTime(-1); }), "");
}
