// Checks a downloaded update package against the publisher's key before it
// is run.
//
// Convention: the update server publishes a detached signature beside each
// package, and the download keeps it beside the package as
// "UpdateAssistant.tmp.sig" (the package's name plus ".sig"). The signature
// is the raw signature over the whole package file with the publisher's
// private key: Ed25519 (the publisher's key of choice), as
//   openssl pkeyutl -sign -rawin -inkey publisher.key -in UpdateAssistant.tmp -out UpdateAssistant.tmp.sig
// writes it, or a SHA-256 signature (RSA PKCS#1 v1.5 or ECDSA), as
//   openssl dgst -sha256 -sign publisher.key -out UpdateAssistant.tmp.sig UpdateAssistant.tmp
// writes it.
#pragma once

#include <string>

constexpr const char* kSignatureSuffix = ".sig";

// The signature file that belongs to `packagePath`.
std::string SignatureFileFor(const std::string& packagePath);

// True only when `sigFile` is a valid signature of `file`'s contents (Ed25519
// or Ed448 over the contents, else over their SHA-256 digest) made with the
// private half of `publicKey`. `publicKey` is either the PEM
// text of the public key or the path of a PEM file holding it. Any missing
// file, unreadable key or mismatch gives false and, when `error` is given, a
// reason for the log.
bool VerifyDetachedSignature(const std::string& file, const std::string& sigFile, const std::string& publicKey,
                             std::string* error = nullptr);
