/*
 * The About dialog builds its group box of three centred labels and two buttons once in the
 * constructor. PlaceControls sets their texts from LangText and then sizes and places everything,
 * and it runs again on every show. The Update button records the check time through the live
 * update context, closes the dialog and opens the check window as a check the user asked for.
 */
#include "FrmAbout.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>

#include "AppHelpers.h"
#include "DialogFont.h"
#include "LiveUpdate.h"
#include "Layout.h"

namespace {

const char* const kSection = "TFormAbout";
// The designed client size, used as a minimum: PlaceControls only widens or heightens the window
// when texts or buttons need more room.
constexpr int kClientWidth = 281;
constexpr int kClientHeight = 198;

}  // namespace

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner) {
  setObjectName("FormAbout");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  grpAbout = new QGroupBox(this);
  lblAppName = new QLabel(grpAbout);
  lblAppVersion = new QLabel(grpAbout);
  lblAppAuthor = new QLabel(grpAbout);
  for (QLabel* label : {lblAppName, lblAppVersion, lblAppAuthor}) label->setAlignment(Qt::AlignCenter);
  btnUpdate = new QPushButton(this);
  btnUpdate->setObjectName("btnUpdate");
  btnOk = new QPushButton(this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  connect(btnUpdate, &QPushButton::clicked, this, &TFormAbout::UpdateClick);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::close);
  PlaceControls();
}

void TFormAbout::PlaceControls() {
  SetDialogFont({this, grpAbout, lblAppName, lblAppVersion, lblAppAuthor, btnUpdate, btnOk});
  setWindowTitle(LangText(kSection, "FormTitle"));
  lblAppName->setText(LangText(kSection, "AppName"));
  lblAppVersion->setText(LangText(kSection, "AppVersion") + QString::fromStdString(GetAppVersion()));
  lblAppAuthor->setText(LangText(kSection, "AppAuthor"));
  btnUpdate->setText(LangText(kSection, "Update"));
  btnOk->setText(LangText(kSection, "OK"));

  // Both buttons share one height and one width, at least 75, so the button row stays even
  // whatever the language's texts.
  int buttonHeight = std::max(HintSize(btnUpdate).height(), HintSize(btnOk).height());
  int buttonWidth = std::max({75, HintSize(btnUpdate).width(), HintSize(btnOk).width()});
  int labelWidth = 0;
  // The widest label sets the width: labels 200 wide give max(281, 200 + 116, buttons) = 316 when
  // the buttons are narrower.
  for (QLabel* label : {lblAppName, lblAppVersion, lblAppAuthor}) labelWidth = std::max(labelWidth, HintSize(label).width());
  // The window grows from its designed size when the texts need more room.
  int width = std::max({kClientWidth, labelWidth + 2 * 50 + 16, 2 * buttonWidth + 5 + 16});

  // Labels one per row inside the group box, 50 from its left and 30 from its top.
  TLayout outer(0);
  TLayout inner(50, 30, 5, 5);
  // The group box spans the window less the outer margin on each side, and every label is
  // stretched across that width.
  int groupWidth = width - 2 * outer.Left();
  for (QLabel* label : {lblAppName, lblAppVersion, lblAppAuthor})
    ApplyRect(label, inner.PlaceStretched(groupWidth, HintSize(label).height()));
  // The group box fills what the designed height leaves above the button row, but reaches at least
  // 10 below the last label (inner.Y()).
  int groupHeight = std::max(kClientHeight - 2 * outer.Top() - outer.VerticalGap() - buttonHeight, inner.Y() + 10);
  ApplyRect(grpAbout, outer.PlaceStretched(width, groupHeight));
  // The buttons on the row below, right-aligned: Update, then OK.
  outer.Skip(width - 2 * outer.Left() - 2 * buttonWidth - outer.HorizontalGap());
  outer.SetRowHeight(buttonHeight);
  ApplyRect(btnUpdate, outer.Place(buttonWidth));
  ApplyRect(btnOk, outer.Place(buttonWidth));
  setFixedSize(width, std::max(kClientHeight, outer.Y() + buttonHeight + outer.Top()));
}

// Placing the controls on every show picks up texts that changed while the window was hidden;
// focus goes to OK after the base class has shown it.
void TFormAbout::showEvent(QShowEvent* event) {
  PlaceControls();
  QDialog::showEvent(event);
  btnOk->setFocus();
}

// storeLastCheckNow is optional in the context and is skipped when unset.
void TFormAbout::UpdateClick() {
  const TLiveUpdateContext& context = GetLiveUpdateContext();
  if (context.storeLastCheckNow) context.storeLastCheckNow();
  hide();
  close();
  ShowUpdateCheck(false);
}
