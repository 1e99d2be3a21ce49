/*
 * Builds the Proxy settings page. Three radio buttons choose no proxy, the system proxy or a
 * custom one, and a group holds the custom proxy's type, server, port, user and password.
 * TPortEdit is the port field: it refuses keystrokes that would leave a number outside 1..65535
 * and reports them through an info-box handler that SetInfoBox can replace. LoadProxyPage and
 * ReadProxyPage map a TNetProxySetting onto the controls and back. EnableCustomProxy, run on each
 * radio click and type choice, greys out the fields that do not apply, and LayOut, LayOutGroup and
 * MinimumWidth place everything by hand.
 */
#include "ProxyConfigPageFrame.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "Language.h"

namespace {

const char* const kSection = "TProxyConfigPageFrame";
constexpr int kDefaultPort = 1080;
constexpr int kMaxPort = 65535;
// The narrowest the server and user fields may get.
constexpr int kMinLeftFieldWidth = 110;

}  // namespace

// The range message goes to ShowInfoBox until SetInfoBox installs another handler.
TPortEdit::TPortEdit(QWidget* parent) : QLineEdit(parent), infoBox_(ShowInfoBox) {
  // Pasted text is held to digits too; typed digits are checked below.
  setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), this));
}

// The text the field would hold once the digit is typed: a selection is replaced, otherwise the
// digit is inserted at the cursor. Example: "1080" with "08" selected and "9" typed gives "1" +
// "9" + "0" = "190".
QString TPortEdit::TextWithTyped(QChar digit) const {
  QString current = text();
  if (hasSelectedText()) {
    int start = selectionStart();
    return current.left(start) + digit + current.mid(start + selectedText().size());
  }
  int at = cursorPosition();
  return current.left(at) + digit + current.mid(at);
}

