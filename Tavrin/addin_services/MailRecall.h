// Recalls of sent messages: the records the add-in pipe server builds, the
// "MailRecall" document and its sending to the ActiveSync host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MailCommand.h"

// The message id the pipe server records when the add-in gives none.
constexpr const char* kDefaultRecallMessageId = "outlook";

class TMailRecallInfo {
 public:
  const std::vector<std::string>& GetRecipients() const { return recipients_; }
  void AddRecipient(const std::string& address) { recipients_.push_back(address); }
  void SetRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
  const std::string& GetMessageId() const { return messageId_; }
  void SetMessageId(const std::string& messageId) { messageId_ = messageId; }
  int32_t GetSendTime() const { return sendTime_; }
  void SetSendTime(int32_t seconds) { sendTime_ = seconds; }
  // UTF-8.
  const std::string& GetSubject() const { return subject_; }
  void SetSubject(const std::string& subject) { subject_ = subject; }

 private:
  std::vector<std::string> recipients_;  // SMTP addresses, in the order given
  std::string messageId_;
  int32_t sendTime_ = 0;  // seconds since 1970-01-01 00:00 UTC
  std::string subject_;
};

// Owns its records, in the order added.
class TMailRecallInfoList {
 public:
  TMailRecallInfoList() = default;
  TMailRecallInfoList(const TMailRecallInfoList&) = delete;
  TMailRecallInfoList& operator=(const TMailRecallInfoList&) = delete;

  void Add(std::unique_ptr<TMailRecallInfo> info) {
    if (info) items_.push_back(std::move(info));
  }
  int Count() const { return static_cast<int>(items_.size()); }
  // Null for an index out of range.
  TMailRecallInfo* Get(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<TMailRecallInfo>> items_;
};

// <MailRecall><Mails><Mail><Recipients><Recipient><MailAddr/></Recipient>...
// </Recipients><MessageId/><SendTime/><Subject/></Mail>...</Mails></MailRecall>
// with one Recipient per non-empty address, no declaration, no white space.
// False when the list is missing or empty.
bool BuildMailRecallDoc(const TMailRecallInfoList* list, std::string& text);

// Builds the document and posts it as "MailRecall" with the account's
// credentials. False (reason in *error) when there is nothing to send or the
// exchange fails. Blocks for the exchange.
bool SendMailRecall(const TMailEndpoint& endpoint, const std::string& account, const std::string& password,
                    const TRefPtr<INetProxyInfo>& proxy, const TMailRecallInfoList* list,
                    std::string* error = nullptr);
