#include "SimCertificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/TestSupport.h"

namespace {

// Returns nullptr when the file cannot be opened or holds no PEM certificate; the caller owns the
// result and frees it with X509_free.
X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Verifies `leaf` against `ca` the way a TLS client checking host `ip` would.
int VerifyForIp(X509* ca, X509* leaf, const char* ip) {
  // The store trusts only `ca`, so a leaf signed by anything else fails to verify.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(ctx), ip);
  X509_VERIFY_PARAM_set_purpose(X509_STORE_CTX_get0_param(ctx), X509_PURPOSE_SSL_SERVER);
  int ok = X509_verify_cert(ctx);
  int error = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  // X509_verify_cert returns 1 on success; otherwise the context's error code is returned, read
  // before the context is freed.
  return ok == 1 ? X509_V_OK : error;
}

TEST(SimCertificatesTest, ServerCertificateChainsToTheCaForLoopback) {
  TTestDir dir;
  std::string state = dir.Path();
  ASSERT_TRUE(sim::EnsureCertificates(state));
  sim::TCertificatePaths paths = sim::CertificatePathsIn(state);
  X509* ca = LoadCert(paths.caCert);
  X509* leaf = LoadCert(paths.serverCert);
  ASSERT_TRUE(ca && leaf);
  EXPECT_EQ(VerifyForIp(ca, leaf, "127.0.0.1"), X509_V_OK);
  EXPECT_EQ(VerifyForIp(ca, leaf, "10.0.0.1"), X509_V_ERR_IP_ADDRESS_MISMATCH);
  EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(leaf, "example.com", 0, 0, nullptr), 0);
  // The CA must be recognised as a CA and the server leaf must not be.
  EXPECT_EQ(X509_check_ca(ca), 1);
  EXPECT_EQ(X509_check_ca(leaf), 0);
  X509_free(ca);
  X509_free(leaf);

  struct stat st {};
  ASSERT_EQ(::stat(paths.caKey.c_str(), &st), 0);
  // Only the permission bits are compared, so each private key must be readable and writable by
  // its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(paths.serverKey.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SimCertificatesTest, ReusesAGoodSetAndReplacesABrokenOne) {
  TTestDir dir;
  std::string state = dir.Path();
  ASSERT_TRUE(sim::EnsureCertificates(state));
  sim::TCertificatePaths paths = sim::CertificatePathsIn(state);
  std::string ca = ReadFileText(paths.caCert), leaf = ReadFileText(paths.serverCert);

  ASSERT_TRUE(sim::EnsureCertificates(state));
  EXPECT_EQ(ReadFileText(paths.caCert), ca);
  EXPECT_EQ(ReadFileText(paths.serverCert), leaf);

  // A server key that no longer matches its certificate forces a new set.
  std::string otherState = dir.Path() + "other/";
  ::mkdir(otherState.c_str(), 0700);
  // A second state folder yields a valid key that belongs to a different set. Copying it over the
  // first server key breaks the pairing between that key and its certificate.
  ASSERT_TRUE(sim::EnsureCertificates(otherState));
  WriteFileText(paths.serverKey, ReadFileText(sim::CertificatePathsIn(otherState).serverKey));
  ASSERT_TRUE(sim::EnsureCertificates(state));
  // A changed CA file shows that the whole set was regenerated, not only the server key.
  EXPECT_NE(ReadFileText(paths.caCert), ca);
  X509* newCa = LoadCert(paths.caCert);
  X509* newLeaf = LoadCert(paths.serverCert);
  ASSERT_TRUE(newCa && newLeaf);
  EXPECT_EQ(VerifyForIp(newCa, newLeaf, "127.0.0.1"), X509_V_OK);
  X509_free(newCa);
  X509_free(newLeaf);
}

}  // namespace
