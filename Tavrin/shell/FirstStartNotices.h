// The notices a new user meets once: how to point a mail program at the
// local servers, and that a daily usage report is sent (and where to switch
// it off). Each is shown at most once per settings file; the store records
// it in section "FirstStart".
#pragma once

#include <string>
#include <vector>

class TStorageManager;

// Keys of TStorageManager::GetNoticeShown.
constexpr const char* kMailProgramNotice = "MailPrograms";

// The program names of the "MailPrograms" setting as a user reads them:
// without ".exe", each once (ignoring case), in setting order.
std::vector<std::string> MailProgramNames(const std::string& setting);

// Whether the mail-program notice is due: not shown before, no mail
// program of the setting running (`mailProgramRunning`), and no mail
// program ever connected through the local servers (stored traffic).
bool MailProgramNoticeDue(TStorageManager& store, bool mailProgramRunning);

// Balloon texts, in the user's language.
std::string MailProgramNoticeTitle();
std::string MailProgramNoticeMessage(const std::vector<std::string>& programs, int pop3Port, int smtpPort);
std::string UsageReportNoticeTitle();
std::string UsageReportNoticeMessage();
