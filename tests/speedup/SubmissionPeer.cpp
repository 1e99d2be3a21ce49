// dovecot's submission server as a real SMTP upstream.
#include "SubmissionPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "SpeedupPeers.h"
#include "support/TestSupport.h"

TSubmissionPeer::~TSubmissionPeer() { Stop(); }

bool TSubmissionPeer::Start(const std::string& dir, const std::string& password, int relayPort) {
  std::filesystem::create_directories(dir + "/run");
  // STARTTLS is offered only with a certificate; the bridge never uses it.
  TProgramResult cert = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir + "/key.pem", "-out",
                                    dir + "/cert.pem", "-days", "2", "-subj", "/CN=localhost"});
  if (cert.exitCode != 0) return false;
  bool root = geteuid() == 0;
  std::string self = getenv("USER") ? getenv("USER") : "nobody";
  // As root, dovecot runs the session as an ordinary user: one that never
  // touches a file (the home does not exist; nothing is stored locally).
  std::string uid = root ? "65534" : std::to_string(geteuid());
  std::string gid = root ? "65534" : std::to_string(getegid());
  port_ = FreeLoopbackPort();
  std::string conf =
      "base_dir = " + dir + "/run\nstate_dir = " + dir + "/run\nlog_path = " + dir + "/dovecot.log\n"
      "protocols = submission\nlisten = 127.0.0.1\nssl = yes\nssl_cert = <" + dir + "/cert.pem\nssl_key = <" + dir +
      "/key.pem\ndisable_plaintext_auth = no\nauth_failure_delay = 0\n"
      "auth_mechanisms = plain login cram-md5 digest-md5 scram-sha-1 scram-sha-256\n"
      "hostname = submission.test\nauth_realms = submission.test\nauth_default_realm = submission.test\n"
      "first_valid_uid = 0\nmail_location = maildir:/nonexistent/mail\n"
      "submission_relay_host = 127.0.0.1\nsubmission_relay_port = " + std::to_string(relayPort) + "\n"
      "passdb {\n  driver = static\n  args = password=" + password + "\n}\n"
      "userdb {\n  driver = static\n  args = uid=" + uid + " gid=" + gid + " home=/nonexistent\n}\n"
      "service submission-login {\n  chroot =\n  inet_listener submission {\n    address = 127.0.0.1\n"
      "    port = " + std::to_string(port_) + "\n  }\n}\nservice anvil {\n  chroot =\n}\n";
  if (root)
    conf += "default_login_user = dovenull\ndefault_internal_user = dovecot\ndefault_internal_group = dovecot\n";
  else
    conf += "default_login_user = " + self + "\ndefault_internal_user = " + self + "\n";
  WriteFileText(dir + "/dovecot.conf", conf);
  // In the foreground, as our own child (see TDovecotPeer).
  pid_ = fork();
  if (pid_ == 0) {
    int output = open((dir + "/dovecot.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    std::string config = dir + "/dovecot.conf";
    execlp("dovecot", "dovecot", "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  return WaitFor([&] {
    TRawClient probe;
    return probe.Connect(port_) && probe.Line().rfind("220 ", 0) == 0;
  });
}

void TSubmissionPeer::Stop() {
  if (pid_ <= 0) return;
  // The master ends its own processes on SIGTERM.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}
