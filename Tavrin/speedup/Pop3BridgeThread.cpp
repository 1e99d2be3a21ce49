// The POP3 bridge.
#include "Pop3BridgeThread.h"

#include <zlib.h>

#include <memory>

#include "AccountThreadList.h"
#include "ActiveAccounts.h"
#include "LogFile.h"
#include "StorageManager.h"
#include "StringUtils.h"
#include "ZKPop3MailInfoManager.h"

namespace {
// Compressed bytes read at a time: one TLS record.
constexpr int kInputPiece = 16384;
// Decompressed bytes per inflate call.
constexpr int kOutputPiece = 65536;
const char* const kPop3Verbs[] = {"USER", "PASS", "STAT", "LIST", "RETR", "DELE",
                                  "NOOP", "RSET", "QUIT", "TOP",  "UIDL"};

bool StartsWithPlus(const std::string& reply) { return !reply.empty() && reply[0] == '+'; }

// Frees the inflate state however the retrieval ends.
struct TInflater {
  z_stream stream{};
  bool open = false;
  ~TInflater() {
    if (open) inflateEnd(&stream);
  }
};
}  // namespace

TPop3Command LookupPop3Command(const std::string& verb) {
  for (int i = 0; i < kPop3Unknown; ++i)
    if (verb == kPop3Verbs[i]) return static_cast<TPop3Command>(i);
  return kPop3Unknown;
}

TPop3BridgeThread::TPop3BridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server,
                                     TStorageManager* store)
    : TBridgeThread(std::move(client), std::move(server), store) {}

TPop3BridgeThread::~TPop3BridgeThread() { Wait(); }

void TPop3BridgeThread::Execute() {
  LogThreadName("BridgePop3");
  Session();
  ReleaseManager();
}

std::string TPop3BridgeThread::ClientLineForLog(const std::string& line) {
  std::string verb, argument;
  SplitCommand(line, verb, argument);
  return verb == "PASS" || verb == "APOP" ? verb + " ****" : line;
}

// RFC 3206: a temporary condition of the system, so the client may try
// again later and need not ask for a new password.
std::string TPop3BridgeThread::UnreachableReply(const std::string& reason) const {
  return "-ERR [SYS/TEMP] " + reason;
}

void TPop3BridgeThread::ReleaseManager() {
  if (cacheInUse_ && manager_) manager_->Release();
  cacheInUse_ = false;
}

bool TPop3BridgeThread::Session() {
  SetAction("connecting");
  if (!ConnectServer()) return false;
  SetClientTimeout(timeouts_.Pop3Idle);
  SetServerTimeout(timeouts_.Pop3Idle);
  SetAction("relaying the greeting");
  std::string line;
  if (!RelayServerLine(line)) return false;
  // The private probe: its answer tells whether the extensions are there
  // and is not shown to the client.
  if (!WriteServerLine("ZKXRETR") || !ReadServerLine(line)) return false;
  extensionSupported_ = StartsWithPlus(line);

  bool quietNext = false;
  for (;;) {
    quiet_ = quietNext;
    quietNext = false;
    SetAction("waiting for a command");
    if (!ReadClientLine(line)) return false;
    // A CR inside a line would end it for a server that reads CR as a line
    // end: what the client sent as one command must not become two.
    if (line.find('\r') != std::string::npos) {
      if (!WriteClientLine("-ERR bare CR in command")) return false;
      continue;
    }
    SetAction("relaying a command");
    std::string verb, argument;
    SplitCommand(line, verb, argument);
    bool done = false;
    if (!HandleCommand(LookupPop3Command(verb), line, verb, argument, quietNext, done)) return false;
    if (done) return true;
  }
}

