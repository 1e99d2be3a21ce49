/*
 * Fuzz targets that push raw bytes through one parser each: ini text, settings and registry files,
 * language, contacts and sync-state files, HTTP responses, proxy handshake replies, and POP3 or
 * ESMTP bridge lines. File-based targets first write the bytes into a scratch folder that
 * FuzzScratchDir makes once per process; the same call points the program's environment paths
 * there and removes the folder at exit. Stream targets feed the input in pieces whose size comes
 * from the first byte, to reach partial-read paths. RunFuzzTarget picks a target from kTargets by
 * name, and the parsers' results are discarded, so a target only fails by crashing or by a
 * sanitizer report.
 */
#include "FuzzTargets.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "BridgeParsers.h"
#include "ContactMgr.h"
#include "ContactStorage.h"
#include "HTTPHeaders.h"
#include "HTTPResponseReader.h"
#include "IniFile.h"
#include "Language.h"
#include "ProxyHandshake.h"
#include "RegistryStore.h"
#include "SmtpCommands.h"
#include "StorageManager.h"

namespace {

// Length is taken from size, so zero bytes in the input stay in the string.
std::string Text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Truncating means that no tail from a longer previous input stays in the file.
std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  std::string path = FuzzScratchDir() + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  return path;
}

// Piece sizes for split feeding: taken from the input's first byte, so the
// fuzzer explores partial reads too.
size_t PieceSize(const uint8_t* data, size_t size) { return size == 0 ? 1 : 1 + data[0] % 17; }

void IniText(const uint8_t* data, size_t size) {
  TIniFile ini;
  // After every value is read with each typed getter, the text is written out and parsed again, so
  // ToText's output passes through the parser too.
  ini.LoadFromText(Text(data, size));
  for (const std::string& section : ini.ReadSections())
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      ini.ReadInteger(section, key, 0);
      ini.ReadInt64(section, key, 0);
      ini.ReadBool(section, key, false);
    }
  TIniFile again;
  again.LoadFromText(ini.ToText());
}

void SettingsFile(const uint8_t* data, size_t size) {
  TStorageManager store(WriteInput("Tavrin.ini", data, size));
  // Each per-protocol getter is asked for both protocols.
  for (int protocol : {kProtocolEsmtp, kProtocolPop3}) {
    store.GetServerSetting(protocol);
    store.GetSpeedUpPercent(protocol);
  }
  store.GetNetProxySetting();
  store.GetAccountPassword("a@zentra.example");
  store.GetPendingWarnings();
  store.GetLastUpdateCheck();
  store.GetServiceSettings();
}

