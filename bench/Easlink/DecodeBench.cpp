// The bare decode path of a folder: fetched from the first key on as a new
// device and only decoded (transport, TLS, WBXML check and conversion, XML
// parse), no objects built. Prints the number of requests; the caller
// measures the CPU time (contact_sync_bench compares the engine with it).
//
//   easlink_decode_bench HOST CA_FILE COLLECTION_ID
#include <cstdio>
#include <string>

#include "ActiveSyncConnection.h"
#include "ActiveSyncObjects.h"
#include "TlsSession.h"

namespace {

std::string SyncXml(const std::string& key, const std::string& collection) {
  std::string options = key == "0" ? "" : "<DeletesAsMoves/><GetChanges/><WindowSize>100</WindowSize>";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>" +
         key + "</SyncKey><CollectionId>" + collection + "</CollectionId>" + options +
         "</Collection></Collections></Sync>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST CA_FILE COLLECTION_ID\n", argv[0]);
    return 2;
  }
  SetTlsExtraCaFile(argv[2]);
  TRefPtr<TASAccountInfo> account(new TASAccountInfo());
  account->fServerUrl = argv[1];
  account->fUseSSL = 1;
  account->fUsername = "demo@zentra.example";
  account->fPassword = "demo";
  account->fDeviceId = "bare-decode";
  TASConnection connection(CreateDefaultTransport());
  connection.SetAccountInfo(account.get());
  std::string key = "0";
  for (int requests = 1; requests < 1000000; ++requests) {
    pugi::xml_document answer;
    if (!connection.PostRawRequest(SyncXml(key, argv[3]), "Sync", answer)) return 1;
    pugi::xml_node folder = answer.child("Sync").child("Collections").child("Collection");
    std::string next = folder.child("SyncKey").text().as_string();
    if (next.empty()) return 1;
    bool more = key == "0" || folder.child("MoreAvailable");
    key = next;
    if (!more) {
      std::printf("%d\n", requests);
      return 0;
    }
  }
  return 1;
}
