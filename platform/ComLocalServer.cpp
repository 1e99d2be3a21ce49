/*
 * Runs a class as a local server process and handles its registration. Serve binds a per-user Unix
 * socket and tells the starting client through the inherited ready descriptor. TServerLoop then
 * polls the listening socket and every client connection on one thread. Each connection may create
 * at most one object through the class's create function, and its create, name and invoke requests
 * arrive as wire frames answered one at a time. The process ends when no connection remains and
 * TComModule::Count() is zero, or when nobody connects within the first wait. LocalServerMain
 * chooses between registration switches and serving.
 */
#include "ComLocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "ComLocalWire.h"
#include "ComServer.h"
#include "LogFile.h"
#include "TavrinPath.h"

namespace {

// A server nobody connects to after its start gives up after this long.
constexpr int kFirstClientWaitMs = 10000;
// A client that starts a frame must finish it within this time.
constexpr int kFrameRestMs = 10000;

std::string ClassesKey(const std::string& below) { return "Software\\Classes\\" + below; }

// Case-insensitive exact comparison, so "regserver" matches "RegServer" but "RegServerX" does not.
bool SameTextNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Same length rule as the client's: the path and its terminating zero must fit in sun_path.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a live server accepts a connection at path, which tells a live socket from one left by
// a dead process.
bool SomeoneListens(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Tells the starting client that the socket listens (or that another copy
// of this server already does), through the descriptor it handed over.
void SignalReady() {
  // Descriptors below 3 are refused, so stdin, stdout and stderr are never written or closed.
  // Unsetting the variable makes a second call do nothing.
  const char* text = std::getenv("TAVRIN_COM_READY_FD");
  if (!text) return;
  int fd = std::atoi(text);
  if (fd < 3) return;
  char ready = 'R';
  while (::write(fd, &ready, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
  ::unsetenv("TAVRIN_COM_READY_FD");
}

// Returns the listening descriptor, -2 when another live server already listens, or -1 on failure.
// EADDRINUSE with nobody listening means a leftover socket file; it is removed and the bind is
// tried once more. chmod 0600 limits connecting to the owner.
int Listen(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::chmod(path.c_str(), 0600);
      if (::listen(fd, 64) == 0) return fd;
      ::close(fd);
      return -1;
    }
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return -1;
    if (SomeoneListens(path)) return -2;
    // A socket left behind by a server that died.
    ::unlink(path.c_str());
  }
  return -1;
}

// One client connection and the object it created.
struct TConnection {
  // Null until a create request succeeds. Erasing the entry releases the object.
  TRefPtr<IDispatch> object;
};

class TServerLoop {
 public:
  TServerLoop(const TLocalServerClass& cls, int listenFd, std::string path)
      : cls_(cls), listenFd_(listenFd), path_(std::move(path)) {}

  // The poll time-out of 500 ms makes the idle checks run at least twice a second. Example: with
  // no client since t=0, the first check after 10 s, somewhere between 10.0 and 10.5 s, revokes
  // the socket. The server then ends unless connections were already queued.
  void Run() {
    auto started = std::chrono::steady_clock::now();
    bool hadClient = false;
    for (;;) {
      if (connections_.empty() && TComModule::Count() == 0) {
        if (hadClient) {
          if (!Revoke()) return;  // no one left: end
          continue;               // late arrivals taken from the queue
        }
        auto waited = std::chrono::steady_clock::now() - started;
        if (waited > std::chrono::milliseconds(kFirstClientWaitMs)) {
          Revoke();
          if (connections_.empty()) return;
        }
      }
      std::vector<pollfd> fds;
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      // fds is a separate copy, so Accept and Drop may change connections_ while its entries are
      // being handled.
      for (auto& [fd, conn] : connections_) fds.push_back({fd, POLLIN, 0});
      int ready = ::poll(fds.data(), fds.size(), 500);
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == listenFd_) {
          if (Accept()) hadClient = true;
        } else {
          Serve(p.fd);
        }
      }
    }
  }

 private:
  // The peer must run as this server's user. connections_[fd] creates an empty entry for the new
  // client.
  bool Accept() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    int pid = 0;
    unsigned uid = 0;
    if (!WirePeerCredentials(fd, pid, uid) || uid != ::getuid()) {
      ::close(fd);
      return false;
    }
    connections_[fd];
    return true;
  }

