/*
 * Turns answer records into the XML text of FolderSync and Sync answers. Each public builder makes
 * a pugixml document, fills it through the helpers in the anonymous namespace, and hands it to
 * Serialize, which writes the fixed XML head and DOCTYPE followed by the tree. A Sync answer is
 * nested per collection: the collection's own fields come first, then the server's Commands, then
 * the Responses to the device's commands. The same helper writes contact ApplicationData for Add,
 * Change and Fetch. The builders keep no state between calls, but Add and Change commands must
 * carry a non-null item.
 */
#include "ActiveSyncAnswers.h"

#include <pugixml.hpp>

#include <sstream>

namespace sim {

namespace {

// Written by hand ahead of every document, because the save call in Serialize suppresses pugixml's
// own declaration.
const char* const kXmlHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n";

// The element is appended even when the text is empty, so callers guard optional elements such as
// ServerId and Class themselves.
void AddText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

std::string Serialize(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << kXmlHead;
  // format_raw writes no indentation or newlines between elements, and format_no_declaration
  // leaves kXmlHead as the only head.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Contact fields, then the categories, each element carrying the namespace of
// its code page (the ApplicationData element itself is in AirSync).
void AppendApplicationData(pugi::xml_node parent, const TSimItem& item) {
  pugi::xml_node data = parent.append_child("ApplicationData");
  for (const auto& [name, value] : item.fields) {
    // A field whose page is 0 is dropped. Page 2 maps to the Contacts2 namespace and any other
    // nonzero page maps to Contacts.
    int page = ContactFieldPage(name);
    if (page == 0) continue;
    pugi::xml_node field = data.append_child(name.c_str());
    field.append_attribute("xmlns") = page == 2 ? "Contacts2:" : "Contacts:";
    field.text().set(value.c_str());
  }
  // Categories always follow the fields and are written only when there is at least one, so an
  // item without categories gets no empty Categories element.
  if (!item.categories.empty()) {
    pugi::xml_node categories = data.append_child("Categories");
    categories.append_attribute("xmlns") = "Contacts:";
    for (const auto& c : item.categories) AddText(categories, "Category", c);
  }
}

void AppendCommands(pugi::xml_node collection, const std::vector<TSyncCommand>& commands) {
  // An empty list writes nothing, so a collection without server changes has no Commands element
  // at all.
  if (commands.empty()) return;
  pugi::xml_node list = collection.append_child("Commands");
  for (const TSyncCommand& c : commands) {
    // Add and Change both dereference c.item to write the full ApplicationData, while Delete
    // carries only the ServerId.
    switch (c.kind) {
      case TSyncCommand::TKind::Add: {
        pugi::xml_node add = list.append_child("Add");
        AddText(add, "ServerId", c.serverId);
        AppendApplicationData(add, *c.item);
        break;
      }
      case TSyncCommand::TKind::Change: {
        pugi::xml_node change = list.append_child("Change");
        AddText(change, "ServerId", c.serverId);
        AppendApplicationData(change, *c.item);
        break;
      }
      case TSyncCommand::TKind::Delete:
        AddText(list.append_child("Delete"), "ServerId", c.serverId);
        break;
    }
  }
}

void AppendResponses(pugi::xml_node collection, const std::vector<TClientResponse>& responses) {
  if (responses.empty()) return;
  pugi::xml_node list = collection.append_child("Responses");
  for (const TClientResponse& r : responses) {
    switch (r.kind) {
      case TClientResponse::TKind::Add: {
        pugi::xml_node add = list.append_child("Add");
        AddText(add, "ClientId", r.clientId);
        // ServerId is left out when it is empty, as with an Add that was refused before an id was
        // assigned.
        if (!r.serverId.empty()) AddText(add, "ServerId", r.serverId);
        AddText(add, "Status", std::to_string(r.status));
        break;
      }
      case TClientResponse::TKind::Change:
      case TClientResponse::TKind::Delete: {
        // Change and Delete share one shape, and only the element name differs.
        pugi::xml_node node = list.append_child(r.kind == TClientResponse::TKind::Change ? "Change" : "Delete");
        AddText(node, "ServerId", r.serverId);
        AddText(node, "Status", std::to_string(r.status));
        break;
      }
      case TClientResponse::TKind::Fetch: {
        pugi::xml_node fetch = list.append_child("Fetch");
        AddText(fetch, "ServerId", r.serverId);
        AddText(fetch, "Status", std::to_string(r.status));
        // ApplicationData is written only when an item was found; a failed Fetch has a null item
        // and carries just ServerId and Status.
        if (r.item) AppendApplicationData(fetch, *r.item);
        break;
      }
    }
  }
}

}  // namespace

std::string FolderSyncAnswerXml(int status, const std::string& syncKey, const std::vector<TFolderInfo>& folders) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("FolderSync");
  root.append_attribute("xmlns") = "FolderHierarchy:";
  AddText(root, "Status", std::to_string(status));
  AddText(root, "SyncKey", syncKey);
  pugi::xml_node changes = root.append_child("Changes");
  // Count equals the list size, so the answer built for key "1" with an empty list reports Count 0
  // and has no Add elements.
  AddText(changes, "Count", std::to_string(folders.size()));
  for (const TFolderInfo& f : folders) {
    pugi::xml_node add = changes.append_child("Add");
    AddText(add, "ServerId", f.serverId);
    AddText(add, "ParentId", f.parentId);
    AddText(add, "DisplayName", f.displayName);
    AddText(add, "Type", std::to_string(f.type));
  }
  return Serialize(doc);
}

std::string FolderSyncStatusAnswerXml(int status) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("FolderSync");
  root.append_attribute("xmlns") = "FolderHierarchy:";
  AddText(root, "Status", std::to_string(status));
  return Serialize(doc);
}

std::string SyncAnswerXml(const std::vector<TCollectionAnswer>& collections) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Sync");
  root.append_attribute("xmlns") = "AirSync:";
  pugi::xml_node list = root.append_child("Collections");
  for (const TCollectionAnswer& c : collections) {
    // The element order is fixed: Class (only when non-empty), SyncKey, CollectionId, Status, the
    // MoreAvailable flag, then Commands, then Responses.
    pugi::xml_node node = list.append_child("Collection");
    if (!c.className.empty()) AddText(node, "Class", c.className);
    AddText(node, "SyncKey", c.syncKey);
    AddText(node, "CollectionId", c.collectionId);
    AddText(node, "Status", std::to_string(c.status));
    // MoreAvailable is an empty element, and its presence alone is the signal.
    if (c.moreAvailable) node.append_child("MoreAvailable");
    AppendCommands(node, c.commands);
    AppendResponses(node, c.responses);
  }
  return Serialize(doc);
}

std::string SyncStatusAnswerXml(int status) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Sync");
  root.append_attribute("xmlns") = "AirSync:";
  AddText(root, "Status", std::to_string(status));
  return Serialize(doc);
}

}  // namespace sim
