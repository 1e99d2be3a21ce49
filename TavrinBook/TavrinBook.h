// The address-book helper library's entry points, as the modules that load
// it by file name ("libTavrinBook.so") bind them by name.
#pragma once

#include <cstdint>

#include "WindowSystem.h"

// The two entries of PopupAddressBookMenu as the compose windows use them.
constexpr int32_t kOutlookAddressBookCommand = 0x9900;
constexpr int32_t kZentraAddressBookCommand = 0x9901;

// Fields of ShowModalAddressBook.
constexpr int32_t kFieldTo = 1;
constexpr int32_t kFieldCc = 2;
constexpr int32_t kFieldBcc = 3;

extern "C" {
// Shows the contact selector modally over `owner` with the focus in the box
// of `field` (2 Cc, 3 Bcc, anything else To). Answers 1 when the user closed
// it with OK; then *to, *cc and *bcc receive new zero-terminated UTF-16
// copies of the three boxes (empty boxes give empty strings), which only
// FreeAndNilOutWStr may free. Answers 0 otherwise and leaves them as they
// were. `session` is the caller's MAPI session (0 for none), handed to the
// MAPI host's account listing. Not re-entrant; blocks in a modal loop.
uint8_t ShowModalAddressBook(TWindowHandle owner, int32_t field, char16_t** to, char16_t** cc, char16_t** bcc,
                             uintptr_t session);
// Pops the two-entry menu up at the screen position and returns when it
// closes; a chosen entry reaches `owner` afterwards as a posted WM_COMMAND
// with its id (nothing when the menu was dismissed).
void PopupAddressBookMenu(TWindowHandle owner, int32_t x, int32_t y, int32_t firstId, int32_t secondId);
// Frees a string ShowModalAddressBook handed out and sets *text to null.
// A pointer this library did not hand out is left alone.
void FreeAndNilOutWStr(char16_t** text);
}

using TShowModalAddressBook = decltype(&ShowModalAddressBook);
using TPopupAddressBookMenu = decltype(&PopupAddressBookMenu);
using TFreeAndNilOutWStr = decltype(&FreeAndNilOutWStr);
