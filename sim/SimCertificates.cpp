/*
 * Keeps a private certificate authority and a loopback server certificate in a state folder, built
 * with OpenSSL. EnsureCertificates first asks ExistingSetIsUsable whether the four PEM files load,
 * match their keys and verify as a chain; if so they are reused untouched. Otherwise it generates
 * two RSA 2048 keys, builds a self-signed CA through MakeCert, then a server leaf signed by that
 * CA, and writes the files only after both certificates exist. The unique_ptr deleters tie each
 * FILE, key and certificate to its scope, so every early return releases them.
 */
#include "SimCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "LogFile.h"

namespace sim {

namespace {

// Deleters that let unique_ptr release the C handles, so each early return in the readers, writers
// and MakeCert still closes files and frees keys and certificates.
struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct TKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TCertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCertPtr = std::unique_ptr<X509, TCertFree>;

// Lifetimes in days, turned into seconds by MakeCert. A CA and leaf made together leave the CA
// valid long after the leaf; once the leaf expires, verification in ExistingSetIsUsable fails and
// a new pair is made.
constexpr long kCaValidDays = 3650;
constexpr long kServerValidDays = 825;

// Takes the oldest queued OpenSSL error as text, truncated to 255 characters, then clears the rest
// of the queue so a later failure does not report a stale cause.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "no OpenSSL error queued";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Null both when the file cannot be opened and when it holds no PEM certificate; callers treat
// either as not usable.
TCertPtr ReadCert(const std::string& path) {
  TFilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return nullptr;
  return TCertPtr(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
}

TKeyPtr ReadKey(const std::string& path) {
  TFilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return nullptr;
  return TKeyPtr(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

// True only when the file opened and the PEM write succeeded; the file is closed when f leaves
// scope.
bool WriteCert(const std::string& path, X509* cert) {
  TFilePtr f(std::fopen(path.c_str(), "wb"));
  return f && PEM_write_X509(f.get(), cert) == 1;
}

// Private keys are created 0600 from the start, never readable by others.
bool WriteKey(const std::string& path, EVP_PKEY* key) {
  // Removing first matters because fopen with "wb" keeps an existing file's permissions, so a key
  // file left with a wider mode would stay that way.
  std::remove(path.c_str());
  // With umask 077 the new file is created 0600; the old mask is put back right after the open.
  mode_t old = ::umask(077);
  TFilePtr f(std::fopen(path.c_str(), "wb"));
  ::umask(old);
  return f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// Builds an extension from OpenSSL's config syntax such as "critical,CA:TRUE". The context names
// issuer and subject so that "hash" and "keyid:always" can derive key identifiers. X509_add_ext
// adds a copy, so the local extension is freed either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A random 63-bit serial, so it stays positive and fits in eight bytes; a regenerated certificate
// gets a different issuer and serial pair from the one it replaces.
bool SetRandomSerial(X509* cert) {
  BIGNUM* serial = BN_new();
  bool ok = serial && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  return ok;
}

// A certificate for `key` named `commonName`, signed by issuer/issuerKey
// (self-signed when issuer is null) and carrying the given extensions.
TCertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days,
                  const std::initializer_list<std::pair<int, const char*>>& extensions) {
  TCertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The value 2 means X.509 version 3, which is needed for the extensions added below.
  X509_set_version(cert.get(), 2);
  if (!SetRandomSerial(cert.get())) return nullptr;
  // Back-dated a day so that clocks a little behind still accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600L);
  // notAfter counts from now, so with the back-dating a server leaf of 825 days covers 826 days in
  // all.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zentra-sim"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                             -1, 0);
  // With no issuer the certificate signs itself: the issuer name is its own subject, and the
  // extension context uses it as issuer, so key identifiers come from its own key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), signer, nid, value)) return nullptr;
  }
  // Signed with issuerKey, or with the subject's own key when self-signed. X509_sign returns the
  // signature size, hence the <= 0 test.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// True when the server certificate chains to the CA, has not expired and the
// key files match their certificates.
bool ExistingSetIsUsable(const TCertificatePaths& paths) {
  TCertPtr ca = ReadCert(paths.caCert), server = ReadCert(paths.serverCert);
  TKeyPtr caKey = ReadKey(paths.caKey), serverKey = ReadKey(paths.serverKey);
  if (!ca || !server || !caKey || !serverKey) return false;
  // Both pairs are checked, so a key file replaced on its own forces a new set.
  if (X509_check_private_key(ca.get(), caKey.get()) != 1) return false;
  if (X509_check_private_key(server.get(), serverKey.get()) != 1) return false;
  // A store holding only the CA as trust anchor. X509_verify_cert then checks the signature, the
  // validity dates and the CA constraints, so an expired leaf or CA gives false.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = store && ctx && X509_STORE_add_cert(store, ca.get()) == 1 &&
            X509_STORE_CTX_init(ctx, store, server.get(), nullptr) == 1 && X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  // Failed loads or verification leave errors queued. They are cleared so that OpenSslError does
  // not report them later.
  ERR_clear_error();
  return ok;
}

}  // namespace

// Adds '/' only when it is missing. An empty stateDir gives bare file names, relative to the
// working directory.
TCertificatePaths CertificatePathsIn(const std::string& stateDir) {
  std::string dir = stateDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return {dir + "ca.pem", dir + "ca-key.pem", dir + "server.pem", dir + "server-key.pem"};
}

bool EnsureCertificates(const std::string& stateDir) {
  TCertificatePaths paths = CertificatePathsIn(stateDir);
  if (ExistingSetIsUsable(paths)) {
    LogInfo("Certificates: reusing " + paths.caCert);
    return true;
  }
  // Both keys and both certificates are made before anything is written, so a failure here leaves
  // the files on disk as they were.
  TKeyPtr caKey(EVP_RSA_gen(2048)), serverKey(EVP_RSA_gen(2048));
  if (!caKey || !serverKey) {
    LogWarn("Certificates: key generation failed: " + OpenSslError());
    return false;
  }
  // CA:TRUE and keyCertSign let this certificate sign the leaf. Its subject key identifier is what
  // the leaf's authority key identifier (keyid:always) points to.
  TCertPtr ca = MakeCert(caKey.get(), "zentra-sim CA", nullptr, nullptr, kCaValidDays,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
  if (!ca) {
    LogWarn("Certificates: CA certificate: " + OpenSslError());
    return false;
  }
  TCertPtr server = MakeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), kServerValidDays,
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              {NID_subject_key_identifier, "hash"},
                              {NID_authority_key_identifier, "keyid:always"}});
  if (!server) {
    LogWarn("Certificates: server certificate: " + OpenSslError());
    return false;
  }
  // Written key first, then certificate. If a write fails partway the files on disk no longer
  // match, and the next call's key and chain checks reject them and make a new set.
  if (!WriteKey(paths.caKey, caKey.get()) || !WriteCert(paths.caCert, ca.get()) ||
      !WriteKey(paths.serverKey, serverKey.get()) || !WriteCert(paths.serverCert, server.get())) {
    LogError("Certificates: cannot write under " + stateDir);
    return false;
  }
  LogInfo("Certificates: created a new CA and server certificate under " + stateDir);
  return true;
}

}  // namespace sim
