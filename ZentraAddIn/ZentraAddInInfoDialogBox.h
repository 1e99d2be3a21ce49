// The boxes of the recall and report commands (an information box and the
// two confirmations) and the work behind them: sending a recall or a report
// to the tray program over the add-in pipe.
//
// The boxes are modeless Qt dialogs owned by a window of the mail program.
// That owner is not a Qt widget, so a box has no Qt parent: it keeps the
// owner's handle, centres itself on the primary screen's available area,
// closes when the owner window is destroyed (checked every 200 ms while the
// Qt event loop runs) and deletes itself when it is closed. They use the application's default font
// (QApplication::font()); a Qt application is created when the host has none.
// Call all of this on the mail program's user-interface thread.
//
// Object names, for tests and the simulated mail program's driver:
//   "ZentraAddInInfoBox"   information box: QLabel "InfoText", QPushButton "OkButton"
//   "RecallConfirmation",  confirmations: QLabel "QuestionText", QCheckBox
//   "ReportConfirmation"   "NoPromptCheckBox", QPushButtons "OkButton" (yes) and
//                          "CancelButton" (no)
// Properties of each box: "ownerWindow" (qulonglong, the owner's handle); a
// report confirmation also has "itemKey" (QString, the item's EntryID).
//
// Layout (widget geometry in pixels; a right or bottom edge is x + width or
// y + height): the text sits at (kInfoBoxMargin, kInfoBoxMargin) sized to its
// text (its size hint: each line of the text cut with "…" at the screen's
// width, at most kMaxTextLines lines). Information box: OK's right edge is the
// text's right edge, OK's top 20 below the text's bottom; the client area is
// (OK's right + text's left) x (OK's bottom + text's top). Confirmation: the
// check box is 20 wider than its size hint; the text is at least Cancel's +
// OK's + the check box's width + 25 wide; the check box sits at the text's
// left, 20 below it; Cancel's right edge is the text's right edge, its top the
// check box's top; OK's right edge is 5 left of Cancel, same top; the client
// area is (Cancel's right + text's left) x (Cancel's bottom + text's top).
#pragma once

#include <string>

#include "OutlookModel.h"
#include "WindowSystem.h"

constexpr int kInfoBoxMargin = 12;
constexpr int kMaxTextLines = 30;

// Shows the information box (title text 6, OK text 7) with `text`.
void ShowInfoBox(TWindowHandle owner, const std::string& text);
// Asks before a recall (text 15 and the subject). OK sends the recall
// (SendRecall), then stores the check box in "prompt"/"recall". When a recall
// confirmation for the same item (EntryID) is open, that box is centred and
// brought forward instead, so one mail is never recalled twice from two
// boxes. Holds the item until closed.
void ShowRecallConfirmation(TWindowHandle owner, olk::IMailItem* item);
// The same for a report (text 14, "prompt"/"report", SendReport); holds the
// item and the folder until closed. (A mail whose EntryID cannot be read is
// not remembered.)
void ShowReportConfirmation(TWindowHandle owner, olk::IMailItem* item, olk::IMAPIFolder* junkFolder);

// Before asking: true when the mail can be recalled (sender, send time and
// every recipient read; the request can be put into frames). Otherwise the
// information box tells why (text 21 or 22) and the answer is false.
bool CheckRecall(TWindowHandle owner, olk::IMailItem* item);
// The same for a report: receiver, time and the "X-ZK-mid" id read, the id
// not empty (text 25 or 24).
bool CheckReport(TWindowHandle owner, olk::IMailItem* item);

// Sends the recall of a mail the user sent: sender address, recipients,
// subject, send time and an empty message id, in as many requests as the
// recipients need. True when the tray program took every one. Any failure is
// shown in an information box owned by `owner`: the mail cannot be read or
// sent (21, 22), the tray program is not running (9), it took nothing (19)
// or only part of the recipients (20). Blocks for one exchange per request.
bool SendRecall(TWindowHandle owner, olk::IMailItem* item);
// Reads the report of a received mail (receiver address, type 5, time, the
// "X-ZK-mid" id), moves the mail into `junkFolder` when given, then sends
// the report. True when the tray program took it. A mail that cannot be
// reported (25, 24) or a tray program that is not running (8) leaves the
// mail where it is; a failed move reports nothing (26); a report not taken
// after the move is shown too (23). Blocks for one pipe exchange.
bool SendReport(TWindowHandle owner, olk::IMailItem* item, olk::IMAPIFolder* junkFolder);
