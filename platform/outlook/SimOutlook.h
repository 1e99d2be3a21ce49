// An in-memory mail program behind the object model of OutlookModel.h, for
// hosts and tests that load the add-in: an application of a given version and
// user-interface language, explorers and compose windows on the simulated
// window system, stores with folders and mail items, send/receive groups,
// command bars and the events that drive them.
//
// The host drives it through TSimOutlook (build, select, raise events) and
// sees what the code under test did through its journal: one line per
// observable act, in a stable format (see Journal()). Any member of the
// object model can be made to fail by name ("MailItem.get_Sent") so that the
// callers' error paths can be tested. Single-threaded, like the mail
// program's user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ComTypes.h"
#include "OutlookModel.h"

namespace olk {

// Shared by every object of one simulated mail program.
struct TSimState {
  std::map<std::string, HRESULT> Failures;  // member name -> result
  std::vector<std::string> Journal;
  // Answers the injected failure of `member` or S_OK.
  HRESULT Check(const char* member) const;
  void Note(std::string line) { Journal.push_back(std::move(line)); }
};
using TSimStateRef = std::shared_ptr<TSimState>;

// Keeps the sinks of one event source (a connection point).
template <class TSink>
class TSimSinks {
 public:
  HRESULT Advise(TSink* sink, uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = next_++;
    sinks_[*cookie] = TRefPtr<TSink>(sink);
    return S_OK;
  }
  HRESULT Unadvise(uint32_t cookie) { return sinks_.erase(cookie) ? S_OK : E_INVALIDARG; }
  // A copy, so that a sink may unadvise while the event is raised.
  std::vector<TRefPtr<TSink>> Snapshot() const {
    std::vector<TRefPtr<TSink>> out;
    for (const auto& [cookie, sink] : sinks_) out.push_back(sink);
    return out;
  }
  size_t Count() const { return sinks_.size(); }
  void Clear() { sinks_.clear(); }

 private:
  std::map<uint32_t, TRefPtr<TSink>> sinks_;
  uint32_t next_ = 1;
};

class TSimFolder;

// ---- items -----------------------------------------------------------------

class TSimRecipient : public TInterfaced<IRecipient> {
 public:
  TSimRecipient(TSimStateRef state, std::string owner, std::string address);
  HRESULT get_Address(std::string* address) override;
  HRESULT put_Type(int32_t type) override;
  HRESULT Resolve(bool* resolved) override;

  // The text it was added with; the address (a resolved "Name<addr>" gives addr).
  const std::string& Name() const { return name_; }
  const std::string& Address() const { return address_; }
  int32_t Type() const { return type_; }
  bool Resolved() const { return resolved_; }
  void SetType(int32_t type) { type_ = type; }

 private:
  TSimStateRef state_;
  std::string owner_;  // the item's EntryID, for the journal
  std::string name_, address_;
  int32_t type_ = olTo;
  bool resolved_ = false;
};

class TSimRecipients : public TInterfaced<IRecipients> {
 public:
  TSimRecipients(TSimStateRef state, std::string owner) : state_(std::move(state)), owner_(std::move(owner)) {}
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<IRecipient>& recipient) override;
  HRESULT Add(const std::string& name, TRefPtr<IRecipient>& recipient) override;

  // Adds one without a journal line (building the item).
  TRefPtr<TSimRecipient> AddQuietly(const std::string& address, int32_t type);
  const std::vector<TRefPtr<TSimRecipient>>& All() const { return list_; }

 private:
  TSimStateRef state_;
  std::string owner_;
  std::vector<TRefPtr<TSimRecipient>> list_;
};

// A mail item; its MAPI message is itself (answers IMAPIMessage). As in the
// mail program, Move answers a new item in the destination folder (same
// EntryID) and the moved one goes stale: every member then answers
// MAPI_E_OBJECT_DELETED.
class TSimMailItem : public TInterfaced<IMailItem, IMAPIMessage> {
 public:
  TSimMailItem(TSimStateRef state, std::string entryId);
  HRESULT get_EntryID(std::string* entryId) override;
  HRESULT get_ReceivedByName(std::string* name) override;
  HRESULT get_Sent(bool* sent) override;
  HRESULT get_SentOn(double* date) override;
  HRESULT get_Recipients(TRefPtr<IRecipients>& recipients) override;
  HRESULT Move(IMAPIFolder* destination, TRefPtr<IMailItem>& moved) override;
  HRESULT get_MAPIOBJECT(TRefPtr<IInterface>& message) override;
  HRESULT GetOneProp(uint32_t tag, std::u16string* value) override;

