// TavrinUpgrade: moves an old "sOLInfo.ini" into "sOLInfo.dat". Takes no
// arguments and always ends with 0.
#include <exception>

#include "OutlookInfoUpgrade.h"

int main() {
  try {
    RunOutlookInfoUpgrade();
  } catch (...) {
  }
  return 0;
}
