// The information and confirmation boxes: their texts in both languages,
// their owner, and the layout relations of their controls, for short, long,
// multi-line, markup-like and huge texts.
#include <gtest/gtest.h>

#include <string>

#include "AddInText.h"
#include "BoxTestDriver.h"
#include "SimOutlook.h"
#include "ZentraAddInInfoDialogBox.h"
#include "support/TestSupport.h"

using namespace box_test;

namespace {

class InfoDialogBoxTest : public ::testing::Test {
 protected:
  // The owner is the active explorer's window. The item's entry id "EID-7" is what the report box
  // later shows as itemKey.
  void SetUp() override {
    window_ = outlook_.ActiveExplorer()->Window();
    item_ = outlook_.AddMail("\\\\Mailbox\\Inbox", "EID-7");
  }
  void TearDown() override {
    // The language setting would carry over into later tests, so it is reset to English.
    CloseAll();
    SetAddInLanguage(kLangEnglish);
  }

  // The box fits the screen's available area and is centred on it.
  static void ExpectCentredOnScreen(const QWidget* box) {
    QRect area = ScreenArea();
    EXPECT_LE(box->width(), area.width());
    EXPECT_LE(box->height(), area.height());
    // Integer centring. For example, an area at x 0 that is 1920 wide and a 400-wide box give x =
    // 0 + 1520 / 2 = 760.
    EXPECT_EQ(box->x(), area.x() + (area.width() - box->width()) / 2);
    EXPECT_EQ(box->y(), area.y() + (area.height() - box->height()) / 2);
  }

  static void ExpectConfirmationLayout(QDialog* box) {
    auto* text = box->findChild<QLabel*>("QuestionText");
    auto* check = box->findChild<QCheckBox*>("NoPromptCheckBox");
    auto* ok = box->findChild<QPushButton*>("OkButton");
    auto* cancel = box->findChild<QPushButton*>("CancelButton");
    ASSERT_TRUE(text && check && ok && cancel);
    EXPECT_EQ(check->width(), check->sizeHint().width() + 20);
    // The button row's widths plus 25: 5 between OK and Cancel, which leaves 20 between the
    // checkbox and OK when the text is at its minimum. Widths of 75, 75 and 150 give 325.
    int minWidth = cancel->width() + ok->width() + check->width() + 25;
    EXPECT_EQ(text->pos(), QPoint(kInfoBoxMargin, kInfoBoxMargin));
    // The text takes the larger of its hint width and the button row's minimum, so short subjects
    // are widened.
    EXPECT_EQ(text->width(), std::max(text->sizeHint().width(), minWidth));
    EXPECT_EQ(text->height(), text->sizeHint().height());
    // The checkbox sits 20 below the text, flush with its left edge.
    EXPECT_EQ(check->pos(), QPoint(text->x(), BottomOf(text) + 20));
    EXPECT_EQ(RightOf(cancel), RightOf(text));
    EXPECT_EQ(cancel->y(), check->y());
    EXPECT_EQ(RightOf(ok), cancel->x() - 5);
    EXPECT_EQ(ok->y(), cancel->y());
    // The text's offset from the top-left corner is repeated as margin on the right and at the
    // bottom.
    EXPECT_EQ(box->size(), QSize(RightOf(cancel) + text->x(), BottomOf(cancel) + text->y()));
    EXPECT_FALSE(box->isModal());
    ExpectCentredOnScreen(box);
  }

