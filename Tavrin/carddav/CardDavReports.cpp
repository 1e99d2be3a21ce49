// The REPORTs on an address book: addressbook-multiget and addressbook-query
// (RFC 6352 sections 8.6 and 8.7) and sync-collection (RFC 6578).
#include "CardDavHandler.h"
#include "CardListBody.h"

namespace {

// Strips spaces, tabs, CR and LF from both ends, and gives "" for empty or all-blank text; for
// example "  /u/company/a.vcf\n" becomes "/u/company/a.vcf". Hrefs, sync tokens and nresults pass
// through here because XML indentation can surround their text.
std::string Trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// The version card:address-data asks for inside `prop`; 3.0 unless 4.0.
TVCardVersion VersionAsked(pugi::xml_node prop) {
  // A missing address-data element or version attribute yields an empty value, so 3.0 is chosen;
  // only the exact text "4.0" selects 4.0, so "4" or " 4.0" stay 3.0.
  pugi::xml_node data = FindChild(prop, kNsCardDav, "address-data");
  return std::string(data.attribute("version").value()) == "4.0" ? TVCardVersion::V4 : TVCardVersion::V3;
}

// `version` is written only when DAV:prop is present; otherwise the caller's starting value
// stands. On a bad property list, `error` comes from ReadPropNames and the caller answers 400.
bool ReadReportProps(pugi::xml_node root, TPropRequest& props, TVCardVersion& version, std::string& error) {
  props = TPropRequest{};
  props.kind = TPropRequest::Prop;
  pugi::xml_node prop = FindChild(root, kNsDav, "prop");
  if (!prop) {
    // Without DAV:prop the members' entity tags are what a client needs.
    props.props.push_back({kNsDav, "getetag"});
    return true;
  }
  version = VersionAsked(prop);
  return ReadPropNames(prop, props.props, error);
}

// The path of an href: absolute URLs are cut to their path.
std::string HrefPath(const std::string& href) {
  size_t scheme = href.find("://");
  if (scheme == std::string::npos || href.find('/') < scheme) return href;
  size_t path = href.find('/', scheme + 3);
  return path == std::string::npos ? "/" : href.substr(path);
}

}  // namespace

// Takes the ids by value and moves each one out. Every entry is marked false, while SyncCollection
// marks removed cards true in the same field.
std::vector<TListedCard> Listed(std::vector<std::string> ids) {
  std::vector<TListedCard> cards;
  cards.reserve(ids.size());
  for (std::string& id : ids) cards.push_back({std::move(id), false});
  return cards;
}

namespace {

}  // namespace

// A malformed body gets 400. A report name outside the three, or any report aimed at something
// other than a book, gets 403 supported-report before the body is examined further. So the final
// return is reached only for sync-collection.
TDavResponse TCardDavHandler::Report(const TDavRequest& request, const TDavResource& resource) {
  pugi::xml_document doc;
  std::string error;
  if (!ParseXmlBody(request.body, doc, error)) return TextResponse(400, "Bad REPORT body: " + error + "\n");
  pugi::xml_node root = doc.document_element();
  TDavName name;
  ResolveName(root, name);
  bool known = name.Is(kNsCardDav, "addressbook-multiget") || name.Is(kNsCardDav, "addressbook-query") ||
               name.Is(kNsDav, "sync-collection");
  // RFC 3253 section 3.6: a report the resource does not support.
  if (!known || resource.kind != rkBook) return XmlResponse(403, ErrorBody({kNsDav, "supported-report"}));
  if (name.Is(kNsCardDav, "addressbook-multiget")) return Multiget(request, resource, root);
  if (name.Is(kNsCardDav, "addressbook-query")) return Query(request, resource, root);
  return SyncCollection(request, resource, root);
}

// Hrefs are gathered in document order and each is checked on its own; only valid ones add an id,
// so `ids` can be shorter than `hrefs`. With hrefs [A valid, B invalid, C valid], ids is [A, C].
// The answer loop then uses cards[0] for A, answers 404 for B without advancing `at`, and uses
// cards[1] for C. This relies on ReadCards returning one entry per id, in order.
TDavResponse TCardDavHandler::Multiget(const TDavRequest& request, const TDavResource& book, pugi::xml_node root) {
  TPropRequest props;
  TVCardVersion version = TVCardVersion::V3;
  std::string error;
  if (!ReadReportProps(root, props, version, error)) return TextResponse(400, "Bad multiget: " + error + "\n");
  // Each href is answered as the client spelled it.
  std::vector<std::string> hrefs;
  std::vector<std::string> ids;
  std::vector<bool> valid;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    TDavName childName;
    // Whitespace text, DAV:prop and any other child are skipped here.
    if (c.type() != pugi::node_element || !ResolveName(c, childName) || !childName.Is(kNsDav, "href")) continue;
    std::string href = Trimmed(c.text().get());
    std::string path;
    TDavResource resource;
    // A path that fails to decode, names another account, is not a card, or lies in the other book
    // counts as invalid. It is answered 404, the same as a card that is not stored.
    bool ok = DecodeRequestPath(HrefPath(href), path) && ParseResourcePath(path, request.account, resource) &&
              resource.kind == rkCard && resource.book == book.book;
    hrefs.push_back(href);
    valid.push_back(ok);
    if (ok) ids.push_back(resource.serverID);
  }
  // Having no href at all is a malformed request (400), whereas unusable hrefs only produce 404
  // entries.
  if (hrefs.empty()) return TextResponse(400, "Bad multiget: no DAV:href\n");
  std::vector<std::optional<TCardData>> cards = books_.ReadCards(book.account, book.book, ids);
  std::string out = MultistatusStart();
  size_t at = 0;
  for (size_t i = 0; i < hrefs.size(); ++i) {
    const std::optional<TCardData>* card = valid[i] ? &cards[at++] : nullptr;
    if (!card || !*card) {
      AppendStatusResponse(out, hrefs[i], "HTTP/1.1 404 Not Found");
      continue;
    }
    TPropContext context;
    context.resource = {rkCard, book.account, book.book, (*card)->serverID};
    context.cardHash = CardHash(**card);
    context.card = &**card;
    context.version = version;
    std::string found, missing;
    WriteProperties(context, props, found, missing);
    AppendPropResponse(out, hrefs[i], found, missing);
  }
  return XmlResponse(207, out + MultistatusEnd());
}