  const std::string& EntryID() const { return entryId_; }
  void SetReceivedByName(std::string name) { receivedByName_ = std::move(name); }
  void SetSent(bool sent) { sent_ = sent; }
  void SetSentOn(double date) { sentOn_ = date; }
  // A MAPI string property as stored (may hold unpaired surrogates).
  void SetProp(uint32_t tag, std::u16string value) { props_[tag] = std::move(value); }
  void RemoveProp(uint32_t tag) { props_.erase(tag); }
  TSimRecipients& Recipients() { return *recipients_; }
  TSimFolder* Folder() const { return folder_; }
  void SetFolder(TSimFolder* folder) { folder_ = folder; }
  bool Stale() const { return stale_; }

 private:
  TSimStateRef state_;
  bool stale_ = false;
  std::string entryId_;
  std::string receivedByName_;
  bool sent_ = true;
  double sentOn_ = 0;
  std::map<uint32_t, std::u16string> props_;
  TRefPtr<TSimRecipients> recipients_;
  TSimFolder* folder_ = nullptr;  // the folder holding the item (folders outlive items' use)
};

// ---- folders and session -----------------------------------------------------

class TSimFolders : public TInterfaced<IFolders> {
 public:
  explicit TSimFolders(TSimStateRef state) : state_(std::move(state)) {}
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<IMAPIFolder>& folder) override;
  HRESULT ItemByName(const std::string& name, TRefPtr<IMAPIFolder>& folder) override;

  std::vector<TRefPtr<TSimFolder>> List;

 private:
  TSimStateRef state_;
};

class TSimFolder : public TInterfaced<IMAPIFolder> {
 public:
  TSimFolder(TSimStateRef state, std::string name, std::string path);
  HRESULT get_Name(std::string* name) override;
  HRESULT get_FolderPath(std::string* path) override;
  HRESULT get_Folders(TRefPtr<IFolders>& folders) override;

  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  // The subfolder of that name, made when missing.
  TRefPtr<TSimFolder> Child(const std::string& name);
  std::vector<TRefPtr<TSimMailItem>> Items;

 private:
  TSimStateRef state_;
  std::string name_;
  std::string path_;
  TRefPtr<TSimFolders> folders_;
};

class TSimSyncObject : public TInterfaced<ISyncObject> {
 public:
  TSimSyncObject(TSimStateRef state, int index) : state_(std::move(state)), index_(index) {}
  HRESULT Start() override;
  int Starts() const { return starts_; }

 private:
  TSimStateRef state_;
  int index_;
  int starts_ = 0;
};

class TSimSyncObjects : public TInterfaced<ISyncObjects> {
 public:
  explicit TSimSyncObjects(TSimStateRef state) : state_(std::move(state)) {}
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<ISyncObject>& item) override;
  std::vector<TRefPtr<TSimSyncObject>> List;

 private:
  TSimStateRef state_;
};

class TSimNameSpace : public TInterfaced<INameSpace> {
 public:
  explicit TSimNameSpace(TSimStateRef state);
  HRESULT get_SyncObjects(TRefPtr<ISyncObjects>& syncObjects) override;
  HRESULT get_Folders(TRefPtr<IFolders>& folders) override;
  HRESULT GetDefaultFolder(int32_t kind, TRefPtr<IMAPIFolder>& folder) override;
  HRESULT get_MAPIOBJECT(uintptr_t* session) override;

  TRefPtr<TSimSyncObjects> SyncObjects;
  TRefPtr<TSimFolders> Stores;
  TRefPtr<TSimFolder> Junk;  // the default store's junk folder
  uintptr_t MapiSession = 0x5E551011;

 private:
  TSimStateRef state_;
};

// ---- command bars -------------------------------------------------------------

class TSimCommandBar;

