// The built plug-in as the mail program meets it: registered in a private
// registry store, created by its ProgID through the COM-style layer (a real
// dlopen of libZentraAddIn.so), connected to a simulated mail program.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "ComTypes.h"
#include "OutlookModel.h"
#include "SimOutlook.h"
#include "support/TestSupport.h"

// The plug-in library of the build.
std::string PlugInPath();

// What a test program needs around the plug-in: a private folder (APPDATA,
// TEMP, registry hives), the machine hive inside it, and the plug-in
// registered there. Restores the environment afterwards.
class TPlugInEnvironment {
 public:
  TPlugInEnvironment();
  ~TPlugInEnvironment();
  TPlugInEnvironment(const TPlugInEnvironment&) = delete;
  TPlugInEnvironment& operator=(const TPlugInEnvironment&) = delete;

  const std::string& Path() const { return dir_.Path(); }
  // Registers the library at `path` through its own DllRegisterServer
  // (it stays loaded); false when that fails.
  static bool Register(const std::string& path);
  // A new add-in object of the registered class, created by ProgID.
  static TRefPtr<olk::IDTExtensibility2> Create();

  // The add-in's log so far, and what was written after a mark.
  std::string Log() const;
  size_t LogMark() const { return Log().size(); }
  std::string LogSince(size_t mark) const;
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  // The add-in's settings file.
  std::string SettingsFile() const;

 private:
  TTestDir dir_;
  std::string savedMachineHive_;
  bool hadMachineHive_ = false;
};

// A connection of a new add-in object to `outlook`; the HRESULT of OnConnection.
HRESULT Connect(olk::TSimOutlook& outlook, TRefPtr<olk::IDTExtensibility2>& addIn);

// The bar of `explorer` named `name`; null when it has none.
TRefPtr<olk::TSimCommandBar> FindBar(olk::TSimExplorer& explorer, const std::string& name);
// The captions of a bar's controls, in order.
std::vector<std::string> Captions(olk::TSimCommandBar& bar);
// How many journal lines contain `text`.
int CountJournal(const olk::TSimOutlook& outlook, const std::string& text);

// A mail the user sent over an SMTP account, selected in the active explorer.
TRefPtr<olk::TSimMailItem> SelectSentSmtpMail(olk::TSimOutlook& outlook);
// A mail the user received over an SMTP account, selected in the active explorer.
TRefPtr<olk::TSimMailItem> SelectReceivedSmtpMail(olk::TSimOutlook& outlook);

// The visible top-level Qt box of that object name; its text label's text
// ("InfoText" / "QuestionText") in `text`. Null when none is showing.
class QWidget;
QWidget* FindBox(const char* objectName, std::string* text = nullptr);
// Closes and deletes every box the commands showed.
void CloseBoxes();
