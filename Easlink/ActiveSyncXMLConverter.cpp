/*
 * Translates between pugixml documents and the library's ActiveSync objects, and between
 * automation dates and ActiveSync date text. Reading goes by local element name with any prefix
 * ignored. ReadSyncResponse and ReadFolderSyncResponse build TAS objects into lists. ReadContact
 * gathers a contact's texts as views into the document or a local store and hands them over in one
 * AssignTexts call; missing integers read -1 and missing dates 0. SyncRequestText and
 * WriteSyncRequest go the other way, appending Sync, Collection, command and contact elements from
 * the request interfaces, leaving out values outside the accepted ranges and printing the tree
 * without indentation.
 */
#include "ActiveSyncXMLConverter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <forward_list>
#include <string_view>
#include <unordered_map>

#include "ActiveSyncObjects.h"
#include "StringUtils.h"

// The whole FolderSync request with SyncKey 0; it already carries the DOCTYPE that a root other
// than Sync needs.
const char kFolderSyncRequest[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">"
    "<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>";

namespace {

// ---- element access -------------------------------------------------------

std::string_view LocalName(const pugi::xml_node& node) {
  // "a:Status" gives "Status", and a name without a colon is returned whole, so prefixed and
  // unprefixed elements match alike.
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace in force at `node`: its own or its nearest ancestor's xmlns.
std::string_view NamespaceOf(pugi::xml_node node) {
  // Only plain xmlns attributes are read, not xmlns:prefix declarations. The result is an empty
  // view when no element up to the root sets one.
  for (; node; node = node.parent()) {
    pugi::xml_attribute attr = node.attribute("xmlns");
    if (attr) return attr.value();
  }
  return {};
}

// Folds ASCII letters only, so "contacts2:" equals "Contacts2:"; strings of different length never
// match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns the first element child with that local name, or a null node. A null parent has no
// children, so lookups chained through missing elements stay null.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view localName) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == localName) return c;
  return {};
}

template <class Fn>
void ForEachChild(const pugi::xml_node& parent, std::string_view localName, Fn fn) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == localName) fn(c);
}

// The element's text with surrounding white space trimmed, as DOM text reads it.
std::string TextOf(const pugi::xml_node& node) {
  // Joins only the direct text and CDATA children, skipping nested elements, then trims space,
  // tab, CR and LF. For example, "  a<![CDATA[b]]> \n" gives "ab".
  std::string text;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// Texts that had to be put together from several pieces; a forward list
// keeps them in place and costs nothing while empty.
using TTextStore = std::forward_list<std::string>;

// TextOf as a view: into the document when the element holds one piece of
// text (the usual case), else into a string kept in `store`.
std::string_view TextView(const pugi::xml_node& node, TTextStore& store) {
  // A single piece comes back as a view into the document's own buffer, valid only while the
  // document lives. The loop stops counting at the second piece.
  std::string_view text;
  int pieces = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      if (++pieces > 1) break;
      text = c.value();
    }
  }
  if (pieces > 1) {
    // forward_list never moves its strings, so views into earlier stored texts stay valid while
    // more are pushed.
    store.push_front(TextOf(node));
    return store.front();
  }
  size_t b = text.find_first_not_of(" \t\r\n");
  // Text of white space only gives an empty view, which TPendingTexts::Add drops.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// -1 when the text is no 32-bit number.
int32_t ToInt(const std::string& text) {
  // Accepts an optional sign and decimal digits only, with no white space. "", "+" and "12a" give
  // -1, and so does "-1" itself, which therefore cannot be told from a failure.
  if (text.empty()) return -1;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return -1;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
    // Stopping above 2147483648 keeps the int64 far from overflow. The bound still admits
    // "-2147483648", while "2147483648" is then rejected by the range check below.
    if (v > 2147483648LL) return -1;
  }
  if (text[0] == '-') v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return -1;
  return static_cast<int32_t>(v);
}

int32_t ChildInt(const pugi::xml_node& parent, std::string_view name) {
  // A missing child and an unreadable number both give -1.
  pugi::xml_node c = Child(parent, name);
  return c ? ToInt(TextOf(c)) : -1;
}

std::string ChildText(const pugi::xml_node& parent, std::string_view name) {
  pugi::xml_node c = Child(parent, name);
  return c ? TextOf(c) : std::string();
}

// -1 missing, 0 for "0", else 1 (an empty element too).
int32_t ChildFlag(const pugi::xml_node& parent, std::string_view name) {
  pugi::xml_node c = Child(parent, name);
  if (!c) return -1;
  // "1", "true" and an empty element all read 1.
  return TextOf(c) == "0" ? 0 : 1;
}

// ---- dates ----------------------------------------------------------------

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts in eras of 400 years (146097 days), with the year shifted to start in March so the leap
  // day falls last; 719468 is the day number of 1970-01-01 counted from 0000-03-01. Trace for
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 =
  // 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // This is the inverse of DaysFromCivil: day 0 gives 1970-01-01 and day -25569 gives 1899-12-30.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Evaluates to -25569, the automation epoch in days from 1970-01-01. Adding it turns an automation
