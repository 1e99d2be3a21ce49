// Client half of local-server activation: starting the registered server
// program and the proxy object that carries calls to it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "ComLocalServer.h"
#include "ComLocalWire.h"
#include "ComServer.h"
#include "LogFile.h"

// StartServer copies the caller's environment from here into the child.
extern char** environ;

namespace {

// How long StartServer waits for the server's ready byte before the start counts as failed.
constexpr int kStartWaitMs = 10000;
// Limit for each answer from a server. Every exchange reads it anew, so SetLocalServerCallTimeout
// from any thread applies to the next call. An answer that does not come in time ends the server.
std::atomic<int> gCallTimeoutMs{30000};

// The per-user hive wins: the machine hive is read only when the per-user read fails.
bool ReadClassesValue(const std::string& key, const std::string& name, std::string& out) {
  return RegReadString(TRegistryHive::CurrentUser, key, name, out) ||
         RegReadString(TRegistryHive::LocalMachine, key, name, out);
}

// The registered program: "ServerExecutable", else the default value without its quotes.
bool ServerExecutableOf(const TGuid& clsid, std::string& exe) {
  std::string key = ClassKeyPath(clsid) + "\\LocalServer32";
  if (!ReadClassesValue(key, "ServerExecutable", exe) || exe.empty()) {
    std::string quoted;
    if (!ReadClassesValue(key, "", quoted)) return false;
    // Example: `"/opt/x/srv" -Embedding` has its closing quote at index 11, so substr(1, 10)
    // leaves /opt/x/srv. Without a closing quote, find gives npos and the rest of the text is
    // kept.
    if (quoted.size() >= 2 && quoted.front() == '"') quoted = quoted.substr(1, quoted.find('"', 1) - 1);
    exe = quoted;
  }
  // Only absolute paths: a bare name would be searched along PATH.
  return !exe.empty() && exe[0] == '/';
}

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  // The path must fit sun_path together with its terminating zero. A longer path is refused rather
  // than cut short.
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Close-on-exec keeps this client connection out of any server program that is spawned later.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the server and waits until it says it listens. The child is
// reaped by a detached thread so it never lingers as a zombie.
bool StartServer(const std::string& exe, const std::string& socketPath) {
  int ready[2];
  // Both pipe ends are close-on-exec, so only the dup onto descriptor 3 below reaches the child.
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 3 clears close-on-exec for the child's copy only.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // Inherited TAVRIN_COM_ variables are dropped so that the child sees only the two set below.
    // 11 is the length of that prefix.
    if (std::strncmp(*e, "TAVRIN_COM_", 11) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("TAVRIN_COM_SOCKET=" + socketPath);
  env.push_back("TAVRIN_COM_READY_FD=3");
  std::vector<char*> envp;
  // envp points into env's strings, so env must stay alive until posix_spawn returns.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = exe, arg1 = "-Embedding";
  // "-Embedding" is no registration switch for ParseRegSwitch, so LocalServerMain goes straight to
  // serving.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    LogError("Local server " + exe + " cannot be started: " + std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // The parent's write end is already closed. A child that exits without writing therefore ends
  // the wait with end-of-file (read gives 0) instead of a 10 s wait. A time-out, a poll error,
  // end-of-file or any byte other than 'R' all fail the start.
  pollfd p{ready[0], POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, kStartWaitMs);
  } while (n < 0 && errno == EINTR);
  char byte = 0;
  bool ok = n > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'R';
  ::close(ready[0]);
  if (!ok) LogError("Local server " + exe + " did not come up");
  return ok;
}

// Used for the keys of ids_, so "Name" and "NAME" share one cache entry. The server still gets the
// name as the caller wrote it.
std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The client's stand-in for the server's object. Calls from several
// threads are carried one at a time.
class TLocalServerProxy : public TInterfaced<IDispatch> {
 public:
  // The proxy owns fd and closes it when destroyed. serverPid is the peer's process id, used only
  // to end a hung server.
  TLocalServerProxy(int fd, int serverPid, std::string serverExe)
      : fd_(fd), serverPid_(serverPid), serverExe_(std::move(serverExe)) {}

  // The first request on a new connection; the answer is a single int32 HRESULT. An answer too
  // short to hold it gives E_FAIL. RPC_E_DISCONNECTED from here makes CoCreateLocalServerInstance
  // try again.
  HRESULT Create(const TGuid& clsid) {
    TWireWriter out;
    out.Byte(kWireCreate);
    out.Text(clsid.ToString());
    std::string answer;
    HRESULT hr = Exchange(out, answer);
    if (Failed(hr)) return hr;
    TWireReader in(answer);
    int32_t created = E_FAIL;
    return in.Int(created) ? created : E_FAIL;
  }

  // Cache hits answer without a round trip. Only successful lookups are cached, so a failing name
  // is asked of the server every time. The lock is held through the whole exchange, hence
  // ExchangeLocked.
  HRESULT GetIDsOfNames(const std::string& name, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    std::string key = LowerAscii(name);
    auto known = ids_.find(key);
    if (known != ids_.end()) {
      *id = known->second;
      return S_OK;
    }
    TWireWriter out;
    out.Byte(kWireNames);
    out.Text(name);
    std::string answer;
    HRESULT hr = ExchangeLocked(out, answer);
    if (Failed(hr)) return hr;
    TWireReader in(answer);
    int32_t result = E_FAIL, found = DISPID_UNKNOWN;
    if (!in.Int(result) || !in.Int(found)) return E_FAIL;
    if (Succeeded(result)) ids_[key] = found;
    *id = found;
    return result;
  }

