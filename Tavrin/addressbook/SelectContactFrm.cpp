/*
 * Shows the address books as a tree, filters them into a flat result list while the user types
 * into the search edit, and fills three recipient boxes (To, CC, BCC) from the selection of
 * whichever tree is visible. OK either hands the boxes to the desktop as a mailto address or, for
 * an owned window, calls the owner's handler. Both tree models read the same snapshot_, which
 * RefreshAddressTree rebuilds from the contact manager. The timer started at the end of
 * construction runs that rebuild once. target_ names the box that double-clicks, Return and
 * completions write into; the buttons and a box's focus change it. Geometry is placed by hand in
 * LayoutControls, which runs again on every resize and whenever a box changes its row count.
 */
#include "SelectContactFrm.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

#include "AccountThreadList.h"
#include "AddressTreeModel.h"
#include "ContactMgr.h"
#include "Language.h"
#include "LogFile.h"
#include "PopupList.h"
#include "RecipientText.h"
#include "SelectorIcons.h"
#include "XPanel.h"

namespace {

// Section of the language file for every caption and message of this window.
const char* const kSection = "TSelectContactFrm";
// Designed geometry (pixels at the designed font): row height of a
// recipient box and its frame, button widths, promotion panel.
constexpr int kBoxRowHeight = 15;
constexpr int kBoxFrameHeight = 7;
constexpr int kButtonWidth = 96;
constexpr int kOkWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kPanelHeight = 52;
constexpr int kPanelImage = 32;
// The panel's colours (Windows colour values, 0x00BBGGRR).
constexpr unsigned int kPanelFaceBgr = 15394275;
constexpr unsigned int kPanelBorderBgr = 11382189;

// Guarded pointer: it becomes null once the window is deleted, so ShowSelector then builds a new
// one.
QPointer<TSelectContactFrm> gSelector;

QString RawText(const char* key) { return QString::fromStdString(GetLangTextRaw(kSection, key)); }

std::string BoxText(QPlainTextEdit* box) { return box->toPlainText().toStdString(); }

bool DefaultOpenUrl(const std::string& url) {
  // TolerantMode lets Qt correct common mistakes in the address text instead of rejecting it.
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}

// Lines the box shows, wrapped lines included.
int VisualLineCount(QPlainTextEdit* box) {
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(box->document()->documentLayout());
  int lines = 0;
  for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
    if (layout) layout->ensureBlockLayout(block);
    lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
  }
  return lines;
}

}  // namespace

TSelectContactFrm::TSelectContactFrm(TSelectorDeps deps)
    : QWidget(deps.owner, Qt::Window), deps_(std::move(deps)) {
  // The parent is the owner window when one is given; else a top-level window.
  // (Windows also needed the application's hidden window restyled to keep a
  // second task-bar button away; a Qt program has no such window.)
  setObjectName("SelectContactFrm");
  // Any dependency left empty gets the program's own implementation, so later code calls each of
  // these without checking it.
  if (!deps_.openUrl) deps_.openUrl = DefaultOpenUrl;
  if (!deps_.infoBox) deps_.infoBox = ShowInfoBox;
  if (!deps_.legacyMailto) deps_.legacyMailto = UsesLegacyMailtoEncoding;
  if (!deps_.accounts) deps_.accounts = &GetAccountList();
  target_ = deps_.initialTarget;
  CreateControls();
  SetCaptions();
  ConnectControls();
  UpdateMissingPasswordHint();
  // The window starts at the designed size, widened or heightened by however much the real minimum
  // exceeds the designed minimum; e.g. a minimum width of 430 gives max(508, 430 + 108) = 538.
  QSize minimum = NeededMinimum();
  setMinimumSize(minimum);
  resize(std::max(kDesignedWidth, minimum.width() + kDesignedWidth - kMinWidth),
         std::max(kDesignedHeight, minimum.height() + kDesignedHeight - kMinHeight));
  LayoutControls();
  // The tree is filled only after the constructor has returned, once the event loop has run for
  // 100 ms.
  tmrDelay.setSingleShot(true);
  tmrDelay.setInterval(kRefreshDelayMs);
  connect(&tmrDelay, &QTimer::timeout, this, &TSelectContactFrm::RefreshAddressTree);
  tmrDelay.start();
}

