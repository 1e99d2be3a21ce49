#include "EaslinkTestSupport.h"

#include "ActiveSyncWBXMLConverter.h"

namespace {

class TScriptedTransport : public IASTransport {
 public:
  explicit TScriptedTransport(std::shared_ptr<TTransportRecord> record) : record_(std::move(record)) {}
  TASHttpResult Post(const TASHttpRequest& request) override {
    record_->requests.push_back(request);
    TASHttpResult result;
    if (record_->next >= record_->answers.size()) {
      result.error = "connection refused";
      return result;
    }
    const TScriptedAnswer& a = record_->answers[record_->next++];
    result.status = a.status;
    result.headers = a.headers;
    result.body = !a.rawBody.empty() ? a.rawBody : a.xml.empty() ? std::string() : XmlToWbxml(a.xml);
    if (a.status >= 400) result.error = "HTTP " + std::to_string(a.status);
    return result;
  }

 private:
  std::shared_ptr<TTransportRecord> record_;
};

}  // namespace

TASTransportFactory ScriptedTransport(std::shared_ptr<TTransportRecord> record) {
  return [record] { return std::make_unique<TScriptedTransport>(record); };
}

std::string PostedXml(const TASHttpRequest& request) { return WbxmlToXml(request.body); }
