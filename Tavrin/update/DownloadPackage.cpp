/*
 * Downloads a signed update package. The manifest at url plus kSignatureSuffix comes first and is
 * checked against the configured key and the offered and floor versions. The package follows, with
 * a body limit and deadline derived from the manifest's size. Both are written to private .tmp
 * files, the package file is checked against the manifest, and only then are both renamed into
 * place, signature first; every failure removes all four paths. TDownloadFileThread runs this on
 * its own thread, feeding progress into TDownloadFileObj and honouring Stop.
 */
#include "DownloadPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "HTTPHeaders.h"
#include "LogFile.h"
#include "UpdateSignature.h"

namespace {

// GETs `url`, following redirects to absolute http(s) addresses, all
// within `deadlineMs`.
bool FetchUrl(const std::string& url, const TDownloadSetting& setting, int64_t maxBody, int64_t deadlineMs,
              const TTransferProgress& progress, std::string& body, std::string& error) {
  // One deadline scope spans every hop, so redirects do not extend the time allowed.
  TDeadlineScope deadline{std::chrono::milliseconds(deadlineMs)};
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    TServerAddress server;
    std::string target;
    if (!ParseHttpUrl(current, server, target)) {
      error = "\"" + current + "\" is not an http or https address";
      return false;
    }
    THttpExchange exchange;
    std::string why;
    if (!SendPlainRequest(server, ReportProxyFor(setting.proxy, server), hmGet, target, "", maxBody,
                          setting.timeoutMs, exchange, why, progress)) {
      error = current + ": " + why;
      return false;
    }
    bool redirect = exchange.status == 301 || exchange.status == 302 || exchange.status == 303 ||
                    exchange.status == 307 || exchange.status == 308;
    // A redirect without a Location is not followed and, not being 200, ends as an error. After
    // kMaxDownloadRedirects followed redirects, the next one fails.
    if (redirect && !exchange.location.empty()) {
      if (redirects >= kMaxDownloadRedirects) {
        error = current + ": too many redirects";
        return false;
      }
      current = exchange.location;
      continue;
    }
    if (exchange.status != 200) {
      error = current + ": the server answered " + std::to_string(exchange.status);
      return false;
    }
    body = std::move(exchange.body);
    return true;
  }
}

// Writes `bytes` to a new private file at `path` (replacing one there).
bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& error) {
  ::unlink(path.c_str());
  // Unlinking first lets O_EXCL create a fresh file. If an entry reappears in between, open fails
  // rather than writing into it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path;
    return false;
  }
  size_t written = 0;
  // Short writes continue where they stopped; a zero or negative return ends the loop, and the
  // size check below then reports failure.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool ok = written == bytes.size() && ::fsync(fd) == 0;
  // A failed close also counts as failure, and any failure removes the partial file.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    error = "cannot write " + path;
  }
  return ok;
}

}  // namespace