TSelectContactFrm::~TSelectContactFrm() {
  // The completion list outlives the window: it must not call back into it.
  if (TPopupListFrm* popup = ExistingPopupList(); popup && popup->TargetWnd() && isAncestorOf(popup->TargetWnd())) {
    popup->HidePopupList();
    popup->SetOnSelItem(nullptr);
  }
}

void TSelectContactFrm::CreateControls() {
  lblSearch = new QLabel(this);
  imgWarning = new QLabel(this);
  imgWarning->setPixmap(WarningPixmap(style()));
  imgWarning->setFixedSize(16, 16);
  imgWarning->setCursor(Qt::PointingHandCursor);
  imgWarning->hide();
  lblArriving = new QLabel(this);
  lblArriving->setObjectName("lblArriving");
  lblArriving->setWordWrap(true);
  lblArriving->hide();
  edtSearch = new QLineEdit(this);
  // Emptied before the models are built on it, so both trees start with no rows until the first
  // refresh.
  snapshot_.Clear();
  addressModel_ = new TAddressTreeModel(snapshot_, this);
  addressModel_->SetIcons(ContactNodeIcon(), GroupNodeIcon(style()));
  searchModel_ = new TSearchResultModel(snapshot_, this);
  searchModel_->SetIcon(ContactNodeIcon());
  xlbAddress = new QTreeView(this);
  xlbSearch = new QTreeView(this);
  // The filter sits on each viewport because mouse clicks are delivered there (the right-click
  // menu), and on the view itself for the Return key.
  for (QTreeView* tree : {xlbAddress, xlbSearch}) {
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIconSize(QSize(16, 16));
    tree->viewport()->installEventFilter(this);
    tree->installEventFilter(this);
  }
  xlbAddress->setModel(addressModel_);
  xlbSearch->setModel(searchModel_);
  xlbSearch->setRootIsDecorated(false);
  xlbSearch->hide();
  btnTo = new QPushButton(this);
  btnCC = new QPushButton(this);
  btnBCC = new QPushButton(this);
  edtTo = new QPlainTextEdit(this);
  edtCC = new QPlainTextEdit(this);
  edtBCC = new QPlainTextEdit(this);
  // Tab leaves the box instead of inserting a tab; the scroll bar stays off until FitMemoHeight
  // needs a third row.
  for (QPlainTextEdit* box : {edtTo, edtCC, edtBCC}) {
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->document()->setDocumentMargin(2);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->installEventFilter(this);
  }
  btnOK = new QPushButton(this);
  btnCancel = new QPushButton(this);
  pnlOlvin = new TXPanel(this);
  pnlOlvin->BorderWidth = 1;
  pnlOlvin->Color1 = pnlOlvin->Color2 = ColorFromBgr(kPanelFaceBgr);
  pnlOlvin->BorderColor = pnlOlvin->BorderColor2 = ColorFromBgr(kPanelBorderBgr);
  imgOlvin = new QLabel(pnlOlvin);
  imgOlvin->setPixmap(EnvelopePixmap(kPanelImage));
  lblInfo = new QLabel(pnlOlvin);
  lblInfo->setWordWrap(true);
  lblMore = new QLabel(pnlOlvin);
  lblMore->setTextFormat(Qt::RichText);
  lblMore->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  pmRightClick = new QMenu(this);
  miSendEmail = pmRightClick->addAction(QString());
  miSeparator = pmRightClick->addSeparator();
  miTo = pmRightClick->addAction(QString());
  miCC = pmRightClick->addAction(QString());
  miBCC = pmRightClick->addAction(QString());
  // An owned window cannot send on its own, so the send entry and its separator are hidden.
  if (Owned()) {
    miSendEmail->setVisible(false);
    miSeparator->setVisible(false);
  }
  // Named like the controls of the design, so that code outside this unit
  // (the helper library's callers, scripts) can find them.
  const std::pair<QObject*, const char*> names[] = {
      {lblSearch, "lblSearch"}, {imgWarning, "imgWarning"}, {edtSearch, "edtSearch"}, {xlbAddress, "xlbAddress"},
      {xlbSearch, "xlbSearch"}, {btnTo, "btnTo"},           {btnCC, "btnCC"},         {btnBCC, "btnBCC"},
      {edtTo, "edtTo"},         {edtCC, "edtCC"},           {edtBCC, "edtBCC"},       {btnOK, "btnOK"},
      {btnCancel, "btnCancel"}, {pnlOlvin, "pnlOlvin"},     {pmRightClick, "pmRightClick"}};
  for (const auto& [object, name] : names) object->setObjectName(name);
  lblSearch->installEventFilter(this);
  imgWarning->installEventFilter(this);
  edtSearch->installEventFilter(this);
  SetDialogFont({this, lblSearch, edtSearch, xlbAddress, xlbSearch, btnTo, btnCC, btnBCC, edtTo, edtCC, edtBCC, btnOK,
                 btnCancel, lblInfo, lblMore, pmRightClick});
}

