// The simulator's POP3 mailboxes and the zlib helpers.
#include "SimMailbox.h"

#include <zlib.h>

#include <cstdio>

namespace sim {

// compressBound gives the worst-case size. compress2 writes the real size back into `size`, and
// `out` is then cut down to it. The result is empty on any zlib error.
std::string ZlibCompress(const std::string& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK)
    return std::string();
  out.resize(size);
  return out;
}

// The result is appended to `out`, not assigned. inflate runs into a 64 KiB piece until it stops
// returning Z_OK. The call succeeds only if it reached Z_STREAM_END with no input left over, so a
// cut-off stream or trailing bytes both give false, with the partial text left in `out`.
bool ZlibDecompress(const std::string& data, std::string& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char piece[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(piece);
    zs.avail_out = sizeof piece;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(piece, sizeof piece - zs.avail_out);
  } while (rc == Z_OK);
  bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole;
}

// Example: "a\r\n.b\r\n" copies "a\r\n", adds a dot, restarts the run at ".b", and then closes.
// The result is "a\r\n..b\r\n.\r\n".
std::string DotStuffed(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 8);
  // Runs between the dots that begin a line are copied whole.
  size_t run = 0;
  if (!text.empty() && text[0] == '.') out.push_back('.');
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
    if (lf + 1 < text.size() && text[lf + 1] == '.') {
      out.append(text, run, lf + 1 - run);
      out.push_back('.');
      run = lf + 1;
    }
  }
  out.append(text, run, std::string::npos);
  // Text that does not end in LF gets a CR LF, so the closing dot sits on its own line. Empty text
  // gives only ".\r\n".
  if (!text.empty() && text.back() != '\n') out += "\r\n";
  out += ".\r\n";
  return out;
}

TPop3MessagePtr TSimMailboxes::MakeMessage(const std::string& raw) {
  auto message = std::make_shared<TPop3Message>();
  char uid[32];
  // MakeMessage is only called with lock_ held, so the counter moves under the lock. Load does not
  // reset it, so ids are not reused within one process. The first id is "zs00000001".
  std::snprintf(uid, sizeof uid, "zs%08d", nextUid_++);
  message->uid = uid;
  message->raw = raw;
  if (message->raw.size() < 2 || message->raw.compare(message->raw.size() - 2, 2, "\r\n") != 0)
    message->raw += "\r\n";
  // The final CR LF appended above is dropped before compressing, as TPop3Message documents.
  message->compressed = ZlibCompress(message->raw.substr(0, message->raw.size() - 2));
  // Kept ready like the compressed form, so that a plain RETR measures the
  // peer, not the simulator.
  message->stuffed = DotStuffed(message->raw);
  return message;
}

void TSimMailboxes::Load(const TSimData& data) {
  std::lock_guard<std::mutex> lock(lock_);
  boxes_.clear();
  for (const TSimAccount& account : data.accounts) {
    TBox box{account.address, account.password, {}};
    int number = 1;
    // Each account numbers its messages from 1.
    for (const TSimMessage& m : account.mailbox) box.messages.push_back(MakeMessage(m.ToRfc822(number++)));
    boxes_.push_back(std::move(box));
  }
}

bool TSimMailboxes::CheckPassword(const std::string& user, const std::string& password) const {
  bool found = false;
  // Password takes the lock itself; this method holds no lock of its own.
  std::string expected = Password(user, found);
  return found && expected == password;
}

std::string TSimMailboxes::Password(const std::string& user, bool& found) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const TBox& box : boxes_)
    if (box.user == user) {
      found = true;
      return box.password;
    }
  found = false;
  return std::string();
}

std::vector<TPop3MessagePtr> TSimMailboxes::Snapshot(const std::string& user) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const TBox& box : boxes_)
    if (box.user == user) return box.messages;
  return {};
}

void TSimMailboxes::Remove(const std::string& user, const std::vector<std::string>& uids) {
  std::lock_guard<std::mutex> lock(lock_);
  for (TBox& box : boxes_) {
    if (box.user != user) continue;
    std::vector<TPop3MessagePtr> kept;
    for (const TPop3MessagePtr& m : box.messages) {
      bool removed = false;
      // Ids that are not in the box are ignored. The box is rebuilt without the matching messages,
      // and the order of the rest is kept.
      for (const std::string& uid : uids) removed = removed || m->uid == uid;
      if (!removed) kept.push_back(m);
    }
    box.messages = std::move(kept);
  }
}

void TSimMailboxes::Append(const std::string& user, const std::string& raw) {
  std::lock_guard<std::mutex> lock(lock_);
  // Every box with this user gets the message; an unknown user gets nothing.
  for (TBox& box : boxes_)
    if (box.user == user) box.messages.push_back(MakeMessage(raw));
}

}  // namespace sim
