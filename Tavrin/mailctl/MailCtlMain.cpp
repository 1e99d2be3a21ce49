// tavrin-mailctl: asks the running tray program, over the add-in pipe, what
// the Outlook add-in asks it: whether it holds a password for an account, to
// recall a sent message, or to report a received one as spam.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "AppHelpers.h"
#include "OutlookAddinPipeClient.h"

namespace {

// Printed for --help and after every command-line complaint.
const char kUsage[] =
    "Usage:\n"
    "  tavrin-mailctl [OPTIONS] check ACCOUNT\n"
    "  tavrin-mailctl [OPTIONS] recall --account A --to R [--to R2 ...] --subject S --time T\n"
    "                                  [--message-id ID]\n"
    "  tavrin-mailctl [OPTIONS] report --account A --time T --mail-id ID [--type N]\n"
    "\n"
    "Talks to the running Tavrin tray program over its add-in socket\n"
    "($XDG_RUNTIME_DIR/zentra_addin_pipe, else the per-user temporary folder), as the\n"
    "Outlook add-in does.\n"
    "\n"
    "Commands:\n"
    "  check ACCOUNT     prints \"valid\" when the tray program holds a password for the\n"
    "                    account, \"invalid\" when it does not\n"
    "  recall            asks the tray program to recall a sent message: --account is\n"
    "                    the sender's address, --to each recipient (once per recipient),\n"
    "                    --subject the subject, --time the send time, --message-id the\n"
    "                    message's id (empty by default; the tray program then sends\n"
    "                    \"outlook\")\n"
    "  report            asks the tray program to report a received message as spam:\n"
    "                    --account is the receiving account, --time the receive time,\n"
    "                    --mail-id the message's X-ZK-mid header, --type the report type\n"
    "                    (5, spam, by default)\n"
    "  T is a time in whole seconds since 1970-01-01 00:00 UTC.\n"
    "\n"
    "Options:\n"
    "  --timeout MS      give up on the exchange after MS milliseconds (default 10000)\n"
    "  --wait MS         wait up to MS milliseconds for the tray program to be free\n"
    "                    before asking (default 1000)\n"
    "  --verbose         show the request's log lines on standard error\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 when the tray program answered as expected (recall and report:\n"
    "it took the request; check: valid or invalid), 1 when it did not answer or\n"
    "answered otherwise, 2 for a wrong command line. The tray program sends recalls\n"
    "and reports to the service later, in the background.\n";

// Exit status 2 marks a wrong command line, as the usage text promises.
int UsageError(const std::string& message) {
  std::cerr << "tavrin-mailctl: " << message << "\n\n" << kUsage;
  return 2;
}

// The whole text must be a base-10 number within int32_t: "12x" fails the end check, "3000000000"
// fails the range. The empty check comes first because strtoll would parse "" as 0 with `end`
// already at the terminator. A leading sign or leading blanks pass, as strtoll allows them.
bool ParseInt32(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Each command converts `time` and `type` from text itself, so a bad number is reported by the
// command that needs it.
struct TArguments {
  std::string command;
  std::vector<std::string> positional;
  std::string account;
  std::vector<std::string> recipients;
  std::string subject;
  // Separates a subject given empty from none given, since recall accepts an empty subject.
  bool hasSubject = false;
  std::string time;
  std::string messageId;
  std::string mailId;
  // Likewise a report may carry an empty mail id, but the option must appear.
  bool hasMailId = false;
  std::string type = "5";
  int timeoutMs = kPipeDefaultExchangeTimeoutMs;
  int waitMs = 1000;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Empty on success, else the complaint.
std::string Parse(int argc, char** argv, TArguments& args) {
  // One pass; options, the command and positional words may come in any order. The first
  // non-option word is the command and later ones are positional. The first complaint ends the
  // pass, so "--help --bogus" still sets help, while "--bogus --help" never sees it.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument whatever it looks like and advances `i`: "--subject --to" makes
    // "--to" the subject.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    int32_t number = 0;
    if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version") {
      args.version = true;
    } else if (arg == "--verbose" || arg == "-v") {
      args.verbose = true;
    } else if (arg == "--timeout" || arg == "--wait") {
      // Zero is accepted; negative or non-numeric values are refused.
      if (!value(text) || !ParseInt32(text, number) || number < 0) return arg + " needs a number of milliseconds";
      (arg == "--timeout" ? args.timeoutMs : args.waitMs) = number;
    } else if (arg == "--account") {
      if (!value(args.account)) return "--account needs an address";
    } else if (arg == "--to") {
      if (!value(text)) return "--to needs an address";
      // Repeatable; each --to adds one recipient.
      args.recipients.push_back(text);
    } else if (arg == "--subject") {
      if (!value(args.subject)) return "--subject needs a text";
      args.hasSubject = true;
    } else if (arg == "--time") {
      if (!value(args.time)) return "--time needs seconds since 1970";
    } else if (arg == "--message-id") {
      if (!value(args.messageId)) return "--message-id needs an id";
    } else if (arg == "--mail-id") {
      if (!value(args.mailId)) return "--mail-id needs an id";
      args.hasMailId = true;
    } else if (arg == "--type") {
      if (!value(args.type)) return "--type needs a number";
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option \"" + arg + "\"";
    } else if (args.command.empty()) {
      args.command = arg;
    } else {
      args.positional.push_back(arg);
    }
  }
  return {};
}

int Failed(const char* what) {
  std::string reason = GetPipeClientLastError();
  // The pipe client's last error text, or "no answer" when it recorded none; exit status 1.
  std::cerr << "tavrin-mailctl: " << what << ": " << (reason.empty() ? "no answer" : reason) << "\n";
  return 1;
}

// The single instance may be busy with another client for a moment.
bool WaitForServer(int waitMs) {
  // Waits up to `waitMs` for the tray program to accept a client.
  if (IsPipeServerReady(waitMs)) return true;
  std::cerr << "tavrin-mailctl: " << GetPipeClientLastError() << "\n";
  return false;
}

int RunCheck(const TArguments& args) {
  if (args.positional.size() != 1) return UsageError("check needs exactly one ACCOUNT");
  if (!WaitForServer(args.waitMs)) return 1;
  bool valid = IsAccountValid(args.positional[0]);
  // A false result means "invalid" only when the client recorded no error; with an error the
  // exchange failed and the exit status is 1.
  if (!valid && !GetPipeClientLastError().empty()) return Failed("check");
  std::cout << (valid ? "valid" : "invalid") << std::endl;
  return 0;
}

int RunRecall(const TArguments& args) {
  int32_t sendTime = 0;
  // All command-line checks run before waiting on the tray program, so a wrong command line exits
  // with 2 without contacting it.
  if (!args.positional.empty()) return UsageError("recall takes no further arguments");
  if (args.account.empty()) return UsageError("recall needs --account");
  if (args.recipients.empty()) return UsageError("recall needs at least one --to");
  if (!args.hasSubject) return UsageError("recall needs --subject");
  // A missing --time leaves `time` empty, which ParseInt32 refuses.
  if (!ParseInt32(args.time, sendTime)) return UsageError("recall needs --time in seconds since 1970");
  if (!WaitForServer(args.waitMs)) return 1;
  if (!SendRecallRequest(args.account, args.recipients, args.subject, sendTime, args.messageId))
    return Failed("recall");
  std::cout << "recall request accepted" << std::endl;
  return 0;
}

int RunReport(const TArguments& args) {
  int32_t receiveTime = 0;
  int32_t reportType = 0;
  if (!args.positional.empty()) return UsageError("report takes no further arguments");
  if (args.account.empty()) return UsageError("report needs --account");
  if (!ParseInt32(args.time, receiveTime)) return UsageError("report needs --time in seconds since 1970");
  if (!args.hasMailId) return UsageError("report needs --mail-id");
  // The type is checked only here, so "--type spam" is a usage error for report but goes unnoticed
  // by the other commands.
  if (!ParseInt32(args.type, reportType)) return UsageError("--type needs a number");
  if (!WaitForServer(args.waitMs)) return 1;
  if (!SendReportRequest(args.account, reportType, receiveTime, args.mailId)) return Failed("report");
  std::cout << "report request accepted" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  std::string complaint = Parse(argc, argv, args);
  // Help and version win over a complaint, provided Parse saw them before it stopped.
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  if (args.version) {
    std::cout << "tavrin-mailctl " << GetAppVersion() << "\n";
    return 0;
  }
  if (!complaint.empty()) return UsageError(complaint);
  // Set before any command runs, so it covers every exchange of this run.
  SetPipeClientTimeout(args.timeoutMs);
  if (args.verbose) {
    SetPipeClientLog([](int level, const std::string& text) {
      static const char* const kTags[] = {"[INFO~] ", "[WARN~] ", "[ERROR] "};
      // Levels outside 0..2 get the error tag: level 3 prints "[ERROR] ".
      std::cerr << kTags[level >= 0 && level <= 2 ? level : 2] << text << "\n";
    });
  }
  if (args.command == "check") return RunCheck(args);
  if (args.command == "recall") return RunRecall(args);
  if (args.command == "report") return RunReport(args);
  // Checked after the three commands, so only a run with no command word reaches it.
  if (args.command.empty()) return UsageError("no command given");
  return UsageError("unknown command \"" + args.command + "\"");
}
