// The socket layer's error codes. They keep the numbers of the Windows
// socket API, so log lines and decisions (retry, close) read the same on
// every platform; each entry says which errno (or resolver result) maps to it.
// Decisions are taken on these codes, never on message texts.
#pragma once

#include <string>

// The error is described by the handler's error text (proxy handshakes).
constexpr int kErrorDescribedByText = -3;

// Interrupted call; also a call ended by the thread's   EINTR
// stop signal (CancelSignal.h).
constexpr int WSAEINTR = 10004;
// Bad descriptor.                                       EBADF
constexpr int WSAEBADF = 10009;
// Permission denied.                                    EACCES, EPERM
constexpr int WSAEACCES = 10013;
// Bad address.                                          EFAULT
constexpr int WSAEFAULT = 10014;
// Invalid argument.                                     EINVAL
constexpr int WSAEINVAL = 10022;
// Too many open files.                                  EMFILE, ENFILE
constexpr int WSAEMFILE = 10024;
// Would block (non-blocking socket, nothing to do).     (not used for time-outs)
constexpr int WSAEWOULDBLOCK = 10035;
// Operation now in progress.                            EINPROGRESS
constexpr int WSAEINPROGRESS = 10036;
// Operation already in progress.                        EALREADY
constexpr int WSAEALREADY = 10037;
// Not a socket.                                         ENOTSOCK
constexpr int WSAENOTSOCK = 10038;
// Destination address required.                         EDESTADDRREQ
constexpr int WSAEDESTADDRREQ = 10039;
// Message too long.                                     EMSGSIZE
constexpr int WSAEMSGSIZE = 10040;
// Protocol wrong type for socket.                       EPROTOTYPE
constexpr int WSAEPROTOTYPE = 10041;
// Bad protocol option.                                  ENOPROTOOPT
constexpr int WSAENOPROTOOPT = 10042;
// Protocol not supported.                               EPROTONOSUPPORT
constexpr int WSAEPROTONOSUPPORT = 10043;
// Operation not supported.                              EOPNOTSUPP
constexpr int WSAEOPNOTSUPP = 10045;
// Address family not supported.                         EAFNOSUPPORT
constexpr int WSAEAFNOSUPPORT = 10047;
// Address already in use.                               EADDRINUSE
constexpr int WSAEADDRINUSE = 10048;
// Cannot assign requested address.                      EADDRNOTAVAIL
constexpr int WSAEADDRNOTAVAIL = 10049;
// Network is down.                                      ENETDOWN
constexpr int WSAENETDOWN = 10050;
// Network is unreachable.                               ENETUNREACH
constexpr int WSAENETUNREACH = 10051;
// Connection dropped on network reset.                  ENETRESET
constexpr int WSAENETRESET = 10052;
// Connection aborted by this host.                      ECONNABORTED, EPIPE
constexpr int WSAECONNABORTED = 10053;
// Connection reset by peer; also "peer closed".         ECONNRESET, and a read of 0 bytes
constexpr int WSAECONNRESET = 10054;
// No buffer space.                                      ENOBUFS, ENOMEM
constexpr int WSAENOBUFS = 10055;
// Socket already connected.                             EISCONN
constexpr int WSAEISCONN = 10056;
// Socket not connected.                                 ENOTCONN
constexpr int WSAENOTCONN = 10057;
// Socket already shut down.                             ESHUTDOWN
constexpr int WSAESHUTDOWN = 10058;
// Timed out (connect, read, write or accept).           ETIMEDOUT, EAGAIN/EWOULDBLOCK on a socket with a time-out
constexpr int WSAETIMEDOUT = 10060;
// Connection refused.                                   ECONNREFUSED
constexpr int WSAECONNREFUSED = 10061;
// Host is down.                                         EHOSTDOWN
constexpr int WSAEHOSTDOWN = 10064;
// No route to host.                                     EHOSTUNREACH
constexpr int WSAEHOSTUNREACH = 10065;
// Graceful shutdown in progress.                        (no errno; kept for the loss check)
constexpr int WSAEDISCON = 10101;
// Host not found.                                       EAI_NONAME, EAI_FAMILY
constexpr int WSAHOST_NOT_FOUND = 11001;
// Temporary resolver failure, try again.                EAI_AGAIN
constexpr int WSATRY_AGAIN = 11002;
// Resolver failure that will not go away.               EAI_FAIL, EAI_MEMORY, other resolver failures
constexpr int WSANO_RECOVERY = 11003;
// Name known but without an address of the kind asked. EAI_NODATA, EAI_ADDRFAMILY
constexpr int WSANO_DATA = 11004;

// The code for an errno value; values without an entry above give
// 10000 + errno, so that no failure is ever reported as 0.
int SocketErrorFromErrno(int err);
// The code for a getaddrinfo result (EAI_SYSTEM consults `err`, the errno).
int SocketErrorFromResolver(int gaiResult, int err);
// The message for a code ("Connection refused."); a generic text with the
// number for codes not in the list.
std::string SocketErrorText(int code);
// Codes after which the connection is gone and the handler closes itself.
bool IsConnectionLossError(int code);
