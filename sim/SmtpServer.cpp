// The simulator's accelerating SMTP server.
#include "SmtpServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "LogFile.h"

namespace sim {

namespace {
// Casts to unsigned char before toupper, because a negative char value is undefined there. SMTP
// verbs and AUTH mechanism names are compared after this call, so "ehlo" and "EHLO" match.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a
// terminating NUL, which is the reason for the +1. The result is trimmed to the returned length,
// so "Username:" (9 bytes) becomes 12 characters.
std::string Base64Encode(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Input whose length is not a multiple of 4 is refused. EVP_DecodeBlock counts padding as decoded
// zero bytes, so one byte is subtracted for each trailing '='. For example, "QQ==" decodes to 3
// bytes, pad is 2, and "A" is left. Empty input gives an empty result and true.
bool Base64Decode(const std::string& in, std::string& out) {
  if (in.size() % 4 != 0) return false;
  out.assign(in.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

// Builds the lowercase hex HMAC-MD5 that a CRAM-MD5 client sends after its user name. The 16
// digest bytes give 32 characters.
std::string HexHmacMd5(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}
}  // namespace

// The listener gets a callback that runs Session for each accepted connection. server_ is declared
// last, so the members that Session reaches are initialised before the listener exists.
TSmtpServer::TSmtpServer(TSimMailboxes& accounts, TMailSwitches switches, std::string mailDir)
    : accounts_(accounts), switches_(switches), mailDir_(std::move(mailDir)),
      server_([this](TMailConnection& c) { Session(c); }) {}

// Each file is named from the wall-clock milliseconds and a zero-padded per-server counter, such
// as "/<ms>-000007.eml", so two messages in the same millisecond still differ. The message is
// written to a ".part" file and then renamed, so the mail folder never shows a half-written
// message. Returns false when writing or renaming fails.
bool TSmtpServer::Store(const std::string& message) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  char name[64];
  std::snprintf(name, sizeof name, "/%lld-%06d.eml", static_cast<long long>(ms), ++sequence_);
  std::string path = mailDir_ + name;
  std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
  out.write(message.data(), static_cast<std::streamsize>(message.size()));
  out.close();
  if (!out) return false;
  return std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

// Returns whether the reply line could be written; false ends the session. The verdict itself goes
// out through ok. A malformed exchange answers 501 and leaves ok false, and an unknown mechanism
// answers 504.
bool TSmtpServer::Authenticate(TMailConnection& c, const std::string& arg, bool& ok) {
  size_t space = arg.find(' ');
  std::string mechanism = Upper(arg.substr(0, space));
  std::string initial = space == std::string::npos ? std::string() : arg.substr(space + 1);
  std::string user, password, line, decoded;
  // Runs one challenge round: sends "334 " with the prompt, reads the client's line and
  // Base64-decodes it. Any failure makes the caller answer 501.
  auto ask = [&](const std::string& prompt, std::string& answer) {
    return c.WriteLine("334 " + prompt) && c.ReadLine(line) && Base64Decode(line, answer);
  };
  ok = false;
  if (mechanism == "PLAIN") {
    // PLAIN takes its credentials either after the mechanism name or, when none came, in reply to
    // an empty 334 prompt.
    if (initial.empty() ? !ask("", decoded) : !Base64Decode(initial, decoded)) return c.WriteLine("501 bad PLAIN");
    // PLAIN carries authzid NUL user NUL password, and the part before the first NUL is ignored.
    // For example, "\0alice\0secret" gives user alice and password secret. A string with fewer
    // than two NULs answers 501.
    size_t a = decoded.find('\0');
    size_t b = a == std::string::npos ? a : decoded.find('\0', a + 1);
    if (b == std::string::npos) return c.WriteLine("501 bad PLAIN");
    user = decoded.substr(a + 1, b - a - 1);
    password = decoded.substr(b + 1);
    ok = accounts_.CheckPassword(user, password);
  } else if (mechanism == "LOGIN") {
    // The Base64 user name may come on the AUTH line; otherwise it is prompted for with the Base64
    // of "Username:". The password is always prompted for.
    if (!initial.empty() ? !Base64Decode(initial, user) : !ask(Base64Encode("Username:"), user))
      return c.WriteLine("501 bad LOGIN");
    if (!ask(Base64Encode("Password:"), password)) return c.WriteLine("501 bad LOGIN");
    ok = accounts_.CheckPassword(user, password);
  } else if (mechanism == "CRAM-MD5") {
    // Eight random bytes in hex make the challenge new for each AUTH. The reply "user hexdigest"
    // is split at the last space, so a user name that contains spaces still parses.
    unsigned char nonce[8];
    RAND_bytes(nonce, sizeof nonce);
    char challenge[96];
    std::snprintf(challenge, sizeof challenge, "<%02x%02x%02x%02x%02x%02x%02x%02x@zentra-sim>", nonce[0], nonce[1],
                  nonce[2], nonce[3], nonce[4], nonce[5], nonce[6], nonce[7]);
    if (!ask(Base64Encode(challenge), decoded)) return c.WriteLine("501 bad CRAM-MD5");
    size_t sp = decoded.rfind(' ');
    if (sp == std::string::npos) return c.WriteLine("501 bad CRAM-MD5");
    user = decoded.substr(0, sp);
    bool found = false;
    // The account's stored password is the HMAC key. An unknown user fails without any comparison.
    std::string expected = accounts_.Password(user, found);
    ok = found && HexHmacMd5(expected, challenge) == decoded.substr(sp + 1);
  } else {
    return c.WriteLine("504 unrecognized authentication type");
  }
  return c.WriteLine(ok ? "235 Authentication successful" : "535 Authentication failed");
}

// Feeds the bytes read from the socket to inflate until the zlib stream ends. Whatever came in the
// same read after the stream's end is the start of the id that follows it.
bool TSmtpServer::ReadCompressed(TMailConnection& c, const std::string& id, std::string& message) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  char in[16384], out[65536];
  int rc = Z_OK;
  std::string rest;  // bytes after the end of the stream: the id
  while (rc != Z_STREAM_END) {
    int n = c.ReadSome(in, sizeof in);
    if (n <= 0) break;
    zs.next_in = reinterpret_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(n);
    // Inflate runs again while input remains or the 64 KiB output buffer came back full, because
    // one read can expand to more than the buffer holds.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      rc = inflate(&zs, Z_NO_FLUSH);
      message.append(out, sizeof out - zs.avail_out);
    } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
    // Z_BUF_ERROR only means that no progress was possible with the bytes so far, so the outer
    // loop reads more. Any other error stops reading, and the Z_STREAM_END check after inflateEnd
    // reports the failure.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (rc == Z_STREAM_END) rest.assign(reinterpret_cast<char*>(zs.next_in), zs.avail_in);
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  // Reads only as many bytes as the id still lacks, so nothing after the id is taken from the
  // command stream. The collected text must equal the id exactly, so surplus bytes that arrived
  // with the stream's end also fail.
  while (rest.size() < id.size()) {
    int n = c.ReadSome(in, static_cast<int>(std::min(sizeof in, id.size() - rest.size())));
    if (n <= 0) return false;
    rest.append(in, static_cast<size_t>(n));
  }
  if (rest != id) return false;
  // The stream holds the un-stuffed lines and the closing "." line.
  bool closed = message.size() >= 3 && message.compare(message.size() - 3, 3, ".\r\n") == 0 &&
                (message.size() == 3 || message[message.size() - 4] == '\n');
  if (!closed) return false;
  // Drops the closing ".\r\n", so "Hi\r\n.\r\n" leaves "Hi\r\n". A stream that is only ".\r\n"
  // leaves an empty message.
  message.resize(message.size() - 3);
  return true;
}

// Handles one command per line until the peer closes, sends QUIT, or a reply cannot be written.
// The three flags enforce the order: AUTH before MAIL, RCPT or DATA; MAIL before RCPT; and an
// accepted RCPT before DATA or DATAEX.
void TSmtpServer::Session(TMailConnection& c) {
  if (!c.WriteLine("220 zentra-sim ESMTP ready")) return;
  bool authenticated = false, haveSender = false, haveRecipient = false;
  std::string line;
  while (c.ReadLine(line)) {
    size_t space = line.find(' ');
    std::string verb = Upper(line.substr(0, space));
    std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    bool ok = true;
    if (verb == "EHLO") {
      // Sends a multi-line reply in which every line but the last starts with "250-". MAILCOMPRESS
      // is listed only when the switch is on.
      ok = c.Write(std::string("250-zentra-sim\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n") +
                   (switches_.mailcompress ? "250-MAILCOMPRESS\r\n" : "") + "250 8BITMIME\r\n");
    } else if (verb == "HELO") {
      ok = c.WriteLine("250 zentra-sim");
    } else if (verb == "AUTH") {
      if (authenticated) {
        ok = c.WriteLine("503 already authenticated");
      } else {
        ok = Authenticate(c, arg, authenticated);
      }
    } else if (verb == "NOOP") {
      ok = c.WriteLine("250 OK");
    } else if (verb == "RSET") {
      haveSender = haveRecipient = false;
      ok = c.WriteLine("250 OK");
    } else if (verb == "QUIT") {
      c.WriteLine("221 Bye");
      return;
    } else if (verb == "MAIL" || verb == "RCPT" || verb == "DATA" || (verb == "DATAEX" && switches_.mailcompress)) {
      if (!authenticated) {
        ok = c.WriteLine("530 Authentication required");
      } else if (verb == "MAIL") {
        // MAIL starts a new transaction, so recipients from an earlier one no longer count.
        haveSender = true;
        haveRecipient = false;
        ok = c.WriteLine("250 OK");
      } else if (verb == "RCPT") {
        // RCPT only counts after MAIL. Without MAIL it answers 503 and DATA stays refused.
        haveRecipient = haveSender;
        ok = c.WriteLine(haveSender ? "250 OK" : "503 MAIL first");
      } else if (!haveRecipient) {
        ok = c.WriteLine("503 RCPT first");
      } else if (verb == "DATA") {
        if (!c.WriteLine("354 End data with <CR><LF>.<CR><LF>")) return;
        std::string message;
        // Reads until a lone "." line and strips one leading dot from every other line, so "..x"
        // becomes ".x". Lines are joined again with CRLF. If the connection drops in mid-message,
        // the session ends without storing anything.
        for (;;) {
          if (!c.ReadLine(line)) return;
          if (line == ".") break;
          message.append(line, line.compare(0, 1, ".") == 0 ? 1 : 0, std::string::npos);
          message += "\r\n";
        }
        // A finished message resets the transaction, so the next message needs MAIL and RCPT
        // again.
        haveSender = haveRecipient = false;
        ok = c.WriteLine(Store(message) ? "250 OK queued" : "451 cannot store the message");
      } else {
        // The id is the first word of the argument. The client must send the same text again right
        // after the compressed stream.
        std::string id = arg.substr(0, arg.find(' '));
        if (id.empty()) {
          ok = c.WriteLine("501 DATAEX needs an id");
        } else {
          if (!c.WriteLine("354 Send compressed data")) return;
          std::string message;
          // After a failed compressed transfer the position in the byte stream is unknown, so the
          // session ends after 554 instead of reading more commands.
          if (!ReadCompressed(c, id, message)) {
            c.WriteLine("554 compressed transfer failed");
            return;
          }
          haveSender = haveRecipient = false;
          ok = c.WriteLine(Store(message) ? "250 OK queued" : "451 cannot store the message");
        }
      }
    } else {
      ok = c.WriteLine("502 command not implemented");
    }
    if (!ok) return;
  }
}

}  // namespace sim
