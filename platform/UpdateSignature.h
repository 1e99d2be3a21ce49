// Checks a downloaded update package against the publisher's key before it
// is run.
//
// Convention: the update server publishes a detached signature beside each
// package, and the download keeps it beside the package as
// "UpdateAssistant.tmp.sig" (the package's name plus ".sig"). The signature
// is the raw output of a SHA-256 signature over the whole package file with
// the publisher's private key, as
//   openssl dgst -sha256 -sign publisher.key -out UpdateAssistant.tmp.sig UpdateAssistant.tmp
// writes it (RSA PKCS#1 v1.5 or ECDSA, whichever key the publisher holds).
#pragma once

#include <string>

constexpr const char* kSignatureSuffix = ".sig";

// The signature file that belongs to `packagePath`.
std::string SignatureFileFor(const std::string& packagePath);

// True only when `sigFile` is a valid SHA-256 signature of `file`'s contents
// made with the private half of `publicKey`. `publicKey` is either the PEM
// text of the public key or the path of a PEM file holding it. Any missing
// file, unreadable key or mismatch gives false and, when `error` is given, a
// reason for the log.
bool VerifyDetachedSignature(const std::string& file, const std::string& sigFile, const std::string& publicKey,
                             std::string* error = nullptr);
