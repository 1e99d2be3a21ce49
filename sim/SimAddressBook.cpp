/*
 * Builds the simulator's account and company data, either from a JSON data file or from built-in
 * and generated sets, and turns the company book into contact items. Parsing validates as it goes
 * and reports the first problem with its place, such as "accounts[0].contacts[2]". The output is
 * replaced only once the whole file has passed. Contact fields are kept in the order of one schema
 * table, which also gives each field's code page, so fingerprints come out stable.
 * CompanyBookItems emits departments parent-first as contacts carrying a PARENT category, then
 * colleagues with one ADD category per department.
 */
#include "SimAddressBook.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sim {

namespace {

// Contact elements in schema order; the second member is the code page.
const std::vector<std::pair<std::string, int>>& ContactFieldTable() {
  // A field's index in this table is its rank for SortContactFields. Names absent from the table
  // have page 0 and are refused in data files.
  static const std::vector<std::pair<std::string, int>> table = {
      {"Anniversary", 1}, {"AssistantName", 1}, {"AssistantPhoneNumber", 1}, {"Birthday", 1},
      {"Business2PhoneNumber", 1}, {"BusinessAddressCity", 1}, {"BusinessPhoneNumber", 1}, {"WebPage", 1},
      {"BusinessAddressCountry", 1}, {"Department", 1}, {"Email1Address", 1}, {"Email2Address", 1},
      {"Email3Address", 1}, {"BusinessFaxNumber", 1}, {"FileAs", 1}, {"Alias", 1}, {"WeightedRank", 1},
      {"FirstName", 1}, {"MiddleName", 1}, {"HomeAddressCity", 1}, {"HomeAddressCountry", 1},
      {"HomeFaxNumber", 1}, {"HomePhoneNumber", 1}, {"Home2PhoneNumber", 1}, {"HomeAddressPostalCode", 1},
      {"HomeAddressState", 1}, {"HomeAddressStreet", 1}, {"MobilePhoneNumber", 1}, {"Suffix", 1},
      {"CompanyName", 1}, {"OtherAddressCity", 1}, {"OtherAddressCountry", 1}, {"CarPhoneNumber", 1},
      {"OtherAddressPostalCode", 1}, {"OtherAddressState", 1}, {"OtherAddressStreet", 1}, {"PagerNumber", 1},
      {"Title", 1}, {"BusinessAddressPostalCode", 1}, {"LastName", 1}, {"Spouse", 1},
      {"BusinessAddressState", 1}, {"BusinessAddressStreet", 1}, {"JobTitle", 1}, {"YomiFirstName", 1},
      {"YomiLastName", 1}, {"YomiCompanyName", 1}, {"OfficeLocation", 1}, {"RadioPhoneNumber", 1},
      {"Picture", 1}, {"CustomerId", 2}, {"GovernmentId", 2}, {"IMAddress", 2}, {"IMAddress2", 2},
      {"IMAddress3", 2}, {"ManagerName", 2}, {"CompanyMainPhone", 2}, {"AccountName", 2}, {"NickName", 2},
      {"MMS", 2}};
  return table;
}

// Linear scan; unknown names rank at table.size(), after every known field.
int FieldRank(const std::string& name) {
  const auto& table = ContactFieldTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].first == name) return static_cast<int>(i);
  }
  return static_cast<int>(table.size());
}

TSimItem MakePerson(const std::string& id, const std::string& first, const std::string& last,
                    const std::string& email, const std::string& title, const std::string& phone) {
  TSimItem item;
  item.serverId = id;
  // FileAs is built last name first, e.g. "Lopez, Maria". The sort puts the fields into table
  // order whatever order they were added in.
  item.fields = {{"FirstName", first}, {"LastName", last}, {"Email1Address", email}, {"FileAs", last + ", " + first}};
  if (!title.empty()) item.fields.emplace_back("JobTitle", title);
  if (!phone.empty()) item.fields.emplace_back("BusinessPhoneNumber", phone);
  SortContactFields(item.fields);
  return item;
}

