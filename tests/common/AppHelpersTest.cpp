/*
 * Checks the small formatting helpers (byte sizes, percentages, protocol names, the version
 * string), the proxy-setting comparison, and TLayout's placement of controls in rows.
 */
#include "AppHelpers.h"

#include <gtest/gtest.h>

#include "Layout.h"
#include "Version.h"

namespace {

// The unit is picked by dividing by 1024 while the value is at least 1024, up to TB, and the value
// is then printed with two decimals. 1536 / 1024 gives "1.50 KB", while 1048575 stays in KB as
// 1023.999..., which rounds to "1024.00 KB".
TEST(AppHelpersTest, ByteSizes) {
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1024 * 1024 - 1, "1024.00 KB"},  // rounds up in the last digit, still KB
      {1024 * 1024, "1.00 MB"},
      {5LL * 1024 * 1024 * 1024, "5.00 GB"},
      {3LL << 40, "3.00 TB"},
      {2048LL << 40, "2048.00 TB"},  // nothing above TB
      {-5, "-5.00 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.count), c.text) << c.count;
}

TEST(AppHelpersTest, PercentsProtocolNamesAndVersion) {
  EXPECT_EQ(FormatPercent(0), "0.00%");
  EXPECT_EQ(FormatPercent(75.456), "75.46%");
  EXPECT_EQ(FormatPercent(100), "100.00%");
  EXPECT_EQ(GetProtocolName(kProtocolEsmtp), "SMTP");
  EXPECT_EQ(GetProtocolName(kProtocolPop3), "POP3");
  EXPECT_EQ(GetProtocolName(7), "");
  // Expected to be the four version macros joined by dots.
  EXPECT_EQ(GetAppVersion(), std::to_string(TAVRIN_VERSION_MAJOR) + "." + std::to_string(TAVRIN_VERSION_MINOR) + "." +
                                 std::to_string(TAVRIN_VERSION_PATCH) + "." + std::to_string(TAVRIN_VERSION_TWEAK));
}

// Each case changes a single field of a custom SOCKS5 setting; every field counts, and the server
// name is compared case-sensitively.
TEST(AppHelpersTest, SameNetProxySetting) {
  TNetProxySetting base;
  base.SettingType = PROXY_SETTING_CUSTOM;
  base.ProxyType = PROXY_SOCKS5;
  base.Server = "p.example";
  base.Port = 1080;
  base.UserID = "u";
  base.Password = "pw";
  struct Case {
    const char* name;
    void (*change)(TNetProxySetting&);
    bool same;
  } cases[] = {
      {"identical", [](TNetProxySetting&) {}, true},
      {"type", [](TNetProxySetting& s) { s.SettingType = PROXY_SETTING_SYSTEM; }, false},
      {"kind", [](TNetProxySetting& s) { s.ProxyType = PROXY_HTTP; }, false},
      {"server case", [](TNetProxySetting& s) { s.Server = "P.example"; }, false},
      {"port", [](TNetProxySetting& s) { s.Port = 1081; }, false},
      {"user", [](TNetProxySetting& s) { s.UserID = "v"; }, false},
      {"password", [](TNetProxySetting& s) { s.Password = "x"; }, false},
  };
  for (const Case& c : cases) {
    TNetProxySetting other = base;
    c.change(other);
    EXPECT_EQ(SameNetProxySetting(base, other), c.same) << c.name;
  }
  // SOCKS4 carries no credentials; non-custom settings compare by type only.
  TNetProxySetting socks4 = base, socks4b = base;
  socks4.ProxyType = socks4b.ProxyType = PROXY_SOCKS4;
  socks4b.UserID = "other";
  socks4b.Password = "other";
  EXPECT_TRUE(SameNetProxySetting(socks4, socks4b));
  // Default-constructed settings are not custom, so their differing Server values do not matter.
  TNetProxySetting sys1, sys2;
  sys2.Server = "ignored";
  EXPECT_TRUE(SameNetProxySetting(sys1, sys2));
}

TEST(LayoutTest, PresetsAndRows) {
  // Kind 0 uses margins 8,8 and gaps 5,5; kind 1 uses margins 8,24, horizontal gap 5 and vertical
  // gap 15.
  TLayout kind0(0), kind1(1);
  EXPECT_EQ((std::vector<int>{kind0.Left(), kind0.Top(), kind0.HorizontalGap(), kind0.VerticalGap()}),
            (std::vector<int>{8, 8, 5, 5}));
  EXPECT_EQ((std::vector<int>{kind1.Left(), kind1.Top(), kind1.HorizontalGap(), kind1.VerticalGap()}),
            (std::vector<int>{8, 24, 5, 15}));

  TLayout l(1);
  l.SetRowHeight(20);
  EXPECT_EQ(l.Place(60), (TLayoutRect{8, 24, 60, 20}));
  l.Skip(25);
  // Place advances X by width plus gap, and Skip adds more: 8 + 60 + 5 + 25 = 98.
  EXPECT_EQ(l.Place(100), (TLayoutRect{8 + 60 + 5 + 25, 24, 100, 20}));
  l.NewRow();
  EXPECT_EQ(l.X(), 8);
  // NewRow moves Y down by the row height plus the vertical gap (24 + 20 + 15 = 59) and resets the
  // row height to 0.
  EXPECT_EQ(l.Y(), 24 + 20 + 15);
  EXPECT_EQ(l.RowHeight(), 0);
  EXPECT_EQ(l.Place(10), (TLayoutRect{8, 59, 10, 0}));
  // Alone on a row: the half-filled row is closed first.
  EXPECT_EQ(l.PlaceAlone(200, 30), (TLayoutRect{8, 59 + 0 + 15, 200, 30}));
  // After the alone row, Y moves past it: 74 + 30 + 15 = 119.
  EXPECT_EQ(l.Y(), 74 + 30 + 15);
  // The stretched width is 16 less than asked for and stops at 0, so 10 gives 0.
  EXPECT_EQ(l.PlaceStretched(300, 17), (TLayoutRect{8, 119, 300 - 16, 17}));
  EXPECT_EQ(l.PlaceStretched(10, 17).Width, 0);
}

}  // namespace
