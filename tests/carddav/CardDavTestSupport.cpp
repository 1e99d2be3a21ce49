/*
 * Test-side support for the CardDAV server: a minimal loopback HTTP/1.1 client, a fixture that
 * runs a real server over a fixed contact tree, and two scanners for response text. HttpRequest
 * opens one connection per request, sends it with Connection: close, reads until the server
 * closes, then splits status, lower-cased headers and a de-chunked body. TCardDavFixture first
 * builds the tree and the server on an OS-chosen port, fills the tree with two accounts and saves
 * it to its file. Restart tears both down and rebuilds them from that file. As and Alice add a
 * Basic authorization header to each request.
 */
#include "CardDavTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Base64.h"
#include "TavrinPath.h"

namespace {

// Casts through unsigned char because std::tolower on a negative char (bytes 0x80 and above) is
// undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each chunk is a hex size line, CRLF, the data, CRLF; the loop ends at a zero-size chunk or a
// size line with no CRLF. Example: "5\r\nhello\r\n0\r\n\r\n" reads size 5, appends "hello", moves
// at to 1+2+5+2 = 10, then reads "0" and stops.
std::string Dechunk(const std::string& raw) {
  std::string out;
  size_t at = 0;
  while (at < raw.size()) {
    size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) break;
    size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
    if (size == 0) break;
    out += raw.substr(eol + 2, size);
    // Skips the size line's CRLF, the data and the CRLF that closes the chunk.
    at = eol + 2 + size + 2;
  }
  return out;
}

}  // namespace

// Ends in CRLF so the result can be prepended directly to other extraHeaders lines.
std::string BasicAuth(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64Encode(user + ":" + password, true) + "\r\n";
}

// A failed connect, or a reply shorter than a status line or with no blank line after its headers,
// leaves status at 0.
THttpAnswer HttpRequest(uint16_t port, const std::string& method, const std::string& path,
                        const std::string& extraHeaders, const std::string& body) {
  THttpAnswer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without the 20 second receive timeout, a server that never closes would block the read loop
  // forever; with it, recv fails and the loop ends.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // Connection: close makes the server end the reply by closing the socket, which is the only
  // end-of-reply signal the read loop waits for.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n" + extraHeaders;
  // PROPFIND and REPORT always get an XML Content-Type and a Content-Length, even with an empty
  // body, which then goes out as Content-Length: 0.
  if (!body.empty() || method == "PROPFIND" || method == "REPORT")
    request += "Content-Type: application/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  SendAllBytes(fd, request);
  std::string raw;
  char buffer[65536];
  // Reads until the peer closes (0) or the timeout or another error returns a negative count.
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return answer;
  // The status code sits at a fixed offset: in "HTTP/1.1 207 Multi-Status" the nine characters
  // "HTTP/1.1 " come first, so bytes 9 to 11 hold "207"; the size check keeps that substr in
  // range.
  answer.status = std::stoi(raw.substr(9, 3));
  size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    size_t eol = raw.find("\r\n", line);
    std::string header = raw.substr(line, eol - line);
    size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string value = header.substr(colon + 1);
      // Only leading spaces are stripped; a repeated header name keeps the last value seen.
      value.erase(0, value.find_first_not_of(' '));
      answer.headers[Lower(header.substr(0, colon))] = value;
    }
    line = eol + 2;
  }
  answer.body = raw.substr(end + 4);
  // Compared in lower case so "Chunked" is de-chunked too.
  if (Lower(answer.Header("transfer-encoding")) == "chunked") answer.body = Dechunk(answer.body);
  return answer;
}

// Each account is filled between AddAccount and EndAccountUpdate. Company entries carry true and a
// department id; personal ones carry false and "0".
void FillFixtureTree(TContactMgr& tree) {
  tree.AddAccount(kAlice);
  tree.AddFolder(kAlice, "PTY_100", true, "PTY_0", "Sales");
  tree.AddFolder(kAlice, "PTY_110", true, "PTY_100", "Export");
  tree.AddFolder(kAlice, "PTY_200", true, "PTY_0", "Support");
  tree.AddContact(kAlice, "1:1", true, "carl@zentra.example", "Carl Sales", "PTY_100");
  tree.AddContact(kAlice, "1:2", true, "dora@zentra.example", "Dora Both", "PTY_110");
  // Contact 1:2 is added a second time under another department, so one contact sits in two
  // folders.
  tree.AddContact(kAlice, "1:2", true, "dora@zentra.example", "Dora Both", "PTY_200");
  tree.AddContact(kAlice, "1:3", true, "zoe@zentra.example", "Zo\xC3\xAB \xC3\x86r\xC3\xB8", "PTY_200");
  tree.AddContact(kAlice, "2:1", false, "mum@home.example", "Mum", "0");
  // A name holding ';' and ',', the separators that vCard text values escape.
  tree.AddContact(kAlice, "2:2", false, "pal@home.example", "Pal; the, best", "0");
  tree.EndAccountUpdate(kAlice);
  tree.AddAccount(kBob);
  tree.AddContact(kBob, "3:1", false, "bobs.friend@home.example", "Bob's Friend", "0");
  tree.EndAccountUpdate(kBob);
}

// Saving right after filling puts the fixture on disk, so a later Restart has a file to load.
TCardDavFixture::TCardDavFixture(const std::string& file) : file_(file.empty() ? GetDataDir() + "contacts.xml" : file) {
  Build(false);
  FillFixtureTree(*tree_);
  EXPECT_TRUE(tree_->SaveContacts());
}

// The server goes before the tree because it was built on a reference to *tree_.
TCardDavFixture::~TCardDavFixture() {
  server_.reset();
  tree_.reset();
}

// The password lookup sets account to the user name and knows only the two fixture accounts; any
// other user gets nullopt. The tree is loaded, when asked, before Start, so the server serves
// loaded data from its first request. Port 0 lets the system pick a free port, which Port()
// reports.
void TCardDavFixture::Build(bool load) {
  tree_ = std::make_unique<TContactMgr>(file_);
  server_ = std::make_unique<TCardDavServer>(
      *tree_,
      [](const std::string& user, std::string& account) -> std::optional<std::string> {
        account = user;
        if (user == kAlice) return std::string(kAlicePassword);
        if (user == kBob) return std::string(kBobPassword);
        return std::nullopt;
      },
      [](TBook book) { return book == TBook::Company ? "Company Address Book" : "Personal Address Book"; });
  if (load) tree_->LoadContacts();
  std::string error;
  EXPECT_TRUE(server_->Start(0, error)) << error;
}

// Same teardown order as the destructor, then a rebuild that loads file_, so only what was saved
// survives the restart.
void TCardDavFixture::Restart() {
  server_.reset();
  tree_.reset();
  Build(true);
}

THttpAnswer TCardDavFixture::As(const std::string& user, const std::string& password, const std::string& method,
                                const std::string& path, const std::string& body, const std::string& headers) {
  // The authorization header comes first, followed by the caller's own header lines.
  return HttpRequest(Port(), method, path, BasicAuth(user, password) + headers, body);
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  // The next search starts one byte past the last match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Finds the first "sync-token>", the end of the opening tag whatever its namespace prefix, and
// returns the text up to the next '<'.
std::string SyncTokenOf(const std::string& multistatus) {
  size_t open = multistatus.find("sync-token>");
  if (open == std::string::npos) return "";
  // 11 is the length of "sync-token>".
  open += 11;
  size_t close = multistatus.find('<', open);
  return multistatus.substr(open, close - open);
}
