/*
 * Parses the ActiveSync host setting into a TMailEndpoint and builds its Host header and URL from
 * it. It also cleans text for XML documents and performs the single HTTPS POST that the mail
 * commands share. PostMailCommand takes an endpoint, typically one that ParseMailEndpoint
 * produced, and trims the body with TrimXmlBody before sending it. Callers are expected to have
 * passed the document's texts through XmlSafeText while building it. One deadline scope covers
 * both sending the request and reading the answer, and every failure ends as false with a reason
 * for the caller.
 */
#include "MailCommand.h"

#include <cstdlib>

#include <chrono>

#include "Base64.h"
#include "CancelSignal.h"
#include "HTTPClient.h"
#include "HTTPHeaders.h"
#include "HTTPMessage.h"
#include "StreamBuffer.h"

namespace {

// The command name is appended to this path unescaped, so callers must pass a plain name such as
// "MailRecall".
constexpr const char* kMailCommandPath = "/Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=";
// The three-byte UTF-8 form of U+FFFD, which XmlSafeText writes in place of each rejected sequence
// or byte.
constexpr const char* kReplacementChar = "\xEF\xBF\xBD";

// Trims only space, tab, CR and LF, so "  a b \n" becomes "a b"; an all-blank text gives an empty
// string.
std::string TrimBlanks(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

bool ParsePort(const std::string& text, uint16_t& port) {
  // Accepting only 1 to 5 digits keeps strtol from overflowing, and it rejects signs, so "+80" and
  // "-1" fail while "00080" is read as 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  // A value of 0 and anything above 65535, such as "65536", are rejected here.
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A null `error` means the caller wants no reason text.
void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Length of the UTF-8 sequence starting at text[i] when it is well formed
// (shortest form, no surrogates, at most U+10FFFF), else 0.
size_t Utf8SequenceLength(const std::string& text, size_t i, uint32_t& codePoint) {
  // The cast to uint8_t makes bytes of 0x80 and above compare as unsigned, whatever the signedness
  // of char.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    // Continuation bytes 0x80-0xBF and leads 0xF8-0xFF cannot start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; the caller keeps i below size, so this
  // subtraction cannot wrap.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    // Every following byte must have the form 10xxxxxx, and each one contributes its low six bits.
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong C0 80 decodes to 0, below 0x80; ED A0 80 decodes to the surrogate 0xD800; F4 90 80 80
  // decodes to 0x110000. All three give 0.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool ParseMailEndpoint(const std::string& setting, TMailEndpoint& endpoint) {
  std::string text = TrimBlanks(setting);
  TMailEndpoint parsed;
  // Bracketed form: "[::1]:8443" gives host "::1" and port 8443, while "[::1]" keeps port 443.
  // Anything after ']' other than ":port", such as "[::1]x", fails.
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // "[]" yields an empty host, which the check at the end rejects.
    parsed.host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), parsed.port))) return false;
  } else {
    size_t colon = text.find(':');
    // Exactly one colon splits host and port, as in "host:444". Two or more colons mean an
    // unbracketed IPv6 address, so "fe80::1" is taken whole with port 443.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      parsed.host = text.substr(0, colon);
      // "host:" fails because ParsePort rejects an empty port.
      if (!ParsePort(text.substr(colon + 1), parsed.port)) return false;
    } else {
      parsed.host = text;  // a bare name, or a bare IPv6 address
    }
  }
  // `endpoint` is assigned only after every check passes, so it is left unchanged on any failure.
  if (parsed.host.empty() || parsed.host.find_first_of(" \t\r\n/") != std::string::npos) return false;
  endpoint = parsed;
  return true;
}

std::string MailEndpointHostHeader(const TMailEndpoint& endpoint) {
  // A colon in the host can only come from IPv6, hence the brackets: {"::1", 8443} gives
  // "[::1]:8443", and {"host", 443} gives "host".
  std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  if (endpoint.port != kMailCommandDefaultPort) host += ":" + std::to_string(endpoint.port);
  return host;
}

std::string MailEndpointUrl(const TMailEndpoint& endpoint) { return "https://" + MailEndpointHostHeader(endpoint); }