void TPortEdit::keyPressEvent(QKeyEvent* event) {
  QString typed = event->text();
  // Only single printable characters are checked; editing keys, shortcuts and events without text
  // go straight to QLineEdit.
  if (typed.size() == 1 && typed[0].isPrint()) {
    QChar ch = typed[0];
    // Non-digits are swallowed without a message. isDigit also accepts digits of other scripts,
    // whose code points lie above '9', so the second test drops those too.
    if (!ch.isDigit() || ch.unicode() > '9') {
      event->accept();
      return;
    }
    bool ok = false;
    qlonglong value = TextWithTyped(ch).toLongLong(&ok);
    // Typing "6" after "6553" gives 65536 and is refused with the message, and a first "0" in an
    // empty field gives 0 and is refused as well.
    if (!ok || value <= 0 || value > kMaxPort) {
      event->accept();
      infoBox_(this, GetLangText(kSection, "InfoPortRange"), GetLangText(kSection, "InfoProtRangeTitle"));
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

TProxyConfigPageFrame::TProxyConfigPageFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("ProxyFrame");
  tntRBNoProxy = new QRadioButton(LangText(kSection, "ProxyConfigNoProxy"), this);
  tntRBIEProxy = new QRadioButton(LangText(kSection, "ProxyConfigIE"), this);
  tntRBCustom = new QRadioButton(LangText(kSection, "ProxyConfigCustom"), this);
  tntGrpBoxCustom = new QGroupBox(LangText(kSection, "ProxyConfigServer"), this);
  lblHintProxyType = new QLabel(LangText(kSection, "ProxyConfigType"), tntGrpBoxCustom);
  tntcbProxyType = new QComboBox(tntGrpBoxCustom);
  // The item index is compared with, and stored as, the PROXY_ type values, so these items must
  // stay in the order of those values.
  tntcbProxyType->addItems({"HTTP", "SOCKS4", "SOCKS5"});
  lblHintServer = new QLabel(LangText(kSection, "ProxyConfigHost"), tntGrpBoxCustom);
  tntEdtServer = new QLineEdit(tntGrpBoxCustom);
  lblHintPort = new QLabel(LangText(kSection, "ProxyConfigPort"), tntGrpBoxCustom);
  tntEdtPort = new TPortEdit(tntGrpBoxCustom);
  lblHintUserId = new QLabel(LangText(kSection, "ProxyConfigUser"), tntGrpBoxCustom);
  tntEdtUserId = new QLineEdit(tntGrpBoxCustom);
  lblHintPassword = new QLabel(LangText(kSection, "ProxyConfigPass"), tntGrpBoxCustom);
  tntEdtPassword = new QLineEdit(tntGrpBoxCustom);
  tntEdtPassword->setEchoMode(QLineEdit::Password);
  lblHintSOCKSLimitation = new QLabel(LangText(kSection, "ProxyConfigSOCKSLimit"), tntGrpBoxCustom);
  // The system proxy is the choice shown before any setting is loaded.
  tntRBIEProxy->setChecked(true);

  SetDialogFont({this, tntRBNoProxy, tntRBIEProxy, tntRBCustom, tntGrpBoxCustom, lblHintProxyType, tntcbProxyType,
                 lblHintServer, tntEdtServer, lblHintPort, tntEdtPort, lblHintUserId, tntEdtUserId, lblHintPassword,
                 tntEdtPassword, lblHintSOCKSLimitation});

  connect(tntRBNoProxy, &QRadioButton::clicked, this, [this] { EnableCustomProxy(false); });
  connect(tntRBIEProxy, &QRadioButton::clicked, this, [this] { EnableCustomProxy(false); });
  connect(tntRBCustom, &QRadioButton::clicked, this, [this] { EnableCustomProxy(true); });
  // activated fires only on a user's choice; the rerun lets the user and password fields follow a
  // switch to or from SOCKS4.
  connect(tntcbProxyType, &QComboBox::activated, this, [this] { EnableCustomProxy(true); });
  // The custom fields start disabled, matching the checked system-proxy button.
  EnableCustomProxy(false);
}

void TProxyConfigPageFrame::SetInfoBox(TInfoBoxHandler handler) { tntEdtPort->SetInfoBox(std::move(handler)); }

void TProxyConfigPageFrame::LoadProxyPage(const TNetProxySetting& setting) {
  // Every field is reset first, so a non-custom setting never shows values left from an earlier
  // load, and the port reads kDefaultPort.
  tntEdtServer->clear();
  tntEdtUserId->clear();
  tntEdtPassword->clear();
  tntEdtPort->setText(QString::number(kDefaultPort));
  // Any SettingType other than none or custom shows the system-proxy choice.
  switch (setting.SettingType) {
    case PROXY_SETTING_NONE:
      tntRBNoProxy->setChecked(true);
      break;
    case PROXY_SETTING_CUSTOM:
      tntRBCustom->setChecked(true);
      break;
    default:
      tntRBIEProxy->setChecked(true);
      break;
  }
  bool custom = setting.SettingType == PROXY_SETTING_CUSTOM;
  if (custom) {
    // A ProxyType above PROXY_SOCKS5 is shown as SOCKS4.
    tntcbProxyType->setCurrentIndex(setting.ProxyType <= PROXY_SOCKS5 ? static_cast<int>(setting.ProxyType) : static_cast<int>(PROXY_SOCKS4));
    tntEdtServer->setText(QString::fromStdString(setting.Server));
    tntEdtPort->setText(QString::number(setting.Port));
    tntEdtUserId->setText(QString::fromStdString(setting.UserID));
    tntEdtPassword->setText(QString::fromStdString(setting.Password));
  }
  EnableCustomProxy(custom);
}

TNetProxySetting TProxyConfigPageFrame::ReadProxyPage() const {
  TNetProxySetting setting;
  // For no proxy and the system proxy only the type is set; every other member keeps its
  // TNetProxySetting default.
  if (tntRBNoProxy->isChecked()) {
    setting.SettingType = PROXY_SETTING_NONE;
    return setting;
  }
  if (tntRBIEProxy->isChecked()) {
    setting.SettingType = PROXY_SETTING_SYSTEM;
    return setting;
  }
  setting.SettingType = PROXY_SETTING_CUSTOM;
  int index = tntcbProxyType->currentIndex();
  // Any index other than HTTP or SOCKS5, -1 included, is stored as SOCKS4.
  setting.ProxyType = (index == PROXY_HTTP || index == PROXY_SOCKS5) ? static_cast<uint8_t>(index) : static_cast<uint8_t>(PROXY_SOCKS4);
  setting.Server = tntEdtServer->text().toStdString();
  // An emptied port field (or a pasted number out of range) means the port
  // the page offers by default; such a proxy could never be reached.
  bool ok = false;
  int port = tntEdtPort->text().toInt(&ok);
  // For example, "" and "70000" both become 1080, while "3128" is kept.
  setting.Port = ok && port > 0 && port <= kMaxPort ? port : kDefaultPort;
  setting.UserID = tntEdtUserId->text().toStdString();
  setting.Password = tntEdtPassword->text().toStdString();
  return setting;
}

void TProxyConfigPageFrame::EnableCustomProxy(bool on) {
  // A user and password apply only to a custom HTTP or SOCKS5 proxy; with SOCKS4 selected they are
  // greyed out.
  bool credentials = on && tntcbProxyType->currentIndex() != PROXY_SOCKS4;
  auto enable = [](QWidget* field, bool enabled) {
    field->setEnabled(enabled);
    // Disabled fields in the button-face colour, enabled ones in the window colour.
    QPalette palette = field->palette();
    // A default-constructed QPalette carries the application's standard colours, so re-enabling a
    // field restores its normal base colour.
    QPalette standard;
    palette.setColor(QPalette::Base, standard.color(enabled ? QPalette::Base : QPalette::Button));
    field->setPalette(palette);
  };
  enable(tntcbProxyType, on);
  enable(tntEdtServer, on);
  enable(tntEdtPort, on);
  enable(tntEdtUserId, credentials);
  enable(tntEdtPassword, credentials);
}

int TProxyConfigPageFrame::RightFieldWidth() const {
  // Wide enough for seven zeros in the field's own font plus 16 pixels, and never narrower than
  // 70.
  return std::max(70, tntEdtPort->fontMetrics().horizontalAdvance("0000000") + 16);
}

int TProxyConfigPageFrame::MinimumWidth() {
  int leftLabels = std::max({HintSize(lblHintProxyType).width(), HintSize(lblHintServer).width(),
                             HintSize(lblHintUserId).width()});
  int rightLabels = std::max(HintSize(lblHintPort).width(), HintSize(lblHintPassword).width());
  // Group: margins 8, gaps 5 between the five controls of a row, 5 more pixels before the right label.
  int group = 8 + leftLabels + 5 + kMinLeftFieldWidth + 5 + 5 + rightLabels + 5 + RightFieldWidth() + 8;
  // The group is also at least as wide as the SOCKS note plus its two 8-pixel margins.
  group = std::max(group, 16 + HintSize(lblHintSOCKSLimitation).width());
  int radios = std::max({HintSize(tntRBNoProxy).width(), HintSize(tntRBIEProxy).width(),
                         HintSize(tntRBCustom).width(), HintSize(tntGrpBoxCustom).width()});
  return std::max(group, radios) + 16;
}

int TProxyConfigPageFrame::LayOutGroup(int groupWidth) {
  TLayout layout(1);
  // The first row starts below the group's title: at least the group's hint height plus 4.
  int top = std::max(layout.Top(), HintSize(tntGrpBoxCustom).height() + 4);
  layout = TLayout(layout.Left(), top, layout.HorizontalGap(), layout.VerticalGap());
  int leftLabels = std::max({HintSize(lblHintProxyType).width(), HintSize(lblHintServer).width(),
                             HintSize(lblHintUserId).width()});
  int rightLabels = std::max(HintSize(lblHintPort).width(), HintSize(lblHintPassword).width());
  int rightField = RightFieldWidth();
  // The left fields take the remaining width. Example: a group 400 wide, Left 8, labels 60 and 50,
  // right field 70 and gap 5 give 400 - 16 - 60 - 50 - 70 - 20 - 5 = 179. The final 5 is the
  // Skip(5) in placePair.
  int leftField = groupWidth - 2 * layout.Left() - leftLabels - rightLabels - rightField - 4 * layout.HorizontalGap() - 5;
  // A narrow group cannot squeeze the server and user fields below kMinLeftFieldWidth.
  leftField = std::max(leftField, kMinLeftFieldWidth);
  // Each row is as high as its tallest control, so no field is clipped.
  auto rowHeight = [](std::initializer_list<QWidget*> widgets) {
    int h = 0;
    for (QWidget* w : widgets) h = std::max(h, HintSize(w).height());
    return h;
  };

  // The type row holds just the label and the combo box, which spans the left-field width.
  layout.SetRowHeight(rowHeight({lblHintProxyType, tntcbProxyType}));
  ApplyRect(lblHintProxyType, layout.Place(leftLabels));
  ApplyRect(tntcbProxyType, layout.Place(leftField));
  layout.NewRow();

  // A row of two labelled fields.
  auto placePair = [&](QWidget* leftLabel, QWidget* left, QWidget* rightLabel, QWidget* right) {
    layout.SetRowHeight(rowHeight({leftLabel, left, rightLabel, right}));
    ApplyRect(leftLabel, layout.Place(leftLabels));
    ApplyRect(left, layout.Place(leftField));
    // The same extra 5 pixels that MinimumWidth and the leftField formula count before the right
    // label.
    layout.Skip(5);
    ApplyRect(rightLabel, layout.Place(rightLabels));
    ApplyRect(right, layout.Place(rightField));
    layout.NewRow();
  };
  placePair(lblHintServer, tntEdtServer, lblHintPort, tntEdtPort);
  placePair(lblHintUserId, tntEdtUserId, lblHintPassword, tntEdtPassword);

  QSize note = HintSize(lblHintSOCKSLimitation);
  // The note keeps its hint width, capped at the group's inner width.
  ApplyRect(lblHintSOCKSLimitation, layout.PlaceAlone(std::min(note.width(), groupWidth - 2 * layout.Left()),
                                                      note.height()));
  // The group ends 10 pixels below the note, with the trailing vertical gap taken back.
  return layout.Y() - layout.VerticalGap() + 10;
}

int TProxyConfigPageFrame::LayOut(int width) {
  TLayout layout(0);
  for (QRadioButton* radio : {tntRBNoProxy, tntRBIEProxy, tntRBCustom})
    ApplyRect(radio, layout.PlaceStretched(width, HintSize(radio).height()));
  int groupWidth = width - 2 * layout.Left();
  // The group's contents are laid out first, because its height is needed to place the group box
  // itself.
  int groupHeight = LayOutGroup(groupWidth);
  ApplyRect(tntGrpBoxCustom, layout.PlaceStretched(width, groupHeight));
  return layout.Y() + layout.Top() - layout.VerticalGap();
}
