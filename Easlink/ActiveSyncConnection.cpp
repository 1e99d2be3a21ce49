/*
 * Posts ActiveSync requests for one account. SetAccountInfo copies host, device id, TLS flag,
 * proxy and credentials into fields and headers_. PostRawRequest then loops over PostOnce, which
 * converts the XML to WBXML, hands it to the transport and loads the decoded answer into a pugixml
 * document. Between posts it steps aside for Provision, for a waited retry after HTTP 503 and for
 * MoveTo after HTTP 451. These change policyKey_, headers_, host_ and useTls_, which the next
 * PostOnce reads through BuildUrl and headers_. SendSyncRequest builds a Sync document, posts it
 * through PostDocument and turns the answer's Sync element into a response object.
 */
#include "ActiveSyncConnection.h"

#include <strings.h>

#include <cstdlib>
#include <thread>

#include "ActiveSyncHttpTransport.h"
#include "ActiveSyncLog.h"
#include "ActiveSyncObjects.h"
#include "ActiveSyncProvisioning.h"
#include "ActiveSyncStatus.h"
#include "CancelSignal.h"
#include "HTTPDate.h"
#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "CancelSignal.h"

namespace {

// Standard base64 with '=' padding, used for the Basic credentials. The loop takes whole groups of
// three bytes, and afterwards zero, one or two bytes remain. Example: "ab" leaves two bytes,
// packed as 0x616200, which give "YWI" followed by one '='.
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

// The top-level Status of an answer (its root's "Status" child); -1 when none.
int32_t TopLevelStatus(const pugi::xml_document& answer) {
  pugi::xml_node status = answer.document_element().child("Status");
  if (!status) return kASStatusNone;
  char* end = nullptr;
  const char* text = status.text().as_string();
  // strtol must consume the whole text. "142" gives 142, while an empty text, "14x" or "142 " with
  // a trailing space gives kASStatusNone.
  long value = std::strtol(text, &end, 10);
  return end == text || *end ? kASStatusNone : static_cast<int32_t>(value);
}

// Seconds of a Retry-After value (a number of seconds or an HTTP date);
// -1 when it is neither.
long RetryAfterSeconds(const std::string& value) {
  if (value.empty()) return -1;
  // For digits only, more than six digits could overflow stol, so they become 999999, which
  // PostRawRequest caps anyway. "120" gives 120.
  if (value.find_first_not_of("0123456789") == std::string::npos) return value.size() > 6 ? 999999 : std::stol(value);
  TDateTime when = ParseHTTPDate(value, true);
  if (when <= kNoDate) return -1;
  // The date difference is scaled by 86400 to give seconds. A date already past gives 0, and a
  // half second rounds up.
  double seconds = (when - NowLocal()) * 86400.0;
  return seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
}

}  // namespace

// With no cancel signal installed, the waiter sleeps the full time and reports true, so the
// request is always sent again.
TASConnection::TASConnection(std::unique_ptr<IASTransport> transport)
    : transport_(std::move(transport)), waiter_([](std::chrono::seconds s) {
        // A stop request ends the pause; the request is then not sent again.
        if (const auto& signal = CurrentCancelSignal()) return signal->Sleep(s);
        std::this_thread::sleep_for(s);
        return true;
      }) {
  // headers_ starts with content type, agent and protocol version. Authorization and
  // X-MS-PolicyKey are added later through SetHeader, which replaces rather than duplicates.
  headers_ = {{"Content-Type", "application/vnd.ms-sync.wbxml"},
              {"User-Agent", "Tavrin/1.0"},
              {"MS-ASProtocolVersion", "12.0"}};
}

// The account is kept so that Provision and MoveTo can write a new policy key or server back to
// it.
void TASConnection::SetAccountInfo(IASAccountInfo* account) {
  if (!account) return;
  account_ = TRefPtr<IASAccountInfo>(account);
  std::string user, password;
  int32_t useSsl = 0;
  account->get_ServerUrl(&host_);
  account->get_DeviceId(&deviceId_);
  account->get_Username(&user);
  account->get_Password(&password);
  account->get_UseSSL(&useSsl);
  // The username stands in for a missing device id in BuildUrl's DeviceId parameter.
  if (deviceId_.empty()) deviceId_ = user;
  useTls_ = useSsl >= 1;
  // The proxy is reset first, so a later call whose account has no proxy drops the one set before.
  // A manual proxy with an empty host also ends as no proxy.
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
  SetHeader("Authorization", "Basic " + Base64(user + ":" + password));
  account->get_PolicyKey(&policyKey_);
  // An empty policy key removes the header instead of sending an empty value.
  SetHeader("X-MS-PolicyKey", policyKey_);
}