void TSelectContactFrm::SetCaptions() {
  setWindowTitle(LangText(kSection, "SelectorFormCaption"));
  lblSearch->setText(LangText(kSection, "SearchLabel"));
  lblArriving->setText(LangText(kSection, "DirectoryArriving"));
  btnTo->setText(LangText(kSection, "ButtonTo"));
  btnCC->setText(LangText(kSection, "ButtonCc"));
  btnBCC->setText(LangText(kSection, "ButtonBcc"));
  btnOK->setText(LangText(kSection, "ButtonOK"));
  btnCancel->setText(LangText(kSection, "ButtonCancel"));
  miSendEmail->setText(RawText("miSend"));
  miTo->setText(RawText("miTo"));
  miCC->setText(RawText("miCC"));
  miBCC->setText(RawText("miBCC"));
  lblInfo->setText(RawText("OlvinInfo"));
  // The href is only a marker: the linkActivated handler ignores it and opens deps_.promoUrl.
  lblMore->setText("<a href=\"promo\">" + RawText("OlvinMoreInfo").toHtmlEscaped() + "</a>");
}

void TSelectContactFrm::ConnectControls() {
  connect(edtSearch, &QLineEdit::textChanged, this, &TSelectContactFrm::SearchChanged);
  // The buttons also change target_, so later double-clicks and Return keys add to the same box;
  // the menu entries below leave target_ unchanged.
  connect(btnTo, &QPushButton::clicked, this, [this] {
    target_ = rtTo;
    AddToRecipients(rtTo);
  });
  connect(btnCC, &QPushButton::clicked, this, [this] {
    target_ = rtCC;
    AddToRecipients(rtCC);
  });
  connect(btnBCC, &QPushButton::clicked, this, [this] {
    target_ = rtBCC;
    AddToRecipients(rtBCC);
  });
  connect(miTo, &QAction::triggered, this, [this] { AddToRecipients(rtTo); });
  connect(miCC, &QAction::triggered, this, [this] { AddToRecipients(rtCC); });
  connect(miBCC, &QAction::triggered, this, [this] { AddToRecipients(rtBCC); });
  connect(miSendEmail, &QAction::triggered, this, &TSelectContactFrm::SendEmailClick);
  connect(btnOK, &QPushButton::clicked, this, &TSelectContactFrm::OkClick);
  // ShowSelector sets WA_DeleteOnClose, so Cancel also deletes such a window.
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(xlbAddress, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { TreeDoubleClicked(xlbAddress, index); });
  connect(xlbSearch, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { TreeDoubleClicked(xlbSearch, index); });
  connect(lblMore, &QLabel::linkActivated, this, [this] { OpenPromotion(); });
  // Every edit refits the box height, including changes made by setPlainText.
  for (QPlainTextEdit* box : {edtTo, edtCC, edtBCC})
    connect(box, &QPlainTextEdit::textChanged, this, [this, box] { FitMemoHeight(box); });
}

