// The Address page of the settings dialog: the password of each known mail
// account, edited in place and stored (scrambled) on OK. The account box
// also takes a new mail address: with a password it becomes a known account
// on OK, as if its mail program had logged in through the local servers.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class TAccountList;
class TStorageManager;

// One account of the drop-down list with the password being edited.
struct TAccInfoItem {
  std::string Name;
  std::string Password;
};

class TAddressConfigPageFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TAddressConfigPageFrame(QWidget* parent);

  // Forgets the edited entries and lists every known account (in list
  // order, under the list's lock) with its stored password.
  void FillAddressPage(TStorageManager& store, TAccountList& accounts);
  // Stores every entry's password; a new account with a password joins
  // `accounts` too. Returns the names whose stored password changed.
  std::vector<std::string> SaveAddressPage(TStorageManager& store, TAccountList& accounts);
  const std::vector<TAccInfoItem>& Items() const { return items_; }
  // The new account typed into the account box (empty name: none).
  const TAccInfoItem& NewAccount() const { return newItem_; }
  // Why the typed new account cannot be stored ("" when it can, or when
  // there is none): not a mail address, or no password for it.
  std::string NewAccountProblem() const;

  int LayOut(int width);
  int MinimumWidth();

  QGroupBox* tntGrpBoxCustom;
  QLabel* lblAccount;
  QComboBox* tntcbAccount;
  QLabel* lblPassword;
  QLineEdit* tntEdtPassword;

 private:
  void AccountSelected(int index);
  void AccountTextEdited(const QString& text);
  void PasswordEdited();
  // The listed account named `name` (ignoring case); -1 when none.
  int FindItem(const std::string& name) const;

  std::vector<TAccInfoItem> items_;
  TAccInfoItem newItem_;
  // Guards against the password field's change signal while an account's
  // password is put into it.
  bool showing_ = false;
};