bool TPop3BridgeThread::HandleCommand(TPop3Command command, const std::string& line, const std::string& verb,
                                      const std::string& argument, bool& quietNext, bool& done) {
  if (command == kPop3Unknown) return WriteClientLine("-ERR Unknown command [" + verb + "]");
  if (command == kPop3Retr && extensionSupported_) return CompressedRetrieve(verb, argument);
  if (command == kPop3Top || command == kPop3Retr) return RelayMultiLine(line);
  if ((command == kPop3List || command == kPop3Uidl) && argument.empty())
    return CachedListing(command == kPop3List, verb);

  std::string reply;
  if (!WriteServerLine(line)) return false;
  quiet_ = false;
  if (!RelayServerLine(reply)) return false;
  switch (command) {
    case kPop3User:
      userName_ = argument;
      quietNext = true;
      break;
    case kPop3Pass:
      // Only a password the server took is kept: a mistyped one, or any
      // local program trying one, must not replace the good one.
      if (!StartsWithPlus(reply)) return false;
      password_ = argument;
      SetLogin(userName_);
      if (store_) store_->SetAccountPassword(userName_, password_);
      AddAccountPassword(userName_, password_);
      AddActiveAccount(userName_);
      if (extensionSupported_) {
        manager_ = TZKPop3MailInfoManager::GetManager(userName_);
        if (manager_->TryAcquire()) {
          cacheInUse_ = true;
          manager_->BeginSession();
        } else {
          LogWarn("ZKPop3MailInfoManager - multi thread. close ZKUIDL and ZKLIST in this visit");
        }
      }
      ReleaseIdleStack();
      break;
    case kPop3Dele:
      if (cacheInUse_) {
        int64_t number = 0;
        if (!ParseBridgeDecimal(argument, number) || number > 0x7fffffff) {
          LogError("DELE: not a message number [" + argument + "]");
          return false;
        }
        manager_->MarkDeleted(static_cast<int>(number));
      }
      break;
    case kPop3Rset:
      if (cacheInUse_) manager_->ResetMarks();
      break;
    case kPop3Quit:
      if (cacheInUse_) manager_->CommitDeletes();
      ReleaseManager();
      LogTraffic("Finish");
      done = true;
      break;
    default:
      break;
  }
  return true;
}

bool TPop3BridgeThread::RelayMultiLine(const std::string& line) {
  std::string reply;
  if (!WriteServerLine(line) || !RelayServerLine(reply)) return false;
  if (!StartsWithPlus(reply)) return true;
  quiet_ = true;
  std::string block;
  for (bool complete = false; !complete; block.clear()) {
    if (!ReadServerBody(block, complete)) return false;
    if (!block.empty() && !WriteClientData(block.data(), block.size())) return false;
  }
  quiet_ = false;
  return true;
}

bool TPop3BridgeThread::CompressedRetrieve(const std::string& verb, const std::string& argument) {
  std::string reply;
  if (!WriteServerLine("ZK" + verb + " " + argument) || !RelayServerLine(reply)) return false;
  if (!StartsWithPlus(reply)) return true;
  int64_t remaining = AnnouncedByteCount(reply);

  TInflater inflater;
  if (inflateInit(&inflater.stream) != Z_OK) {
    LogError("inflateInit failed");
    return false;
  }
  inflater.open = true;
  quiet_ = true;
  // Compressed input one TLS record at a time; output in large pieces,
  // stuffed into a block that is written once it is large.
  auto input = std::make_unique<char[]>(kInputPiece);
  auto output = std::make_unique<char[]>(kOutputPiece);
  TDotStuffer stuffer;
  std::string block;
  bool streamEnded = false;
  while (remaining > 0) {
    int n = ReadServerData(input.get(), static_cast<int>(std::min<int64_t>(remaining, kInputPiece)));
    if (n <= 0) return false;
    remaining -= n;
    if (streamEnded) {
      LogError("ZKRETR: compressed message ends before the announced size, session ended");
      return false;
    }
    z_stream& zs = inflater.stream;
    zs.next_in = reinterpret_cast<Bytef*>(input.get());
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(output.get());
      zs.avail_out = kOutputPiece;
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
        LogError(Format("ZKRETR: decompression failed (%d), session ended", rc));
        return false;
      }
      size_t produced = kOutputPiece - zs.avail_out;
      if (produced > 0) stuffer.Stuff(output.get(), produced, block);
      if (block.size() >= kBodyBlock) {
        if (!WriteClientData(block.data(), block.size())) return false;
        block.clear();
      }
      if (rc == Z_STREAM_END) {
        streamEnded = true;
        if (zs.avail_in > 0 || remaining > 0) {
          LogError("ZKRETR: compressed message ends before the announced size, session ended");
          return false;
        }
        break;
      }
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
  if (!streamEnded) {
    LogError("ZKRETR: compressed message does not end where announced, session ended");
    return false;
  }
  // The rest of the message and the end line go out together.
  block.append("\r\n.\r\n");
  if (!WriteClientData(block.data(), block.size())) return false;
  quiet_ = false;
  return true;
}

