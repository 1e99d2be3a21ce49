#include "NetTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "support/TestSupport.h"

namespace nettest {

int ListenLoopback(int family, uint16_t& port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {
// One read of up to `count` bytes, waiting until `deadline`; -1 on time-out.
ssize_t ReadSome(int fd, char* buf, size_t count, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return -1;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) != 1) return -1;
  return recv(fd, buf, count, 0);
}
}  // namespace

std::string ReadExactly(int fd, size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[4096];
  while (out.size() < count) {
    ssize_t n = ReadSome(fd, buf, std::min(sizeof buf, count - out.size()), deadline);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadUntil(int fd, const std::string& terminator, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char c;
  while (out.size() < terminator.size() || out.compare(out.size() - terminator.size(), terminator.size(), terminator) != 0) {
    if (ReadSome(fd, &c, 1, deadline) != 1) break;
    out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------- scripted peer

TScriptedPeer::TScriptedPeer(TScript script, int family) : script_(std::move(script)) {
  listenFd_ = ListenLoopback(family, port_);
  thread_ = std::thread([this] { Run(); });
}

TScriptedPeer::~TScriptedPeer() {
  stop_ = true;
  thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void TScriptedPeer::Run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    script_(fd);
    close(fd);
  }
}

// ---------------------------------------------------------------- processes

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool TPeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that Stop also reaches the children it forks
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (log >= 0) dup2(log, 1), dup2(log, 2);
    if (null >= 0) dup2(null, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
  return true;
}

bool TPeerProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void TPeerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // any child it left behind
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool WaitForListening(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    usleep(20000);
  }
  return false;
}

namespace {
std::string RandomHex(size_t bytes) {
  std::random_device random;
  std::string out;
  const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = random() & 0xFF;
    out += digits[v >> 4];
    out += digits[v & 0xF];
  }
  return out;
}
}  // namespace

TTemporarySystemUser::TTemporarySystemUser() {
  // Letters and digits only: the name and password go through a shell.
  name_ = "tvt" + RandomHex(6);
  password_ = "Pw" + RandomHex(12);
  std::string add = "useradd -M -N -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
  if (system(add.c_str()) != 0) {
    name_.clear();
    return;
  }
  std::string setPassword = "echo '" + name_ + ":" + password_ + "' | chpasswd";
  ok_ = system(setPassword.c_str()) == 0;
}

TTemporarySystemUser::~TTemporarySystemUser() {
  if (name_.empty()) return;
  std::string remove = "userdel " + name_ + " >/dev/null 2>&1";
  if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove the test user %s\n", name_.c_str());
}

// ---------------------------------------------------------------- real peers

namespace {

bool StartPeer(TPeerProcess& process, const std::string& program, const std::string& logFile,
               const std::function<std::vector<std::string>(const std::string& path, uint16_t port)>& prepare,
               uint16_t& port, std::string& why) {
  std::string path = FindProgram(program);
  if (path.empty()) {
    why = program + " is not installed";
    return false;
  }
  // A port picked free may be taken before the peer binds it: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = FreeLoopbackPort();
    if (!process.Start(prepare(path, port), logFile)) continue;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && process.Running())
      if (WaitForListening(port, 100ms)) return true;
    process.Stop();
  }
  why = program + " did not start; see " + logFile;
  return false;
}

}  // namespace

bool StartDante(TPeerProcess& process, const std::string& dir, bool usernameAuth, uint16_t& port, std::string& why) {
  std::string name = usernameAuth ? "sockd-auth" : "sockd";
  return StartPeer(
      process, "danted", dir + name + ".log",
      [&](const std::string& path, uint16_t p) {
        std::string conf = dir + name + ".conf";
        std::string method = usernameAuth ? "username" : "none";
        FILE* f = fopen(conf.c_str(), "w");
        if (f) {
          fprintf(f,
                  "logoutput: stderr\n"
                  "internal: 127.0.0.1 port = %u\n"
                  "external: 127.0.0.1\n"
                  "clientmethod: none\n"
                  "socksmethod: %s\n"
                  "user.privileged: root\n"
                  "user.unprivileged: nobody\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n",
                  p, method.c_str());
          fclose(f);
        }
        return std::vector<std::string>{path, "-f", conf, "-p", dir + name + ".pid", "-N", "1"};
      },
      port, why);
}