// Names compare case-insensitively, so every spelling of the header is removed before the new one
// is appended. An empty value only removes it.
void TASConnection::SetHeader(const std::string& name, const std::string& value) {
  std::erase_if(headers_, [&](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  if (!value.empty()) headers_.emplace_back(name, value);
}

// host_ may carry a ":port", since MoveTo stores host and port together.
std::string TASConnection::BuildUrl(const std::string& command) const {
  return std::string(useTls_ ? "https://" : "http://") + host_ + "/Microsoft-Server-ActiveSync?DeviceId=" + deviceId_ +
         "&DeviceType=Tavrin&Cmd=" + command;
}

bool TASConnection::PostRawRequest(const std::string& xml, const std::string& command, pugi::xml_document& answer) {
  // The counters belong to this call only, so each request gets its own budget of provisioning
  // rounds, 503 retries and moves.
  int provisions = 0, retries = 0, moves = 0;
  for (;;) {
    TASHttpResult result;
    bool ok = PostOnce(xml, command, answer, result);
    int status = result.status;
    // A Provision request never triggers another provisioning round, because Provision itself
    // posts through this method. HTTP 449 triggers it even when the body did not load; a status in
    // the body triggers it only when the body did load.
    bool provisioning = command != "Provision" &&
                        (status == kHttpNeedsProvisioning || (ok && IsProvisioningStatus(TopLevelStatus(answer))));
    if (provisioning) {
      if (provisions >= kMaxProvisionRounds) {
        WriteActiveSyncLog(asLogError, "Provision: the server still asks for provisioning, giving up");
        return false;
      }
      ++provisions;
      if (!Provision()) return false;
      continue;
    }
    if (status == kHttpServiceUnavailable) {
      long seconds = RetryAfterSeconds(result.Header("Retry-After"));
      // A 503 without a usable Retry-After, or past the retry limit, returns what PostOnce
      // reported. Example: Retry-After "120" is capped to kMaxRetryAfterSeconds, 30, before the
      // wait.
      if (seconds < 0 || retries >= kMaxServiceRetries) return ok;
      ++retries;
      if (seconds > kMaxRetryAfterSeconds) seconds = kMaxRetryAfterSeconds;
      WriteActiveSyncLog(asLogInfo, "Server busy (HTTP 503): sending " + command + " again in " +
                                        std::to_string(seconds) + " s");
      if (!waiter_(std::chrono::seconds(seconds))) {
        WriteActiveSyncLog(asLogInfo, "Stop requested while waiting for a busy server");
        return ok;
      }
      continue;
    }
    if (status == kHttpMailboxMoved) {
      std::string location = result.Header("X-MS-Location");
      // MoveTo changes host_ and useTls_, so the continue resends the request to the new server.
      // An empty or unusable location returns the 451 result as it came.
      if (location.empty() || moves >= kMaxMailboxMoves || !MoveTo(location)) return ok;
      ++moves;
      continue;
    }
    return ok;
  }
}

// There are two rounds. The first request carries no key and yields a policy with a first key. The
// second request acknowledges that key, and its answer supplies the key that is put in force.
bool TASConnection::Provision() {
  WriteActiveSyncLog(asLogInfo, "Provision: the server asks this device to provision");
  // The old key is dropped first, so the first Provision request goes without an X-MS-PolicyKey
  // header.
  policyKey_.clear();
  SetHeader("X-MS-PolicyKey", "");
  pugi::xml_document answer;
  TProvisionAnswer policy;
  if (!PostRawRequest(ProvisionRequestXml(), "Provision", answer) || !ReadProvisionAnswer(answer, policy) ||
      policy.status != kASStatusSuccess || policy.policyStatus != kASStatusSuccess || policy.policyKey.empty()) {
    WriteActiveSyncLog(asLogError, "Provision: no policy received (Status " + std::to_string(policy.status) +
                                       ", policy Status " + std::to_string(policy.policyStatus) + ")");
    return false;
  }
  // The policy speaks of device locks, storage encryption, mail and
  // attachments; a desktop program that only reads address books has none
  // of them to apply, so it accepts the policy as it stands.
  WriteActiveSyncLog(asLogInfo, "Provision: device policy acknowledged; its settings do not apply to a "
                                "contact-sync desktop program and are not enforced: " +
                                    DescribePolicySettings(policy));
  if (policy.remoteWipe)
    WriteActiveSyncLog(asLogError, "Provision: the server asks for a remote wipe; this program holds no mail "
                                   "and wipes nothing");
  TProvisionAnswer acknowledged;
  // answer is reused here; PostOnce resets it before each post.
  if (!PostRawRequest(ProvisionRequestXml(policy.policyKey), "Provision", answer) ||
      !ReadProvisionAnswer(answer, acknowledged) || acknowledged.status != kASStatusSuccess ||
      acknowledged.policyStatus != kASStatusSuccess || acknowledged.policyKey.empty()) {
    WriteActiveSyncLog(asLogError, "Provision: the acknowledgement was refused (Status " +
                                       std::to_string(acknowledged.status) + ", policy Status " +
                                       std::to_string(acknowledged.policyStatus) + ")");
    return false;
  }
  // The key from the acknowledgement, not the first one, goes into the header of later requests
  // and back into the account.
  policyKey_ = acknowledged.policyKey;
  SetHeader("X-MS-PolicyKey", policyKey_);
  if (account_) account_->put_PolicyKey(policyKey_);
  WriteActiveSyncLog(asLogInfo, "Provision: policy key in force");
  return true;
}

bool TASConnection::MoveTo(const std::string& location) {
  // tls starts as the current scheme, so a bare host keeps it. SplitActiveSyncUrl overwrites it
  // for a full URL.
  bool tls = useTls_;
  std::string host, target;
  uint16_t port = 0;
  std::string authority;
  if (SplitActiveSyncUrl(location, tls, host, port, target)) {
    // SplitActiveSyncUrl strips the brackets of an IPv6 literal, so a host containing ':' gets
    // them back. The port is always appended, including a default 443 or 80.
    bool ipv6 = host.find(':') != std::string::npos;
    authority = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  } else if (location.find_first_of("/ \t\r\n@") == std::string::npos) {
    authority = location;  // a bare "host[:port]"
  }
  if (authority.empty()) {
    WriteActiveSyncLog(asLogError, "Mailbox moved: unusable X-MS-Location \"" + location + "\"");
    return false;
  }
  // Leaving https for http is refused, even when the location is otherwise usable.
  if (useTls_ && !tls) {
    WriteActiveSyncLog(asLogError, "Mailbox moved: refused to leave https for " + location);
    return false;
  }
  WriteActiveSyncLog(asLogInfo, "Mailbox moved (HTTP 451): " + host_ + " -> " + authority);
  host_ = authority;
  useTls_ = tls;
  if (account_) account_->put_ServerUrl(host_);
  return true;
}

bool TASConnection::PostOnce(const std::string& xml, const std::string& command, pugi::xml_document& answer,
                             TASHttpResult& result) {
  // answer is reset first, so on an early return the caller never sees the previous request's
  // document.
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

  // An empty result means the XML could not become WBXML. In that case nothing is sent and result
  // keeps its defaults.
  request.body = XmlToWbxml(xml);
  if (request.body.empty()) {
    WriteActiveSyncLog(asLogError, "Error converting to WBXML");
    return false;
  }
  if (transport_) {
    result = transport_->Post(request);
  } else {
    result.error = "no transport";
  }
  // This is recorded on every post, including posts that PostRawRequest repeats, so ResponseCode
  // reflects the last one.
  responseCode_ = result.status;
  if (!result.error.empty()) WriteActiveSyncLog(asLogError, "TASConnection.PostRawRequest Exception: " + result.error);

  if (result.status == 200 && result.body.empty()) {
    // Servers answer so when nothing changed.
    WriteActiveSyncLog(asLogInfo, "Response:\r\n(empty: no changes)\r\n");
    return true;
  }
  std::string why;
  // The body is decoded, cleaned of invalid UTF-8 and stripped of any DOCTYPE before pugixml loads
  // it. why carries the decoder's reason when decoding fails.
  std::string text = RemoveDoctype(SanitizeUtf8(WbxmlToXml(result.body, &why)));
  if (text.empty() && !result.body.empty()) WriteActiveSyncLog(asLogError, "Answer is no ActiveSync WBXML: " + why);
  WriteActiveSyncLog(asLogInfo, "Response:\r\n" + text + "\r\n");
  return LoadXmlText(answer, text);
}

bool TASConnection::PostDocument(const pugi::xml_document* document, const std::string& command,
                                 pugi::xml_document& answer) {
  if (!document) return false;
  // Only the document's first child is serialised, behind a fixed XML declaration.
  return PostRawRequest("<?xml version=\"1.0\"?>" + NodeToText(document->first_child()), command, answer);
}

bool TASConnection::SendSyncRequest(IASReqSync* request, TRefPtr<IASRespSync>& response) {
  // response is cleared first, so every false return leaves it empty.
  response.reset();
  if (!request) return false;
  try {
    pugi::xml_document doc;
    WriteSyncRequest(request, doc);
    pugi::xml_document answer;
    if (!PostDocument(&doc, "Sync", answer)) return false;
    if (!answer.first_child()) {
      // An empty answer: nothing changed, no status, no collection.
      TRefPtr<TASRespSync> empty(new TASRespSync());
      // Status and Limit are both set to kASStatusNone, marking that the server gave neither.
      empty->fStatus = empty->fLimit = kASStatusNone;
      response = TRefPtr<IASRespSync>(empty.get());
      return true;
    }
    pugi::xml_node sync;
    for (pugi::xml_node n = answer.first_child(); n; n = n.next_sibling()) {
      std::string_view name = n.name();
      // The search covers top-level nodes only and accepts a namespace prefix, as in "x:Sync".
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
    // An exception with an empty message is logged under the method's name instead.
    WriteActiveSyncLog(asLogError, std::string("Exception: ") + (*e.what() ? e.what() : "TASConnection.SendSyncRequest"));
  } catch (...) {
    WriteActiveSyncLog(asLogError, "Exception: TASConnection.SendSyncRequest");
  }
  return false;
}
