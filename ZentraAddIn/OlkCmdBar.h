// The main window's command bar with the start button (module OlkCmdBar),
// made for each explorer of the 2003 and 2007 mail programs. The bar is
// temporary (the mail program forgets it when it ends), so its place is kept
// in the add-in's settings file and given back to the next bar.
#pragma once

#include <cstdint>

#include "ComServer.h"
#include "Interface.h"
#include "OutlookModel.h"

class COlkCmdBar : public TInterfaced<olk::ICommandBarButtonEvents> {
 public:
  // Adds the bar to `bars` at its stored place, with the start button. Null
  // (logged) when the bar cannot be added; a button that cannot be added or
  // connected leaves a bar without it.
  static TRefPtr<COlkCmdBar> Create(olk::ICommandBars* bars);

  // Disconnects from the button, stores the bar's place and deletes the bar.
  // Once; later calls do nothing.
  void TearDown();

  // The start button: starts the tray program.
  void Click(olk::ICommandBarButton* button, bool* cancelDefault) override;

 protected:
  ~COlkCmdBar() override;

 private:
  COlkCmdBar();
  void AddStartButton();

  TRefPtr<olk::ICommandBar> bar_;
  TRefPtr<olk::ICommandBarButton> button_;
  uint32_t buttonCookie_ = 0;
  bool buttonConnected_ = false;
  TComObjectCounter counter_;
};