bool StartTinyproxy(TPeerProcess& process, const std::string& dir, const std::string& user,
                    const std::string& password, uint16_t& port, std::string& why,
                    const std::vector<int>& connectPorts) {
  std::string name = user.empty() ? "tinyproxy" : "tinyproxy-auth";
  if (!connectPorts.empty()) name += "-ports";
  return StartPeer(
      process, "tinyproxy", dir + name + ".log",
      [&](const std::string& path, uint16_t p) {
        std::string conf = dir + name + ".conf";
        FILE* f = fopen(conf.c_str(), "w");
        if (f) {
          fprintf(f,
                  "User nobody\nGroup nogroup\nPort %u\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                  "Allow 127.0.0.1\n",
                  p);
          if (!user.empty()) fprintf(f, "BasicAuth %s %s\n", user.c_str(), password.c_str());
          for (int connectPort : connectPorts) fprintf(f, "ConnectPort %d\n", connectPort);
          fclose(f);
        }
        return std::vector<std::string>{path, "-d", "-c", conf};
      },
      port, why);
}

bool StartTlsServer(TPeerProcess& process, const std::string& dir, const std::string& cert, const std::string& key,
                    uint16_t& port, std::string& why) {
  return StartPeer(
      process, "openssl", dir + "s_server.log",
      [&](const std::string& path, uint16_t p) {
        return std::vector<std::string>{path,  "s_server", "-accept", "127.0.0.1:" + std::to_string(p),
                                        "-cert", cert,     "-key",    key,
                                        "-rev",  "-quiet"};
      },
      port, why);
}

// ---------------------------------------------------------------- certificates

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`; self-signed when `issuer` is null.
TCert MakeCert(EVP_PKEY* key, const std::string& commonName, const char* altNames, X509* issuer,
               EVP_PKEY* issuerKey, long notBefore, long notAfter, bool isCa, long serial) {
  TCert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (isCa) {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
  }
  if (issuer) ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) cert.reset();
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  fclose(f);
  return ok;
}

}  // namespace

bool MakeTestPki(const std::string& dir, TTestPki& pki) {
  const long day = 24 * 3600;
  TKey caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  TKey leafKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!caKey || !leafKey) return false;
  TCert ca = MakeCert(caKey.get(), "Tavrin Test CA", nullptr, nullptr, nullptr, -day, 30 * day, true, 1);
  if (!ca) return false;
  const char* localNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  TCert good = MakeCert(leafKey.get(), "localhost", localNames, ca.get(), caKey.get(), -day, 30 * day, false, 2);
  TCert other = MakeCert(leafKey.get(), "other.example", "DNS:other.example", ca.get(), caKey.get(), -day, 30 * day,
                         false, 3);
  TCert self = MakeCert(leafKey.get(), "localhost", localNames, nullptr, nullptr, -day, 30 * day, false, 4);
  TCert expired = MakeCert(leafKey.get(), "localhost", localNames, ca.get(), caKey.get(), -10 * day, -day, false, 5);
  if (!good || !other || !self || !expired) return false;
  pki.CaCert = dir + "ca.pem";
  pki.GoodCert = dir + "good.pem";
  pki.OtherHostCert = dir + "other.pem";
  pki.SelfSignedCert = dir + "self.pem";
  pki.ExpiredCert = dir + "expired.pem";
  // One key serves every leaf: what differs between the cases is the certificate.
  pki.GoodKey = pki.OtherHostKey = pki.SelfSignedKey = pki.ExpiredKey = dir + "leaf-key.pem";
  return WritePem(pki.CaCert, ca.get(), nullptr) && WritePem(pki.GoodCert, good.get(), nullptr) &&
         WritePem(pki.OtherHostCert, other.get(), nullptr) && WritePem(pki.SelfSignedCert, self.get(), nullptr) &&
         WritePem(pki.ExpiredCert, expired.get(), nullptr) && WritePem(pki.GoodKey, nullptr, leafKey.get());
}

}  // namespace nettest