// Any value other than CC or BCC maps to the To box.
QPlainTextEdit* TSelectContactFrm::Box(TRecipientTarget target) const {
  switch (target) {
    case rtCC:
      return edtCC;
    case rtBCC:
      return edtBCC;
    default:
      return edtTo;
  }
}

// Neither a row nor the frame may fall below the designed size; e.g. a line spacing of 17 with a
// frame width of 1 and the margin of 2 gives rows of 17 and a frame of max(7, 6) = 7, so three
// rows are 58.
int TSelectContactFrm::BoxHeightForRows(int rows) const {
  int rowHeight = std::max(kBoxRowHeight, edtTo->fontMetrics().lineSpacing());
  int frame = std::max(kBoxFrameHeight, 2 * edtTo->frameWidth() + 2 * static_cast<int>(edtTo->document()->documentMargin()));
  return rows * rowHeight + frame;
}

// The text column is the panel width less the image and 24 pixels of margins, never under 50. The
// height is the wrapped info text, 4 pixels, the link and 12 pixels of padding, never under the
// designed 52.
int TSelectContactFrm::PanelHeight(int width) const {
  int textWidth = std::max(50, width - kPanelImage - 24);
  int text = lblInfo->heightForWidth(textWidth) + 4 + HintSize(lblMore).height();
  return std::max(kPanelHeight, text + 12);
}

// Adds up the same stack that LayoutControls places: margins, the search label and edit, 80 pixels
// of tree, three boxes of three rows each with an 8-pixel gap, the buttons and the panel. Width
// covers a row button beside a 150-pixel box, two OK-sized buttons with gaps, or the label plus
// 40.
QSize TSelectContactFrm::NeededMinimum() const {
  int button = std::max({kButtonWidth, HintSize(btnTo).width(), HintSize(btnCC).width(), HintSize(btnBCC).width()});
  int buttonHeight = std::max(kButtonHeight, HintSize(btnOK).height());
  int ok = std::max({kOkWidth, HintSize(btnOK).width(), HintSize(btnCancel).width()});
  int width = std::max({kMinWidth, 8 + button + 8 + 150 + 8, 8 + 2 * ok + 8 + 8, HintSize(lblSearch).width() + 40});
  int fixed = 8 + HintSize(lblSearch).height() + 8 + HintSize(edtSearch).height() + 8 + 80 + 3 * (BoxHeightForRows(3) + 8) +
              buttonHeight + 12 + PanelHeight(width - 16) + 12;
  return QSize(width, std::max(kMinHeight, fixed));
}

