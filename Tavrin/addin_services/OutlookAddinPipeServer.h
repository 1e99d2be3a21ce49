// The tray program's end of the add-in pipe: one thread that listens on the
// per-user socket (GetAddinPipePath(), mode 0600, clients of other users
// refused), serves one client at a time with one request and one answer,
// and hands recall and report requests to the mail service without waiting
// for the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "AccountThreadList.h"
#include "AddinPipeProtocol.h"
#include "Interface.h"
#include "MailService.h"

// How long the server waits for a client before it looks at the stop flag
// again, how long one read of a request may take, and how long a whole
// request may take to arrive (a client trickling bytes is dropped).
constexpr int kPipeConnectSliceMs = 100;
constexpr int kPipeReadTimeoutMs = 200;
constexpr int kPipeRequestBudgetMs = 2000;

// Decides the answer to one received frame: types 1-3 are handled (recall
// and report go to `mailService`), any other type is echoed. `buffer` holds
// the payload of `length` bytes and room for kPipeMaxPayload; on true it
// holds the answer's payload of `answerLength` bytes. False: no answer goes
// back (unreadable or trailing bytes, or the request could not be queued).
// Logs as it reads. Never reads past `length`.
bool ProcessAddinRequest(int16_t type, uint8_t* buffer, uint32_t length, uint32_t& answerLength,
                         TAccountList& accounts, IMailService* mailService);

class TOutlookAddinPipeServer {
 public:
  // `mailService` and `accounts` must outlive the server. `socketPath` empty:
  // GetAddinPipePath() at Start.
  TOutlookAddinPipeServer(TRefPtr<IMailService> mailService, TAccountList& accounts, std::string socketPath = {});
  ~TOutlookAddinPipeServer();  // Stop
  TOutlookAddinPipeServer(const TOutlookAddinPipeServer&) = delete;
  TOutlookAddinPipeServer& operator=(const TOutlookAddinPipeServer&) = delete;

  // Starts the server thread; false when it runs already or cannot be
  // created. The socket is made on the thread (a failure there is logged and
  // ends the thread; see IsServing).
  bool Start();
  // Sets the stop flag, wakes the thread and waits for it to end. Always true.
  bool Stop();
  // The thread runs and listens or serves.
  bool IsServing() const { return serving_.load(); }
  const std::string& SocketPath() const { return socketPath_; }
  // Clients served so far (requests read, answered or not).
  int ClientsServed() const { return clientsServed_.load(); }

 private:
  void Run();
  bool OpenListener(int& errorCode);
  void CloseListener();
  bool AcquireLock(int& errorCode);
  void ServeClient(int fd);
  // Reads exactly `size` bytes within the per-read time-out and the
  // request's deadline; false (logged) otherwise.
  bool ReadExact(int fd, uint8_t* data, size_t size, int64_t deadlineMs);
  bool WriteAll(int fd, const uint8_t* data, size_t size);
  bool PeerAllowed(int fd);

  TRefPtr<IMailService> mailService_;
  TAccountList& accounts_;
  std::string socketPath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  std::atomic<int> clientsServed_{0};
  int wakeRead_ = -1;  // a pipe the stop request writes to, so waits end at once
  int wakeWrite_ = -1;
  // Used by the server thread only.
  int listenFd_ = -1;
  int lockFd_ = -1;
  uint8_t buffer_[kPipeMaxPayload];
};

// The tray program's server: creates the mail service (InitMailService) and
// starts the server thread; false when the thread could not be created.
bool StartPipeServer();
// Stops the thread (waiting for it) and drops the mail service. Always true.
bool StopPipeServer();
