// The ESMTP bridge.
#include "EsmtpBridgeThread.h"

#include <zlib.h>

#include <ctime>
#include <memory>
#include <vector>

#include "ActiveAccounts.h"
#include "LogFile.h"
#include "SmtpCommands.h"
#include "StringUtils.h"

namespace {
constexpr size_t kOutPiece = 1024;
// Compressed bytes collected before a write upstream (one TLS record).
constexpr size_t kSendBlock = 16384;

struct TDeflater {
  z_stream stream{};
  bool open = false;
  ~TDeflater() {
    if (open) deflateEnd(&stream);
  }
};
}  // namespace

std::string MakeCompressedMessageId() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  timespec boot{};
  clock_gettime(CLOCK_MONOTONIC, &boot);
  auto ms = static_cast<unsigned>(static_cast<uint64_t>(boot.tv_sec) * 1000u + boot.tv_nsec / 1000000);
  return Format("%d%d%d%d%d%d%u", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, ms);
}

TEsmtpBridgeThread::TEsmtpBridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server,
                                       TStorageManager* store)
    : TBridgeThread(std::move(client), std::move(server), store) {}

TEsmtpBridgeThread::~TEsmtpBridgeThread() { Wait(); }

std::string TEsmtpBridgeThread::ClientLineForLog(const std::string& line) {
  std::string verb, argument;
  SplitCommand(line, verb, argument);
  return verb == "AUTH" ? SmtpAuthLineForLog(line) : line;
}

void TEsmtpBridgeThread::Execute() {
  LogThreadName("BridgeEsmtp");
  Session();
}

bool TEsmtpBridgeThread::ReadReply(std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  do {
    if (!ReadServerLine(line)) return false;
    lines.push_back(line);
  } while (!IsLastReplyLine(line));
  return true;
}

bool TEsmtpBridgeThread::RelayReply(std::string& reply) {
  reply.clear();
  std::string line;
  for (;;) {
    if (!RelayServerLine(line)) return false;
    if (!reply.empty()) reply += "\r\n";
    reply += line;
    if (IsLastReplyLine(line)) return true;
  }
}

bool TEsmtpBridgeThread::RelayEhloReply() {
  std::vector<std::string> lines;
  if (!ReadReply(lines)) return false;
  std::string reply;
  for (const std::string& line : lines) reply += (reply.empty() ? "" : "\r\n") + line;
  compress_ = EhloOffersCompression(reply);
  for (const std::string& line : EhloLinesForClient(lines))
    if (!WriteClientLine(line)) return false;
  return true;
}

// RFC 5321 4.2.3: 421, service not available, as the greeting; the
// client closes and tries again later.
std::string TEsmtpBridgeThread::UnreachableReply(const std::string& reason) const {
  return "421 localhost " + reason;
}

bool TEsmtpBridgeThread::Session() {
  SetAction("connecting");
  if (!ConnectServer()) return false;
  SetClientTimeout(timeouts_.SmtpClientIdle);
  SetServerTimeout(timeouts_.SmtpGreeting);
  SetAction("relaying the greeting");
  std::string reply;
  if (!RelayReply(reply)) return false;
  bool quietNext = false;
  for (;;) {
    quiet_ = quietNext;
    SetAction("waiting for a command");
    std::string line, verb, argument;
    if (!ReadClientLine(line)) return false;
    // A CR inside a line would end it for a server that reads CR as a line
    // end: what the client sent as one command must not become two.
    if (line.find('\r') != std::string::npos) {
      if (!WriteClientLine("500 Error: bare CR in command")) return false;
      continue;
    }
    SplitCommand(line, verb, argument);
    TSmtpCommand command = LookupSmtpCommand(verb);
    if (command == kSmtpUnknown) {
      if (!WriteClientLine("502 Error: command not implemented [" + line + "]")) return false;
      continue;
    }
    if (command == kSmtpData && compress_) {
      if (!SendCompressed()) return false;
      continue;
    }
    SetAction("relaying a command");
    SetServerTimeout(command == kSmtpData ? timeouts_.SmtpDataStart : timeouts_.SmtpCommand);
    if (!WriteServerLine(line)) return false;
    if (command == kSmtpEhlo) {
      if (!RelayEhloReply()) return false;
      quietNext = true;
      continue;
    }
    if (!RelayReply(reply)) return false;
    if (command == kSmtpAuth) {
      SetAction("relaying the log-in");
      if (!RelayAuth(argument, reply)) return false;
      ReleaseIdleStack();
      quietNext = false;
      quiet_ = false;
    } else if (command == kSmtpData) {
      if (ReplyCode(reply) == 354 && !RelayData()) return false;
    } else if (command == kSmtpQuit) {
      LogTraffic("Finish");
      return true;
    }
  }
}

