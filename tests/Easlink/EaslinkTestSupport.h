// Helpers of the Easlink tests: a scripted transport that answers each post
// from a list of XML answers (encoded to WBXML) and records what was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ActiveSyncTransport.h"

struct TScriptedAnswer {
  TScriptedAnswer(int httpStatus, std::string answerXml, std::string raw = {})
      : status(httpStatus), xml(std::move(answerXml)), rawBody(std::move(raw)) {}
  int status = 200;
  std::string xml;      // encoded to WBXML; empty for no body
  std::string rawBody;  // sent as it is when not empty
};

struct TTransportRecord {
  std::vector<TASHttpRequest> requests;  // every post, in order
  std::vector<TScriptedAnswer> answers;  // consumed in order; further posts get no response
  size_t next = 0;
};

// A transport factory whose transports share `record`.
TASTransportFactory ScriptedTransport(std::shared_ptr<TTransportRecord> record);

// The XML of a request as posted (its WBXML body decoded again).
std::string PostedXml(const TASHttpRequest& request);
