/*
 * Drives a simulated mail program from a line-based script and prints what happens, so tests can
 * compare text output. Each line is split into words, and Dispatch maps the first word to a
 * command. Commands add mail and folders to sim_, connect the plug-ins registered in the hive
 * files, invoke ribbon callbacks, or send window messages to simulated windows. After every line,
 * Run pumps Qt and calls Flush, which prints new journal entries, notes from the word processor's
 * envelope, and boxes that have newly appeared. Only echo, log, wait-tray and the command that
 * creates the mail program work before the mail program exists, and ribbon commands also need a
 * connected plug-in.
 */
#include "OutlookSimHost.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "ComActivation.h"
#include "OutlookAddinPipeClient.h"
#include "QtDriver.h"
#include "RegistryStore.h"
#include "StringUtils.h"
#include "TavrinPath.h"

using namespace olk;

namespace outlook_sim {

namespace {

// Each plug-in's ProgID is a subkey here, holding a LoadBehavior value. Connect reads the key from
// both hives.
const char* const kAddinsKey = "Software\\Microsoft\\Office\\Outlook\\Addins";
const char* const kWordProgram = "/opt/office/WINWORD.EXE";
// These are the connect and disconnect modes handed to each plug-in: connected at start-up, and
// disconnected because the host shuts down.
constexpr int32_t ext_cm_Startup = 1;
constexpr int32_t ext_dm_HostShutdown = 0;

// Formats an HRESULT as eight uppercase hex digits, so E_FAIL prints as 0x80004005.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// A text on one output line: quoted, with its line breaks and quotes escaped.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// key=value words after the fixed ones.
std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t from) {
  // A word without '=' maps to an empty value, so flags such as "unsent" are found with count. A
  // repeated key keeps its last value.
  std::map<std::string, std::string> out;
  for (size_t i = from; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos)
      out[words[i]] = "";
    else
      out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return out;
}

// Splits on ';' and drops empty parts, so "a;;b;" yields a and b, and an empty text yields
// nothing.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ';'))
    if (!part.empty()) out.push_back(part);
  return out;
}

// The word processor's envelope buttons use their own ids. 0 means the field name is unknown and
// makes Press fail.
int ButtonId(const std::string& name, bool word) {
  if (name == "To") return word ? 4353 : kSimToButton;
  if (name == "Cc") return word ? 4354 : kSimCcButton;
  if (name == "Bcc") return word ? 4355 : kSimBccButton;
  return 0;
}

// Unix seconds as the mail program's local date value.
double LocalDateValue(long long unixSeconds) {
  // Adds the local UTC offset, then counts days with Unix time 0 as 25569.0. For example, 43200
  // seconds with a zero offset gives 25569.5.
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  localtime_r(&t, &local);
  return static_cast<double>(unixSeconds + local.tm_gmtoff) / 86400.0 + 25569.0;
}

// What reaches the word processor's own envelope procedure.
std::vector<std::string> gWordNotes;
// Records button commands (notification code 0) from the three address-book button ids and
// consumes every button command without passing it on. Other messages go to the default procedure,
// and Flush prints and clears the notes.
TWndResult WordEnvelopeProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  if (message == WM_COMMAND && HighWord(wParam) == 0) {
    const char* field = LowWord(wParam) == 4353 ? "To" : LowWord(wParam) == 4354 ? "Cc"
                        : LowWord(wParam) == 4355 ? "Bcc" : nullptr;
    if (field != nullptr) gWordNotes.push_back(std::string("word address book ") + field);
    return 0;
  }
  return SimDefWindowProc(window, message, wParam, lParam);
}

}  // namespace

