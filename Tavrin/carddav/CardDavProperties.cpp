/*
 * Holds the table of properties the server can report: each entry gives namespace, name, a bit
 * mask of the resource kinds it applies to, whether allprop includes it, and a writer.
 * WriteProperties serves the three PROPFIND forms from the table, and WriteOne looks a name up for
 * the resource's kind and sorts the result into the found or the missing list. A writer returns
 * false when the context has no value for it, which reports the property missing.
 */
#include "CardDavProperties.h"

namespace {

// Resource kinds are bit flags, so one mask can name several kinds.
constexpr unsigned kAll = rkRoot | rkHome | rkBook | rkCard;
constexpr unsigned kCollections = rkRoot | rkHome | rkBook;

// RFC 4918 section 15.9: collections, principals (RFC 3744), address books
// (RFC 6352 section 5.2).
bool WriteResourceType(const TPropContext& c, std::string& out) {
  switch (c.resource.kind) {
    case rkRoot: out += "<d:collection/>"; break;
    case rkHome: out += "<d:collection/><d:principal/>"; break;
    case rkBook: out += "<d:collection/><card:addressbook/>"; break;
    // A card's resourcetype is empty and is written as an empty element.
    case rkCard: break;
  }
  return true;
}

// RFC 4918 section 15.2.
bool WriteDisplayName(const TPropContext& c, std::string& out) {
  // An empty name is reported missing rather than written as an empty element.
  if (c.displayName.empty()) return false;
  out += XmlEscape(c.displayName);
  return true;
}

// RFC 5397: where every client finds the logged-in user's principal.
bool WriteCurrentUserPrincipal(const TPropContext& c, std::string& out) {
  // The same home href serves as current-user-principal, principal-URL and addressbook-home-set,
  // so a client starting at any of them reaches the account's home.
  out += "<d:href>" + XmlEscape(HomeHref(c.resource.account)) + "</d:href>";
  return true;
}

// RFC 3744 section 4.2.
bool WritePrincipalUrl(const TPropContext& c, std::string& out) { return WriteCurrentUserPrincipal(c, out); }

// RFC 6352 section 7.1.1: the collection the books live in.
bool WriteHomeSet(const TPropContext& c, std::string& out) { return WriteCurrentUserPrincipal(c, out); }

// RFC 3744 section 5.4. Reading only: clients show the books read-only
// instead of keeping edits the server refuses.
bool WritePrivileges(const TPropContext&, std::string& out) {
  out += "<d:privilege><d:read/></d:privilege><d:privilege><d:read-current-user-privilege-set/></d:privilege>";
  return true;
}

// RFC 3253 section 3.1.5.
bool WriteReportSet(const TPropContext&, std::string& out) {
  out += "<d:supported-report><d:report><card:addressbook-multiget/></d:report></d:supported-report>"
         "<d:supported-report><d:report><card:addressbook-query/></d:report></d:supported-report>"
         "<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>";
  return true;
}

// RFC 6578 section 4; the ctag (calendarserver.org) is the same token.
bool WriteSyncToken(const TPropContext& c, std::string& out) {
  // ContextOf fills the token only for books; an empty one is reported missing.
  if (c.syncToken.empty()) return false;
  out += XmlEscape(c.syncToken);
  return true;
}

// RFC 6352 section 6.2.2.
bool WriteSupportedAddressData(const TPropContext&, std::string& out) {
  out += "<card:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>"
         "<card:address-data-type content-type=\"text/vcard\" version=\"4.0\"/>";
  return true;
}

// RFC 6352 section 6.2.1.
bool WriteDescription(const TPropContext& c, std::string& out) { return WriteDisplayName(c, out); }

// RFC 4918 section 15.6.
bool WriteEtag(const TPropContext& c, std::string& out) {
  out += XmlEscape(FormatEtag(c.cardHash));
  return true;
}

// RFC 4918 section 15.5.
bool WriteContentType(const TPropContext&, std::string& out) {
  out += "text/vcard; charset=utf-8";
  return true;
}

// RFC 6352 section 10.4: the card's text, in REPORT answers.
bool WriteAddressData(const TPropContext& c, std::string& out) {
  // Without card text in the context the property is reported missing.
  if (!c.card) return false;
  out += XmlEscape(WriteVCard(*c.card, c.resource.account, c.resource.book, c.version));
  return true;
}

// This order is the order of propname and allprop output, and FindProperty returns the first entry
// that matches both name and kind.
const std::vector<TDavProperty> kProperties = {
    {kNsDav, "resourcetype", kAll, true, WriteResourceType},
    {kNsDav, "displayname", kCollections, true, WriteDisplayName},
    {kNsDav, "current-user-principal", kAll, false, WriteCurrentUserPrincipal},
    {kNsDav, "principal-URL", rkHome, false, WritePrincipalUrl},
    {kNsCardDav, "addressbook-home-set", rkRoot | rkHome, false, WriteHomeSet},
    {kNsDav, "current-user-privilege-set", kAll, false, WritePrivileges},
    {kNsDav, "supported-report-set", rkBook, false, WriteReportSet},
    {kNsDav, "sync-token", rkBook, false, WriteSyncToken},
    {kNsCalendarServer, "getctag", rkBook, false, WriteSyncToken},
    {kNsCardDav, "supported-address-data", rkBook, false, WriteSupportedAddressData},
    {kNsCardDav, "addressbook-description", rkBook, false, WriteDescription},
    {kNsDav, "getetag", rkCard, true, WriteEtag},
    {kNsDav, "getcontenttype", rkCard, true, WriteContentType},
    {kNsCardDav, "address-data", rkCard, false, WriteAddressData},
};

// An unknown name, or one whose mask excludes the resource's kind, is reported missing; an empty
// value, as for a card's resourcetype, becomes an empty element.
void WriteOne(const TPropContext& context, const TDavName& name, std::string& found, std::string& missing) {
  const TDavProperty* property = FindProperty(name, context.resource.kind);
  std::string value;
  if (!property || !property->write(context, value)) {
    missing += EmptyTag(name);
    return;
  }
  found += value.empty() ? EmptyTag(name) : OpenTag(name) + value + CloseTag(name);
}

}  // namespace

const std::vector<TDavProperty>& DavProperties() { return kProperties; }

const TDavProperty* FindProperty(const TDavName& name, TResourceKind kind) {
  for (const TDavProperty& p : kProperties)
    if ((p.appliesTo & kind) && name.Is(p.ns, p.local)) return &p;
  return nullptr;
}

void WriteProperties(const TPropContext& context, const TPropRequest& request, std::string& found,
                     std::string& missing) {
  switch (request.kind) {
    case TPropRequest::Prop:
      for (const TDavName& name : request.props) WriteOne(context, name, found, missing);
      break;
    // Names only, for every property that applies to this kind, without calling any writer.
    case TPropRequest::PropName:
      for (const TDavProperty& p : kProperties)
        if (p.appliesTo & context.resource.kind) found += EmptyTag({p.ns, p.local});
      break;
    case TPropRequest::AllProp:
      for (const TDavProperty& p : kProperties)
        if ((p.appliesTo & context.resource.kind) && p.inAllprop) {
          // allprop entries that have no value here are left out rather than reported missing.
          std::string ignored;
          WriteOne(context, {p.ns, p.local}, found, ignored);
        }
      for (const TDavName& name : request.include) {
        const TDavProperty* p = FindProperty(name, context.resource.kind);
        // Included names that allprop has already written are skipped; unknown ones, or ones not
        // applying to this kind, are reported missing.
        if (!p || !p->inAllprop) WriteOne(context, name, found, missing);
      }
      break;
  }
}

