/*
 * Tests the process-wide completion popup and the completion in the selector's recipient boxes.
 * The popup fixture puts two line edits in a window, takes the shared list from PopupList and
 * records every chosen item. Keys are sent to the target box, which shows that the list takes
 * navigation and choosing keys while it has a selection and leaves every other key to the box. The
 * completion fixture adds three colleagues, two of them matching "an", and drives typing, choosing
 * and sending through the selector form.
 */
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

#include "PopupList.h"
#include "SelectorTestSupport.h"

namespace {

class PopupListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(300, 200);
    target_ = new QLineEdit(&window_);
    target_->setGeometry(10, 10, 200, 24);
    other_ = new QLineEdit(&window_);
    other_->setGeometry(10, 100, 200, 24);
    window_.show();
    // PopupList always returns the same list, so TearDown must hide it and clear the callback: the
    // lambda captures this fixture and must not outlive it.
    popup_ = PopupList();
    popup_->SetOnSelItem([this](const std::string& text) { chosen_.push_back(text); });
  }
  void TearDown() override {
    popup_->HidePopupList();
    popup_->SetOnSelItem(nullptr);
  }
  // Places the list at the target's bottom-left corner in global coordinates, as wide as the
  // target.
  void ShowItems(std::vector<std::string> items) {
    QPoint below = target_->mapToGlobal(QPoint(0, target_->height()));
    popup_->ShowPopupList(target_, below.x(), below.y(), std::move(items), target_->width());
  }

  QWidget window_;
  QLineEdit* target_ = nullptr;
  QLineEdit* other_ = nullptr;
  TPopupListFrm* popup_ = nullptr;
  std::vector<std::string> chosen_;
};

TEST_F(PopupListTest, ShowsBelowTheTargetWithTheFirstItemSelected) {
  EXPECT_EQ(PopupList(), popup_) << "one list for the process";
  ShowItems({"Ann<a@z>", "Bob<b@z>", "Carl<c@z>"});
  EXPECT_TRUE(popup_->isVisible());
  EXPECT_EQ(popup_->TargetWnd(), target_);
  EXPECT_EQ(popup_->SelectedIndex(), 0);
  EXPECT_EQ(popup_->geometry().topLeft(), target_->mapToGlobal(QPoint(0, target_->height())));
  EXPECT_EQ(popup_->width(), target_->width());
  EXPECT_FALSE(popup_->isActiveWindow());
  // The three-item height is three times the one-item height, which shows a fixed height per row
  // with no extra padding.
  int three = popup_->height();
  ShowItems({"Ann<a@z>"});
  EXPECT_EQ(three, 3 * popup_->height()) << "a fixed height per item";
  std::vector<std::string> many(40, "Someone<s@z>");
  ShowItems(many);
  // Forty items already reach the cap: 200 items give the same height, and it is less than forty
  // rows would need.
  int capped = popup_->height();
  ShowItems(std::vector<std::string>(200, "Someone<s@z>"));
  EXPECT_EQ(popup_->height(), capped) << "the height stops growing";
  EXPECT_LT(capped, 40 * three / 3);
  // An empty item list hides the popup instead of showing an empty frame.
  ShowItems({});
  EXPECT_FALSE(popup_->isVisible());
}

