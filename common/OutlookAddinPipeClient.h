// The add-in's end of the add-in pipe: blocking calls that open the tray
// program's socket, send one request, read the answer and close. No state is
// kept between calls. Every call returns false on any failure (never throws)
// and leaves a readable reason in GetPipeClientLastError().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AddinPipeProtocol.h"

// How long IsPipeServerReady waits by default for the single instance to be free.
constexpr int kPipeDefaultWaitMs = 50;
// How long an exchange waits for the single instance while the server is
// busy with another client or about to listen again after one.
constexpr int kPipeInstanceWaitMs = 200;
// Default limit of one exchange (connect, send, answer): the server answers at
// once, so only a stuck tray program gets near it.
constexpr int kPipeDefaultExchangeTimeoutMs = 10000;

// Where the client's log lines go (the add-in's log; a tool's stderr). Level
// as in LogFile.h (0 info, 1 warning, 2 error). Empty: lines are dropped.
using TPipeClientLogSink = std::function<void(int level, const std::string& text)>;
void SetPipeClientLog(TPipeClientLogSink sink);

// Limit of one exchange in milliseconds (at least 1).
void SetPipeClientTimeout(int milliseconds);

// Why the calling thread's last call failed; empty after a success.
std::string GetPipeClientLastError();

// True when the tray program listens on the socket and its single instance
// is free, waiting at most `waitMs` for it. Does not connect, so the server
// sees nothing.
bool IsPipeServerReady(int waitMs = kPipeDefaultWaitMs);

// One exchange: waits up to kPipeInstanceWaitMs for the instance, then sends `length` payload bytes of `buffer` under `type` (which
// must be positive), reads the answer payload into the same buffer (which
// must hold kPipeMaxPayload bytes) and gives its length. True only when the
// answer carries the request's type negated.
bool PipeTransact(int16_t type, uint8_t* buffer, uint32_t length, uint32_t& answerLength);

// Asks for a recall; true when the tray program took it (empty answer).
bool SendRecallRequest(const std::string& account, const std::vector<std::string>& recipients,
                       const std::string& subject, int32_t sendTime, const std::string& messageId);
// How a recall sent in as many requests as its recipients need ended.
struct TRecallDelivery {
  enum TOutcome {
    rdSent,      // every request was taken
    rdTooLarge,  // nothing sent: it cannot be put into requests (see Error)
    rdFailed,    // a request was not taken; the ones before it were
  };
  TOutcome Outcome = rdFailed;
  size_t Requests = 0;             // requests the recall needs
  size_t RequestsTaken = 0;        // of them, taken by the tray program
  size_t Recipients = 0;           // recipients of the mail
  size_t RecipientsTaken = 0;      // of them, in requests taken
  std::string Error;               // why it stopped (empty when sent)
};
// Asks for a recall of a mail with any number of recipients: one request
// per group that fits a frame (SplitRecallRecipients), sent in order until
// one is not taken. Blocks for one exchange per request.
TRecallDelivery SendRecallRequests(const std::string& account, const std::vector<std::string>& recipients,
                                   const std::string& subject, int32_t sendTime, const std::string& messageId);
// Asks for a report; true when the tray program took it (empty answer).
bool SendReportRequest(const std::string& account, int32_t reportType, int32_t receiveTime,
                       const std::string& mailId);
// True when the tray program holds a non-empty password for the account;
// false also on any failure or an answer that is not exactly one byte.
bool IsAccountValid(const std::string& account);
