#include "ActiveSyncConnection.h"

#include <strings.h>

#include "ActiveSyncLog.h"
#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"

namespace {

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

TASConnection::TASConnection(std::unique_ptr<IASTransport> transport) : transport_(std::move(transport)) {
  headers_ = {{"Content-Type", "application/vnd.ms-sync.wbxml"},
              {"User-Agent", "Tavrin/1.0"},
              {"MS-ASProtocolVersion", "12.0"}};
}

void TASConnection::SetAccountInfo(IASAccountInfo* account) {
  if (!account) return;
  std::string user, password;
  int32_t useSsl = 0;
  account->get_ServerUrl(&host_);
  account->get_DeviceId(&deviceId_);
  account->get_Username(&user);
  account->get_Password(&password);
  account->get_UseSSL(&useSsl);
  if (deviceId_.empty()) deviceId_ = user;
  useTls_ = useSsl >= 1;
  proxy_ = TASProxyConfig();
  TRefPtr<IASProxyInfo> proxy;
  account->get_Proxy(proxy.Receive());
  if (proxy) {
    int32_t autoProxy = 0, port = 0;
    proxy->get_UseAutoProxy(&autoProxy);
    if (autoProxy == 1) {
      proxy_.autoDetect = true;
    } else {
      proxy->get_Server(&proxy_.host);
      proxy->get_Port(&port);
      proxy_.port = static_cast<uint16_t>(port);
      proxy->get_Username(&proxy_.username);
      proxy->get_Password(&proxy_.password);
      if (proxy_.host.empty()) proxy_ = TASProxyConfig();
    }
  }
  // Exactly one Authorization header, however often the account is set.
  std::erase_if(headers_, [](const auto& h) { return strcasecmp(h.first.c_str(), "Authorization") == 0; });
  headers_.emplace_back("Authorization", "Basic " + Base64(user + ":" + password));
}

std::string TASConnection::BuildUrl(const std::string& command) const {
  return std::string(useTls_ ? "https://" : "http://") + host_ + "/Microsoft-Server-ActiveSync?DeviceId=" + deviceId_ +
         "&DeviceType=Tavrin&Cmd=" + command;
}

bool TASConnection::PostRawRequest(const std::string& xml, const std::string& command, pugi::xml_document& answer) {
  answer.reset();
  TASHttpRequest request;
  request.url = BuildUrl(command);
  request.useTls = useTls_;
  request.headers = headers_;
  request.proxy = proxy_;

  // The credentials never reach the log.
  std::string headerBlock;
  for (const auto& [name, value] : headers_)
    if (strcasecmp(name.c_str(), "Authorization") != 0) headerBlock += name + ": " + value + "\r\n";
  WriteActiveSyncLog(asLogInfo, "\r\nURL: " + request.url + "\r\nHTTP header:\r\n" + headerBlock + "\r\nRequest:\r\n" +
                                    xml + "\r\n");

  request.body = XmlToWbxml(xml);
  if (request.body.empty()) {
    WriteActiveSyncLog(asLogError, "Error converting to WBXML");
    return false;
  }
  TASHttpResult result;
  if (transport_) {
    result = transport_->Post(request);
  } else {
    result.error = "no transport";
  }
  responseCode_ = result.status;
  if (!result.error.empty()) WriteActiveSyncLog(asLogError, "TASConnection.PostRawRequest Exception: " + result.error);

  std::string why;
  std::string text = RemoveDoctype(SanitizeUtf8(WbxmlToXml(result.body, &why)));
  if (text.empty() && !result.body.empty()) WriteActiveSyncLog(asLogError, "Answer is no ActiveSync WBXML: " + why);
  WriteActiveSyncLog(asLogInfo, "Response:\r\n" + text + "\r\n");
  return LoadXmlText(answer, text);
}

bool TASConnection::PostDocument(const pugi::xml_document* document, const std::string& command,
                                 pugi::xml_document& answer) {
  if (!document) return false;
  return PostRawRequest("<?xml version=\"1.0\"?>" + NodeToText(document->first_child()), command, answer);
}

bool TASConnection::SendSyncRequest(IASReqSync* request, TRefPtr<IASRespSync>& response) {
  response.reset();
  if (!request) return false;
  try {
    pugi::xml_document doc;
    WriteSyncRequest(request, doc);
    pugi::xml_document answer;
    if (!PostDocument(&doc, "Sync", answer)) return false;
    pugi::xml_node sync;
    for (pugi::xml_node n = answer.first_child(); n; n = n.next_sibling()) {
      std::string_view name = n.name();
      if (n.type() == pugi::node_element && (name == "Sync" || name.ends_with(":Sync"))) {
        sync = n;
        break;
      }
    }
    if (!sync) {
      WriteActiveSyncLog(asLogError, "no <Sync> in resposne");
      return false;
    }
    response = ReadSyncResponse(sync);
    return true;
  } catch (const std::exception& e) {
    WriteActiveSyncLog(asLogError, std::string("Exception: ") + (*e.what() ? e.what() : "TASConnection.SendSyncRequest"));
  } catch (...) {
    WriteActiveSyncLog(asLogError, "Exception: TASConnection.SendSyncRequest");
  }
  return false;
}
