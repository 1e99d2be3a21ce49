// The ESMTP bridge's view of the SMTP conversation: its command table, the
// one parser of an AUTH line (its mechanism feeds the log mask and the user
// name), and the EHLO reply as the client may see it (only the extensions
// the bridge carries). Socket-free, tested with tables.
#pragma once

#include <string>
#include <vector>

// SMTP verbs the bridge passes; anything else is answered by the bridge.
enum TSmtpCommand {
  kSmtpHelo = 0, kSmtpEhlo, kSmtpAuth, kSmtpMail, kSmtpRcpt, kSmtpData,
  kSmtpQuit, kSmtpRset, kSmtpNoop, kSmtpUnknown
};
// The code of an upper-case verb.
TSmtpCommand LookupSmtpCommand(const std::string& verb);

enum TSmtpAuthMechanism { kAuthPlain, kAuthLogin, kAuthCramMd5, kAuthOther };

// An AUTH line's argument: the mechanism and an optional initial response.
struct TSmtpAuthStart {
  std::string name;  // the mechanism in upper case
  TSmtpAuthMechanism mechanism = kAuthOther;
  // As sent; "=" stands for an empty response.
  std::string initialResponse;
  bool HasInitialResponse() const { return !initialResponse.empty(); }
};
TSmtpAuthStart ParseSmtpAuth(const std::string& argument);

// The AUTH line as the log shows it: an initial response (it carries the
// credentials with PLAIN) is replaced by "****".
std::string SmtpAuthLineForLog(const std::string& line);

// The user name a client gave in an SMTP AUTH exchange: `argument` is the
// AUTH line's argument, `answers` the client's further lines in order.
// PLAIN: the authentication identity of the response; LOGIN: the first
// response; CRAM-MD5: the response up to its last space. Empty when it
// cannot be told (another mechanism, a cancelled exchange, bad Base64).
std::string SmtpAuthUserName(const std::string& argument, const std::vector<std::string>& answers);

// Whether an EHLO reply (lines joined with CR LF) advertises MAILCOMPRESS
// right after a line's code and its hyphen or space.
bool EhloOffersCompression(const std::string& reply);

// The lines of a positive EHLO reply as the client gets them: the greeting
// line, then only the extensions the bridge carries (AUTH, SIZE, 8BITMIME,
// PIPELINING, ENHANCEDSTATUSCODES, DSN, SMTPUTF8); STARTTLS, CHUNKING, the
// private compression word and every other extension are left out, and the
// last line kept ends the reply. Other replies come back unchanged.
std::vector<std::string> EhloLinesForClient(const std::vector<std::string>& lines);