TEST_F(PopupListTest, KeysMoveWrapChooseAndHide) {
  struct TStep {
    Qt::Key key;
    int selected;  // after the key; -1: list hidden
    std::vector<std::string> chosen;
  };
  struct TCase {
    const char* name;
    std::vector<TStep> steps;
  } cases[] = {
      {"tab and down wrap", {{Qt::Key_Tab, 1, {}}, {Qt::Key_Down, 2, {}}, {Qt::Key_Tab, 0, {}}}},
      {"up wraps", {{Qt::Key_Up, 2, {}}, {Qt::Key_Up, 1, {}}}},
      {"enter chooses", {{Qt::Key_Down, 1, {}}, {Qt::Key_Return, -1, {"Bob<b@z>"}}}},
      {"space chooses", {{Qt::Key_Space, -1, {"Ann<a@z>"}}}},
      {"semicolon chooses", {{Qt::Key_Up, 2, {}}, {Qt::Key_Semicolon, -1, {"Carl<c@z>"}}}},
      {"comma chooses", {{Qt::Key_Comma, -1, {"Ann<a@z>"}}}},
      {"esc hides", {{Qt::Key_Escape, -1, {}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty box, an empty record and a fresh list with item 0 selected.
    chosen_.clear();
    target_->clear();
    ShowItems({"Ann<a@z>", "Bob<b@z>", "Carl<c@z>"});
    for (const TStep& step : c.steps) {
      QTest::keyClick(target_, step.key);
      EXPECT_EQ(popup_->isVisible(), step.selected >= 0);
      if (step.selected >= 0) {
        EXPECT_EQ(popup_->SelectedIndex(), step.selected);
      }
      EXPECT_EQ(chosen_, step.chosen);
    }
    EXPECT_EQ(target_->text().toStdString(), "") << "the list's keys never reach the box";
  }
}

TEST_F(PopupListTest, OtherKeysAndChoosingKeysWithoutSelectionReachTheBox) {
  ShowItems({"Ann<a@z>", "Bob<b@z>"});
  QTest::keyClicks(target_, "x");
  EXPECT_EQ(target_->text().toStdString(), "x");
  EXPECT_TRUE(popup_->isVisible());
  // With no item selected, the choosing keys are no longer taken by the list and reach the box as
  // ordinary text.
  popup_->SetSelectedIndex(-1);
  QTest::keyClick(target_, Qt::Key_Comma);
  EXPECT_EQ(target_->text().toStdString(), "x,");
  EXPECT_TRUE(chosen_.empty());
  popup_->HidePopupList();
  QTest::keyClick(target_, Qt::Key_Space);  // hidden: every key is the box's
  EXPECT_EQ(target_->text().toStdString(), "x, ");
}

TEST_F(PopupListTest, ClickOutsideHidesUnlessInTheTarget) {
  ShowItems({"Ann<a@z>", "Bob<b@z>"});
  // A click inside the target keeps the list open; a click elsewhere, with any button, hides it.
  QTest::mouseClick(target_, Qt::LeftButton);
  EXPECT_TRUE(popup_->isVisible());
  QTest::mouseClick(other_, Qt::RightButton);
  EXPECT_FALSE(popup_->isVisible());
  ShowItems({"Ann<a@z>", "Bob<b@z>"});
  QTest::mouseClick(&window_, Qt::MiddleButton, {}, QPoint(250, 180));
  EXPECT_FALSE(popup_->isVisible());
}

TEST_F(PopupListTest, ClickOnAnItemChoosesIt) {
  ShowItems({"Ann<a@z>", "Bob<b@z>"});
  QListView* list = popup_->ListBox();
  // visualRect is in viewport coordinates, which is where the click is sent.
  QRect second = list->visualRect(list->model()->index(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(chosen_, std::vector<std::string>{"Bob<b@z>"});
  EXPECT_FALSE(popup_->isVisible());
}

// The completion in a recipient box of the selector, end to end.
class CompletionTest : public TSelectorTest {
 protected:
  void SetUp() override {
    TSelectorTest::SetUp();
    AddDepartment("PTY_10", "PTY_0", "Sales");
    AddColleague("c1", "PTY_10", "ann@zentra.example", "Ann Lee");
    AddColleague("c2", "PTY_10", "anna@zentra.example", "Anna Berg");
    AddColleague("c3", "PTY_10", "bob@zentra.example", "Bob Stone");
  }
  void TearDown() override {
    PopupList()->HidePopupList();
    TSelectorTest::TearDown();
  }
};

TEST_F(CompletionTest, TypingOffersAndEnterInsertsWithoutSending) {
  auto frm = MakeSelector();
  frm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  TPopupListFrm* popup = PopupList();
  // Both names starting with "an" are offered, in list order; the third colleague is not.
  QTest::keyClicks(frm->edtTo, "an");
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->TargetWnd(), frm->edtTo);
  EXPECT_EQ(popup->Items(), (std::vector<std::string>{"Ann Lee<ann@zentra.example>", "Anna Berg<anna@zentra.example>"}));
  EXPECT_EQ(popup->geometry().topLeft(), frm->edtTo->mapToGlobal(QPoint(0, frm->edtTo->height())));
  // Down selects the second offer, and Return inserts it followed by a semicolon, with the caret
  // at the end.
  QTest::keyClick(frm->edtTo, Qt::Key_Down);
  QTest::keyClick(frm->edtTo, Qt::Key_Return);
  EXPECT_EQ(frm->edtTo->toPlainText().toStdString(), "Anna Berg<anna@zentra.example>;");
  EXPECT_EQ(frm->edtTo->textCursor().position(), frm->edtTo->toPlainText().size());
  EXPECT_TRUE(opened_.empty()) << "the Enter that chose must not also send";
  EXPECT_TRUE(frm->isVisible());

  // A second word: the offer already in the box is left out.
  QTest::keyClicks(frm->edtTo, "AN");
  EXPECT_EQ(popup->Items(), std::vector<std::string>{"Ann Lee<ann@zentra.example>"});
  QTest::keyClick(frm->edtTo, Qt::Key_Tab);  // wraps back to the only item
  // The semicolon chooses the selected offer just as Return does.
  QTest::keyClick(frm->edtTo, Qt::Key_Semicolon);
  EXPECT_EQ(frm->edtTo->toPlainText().toStdString(), "Anna Berg<anna@zentra.example>;Ann Lee<ann@zentra.example>;");

  // Arrow keys do not start a completion; Enter released in the To box sends.
  QTest::keyClicks(frm->edtTo, "b");
  ASSERT_TRUE(popup->isVisible());
  QTest::keyClick(frm->edtTo, Qt::Key_Escape);
  QTest::keyClick(frm->edtTo, Qt::Key_Left);
  QTest::keyClick(frm->edtTo, Qt::Key_Right);
  EXPECT_FALSE(popup->isVisible()) << "arrow keys start no completion";
  // With the list hidden, Return reaches the form, which sends once and hides.
  QTest::keyClick(frm->edtTo, Qt::Key_Return);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_FALSE(frm->isVisible());
}

TEST_F(CompletionTest, EscHidesAndTheBoxKeepsTheTypedWord) {
  auto frm = MakeSelector();
  frm->show();
  TPopupListFrm* popup = PopupList();
  QTest::keyClicks(frm->edtCC, "bo");
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->Items(), std::vector<std::string>{"Bob Stone<bob@zentra.example>"});
  QTest::keyClick(frm->edtCC, Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible());
  // Escape leaves the typed word in place rather than replacing it.
  EXPECT_EQ(frm->edtCC->toPlainText().toStdString(), "bo");
  // The box now holds "bozz", which matches no contact.
  QTest::keyClicks(frm->edtCC, "zz");
  EXPECT_FALSE(popup->isVisible()) << "no offers: no list";
}

}  // namespace
