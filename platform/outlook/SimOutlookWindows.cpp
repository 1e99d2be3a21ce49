// The simulated mail program's command bars, explorers and compose windows.
#include <map>
#include <mutex>

#include "SimOutlook.h"

namespace olk {

// Looks up an injected failure for the member name in the shared state and, if one is set, returns
// it from the enclosing HRESULT method at once. Every use comes first in its method, before the
// null-pointer check and before any field or journal change. An injected failure therefore wins
// even over a null out-pointer, and a failed put leaves the field untouched. The enclosing class
// needs a `state_` member.
#define SIM_CHECK(member)                          \
  do {                                             \
    HRESULT failure_ = state_->Check(member);      \
    if (failure_ != S_OK) return failure_;         \
  } while (0)

// ---- buttons ----------------------------------------------------------------------

TSimCommandBarButton::TSimCommandBarButton(TSimStateRef state, TSimCommandBar* bar, bool temporary)
    : Temporary(temporary), state_(std::move(state)), bar_(bar) {}

// Lets the button also be reached as ICommandBarControl. That is the interface through which
// TSimCommandBarControls::Item and Add hand it out. Any other interface id answers null.
void* TSimCommandBarButton::QueryOtherInterface(const TGuid& iid) {
  if (iid == ICommandBarControl::IID) return static_cast<ICommandBarControl*>(this);
  return nullptr;
}

// An injected failure is answered before the null check, so a test can fail this getter even when
// the caller passes no out-pointer.
HRESULT TSimCommandBarButton::get_Caption(std::string* caption) {
  SIM_CHECK("CommandBarButton.get_Caption");
  if (caption == nullptr) return E_POINTER;
  *caption = Caption;
  return S_OK;
}

// Caption changes write no journal line. Only Describe and the "click" line reveal them.
HRESULT TSimCommandBarButton::put_Caption(const std::string& caption) {
  SIM_CHECK("CommandBarButton.put_Caption");
  Caption = caption;
  return S_OK;
}

HRESULT TSimCommandBarButton::put_TooltipText(const std::string& text) {
  SIM_CHECK("CommandBarButton.put_TooltipText");
  Tooltip = text;
  return S_OK;
}

HRESULT TSimCommandBarButton::get_Enabled(bool* enabled) {
  SIM_CHECK("CommandBarButton.get_Enabled");
  if (enabled == nullptr) return E_POINTER;
  *enabled = Enabled;
  return S_OK;
}

HRESULT TSimCommandBarButton::put_Enabled(bool enabled) {
  SIM_CHECK("CommandBarButton.put_Enabled");
  Enabled = enabled;
  return S_OK;
}

HRESULT TSimCommandBarButton::get_BeginGroup(bool* beginGroup) {
  SIM_CHECK("CommandBarButton.get_BeginGroup");
  if (beginGroup == nullptr) return E_POINTER;
  *beginGroup = BeginGroup;
  return S_OK;
}

HRESULT TSimCommandBarButton::put_BeginGroup(bool beginGroup) {
  SIM_CHECK("CommandBarButton.put_BeginGroup");
  BeginGroup = beginGroup;
  return S_OK;
}

// The sink is held by reference until Unadvise or ClearSinks. Cookies start at 1 and are not
// reused by this button, so an unknown or already-used cookie makes Unadvise answer E_INVALIDARG.
HRESULT TSimCommandBarButton::Advise(ICommandBarButtonEvents* sink, uint32_t* cookie) {
  SIM_CHECK("CommandBarButton.Advise");
  return sinks_.Advise(sink, cookie);
}

HRESULT TSimCommandBarButton::Unadvise(uint32_t cookie) {
  SIM_CHECK("CommandBarButton.Unadvise");
  return sinks_.Unadvise(cookie);
}

// The journal names the bar, or "?" once the bar has been destroyed or the context menu rebuilt
// (Detach nulls bar_). `keep` holds the button alive in case a sink drops the last reference
// during the loop. Every sink shares one cancel flag, which is ignored afterwards.
void TSimCommandBarButton::Click() {
  state_->Note("click " + (bar_ != nullptr ? bar_->Name() : std::string("?")) + " " + Caption);
  TRefPtr<TSimCommandBarButton> keep(this);
  bool cancel = false;
  for (auto& sink : sinks_.Snapshot()) sink->Click(this, &cancel);
}

// ---- controls ---------------------------------------------------------------------

HRESULT TSimCommandBarControls::get_Count(int32_t* count) {
  SIM_CHECK("CommandBarControls.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(List.size());
  return S_OK;
}

// Indexes are one-based. With three controls, 1 to 3 are valid, and 0 or 4 answer E_INVALIDARG.
HRESULT TSimCommandBarControls::Item(int32_t index, TRefPtr<ICommandBarControl>& control) {
  SIM_CHECK("CommandBarControls.Item");
  if (index < 1 || index > static_cast<int32_t>(List.size())) return E_INVALIDARG;
  control = TRefPtr<ICommandBarControl>(static_cast<ICommandBarControl*>(List[index - 1].get()));
  return S_OK;
}

// Only buttons can be added, and only while the bar is alive: after the bar's destructor, bar_ is
// null and Add answers E_INVALIDARG. `before` 0 appends, and `before` n inserts at one-based
// position n, where n may be size+1. With two controls, before 0 gives at=2 and journals "at 3";
// before 1 gives at=0 and journals "at 1". The caption is not in the line because the caller sets
// it afterwards.
HRESULT TSimCommandBarControls::Add(int32_t type, int32_t before, bool temporary,
                                    TRefPtr<ICommandBarControl>& control) {
  SIM_CHECK("CommandBarControls.Add");
  if (type != msoControlButton || bar_ == nullptr) return E_INVALIDARG;
  if (before < 0 || before > static_cast<int32_t>(List.size()) + 1) return E_INVALIDARG;
  auto button = MakeRef<TSimCommandBarButton>(state_, bar_, temporary);
  size_t at = before == 0 ? List.size() : static_cast<size_t>(before - 1);
  List.insert(List.begin() + static_cast<std::ptrdiff_t>(at), button);
  control = TRefPtr<ICommandBarControl>(static_cast<ICommandBarControl*>(button.get()));
  state_->Note("control add " + bar_->Name() + " at " + std::to_string(at + 1));
  return S_OK;
}

// ---- bars -----------------------------------------------------------------------------

TSimCommandBar::TSimCommandBar(TSimStateRef state, std::string name, bool builtIn)
    : BuiltIn(builtIn), state_(std::move(state)), name_(std::move(name)) {
  // The collection keeps only a raw back-pointer to this bar, which the destructor clears.
  controls_ = MakeRef<TSimCommandBarControls>(state_, this);
}

// The code under test may hold the controls collection or its buttons past the bar's life.
// Clearing their back-pointers makes a later Add fail instead of touching a dead bar, and makes
// Click journal "?".
TSimCommandBar::~TSimCommandBar() {
  controls_->Detach();
  for (auto& control : controls_->List) control->Detach();
}

// Generates a getter and setter for a public field. The order is: injected failure, then null
// pointer (getter only), then a deleted bar answers E_FAIL. Setters write no journal line.
#define SIM_BAR_PROPERTY(Type, Prop, Field)                        \
  HRESULT TSimCommandBar::get_##Prop(Type* value) {                \
    SIM_CHECK("CommandBar.get_" #Prop);                            \
    if (value == nullptr) return E_POINTER;                        \
    if (Deleted) return E_FAIL;                                    \
    *value = Field;                                                \
    return S_OK;                                                   \
  }                                                                \
  HRESULT TSimCommandBar::put_##Prop(Type value) {                 \
    SIM_CHECK("CommandBar.put_" #Prop);                            \
    if (Deleted) return E_FAIL;                                    \
    Field = value;                                                 \
    return S_OK;                                                   \
  }

SIM_BAR_PROPERTY(int32_t, Position, Position)
SIM_BAR_PROPERTY(int32_t, RowIndex, RowIndex)
SIM_BAR_PROPERTY(int32_t, Top, Top)
SIM_BAR_PROPERTY(int32_t, Left, Left)
SIM_BAR_PROPERTY(bool, Visible, Visible)

HRESULT TSimCommandBar::get_Name(std::string* name) {
  SIM_CHECK("CommandBar.get_Name");
  if (name == nullptr) return E_POINTER;
  *name = name_;
  return S_OK;
}

// Unlike the macro-made properties, Protection and Name still answer after Delete.
HRESULT TSimCommandBar::get_Protection(int32_t* value) {
  SIM_CHECK("CommandBar.get_Protection");
  if (value == nullptr) return E_POINTER;
  *value = Protection;
  return S_OK;
}

// Every write is journaled, even an unchanged value, and even on a deleted bar.
HRESULT TSimCommandBar::put_Protection(int32_t value) {
  SIM_CHECK("CommandBar.put_Protection");
  Protection = value;
  state_->Note("bar protection " + name_ + " " + std::to_string(value));
  return S_OK;
}

// Hands out the same collection on every call, so controls added through any reference land on
// this bar.
HRESULT TSimCommandBar::get_Controls(TRefPtr<ICommandBarControls>& controls) {
  SIM_CHECK("CommandBar.get_Controls");
  controls = controls_;
  return S_OK;
}

// Only marks the bar. It stays in List, counted by get_Count and reachable through Item, until the
// next CommandBars.Add prunes it. Built-in bars and a second Delete answer E_FAIL without a
// journal line.
HRESULT TSimCommandBar::Delete() {
  SIM_CHECK("CommandBar.Delete");
  if (BuiltIn || Deleted) return E_FAIL;
  Deleted = true;
  state_->Note("bar delete " + name_);
  return S_OK;
}

// The first line describes the bar. Controls follow in list order, numbered from 1. The tooltip
// appears only when non-empty, and "handled" is added when the button has at least one sink.
std::vector<std::string> TSimCommandBar::Describe() const {
  std::vector<std::string> lines;
  lines.push_back("bar " + name_ + " position=" + std::to_string(Position) + " row=" + std::to_string(RowIndex) +
                  " top=" + std::to_string(Top) + " left=" + std::to_string(Left) +
                  " visible=" + (Visible ? "1" : "0") + " protection=" + std::to_string(Protection));
  for (size_t i = 0; i < controls_->List.size(); ++i) {
    const auto& c = *controls_->List[i];
    lines.push_back("bar " + name_ + " control " + std::to_string(i + 1) + " \"" + c.Caption +
                    "\" enabled=" + (c.Enabled ? "1" : "0") + " group=" + (c.BeginGroup ? "1" : "0") +
                    (c.Tooltip.empty() ? "" : " tooltip=\"" + c.Tooltip + "\"") +
                    (c.SinkCount() > 0 ? " handled" : ""));
  }
  return lines;
}

// Creates the three built-in bars in this order, then fills "Context Menu" with the mail program's
// entries.
TSimCommandBars::TSimCommandBars(TSimStateRef state) : state_(std::move(state)) {
  for (const char* name : {"Menu Bar", "Standard", "Context Menu"})
    List.push_back(MakeRef<TSimCommandBar>(state_, name, true));
  RebuildContextMenu();
}

HRESULT TSimCommandBars::get_Count(int32_t* count) {
  SIM_CHECK("CommandBars.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(List.size());
  return S_OK;
}

// Indexes are one-based. The bar returned may be one that is deleted but not yet pruned.
HRESULT TSimCommandBars::Item(int32_t index, TRefPtr<ICommandBar>& bar) {
  SIM_CHECK("CommandBars.Item");
  if (index < 1 || index > static_cast<int32_t>(List.size())) return E_INVALIDARG;
  bar = List[index - 1];
  return S_OK;
}

// Deleted bars are pruned first, so a deleted bar's name can be reused. A name held by a live bar
// is refused without a journal line. `temporary` has no effect.
HRESULT TSimCommandBars::Add(const std::string& name, int32_t position, bool temporary, TRefPtr<ICommandBar>& bar) {
  SIM_CHECK("CommandBars.Add");
  (void)temporary;
  std::erase_if(List, [](const TRefPtr<TSimCommandBar>& b) { return b->Deleted; });
  if (Find(name)) return E_INVALIDARG;  // bar names are unique
  auto made = MakeRef<TSimCommandBar>(state_, name, false);
  made->Position = position;
  List.push_back(made);
  bar = made;
  state_->Note("bar add " + name);
  return S_OK;
}

HRESULT TSimCommandBars::Advise(ICommandBarsEvents* sink, uint32_t* cookie) {
  SIM_CHECK("CommandBars.Advise");
  return sinks_.Advise(sink, cookie);
}

HRESULT TSimCommandBars::Unadvise(uint32_t cookie) {
  SIM_CHECK("CommandBars.Unadvise");
  return sinks_.Unadvise(cookie);
}

// Skips deleted bars and answers an empty reference when no bar matches.
TRefPtr<TSimCommandBar> TSimCommandBars::Find(const std::string& name) const {
  for (const auto& bar : List)
    if (!bar->Deleted && bar->Name() == name) return bar;
  return {};
}

// Find cannot come back empty here: built-in bars refuse Delete and are never pruned. The old
// buttons are detached and dropped, so buttons or sinks the code under test added are gone. Six
// fresh buttons with no sinks replace them, and Protection returns to 0, as when the mail program
// rebuilds the menu before showing it.
TRefPtr<TSimCommandBar> TSimCommandBars::RebuildContextMenu() {
  auto bar = Find("Context Menu");
  for (auto& control : bar->Controls().List) control->Detach();
  bar->Controls().List.clear();
  for (const char* caption : {"&Open", "&Print", "&Reply", "Reply to A&ll", "For&ward", "&Delete"}) {
    auto button = MakeRef<TSimCommandBarButton>(state_, bar.get(), false);
    button->Caption = caption;
    bar->Controls().List.push_back(button);
  }
  bar->Protection = 0;
  return bar;
}

// `keep` and the snapshot let a sink release the bars or unadvise while the event is being raised.
void TSimCommandBars::RaiseOnUpdate() {
  TRefPtr<TSimCommandBars> keep(this);
  for (auto& sink : sinks_.Snapshot()) sink->OnUpdate();
}

// ---- explorers ------------------------------------------------------------------------

HRESULT TSimSelection::get_Count(int32_t* count) {
  SIM_CHECK("Selection.get_Count");
  if (count == nullptr) return E_POINTER;
  *count = static_cast<int32_t>(Items.size());
  return S_OK;
}

// Indexes are one-based. The items are whatever the host placed in Items.
HRESULT TSimSelection::Item(int32_t index, TRefPtr<IInterface>& item) {
  SIM_CHECK("Selection.Item");
  if (index < 1 || index > static_cast<int32_t>(Items.size())) return E_INVALIDARG;
  item = Items[index - 1];
  return S_OK;
}

// Each explorer has its own selection and its own set of command bars. Its top window is titled
// with its number, for example "Microsoft Outlook 2", and has no window procedure of its own.
TSimExplorer::TSimExplorer(TSimStateRef state, int number) : state_(std::move(state)) {
  Selection = MakeRef<TSimSelection>(state_);
  bars_ = MakeRef<TSimCommandBars>(state_);
  window_ = CreateSimWindow("rctrl_renwnd32", 0, 0, TScreenRect{0, 0, 1024, 768}, nullptr,
                            "Microsoft Outlook " + std::to_string(number));
}

// Destroys the window without checking it, unlike TSimInspector, whose window RaiseClose may
// already have destroyed.
TSimExplorer::~TSimExplorer() { DestroySimWindow(window_); }

HRESULT TSimExplorer::get_Selection(TRefPtr<ISelection>& selection) {
  SIM_CHECK("Explorer.get_Selection");
  selection = Selection;
  return S_OK;
}

HRESULT TSimExplorer::get_CurrentFolder(TRefPtr<IMAPIFolder>& folder) {
  SIM_CHECK("Explorer.get_CurrentFolder");
  folder = CurrentFolder;
  return S_OK;
}

HRESULT TSimExplorer::get_CommandBars(TRefPtr<ICommandBars>& bars) {
  SIM_CHECK("Explorer.get_CommandBars");
  bars = bars_;
  return S_OK;
}

HRESULT TSimExplorer::Advise(IWindowEvents* sink, uint32_t* cookie) {
  SIM_CHECK("Explorer.Advise");
  return sinks_.Advise(sink, cookie);
}

HRESULT TSimExplorer::Unadvise(uint32_t cookie) {
  SIM_CHECK("Explorer.Unadvise");
  return sinks_.Unadvise(cookie);
}

// When the handle is 0, it is still written out but the call answers E_FAIL.
HRESULT TSimExplorer::GetWindow(TWindowHandle* window) {
  SIM_CHECK("Explorer.GetWindow");
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ != 0 ? S_OK : E_FAIL;
}

// `keep` stops a sink that releases the explorer from destroying it during the loop.
void TSimExplorer::RaiseActivate() {
  TRefPtr<TSimExplorer> keep(this);
  for (auto& sink : sinks_.Snapshot()) sink->Activate();
}

void TSimExplorer::RaiseClose() {
  TRefPtr<TSimExplorer> keep(this);
  for (auto& sink : sinks_.Snapshot()) sink->Close();
}

// Drops the window sinks, the bars' sinks and every button sink on every listed bar, breaking
// cycles in which sinks hold references back to these objects. Buttons already replaced by
// RebuildContextMenu are no longer listed and are not reached.
void TSimExplorer::ClearSinks() {
  sinks_.Clear();
  bars_->ClearSinks();
  for (auto& bar : bars_->List)
    for (auto& control : bar->Controls().List) control->ClearSinks();
}

// ---- compose windows ------------------------------------------------------------------

namespace {

// The journal each compose window's container notes into. Never freed: a
// plug-in's static objects may destroy windows at process exit.
std::mutex& ContainersLock() {
  // Allocated and never deleted, so both the lock and the map outlive static destruction.
  static auto* lock = new std::mutex;
  return *lock;
}
// Maps each container to a weak reference to its state. A container that outlives its TSimOutlook
// finds an expired state and notes nothing.
std::map<TWindowHandle, std::weak_ptr<TSimState>>& Containers() {
  static auto* containers = new std::map<TWindowHandle, std::weak_ptr<TSimState>>;
  return *containers;
}

// The mail program's own handling of the address buttons: its address book
// for that field.
TWndResult ContainerProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  // Only a WM_COMMAND with notification code 0 (a button click) is handled. An unknown control id
  // writes no line but is still answered with 0. lParam is taken as the sender: if it is a child
  // of this container, the plain line is noted; otherwise, for example with lParam 0, " (no
  // button)" is appended.
  if (message == WM_COMMAND && HighWord(wParam) == 0) {
    const char* field = nullptr;
    switch (LowWord(wParam)) {
      case kSimToButton: field = "To"; break;
      case kSimCcButton: field = "Cc"; break;
      case kSimBccButton: field = "Bcc"; break;
      default: break;
    }
    std::shared_ptr<TSimState> state;
    {
      std::lock_guard<std::mutex> hold(ContainersLock());
      auto it = Containers().find(window);
      if (it != Containers().end()) state = it->second.lock();
    }
    if (state && field != nullptr) {
      bool fromButton = lParam != 0 && GetSimParent(static_cast<TWindowHandle>(lParam)) == window;
      state->Note(std::string("outlook address book ") + field + (fromButton ? "" : " (no button)"));
    }
    return 0;
  }
  // The entry is removed on destruction before default processing, so a reused handle cannot note
  // into a stale state.
  if (message == WM_DESTROY) {
    std::lock_guard<std::mutex> hold(ContainersLock());
    Containers().erase(window);
  }
  return SimDefWindowProc(window, message, wParam, lParam);
}

}  // namespace

// The container is registered in the map before its buttons exist. The buttons are stacked 25
// apart, with tops at 150, 175 and 200.
TSimInspector::TSimInspector(TSimStateRef state, TRefPtr<TSimNameSpace> session, TRefPtr<TSimMailItem> item)
    : state_(std::move(state)), session_(std::move(session)), item_(std::move(item)) {
  window_ = CreateSimWindow("rctrl_renwnd32", 0, 0, TScreenRect{100, 100, 900, 700}, nullptr, "Untitled - Message");
  container_ = CreateSimWindow("AfxWndW", window_, 0, TScreenRect{100, 140, 900, 240}, ContainerProc);
  {
    std::lock_guard<std::mutex> hold(ContainersLock());
    Containers()[container_] = state_;
  }
  int top = 150;
  for (auto [id, text] : {std::pair{kSimToButton, "To..."}, {kSimCcButton, "Cc..."}, {kSimBccButton, "Bcc..."}}) {
    CreateSimWindow("Button", container_, id, TScreenRect{110, top, 170, top + 20}, nullptr, text);
    top += 25;
  }
}

// RaiseClose may already have destroyed the window, hence the check.
TSimInspector::~TSimInspector() {
  if (IsSimWindow(window_)) DestroySimWindow(window_);
}

// The closed check comes before failure injection, so a closed window answers
// MAPI_E_OBJECT_DELETED even when a failure is injected. Advise and Unadvise do not check it.
HRESULT TSimInspector::get_Session(TRefPtr<INameSpace>& session) {
  if (closed_) return MAPI_E_OBJECT_DELETED;
  SIM_CHECK("Inspector.get_Session");
  session = session_;
  return S_OK;
}

// The item is handed out through its IMailItem base as an IInterface.
HRESULT TSimInspector::get_CurrentItem(TRefPtr<IInterface>& item) {
  if (closed_) return MAPI_E_OBJECT_DELETED;
  SIM_CHECK("Inspector.get_CurrentItem");
  item = TRefPtr<IInterface>(static_cast<IMailItem*>(item_.get()));
  return S_OK;
}

HRESULT TSimInspector::Advise(IWindowEvents* sink, uint32_t* cookie) {
  SIM_CHECK("Inspector.Advise");
  return sinks_.Advise(sink, cookie);
}

HRESULT TSimInspector::Unadvise(uint32_t cookie) {
  SIM_CHECK("Inspector.Unadvise");
  return sinks_.Unadvise(cookie);
}

// Answers E_FAIL if the window was destroyed some other way while the inspector is not marked
// closed.
HRESULT TSimInspector::GetWindow(TWindowHandle* window) {
  if (closed_) return MAPI_E_OBJECT_DELETED;
  SIM_CHECK("Inspector.GetWindow");
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return IsSimWindow(window_) ? S_OK : E_FAIL;
}

void TSimInspector::RaiseActivate() {
  TRefPtr<TSimInspector> keep(this);
  for (auto& sink : sinks_.Snapshot()) sink->Activate();
}

// Sinks see the inspector still open, with closed_ false and the window alive. Only after every
// Close handler has run is the inspector marked closed and its window destroyed.
void TSimInspector::RaiseClose() {
  TRefPtr<TSimInspector> keep(this);
  for (auto& sink : sinks_.Snapshot()) sink->Close();
  closed_ = true;
  if (IsSimWindow(window_)) DestroySimWindow(window_);
}

// Answers false when the container has no child with that id. Otherwise it sends WM_COMMAND with
// notification 0 and the button's handle as lParam, the way a real click arrives. For example,
// PressButton(kSimCcButton) journals "outlook address book Cc" without the "(no button)" suffix.
bool TSimInspector::PressButton(int controlId) {
  TWindowHandle button = GetSimChild(container_, controlId);
  if (button == 0) return false;
  SendSimMessage(container_, WM_COMMAND, MakeWParam(static_cast<uint32_t>(controlId), 0),
                 static_cast<TLParam>(button));
  return true;
}

}  // namespace olk
