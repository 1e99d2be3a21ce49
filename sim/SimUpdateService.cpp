/*
 * Serves a simulated software-update endpoint and a usage-report endpoint through the program's
 * HTTP request and response types. Every request rereads the release description from its JSON
 * file, so edits take effect at once. A check gets an XML notice whose Key is a hash of its body.
 * Packages and their signed manifests are served under the package path. Settings in the release
 * file can add redirects, slow dripping, or altered, cut, oversized or wrongly signed bodies.
 * Requests are kept as numbered files under the state directory, next to an Ed25519 signing key
 * that is created once and reused.
 */
#include "SimUpdateService.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <json/json.h>
#include <sstream>
#include <vector>

#include "LogFile.h"

namespace sim {

namespace {

const char kCheckTarget[] = "/cgi-bin/vodovodaruz";
const char kReportPath[] = "/cgi-bin/spam_pass";
const char kPackagePrefix[] = "/packages/";

std::string ReadWhole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // ok tells only whether the file opened; a read failure after that still returns whatever was
  // read.
  ok = static_cast<bool>(in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only &, < and > are escaped, which is enough for element text; no value built here goes into an
// attribute.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The text between <name> and </name>, empty when absent.
std::string ElementText(const std::string& xml, const std::string& name) {
  size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return "";
  // Skips the opening tag, the name plus two angle brackets: for Version that is 7 + 2 = 9
  // characters. Only the first plain tag counts, and a tag with attributes is not found.
  open += name.size() + 2;
  size_t close = xml.find("</" + name + ">", open);
  return close == std::string::npos ? "" : xml.substr(open, close - open);
}

std::string KeyPath(const std::string& stateDir) { return stateDir + "/update-signing-key.pem"; }

EVP_PKEY* LoadPrivateKey(const std::string& stateDir) {
  FILE* f = std::fopen(KeyPath(stateDir).c_str(), "rb");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  // A key file of another type counts as absent, so EnsureUpdateSigningKey replaces it with a new
  // Ed25519 key.
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

std::string SignWith(EVP_PKEY* key, const std::string& bytes) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // An Ed25519 signature is 64 bytes; the digest argument stays null because Ed25519 signs the
  // whole message in one EVP_DigestSign call.
  std::string sig(64, '\0');
  size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // Any failure yields an empty signature rather than an error.
  if (!ok) return "";
  sig.resize(len);
  return sig;
}

std::string Base64Of(const std::string& bytes) {
  // Base64 of n bytes takes 4 * ceil(n / 3) characters plus one for the terminator EVP_EncodeBlock
  // writes; a 64-byte signature gives 88 characters in an 89-byte buffer.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Sha256HexOf(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  // Two lowercase hex digits per byte, so SHA-256's 32 bytes give 64 characters; buf holds the two
  // digits and the terminator.
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

std::string PackageName(const TSimRelease& release) { return "UpdateAssistant-" + release.newVersion + ".bin"; }

std::string BuiltInPackage(const std::string& version) {
  return "#!/bin/sh\necho 'Tavrin " + version + " update assistant (zentra-sim)'\n";
}

void WriteRecord(const std::string& folder, int number, const std::string& kind, const std::string& body) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  char name[32];
  // Zero-padding to six digits keeps record files in order when sorted by name: number 42 gives
  // 000042-CheckForUpdate.xml.
  std::snprintf(name, sizeof name, "%06d-", number);
  std::string path = folder + "/" + name + kind;
  {
    // The body goes to a .part file that is then renamed, so the final name appears only once the
    // file is complete.
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    out << body;
  }
  std::rename((path + ".part").c_str(), path.c_str());
}

}  // namespace

bool LoadSimRelease(const std::string& path, TSimRelease& release, std::string& error) {
  bool ok = false;
  std::string text = ReadWhole(path, ok);
  if (!ok) {
    error = "cannot read the release file " + path;
    return false;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string parseError;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &parseError) || !root.isObject()) {
    error = path + ": " + (parseError.empty() ? "not a JSON object" : parseError);
    return false;
  }
  TSimRelease r;
  // A file without status still offers its release, since the default is 1; signedVersion falls
  // back to the newVersion just read.
  r.status = root.get("status", 1).asInt();
  r.newVersion = root.get("newVersion", "").asString();
  r.newBuildNumber = root.get("newBuildNumber", "0").asString();
  r.description = root.get("description", "").asString();
  r.packagePage = root.get("packagePage", "").asString();
  r.packageFault = root.get("packageFault", "").asString();
  r.redirects = root.get("redirects", 0).asInt();
  r.badKey = root.get("badKey", false).asBool();
  r.offerToAll = root.get("offerToAll", false).asBool();
  r.signedVersion = root.get("signedVersion", r.newVersion).asString();
  r.dripCheckMs = root.get("dripCheckMs", 0).asInt();
  r.dripPackageMs = root.get("dripPackageMs", 0).asInt();
  if (root.isMember("package")) {
    std::filesystem::path file(root["package"].asString());
    // A relative package path is resolved against the release file's folder, not the working
    // directory.
    if (file.is_relative()) file = std::filesystem::path(path).parent_path() / file;
    r.package = ReadWhole(file.string(), ok);
    if (!ok) {
      error = path + ": cannot read the package " + file.string();
      return false;
    }
  } else {
    // Without a package file, a short generated shell script naming the version is served as the
    // package.
    r.package = BuiltInPackage(r.newVersion);
  }
  // This check runs after the package is read, so a package read error is reported first; status 0
  // means no release and needs no version.
  if (r.status != 0 && r.newVersion.empty()) {
    error = path + ": a release needs newVersion";
    return false;
  }
  // release is assigned only on success, so after any error the caller's object is unchanged.
  release = r;
  return true;
}

uint32_t SimElfHash(const std::string& bytes) {
  uint32_t h = 0;
  for (unsigned char byte : bytes) {
    // Bytes of 128 and up count as negative, as a signed char would, so byte 0xFF adds -1, which
    // in unsigned arithmetic lowers the sum by one.
    int32_t value = byte < 128 ? byte : static_cast<int32_t>(byte) - 256;
    h = h * 16 + static_cast<uint32_t>(value);
    uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 2^28 after
    // each byte.
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  for (int i = 0; i < 4; ++i) {
    long x = 0, y = 0;
    std::string pa, pb;
    if (std::getline(sa, pa, '.')) x = std::strtol(pa.c_str(), nullptr, 10);
    if (std::getline(sb, pb, '.')) y = std::strtol(pb.c_str(), nullptr, 10);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string BuildUpdateNotify(const std::string& clientVersion, const TSimRelease& release,
                              const std::string& packageUrl) {
  // An update is offered only when a release exists and either offerToAll is set or the client is
  // older; otherwise Status is 0 and the New* elements are left out.
  bool offer = release.status != 0 && (release.offerToAll || CompareVersions(clientVersion, release.newVersion) < 0);
  std::string body = "<UpdateNotify><ProductName>Tavrin</ProductName><Version>" + XmlEscape(clientVersion) +
                     "</Version><BuildNumber>0</BuildNumber><Status>" + std::to_string(offer ? release.status : 0) +
                     "</Status>";
  if (offer) {
    body += "<NewVersion>" + XmlEscape(release.newVersion) + "</NewVersion><NewBuildNumber>" +
            XmlEscape(release.newBuildNumber) + "</NewBuildNumber><Description>" + XmlEscape(release.description) +
            "</Description><PackageURL>" + XmlEscape(packageUrl) + "</PackageURL><PackagePage>" +
            XmlEscape(release.packagePage) + "</PackagePage>";
  }
  // The key hashes the body as sent, from the opening tag through the closing tag, without the
  // declaration and without the Key element; badKey flips the lowest bit so the key no longer
  // matches the body.
  uint32_t key = SimElfHash(body + "</UpdateNotify>");
  if (release.badKey) key ^= 1;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body + "<Key>" + std::to_string(key) + "</Key></UpdateNotify>";
}

std::string SimManifestBody(const std::string& version, const std::string& package) {
  // The manifest names the version, the package's byte count and its SHA-256 in hex, one field per
  // line.
  return "Product: Tavrin\nVersion: " + version + "\nSize: " + std::to_string(package.size()) +
         "\nSHA256: " + Sha256HexOf(package) + "\n";
}

std::string SimSignedManifest(const std::string& body, const std::string& signature) {
  // The signature covers only the body before it and is appended, base64 encoded, as the last
  // line.
  return body + "Signature: " + Base64Of(signature) + "\n";
}

std::string UpdatePublicKeyPath(const std::string& stateDir) { return stateDir + "/update-public.pem"; }

bool EnsureUpdateSigningKey(const std::string& stateDir) {
  EVP_PKEY* key = LoadPrivateKey(stateDir);
  if (!key) {
    // When no usable key loads, a new Ed25519 key is made; the old file is unlinked and recreated
    // with mode 0600 before the key is written.
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) return false;
    std::string path = KeyPath(stateDir);
    ::unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      EVP_PKEY_free(key);
      return false;
    }
    ::chmod(path.c_str(), 0600);
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose runs even when writing failed, and a failed close also counts as failure, since
    // buffered data may not have reached the file.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      EVP_PKEY_free(key);
      return false;
    }
  }
  // The public half is written every start, so it always matches the key.
  FILE* f = std::fopen(UpdatePublicKeyPath(stateDir).c_str(), "wb");
  bool ok = f && PEM_write_PUBKEY(f, key) == 1;
  if (f) ok = std::fclose(f) == 0 && ok;
  EVP_PKEY_free(key);
  return ok;
}

std::string SignWithUpdateKey(const std::string& stateDir, const std::string& bytes) {
  EVP_PKEY* key = LoadPrivateKey(stateDir);
  if (!key) return "";
  std::string sig = SignWith(key, bytes);
  EVP_PKEY_free(key);
  return sig;
}

TSimUpdateService::TSimUpdateService(std::string stateDir, std::string releaseFile)
    : stateDir_(std::move(stateDir)), releaseFile_(std::move(releaseFile)) {}

TSimRelease TSimUpdateService::CurrentRelease() {
  TSimRelease release;
  if (releaseFile_.empty()) return release;
  std::string error;
  if (!LoadSimRelease(releaseFile_, release, error)) {
    LogError("update server: " + error + "; offering nothing");
    return TSimRelease();
  }
  return release;
}

void TSimUpdateService::Handle(const THttpRequest& request, THttpResponse& response) {
  if (request.path.rfind(kPackagePrefix, 0) == 0 && request.method == "GET") {
    // A name ending in .sig asks for the manifest of the package named without that suffix.
    bool signature = request.path.size() > 4 && request.path.compare(request.path.size() - 4, 4, ".sig") == 0;
    HandlePackage(request, response, signature);
    return;
  }
  if (request.path == kCheckTarget && request.method == "POST") {
    HandleCheck(request, response);
    return;
  }
  response.status = 404;
  response.body = "not here\n";
}

void TSimUpdateService::HandleCheck(const THttpRequest& request, THttpResponse& response) {
  response.headers.push_back({"Content-Type", "text/xml; charset=utf-8"});
  if (request.body.find("<SetupNotify>") != std::string::npos) {
    WriteRecord(stateDir_ + "/setup", ++setupSequence_, "SetupNotify.xml", request.body);
    response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SetupNotifyResult>OK</SetupNotifyResult>";
    return;
  }
  if (request.body.find("<CheckForUpdate>") == std::string::npos) {
    response.status = 400;
    response.body = "not a CheckForUpdate document\n";
    return;
  }
  TSimRelease release = CurrentRelease();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The first `redirects` checks get a 302 to ownHost_, and the next check resets the count.
    // With redirects 2 a client sees 302, 302, the notice, and then the cycle starts again.
    if (redirectsServed_ < release.redirects) {
      ++redirectsServed_;
      response.status = 302;
      response.headers.push_back({"Location", ownHost_});
      response.body = "moved\n";
      return;
    }
    redirectsServed_ = 0;
  }
  // Only checks that reach the notice are recorded; redirected ones are not.
  WriteRecord(stateDir_ + "/update", ++checkSequence_, "CheckForUpdate.xml", request.body);
  std::string url = "http://" + ownHost_ + kPackagePrefix + PackageName(release);
  // The client's version is the first Version element of the request; when it is absent the text
  // is empty and compares as 0, older than any nonzero release.
  response.body = BuildUpdateNotify(ElementText(request.body, "Version"), release, url);
  if (release.dripCheckMs > 0) {
    response.mode = THttpResponse::TMode::Drip;
    response.dripIntervalMs = release.dripCheckMs;
  }
}

