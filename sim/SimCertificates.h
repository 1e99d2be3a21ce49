// The simulator's own certificate authority and its loopback server
// certificate, created on first start and reused from the state folder.
#pragma once

#include <string>

namespace sim {

struct TCertificatePaths {
  std::string caCert;      // DIR/ca.pem: what clients trust (the CaFile setting)
  std::string caKey;       // DIR/ca-key.pem, mode 0600
  std::string serverCert;  // DIR/server.pem: leaf, valid for IP 127.0.0.1 and DNS localhost
  std::string serverKey;   // DIR/server-key.pem, mode 0600
};

TCertificatePaths CertificatePathsIn(const std::string& stateDir);

// Makes sure the four files exist and belong together: reuses them when the
// server certificate still verifies against the CA and has not expired,
// otherwise creates a new CA and server certificate (RSA 2048, SHA-256).
// Blocks for the key generation; false (with a log line) on failure.
bool EnsureCertificates(const std::string& stateDir);

}  // namespace sim
