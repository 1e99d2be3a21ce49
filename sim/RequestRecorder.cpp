/*
 * Writes one text file per answered request: a block of facts, the headers with credentials
 * replaced by their scheme, then the decoded body. Each file is written to a .part file first and
 * then renamed into place, so readers never see half a file.
 */
#include "RequestRecorder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "LogFile.h"

namespace sim {

std::string RedactedHeaders(const THttpRequest& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Header names are compared case-insensitively; only the text up to the first space of the
    // value is kept.
    if (lower == "authorization" || lower == "proxy-authorization") {
      std::string scheme = value.substr(0, value.find(' '));
      out += name + ": " + scheme + " (credentials removed)\n";
    } else {
      out += name + ": " + value + "\n";
    }
  }
  return out;
}

TRequestRecorder::TRequestRecorder(const std::string& folder) : folder_(folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
}

void TRequestRecorder::Record(const THttpRequest& request, const TRecordedRequest& facts) {
  char number[16];
  // The atomic increment gives each call its own number, even across threads.
  std::snprintf(number, sizeof number, "%06d", ++sequence_);
  std::string command = facts.command.empty() ? "none" : facts.command;
  // A command of "../x" becomes "___x", so the file name stays inside the folder.
  for (char& c : command) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';  // the name comes from the client
  }
  std::string path = folder_ + "/" + number + "-" + command + ".txt";
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "Command: " << facts.command << "\n"
        << "User: " << facts.user << "\n"
        << "DeviceId: " << facts.deviceId << "\n"
        << "DeviceType: " << facts.deviceType << "\n"
        << "Method: " << request.method << "\n"
        << "Target: " << request.target << "\n"
        << "AnswerStatus: " << facts.answerStatus << "\n"
        << "\n"
        << RedactedHeaders(request) << "\n"
        << facts.bodyText;
    if (!out) {
      LogError("Request recorder: cannot write " + temp);
      return;
    }
  }
  // The stream was closed at the end of its block above, so the renamed file holds everything that
  // was written.
  if (std::rename(temp.c_str(), path.c_str()) != 0) LogError("Request recorder: cannot rename " + temp);
}

}  // namespace sim