  TTestDir dir_;
  olk::TSimOutlook outlook_{"14.0.4760.1000", 1033};
  TWindowHandle window_ = 0;
  TRefPtr<olk::TSimMailItem> item_;
};

TEST_F(InfoDialogBoxTest, InformationBoxTextsAndLayout) {
  struct TCase {
    int language;
    int textId;
    const char* title;
    const char* button;
  };
  const TCase cases[] = {
      {kLangEnglish, atNoTavrinRecall, "Information", "OK"},
      {kLangEnglish, atNoTavrinReport, "Information", "OK"},
      {kLangChinese, atNoTavrinRecall, "\xE6\x8F\x90\xE7\xA4\xBA", "\xE7\xA1\xAE\xE5\xAE\x9A"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.textId);
    SetAddInLanguage(c.language);
    ShowInfoBox(window_, GetAddInText(c.textId));
    QDialog* box = OpenBox("ZentraAddInInfoBox");
    ASSERT_TRUE(box);
    auto* text = box->findChild<QLabel*>("InfoText");
    auto* ok = box->findChild<QPushButton*>("OkButton");
    ASSERT_TRUE(text && ok);
    EXPECT_EQ(box->windowTitle().toStdString(), c.title);
    EXPECT_EQ(ok->text().toStdString(), c.button);
    EXPECT_EQ(text->text().toStdString(), GetAddInText(c.textId));
    // The owner is kept as a window handle property; the box itself has no Qt parent and is
    // modeless.
    EXPECT_EQ(box->property("ownerWindow").toULongLong(), window_);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->parent(), nullptr);
    EXPECT_EQ(text->geometry(), QRect(QPoint(kInfoBoxMargin, kInfoBoxMargin), text->sizeHint()));
    EXPECT_EQ(RightOf(ok), RightOf(text));
    EXPECT_EQ(ok->y(), BottomOf(text) + 20);
    EXPECT_EQ(box->size(), QSize(RightOf(ok) + text->x(), BottomOf(ok) + text->y()));
    ExpectCentredOnScreen(box);
    // OK closes the box and it frees itself.
    Click(box, "OkButton");
    // The box deletes itself later, so pending deletions are run before counting what is left.
    FlushDeletes();
    EXPECT_EQ(LiveBoxes("ZentraAddInInfoBox"), 0);
  }
}

