/*
 * Reads what the recall and report commands need from a mail item, either through an object-model
 * property or through the item's MAPIOBJECT read as an IMAPIMessage. String results come back as
 * UTF-8. Every reader logs a failed or missing read and answers false, and it writes its output
 * only when the read succeeds. MailDateToSeconds and GetBaseTimeZoneBias together turn SentOn into
 * seconds since 1970, and FindMailHeaderValue takes the service's mail id out of the transport
 * headers.
 */
#include "MailItemUtils.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "AddInLogFile.h"
#include "StringUtils.h"

namespace {

// A failed call of the mail program: its result stands in for the last error.
#define LOG_FAILED(hr) AddInLogFailure(__FILE__, __LINE__, static_cast<int>(hr))

// One string property of the item's MAPI message, or the failing result.
HRESULT ReadMapiString(olk::IMailItem* item, uint32_t tag, std::u16string& value) {
  // Cleared first, so every failing return leaves the value empty.
  value.clear();
  if (!item) return E_POINTER;
  TRefPtr<IInterface> object;
  // The MAPI object comes back as a plain interface; one that does not answer as IMAPIMessage
  // gives E_NOINTERFACE.
  HRESULT hr = item->get_MAPIOBJECT(object);
  if (Failed(hr)) return hr;
  TRefPtr<olk::IMAPIMessage> message = object.As<olk::IMAPIMessage>();
  if (!message) return E_NOINTERFACE;
  // The result of GetOneProp is passed up unchanged, so callers can tell MAPI_E_NOT_FOUND from
  // other failures.
  return message->GetOneProp(tag, &value);
}

// Unlike ReadMapiString, any failure here, a missing property included, is logged and gives false
// with empty text.
bool ReadMapiText(olk::IMailItem* item, uint32_t tag, std::string& text) {
  text.clear();
  std::u16string value;
  HRESULT hr = ReadMapiString(item, tag, value);
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  text = Utf16ToUtf8(value);
  return true;
}

// Folds only A to Z and leaves every other code unit alone, so a lowered copy keeps the length and
// indices of the original.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool GetMailKey(olk::IMailItem* item, std::string& key) {
  key.clear();
  // A null item is treated as a failed call with E_POINTER.
  HRESULT hr = item ? item->get_EntryID(&key) : E_POINTER;
  if (Failed(hr)) {
    // Cleared again, so a failed call leaves no partial key behind.
    key.clear();
    LOG_FAILED(hr);
    return false;
  }
  return true;
}

bool IsMailSentByUser(olk::IMailItem* item, bool& sentByUser) {
  std::string name;
  HRESULT hr = item ? item->get_ReceivedByName(&name) : E_POINTER;
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  // sentByUser is written only after a successful read.
  sentByUser = name.empty();
  return true;
}

bool IsMailSent(olk::IMailItem* item, bool& sent) {
  bool value = false;
  HRESULT hr = item ? item->get_Sent(&value) : E_POINTER;
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  sent = value;
  return true;
}

bool GetMailTime(olk::IMailItem* item, int32_t& seconds) {
  double date = 0;
  HRESULT hr = item ? item->get_SentOn(&date) : E_POINTER;
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  // The standard-time bias is added whatever the season of the send time.
  if (!MailDateToSeconds(date, GetBaseTimeZoneBias(), seconds)) {
    AddInLog(alError, Format("GetMailTime: the send time %g is out of range", date));
    return false;
  }
  return true;
}

bool GetMailSubject(olk::IMailItem* item, std::string& subject) {
  subject.clear();
  std::u16string value;
  HRESULT hr = ReadMapiString(item, olk::PR_SUBJECT_W, value);
  // A missing subject is not an error, unlike a missing address in the readers below.
  if (hr == olk::MAPI_E_NOT_FOUND) return true;
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  subject = Utf16ToUtf8(value);
  return true;
}

bool GetSenderAddressType(olk::IMailItem* item, std::string& type) {
  return ReadMapiText(item, olk::PR_SENDER_ADDRTYPE_W, type);
}

bool GetSenderAddress(olk::IMailItem* item, std::string& address) {
  return ReadMapiText(item, olk::PR_SENDER_EMAIL_ADDRESS_W, address);
}

bool GetReceiverAddressType(olk::IMailItem* item, std::string& type) {
  return ReadMapiText(item, olk::PR_RECEIVED_BY_ADDRTYPE_W, type);
}

bool GetReceiverAddress(olk::IMailItem* item, std::string& address) {
  return ReadMapiText(item, olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, address);
}

