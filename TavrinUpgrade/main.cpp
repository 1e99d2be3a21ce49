// TavrinUpgrade: moves an old "sOLInfo.ini" into "sOLInfo.dat". Takes no
// arguments (but --help and --version, which do nothing else) and always
// ends with 0.
#include <exception>

#include "AppHelpers.h"
#include "OutlookInfoUpgrade.h"

namespace {

const char kUsage[] =
    "Usage: TavrinUpgrade [--help | --version]\n"
    "\n"
    "Moves the Outlook view's records of an older Tavrin (sOLInfo.ini in the data\n"
    "folder) into sOLInfo.dat, once; the package runs it at installation.\n";

}  // namespace

int main(int argc, char** argv) {
  if (int status = AnswerProgramInfoOptions(argc, argv, "TavrinUpgrade", kUsage); status >= 0) return status;
  try {
    RunOutlookInfoUpgrade();
  } catch (...) {
  }
  return 0;
}
