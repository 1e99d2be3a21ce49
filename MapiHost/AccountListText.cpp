/*
 * Converts between arrays of TOlAccountRecord and the account-list JSON text. Both directions walk
 * the member-pointer tables kRecordIntFields and kRecordTextFields. The writer builds the text by
 * hand so that every field comes out as a JSON string in kWriteOrder. The reader parses with
 * jsoncpp and type-checks each member. The text fields the reader fills are calloc'd UTF-16 copies
 * owned by the returned vector, so every result of ParseAccountListText must go through
 * FreeAccountRecords.
 */
#include "AccountListText.h"

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AccountRecordFields.h"
#include "StringUtils.h"

namespace {

// The members of one account, in the order they are written.
const char* const kWriteOrder[] = {
    "lAccountID",        "lIncomingPort",     "lIncomingSPA",        "lIncomingSSL",
    "lIncomingUseAuthentication", "lIsExchange", "lOutgoingPort",   "lOutgoingServerAuthenticationType",
    "lOutgoingSPA",      "lOutgoingSSL",      "lOutgoingUseAuthentication", "lTimeOut",
    "szAccountName",     "szAccountStamp",    "szAccountType",       "szDeliveryStore",
    "szEmailID",         "szIncomingLoginName", "szIncomingServer",  "szOutgoingServer",
    "szOutgoingLoginName", "szSendStamp",     "szServiceUID",        "szUserDisplayName",
    "szUserDN"};

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Looks the name up in the int table first, then in the text table. Ints are written in decimal,
// so an AccountID of 7 gives "7". A name found in neither table gives an empty text.
std::string FieldText(const TOlAccountRecord& r, const char* name) {
  for (const auto& f : kRecordIntFields)
    if (std::strcmp(f.name, name) == 0) return std::to_string(r.*f.member);
  for (const auto& f : kRecordTextFields)
    if (std::strcmp(f.name, name) == 0) return Utf16ToUtf8(r.*f.member);
  return {};
}

char16_t* WideCopy(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  // One extra zeroed char16_t terminates the copy, and the block comes from calloc so that
  // FreeAccountRecords can release it with free.
  auto* out = static_cast<char16_t*>(std::calloc(wide.size() + 1, sizeof(char16_t)));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  return out;
}

int32_t IntOf(const Json::Value& v, const char* name) {
  if (v.isNull()) return 0;
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isNumeric()) {
    // The value is cut toward zero before the range check: 2.9 gives 2, -2.9 gives -2, and 3e9
    // raises TAccountListError.
    double d = std::trunc(v.asDouble());
    if (d < -2147483648.0 || d > 2147483647.0) throw TAccountListError(std::string(name) + ": out of range");
    return static_cast<int32_t>(d);
  }
  throw TAccountListError(std::string(name) + ": not a number");
}

std::string TextOf(const Json::Value& v, const char* name) {
  if (v.isNull()) return {};
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isString()) return v.asString();
  throw TAccountListError(std::string(name) + ": not a string");
}

}  // namespace

std::string BuildAccountListText(const TOlAccountRecord* records, int count) {
  std::string out = "{";
  for (int i = 0; records && i < count; ++i) {
    if (i > 0) out += ',';
    out += "\"account" + std::to_string(i + 1) + "\":{";
    for (size_t k = 0; k < sizeof kWriteOrder / sizeof kWriteOrder[0]; ++k) {
      if (k > 0) out += ',';
      AppendJsonString(out, kWriteOrder[k]);
      out += ':';
      AppendJsonString(out, FieldText(records[i], kWriteOrder[k]));
    }
    out += '}';
  }
  out += '}';
  return out;
}

std::vector<TOlAccountRecord> ParseAccountListText(const std::string& json, int count) {
  std::vector<TOlAccountRecord> records;
  if (json.empty() || count <= 0) return records;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return records;
  // Records start zeroed, so a record the loop has not reached yet still holds null text pointers,
  // and the catch below can free every record the same way.
  records.assign(static_cast<size_t>(count), TOlAccountRecord{});
  try {
    for (int k = 1; k <= count; ++k) {
      TOlAccountRecord& r = records[static_cast<size_t>(k - 1)];
      std::string key = "account" + std::to_string(k);
      // A root that is not an object, or a missing or non-object member, is read as an empty
      // object: every int becomes 0 and every text becomes an empty, non-null string.
      const Json::Value* member = root.isObject() ? root.find(key.data(), key.data() + key.size()) : nullptr;
      Json::Value empty(Json::objectValue);
      const Json::Value& account = member && member->isObject() ? *member : empty;
      for (const auto& f : kRecordIntFields) r.*f.member = IntOf(account.get(f.name, Json::Value()), f.name);
      for (const auto& f : kRecordTextFields) r.*f.member = WideCopy(TextOf(account.get(f.name, Json::Value()), f.name));
    }
  } catch (...) {
    FreeAccountRecords(records);
    throw;
  }
  return records;
}

void FreeAccountRecords(std::vector<TOlAccountRecord>& records) {
  for (TOlAccountRecord& r : records)
    for (const auto& f : kRecordTextFields) {
      std::free(r.*f.member);
      r.*f.member = nullptr;
    }
  records.clear();
}