bool DownloadUpdatePackage(const std::string& url, const std::string& target, const TDownloadSetting& setting,
                           const TTransferProgress& progress, std::string& error) {
  const std::string signatureFile = SignatureFileFor(target);
  const std::string partial = target + ".tmp";
  const std::string partialSignature = signatureFile + ".tmp";
  auto removeAll = [&] {
    for (const std::string& path : {target, signatureFile, partial, partialSignature}) ::unlink(path.c_str());
  };
  // An older package must not be offered beside a newer signature, nor
  // survive a failed download of its replacement.
  removeAll();

  // Without a key nothing could be trusted: do not fetch at all.
  if (setting.publicKeyPem.empty()) {
    error = "no publisher key is configured; the update is not downloaded";
    return false;
  }
  std::string manifestText, package, why;
  if (!FetchUrl(url + kSignatureSuffix, setting, static_cast<int64_t>(kMaxManifestSize), setting.manifestDeadlineMs,
                {}, manifestText, error)) {
    removeAll();
    return false;
  }
  TUpdateManifest manifest;
  if (!ReadSignedManifest(manifestText, setting.publicKeyPem, manifest, &why) ||
      !ManifestAcceptable(manifest, setting.offeredVersion, setting.floorVersion, &why)) {
    error = "the package is refused: " + why;
    removeAll();
    return false;
  }
  // Checked before fetching, so the body limit passed below is at most maxPackageSize.
  if (manifest.size > static_cast<uint64_t>(setting.maxPackageSize)) {
    error = "the package is refused: its manifest announces " + std::to_string(manifest.size) + " bytes";
    removeAll();
    return false;
  }
  const int64_t size = static_cast<int64_t>(manifest.size);
  const int64_t rate = std::max<int64_t>(setting.minBytesPerSecond, 1);
  // Splitting into whole seconds and a remainder avoids multiplying the size by 1000. Size 2500 at
  // rate 1000 adds 2*1000 + 500*1000/1000 = 2500 ms to the base, and the rate is at least 1, so no
  // division by zero.
  const int64_t packageDeadlineMs = setting.packageBaseDeadlineMs + size / rate * 1000 + (size % rate) * 1000 / rate;
  // An empty body counts as no body; a package announced as empty is fetched as any other.
  if (!FetchUrl(url, setting, std::max<int64_t>(size, 0), packageDeadlineMs, progress, package, error)) {
    removeAll();
    return false;
  }
  if (!WritePrivateFile(partialSignature, manifestText, error) || !WritePrivateFile(partial, package, error)) {
    removeAll();
    return false;
  }
  package.clear();
  package.shrink_to_fit();
  // The package is read back from disk, so the check covers the bytes actually written. O_NOFOLLOW
  // refuses a symbolic link at the .tmp path.
  int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  bool matches = fd >= 0 && FileMatchesManifest(fd, manifest, &why);
  if (fd >= 0) ::close(fd);
  if (!matches) {
    error = "the package is refused: " + (fd < 0 ? "cannot read " + partial : why);
    removeAll();
    return false;
  }
  // The signature first: whoever sees the package sees its signature too.
  if (std::rename(partialSignature.c_str(), signatureFile.c_str()) != 0 ||
      std::rename(partial.c_str(), target.c_str()) != 0) {
    error = "cannot move the package into place as " + target;
    removeAll();
    return false;
  }
  return true;
}

void TDownloadFileObj::OnProgress(int64_t received, int64_t expected) {
  received_ = received;
  expected_ = expected;
  // 512 of 2048 gives 25. With an unknown or zero expected size the position keeps its last value.
  if (expected > 0) position_ = static_cast<int>(std::lround(static_cast<double>(received) * 100.0 / expected));
}

void TDownloadFileObj::OnStarted() {
  received_ = 0;
  expected_ = -1;
  position_ = 0;
  finish_ = false;
}

void TDownloadFileObj::OnAllData() {
  position_ = 100;
  finish_ = true;
}

TDownloadFileThread::TDownloadFileThread(std::string url, std::string target, TDownloadSetting setting)
    : url_(std::move(url)), target_(std::move(target)), setting_(std::move(setting)) {}

TDownloadFileThread::~TDownloadFileThread() {
  Stop();
  Wait();
}

void TDownloadFileThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void TDownloadFileThread::Stop() {
  stop_ = true;
  cancel_->Cancel();
}

void TDownloadFileThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

std::string TDownloadFileThread::GetErrorText() {
  std::lock_guard<std::mutex> guard(errorLock_);
  return error_;
}

void TDownloadFileThread::Run() {
  LogThreadName("UpdateDownload");
  TCancelScope scope(cancel_);
  std::string error;
  bool ok = false;
  if (url_.empty() || target_.empty()) {
    error = "no package address";
  } else {
    progress_.OnStarted();
    LogInfo("UpdateDownload: " + url_);
    try {
      ok = DownloadUpdatePackage(url_, target_, setting_,
                                 [this](int64_t received, int64_t expected) {
                                   progress_.OnProgress(received, expected);
                                   // Returning false asks the transfer to stop once Stop has been
                                   // called.
                                   return !stop_.load();
                                 },
                                 error);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (ok) {
    progress_.OnAllData();
    LogInfo("UpdateDownload: " + target_ + " is ready for the next start");
  } else {
    LogError("UpdateDownload: " + error);
  }
  {
    std::lock_guard<std::mutex> guard(errorLock_);
    // Written under errorLock_ because GetErrorText may read it from another thread.
    error_ = error;
  }
  succeeded_ = ok;
  // Set after the outcome and error are stored, so TimerTick only sees the thread finished once
  // both are in place.
  finished_ = true;
}
