/*
 * Answers one Thunderbird extension request at a time. HandleMessage checks that the text is
 * UTF-8, parses it as strict JSON, reads its "command" and passes the request to a handler, then
 * turns the handler's result back into compact JSON text with the request's "id" added. Handlers
 * read their fields through StringField, Int32Field and StringListField, which throw TBadField on
 * a missing or wrong field; HandleMessage catches that and answers badRequest, so each field is
 * checked before the pipe client is called. Pipe commands check IsPipeServerReady first, and a
 * send that fails becomes notDelivered. The prompt commands read and write the add-in's settings
 * file directly.
 */
#include "MailHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <climits>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "OutlookAddinPipeClient.h"
#include "IniFile.h"
#include "RegistryStore.h"
#include "TavrinPath.h"

using namespace mailhost;

namespace {

// FindTavrinProgram reads the value of the empty name under this key in the machine hive.
constexpr const char* kTavrinAppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tavrin.exe";

// A request field that is missing or of the wrong kind.
struct TBadField {
  // Becomes the "message" of the badRequest answer that HandleMessage builds.
  std::string message;
};

std::string Write(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

Json::Value Ok() {
  Json::Value answer(Json::objectValue);
  answer["ok"] = true;
  return answer;
}

Json::Value Error(const std::string& code, const std::string& message) {
  Json::Value answer(Json::objectValue);
  answer["ok"] = false;
  answer["error"] = code;
  answer["message"] = message;
  return answer;
}

// Refuses any value that carries a 0 byte, both in single strings and in each list item.
bool HoldsZero(const std::string& text) { return text.find('\0') != std::string::npos; }

// A missing value, or an explicit JSON null, gives "" when the field is not required; when it is
// required, null fails the string test and is reported as "must be a string". `nonEmpty` also
// refuses "".
std::string StringField(const Json::Value& request, const char* name, bool required, bool nonEmpty) {
  const Json::Value& v = request[name];
  if (v.isNull() && !required) return {};
  if (!v.isString()) throw TBadField{std::string("\"") + name + "\" must be a string"};
  std::string text = v.asString();
  if (HoldsZero(text)) throw TBadField{std::string("\"") + name + "\" holds a 0 character"};
  if (nonEmpty && text.empty()) throw TBadField{std::string("\"") + name + "\" must not be empty"};
  return text;
}

int32_t Int32Field(const Json::Value& request, const char* name, bool required, int32_t fallback) {
  const Json::Value& v = request[name];
  if (v.isNull() && !required) return fallback;
  // isInt holds only for whole values within the 32-bit range, so 2147483648, 1.5 and "7" are all
  // refused.
  if (!v.isInt()) throw TBadField{std::string("\"") + name + "\" must be a whole number of 32 bits"};
  return v.asInt();
}

// The list is always required. An empty list is accepted and gives an empty vector, but each item
// must be a non-empty string without a 0 byte.
std::vector<std::string> StringListField(const Json::Value& request, const char* name) {
  const Json::Value& v = request[name];
  if (!v.isArray()) throw TBadField{std::string("\"") + name + "\" must be a list of addresses"};
  std::vector<std::string> list;
  for (const Json::Value& item : v) {
    if (!item.isString() || item.asString().empty() || HoldsZero(item.asString()))
      throw TBadField{std::string("\"") + name + "\" must hold only non-empty addresses"};
    list.push_back(item.asString());
  }
  return list;
}

Json::Value NotRunning() {
  return Error(kErrNotRunning, "Tavrin is not running (" + GetAddinPipePath() + ")");
}

// The message takes its reason from the pipe client's last error; when no error was recorded it
// reads "<what>: no answer".
Json::Value NotDelivered(const std::string& what) {
  std::string reason = GetPipeClientLastError();
  return Error(kErrNotDelivered, what + ": " + (reason.empty() ? std::string("no answer") : reason));
}

Json::Value HandleStatus() {
  Json::Value answer = Ok();
  answer["running"] = IsPipeServerReady();
  return answer;
}

// A tray program that is not running gets an ordinary answer here (running and valid both false),
// not a notRunning error.
Json::Value HandleCheckAccount(const Json::Value& request) {
  std::string account = StringField(request, "account", true, true);
  Json::Value answer = Ok();
  if (!IsPipeServerReady()) {
    answer["running"] = false;
    answer["valid"] = false;
    return answer;
  }
  bool valid = IsAccountValid(account);
  // False together with a recorded pipe error means the check did not complete, so it is answered
  // notDelivered rather than as an invalid account.
  if (!valid && !GetPipeClientLastError().empty()) return NotDelivered("the account check");
  answer["running"] = true;
  answer["valid"] = valid;
  return answer;
}

Json::Value HandleRecall(const Json::Value& request) {
  std::string account = StringField(request, "account", true, true);
  std::vector<std::string> recipients = StringListField(request, "recipients");
  std::string subject = StringField(request, "subject", true, false);
  int32_t time = Int32Field(request, "time", true, 0);
  std::string messageId = StringField(request, "messageId", false, false);
  std::vector<std::vector<std::string>> groups;
  std::string error;
  // Splitting comes before the running check, so a recall too large for any frame is refused as
  // tooLarge whether or not the tray program runs.
  if (!SplitRecallRecipients(account, recipients, subject, messageId, groups, error))
    return Error(kErrTooLarge, "the recall cannot be sent: " + error);
  if (!IsPipeServerReady()) return NotRunning();
  size_t taken = 0;
  // Groups go out in order, and the first failure stops the rest: with three groups and the second
  // failing, the answer carries requests 3 and requestsTaken 1.
  for (const auto& group : groups) {
    if (!SendRecallRequest(account, group, subject, time, messageId)) {
      Json::Value answer = NotDelivered("the recall");
      answer["requests"] = static_cast<Json::UInt>(groups.size());
      answer["requestsTaken"] = static_cast<Json::UInt>(taken);
      return answer;
    }
    ++taken;
  }
  Json::Value answer = Ok();
  answer["requests"] = static_cast<Json::UInt>(groups.size());
  return answer;
}

Json::Value HandleReport(const Json::Value& request) {
  std::string account = StringField(request, "account", true, true);
  int32_t time = Int32Field(request, "time", true, 0);
  std::string mailId = StringField(request, "mailId", true, true);
  // A missing "type" sends kReportTypeSpam. The size check below counts one extra byte after each
  // string plus four bytes each for type and time: a 10-byte account and a 20-byte mail id need
  // 10+1+4+4+20+1 = 40 bytes of kPipeMaxPayload.
  int32_t type = Int32Field(request, "type", false, kReportTypeSpam);
  // Account, type, time and mail id in one frame.
  if (account.size() + 1 + 4 + 4 + mailId.size() + 1 > kPipeMaxPayload)
    return Error(kErrTooLarge, "the report does not fit in a request");
  if (!IsPipeServerReady()) return NotRunning();
  if (!SendReportRequest(account, type, time, mailId)) return NotDelivered("the report");
  return Ok();
}

// Starts `program` detached from the host (its own session, output to
// /dev/null, so nothing it prints reaches the mail program's channel) and
// does not wait for it.
bool SpawnDetached(const std::string& program, std::string& error) {
  struct stat st {};
  // The program must be an existing, executable regular file. This is checked here so the error
  // can name it, because nothing is reported back after the fork.
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    error = "no program " + program;
    return false;
  }
  // Double fork: the child starts a new session, forks the grandchild that runs the program and
  // exits at once (with 1 when that fork failed). The host reaps the child below, and no parent is
  // left waiting on the program.
  pid_t child = ::fork();
  if (child < 0) {
    error = "cannot start " + program;
    return false;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // When open returned 0, 1 or 2, the descriptor is already one of the standard ones, and
      // closing it would undo the redirection.
      if (null > 2) ::close(null);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // Retries only on EINTR; the wait is short because the middle process exits right after its
  // fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Only the middle process's status is seen here: success means the grandchild was forked, not
  // that exec worked.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "cannot start " + program;
    return false;
  }
  return true;
}

// The add-in's "prompt" setting of a command ("recall" or "report"): shared
// with the Outlook add-in, in its settings file.
std::string PromptKind(const Json::Value& request) {
  std::string kind = StringField(request, "kind", true, true);
  if (kind != "recall" && kind != "report") throw TBadField{"\"kind\" must be \"recall\" or \"report\""};
  return kind;
}

Json::Value HandleGetPrompt(const Json::Value& request) {
  std::string kind = PromptKind(request);
  TIniFile ini;
  ini.LoadFromFile(AddInSettingsFileName(), TIniBadFilePolicy::LeaveInPlace);
  Json::Value answer = Ok();
  // A missing or unreadable file, or a missing key, reads as 1, so the default is to ask; any
  // non-zero value counts as asking.
  answer["ask"] = ini.ReadInteger("prompt", kind, 1) != 0;
  return answer;
}

Json::Value HandleSetPrompt(const Json::Value& request) {
  std::string kind = PromptKind(request);
  const Json::Value& ask = request["ask"];
  if (!ask.isBool()) throw TBadField{"\"ask\" must be true or false"};
  const std::string file = AddInSettingsFileName();
  ForceDirs(GetDataDir());
  TIniFile ini;
  // A file that cannot be read is not overwritten: its other values may be
  // all the user has.
  if (ini.LoadFromFile(file, TIniBadFilePolicy::KeepAside) == TIniLoadResult::Unreadable) ini.Clear();
  ini.WriteInteger("prompt", kind, ask.asBool() ? 1 : 0);
  // A failed save is reported as notDelivered, with the file's path in the message.
  if (!ini.SaveToFile(file)) return Error(kErrNotDelivered, "cannot write " + file);
  return Ok();
}

}  // namespace

