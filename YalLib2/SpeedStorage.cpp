/*
 * Edits a list of key times together with the speed intervals that name those times by index, so
 * that the indices follow when a key comes or goes. AddKeyPoint inserts the time first and then
 * renumbers the intervals; DeleteKeyPoint looks up the index, mends the intervals and erases the
 * time last. WriteToText and ReadFromText share one fixed field order, so they must change
 * together.
 */
#include "YalLib2/SpeedStorage.h"

#include <algorithm>

#include "KivLib/kivStringUtils.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"

namespace {

// Walks the fields of a speed text. Each read takes the text up to the next
// ";" and moves past it; a missing ";" fails the check of the given line.
class TFieldReader {
public:
    explicit TFieldReader(std::string_view text) : FText(text) {}

    // The view points into the text given to the reader, so it is valid only while that text
    // lives. An empty field comes back as an empty view.
    std::string_view Next(int line)
    {
        const size_t end = FText.find(SpeedFieldEnd, FPosition);
        if (end == std::string_view::npos)
            AssertFailed(SpeedStorageSource, line);
        const std::string_view field = FText.substr(FPosition, end - FPosition);
        FPosition = end + 1;
        return field;
    }
    int32_t Integer(int line) { return StrToIntA(Next(line)); }
    // A count within 0..SpeedTextCountLimit.
    int32_t Count(int fieldLine, int rangeLine)
    {
        const int32_t count = Integer(fieldLine);
        if (count < 0 || count > SpeedTextCountLimit)
            AssertFailed(SpeedStorageSource, rangeLine);
        return count;
    }
    // An interval fraction, read as a wide text.
    long double WideFloat(int line)
    {
        const std::string_view field = Next(line);
        return StrToFloatW(std::u16string(field.begin(), field.end()));
    }
    long double Float(int line) { return StrToFloatA(Next(line)); }
    bool AtEnd() const { return FPosition >= FText.size(); }

private:
    std::string_view FText;
    size_t FPosition = 0;
};

}  // namespace

TSpeedStorage::TSpeedStorage(int32_t firstKeyTime) : FKeyTimes{firstKeyTime} {}

// Equal times go after those already there: 5000 put into 0, 5000 gets index 2. The intervals are
// not touched, so a caller that has intervals must renumber them, as AddKeyPoint does.
int32_t TSpeedStorage::InsertKeyTime(int32_t time)
{
    // A linear search: key times read from a text need not be in order.
    const auto at = std::find_if(FKeyTimes.begin(), FKeyTimes.end(), [time](int32_t k) { return k > time; });
    // Taken before the insert, which may move the elements and invalidate the iterator.
    const auto index = static_cast<int32_t>(at - FKeyTimes.begin());
    FKeyTimes.insert(at, time);
    return index;
}

void TSpeedStorage::AddInterval(int32_t from, int32_t to, long double a, long double b)
{
    FIntervals.push_back({from, to, a, b});
}

void TSpeedStorage::AddKeyPoint(int32_t time)
{
    if (FKeyTimes.empty()) {
        InsertKeyTime(time);
        return;
    }
    if (FKeyTimes.size() == 1) {
        InsertKeyTime(time);
        AddInterval(0, 1, FDefaultA, FDefaultB);
        return;
    }
    const int32_t b = InsertKeyTime(time);
    // The shift raises indices strictly above its argument. For a new first key, 0 stays and (0,
    // 1) becomes (0, 2). In the middle, b - 1 is passed so that index b rises as well: a key put
    // in at b = 1 turns (0, 1), (1, 2) into (0, 2), (2, 3). At the end the last stored interval is
    // stretched directly.
    if (b == 0)
        ShiftIndicesUp(0);
    else if (b == GetKeyCount() - 1) {
        if (!FIntervals.empty())
            FIntervals.back().To = b;
    } else
        ShiftIndicesUp(b - 1);
}

void TSpeedStorage::DeleteKeyPoint(int32_t time)
{
    // This comes before the lookup, so with one key left even an unknown time passes without a
    // failed check. Otherwise the lookup raises before anything has changed.
    if (FKeyTimes.size() < 2)
        return;
    const int32_t b = IndexOfKeyTime(time);
    const int32_t s = FindInterval(b, true);
    const int32_t e = FindInterval(b, false);
    if (e >= 0 && s < 0) {
        // The later intervals move down too: where the intervals leave a gap
        // after this key, they would otherwise name key indices past the end.
        ShiftIndicesDown(b);
        TInterval& ending = FIntervals[size_t(e)];
        // ShiftIndicesDown leaves index b itself alone, so this end is lowered separately: (0, 2)
        // without key 2 becomes (0, 1), while (0, 1) without key 1 becomes (0, 0) and goes.
        --ending.To;
        if (ending.To == ending.From)
            RemoveInterval(e);
    } else if (s >= 0 && e < 0) {
        ShiftIndicesDown(b);
        // From stays at b, which names the following key once the time is erased: (0, 2) without
        // key 0 becomes (0, 1).
        const TInterval& starting = FIntervals[size_t(s)];
        if (starting.From == starting.To)
            RemoveInterval(s);
    } else if (s < 0 && e < 0) {
        ShiftIndicesDown(b);
    } else {
        ShiftIndicesDown(b);
        // The end is copied after the shift and before the removal, since removing s moves later
        // intervals. Without key 1, (0, 1), (1, 2) shifts to (0, 1), (1, 1) and merges into (0,
        // 1).
        FIntervals[size_t(e)].To = FIntervals[size_t(s)].To;
        RemoveInterval(s);
    }
    FKeyTimes.erase(FKeyTimes.begin() + b);
}

