/*
 * Converts between calendar dates and the day-count scale, between that scale and Unix time in the
 * local zone, and to and from HTTP header text. Values pass through whole seconds: ToScaleSeconds
 * rounds a scale value to seconds since day 0, DaysFromCivil and CivilFromDays map day counts to
 * year, month and day, and kEpochDays shifts the Unix day 0 onto the scale's day 0. Zone offsets
 * come from localtime_r at the moment in question. ParseHTTPDate splits the text into tokens,
 * fills three numeric date slots, a time and an optional zone, then decides which slot holds the
 * year.
 */
#include "HTTPDate.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "StringUtils.h"

namespace {
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the previous year, so that a leap day falls at the end
  // of the counted year.
  y -= m <= 2;
  // Floors the division for negative years, so each era spans exactly 400 years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, which the March-based count starts
  // from.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of the date-time scale is 1899-12-30.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Seconds since the date-time scale's day 0 (no zone involved).
bool ToScaleSeconds(TDateTime value, int64_t& seconds) {
  // The negated test also rejects NaN; the 3e6-day cap, about 8,200 years past day 0, keeps the
  // second count and the derived year within range.
  if (!(value > kNoDate) || value > 3e6) return false;
  // Rounds to the nearest second: 0.5 (noon of day 0) gives 43200.
  seconds = static_cast<int64_t>(std::llround(value * kSecondsPerDay));
  return true;
}

TDateTime FromScaleSeconds(int64_t seconds) { return static_cast<double>(seconds) / kSecondsPerDay; }

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Digit strings longer than this are not dates or times; capping avoids overflow.
int SmallNumber(const std::string& digits) {
  // A capped value fails every later range check, for instance as a year it exceeds 9999.
  if (digits.size() > 6) return 1000000;
  return std::stoi(digits);
}

// Empty parts are kept: "a,,b" split at "," gives "a", "" and "b"; empty text gives one empty
// part.
std::vector<std::string> SplitAt(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    bool separator = false;
    for (const char* s = separators; *s; ++s) separator |= (c == *s);
    if (separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// Only the first three letters are compared, so "March" and "mar" both match "Mar".
bool SameAscii3(const std::string& token, const char* name) {
  if (token.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(token[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

bool IsUtcName(const std::string& token) {
  std::string upper;
  for (char c : token) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "GMT" || upper == "UTC" || upper == "UT" || upper == "Z";
}
}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  // 0 for invalid parts is the same value as "no date".
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  int64_t days = DaysFromCivil(year, month, day) - kEpochDays;
  if (days < 0) return 0;  // before the scale's day 0 cannot be told from "no date"
  // For example 1899-12-31 12:00:00 is day 1 plus 43200 s, i.e. 129600 s, which gives 1.5.
  return FromScaleSeconds(days * kSecondsPerDay + hour * 3600 + minute * 60 + second);
}

bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second) {
  int64_t seconds = 0;
  if (!ToScaleSeconds(value, seconds)) return false;
  // ToScaleSeconds accepts only positive values, so division and remainder give day and time of
  // day directly.
  int64_t days = seconds / kSecondsPerDay;
  int64_t inDay = seconds % kSecondsPerDay;
  CivilFromDays(days + kEpochDays, year, month, day);
  hour = static_cast<int>(inDay / 3600);
  minute = static_cast<int>(inDay / 60 % 60);
  second = static_cast<int>(inDay % 60);
  return true;
}

TDateTime LocalDateTimeFromUnix(time_t moment) {
  struct tm local {};
  if (!localtime_r(&moment, &local)) return 0;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

time_t UnixFromLocalDateTime(TDateTime value) {
  int y, mo, d, h, mi, s;
  if (!DecodeDateTime(value, y, mo, d, h, mi, s)) return 0;
  struct tm local {};
  local.tm_year = y - 1900;
  local.tm_mon = mo - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = s;
  // -1 lets mktime work out whether daylight saving applies on that date.
  local.tm_isdst = -1;
  return mktime(&local);
}

TDateTime NowLocal() { return LocalDateTimeFromUnix(time(nullptr)); }

int LocalZoneOffsetMinutes(TDateTime localValue) {
  time_t moment = UnixFromLocalDateTime(localValue);
  // For "no date" the current moment's offset is used.
  if (moment == 0) moment = time(nullptr);
  struct tm local {};
  if (!localtime_r(&moment, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC.
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string FormatHTTPDate(TDateTime localValue) {
  int y, mo, d, h, mi, s;
  if (!DecodeDateTime(localValue, y, mo, d, h, mi, s)) return {};
  int64_t days = DaysFromCivil(y, mo, d);
  // The +7 keeps dates before 1970 non-negative: 1969-12-31 is day -1, (-1 + 7 + 4) % 7 = 3,
  // "Wed".
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  // The zone in force at this date, so that summer and winter dates each carry their own offset.
  int offset = LocalZoneOffsetMinutes(localValue);
  int magnitude = offset < 0 ? -offset : offset;
  // An offset of -330 gives magnitude 330 and the text "-0530".
  std::string zone = Format("%s%.2d%.2d", offset >= 0 ? "+" : "-", magnitude / 60, magnitude % 60);
  return Format("%s, %d %s %d %.2d:%.2d:%.2d %s", kDayNames[weekday], d, kMonthNames[mo - 1], y, h, mi, s,
                zone.c_str());
}

TDateTime ParseHTTPDate(const std::string& text, bool adjustZone) {
  int first = 0, second = 0, third = 0, nameMonth = 0;
  int hour = 0, minute = 0, sec = 0;
  bool haveZone = false;
  int zoneMinutes = 0;

  // Runs of separators produce empty tokens, which are skipped.
  for (const std::string& token : SplitAt(text, " ,;\t")) {
    if (token.empty()) continue;
    unsigned char lead = static_cast<unsigned char>(token[0]);
    bool hasColon = token.find(':') != std::string::npos;
    bool hasDateMark = token.find_first_of("-/.") != std::string::npos;
    // Letter tokens are zone names or months; any other word, such as a day name, is ignored, and
    // only the first month name counts.
    if (std::isalpha(lead)) {
      if (IsUtcName(token)) {
        haveZone = true;
        zoneMinutes = 0;
        continue;
      }
      for (int m = 0; m < 12 && nameMonth == 0; ++m)
        if (SameAscii3(token, kMonthNames[m])) nameMonth = m + 1;
    } else if (std::isdigit(lead) && hasColon) {
      // "08:49:37" fills hour, minute and second; filling stops at the first part that is not all
      // digits, so "10:30" sets only hour and minute.
      int* slots[] = {&hour, &minute, &sec};
      std::vector<std::string> parts = SplitAt(token, ":");
      for (size_t i = 0; i < parts.size() && i < 3 && AllDigits(parts[i]); ++i) *slots[i] = SmallNumber(parts[i]);
    } else if (std::isdigit(lead) && hasDateMark) {
      // "2024-05-01" gives first 2024, second 5 and third 1.
      int* slots[] = {&first, &second, &third};
      std::vector<std::string> parts = SplitAt(token, "-/.");
      for (size_t i = 0; i < parts.size() && i < 3 && AllDigits(parts[i]); ++i) *slots[i] = SmallNumber(parts[i]);
    } else if (AllDigits(token)) {
      int v = SmallNumber(token);
      // A bare number above 1900 with four or more digits is the year; other values of 32 or more
      // are skipped; the first value up to 12 goes to second and any later one to third. "6 Nov
      // 1994" gives second 6 and first 1994.
      if (token.size() > 3 && v > 1900)
        first = v;
      else if (v >= 32)
        continue;
      else if (second == 0 && v <= 12)
        second = v;
      else
        third = v;
    } else if ((lead == '+' || lead == '-') && token.size() >= 3 && std::isdigit(static_cast<unsigned char>(token[1])) &&
               std::isdigit(static_cast<unsigned char>(token[2]))) {
      // "+0800" gives 480 minutes, "-0530" gives -330.
      int hours = (token[1] - '0') * 10 + (token[2] - '0');
      int minutes = 0;
      if (token.size() >= 5 && AllDigits(token.substr(3, 2))) minutes = (token[3] - '0') * 10 + (token[4] - '0');
      haveZone = true;
      zoneMinutes = (hours * 60 + minutes) * (lead == '-' ? -1 : 1);
    }
  }

  if (nameMonth != 0) {
    // With a named month the lone day number moves to third: "6 Nov 1994" ends with second 11 and
    // third 6.
    if (second != 0 && third == 0) third = second;
    second = nameMonth;
  }
  // Only two date numbers were seen, so they become month and day and the current local year is
  // used: "05/01" gives the current year, month 5, day 1.
  if (third == 0) {
    third = second;
    second = first;
    struct tm now {};
    time_t t = time(nullptr);
    localtime_r(&t, &now);
    first = now.tm_year + 1900;
  }
  int year, month, day;
  if (second > 1900) {
    year = second, month = first, day = third;
  } else if (third > 1900) {
    // "05/01/2024" has the year last: month 5, day 1.
    year = third, month = first, day = second;
  } else if (first >= 100) {
    year = first, month = second, day = third;
  } else {
    // A two-digit year counts from 2000: "24-05-01" gives 2024-05-01.
    year = first + 2000, month = second, day = third;
  }
  // "13/05/2024" first reads month 13 and day 5, and is swapped to 13 May.
  if (month > 12 && day <= 12) std::swap(month, day);
  // Days up to 31 pass here; EncodeDateTime checks the real month length and returns 0 for 30
  // February.
  if (year <= 0 || month < 1 || month > 12 || day < 1 || day > 31) return 0;

  TDateTime value = EncodeDateTime(year, month, day, hour, minute, sec);
  if (value == 0 || !adjustZone || !haveZone) return value;
  // Written at zone Z; local = written + (local offset - Z), the local offset being the one in force then.
  int64_t seconds = 0;
  ToScaleSeconds(value, seconds);
  // "10:00 +0800" becomes 02:00 UTC.
  int64_t utcSeconds = seconds - int64_t{zoneMinutes} * 60;
  // The local offset depends on the moment being converted, so the offset at the UTC time is used
  // as a first guess and then recomputed at that guessed local time; near a daylight-saving change
  // this picks the offset in force then.
  TDateTime guess = FromScaleSeconds(utcSeconds + int64_t{LocalZoneOffsetMinutes(FromScaleSeconds(utcSeconds))} * 60);
  return FromScaleSeconds(utcSeconds + int64_t{LocalZoneOffsetMinutes(guess)} * 60);
}
