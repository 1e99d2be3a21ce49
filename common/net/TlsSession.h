// TLS client sessions on OpenSSL 3 for the socket handler: certificate chain
// and host name verification against the system's roots plus one extra
// trusted CA file, TLS 1.2 or newer, strong cipher suites only.
#pragma once

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;

// One-time set-up of the TLS library (error strings; SIGPIPE ignored when
// nobody chose otherwise, because a TLS write to a closed connection must
// fail rather than end the program). Safe to call from any thread and more
// than once; the first TLS connect calls it too. True when usable.
bool InitSSLLibrary();
// Drops the shared client context; later connects build a new one.
void DoneSSLLibrary();

// An extra trusted root certificate file (PEM) for every TLS connection made
// after this call; empty for none. A file that cannot be read makes TLS
// connects fail (verification would otherwise silently lose the root).
// Another file, or the same file with other contents, drops every stored
// session: none made under the old roots is resumed under the new ones.
void SetTlsExtraCaFile(const std::string& path);
std::string GetTlsExtraCaFile();

// SSL_get_error codes the handler reports.
constexpr int kTlsErrorSsl = 1;          // protocol or verification failure
constexpr int kTlsErrorSyscall = 5;      // the transport failed
constexpr int kTlsErrorZeroReturn = 6;   // the server closed the connection

// ":<text>, errorCode: <hex>" for codes 1, 5 and 6, OpenSSL's text for the
// others, empty for 0.
std::string TLSErrorText(int code);

// Handshakes since start that resumed a stored session instead of a full
// one (for tests and benchmarks).
int TlsResumedHandshakeCount();

// One client session over a connected socket. Owned by one socket handler
// and used by its thread only.
class TSSL {
 public:
  explicit TSSL(uint8_t method);
  ~TSSL();
  TSSL(const TSSL&) = delete;
  TSSL& operator=(const TSSL&) = delete;

  // Handshake as a client on `socket`, verifying that the server's chain
  // reaches a trusted root and names `hostName` (a name or a numeric
  // address; SNI goes out for names only). True at once when connected.
  // Sessions are stored and resumed by name and `port`, the server's port
  // (0: the port the socket is connected to), and only under the trusted
  // roots they were verified under.
  // The socket becomes non-blocking: every wait of the session polls it,
  // up to the time-out and until the thread's stop signal (CancelSignal.h).
  bool Connect(int socket, const std::string& hostName, uint16_t port = 0);
  // Sends the close notification if a session runs; the socket stays open.
  void Shutdown();
  bool IsConnected() const { return ssl_ != nullptr && connected_; }

  // Milliseconds each wait for the socket may last (0: no limit).
  void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

  // SSL_read / SSL_write; a result <= 0 records the error code.
  int Read(void* buffer, int size);
  int Write(const void* data, int length);
  // Bytes decrypted and waiting inside the session.
  int Pending() const;

  // The last TLS error code (SSL_get_error of the last failed call, with an
  // unexpected end of the connection reported as kTlsErrorZeroReturn).
  int GetError() const { return error_; }
  // The socket error code when the last failure was a wait that ended
  // (WSAETIMEDOUT, WSAEINTR for a stop request), 0 when TLS failed.
  int WaitError() const { return waitError_; }
  bool TimedOut() const { return waitError_ == 10060; }
  // What OpenSSL said about the last failure ("certificate has expired"),
  // empty when nothing more is known.
  const std::string& GetErrorDetail() const { return detail_; }

  uint8_t GetMethod() const { return method_; }
  void SetMethod(uint8_t method) { method_ = method; }

 private:
  void Free();
  void RecordFailure(int result);
  // Runs one OpenSSL call until it completes, waiting on the socket
  // whenever it wants to read or write; its result (<= 0 recorded).
  template <class TCall>
  int Drive(TCall call);

  uint8_t method_;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  // Set once the handshake completed; the session may then be stored for
  // the next connection to the same server name and port.
  bool handshakeDone_ = false;
  std::string sessionKey_;
  int error_ = 0;
  int waitError_ = 0;
  int socket_ = -1;
  int timeoutMs_ = 0;
  std::string detail_;
};
