// The host's hand on the Qt windows the plug-in and its helper libraries
// open inside the mail program: the add-in's boxes (modeless dialogs), the
// address-book menu and the contact selector (both modal, so they are driven
// from a timer armed before the call that opens them).
#pragma once

#include <string>
#include <vector>

namespace outlook_sim {

// One open box: title, texts of its labels, check boxes and buttons.
struct TBoxView {
  int order = 0;  // the order the host first saw the boxes in
  std::string title;
  std::vector<std::string> texts, checks, buttons;
};

// Lets queued Qt work run (shows, layouts, deferred deletes).
void PumpQt();
// The visible dialogs, oldest first.
std::vector<TBoxView> OpenBoxes();
// Ticks (or clears) the check box of the newest open box.
bool TickBox(bool checked);
// Presses the newest box's button whose text (without "&") equals `text`.
bool PressBoxButton(const std::string& text);

// Saves a picture of the newest open box; false when none is open or the
// file cannot be written.
bool SaveBoxPicture(const std::string& file);
// How the next address-book menu is answered: `entry` 1 or 2 chooses that
// entry, 0 dismisses it. The menu's entry texts are added to `seen`; with
// `pictureFile` a picture of the menu is saved there first.
void ArmMenu(int entry, std::vector<std::string>* seen, const std::string& pictureFile = "");
// How the next contact selector is answered: each address is searched for
// and added to its box; then OK (or Cancel when `ok` is false).
struct TSelectorPicks {
  std::vector<std::string> to, cc, bcc;
  bool ok = true;
  std::vector<std::string>* notes = nullptr;  // texts of message boxes the selector showed
};
void ArmSelector(const TSelectorPicks& picks, std::string* focus, bool* opened);
// Drops what was armed and has not started (no menu or selector came).
void DisarmAll();

}  // namespace outlook_sim
