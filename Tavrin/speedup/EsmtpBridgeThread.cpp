// The ESMTP bridge.
#include "EsmtpBridgeThread.h"

#include <zlib.h>

#include <ctime>
#include <memory>
#include <vector>

#include "ActiveAccounts.h"
#include "LogFile.h"
#include "StringUtils.h"

namespace {
constexpr size_t kOutPiece = 1024;
// Compressed bytes collected before a write upstream (one TLS record).
constexpr size_t kSendBlock = 16384;
const char* const kAccepted[] = {"HELO", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"};

bool IsAccepted(const std::string& verb) {
  for (const char* v : kAccepted)
    if (verb == v) return true;
  return false;
}

// Further client lines of an AUTH exchange after the AUTH line.
int AuthRounds(const std::string& argument) {
  std::string mechanism, rest;
  SplitCommand(argument, mechanism, rest);
  if (mechanism == "LOGIN") return 2;
  if (mechanism == "CRAM-MD5") return 1;
  // Other mechanisms (PLAIN) normally finish on the AUTH line; one answer is
  // relayed when the server still asks for it.
  return 1;
}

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
  std::string verb, argument, mechanism, initial;
  SplitCommand(line, verb, argument);
  if (verb != "AUTH") return line;
  SplitCommand(argument, mechanism, initial);
  return initial.empty() ? line : "AUTH " + mechanism + " ****";
}

void TEsmtpBridgeThread::Execute() {
  LogThreadName("BridgeEsmtp");
  Session();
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

bool TEsmtpBridgeThread::Session() {
  std::string reply;
  if (!ConnectServer() || !RelayReply(reply)) return false;
  bool quietNext = false;
  for (;;) {
    quiet_ = quietNext;
    std::string line, verb, argument;
    if (!ReadClientLine(line)) return false;
    SplitCommand(line, verb, argument);
    if (!IsAccepted(verb)) {
      if (!WriteClientLine("502 Error: command not implemented [" + line + "]")) return false;
      continue;
    }
    if (verb == "DATA" && compress_) {
      if (!SendCompressed()) return false;
      continue;
    }
    if (!WriteServerLine(line) || !RelayReply(reply)) return false;
    if (verb == "EHLO") {
      compress_ = EhloOffersCompression(reply);
      quietNext = true;
    } else if (verb == "AUTH") {
      bool authenticated = false;
      if (!RelayAuth(argument, reply, authenticated)) return false;
      ReleaseIdleStack();
      quietNext = false;
      quiet_ = false;
      if (!authenticated) {
        LogTraffic("Finish");
        return true;
      }
    } else if (verb == "DATA") {
      if (ReplyCode(reply) == 354 && !RelayData()) return false;
    } else if (verb == "QUIT") {
      LogTraffic("Finish");
      return true;
    }
  }
}

bool TEsmtpBridgeThread::RelayAuth(const std::string& argument, const std::string& authReply,
                                   bool& authenticated) {
  // The reply to the AUTH line has reached the client already. Further
  // lines are relayed only while the server keeps asking (334): a refusal,
  // or the answer to PLAIN with its initial response, is final.
  int code = ReplyCode(authReply);
  int rounds = AuthRounds(argument);
  std::string line, reply;
  // The answers carry user names and passwords: never logged.
  quiet_ = true;
  std::vector<std::string> answers;
  for (int i = 0; i < rounds && code == 334; ++i) {
    if (!RelayClientLine(line) || !RelayReply(reply)) return false;
    answers.push_back(line);
    code = ReplyCode(reply);
  }
  authenticated = code == 235;
  // The statistics dialog lists the accounts using the speed-up.
  if (authenticated) AddActiveAccount(SmtpAuthUserName(argument, answers));
  return true;
}

bool TEsmtpBridgeThread::RelayData() {
  quiet_ = true;
  std::string block, reply;
  for (bool complete = false; !complete; block.clear()) {
    if (!ReadClientBody(false, block, complete)) return false;
    if (!block.empty() && !WriteServerData(block.data(), block.size())) return false;
  }
  quiet_ = false;
  return RelayReply(reply);
}

bool TEsmtpBridgeThread::SendCompressed() {
  std::string id = MakeCompressedMessageId();
  std::string reply;
  if (!WriteServerLine("DATAEX " + id + " 1") || !RelayReply(reply)) return false;
  if (ReplyCode(reply) != 354) return true;  // the client takes the refusal as DATA's answer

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
  return RelayReply(reply);
}
