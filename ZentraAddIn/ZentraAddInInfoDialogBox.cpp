#include "ZentraAddInInfoDialogBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>

#include "AddInLogFile.h"
#include "AddInText.h"
#include "ApplicationInfo.h"
#include "MailItemUtils.h"
#include "OutlookAddinPipeClient.h"

namespace {

#define LOG_FAILED(hr) AddInLogFailure(__FILE__, __LINE__, static_cast<int>(hr))

constexpr int32_t kSpamReportType = 5;
// Enough characters to fill any line of a screen; the rest of a huge
// subject is never measured.
constexpr qsizetype kMaxShownChars = 4096;
// How often a box checks that its owner window still exists.
constexpr int kOwnerCheckMs = 200;

void EnsureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "ZentraAddIn";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

QString AddInText(int id) { return QString::fromStdString(GetAddInText(id)); }

QRect ScreenArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The text as the box shows it: line ends of any kind become lines, each line
// is cut with "…" at `maxWidth` pixels, and at most kMaxTextLines are kept,
// so no text can make the box larger than the screen.
QString ShownText(const QString& text, const QFont& font, int maxWidth) {
  const qsizetype maxChars = kMaxShownChars * (kMaxTextLines + 1);
  QString limited = text.left(maxChars);
  if (!limited.isEmpty() && limited.back().isHighSurrogate()) limited.chop(1);
  limited.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  limited.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = limited.split(QLatin1Char('\n'));
  bool cut = lines.size() > kMaxTextLines || text.size() > maxChars;
  if (lines.size() > kMaxTextLines) lines = lines.mid(0, kMaxTextLines);
  QFontMetrics metrics(font);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i].left(kMaxShownChars);
    if (!line.isEmpty() && line.back().isHighSurrogate()) line.chop(1);
    if (cut && i == lines.size() - 1) line += QChar(0x2026);
    lines[i] = metrics.elidedText(line, Qt::ElideRight, maxWidth);
  }
  return lines.join(QLatin1Char('\n'));
}

QLabel* NewStaticText(QWidget* box, const char* objectName, const QString& text) {
  auto* label = new QLabel(box);
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);  // a subject is never markup
  label->setText(ShownText(text, label->font(), ScreenArea().width() - 2 * kInfoBoxMargin));
  label->setGeometry(QRect(QPoint(kInfoBoxMargin, kInfoBoxMargin), label->sizeHint()));
  return label;
}

QPushButton* NewButton(QWidget* box, const char* objectName, int textId) {
  auto* button = new QPushButton(AddInText(textId), box);
  button->setObjectName(objectName);
  button->setAutoDefault(false);
  button->resize(button->sizeHint());
  return button;
}

void CentreOnScreen(QWidget* box) {
  QRect area = ScreenArea();
  box->move(area.x() + (area.width() - box->width()) / 2, area.y() + (area.height() - box->height()) / 2);
}

int RightOf(const QWidget* w) { return w->x() + w->width(); }
int BottomOf(const QWidget* w) { return w->y() + w->height(); }

// A modeless box without a Qt parent that deletes itself when closed.
QDialog* NewBox(TWindowHandle owner, const char* objectName, int titleId) {
  auto* box = new QDialog(nullptr);
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->setWindowTitle(AddInText(titleId));
  box->setProperty("ownerWindow", QVariant::fromValue<qulonglong>(owner));
  // An owned window goes with its owner. The owner's procedure is not ours
  // to replace, so the box looks for it now and then instead.
  if (owner != 0) {
    auto* watch = new QTimer(box);
    watch->setInterval(kOwnerCheckMs);
    QObject::connect(watch, &QTimer::timeout, box, [box, owner] {
      if (!IsSimWindow(owner)) box->close();
    });
    watch->start();
  }
  return box;
}

void ShowBox(QDialog* box) {
  CentreOnScreen(box);
  box->show();
  box->raise();
  box->activateWindow();
}

// The open report confirmations by item key; entries go with their boxes.
std::map<std::string, QDialog*>& ReportBoxes() {
  static std::map<std::string, QDialog*> boxes;
  return boxes;
}

// Builds a confirmation. `onYes` runs when OK is pressed, before the box
// goes; the lambda holds the counted references the box keeps.
QDialog* NewConfirmation(TWindowHandle owner, const char* objectName, int questionId, const std::string& subject,
                         std::function<void()> onYes, const char* promptKey) {
  QDialog* box = NewBox(owner, objectName, atConfirmTitle);
  auto* check = new QCheckBox(AddInText(atConfirmCheckBox), box);
  check->setObjectName("NoPromptCheckBox");
  check->resize(check->sizeHint().width() + 20, check->sizeHint().height());
  QPushButton* ok = NewButton(box, "OkButton", atConfirmYes);
  QPushButton* cancel = NewButton(box, "CancelButton", atConfirmNo);
  int minWidth = cancel->width() + ok->width() + check->width() + 25;
  QLabel* text = NewStaticText(box, "QuestionText", AddInText(questionId) + QString::fromStdString(subject));
  if (text->width() < minWidth) text->resize(minWidth, text->height());
  check->move(text->x(), BottomOf(text) + 20);
  cancel->move(RightOf(text) - cancel->width(), check->y());
  ok->move(cancel->x() - 5 - ok->width(), cancel->y());
  box->setFixedSize(RightOf(cancel) + text->x(), BottomOf(cancel) + text->y());

  std::string key = promptKey;
  QObject::connect(ok, &QPushButton::clicked, box, [box, check, ok, cancel, onYes = std::move(onYes), key] {
    ok->setEnabled(false);
    cancel->setEnabled(false);
    onYes();
    if (!CApplicationInfo().WritePrompt(key, !check->isChecked()))
      AddInLog(alError, "cannot store the prompt setting \"" + key + "\"");
    box->close();
  });
  QObject::connect(cancel, &QPushButton::clicked, box, &QDialog::close);
  return box;
}

}  // namespace

