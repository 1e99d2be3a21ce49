// MapiHost32 / MapiHost64: the MAPI host program. With a registration
// switch it writes or removes its class registration; otherwise it serves
// CRVMAPIService objects until its last client is gone.
#include <string>

#include "AppHelpers.h"
#include "ComLocalServer.h"
#include "RVMAPIService.h"

namespace {

const char kUsageTail[] =
    " [/RegServer | /UnregServer | /RegServerPerUser | /UnregServerPerUser]\n"
    "\n"
    "The MAPI host: serves the contact-store object that Tavrin and its address-book\n"
    "library create through the COM-style layer, until its last client is gone.\n"
    "With a registration switch it writes or removes its class registration.\n";

TRefPtr<IDispatch> CreateService() { return TRefPtr<IDispatch>(new CRVMAPIService()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string name = "MapiHost" + std::to_string(MAPIHOST_WIDTH);
  const std::string usage = "Usage: " + name + kUsageTail;
  if (int status = AnswerProgramInfoOptions(argc, argv, name.c_str(), usage.c_str()); status >= 0) return status;
  const TMapiHostIdentity& id = ThisMapiHost();
  static const TLocalServerClass cls{id.classId,   id.progId,         id.versionedProgId, kRVMAPIServiceDescription,
                                     id.libraryId, id.libraryName,    "1.0",              CreateService};
  return LocalServerMain(cls, argc, argv);
}
