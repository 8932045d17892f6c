/*
 * Checks date and time formatting, the mapping of version numbers to an OS kind, and the
 * elapsed-time counter when its start value lies near the top of 32 bits. The formatting and
 * version tests compare fixed inputs with exact results. The timing test changes the global
 * TimeStartTicks for a moment and really sleeps, so it compares with bounds instead.
 */
#include "KivLib/kivDateTimeUtils.h"

#include <gtest/gtest.h>

#include "KivLib/zuSysInfo.h"
#include "KivLib/zuTimeUtils.h"
#include "KivLib/zuTypes.h"

namespace {

TSystemTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms)
{
    TSystemTime t;
    t.Year = y;
    t.Month = mo;
    t.Day = d;
    t.Hour = h;
    t.Minute = mi;
    t.Second = s;
    t.Milliseconds = ms;
    return t;
}

TEST(DateTimeText, Dates)
{
    TSystemTime t = At(2009, 3, 5, 0, 0, 0, 0);
    // The length of a run sets the number of digits: with year 2009, YY gives 09 and YYYYYY gives
    // 002009. An empty template falls back to dd.mm.yyyy.
    const struct {
        std::u16string Template, Want;
    } cases[] = {
        {u"", u"05.03.2009"},
        {u"D/M/YY", u"5/3/09"},
        {u"dd-mm-yyyy", u"05-03-2009"},
        {u"YYYYYY dM", u"002009 53"},
        {u"Day: D", u"5a9: 5"},  // every D, M and Y run counts, in any case
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateToText(t, c.Template), c.Want);
    // A single letter yields one digit, the last: day 25 becomes 5 and month 12 becomes 2.
    EXPECT_EQ(DateToText(At(2009, 12, 25, 0, 0, 0, 0), u"D.M"), u"5.2");
}

TEST(DateTimeText, Times)
{
    TSystemTime t = At(2009, 3, 5, 9, 5, 7, 42);
    EXPECT_EQ(TimeToText(t, 0x0F), u"09:05:07.042");
    // The parts are bits: 1 hours, 2 minutes, 4 seconds, 8 milliseconds. So 6 is minutes and
    // seconds, and 9 joins hours and milliseconds with a dot.
    EXPECT_EQ(TimeToText(t, 6), u"05:07");
    EXPECT_EQ(TimeToText(t, 8), u"042");
    EXPECT_EQ(TimeToText(t, 9), u"09.042");
    EXPECT_EQ(TimeToText(t, 0), u"");
    EXPECT_EQ(TimeToText(At(0, 0, 0, 123, 0, 0, 0), 1), u"123");
    EXPECT_EQ(DateTimeToText(t, u"", 7), u"05.03.2009 09:05:07");
}

TEST(SystemInfo, OSKindFromVersions)
{
    const struct {
        uint32_t Major, Minor;
        const char* ServicePack;
        TOSKind Want;
    } cases[] = {
        {4, 0, "", osWin95}, {4, 10, "", osWin98}, {4, 10, "A", osWin98SE}, {4, 10, " A", osWin98},
        {4, 90, "", osWinMe}, {3, 51, "", osWinNT3}, {5, 0, "", osWin2000}, {5, 1, "", osWinXP},
        {5, 2, "", osWin2003}, {5, 3, "", osUnknown}, {6, 1, "", osWinLater}, {10, 0, "", osWinLater},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeOSKind(c.Major, c.Minor, c.ServicePack), c.Want) << c.Major << "." << c.Minor;
    EXPECT_TRUE(IsOSKindNT5OrLater(osWinXP));
    EXPECT_FALSE(IsOSKindNT5OrLater(osWinNT3));
    EXPECT_TRUE(IsOSKind9x(osWinMe));
    EXPECT_FALSE(IsOSKind9x(osWinNT3));
    EXPECT_TRUE(IsOSKindNT(osWinNT3));
    EXPECT_TRUE(IsOSKindXPOrLater(osWin2003));
    EXPECT_FALSE(IsOSKindXPOrLater(osWin2000));
}

TEST(SystemInfo, MillisecondsSinceStartAcrossTheWrap)
{
    uint32_t saved = TimeStartTicks;
    TimeStartTicks = 0xFFFFFF00u;  // as if the system counter wrapped since start
    uint32_t a = GetMsecSinceStart();
    SleepMs(20);
    uint32_t b = GetMsecSinceStart();
    // The start value is global, so it is put back before the results are checked.
    TimeStartTicks = saved;
    EXPECT_GE(TickDiff(b, a), 15);
    EXPECT_LT(TickDiff(b, a), 2000);
}

}  // namespace
