// TavrinSetup VERSION INSTALL|UNINSTALL: tells the update server about an
// installation or removal, and after a removal deletes itself.
#include <signal.h>

#include "SetupNotify.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return RunSetupReporter(argc, argv);
}
