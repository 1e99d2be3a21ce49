/*
 * Acts as an ActiveSync device by running curl as a child process. Post encodes the XML to WBXML
 * and writes it to a numbered request file, then builds curl's arguments and runs them through
 * RunProgram. It takes the HTTP status from curl's -w output and the answer body from the file
 * curl wrote. RunProgram forks through Spawn, collects stdout and stderr together until end of
 * file, then reaps the child. FolderSyncXml and SyncXml build the request documents that Post
 * sends.
 */
#include "SimDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "WbxmlCodec.h"
#include "support/TestSupport.h"

namespace {

// Starts argv[0] with stdout and stderr on a pipe; returns the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, int& readFd) {
  int fds[2];
  // O_CLOEXEC stops the pipe ends from leaking into the exec'd program. dup2 makes new descriptors
  // 1 and 2 without that flag, so the child still writes into the pipe after exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its copy of the write end just above, so read returns 0 once every writer
  // has exited.
  readFd = fds[0];
  return pid;
}

}  // namespace

TRunResult RunProgram(const std::vector<std::string>& argv) {
  TRunResult result;
  int fd = -1;
  pid_t pid = Spawn(argv, fd);
  if (pid < 0) return result;
  // The pipe is drained to end of file before waitpid, so a child with a lot of output cannot
  // block on a full pipe while the parent waits for it.
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The result is -1 when the child ended by a signal and 127 when execvp failed in the child.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void TAsDevice::Post(const std::string& cmd, const std::string& xml, TAsAnswer& answer,
                     const std::vector<std::string>& extraCurlArgs, bool useCa) {
  // The counter keeps each post's files apart; the third post of device dev1 uses
  // request-dev1-3.wbxml and answer-dev1-3.wbxml.
  std::string number = std::to_string(++sequence_);
  std::string requestFile = workDir_ + "/request-" + deviceId_ + "-" + number + ".wbxml";
  std::string answerFile = workDir_ + "/answer-" + deviceId_ + "-" + number + ".wbxml";
  std::string wbxml;
  // If encoding fails, curl is not run and `answer` is left as it was.
  if (!sim::XmlToWbxml(xml, wbxml)) return;
  WriteFileText(requestFile, wbxml);
  // -o sends the body to the answer file, so stdout carries only the -w line "HTTP_CODE=<code>"
  // and any -sS error text.
  std::vector<std::string> argv = {"curl", "-sS", "-o", answerFile, "-w", "\nHTTP_CODE=%{http_code}\n",
                                   "-H", "Content-Type: application/vnd.ms-sync.wbxml",
                                   "-H", "MS-ASProtocolVersion: 12.0", "-A", "Tavrin/1.0",
                                   "--data-binary", "@" + requestFile};
  if (useCa) argv.insert(argv.end(), {"--cacert", sim_.CaFile()});
  if (!user_.empty()) argv.insert(argv.end(), {"-u", user_ + ":" + password_});
  argv.insert(argv.end(), extraCurlArgs.begin(), extraCurlArgs.end());
  // The URL is appended last so that extraCurlArgs, added just before, come ahead of it.
  argv.push_back("https://" + sim_.ActiveSyncHost() + "/Microsoft-Server-ActiveSync?Cmd=" + cmd + "&User=" +
                 user_ + "&DeviceId=" + deviceId_ + "&DeviceType=Tavrin");
  TRunResult run = RunProgram(argv);
  answer.curlExit = run.exitCode;
  size_t at = run.output.find("HTTP_CODE=");
  // Adding 10 skips the ten characters of "HTTP_CODE="; the code stays 0 when curl never printed
  // that line.
  answer.httpCode = at == std::string::npos ? 0 : std::atoi(run.output.c_str() + at + 10);
  answer.body = FileExists(answerFile) ? ReadFileText(answerFile) : "";
  // `decoded` is true only when the WBXML converts to XML and pugixml then parses that XML.
  answer.decoded = sim::WbxmlToXml(answer.body, answer.xml) && answer.doc.load_string(answer.xml.c_str());
}

std::string TAsDevice::FolderSyncXml() const {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
         "<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>";
}

std::string TAsDevice::SyncXml(const std::string& syncKey, const std::string& collectionId, int windowSize,
                               const std::string& commands) {
  // The Commands element is emitted only for a non-empty `commands` string.
  return "<?xml version=\"1.0\"?>\n<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>" + syncKey +
         "</SyncKey><CollectionId>" + collectionId + "</CollectionId><DeletesAsMoves/><GetChanges/><WindowSize>" +
         std::to_string(windowSize) + "</WindowSize><Options><Conflict>1</Conflict></Options>" +
         (commands.empty() ? "" : "<Commands>" + commands + "</Commands>") +
         "</Collection></Collections></Sync>";
}