// Splits on spaces, tabs and line breaks. A quote opens a quoted span inside the current word, so
// a"b c"d is the single word "ab cd". A '#' outside a word ends the line. Inside quotes, \r, \n,
// \t and \" are escapes, and any other backslash is kept together with the next character.
std::vector<std::string> SplitScriptLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        switch (n) {
          case 'r': word += '\r'; break;
          case 'n': word += '\n'; break;
          case 't': word += '\t'; break;
          case '"': word += '"'; break;
          // Other backslashes are text (folder paths; "\uXXXX" for ScriptTextToUtf16).
          default: word += '\\'; word += n;
        }
      } else {
        word += c;
      }
      continue;
    }
    if (c == '#' && !inWord) break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(word), word.clear(), inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"')
      quoted = true;
    else
      word += c;
  }
  if (inWord) words.push_back(word);
  return words;
}

std::u16string ScriptTextToUtf16(const std::string& text) {
  std::u16string out;
  size_t start = 0;
  while (true) {
    size_t at = text.find("\\u", start);
    bool escape = at != std::string::npos && at + 6 <= text.size();
    unsigned value = 0;
    if (escape) {
      char* end = nullptr;
      std::string digits = text.substr(at + 2, 4);
      value = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
      escape = end == digits.c_str() + 4;
    }
    if (!escape) {
      out += Utf8ToUtf16(text.substr(start));
      return out;
    }
    out += Utf8ToUtf16(text.substr(start, at - start));
    out += static_cast<char16_t>(value);
    start = at + 6;
  }
}

// Loads the library and calls its DllRegisterServer export. Returns 0 when the HRESULT succeeds
// and 1 on any failure. The library is not unloaded afterwards.
int RegisterLibrary(const std::string& path, std::ostream& out) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    out << "register " << path << " failed: " << dlerror() << "\n";
    return 1;
  }
  auto reg = reinterpret_cast<TDllRegisterServer>(dlsym(library, "DllRegisterServer"));
  if (reg == nullptr) {
    out << "register " << path << " failed: no DllRegisterServer\n";
    return 1;
  }
  HRESULT hr = reg();
  out << "register hr=" << Hex(hr) << "\n";
  return Succeeded(hr) ? 0 : 1;
}

