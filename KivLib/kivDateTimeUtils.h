// Date and time texts.
#pragma once

#include <cstdint>
#include <string>

#include "zuSystemGate.h"

// Flags of TimeToText.
constexpr uint32_t tfHour = 1;
constexpr uint32_t tfMinute = 2;
constexpr uint32_t tfSecond = 4;
constexpr uint32_t tfMillisecond = 8;

// The date by a template: each run of D/d is the day, M/m the month, Y/y the
// year, each as many of its last digits as the run is long (padded with "0");
// every other character is copied. An empty template means "DD.MM.YYYY".
std::u16string DateToText(const TSystemTime& time, const std::u16string& templ = u"");
// The parts selected by the flags, each zero-padded: hour (at least two
// digits), minute and second (two), millisecond (three); ":" before minutes
// and seconds and "." before milliseconds when a part precedes them.
std::u16string TimeToText(const TSystemTime& time, uint32_t flags);
// DateToText + " " + TimeToText.
std::u16string DateTimeToText(const TSystemTime& time, const std::u16string& templ, uint32_t flags);
// GetLocalTime.
void ReadLocalTime(TSystemTime& time);