// A department travels as a contact: its name in LastName, its parent in the
// one category ("PARENT:" + parent id, "0" for the top level).
TSimItem DepartmentItem(const TSimDepartment& d) {
  TSimItem item;
  // The prefix keeps department ids apart from colleague ids, which ReadCompany forbids to start
  // with it.
  item.serverId = kDepartmentPrefix + d.id;
  item.fields = {{"FileAs", d.name}, {"LastName", d.name}};
  SortContactFields(item.fields);
  item.categories = {"PARENT:" + d.parent};
  return item;
}

// Reads every member of a contact object that names a contact field; other
// members must be among `allowed`.
bool ReadContactObject(const Json::Value& value, const std::string& where, const std::set<std::string>& allowed,
                       TSimItem& item, std::string& error) {
  if (!value.isObject()) {
    error = where + ": not an object";
    return false;
  }
  for (const std::string& key : value.getMemberNames()) {
    // Allowed members such as "id" are skipped before the field check, so they never become
    // fields.
    if (allowed.count(key)) continue;
    if (ContactFieldPage(key) == 0) {
      error = where + ": unknown member \"" + key + "\"";
      return false;
    }
    if (!value[key].isString()) {
      error = where + ": \"" + key + "\" must be a string";
      return false;
    }
    item.fields.emplace_back(key, value[key].asString());
  }
  SortContactFields(item.fields);
  // The id must be a non-empty string; when it is not, the caller returns false and the partly
  // filled item is dropped.
  if (!value.isMember("id") || !value["id"].isString() || value["id"].asString().empty()) {
    error = where + ": missing \"id\"";
    return false;
  }
  item.serverId = value["id"].asString();
  return true;
}

std::string StringMember(const Json::Value& value, const char* name) {
  // Absent or non-string members read as empty, so callers only test for emptiness.
  return value.isMember(name) && value[name].isString() ? value[name].asString() : "";
}

bool ReadCompany(const Json::Value& company, TSimCompanyBook& book, std::string& error) {
  std::set<std::string> departmentIds;
  // A missing "departments" member reads as an empty array.
  const Json::Value& departments = company["departments"];
  for (Json::ArrayIndex i = 0; i < departments.size(); ++i) {
    const Json::Value& d = departments[i];
    std::string where = "company.departments[" + std::to_string(i) + "]";
    TSimDepartment dep{StringMember(d, "id"), StringMember(d, "name"), StringMember(d, "parent")};
    // An empty parent means top level, written "0".
    if (dep.parent.empty()) dep.parent = "0";
    // "0" is the top-level marker, so no department may use it as its id.
    if (dep.id.empty() || dep.id == "0" || dep.name.empty()) {
      error = where + ": needs an \"id\" (not \"0\") and a \"name\"";
      return false;
    }
    if (!departmentIds.insert(dep.id).second) {
      error = where + ": duplicate id \"" + dep.id + "\"";
      return false;
    }
    book.departments.push_back(dep);
  }
  // Every parent must exist and following parents must reach the top.
  std::map<std::string, std::string> parentOf;
  for (const auto& d : book.departments) parentOf[d.id] = d.parent;
  for (const auto& d : book.departments) {
    std::string at = d.parent;
    // Walks up the parent chain; taking more steps than there are departments means a loop. With A
    // under B and B under A, the walk from A reaches steps 3 > 2 and reports a cycle.
    for (size_t steps = 0; at != "0"; ++steps) {
      if (!parentOf.count(at)) {
        error = "department \"" + d.id + "\": unknown parent \"" + at + "\"";
        return false;
      }
      if (steps > parentOf.size()) {
        error = "department \"" + d.id + "\": parents form a cycle";
        return false;
      }
      at = parentOf[at];
    }
  }
  const Json::Value& colleagues = company["colleagues"];
  std::set<std::string> ids;
  for (Json::ArrayIndex i = 0; i < colleagues.size(); ++i) {
    std::string where = "company.colleagues[" + std::to_string(i) + "]";
    TSimColleague c;
    if (!ReadContactObject(colleagues[i], where, {"id", "departments"}, c.contact, error)) return false;
    // rfind at position 0 tests for a prefix. Ids that start with the department prefix are
    // refused, as are ids repeated among colleagues.
    if (c.contact.serverId.rfind(kDepartmentPrefix, 0) == 0 || !ids.insert(c.contact.serverId).second) {
      error = where + ": id \"" + c.contact.serverId + "\" is taken or begins with " + kDepartmentPrefix;
      return false;
    }
    // Each listed department must be declared above, and a colleague needs at least one.
    const Json::Value& deps = colleagues[i]["departments"];
    for (Json::ArrayIndex k = 0; k < deps.size(); ++k) {
      std::string dep = deps[k].asString();
      if (!departmentIds.count(dep)) {
        error = where + ": unknown department \"" + dep + "\"";
        return false;
      }
      c.departments.push_back(dep);
    }
    if (c.departments.empty()) {
      error = where + ": belongs to no department";
      return false;
    }
    book.colleagues.push_back(std::move(c));
  }
  return true;
}

