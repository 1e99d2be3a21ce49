// The simulator's accelerating POP3 server.
#include "Pop3Server.h"

#include <cctype>
#include <cstdlib>

namespace sim {

namespace {
// Verbs are matched case-insensitively by upper-casing them; arguments keep their case.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Header, blank line and the first `lines` body lines of a message.
std::string TopOf(const std::string& raw, long lines) {
  size_t pos = raw.find("\r\n\r\n");
  if (pos == std::string::npos) return raw;
  pos += 4;
  while (lines-- > 0 && pos < raw.size()) {
    size_t next = raw.find("\r\n", pos);
    pos = next == std::string::npos ? raw.size() : next + 2;
  }
  return raw.substr(0, pos);
}

struct TSessionBox {
  std::vector<TPop3MessagePtr> messages;
  std::vector<bool> deleted;

  // 1-based number of a live message; null with an error text otherwise.
  const TPop3Message* Find(const std::string& arg, std::string& error) const {
    // Accepts only a whole decimal in 1..messages.size(); a message flagged deleted in this
    // session gets its own error.
    char* end = nullptr;
    long n = std::strtol(arg.c_str(), &end, 10);
    if (arg.empty() || *end != '\0' || n < 1 || n > static_cast<long>(messages.size())) {
      error = "-ERR no such message";
      return nullptr;
    }
    if (deleted[n - 1]) {
      error = "-ERR message " + arg + " already deleted";
      return nullptr;
    }
    return messages[n - 1].get();
  }
};
}  // namespace

TPop3Server::TPop3Server(TSimMailboxes& mailboxes, TMailSwitches switches)
    : mailboxes_(mailboxes), switches_(switches), server_([this](TMailConnection& c) { Session(c); }) {}

void TPop3Server::Session(TMailConnection& c) {
  // The greeting is sent before any read, and a failed write ends the session at once.
  if (!c.WriteLine("+OK zentra-sim POP3 server ready")) return;
  std::string user;
  bool authorised = false;
  TSessionBox box;
  std::string line;
  // Each line is split at its first space into the verb and the rest. The session ends on QUIT, on
  // a read failure or on a failed write.
  while (c.ReadLine(line)) {
    size_t space = line.find(' ');
    std::string verb = Upper(line.substr(0, space));
    std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string error;
    bool ok = true;
    if (verb == "QUIT") {
      // Deletions reach the shared mailboxes, by uid, only on QUIT after login; a dropped
      // connection leaves the mailbox untouched.
      if (authorised) {
        std::vector<std::string> gone;
        for (size_t i = 0; i < box.messages.size(); ++i)
          if (box.deleted[i]) gone.push_back(box.messages[i]->uid);
        mailboxes_.Remove(user, gone);
      }
      c.WriteLine("+OK zentra-sim POP3 server signing off");
      return;
    } else if (verb == "ZKXRETR") {
      // Answered in any state, before or after login.
      ok = c.WriteLine(switches_.zkretr ? "+OK ZKRETR" : "-ERR unknown command");
    } else if (verb == "NOOP") {
      ok = c.WriteLine("+OK");
    } else if (verb == "USER" && !authorised) {
      user = arg;
      ok = c.WriteLine("+OK send your password");
    } else if (verb == "PASS" && !authorised) {
      if (!user.empty() && mailboxes_.CheckPassword(user, arg)) {
        authorised = true;
        // The session works on a snapshot taken at login. Until QUIT, deletions are only flags
        // over that snapshot, and RSET clears them.
        box.messages = mailboxes_.Snapshot(user);
        box.deleted.assign(box.messages.size(), false);
        ok = c.WriteLine("+OK maildrop has " + std::to_string(box.messages.size()) + " messages");
      } else {
        ok = c.WriteLine("-ERR invalid user name or password");
      }
    } else if (!authorised) {
      ok = c.WriteLine("-ERR authenticate first");
    } else if (verb == "STAT") {
      size_t count = 0, octets = 0;
      for (size_t i = 0; i < box.messages.size(); ++i)
        if (!box.deleted[i]) ++count, octets += box.messages[i]->raw.size();
      ok = c.WriteLine("+OK " + std::to_string(count) + " " + std::to_string(octets));
    } else if (verb == "LIST" || verb == "UIDL" || ((verb == "ZKLIST" || verb == "ZKUIDL") && switches_.zklist)) {
      bool sizes = verb == "LIST" || verb == "ZKLIST";
      auto value = [&](size_t i) { return sizes ? std::to_string(box.messages[i]->raw.size()) : box.messages[i]->uid; };
      if ((verb == "LIST" || verb == "UIDL") && !arg.empty()) {
        const TPop3Message* m = box.Find(arg, error);
        // Find has already checked `arg`, so the index from strtoul is in range.
        ok = c.WriteLine(m ? "+OK " + arg + " " + value(std::strtoul(arg.c_str(), nullptr, 10) - 1) : error);
        continue;
      }
      size_t first = 0;  // ZK forms: only the messages after the one with this id
      // The ZK forms start after the last message whose uid equals `arg`, and the numbers stay the
      // real ones. With uids a, b, c and argument b, ZKUIDL lists only "3 c"; an unknown uid lists
      // everything.
      if (verb[0] == 'Z')
        for (size_t i = 0; i < box.messages.size(); ++i)
          if (box.messages[i]->uid == arg) first = i + 1;
      std::string answer = "+OK\r\n";
      for (size_t i = first; i < box.messages.size(); ++i)
        if (!box.deleted[i]) answer += std::to_string(i + 1) + " " + value(i) + "\r\n";
      ok = c.Write(answer + ".\r\n");
    } else if (verb == "RETR" || verb == "TOP") {
      std::string number = arg.substr(0, arg.find(' '));
      const TPop3Message* m = box.Find(number, error);
      if (!m) {
        ok = c.WriteLine(error);
      } else if (verb == "RETR") {
        // The octet count is that of the raw message, while the dot-stuffed form is what is sent.
        ok = c.WriteLine("+OK " + std::to_string(m->raw.size()) + " octets") && c.Write(m->stuffed);
      } else {
        size_t sp = arg.find(' ');
        // With no count, `lines` is -1 and the request is refused below. A count that is not a
        // number reads as 0 and sends only the header and the blank line.
        long lines = sp == std::string::npos ? -1 : std::strtol(arg.c_str() + sp + 1, nullptr, 10);
        ok = lines < 0 ? c.WriteLine("-ERR TOP needs a message and a line count")
                       : c.Write("+OK\r\n" + DotStuffed(TopOf(m->raw, lines)));
      }
    } else if (verb == "ZKRETR" && switches_.zkretr) {
      const TPop3Message* m = box.Find(arg, error);
      // The compressed bytes follow the byte count directly, with no terminating line.
      ok = m ? c.Write("+OK " + std::to_string(m->compressed.size()) + "\r\n" + m->compressed) : c.WriteLine(error);
    } else if (verb == "DELE") {
      const TPop3Message* m = box.Find(arg, error);
      if (m) box.deleted[std::strtoul(arg.c_str(), nullptr, 10) - 1] = true;
      ok = c.WriteLine(m ? "+OK message " + arg + " deleted" : error);
    } else if (verb == "RSET") {
      box.deleted.assign(box.messages.size(), false);
      ok = c.WriteLine("+OK");
    } else {
      ok = c.WriteLine("-ERR unknown command");
    }
    if (!ok) return;
  }
}

}  // namespace sim