void RegistryHive(const uint8_t* data, size_t size) {
  TRegistryStore store;
  store.LoadFromFile(WriteInput("HKCU.ini", data, size));
  std::string value;
  // Two fixed paths are read; value is reused and its result ignored.
  store.ReadString("Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000000}\\InprocServer32", "", value);
  store.ReadString("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "ZentraAutoRun", value);
}

void LanguageFile(const uint8_t* data, size_t size) {
  SetLangFileName(WriteInput("enUS.lng", data, size));
  for (const char* key : {"AppTitle", "NumOfSyncContacts", "MsgInstance", "AccountError"}) {
    // Each key is looked up in three sections, plain and raw.
    GetLangText("TMainForm", key);
    GetLangText("Define", key);
    GetLangTextRaw("TContactMgr", key);
  }
  SetLangFileName("");
}

void ContactsFile(const uint8_t* data, size_t size) {
  TContactMgr contacts(WriteInput("contacts.xml", data, size));
  contacts.LoadContacts();
  contacts.GetLoadedContactCount();
}

void SyncStateFile(const uint8_t* data, size_t size) {
  std::string path = WriteInput("sInfo.ini", data, size);
  TIniFile names;
  // The bytes are read twice: as ini text, only to get account names from its sections, and as the
  // file TContactStorage reads, so the lookups ask for accounts the input itself holds.
  names.LoadFromText(Text(data, size));
  TContactStorage storage(path);
  for (const std::string& account : names.ReadSections())
    for (bool company : {true, false}) {
      storage.GetCollectionId(account, company);
      storage.GetSyncKey(account, company);
      storage.GetHasBizAddr(account);
    }
}

void HttpResponse(const uint8_t* data, size_t size) {
  for (int method : {hmGet, hmPost, hmHead}) {
    THTTPResponseReader reader(method);
    // For example, a first byte of 5 gives 1 + 5 % 17 = 6, so 40 bytes take at most seven feeds
    // (six of 6 and one of 4).
    size_t piece = PieceSize(data, size);
    const char* at = reinterpret_cast<const char*>(data);
    size_t left = size;
    while (left > 0 && !reader.IsDone() && !reader.IsFailed()) {
      size_t used = reader.Feed(at, std::min(piece, left));
      // A reader that took nothing and has finished or failed ends the loop.
      if (used == 0 && (reader.IsDone() || reader.IsFailed())) break;
      if (used == 0) used = std::min(piece, left);  // the reader waits for more than a piece
      at += used;
      left -= used;
    }
    // Input that ran out before the reader finished reaches FeedEnd, so end-of-stream handling is
    // fuzzed too.
    if (!reader.IsDone() && !reader.IsFailed()) reader.FeedEnd();
  }
}

void RunHandshake(TProxyHandshake& handshake, const uint8_t* data, size_t size) {
  // Drains what the handshake queued before any reply, such as its first request.
  handshake.TakeOutput();
  size_t at = 0;
  size_t piece = PieceSize(data, size);
  while (at < size) {
    size_t wanted = handshake.BytesWanted();
    // Zero wanted means the handshake expects no more bytes.
    if (wanted == 0) break;
    size_t used = 0;
    THandshakeStep step =
        handshake.Feed(reinterpret_cast<const char*>(data) + at, std::min({piece, wanted, size - at}), used);
    handshake.TakeOutput();
    // Stops on no progress or on any step other than Continue, so the loop cannot spin.
    if (used == 0 || step != THandshakeStep::Continue) break;
    at += used;
  }
}

void ProxyReplies(const uint8_t* data, size_t size) {
  THttpConnectHandshake http("mail.example", 995, "user", "pass");
  // All four handshakes get the same bytes; SOCKS5 runs both with and without credentials.
  RunHandshake(http, data, size);
  TSocks4Handshake socks4(0x0100007f, 995, "user");
  RunHandshake(socks4, data, size);
  TSocks5Handshake socks5("mail.example", 995, "user", "pass");
  RunHandshake(socks5, data, size);
  TSocks5Handshake socks5NoAuth("mail.example", 995, "", "");
  RunHandshake(socks5NoAuth, data, size);
}

void BridgeLines(const uint8_t* data, size_t size, bool smtp) {
  TLineAssembler lines(4096);
  size_t piece = PieceSize(data, size);
  std::string line, body;
  for (size_t at = 0; at < size; at += piece) {
    lines.Feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    // Every complete line is handed to each parser; the SMTP-only parsers run only for the esmtp
    // target.
    while (lines.Next(line) == TLineAssembler::kLine) {
      std::string verb, argument;
      SplitCommand(line, verb, argument);
      ReplyCode(line);
      IsLastReplyLine(line);
      AnnouncedByteCount(line);
      if (smtp) {
        LookupSmtpCommand(verb);
        ParseSmtpAuth(argument);
        SmtpAuthLineForLog(line);
        EhloOffersCompression(line);
        EhloLinesForClient({line, argument});
        SmtpAuthUserName(argument, {line, argument});
      }
      if (verb == "DATA" || verb == "RETR") {
        // After DATA or RETR, a dot-terminated body is taken from what is buffered, as in a real
        // session.
        lines.TakeDotTerminated(body, smtp);
        body.clear();
      }
    }
  }
  lines.Trim();
}

struct TTarget {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};

// Lambdas without captures convert to the plain function pointer TTarget holds.
const TTarget kTargets[] = {
    {"ini", IniText},
    {"settings", SettingsFile},
    {"registry", RegistryHive},
    {"language", LanguageFile},
    {"contacts", ContactsFile},
    {"syncstate", SyncStateFile},
    {"http", HttpResponse},
    {"proxy", ProxyReplies},
    {"pop3", [](const uint8_t* d, size_t s) { BridgeLines(d, s, false); }},
    {"esmtp", [](const uint8_t* d, size_t s) { BridgeLines(d, s, true); }},
};

}  // namespace

const std::string& FuzzScratchDir() {
  // Never freed: the clean-up at exit still needs it after static
  // destructors ran.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrin-fuzz-XXXXXX";
    auto* made = new std::string(::mkdtemp(pattern.data()) ? pattern + "/" : std::string("./"));
    // Settings, paths and the log of the code under test stay in here too.
    ::setenv("APPDATA", made->c_str(), 1);
    ::setenv("TEMP", made->c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", made->c_str(), 1);
    if (*made != "./")
      std::atexit([] {
        std::error_code ec;
        // The function is called again inside the exit handler, which returns the same pointer
        // that was never freed.
        std::filesystem::remove_all(*FuzzScratchDir().c_str() ? FuzzScratchDir() : std::string(), ec);
      });
    return made;
  }();
  return *dir;
}

// Linear search by name; false for an unknown name, which the replay main reports as a usage
// error.
bool RunFuzzTarget(const std::string& name, const uint8_t* data, size_t size) {
  for (const TTarget& target : kTargets)
    if (name == target.name) {
      target.run(data, size);
      return true;
    }
  return false;
}

// Fixed text, not built from kTargets, so a new target must be added here as well to show in usage
// messages.
const char* FuzzTargetNames() { return "ini settings registry language contacts syncstate http proxy pop3 esmtp"; }