// The search controls are placed from the top, and the panel, buttons and recipient rows from the
// bottom; the trees take whatever height is left between them.
void TSelectContactFrm::LayoutControls() {
  int width = this->width();
  int height = this->height();
  int inner = width - 16;
  // 1. Search label and edit; the warning image sits at the label's right end.
  int labelHeight = std::max(16, HintSize(lblSearch).height());
  // While the warning image shows, the label is 20 pixels shorter so it does not run under the
  // image.
  lblSearch->setGeometry(8, 8, inner - (imgWarning->isVisible() ? 20 : 0), labelHeight);
  imgWarning->move(width - 8 - 16, 8 + (labelHeight - 16) / 2);
  edtSearch->setGeometry(8, lblSearch->y() + labelHeight + 8, inner, HintSize(edtSearch).height());
  // 2. Promotion panel 12 pixels above the bottom.
  int panelHeight = PanelHeight(inner);
  pnlOlvin->setGeometry(8, height - 12 - panelHeight, inner, panelHeight);
  int textLeft = 8 + kPanelImage + 8;
  imgOlvin->setGeometry(8, (panelHeight - kPanelImage) / 2, kPanelImage, kPanelImage);
  int infoHeight = lblInfo->heightForWidth(inner - textLeft - 8);
  QSize more = HintSize(lblMore);
  int textTop = std::max(6, (panelHeight - infoHeight - 4 - more.height()) / 2);
  lblInfo->setGeometry(textLeft, textTop, inner - textLeft - 8, infoHeight);
  lblMore->setGeometry(inner - 8 - more.width(), textTop + infoHeight + 4, more.width(), more.height());
  // 3. Cancel and OK 12 pixels above the panel.
  int ok = std::max({kOkWidth, HintSize(btnOK).width(), HintSize(btnCancel).width()});
  int buttonHeight = std::max(kButtonHeight, HintSize(btnOK).height());
  int buttonTop = pnlOlvin->y() - 12 - buttonHeight;
  btnCancel->setGeometry(width - 8 - ok, buttonTop, ok, buttonHeight);
  btnOK->setGeometry(btnCancel->x() - 8 - ok, buttonTop, ok, buttonHeight);
  // 4. BCC, CC and To rows from the bottom up.
  int button = std::max({kButtonWidth, HintSize(btnTo).width(), HintSize(btnCC).width(), HintSize(btnBCC).width()});
  int rowBottom = buttonTop;
  // Each row sits 8 pixels above the previous one; e.g. with buttonTop 500 and a one-row BCC box
  // of 22, BCC starts at 470 and CC ends at 462.
  for (TRecipientTarget target : {rtBCC, rtCC, rtTo}) {
    QPlainTextEdit* box = Box(target);
    QPushButton* rowButton = target == rtTo ? btnTo : target == rtCC ? btnCC : btnBCC;
    int boxHeight = BoxHeightForRows(rows_[target]);
    int top = rowBottom - 8 - boxHeight;
    // The button is as tall as a designed button or a one-row box, whichever is taller, but never
    // taller than its own box.
    rowButton->setGeometry(8, top, button, std::min(boxHeight, std::max(buttonHeight, BoxHeightForRows(1))));
    box->setGeometry(8 + button + 8, top, width - 8 - (8 + button + 8), boxHeight);
    rowBottom = top;
  }
  // 5. Both trees between the search edit (or the arriving notice) and the To box.
  int treeTop = edtSearch->y() + edtSearch->height() + 8;
  // isHidden rather than isVisible, because isVisible is false for every child while the window
  // itself is not yet shown.
  if (!lblArriving->isHidden()) {
    int noticeHeight = lblArriving->heightForWidth(inner);
    lblArriving->setGeometry(8, treeTop, inner, noticeHeight);
    treeTop += noticeHeight + 8;
  }
  // Clamped so a window too short for the trees gets zero-height trees instead of a negative
  // height.
  int treeHeight = std::max(0, edtTo->y() - 8 - treeTop);
  xlbAddress->setGeometry(8, treeTop, inner, treeHeight);
  xlbSearch->setGeometry(8, treeTop, inner, treeHeight);
}

// Row count never drops below the current rows_ value or 1. Above two lines it jumps straight to
// kMaxBoxRows with a permanent scroll bar; e.g. text wrapping to five lines gives 3 rows. A new
// layout runs only when the count changed.
void TSelectContactFrm::FitMemoHeight(QPlainTextEdit* box) {
  TRecipientTarget target = box == edtCC ? rtCC : box == edtBCC ? rtBCC : rtTo;
  int rows = std::max({VisualLineCount(box), rows_[target], 1});
  if (rows > 2) {
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rows = kMaxBoxRows;
  }
  if (rows == rows_[target]) return;
  rows_[target] = rows;
  LayoutControls();
}

// A new width rewraps the boxes' text, so each box is measured again after the layout.
void TSelectContactFrm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutControls();
  for (QPlainTextEdit* box : {edtTo, edtCC, edtBCC}) FitMemoHeight(box);
}

