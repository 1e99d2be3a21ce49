// The two helper libraries the add-in loads from its own folder: the
// address-book library (at connection, kept until disconnection) and, under
// the 2003 mail program, the compose-window hook. The entry points are kept
// process-wide because the compose windows' procedures reach them without
// an object at hand.
#pragma once

#include "TavrinBook.h"
#include "TavrinHook.h"

struct TTavrinBookApi {
  TPopupAddressBookMenu PopupAddressBookMenu = nullptr;
  TShowModalAddressBook ShowModalAddressBook = nullptr;
  TFreeAndNilOutWStr FreeAndNilOutWStr = nullptr;
  bool Complete() const { return PopupAddressBookMenu && ShowModalAddressBook && FreeAndNilOutWStr; }
};

// The entry points of the loaded address-book library; all null while none
// is loaded. Read and written on the mail program's user-interface thread.
const TTavrinBookApi& GetTavrinBookApi();
void SetTavrinBookApi(const TTavrinBookApi& api);
