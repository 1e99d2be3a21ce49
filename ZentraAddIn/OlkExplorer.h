// One main window of the mail program (module OlkExplorer): the add-in
// listens to its Activate and Close events, gives it the command bar with
// the start button (2003, 2007) and, under 2003, watches its command bars
// for the mail item's context menu.
#pragma once

#include <cstdint>

#include "ComServer.h"
#include "Interface.h"
#include "OutlookModel.h"

class COlkCmdBar;

class COlkExplorer : public TInterfaced<olk::IWindowEvents, olk::ICommandBarsEvents> {
 public:
  // Connects to the explorer's events and sets it up at once, or at its
  // first Activate for a new window of a mail program other than 2007
  // (whose new windows are not ready for bars before that). The object
  // keeps itself alive through that event connection until the explorer
  // closes; the pointer answered may be dropped. Null (logged) when the
  // events cannot be connected: nothing would ever take the bar away.
  static TRefPtr<COlkExplorer> Create(TRefPtr<olk::IExplorer> explorer, bool isNew);

  // Sets the window up when that was left for its first activation.
  void Activate() override;
  // Disconnects from the events, stores and deletes the command bar and
  // releases the explorer.
  void Close() override;
  // 2003: the command bars changed; the mail item's context menu may be
  // showing without the add-in's commands.
  void OnUpdate() override;

  bool IsSetUp() const { return setUp_; }

  // Closes every explorer object still connected (as its Close event does):
  // at disconnection nothing of this connection stays in the mail program's
  // windows, so a later connection starts from clean windows.
  static void CloseAll();
  // How many explorer objects are connected to their windows now.
  static int ConnectedCount();

 protected:
  ~COlkExplorer() override;

 private:
  explicit COlkExplorer(TRefPtr<olk::IExplorer> explorer);
  void SetUp();

  TRefPtr<olk::IExplorer> explorer_;
  uint32_t cookie_ = 0;
  bool connected_ = false;
  bool setUp_ = false;
  TRefPtr<olk::ICommandBars> bars_;
  uint32_t barsCookie_ = 0;
  bool barsConnected_ = false;
  TRefPtr<COlkCmdBar> cmdBar_;
  TComObjectCounter counter_;
};

// The 2003 context-menu check: in `bars`, the first bar named "Context
// Menu"; null when there is none or it already holds the report or recall
// command (the mail program rebuilds the menu and tells each change, so
// the commands are added once per showing).
TRefPtr<olk::ICommandBar> FindContextMenuWithoutCommands(olk::ICommandBars* bars);
