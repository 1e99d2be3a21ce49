/*
 * Loads the TavrinBook library on first use with dlopen and resolves ShowModalAddressBook and
 * FreeAndNilOutWStr. Show then runs the selector, turns each of its three UTF-16 result strings
 * into UTF-8, splits it on ';' into trimmed addresses, and hands the string back to the library's
 * own free function.
 */
#include "TavrinBookLink.h"

#include <dlfcn.h>

#include "StringUtils.h"
#include "TavrinPath.h"

std::vector<std::string> SplitRecipientBox(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Using <= lets an empty text, or one ending in ';', run once more on an empty piece, which
  // trimming drops. For example, " a@x ; ;b@y" gives "a@x" and "b@y".
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    size_t first = piece.find_first_not_of(" \t\r\n");
    size_t last = piece.find_last_not_of(" \t\r\n");
    if (first != std::string::npos) pieces.push_back(piece.substr(first, last - first + 1));
    start = end + 1;
  }
  return pieces;
}

TTavrinBookLink::TTavrinBookLink(std::string libraryPath) : path_(std::move(libraryPath)) {
  if (path_.empty()) path_ = GetExeDir() + "libTavrinBook.so";
}

TTavrinBookLink::~TTavrinBookLink() {
  // The library stays loaded once it showed a window (it is linked so), so
  // closing only drops our reference.
  if (handle_) ::dlclose(handle_);
}

bool TTavrinBookLink::Load(std::string& error) {
  if (show_ && free_) return true;
  if (!handle_) handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error = "cannot load " + path_ + (why ? std::string(": ") + why : std::string());
    return false;
  }
  show_ = reinterpret_cast<TShowModalAddressBook>(::dlsym(handle_, "ShowModalAddressBook"));
  free_ = reinterpret_cast<TFreeAndNilOutWStr>(::dlsym(handle_, "FreeAndNilOutWStr"));
  if (!show_ || !free_) {
    error = path_ + " lacks ShowModalAddressBook or FreeAndNilOutWStr";
    // Both pointers are cleared so the cached check in Load never passes on half a pair; the
    // handle stays open for the next try.
    show_ = nullptr;
    free_ = nullptr;
    return false;
  }
  return true;
}

TTavrinBookLink::TResult TTavrinBookLink::Show(int field, TAddressPicks& picks, std::string& error) {
  picks = {};
  if (!Load(error)) return brUnavailable;
  char16_t* texts[3] = {nullptr, nullptr, nullptr};
  // A zero result means the user cancelled, and the picks stay empty.
  if (show_(0, field, &texts[0], &texts[1], &texts[2], 0) == 0) return brCancelled;
  std::vector<std::string>* boxes[3] = {&picks.To, &picks.Cc, &picks.Bcc};
  for (int i = 0; i < 3; ++i) {
    *boxes[i] = SplitRecipientBox(Utf16ToUtf8(texts[i]));
    free_(&texts[i]);
  }
  return brPicked;
}
