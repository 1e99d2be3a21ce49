// What the CardDAV server answers: discovery (RFC 6764, RFC 5397, RFC 6352
// section 7), PROPFIND, GET with entity tags, the three REPORTs, and the
// refusal of every writing method (the books are the service's). Reads the
// books only through IContactBooks.
#pragma once

#include <functional>
#include <string>

#include "CardDavProperties.h"
#include "CardDavResources.h"
#include "ContactBooks.h"
#include "DavServer.h"
#include "DavXml.h"

class TCardDavHandler : public IDavHandler {
 public:
  // `books` must outlive the handler; `bookName` gives a book's display name.
  TCardDavHandler(IContactBooks& books, std::function<std::string(TBook)> bookName);

  TDavResponse Handle(const TDavRequest& request) override;

  // Cards written per piece of a streamed answer.
  static constexpr size_t kBatch = 250;

 private:
  TDavResponse Options();
  TDavResponse Propfind(const TDavRequest& request, const TDavResource& resource);
  TDavResponse Get(const TDavRequest& request, const TDavResource& resource);
  TDavResponse Report(const TDavRequest& request, const TDavResource& resource);
  TDavResponse Multiget(const TDavRequest& request, const TDavResource& book, pugi::xml_node root);
  TDavResponse Query(const TDavRequest& request, const TDavResource& book, pugi::xml_node root);
  TDavResponse SyncCollection(const TDavRequest& request, const TDavResource& book, pugi::xml_node root);
  TPropContext ContextOf(const TDavResource& resource);
  std::string DisplayName(const TDavResource& resource);

  IContactBooks& books_;
  std::function<std::string(TBook)> bookName_;
};

// Plain answers shared by the handler's parts.
TDavResponse TextResponse(int status, const std::string& text);
TDavResponse XmlResponse(int status, std::string body);
