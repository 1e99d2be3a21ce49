// The simulated mail program: the parts the add-in's tests rely on.
#include "SimOutlook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace olk;

namespace {

// True when the journal holds exactly this line; a substring does not match, since std::find
// compares whole entries.
bool Journaled(const TSimOutlook& sim, const std::string& line) {
  const auto& j = sim.Journal();
  return std::find(j.begin(), j.end(), line) != j.end();
}

// One sink for five event interfaces, so a test can advise it on any source and count how many of
// each event arrived.
class TCountingSink : public TInterfaced<IApplicationEvents, ICommandBarsEvents, IWindowEvents,
                                         IInspectorsEvents, ICommandBarButtonEvents> {
 public:
  void ItemContextMenuDisplay(ICommandBar* bar, ISelection*) override {
    ++menus;
    // Records the bar's name only when a bar is passed; ContextMenuEventPerVersion expects it to
    // be Context Menu.
    if (bar) bar->get_Name(&lastBar);
  }
  void OnUpdate() override { ++updates; }
  void Activate() override { ++activations; }
  void Close() override { ++closes; }
  void NewInspector(IInterface* inspector) override {
    ++inspectors;
    // Checks that the object delivered with the event can be queried for IInspector.
    EXPECT_TRUE(TRefPtr<IInterface>(inspector).As<IInspector>());
  }
  void Click(ICommandBarButton*, bool*) override { ++clicks; }
  int menus = 0, updates = 0, activations = 0, closes = 0, inspectors = 0, clicks = 0;
  std::string lastBar;
};

}  // namespace

