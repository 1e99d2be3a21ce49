/*
 * Drives a real TSelectContactFrm over a contact tree built by the TSelectorTest fixture and
 * checks its behaviour: captions, adding selected contacts or whole departments to the To, CC and
 * BCC boxes, the search tree, the mailto address composed on OK, the layout at several sizes, the
 * missing-password warning and the single window shared through ShowSelector. Most tests get their
 * window from MakeSelector, whose injected callbacks record opened URLs in opened_ and message
 * boxes in boxTexts_ instead of acting, so the assertions read those vectors. Find and Select pick
 * tree rows by display name through the window's snapshot.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include "AccountThreadList.h"
#include "AddressTreeModel.h"
#include "SelectorTestSupport.h"
#include "XPanel.h"

namespace {

class SelectContactFrmTest : public TSelectorTest {
 protected:
  // Builds the tree every test uses: Sales with Sales East below it, Support, three colleagues
  // with Ann listed twice, and one personal contact. That gives the five contacts counted once the
  // timer fills the tree.
  void SetUp() override {
    TSelectorTest::SetUp();
    AddSalesAndSupport();
    AddPersonal("p1", "li@mail.example", "李雷");
  }

  // Scans the snapshot's nodes in order and maps the first node whose name matches to a model
  // index. A missing name records a non-fatal failure and returns an invalid index, so the test
  // goes on and its later checks fail.
  QModelIndex Find(TSelectContactFrm& frm, const std::string& name) {
    const TAddressBookSnapshot& copy = frm.Snapshot();
    for (uint32_t node = 0; node < copy.NodeCount(); ++node)
      if (copy.Name(node) == name) return frm.AddressModel()->IndexOfNode(node);
    ADD_FAILURE() << "no node " << name;
    return QModelIndex();
  }
  // Replaces the tree's selection with the named rows; clearing first keeps each call independent
  // of earlier selections.
  void Select(TSelectContactFrm& frm, std::initializer_list<const char*> names) {
    frm.xlbAddress->selectionModel()->clearSelection();
    for (const char* name : names)
      frm.xlbAddress->selectionModel()->select(Find(frm, name), QItemSelectionModel::Select);
  }
  static std::string Text(QPlainTextEdit* box) { return box->toPlainText().toStdString(); }
};

// The texts come from the English language file set in SetUp, and the size checks only require at
// least the designed and minimum values.
TEST_F(SelectContactFrmTest, CaptionsAndMenuFromTheLanguageFile) {
  auto frm = MakeSelector();
  EXPECT_EQ(frm->windowTitle().toStdString(), "Compose Mail");
  EXPECT_EQ(frm->lblSearch->text().toStdString(), "Type a name or address to search:");
  EXPECT_EQ(frm->btnTo->text().toStdString(), "To(&T)-->");
  EXPECT_EQ(frm->btnBCC->text().toStdString(), "Bcc(&B)-->");
  EXPECT_EQ(frm->btnCancel->text().toStdString(), "Cancel(&C)");
  EXPECT_EQ(frm->miSendEmail->text().toStdString(), "&Send");
  EXPECT_EQ(frm->miCC->text().toStdString(), "Add to &CC");
  EXPECT_TRUE(frm->miSendEmail->isVisible());
  EXPECT_TRUE(frm->miSeparator->isSeparator());
  EXPECT_GE(frm->width(), TSelectContactFrm::kDesignedWidth);
  EXPECT_GE(frm->height(), TSelectContactFrm::kDesignedHeight);
  EXPECT_GE(frm->minimumWidth(), TSelectContactFrm::kMinWidth);
  EXPECT_GE(frm->minimumHeight(), TSelectContactFrm::kMinHeight);
}

// Builds the window directly, without MakeSelector's RefreshAddressTree, so the tree starts empty
// and is filled later by the window's timer.
TEST_F(SelectContactFrmTest, TimerFillsTheTreeShortlyAfterCreation) {
  TSelectorDeps deps;
  deps.contacts = contacts_.get();
  TSelectContactFrm frm(deps);
  EXPECT_EQ(frm.AddressModel()->rowCount(), 0);
  // Events are pumped inside the wait, since the timer can only fire while the event loop runs.
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return frm.AddressModel()->rowCount() == 1;
  }));
  EXPECT_EQ(frm.Snapshot().Contacts().size(), 5u);
}

// A second click with the same selection adds nothing. A later selection that includes Bob again
// appends only Carl, after the existing entry.
TEST_F(SelectContactFrmTest, SameContactAddedToToTwiceIsKeptOnce) {
  auto frm = MakeSelector();
  Select(*frm, {"Bob Stone"});
  frm->btnTo->click();
  frm->btnTo->click();
  EXPECT_EQ(Text(frm->edtTo), "Bob Stone<bob@zentra.example>;");
  Select(*frm, {"Carl Ray", "Bob Stone"});
  frm->btnTo->click();
  EXPECT_EQ(Text(frm->edtTo), "Bob Stone<bob@zentra.example>;Carl Ray<carl@zentra.example>;");
}

// Sales holds Ann directly and Bob through Sales East, so both land in CC, in the order shown. The
// CC button also makes CC the target and leaves To untouched.
TEST_F(SelectContactFrmTest, DepartmentAddsEveryColleagueBelowIncludingSubDepartments) {
  auto frm = MakeSelector();
  Select(*frm, {"Sales"});
  frm->btnCC->click();
  EXPECT_EQ(Text(frm->edtCC), "Bob Stone<bob@zentra.example>;Ann Lee<ann@zentra.example>;");
  EXPECT_EQ(frm->Target(), rtCC);
  EXPECT_EQ(Text(frm->edtTo), "");
}

// The BCC button moves the target to BCC, the To and CC menu items fill their own box but leave
// the target at BCC, and the To button moves it back.
TEST_F(SelectContactFrmTest, ButtonsMoveTheTargetMenuItemsDoNot) {
  auto frm = MakeSelector();
  Select(*frm, {"Carl Ray"});
  struct TCase {
    std::function<void()> action;
    TRecipientTarget target;
    QPlainTextEdit* filled;
  } cases[] = {
      {[&] { frm->btnBCC->click(); }, rtBCC, frm->edtBCC},
      {[&] { frm->miTo->trigger(); }, rtBCC, frm->edtTo},
      {[&] { frm->miCC->trigger(); }, rtBCC, frm->edtCC},
      {[&] { frm->btnTo->click(); }, rtTo, frm->edtTo},
  };
  for (const TCase& c : cases) {
    // All boxes are emptied before each case so that only the box the action filled can hold Carl.
    for (QPlainTextEdit* box : {frm->edtTo, frm->edtCC, frm->edtBCC}) box->clear();
    c.action();
    EXPECT_EQ(frm->Target(), c.target);
    EXPECT_EQ(Text(c.filled), "Carl Ray<carl@zentra.example>;");
  }
}

// With no selection, both the To button and the BCC menu item show the prompt once each through
// the recorded infoBox and add nothing.
TEST_F(SelectContactFrmTest, NothingSelectedAsksForAContact) {
  auto frm = MakeSelector();
  frm->btnTo->click();
  frm->miBCC->trigger();
  EXPECT_EQ(boxTexts_, (std::vector<std::string>{"Prompt: Please select a contact first.",
                                                 "Prompt: Please select a contact first."}));
  EXPECT_EQ(Text(frm->edtTo), "");
}

TEST_F(SelectContactFrmTest, OkWithEmptyBoxesDoesNothingAndKeepsTheWindow) {
  auto frm = MakeSelector();
  frm->show();
  frm->btnOK->click();
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(frm->isVisible());
}

// Runs OK once for each mailto style picked through legacy_. The non-legacy case expects quoted,
// percent-encoded recipients; the legacy case expects the box texts joined almost as typed, with
// only the space encoded. Both hide the window.
TEST_F(SelectContactFrmTest, OkComposesTheMailtoAddressAndCloses) {
  struct TCase {
    bool legacy;
    std::string expected;
  } cases[] = {
      {false, "mailto:%22A%22%20%3Ca@z%3E?bcc=%22%E6%9D%8E%22%20%3Cl@z%3E"},
      {true, "mailto:A<a@z>;?bcc=李%20<l@z>;"},
  };
  for (const TCase& c : cases) {
    opened_.clear();
    legacy_ = c.legacy;
    // A new window for each case, because OK hides the previous one.
    auto frm = MakeSelector();
    frm->show();
    frm->edtTo->setPlainText("A<a@z>;");
    frm->edtBCC->setPlainText("李 <l@z>;");
    frm->btnOK->click();
    EXPECT_EQ(opened_, std::vector<std::string>{c.expected});
    EXPECT_FALSE(frm->isVisible());
  }
}

// Send ignores the box texts: with Support selected it composes a mailto to that department's two
// members only, and Someone from To is absent.
TEST_F(SelectContactFrmTest, SendComposesToTheSelectionAlone) {
  legacy_ = true;
  auto frm = MakeSelector();
  frm->edtTo->setPlainText("Someone<s@z>;");
  frm->miSendEmail->trigger();  // nothing selected: nothing sent
  EXPECT_TRUE(opened_.empty());
  Select(*frm, {"Support"});
  frm->miSendEmail->trigger();
  EXPECT_EQ(opened_, std::vector<std::string>{"mailto:Ann%20Lee<ann@zentra.example>;Carl%20Ray<carl@zentra.example>;"});
}

// With an owner, the Send item and its separator are hidden and the window becomes the owner's
// child. OK then calls the owner handler once instead of opening a URL or hiding.
TEST_F(SelectContactFrmTest, WithAnOwnerSendIsHiddenAndOkIsLeftToTheOwner) {
  QWidget owner;
  auto frm = MakeSelector(&owner);
  EXPECT_FALSE(frm->miSendEmail->isVisible());
  EXPECT_FALSE(frm->miSeparator->isVisible());
  EXPECT_EQ(frm->parentWidget(), &owner);
  int ownerOks = 0;
  frm->SetOwnerOkHandler([&] { ++ownerOks; });
  frm->show();
  frm->edtTo->setPlainText("A<a@z>;");
  frm->btnOK->click();
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(frm->isVisible());
  EXPECT_EQ(ownerOks, 1);
  // Destroys the window explicitly while the owner widget still exists.
  frm.reset();
}

// Typing hides the address tree behind the search tree, preselects the first result, and Enter
// adds it to To. A broader term lists three results. Clearing the search shows the address tree
// again.
TEST_F(SelectContactFrmTest, SearchSwapsTheTreesAndEnterAddsTheFirstResult) {
  auto frm = MakeSelector();
  frm->edtSearch->setText("lee");
  EXPECT_FALSE(frm->xlbSearch->isHidden());
  EXPECT_TRUE(frm->xlbAddress->isHidden());
  ASSERT_EQ(frm->SearchModel()->rowCount(), 1);  // Ann is in two departments
  EXPECT_EQ(frm->SearchModel()->index(0, 0).data().toString().toStdString(), "Ann Lee<ann@zentra.example>");
  EXPECT_TRUE(frm->xlbSearch->selectionModel()->isSelected(frm->SearchModel()->index(0, 0)));
  QTest::keyClick(frm->edtSearch, Qt::Key_Return);
  EXPECT_EQ(Text(frm->edtTo), "Ann Lee<ann@zentra.example>;");

  frm->edtSearch->setText("zentra");
  EXPECT_EQ(frm->SearchModel()->rowCount(), 3);
  // Select adds to the preselected first result, so BCC receives both the first and the third
  // result.
  frm->xlbSearch->selectionModel()->select(frm->SearchModel()->index(2, 0), QItemSelectionModel::Select);
  frm->btnBCC->click();
  EXPECT_EQ(Text(frm->edtBCC), "Bob Stone<bob@zentra.example>;Carl Ray<carl@zentra.example>;");

  frm->edtSearch->clear();
  EXPECT_TRUE(frm->xlbSearch->isHidden());
  EXPECT_FALSE(frm->xlbAddress->isHidden());
}

TEST_F(SelectContactFrmTest, DoubleClickAddsContactsButNotGroups) {
  auto frm = MakeSelector();
  frm->show();
  // The window must be exposed before visualRect gives real on-screen rectangles to click.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  auto doubleClick = [&](const char* name) {
    QModelIndex index = Find(*frm, name);
    frm->xlbAddress->scrollTo(index);
    QRect rect = frm->xlbAddress->visualRect(index);
    // The single click selects the row, and the double click then acts on that selection.
    QTest::mouseClick(frm->xlbAddress->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(frm->xlbAddress->viewport(), Qt::LeftButton, {}, rect.center());
  };
  // A department double-click adds nothing; a contact double-click adds that contact.
  doubleClick("Support");
  EXPECT_EQ(Text(frm->edtTo), "");
  doubleClick("Carl Ray");
  EXPECT_EQ(Text(frm->edtTo), "Carl Ray<carl@zentra.example>;");
  QTest::keyClick(frm->xlbAddress, Qt::Key_Return);  // Enter in the tree adds the same again: kept once
  EXPECT_EQ(Text(frm->edtTo), "Carl Ray<carl@zentra.example>;");
}

// Appends the same long address to CC twelve times and checks that BoxRows never drops, ending at
// three rows with a permanent scroll bar. Row heights grow in equal steps, and the tree's bottom
// moves up by exactly the extra height.
TEST_F(SelectContactFrmTest, FitMemoHeightGrowsToThreeRowsAndNeverShrinks) {
  auto frm = MakeSelector();
  frm->show();
  QPlainTextEdit* box = frm->edtCC;
  EXPECT_EQ(box->height(), frm->BoxHeightForRows(1));
  int treeBottom = frm->xlbAddress->geometry().bottom();
  std::string one = "Colleague Number<colleague.number@zentra.example>;";
  std::string text;
  int rowsSeen = 1;
  for (int i = 0; i < 12; ++i) {
    text += one;
    box->setPlainText(QString::fromStdString(text));
    EXPECT_GE(frm->BoxRows(rtCC), rowsSeen) << "never shrinks";
    rowsSeen = frm->BoxRows(rtCC);
  }
  EXPECT_EQ(frm->BoxRows(rtCC), 3);
  EXPECT_EQ(box->height(), frm->BoxHeightForRows(3));
  EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(frm->BoxHeightForRows(3) - frm->BoxHeightForRows(2), frm->BoxHeightForRows(2) - frm->BoxHeightForRows(1));
  EXPECT_EQ(treeBottom - frm->xlbAddress->geometry().bottom(), frm->BoxHeightForRows(3) - frm->BoxHeightForRows(1));
  // Emptying the box keeps its three rows, and the other boxes keep their own counts.
  box->clear();
  EXPECT_EQ(frm->BoxRows(rtCC), 3);
  EXPECT_EQ(frm->BoxRows(rtTo), 1);
}

// Runs at the designed size, a larger size and the minimum size, checking fixed margins: 8 pixels
// at the sides, the panel 12 above the bottom, the buttons 12 above the panel, and the three boxes
// stacked 8 apart above OK.
TEST_F(SelectContactFrmTest, LayoutFollowsTheWindowSize) {
  auto frm = MakeSelector();
  frm->show();
  for (QSize size : {QSize(508, 622), QSize(900, 700), frm->minimumSize()}) {
    frm->resize(size);
    QApplication::processEvents();
    int w = frm->width(), h = frm->height();
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(frm->lblSearch->pos(), QPoint(8, 8));
    // QRect's bottom() and right() name the last pixel, hence the +1 and +9 offsets for an 8-pixel
    // gap. For example, a label ending at y 20 puts the search box at y 29.
    EXPECT_EQ(frm->edtSearch->geometry(), QRect(8, frm->lblSearch->geometry().bottom() + 9, w - 16, frm->edtSearch->height()));
    EXPECT_EQ(frm->pnlOlvin->geometry().bottom() + 1, h - 12);
    EXPECT_EQ(frm->pnlOlvin->width(), w - 16);
    EXPECT_EQ(frm->btnCancel->geometry().right() + 1, w - 8);
    EXPECT_EQ(frm->btnCancel->geometry().bottom() + 1, frm->pnlOlvin->y() - 12);
    EXPECT_EQ(frm->btnOK->geometry().right() + 1, frm->btnCancel->x() - 8);
    EXPECT_EQ(frm->btnOK->y(), frm->btnCancel->y());
    EXPECT_EQ(frm->edtBCC->geometry().bottom() + 1, frm->btnOK->y() - 8);
    EXPECT_EQ(frm->edtCC->geometry().bottom() + 1, frm->edtBCC->y() - 8);
    EXPECT_EQ(frm->edtTo->geometry().bottom() + 1, frm->edtCC->y() - 8);
    for (auto [button, box] : {std::pair{frm->btnTo, frm->edtTo}, {frm->btnCC, frm->edtCC}, {frm->btnBCC, frm->edtBCC}}) {
      EXPECT_EQ(button->pos(), QPoint(8, box->y()));
      EXPECT_EQ(box->x(), button->geometry().right() + 9);
      EXPECT_EQ(box->geometry().right() + 1, w - 8);
    }
    // Both trees share one rectangle between the search box and To, so swapping them on search
    // moves nothing.
    EXPECT_EQ(frm->xlbAddress->geometry(), frm->xlbSearch->geometry());
    EXPECT_EQ(frm->xlbAddress->y(), frm->edtSearch->geometry().bottom() + 9);
    EXPECT_EQ(frm->xlbAddress->geometry().bottom() + 1, frm->edtTo->y() - 8);
    EXPECT_GT(frm->xlbAddress->height(), 40);
    // Nothing of the panel's texts is cut off.
    EXPECT_GE(frm->lblInfo->height(), frm->lblInfo->heightForWidth(frm->lblInfo->width()));
    EXPECT_LE(frm->lblMore->geometry().bottom(), frm->pnlOlvin->height());
  }
}

// Three account lists: none, all with passwords, and one with an empty stored password. Only the
// last shows the warning icon, whose click runs missingPasswordAction once.
TEST_F(SelectContactFrmTest, MissingPasswordWarningAndItsAction) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> accounts;
    bool warned;
  } cases[] = {
      {{}, false},
      {{{"a@zentra.example", "pw"}, {"b@zentra.example", "pw2"}}, false},
      {{{"a@zentra.example", "pw"}, {"b@zentra.example", ""}}, true},
  };
  for (const TCase& c : cases) {
    ClearAccounts();
    std::map<std::string, std::string> stored;
    for (const auto& [name, password] : c.accounts) {
      MarkServiceAccount(name, 1);  // the list itself holds no password
      stored[name] = password;
    }
    int actions = 0;
    TSelectorDeps deps;
    deps.contacts = contacts_.get();
    // Passwords come only from this lookup; the account list registered above holds none.
    deps.getAccountPassword = [&](const std::string& name) { return stored[name]; };
    deps.missingPasswordAction = [&] { ++actions; };
    TSelectContactFrm frm(deps);
    frm.show();
    EXPECT_EQ(!frm.imgWarning->isHidden(), c.warned);
    if (!c.warned) continue;
    EXPECT_EQ(frm.imgWarning->toolTip().toStdString(), "Some account is missing password, click to add");
    QTest::mouseClick(frm.imgWarning, Qt::LeftButton);
    EXPECT_EQ(actions, 1);
  }
}

// Clicking the search label writes contacts.xml into the test folder, which must not exist
// beforehand, and the file contains a colleague's address.
TEST_F(SelectContactFrmTest, SearchLabelClickSavesTheContactTree) {
  auto frm = MakeSelector();
  std::string file = dir_.Path() + "contacts.xml";
  ASSERT_FALSE(FileExists(file));
  QTest::mouseClick(frm->lblSearch, Qt::LeftButton);
  ASSERT_TRUE(FileExists(file));
  EXPECT_NE(ReadFileText(file).find("bob@zentra.example"), std::string::npos);
}

// The promo link opens exactly the URL given as promoUrl, and the panel's border and face values
// are checked alongside.
TEST_F(SelectContactFrmTest, PromotionLinkOpensOnlyAWebPage) {
  auto frm = MakeSelector();
  emit frm->lblMore->linkActivated("promo");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://www.zentra.example/olvin/"});
  EXPECT_EQ(frm->pnlOlvin->BorderWidth, 1);
  EXPECT_EQ(frm->pnlOlvin->Color1, QColor(227, 229, 234));
  EXPECT_EQ(frm->pnlOlvin->BorderColor, QColor(173, 173, 173));
  EXPECT_FALSE(frm->pnlOlvin->Gradient);

  TSelectorDeps deps;
  deps.promoUrl = "file:///etc/passwd";
  deps.openUrl = [this](const std::string& url) {
    opened_.push_back(url);
    return true;
  };
  // This window's promoUrl uses the file scheme, and its link opens nothing, so opened_ still
  // holds only the earlier entry.
  TSelectContactFrm unsafe(deps);
  emit unsafe.lblMore->linkActivated("promo");
  EXPECT_EQ(opened_.size(), 1u);
}

// Once the window is shown and active, To has the focus. Focusing BCC or CC moves Target, Ctrl+A
// selects the whole CC text, and Return adds no line break.
TEST_F(SelectContactFrmTest, BoxesTrackTheTargetAndSelectAllWithCtrlA) {
  auto frm = MakeSelector();
  frm->show();
  QApplication::setActiveWindow(frm.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return frm->edtTo->hasFocus();
  })) << "the target box has the focus when shown";
  frm->edtBCC->setFocus();
  EXPECT_EQ(frm->Target(), rtBCC);
  frm->edtCC->setFocus();
  EXPECT_EQ(frm->Target(), rtCC);
  frm->edtCC->setPlainText("A<a@z>;B<b@z>;");
  QTest::keyClick(frm->edtCC, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(frm->edtCC->textCursor().selectedText().toStdString(), "A<a@z>;B<b@z>;");
  QTest::keyClick(frm->edtCC, Qt::Key_Return);  // no line break
  EXPECT_EQ(frm->edtCC->toPlainText().count('\n'), 0);
}

// A right-button release over the tree's viewport pops up pmRightClick; the menu is hidden
// afterwards so it does not outlive the test.
TEST_F(SelectContactFrmTest, RightButtonReleaseOverATreePopsTheMenuUp) {
  auto frm = MakeSelector();
  frm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  QTest::mouseRelease(frm->xlbAddress->viewport(), Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return frm->pmRightClick->isVisible();
  }));
  frm->pmRightClick->hide();
}

// A second ShowSelector call returns the same window, restores it from minimized, and adopts the
// second caller's missingPasswordAction.
TEST_F(SelectContactFrmTest, ShowSelectorReusesTheOpenWindowAndFreesItOnClose) {
  int actions = 0;
  MarkServiceAccount("nopassword@zentra.example", 1);
  TSelectorDeps deps;
  deps.contacts = contacts_.get();
  deps.openUrl = [](const std::string&) { return true; };
  TSelectContactFrm* first = ShowSelector(deps);
  ASSERT_NE(first, nullptr);
  first->showMinimized();
  deps.missingPasswordAction = [&] { ++actions; };
  EXPECT_EQ(ShowSelector(deps), first);
  EXPECT_FALSE(first->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(first->isVisible());
  QTest::mouseClick(first->imgWarning, Qt::LeftButton);
  EXPECT_EQ(actions, 1) << "the latest opener's action is the one run";
  first->close();
  // Closing leads to deferred deletion, so deferred-delete events are flushed until
  // CurrentSelector reports no window.
  EXPECT_TRUE(WaitFor([&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return CurrentSelector() == nullptr;
  }));
}

}  // namespace