void TSelectContactFrm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show centres the window on the primary screen; owned windows keep the position
  // their owner gives them.
  if (!placed_ && !Owned()) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
  // Each show puts the focus on the box named by target_, first the initial target from the
  // dependencies.
  Box(target_)->setFocus();
}

// Rebuilds the snapshot, reloads the address model and empties the results before anything is
// expanded, then puts the search results back when the search edit holds text.
void TSelectContactFrm::RefreshAddressTree() {
  snapshot_.Build(deps_.contacts);
  addressModel_->Reload();
  searchModel_->SetResults({});
  // Right after the reset the view lays out lazily, so each expand only
  // records the node: one layout pass follows at the next paint.
  for (uint32_t node = 0; node < snapshot_.NodeCount(); ++node)
    if (snapshot_.ChildCount(node) > 0 && snapshot_.StartsExpanded(node))
      xlbAddress->setExpanded(addressModel_->IndexOfNode(node), true);
  if (snapshot_.NodeCount() > 0)
    xlbAddress->selectionModel()->setCurrentIndex(addressModel_->IndexOfNode(0), QItemSelectionModel::NoUpdate);
  if (Searching()) FillSearchResults(edtSearch->text());
  xlbAddress->viewport()->update();
}

bool TSelectContactFrm::Searching() const { return !edtSearch->text().isEmpty(); }

// Only one tree is visible at a time; clearing the search shows the address tree again and leaves
// the old results in place.
void TSelectContactFrm::SearchChanged(const QString& text) {
  xlbSearch->setVisible(!text.isEmpty());
  xlbAddress->setVisible(text.isEmpty());
  if (!text.isEmpty()) FillSearchResults(text);
}

void TSelectContactFrm::FillSearchResults(const QString& text) {
  searchModel_->SetResults(snapshot_.Search(text.toStdString()));
  // The first result is selected, so Return in the search edit adds it straight away.
  if (searchModel_->rowCount() > 0)
    xlbSearch->selectionModel()->setCurrentIndex(searchModel_->index(0, 0), QItemSelectionModel::ClearAndSelect);
}

std::string TSelectContactFrm::GetSelectedAddresses() {
  // The search results are read whenever the search edit has text, matching the tree that
  // SearchChanged shows.
  QTreeView* tree = Searching() ? xlbSearch : xlbAddress;
  std::vector<std::pair<int64_t, uint32_t>> ordered;
  for (const QModelIndex& index : tree->selectionModel()->selectedRows()) {
    uint32_t node = index.data(kNodeIdRole).toUInt();
    // Tree order: pre-order ids in the address tree, rows in the results.
    ordered.emplace_back(tree == xlbSearch ? index.row() : static_cast<int64_t>(node), node);
  }
  // selectedRows follows the order of selecting; sorting restores display order, e.g. results
  // picked at rows 5 then 2 are returned as 2, 5.
  std::sort(ordered.begin(), ordered.end());
  std::vector<uint32_t> nodes;
  for (const auto& entry : ordered) nodes.push_back(entry.second);
  return snapshot_.SelectedAddresses(nodes);
}

// An empty selection only shows the prompt box and leaves the target box untouched.
void TSelectContactFrm::AddToRecipients(TRecipientTarget target) {
  std::string selection = GetSelectedAddresses();
  if (selection.empty()) {
    deps_.infoBox(this, GetLangText(kSection, "MsgSelectContact"), GetLangText(kSection, "MsgPrompt"));
    return;
  }
  QPlainTextEdit* box = Box(target);
  // Rewriting the text fires textChanged, which refits the box height.
  box->setPlainText(QString::fromStdString(AppendRecipients(BoxText(box), selection)));
  box->moveCursor(QTextCursor::End);
}

void TSelectContactFrm::TreeDoubleClicked(QTreeView* tree, const QModelIndex& index) {
  if (!index.isValid()) return;
  // In the address tree only contact nodes add; in the results every row does.
  if (tree == xlbAddress && snapshot_.Kind(index.data(kNodeIdRole).toUInt()) != snkContact) return;
  AddToRecipients(target_);
}