bool TEsmtpBridgeThread::RelayAuth(const std::string& argument, const std::string& authReply) {
  // The reply to the AUTH line has reached the client already. Client lines
  // are relayed for as long as the server keeps asking (334): mechanisms
  // differ in their number of rounds, and a client may cancel one with "*".
  int code = ReplyCode(authReply);
  std::string line, reply;
  // The answers carry user names and passwords: never logged.
  quiet_ = true;
  std::vector<std::string> answers;
  while (code == 334) {
    if (!RelayClientLine(line) || !RelayReply(reply)) return false;
    answers.push_back(line);
    code = ReplyCode(reply);
  }
  if (code != 235) return true;  // refused or cancelled: the client may try again
  std::string user = SmtpAuthUserName(argument, answers);
  SetLogin(user);
  // The statistics dialog lists the accounts using the speed-up.
  AddActiveAccount(user);
  return true;
}

bool TEsmtpBridgeThread::RelayData() {
  SetAction("relaying the message");
  SetServerTimeout(timeouts_.SmtpDataBlock);
  quiet_ = true;
  std::string block, reply;
  for (bool complete = false; !complete; block.clear()) {
    if (!ReadClientBody(false, block, complete)) return false;
    if (!block.empty() && !WriteServerData(block.data(), block.size())) return false;
  }
  quiet_ = false;
  SetAction("waiting for the message's reply");
  SetServerTimeout(timeouts_.SmtpDataEnd);
  return RelayReply(reply);
}

bool TEsmtpBridgeThread::SendCompressed() {
  std::string id = MakeCompressedMessageId();
  std::string reply;
  SetAction("sending DATAEX");
  SetServerTimeout(timeouts_.SmtpDataStart);
  if (!WriteServerLine("DATAEX " + id + " 1") || !RelayReply(reply)) return false;
  if (ReplyCode(reply) != 354) return true;  // the client takes the refusal as DATA's answer
  SetAction("sending the compressed message");
  SetServerTimeout(timeouts_.SmtpDataBlock);

  quiet_ = true;
  TDeflater deflater;
  if (deflateInit(&deflater.stream, 9) != Z_OK) {
    LogError("deflateInit failed");
    return false;
  }
  deflater.open = true;
  unsigned char out[kOutPiece];
  z_stream& zs = deflater.stream;
  zs.next_out = out;
  zs.avail_out = kOutPiece;
  // Full output pieces collect here and go upstream in larger writes; the
  // bytes on the wire are the same.
  std::string pending;
  auto sendPending = [&]() -> bool {
    bool ok = pending.empty() || WriteServerData(pending.data(), pending.size());
    pending.clear();
    return ok;
  };
  // Runs the compressor over `data`, collecting each full output piece.
  auto pump = [&](const std::string& data, int flush) -> bool {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    for (;;) {
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        LogError("DATAEX: compression failed, session ended");
        return false;
      }
      if (zs.avail_out == 0) {
        pending.append(reinterpret_cast<char*>(out), kOutPiece);
        if (pending.size() >= kSendBlock && !sendPending()) return false;
        zs.next_out = out;
        zs.avail_out = kOutPiece;
        continue;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0) return true;
    }
  };
  // The message arrives in blocks of whole lines, un-stuffed, the closing
  // "." line included (it is part of the compressed data).
  std::string block;
  for (bool complete = false; !complete; block.clear()) {
    if (!ReadClientBody(true, block, complete)) return false;
    if (!pump(block, Z_NO_FLUSH)) return false;
  }
  if (!pump(std::string(), Z_FINISH)) return false;
  pending.append(reinterpret_cast<char*>(out), kOutPiece - zs.avail_out);
  if (!sendPending()) return false;
  if (!WriteServerData(id.data(), id.size())) return false;
  quiet_ = false;
  SetAction("waiting for the message's reply");
  SetServerTimeout(timeouts_.SmtpDataEnd);
  return RelayReply(reply);
}
