// The HTTP exchange shared by the mail recall and mail report commands: one
// POST to the ActiveSync host over TLS with the account's Basic credentials,
// and the text helpers both documents use.
#pragma once

#include <cstdint>
#include <string>

#include "Interface.h"
#include "NetProxyInfo.h"

// Port of the ActiveSync host when its setting names none.
constexpr uint16_t kMailCommandDefaultPort = 443;

// Where the commands go: the "ActiveSyncHost" setting split into host and port.
struct TMailEndpoint {
  std::string host;  // a name or a numeric address (IPv6 without brackets)
  uint16_t port = kMailCommandDefaultPort;
};

// Reads "host", "host:port" or "[v6]:port" (blanks trimmed). False for an
// empty host or a port that is not 1-65535.
bool ParseMailEndpoint(const std::string& setting, TMailEndpoint& endpoint);
// "https://host[:port]" (brackets around IPv6), the address the proxy is looked up for.
std::string MailEndpointUrl(const TMailEndpoint& endpoint);
// The Host header: the host, with ":port" when the port is not 443.
std::string MailEndpointHostHeader(const TMailEndpoint& endpoint);

// Valid UTF-8 for an XML text: malformed sequences and characters XML 1.0
// cannot hold (controls other than tab, LF, CR) become U+FFFD.
std::string XmlSafeText(const std::string& text);
// Removes leading and trailing white space and control characters.
std::string TrimXmlBody(const std::string& text);

// The whole exchange of a recall or report ends within this; its answer is
// never larger than that.
constexpr int kMailCommandDeadlineMs = 60000;
constexpr int64_t kMaxMailCommandAnswerSize = 1024 * 1024;

// POST /Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=<command> with the
// body, over TLS with certificate and host name verification, through
// `proxy` (null: direct). True when the host answered 200; `answer` then
// holds the response body. False (reason in *error, never the password)
// for an empty body, a failed connection, any other status, an answer over
// kMaxMailCommandAnswerSize or an exchange outlasting kMailCommandDeadlineMs
// (or the calling thread's earlier deadline). Blocks.
bool PostMailCommand(const TMailEndpoint& endpoint, const std::string& command, const std::string& account,
                     const std::string& password, const TRefPtr<INetProxyInfo>& proxy, const std::string& body,
                     std::string& answer, std::string* error = nullptr);
