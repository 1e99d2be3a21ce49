// errno and resolver results to the socket layer's codes, and their texts.
#include "SocketErrors.h"

#include <netdb.h>

#include <cerrno>

#include "StringUtils.h"

// Several errno values share one code (EACCES and EPERM give WSAEACCES, EPIPE gives
// WSAECONNABORTED, ENOMEM gives WSAENOBUFS), so callers decide on fewer cases; 0 stays 0 so a
// success passes straight through.
int SocketErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED:
    case EPIPE: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT:
    case EAGAIN: return WSAETIMEDOUT;  // our sockets block; EAGAIN only comes from a time-out
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Unlisted values are offset rather than dropped, so a failure never reads as success; errno
    // 2, for example, becomes 10002.
    default: return 10000 + err;
  }
}

// `err` is only read for EAI_SYSTEM, where getaddrinfo leaves the real cause in errno.
int SocketErrorFromResolver(int gaiResult, int err) {
  switch (gaiResult) {
    case 0: return 0;
    case EAI_NONAME:
    case EAI_FAMILY: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    // EAI_SYSTEM with errno 0 still gives a nonzero code (WSANO_RECOVERY), so a failed lookup
    // never turns into 0.
    case EAI_SYSTEM: return err != 0 ? SocketErrorFromErrno(err) : WSANO_RECOVERY;
    // Every other resolver result, EAI_FAIL and EAI_MEMORY included, is treated as a failure that
    // retrying will not cure.
    default: return WSANO_RECOVERY;
  }
}

// Code 0 gives an empty text, so a caller can show the text unconditionally and print nothing on
// success.
std::string SocketErrorText(int code) {
  switch (code) {
    case 0: return "";
    // Reached only when the handler has no text of its own for this code; GetLastErrorText prefers
    // the handler's text.
    case kErrorDescribedByText: return "Unknown Error.";
    case WSAEINTR: return "Interrupted function call.";
    case WSAEBADF: return "Bad socket descriptor.";
    case WSAEACCES: return "Permission denied.";
    case WSAEFAULT: return "Bad address.";
    case WSAEINVAL: return "Invalid argument.";
    case WSAEMFILE: return "Too many open files.";
    case WSAEWOULDBLOCK: return "Resource temporarily unavailable.";
    case WSAEINPROGRESS: return "Operation now in progress.";
    case WSAEALREADY: return "Operation already in progress.";
    case WSAENOTSOCK: return "Socket operation on nonsocket.";
    case WSAEDESTADDRREQ: return "Destination address required.";
    case WSAEMSGSIZE: return "Message too long.";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket.";
    case WSAENOPROTOOPT: return "Bad protocol option.";
    case WSAEPROTONOSUPPORT: return "Protocol not supported.";
    case WSAEOPNOTSUPP: return "Operation not supported.";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol family.";
    case WSAEADDRINUSE: return "Address already in use.";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address.";
    case WSAENETDOWN: return "Network is down.";
    case WSAENETUNREACH: return "Network is unreachable.";
    case WSAENETRESET: return "Network dropped connection on reset.";
    case WSAECONNABORTED: return "Software caused connection abort.";
    case WSAECONNRESET: return "Connection reset by peer.";
    case WSAENOBUFS: return "No buffer space available.";
    case WSAEISCONN: return "Socket is already connected.";
    case WSAENOTCONN: return "Socket is not connected.";
    case WSAESHUTDOWN: return "Cannot send after socket shutdown.";
    case WSAETIMEDOUT: return "Connection timed out.";
    case WSAECONNREFUSED: return "Connection refused.";
    case WSAEHOSTDOWN: return "Host is down.";
    case WSAEHOSTUNREACH: return "No route to host.";
    case WSAEDISCON: return "Graceful shutdown in progress.";
    case WSAHOST_NOT_FOUND: return "Host not found.";
    case WSATRY_AGAIN: return "Nonauthoritative host not found.";
    case WSANO_RECOVERY: return "This is a nonrecoverable error.";
    case WSANO_DATA: return "Valid name, no data record of requested type.";
    // Codes outside the list keep their number visible; 10002 from SocketErrorFromErrno prints as
    // "Socket error 10002.".
    default: return Format("Socket error %d.", code);
  }
}

// A true result makes CheckConnectionLoss close the handler. WSAETIMEDOUT is included, so a read
// or write time-out also ends the connection. WSAEINTR is not listed here; CheckConnectionLoss
// tests for it separately.
bool IsConnectionLossError(int code) {
  switch (code) {
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAEDISCON: return true;
    default: return false;
  }
}
