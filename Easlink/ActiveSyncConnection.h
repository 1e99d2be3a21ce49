// One ActiveSync connection: set up from an account, it posts ActiveSync XML
// as WBXML through its transport and loads the answer into an XML document.
// Lives for one operation and is used by one thread.
//
// On the way it does what servers ask of a device before they answer:
// - HTTP 449, or an answer whose top-level Status is 142, 143 or 144: the
//   Provision exchange (policy type "MS-EAS-Provisioning-WBXML", the policy
//   acknowledged with Status 1), then the request again; at most
//   kMaxProvisionRounds times for one request. Every later request carries
//   the key as X-MS-PolicyKey, and the account's PolicyKey is set to it.
// - HTTP 503 with Retry-After: waits (at most kMaxRetryAfterSeconds) and
//   sends again, at most kMaxServiceRetries times in a row; a stop request
//   (the thread's cancel signal) ends the wait and the 503 stands.
// - HTTP 451 with X-MS-Location (the mailbox moved): sends to the new host,
//   at most kMaxMailboxMoves times for one request, never from https to
//   http; the account's ServerUrl is set to the new "host[:port]".
// - HTTP 200 with an empty body: success with an empty answer document.
// Anything else is returned as it came.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ActiveSyncTransport.h"
#include "Easlink_TLB.h"

constexpr int kMaxProvisionRounds = 2;
constexpr int kMaxServiceRetries = 3;
constexpr int kMaxRetryAfterSeconds = 30;
constexpr int kMaxMailboxMoves = 3;

class TASConnection {
 public:
  // Waits before a request is sent again (HTTP 503); false when the wait
  // was cut short by a stop request (the request is then not sent again).
  // The default sleeps on the calling thread's cancel signal
  // (CancelSignal.h) when one is installed; tests replace it.
  using TWaiter = std::function<bool(std::chrono::seconds)>;

  explicit TASConnection(std::unique_ptr<IASTransport> transport);
  TASConnection(const TASConnection&) = delete;
  TASConnection& operator=(const TASConnection&) = delete;

  // Takes host, device id, TLS, proxy, credentials and policy key from the
  // account and keeps it, to write back a new policy key or host; a nil
  // account changes nothing.
  void SetAccountInfo(IASAccountInfo* account);
  void SetWaiter(TWaiter waiter) { waiter_ = std::move(waiter); }
  // Sends one request and loads the answer into `answer` (also when false is
  // returned, whatever could be loaded). False when the XML cannot be
  // converted, or the answer is not WBXML or not valid XML.
  bool PostRawRequest(const std::string& xml, const std::string& command, pugi::xml_document& answer);
  // Serialises `document` behind an XML declaration and posts it.
  bool PostDocument(const pugi::xml_document* document, const std::string& command, pugi::xml_document& answer);
  // Posts the Sync request built from `request` and reads the answer's
  // top-level Sync element into `response`.
  bool SendSyncRequest(IASReqSync* request, TRefPtr<IASRespSync>& response);
  // Status of the last response; -1 when none was received.
  int ResponseCode() const { return responseCode_; }
  const std::string& PolicyKey() const { return policyKey_; }
  const std::string& Host() const { return host_; }

  std::string BuildUrl(const std::string& command) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

 private:
  // One request as it is, without following anything; `result` is the
  // transport's answer.
  bool PostOnce(const std::string& xml, const std::string& command, pugi::xml_document& answer,
                TASHttpResult& result);
  // The Provision exchange; true when a policy key is in force afterwards.
  bool Provision();
  // Moves to the address of an X-MS-Location value; false when it is unusable.
  bool MoveTo(const std::string& location);
  void SetHeader(const std::string& name, const std::string& value);

  std::unique_ptr<IASTransport> transport_;
  TRefPtr<IASAccountInfo> account_;
  std::string policyKey_;
  TWaiter waiter_;
  std::string host_;
  std::string deviceId_;
  bool useTls_ = false;
  TASProxyConfig proxy_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int responseCode_ = -1;
};