void TSelectContactFrm::PopupMenu() {
  // Raised and activated first so that the menu opens over this window at the mouse position.
  raise();
  activateWindow();
  pmRightClick->popup(QCursor::pos());
}

// Composes with the selection as To and no CC or BCC; does nothing when nothing is selected.
void TSelectContactFrm::SendEmailClick() {
  std::string selection = GetSelectedAddresses();
  if (!selection.empty()) ComposeMail(selection, "", "");
}

void TSelectContactFrm::OkClick() {
  // The owner takes the boxes as they are, empty ones too.
  if (Owned()) {
    if (ownerOk_) ownerOk_();
    return;
  }
  std::string to = BoxText(edtTo), cc = BoxText(edtCC), bcc = BoxText(edtBCC);
  // With all boxes empty nothing happens and the window stays open; otherwise it closes whatever
  // OpenUrl returned.
  if (to.empty() && cc.empty() && bcc.empty()) return;
  ComposeMail(to, cc, bcc);
  close();
}

// A failure is only logged; the caller goes on either way.
bool TSelectContactFrm::OpenUrl(const std::string& url) {
  bool opened = deps_.openUrl(url);
  if (!opened) LogError("SelectContactFrm: the desktop could not open the address");
  return opened;
}

void TSelectContactFrm::ComposeMail(const std::string& to, const std::string& cc, const std::string& bcc) {
  // The encoding choice is asked for again on every compose, not stored.
  bool legacy = deps_.legacyMailto();
  OpenUrl(ComposeMailtoUrl(to, cc, bcc, legacy));
}

void TSelectContactFrm::OpenPromotion() {
  QUrl url(QString::fromStdString(deps_.promoUrl));
  // Only web pages: the address comes from a settings file.
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) {
    LogError("SelectContactFrm: the promotion address is not a web address: " + deps_.promoUrl);
    return;
  }
  OpenUrl(deps_.promoUrl);
}

void TSelectContactFrm::SetDirectoryArriving(bool arriving) {
  // Nothing to do when the notice already matches; otherwise the layout must move the trees below
  // or above it.
  if (arriving == !lblArriving->isHidden()) return;
  lblArriving->setVisible(arriving);
  LayoutControls();
}

void TSelectContactFrm::UpdateMissingPasswordHint() {
  imgWarning->hide();
  // A copy of the list, so that the store's lock is never taken under the list's.
  for (const TAccount& account : deps_.accounts->Snapshot()) {
    // The injected lookup wins over the password held in the account list. A single account with
    // an empty password shows the warning; no accounts at all keep it hidden.
    std::string password = deps_.getAccountPassword ? deps_.getAccountPassword(account.Name) : account.Password;
    if (!password.empty()) continue;
    imgWarning->setToolTip(LangText(kSection, "AddPasswordHint"));
    imgWarning->show();
    break;
  }
  // Runs even when nothing changed, because the label's width depends on the warning's visibility.
  LayoutControls();
}

void TSelectContactFrm::ShowCompletion(QPlainTextEdit* box) {
  QString text = box->toPlainText();
  // The word is taken at the caret; the whole text is also handed to the snapshot along with it.
  TCurrentToken token = GetCurrentToken(text, box->textCursor().position());
  std::vector<std::string> offers = snapshot_.CompletionOffers(token.Word.toStdString(), text.toStdString());
  TPopupListFrm* popup = PopupList();
  // The popup may outlive this window, so its callback checks the guarded pointer before
  // inserting.
  QPointer<TSelectContactFrm> self(this);
  popup->SetOnSelItem([self](const std::string& chosen) {
    if (self) self->InsertCompletion(QString::fromStdString(chosen));
  });
  QPoint below = box->mapToGlobal(QPoint(0, box->height()));
  // The list opens right under the box's lower-left corner and takes the box's width.
  popup->ShowPopupList(box, below.x(), below.y(), std::move(offers), box->width());
}