bool TPop3BridgeThread::CheckCache() {
  int count = manager_->GetCount(false);
  std::string reply;
  bool valid = false;
  if (count > 0) {
    // The server's id of the last cached message must still be the cached one.
    if (!WriteServerLine("UIDL " + std::to_string(count)) || !ReadServerLine(reply)) return false;
    if (StartsWithPlus(reply)) {
      // "+OK <number> <id>": compare what follows the number.
      size_t space = reply.find(' ');
      std::string rest = TrimBlanks(space == std::string::npos ? std::string() : reply.substr(space));
      size_t idAt = rest.find(' ');
      valid = idAt != std::string::npos && TrimBlanks(rest.substr(idAt + 1)) == manager_->GetEntry(false, count);
    }
  }
  // Without ids there is nothing to check cached sizes against, unless
  // they were stored in this session (the mailbox stays as it is while a
  // session has it open).
  if (!valid && (count > 0 || !cacheChecked_)) manager_->Invalidate();
  // Sizes cached past the checked ids are not known to belong to the same
  // messages (the mailbox may have changed since they were stored).
  if (!cacheChecked_) manager_->Truncate(true, manager_->GetCount(false));
  cacheChecked_ = true;
  return true;
}

bool TPop3BridgeThread::CachedListing(bool isList, const std::string& verb) {
  SetAction("relaying the listing");
  // After DELE the server leaves deleted messages out of its listings; the
  // cache knows them until QUIT, so such a listing goes the plain way.
  bool useCache = cacheInUse_ && !manager_->ListingRefused() && !manager_->HasMarks();
  if (useCache && !CheckCache()) return false;
  std::string lastId;
  if (useCache) {
    int count = 0;
    manager_->GetCacheState(isList, count, lastId);
  }
  std::string reply;
  if (!lastId.empty()) {
    if (!WriteServerLine("ZK" + verb + " " + lastId) || !ReadServerLine(reply)) return false;
    if (!StartsWithPlus(reply)) {
      // A server that refuses the incremental listing keeps refusing it:
      // ask the plain way, now and in later sessions.
      LogWarn("ZK" + verb + " refused, listings of this account are no longer cached");
      manager_->Invalidate();
      manager_->SetListingRefused();
      useCache = false;
      lastId.clear();
    } else if (!WriteClientLine(reply)) {
      return false;
    }
  }
  if (lastId.empty()) {
    if (!WriteServerLine(verb) || !RelayServerLine(reply)) return false;
    if (!StartsWithPlus(reply)) return true;
  }
  quiet_ = true;
  // The listing goes to the client in blocks rather than a write per line.
  std::string block;
  auto flush = [&] {
    bool ok = block.empty() || WriteClientData(block.data(), block.size());
    block.clear();
    return ok;
  };
  if (!lastId.empty()) {
    int count = manager_->GetCount(isList);
    for (int i = 1; i <= count; ++i) {
      block += std::to_string(i) + " " + manager_->GetEntry(isList, i) + "\r\n";
      if (block.size() >= kBodyBlock && !flush()) return false;
    }
  }
  std::string line;
  for (;;) {
    if (!ReadServerLine(line)) return false;
    if (line.empty()) continue;
    block += line + "\r\n";
    if (line == ".") return flush();
    if (block.size() >= kBodyBlock && !flush()) return false;
    if (!useCache) continue;
    size_t space = line.find(' ');
    int64_t number = 0;
    if (!ParseBridgeDecimal(line.substr(0, space), number) || number > 0x7fffffff) {
      LogError("listing line without a message number, session ended");
      flush();  // the client still gets what was relayed before the session ends
      return false;
    }
    manager_->SetEntry(isList, static_cast<int>(number),
                       space == std::string::npos ? std::string() : line.substr(space + 1));
  }
}
