// Adding the address book's choices to the message of a compose window
// (module InspectorContactHelper): shows the address-book library's window
// over the inspector and adds each address it hands back as a resolved
// recipient of the inspector's mail item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Interface.h"
#include "OutlookModel.h"

class InspectorContactHelper {
 public:
  explicit InspectorContactHelper(TRefPtr<olk::IInspector> inspector);

  // Shows the address book with the focus in `field` (1 To, 2 Cc, 3 Bcc)
  // and blocks in its modal loop; on OK adds the To, Cc and Bcc addresses as
  // recipients of type To, CC and BCC. Answers how many were added. Every
  // failure is logged; the texts handed out are always given back to the
  // library.
  int InsertAddresses(int32_t field);

  // The address book's entry for the session of the inspector: the MAPI
  // session object, or 0 (logged) when it cannot be had.
  uintptr_t SessionObject();

  // The pieces of a recipient box's text ("a@x; b@y;"): split at ";",
  // blanks trimmed at both ends, empty pieces dropped.
  static std::vector<std::string> SplitAddresses(const std::string& text);
  // Adds each piece of `text` (a box's UTF-16 text as the address book
  // hands it out; null reads as empty, malformed UTF-16 becomes U+FFFD) to
  // `recipients` with `type` and resolves it. A failed piece is logged and
  // the next one still tried. Answers how many were added.
  static int AddRecipients(olk::IRecipients* recipients, const char16_t* text, int32_t type);

 private:
  TRefPtr<olk::IInspector> inspector_;
};
