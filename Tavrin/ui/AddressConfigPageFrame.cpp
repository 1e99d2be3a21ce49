/*
 * Builds the Address settings page and keeps a working copy of the account names and passwords
 * behind its widgets. FillAddressPage loads items_ from the account list and the store. From then
 * on, the combo box and password signals send each edit either to the selected item or to
 * newItem_, which is a typed name that matches no listed account. showing_ is raised whenever the
 * code itself writes into a widget, so the slots ignore the signals this causes. SaveAddressPage
 * writes everything back; LayOut and MinimumWidth place the controls by hand in pixels.
 */
#include "AddressConfigPageFrame.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "AccountThreadList.h"
#include "DialogFont.h"
#include "Language.h"
#include "StorageManager.h"

namespace {

const char* const kSection = "TAddressConfigPageFrame";
constexpr int kMinFieldWidth = 180;

// "local@domain" with a dotted domain, no blanks or control characters:
// what a mail service takes as an account name.
bool IsMailAddress(const std::string& text) {
  size_t at = text.find('@');
  // An '@' at position 0 (empty local part), a missing '@' or a second '@' rejects the text.
  if (at == 0 || at == std::string::npos || text.find('@', at + 1) != std::string::npos) return false;
  std::string domain = text.substr(at + 1);
  // The domain needs at least 3 characters and a dot that is not at either end: "a.b" passes,
  // while "ab", ".ab" and "ab." fail.
  if (domain.size() < 3 || domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
    return false;
  // The whole text is scanned, local part included. Because c is unsigned, bytes above 0x7F, such
  // as UTF-8 sequences, pass.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == ';' || c == ',' || c == '<' || c == '>') return false;
  return true;
}

}  // namespace

TAddressConfigPageFrame::TAddressConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("AddressFrame");
  tntGrpBoxCustom = new QGroupBox(LangText(kSection, "AddresbookConfigAddressInfo"), this);
  lblAccount = new QLabel(LangText(kSection, "AddresbookConfigAccountUser"), tntGrpBoxCustom);
  tntcbAccount = new QComboBox(tntGrpBoxCustom);
  // Editable, so that a first start (no account known yet) can begin here.
  tntcbAccount->setEditable(true);
  // With NoInsert, pressing Enter does not add the typed name to the list; a new name lives only
  // in newItem_.
  tntcbAccount->setInsertPolicy(QComboBox::NoInsert);
  lblPassword = new QLabel(LangText(kSection, "AddresbookConfigAccountPass"), tntGrpBoxCustom);
  tntEdtPassword = new QLineEdit(tntGrpBoxCustom);
  tntEdtPassword->setEchoMode(QLineEdit::Password);
  SetDialogFont({this, tntGrpBoxCustom, lblAccount, tntcbAccount, lblPassword, tntEdtPassword});
  connect(tntcbAccount, &QComboBox::currentIndexChanged, this, &TAddressConfigPageFrame::AccountSelected);
  connect(tntcbAccount, &QComboBox::editTextChanged, this, &TAddressConfigPageFrame::AccountTextEdited);
  connect(tntEdtPassword, &QLineEdit::textChanged, this, &TAddressConfigPageFrame::PasswordEdited);
}

void TAddressConfigPageFrame::FillAddressPage(TStorageManager& store, TAccountList& accounts) {
  // Raised while the box is cleared and refilled, so the index and text signals fired by clear and
  // addItem cannot copy stale passwords.
  showing_ = true;
  items_.clear();
  newItem_ = TAccInfoItem();
  tntcbAccount->clear();
  tntcbAccount->clearEditText();
  tntEdtPassword->clear();
  {
    // The braces end the walk as soon as the names and passwords are copied, before any widget is
    // filled.
    TAccountList::TWalk walk(accounts);
    for (const TAccount& account : walk.Items())
      items_.push_back({account.Name, store.GetAccountPassword(account.Name)});
  }
  for (const TAccInfoItem& item : items_) tntcbAccount->addItem(QString::fromStdString(item.Name));
  showing_ = false;
  if (!items_.empty()) {
    // setCurrentIndex emits no change signal when the first item is already current, so
    // AccountSelected is called directly to show that account's password.
    tntcbAccount->setCurrentIndex(0);
    AccountSelected(0);
  }
}

std::vector<std::string> TAddressConfigPageFrame::SaveAddressPage(TStorageManager& store, TAccountList& accounts) {
  std::vector<std::string> changed;
  for (const TAccInfoItem& item : items_) {
    // The comparison happens before the write, so `changed` holds only names whose password
    // differs. Every listed password is rewritten either way.
    if (store.GetAccountPassword(item.Name) != item.Password) changed.push_back(item.Name);
    store.SetAccountPassword(item.Name, item.Password);
  }
  if (!newItem_.Name.empty() && NewAccountProblem().empty()) {
    store.SetAccountPassword(newItem_.Name, newItem_.Password);
    accounts.AddAccountPassword(newItem_.Name, newItem_.Password);
    changed.push_back(newItem_.Name);
  }
  return changed;
}

