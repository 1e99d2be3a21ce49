// Checks a downloaded update package against the publisher's key before it
// is kept or run.
//
// The update server publishes a signed manifest beside each package (the
// package address plus ".sig"), and the download keeps it beside the
// package as "UpdateAssistant.tmp.sig". The manifest binds the package to
// the product and version it claims to be, so that an old package signed
// long ago cannot be offered as a new one (as apt's signed Release files
// bind package sizes and digests):
//
//   Product: Tavrin
//   Version: 2.1.0.0
//   Size: 1843216
//   SHA256: <64 lower-case hexadecimal digits of the package's SHA-256>
//   Signature: <Base64 of the signature over every byte above this line>
//
// Lines end in LF. The signature is made with the publisher's private key:
// Ed25519 (the publisher's key of choice) over the bytes themselves, or a
// SHA-256 signature (RSA PKCS#1 v1.5 or ECDSA). scripts/sign-update writes
// such a file with the openssl command-line tool.
#pragma once

#include <cstdint>
#include <string>

#include "ProductVersion.h"

constexpr const char* kSignatureSuffix = ".sig";
constexpr const char* kUpdateProductName = "Tavrin";
// A manifest is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxManifestSize = 16 * 1024;

// The signature file that belongs to `packagePath`.
std::string SignatureFileFor(const std::string& packagePath);

struct TUpdateManifest {
  std::string product;
  std::string version;
  uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

// The manifest lines a publisher signs (everything above "Signature:").
std::string UpdateManifestBody(const TUpdateManifest& manifest);

// Reads a signed manifest and checks its signature with `publicKey` (PEM
// text, or the path of a PEM file). False, with a reason in `error`, for a
// missing or unreadable key, a text that is not a manifest (missing or
// repeated fields, a malformed version, size or digest), or a signature
// that does not verify.
bool ReadSignedManifest(const std::string& text, const std::string& publicKey, TUpdateManifest& manifest,
                        std::string* error = nullptr);

// Reads the open file `fd` from its start in small pieces through SHA-256
// and compares length and digest with `manifest`. Memory stays small
// whatever the file's size.
bool FileMatchesManifest(int fd, const TUpdateManifest& manifest, std::string* error = nullptr);

// The manifest is this product's (kUpdateProductName), its version is
// newer than `floorVersion` (the running version or a higher one seen
// before) and, when `offeredVersion` is not empty, the very version that was
// offered. False with the reason otherwise.
bool ManifestAcceptable(const TUpdateManifest& manifest, const std::string& offeredVersion,
                        const std::string& floorVersion, std::string* error = nullptr);

// The whole check on files: `sigFile` is a manifest signed by `publicKey`
// and `file` is the package it describes. `manifest` receives what it says.
bool VerifyUpdatePackage(const std::string& file, const std::string& sigFile, const std::string& publicKey,
                         TUpdateManifest* manifest = nullptr, std::string* error = nullptr);