int32_t TSpeedStorage::GetKeyTime(int32_t index) const
{
    KivAssert(index >= 0 && index < GetKeyCount());
    return FKeyTimes[size_t(index)];
}

void TSpeedStorage::GetInterval(int32_t index, int32_t& from, long double& a, long double& b, int32_t& to) const
{
    const TInterval& interval = Interval(index);
    from = interval.From;
    a = interval.A;
    b = interval.B;
    to = interval.To;
}

// Nothing is sorted and the intervals keep their indices, so the new times must come in the order
// of the key points they replace.
void TSpeedStorage::SetKeyTimes(std::span<const int32_t> times)
{
    if (times.size() != FKeyTimes.size())
        AssertFailed(SpeedStorageSource, SpeedLineKeyTimesCount);
    std::copy(times.begin(), times.end(), FKeyTimes.begin());
}

int32_t TSpeedStorage::IndexOfKeyTime(int32_t time) const
{
    const auto at = std::find(FKeyTimes.begin(), FKeyTimes.end(), time);
    if (at == FKeyTimes.end())
        AssertFailed(SpeedStorageSource, SpeedLineKeyNotFound, SpeedKeyNotFoundText);
    return static_cast<int32_t>(at - FKeyTimes.begin());
}

int32_t TSpeedStorage::FindInterval(int32_t keyIndex, bool starts) const
{
    for (size_t i = 0; i < FIntervals.size(); ++i)
        if ((starts ? FIntervals[i].From : FIntervals[i].To) == keyIndex)
            return static_cast<int32_t>(i);
    return -1;
}

void TSpeedStorage::ShiftIndicesUp(int32_t index)
{
    for (TInterval& interval : FIntervals) {
        if (interval.From > index)
            ++interval.From;
        if (interval.To > index)
            ++interval.To;
    }
}

void TSpeedStorage::ShiftIndicesDown(int32_t index)
{
    for (TInterval& interval : FIntervals) {
        if (interval.From > index)
            --interval.From;
        if (interval.To > index)
            --interval.To;
    }
}

void TSpeedStorage::RemoveInterval(int32_t index)
{
    FIntervals.erase(FIntervals.begin() + index);
}

std::string TSpeedStorage::WriteToText() const
{
    std::string text;
    auto field = [&text](const std::string& value) {
        text += value;
        text += SpeedFieldEnd;
    };
    auto fraction = [](long double value) { return FloatToTextA(value, SpeedFractionDecimals); };
    field(std::to_string(FKeyTimes.size()));
    for (int32_t time : FKeyTimes)
        field(std::to_string(time));
    field(std::to_string(FIntervals.size()));
    for (const TInterval& interval : FIntervals) {
        field(std::to_string(interval.From));
        field(std::to_string(interval.To));
        field(fraction(interval.A));
        field(fraction(interval.B));
    }
    field(fraction(FDefaultA));
    field(fraction(FDefaultB));
    return text;
}

void TSpeedStorage::ReadFromText(std::string_view text)
{
    // The default fractions are not reset here, so a text that ends after its intervals leaves the
    // earlier ones in force.
    FKeyTimes.clear();
    FIntervals.clear();
    try {
        TFieldReader reader(text);
        const int32_t keyCount = reader.Count(SpeedLineKeyCountField, SpeedLineKeyCountRange);
        for (int32_t i = 0; i < keyCount; ++i)
            FKeyTimes.push_back(reader.Integer(SpeedLineKeyTimeField));
        const int32_t intervalCount = reader.Count(SpeedLineIntervalCountField, SpeedLineIntervalCountRange);
        for (int32_t i = 0; i < intervalCount; ++i) {
            TInterval interval;
            // All four fields are read before the interval is judged, so a dropped one still moves
            // the reader on to the next.
            interval.From = reader.Integer(SpeedLineFromField);
            interval.To = reader.Integer(SpeedLineToField);
            interval.A = reader.WideFloat(SpeedLineAField);
            interval.B = reader.WideFloat(SpeedLineBField);
            // An interval naming a key the text does not have would send the
            // interpolation to a key point that does not exist; one that ends
            // before it starts spans nothing.
            const bool inside = interval.From >= 0 && interval.From <= interval.To && interval.To < keyCount;
            // With a single key, (0, 0) is the one pair that fits, and it is kept.
            const bool empty = interval.From == interval.To && keyCount > 1;
            if (inside && !empty)
                FIntervals.push_back(interval);
        }
        if (!reader.AtEnd()) {
            FDefaultA = reader.Float(SpeedLineDefaultAField);
            FDefaultB = reader.Float(SpeedLineDefaultBField);
        }
    } catch (const Exception&) {
        FIntervals.clear();
        FKeyTimes.assign(1, 0);
    }
}
