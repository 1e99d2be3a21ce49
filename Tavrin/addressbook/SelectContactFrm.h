// The contact selector: the synced address books as a tree, a search as the
// user types, and To/CC/BCC boxes with type-ahead completion; OK hands the
// recipients to the desktop's mail program as a "mailto:" address. The tray
// program opens it from its menu; the address-book helper library builds the
// same window with an owner window, where "&Send" is hidden and OK is left
// to the owner's handler.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "AddressBookData.h"
#include "DialogFont.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class TAccountList;
class TAddressTreeModel;
class TContactMgr;
class TSearchResultModel;
class TXPanel;

enum TRecipientTarget { rtTo = 0, rtCC = 1, rtBCC = 2 };

// What the selector is built with. Empty members take the program's own.
struct TSelectorDeps {
  // The address books; not owned, must outlive the window. Null: empty tree.
  TContactMgr* contacts = nullptr;
  // Known accounts; null: the process-wide list.
  TAccountList* accounts = nullptr;
  // The stored password of an account; empty: the password the account list holds.
  std::function<std::string(const std::string& account)> getAccountPassword;
  // Run by a click on the missing-password warning.
  std::function<void()> missingPasswordAction;
  // Owner window (the compose window of the helper library); null from the tray.
  QWidget* owner = nullptr;
  // Opened for another program's window that is no Qt widget (the helper
  // library): behaves as with an owner ("&Send" hidden, OK left to the
  // owner's handler, even with all boxes empty).
  bool owned = false;
  // The box that has the focus first.
  TRecipientTarget initialTarget = rtTo;
  // Address of the promotion page ("Service" "PromoUrl").
  std::string promoUrl;
  // Hands an address (mailto: or web page) to the desktop; empty: QDesktopServices.
  std::function<bool(const std::string& url)> openUrl;
  // The "MsgSelectContact" box; empty: ShowInfoBox.
  TInfoBoxHandler infoBox;
  // Whether mailto: parts take the Outlook 2003 form; empty: UsesLegacyMailtoEncoding.
  std::function<bool()> legacyMailto;
};

class TSelectContactFrm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDesignedWidth = 508;
  static constexpr int kDesignedHeight = 622;
  static constexpr int kMinWidth = 400;
  static constexpr int kMinHeight = 480;
  static constexpr int kRefreshDelayMs = 100;
  static constexpr int kMaxBoxRows = 3;

  explicit TSelectContactFrm(TSelectorDeps deps);
  ~TSelectContactFrm() override;

  void SetMissingPasswordAction(std::function<void()> action) { deps_.missingPasswordAction = std::move(action); }
  // With an owner window, what OK does instead of composing.
  void SetOwnerOkHandler(std::function<void()> handler) { ownerOk_ = std::move(handler); }

  // Builds both trees' data from the contact tree (tmrDelay runs it once).
  void RefreshAddressTree();
  void FillSearchResults(const QString& text);
  // The visible tree's selection as "Name<addr>;" texts (groups expanded).
  std::string GetSelectedAddresses();
  void AddToRecipients(TRecipientTarget box);
  void OkClick();
  void ComposeMail(const std::string& to, const std::string& cc, const std::string& bcc);
  void UpdateMissingPasswordHint();
  // Shows or hides the "DirectoryArriving" line above the trees (a company
  // book's first download is still running, so the tree is not whole yet).
  void SetDirectoryArriving(bool arriving);
  // Grows the box to its line count (at most 3 rows); lays out when it changed.
  void FitMemoHeight(QPlainTextEdit* box);
  // Replaces the current word of the target box by `text` and ";".
  void InsertCompletion(const QString& text);
  // Offers completions for the word at the caret of `box`.
  void ShowCompletion(QPlainTextEdit* box);

  TRecipientTarget Target() const { return target_; }
  QPlainTextEdit* Box(TRecipientTarget target) const;
  int BoxRows(TRecipientTarget target) const { return rows_[target]; }
  // Height of a box of `rows` rows.
  int BoxHeightForRows(int rows) const;
  const TAddressBookSnapshot& Snapshot() const { return snapshot_; }
  TAddressTreeModel* AddressModel() const { return addressModel_; }
  TSearchResultModel* SearchModel() const { return searchModel_; }

  QLabel* lblSearch;
  QLabel* imgWarning;
  QLineEdit* edtSearch;
  QLabel* lblArriving;
  QTreeView* xlbAddress;
  QTreeView* xlbSearch;
  QPushButton* btnTo;
  QPushButton* btnCC;
  QPushButton* btnBCC;
  QPlainTextEdit* edtTo;
  QPlainTextEdit* edtCC;
  QPlainTextEdit* edtBCC;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  TXPanel* pnlOlvin;
  QLabel* imgOlvin;
  QLabel* lblInfo;
  QLabel* lblMore;
  QMenu* pmRightClick;
  QAction* miSendEmail;
  QAction* miSeparator;
  QAction* miTo;
  QAction* miCC;
  QAction* miBCC;
  QTimer tmrDelay;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void SetCaptions();
  void ConnectControls();
  void LayoutControls();
  int PanelHeight(int width) const;
  QSize NeededMinimum() const;
  void SearchChanged(const QString& text);
  void TreeDoubleClicked(QTreeView* tree, const QModelIndex& index);
  void PopupMenu();
  void SendEmailClick();
  void OpenPromotion();
  bool BoxKeyPress(QPlainTextEdit* box, QKeyEvent* key);
  void BoxKeyRelease(QPlainTextEdit* box, QKeyEvent* key);
  bool Searching() const;
  bool Owned() const { return deps_.owner || deps_.owned; }
  bool OpenUrl(const std::string& url);

  TSelectorDeps deps_;
  std::function<void()> ownerOk_;
  TRecipientTarget target_ = rtTo;
  int rows_[3] = {1, 1, 1};
  TAddressBookSnapshot snapshot_;
  TAddressTreeModel* addressModel_ = nullptr;
  TSearchResultModel* searchModel_ = nullptr;
  bool placed_ = false;
};

// Opens the selector: creates it on first use, stores the missing-password
// action, restores it when minimised and brings it to the front. Closing
// the window frees it; the next call creates a new one.
TSelectContactFrm* ShowSelector(const TSelectorDeps& deps);
// The open selector, or null.
TSelectContactFrm* CurrentSelector();