  // Stops listening; takes over connections already queued. False when none came.
  bool Revoke() {
    // The socket file is unlinked first so that new clients fail to connect and start a fresh
    // server. Non-blocking mode ends the accept loop once the queue is empty.
    if (listenFd_ < 0) return false;
    ::unlink(path_.c_str());
    int flags = ::fcntl(listenFd_, F_GETFL);
    ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK);
    bool any = false;
    while (Accept()) any = true;
    ::close(listenFd_);
    listenFd_ = -1;
    return any;
  }

  void Drop(int fd) {
    connections_.erase(fd);  // releases the client's object
    ::close(fd);
  }

  // One frame is read each time the descriptor is ready. A closed connection, an overdue frame or
  // an unknown request drops the connection.
  void Serve(int fd) {
    std::string request;
    if (WireReceiveFrame(fd, request, kFrameRestMs) != 1) {
      Drop(fd);
      return;
    }
    TConnection& conn = connections_[fd];
    TWireReader in(request);
    TWireWriter out;
    uint8_t op = 0;
    in.Byte(op);
    if (op == kWireCreate) {
      std::string id;
      TGuid clsid;
      HRESULT hr = S_OK;
      // Only this server's class id is served, and only one object per connection.
      if (!in.Text(id) || !TGuid::TryParse(id, clsid) || !(clsid == cls_.clsid)) hr = CLASS_E_CLASSNOTAVAILABLE;
      else if (conn.object) hr = E_FAIL;  // one object per connection
      else {
        try {
          conn.object = cls_.create();
        } catch (...) {
        }
        if (!conn.object) hr = E_OUTOFMEMORY;
      }
      out.Int(hr);
    } else if (op == kWireNames) {
      std::string name;
      DISPID id = DISPID_UNKNOWN;
      // E_INVALIDARG when the name is missing, E_POINTER before any object exists.
      HRESULT hr = !in.Text(name) ? E_INVALIDARG : !conn.object ? E_POINTER : conn.object->GetIDsOfNames(name, &id);
      out.Int(hr);
      out.Int(id);
    } else if (op == kWireInvoke) {
      int32_t id = 0;
      uint8_t kind = 0;
      std::vector<TVariant> args;
      TVariant result;
      HRESULT hr = S_OK;
      // Only kinds 0 to 2 are accepted.
      if (!in.Int(id) || !in.Byte(kind) || kind > 2 || !in.Variants(args)) hr = E_INVALIDARG;
      else if (!conn.object) hr = E_POINTER;
      else hr = conn.object->Invoke(id, static_cast<TInvokeKind>(kind), args, &result);
      // Arguments go back after a failure too, as Invoke left them.
      out.Int(hr);
      // The replacement answer is DISP_E_TYPEMISMATCH, an empty list and an empty variant. On that
      // code the client keeps its own arguments.
      if (!out.Variants(args) || !out.Variant(result)) {
        // An interface cannot travel back; answer the failure alone.
        TWireWriter failed;
        failed.Int(DISP_E_TYPEMISMATCH);
        failed.Int(0);
        failed.Variant(TVariant());
        out = failed;
      }
    } else {
      Drop(fd);
      return;
    }
    if (!WireSendFrame(fd, out.Bytes())) Drop(fd);
  }

  const TLocalServerClass& cls_;
  int listenFd_;
  std::string path_;
  std::map<int, TConnection> connections_;
};

// Listen comes before SignalReady, so the 'R' byte means the socket is bound and listening. On -2
// the client is also told to go on, since it can connect to the other copy.
int Serve(const TLocalServerClass& cls) {
  // A fault ends the process at once: no core file, no half-answered client
  // left waiting (its socket closes with the process).
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // _exit skips exit handlers and ends the process at once with code 3.
  std::set_terminate([] { ::_exit(3); });
  // A write to a client that has gone then fails in WireSendFrame instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  const char* given = std::getenv("TAVRIN_COM_SOCKET");
  // Without the variable, the path is computed the same way the client computes it.
  std::string path = given && *given ? given : LocalServerSocketPath(cls.clsid);
  int fd = Listen(path);
  if (fd == -2) {  // another copy serves this class
    SignalReady();
    return 0;
  }
  if (fd < 0) {
    LogError(std::string("Local server ") + cls.progId + ": cannot listen on " + path);
    return 1;
  }
  SignalReady();
  TServerLoop(cls, fd, path).Run();
  return 0;
}

}  // namespace

// The switch may begin with '/' or '-', as in "/regserver" or "-UnregServerPerUser". Any other
// word, "-Embedding" for example, gives None.
TRegSwitch ParseRegSwitch(const std::string& argument) {
  if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return TRegSwitch::None;
  std::string word = argument.substr(1);
  if (SameTextNoCase(word, "RegServer")) return TRegSwitch::RegServer;
  if (SameTextNoCase(word, "UnregServer")) return TRegSwitch::UnregServer;
  if (SameTextNoCase(word, "RegServerPerUser")) return TRegSwitch::RegServerPerUser;
  if (SameTextNoCase(word, "UnregServerPerUser")) return TRegSwitch::UnregServerPerUser;
  return TRegSwitch::None;
}