  HRESULT Invoke(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override {
    TWireWriter out;
    out.Byte(kWireInvoke);
    out.Int(id);
    out.Byte(static_cast<uint8_t>(kind));
    // Interface references do not cross processes; only a nil one may go.
    if (!out.Variants(args)) return DISP_E_TYPEMISMATCH;
    std::string answer;
    HRESULT hr = Exchange(out, answer);
    if (Failed(hr)) return hr;
    TWireReader in(answer);
    int32_t invoked = E_FAIL;
    std::vector<TVariant> returned;
    TVariant value;
    if (!in.Int(invoked) || !in.Variants(returned) || !in.Variant(value)) return E_FAIL;
    // args are in/out and take the server's values. On DISP_E_TYPEMISMATCH the server sends no
    // usable list, so the caller's arguments are kept.
    if (invoked != DISP_E_TYPEMISMATCH) args = std::move(returned);
    if (result) *result = std::move(value);
    return invoked;
  }

 protected:
  ~TLocalServerProxy() override {
    if (fd_ >= 0) ::close(fd_);  // the server releases its object
  }

 private:
  // Holding lock_ across send and receive keeps two threads' requests and answers from
  // interleaving on the one socket.
  HRESULT Exchange(const TWireWriter& out, std::string& answer) {
    std::lock_guard<std::mutex> guard(lock_);
    return ExchangeLocked(out, answer);
  }

  // A result of 1 is a frame and 0 is a closed connection; any other result is handled as a
  // time-out. Every failure closes fd_, so later calls get RPC_E_DISCONNECTED without touching the
  // socket.
  HRESULT ExchangeLocked(const TWireWriter& out, std::string& answer) {
    if (fd_ < 0) return RPC_E_DISCONNECTED;
    if (!WireSendFrame(fd_, out.Bytes())) {
      Disconnect();
      return RPC_E_DISCONNECTED;
    }
    int got = WireReceiveFrame(fd_, answer, gCallTimeoutMs.load());
    if (got == 1) return S_OK;
    if (got == 0) {
      LogError("Local server " + serverExe_ + " went away during a call");
      Disconnect();
      return RPC_E_DISCONNECTED;
    }
    LogError("Local server " + serverExe_ + " did not answer in time; ending it");
    EndHungServer();
    Disconnect();
    return RPC_E_TIMEOUT;
  }

  void Disconnect() {
    ::close(fd_);
    fd_ = -1;
  }

  // Ends the server only when the peer process still runs the program we
  // started: a recycled process id must never be hit.
  void EndHungServer() {
    if (serverPid_ <= 0) return;
    char link[PATH_MAX];
    std::string proc = "/proc/" + std::to_string(serverPid_) + "/exe";
    // readlink does not add a terminating zero; reading one byte less leaves room for the one
    // written below.
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0) return;
    link[n] = '\0';
    char resolved[PATH_MAX];
    // /proc/<pid>/exe holds the resolved path, so the registered path is resolved the same way. If
    // realpath fails, the path is compared as registered.
    std::string expected = ::realpath(serverExe_.c_str(), resolved) ? resolved : serverExe_;
    if (expected == link) ::kill(serverPid_, SIGKILL);
  }

  // Guards fd_ and ids_.
  std::mutex lock_;
  int fd_;
  int serverPid_;
  std::string serverExe_;
  std::map<std::string, DISPID> ids_;  // by lower-case name
};

}  // namespace

void SetLocalServerCallTimeout(int milliseconds) { gCallTimeoutMs.store(milliseconds); }
int GetLocalServerCallTimeout() { return gCallTimeoutMs.load(); }

// A running server is used when one answers. A server is started only when nothing accepts the
// connection.
HRESULT CoCreateLocalServerInstance(const TGuid& clsid, const TGuid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::string exe;
  if (!ServerExecutableOf(clsid, exe)) return REGDB_E_CLASSNOTREG;
  std::string path = LocalServerSocketPath(clsid);
  // A server that is just ending may take our connection and then close it;
  // the second round starts a fresh one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ConnectTo(path);
    if (fd < 0) {
      if (!StartServer(exe, path)) return CO_E_SERVER_EXEC_FAILURE;
      fd = ConnectTo(path);
      if (fd < 0) return CO_E_SERVER_EXEC_FAILURE;
    }
    int pid = 0;
    unsigned uid = 0;
    // The socket's peer must run as the same user. Its process id is kept for ending a hung
    // server.
    if (!WirePeerCredentials(fd, pid, uid) || uid != ::getuid()) {
      ::close(fd);
      LogError("Local server socket " + path + " belongs to another user");
      return CO_E_SERVER_EXEC_FAILURE;
    }
    // From here the proxy owns fd. On `continue` the proxy is released here, and its socket was
    // already closed by Disconnect.
    TRefPtr<TLocalServerProxy> proxy(new TLocalServerProxy(fd, pid, exe));
    HRESULT hr = proxy->Create(clsid);
    if (hr == RPC_E_DISCONNECTED) continue;
    if (Failed(hr)) return hr;
    return proxy->QueryInterface(iid, out);
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

// With the proxy, a name that was found once is cached, so repeated calls cost one round trip
// each.
HRESULT DispatchInvoke(IDispatch* object, const std::string& method, std::vector<TVariant>& args, TVariant* result) {
  if (object == nullptr) return E_POINTER;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(method, &id);
  if (Failed(hr)) return hr;
  return object->Invoke(id, TInvokeKind::Method, args, result);
}
