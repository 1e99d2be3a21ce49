/*
 * Builds the Other settings page: two option check boxes and a CardDAV group whose port field,
 * read-only address field and copy button follow the enable box and the port text. LoadCardDav
 * fills the controls from a setting, and ReadCardDav reads them back over a stored one.
 * UpdateCardDav runs on load and on every change of the box or the port text, keeping the address
 * and the enabled states in step. LayOut and MinimumWidth place the controls by hand in pixels.
 */
#include "OtherConfigPageFrame.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "DialogFont.h"

namespace {

const char* const kSection = "TOtherConfigPageFrame";
constexpr int kPortFieldWidth = 70;

QString UrlOf(int port) { return QString("http://127.0.0.1:%1/").arg(port); }

}  // namespace

TOtherConfigPageFrame::TOtherConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("OtherPageFrame");
  tntCbtntCbRestartAutorun = new QCheckBox(LangText(kSection, "AppConfigAutoStart"), this);
  tntCbUsageReport = new QCheckBox(LangText(kSection, "AppConfigUsageReport"), this);
  tntCbUsageReport->setObjectName("UsageReport");
  grpCardDav = new QGroupBox(LangText(kSection, "CardDavGroup"), this);
  cbCardDavEnabled = new QCheckBox(LangText(kSection, "CardDavEnabled"), grpCardDav);
  lblCardDavPort = new QLabel(LangText(kSection, "CardDavPort"), grpCardDav);
  edtCardDavPort = new QLineEdit(grpCardDav);
  // The validator allows up to five digits, so 0 and 65536..99999 can still be typed; the 1..65535
  // range is checked wherever the value is used.
  edtCardDavPort->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edtCardDavPort));
  lblCardDavUrl = new QLabel(LangText(kSection, "CardDavUrl"), grpCardDav);
  edtCardDavUrl = new QLineEdit(grpCardDav);
  edtCardDavUrl->setReadOnly(true);
  btnCopyCardDavUrl = new QPushButton(LangText(kSection, "CardDavCopy"), grpCardDav);
  lblCardDavNote = new QLabel(LangText(kSection, "CardDavNote"), grpCardDav);
  lblCardDavNote->setWordWrap(true);
  SetDialogFont({this, tntCbtntCbRestartAutorun, tntCbUsageReport, grpCardDav, cbCardDavEnabled, lblCardDavPort, edtCardDavPort,
                 lblCardDavUrl, edtCardDavUrl, btnCopyCardDavUrl, lblCardDavNote});
  connect(edtCardDavPort, &QLineEdit::textChanged, this, [this] { UpdateCardDav(); });
  connect(cbCardDavEnabled, &QCheckBox::toggled, this, [this] { UpdateCardDav(); });
  connect(btnCopyCardDavUrl, &QPushButton::clicked, this, [this] {
    // Copies whatever the address field shows, which is empty while the port is invalid.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(edtCardDavUrl->text());
  });
}

void TOtherConfigPageFrame::LoadCardDav(const TCardDavSetting& setting) {
  cbCardDavEnabled->setChecked(setting.Enabled);
  edtCardDavPort->setText(QString::number(setting.Port));
  // Called directly so the dependent controls match the loaded setting whichever change signals
  // the two setters did or did not emit.
  UpdateCardDav();
}

TCardDavSetting TOtherConfigPageFrame::ReadCardDav(const TCardDavSetting& stored) const {
  // Starting from `stored` keeps every field this page does not show. Enabled is always taken from
  // the box, but a port field of "0", "70000" or "" leaves the stored port, while "8080" replaces
  // it.
  TCardDavSetting setting = stored;
  setting.Enabled = cbCardDavEnabled->isChecked();
  bool ok = false;
  int port = edtCardDavPort->text().toInt(&ok);
  if (ok && port >= 1 && port <= 65535) setting.Port = port;
  return setting;
}

void TOtherConfigPageFrame::UpdateCardDav() {
  bool on = cbCardDavEnabled->isChecked();
  bool ok = false;
  int port = edtCardDavPort->text().toInt(&ok);
  // The same validity rule that ReadCardDav applies.
  bool valid = ok && port >= 1 && port <= 65535;
  edtCardDavPort->setEnabled(on);
  // The address is cleared only for an invalid port; with the box off it stays visible but
  // disabled.
  edtCardDavUrl->setText(valid ? UrlOf(port) : QString());
  edtCardDavUrl->setEnabled(on);
  // The copy button needs both the box on and a valid port.
  btnCopyCardDavUrl->setEnabled(on && valid);
}

int TOtherConfigPageFrame::MinimumWidth() {
  // The address row at its narrowest: label, a 5-pixel gap, a 180-pixel address field, another gap
  // and the button. The group's inner margins add 16 and the page's margins a further 16.
  int row = HintSize(lblCardDavUrl).width() + 5 + 180 + 5 + HintSize(btnCopyCardDavUrl).width();
  return std::max({HintSize(tntCbtntCbRestartAutorun).width(), HintSize(tntCbUsageReport).width(),
                   HintSize(cbCardDavEnabled).width() + 16, row + 16}) +
         16;
}

int TOtherConfigPageFrame::LayOut(int width) {
  TLayout layout(0);
  ApplyRect(tntCbtntCbRestartAutorun, layout.PlaceStretched(width, HintSize(tntCbtntCbRestartAutorun).height()));
  ApplyRect(tntCbUsageReport, layout.PlaceStretched(width, HintSize(tntCbUsageReport).height()));

  int groupWidth = width - 2 * layout.Left();
  TLayout inner(1);
  // The group's top inset clears its title, and rows inside the group are 8 pixels apart.
  inner = TLayout(inner.Left(), std::max(inner.Top(), HintSize(grpCardDav).height() + 4), inner.HorizontalGap(), 8);
  int labels = std::max(HintSize(lblCardDavPort).width(), HintSize(lblCardDavUrl).width());
  ApplyRect(cbCardDavEnabled, inner.PlaceStretched(groupWidth, HintSize(cbCardDavEnabled).height()));
  inner.SetRowHeight(std::max(HintSize(lblCardDavPort).height(), HintSize(edtCardDavPort).height()));
  ApplyRect(lblCardDavPort, inner.Place(labels));
  ApplyRect(edtCardDavPort, inner.Place(kPortFieldWidth));
  inner.NewRow();
  int button = HintSize(btnCopyCardDavUrl).width();
  // The address field takes what remains after the margins, labels, button and two gaps, and never
  // less than 120.
  int field = std::max(120, groupWidth - 2 * inner.Left() - labels - button - 2 * inner.HorizontalGap());
  inner.SetRowHeight(std::max({HintSize(lblCardDavUrl).height(), HintSize(edtCardDavUrl).height(),
                               HintSize(btnCopyCardDavUrl).height()}));
  ApplyRect(lblCardDavUrl, inner.Place(labels));
  ApplyRect(edtCardDavUrl, inner.Place(field));
  ApplyRect(btnCopyCardDavUrl, inner.Place(button));
  inner.NewRow();
  int noteWidth = groupWidth - 2 * inner.Left();
  // The note wraps, so its height is asked for at the width it will get and grows as the page
  // narrows.
  ApplyRect(lblCardDavNote, inner.PlaceStretched(groupWidth, lblCardDavNote->heightForWidth(noteWidth)));
  int groupHeight = inner.Y() - inner.VerticalGap() + 8;
  ApplyRect(grpCardDav, layout.PlaceStretched(width, groupHeight));
  return layout.Y() + layout.Top() - layout.VerticalGap();
}
