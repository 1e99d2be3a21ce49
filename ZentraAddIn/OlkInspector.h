// One open item window of the mail program (module OlkInspector): the add-in
// listens to its Activate and Close events and gives its compose window the
// address-book menu (InspectorHelper).
#pragma once

#include <cstdint>

#include "Interface.h"
#include "OutlookModel.h"

class COlkInspector : public TInterfaced<olk::IWindowEvents> {
 public:
  // Connects to the inspector's events and sets its compose window up. The
  // object keeps itself alive through that event connection until the
  // inspector closes; the pointer answered may be dropped. A failed
  // connection is logged (the window is still set up once).
  static TRefPtr<COlkInspector> Create(TRefPtr<olk::IInspector> inspector);

  // The window may have been made since the last time: set it up again
  // (a window already set up is left as it is).
  void Activate() override;
  // Disconnects from the events and releases the inspector.
  void Close() override;

  bool Connected() const { return connected_; }

  // Closes every inspector object still connected (as its Close event does),
  // at disconnection.
  static void CloseAll();
  // How many inspector objects are connected to their windows now.
  static int ConnectedCount();

 protected:
  ~COlkInspector() override;

 private:
  explicit COlkInspector(TRefPtr<olk::IInspector> inspector);
  void SetupComposeWindow();

  TRefPtr<olk::IInspector> inspector_;
  uint32_t cookie_ = 0;
  bool connected_ = false;
};
