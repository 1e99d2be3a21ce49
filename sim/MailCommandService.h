// The ActiveSync host's MailRecall and MailReport commands: the tray program
// posts a small XML document (not WBXML) for each. The host checks the
// credentials first (ActiveSyncService), then the document here; the request
// recorder keeps the document as it arrived.
#pragma once

#include <string>

#include "SimHttpServer.h"

namespace sim {

// True for "MailRecall" and "MailReport".
bool IsMailCommand(const std::string& command);

// Answers an authenticated mail command: 200 with a status document when the
// body is a well-formed document of that command with at least one Mail
// holding its fields, 400 otherwise.
void HandleMailCommand(const std::string& command, const THttpRequest& request, THttpResponse& response);

// Why `body` is not an acceptable document of `command`; empty when it is.
std::string CheckMailCommandDocument(const std::string& command, const std::string& body);

}  // namespace sim
