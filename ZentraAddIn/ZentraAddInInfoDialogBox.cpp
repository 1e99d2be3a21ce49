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
#include "StringUtils.h"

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

// The open confirmations by command and item key ("recall:EID", "report:EID");
// entries go with their boxes, so one mail never has two boxes of a command.
std::map<std::string, QDialog*>& ConfirmationBoxes() {
  static std::map<std::string, QDialog*> boxes;
  return boxes;
}

// What a recall sends, read from the mail.
struct TRecallFields {
  std::string sender;
  std::string subject;
  int32_t time = 0;
  std::vector<std::string> recipients;
};

// Reads a recall; 0, or the text telling why the mail cannot be recalled.
int ReadRecall(olk::IMailItem* item, TRecallFields& fields) {
  GetMailSubject(item, fields.subject);  // a subject that cannot be read goes out empty
  // A time that cannot be read would send a recall the service cannot
  // match; a recipient that cannot be read would be left with the mail.
  if (!GetMailTime(item, fields.time) || !GetSenderAddress(item, fields.sender) ||
      !GetMailRecipients(item, fields.recipients)) {
    AddInLog(alError, "recall: the mail cannot be read, nothing sent");
    return atRecallUnreadable;
  }
  std::vector<std::vector<std::string>> groups;
  std::string error;
  if (!SplitRecallRecipients(fields.sender, fields.recipients, fields.subject, "", groups, error)) {
    AddInLog(alError, "recall: " + error + ", nothing sent");
    return atRecallTooLarge;
  }
  return 0;
}

// What a report sends, read from the mail.
struct TReportFields {
  std::string receiver;
  std::string mailId;
  int32_t time = 0;
};

// Reads a report; 0, or the text telling why the mail cannot be reported.
int ReadReport(olk::IMailItem* item, TReportFields& fields) {
  if (!GetMailTime(item, fields.time) || !GetReceiverAddress(item, fields.receiver) ||
      !GetMailId(item, fields.mailId)) {
    AddInLog(alError, "report: the mail cannot be read, nothing sent");
    return atReportUnreadable;
  }
  if (fields.mailId.empty()) {
    AddInLog(alWarn, std::string("report: the mail has no ") + kMailIdHeader + " header, nothing sent");
    return atReportNoMailId;
  }
  return 0;
}

// Shows `textId` and answers false: a failure the user must learn of.
bool Refuse(TWindowHandle owner, int textId) {
  ShowInfoBox(owner, GetAddInText(textId));
  return false;
}

// Builds a confirmation. `onYes` runs when OK is pressed, before the box
// goes; the lambda holds the counted references the box keeps.
QDialog* NewConfirmation(TWindowHandle owner, const char* objectName, int questionId, const std::string& subject,
                         std::function<void(TWindowHandle)> onYes, const char* promptKey) {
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
  QObject::connect(ok, &QPushButton::clicked, box, [box, check, ok, cancel, onYes = std::move(onYes), key, owner] {
    ok->setEnabled(false);
    cancel->setEnabled(false);
    onYes(owner);
    if (!CApplicationInfo().WritePrompt(key, !check->isChecked()))
      AddInLog(alError, "cannot store the prompt setting \"" + key + "\"");
    box->close();
  });
  QObject::connect(cancel, &QPushButton::clicked, box, &QDialog::close);
  return box;
}

