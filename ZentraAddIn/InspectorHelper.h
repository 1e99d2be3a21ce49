// The compose window's To, Cc and Bcc buttons (module InspectorHelper): the
// add-in subclasses the window that holds them, so that pressing one shows
// the address-book library's two-entry menu (the mail program's own address
// book or the service's) instead of going straight to the mail program.
//
// Everything here runs on the mail program's user-interface thread.
#pragma once

#include <cstdint>

#include "Interface.h"
#include "OutlookModel.h"
#include "WindowSystem.h"

// Control ids of the compose window's address buttons.
constexpr int kComposeToButton = 0x1100;
constexpr int kComposeCcButton = 0x1101;
constexpr int kComposeBccButton = 0x1106;
const char* const kComposeButtonClass = "Button";

enum class TComposeSetup {
  Subclassed,      // the buttons' window got the add-in's procedure now
  AlreadyTaken,    // its user-data slot was set (by us before, or by someone else)
  NoButtons,       // the inspector's window holds none of the three buttons
  NoWindow,        // the inspector has no window (or it could not be had)
};

class InspectorHelper {
 public:
  explicit InspectorHelper(TRefPtr<olk::IInspector> inspector);

  // Finds the inspector's window, the first To/Cc/Bcc button below it
  // (depth first) and subclasses that button's parent, once: the subclass
  // record (holding the inspector until the window is destroyed) marks the
  // window through its user-data slot.
  TComposeSetup SetupComposeWindow();

  // The inspector's own window (through IOleWindow); 0 when it has none.
  // A failed call is logged.
  static TWindowHandle InspectorWindow(olk::IInspector* inspector);
  // The parent of the first "Button" child with id 0x1100, 0x1101 or
  // 0x1106 below `window`, children before later siblings; 0 for none.
  static TWindowHandle FindAddressButtonsWindow(TWindowHandle window);
  // The procedure subclassed windows get.
  static TWndResult ComposeWindowProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);
  // How many compose windows are subclassed now.
  static int SubclassedWindowCount();
  // Gives every subclassed window its own procedure back and releases the
  // inspectors held (done as well when the plug-in's code is unloaded).
  static void RestoreComposeWindows();

 private:
  TRefPtr<olk::IInspector> inspector_;
};