// Without CARDDAV:filter, the default filter has no prop-filters, and CardMatches accepts every
// card for it. A failed filter parse gives 403 with the precondition named in `refusal` when one
// is set, and 400 with the error text otherwise.
TDavResponse TCardDavHandler::Query(const TDavRequest& request, const TDavResource& book, pugi::xml_node root) {
  TCardListOptions options;
  std::string error;
  if (!ReadReportProps(root, options.props, options.version, error))
    return TextResponse(400, "Bad addressbook-query: " + error + "\n");
  TCardFilter filter;
  if (pugi::xml_node f = FindChild(root, kNsCardDav, "filter")) {
    if (!ParseCardFilter(f, filter, error)) {
      if (!filter.refusal.empty()) return XmlResponse(403, ErrorBody({kNsCardDav, filter.refusal.c_str()}));
      return TextResponse(400, "Bad addressbook-query filter: " + error + "\n");
    }
  }
  if (pugi::xml_node limit = FindChild(root, kNsCardDav, "limit")) {
    // A missing nresults element reads as "" and is rejected. At most nine plain digits are
    // accepted, so there is no sign and stoul cannot overflow: "25" becomes 25. A limit of 0
    // returns an empty multistatus without listing the book.
    std::string n = Trimmed(FindChild(limit, kNsCardDav, "nresults").text().get());
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
      return TextResponse(400, "Bad addressbook-query limit\n");
    options.limit = std::stoul(n);
    if (options.limit == 0) return XmlResponse(207, MultistatusStart() + MultistatusEnd());
  }
  std::string token;
  std::vector<TListedCard> cards = Listed(books_.ListCardIds(book.account, book.book, token));
  options.book = book;
  options.filter = std::move(filter);
  options.head = MultistatusStart();
  options.tail = MultistatusEnd();
  options.batch = kBatch;
  (void)request;
  // The body starts empty; the stream object gets the book interface, the ids and the options,
  // including the head and tail wrappers and the batch size, and produces the multistatus from
  // them.
  TDavResponse r = XmlResponse(207, "");
  r.stream = std::make_unique<TCardListBody>(books_, std::move(cards), std::move(options));
  return r;
}

// A missing or empty sync-token lists every member; otherwise only the changes since that token
// are listed. A change without card data becomes an entry flagged as a removal. Either path sets
// `token`, which the tail sends so the client can continue from it next time.
TDavResponse TCardDavHandler::SyncCollection(const TDavRequest& request, const TDavResource& book,
                                             pugi::xml_node root) {
  (void)request;
  TCardListOptions options;
  std::string error;
  if (!ReadReportProps(root, options.props, options.version, error))
    return TextResponse(400, "Bad sync-collection: " + error + "\n");
  pugi::xml_node tokenElement = FindChild(root, kNsDav, "sync-token");
  // A missing sync-token element has empty text, so it is treated the same as an empty one: an
  // initial sync.
  std::string since = Trimmed(tokenElement.text().get());
  std::string token;
  std::vector<TListedCard> cards;
  if (since.empty()) {
    // The first sync: every member.
    cards = Listed(books_.ListCardIds(book.account, book.book, token));
  } else {
    std::vector<std::pair<std::string, std::optional<TCardData>>> changes;
    if (!books_.ChangesSince(book.account, book.book, since, changes, token)) {
      // RFC 6578 section 3.2 names the precondition; it is sent with 400
      // rather than 403, as Thunderbird lists the book again only after a
      // 400 and stops syncing it for good after a 403.
      return XmlResponse(400, ErrorBody({kNsDav, "valid-sync-token"}));
    }
    for (auto& [id, card] : changes)
      cards.push_back({std::move(id), !card.has_value()});
  }
  options.book = book;
  options.head = MultistatusStart();
  // The token is escaped because it goes into XML text.
  options.tail = "<d:sync-token>" + XmlEscape(token) + "</d:sync-token>\n" + MultistatusEnd();
  options.batch = kBatch;
  TDavResponse r = XmlResponse(207, "");
  r.stream = std::make_unique<TCardListBody>(books_, std::move(cards), std::move(options));
  return r;
}