bool ReadAccount(const Json::Value& a, const std::string& where, TSimAccount& account, std::string& error) {
  account.address = StringMember(a, "address");
  account.password = StringMember(a, "password");
  if (account.address.empty()) {
    error = where + ": missing \"address\"";
    return false;
  }
  // companyBook is optional; when it is absent the account keeps its default.
  if (a.isMember("companyBook")) account.hasCompanyBook = a["companyBook"].asBool();
  // Contact ids need only be unique within one account.
  std::set<std::string> ids;
  const Json::Value& contacts = a["contacts"];
  for (Json::ArrayIndex i = 0; i < contacts.size(); ++i) {
    std::string itemWhere = where + ".contacts[" + std::to_string(i) + "]";
    TSimItem item;
    if (!ReadContactObject(contacts[i], itemWhere, {"id"}, item, error)) return false;
    if (!ids.insert(item.serverId).second) {
      error = itemWhere + ": duplicate id \"" + item.serverId + "\"";
      return false;
    }
    account.contacts.push_back(std::move(item));
  }
  const Json::Value& mailbox = a["mailbox"];
  // Mailbox messages are not checked; missing members become empty strings.
  for (Json::ArrayIndex i = 0; i < mailbox.size(); ++i) {
    const Json::Value& m = mailbox[i];
    account.mailbox.push_back({StringMember(m, "from"), StringMember(m, "to"), StringMember(m, "subject"),
                               StringMember(m, "date"), StringMember(m, "body")});
  }
  return true;
}

}  // namespace

// The first field with that name wins; an absent field and an empty value both give "".
std::string TSimItem::Field(const std::string& name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "";
}

// One line per field, then one per category. Because fields are kept sorted, equal contents give
// equal fingerprints, and a changed value, field or category changes the text.
std::string TSimItem::Fingerprint() const {
  std::string out;
  for (const auto& [key, value] : fields) out += key + "=" + value + '\n';
  for (const auto& c : categories) out += "#" + c + '\n';
  return out;
}

std::string TSimMessage::ToRfc822(int number) const {
  std::ostringstream out;
  // The Message-ID is derived from `number`, so distinct numbers give distinct ids.
  out << "From: " << from << "\r\nTo: " << to << "\r\nSubject: " << subject << "\r\nDate: " << date
      << "\r\nMessage-ID: <sim-" << number << "@zentra.example>\r\nMIME-Version: 1.0\r\n"
      << "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  // The body is re-split on LF and each line is ended with CRLF, including a last line that has no
  // newline.
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) out << line << "\r\n";
  return out.str();
}

TSimAccount* TSimData::FindAccount(const std::string& address) {
  for (auto& a : accounts) {
    // Exact, case-sensitive match. The returned pointer points into `accounts` and is invalidated
    // when that vector reallocates.
    if (a.address == address) return &a;
  }
  return nullptr;
}

int ContactFieldPage(const std::string& name) {
  // Zero means the name is not a contact field.
  for (const auto& [field, page] : ContactFieldTable()) {
    if (field == name) return page;
  }
  return 0;
}

