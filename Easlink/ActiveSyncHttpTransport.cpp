#include "ActiveSyncTransport.h"

namespace {

// Stands in until the library is wired to the project's HTTP client: every
// post fails as "no response received", which the protocol reports as no
// error and no data, and the connection logs.
class TUnavailableTransport : public IASTransport {
 public:
  TASHttpResult Post(const TASHttpRequest&) override {
    TASHttpResult result;
    result.error = "no HTTP transport in this build";
    return result;
  }
};

}  // namespace

std::unique_ptr<IASTransport> CreateDefaultTransport() { return std::make_unique<TUnavailableTransport>(); }
