/*
 * Checks the scrambling helpers: hand-worked outputs for fixed seeds, random seeds giving varied
 * output, round trips over every seed and byte value, the replaceable default key, and how
 * malformed scrambled text is handled by EncryptText and TryUnscrambleText.
 */
#include "Encrypt.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

const std::string kAccountKey = "PeldroVantixQuorb";

TEST(EncryptTest, KnownOutputsWorkedOutByHand) {
  struct Case {
    const char* text;
    const char* key;
    uint8_t seed;
    const char* scrambled;
  } cases[] = {
      // key "AB": byte sum 131. Seed 0x10: 131^16 = 0x93; 'a': (16+97)%255=113, ^65 = 0x30;
      // 'b': (48+98)%255=146, ^66 = 0xD0.
      {"ab", "AB", 0x10, "9330D0"},
      // Seed 200: 131^200 = 0x4B; 'z': (200+122)%255=67, ^65 = 0x02 (the sum wraps).
      {"z", "AB", 200, "4B02"},
      // Key "K" (75) used cyclically; seed 0: 75^0 = 0x4B; 'x': 120^75 = 0x33; 'y': (51+121)%255=172, ^75 = 0xE7.
      {"xy", "K", 0, "4B33E7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrambleTextSeeded(c.text, c.key, c.seed), c.scrambled) << c.text;
    // EncryptText with false unscrambles, so each known output must turn back into its text.
    EXPECT_EQ(EncryptText(c.scrambled, c.key, false), c.text) << c.text;
  }
}

TEST(EncryptTest, RandomSeedsGiveDifferentTextsThatAllUnscramble) {
  std::set<std::string> outputs;
  for (int i = 0; i < 20; ++i) {
    std::string s = EncryptText("password", kAccountKey, true);
    // One seed byte plus 8 text bytes, at two hex digits each, gives 18 digits.
    EXPECT_EQ(s.size(), 18u);
    EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(EncryptText(s, kAccountKey, false), "password");
    outputs.insert(s);
  }
  // Twenty runs with more than ten distinct outputs shows the seed changes from call to call.
  EXPECT_GT(outputs.size(), 10u);
}

TEST(EncryptTest, EveryByteValueAndSeedRoundTrips) {
  std::mt19937 gen(7);
  for (int seed = 0; seed < 256; ++seed) {
    std::string text;
    // Bytes range over 1 to 255; zero is never generated.
    for (int i = 0; i < 40; ++i) text += static_cast<char>(1 + gen() % 255);
    for (const std::string& key : {kAccountKey, std::string("^Jd4!rW^"), std::string("\xFF\x01")}) {
      std::string back;
      ASSERT_TRUE(TryUnscrambleText(ScrambleTextSeeded(text, key, static_cast<uint8_t>(seed)), key, back));
      ASSERT_EQ(back, text) << "seed " << seed;
    }
  }
}

TEST(EncryptTest, EmptyKeyMeansTheDefaultKey) {
  EXPECT_EQ(ScrambleTextSeeded("pw", "", 9), ScrambleTextSeeded("pw", "^Jd4!rW^", 9));
  SetDefaultScrambleKey("Other");
  EXPECT_EQ(ScrambleTextSeeded("pw", "", 9), ScrambleTextSeeded("pw", "Other", 9));
  // An empty key passed to SetDefaultScrambleKey restores the built-in default.
  SetDefaultScrambleKey("");  // back to the built-in value
  EXPECT_EQ(GetDefaultScrambleKey(), "^Jd4!rW^");
}

TEST(EncryptTest, MalformedScrambledTexts) {
  const std::string good = ScrambleTextSeeded("hi", kAccountKey, 3);
  struct Case {
    std::string text;
    std::string plain;
    bool tryOk;
  } cases[] = {
      {"", "", false},
      {"A", "", false},
      {"4G00", "", false},                  // not hexadecimal
      {good.substr(0, 4) + "zz", "", false},
      {good + "7", "hi", false},            // a trailing odd digit is ignored by EncryptText
      {good.substr(0, 2), "", true},        // only the seed
      {"secret-password", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncryptText(c.text, kAccountKey, false), c.plain) << c.text;
    // Preset to "x" so that a failing call visibly clears it.
    std::string out = "x";
    EXPECT_EQ(TryUnscrambleText(c.text, kAccountKey, out), c.tryOk) << c.text;
    if (!c.tryOk) {
      EXPECT_EQ(out, "");
    }
  }
  // Empty text scrambles to "", not to a bare seed.
  EXPECT_EQ(EncryptText("", kAccountKey, true), "");
  // Lower-case digits read as well.
  std::string lower = good;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(EncryptText(lower, kAccountKey, false), "hi");
}

}  // namespace