void SortContactFields(std::vector<std::pair<std::string, std::string>>& fields) {
  // stable_sort keeps fields of equal rank, such as unknown or repeated names, in their given
  // order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return FieldRank(a.first) < FieldRank(b.first); });
}

TSimData BuiltInDemoData() {
  TSimData data;
  TSimAccount demo;
  demo.address = "demo@zentra.example";
  demo.password = "demo";
  demo.contacts = {MakePerson("P1", "Maria", "Lopez", "maria.lopez@example.net", "", "+1 555 0101"),
                   MakePerson("P2", "Tom", "Becker", "tom.becker@example.org", "", ""),
                   MakePerson("P3", "Yuki", "Tanaka", "yuki@example.com", "", "+81 3 5555 0199")};
  demo.mailbox = {
      {"Lena Park <lena.park@zentra.example>", "demo@zentra.example", "Welcome to Zentra",
       "Mon, 07 Dec 2026 09:00:00 +0000", "Hello,\nyour mailbox is ready.\nLena"},
      {"Omar Haddad <omar.haddad@zentra.example>", "demo@zentra.example", "Quarterly figures",
       "Tue, 08 Dec 2026 14:30:00 +0000", "The figures are attached to the wiki page.\nOmar"},
      {"Maria Lopez <maria.lopez@example.net>", "demo@zentra.example", "Lunch on Friday?",
       "Wed, 09 Dec 2026 11:15:00 +0000", "Are you free on Friday?\nMaria"}};
  data.accounts.push_back(std::move(demo));

  // Head Office is the top. Sales and Engineering sit under it and Support under Engineering, so
  // the demo tree is three levels deep; U4 belongs to two departments.
  data.company.departments = {{"1", "Head Office", "0"}, {"2", "Sales", "1"}, {"3", "Engineering", "1"},
                              {"4", "Support", "3"}};
  auto colleague = [](TSimItem item, std::vector<std::string> departments) {
    return TSimColleague{std::move(item), std::move(departments)};
  };
  data.company.colleagues = {
      colleague(MakePerson("U1", "Lena", "Park", "lena.park@zentra.example", "Managing Director", "+1 555 0001"),
                {"1"}),
      colleague(MakePerson("U2", "Omar", "Haddad", "omar.haddad@zentra.example", "Account Manager", "+1 555 0002"),
                {"2"}),
      colleague(MakePerson("U3", "Sofia", "Rossi", "sofia.rossi@zentra.example", "Engineer", "+1 555 0003"), {"3"}),
      colleague(MakePerson("U4", "Jonas", "Berg", "jonas.berg@zentra.example", "Support Lead", "+1 555 0004"),
                {"2", "4"}),
      colleague(MakePerson("U5", "Chen", "Wei", "chen.wei@zentra.example", "Support Engineer", "+1 555 0005"),
                {"4"})};
  return data;
}

TSimCompanyBook GenerateCompanyBook(int colleagues) {
  static const char* const kFirst[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Grace", "Hugo",
                                       "Ines", "Jakob", "Kira", "Leo", "Mia", "Noah", "Olga", "Paul"};
  static const char* const kLast[] = {"Adams", "Brown", "Costa", "Dietz", "Evans", "Fischer", "Garcia",
                                      "Hansen", "Ito", "Jensen", "Klein", "Lund", "Meyer", "Novak"};
  static const char* const kUnits[] = {"Sales", "Engineering", "Support", "Finance", "Marketing", "Legal",
                                       "Operations", "Research"};
  TSimCompanyBook book;
  // Zero or fewer colleagues give an empty book without departments.
  if (colleagues <= 0) return book;
  // One department per 50 colleagues, rounded to the nearest: 24 gives 1, 75 gives 2, 100 gives 2
  // and 125 gives 3.
  int departmentCount = std::max(1, (colleagues + 25) / 50);
  for (int d = 1; d <= departmentCount; ++d) {
    // Up to four top-level departments; the rest nest four to a parent under
    // earlier ones, so larger books get deeper trees.
    std::string parent = d <= 4 ? "0" : std::to_string((d - 5) / 4 + 1);
    // Names cycle through the eight units with the number appended, so department 9 is "Sales 9".
    // Departments 5 to 8 hang under 1, and 9 to 12 under 2.
    std::string name = std::string(kUnits[(d - 1) % 8]) + " " + std::to_string(d);
    book.departments.push_back({std::to_string(d), name, parent});
  }
  for (int i = 1; i <= colleagues; ++i) {
    std::string first = kFirst[i % 16], last = kLast[(i / 16) % 14];
    std::string id = "U" + std::to_string(i);
    std::string email = first + "." + last + "." + std::to_string(i) + "@zentra.example";
    std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
    TSimColleague c{MakePerson(id, first, last, email, "Staff", "+1 555 " + std::to_string(10000 + i)), {}};
    // Colleagues are dealt round-robin over the departments, and every 25th also joins the next
    // one. With two departments, colleague 25 is in 1 and 2.
    c.departments.push_back(std::to_string((i - 1) % departmentCount + 1));
    if (i % 25 == 0 && departmentCount > 1) c.departments.push_back(std::to_string(i % departmentCount + 1));
    book.colleagues.push_back(std::move(c));
  }
  return book;
}