bool GetMailRecipients(olk::IMailItem* item, std::vector<std::string>& addresses) {
  addresses.clear();
  TRefPtr<olk::IRecipients> recipients;
  HRESULT hr = item ? item->get_Recipients(recipients) : E_POINTER;
  if (Failed(hr) || !recipients) {
    LOG_FAILED(Failed(hr) ? hr : E_POINTER);
    return false;
  }
  int32_t count = 0;
  hr = recipients->get_Count(&count);
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  // Recipients are numbered from 1; a count of 0 or below skips the loop and gives an empty list
  // (true).
  for (int32_t i = 1; i <= count; ++i) {
    TRefPtr<olk::IRecipient> recipient;
    hr = recipients->Item(i, recipient);
    std::string address;
    if (Succeeded(hr) && recipient) hr = recipient->get_Address(&address);
    if (Failed(hr) || !recipient) {
      LOG_FAILED(Failed(hr) ? hr : E_POINTER);
      AddInLog(alError, Format("GetMailRecipients: recipient %d of %d cannot be read", i, count));
      // The partial list is dropped, so a caller never sees only some of the recipients.
      addresses.clear();
      return false;
    }
    if (!address.empty()) addresses.push_back(address);
  }
  return true;
}

bool GetMailId(olk::IMailItem* item, std::string& mailId) {
  mailId.clear();
  std::u16string headers;
  HRESULT hr = ReadMapiString(item, olk::PR_TRANSPORT_MESSAGE_HEADERS_W, headers);
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return false;
  }
  // An absent field gives true with an empty id, so only a malformed field reaches this branch.
  if (!FindMailHeaderValue(headers, kMailIdHeader, mailId)) {
    AddInLog(alError, std::string("GetMailId: malformed ") + kMailIdHeader + " field");
    return false;
  }
  return true;
}

bool MailDateToSeconds(double date, int baseBiasMinutes, int32_t& seconds) {
  if (!std::isfinite(date)) return false;
  // 25569 is 1970-01-01 in the mail program's day count, and the 0.5 rounds to the nearest second.
  // Example: 25569.5 gives 43200.5, truncated to 43200; a bias of -60 then gives 43200 - 3600 =
  // 39600.
  double local = std::trunc((date - 25569.0) * 86400.0 + 0.5);
  double total = local + 60.0 * baseBiasMinutes;
  // A date this far off is a broken value, not a time the service can match.
  if (total < std::numeric_limits<int32_t>::min() || total > std::numeric_limits<int32_t>::max()) return false;
  seconds = static_cast<int32_t>(total);
  return true;
}

int GetBaseTimeZoneBias() {
  // tzset makes mktime and localtime_r follow the current TZ.
  tzset();
  time_t now = std::time(nullptr);
  std::tm current{};
  if (!localtime_r(&now, &current)) return 0;
  // Probe the middle of January and of July of this year: the one outside
  // daylight saving carries the standard offset (either hemisphere).
  for (int month : {0, 6}) {
    std::tm probe{};
    probe.tm_year = current.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    // With tm_isdst at -1, mktime decides whether daylight saving applies on the probe date.
    probe.tm_isdst = -1;
    time_t when = mktime(&probe);
    std::tm local{};
    // tm_gmtoff is in seconds east of UTC, so one hour east (3600) gives a bias of -60. Where
    // January is in daylight saving, the July probe gives the standard offset.
    if (when != static_cast<time_t>(-1) && localtime_r(&when, &local) && local.tm_isdst == 0)
      return static_cast<int>(-local.tm_gmtoff / 60);
  }
  // Reached when no probe is outside daylight saving or both probes fail; the current offset may
  // then include daylight saving.
  return static_cast<int>(-current.tm_gmtoff / 60);
}

bool FindMailHeaderValue(const std::u16string& headers, const std::string& name, std::string& value) {
  value.clear();
  std::u16string lowerHeaders(headers);
  for (char16_t& c : lowerHeaders) c = AsciiLower(c);
  std::u16string lowerName;
  for (char c : name) lowerName += AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(c)));
  size_t at = lowerHeaders.find(lowerName);
  // An empty name, or no match, gives true with an empty value.
  if (lowerName.empty() || at == std::u16string::npos) return true;
  size_t i = at + lowerName.size();
  while (i < headers.size() && headers[i] == u' ') ++i;
  // Only spaces may stand between the name and the colon. Example: "X-ZK-mid :  abc \r\n" gives
  // "abc", while "X-ZK-midx: abc" gives false.
  if (i >= headers.size() || headers[i] != u':') return false;
  size_t begin = i + 1;
  size_t end = headers.find_first_of(u"\r\n", begin);
  // A value that runs to the end of the block without a CR or LF is malformed.
  if (end == std::u16string::npos) return false;
  while (begin < end && headers[begin] == u' ') ++begin;
  while (end > begin && headers[end - 1] == u' ') --end;
  value = Utf16ToUtf8(headers.substr(begin, end - begin));
  return true;
}
