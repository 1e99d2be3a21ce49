/*
 * The update check is a chain of steps. The request XML is built and posted, following redirects
 * under one deadline. The UpdateNotify answer is then read, its Key is compared with an ELF hash
 * of the rest, and any offer that is not newer than the version floor is refused. RunUpdateCheck
 * strings the steps together and stops with a log line at the first failure. StartUpdateCheck runs
 * it at most once per process on its own thread, keeping the answer in mutex-guarded state that
 * never gets freed and that callers copy; done is set last.
 */
#include "UpdateInfo.h"

#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <pugixml.hpp>
#include <thread>

#include "AppHelpers.h"
#include "CancelSignal.h"
#include "HTTPHeaders.h"
#include "KeyValueList.h"
#include "LogFile.h"
#include "UpdateSignature.h"

namespace {

// A null error pointer is allowed; the text is then dropped.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Decimal digits only (an optional sign for Status), trimmed of blanks.
bool ParseDecimal(const std::string& text, bool allowSign, int64_t min, int64_t max, int64_t& value) {
  std::string t = TrimText(text);
  size_t i = 0;
  bool negative = false;
  if (allowSign && !t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    i = 1;
  }
  // Empty or sign-only text fails here. At most 11 digits keeps v far inside int64 before the
  // range check, yet allows 4294967295; " -12 " with a sign allowed gives -12.
  if (i >= t.size() || t.size() - i > 11) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    v = v * 10 + (t[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  value = v;
  return true;
}

// The next host of a redirect: a bare "host[:port]" as the server sends it,
// or an absolute http(s) address whose server part is taken.
bool RedirectServer(const std::string& location, TServerAddress& server) {
  // With a scheme the whole address is parsed, but its path is dropped because every request keeps
  // kUpdateTarget.
  if (location.find("://") != std::string::npos) {
    std::string ignoredTarget;
    return ParseHttpUrl(location, server, ignoredTarget);
  }
  TServerAddress next;
  next.useSSL = false;
  // A bare host gets port 80 without TLS; on failure `server` is left as it was.
  if (!ParseHostSetting(location, 80, next)) return false;
  server = next;
  return true;
}

// The one check per run and its answer.
struct TUpdateCheckState {
  std::mutex lock;
  TUpdateInfo info;       // guarded by lock
  bool running = false;   // guarded by lock
  std::thread thread;     // started and joined on the main thread
  std::shared_ptr<TCancelSignal> cancel;  // guarded by lock; the running check's
};

TUpdateCheckState& State() {
  static TUpdateCheckState* state = new TUpdateCheckState();  // outlives every thread
  return *state;
}

}  // namespace

std::string BuildUpdateRequest(const std::string& version, int requestType) {
  // BuildNumber is sent as 0 whatever the version.
  return "<?xml version =\"1.0\" encoding=\"utf-8\"?><CheckForUpdate><ProductName>Tavrin</ProductName><Version>" +
         version + "</Version>" + "<BuildNumber>" + "0" + "</BuildNumber>" + "<RequestType>" +
         std::to_string(requestType) + "</RequestType>" + "</CheckForUpdate>";
}

bool SendUpdateRequest(const TUpdateServerSetting& setting, const std::string& requestText, std::string& answer,
                       std::string* error) {
  answer.clear();
  TServerAddress server;
  if (!ParseHostSetting(setting.host, 80, server)) {
    SetError(error, "the update server \"" + setting.host + "\" is not a host");
    return false;
  }
  // Lowercased so the same-host rule compares host names without regard to case.
  const std::string firstHost = AsciiLower(server.host);
  // One deadline scope covers every request of the loop, redirects included.
  TDeadlineScope deadline{std::chrono::milliseconds(setting.deadlineMs)};
  // Request n (from 1) may be redirected while n <= 14; the answer to the
  // 15th must be the real one.
  for (int n = 1; n <= kMaxUpdateRedirects + 1; ++n) {
    THttpExchange exchange;
    std::string why;
    if (!SendPlainRequest(server, ReportProxyFor(setting.proxy, server), hmPost, kUpdateTarget, requestText,
                          kMaxUpdateAnswerSize, setting.timeoutMs, exchange, why)) {
      SetError(error, HostHeaderFor(server) + ": " + why);
      return false;
    }
    // Any status other than 301 or 302, 200 or not, is taken as the answer when it has a body;
    // parsing and validation then judge it.
    if (exchange.status != 301 && exchange.status != 302) {
      // A redirect is judged by its status alone; the real answer must carry the document.
      if (!exchange.hasBody || exchange.body.empty()) {
        SetError(error, HostHeaderFor(server) + ": the answer has no body");
        return false;
      }
      answer = exchange.body;
      LogInfo("Updater: server response:\r\n" + answer);
      return true;
    }
    // A redirect in answer to request 15 leaves the loop for the "more than 14 redirects" error.
    if (n > kMaxUpdateRedirects) break;
    if (!RedirectServer(exchange.location, server)) {
      SetError(error, "redirect to \"" + exchange.location + "\" is not a host");
      return false;
    }
    // Only the host name is compared, so the port or scheme may change on a same-host redirect.
    if (setting.sameHostRedirectsOnly && AsciiLower(server.host) != firstHost) {
      SetError(error, "redirect to another host (\"" + exchange.location + "\") refused");
      return false;
    }
  }
  SetError(error, "more than " + std::to_string(kMaxUpdateRedirects) + " redirects");
  return false;
}

bool ParseUpdateResponse(const std::string& answer, TUpdateInfo& info) {
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  pugi::xml_node notify = doc.child("UpdateNotify");
  if (!notify) return false;
  // A missing child gives an empty string, so an empty Status counts as 0, an answer offering
  // nothing.
  auto text = [&](const char* name) { return std::string(notify.child(name).text().get()); };
  int64_t status = 0;
  std::string statusText = text("Status");
  if (!statusText.empty() && !ParseDecimal(statusText, true, INT32_MIN, INT32_MAX, status)) return false;
  info.ProductName = text("ProductName");
  info.Version = text("Version");
  info.BuildNumber = text("BuildNumber");
  info.Status = static_cast<int>(status);
  info.NewVersion = text("NewVersion");
  info.NewBuildNumber = text("NewBuildNumber");
  info.Description = text("Description");
  info.PackageURL = text("PackageURL");
  info.PackagePage = text("PackagePage");
  info.Key = text("Key");
  return true;
}

uint32_t ElfHashSigned(const std::string& bytes) {
  uint32_t h = 0;
  // One byte 0xFF from h = 0 adds 0xFFFFFFFF; its top nibble 0xF0000000 is folded in as 0xF0 and
  // cleared, giving 0x0FFFFF0F.
  for (char c : bytes) {
    // Bytes 128-255 count as -128..-1, widened with their sign.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

bool ValidateUpdateResponse(const std::string& answer, const TUpdateInfo& info) {
  std::string text = answer;
  size_t open = text.find("<?");
  if (open != std::string::npos) {
    // Everything up to the end of the first "<?...?>" is cut, so text before the declaration
    // leaves the hash too.
    size_t close = text.find("?>", open + 2);
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  size_t keyOpen = text.find("<Key>");
  if (keyOpen != std::string::npos) {
    size_t keyClose = text.find("</Key>", keyOpen + 5);
    // Only the first Key element is removed, its tags included (the 6 covers "</Key>").
    if (keyClose != std::string::npos) text.erase(keyOpen, keyClose + 6 - keyOpen);
  }
  int64_t key = 0;
  if (!ParseDecimal(info.Key, false, 0, 4294967295LL, key)) return false;
  return static_cast<uint32_t>(key) == ElfHashSigned(text);
}

bool UpdateOfferAcceptable(const TUpdateInfo& info, const std::string& runningVersion,
                           const std::string& highestVersionSeen, std::string* why) {
  // Status 0 means no offer, so no version is checked.
  if (info.Status == 0) return true;
  std::array<uint32_t, 4> parts{};
  if (!ParseProductVersion(info.NewVersion, parts)) {
    SetError(why, "the offered version is not a version number");
    return false;
  }
  std::string floor = HigherVersion(runningVersion, highestVersionSeen);
  if (CompareProductVersions(info.NewVersion, floor) <= 0) {
    SetError(why, "the offered version " + info.NewVersion + " is not newer than " + floor);
    return false;
  }
  return true;
}

std::string DescriptionLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The four literal characters backslash, r, backslash, n become one newline: "a\r\nb" as typed
    // gives "a", a newline, "b". A lone "\n" stays as it is; near the end the shorter compare
    // simply fails.
    if (text.compare(i, 4, "\\r\\n") == 0) {
      out += '\n';
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// On a parse, validation or offer failure `info` may already hold fields, but valid stays false.
void RunUpdateCheck(const TUpdateServerSetting& server, const std::string& version, int requestType, TUpdateInfo& info) {
  std::string request = BuildUpdateRequest(version, requestType);
  std::string answer, error;
  if (!SendUpdateRequest(server, request, answer, &error)) {
    LogError("Updater: SendRequest fail (" + error + ")");
    return;
  }
  if (!ParseUpdateResponse(answer, info)) {
    LogError("Updater: ParseResponse fail");
    return;
  }
  if (!ValidateUpdateResponse(answer, info)) {
    LogError("Updater: ValidateResponse fail");
    return;
  }
  std::string why;
  if (!UpdateOfferAcceptable(info, version, server.highestVersionSeen, &why)) {
    LogError("Updater: offer refused: " + why);
    return;
  }
  info.valid = true;
}

void StartUpdateCheck(int requestType, const TUpdateServerSetting& server, TUpdateInfo& copy) {
  TUpdateCheckState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  copy = state.info;
  // The first caller copies done = false and must copy again later; once a check is done no new
  // thread starts until ResetUpdateCheck.
  if (state.info.done || state.running) return;
  if (state.thread.joinable()) state.thread.join();  // a finished thread of a reset run
  state.running = true;
  state.info.done = false;
  state.cancel = TCancelSignal::Create();
  // The setting is captured by copy, so later changes do not reach a running check; the cancel
  // signal is shared with the state so CancelUpdateCheck can reach it.
  state.thread = std::thread([server, requestType, cancel = state.cancel] {
    LogThreadName("UpdateCheck");
    TCancelScope scope(cancel);
    TUpdateInfo info;
    try {
      RunUpdateCheck(server, GetAppVersion(), requestType, info);
    } catch (const std::exception& e) {
      LogError(std::string("Updater: ") + e.what());
    }
    TUpdateCheckState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.info = info;
    s.info.done = true;  // last: a copy that says done holds the whole answer
    s.running = false;
  });
}

void WaitUpdateCheck() {
  TUpdateCheckState& state = State();
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The thread is moved out under the lock and joined outside it, because the thread takes the
    // same lock as its last step and joining while holding it would deadlock.
    thread = std::move(state.thread);
  }
  if (thread.joinable()) thread.join();
}

void CancelUpdateCheck() {
  TUpdateCheckState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.cancel) state.cancel->Cancel();
}

void ResetUpdateCheck() {
  // Waiting first keeps a running check from writing its answer over the cleared one.
  WaitUpdateCheck();
  TUpdateCheckState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.info = TUpdateInfo();
}
