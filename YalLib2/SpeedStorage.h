// The speed curve of one group of a slide object's animated values (pan,
// zoom or rotation): the key-point times of the object and the speed
// intervals laid over them. An interval runs from one key index to a later
// one (key points between are passed through without a change of speed); A
// is the fraction of its length spent accelerating, B the fraction at which
// deceleration starts; A = 0 and B = 1 is constant speed. The storage keeps
// the interval bounds in step while key points are added and deleted, and
// is stored in a show description as one line of text:
//
//   keyCount; keyTime...; intervalCount; (from; to; A; B;)... defaultA; defaultB;
//
// every field followed by ";", integers in plain decimal, fractions with up
// to 16 decimals, e.g. "2;0;5000;1;0;1;0;1;0;1;".
//
// Ownership: a plain object (new and delete, or a member) that owns its key
// times and intervals.
//
// Threads: none; a storage belongs to the key-point list of one slide
// object, which one thread uses at a time.
//
// Raises: the silent checks named below (EAbort) from SetKeyTimes,
// IndexOfKeyTime (and so DeleteKeyPoint) and GetKeyTime; ReadFromText
// raises nothing: any fault in a text leaves the storage with one key time 0
// and no interval.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The source name and the lines that the storage's checks report, so that
// a failed check in a log points at the rule that failed.
constexpr const char* SpeedStorageSource = "SpeedStorage";
constexpr int SpeedLineKeyTimeField = 104;
constexpr int SpeedLineFromField = 138;
constexpr int SpeedLineToField = 143;
constexpr int SpeedLineAField = 148;
constexpr int SpeedLineBField = 153;
constexpr int SpeedLineKeyNotFound = 314;
constexpr int SpeedLineKeyCountField = 510;
constexpr int SpeedLineKeyCountRange = 513;
constexpr int SpeedLineIntervalCountField = 522;
constexpr int SpeedLineIntervalCountRange = 525;
constexpr int SpeedLineDefaultAField = 535;
constexpr int SpeedLineDefaultBField = 540;
constexpr int SpeedLineKeyTimesCount = 556;
// The message of a key time that is not in the storage ("KeyPoint not
// found"), as the system has always written it.
constexpr const char* SpeedKeyNotFoundText = "KeyPoint \xD0\xBD\xD0\xB5 \xD0\xBD\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD";

// The largest key count and interval count a text may give.
constexpr int32_t SpeedTextCountLimit = 10000;
// Fractions are written with this many decimals, trailing zeros removed.
constexpr int32_t SpeedFractionDecimals = 16;
constexpr char SpeedFieldEnd = ';';

struct TInterval {
    int32_t From = 0;
    int32_t To = 0;
    long double A = 0;
    long double B = 1;
};

class TSpeedStorage {
public:
    // Default A 0, default B 1, the one key time, no interval.
    explicit TSpeedStorage(int32_t firstKeyTime);

    // Inserts before the first greater key time; returns the index.
    int32_t InsertKeyTime(int32_t time);
    void AddInterval(int32_t from, int32_t to, long double a, long double b);

    // Inserts the key time and keeps the intervals over it: the first key
    // time just goes in; the second also adds the interval (0, 1) with the
    // default fractions; a later one at index b widens the interval that
    // spans its place (b = 0: the first interval now starts at it; b last:
    // the last interval ends at it).
    void AddKeyPoint(int32_t time);
    // Removes the key time (nothing with fewer than two): an interval that
    // ends there loses that key, one that starts there starts at the next,
    // two that meet there merge into the first (keeping its fractions), and
    // an interval left from one key to itself goes. Fails the check
    // SpeedKeyNotFoundText for a time the storage does not hold.
    void DeleteKeyPoint(int32_t time);

    int32_t GetKeyCount() const { return static_cast<int32_t>(FKeyTimes.size()); }
    // Fails the check "Assertion failure" outside 0 .. GetKeyCount - 1.
    int32_t GetKeyTime(int32_t index) const;
    int32_t GetIntervalCount() const { return static_cast<int32_t>(FIntervals.size()); }
    // The interval at the index (0 .. GetIntervalCount - 1).
    void GetInterval(int32_t index, int32_t& from, long double& a, long double& b, int32_t& to) const;
    const TInterval& Interval(int32_t index) const { return FIntervals.at(size_t(index)); }

    // Replaces every key time in place; the count must equal GetKeyCount
    // (check "Assertion failure", line SpeedLineKeyTimesCount).
    void SetKeyTimes(std::span<const int32_t> times);
    // The first index holding the time (check SpeedKeyNotFoundText when
    // none).
    int32_t IndexOfKeyTime(int32_t time) const;
    // The first interval whose from (starts set) or to (clear) is the key
    // index; -1 when none.
    int32_t FindInterval(int32_t keyIndex, bool starts) const;
    // Add or subtract 1 to every from and every to greater than the index.
    void ShiftIndicesUp(int32_t index);
    void ShiftIndicesDown(int32_t index);

    std::string WriteToText() const;
    // Replaces key times and intervals by those of the text (the format
    // above). A count outside 0..SpeedTextCountLimit, a missing ";" or a
    // field that is not a number leaves one key time 0 and no interval (the
    // defaults read so far stay). Intervals that lie outside the text's own
    // key times or end before they start are dropped, as is an interval from
    // a key to itself when there are several key times. The default
    // fractions are optional.
    void ReadFromText(std::string_view text);

    long double DefaultA() const { return FDefaultA; }
    long double DefaultB() const { return FDefaultB; }

private:
    void RemoveInterval(int32_t index);

    std::vector<int32_t> FKeyTimes;
    std::vector<TInterval> FIntervals;
    long double FDefaultA = 0;
    long double FDefaultB = 1;
};
