// The native host's requests: one JSON message from the Thunderbird
// extension in, one JSON answer out. It checks every field before anything
// reaches the tray program, speaks the add-in pipe to it (the code the add-in
// and tavrin-mailctl use), starts it when asked and shows TavrinBook's
// selector. Blocking; one request at a time on the caller's thread.
//
// Requests ({"command": ..., optional "id" echoed in the answer}):
//   status                                   -> running
//   checkAccount  account                    -> running, valid
//   recall        account, recipients[], subject, time, [messageId]
//                                            -> requests (how many frames it took)
//   report        account, time, mailId, [type = 5]
//   startTavrin                              -> running
//   getPrompt     kind ("recall" | "report")  -> ask (the add-in's setting)
//   setPrompt     kind, ask (true | false)
//   addressBook   field ("to" | "cc" | "bcc") -> picked, to[], cc[], bcc[]
// Answers carry "ok": true, or "ok": false with "error" (a code below) and a
// readable "message".
#pragma once

#include <string>

#include "TavrinBookLink.h"

namespace mailhost {
// Error codes of an answer.
constexpr const char* kErrBadRequest = "badRequest";          // not JSON, not UTF-8, a field missing or wrong
constexpr const char* kErrUnknownCommand = "unknownCommand";
constexpr const char* kErrNotRunning = "notRunning";          // the tray program is not running
constexpr const char* kErrNotDelivered = "notDelivered";      // the tray program did not take the request
constexpr const char* kErrTooLarge = "tooLarge";              // cannot be put into requests at all
constexpr const char* kErrCannotStart = "cannotStart";
constexpr const char* kErrNoAddressBook = "noAddressBook";    // no display, or TavrinBook missing
}  // namespace mailhost

class TMailHost {
 public:
  // `tavrinProgram` empty: the App Paths registration, else the tray program
  // of this installation. `bookLibrary` empty: TavrinBook beside the host.
  explicit TMailHost(std::string tavrinProgram = {}, std::string bookLibrary = {});
  TMailHost(const TMailHost&) = delete;
  TMailHost& operator=(const TMailHost&) = delete;

  // The answer to one message (always a JSON object; never throws).
  std::string HandleMessage(const std::string& text);

  // How long startTavrin waits for the started tray program to listen.
  void SetStartWaitMs(int ms) { startWaitMs_ = ms; }

 private:
  std::string tavrinProgram_;
  TTavrinBookLink book_;
  int startWaitMs_ = 15000;
};

// The answer to a message that could not be read whole (too large).
std::string MailHostErrorAnswer(const std::string& code, const std::string& message);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The Outlook add-in's settings file, whose "prompt" section both front
// ends share.
std::string AddInSettingsFileName();

// Where the tray program is: the App Paths value of the machine hive when
// set, else the installation's own (beside the host in a build tree).
std::string FindTavrinProgram();
