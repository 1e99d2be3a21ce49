/*
 * Gives tests of the built plug-in a private machine registry with the library registered in it,
 * plus helpers that create and connect add-in objects, read the simulated mail program and find Qt
 * boxes. TPlugInEnvironment's constructor points TAVRIN_MACHINE_REGISTRY into its TTestDir,
 * recomputes paths and only then registers the library. Its destructor closes leftover boxes
 * before restoring the variable. Create and Connect look the class up by ProgID, so they rely on
 * that registration. The log helpers reread the whole log file on every call, so a mark is simply
 * a byte offset taken earlier.
 */
#include "PlugInTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>

#include <gtest/gtest.h>

#include "AddInLogFile.h"
#include "ApplicationInfo.h"
#include "ComActivation.h"
#include "TavrinPath.h"

// The path is fixed when the tests are built, through the TAVRIN_ADDIN_LIBRARY definition.
std::string PlugInPath() { return TAVRIN_ADDIN_LIBRARY; }

TPlugInEnvironment::TPlugInEnvironment() {
  // The previous value is kept, and whether it existed at all, so the destructor can put back
  // exactly what was there, including its absence.
  const char* old = std::getenv("TAVRIN_MACHINE_REGISTRY");
  hadMachineHive_ = old != nullptr;
  if (old) savedMachineHive_ = old;
  ::setenv("TAVRIN_MACHINE_REGISTRY", (dir_.Path() + "machine/HKLM.ini").c_str(), 1);
  // Runs after the variable changes and before Register, so registration writes to the hive inside
  // the private folder.
  RecomputePaths();
  // EXPECT rather than ASSERT: a failed registration is recorded, but the environment is still
  // built and later Create calls return null.
  EXPECT_TRUE(Register(PlugInPath()));
}

TPlugInEnvironment::~TPlugInEnvironment() {
  // Boxes are closed while the environment is still in place, before the registry variable changes
  // back.
  CloseBoxes();
  if (hadMachineHive_)
    ::setenv("TAVRIN_MACHINE_REGISTRY", savedMachineHive_.c_str(), 1);
  else
    ::unsetenv("TAVRIN_MACHINE_REGISTRY");
}

bool TPlugInEnvironment::Register(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here with
  // dlerror's text. The handle is never closed, so the library stays loaded for the rest of the
  // process.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    ADD_FAILURE() << "cannot load " << path << ": " << ::dlerror();
    return false;
  }
  auto registerServer = reinterpret_cast<TDllRegisterServer>(::dlsym(handle, "DllRegisterServer"));
  // False both when the library exports no DllRegisterServer and when it returns anything other
  // than S_OK; only a load failure adds a test failure.
  return registerServer && registerServer() == S_OK;
}

TRefPtr<olk::IDTExtensibility2> TPlugInEnvironment::Create() {
  TGuid clsid;
  // Either failing step, the ProgID lookup or the creation, yields null rather than a failure,
  // which leaves the reporting to the caller.
  if (Failed(CLSIDFromProgID("ZentraAddIn.AddIn", &clsid))) return nullptr;
  TRefPtr<olk::IDTExtensibility2> addIn;
  if (Failed(CoCreate(clsid, addIn))) return nullptr;
  return addIn;
}

std::string TPlugInEnvironment::Log() const { return ReadFileText(GetAddInLogFileName()); }

std::string TPlugInEnvironment::LogSince(size_t mark) const {
  std::string text = Log();
  // A mark at or past the end gives an empty string. For example, mark 10 on a 25-byte log returns
  // the last 15 bytes.
  return mark < text.size() ? text.substr(mark) : std::string();
}

std::string TPlugInEnvironment::SettingsFile() const { return CApplicationInfo().FileName(); }

HRESULT Connect(olk::TSimOutlook& outlook, TRefPtr<olk::IDTExtensibility2>& addIn) {
  // The created object goes back to the caller through addIn even when OnConnection fails, so the
  // caller can still release or inspect it.
  addIn = TPlugInEnvironment::Create();
  if (!addIn) {
    ADD_FAILURE() << "the add-in cannot be created by its ProgID";
    return E_FAIL;
  }
  // The application object, connect mode 0 and a null add-in instance are passed straight through;
  // the result is OnConnection's own HRESULT.
  return addIn->OnConnection(outlook.ApplicationRef().get(), 0, nullptr);
}

TRefPtr<olk::TSimCommandBar> FindBar(olk::TSimExplorer& explorer, const std::string& name) {
  return explorer.Bars().Find(name);
}

std::vector<std::string> Captions(olk::TSimCommandBar& bar) {
  std::vector<std::string> captions;
  // The order follows the bar's control list as stored.
  for (const auto& control : bar.Controls().List) captions.push_back(control->Caption);
  return captions;
}

int CountJournal(const olk::TSimOutlook& outlook, const std::string& text) {
  int count = 0;
  // Counts lines that contain the text anywhere, not occurrences: a line holding it twice counts
  // once.
  for (const auto& line : outlook.Journal())
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

namespace {

// Both variants are marked sent with the same SentOn and subject. A user-sent mail goes to Sent
// Items with sender SMTP fields and one To recipient; a received mail goes to the Inbox with
// receiver fields instead. The item is then made the active explorer's only selection.
TRefPtr<olk::TSimMailItem> SelectMail(olk::TSimOutlook& outlook, bool sentByUser) {
  auto item = outlook.AddMail(sentByUser ? "\\\\Mailbox\\Sent Items" : "\\\\Mailbox\\Inbox", "");
  item->SetSent(true);
  item->SetSentOn(46000.5);
  item->SetProp(olk::PR_SUBJECT_W, u"Quarterly figures");
  if (sentByUser) {
    item->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
    item->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"alice@zentra.example");
    item->Recipients().AddQuietly("bob@zentra.example", olk::olTo);
  } else {
    item->SetReceivedByName("Alice");
    item->SetProp(olk::PR_RECEIVED_BY_ADDRTYPE_W, u"SMTP");
    item->SetProp(olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, u"alice@zentra.example");
  }
  outlook.Select(*outlook.ActiveExplorer(), {item});
  return item;
}

}  // namespace

TRefPtr<olk::TSimMailItem> SelectSentSmtpMail(olk::TSimOutlook& outlook) { return SelectMail(outlook, true); }
TRefPtr<olk::TSimMailItem> SelectReceivedSmtpMail(olk::TSimOutlook& outlook) { return SelectMail(outlook, false); }

QWidget* FindBox(const char* objectName, std::string* text) {
  // Pending events are processed first so boxes shown by a command just issued are actually
  // visible.
  QApplication::processEvents();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() != objectName || !widget->isVisible()) continue;
    if (text) {
      text->clear();
      // Both label names are tried, and a later match overwrites an earlier one. If neither label
      // exists, text stays cleared but the widget is still returned.
      for (const char* name : {"InfoText", "QuestionText"})
        if (auto* label = widget->findChild<QLabel*>(name)) *text = label->text().toStdString();
    }
    return widget;
  }
  return nullptr;
}

void CloseBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const QString name = widget->objectName();
    if (name == "ZentraAddInInfoBox" || name == "RecallConfirmation" || name == "ReportConfirmation") {
      widget->close();
      // deleteLater alone would only delete on a later event loop pass.
      widget->deleteLater();
    }
  }
  // Forces the deferred deletions now, so a test that counts boxes right after this sees them
  // gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}
