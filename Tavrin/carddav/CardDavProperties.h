// The properties the server knows, as one table: each with its expanded
// name, the resources it applies to, whether allprop returns it, and how its
// value is written. PROPFIND and the REPORTs answer from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CardDavResources.h"
#include "DavXml.h"
#include "VCardWriter.h"

// What a property's value is written from. The caller fills what the
// resource has: the book's token for books, the card's data for cards.
struct TPropContext {
  TDavResource resource;
  std::string displayName;    // root, home, book
  std::string syncToken;      // book
  uint64_t cardHash = 0;      // card
  const TCardData* card = nullptr;  // card, when its text may be asked for
  TVCardVersion version = TVCardVersion::V3;
};

struct TDavProperty {
  const char* ns;
  const char* local;
  unsigned appliesTo;  // TResourceKind bits
  bool inAllprop;
  // Appends the value (the element's content); false when the resource has
  // no value for it (reported as 404).
  bool (*write)(const TPropContext& context, std::string& out);
};

// The table, for tests and PROPFIND propname.
const std::vector<TDavProperty>& DavProperties();
// The entry of that name applying to `kind`, or null.
const TDavProperty* FindProperty(const TDavName& name, TResourceKind kind);

// Writes the properties `request` asks for: found ones into `found`, unknown
// or empty ones into `missing` (both as property elements, see
// AppendPropResponse).
void WriteProperties(const TPropContext& context, const TPropRequest& request, std::string& found,
                     std::string& missing);

