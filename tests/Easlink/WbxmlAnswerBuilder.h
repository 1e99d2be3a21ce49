// Large ActiveSync answers written straight as WBXML tokens, for tests and
// benchmarks of answer sizes that libwbxml's own XML-to-WBXML encoder (which
// builds a tree the same slow way as its decoder) would take minutes to make.
#pragma once

#include <string>

namespace wbxml_answer {

// Code pages and tag tokens (with the content bit) of the ActiveSync tables.
enum : unsigned char {
  kPageAirSync = 0x00,
  kPageContacts = 0x01,
  kPageFolderHierarchy = 0x07,
  kPageAirSyncBase = 0x11,
  kSwitchPage = 0x00,
  kEnd = 0x01,
  kStrI = 0x03,
  // AirSync
  kSync = 0x45,
  kAdd = 0x47,
  kSyncKey = 0x4B,
  kServerId = 0x4D,
  kStatus = 0x4E,
  kCollection = 0x4F,
  kCollectionId = 0x52,
  kCommands = 0x56,
  kCollections = 0x5C,
  kApplicationData = 0x5D,
  // Contacts
  kBusinessPhoneNumber = 0x53,
  kCategories = 0x55,
  kCategory = 0x56,
  kCompanyName = 0x59,
  kDepartment = 0x5A,
  kEmail1Address = 0x5B,
  kFileAs = 0x5E,
  kFirstName = 0x5F,
  kJobTitle = 0x68,
  kLastName = 0x69,
  kMobilePhoneNumber = 0x6B,
  // AirSyncBase
  kType = 0x46,
  kBody = 0x4A,
  kEstimatedDataSize = 0x4C,
  // FolderHierarchy
  kDisplayName = 0x47,
  kFolderServerId = 0x48,
  kParentId = 0x49,
  kFolderType = 0x4A,
  kFolderStatus = 0x4C,
  kChanges = 0x4E,
  kFolderAdd = 0x4F,
  kFolderSync = 0x56,
};

// WBXML 1.3, unknown public id, UTF-8, empty string table.
inline std::string Header() { return std::string("\x03\x01\x6A\x00", 4); }

inline void Page(std::string& out, unsigned char page) {
  out.push_back(static_cast<char>(kSwitchPage));
  out.push_back(static_cast<char>(page));
}

// <tag>text</tag>
inline void Text(std::string& out, unsigned char tag, const std::string& text) {
  out.push_back(static_cast<char>(tag));
  out.push_back(static_cast<char>(kStrI));
  out += text;
  out.push_back('\0');
  out.push_back(static_cast<char>(kEnd));
}

inline void Open(std::string& out, unsigned char tag) { out.push_back(static_cast<char>(tag)); }
inline void Close(std::string& out) { out.push_back(static_cast<char>(kEnd)); }

// A Sync answer for collection 7 with sync key "k1" and `contacts` Add
// commands; contact i has server id "7:i", e-mail "useri@zentra.example",
// last name "Lasti", nine more texts, a category and a body.
inline std::string SyncAnswer(int contacts) {
  std::string out = Header();
  Open(out, kSync);
  Open(out, kCollections);
  Open(out, kCollection);
  Text(out, kSyncKey, "k1");
  Text(out, kCollectionId, "7");
  Text(out, kStatus, "1");
  Open(out, kCommands);
  for (int i = 0; i < contacts; ++i) {
    std::string n = std::to_string(i);
    Open(out, kAdd);
    Text(out, kServerId, "7:" + n);
    Open(out, kApplicationData);
    Page(out, kPageContacts);
    Text(out, kEmail1Address, "user" + n + "@zentra.example");
    Text(out, kFileAs, "Colleague " + n);
    Text(out, kFirstName, "First" + n);
    Text(out, kLastName, "Last" + n);
    Text(out, kCompanyName, "Zentra");
    Text(out, kDepartment, "Dept " + std::to_string(i % 50));
    Text(out, kJobTitle, "Engineer");
    Text(out, kBusinessPhoneNumber, "+86 10 5555 " + n);
    Text(out, kMobilePhoneNumber, "+86 139 0000 " + n);
    Open(out, kCategories);
    Text(out, kCategory, "ADD:" + std::to_string(i % 50));
    Close(out);
    Page(out, kPageAirSyncBase);
    Open(out, kBody);
    Text(out, kType, "1");
    Text(out, kEstimatedDataSize, "0");
    Close(out);  // Body
    Page(out, kPageAirSync);
    Close(out);  // ApplicationData
    Close(out);  // Add
  }
  for (int i = 0; i < 4; ++i) Close(out);  // Commands, Collection, Collections, Sync
  return out;
}

// A FolderSync answer listing `folders` contact folders; folder i has server
// id "fi" and display name "Folder i".
inline std::string FolderSyncAnswer(int folders) {
  std::string out = Header();
  Page(out, kPageFolderHierarchy);
  Open(out, kFolderSync);
  Text(out, kFolderStatus, "1");
  Open(out, kChanges);
  for (int i = 0; i < folders; ++i) {
    Open(out, kFolderAdd);
    Text(out, kFolderServerId, "f" + std::to_string(i));
    Text(out, kParentId, "0");
    Text(out, kDisplayName, "Folder " + std::to_string(i));
    Text(out, kFolderType, "14");
    Close(out);
  }
  Close(out);  // Changes
  Close(out);  // FolderSync
  return out;
}

}  // namespace wbxml_answer
