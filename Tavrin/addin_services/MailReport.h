// Spam reports of received messages: the records the add-in pipe server
// builds, the "MailReport" document and its sending to the ActiveSync host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MailCommand.h"

class TMailReportInfo {
 public:
  const std::string& GetMailId() const { return mailId_; }
  void SetMailId(const std::string& mailId) { mailId_ = mailId; }
  int32_t GetReceiveTime() const { return receiveTime_; }
  void SetReceiveTime(int32_t seconds) { receiveTime_ = seconds; }
  int32_t GetReportType() const { return reportType_; }
  void SetReportType(int32_t type) { reportType_ = type; }

 private:
  std::string mailId_;       // the message's "X-ZK-mid" header
  int32_t receiveTime_ = 0;  // seconds since 1970-01-01 00:00 UTC
  int32_t reportType_ = 0;   // 5: spam
};

// Owns its records, in the order added.
class TMailReportInfoList {
 public:
  TMailReportInfoList() = default;
  TMailReportInfoList(const TMailReportInfoList&) = delete;
  TMailReportInfoList& operator=(const TMailReportInfoList&) = delete;

  void Add(std::unique_ptr<TMailReportInfo> info) {
    if (info) items_.push_back(std::move(info));
  }
  int Count() const { return static_cast<int>(items_.size()); }
  // Null for an index out of range.
  TMailReportInfo* Get(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<TMailReportInfo>> items_;
};

// <MailReport><Mails><Mail><MessageId/><Type/><ReceiveTime/></Mail>...</Mails></MailReport>
// with one Mail per record that has a mail id, no declaration, no white
// space. False when the list is missing or no record has a mail id.
bool BuildMailReportDoc(const TMailReportInfoList* list, std::string& text);

// Builds the document and posts it as "MailReport" with the account's
// credentials. False (reason in *error) when the address is empty, nothing
// is to be reported, or the exchange fails. Blocks for the exchange.
bool SendMailReport(const TMailEndpoint& endpoint, const std::string& account, const std::string& password,
                    const TRefPtr<INetProxyInfo>& proxy, const TMailReportInfoList* list,
                    std::string* error = nullptr);
