// outlook-sim: a simulated mail program that loads the registered plug-ins
// and runs a script against them (see sim/README.md).
#include <QApplication>
#include <cstring>
#include <fstream>
#include <iostream>

#include "AppHelpers.h"
#include "OutlookSimHost.h"

namespace {

const char kUsage[] =
    "Usage: outlook-sim [--register LIBRARY]... [SCRIPT | -]\n"
    "       outlook-sim --help | --version\n"
    "\n"
    "A simulated mail program: registers plug-in libraries (--register runs their\n"
    "registration export), loads the registered plug-ins whose LoadBehavior asks\n"
    "for loading at start-up, and runs SCRIPT (\"-\": standard input) against them,\n"
    "printing what happened (see sim/README.md).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so no display is needed for them.
  if (int status = AnswerProgramInfoOptions(argc, argv, "outlook-sim", kUsage); status >= 0) return status;
  QApplication app(argc, argv);
  std::string script;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--register") == 0 && i + 1 < argc) {
      int rc = outlook_sim::RegisterLibrary(argv[++i], std::cout);
      if (rc != 0) return rc;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::cerr << "outlook-sim: unknown option " << argv[i] << "\n";
      return 2;
    } else {
      script = argv[i];
    }
  }
  if (script.empty()) return 0;  // registration only
  int failed = 0;
  {
    outlook_sim::TOutlookSimHost host(std::cout);
    if (script == "-") {
      failed = host.RunScript(std::cin);
    } else {
      std::ifstream in(script);
      if (!in) {
        std::cerr << "outlook-sim: cannot read " << script << "\n";
        return 2;
      }
      failed = host.RunScript(in);
    }
  }
  std::cout << "done failed=" << failed << "\n";
  return failed == 0 ? 0 : 1;
}