std::string TAddressConfigPageFrame::NewAccountProblem() const {
  // The address is checked before the password, so a bad address is reported even when the
  // password is also empty.
  if (newItem_.Name.empty()) return "";
  if (!IsMailAddress(newItem_.Name)) return GetLangText(kSection, "NewAccountNotAddress");
  if (newItem_.Password.empty()) return GetLangText(kSection, "NewAccountNoPassword");
  return "";
}

int TAddressConfigPageFrame::FindItem(const std::string& name) const {
  QString wanted = QString::fromStdString(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (QString::fromStdString(items_[i].Name).compare(wanted, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

void TAddressConfigPageFrame::AccountTextEdited(const QString& text) {
  if (showing_) return;
  // Surrounding blanks are trimmed before the lookup and before the name is kept.
  std::string name = text.trimmed().toStdString();
  int index = FindItem(name);
  // A typed name that matches a listed account in any case drops the pending new account and shows
  // that account's password instead.
  if (index >= 0) {
    newItem_ = TAccInfoItem();
    if (index != tntcbAccount->currentIndex()) tntcbAccount->setCurrentIndex(index);
    AccountSelected(index);
    return;
  }
  // A name not in the list: a new account, with a password of its own.
  bool wasNew = !newItem_.Name.empty();
  newItem_.Name = name;
  // The password survives while the user keeps changing a name that is already new. It is cleared
  // only when the text first turns from a listed account (or nothing) into a new name.
  if (!wasNew) newItem_.Password.clear();
  // Keeps PasswordEdited from writing the field straight back into newItem_.
  showing_ = true;
  tntEdtPassword->setText(QString::fromStdString(newItem_.Password));
  showing_ = false;
}

void TAddressConfigPageFrame::AccountSelected(int index) {
  // The range test also covers the -1 the combo box reports when it is emptied.
  if (showing_ || index < 0 || index >= static_cast<int>(items_.size())) return;
  showing_ = true;
  tntEdtPassword->setText(QString::fromStdString(items_[index].Password));
  showing_ = false;
}

void TAddressConfigPageFrame::PasswordEdited() {
  if (showing_) return;
  // While a new name is pending, the password field belongs to it and not to the selected account.
  if (!newItem_.Name.empty()) {
    newItem_.Password = tntEdtPassword->text().toStdString();
    return;
  }
  int index = tntcbAccount->currentIndex();
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_[index].Password = tntEdtPassword->text().toStdString();
}

// Frame and group margins of 8 on each side, the wider label, a 5-pixel gap and the field at its
// narrowest.
int TAddressConfigPageFrame::MinimumWidth() {
  int labels = std::max(HintSize(lblAccount).width(), HintSize(lblPassword).width());
  return 8 + 8 + labels + 5 + kMinFieldWidth + 8 + 8;
}

int TAddressConfigPageFrame::LayOut(int width) {
  TLayout outer(0);
  int groupWidth = width - 2 * outer.Left();
  TLayout inner(1);
  // The group's top inset is raised to clear its title: at least the group's hint height plus 4.
  inner = TLayout(inner.Left(), std::max(inner.Top(), HintSize(tntGrpBoxCustom).height() + 4), inner.HorizontalGap(),
                  inner.VerticalGap());
  int labels = std::max(HintSize(lblAccount).width(), HintSize(lblPassword).width());
  // The field takes what is left of the group after the margins, labels and gap, and never less
  // than kMinFieldWidth.
  int field = std::max(kMinFieldWidth, groupWidth - 2 * inner.Left() - labels - inner.HorizontalGap());
  inner.SetRowHeight(std::max(HintSize(lblAccount).height(), HintSize(tntcbAccount).height()));
  ApplyRect(lblAccount, inner.Place(labels));
  ApplyRect(tntcbAccount, inner.Place(field));
  inner.NewRow();
  inner.SetRowHeight(std::max(HintSize(lblPassword).height(), HintSize(tntEdtPassword).height()));
  ApplyRect(lblPassword, inner.Place(labels));
  ApplyRect(tntEdtPassword, inner.Place(field));
  inner.NewRow();
  // The group ends 12 pixels below its last row, with the vertical gap that NewRow added taken
  // back.
  int groupHeight = inner.Y() - inner.VerticalGap() + 12;
  ApplyRect(tntGrpBoxCustom, outer.PlaceStretched(width, groupHeight));
  return outer.Y() + outer.Top() - outer.VerticalGap();
}