TEST_F(InfoDialogBoxTest, ConfirmationTextsAndLayout) {
  const std::string longSubject(70, 'a');  // wider than the minimum, narrower than the screen
  struct TCase {
    const char* name;
    bool report;
    int language;
    std::u16string subject;
    std::string shownSubject;
  };
  const TCase cases[] = {
      {"recall, short subject: widened to the minimum", false, kLangEnglish, u"Hi", "Hi"},
      {"report, short subject", true, kLangEnglish, u"Hi", "Hi"},
      {"recall, long subject", false, kLangEnglish, std::u16string(longSubject.begin(), longSubject.end()),
       longSubject},
      {"report in Chinese", true, kLangChinese, u"\u5468\u62A5", "\xE5\x91\xA8\xE6\x8A\xA5"},
      {"markup is shown as written", false, kLangEnglish, u"<b>bold</b> &amp;", "<b>bold</b> &amp;"},
      {"no subject", true, kLangEnglish, u"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetAddInLanguage(c.language);
    // The subject is read from the item's wide subject property each time a box is shown.
    item_->SetProp(olk::PR_SUBJECT_W, c.subject);
    if (c.report)
      ShowReportConfirmation(window_, item_.get(), nullptr);
    else
      ShowRecallConfirmation(window_, item_.get());
    const char* name = c.report ? "ReportConfirmation" : "RecallConfirmation";
    QDialog* box = OpenBox(name);
    ASSERT_TRUE(box);
    ExpectConfirmationLayout(box);
    std::string question = GetAddInText(c.report ? atReportQuestion : atRecallQuestion);
    // The stored question uses CRLF, while the label shows LF, so the expected text is converted
    // the same way.
    for (size_t at; (at = question.find("\r\n")) != std::string::npos;) question.replace(at, 2, "\n");
    // The label shows the subject verbatim, markup included, right after the question.
    EXPECT_EQ(box->findChild<QLabel*>("QuestionText")->text().toStdString(), question + c.shownSubject);
    EXPECT_EQ(box->windowTitle().toStdString(), GetAddInText(atConfirmTitle));
    EXPECT_EQ(box->findChild<QCheckBox*>("NoPromptCheckBox")->text().toStdString(), GetAddInText(atConfirmCheckBox));
    EXPECT_FALSE(box->findChild<QCheckBox*>("NoPromptCheckBox")->isChecked());
    EXPECT_EQ(box->findChild<QPushButton*>("OkButton")->text().toStdString(), GetAddInText(atConfirmYes));
    EXPECT_EQ(box->findChild<QPushButton*>("CancelButton")->text().toStdString(), GetAddInText(atConfirmNo));
    EXPECT_EQ(box->property("ownerWindow").toULongLong(), window_);
    if (c.report) {
      // A report box is keyed to the item's entry id.
      EXPECT_EQ(box->property("itemKey").toString().toStdString(), "EID-7");
    }
    Click(box, "CancelButton");
    FlushDeletes();
    EXPECT_EQ(LiveBoxes(name), 0);
  }
}

TEST_F(InfoDialogBoxTest, HugeAndManyLineSubjectsStayWithinTheScreen) {
  // A million-character subject, 500 CRLF lines, and a lone high surrogate before 200,000
  // characters.
  std::u16string huge(1'000'000, u'M');
  std::u16string manyLines;
  for (int i = 0; i < 500; ++i) manyLines += u"line\r\n";
  std::u16string broken = u"x";
  broken += char16_t(0xD800);
  broken += std::u16string(200'000, u'y');
  for (const std::u16string& subject : {huge, manyLines, broken}) {
    item_->SetProp(olk::PR_SUBJECT_W, subject);
    ShowRecallConfirmation(window_, item_.get());
    QDialog* box = OpenBox("RecallConfirmation");
    ASSERT_TRUE(box);
    ExpectConfirmationLayout(box);
    auto* text = box->findChild<QLabel*>("QuestionText");
    // At most kMaxTextLines lines remain after cutting.
    EXPECT_LE(text->text().count(QLatin1Char('\n')), kMaxTextLines - 1);
    EXPECT_TRUE(text->text().contains(QChar(0x2026)));  // cut, and says so
    Click(box, "CancelButton");
    FlushDeletes();
  }
}

TEST_F(InfoDialogBoxTest, BoxesGoWithTheirOwnerWindow) {
  TWindowHandle owner = CreateSimWindow("rctrl_renwnd32", 0, 0, {0, 0, 640, 480});
  ASSERT_NE(owner, 0u);
  ShowInfoBox(owner, "first");
  ShowReportConfirmation(owner, item_.get(), nullptr);
  ShowRecallConfirmation(window_, item_.get());  // another owner
  ASSERT_TRUE(OpenBox("ZentraAddInInfoBox"));
  ASSERT_TRUE(OpenBox("ReportConfirmation"));
  // Destroying the owner closes the boxes it owns, but the closing is not immediate, hence the
  // wait.
  ASSERT_TRUE(DestroySimWindow(owner));
  EXPECT_TRUE(QTest::qWaitFor([] { return LiveBoxes("ZentraAddInInfoBox") + LiveBoxes("ReportConfirmation") == 0; }));
  // A box owned by another window survives.
  EXPECT_TRUE(OpenBox("RecallConfirmation"));
  // The report box is forgotten with it: the item gets a new one.
  ShowReportConfirmation(window_, item_.get(), nullptr);
  EXPECT_TRUE(OpenBox("ReportConfirmation"));
}

TEST_F(InfoDialogBoxTest, NoItemShowsNothing) {
  // Without an item, neither confirmation box opens.
  ShowRecallConfirmation(window_, nullptr);
  ShowReportConfirmation(window_, nullptr, nullptr);
  EXPECT_EQ(LiveBoxes("RecallConfirmation") + LiveBoxes("ReportConfirmation"), 0);
}

}  // namespace
