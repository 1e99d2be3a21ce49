/*
 * Answers each request by method, then path. OPTIONS and the well-known redirect are answered for
 * any path, the writing methods are refused with 403 need-privileges before the path is parsed,
 * unknown paths get 404, and methods other than PROPFIND, GET, HEAD and REPORT get 405 with the
 * Allow list. PROPFIND writes the resource's own properties and, at depth 1, those of its
 * children; a book's members go to a TCardListBody stream in batches of kBatch. GET serves a
 * card's vCard with an entity tag built from its hash.
 */
#include "CardDavHandler.h"

#include "CardListBody.h"

namespace {

// Sent both in the OPTIONS answer and with every 405.
const char* const kAllow = "OPTIONS, GET, HEAD, PROPFIND, REPORT";
const char* const kDavClasses = "1, 3, access-control, addressbook";

// The privilege each writing method would need (RFC 3744 section 3).
const char* NeededPrivilege(const std::string& method) {
  if (method == "PUT") return "write-content";
  if (method == "DELETE") return "unbind";
  if (method == "PROPPATCH") return "write-properties";
  if (method == "MKCOL") return "bind";
  if (method == "MOVE") return "unbind";
  if (method == "COPY") return "bind";
  if (method == "ACL") return "write-acl";
  return nullptr;
}

// Checks a comma-separated If-None-Match list: each item is trimmed of spaces and tabs, a W/
// prefix is dropped so weak tags compare like strong ones, and * matches any tag. With "abc" as
// the tag, the list W/"abc", "def" matches at its first item.
bool EtagListHas(const std::string& header, const std::string& etag) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string item = header.substr(start, end - start);
    size_t a = item.find_first_not_of(" \t");
    size_t b = item.find_last_not_of(" \t");
    item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    if (item == "*" || item == etag) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TDavResponse TextResponse(int status, const std::string& text) {
  TDavResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = text;
  return r;
}

TDavResponse XmlResponse(int status, std::string body) {
  TDavResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

TCardDavHandler::TCardDavHandler(IContactBooks& books, std::function<std::string(TBook)> bookName)
    : books_(books), bookName_(std::move(bookName)) {}

TDavResponse TCardDavHandler::Handle(const TDavRequest& request) {
  // OPTIONS comes first, so it is answered for any path, known or not.
  if (request.method == "OPTIONS") return Options();
  // RFC 6764 section 5: discovery starts at the well-known address.
  if (request.path == "/.well-known/carddav" || request.path == "/.well-known/carddav/") {
    TDavResponse r = TextResponse(301, "See /\n");
    r.headers.emplace_back("Location", "/");
    return r;
  }
  if (const char* privilege = NeededPrivilege(request.method)) {
    // The raw path goes into the error body escaped for XML.
    std::string inner = "<d:resource><d:href>" + XmlEscape(request.rawPath) + "</d:href><d:privilege><d:" +
                        privilege + "/></d:privilege></d:resource>";
    return XmlResponse(403, ErrorBody({kNsDav, "need-privileges"}, inner));
  }
  TDavResource resource;
  bool known = ParseResourcePath(request.path, request.account, resource);
  if (request.method == "PROPFIND" || request.method == "GET" || request.method == "HEAD" ||
      request.method == "REPORT") {
    if (!known) return TextResponse(404, "Not found.\n");
    if (request.method == "PROPFIND") return Propfind(request, resource);
    if (request.method == "REPORT") return Report(request, resource);
    // HEAD takes the same path as GET.
    return Get(request, resource);
  }
  TDavResponse r = TextResponse(405, "Method not allowed.\n");
  r.headers.emplace_back("Allow", kAllow);
  return r;
}

TDavResponse TCardDavHandler::Options() {
  TDavResponse r = TextResponse(200, "");
  r.headers.emplace_back("DAV", kDavClasses);
  r.headers.emplace_back("Allow", kAllow);
  return r;
}

std::string TCardDavHandler::DisplayName(const TDavResource& resource) {
  switch (resource.kind) {
    case rkRoot: return "Tavrin";
    case rkHome: return resource.account;
    // Without a bookName callback a book is named by its path segment.
    case rkBook: return bookName_ ? bookName_(resource.book) : BookSegment(resource.book);
    case rkCard: return "";
  }
  return "";
}

TPropContext TCardDavHandler::ContextOf(const TDavResource& resource) {
  TPropContext context;
  context.resource = resource;
  context.displayName = DisplayName(resource);
  // Only books carry a sync token; the property writers report an empty one as missing.
  if (resource.kind == rkBook) context.syncToken = books_.SyncToken(resource.account, resource.book);
  return context;
}

TDavResponse TCardDavHandler::Propfind(const TDavRequest& request, const TDavResource& resource) {
  // RFC 4918 section 9.1: a server may refuse infinite depth. Without a
  // Depth header the request is taken as Depth 0, as clients that omit it mean.
  if (request.depth == "infinity" || request.depth == "Infinity")
    return XmlResponse(403, ErrorBody({kNsDav, "propfind-finite-depth"}));
  TPropRequest props;
  std::string error;
  if (!ParsePropfind(request.body, props, error)) return TextResponse(400, "Bad PROPFIND body: " + error + "\n");
  // Only a Depth of exactly 1 lists children; 0, a missing header or any other value answers for
  // the resource alone.
  bool depth1 = request.depth == "1";

  TPropContext self;
  std::optional<TCardData> cardData;
  if (resource.kind == rkCard) {
    std::vector<std::optional<TCardData>> cards = books_.ReadCards(resource.account, resource.book, {resource.serverID});
    // A path that parses but names no card of the book still gives 404.
    if (!cards[0]) return TextResponse(404, "Not found.\n");
    cardData = std::move(cards[0]);
    self.resource = resource;
    // Only the hash is set, for getetag; the card's text is kept in cardData, not in the context.
    self.cardHash = CardHash(*cardData);
  } else {
    self = ContextOf(resource);
  }
  std::string head = MultistatusStart();
  std::string found, missing;
  WriteProperties(self, props, found, missing);
  AppendPropResponse(head, HrefOf(resource), found, missing);

  // A card has no members, so depth is ignored for it.
  if (!depth1 || resource.kind == rkCard) return XmlResponse(207, head + MultistatusEnd());
  if (resource.kind == rkRoot || resource.kind == rkHome) {
    std::vector<TDavResource> children;
    if (resource.kind == rkRoot) {
      // The root lists only the requesting account's home.
      children.push_back({rkHome, request.account, TBook::Company, ""});
    } else {
      children.push_back({rkBook, request.account, TBook::Company, ""});
      children.push_back({rkBook, request.account, TBook::Personal, ""});
    }
    for (const TDavResource& child : children) {
      std::string childFound, childMissing;
      WriteProperties(ContextOf(child), props, childFound, childMissing);
      AppendPropResponse(head, HrefOf(child), childFound, childMissing);
    }
    return XmlResponse(207, head + MultistatusEnd());
  }
  // A book's members: streamed.
  std::string token;
  // The token ListCardIds fills is not used by PROPFIND.
  std::vector<TListedCard> cards = Listed(books_.ListCardIds(resource.account, resource.book, token));
  TCardListOptions options;
  options.book = resource;
  options.props = props;
  // The multistatus opening, already holding the book's own response, and its closing go to the
  // stream along with the card list, while the response body itself stays empty.
  options.head = std::move(head);
  options.tail = MultistatusEnd();
  options.batch = kBatch;
  TDavResponse r = XmlResponse(207, "");
  r.stream = std::make_unique<TCardListBody>(books_, std::move(cards), std::move(options));
  return r;
}

TDavResponse TCardDavHandler::Get(const TDavRequest& request, const TDavResource& resource) {
  if (resource.kind != rkCard) {
    return TextResponse(200, "Tavrin's address books over CardDAV. Add the address of this server, as the "
                             "settings window shows it, as a CardDAV address book in your mail program.\n");
  }
  std::vector<std::optional<TCardData>> cards = books_.ReadCards(resource.account, resource.book, {resource.serverID});
  if (!cards[0]) return TextResponse(404, "Not found.\n");
  std::string etag = FormatEtag(CardHash(*cards[0]));
  // A matching If-None-Match gives 304 with the tag and no body.
  if (!request.ifNoneMatch.empty() && EtagListHas(request.ifNoneMatch, etag)) {
    TDavResponse r;
    r.status = 304;
    r.headers = {{"ETag", etag}};
    return r;
  }
  // vCard 4.0 only when the Accept header names version=4.0; otherwise 3.0.
  TVCardVersion version = request.accept.find("version=4.0") != std::string::npos ? TVCardVersion::V4 : TVCardVersion::V3;
  TDavResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/vcard; charset=utf-8"}, {"ETag", etag}};
  r.body = WriteVCard(*cards[0], resource.account, resource.book, version);
  return r;
}