// Shows a confirmation, or brings forward the one already open for the same
// command and mail. A mail whose key cannot be read is not remembered.
void ShowConfirmation(TWindowHandle owner, olk::IMailItem* item, const char* command, const char* objectName,
                      int questionId, std::function<void(TWindowHandle)> onYes) {
  std::string entryId;
  bool keyed = GetMailKey(item, entryId);
  const std::string key = std::string(command) + ":" + entryId;
  auto& open = ConfirmationBoxes();
  if (keyed) {
    auto found = open.find(key);
    if (found != open.end()) {
      ShowBox(found->second);
      return;
    }
  }
  std::string subject;
  GetMailSubject(item, subject);
  QDialog* box = NewConfirmation(owner, objectName, questionId, subject, std::move(onYes), command);
  if (keyed) {
    box->setProperty("itemKey", QString::fromStdString(entryId));
    open[key] = box;
    // Out of the map as soon as it is answered: its deletion comes later.
    auto forget = [key, box] {
      auto& boxes = ConfirmationBoxes();
      auto entry = boxes.find(key);
      if (entry != boxes.end() && entry->second == box) boxes.erase(entry);
    };
    QObject::connect(box, &QDialog::finished, forget);
    QObject::connect(box, &QObject::destroyed, forget);
  }
  ShowBox(box);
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
    TRefPtr<olk::IMailItem> held(item);
    ShowConfirmation(owner, item, "recall", "RecallConfirmation", atRecallQuestion,
                     [held](TWindowHandle boxOwner) { SendRecall(boxOwner, held.get()); });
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
    TRefPtr<olk::IMailItem> heldItem(item);
    TRefPtr<olk::IMAPIFolder> heldFolder(junkFolder);
    ShowConfirmation(owner, item, "report", "ReportConfirmation", atReportQuestion,
                     [heldItem, heldFolder](TWindowHandle boxOwner) {
                       SendReport(boxOwner, heldItem.get(), heldFolder.get());
                     });
  } catch (...) {
    AddInLog(alError, "ShowReportConfirmation: the box could not be shown");
  }
}

bool CheckRecall(TWindowHandle owner, olk::IMailItem* item) {
  TRecallFields fields;
  int refusal = item ? ReadRecall(item, fields) : atRecallUnreadable;
  return refusal == 0 || Refuse(owner, refusal);
}

bool CheckReport(TWindowHandle owner, olk::IMailItem* item) {
  TReportFields fields;
  int refusal = item ? ReadReport(item, fields) : atReportUnreadable;
  return refusal == 0 || Refuse(owner, refusal);
}

bool SendRecall(TWindowHandle owner, olk::IMailItem* item) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return Refuse(owner, atRecallUnreadable);
  }
  TRecallFields fields;
  if (int refusal = ReadRecall(item, fields)) return Refuse(owner, refusal);
  // The tray program may have stopped since the command was chosen.
  if (!IsPipeServerReady()) {
    AddInLog(alError, "SendRecall: " + GetPipeClientLastError());
    return Refuse(owner, atNoTavrinRecall);
  }
  TRecallDelivery delivery = SendRecallRequests(fields.sender, fields.recipients, fields.subject, fields.time, "");
  if (delivery.Outcome == TRecallDelivery::rdSent) return true;
  AddInLog(alError, Format("SendRecall: %zu of %zu requests taken: ", delivery.RequestsTaken, delivery.Requests) +
                        delivery.Error);
  if (delivery.Outcome == TRecallDelivery::rdTooLarge) return Refuse(owner, atRecallTooLarge);
  if (delivery.RequestsTaken == 0) return Refuse(owner, IsPipeServerReady() ? atRecallNotTaken : atNoTavrinRecall);
  ShowInfoBox(owner, FillAddInText(GetAddInText(atRecallPartly), static_cast<long long>(delivery.RecipientsTaken),
                                   static_cast<long long>(delivery.Recipients)));
  return false;
}

bool SendReport(TWindowHandle owner, olk::IMailItem* item, olk::IMAPIFolder* junkFolder) {
  if (!item) {
    LOG_FAILED(E_POINTER);
    return Refuse(owner, atReportUnreadable);
  }
  // Everything the report needs is read before the mail moves: a mail that
  // cannot be reported stays where it is.
  TReportFields fields;
  if (int refusal = ReadReport(item, fields)) return Refuse(owner, refusal);
  if (!IsPipeServerReady()) {
    AddInLog(alError, "SendReport: " + GetPipeClientLastError());
    return Refuse(owner, atNoTavrinReport);
  }
  if (junkFolder) {
    TRefPtr<olk::IMailItem> moved;
    HRESULT hr = item->Move(junkFolder, moved);
    if (Failed(hr)) {
      LOG_FAILED(hr);
      return Refuse(owner, atReportNotMoved);
    }
  }
  if (!SendReportRequest(fields.receiver, kSpamReportType, fields.time, fields.mailId)) {
    AddInLog(alError, "SendReport: " + GetPipeClientLastError());
    return Refuse(owner, atReportNotTaken);
  }
  return true;
}
