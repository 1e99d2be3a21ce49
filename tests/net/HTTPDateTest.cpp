/*
 * Checks the date helpers. EncodeDateTime and DecodeDateTime turn calendar fields into day
 * numbers, and FormatHTTPDate writes local time with the offset in force on that date.
 * ParseHTTPDate accepts several written forms, and Unix seconds convert through local time. The
 * fixture fixes the time zone, so results do not depend on the machine. A value of 0 means no date
 * throughout: an impossible date encodes to 0, 0 formats as an empty string, and text that cannot
 * be parsed gives 0.
 */
#include "HTTPDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs each test under a fixed time zone, given in POSIX form so that no
// zone database is needed, and puts the old one back afterwards.
class HTTPDateTest : public ::testing::Test {
 protected:
  void UseZone(const char* zone) {
    // tzset makes the C library reread TZ at once; without it, local-time conversions could keep
    // using the old zone.
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (old) savedZone_ = old;
    // A fixed offset eight hours east of UTC with no daylight time, so the expected values hold
    // all year.
    UseZone("CST-8");
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

TEST_F(HTTPDateTest, EncodeAndDecodeAgree) {
  // Day numbers count from 1899-12-30 as 0, so the next day is 1.0 and noon of the day after is
  // 2.5; the fraction is the time of day.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 31, 0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
  // 2023 is not a leap year, so 29 February is rejected just like month 13 and hour 24.
  EXPECT_EQ(EncodeDateTime(2023, 2, 29, 0, 0, 0), 0);
  EXPECT_EQ(EncodeDateTime(2024, 13, 1, 0, 0, 0), 0);
  EXPECT_EQ(EncodeDateTime(2024, 1, 1, 24, 0, 0), 0);
  int y, mo, d, h, mi, s;
  ASSERT_TRUE(DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58), y, mo, d, h, mi, s));
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2024, 2, 29, 23, 59, 58}));
  EXPECT_FALSE(DecodeDateTime(0, y, mo, d, h, mi, s));
}

TEST_F(HTTPDateTest, FormatsLocalTimeWithTheZoneOfThatDate) {
  struct TCase {
    const char* zone;
    TDateTime value;
    const char* expected;
  };
  const TCase cases[] = {
      {"CST-8", EncodeDateTime(1994, 11, 6, 8, 49, 37), "Sun, 6 Nov 1994 08:49:37 +0800"},
      {"UTC0", EncodeDateTime(2024, 2, 29, 0, 0, 5), "Thu, 29 Feb 2024 00:00:05 +0000"},
      {"IST-5:30", EncodeDateTime(2021, 12, 25, 18, 30, 0), "Sat, 25 Dec 2021 18:30:00 +0530"},
      // Summer and winter dates of a zone with daylight time each carry their own offset.
      {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2023, 7, 4, 12, 0, 0), "Tue, 4 Jul 2023 12:00:00 -0400"},
      {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2023, 1, 9, 12, 0, 0), "Mon, 9 Jan 2023 12:00:00 -0500"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.expected);
    UseZone(c.zone);
    EXPECT_EQ(FormatHTTPDate(c.value), c.expected);
  }
  EXPECT_EQ(FormatHTTPDate(0), "");
}

TEST_F(HTTPDateTest, ParsesTheUsualForms) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const int thisYear = local.tm_year + 1900;
  struct TCase {
    std::string text;
    TDateTime expected;
  };
  // A two-digit year such as 24 in 24-3-9 becomes 2024, and a date without a year takes the
  // current one. 31 February, text with no date, empty text and an oversized number all parse to
  // 0.
  const TCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", EncodeDateTime(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", EncodeDateTime(1994, 11, 6, 8, 49, 37)},
      {"sun, 25 dec 2022 23:00:01 +0100", EncodeDateTime(2022, 12, 25, 23, 0, 1)},
      {"2024-05-01 10:00:00", EncodeDateTime(2024, 5, 1, 10, 0, 0)},
      {"12/25/2020", EncodeDateTime(2020, 12, 25, 0, 0, 0)},
      {"25.12.2020 07:08", EncodeDateTime(2020, 12, 25, 7, 8, 0)},
      {"24-3-9", EncodeDateTime(2024, 3, 9, 0, 0, 0)},
      {"11/06", EncodeDateTime(thisYear, 11, 6, 0, 0, 0)},
      {"Fri, 31 Feb 2020 00:00:00 GMT", 0},
      {"no date here", 0},
      {"", 0},
      {"99999999999999999999 Nov 1994", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(ParseHTTPDate(c.text), c.expected);
  }
}

TEST_F(HTTPDateTest, FormattedDatesParseBackToTheSameValue) {
  const TDateTime values[] = {EncodeDateTime(1994, 11, 6, 8, 49, 37), EncodeDateTime(2000, 1, 1, 0, 0, 0),
                              EncodeDateTime(2038, 1, 19, 3, 14, 8), EncodeDateTime(2099, 12, 31, 23, 59, 59)};
  for (const char* zone : {"CST-8", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    UseZone(zone);
    for (TDateTime v : values) {
      SCOPED_TRACE(FormatHTTPDate(v));
      EXPECT_DOUBLE_EQ(ParseHTTPDate(FormatHTTPDate(v)), v);
      // With zone adjustment the offset we wrote is our own, so nothing moves either.
      EXPECT_DOUBLE_EQ(ParseHTTPDate(FormatHTTPDate(v), true), v);
    }
  }
}

TEST_F(HTTPDateTest, ZoneAdjustmentConvertsToLocalTime) {
  UseZone("CST-8");
  // 08:49:37 GMT plus eight hours is 16:49:37 local. 22:00 at -0200 is 00:00 UTC on the 7th, which
  // is 08:00 local.
  EXPECT_DOUBLE_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT", true), EncodeDateTime(1994, 11, 6, 16, 49, 37));
  EXPECT_DOUBLE_EQ(ParseHTTPDate("Sun, 06 Nov 1994 22:00:00 -0200", true), EncodeDateTime(1994, 11, 7, 8, 0, 0));
  EXPECT_DOUBLE_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 +0800", true), EncodeDateTime(1994, 11, 6, 8, 49, 37));
  // Without adjustment the written wall-clock time is kept.
  EXPECT_DOUBLE_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), EncodeDateTime(1994, 11, 6, 8, 49, 37));
}

TEST_F(HTTPDateTest, UnixMomentsRoundTripThroughLocalTime) {
  const time_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
  TDateTime local = LocalDateTimeFromUnix(moment);
  // 22:13:20 UTC plus eight hours crosses midnight, giving 06:13:20 on the 15th.
  EXPECT_DOUBLE_EQ(local, EncodeDateTime(2023, 11, 15, 6, 13, 20));
  EXPECT_EQ(UnixFromLocalDateTime(local), moment);
}

}  // namespace
