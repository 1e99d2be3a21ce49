// The ActiveSync documents of contact sync: the FolderSync request and the
// reading of its answer, the Sync request written from an IASReqSync and the
// Sync answer read into an IASRespSync. Elements are matched by local name;
// namespaces are "xmlns" attributes as libwbxml writes them.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "Easlink_TLB.h"

// The fixed FolderSync request (sync key 0: always the whole hierarchy).
extern const char kFolderSyncRequest[];

// Appends the "Sync" element built from `request` to `parent`; false (and
// nothing appended) for a nil request.
bool WriteSyncRequest(IASReqSync* request, pugi::xml_node parent);
// The whole request text as posted: "<?xml version="1.0"?>" and the compact
// Sync element. Empty for a nil request.
std::string SyncRequestText(IASReqSync* request);
// Compact serialisation of a document's root without declaration.
std::string NodeToText(const pugi::xml_node& node);

// Every "FolderSync/Changes/Add" as an IASCollectionInfo, in document order;
// nil when there is none.
TRefPtr<IASVariantList> ReadFolderSyncResponse(const pugi::xml_document& doc);
// Reads a top-level "Sync" element; its collections are read when it has no
// Status or Status 1.
TRefPtr<IASRespSync> ReadSyncResponse(const pugi::xml_node& sync);
// Reads the contact of an "ApplicationData" element (no namespace check).
TRefPtr<IASContact> ReadContact(const pugi::xml_node& applicationData);

// "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ" of an automation date, no time-zone change.
std::string FormatASDate(double date);
// The automation date of a 24-character "yyyy-mm-ddThh:mm:ss.zzzZ" text; 0
// for any other text, a field that is no number or an impossible date.
double ParseASDate(const std::string& text);

// Loads an answer's XML text; element look-ups then work on `doc`.
bool LoadXmlText(pugi::xml_document& doc, const std::string& xml);
