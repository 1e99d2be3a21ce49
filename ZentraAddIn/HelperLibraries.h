// The two helper libraries the add-in loads from its own folder: the
// address-book library (at connection, kept until disconnection) and, under
// the 2003 mail program, the compose-window hook. The entry points are kept
// process-wide because the compose windows' procedures reach them without
// an object at hand.
#pragma once

#include <string>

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

constexpr const char* kTavrinBookFileName = "libTavrinBook.so";
constexpr const char* kTavrinHookFileName = "libTavrinHook.so";

// Loads the address-book library from `folder` (ending in "/") and publishes
// its three entry points. False, with an error entry in the add-in's log,
// when the file cannot be loaded or lacks one of them; nothing stays loaded
// then. A library already loaded is kept.
bool LoadTavrinBook(const std::string& folder);
// Clears the entry points and unloads the library (nothing when none is loaded).
void FreeTavrinBook();
bool IsTavrinBookLoaded();

// Loads the compose-window hook library from `folder` once more and calls
// its InitAddInHook (which installs the hook only once). False, logged, when
// the file or the entry point is missing.
bool LoadTavrinHook(const std::string& folder);
// Calls UnInitAddInHook once and drops every load LoadTavrinHook made, so
// the library goes away. Nothing when none was loaded.
void FreeTavrinHook();
// How many loads of the hook library are held.
int TavrinHookLoadCount();