std::string AddInSettingsFileName() { return GetDataDir() + "Tavrin_OutlookAddin.ini"; }

std::string FindTavrinProgram() {
  std::string path;
  // Tries the App Paths registration first when it is non-empty, then an executable "Tavrin"
  // beside the host. Otherwise it returns the path under the relative bin folder without checking
  // it; SpawnDetached checks it before starting it.
  if (RegReadString(TRegistryHive::LocalMachine, kTavrinAppPathKey, "", path) && !path.empty()) return path;
  std::string beside = GetExeDir() + "Tavrin";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return GetExeDir() + TAVRIN_MAILHOST_REL_BINDIR + "/Tavrin";
}

// Walks the bytes one sequence at a time: the lead byte fixes how many continuation bytes follow
// and starts the code point, and each continuation byte adds six bits.
bool IsValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    // C0 and C1 are left out because they could only encode code points below 0x80, in two bytes;
    // F5 to FF would start values above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      // Fails on a sequence cut off by the end of the text, or on a following byte not of the form
      // 10xxxxxx.
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and is
    // overlong; ED A0 80 decodes to 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, above
    // the limit.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Serves frames that HandleMessage never sees, so the answer carries no id.
std::string MailHostErrorAnswer(const std::string& code, const std::string& message) {
  return Write(Error(code, message));
}