TEST(SimOutlookTest, InjectedFailuresReachTheCallerAndClear) {
  TSimOutlook sim("12.0.6423.1000", 2052);
  auto item = sim.AddMail("\\\\Mailbox\\Inbox", "A1");
  item->SetProp(PR_SUBJECT_W, u"s");
  struct Case {
    std::string member;
    std::function<HRESULT()> call;
  };
  bool sent = false;
  std::u16string text;
  std::string version;
  TRefPtr<IInterface> message;
  TRefPtr<ISyncObject> sync;
  TRefPtr<ISyncObjects> syncs;
  // Fetched before the cases so the SyncObjects.Item lambda has a collection to call into.
  sim.Session().get_SyncObjects(syncs);
  // A failure is keyed either by the member name alone or by the name plus a colon and an
  // argument, as SyncObjects.Item:1 for Item(1); both GetOneProp keys are checked against the same
  // call.
  std::vector<Case> cases{
      {"MailItem.get_Sent", [&] { return item->get_Sent(&sent); }},
      {"MAPIMessage.GetOneProp", [&] { return item->GetOneProp(PR_SUBJECT_W, &text); }},
      {"MAPIMessage.GetOneProp:0x0037001F", [&] { return item->GetOneProp(PR_SUBJECT_W, &text); }},
      {"MailItem.get_MAPIOBJECT", [&] { return item->get_MAPIOBJECT(message); }},
      {"Application.get_Version", [&] { return sim.Application().get_Version(&version); }},
      {"SyncObjects.Item:1", [&] { return syncs->Item(1, sync); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // Each call first succeeds, so the E_OUTOFMEMORY that follows comes from FailMember, and the
    // final S_OK shows ClearFailures removed it.
    EXPECT_EQ(c.call(), S_OK);
    sim.FailMember(c.member, E_OUTOFMEMORY);
    EXPECT_EQ(c.call(), E_OUTOFMEMORY);
    sim.ClearFailures();
    EXPECT_EQ(c.call(), S_OK);
  }
  // A missing property is MAPI's not-found, whatever the tag.
  EXPECT_EQ(item->GetOneProp(PR_TRANSPORT_MESSAGE_HEADERS_W, &text), MAPI_E_NOT_FOUND);
}

TEST(SimOutlookTest, FoldersPathsAndMovesToTheJunkFolder) {
  TSimOutlook sim("11.0.5608.0", 1033);
  // Folder paths start with two backslashes before the store name.
  auto item = sim.AddMail("\\\\Archive\\Projects\\2026", "B7");
  ASSERT_TRUE(item);
  std::string path;
  item->Folder()->get_FolderPath(&path);
  EXPECT_EQ(path, "\\\\Archive\\Projects\\2026");
  // A single leading backslash and an empty segment inside the path both find nothing.
  EXPECT_FALSE(sim.Folder("\\Archive"));
  EXPECT_FALSE(sim.Folder("\\\\Archive\\\\x"));

  TRefPtr<IMAPIFolder> junk;
  ASSERT_EQ(sim.Session().GetDefaultFolder(olFolderJunk, junk), S_OK);
  std::string junkName;
  junk->get_Name(&junkName);
  EXPECT_EQ(junkName, "Junk E-mail");
  // The store's own junk folder is found by name from the session's stores.
  TRefPtr<IFolders> stores;
  sim.Session().get_Folders(stores);
  TRefPtr<IMAPIFolder> archive, archiveFolders, archiveJunk;
  ASSERT_EQ(stores->ItemByName("Archive", archive), S_OK);
  TRefPtr<IFolders> sub;
  archive->get_Folders(sub);
  // The session's junk folder name is reused to look up the Archive store's own junk folder.
  sub->ItemByName(junkName, archiveJunk);
  ASSERT_TRUE(archiveJunk);
  TRefPtr<IMailItem> moved;
  ASSERT_EQ(item->Move(archiveJunk.get(), moved), S_OK);
  // The journal line names the item's EntryID and both full folder paths.
  EXPECT_TRUE(Journaled(sim, "move B7 from \\\\Archive\\Projects\\2026 to \\\\Archive\\Junk E-mail"));
  EXPECT_EQ(sim.FindMail("B7")->Folder(), archiveJunk.get());
  // As in the mail program: the moved item is a new object, the old reference is stale.
  ASSERT_TRUE(moved);
  // Both sides are cast to IMailItem* so the pointers compare as the same interface.
  EXPECT_NE(static_cast<IMailItem*>(sim.FindMail("B7").get()), static_cast<IMailItem*>(item.get()));
  EXPECT_EQ(static_cast<IMailItem*>(sim.FindMail("B7").get()), moved.get());
  EXPECT_TRUE(item->Stale());
  std::string entryId;
  bool sent = false;
  EXPECT_EQ(item->get_EntryID(&entryId), MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(item->get_Sent(&sent), MAPI_E_OBJECT_DELETED);
  std::u16string subject;
  EXPECT_EQ(item->GetOneProp(PR_SUBJECT_W, &subject), MAPI_E_OBJECT_DELETED);
  // A stale item refuses Move too, and the next line shows moved still holds the B7 object from
  // the first move.
  EXPECT_EQ(item->Move(junk.get(), moved), MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(moved->get_EntryID(&entryId), S_OK);
  EXPECT_EQ(entryId, "B7");
}

TEST(SimOutlookTest, AClosedComposeWindowsMembersFail) {
  TSimOutlook sim("14.0.4760.1000", 1033);
  auto inspector = sim.NewInspector();
  TRefPtr<INameSpace> session;
  TRefPtr<IInterface> item;
  TWindowHandle window = 0;
  EXPECT_EQ(inspector->get_Session(session), S_OK);
  EXPECT_EQ(inspector->get_CurrentItem(item), S_OK);
  EXPECT_EQ(inspector->GetWindow(&window), S_OK);
  // Closing marks the inspector; from then on each of the three members answers
  // MAPI_E_OBJECT_DELETED instead of S_OK.
  sim.CloseInspector(*inspector);
  EXPECT_TRUE(inspector->Closed());
  EXPECT_EQ(inspector->get_Session(session), MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(inspector->get_CurrentItem(item), MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(inspector->GetWindow(&window), MAPI_E_OBJECT_DELETED);
}

TEST(SimOutlookTest, ContextMenuEventPerVersion) {
  struct Case {
    const char* version;
    int updates, menus;
    bool bar;
  };
  // Per version: how many OnUpdate and ItemContextMenuDisplay events one context menu raises, and
  // whether a bar comes back; 14.0 raises neither and returns none.
  for (const Case& c : {Case{"11.0.5608.0", 3, 0, true}, Case{"12.0.6423.1000", 0, 1, true},
                        Case{"14.0.4760.1000", 0, 0, false}}) {
    SCOPED_TRACE(c.version);
    TSimOutlook sim(c.version, 1033);
    auto sink = MakeRef<TCountingSink>();
    uint32_t appCookie = 0, barsCookie = 0;
    ASSERT_EQ(sim.Application().Advise(sink.get(), &appCookie), S_OK);
    auto explorer = sim.ActiveExplorer();
    ASSERT_EQ(explorer->Bars().Advise(sink.get(), &barsCookie), S_OK);
    auto bar = sim.ShowContextMenu(*explorer, 3);
    EXPECT_EQ(bool(bar), c.bar);
    EXPECT_EQ(sink->updates, c.updates);
    EXPECT_EQ(sink->menus, c.menus);
    if (c.menus) {
      EXPECT_EQ(sink->lastBar, "Context Menu");
    }
    EXPECT_EQ(sim.Application().Unadvise(appCookie), S_OK);
    // A cookie works once: the second Unadvise of it fails.
    EXPECT_NE(sim.Application().Unadvise(appCookie), S_OK);
    EXPECT_EQ(explorer->Bars().Unadvise(barsCookie), S_OK);
  }
}

TEST(SimOutlookTest, ButtonsOnBarsClickAndDelete) {
  TSimOutlook sim("11.0.5608.0", 1033);
  auto explorer = sim.ActiveExplorer();
  TRefPtr<ICommandBar> bar;
  ASSERT_EQ(explorer->Bars().Add("Tavrin", msoBarTop, true, bar), S_OK);
  TRefPtr<ICommandBarControls> controls;
  bar->get_Controls(controls);
  TRefPtr<ICommandBarControl> control;
  ASSERT_EQ(controls->Add(msoControlButton, 0, true, control), S_OK);
  auto button = control.As<ICommandBarButton>();
  ASSERT_TRUE(button);
  button->put_Caption("Tavrin");
  auto sink = MakeRef<TCountingSink>();
  uint32_t cookie = 0;
  button->Advise(sink.get(), &cookie);
  // Clicks through the sim's own button class, which raises Click on the advised sink.
  static_cast<TSimCommandBarButton*>(button.get())->Click();
  EXPECT_EQ(sink->clicks, 1);
  bar->put_Protection(1);
  auto lines = sim.DescribeBars();
  // DescribeBars gives one line per bar and one per control; protection=1 reflects the
  // put_Protection above.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "explorer 1 bar Tavrin position=1 row=0 top=0 left=0 visible=1 protection=1"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "explorer 1 bar Tavrin control 1 \"Tavrin\" enabled=1 group=0 handled"),
            lines.end());
  ASSERT_EQ(bar->Delete(), S_OK);
  EXPECT_TRUE(Journaled(sim, "bar delete Tavrin"));
  EXPECT_FALSE(explorer->Bars().Find("Tavrin"));
  // The built-in bars stay.
  EXPECT_NE(explorer->Bars().Find("Context Menu")->Delete(), S_OK);
}

TEST(SimOutlookTest, ComposeWindowButtonsAndRecipients) {
  TSimOutlook sim("14.0.4760.1000", 1033);
  auto sink = MakeRef<TCountingSink>();
  uint32_t cookie = 0;
  TRefPtr<IInspectors> inspectors;
  sim.Application().get_Inspectors(inspectors);
  inspectors->Advise(sink.get(), &cookie);
  auto inspector = sim.NewInspector();
  // NewInspector raises the NewInspector event on Inspectors sinks at once.
  EXPECT_EQ(sink->inspectors, 1);
  TWindowHandle window = 0;
  ASSERT_EQ(inspector->GetWindow(&window), S_OK);
  auto children = GetSimChildren(window);
  // The compose window has one child, and the To, Cc and Bcc buttons are children of that child,
  // found by control id.
  ASSERT_EQ(children.size(), 1u);
  for (int id : {kSimToButton, kSimCcButton, kSimBccButton})
    EXPECT_EQ(GetSimWindowClass(GetSimChild(children[0], id)), "Button");
  ASSERT_TRUE(inspector->PressButton(kSimCcButton));
  EXPECT_TRUE(Journaled(sim, "outlook address book Cc"));

  TRefPtr<IRecipients> recipients;
  inspector->Item().get_Recipients(recipients);
  TRefPtr<IRecipient> added;
  ASSERT_EQ(recipients->Add("ann@example.com", added), S_OK);
  added->put_Type(olBCC);
  bool resolved = false;
  added->Resolve(&resolved);
  EXPECT_TRUE(resolved);
  // The first compose item's id as it appears in recipient journal lines.
  const std::string id = "compose1";
  EXPECT_TRUE(Journaled(sim, "recipient type " + id + " ann@example.com Bcc"));
  EXPECT_TRUE(Journaled(sim, "recipient resolve " + id + " ann@example.com yes"));

  uint32_t windowCookie = 0;
  inspector->Advise(sink.get(), &windowCookie);
  sim.CloseInspector(*inspector);
  // Closing raises Close on the window sink and destroys the compose window.
  EXPECT_EQ(sink->closes, 1);
  EXPECT_FALSE(IsSimWindow(window));
  inspectors->Unadvise(cookie);
}
