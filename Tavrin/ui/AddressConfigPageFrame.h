// The Address page of the settings dialog: the password of each known mail
// account, edited in place and stored (scrambled) on OK.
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
  // Stores every entry's password. Returns the names whose stored password
  // changed.
  std::vector<std::string> SaveAddressPage(TStorageManager& store);
  const std::vector<TAccInfoItem>& Items() const { return items_; }

  int LayOut(int width);
  int MinimumWidth();

  QGroupBox* tntGrpBoxCustom;
  QLabel* lblAccount;
  QComboBox* tntcbAccount;
  QLabel* lblPassword;
  QLineEdit* tntEdtPassword;

 private:
  void AccountSelected(int index);
  void PasswordEdited();

  std::vector<TAccInfoItem> items_;
  // Guards against the password field's change signal while an account's
  // password is put into it.
  bool showing_ = false;
};
