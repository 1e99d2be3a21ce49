// Helpers of the Easlink tests: a scripted transport that answers each post
// from a list of XML answers (encoded to WBXML) and records what was sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ActiveSyncTransport.h"
#include "Easlink_TLB.h"

struct TScriptedAnswer {
  TScriptedAnswer(int httpStatus, std::string answerXml, std::string raw = {},
                  std::vector<std::pair<std::string, std::string>> answerHeaders = {})
      : status(httpStatus), xml(std::move(answerXml)), rawBody(std::move(raw)), headers(std::move(answerHeaders)) {}
  int status = 200;
  std::string xml;      // encoded to WBXML; empty for no body
  std::string rawBody;  // sent as it is when not empty
  std::vector<std::pair<std::string, std::string>> headers;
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

// Number of items of a list; -99 for no list at all.
inline int Count(IASVariantList* list) {
  int32_t n = -99;
  if (list) list->get_Count(&n);
  return n;
}

// Item `index` of a list as interface T; null when absent or of another kind.
template <class T>
TRefPtr<T> Item(IASVariantList* list, int index) {
  TRefPtr<IASVariant> v;
  if (list) list->GetAt(index, v.Receive());
  return v.As<T>();
}
