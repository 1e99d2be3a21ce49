// Date-time values as the HTTP headers carry them: a day count since
// 1899-12-30 with the time of day as the fraction (so 0 means "no date"),
// the header form "Sun, 6 Nov 1994 08:49:37 +0800" in local time, and a
// forgiving parser for the forms servers write.
#pragma once

#include <ctime>
#include <string>

using TDateTime = double;

// Values at or below this are "no date".
constexpr TDateTime kNoDate = 0.000001;

// 0 when the parts do not make a valid date and time.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
// Splits a value into its parts (seconds rounded); false for "no date".
bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second);

// The local date-time of a moment, and back (the local zone of that moment).
TDateTime LocalDateTimeFromUnix(time_t moment);
time_t UnixFromLocalDateTime(TDateTime value);
TDateTime NowLocal();

// The offset of local time from UTC in minutes (east positive) in force at
// the given local date-time.
int LocalZoneOffsetMinutes(TDateTime localValue);

// "%s, %d %s %d %.2d:%.2d:%.2d %s": day name, day, month name, year, time and
// the local zone as "+0800". Empty for "no date".
std::string FormatHTTPDate(TDateTime localValue);

// Reads a date from header text in any of the usual forms (RFC 1123, RFC 850
// with numeric fields, asctime, ISO-like "2024-05-01 10:00:00"). Without
// `adjustZone` the wall-clock time written is returned as is; with it, a
// zone given as "+hhmm"/"-hhmm" or "GMT" is converted to local time.
// Returns 0 when no date could be built.
TDateTime ParseHTTPDate(const std::string& text, bool adjustZone = false);
