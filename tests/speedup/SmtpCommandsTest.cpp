// The ESMTP bridge's command table, AUTH parser and EHLO filter on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SmtpCommands.h"

namespace {

// The table checks exact, case-sensitive matching of whole verbs: lowercase "data", the longer
// "DATAEX", the empty string and verbs such as STARTTLS and BDAT all map to kSmtpUnknown, not to a
// near match.
TEST(SmtpCommandsTest, CommandTable) {
  struct TCase {
    std::string verb;
    TSmtpCommand command;
  } cases[] = {{"HELO", kSmtpHelo}, {"EHLO", kSmtpEhlo}, {"AUTH", kSmtpAuth}, {"MAIL", kSmtpMail},
               {"RCPT", kSmtpRcpt}, {"DATA", kSmtpData}, {"QUIT", kSmtpQuit}, {"RSET", kSmtpRset},
               {"NOOP", kSmtpNoop}, {"VRFY", kSmtpUnknown}, {"STARTTLS", kSmtpUnknown}, {"BDAT", kSmtpUnknown},
               {"DATAEX", kSmtpUnknown}, {"", kSmtpUnknown}, {"data", kSmtpUnknown}};
  // Streaming the verb after the check names the failing case in the test output.
  for (const TCase& c : cases) EXPECT_EQ(LookupSmtpCommand(c.verb), c.command) << c.verb;
}

// Each case feeds the same line to the parser, the log mask and the user-name lookup, so all three
// must agree on where the mechanism ends; an initial response is masked as "****" while the
// mechanism word keeps its case, a line without one is logged unchanged, and answers that yield no
// name ("*", a bare "=", NTLM) give an empty user.
TEST(SmtpCommandsTest, OneAuthParserFeedsTheLogMaskAndTheUserName) {
  struct TCase {
    std::string line;
    TSmtpAuthMechanism mechanism;
    std::string logged;
    std::vector<std::string> answers;
    std::string user;
  } cases[] = {
      {"AUTH PLAIN AGFAYi5jAHNlY3JldA==", kAuthPlain, "AUTH PLAIN ****", {}, "a@b.c"},
      {"auth plain", kAuthPlain, "auth plain", {"AGFAYi5jAHNlY3JldA=="}, "a@b.c"},
      {"AUTH LOGIN YUBiLmM=", kAuthLogin, "AUTH LOGIN ****", {"c2VjcmV0"}, "a@b.c"},
      {"AUTH LOGIN", kAuthLogin, "AUTH LOGIN", {"YUBiLmM=", "c2VjcmV0"}, "a@b.c"},
      {"AUTH CRAM-MD5", kAuthCramMd5, "AUTH CRAM-MD5", {"YUBiLmMgMDEyMzQ1Njc4OWFiY2RlZg=="}, "a@b.c"},
      // SCRAM: "n,,n=a@b.c,r=abc" and a name with an escaped comma.
      {"AUTH SCRAM-SHA-256 biwsbj1hQGIuYyxyPWFiYw==", kAuthOther, "AUTH SCRAM-SHA-256 ****", {}, "a@b.c"},
      {"AUTH SCRAM-SHA-1", kAuthOther, "AUTH SCRAM-SHA-1", {"biwsbj14PTJDeSxyPWFiYw=="}, "x,y"},
      {"AUTH NTLM", kAuthOther, "AUTH NTLM", {"TlRMTVNTUAABAAAA"}, ""},
      {"AUTH LOGIN", kAuthLogin, "AUTH LOGIN", {"*"}, ""},
      {"AUTH PLAIN =", kAuthPlain, "AUTH PLAIN ****", {}, ""},
  };
  for (const TCase& c : cases) {
    // substr(5) drops the five characters of "AUTH " or "auth ", so every line here must start
    // with the verb and one space; the rest is the mechanism and any initial response.
    std::string argument = c.line.substr(5);
    EXPECT_EQ(ParseSmtpAuth(argument).mechanism, c.mechanism) << c.line;
    EXPECT_EQ(SmtpAuthLineForLog(c.line), c.logged) << c.line;
    EXPECT_EQ(SmtpAuthUserName(argument, c.answers), c.user) << c.line;
  }
}

// The cases show which extensions are dropped (STARTTLS, CHUNKING, BINARYMIME, MAILCOMPRESS,
// XCLIENT) and which are kept whatever their case ("size 1000", "auth=login"); when the server's
// last line is dropped, the last kept line turns from "250-" into "250 ", so {"250-host",
// "250-STARTTLS", "250 CHUNKING"} shrinks to "250 host".
TEST(SmtpCommandsTest, EhloListKeepsOnlyCarriedExtensions) {
  using TLines = std::vector<std::string>;
  struct TCase {
    TLines server, client;
  } cases[] = {
      {{"250-host", "250-STARTTLS", "250-AUTH PLAIN", "250-CHUNKING", "250 MAILCOMPRESS"},
       {"250-host", "250 AUTH PLAIN"}},
      {{"250-host", "250-size 1000", "250-auth=login", "250-BINARYMIME", "250 8BITMIME"},
       {"250-host", "250-size 1000", "250-auth=login", "250 8BITMIME"}},
      {{"250-host", "250-STARTTLS", "250 CHUNKING"}, {"250 host"}},
      {{"250 host"}, {"250 host"}},
      {{"250 host says hello"}, {"250 host says hello"}},
      {{"250-host", "250-PIPELINING", "250-ENHANCEDSTATUSCODES", "250-DSN", "250-SMTPUTF8", "250 XCLIENT ADDR"},
       {"250-host", "250-PIPELINING", "250-ENHANCEDSTATUSCODES", "250-DSN", "250 SMTPUTF8"}},
      // Refusals pass unchanged.
      {{"554-no", "554 go away"}, {"554-no", "554 go away"}},
      {{"502 EHLO not implemented"}, {"502 EHLO not implemented"}},
  };
  // The first server line labels a failing case.
  for (const TCase& c : cases) EXPECT_EQ(EhloLinesForClient(c.server), c.client) << c.server[0];
}

}  // namespace