void TSelectContactFrm::InsertCompletion(const QString& text) {
  // Writes into the box named by target_, which a box's FocusIn sets, not into the box passed to
  // ShowCompletion.
  QPlainTextEdit* box = Box(target_);
  TCompletedText done = InsertCompletionText(box->toPlainText(), box->textCursor().position(), text);
  box->setPlainText(done.Text);
  QTextCursor cursor = box->textCursor();
  // The caret from the helper is clamped to the new text's length before it is set.
  cursor.setPosition(std::min(done.Caret, static_cast<int>(done.Text.size())));
  box->setTextCursor(cursor);
  box->ensureCursorVisible();
}

bool TSelectContactFrm::BoxKeyPress(QPlainTextEdit* box, QKeyEvent* key) {
  // Returning true swallows the key in eventFilter; Return never reaches the box, so it can't
  // insert a line break.
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;  // no line breaks
  if (key->matches(QKeySequence::SelectAll)) {
    box->selectAll();
    return true;
  }
  return false;
}

void TSelectContactFrm::BoxKeyRelease(QPlainTextEdit* box, QKeyEvent* key) {
  // Auto-repeats are skipped, so holding a key opens the completion list once, at the real
  // release.
  if (key->isAutoRepeat()) return;
  // Return in the To box acts as OK; in CC or BCC the release does nothing.
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && box == edtTo) {
    OkClick();
    return;
  }
  // Left, Up, Right and Down are consecutive Qt key codes, so moving the caret opens no list;
  // every other release, modifiers too, does.
  if (key->key() >= Qt::Key_Left && key->key() <= Qt::Key_Down) return;
  ShowCompletion(box);
}

bool TSelectContactFrm::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QPlainTextEdit*>(watched);
  if (box && (box == edtTo || box == edtCC || box == edtBCC)) {
    // Focusing a box makes it the target for buttons-free adding, double-clicks and completions.
    if (event->type() == QEvent::FocusIn) target_ = box == edtCC ? rtCC : box == edtBCC ? rtBCC : rtTo;
    if (event->type() == QEvent::KeyPress) return BoxKeyPress(box, static_cast<QKeyEvent*>(event));
    // The release is handled and still passed on, unlike a consumed key press.
    if (event->type() == QEvent::KeyRelease) BoxKeyRelease(box, static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
  }
  // Return in the search edit or in either tree adds the selection to the current target box
  // instead of reaching the control.
  if (event->type() == QEvent::KeyPress && (watched == edtSearch || watched == xlbAddress || watched == xlbSearch)) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      AddToRecipients(target_);
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if ((watched == xlbAddress->viewport() || watched == xlbSearch->viewport()) && mouse->button() == Qt::RightButton) {
      PopupMenu();
      return true;
    }
    // A left click on the search label saves the contacts; one on the warning image runs the
    // missing-password action when one was given.
    if (watched == lblSearch && mouse->button() == Qt::LeftButton && deps_.contacts) deps_.contacts->SaveContacts();
    if (watched == imgWarning && mouse->button() == Qt::LeftButton && deps_.missingPasswordAction)
      deps_.missingPasswordAction();
  }
  return QWidget::eventFilter(watched, event);
}

// The dependencies build the window only on first use; later calls replace just the
// missing-password action and bring the existing window forward.
TSelectContactFrm* ShowSelector(const TSelectorDeps& deps) {
  if (!gSelector) {
    gSelector = new TSelectContactFrm(deps);
    gSelector->setAttribute(Qt::WA_DeleteOnClose);
  }
  gSelector->SetMissingPasswordAction(deps.missingPasswordAction);
  // Only the minimised bit is cleared, so a maximised window stays maximised.
  gSelector->setWindowState(gSelector->windowState() & ~Qt::WindowMinimized);
  gSelector->show();
  gSelector->raise();
  gSelector->activateWindow();
  return gSelector;
}

// Null once the window has been closed and deleted.
TSelectContactFrm* CurrentSelector() { return gSelector; }