TOutlookSimHost::TOutlookSimHost(std::ostream& out) : out_(out) {
  // "log" shows this run's entries only.
  logShown_ = 0;
  std::string dir = GetTempDir();
  if (!dir.empty()) {
    std::ifstream in(dir + "Tavrin_OutlookAddin.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++logShown_;
  }
}

// Plug-ins are disconnected while the mail program still exists. The envelope window is destroyed
// next, and only then is the simulated program released.
TOutlookSimHost::~TOutlookSimHost() {
  if (!plugIns_.empty()) Disconnect();
  if (envelope_ != 0 && IsSimWindow(envelope_)) DestroySimWindow(envelope_);
  sim_.reset();
}

// Runs every line, even after a failure, and returns the number of failed lines, which is 0 when
// all succeeded.
int TOutlookSimHost::RunScript(std::istream& in) {
  int failed = 0;
  std::string line;
  while (std::getline(in, line))
    if (!Run(line)) ++failed;
  return failed;
}

// An exception from a command, such as stoi given a non-number, is printed and counts as a
// failure. Qt events are pumped and output is flushed after every line, so effects that arrive
// late appear under the line that caused them.
bool TOutlookSimHost::Run(const std::string& line) {
  auto words = SplitScriptLine(line);
  if (words.empty()) return true;
  bool ok = false;
  try {
    ok = Dispatch(words);
  } catch (const std::exception& e) {
    out_ << "error " << words[0] << ": " << e.what() << "\n";
  }
  if (!ok) out_ << "error " << line << "\n";
  PumpQt();
  Flush();
  out_.flush();
  return ok;
}

bool TOutlookSimHost::NeedOutlook() {
  if (sim_) return true;
  out_ << "error no mail program yet (outlook VERSION LANGID first)\n";
  return false;
}

// Returns a raw pointer taken from the active explorer's reference. Callers check it for null
// before using it.
TSimExplorer* TOutlookSimHost::Explorer() {
  auto active = sim_->ActiveExplorer();
  return active.get();
}

// Prints journal entries added since the last Flush, then the word processor notes, then each open
// box once. The static set remembers, for the whole process, the order numbers of boxes already
// printed.
void TOutlookSimHost::Flush() {
  if (sim_) {
    for (const auto& line : sim_->JournalSince(journalShown_)) out_ << "outlook: " << line << "\n";
    journalShown_ = sim_->Journal().size();
  }
  for (const auto& note : gWordNotes) out_ << "word: " << note << "\n";
  gWordNotes.clear();
  static std::set<int> shown;
  for (const auto& box : OpenBoxes()) {
    if (!shown.insert(box.order).second) continue;
    out_ << "box shown title=" << Quote(box.title);
    for (const auto& t : box.texts) out_ << " text=" << Quote(t);
    for (const auto& c : box.checks) out_ << " check=" << Quote(c);
    for (const auto& b : box.buttons) out_ << " button=" << Quote(b);
    out_ << "\n";
  }
}

// Returns false for a malformed or failing command, and Run then reports it together with the
// line. An unknown command also prints its name.
bool TOutlookSimHost::Dispatch(const std::vector<std::string>& w) {
  const std::string& cmd = w[0];
  if (cmd == "outlook") {
    if (w.size() != 3) return false;
    // Replacing the mail program first disconnects the plug-ins from the old one and starts the
    // journal count again from zero.
    if (!plugIns_.empty()) Disconnect();
    sim_.reset();
    journalShown_ = 0;
    sim_ = std::make_unique<TSimOutlook>(w[1], std::stoi(w[2]));
    out_ << "outlook " << w[1] << " " << w[2] << "\n";
    return true;
  }
  if (cmd == "echo") {
    for (size_t i = 1; i < w.size(); ++i) out_ << (i > 1 ? " " : "") << w[i];
    out_ << "\n";
    return true;
  }
  if (cmd == "log") {
    PrintLog();
    return true;
  }
  if (cmd == "wait-tray") {
    // The tray program's pipe, polled up to the given number of seconds.
    int seconds = w.size() > 1 ? std::stoi(w[1]) : 10;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (IsPipeServerReady(100)) {
        out_ << "tray ready\n";
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    out_ << "tray not ready\n";
    return false;
  }
  if (!NeedOutlook()) return false;
  if (cmd == "connect") return Connect();
  if (cmd == "disconnect") return Disconnect();
  if (cmd == "store" && w.size() == 2) return bool(sim_->Store(w[1]));
  if (cmd == "folder" && w.size() == 2) return bool(sim_->Folder(w[1]));
  if (cmd == "mail") return AddMail(w);
  if (cmd == "sync-group") {
    sim_->AddSyncObject();
    return true;
  }
  if (cmd == "fail" && (w.size() == 2 || w.size() == 3)) {
    // The optional HRESULT is read as hex, such as 80004005. Without it, the member fails with
    // E_FAIL.
    sim_->FailMember(w[1], w.size() == 3 ? static_cast<HRESULT>(std::stoul(w[2], nullptr, 16)) : E_FAIL);
    return true;
  }
  if (cmd == "unfail") {
    if (w.size() == 2)
      sim_->ClearFailure(w[1]);
    else
      sim_->ClearFailures();
    return true;
  }
  if (cmd == "select") {
    std::vector<TRefPtr<TSimMailItem>> items;
    for (size_t i = 1; i < w.size(); ++i) {
      auto item = sim_->FindMail(w[i]);
      if (!item) return false;
      items.push_back(item);
    }
    if (Explorer() == nullptr) return false;
    sim_->Select(*Explorer(), items);
    return true;
  }
  if (cmd == "current" && w.size() == 2) {
    auto folder = sim_->Folder(w[1]);
    if (!folder || Explorer() == nullptr) return false;
    Explorer()->CurrentFolder = folder;
    return true;
  }
  if (cmd == "where" && w.size() == 2) {
    auto item = sim_->FindMail(w[1]);
    if (!item) return false;
    out_ << "where " << w[1] << " " << (item->Folder() ? item->Folder()->Path() : "-") << "\n";
    return true;
  }
  if (cmd == "recipients" && w.size() == 2) {
    TRefPtr<TSimMailItem> item;
    if (w[1] == "compose") {
      auto inspectors = sim_->Inspectors();
      if (inspectors.empty()) return false;
      // "compose" stands for the item of the newest compose window.
      item = TRefPtr<TSimMailItem>(&inspectors.back()->Item());
    } else {
      item = sim_->FindMail(w[1]);
    }
    if (!item) return false;
    PrintRecipients(*item);
    return true;
  }
  if (cmd == "contextmenu") {
    if (Explorer() == nullptr) return false;
    int updates = w.size() > 1 ? std::stoi(w[1]) : 1;
    // From major version 14 on, the command only queries both buttons' state through Ribbon, so it
    // needs a connected plug-in. Earlier versions show the context menu bar, asked for updates
    // times.
    if (sim_->MajorVersion() >= 14) {
      // The ribbon asks the plug-in for both buttons' state before showing them.
      for (const char* id : {"Button_ReportMail", "Button_RecallMail"})
        if (!Ribbon({"ribbon-state", id})) return false;
      return true;
    }
    auto bar = sim_->ShowContextMenu(*Explorer(), updates);
    for (const auto& line : bar->Describe()) out_ << line << "\n";
    return true;
  }
  if (cmd == "click" && w.size() == 2) return ClickControl(w[1]);
  if (cmd == "bars") {
    for (const auto& line : sim_->DescribeBars()) out_ << line << "\n";
    return true;
  }
  // Any command starting with "ribbon" goes to Ribbon, which returns false for names it does not
  // know.
  if (cmd.rfind("ribbon", 0) == 0) return Ribbon(w);
  if (cmd == "boxes") {
    for (const auto& box : OpenBoxes()) {
      out_ << "box title=" << Quote(box.title);
      for (const auto& t : box.texts) out_ << " text=" << Quote(t);
      for (const auto& c : box.checks) out_ << " check=" << Quote(c);
      out_ << "\n";
    }
    out_ << "boxes " << OpenBoxes().size() << "\n";
    return true;
  }
  // box-tick ticks the box unless its argument is "off".
  if (cmd == "box-tick") return TickBox(w.size() < 2 || w[1] != "off");
  if (cmd == "box-press" && w.size() == 2) return PressBoxButton(w[1]);
  if (cmd == "box-shot" && w.size() == 2) return SaveBoxPicture(w[1]);
  if (cmd == "explorer-new") {
    sim_->NewExplorer();
    return true;
  }
  if (cmd == "explorer-activate") {
    if (Explorer() == nullptr) return false;
    Explorer()->RaiseActivate();
    return true;
  }
  if (cmd == "explorer-close") {
    if (Explorer() == nullptr) return false;
    sim_->CloseExplorer(*Explorer());
    return true;
  }
  if (cmd == "compose") {
    sim_->NewInspector();
    return true;
  }
  if (cmd == "compose-activate" || cmd == "compose-close") {
    auto inspectors = sim_->Inspectors();
    if (inspectors.empty()) return false;
    if (cmd == "compose-activate")
      inspectors.back()->RaiseActivate();
    else
      sim_->CloseInspector(*inspectors.back());
    return true;
  }
  if (cmd == "press" && w.size() >= 2) return Press(w, false);
  if (cmd == "word-envelope") return WordEnvelope();
  if (cmd == "word-press" && w.size() >= 2) return Press(w, true);
  if (cmd == "word-fields") {
    if (envelope_ == 0 || !IsSimWindow(envelope_)) return false;
    for (auto [name, id] : {std::pair{"To", 4097}, {"Cc", 4098}, {"Bcc", 4100}})
      out_ << "word field " << name << " " << Quote(GetSimWindowText(GetSimChild(envelope_, id))) << "\n";
    return true;
  }
  out_ << "error unknown command " << Quote(cmd) << "\n";
  return false;
}

// Creates the mail under the given id in FOLDER, then applies the options in key order, because
// they come from a std::map. So with both bigsubject=N and subject=..., subject is applied last
// and wins. A sent mail gets an empty received-by name and an SMTP sender type. A received one
// defaults to "Me". An unknown option fails the command after the earlier options were already
// applied.
bool TOutlookSimHost::AddMail(const std::vector<std::string>& w) {
  // mail ID FOLDER sent|received key=value...
  if (w.size() < 4 || (w[3] != "sent" && w[3] != "received")) return false;
  auto item = sim_->AddMail(w[2], w[1]);
  if (!item) return false;
  const bool sentByUser = w[3] == "sent";
  auto opts = Options(w, 4);
  item->SetReceivedByName(sentByUser ? "" : (opts.count("receivedby") ? opts["receivedby"] : "Me"));
  item->SetSent(!opts.count("unsent"));
  if (sentByUser)
    item->SetProp(PR_SENDER_ADDRTYPE_W, u"SMTP");
  else
    item->SetProp(PR_RECEIVED_BY_ADDRTYPE_W, u"SMTP");
  const std::map<std::string, uint32_t> props{
      {"subject", PR_SUBJECT_W},          {"from", PR_SENDER_EMAIL_ADDRESS_W},
      {"fromtype", PR_SENDER_ADDRTYPE_W}, {"by", PR_RECEIVED_BY_EMAIL_ADDRESS_W},
      {"bytype", PR_RECEIVED_BY_ADDRTYPE_W}, {"headers", PR_TRANSPORT_MESSAGE_HEADERS_W}};
  for (const auto& [key, value] : opts) {
    if (auto p = props.find(key); p != props.end()) {
      if (value == "-")
        item->RemoveProp(p->second);
      else
        item->SetProp(p->second, ScriptTextToUtf16(value));
    } else if (key == "to") {
      for (const auto& address : SplitList(value)) item->Recipients().AddQuietly(address, olTo);
    } else if (key == "time") {
      item->SetSentOn(LocalDateValue(std::stoll(value)));
    } else if (key == "bigsubject") {
      // bigsubject=N sets a subject made of N 'x' characters.
      item->SetProp(PR_SUBJECT_W, std::u16string(static_cast<size_t>(std::stoul(value)), u'x'));
    } else if (key != "receivedby" && key != "unsent") {
      out_ << "error unknown mail option " << Quote(key) << "\n";
      return false;
    }
  }
  return true;
}

void TOutlookSimHost::PrintRecipients(TSimMailItem& item) {
  const auto& all = item.Recipients().All();
  out_ << "recipients " << item.EntryID() << " " << all.size() << "\n";
  for (const auto& r : all)
    out_ << "recipient " << SimRecipientTypeName(r->Type()) << " " << Quote(r->Name())
         << " address=" << Quote(r->Address()) << (r->Resolved() ? " resolved" : " unresolved") << "\n";
}

bool TOutlookSimHost::Connect() {
  // The mail program looks at the user's add-in keys and the machine's; a
  // ProgID in both is taken from the user's.
  std::vector<std::pair<std::string, std::string>> found;  // ProgID, LoadBehavior
  for (TRegistryHive hive : {TRegistryHive::CurrentUser, TRegistryHive::LocalMachine}) {
    TRegistryStore store;
    store.LoadFromFile(GetHivePath(hive), TIniBadFilePolicy::LeaveInPlace);
    for (const auto& progId : store.SubKeys(kAddinsKey)) {
      bool seen = false;
      for (const auto& f : found) seen = seen || f.first == progId;
      if (seen) continue;
      std::string behavior;
      store.ReadString(std::string(kAddinsKey) + "\\" + progId, "LoadBehavior", behavior);
      found.emplace_back(progId, behavior);
    }
  }
  int connected = 0;
  for (const auto& [progId, behavior] : found) {
    // A value stored as "dword:..." is read as hex and anything else as decimal, so
    // "dword:00000003" is 3 and the plug-in loads. Text that does not parse gives 0, and the
    // plug-in is skipped.
    long value = behavior.rfind("dword:", 0) == 0 ? std::strtol(behavior.c_str() + 6, nullptr, 16)
                                                   : std::strtol(behavior.c_str(), nullptr, 10);
    // Bit 1 asks for loading at start-up (2 and 3 load; 0, 1, 8 and 9 do
    // not: bit 0 only tells whether a plug-in is loaded now).
    if ((value & 2) == 0) {
      out_ << "plug-in " << progId << " not loaded at start (LoadBehavior " << Quote(behavior) << ")\n";
      continue;
    }
    // A plug-in that cannot be created, or whose OnConnection fails, is reported and kept out of
    // plugIns_, so it receives no shutdown calls.
    TGuid clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    TRefPtr<IDTExtensibility2> connection;
    if (Succeeded(hr)) hr = CoCreate(clsid, connection);
    if (Failed(hr)) {
      out_ << "plug-in " << progId << " not created hr=" << Hex(hr) << "\n";
      continue;
    }
    // A new object is passed to the plug-in as its add-in instance.
    auto instance = MakeRef<TInterfaced<IInterface>>();
    hr = connection->OnConnection(static_cast<IInterface*>(sim_->ApplicationRef().get()), ext_cm_Startup,
                                  instance.get());
    out_ << "connect " << progId << " hr=" << Hex(hr) << "\n";
    if (Failed(hr)) continue;
    connection->OnStartupComplete();
    plugIns_.push_back({progId, connection});
    ++connected;
  }
  out_ << "connected " << connected << "\n";
  // Returns true even when no plug-in connected. The count is printed instead.
  return true;
}

// Calls OnBeginShutdown and then OnDisconnection on each plug-in in the order they connected.
// Afterwards it pumps Qt, so events the plug-ins left queued while shutting down are processed
// before the next script line.
bool TOutlookSimHost::Disconnect() {
  for (auto& plugIn : plugIns_) {
    plugIn.connection->OnBeginShutdown();
    HRESULT hr = plugIn.connection->OnDisconnection(ext_dm_HostShutdown);
    out_ << "disconnect " << plugIn.progId << " hr=" << Hex(hr) << "\n";
  }
  plugIns_.clear();
  PumpQt();
  return true;
}

// Matches the caption as written or with its '&' markers removed, so "&Report" matches "Report".
// Deleted bars are skipped. A disabled control is reported but still counts as success.
bool TOutlookSimHost::ClickControl(const std::string& caption) {
  if (Explorer() == nullptr) return false;
  auto plain = [](std::string s) {
    std::erase(s, '&');
    return s;
  };
  for (const auto& bar : Explorer()->Bars().List) {
    if (bar->Deleted) continue;
    for (const auto& control : bar->Controls().List)
      if (control->Caption == caption || plain(control->Caption) == caption) {
        if (!control->Enabled) {
          out_ << "click " << Quote(caption) << " disabled\n";
          return true;
        }
        control->Click();
        return true;
      }
  }
  out_ << "error no control " << Quote(caption) << "\n";
  return false;
}

// Every callback goes to the first connected plug-in only.
bool TOutlookSimHost::Ribbon(const std::vector<std::string>& w) {
  if (plugIns_.empty()) {
    out_ << "error no plug-in connected\n";
    return false;
  }
  IInterface* plugIn = plugIns_.front().connection.get();
  const std::string& cmd = w[0];
  if (cmd == "ribbon-xml" && w.size() == 2) {
    auto ribbon = plugIns_.front().connection.As<IRibbonExtensibility>();
    if (!ribbon) return false;
    std::string xml;
    HRESULT hr = ribbon->GetCustomUI(w[1], &xml);
    out_ << "ribbon-xml " << w[1] << " hr=" << Hex(hr) << " bytes=" << xml.size() << "\n";
    // Echoes the markup line by line with "| " in front and trailing carriage returns removed, so
    // each row is one output line.
    std::stringstream lines(xml);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out_ << "| " << line << "\n";
    }
    return true;
  }
  if (cmd == "ribbon-state" && w.size() == 2) {
    TVariant visible, enabled;
    HRESULT hv = TSimOutlook::InvokeRibbonCallback(plugIn, "OnGetMailButtonVisable", w[1], &visible);
    HRESULT he = TSimOutlook::InvokeRibbonCallback(plugIn, "OnGetMailButtonEnabled", w[1], &enabled);
    // Prints 1 or 0 from the variant's integer, or "fail" with the HRESULT when the callback
    // failed.
    auto flag = [](HRESULT hr, const TVariant& v) {
      return Failed(hr) ? "fail " + Hex(hr) : std::string(v.intValue != 0 ? "1" : "0");
    };
    out_ << "ribbon " << w[1] << " visible=" << flag(hv, visible) << " enabled=" << flag(he, enabled) << "\n";
    return true;
  }
  if (cmd == "ribbon-click" && w.size() == 2) {
    // The start button has its own click callback, and every other id goes to the mail button
    // handler.
    const char* callback = w[1] == "Button_StartAssistant" ? "OnClickStartAssistantButton14" : "OnClickMailButton";
    HRESULT hr = TSimOutlook::InvokeRibbonCallback(plugIn, callback, w[1], nullptr);
    out_ << "ribbon-click " << w[1] << " hr=" << Hex(hr) << "\n";
    return true;
  }
  if (cmd == "ribbon-image") {
    TVariant picture;
    HRESULT hr = TSimOutlook::InvokeRibbonCallback(plugIn, "OnGetStartAssistantButtonImage",
                                                   "Button_StartAssistant", &picture);
    auto image = picture.object.As<IPictureDisp>();
    int32_t width = 0, height = 0;
    std::string png;
    if (image) image->get_Width(&width), image->get_Height(&height), image->get_Png(&png);
    // A PNG file has "PNG" in bytes 1 to 3.
    bool isPng = png.size() > 8 && png.compare(1, 3, "PNG") == 0;
    out_ << "ribbon-image hr=" << Hex(hr) << " " << width << "x" << height << (isPng ? " png" : " no-png") << "\n";
    return true;
  }
  return false;
}

// Rebuilds the envelope window with three address-book buttons and three edit fields. The current
// process is set to the word processor's program while they are created, so the windows belong to
// it, and it is cleared afterwards.
bool TOutlookSimHost::WordEnvelope() {
  if (envelope_ != 0 && IsSimWindow(envelope_)) DestroySimWindow(envelope_);
  SetSimCurrentProcess(kWordProgram);
  envelope_ = CreateSimWindow("_WwB", 0, 0, {0, 800, 600, 900}, WordEnvelopeProc, "Word envelope");
  CreateSimWindow("Button", envelope_, 4353, {10, 810, 60, 830});
  CreateSimWindow("Button", envelope_, 4354, {10, 840, 60, 860});
  CreateSimWindow("Button", envelope_, 4355, {10, 870, 60, 890});
  CreateSimWindow("RichEdit20WPT", envelope_, 4097, {70, 810, 590, 830}, SimEditWindowProc);
  CreateSimWindow("RichEdit20WPT", envelope_, 4098, {70, 840, 590, 860}, SimEditWindowProc);
  CreateSimWindow("RichEdit20WPT", envelope_, 4100, {70, 870, 590, 890}, SimEditWindowProc);
  SetSimCurrentProcess("");
  out_ << "word-envelope process " << GetSimWindowProcess(envelope_) << "\n";
  return true;
}

// press To|Cc|Bcc [menu=0|1|2] [to=A;B] [cc=..] [bcc=..] [book=ok|cancel]
bool TOutlookSimHost::Press(const std::vector<std::string>& w, bool word) {
  // Fails when the field name is unknown. The menu entry defaults to 0. The picks describe what
  // the address selector should choose, and the book is confirmed unless book=cancel.
  int id = ButtonId(w[1], word);
  if (id == 0) return false;
  auto opts = Options(w, 2);
  int entry = opts.count("menu") ? std::stoi(opts["menu"]) : 0;
  TSelectorPicks picks;
  picks.to = SplitList(opts["to"]);
  picks.cc = SplitList(opts["cc"]);
  picks.bcc = SplitList(opts["bcc"]);
  picks.ok = opts["book"] != "cancel";
  std::vector<std::string> notes;
  picks.notes = &notes;

  TWindowHandle target = 0, button = 0;
  if (word) {
    if (envelope_ == 0 || !IsSimWindow(envelope_)) return false;
    target = envelope_;
    button = GetSimChild(envelope_, id);
    // The mouse passes over the button first, as a user's would.
    TScreenRect rect;
    GetSimWindowRect(button, rect);
    SimMouseInput(WM_MOUSEMOVE, (rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2);
  } else {
    auto inspectors = sim_->Inspectors();
    if (inspectors.empty()) return false;
    target = inspectors.back()->Container();
    button = GetSimChild(target, id);
  }
  std::vector<std::string> menu;
  // The menu hook is armed before the WM_COMMAND is sent synchronously and disarmed right after
  // it, so it only catches the menu this press opens.
  ArmMenu(entry, &menu, opts["shot"]);
  TWndResult result = SendSimMessage(target, WM_COMMAND, MakeWParam(static_cast<uint32_t>(id), 0),
                                     static_cast<TLParam>(button));
  DisarmAll();
  out_ << (word ? "word-press " : "press ") << w[1] << " result=" << result;
  if (menu.empty()) {
    out_ << " menu none\n";
  } else {
    out_ << " menu";
    for (const auto& text : menu) out_ << " " << Quote(text);
    out_ << " chose " << entry << "\n";
  }
  std::string focus;
  bool opened = false;
  Flush();
  out_.flush();
  // Armed last: showing the output runs Qt's queue, which would fire it early.
  if (!menu.empty() && entry == 2) ArmSelector(picks, &focus, &opened);
  // Posted messages are delivered while the selector hook is armed, and the hooks are disarmed
  // straight after.
  int delivered = DispatchSimMessages();
  DisarmAll();
  if (!menu.empty() && entry == 2)
    out_ << "selector " << (opened ? "opened focus=" + focus : std::string("not opened")) << "\n";
  for (const auto& note : notes) out_ << "selector message " << Quote(note) << "\n";
  (void)delivered;
  return true;
}

// Skips the lines already shown, drops lines without a "> [" marker, and prints from the tag
// onward. For example, "... <12> [ADDIN~]: started" prints "log [ADDIN~]: started". The new line
// count is stored, so the next log command shows only later entries.
void TOutlookSimHost::PrintLog() {
  std::string dir = GetTempDir();
  if (dir.empty()) return;
  std::ifstream in(dir + "Tavrin_OutlookAddin.log", std::ios::binary);
  std::string line;
  size_t index = 0;
  while (std::getline(in, line)) {
    if (index++ < logShown_) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "YYYY-MM-DD hh:mm:ss <tid> [TAG~]: message": keep the tag and the message.
    size_t tag = line.find("> [");
    if (tag == std::string::npos) continue;
    out_ << "log " << line.substr(tag + 2) << "\n";
  }
  logShown_ = index;
}

}  // namespace outlook_sim