// Every control is a button (the only kind the add-in adds).
class TSimCommandBarButton : public TInterfaced<ICommandBarButton> {
 public:
  TSimCommandBarButton(TSimStateRef state, TSimCommandBar* bar, bool temporary);
  HRESULT get_Caption(std::string* caption) override;
  HRESULT put_Caption(const std::string& caption) override;
  HRESULT put_TooltipText(const std::string& text) override;
  HRESULT get_Enabled(bool* enabled) override;
  HRESULT put_Enabled(bool enabled) override;
  HRESULT get_BeginGroup(bool* beginGroup) override;
  HRESULT put_BeginGroup(bool beginGroup) override;
  HRESULT Advise(ICommandBarButtonEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // Clicks it: raises Click to every sink.
  void Click();
  std::string Caption, Tooltip;
  bool Enabled = true, BeginGroup = false, Temporary = false;
  size_t SinkCount() const { return sinks_.Count(); }
  void Detach() { bar_ = nullptr; }
  void ClearSinks() { sinks_.Clear(); }

 protected:
  void* QueryOtherInterface(const TGuid& iid) override;

 private:
  TSimStateRef state_;
  TSimCommandBar* bar_;
  TSimSinks<ICommandBarButtonEvents> sinks_;
};

class TSimCommandBarControls : public TInterfaced<ICommandBarControls> {
 public:
  TSimCommandBarControls(TSimStateRef state, TSimCommandBar* bar) : state_(std::move(state)), bar_(bar) {}
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<ICommandBarControl>& control) override;
  HRESULT Add(int32_t type, int32_t before, bool temporary, TRefPtr<ICommandBarControl>& control) override;

  std::vector<TRefPtr<TSimCommandBarButton>> List;
  void Detach() { bar_ = nullptr; }

 private:
  TSimStateRef state_;
  TSimCommandBar* bar_;
};

class TSimCommandBar : public TInterfaced<ICommandBar> {
 public:
  TSimCommandBar(TSimStateRef state, std::string name, bool builtIn);
  ~TSimCommandBar() override;
  HRESULT get_Name(std::string* name) override;
  HRESULT get_Position(int32_t* value) override;
  HRESULT put_Position(int32_t value) override;
  HRESULT get_RowIndex(int32_t* value) override;
  HRESULT put_RowIndex(int32_t value) override;
  HRESULT get_Top(int32_t* value) override;
  HRESULT put_Top(int32_t value) override;
  HRESULT get_Left(int32_t* value) override;
  HRESULT put_Left(int32_t value) override;
  HRESULT get_Visible(bool* value) override;
  HRESULT put_Visible(bool value) override;
  HRESULT get_Protection(int32_t* value) override;
  HRESULT put_Protection(int32_t value) override;
  HRESULT get_Controls(TRefPtr<ICommandBarControls>& controls) override;
  HRESULT Delete() override;

  const std::string& Name() const { return name_; }
  int32_t Position = msoBarTop, RowIndex = 0, Top = 0, Left = 0, Protection = 0;
  bool Visible = true, BuiltIn = false, Deleted = false;
  TSimCommandBarControls& Controls() { return *controls_; }
  // One line per bar and one per control, for the journal and hosts.
  std::vector<std::string> Describe() const;

 private:
  TSimStateRef state_;
  std::string name_;
  TRefPtr<TSimCommandBarControls> controls_;
};

class TSimCommandBars : public TInterfaced<ICommandBars> {
 public:
  explicit TSimCommandBars(TSimStateRef state);
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<ICommandBar>& bar) override;
  HRESULT Add(const std::string& name, int32_t position, bool temporary, TRefPtr<ICommandBar>& bar) override;
  HRESULT Advise(ICommandBarsEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  // The built-in "Context Menu" bar, rebuilt with the mail program's own
  // entries (as before each showing).
  TRefPtr<TSimCommandBar> RebuildContextMenu();
  TRefPtr<TSimCommandBar> Find(const std::string& name) const;
  void RaiseOnUpdate();
  size_t SinkCount() const { return sinks_.Count(); }
  void ClearSinks() { sinks_.Clear(); }
  std::vector<TRefPtr<TSimCommandBar>> List;  // without deleted bars

 private:
  TSimStateRef state_;
  TSimSinks<ICommandBarsEvents> sinks_;
};

// ---- windows -----------------------------------------------------------------------

class TSimSelection : public TInterfaced<ISelection> {
 public:
  explicit TSimSelection(TSimStateRef state) : state_(std::move(state)) {}
  HRESULT get_Count(int32_t* count) override;
  HRESULT Item(int32_t index, TRefPtr<IInterface>& item) override;
  std::vector<TRefPtr<IInterface>> Items;

 private:
  TSimStateRef state_;
};

