// One ActiveSync connection: set up from an account, it posts ActiveSync XML
// as WBXML through its transport and loads the answer into an XML document.
// Lives for one operation and is used by one thread.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ActiveSyncTransport.h"
#include "Easlink_TLB.h"

class TASConnection {
 public:
  explicit TASConnection(std::unique_ptr<IASTransport> transport);
  TASConnection(const TASConnection&) = delete;
  TASConnection& operator=(const TASConnection&) = delete;

  // Takes host, device id, TLS, proxy and credentials from the account; a
  // nil account changes nothing.
  void SetAccountInfo(IASAccountInfo* account);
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

  std::string BuildUrl(const std::string& command) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

 private:
  std::unique_ptr<IASTransport> transport_;
  std::string host_;
  std::string deviceId_;
  bool useTls_ = false;
  TASProxyConfig proxy_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int responseCode_ = -1;
};
