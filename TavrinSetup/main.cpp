// TavrinSetup VERSION INSTALL|UNINSTALL: tells the update server about an
// installation or removal, and after a removal deletes itself.
#include <signal.h>

#include "AppHelpers.h"
#include "SetupNotify.h"

namespace {

const char kUsage[] =
    "Usage: TavrinSetup VERSION INSTALL|UNINSTALL\n"
    "       TavrinSetup --help | --version\n"
    "\n"
    "Tells the update server that Tavrin VERSION was installed or removed; after a\n"
    "removal it deletes itself. The package's scripts run it.\n";

}  // namespace

int main(int argc, char** argv) {
  if (int status = AnswerProgramInfoOptions(argc, argv, "TavrinSetup", kUsage); status >= 0) return status;
  signal(SIGPIPE, SIG_IGN);
  return RunSetupReporter(argc, argv);
}
