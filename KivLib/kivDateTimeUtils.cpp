/*
 * Turns the fields of a system time into UTF-16 text. The date follows a template that is scanned
 * once from left to right, with letter runs replaced by digits; the time is built from flags, and
 * a separator depends on whether any text stands before it. Fields are not checked for a valid
 * range.
 */
#include "kivDateTimeUtils.h"

namespace {

// The last `width` digits of the value, padded with "0".
std::u16string LastDigits(unsigned value, size_t width)
{
    // Digits come out lowest first, so each goes in front. Higher digits are dropped: 2024 gives
    // "24" for width 2 and "002024" for width 6.
    std::u16string s;
    for (size_t i = 0; i < width; ++i) {
        s.insert(s.begin(), char16_t(u'0' + value % 10));
        value /= 10;
    }
    return s;
}

std::u16string AtLeast(unsigned value, size_t width)
{
    std::u16string s;
    // The body runs once even for 0, giving "0" before the padding. Unlike LastDigits, a value
    // wider than the width keeps all its digits.
    do {
        s.insert(s.begin(), char16_t(u'0' + value % 10));
        value /= 10;
    } while (value);
    if (s.size() < width)
        s.insert(0, width - s.size(), u'0');
    return s;
}

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

}  // namespace

std::u16string DateToText(const TSystemTime& time, const std::u16string& templ)
{
    // The conditional yields a temporary string in both cases; binding it to a const reference
    // keeps it alive until the function returns.
    const std::u16string& t = templ.empty() ? u"DD.MM.YYYY" : templ;
    std::u16string out;
    for (size_t i = 0; i < t.size();) {
        char16_t c = Upper(t[i]);
        if (c != u'D' && c != u'M' && c != u'Y') {
            out += t[i++];
            continue;
        }
        size_t run = 0;
        // Upper and lower case count as one run, so "dD" is a two-digit day. The letters are
        // replaced wherever they stand, also inside words of the template.
        while (i < t.size() && Upper(t[i]) == c) {
            ++run;
            ++i;
        }
        unsigned v = c == u'D' ? time.Day : c == u'M' ? time.Month : time.Year;
        out += LastDigits(v, run);
    }
    return out;
}

std::u16string TimeToText(const TSystemTime& time, uint32_t flags)
{
    std::u16string out;
    if (flags & tfHour)
        out += AtLeast(time.Hour, 2);
    // With hour and millisecond alone, 14 and 7 give "14.007"; with minute and second alone the
    // text starts without a colon.
    if (flags & tfMinute) {
        if (!out.empty())
            out += u':';
        out += AtLeast(time.Minute, 2);
    }
    if (flags & tfSecond) {
        if (!out.empty())
            out += u':';
        out += AtLeast(time.Second, 2);
    }
    if (flags & tfMillisecond) {
        if (!out.empty())
            out += u'.';
        out += AtLeast(time.Milliseconds, 3);
    }
    return out;
}

std::u16string DateTimeToText(const TSystemTime& time, const std::u16string& templ, uint32_t flags)
{
    return DateToText(time, templ) + u" " + TimeToText(time, flags);
}

void ReadLocalTime(TSystemTime& time)
{
    SystemGate().ReadLocalTime(time);
}