// The && chain stops at the first failed write. Both the quoted default value and ServerExecutable
// are written, and the client reads ServerExecutable first. CurVer leads the version-independent
// ProgID to the versioned one.
HRESULT LocalServerRegister(const TLocalServerClass& cls, const std::string& exePath, TRegistryHive hive) {
  if (exePath.empty() || exePath[0] != '/') return SELFREG_E_CLASS;
  std::string clsid = cls.clsid.ToString();
  std::string libid = cls.libraryId.ToString();
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    std::string versioned = ClassesKey(cls.versionedProgId);
    std::string independent = ClassesKey(cls.progId);
    std::string key = ClassesKey("CLSID\\" + clsid);
    std::string typeLib = ClassesKey("TypeLib\\" + libid + "\\" + cls.libraryVersion);
    return s.WriteString(versioned, "", cls.description) && s.WriteString(versioned + "\\CLSID", "", clsid) &&
           s.WriteString(independent, "", cls.description) &&
           s.WriteString(independent + "\\CurVer", "", cls.versionedProgId) &&
           s.WriteString(key, "", cls.description) && s.WriteString(key + "\\ProgID", "", cls.versionedProgId) &&
           s.WriteString(key + "\\VersionIndependentProgID", "", cls.progId) && s.CreateKey(key + "\\Programmable") &&
           s.WriteString(key + "\\LocalServer32", "", "\"" + exePath + "\"") &&
           s.WriteString(key + "\\LocalServer32", "ServerExecutable", exePath) &&
           s.WriteString(key + "\\TypeLib", "", libid) && s.WriteString(key + "\\Version", "", cls.libraryVersion) &&
           s.WriteString(typeLib, "", cls.libraryName) && s.WriteString(typeLib + "\\0\\linux64", "", exePath);
  });
  if (!ok) {
    LogError(std::string("Registration of ") + cls.progId + " failed");
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

// DeleteKey results are ignored, so keys that are already missing do not fail. The whole TypeLib
// key of the library id goes, with all its versions.
HRESULT LocalServerUnregister(const TLocalServerClass& cls, TRegistryHive hive) {
  bool ok = RegEdit(hive, [&](TRegistryStore& s) {
    s.DeleteKey(ClassesKey(cls.versionedProgId));
    s.DeleteKey(ClassesKey(cls.progId));
    s.DeleteKey(ClassesKey("CLSID\\" + cls.clsid.ToString()));
    s.DeleteKey(ClassesKey("TypeLib\\" + cls.libraryId.ToString()));
    return true;
  });
  return ok ? S_OK : SELFREG_E_CLASS;
}

// The first argument that is a switch decides the action. Without one the program serves.
int LocalServerMain(const TLocalServerClass& cls, int argc, char** argv) {
  TRegSwitch action = TRegSwitch::None;
  for (int i = 1; i < argc && action == TRegSwitch::None; ++i) action = ParseRegSwitch(argv[i]);
  std::string exe = GetExePath();
  switch (action) {
    case TRegSwitch::RegServer: return LocalServerRegister(cls, exe, TRegistryHive::LocalMachine) == S_OK ? 0 : 1;
    case TRegSwitch::UnregServer: return LocalServerUnregister(cls, TRegistryHive::LocalMachine) == S_OK ? 0 : 1;
    case TRegSwitch::RegServerPerUser: return LocalServerRegister(cls, exe, TRegistryHive::CurrentUser) == S_OK ? 0 : 1;
    case TRegSwitch::UnregServerPerUser: return LocalServerUnregister(cls, TRegistryHive::CurrentUser) == S_OK ? 0 : 1;
    case TRegSwitch::None: break;
  }
  return Serve(cls);
}

// XDG_RUNTIME_DIR is used only when it names an existing directory; otherwise the temp directory
// is used. The tavrin-com subdirectory is created 0700, and a failure such as it already existing
// is ignored. The socket name is the class id text without its first and last characters, plus
// ".sock".
std::string LocalServerSocketPath(const TGuid& clsid) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  std::string dir;
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    dir = runtime;
    if (dir.back() != '/') dir += '/';
  } else {
    dir = GetTempDir();
  }
  dir += "tavrin-com/";
  ::mkdir(dir.c_str(), 0700);
  std::string id = clsid.ToString();
  return dir + id.substr(1, id.size() - 2) + ".sock";
}
