// The simulated mail program's items, folders, session, application and the
// driver. Command bars and windows are in SimOutlookWindows.cpp.
#include "SimOutlook.h"

#include <cstdio>

namespace olk {

// Answers the HRESULT a test registered for this exact member name through FailMember, or S_OK
// when none is registered. Each simulated member below calls it first, which is how a host can
// make any single read fail.
HRESULT TSimState::Check(const char* member) const {
  auto it = Failures.find(member);
  return it == Failures.end() ? S_OK : it->second;
}

// Formats a recipient type for the journal: olTo, olCC and olBCC become "To", "Cc" and "Bcc", and
// any other value is written as its number, so 7 gives "7".
std::string SimRecipientTypeName(int32_t type) {
  switch (type) {
    case olTo: return "To";
    case olCC: return "Cc";
    case olBCC: return "Bcc";
    default: return std::to_string(type);
  }
}

// Returns from the enclosing member with the registered failure before any argument check or state
// change, so a failing member leaves the simulation and the journal untouched. The do/while(0)
// lets it stand as one statement after an if.
#define SIM_CHECK(member)                          \
  do {                                             \
    HRESULT failure_ = state_->Check(member);      \
    if (failure_ != S_OK) return failure_;         \
  } while (0)

// A member of a mail item: a moved (stale) item answers like a deleted one.
#define ITEM_CHECK(member)                         \
  do {                                             \
    if (stale_) return MAPI_E_OBJECT_DELETED;      \
    SIM_CHECK(member);                             \
  } while (0)

// ---- recipients ---------------------------------------------------------------

TSimRecipient::TSimRecipient(TSimStateRef state, std::string owner, std::string address)
    : state_(std::move(state)), owner_(std::move(owner)), name_(address), address_(std::move(address)) {}

// Like each getter here, the failure table is consulted before the out pointer, so a registered
// failure wins over E_POINTER for a null argument.
HRESULT TSimRecipient::get_Address(std::string* address) {
  SIM_CHECK("Recipient.get_Address");
  if (address == nullptr) return E_POINTER;
  *address = address_;
  return S_OK;
}

// Stores the type and journals it with the owning item's entry id and the recipient's name as
// added, for example "recipient type compose1 a@b Cc".
HRESULT TSimRecipient::put_Type(int32_t type) {
  SIM_CHECK("Recipient.put_Type");
  type_ = type;
  state_->Note("recipient type " + owner_ + " " + name_ + " " + SimRecipientTypeName(type));
  return S_OK;
}

HRESULT TSimRecipient::Resolve(bool* resolved) {
  SIM_CHECK("Recipient.Resolve");
  // An address book entry needs a mailbox part ("a@b" or "Name<a@b>");
  // anything else stays unresolved.
  size_t open = name_.rfind('<');
  std::string address = name_;
  // When the name ends in '>' and has a '<', the text between the last '<' and the final '>' is
  // taken: "Ann <a@b>" gives "a@b"; the length size() - open - 2 drops both brackets.
  if (open != std::string::npos && name_.back() == '>') address = name_.substr(open + 1, name_.size() - open - 2);
  resolved_ = address.find('@') != std::string::npos;
  // Only a resolved name replaces the address; an unresolved recipient keeps the address it was
  // built with, which is the raw name given to Add.
  if (resolved_) address_ = address;
  // Unlike the getters, a null out flag is accepted here: the result is still kept in resolved_
  // and written to the journal.
  if (resolved != nullptr) *resolved = resolved_;
  state_->Note("recipient resolve " + owner_ + " " + name_ + (resolved_ ? " yes" : " no"));
  return S_OK;
}

HRESULT TSimRecipients::get_Count(int32_t* count) {
  SIM_CHECK("Recipients.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(list_.size());
  return S_OK;
}

HRESULT TSimRecipients::Item(int32_t index, TRefPtr<IRecipient>& recipient) {
  SIM_CHECK("Recipients.Item");
  // A second, index-specific key such as "Recipients.Item:2" lets a test fail one recipient while
  // the others still read normally.
  SIM_CHECK(("Recipients.Item:" + std::to_string(index)).c_str());
  // Indexes are 1-based: 0 or Count + 1 answer E_INVALIDARG.
  if (index < 1 || index > static_cast<int32_t>(list_.size())) return E_INVALIDARG;
  recipient = list_[index - 1];
  return S_OK;
}

HRESULT TSimRecipients::Add(const std::string& name, TRefPtr<IRecipient>& recipient) {
  SIM_CHECK("Recipients.Add");
  // An empty name is refused before anything is added or journaled.
  if (name.empty()) return E_INVALIDARG;
  auto added = MakeRef<TSimRecipient>(state_, owner_, name);
  list_.push_back(added);
  recipient = added;
  state_->Note("recipient add " + owner_ + " " + name);
  return S_OK;
}

// Adds a recipient with its type already set, for building test data: there is no failure check
// and no Note call in this method, unlike Add.
TRefPtr<TSimRecipient> TSimRecipients::AddQuietly(const std::string& address, int32_t type) {
  auto added = MakeRef<TSimRecipient>(state_, owner_, address);
  added->SetType(type);
  list_.push_back(added);
  return added;
}

// ---- mail items -----------------------------------------------------------------

TSimMailItem::TSimMailItem(TSimStateRef state, std::string entryId)
    : state_(std::move(state)), entryId_(std::move(entryId)) {
  // The recipients carry the item's entry id as owner, so their journal lines name the item they
  // belong to.
  recipients_ = MakeRef<TSimRecipients>(state_, entryId_);
}

HRESULT TSimMailItem::get_EntryID(std::string* entryId) {
  ITEM_CHECK("MailItem.get_EntryID");
  if (entryId == nullptr) return E_POINTER;
  *entryId = entryId_;
  return S_OK;
}

HRESULT TSimMailItem::get_ReceivedByName(std::string* name) {
  ITEM_CHECK("MailItem.get_ReceivedByName");
  if (name == nullptr) return E_POINTER;
  *name = receivedByName_;
  return S_OK;
}

HRESULT TSimMailItem::get_Sent(bool* sent) {
  ITEM_CHECK("MailItem.get_Sent");
  if (sent == nullptr) return E_POINTER;
  *sent = sent_;
  return S_OK;
}

HRESULT TSimMailItem::get_SentOn(double* date) {
  ITEM_CHECK("MailItem.get_SentOn");
  if (date == nullptr) return E_POINTER;
  *date = sentOn_;
  return S_OK;
}

HRESULT TSimMailItem::get_Recipients(TRefPtr<IRecipients>& recipients) {
  ITEM_CHECK("MailItem.get_Recipients");
  recipients = recipients_;
  return S_OK;
}

HRESULT TSimMailItem::Move(IMAPIFolder* destination, TRefPtr<IMailItem>& moved) {
  // A stale item answers MAPI_E_OBJECT_DELETED before the failure table is even consulted.
  ITEM_CHECK("MailItem.Move");
  if (destination == nullptr) return E_INVALIDARG;
  // Only folders of this mail program can take an item.
  auto* target = dynamic_cast<TSimFolder*>(destination);
  if (target == nullptr) return E_INVALIDARG;
  // An item with no folder, such as a compose item from NewInspector, journals an empty source
  // path.
  std::string from = folder_ != nullptr ? folder_->Path() : "";
  // A counted reference to this item is the value std::erase compares against the folder's list
  // entries.
  TRefPtr<TSimMailItem> self(this);
  if (folder_ != nullptr) std::erase(folder_->Items, self);
  // The item in its new folder is another object; this one goes stale.
  auto copy = MakeRef<TSimMailItem>(state_, entryId_);
  copy->receivedByName_ = receivedByName_;
  copy->sent_ = sent_;
  copy->sentOn_ = sentOn_;
  copy->props_ = props_;
  copy->recipients_ = recipients_;
  copy->folder_ = target;
  target->Items.push_back(copy);
  // The old object loses its folder and turns stale: every later ITEM_CHECK member on it answers
  // MAPI_E_OBJECT_DELETED, so callers must go on with `moved`.
  folder_ = nullptr;
  stale_ = true;
  moved = TRefPtr<IMailItem>(static_cast<IMailItem*>(copy.get()));
  state_->Note("move " + entryId_ + " from " + from + " to " + target->Path());
  return S_OK;
}

// The item itself implements IMAPIMessage, so GetOneProp runs through ITEM_CHECK too and the
// message of a moved item is stale as well.
HRESULT TSimMailItem::get_MAPIOBJECT(TRefPtr<IInterface>& message) {
  ITEM_CHECK("MailItem.get_MAPIOBJECT");
  message = TRefPtr<IInterface>(static_cast<IMAPIMessage*>(this));
  return S_OK;
}

HRESULT TSimMailItem::GetOneProp(uint32_t tag, std::u16string* value) {
  ITEM_CHECK("MAPIMessage.GetOneProp");
  // The tag is written as eight hex digits, so PR_SUBJECT_W gives
  // "MAPIMessage.GetOneProp:0x0037001F" (33 characters plus the terminator), letting a test fail
  // one property alone.
  char tagged[48];
  std::snprintf(tagged, sizeof tagged, "MAPIMessage.GetOneProp:0x%08X", tag);
  SIM_CHECK(tagged);
  if (value == nullptr) return E_POINTER;
  auto it = props_.find(tag);
  // A tag that was never set answers MAPI_E_NOT_FOUND, the way a message without that property
  // answers.
  if (it == props_.end()) return MAPI_E_NOT_FOUND;
  *value = it->second;
  return S_OK;
}

// ---- folders ----------------------------------------------------------------------

HRESULT TSimFolders::get_Count(int32_t* count) {
  SIM_CHECK("Folders.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(List.size());
  return S_OK;
}

HRESULT TSimFolders::Item(int32_t index, TRefPtr<IMAPIFolder>& folder) {
  SIM_CHECK("Folders.Item");
  // Same 1-based bounds as the recipients: 0 or Count + 1 answer E_INVALIDARG.
  if (index < 1 || index > static_cast<int32_t>(List.size())) return E_INVALIDARG;
  folder = List[index - 1];
  return S_OK;
}

HRESULT TSimFolders::ItemByName(const std::string& name, TRefPtr<IMAPIFolder>& folder) {
  SIM_CHECK("Folders.ItemByName");
  // Cleared first so that a miss answers S_OK with an empty pointer; names compare exactly and the
  // first match wins.
  folder.reset();
  for (const auto& f : List)
    if (f->Name() == name) {
      folder = f;
      break;
    }
  return S_OK;
}

TSimFolder::TSimFolder(TSimStateRef state, std::string name, std::string path)
    : state_(std::move(state)), name_(std::move(name)), path_(std::move(path)) {
  folders_ = MakeRef<TSimFolders>(state_);
}

HRESULT TSimFolder::get_Name(std::string* name) {
  SIM_CHECK("MAPIFolder.get_Name");
  if (name == nullptr) return E_POINTER;
  *name = name_;
  return S_OK;
}

HRESULT TSimFolder::get_FolderPath(std::string* path) {
  SIM_CHECK("MAPIFolder.get_FolderPath");
  if (path == nullptr) return E_POINTER;
  *path = path_;
  return S_OK;
}

HRESULT TSimFolder::get_Folders(TRefPtr<IFolders>& folders) {
  SIM_CHECK("MAPIFolder.get_Folders");
  folders = folders_;
  return S_OK;
}

// Finds or creates a subfolder without a failure check or journal line. A new path extends the
// parent's with a backslash, so "\\Mailbox" and "Inbox" give "\\Mailbox\Inbox"; asking again for
// the same name answers the same folder.
TRefPtr<TSimFolder> TSimFolder::Child(const std::string& name) {
  for (const auto& f : folders_->List)
    if (f->Name() == name) return f;
  auto made = MakeRef<TSimFolder>(state_, name, path_ + "\\" + name);
  folders_->List.push_back(made);
  return made;
}

// ---- session --------------------------------------------------------------------------

HRESULT TSimSyncObject::Start() {
  SIM_CHECK("SyncObject.Start");
  // starts_ counts the Start calls on this object, and the journal line names its 1-based index,
  // as in "sync start 1".
  ++starts_;
  state_->Note("sync start " + std::to_string(index_));
  return S_OK;
}

HRESULT TSimSyncObjects::get_Count(int32_t* count) {
  SIM_CHECK("SyncObjects.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(List.size());
  return S_OK;
}

HRESULT TSimSyncObjects::Item(int32_t index, TRefPtr<ISyncObject>& item) {
  SIM_CHECK("SyncObjects.Item");
  char tagged[40];
  // Same per-index failure key as the recipients, for example "SyncObjects.Item:2"; the 40-byte
  // buffer fits any int32 index.
  std::snprintf(tagged, sizeof tagged, "SyncObjects.Item:%d", index);
  SIM_CHECK(tagged);
  if (index < 1 || index > static_cast<int32_t>(List.size())) return E_INVALIDARG;
  item = List[index - 1];
  return S_OK;
}

TSimNameSpace::TSimNameSpace(TSimStateRef state) : state_(std::move(state)) {
  SyncObjects = MakeRef<TSimSyncObjects>(state_);
  Stores = MakeRef<TSimFolders>(state_);
}

HRESULT TSimNameSpace::get_SyncObjects(TRefPtr<ISyncObjects>& syncObjects) {
  SIM_CHECK("NameSpace.get_SyncObjects");
  syncObjects = SyncObjects;
  return S_OK;
}

HRESULT TSimNameSpace::get_Folders(TRefPtr<IFolders>& folders) {
  SIM_CHECK("NameSpace.get_Folders");
  folders = Stores;
  return S_OK;
}

HRESULT TSimNameSpace::GetDefaultFolder(int32_t kind, TRefPtr<IMAPIFolder>& folder) {
  SIM_CHECK("NameSpace.GetDefaultFolder");
  if (kind != olFolderJunk) return E_INVALIDARG;  // the only kind the add-in asks for
  folder = Junk;
  return S_OK;
}

// MapiSession is answered unchanged; 0 stands for no session.
HRESULT TSimNameSpace::get_MAPIOBJECT(uintptr_t* session) {
  SIM_CHECK("NameSpace.get_MAPIOBJECT");
  if (session == nullptr) return E_POINTER;
  *session = MapiSession;
  return S_OK;
}

// ---- application ----------------------------------------------------------------------

HRESULT TSimExplorers::Advise(IExplorersEvents* sink, uint32_t* cookie) {
  SIM_CHECK("Explorers.Advise");
  // Cookies and registration are left to Sinks; a registered failure answers before any sink is
  // registered.
  return Sinks.Advise(sink, cookie);
}

HRESULT TSimExplorers::Unadvise(uint32_t cookie) {
  SIM_CHECK("Explorers.Unadvise");
  return Sinks.Unadvise(cookie);
}

HRESULT TSimInspectors::Advise(IInspectorsEvents* sink, uint32_t* cookie) {
  SIM_CHECK("Inspectors.Advise");
  return Sinks.Advise(sink, cookie);
}

HRESULT TSimInspectors::Unadvise(uint32_t cookie) {
  SIM_CHECK("Inspectors.Unadvise");
  return Sinks.Unadvise(cookie);
}

TSimApplication::TSimApplication(TSimStateRef state, std::string version, int32_t languageId)
    : Version(std::move(version)), LanguageId(languageId), state_(std::move(state)) {
  Explorers = MakeRef<TSimExplorers>(state_);
  Inspectors = MakeRef<TSimInspectors>(state_);
  Session = MakeRef<TSimNameSpace>(state_);
}

HRESULT TSimApplication::get_Version(std::string* version) {
  SIM_CHECK("Application.get_Version");
  if (version == nullptr) return E_POINTER;
  *version = Version;
  return S_OK;
}

HRESULT TSimApplication::get_LanguageID(int32_t kind, int32_t* languageId) {
  SIM_CHECK("Application.get_LanguageID");
  if (languageId == nullptr) return E_POINTER;
  // Only the user-interface language kind is answered; any other kind gets E_INVALIDARG after the
  // pointer check.
  if (kind != msoLanguageIDUI) return E_INVALIDARG;
  *languageId = LanguageId;
  return S_OK;
}

HRESULT TSimApplication::get_Explorers(TRefPtr<IExplorers>& explorers) {
  SIM_CHECK("Application.get_Explorers");
  explorers = Explorers;
  return S_OK;
}

HRESULT TSimApplication::get_Inspectors(TRefPtr<IInspectors>& inspectors) {
  SIM_CHECK("Application.get_Inspectors");
  inspectors = Inspectors;
  return S_OK;
}

HRESULT TSimApplication::ActiveExplorer(TRefPtr<IExplorer>& explorer) {
  SIM_CHECK("Application.ActiveExplorer");
  // Active is empty after CloseExplorer closes the active explorer, and this then answers S_OK
  // with an empty pointer.
  explorer = Active;
  return S_OK;
}

HRESULT TSimApplication::ActiveInspector(TRefPtr<IInspector>& inspector) {
  SIM_CHECK("Application.ActiveInspector");
  // ActiveCompose is the newest inspector, reset when that one closes; afterwards this answers
  // S_OK with an empty pointer.
  inspector = ActiveCompose;
  return S_OK;
}

HRESULT TSimApplication::GetNamespace(const std::string& type, TRefPtr<INameSpace>& session) {
  SIM_CHECK("Application.GetNamespace");
  // Only the exact, case-sensitive name "MAPI" gives the session.
  if (type != "MAPI") return E_INVALIDARG;
  session = Session;
  return S_OK;
}

HRESULT TSimApplication::Advise(IApplicationEvents* sink, uint32_t* cookie) {
  SIM_CHECK("Application.Advise");
  return Sinks.Advise(sink, cookie);
}

HRESULT TSimApplication::Unadvise(uint32_t cookie) {
  SIM_CHECK("Application.Unadvise");
  return Sinks.Unadvise(cookie);
}

HRESULT TSimRibbonControl::get_Id(std::string* id) {
  SIM_CHECK("RibbonControl.get_Id");
  if (id == nullptr) return E_POINTER;
  *id = id_;
  return S_OK;
}

// ---- the driver --------------------------------------------------------------------------

TSimOutlook::TSimOutlook(const std::string& version, int32_t languageId)
    : state_(std::make_shared<TSimState>()) {
  // Builds the default profile: store "Mailbox" with Junk E-mail (the default junk folder), Inbox
  // and Sent Items, one sync object, and explorer 1 on the Inbox as the active one. Store already
  // made "Junk E-mail", so Child finds it instead of adding a second.
  app_ = MakeRef<TSimApplication>(state_, version, languageId);
  auto store = Store("Mailbox");
  app_->Session->Junk = store->Child("Junk E-mail");
  store->Child("Inbox");
  store->Child("Sent Items");
  AddSyncObject();
  auto explorer = MakeRef<TSimExplorer>(state_, 1);
  explorer->CurrentFolder = store->Child("Inbox");
  explorers_.push_back(explorer);
  app_->Active = explorer;
}

TSimOutlook::~TSimOutlook() {
  // The windows go first, as when the mail program ends: code that
  // subclassed them sees WM_DESTROY and lets go.
  for (auto& inspector : inspectors_)
    if (IsSimWindow(inspector->Window())) DestroySimWindow(inspector->Window());
  // Clearing every sink list releases the counted references the sources hold to sinks,
  // application-level first, then per window, before the active pointers are dropped.
  app_->Explorers->Sinks.Clear();
  app_->Inspectors->Sinks.Clear();
  app_->Sinks.Clear();
  for (auto& inspector : inspectors_) inspector->ClearSinks();
  for (auto& explorer : explorers_) explorer->ClearSinks();
  app_->Active.reset();
  app_->ActiveCompose.reset();
}

// Keys are the strings members pass to SIM_CHECK, including index forms like "SyncObjects.Item:2";
// setting a key again replaces its result.
void TSimOutlook::FailMember(const std::string& member, HRESULT result) { state_->Failures[member] = result; }
void TSimOutlook::ClearFailure(const std::string& member) { state_->Failures.erase(member); }
void TSimOutlook::ClearFailures() { state_->Failures.clear(); }

// Finds a store by name or creates one whose path is "\\" followed by the name, for example
// "\\Mailbox", with a Junk E-mail child from the start.
TRefPtr<TSimFolder> TSimOutlook::Store(const std::string& name) {
  for (const auto& f : app_->Session->Stores->List)
    if (f->Name() == name) return f;
  auto store = MakeRef<TSimFolder>(state_, name, "\\\\" + name);
  store->Child("Junk E-mail");
  app_->Session->Stores->List.push_back(store);
  return store;
}

TRefPtr<TSimFolder> TSimOutlook::Folder(const std::string& path) {
  // "\\Store\A\B": two empty parts, then the store, then the folders.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    // Splits on each backslash, keeping empty parts: "\\Mailbox\Inbox" gives "", "", "Mailbox",
    // "Inbox".
    size_t at = path.find('\\', start);
    parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  // Anything without the two leading backslashes or with an empty store name answers an empty
  // pointer.
  if (parts.size() < 3 || !parts[0].empty() || !parts[1].empty() || parts[2].empty()) return {};
  // Missing stores and folders are created on the way; an empty later part, such as from a
  // trailing backslash, answers empty, but the folders made before it remain.
  auto folder = Store(parts[2]);
  for (size_t i = 3; i < parts.size(); ++i) {
    if (parts[i].empty()) return {};
    folder = folder->Child(parts[i]);
  }
  return folder;
}

TRefPtr<TSimMailItem> TSimOutlook::AddMail(const std::string& folderPath, const std::string& entryId) {
  auto folder = Folder(folderPath);
  if (!folder) return {};
  // An empty entryId gets a generated "item1", "item2", ...; nextItem_ advances only then, and an
  // id already in use is not refused.
  std::string id = entryId.empty() ? "item" + std::to_string(nextItem_++) : entryId;
  auto item = MakeRef<TSimMailItem>(state_, id);
  item->SetFolder(folder.get());
  folder->Items.push_back(item);
  return item;
}

TRefPtr<TSimMailItem> TSimOutlook::FindMail(const std::string& entryId) const {
  // Depth-first search with an explicit stack; the last store pushed is searched first, and the
  // first item with the id is answered.
  std::vector<TRefPtr<TSimFolder>> pending(app_->Session->Stores->List);
  while (!pending.empty()) {
    auto folder = pending.back();
    pending.pop_back();
    for (const auto& item : folder->Items)
      if (item->EntryID() == entryId) return item;
    TRefPtr<IFolders> children;
    folder->get_Folders(children);
    for (const auto& child : static_cast<TSimFolders*>(children.get())->List) pending.push_back(child);
  }
  return {};
}

void TSimOutlook::AddSyncObject() {
  auto& list = app_->Session->SyncObjects->List;
  // The new sync object's index is the list size plus one, so the first is 1.
  list.push_back(MakeRef<TSimSyncObject>(state_, static_cast<int>(list.size()) + 1));
}

int TSimOutlook::MajorVersion() const {
  // Reads the leading digits only: "14.0.4760.1000" gives 14, and a version starting with no digit
  // gives 0.
  int major = 0;
  for (char c : app_->Version) {
    if (c < '0' || c > '9') break;
    major = major * 10 + (c - '0');
  }
  return major;
}

TRefPtr<TSimExplorer> TSimOutlook::NewExplorer() {
  auto explorer = MakeRef<TSimExplorer>(state_, static_cast<int>(explorers_.size()) + 1);
  // The new explorer shows the Inbox and becomes active before the sinks hear of it, so a handler
  // calling ActiveExplorer sees it.
  explorer->CurrentFolder = Folder("\\\\Mailbox\\Inbox");
  explorers_.push_back(explorer);
  app_->Active = explorer;
  for (auto& sink : app_->Explorers->Sinks.Snapshot())
    sink->NewExplorer(static_cast<IExplorer*>(explorer.get()));
  return explorer;
}

void TSimOutlook::Select(TSimExplorer& explorer, const std::vector<TRefPtr<TSimMailItem>>& items) {
  explorer.Selection->Items.clear();
  // The selection is replaced wholesale, each item held as IMailItem.
  for (const auto& item : items) explorer.Selection->Items.emplace_back(static_cast<IMailItem*>(item.get()));
}

TRefPtr<TSimCommandBar> TSimOutlook::ShowContextMenu(TSimExplorer& explorer, int updates) {
  // By major version: 14 and later show no command-bar menu and answer empty; 11 and earlier
  // rebuild it and raise OnUpdate `updates` times; 12 and 13 rebuild it and tell the application
  // sinks with the bar and the explorer's selection.
  int major = MajorVersion();
  if (major >= 14) return {};
  auto bar = explorer.Bars().RebuildContextMenu();
  if (major <= 11) {
    for (int i = 0; i < updates; ++i) explorer.Bars().RaiseOnUpdate();
  } else {
    for (auto& sink : app_->Sinks.Snapshot()) sink->ItemContextMenuDisplay(bar.get(), explorer.Selection.get());
  }
  return bar;
}

TRefPtr<TSimInspector> TSimOutlook::NewInspector() {
  // The compose item's id is "compose" plus the open inspector count plus one; it is unsent and
  // becomes ActiveCompose before sinks are told.
  auto item = MakeRef<TSimMailItem>(state_, "compose" + std::to_string(inspectors_.size() + 1));
  item->SetSent(false);
  auto inspector = MakeRef<TSimInspector>(state_, app_->Session, item);
  inspectors_.push_back(inspector);
  app_->ActiveCompose = inspector;
  for (auto& sink : app_->Inspectors->Sinks.Snapshot())
    sink->NewInspector(static_cast<IInspector*>(inspector.get()));
  return inspector;
}

void TSimOutlook::CloseInspector(TSimInspector& inspector) {
  // The close event is raised while the inspector is still listed and maybe active; only then is
  // it removed.
  inspector.RaiseClose();
  if (app_->ActiveCompose.get() == &inspector) app_->ActiveCompose.reset();
  std::erase_if(inspectors_, [&](const TRefPtr<TSimInspector>& i) { return i.get() == &inspector; });
}

void TSimOutlook::CloseExplorer(TSimExplorer& explorer) {
  // The counted reference keeps the explorer alive through RaiseClose and its removal from
  // explorers_, which may hold the only other reference.
  TRefPtr<TSimExplorer> keep(&explorer);
  explorer.RaiseClose();
  if (app_->Active.get() == &explorer) app_->Active.reset();
  std::erase_if(explorers_, [&](const TRefPtr<TSimExplorer>& e) { return e.get() == &explorer; });
}

HRESULT TSimOutlook::InvokeRibbonCallback(IInterface* plugIn, const std::string& name, const std::string& controlId,
                                          TVariant* result) {
  // Imitates the ribbon's call by name: the name is looked up through the plug-in's IDispatch, and
  // a new ribbon control carrying controlId is the only argument.
  if (plugIn == nullptr) return E_POINTER;
  TRefPtr<IDispatch> dispatch = TRefPtr<IInterface>(plugIn).As<IDispatch>();
  if (!dispatch) return E_NOINTERFACE;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch->GetIDsOfNames(name, &id);
  if (Failed(hr)) return hr;
  // The control gets a fresh state of its own, so failures set on this driver do not reach its
  // get_Id and it writes nothing to this driver's journal.
  auto control = MakeRef<TSimRibbonControl>(std::make_shared<TSimState>(), controlId);
  std::vector<TVariant> args{TVariant::FromObject(TRefPtr<IInterface>(static_cast<IRibbonControl*>(control.get())))};
  TVariant ignored;
  // The result is optional; with null, the answer lands in a local variant and is dropped.
  return dispatch->Invoke(id, TInvokeKind::Method, args, result != nullptr ? result : &ignored);
}

// Answers the journal lines from index `from` on; a start at or past the end answers an empty
// list.
std::vector<std::string> TSimOutlook::JournalSince(size_t from) const {
  const auto& all = state_->Journal;
  if (from >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Each line of a live, non-built-in bar is prefixed "explorer N", where N is the explorer's
// 1-based position in the current list.
std::vector<std::string> TSimOutlook::DescribeBars() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < explorers_.size(); ++i)
    for (const auto& bar : explorers_[i]->Bars().List) {
      if (bar->Deleted || bar->BuiltIn) continue;
      for (auto& line : bar->Describe()) lines.push_back("explorer " + std::to_string(i + 1) + " " + line);
    }
  return lines;
}

}  // namespace olk