std::string XmlSafeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    size_t length = Utf8SequenceLength(text, i, codePoint);
    // Tab, LF and CR are the only code points below 0x20 that pass, and the noncharacters U+FFFE
    // and U+FFFF are rejected.
    bool allowed = length > 0 && (codePoint >= 0x20 || codePoint == 0x09 || codePoint == 0x0A || codePoint == 0x0D) &&
                   codePoint != 0xFFFE && codePoint != 0xFFFF;
    if (allowed) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacementChar;
      // A malformed sequence advances one byte, so "\xC3(" becomes U+FFFD followed by "(". A
      // well-formed but disallowed character is skipped whole and gives one replacement.
      i += length > 0 ? length : 1;
    }
  }
  return out;
}

std::string TrimXmlBody(const std::string& text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && static_cast<uint8_t>(text[start]) <= 0x20) ++start;
  while (end > start && static_cast<uint8_t>(text[end - 1]) <= 0x20) --end;
  return text.substr(start, end - start);
}

bool PostMailCommand(const TMailEndpoint& endpoint, const std::string& command, const std::string& account,
                     const std::string& password, const TRefPtr<INetProxyInfo>& proxy, const std::string& body,
                     std::string& answer, std::string* error) {
  // `answer` is cleared first, so it is empty on every failure.
  answer.clear();
  std::string text = TrimXmlBody(body);
  // An empty body or one made only of blanks fails before any connection is made.
  if (text.empty()) {
    SetError(error, command + ": empty document");
    return false;
  }
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  client->SetHost(endpoint.host);
  client->SetPort(endpoint.port);
  client->SetProxy(proxy);
  // The request carries the account's password: never without TLS.
  client->SetUseSSL(true);

  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetVersion("1.0");
  request->SetMethod(hmPost);
  request->SetURI(kMailCommandPath + command);
  TRefPtr<IHTTPHeaders> headers = request->GetHeaders();
  headers->SetAccept("text/html, */*");
  headers->SetConnection("keep-alive");
  headers->SetContentType("application/vnd.ms-sync.wbxml");
  headers->SetHost(MailEndpointHostHeader(endpoint));
  headers->SetProxyConnection("");
  headers->SetUserAgent("Tavrin/1.0");
  headers->SetValue("MS-ASProtocolVersion", "12.0");
  headers->SetValue("Authorization", "Basic " + Base64Encode(account + ":" + password, true));

  TRefPtr<IStream2> stream = CreateStreamBuffer();
  request->SetBody(stream);
  // The stream is rewound after writing so the client reads the body from its start;
  // Content-Length is the trimmed size in bytes.
  stream->Write(text.data(), static_cast<int64_t>(text.size()));
  stream->Seek(0, soBeginning);
  headers->SetContentLength(static_cast<int64_t>(text.size()));

  // The service answers a few hundred bytes: a larger body is not an
  // answer, and a slow one must not hold the worker for ever.
  client->SetMaxBodySize(kMaxMailCommandAnswerSize);
  // The scope lasts until the function returns, so reading the answer at the end also falls under
  // this deadline.
  TDeadlineScope deadline{std::chrono::milliseconds(kMailCommandDeadlineMs)};
  TRefPtr<IHTTPResponse> response;
  if (!client->SendRequest(request.get(), response) || !response) {
    std::string why = client->GetLastErrorText();
    // When the deadline has passed, the client's own error text is kept in parentheses after the
    // reason.
    if (DeadlinePassed()) why = "no complete answer in the time allowed (" + why + ")";
    SetError(error, command + ": " + why);
    return false;
  }
  // Any status other than 200 fails, including other 2xx codes, and the error shows the status
  // line.
  if (response->GetStatusCode() != 200) {
    SetError(error, command + ": the host answered " + response->GetStatusLine());
    return false;
  }
  TRefPtr<IStream2> answerBody = response->GetBody();
  if (!answerBody) {
    SetError(error, command + ": the answer has no body");
    return false;
  }
  // The whole body is read into `answer`, which the size limit set above keeps bounded.
  answer = ReadWholeStream(answerBody.get());
  return true;
}
