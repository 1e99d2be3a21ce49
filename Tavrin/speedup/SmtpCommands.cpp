// The ESMTP bridge's command table, AUTH parser and EHLO filter.
#include "SmtpCommands.h"

#include <algorithm>

#include "Base64.h"
#include "BridgeParsers.h"

namespace {
const char* const kSmtpVerbs[] = {"HELO", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"};

// Extensions whose commands and parameters pass through the bridge as they
// are. STARTTLS (the bridge refuses it, and the upstream TLS is the
// bridge's own), CHUNKING and BINARYMIME (BDAT is not carried), the private
// MAILCOMPRESS and anything unknown would promise the client what it
// cannot get.
const char* const kCarriedExtensions[] = {"AUTH", "SIZE", "8BITMIME", "PIPELINING", "ENHANCEDSTATUSCODES",
                                          "DSN",  "SMTPUTF8"};

// The keyword of an EHLO line's text: up to a space or "=" (old clients'
// "AUTH=LOGIN" form), in upper case.
std::string EhloKeyword(const std::string& text) {
  size_t end = text.find_first_of(" =");
  return UpperCase(text.substr(0, end));
}

// SCRAM's client-first message: "gs2-header,n=user,r=nonce" with "=2C" and
// "=3D" standing for "," and "=".
std::string ScramUserName(const std::string& message) {
  size_t at = message.find(",n=");
  if (at == std::string::npos) return std::string();
  // The gs2 header has two fields: the user is the third.
  if (std::count(message.begin(), message.begin() + static_cast<long>(at), ',') != 1) return std::string();
  size_t end = message.find(',', at + 3);
  std::string raw = message.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
  std::string user;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, 3, "=2C") == 0) {
      user += ',';
      i += 2;
    } else if (raw.compare(i, 3, "=3D") == 0) {
      user += '=';
      i += 2;
    } else {
      user += raw[i];
    }
  }
  return user;
}
}  // namespace

TSmtpCommand LookupSmtpCommand(const std::string& verb) {
  for (int i = 0; i < kSmtpUnknown; ++i)
    if (verb == kSmtpVerbs[i]) return static_cast<TSmtpCommand>(i);
  return kSmtpUnknown;
}

TSmtpAuthStart ParseSmtpAuth(const std::string& argument) {
  TSmtpAuthStart start;
  SplitCommand(argument, start.name, start.initialResponse);
  if (start.name == "PLAIN")
    start.mechanism = kAuthPlain;
  else if (start.name == "LOGIN")
    start.mechanism = kAuthLogin;
  else if (start.name == "CRAM-MD5")
    start.mechanism = kAuthCramMd5;
  return start;
}

std::string SmtpAuthLineForLog(const std::string& line) {
  std::string verb, argument;
  SplitCommand(line, verb, argument);
  TSmtpAuthStart start = ParseSmtpAuth(argument);
  return start.HasInitialResponse() ? verb + " " + start.name + " ****" : line;
}

std::string SmtpAuthUserName(const std::string& argument, const std::vector<std::string>& answers) {
  TSmtpAuthStart start = ParseSmtpAuth(argument);
  // "=" stands for an empty initial response.
  bool hasInitial = start.HasInitialResponse() && start.initialResponse != "=";
  std::string response = hasInitial ? start.initialResponse : answers.empty() ? std::string() : TrimBlanks(answers[0]);
  std::string decoded;
  if (response.empty() || response == "*" || !Base64Decode(response, decoded)) return std::string();
  switch (start.mechanism) {
    case kAuthLogin:
      return decoded;
    case kAuthPlain: {
      // authorisation id NUL authentication id NUL password
      size_t first = decoded.find('\0');
      size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
      return second == std::string::npos ? std::string() : decoded.substr(first + 1, second - first - 1);
    }
    case kAuthCramMd5: {
      size_t space = decoded.rfind(' ');
      return space == std::string::npos ? std::string() : decoded.substr(0, space);
    }
    case kAuthOther:
      if (start.name.rfind("SCRAM-", 0) == 0) return ScramUserName(decoded);
      return std::string();
  }
  return std::string();
}

bool EhloOffersCompression(const std::string& reply) {
  std::string upper = UpperCase(reply);
  size_t begin = 0;
  while (begin <= upper.size()) {
    size_t end = upper.find("\r\n", begin);
    if (end == std::string::npos) end = upper.size();
    if (upper.compare(begin + std::min<size_t>(4, end - begin), 12, "MAILCOMPRESS") == 0 && end - begin >= 16)
      return true;
    begin = end + 2;
  }
  return false;
}

std::vector<std::string> EhloLinesForClient(const std::vector<std::string>& lines) {
  if (lines.empty() || lines[0].compare(0, 3, "250") != 0) return lines;
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text = lines[i].size() > 4 ? lines[i].substr(4) : std::string();
    if (i > 0) {
      std::string keyword = EhloKeyword(text);
      bool carried = false;
      for (const char* extension : kCarriedExtensions) carried = carried || keyword == extension;
      if (!carried) continue;
    }
    kept.push_back("250-" + text);
  }
  kept.back()[3] = ' ';
  return kept;
}