void ShowInfoBox(TWindowHandle owner, const std::string& text) {
  try {
    EnsureApplication();
    QDialog* box = NewBox(owner, "ZentraAddInInfoBox", atInfoTitle);
    QLabel* label = NewStaticText(box, "InfoText", QString::fromStdString(text));
    QPushButton* ok = NewButton(box, "OkButton", atInfoButton);
    ok->move(RightOf(label) - ok->width(), BottomOf(label) + 20);
    box->setFixedSize(RightOf(ok) + label->x(), BottomOf(ok) + label->y());
    QObject::connect(ok, &QPushButton::clicked, box, &QDialog::close);
    ShowBox(box);
  } catch (...) {
    AddInLog(alError, "ShowInfoBox: the box could not be shown");
  }
}

void ShowRecallConfirmation(TWindowHandle owner, olk::IMailItem* item) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return;
  }
  try {
    EnsureApplication();
    std::string subject;
    GetMailSubject(item, subject);
    TRefPtr<olk::IMailItem> held(item);
    QDialog* box = NewConfirmation(owner, "RecallConfirmation", atRecallQuestion, subject,
                                   [held] { SendRecall(held.get()); }, "recall");
    ShowBox(box);
  } catch (...) {
    AddInLog(alError, "ShowRecallConfirmation: the box could not be shown");
  }
}

void ShowReportConfirmation(TWindowHandle owner, olk::IMailItem* item, olk::IMAPIFolder* junkFolder) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return;
  }
  try {
    EnsureApplication();
    std::string key;
    bool keyed = GetMailKey(item, key);
    auto& open = ReportBoxes();
    if (keyed) {
      auto found = open.find(key);
      if (found != open.end()) {
        ShowBox(found->second);
        return;
      }
    }
    std::string subject;
    GetMailSubject(item, subject);
    TRefPtr<olk::IMailItem> heldItem(item);
    TRefPtr<olk::IMAPIFolder> heldFolder(junkFolder);
    QDialog* box =
        NewConfirmation(owner, "ReportConfirmation", atReportQuestion, subject,
                        [heldItem, heldFolder] { SendReport(heldItem.get(), heldFolder.get()); }, "report");
    if (keyed) {
      box->setProperty("itemKey", QString::fromStdString(key));
      open[key] = box;
      // Out of the map as soon as it is answered: its deletion comes later.
      auto forget = [key, box] {
        auto& boxes = ReportBoxes();
        auto entry = boxes.find(key);
        if (entry != boxes.end() && entry->second == box) boxes.erase(entry);
      };
      QObject::connect(box, &QDialog::finished, forget);
      QObject::connect(box, &QObject::destroyed, forget);
    }
    ShowBox(box);
  } catch (...) {
    AddInLog(alError, "ShowReportConfirmation: the box could not be shown");
  }
}

bool SendRecall(olk::IMailItem* item) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return false;
  }
  std::string subject;
  GetMailSubject(item, subject);  // a subject that cannot be read goes out empty
  int32_t time = 0;
  std::string sender;
  std::vector<std::string> recipients;
  // A time that cannot be read would send a recall the service cannot match.
  if (!GetMailTime(item, time) || !GetSenderAddress(item, sender) || !GetMailRecipients(item, recipients)) {
    AddInLog(alError, "SendRecall: the mail cannot be read, nothing sent");
    return false;
  }
  if (!SendRecallRequest(sender, recipients, subject, time, "")) {
    AddInLog(alError, "SendRecall: " + GetPipeClientLastError());
    return false;
  }
  return true;
}

bool SendReport(olk::IMailItem* item, olk::IMAPIFolder* junkFolder) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return false;
  }
  TRefPtr<olk::IMailItem> mail(item);
  if (junkFolder) {
    TRefPtr<olk::IMailItem> moved;
    HRESULT hr = item->Move(junkFolder, moved);
    if (Failed(hr)) {
      LOG_FAILED(hr);
      return false;
    }
    if (moved) mail = moved;
  }
  int32_t time = 0;
  std::string receiver;
  std::string mailId;
  if (!GetMailTime(mail.get(), time) || !GetReceiverAddress(mail.get(), receiver) || !GetMailId(mail.get(), mailId)) {
    AddInLog(alError, "SendReport: the mail cannot be read, nothing sent");
    return false;
  }
  if (mailId.empty()) {
    AddInLog(alInfo, "SendReport: the mail has no service id, nothing sent");
    return false;
  }
  if (!SendReportRequest(receiver, kSpamReportType, time, mailId)) {
    AddInLog(alError, "SendReport: " + GetPipeClientLastError());
    return false;
  }
  return true;
}
