// tavrin-mailhost: the native-messaging host of Tavrin's Thunderbird
// extension. Thunderbird starts it and speaks Mozilla's framing on its
// standard input and output; it answers one message at a time until its
// input closes. Diagnostics go to standard error, which Thunderbird shows in
// its error console.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "MailHost.h"
#include "NativeMessagingFrame.h"
#include "OutlookAddinPipeClient.h"

namespace {

const char kUsage[] =
    "Usage: tavrin-mailhost [MANIFEST-PATH] [EXTENSION-ID]\n"
    "\n"
    "The native-messaging host of Tavrin's Thunderbird extension. Thunderbird starts\n"
    "it (naming its manifest and the extension); it reads messages framed as\n"
    "Mozilla's native messaging has them (a 32-bit length in native byte order and\n"
    "UTF-8 JSON) on standard input and answers each on standard output, until the\n"
    "input closes. It passes recall, report and account checks to the running Tavrin\n"
    "tray program over its add-in socket, starts Tavrin when asked, and shows\n"
    "Tavrin's address book for the compose window.\n"
    "\n"
    "Exit status: 0 when the input closed between messages, 1 after a message it\n"
    "could not read (over 1 MiB, cut short, or a failed read or write).\n";

void Diagnose(const std::string& text) { std::cerr << "tavrin-mailhost: " << text << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
  // A mail program that goes away mid-answer must not kill the host silently.
  ::signal(SIGPIPE, SIG_IGN);
  SetPipeClientLog([](int level, const std::string& text) {
    if (level >= 1) Diagnose(text);
  });
  TMailHost host;
  for (;;) {
    std::string message;
    uint32_t declared = 0;
    TFrameRead read = ReadNativeFrame(STDIN_FILENO, message, declared);
    switch (read) {
      case TFrameRead::Message:
        if (!WriteNativeFrame(STDOUT_FILENO, host.HandleMessage(message))) {
          Diagnose("cannot write the answer: " + std::string(std::strerror(errno)));
          return 1;
        }
        continue;
      case TFrameRead::End:
        return 0;
      case TFrameRead::TooLarge:
        // The rest of the stream cannot be trusted to be in step: answer and end.
        Diagnose("message of " + std::to_string(declared) + " bytes refused (limit " +
                 std::to_string(kNativeMaxIncoming) + ")");
        WriteNativeFrame(STDOUT_FILENO,
                         MailHostErrorAnswer(mailhost::kErrTooLarge, "message of " + std::to_string(declared) +
                                                                         " bytes is over the limit of " +
                                                                         std::to_string(kNativeMaxIncoming)));
        return 1;
      case TFrameRead::Truncated:
        Diagnose("the input closed inside a message");
        return 1;
      case TFrameRead::Failed:
        Diagnose("cannot read the input: " + std::string(std::strerror(errno)));
        return 1;
    }
  }
}
