/*
 * Tests the recipient text helpers. These append a selection to a box while skipping parts it
 * already holds, find the word before the caret, insert a chosen completion, percent-encode mailto
 * parts in two forms, compose whole mailto URLs, and read the registry to choose the legacy form.
 * Each pure helper is checked against a table of cases. The registry test points the machine hive
 * at a temporary file and rewrites both hives for each case.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "RecipientText.h"
#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

// Parts are compared ignoring case, non-ASCII letters included; an empty selection leaves the box
// unchanged.
TEST(RecipientTextTest, AppendRecipientsSkipsPartsTheBoxAlreadyHolds) {
  struct TCase {
    std::string box, selection, expected;
  } cases[] = {
      {"", "Ann<ann@z.example>;", "Ann<ann@z.example>;"},
      {"Ann<ann@z.example>;", "Ann<ann@z.example>;", "Ann<ann@z.example>;"},
      {"ANN<Ann@Z.example>;", "Ann<ann@z.example>;Bob<bob@z.example>;", "ANN<Ann@Z.example>;Bob<bob@z.example>;"},
      // Checked against the box as it was: one selection may add a part twice.
      {"", "Ann<a@z>;Ann<a@z>;", "Ann<a@z>;Ann<a@z>;"},
      {"Bob<bob@z.example>;", "Ann<ann@z.example>;", "Bob<bob@z.example>;Ann<ann@z.example>;"},
      {"Jürgen<j@z>;", "JÜRGEN<J@Z>;", "Jürgen<j@z>;"},
      {"x", "", "x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(AppendRecipients(c.box, c.selection), c.expected) << c.box << " + " << c.selection;
}

// The word starts after the last separator (semicolon, comma, space or tab) before the caret. Text
// after the caret is ignored, and trailing whitespace before the caret is left out: in "a;\tbo\t"
// with the caret at 6, the word ends at 5.
TEST(RecipientTextTest, CurrentTokenRunsFromTheLastBreakToTheCaret) {
  struct TCase {
    QString text;
    int caret;
    QString word;
    int start, end;
  } cases[] = {
      {"ann", 3, "ann", 0, 3},
      {"Bob<b@z>;an", 11, "an", 9, 11},
      {"x, jo", 5, "jo", 3, 5},
      {"x;jorest", 4, "jo", 2, 4},
      {"abc", 0, "", 0, 0},
      {"a;\tbo\t", 6, "bo", 3, 5},
      {"a b", 3, "b", 2, 3},
      {"", 0, "", 0, 0},
  };
  for (const TCase& c : cases) {
    TCurrentToken token = GetCurrentToken(c.text, c.caret);
    EXPECT_EQ(token.Word, c.word) << c.text.toStdString();
    EXPECT_EQ(token.Start, c.start) << c.text.toStdString();
    EXPECT_EQ(token.End, c.end) << c.text.toStdString();
  }
}

// The caret lands after the added semicolon. For example, "Bob<b@z>;" is 9 characters and
// "Ann<a@z>;" is 9 more, giving 18. The CJK case counts UTF-16 units, which also gives 9.
TEST(RecipientTextTest, InsertCompletionReplacesTheWordAndPlacesTheCaretAfterTheSemicolon) {
  struct TCase {
    QString text;
    int caret;
    QString chosen;
    QString expected;
    int caretAfter;
  } cases[] = {
      {"an", 2, "Ann<a@z>", "Ann<a@z>;", 9},
      {"Bob<b@z>;an", 11, "Ann<a@z>", "Bob<b@z>;Ann<a@z>;", 18},
      {"Bob<b@z>; an", 12, "Ann<a@z>", "Bob<b@z>; Ann<a@z>;", 19},
      // One character after the caret is dropped, more are kept.
      {"an;", 2, "Ann<a@z>", "Ann<a@z>;", 9},
      {"anX<x@z>;", 2, "Ann<a@z>", "Ann<a@z>;X<x@z>;", 9},
      {"李", 1, "李雷<li@z>", "李雷<li@z>;", 9},
  };
  for (const TCase& c : cases) {
    TCompletedText done = InsertCompletionText(c.text, c.caret, c.chosen);
    EXPECT_EQ(done.Text, c.expected) << c.text.toStdString();
    EXPECT_EQ(done.Caret, c.caretAfter) << c.text.toStdString();
  }
}

// The legacy form escapes only space, &, ?, % and #, and keeps every other character as it is. The
// other form escapes each UTF-8 byte, letters included, so "ü" becomes %C3%BC.
TEST(RecipientTextTest, EncodeMailtoPartBothForms) {
  struct TCase {
    std::string text;
    bool legacy;
    std::string expected;
  } cases[] = {
      {"a b&c?d%e", true, "a%20b%26c%3Fd%25e"},
      {"李雷<li@z.example>;", true, "李雷<li@z.example>;"},
      {"Team #2 <t2@z.example>;", true, "Team%20%232%20<t2@z.example>;"},
      {"a b", false, "%61%20%62"},
      {"李<l@z>;", false, "%E6%9D%8E%3C%6C%40%7A%3E%3B"},
      {"Jürgen", false, "%4A%C3%BC%72%67%65%6E"},
      {"", false, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeMailtoPart(c.text, c.legacy), c.expected) << c.text;
}

// RFC 6068: recipients separated by commas, display names (quoted as RFC
// 5322 writes them) percent-encoded; a name may hold a comma or a "#".
TEST(RecipientTextTest, MailtoRecipientsAsRfc6068WritesThem) {
  // Named entries become a quoted name with inner quotes backslash-escaped, then the address in
  // encoded angle brackets. Bare addresses stay bare, "+" is escaped, and empty entries are
  // dropped.
  struct TCase {
    std::string box;
    std::string expected;
  } const cases[] = {
      {"Ann Lee<ann@zentra.example>;Carl Ray<carl@zentra.example>;",
       "%22Ann%20Lee%22%20%3Cann@zentra.example%3E,%22Carl%20Ray%22%20%3Ccarl@zentra.example%3E"},
      {"Lopez, Maria<maria@example.net>;", "%22Lopez%2C%20Maria%22%20%3Cmaria@example.net%3E"},
      {"Room #4 & \"Co\"<r@z.example>", "%22Room%20%234%20%26%20%5C%22Co%5C%22%22%20%3Cr@z.example%3E"},
      {"李雷<li@z.example>;", "%22%E6%9D%8E%E9%9B%B7%22%20%3Cli@z.example%3E"},
      {"<bare@z.example>; typed@z.example, other@z.example ;", "bare@z.example,typed@z.example,other@z.example"},
      {"a+tag@z.example", "a%2Btag@z.example"},
      {"", ""},
      {" ; ;", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeMailtoRecipients(c.box), c.expected) << c.box;
}

// The legacy form keeps each box's raw text, while the other form encodes each recipient. Empty
// boxes are left out, CC and BCC are joined with "&", and "mailto:" stands alone when every box is
// empty.
TEST(RecipientTextTest, ComposeMailtoJoinsThePresentParts) {
  struct TCase {
    std::string to, cc, bcc;
    bool legacy;
    std::string expected;
  } cases[] = {
      {"A<a@z>;", "", "B<b@z>;", true, "mailto:A<a@z>;?bcc=B<b@z>;"},
      {"A<a@z>;", "", "B<b@z>;", false, "mailto:%22A%22%20%3Ca@z%3E?bcc=%22B%22%20%3Cb@z%3E"},
      {"A<a@z>;D<d@z>;", "C<c@z>;", "", false, "mailto:%22A%22%20%3Ca@z%3E,%22D%22%20%3Cd@z%3E?cc=%22C%22%20%3Cc@z%3E"},
      {"", "", "B<b@z>;", false, "mailto:?bcc=%22B%22%20%3Cb@z%3E"},
      {";", " ; ", "", false, "mailto:"},
      {"A<a@z>;", "C<c@z>;", "B<b@z>;", true, "mailto:A<a@z>;?cc=C<c@z>;&bcc=B<b@z>;"},
      {"A<a@z>;", "C<c@z>;", "", true, "mailto:A<a@z>;?cc=C<c@z>;"},
      {"A<a@z>;", "", "", true, "mailto:A<a@z>;"},
      {"", "", "B<b@z>;", true, "mailto:?bcc=B<b@z>;"},
      // A "#" in a name would otherwise end the address and drop CC and BCC.
      {"Room #4<r@z>;", "C<c@z>;", "", true, "mailto:Room%20%234<r@z>;?cc=C<c@z>;"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ComposeMailtoUrl(c.to, c.cc, c.bcc, c.legacy), c.expected);
}

TEST(RecipientTextTest, LegacyFormOnlyWhenTheClassesRootNamesOutlook2003) {
  TTestDir dir;
  // The variable is saved and unset so the test reads the redirected hive file; it is restored at
  // the end.
  const char* saved = std::getenv("TAVRIN_MACHINE_REGISTRY");
  std::string savedValue = saved ? saved : "";
  unsetenv("TAVRIN_MACHINE_REGISTRY");
  SetMachineHivePath(dir.Path() + "HKLM.ini");
  const std::string key = "Software\\Classes\\Outlook.Application\\CurVer";
  struct TCase {
    const char* user;     // nullptr: no value
    const char* machine;  // nullptr: no value
    bool legacy;
  } cases[] = {
      {nullptr, nullptr, false},
      {"Outlook.Application.11", nullptr, true},
      {"Outlook.Application.14", nullptr, false},
      {nullptr, "Outlook.Application.11", true},
      {"Outlook.Application.12", "Outlook.Application.11", false},  // the user's classes win
  };
  for (const TCase& c : cases) {
    // Both keys are deleted each round so a value from an earlier case cannot carry over.
    RegDeleteKey(TRegistryHive::CurrentUser, key);
    RegDeleteKey(TRegistryHive::LocalMachine, key);
    if (c.user) {
      ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, key, "", c.user));
    }
    if (c.machine) {
      ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, key, "", c.machine));
    }
    // Only the value ending in ".11" selects the legacy form. A user value decides even when a
    // machine value is also set.
    EXPECT_EQ(UsesLegacyMailtoEncoding(), c.legacy) << (c.user ? c.user : "-") << " " << (c.machine ? c.machine : "-");
  }
  // Clearing the hive path and restoring the variable keeps later tests on their normal registry.
  SetMachineHivePath("");
  if (saved) setenv("TAVRIN_MACHINE_REGISTRY", savedValue.c_str(), 1);
}

}  // namespace