// day number into one for CivilFromDays, so automation day 25569 maps to 0, which is 1970-01-01.
const int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

// ---- Base64 of the picture -------------------------------------------------

std::string DecodeBase64Lenient(const std::string& text) {
  // Takes six bits per alphabet character and emits a byte whenever eight are pending; it stops at
  // the first "=" and skips any other character. "TWE=" gives "Ma": T and W make 12 bits and emit
  // 77, E brings 10 and emits 97, and "=" ends with two bits unused. Bits shifted past the top of
  // the unsigned acc are simply dropped, and only its lowest bits are ever read.
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v = (ch >= 'A' && ch <= 'Z') ? ch - 'A'
            : (ch >= 'a' && ch <= 'z') ? ch - 'a' + 26
            : (ch >= '0' && ch <= '9') ? ch - '0' + 52
            : ch == '+' ? 62
            : ch == '/' ? 63
                        : -1;
    if (ch == '=') break;
    if (v < 0) continue;  // line breaks and other characters are skipped
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// ---- contact fields ---------------------------------------------------------

enum TFieldKind { fkText, fkInt, fkDate, fkPicture };

// DISPIDs of the contact's properties by name.
#define EASLINK_CONTACT_ID(kind, type, name, id) kContact_##name = id,
// One enumerator per contact property, named kContact_ plus the property name, holding its DISPID,
// generated from the property list macro.
enum TContactId : int { EASLINK_ASCONTACT_PROPS(EASLINK_CONTACT_ID) };
#undef EASLINK_CONTACT_ID

// Describes how one element of ApplicationData is read into the contact.
struct TContactField {
  TFieldKind kind;
  const char* ns;  // required namespace (compared ignoring case) or nullptr
  int id;          // the property's DISPID
};

// The map key is the element name, which equals the property name. The _AS form names an element
// that differs from its property, as the Contacts2 fields do. Int and date fields carry no
// namespace requirement.
#define EASLINK_TEXT_FIELD(name, ns) {#name, {fkText, ns, kContact_##name}}
#define EASLINK_TEXT_FIELD_AS(element, name, ns) {element, {fkText, ns, kContact_##name}}
#define EASLINK_INT_FIELD(name) {#name, {fkInt, nullptr, kContact_##name}}
#define EASLINK_DATE_FIELD(name) {#name, {fkDate, nullptr, kContact_##name}}

// The map is built once, on the first call, as a function-local static. Its keys view string
// literals, so they never dangle. Only the entries given "Contacts2:" are restricted to a
// namespace.
const std::unordered_map<std::string_view, TContactField>& ContactFields() {
  static const std::unordered_map<std::string_view, TContactField> fields = {
      EASLINK_DATE_FIELD(Anniversary), EASLINK_TEXT_FIELD(AssistantName, nullptr),
      EASLINK_TEXT_FIELD(AssistantPhoneNumber, nullptr), EASLINK_DATE_FIELD(Birthday),
      EASLINK_TEXT_FIELD(Business2PhoneNumber, nullptr), EASLINK_TEXT_FIELD(BusinessAddressCity, nullptr),
      EASLINK_TEXT_FIELD(BusinessPhoneNumber, nullptr), EASLINK_TEXT_FIELD(WebPage, nullptr),
      EASLINK_TEXT_FIELD(BusinessAddressCountry, nullptr), EASLINK_TEXT_FIELD(Department, nullptr),
      EASLINK_TEXT_FIELD(Email1Address, nullptr), EASLINK_TEXT_FIELD(Email2Address, nullptr),
      EASLINK_TEXT_FIELD(Email3Address, nullptr), EASLINK_TEXT_FIELD(BusinessFaxNumber, nullptr),
      EASLINK_TEXT_FIELD(FileAs, nullptr), EASLINK_TEXT_FIELD(Alias, nullptr), EASLINK_INT_FIELD(WeightedRank),
      EASLINK_TEXT_FIELD(FirstName, nullptr), EASLINK_TEXT_FIELD(MiddleName, nullptr),
      EASLINK_TEXT_FIELD(HomeAddressCity, nullptr), EASLINK_TEXT_FIELD(HomeAddressCountry, nullptr),
      EASLINK_TEXT_FIELD(HomeFaxNumber, nullptr), EASLINK_TEXT_FIELD(HomePhoneNumber, nullptr),
      EASLINK_TEXT_FIELD(Home2PhoneNumber, nullptr), EASLINK_TEXT_FIELD(HomeAddressPostalCode, nullptr),
      EASLINK_TEXT_FIELD(HomeAddressState, nullptr), EASLINK_TEXT_FIELD(HomeAddressStreet, nullptr),
      EASLINK_TEXT_FIELD(MobilePhoneNumber, nullptr), EASLINK_TEXT_FIELD(Suffix, nullptr),
      EASLINK_TEXT_FIELD(CompanyName, nullptr), EASLINK_TEXT_FIELD(OtherAddressCity, nullptr),
      EASLINK_TEXT_FIELD(OtherAddressCountry, nullptr), EASLINK_TEXT_FIELD(CarPhoneNumber, nullptr),
      EASLINK_TEXT_FIELD(OtherAddressPostalCode, nullptr), EASLINK_TEXT_FIELD(OtherAddressState, nullptr),
      EASLINK_TEXT_FIELD(OtherAddressStreet, nullptr), EASLINK_TEXT_FIELD(PagerNumber, nullptr),
      EASLINK_TEXT_FIELD(Title, nullptr), EASLINK_TEXT_FIELD(BusinessAddressPostalCode, nullptr),
      EASLINK_TEXT_FIELD(LastName, nullptr), EASLINK_TEXT_FIELD(Spouse, nullptr),
      EASLINK_TEXT_FIELD(BusinessAddressState, nullptr), EASLINK_TEXT_FIELD(BusinessAddressStreet, nullptr),
      EASLINK_TEXT_FIELD(JobTitle, nullptr), EASLINK_TEXT_FIELD(YomiFirstName, nullptr),
      EASLINK_TEXT_FIELD(YomiLastName, nullptr), EASLINK_TEXT_FIELD(YomiCompanyName, nullptr),
      EASLINK_TEXT_FIELD(OfficeLocation, nullptr), EASLINK_TEXT_FIELD(RadioPhoneNumber, nullptr),
      {"Picture", {fkPicture, nullptr, kContact_Picture}},
      EASLINK_TEXT_FIELD_AS("CustomerId", Contacts2_CustomerId, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("GovernmentId", Contacts2_GovernmentId, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("IMAddress", Contacts2_IMAddress, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("IMAddress2", Contacts2_IMAddress2, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("IMAddress3", Contacts2_IMAddress3, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("ManagerName", Contacts2_ManagerName, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("CompanyMainPhone", Contacts2_CompanyMainPhone, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("AccountName", Contacts2_AccountName, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("NickName", Contacts2_NickName, "Contacts2:"),
      EASLINK_TEXT_FIELD_AS("MMS", Contacts2_MMS, "Contacts2:"), EASLINK_TEXT_FIELD(HomeCity, nullptr),
  };
  return fields;
}

// Returns nil rather than an empty list when the parent holds no item of that name, so an empty
// Categories element sets a nil list.
TRefPtr<IASVariantList> ReadStringList(const pugi::xml_node& parent, std::string_view itemName) {
  TRefPtr<IASVariantList> list;
  ForEachChild(parent, itemName, [&](const pugi::xml_node& item) {
    if (!list) list = NewASList();
    TRefPtr<TASString> s(new TASString());
    s->put_StringValue(TextOf(item));
    list->Add(s.get());
  });
  return list;
}

// Texts of a contact on their way into it: (DISPID, text) pairs.
struct TPendingTexts {
  // One slot per DISPID from Anniversary to HomeCity. Add drops empty texts and any text beyond
  // that capacity. The stored views point into the document or into store and are valid only while
  // both live.
  std::pair<int, std::string_view> items[kContact_HomeCity - kContact_Anniversary + 1];
  size_t count = 0;
  // Owns the texts joined from several pieces and the decoded picture bytes.
  TTextStore store;
  void Add(int id, std::string_view text) {
    if (!text.empty() && count < std::size(items)) items[count++] = {id, text};
  }
};

void ReadBody(TASContact* contact, const pugi::xml_node& body, TPendingTexts& texts) {
  // Missing Type, EstimatedDataSize, Part and Truncated all read -1; an empty Truncated reads 1.
  contact->put_AirSyncBody_Type(ChildInt(body, "Type"));
  contact->put_AirSyncBody_EstimatedDataSize(ChildInt(body, "EstimatedDataSize"));
  contact->put_AirSyncBody_Truncated(ChildFlag(body, "Truncated"));
  // Data and Preview are not stored here; they are queued with the contact's other texts.
  if (pugi::xml_node data = Child(body, "Data")) texts.Add(kContact_AirSyncBody_Data, TextView(data, texts.store));
  contact->put_AirSyncBody_Part(ChildInt(body, "Part"));
  if (pugi::xml_node preview = Child(body, "Preview"))
    texts.Add(kContact_AirSyncBody_Preview, TextView(preview, texts.store));
}

// Application data of a command or response: a contact, or nil for another
// item class (its first non-Body child carries another namespace).
TRefPtr<IASApplicationData> ReadApplicationData(const pugi::xml_node& owner) {
  // An empty ApplicationData, or one holding only Body, also gives nil.
  pugi::xml_node data = Child(owner, "ApplicationData");
  if (!data) return {};
  pugi::xml_node first;
  for (pugi::xml_node c = data.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) != "Body") {
      first = c;
      break;
    }
  }
  // The class is judged by the first non-Body element's own xmlns attribute, compared exactly with
  // "Contacts:". A namespace declared only on an ancestor leaves that attribute empty and gives
  // nil.
  if (!first || std::strcmp(first.attribute("xmlns").value(), "Contacts:") != 0) return {};
  TRefPtr<TASApplicationData> appData(new TASApplicationData());
  // ReadContact gets the whole ApplicationData node, so the Body is read there too.
  TRefPtr<IASContact> contact = ReadContact(data);
  appData->put_Contact(contact.get());
  return TRefPtr<IASApplicationData>(appData.get());
}

// ---- writer -----------------------------------------------------------------

void AddText(pugi::xml_node parent, const char* name, const std::string& text, const char* ns = nullptr) {
  // The text child is added even when empty, so elements such as SyncKey and ClientId are always
  // written.
  pugi::xml_node e = parent.append_child(name);
  if (ns) e.append_attribute("xmlns") = ns;
  e.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void AddInt(pugi::xml_node parent, const char* name, int32_t value) { AddText(parent, name, std::to_string(value)); }

// Appends "Categories"/"Children"; false when an element is not an IASString,
// which ends the contact there.
bool WriteStringList(pugi::xml_node parent, const char* listName, const char* itemName, IASVariantList* list) {
  // Writes nothing and returns true for a nil list, a failing count or an empty list. On a
  // non-string item the elements already written stay, and the caller stops writing the contact.
  int32_t count = 0;
  if (!list || Failed(list->get_Count(&count)) || count <= 0) return true;
  pugi::xml_node e = parent.append_child(listName);
  for (int32_t i = 0; i < count; ++i) {
    TRefPtr<IASVariant> item;
    list->GetAt(i, item.Receive());
    auto s = item.As<IASString>();
    if (!s) return false;
    std::string value;
    s->get_StringValue(&value);
    AddText(e, itemName, value);
  }
  return true;
}

// Writes a fixed subset of the contact's properties in a fixed order, and each element carries its
// own xmlns. Empty texts are left out.
void WriteContact(pugi::xml_node data, IASContact* c) {
  std::string v;
  double d = 0;
  // v is cleared before each getter, so a getter that sets nothing does not repeat the previous
  // field's text.
  auto text = [&](const char* name, HRESULT (IASContact::*get)(std::string*), const char* ns) {
    v.clear();
    (c->*get)(&v);
    if (!v.empty()) AddText(data, name, v, ns);
  };
  auto date = [&](const char* name, HRESULT (IASContact::*get)(double*)) {
    d = 0;
    (c->*get)(&d);
    // Dates of 1.0 or less are left out, which covers 1899-12-31 and earlier as well as the 0 of a
    // missing date. A date is always tagged "Contacts:".
    if (d > 1.0) AddText(data, name, FormatASDate(d), "Contacts:");
  };
  const char* kC = "Contacts:";
  date("Anniversary", &IASContact::get_Anniversary);
  text("AssistantName", &IASContact::get_AssistantName, kC);
  date("Birthday", &IASContact::get_Birthday);
  text("BusinessPhoneNumber", &IASContact::get_BusinessPhoneNumber, kC);
  text("WebPage", &IASContact::get_WebPage, kC);
  text("Email1Address", &IASContact::get_Email1Address, kC);
  text("Email2Address", &IASContact::get_Email2Address, kC);
  text("Email3Address", &IASContact::get_Email3Address, kC);
  text("BusinessFaxNumber", &IASContact::get_BusinessFaxNumber, kC);
  text("FileAs", &IASContact::get_FileAs, kC);
  text("FirstName", &IASContact::get_FirstName, kC);
  text("MiddleName", &IASContact::get_MiddleName, kC);
  text("HomeFaxNumber", &IASContact::get_HomeFaxNumber, kC);
  text("HomePhoneNumber", &IASContact::get_HomePhoneNumber, kC);
  text("Home2PhoneNumber", &IASContact::get_Home2PhoneNumber, kC);
  text("MobilePhoneNumber", &IASContact::get_MobilePhoneNumber, kC);
  text("CompanyName", &IASContact::get_CompanyName, kC);
  text("PagerNumber", &IASContact::get_PagerNumber, kC);
  text("LastName", &IASContact::get_LastName, kC);
  text("Spouse", &IASContact::get_Spouse, kC);
  text("JobTitle", &IASContact::get_JobTitle, kC);
  text("YomiLastName", &IASContact::get_YomiLastName, kC);
  TRefPtr<IASVariantList> list;
  c->get_Categories(list.Receive());
  // A false return stops the contact here, so Children, Body and the Contacts2 fields are not
  // written.
  if (!WriteStringList(data, "Categories", "Category", list.get())) return;
  c->get_Children(list.Receive());
  if (!WriteStringList(data, "Children", "Child", list.get())) return;
  // These defaults hold when a getter leaves its output alone. Type 0 writes no Body, and size and
  // part of -1 leave their elements out.
  int32_t type = 0, size = -1, truncated = 0, part = -1;
  c->get_AirSyncBody_Type(&type);
  if (type > 0) {
    pugi::xml_node body = data.append_child("Body");
    body.append_attribute("xmlns") = "AirSyncBase:";
    AddInt(body, "Type", type);
    c->get_AirSyncBody_EstimatedDataSize(&size);
    if (size >= 0) AddInt(body, "EstimatedDataSize", size);
    c->get_AirSyncBody_Truncated(&truncated);
    // Truncated is sent as an empty element; its presence is the flag.
    if (truncated > 0) body.append_child("Truncated");
    v.clear();
    c->get_AirSyncBody_Data(&v);
    // Elements under Body carry no xmlns of their own and inherit "AirSyncBase:" from it.
    if (!v.empty()) AddText(body, "Data", v);
    c->get_AirSyncBody_Part(&part);
    if (part >= 0) AddInt(body, "Part", part);
    v.clear();
    c->get_AirSyncBody_Preview(&v);
    if (!v.empty()) AddText(body, "Preview", v);
  }
  const char* kC2 = "Contacts2:";
  text("IMAddress", &IASContact::get_Contacts2_IMAddress, kC2);
  text("IMAddress2", &IASContact::get_Contacts2_IMAddress2, kC2);
  text("IMAddress3", &IASContact::get_Contacts2_IMAddress3, kC2);
  text("ManagerName", &IASContact::get_Contacts2_ManagerName, kC2);
  text("NickName", &IASContact::get_Contacts2_NickName, kC2);
}

void WriteApplicationData(pugi::xml_node command, IASApplicationData* appData) {
  // ApplicationData is appended even for nil appData or a nil contact, which gives an empty
  // element.
  pugi::xml_node data = command.append_child("ApplicationData");
  if (!appData) return;
  TRefPtr<IASContact> contact;
  appData->get_Contact(contact.Receive());
  if (contact) WriteContact(data, contact.get());
}

void WriteCommand(pugi::xml_node commands, IASVariant* item) {
  // The interfaces are tried in the order Add, Delete, Change, Fetch, and the first match wins. An
  // item of none of them writes nothing.
  TRefPtr<IASVariant> ref(item);
  std::string v;
  TRefPtr<IASApplicationData> appData;
  if (auto add = ref.As<IASReqAddCmd>()) {
    pugi::xml_node e = commands.append_child("Add");
    add->get_CmdClass(&v);
    if (!v.empty()) AddText(e, "Class", v);
    // v is cleared after Class so that an empty ClientId is not written with the Class text.
    v.clear();
    add->get_ClientId(&v);
    AddText(e, "ClientId", v);
    add->get_ApplicationData(appData.Receive());
    WriteApplicationData(e, appData.get());
  } else if (auto del = ref.As<IASReqDeleteCmd>()) {
    del->get_ServerId(&v);
    AddText(commands.append_child("Delete"), "ServerId", v);
  } else if (auto change = ref.As<IASReqChangeCmd>()) {
    pugi::xml_node e = commands.append_child("Change");
    change->get_ServerId(&v);
    AddText(e, "ServerId", v);
    change->get_ApplicationData(appData.Receive());
    WriteApplicationData(e, appData.get());
  } else if (auto fetch = ref.As<IASReqFetchCmd>()) {
    fetch->get_ServerId(&v);
    AddText(commands.append_child("Fetch"), "ServerId", v);
  }
}

// Children go out in a fixed order: Class, SyncKey, CollectionId, Supported, DeletesAsMoves,
// GetChanges, WindowSize, ConversationMode, Options, Commands. SyncKey and CollectionId are
// written even when empty.
void WriteCollection(pugi::xml_node collections, IASReqCollection* rc) {
  pugi::xml_node e = collections.append_child("Collection");
  std::string v;
  int32_t n = 0;
  rc->get_CollectionClass(&v);
  if (!v.empty()) AddText(e, "Class", v);
  v.clear();
  rc->get_syncKey(&v);
  AddText(e, "SyncKey", v);
  v.clear();
  rc->get_collectionId(&v);
  AddText(e, "CollectionId", v);
  rc->get_Supported(&n);
  static const char* const kSupported[] = {"contacts:GhostingProps", "contacts2:GhostingProps",
                                           "calendar:GhostingProps"};
  // Supported values 1 to 3 pick one entry, so 2 writes "contacts2:GhostingProps"; any other value
  // writes no Supported.
  if (n >= 1 && n <= 3) AddText(e, "Supported", kSupported[n - 1]);
  rc->get_DeletesAsMoves(&n);
  if (n > 0) e.append_child("DeletesAsMoves");
  rc->get_GetChanges(&n);
  if (n > 0) e.append_child("GetChanges");
  rc->get_WindowSize(&n);
  // Values 0 to 512 are written, so a window of 0 is sent; a negative value writes nothing.
  if (n >= 0 && n <= 512) AddInt(e, "WindowSize", n);
  rc->get_ConversationMode(&n);
  if (n > 0) e.append_child("ConversationMode");
  TRefPtr<IASVariantList> list;
  rc->get_Options(list.Receive());
  int32_t count = 0;
  if (list) list->get_Count(&count);
  // At most the first two list items are looked at. An item that is no IASReqOption is skipped but
  // still uses one of the two. Conflict goes out only as 0 or 1.
  for (int32_t i = 0; i < count && i < 2; ++i) {
    TRefPtr<IASVariant> item;
    list->GetAt(i, item.Receive());
    auto option = item.As<IASReqOption>();
    if (!option) continue;
    pugi::xml_node o = e.append_child("Options");
    v.clear();
    option->get_OptionClass(&v);
    if (!v.empty()) AddText(o, "Class", v);
    option->get_Conflict(&n);
    if (n >= 0 && n <= 1) AddInt(o, "Conflict", n);
  }
  rc->get_Commands(list.Receive());
  // count is reset because get_Count is not called for a nil list, and the option count would
  // otherwise carry over.
  count = 0;
  if (list) list->get_Count(&count);
  if (count > 0) {
    pugi::xml_node commands = e.append_child("Commands");
    for (int32_t i = 0; i < count; ++i) {
      TRefPtr<IASVariant> item;
      list->GetAt(i, item.Receive());
      // Nil items are skipped.
      if (item) WriteCommand(commands, item.get());
    }
  }
}

// Collects pugixml's printed output into one string.
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

}  // namespace

// ---- public -------------------------------------------------------------------

std::string FormatASDate(double date) {
  // Splits the date into whole days by floor and the milliseconds of the day, rounded to nearest.
  // For example, 2.5 gives day 2 and 43200000 ms, printed as "1900-01-01T12:00:00.000Z".
  double days = std::floor(date);
  int64_t ms = std::llround((date - days) * 86400000.0);
  int64_t dayNumber = static_cast<int64_t>(days);
  // Rounding can reach a whole day: 0.9999999999 gives 86400000 ms. That is carried into midnight
  // of the next day, so the hour never prints as 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++dayNumber;
  }
  int y = 0, m = 0, d = 0;
  CivilFromDays(dayNumber + kOleEpochDays, y, m, d);
  return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", y, m, d, static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

double ParseASDate(const std::string& t) {
  // Only the exact 24-character form YYYY-MM-DDTHH:MM:SS.mmmZ is accepted. Other lengths, offsets
  // other than Z and missing separators all give 0, the same value as a missing date.
  if (t.size() != 24 || t[4] != '-' || t[10] != 'T' || t[13] != ':' || t[19] != '.' || t[23] != 'Z') return 0;
  auto field = [&](size_t pos, size_t len, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s, ms;
  if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d) || !field(11, 2, h) || !field(14, 2, mi) ||
      !field(17, 2, s) || !field(20, 3, ms))
    return 0;
  // February allows 29 here, and the leap test below rejects it in other years. For example,
  // 1900-02-29 fails because 1900 is divisible by 100 but not by 400.
  static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Year 0 is rejected. Milliseconds need no check, since three digits never exceed 999.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDaysInMonth[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || s > 59)
    return 0;
  double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kOleEpochDays);
  // "1970-01-01T06:00:00.000Z" gives days 25569 and fraction 0.25, so 25569.25.
  // "1899-12-29T06:00:00.000Z" gives days -1 and returns -1.25.
  double fraction = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  // Automation dates before the epoch count the time of day away from zero.
  return days >= 0 ? days + fraction : days - fraction;
}

// parse_default keeps no text nodes made only of white space, so the indentation of converted
// answers adds no pcdata between elements.
bool LoadXmlText(pugi::xml_document& doc, const std::string& xml) {
  return static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
}

// The texts are gathered in a local TPendingTexts and passed to the contact in one AssignTexts
// call at the end, while the document and the local store are still alive.
TRefPtr<IASContact> ReadContact(const pugi::xml_node& data) {
  TRefPtr<TASContact> contact(new TASContact());
  // Missing integers read as -1, missing dates as 0, missing texts empty.
  contact->put_WeightedRank(-1);
  contact->put_AirSyncBody_Type(-1);
  contact->put_AirSyncBody_EstimatedDataSize(-1);
  contact->put_AirSyncBody_Truncated(-1);
  contact->put_AirSyncBody_Part(-1);
  const auto& fields = ContactFields();
  // Holds pointers to the map entries already read. The map has 61 element names, so the 96 slots
  // never fill and a repeated element is always skipped.
  const TContactField* seen[96];  // first element of each field wins
  size_t seenCount = 0;
  bool bodySeen = false, categoriesSeen = false, childrenSeen = false;
  TPendingTexts texts;
  for (pugi::xml_node c = data.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = LocalName(c);
    if (name == "Body") {
      // Only the first Body is read; later ones are skipped.
      if (!bodySeen) ReadBody(contact.get(), c, texts);
      bodySeen = true;
      continue;
    }
    if (name == "Categories" || name == "Children") {
      bool& done = name == "Categories" ? categoriesSeen : childrenSeen;
      if (done) continue;
      done = true;
      // A list element without items gives nil, and later elements of the same name are ignored.
      TRefPtr<IASVariantList> list = ReadStringList(c, name == "Categories" ? "Category" : "Child");
      if (name == "Categories")
        contact->put_Categories(list.get());
      else
        contact->put_Children(list.get());
      continue;
    }
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    const TContactField& f = it->second;
    // Prefixed paths only match in their namespace (prefix case ignored).
    if (f.ns && !EqualsIgnoringCase(NamespaceOf(c), f.ns)) continue;
    if (std::find(seen, seen + seenCount, &f) != seen + seenCount) continue;
    if (seenCount < std::size(seen)) seen[seenCount++] = &f;
    switch (f.kind) {
      case fkText:
        texts.Add(f.id, TextView(c, texts.store));
        break;
      case fkInt:
        // A text that is no 32-bit number puts -1.
        contact->Put(f.id, ToInt(TextOf(c)));
        break;
      case fkDate:
        // An unreadable date puts 0.
        contact->Put(f.id, ParseASDate(TextOf(c)));
        break;
      case fkPicture:
        // The decoded bytes are owned by the store, and the queued view points at them.
        texts.store.push_front(DecodeBase64Lenient(TextOf(c)));
        texts.Add(f.id, texts.store.front());
        break;
    }
  }
  contact->AssignTexts(texts.items, texts.count);
  return TRefPtr<IASContact>(contact.get());
}

// Returns nil when there is no FolderSync root or no Add under any Changes. Only Add entries are
// read, in document order.
TRefPtr<IASVariantList> ReadFolderSyncResponse(const pugi::xml_document& doc) {
  TRefPtr<IASVariantList> list;
  // Child of the document finds the root element among the document's children.
  pugi::xml_node root = Child(doc, "FolderSync");
  if (!root) return list;
  ForEachChild(root, "Changes", [&](const pugi::xml_node& changes) {
    ForEachChild(changes, "Add", [&](const pugi::xml_node& add) {
      if (!list) list = NewASList();
      TRefPtr<TASCollectionInfo> info(new TASCollectionInfo());
      info->fServerId = ChildText(add, "ServerId");
      info->fParentId = ChildText(add, "ParentId");
      info->fDisplayName = ChildText(add, "DisplayName");
      // A missing or non-numeric Type gives -1.
      info->fCollectionType = ChildInt(add, "Type");
      list->Add(info.get());
    });
  });
  return list;
}

TRefPtr<IASRespSync> ReadSyncResponse(const pugi::xml_node& sync) {
  TRefPtr<TASRespSync> resp(new TASRespSync());
  resp->fStatus = ChildInt(sync, "Status");
  resp->fLimit = ChildInt(sync, "Limit");
  // A Status of 1 (success) still comes with the collections.
  if (resp->fStatus >= 0 && resp->fStatus != 1) return TRefPtr<IASRespSync>(resp.get());
  // The list is created before looking for Collections, so an answer without them yields an empty
  // list, not nil.
  resp->fCollectionList = NewASList();
  pugi::xml_node collections = Child(sync, "Collections");
  ForEachChild(collections, "Collection", [&](const pugi::xml_node& col) {
    TRefPtr<TASRespCollection> rc(new TASRespCollection());
    rc->fsyncKey = ChildText(col, "SyncKey");
    rc->fcollectionId = ChildText(col, "CollectionId");
    rc->fStatus = ChildInt(col, "Status");
    // A missing MoreAvailable reads -1, and an empty one reads 1.
    rc->fMoreAvailable = ChildFlag(col, "MoreAvailable");
    if (pugi::xml_node commands = Child(col, "Commands")) {
      TRefPtr<TASVariantList> list(new TASVariantList());
      size_t count = 0;
      // Every element child is counted, including kinds not read below, so the reservation can
      // exceed what is added.
      for (pugi::xml_node c = commands.first_child(); c; c = c.next_sibling()) count += c.type() == pugi::node_element;
      list->Reserve(count);  // a window of thousands of commands grows no spare room
      rc->fCmdList = list.get();
      IASVariantList* out = list.get();
      // Commands are grouped by kind rather than kept in document order: all Delete, then
      // SoftDelete, Change and Add. An answer of Add, Delete, Add yields Delete, Add, Add.
      ForEachChild(commands, "Delete", [&](const pugi::xml_node& e) {
        TRefPtr<TASRespDeleteCmd> cmd(new TASRespDeleteCmd());
        cmd->fCmdClass = ChildText(e, "Class");
        cmd->fServerId = ChildText(e, "ServerId");
        out->Add(cmd.get());
      });
      ForEachChild(commands, "SoftDelete", [&](const pugi::xml_node& e) {
        TRefPtr<TASRespSoftDeleteCmd> cmd(new TASRespSoftDeleteCmd());
        cmd->fServerId = ChildText(e, "ServerId");
        out->Add(cmd.get());
      });
      ForEachChild(commands, "Change", [&](const pugi::xml_node& e) {
        TRefPtr<TASRespChangeCmd> cmd(new TASRespChangeCmd());
        cmd->fCmdClass = ChildText(e, "Class");
        cmd->fServerId = ChildText(e, "ServerId");
        cmd->fApplicationData = ReadApplicationData(e);
        out->Add(cmd.get());
      });
      ForEachChild(commands, "Add", [&](const pugi::xml_node& e) {
        TRefPtr<TASRespAddCmd> cmd(new TASRespAddCmd());
        cmd->fServerId = ChildText(e, "ServerId");
        cmd->fApplicationData = ReadApplicationData(e);
        out->Add(cmd.get());
      });
    }
    if (pugi::xml_node responses = Child(col, "Responses")) {
      // Responses are grouped the same way: Change, then Add, then Fetch.
      rc->fResponseList = NewASList();
      IASVariantList* out = rc->fResponseList.get();
      ForEachChild(responses, "Change", [&](const pugi::xml_node& e) {
        TRefPtr<TASChangeResponse> r(new TASChangeResponse());
        r->fCmdClass = ChildText(e, "Class");
        r->fServerId = ChildText(e, "ServerId");
        r->fStatus = ChildInt(e, "Status");
        out->Add(r.get());
      });
      ForEachChild(responses, "Add", [&](const pugi::xml_node& e) {
        TRefPtr<TASAddResponse> r(new TASAddResponse());
        r->fCmdClass = ChildText(e, "Class");
        r->fClientId = ChildText(e, "ClientId");
        r->fServerId = ChildText(e, "ServerId");
        r->fStatus = ChildInt(e, "Status");
        out->Add(r.get());
      });
      ForEachChild(responses, "Fetch", [&](const pugi::xml_node& e) {
        TRefPtr<TASFetchResponse> r(new TASFetchResponse());
        r->fServerId = ChildText(e, "ServerId");
        r->fStatus = ChildInt(e, "Status");
        r->fApplicationData = ReadApplicationData(e);
        out->Add(r.get());
      });
    }
    // Each collection is appended after its commands and responses are filled, in the document
    // order of the Collection elements.
    resp->fCollectionList->Add(rc.get());
  });
  return TRefPtr<IASRespSync>(resp.get());
}

bool WriteSyncRequest(IASReqSync* request, pugi::xml_node parent) {
  // Only a null request fails. The Sync element takes the "AirSync:" namespace, which its children
  // inherit.
  if (!request) return false;
  pugi::xml_node sync = parent.append_child("Sync");
  sync.append_attribute("xmlns") = "AirSync:";
  TRefPtr<IASVariantList> list;
  request->get_collections(list.Receive());
  int32_t count = 0;
  if (list) list->get_Count(&count);
  // With no collections, the Collections element is left out entirely.
  if (count > 0) {
    pugi::xml_node collections = sync.append_child("Collections");
    for (int32_t i = 0; i < count; ++i) {
      TRefPtr<IASVariant> item;
      list->GetAt(i, item.Receive());
      if (auto rc = item.As<IASReqCollection>()) WriteCollection(collections, rc.get());
    }
  }
  int32_t n = 0;
  request->get_Wait(&n);
  // Each setting is written only inside its range: Wait 1-59, HeartbeatInterval 60-3540 and
  // WindowSize 0-512. Values outside write nothing.
  if (n >= 1 && n <= 59) AddInt(sync, "Wait", n);
  request->get_HeartbeatInterval(&n);
  if (n >= 60 && n <= 3540) AddInt(sync, "HeartbeatInterval", n);
  request->get_WindowSize(&n);
  if (n >= 0 && n <= 512) AddInt(sync, "WindowSize", n);
  request->get_Partial(&n);
  // Only values above 1 write Partial; 0 and 1 both leave it out.
  if (n > 1) sync.append_child("Partial");
  return true;
}

std::string NodeToText(const pugi::xml_node& node) {
  TStringWriter writer;
  // format_raw prints without indentation or newlines, and printing a node adds no XML
  // declaration.
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

std::string SyncRequestText(IASReqSync* request) {
  pugi::xml_document doc;
  // The result carries a declaration but no DOCTYPE, and only the printed text leaves the local
  // document.
  if (!WriteSyncRequest(request, doc)) return {};
  return "<?xml version=\"1.0\"?>" + NodeToText(doc.first_child());
}