TMailHost::TMailHost(std::string tavrinProgram, std::string bookLibrary)
    : tavrinProgram_(std::move(tavrinProgram)), book_(std::move(bookLibrary)) {}

std::string TMailHost::HandleMessage(const std::string& text) {
  Json::Value id;
  // `id` is declared outside the try so that the TBadField handler can still echo it once the
  // request has been parsed.
  try {
    if (!IsValidUtf8(text)) return Write(Error(kErrBadRequest, "the message is not UTF-8"));
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, duplicate keys and anything after the value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value request;
    std::string parseErrors;
    if (!reader->parse(text.data(), text.data() + text.size(), &request, &parseErrors))
      return Write(Error(kErrBadRequest, "the message is not JSON: " + parseErrors.substr(0, 200)));
    if (!request.isObject()) return Write(Error(kErrBadRequest, "the message is not a JSON object"));
    // Takes any JSON value as the id and echoes it unchanged.
    id = request["id"];
    const Json::Value& commandValue = request["command"];
    if (!commandValue.isString()) throw TBadField{"\"command\" must be a string"};
    const std::string command = commandValue.asString();
    Json::Value answer;
    if (command == "status") {
      answer = HandleStatus();
    } else if (command == "checkAccount") {
      answer = HandleCheckAccount(request);
    } else if (command == "recall") {
      answer = HandleRecall(request);
    } else if (command == "report") {
      answer = HandleReport(request);
    } else if (command == "startTavrin") {
      answer = Ok();
      // A tray program that is already listening is not started again; the answer is then just ok
      // with running true.
      if (!IsPipeServerReady()) {
        std::string program = tavrinProgram_.empty() ? FindTavrinProgram() : tavrinProgram_;
        std::string error;
        if (!SpawnDetached(program, error)) {
          answer = Error(kErrCannotStart, error);
        } else {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startWaitMs_);
          // Polls with IsPipeServerReady(100) until it answers or startWaitMs_ (15000 by default)
          // passes. Running out of time is not an error; the answer then says running false.
          while (!IsPipeServerReady(100) && std::chrono::steady_clock::now() < deadline) {
          }
        }
      }
      if (answer["ok"].asBool()) answer["running"] = IsPipeServerReady();
    } else if (command == "getPrompt") {
      answer = HandleGetPrompt(request);
    } else if (command == "setPrompt") {
      answer = HandleSetPrompt(request);
    } else if (command == "addressBook") {
      std::string field = StringField(request, "field", false, false);
      // An absent or empty "field" means To. Any value other than the three names is refused just
      // below, so the fallback never applies to it.
      int fieldNumber = field == "cc" ? kFieldCc : field == "bcc" ? kFieldBcc : kFieldTo;
      if (!field.empty() && field != "to" && field != "cc" && field != "bcc")
        throw TBadField{"\"field\" must be \"to\", \"cc\" or \"bcc\""};
      // Without any of these variables there is no display to show a window on, so TavrinBook is
      // not loaded at all.
      if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        answer = Error(kErrNoAddressBook, "no display to show the address book on");
      } else {
        TAddressPicks picks;
        std::string error;
        TTavrinBookLink::TResult result = book_.Show(fieldNumber, picks, error);
        // A cancelled selector still answers ok, with picked false and the three lists empty,
        // because Show clears the picks first.
        if (result == TTavrinBookLink::brUnavailable) {
          answer = Error(kErrNoAddressBook, error);
        } else {
          answer = Ok();
          answer["picked"] = result == TTavrinBookLink::brPicked;
          const std::pair<const char*, std::vector<std::string>*> boxes[] = {
              {"to", &picks.To}, {"cc", &picks.Cc}, {"bcc", &picks.Bcc}};
          for (const auto& [name, list] : boxes) {
            Json::Value items(Json::arrayValue);
            for (const std::string& address : *list) items.append(address);
            answer[name] = items;
          }
        }
      }
    } else {
      // Quotes the unknown command at most 64 characters long.
      answer = Error(kErrUnknownCommand, "unknown command \"" + command.substr(0, 64) + "\"");
    }
    // Added only when the request carried an id; a JSON null id counts as none.
    if (!id.isNull()) answer["id"] = id;
    return Write(answer);
  } catch (const TBadField& bad) {
    Json::Value answer = Error(kErrBadRequest, bad.message);
    if (!id.isNull()) answer["id"] = id;
    return Write(answer);
  } catch (const std::exception& e) {
    return Write(Error(kErrBadRequest, std::string("the request failed: ") + e.what()));
  }
}