bool ParseSimData(const std::string& json, TSimData& out, std::string& error) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  // strictRoot makes the reader refuse a root that is not an array or object.
  builder["strictRoot"] = true;
  std::string parseErrors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &parseErrors)) {
    error = "not valid JSON: " + parseErrors;
    return false;
  }
  if (!root.isObject() || !root["accounts"].isArray() || root["accounts"].empty()) {
    error = "the file needs an \"accounts\" array with at least one account";
    return false;
  }
  // Everything is read into a local value and moved into `out` only at the end, so `out` is
  // unchanged after a failure.
  TSimData data;
  std::set<std::string> addresses;
  for (Json::ArrayIndex i = 0; i < root["accounts"].size(); ++i) {
    TSimAccount account;
    std::string where = "accounts[" + std::to_string(i) + "]";
    if (!ReadAccount(root["accounts"][i], where, account, error)) return false;
    // Account addresses must be unique across the file.
    if (!addresses.insert(account.address).second) {
      error = where + ": duplicate address \"" + account.address + "\"";
      return false;
    }
    data.accounts.push_back(std::move(account));
  }
  // The company book is optional; without it, `company` stays as TSimData default-constructs it.
  if (root.isMember("company") && !ReadCompany(root["company"], data.company, error)) return false;
  out = std::move(data);
  return true;
}

bool LoadSimData(const std::string& path, TSimData& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  // The whole file is read at once and parsed as one text.
  text << in.rdbuf();
  return ParseSimData(text.str(), out, error);
}

std::vector<TSimItem> CompanyBookItems(const TSimCompanyBook& book) {
  std::vector<TSimItem> items;
  // "0" counts as placed, so top-level departments go out in the first pass.
  std::set<std::string> placed = {"0"};
  std::vector<const TSimDepartment*> pending;
  for (const auto& d : book.departments) pending.push_back(&d);
  // Repeated passes place every department whose parent is already placed.
  while (!pending.empty()) {
    std::vector<const TSimDepartment*> later;
    for (const TSimDepartment* d : pending) {
      if (!placed.count(d->parent)) {
        later.push_back(d);
        continue;
      }
      items.push_back(DepartmentItem(*d));
      placed.insert(d->id);
    }
    // A pass that places nothing ends the loop, which would otherwise never stop on a cycle or an
    // unknown parent. Example: listed as Support (under 3), Engineering (3, under 1), Head Office
    // (1), pass one places 1, pass two places 3 and pass three places Support.
    if (later.size() == pending.size()) break;
    pending = std::move(later);
  }
  // Unreachable parents; the data file reader refuses them.
  for (const TSimDepartment* d : pending) items.push_back(DepartmentItem(*d));
  for (const auto& c : book.colleagues) {
    TSimItem item = c.contact;
    // Each department a colleague belongs to becomes one "ADD:" category; colleagues come after
    // all departments.
    for (const auto& dep : c.departments) item.categories.push_back("ADD:" + dep);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace sim
