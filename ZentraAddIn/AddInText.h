// The add-in's user-interface texts (English and Chinese) and the choice
// between them, made once at connection from the mail program's language.
#pragma once

#include <string>

constexpr int kLangEnglish = 1033;
constexpr int kLangChinese = 2052;

// Text ids.
enum TAddInTextId {
  atCmdBarName = 1,
  atCmdBarCaption = 2,
  atCmdBarTooltip = 3,
  atReportCommand = 4,
  atRecallCommand = 5,
  atInfoTitle = 6,
  atInfoButton = 7,
  atNoTavrinReport = 8,
  atNoTavrinRecall = 9,
  atConfirmTitle = 10,
  atConfirmCheckBox = 11,
  atConfirmYes = 12,
  atConfirmNo = 13,
  atReportQuestion = 14,
  atRecallQuestion = 15,
  atTabLabel = 16,
  atGroupLabel = 17,
  atStartButtonLabel = 18,
  // Failures of a confirmed command, shown in the information box. "%1" and
  // "%2" in a text stand for numbers the caller puts in (FillAddInText).
  atRecallNotTaken = 19,
  atRecallPartly = 20,
  atRecallUnreadable = 21,
  atRecallTooLarge = 22,
  atReportNotTaken = 23,
  atReportNoMailId = 24,
  atReportUnreadable = 25,
  atReportNotMoved = 26,
};

// Keeps 1033 or 2052 as the user-interface language; any other id keeps 1033.
void SetAddInLanguage(int languageId);
int GetAddInLanguage();
// The text of `id` in the user-interface language (UTF-8); "lang error" for
// an id outside the table.
std::string GetAddInText(int id);
// `text` with every "%1" replaced by `first` and every "%2" by `second`.
std::string FillAddInText(std::string text, long long first, long long second = 0);

// The major version of a "major.minor.build..." text: the digits before the
// first "."; a character other than a digit ends the number there
// (`stoppedEarly` then says so). No digits: 0.
int ParseOutlookMajorVersion(const std::string& version, bool* stoppedEarly = nullptr);
// Versions the add-in serves (2003, 2007, 2010 and older texts); later
// ones make the connection fail.
constexpr bool IsServedOutlookVersion(int major) { return major <= 14; }
