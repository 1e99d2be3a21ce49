// The product's transport: each post is one HTTP(S) request through the
// project's HTTP client (its socket layer brings proxies and verified TLS).
#pragma once

#include <cstdint>

#include "ActiveSyncTransport.h"

// Connect, read and write time-out of every ActiveSync request, so that a
// silent server cannot hold a sync thread for ever.
constexpr int kActiveSyncTimeoutMs = 60000;
// Redirects followed per post (never from https to http: the credentials
// would travel in the clear). A redirect to another host or port goes
// there without the Authorization header.
constexpr int kActiveSyncMaxRedirects = 3;
// Answers with a larger body fail before anything parses them.
constexpr int64_t kActiveSyncMaxAnswerBytes = 64LL * 1024 * 1024;

class THttpTransport : public IASTransport {
 public:
  explicit THttpTransport(int timeoutMs = kActiveSyncTimeoutMs) : timeoutMs_(timeoutMs) {}
  TASHttpResult Post(const TASHttpRequest& request) override;

 private:
  TASHttpResult PostOnce(const TASHttpRequest& request, std::string& location);
  int timeoutMs_;
};

// Splits "http[s]://host[:port]/target" into its parts; false for anything else.
bool SplitActiveSyncUrl(const std::string& url, bool& tls, std::string& host, uint16_t& port, std::string& target);
