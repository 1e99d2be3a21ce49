// What the recall and report commands read from a mail item of the mail
// program: its key, who sent it, whether it went out, its time, subject,
// the sender's and receiver's address types and addresses, the recipients
// and the service's mail id from the transport headers.
//
// Every reader answers false on a failed or missing read (the failure is
// logged in the add-in's log) and never throws. MAPI's string properties are
// UTF-16 as stored and may be malformed: they are converted to UTF-8 with
// U+FFFD in place of anything that is not valid UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutlookModel.h"

// The transport header that carries the service's id of a received mail.
constexpr char kMailIdHeader[] = "X-ZK-mid";

// The item's EntryID: the key an open report confirmation is remembered under.
bool GetMailKey(olk::IMailItem* item, std::string& key);
// True in `sentByUser` when the item has no ReceivedByName (the user sent it).
bool IsMailSentByUser(olk::IMailItem* item, bool& sentByUser);
// The item's Sent flag.
bool IsMailSent(olk::IMailItem* item, bool& sent);
// SentOn as seconds since 1970-01-01 00:00 UTC (see MailDateToSeconds).
bool GetMailTime(olk::IMailItem* item, int32_t& seconds);
// The subject; a message without one gives the empty subject (true).
bool GetMailSubject(olk::IMailItem* item, std::string& subject);
bool GetSenderAddressType(olk::IMailItem* item, std::string& type);
bool GetSenderAddress(olk::IMailItem* item, std::string& address);
bool GetReceiverAddressType(olk::IMailItem* item, std::string& type);
bool GetReceiverAddress(olk::IMailItem* item, std::string& address);
// The Address of each recipient 1..Count, in order. A recipient without an
// address is skipped; a count below 1 gives none. False (logged) when the
// recipients, their count or any one recipient cannot be read: a recall
// must not go to part of them without saying so.
bool GetMailRecipients(olk::IMailItem* item, std::vector<std::string>& addresses);
// The value of the "X-ZK-mid" transport header (see FindMailHeaderValue);
// empty when the headers have no such field. False when the headers cannot
// be read (a message without headers included) or the field is malformed.
bool GetMailId(olk::IMailItem* item, std::string& mailId);

// A local date of the mail program (days since 1899-12-30, the time of day
// as fraction) as seconds since 1970: the integer part of
// ((date - 25569) * 86400 + 0.5) plus 60 * `baseBiasMinutes`. False for a
// date that is not a number or a result outside the 32-bit range.
bool MailDateToSeconds(double date, int baseBiasMinutes, int32_t& seconds);
// The minutes to add to local standard time to get UTC in the local time
// zone (TZ or the system's zone): its offset outside daylight saving, also
// while daylight saving is in force.
int GetBaseTimeZoneBias();

// The value of the header field `name` in a header block: the first
// occurrence of the name, compared without regard to ASCII case, must be
// followed by nothing but spaces up to ":"; the value runs from there to the
// next CR or LF and is trimmed of spaces at both ends. A block without the
// name gives the empty value (true); a malformed field, or a value without a
// line end after it, gives false.
bool FindMailHeaderValue(const std::u16string& headers, const std::string& name, std::string& value);
