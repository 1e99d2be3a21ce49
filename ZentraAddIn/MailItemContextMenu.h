// The Report Spam and Recall Mail commands on the mail item's context menu
// of the 2003 and 2007 mail programs (module MailItemContextMenu). One object
// for the process; the mail program rebuilds the menu for each showing, so
// the buttons of the previous showing are dropped when new ones are made.
#pragma once

#include <cstdint>

#include "Interface.h"
#include "OutlookModel.h"

class TContextMenuButtonSink;

class CMailItemContextMenu {
 public:
  CMailItemContextMenu();
  ~CMailItemContextMenu();
  CMailItemContextMenu(const CMailItemContextMenu&) = delete;
  CMailItemContextMenu& operator=(const CMailItemContextMenu&) = delete;

  // Adds the two commands to `bar` for the selection of `explorer` when the
  // commands are visible for it, each enabled by its rule; the bar's
  // protection is lifted meanwhile and put back afterwards.
  void Show(TRefPtr<olk::IExplorer> explorer, TRefPtr<olk::ICommandBar> bar);

  // A click on one of the buttons: the command for the explorer last shown for.
  void RunCommand(bool recall);

 private:
  struct TButton {
    TRefPtr<olk::ICommandBarButton> button;
    TRefPtr<TContextMenuButtonSink> sink;
    uint32_t cookie = 0;
    bool connected = false;
  };
  void DropButtons();
  void AddButton(olk::ICommandBarControls& controls, bool recall, bool enabled, TButton& slot);

  TRefPtr<olk::IExplorer> explorer_;
  TButton report_;
  TButton recall_;
};
