// The address-book helper library (libTavrinBook.so) as the native host uses
// it: loaded by path from the host's own folder at first use, its selector
// shown with no owner window, the chosen boxes taken back as lists.
#pragma once

#include <string>
#include <vector>

#include "TavrinBook.h"

struct TAddressPicks {
  std::vector<std::string> To, Cc, Bcc;
};

// Splits a recipient box's text ("a@x; b@y;") at ";", blanks trimmed at both
// ends of each piece, empty pieces dropped.
std::vector<std::string> SplitRecipientBox(const std::string& text);

class TTavrinBookLink {
 public:
  // `libraryPath` empty: libTavrinBook.so beside the running program.
  explicit TTavrinBookLink(std::string libraryPath = {});
  ~TTavrinBookLink();
  TTavrinBookLink(const TTavrinBookLink&) = delete;
  TTavrinBookLink& operator=(const TTavrinBookLink&) = delete;

  enum TResult { brPicked, brCancelled, brUnavailable };
  // Shows the selector modally with the focus in `field` (kFieldTo, ...);
  // blocks until it closes. brUnavailable, with `error` set, when the library
  // or an entry point cannot be had.
  TResult Show(int field, TAddressPicks& picks, std::string& error);

 private:
  bool Load(std::string& error);

  std::string path_;
  void* handle_ = nullptr;
  TShowModalAddressBook show_ = nullptr;
  TFreeAndNilOutWStr free_ = nullptr;
};
