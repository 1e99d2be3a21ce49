// The XML side of WebDAV (RFC 4918): reading request bodies with their
// namespaces resolved, whatever prefixes a client chose, and writing
// multistatus answers with fixed prefixes. Knows nothing of CardDAV.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

constexpr const char* kNsDav = "DAV:";
constexpr const char* kNsCardDav = "urn:ietf:params:xml:ns:carddav";
constexpr const char* kNsCalendarServer = "http://calendarserver.org/ns/";

// An element's expanded name.
struct TDavName {
  std::string ns;
  std::string local;
  bool Is(const char* n, const char* l) const { return ns == n && local == l; }
  // "{ns}local"
  std::string Clark() const { return "{" + ns + "}" + local; }
  bool operator==(const TDavName& other) const { return ns == other.ns && local == other.local; }
};

// The element's namespace from the nearest xmlns declaration; false when its
// prefix is bound nowhere.
bool ResolveName(pugi::xml_node element, TDavName& name);
// Parses a request body; false with a reason for anything that is not one
// well-formed XML document. A body with a DOCTYPE is refused: no DAV client
// sends one, and entity tricks have no place here.
bool ParseXmlBody(const std::string& body, pugi::xml_document& doc, std::string& error);
// The first child element with that expanded name, or an empty node.
pugi::xml_node FindChild(pugi::xml_node parent, const char* ns, const char* local);

// What a PROPFIND (or a REPORT's DAV:prop) asks for.
struct TPropRequest {
  enum TKind { AllProp, PropName, Prop } kind = AllProp;
  std::vector<TDavName> props;    // Prop: the names asked for
  std::vector<TDavName> include;  // AllProp: DAV:include
};
// An empty body asks for all properties (RFC 4918 section 9.1).
bool ParsePropfind(const std::string& body, TPropRequest& request, std::string& error);
// The property names inside a DAV:prop element.
bool ReadPropNames(pugi::xml_node prop, std::vector<TDavName>& names, std::string& error);

std::string XmlEscape(const std::string& text);

// Multistatus text. Known namespaces get the prefixes d, card and cs, which
// the document element declares; any other gets its own declaration.
std::string MultistatusStart();
std::string MultistatusEnd();
std::string OpenTag(const TDavName& name);
std::string CloseTag(const TDavName& name);
std::string EmptyTag(const TDavName& name);
// One DAV:response: the found properties (already written) with status 200
// first, as some clients read only the first propstat, then the missing ones
// with 404. Either may be empty.
void AppendPropResponse(std::string& out, const std::string& href, const std::string& found,
                        const std::string& missing);
// A DAV:response with a status and no properties (a removed or unknown member).
void AppendStatusResponse(std::string& out, const std::string& href, const std::string& status);
// A DAV:error body naming one precondition, e.g. {DAV:}valid-sync-token.
std::string ErrorBody(const TDavName& condition, const std::string& inner = "");
