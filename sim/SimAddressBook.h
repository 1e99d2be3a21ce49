// The simulator's accounts, address books and mailboxes: the built-in demo,
// a generated company directory of any size, and the JSON data file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

// One item of a contacts folder as the ActiveSync host serves it.
struct TSimItem {
  std::string serverId;
  // Contacts / Contacts2 element name -> text, in schema order.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> categories;

  std::string Field(const std::string& name) const;
  // Changes whenever anything a client would see changes.
  std::string Fingerprint() const;
};

struct TSimDepartment {
  std::string id;      // served as "PTY_" + id
  std::string name;
  std::string parent;  // "0" for a top-level department
};

struct TSimColleague {
  TSimItem contact;                      // serverId = the colleague's id
  std::vector<std::string> departments;  // department ids, one "ADD:" category each
};

struct TSimCompanyBook {
  std::vector<TSimDepartment> departments;
  std::vector<TSimColleague> colleagues;
};

struct TSimMessage {
  std::string from, to, subject, date, body;
  // The message as the POP3 server hands it out (CRLF line ends).
  std::string ToRfc822(int number) const;
};

struct TSimAccount {
  std::string address;
  std::string password;
  bool hasCompanyBook = true;
  std::vector<TSimItem> contacts;  // the personal address book
  std::vector<TSimMessage> mailbox;
};

struct TSimData {
  std::vector<TSimAccount> accounts;
  TSimCompanyBook company;

  TSimAccount* FindAccount(const std::string& address);
};

// Prefix of department server ids.
constexpr const char* kDepartmentPrefix = "PTY_";

// Where a field goes on the wire: 0 not a contact field, 1 "Contacts:", 2 "Contacts2:".
int ContactFieldPage(const std::string& name);
// Sorts `fields` into schema order (the order the host writes them).
void SortContactFields(std::vector<std::pair<std::string, std::string>>& fields);

TSimData BuiltInDemoData();
// A directory of `colleagues` people in about colleagues/50 departments
// (at least one), nested up to three levels; every 25th person also belongs
// to a second department. Deterministic for a given size.
TSimCompanyBook GenerateCompanyBook(int colleagues);

// Reads the JSON data file format (see sim/README.md). False with a message
// naming the offending entry when the text is not a valid data file.
bool ParseSimData(const std::string& json, TSimData& out, std::string& error);
bool LoadSimData(const std::string& path, TSimData& out, std::string& error);

// The company folder's items in delivery order: departments with every parent
// before its children, then colleagues. (Data files with unknown parents or
// cycles are refused when read; such departments would come last.)
std::vector<TSimItem> CompanyBookItems(const TSimCompanyBook& book);

}  // namespace sim