class TSimExplorer : public TInterfaced<IExplorer, IOleWindow> {
 public:
  TSimExplorer(TSimStateRef state, int number);
  ~TSimExplorer() override;
  HRESULT get_Selection(TRefPtr<ISelection>& selection) override;
  HRESULT get_CurrentFolder(TRefPtr<IMAPIFolder>& folder) override;
  HRESULT get_CommandBars(TRefPtr<ICommandBars>& bars) override;
  HRESULT Advise(IWindowEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  HRESULT GetWindow(TWindowHandle* window) override;

  void RaiseActivate();
  void RaiseClose();
  TWindowHandle Window() const { return window_; }
  TSimCommandBars& Bars() { return *bars_; }
  TRefPtr<TSimSelection> Selection;
  TRefPtr<TSimFolder> CurrentFolder;
  size_t SinkCount() const { return sinks_.Count(); }
  void ClearSinks();

 private:
  TSimStateRef state_;
  TWindowHandle window_ = 0;
  TRefPtr<TSimCommandBars> bars_;
  TSimSinks<IWindowEvents> sinks_;
};

// Control ids of the compose window's address buttons.
constexpr int kSimToButton = 0x1100;
constexpr int kSimCcButton = 0x1101;
constexpr int kSimBccButton = 0x1106;

// A compose window: a top window holding a container whose children are the
// To, Cc and Bcc buttons. Once closed, its members answer
// MAPI_E_OBJECT_DELETED, as the mail program's do. The container's own procedure notes the mail
// program's handling of a button ("Outlook address book To").
class TSimInspector : public TInterfaced<IInspector, IOleWindow> {
 public:
  TSimInspector(TSimStateRef state, TRefPtr<TSimNameSpace> session, TRefPtr<TSimMailItem> item);
  ~TSimInspector() override;
  HRESULT get_Session(TRefPtr<INameSpace>& session) override;
  HRESULT get_CurrentItem(TRefPtr<IInterface>& item) override;
  HRESULT Advise(IWindowEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  HRESULT GetWindow(TWindowHandle* window) override;

  void RaiseActivate();
  // Raises Close and destroys the window.
  void RaiseClose();
  TWindowHandle Window() const { return window_; }
  TWindowHandle Container() const { return container_; }
  // Presses the button of that control id (WM_COMMAND to the container).
  bool PressButton(int controlId);
  TSimMailItem& Item() { return *item_; }
  size_t SinkCount() const { return sinks_.Count(); }
  void ClearSinks() { sinks_.Clear(); }
  bool Closed() const { return closed_; }

 private:
  TSimStateRef state_;
  bool closed_ = false;
  TRefPtr<TSimNameSpace> session_;
  TRefPtr<TSimMailItem> item_;
  TWindowHandle window_ = 0, container_ = 0;
  TSimSinks<IWindowEvents> sinks_;
};

class TSimRibbonControl : public TInterfaced<IRibbonControl> {
 public:
  TSimRibbonControl(TSimStateRef state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}
  HRESULT get_Id(std::string* id) override;

 private:
  TSimStateRef state_;
  std::string id_;
};

// ---- application --------------------------------------------------------------------

class TSimApplication;

class TSimExplorers : public TInterfaced<IExplorers> {
 public:
  explicit TSimExplorers(TSimStateRef state) : state_(std::move(state)) {}
  HRESULT Advise(IExplorersEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  TSimSinks<IExplorersEvents> Sinks;

 private:
  TSimStateRef state_;
};

class TSimInspectors : public TInterfaced<IInspectors> {
 public:
  explicit TSimInspectors(TSimStateRef state) : state_(std::move(state)) {}
  HRESULT Advise(IInspectorsEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  TSimSinks<IInspectorsEvents> Sinks;

 private:
  TSimStateRef state_;
};

class TSimApplication : public TInterfaced<IApplication> {
 public:
  TSimApplication(TSimStateRef state, std::string version, int32_t languageId);
  HRESULT get_Version(std::string* version) override;
  HRESULT get_LanguageID(int32_t kind, int32_t* languageId) override;
  HRESULT get_Explorers(TRefPtr<IExplorers>& explorers) override;
  HRESULT get_Inspectors(TRefPtr<IInspectors>& inspectors) override;
  HRESULT ActiveExplorer(TRefPtr<IExplorer>& explorer) override;
  HRESULT ActiveInspector(TRefPtr<IInspector>& inspector) override;
  HRESULT GetNamespace(const std::string& type, TRefPtr<INameSpace>& session) override;
  HRESULT Advise(IApplicationEvents* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  std::string Version;
  int32_t LanguageId;
  TRefPtr<TSimExplorers> Explorers;
  TRefPtr<TSimInspectors> Inspectors;
  TRefPtr<TSimNameSpace> Session;
  TRefPtr<TSimExplorer> Active;
  TRefPtr<TSimInspector> ActiveCompose;
  TSimSinks<IApplicationEvents> Sinks;

 private:
  TSimStateRef state_;
};

// ---- the driver -----------------------------------------------------------------

class TSimOutlook {
 public:
  // `version` as the mail program reports it ("14.0.4760.1000"), the user
  // interface's language id (1033, 2052, ...). Makes one explorer, active,
  // on the default store "Mailbox" with its Inbox, "Sent Items" and
  // "Junk E-mail" (the default junk folder), and one send/receive group.
  TSimOutlook(const std::string& version, int32_t languageId);
  // Drops every event connection still held (breaking reference cycles with
  // the code under test) and closes the windows.
  ~TSimOutlook();
  TSimOutlook(const TSimOutlook&) = delete;
  TSimOutlook& operator=(const TSimOutlook&) = delete;

