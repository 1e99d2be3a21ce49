/*
 * Reads and writes the WebDAV XML of requests and answers. ParseXmlBody loads a body and refuses a
 * DOCTYPE, anything but one document element, or an unbound prefix; ResolveName turns an element's
 * prefixed name into namespace and local name, and FindChild, ReadPropNames and ParsePropfind
 * build on it. The writers emit text with the fixed prefixes d, card and cs, which
 * MultistatusStart and ErrorBody declare on the root, and declare an x prefix inline for any other
 * namespace.
 */
#include "DavXml.h"

#include <cstring>

namespace {

struct TKnownPrefix {
  const char* ns;
  const char* prefix;
};
// OpenTag, CloseTag and EmptyTag write these prefixes without declaring them, so they must match
// the declarations in MultistatusStart and ErrorBody.
constexpr TKnownPrefix kPrefixes[] = {{kNsDav, "d"}, {kNsCardDav, "card"}, {kNsCalendarServer, "cs"}};

const char* PrefixOf(const std::string& ns) {
  for (const TKnownPrefix& p : kPrefixes)
    if (ns == p.ns) return p.prefix;
  return nullptr;
}

}  // namespace

// Looks for the binding of the element's prefix on the element, then on each ancestor. An
// unprefixed name with no xmlns anywhere has the empty namespace and succeeds; an unbound prefix
// fails. For example <card:filter> under a root with xmlns:card gets the root's value.
bool ResolveName(pugi::xml_node element, TDavName& name) {
  std::string qname = element.name();
  size_t colon = qname.find(':');
  std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  name.local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) {
      name.ns = a.value();
      // xmlns:p="" does not bind a prefix (XML Namespaces 1.0).
      return !(prefix.size() && name.ns.empty());
    }
  }
  name.ns.clear();
  return prefix.empty();
}

bool ParseXmlBody(const std::string& body, pugi::xml_document& doc, std::string& error) {
  // With parse_doctype a DOCTYPE is kept as a node, so the loop below can find and refuse it.
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    error = std::string("malformed XML (") + parsed.description() + " at offset " + std::to_string(parsed.offset) + ")";
    return false;
  }
  int elements = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      error = "a DOCTYPE is not accepted";
      return false;
    }
    if (n.type() == pugi::node_element) ++elements;
  }
  // Top-level elements are counted; any count but exactly one is refused.
  if (elements != 1) {
    error = "no document element";
    return false;
  }
  // Every element's prefix must be bound.
  for (pugi::xml_node n = doc.document_element(); n;) {
    TDavName name;
    if (n.type() == pugi::node_element && !ResolveName(n, name)) {
      error = std::string("unbound namespace prefix in <") + n.name() + ">";
      return false;
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return true;
}

// Matches by namespace and local name, so any prefix the client chose works; the first match is
// returned, a null node when there is none.
pugi::xml_node FindChild(pugi::xml_node parent, const char* ns, const char* local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    TDavName name;
    if (ResolveName(c, name) && name.Is(ns, local)) return c;
  }
  return pugi::xml_node();
}

// Appends to `names` without clearing it; text and comment children are skipped.
bool ReadPropNames(pugi::xml_node prop, std::vector<TDavName>& names, std::string& error) {
  for (pugi::xml_node c = prop.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    TDavName name;
    if (!ResolveName(c, name)) {
      error = "unbound namespace prefix";
      return false;
    }
    names.push_back(std::move(name));
  }
  return true;
}

bool ParsePropfind(const std::string& body, TPropRequest& request, std::string& error) {
  request = TPropRequest{};
  // An empty or whitespace-only body is a valid PROPFIND and yields the default request.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  pugi::xml_document doc;
  if (!ParseXmlBody(body, doc, error)) return false;
  pugi::xml_node root = doc.document_element();
  TDavName rootName;
  // The result is not checked because ParseXmlBody has already refused an unbound root prefix.
  ResolveName(root, rootName);
  if (!rootName.Is(kNsDav, "propfind")) {
    error = "expected DAV:propfind, got " + rootName.Clark();
    return false;
  }
  // Tried in this order, so a body naming both prop and allprop is read as prop.
  if (pugi::xml_node prop = FindChild(root, kNsDav, "prop")) {
    request.kind = TPropRequest::Prop;
    return ReadPropNames(prop, request.props, error);
  }
  if (FindChild(root, kNsDav, "propname")) {
    request.kind = TPropRequest::PropName;
    return true;
  }
  if (FindChild(root, kNsDav, "allprop")) {
    request.kind = TPropRequest::AllProp;
    if (pugi::xml_node include = FindChild(root, kNsDav, "include"))
      return ReadPropNames(include, request.include, error);
    return true;
  }
  error = "DAV:propfind names neither prop, propname nor allprop";
  return false;
}

// CR becomes a character reference so it survives the line-end normalisation of XML parsers; the
// output is also used inside double-quoted attributes.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MultistatusStart() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\" "
         "xmlns:cs=\"http://calendarserver.org/ns/\">\n";
}

std::string MultistatusEnd() { return "</d:multistatus>\n"; }

// For a namespace without a known prefix the element declares x itself: {"urn:a", "b"} gives <x:b
// xmlns:x="urn:a">.
std::string OpenTag(const TDavName& name) {
  if (const char* prefix = PrefixOf(name.ns)) return std::string("<") + prefix + ":" + name.local + ">";
  return "<x:" + name.local + " xmlns:x=\"" + XmlEscape(name.ns) + "\">";
}

std::string CloseTag(const TDavName& name) {
  if (const char* prefix = PrefixOf(name.ns)) return std::string("</") + prefix + ":" + name.local + ">";
  return "</x:" + name.local + ">";
}

std::string EmptyTag(const TDavName& name) {
  if (const char* prefix = PrefixOf(name.ns)) return std::string("<") + prefix + ":" + name.local + "/>";
  return "<x:" + name.local + " xmlns:x=\"" + XmlEscape(name.ns) + "\"/>";
}

// `found` and `missing` are already written property XML; an empty one leaves out its propstat.
void AppendPropResponse(std::string& out, const std::string& href, const std::string& found,
                        const std::string& missing) {
  out += "<d:response><d:href>";
  out += XmlEscape(href);
  out += "</d:href>";
  if (!found.empty()) {
    out += "<d:propstat><d:prop>";
    out += found;
    out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
  }
  if (!missing.empty()) {
    out += "<d:propstat><d:prop>";
    out += missing;
    out += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
  }
  out += "</d:response>\n";
}

// `status` is written as it stands, without escaping.
void AppendStatusResponse(std::string& out, const std::string& href, const std::string& status) {
  out += "<d:response><d:href>";
  out += XmlEscape(href);
  out += "</d:href><d:status>";
  out += status;
  out += "</d:status></d:response>\n";
}

// An empty `inner` writes the condition as an empty element, such as <card:supported-filter/>.
std::string ErrorBody(const TDavName& condition, const std::string& inner) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                    "xmlns:card=\"urn:ietf:params:xml:ns:carddav\" xmlns:cs=\"http://calendarserver.org/ns/\">";
  out += inner.empty() ? EmptyTag(condition) : OpenTag(condition) + inner + CloseTag(condition);
  out += "</d:error>\n";
  return out;
}
