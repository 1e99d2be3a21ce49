#include "AddressConfigPageFrame.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "AccountThreadList.h"
#include "DialogFont.h"
#include "StorageManager.h"

namespace {

const char* const kSection = "TAddressConfigPageFrame";
constexpr int kMinFieldWidth = 180;

}  // namespace

TAddressConfigPageFrame::TAddressConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("AddressFrame");
  tntGrpBoxCustom = new QGroupBox(LangText(kSection, "AddresbookConfigAddressInfo"), this);
  lblAccount = new QLabel(LangText(kSection, "AddresbookConfigAccountUser"), tntGrpBoxCustom);
  tntcbAccount = new QComboBox(tntGrpBoxCustom);
  lblPassword = new QLabel(LangText(kSection, "AddresbookConfigAccountPass"), tntGrpBoxCustom);
  tntEdtPassword = new QLineEdit(tntGrpBoxCustom);
  tntEdtPassword->setEchoMode(QLineEdit::Password);
  SetDialogFont({this, tntGrpBoxCustom, lblAccount, tntcbAccount, lblPassword, tntEdtPassword});
  connect(tntcbAccount, &QComboBox::currentIndexChanged, this, &TAddressConfigPageFrame::AccountSelected);
  connect(tntEdtPassword, &QLineEdit::textChanged, this, &TAddressConfigPageFrame::PasswordEdited);
}

void TAddressConfigPageFrame::FillAddressPage(TStorageManager& store, TAccountList& accounts) {
  showing_ = true;
  items_.clear();
  tntcbAccount->clear();
  tntEdtPassword->clear();
  {
    TAccountList::TWalk walk(accounts);
    for (const TAccount& account : walk.Items())
      items_.push_back({account.Name, store.GetAccountPassword(account.Name)});
  }
  for (const TAccInfoItem& item : items_) tntcbAccount->addItem(QString::fromStdString(item.Name));
  showing_ = false;
  if (!items_.empty()) {
    tntcbAccount->setCurrentIndex(0);
    AccountSelected(0);
  }
}

std::vector<std::string> TAddressConfigPageFrame::SaveAddressPage(TStorageManager& store) {
  std::vector<std::string> changed;
  for (const TAccInfoItem& item : items_) {
    if (store.GetAccountPassword(item.Name) != item.Password) changed.push_back(item.Name);
    store.SetAccountPassword(item.Name, item.Password);
  }
  return changed;
}

void TAddressConfigPageFrame::AccountSelected(int index) {
  if (showing_ || index < 0 || index >= static_cast<int>(items_.size())) return;
  showing_ = true;
  tntEdtPassword->setText(QString::fromStdString(items_[index].Password));
  showing_ = false;
}

void TAddressConfigPageFrame::PasswordEdited() {
  int index = tntcbAccount->currentIndex();
  if (showing_ || index < 0 || index >= static_cast<int>(items_.size())) return;
  items_[index].Password = tntEdtPassword->text().toStdString();
}

int TAddressConfigPageFrame::MinimumWidth() {
  int labels = std::max(HintSize(lblAccount).width(), HintSize(lblPassword).width());
  return 8 + 8 + labels + 5 + kMinFieldWidth + 8 + 8;
}

int TAddressConfigPageFrame::LayOut(int width) {
  TLayout outer(0);
  int groupWidth = width - 2 * outer.Left();
  TLayout inner(1);
  inner = TLayout(inner.Left(), std::max(inner.Top(), HintSize(tntGrpBoxCustom).height() + 4), inner.HorizontalGap(),
                  inner.VerticalGap());
  int labels = std::max(HintSize(lblAccount).width(), HintSize(lblPassword).width());
  int field = std::max(kMinFieldWidth, groupWidth - 2 * inner.Left() - labels - inner.HorizontalGap());
  inner.SetRowHeight(std::max(HintSize(lblAccount).height(), HintSize(tntcbAccount).height()));
  ApplyRect(lblAccount, inner.Place(labels));
  ApplyRect(tntcbAccount, inner.Place(field));
  inner.NewRow();
  inner.SetRowHeight(std::max(HintSize(lblPassword).height(), HintSize(tntEdtPassword).height()));
  ApplyRect(lblPassword, inner.Place(labels));
  ApplyRect(tntEdtPassword, inner.Place(field));
  inner.NewRow();
  int groupHeight = inner.Y() - inner.VerticalGap() + 12;
  ApplyRect(tntGrpBoxCustom, outer.PlaceStretched(width, groupHeight));
  return outer.Y() + outer.Top() - outer.VerticalGap();
}