  TSimApplication& Application() { return *app_; }
  TRefPtr<IApplication> ApplicationRef() const { return TRefPtr<IApplication>(app_.get()); }
  TSimNameSpace& Session() { return *app_->Session; }

  // Makes `member` ("MailItem.get_Sent", "Explorers.Advise", ...) answer
  // `result` until cleared.
  void FailMember(const std::string& member, HRESULT result = E_FAIL);
  void ClearFailure(const std::string& member);
  void ClearFailures();

  // A folder by path "\\Store\Folder\Sub" (made with its parents when missing).
  TRefPtr<TSimFolder> Folder(const std::string& path);
  // The store's top folder (made when missing, with its "Junk E-mail").
  TRefPtr<TSimFolder> Store(const std::string& name);
  TRefPtr<TSimMailItem> AddMail(const std::string& folderPath, const std::string& entryId);
  TRefPtr<TSimMailItem> FindMail(const std::string& entryId) const;
  void AddSyncObject();

  TRefPtr<TSimExplorer> ActiveExplorer() const { return app_->Active; }
  // A new explorer, made active, announced through NewExplorer.
  TRefPtr<TSimExplorer> NewExplorer();
  void Select(TSimExplorer& explorer, const std::vector<TRefPtr<TSimMailItem>>& items);
  // What the mail program does before showing a mail item's context menu:
  // 11 and below: rebuild "Context Menu" and raise OnUpdate `updates` times;
  // 12: rebuild it and raise ItemContextMenuDisplay. Answers the bar (none
  // from 14 on: the ribbon asks the plug-in through its callbacks).
  TRefPtr<TSimCommandBar> ShowContextMenu(TSimExplorer& explorer, int updates = 1);
  // A new compose window for a new mail item, made active, announced through NewInspector.
  TRefPtr<TSimInspector> NewInspector();
  // Closes it (raises Close, destroys the window).
  void CloseInspector(TSimInspector& inspector);
  void CloseExplorer(TSimExplorer& explorer);
  int MajorVersion() const;

  // Calls a ribbon callback by name through the plug-in's IDispatch with a
  // control of `controlId`; `result` gets the return value.
  static HRESULT InvokeRibbonCallback(IInterface* plugIn, const std::string& name, const std::string& controlId,
                                      TVariant* result);

  // Every observable act so far, one line each:
  //   "sync start N", "move ENTRYID from PATH to PATH",
  //   "recipient add ENTRYID ADDRESS", "recipient type ENTRYID ADDRESS To|Cc|Bcc",
  //   "recipient resolve ENTRYID ADDRESS", "bar add NAME", "bar delete NAME",
  //   "bar protection NAME N", "control add BAR CAPTION?", "outlook address book To|Cc|Bcc" ...
  const std::vector<std::string>& Journal() const { return state_->Journal; }
  // The journal lines after `from`, for a host printing as it goes.
  std::vector<std::string> JournalSince(size_t from) const;
  // The bars added to each explorer (not the built-in ones) with their controls (see TSimCommandBar::Describe).
  std::vector<std::string> DescribeBars() const;
  std::vector<TRefPtr<TSimExplorer>> Explorers() const { return explorers_; }
  std::vector<TRefPtr<TSimInspector>> Inspectors() const { return inspectors_; }

 private:
  TSimStateRef state_;
  TRefPtr<TSimApplication> app_;
  std::vector<TRefPtr<TSimExplorer>> explorers_;
  std::vector<TRefPtr<TSimInspector>> inspectors_;
  int nextItem_ = 1;
};

// "To", "Cc", "Bcc" for the recipient types, the number otherwise.
std::string SimRecipientTypeName(int32_t type);

}  // namespace olk
