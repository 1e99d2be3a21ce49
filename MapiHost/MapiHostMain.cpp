// MapiHost32 / MapiHost64: the MAPI host program. With a registration
// switch it writes or removes its class registration; otherwise it serves
// CRVMAPIService objects until its last client is gone.
#include "ComLocalServer.h"
#include "RVMAPIService.h"

namespace {

TRefPtr<IDispatch> CreateService() { return TRefPtr<IDispatch>(new CRVMAPIService()); }

}  // namespace

int main(int argc, char** argv) {
  const TMapiHostIdentity& id = ThisMapiHost();
  static const TLocalServerClass cls{id.classId,   id.progId,         id.versionedProgId, kRVMAPIServiceDescription,
                                     id.libraryId, id.libraryName,    "1.0",              CreateService};
  return LocalServerMain(cls, argc, argv);
}