void TSimUpdateService::HandlePackage(const THttpRequest& request, THttpResponse& response, bool signature) {
  TSimRelease release = CurrentRelease();
  std::string name = request.path.substr(std::string(kPackagePrefix).size());
  if (signature) name.resize(name.size() - 4);
  // A missing release or any name other than the current package gets 404, so a package named in
  // an earlier notice disappears once the release file changes.
  if (release.status == 0 || name != PackageName(release)) {
    response.status = 404;
    response.body = "no such package\n";
    return;
  }
  response.headers.push_back({"Content-Type", "application/octet-stream"});
  if (signature) {
    // signedVersion can differ from newVersion, so the manifest may name a version other than the
    // one served.
    std::string body = SimManifestBody(release.signedVersion, release.package);
    if (release.packageFault == "unsigned") {
      // The unsigned fault signs with a key made for this request alone, so the signature does not
      // match the published public key.
      EVP_PKEY* stranger = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      response.body = stranger ? SimSignedManifest(body, SignWith(stranger, body)) : "";
      EVP_PKEY_free(stranger);
    } else {
      response.body = SimSignedManifest(body, SignWithUpdateKey(stateDir_, body));
    }
    return;
  }
  std::string package = release.package;
  // The tampered fault flips bit 5 of the middle byte, index 5 in a 10-byte package; the size
  // stays the same, so only the hash can reveal the change.
  if (release.packageFault == "tampered" && !package.empty()) package[package.size() / 2] ^= 0x20;
  if (release.packageFault == "cut" || release.packageFault == "oversized") {
    // The head promises more than is sent; the connection then closes.
    uint64_t promised = release.packageFault == "cut" ? package.size() : (1ULL << 40);
    response.mode = THttpResponse::TMode::Raw;
    response.body = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    std::to_string(promised) + "\r\nConnection: close\r\n\r\n" + package.substr(0, package.size() / 2);
    return;
  }
  response.body = package;
  if (release.dripPackageMs > 0) {
    response.mode = THttpResponse::TMode::Drip;
    response.dripIntervalMs = release.dripPackageMs;
  }
}

void TSimReportService::Handle(const THttpRequest& request, THttpResponse& response) {
  // Only a POST to the report path with rptype=4 is recorded; anything else gets 404.
  if (request.method != "POST" || request.path != kReportPath || request.QueryParam("rptype") != "4") {
    response.status = 404;
    response.body = "not here\n";
    return;
  }
  WriteRecord(stateDir_ + "/reports", ++sequence_, "UsageReport.json", request.body);
  response.headers.push_back({"Content-Type", "text/html"});
  response.body = "OK";
}

}  // namespace sim
