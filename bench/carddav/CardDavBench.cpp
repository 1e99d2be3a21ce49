// A directory of 100,000 colleagues served to a client that lists it and
// downloads it all as Thunderbird does (PROPFIND Depth 1 for the entity
// tags, then addressbook-multiget in batches of 500): time to the last card
// and the server's memory above its memory at rest while it serves; then a
// sync-collection after one change (time and answer size). The same cards
// from Radicale's own store, through the same client, as the reference of a
// dedicated CardDAV server.
//
// The server runs in this process over a contact tree as the tray program
// holds it; the client is a child process, so its buffers do not count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "CardDavServer.h"
#include "ContactMgr.h"
#include "VCardWriter.h"

namespace {

using TClock = std::chrono::steady_clock;
// The client sends this pair as Basic credentials on every request, and the server's password
// callback in main accepts only this pair.
constexpr const char* kUser = "alice@zentra.example";
constexpr const char* kPassword = "bench";
// Hrefs per addressbook-multiget: 100,000 listed cards make 200 REPORTs, which with the PROPFIND
// gives 201 requests.
constexpr size_t kBatch = 500;

// Reads the resident set size in KiB from the VmRSS line; std::stol skips the spaces after the
// label and stops at " kB". Returns 0 if the line is missing.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// status stays 0 when no usable answer came back, which callers take as the server not answering.
struct THttp {
  int status = 0;
  std::string body;
};

// One request on a fresh loopback connection; the body de-chunked.
THttp Request(uint16_t port, const std::string& method, const std::string& path, const std::string& headers,
              const std::string& body) {
  THttp answer;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // Connection: close lets the read loop below take everything until the server closes as one
  // whole answer. Extra headers passed by the caller must end in CRLF themselves.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nAuthorization: Basic " +
                        Base64Encode(std::string(kUser) + ":" + kPassword, true) + "\r\n" + headers +
                        "Content-Type: application/xml; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a peer that closed early into an error return instead of SIGPIPE. Sending
  // stops at the first error or zero-byte send.
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t end = raw.find("\r\n\r\n");
  // Fewer than 12 bytes, or no end of headers, leaves status 0. Otherwise the status digits follow
  // the 9 characters of "HTTP/1.1 ".
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::atoi(raw.c_str() + 9);
  std::string head = raw.substr(0, end);
  // The header block is lowercased so the chunked check matches whatever case the server wrote.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = raw.substr(end + 4);
  if (head.find("transfer-encoding: chunked") == std::string::npos) {
    answer.body = std::move(rest);
    return answer;
  }
  // Each chunk is a hex size line, the data and a CRLF. For example, "5\r\nhello\r\n0\r\n\r\n"
  // appends "hello", moves at to 10, reads size 0 and stops. strtoul stops at any chunk extension
  // after the size, and trailers are dropped.
  for (size_t at = 0; at < rest.size();) {
    size_t eol = rest.find("\r\n", at);
    if (eol == std::string::npos) break;
    size_t size = std::strtoul(rest.c_str() + at, nullptr, 16);
    if (size == 0) break;
    answer.body.append(rest, eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return answer;
}

// Drops a namespace prefix up to the first colon: "d:href" gives "href", and an unprefixed name
// comes back unchanged.
const char* LocalName(const char* qname) {
  const char* colon = std::strchr(qname, ':');
  return colon ? colon + 1 : qname;
}

// The members' hrefs of a multistatus (whatever prefixes the server used),
// the book's own href left out.
std::vector<std::string> MemberHrefs(const std::string& body, const std::string& book) {
  std::vector<std::string> hrefs;
  pugi::xml_document doc;
  // A body that does not parse gives an empty list.
  if (!doc.load_buffer(body.data(), body.size())) return hrefs;
  for (pugi::xml_node response : doc.document_element().children()) {
    if (std::strcmp(LocalName(response.name()), "response") != 0) continue;
    // Only direct children of each response are checked, and the book's own entry is dropped by
    // exact text match with the path that was asked for.
    for (pugi::xml_node c : response.children())
      if (std::strcmp(LocalName(c.name()), "href") == 0 && c.text().get() != book) hrefs.push_back(c.text().get());
  }
  return hrefs;
}

size_t Occurrences(const std::string& text, const char* needle) {
  size_t n = 0;
  // The next search starts one past the last hit, so overlapping matches count too.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Counts cards by the text "BEGIN:VCARD" anywhere in the body, without parsing the multistatus.
size_t CountCards(const std::string& body) { return Occurrences(body, "BEGIN:VCARD"); }

// Travels raw through a pipe between two runs of the same program, which is why it holds only
// plain numbers and a bool. requests counts every request sent, including one that failed. ok
// holds only when every listed member came back as a card.
struct TListing {
  double listingSeconds = 0;  // the PROPFIND alone
  size_t listed = 0;
  size_t cards = 0;
  int requests = 0;
  double seconds = 0;
  bool ok = false;
};

// What Thunderbird does on a first sync of a book.
TListing DownloadBook(uint16_t port, const std::string& book) {
  // On any answer other than 207 the function returns at once, with ok false, seconds 0 and the
  // request count reached so far.
  TListing r;
  auto start = TClock::now();
  THttp listing = Request(port, "PROPFIND", book, "Depth: 1\r\n",
                          "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>");
  ++r.requests;
  if (listing.status != 207) return r;
  std::vector<std::string> hrefs = MemberHrefs(listing.body, book);
  r.listed = hrefs.size();
  // Taken after the hrefs are parsed, so the listing time includes the client's own parse.
  r.listingSeconds = std::chrono::duration<double>(TClock::now() - start).count();
  // Batches of kBatch hrefs: with 1,234 members the request bodies hold 500, 500 and 234 hrefs.
  for (size_t at = 0; at < hrefs.size(); at += kBatch) {
    std::string body = "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                       "<d:prop><d:getetag/><c:address-data/></d:prop>";
    for (size_t i = at; i < hrefs.size() && i < at + kBatch; ++i) body += "<d:href>" + hrefs[i] + "</d:href>";
    body += "</c:addressbook-multiget>";
    THttp answer = Request(port, "REPORT", book, "Depth: 1\r\n", body);
    ++r.requests;
    if (answer.status != 207) return r;
    r.cards += CountCards(answer.body);
  }
  r.seconds = std::chrono::duration<double>(TClock::now() - start).count();
  r.ok = r.cards == r.listed;
  return r;
}

// Runs DownloadBook in a fresh process of this program (--client), so the
// client's work touches none of the server's pages; the parent only serves.
TListing DownloadInChild(uint16_t port, const std::string& book) {
  // pipe() without O_CLOEXEC keeps the write end open across exec, and its descriptor number
  // reaches the child as text on the command line. A failed pipe yields an empty TListing.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]), portText = std::to_string(port);
    ::execl("/proc/self/exe", "carddav_bench", "--client", portText.c_str(), book.c_str(), fd.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  TListing r;
  // The parent has closed its write end, so a child that dies before writing gives a short read,
  // and the zeroed listing then reports not ok. waitpid reaps the child either way.
  if (::read(fds[0], &r, sizeof r) != sizeof r) r = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

// The --client end: downloads the book and writes the figures to the pipe.
int ClientMain(uint16_t port, const std::string& book, int fd) {
  // Exits 0 only if the whole struct went into the pipe in one write.
  TListing r = DownloadBook(port, book);
  return ::write(fd, &r, sizeof r) == sizeof r ? 0 : 1;
}

void FillDirectory(TContactMgr& tree, int colleagues) {
  // One department per 50 colleagues, and at least one: 100,000 colleagues make 2,000 departments.
  int departments = std::max(1, colleagues / 50);
  tree.AddAccount(kUser);
  // The first 20 departments sit under PTY_0, and each later one sits under PTY_(1000 + d mod 20).
  // For example, department 25 goes under PTY_1005, so the tree is two levels deep.
  for (int d = 0; d < departments; ++d)
    tree.AddFolder(kUser, "PTY_" + std::to_string(1000 + d), true, d < 20 ? "PTY_0" : "PTY_" + std::to_string(1000 + d % 20),
                   "Department " + std::to_string(d));
  for (int c = 0; c < colleagues; ++c) {
    std::string id = "7:" + std::to_string(c);
    std::string name = "Colleague " + std::to_string(c);
    std::string mail = "colleague." + std::to_string(c) + "@zentra.example";
    // Colleague c goes into department c mod departments. Every 50th colleague is added again,
    // with the same id, under department (c + 7) mod departments, so those contacts appear in two
    // folders.
    tree.AddContact(kUser, id, true, mail, name, "PTY_" + std::to_string(1000 + c % departments));
    if (c % 50 == 0) tree.AddContact(kUser, id, true, mail, name, "PTY_" + std::to_string(1000 + (c + 7) % departments));
  }
  tree.EndAccountUpdate(kUser);
}

// Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back. The
// socket is closed again and only the number goes into the reference server's config.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  ::close(fd);
  return ntohs(a.sin_port);
}

void RunRadicale(TContactMgr& tree, const std::string& scratch, int colleagues) {
  // Without an executable at this path the reference part is skipped with a note, and the exit
  // status is unaffected.
  if (::access("/usr/bin/radicale", X_OK) != 0) {
    std::printf("radicale: not installed (apt-get install radicale), no reference figures\n");
    return;
  }
  // The same cards, written into Radicale's own file store.
  std::string root = scratch + "/radicale";
  // Lays the cards out under collection-root/user/book as the reference server's file store
  // expects. The props file marks the folder as an address book named Company.
  std::string book = root + "/collection-root/" + kUser + "/company";
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/collection-root").c_str(), 0700);
  ::mkdir((root + "/collection-root/" + kUser).c_str(), 0700);
  ::mkdir(book.c_str(), 0700);
  std::ofstream(book + "/.Radicale.props") << "{\"tag\": \"VADDRESSBOOK\", \"D:displayname\": \"Company\"}";
  {
    // Holds the tree lock while raw nodes are read. Each colleague found by server id becomes one
    // vCard 3.0 file, c<number>.vcf, carrying the name of the folder holding the found node. Ids
    // not found are skipped.
    auto lock = tree.LockTree();
    TContactRec* acc = tree.FindAccount(kUser);
    int written = 0;
    for (int c = 0; c < colleagues; ++c) {
      std::string id = "7:" + std::to_string(c);
      TContactRec* node = tree.FindByServerId(id, acc);
      if (!node) continue;
      TCardData card{id, node->name, node->email, {{node->Parent()->name}}};
      std::ofstream(book + "/c" + std::to_string(c) + ".vcf") << WriteVCard(card, kUser, TBook::Company, TVCardVersion::V3);
      ++written;
    }
    (void)written;
  }
  uint16_t port = FreePort();
  std::string config = scratch + "/radicale.conf";
  // Authentication is off there, so the Basic header the client sends is not checked, and
  // warning-level logging keeps the server quiet.
  std::ofstream(config) << "[server]\nhosts = 127.0.0.1:" << port << "\n[auth]\ntype = none\n[storage]\nfilesystem_folder = "
                        << root << "\n[logging]\nlevel = warning\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Both stdout and stderr of the reference server go to /dev/null.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/usr/bin/radicale", "radicale", "--config", config.c_str(), nullptr);
    ::_exit(127);
  }
  bool up = false;
  // Up to 300 polls 100 ms apart, about 30 s in all. Any HTTP status from OPTIONS, even an error,
  // counts as up.
  for (int i = 0; i < 300 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = Request(port, "OPTIONS", "/", "", "").status != 0;
  }
  if (!up) {
    std::printf("radicale: did not start\n");
  } else {
    std::string path = std::string("/") + kUser + "/company/";
    // Runs the same download twice in fresh client processes: the first run finds the server's
    // cache cold, the second finds it warm.
    TListing cold = DownloadInChild(port, path);
    std::printf("radicale: %zu of %zu cards, %d requests, %.2f s to the last card (listing %.2f s; first run, its "
                "cache cold)\n",
                cold.cards, cold.listed, cold.requests, cold.seconds, cold.listingSeconds);
    TListing warm = DownloadInChild(port, path);
    std::printf("radicale: %zu of %zu cards, %d requests, %.2f s to the last card (listing %.2f s; again, its cache "
                "warm)\n",
                warm.cards, warm.listed, warm.requests, warm.seconds, warm.listingSeconds);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The --client form, with exactly its four arguments, is checked before anything else. The
  // re-executed child therefore only downloads and never builds a directory or starts a server.
  if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
    return ClientMain(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  // Figures show as they come, also when the output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int colleagues = 100000;
  bool radicale = true;
  int holdSeconds = 0;  // --hold N: serve N seconds for a client of one's own, then measure
  // Any argument other than the two flags is read as the colleague count.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-radicale") == 0) radicale = false;
    else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) holdSeconds = std::atoi(argv[++i]);
    else colleagues = std::atoi(argv[i]);
  }
  char scratchTemplate[] = "/tmp/carddav-bench-XXXXXX";
  std::string scratch = ::mkdtemp(scratchTemplate);

  auto tree = std::make_unique<TContactMgr>(scratch + "/contacts.xml");
  // The account callback maps the user name to itself as the account and returns the password only
  // for kUser; nullopt refuses everyone else. The second callback gives each book its display
  // name.
  TCardDavServer server(
      *tree,
      [](const std::string& user, std::string& account) -> std::optional<std::string> {
        account = user;
        if (user == kUser) return std::string(kPassword);
        return std::nullopt;
      },
      [](TBook book) { return std::string(book == TBook::Company ? "Company" : "Personal"); });
  auto fillStart = TClock::now();
  FillDirectory(*tree, colleagues);
  // The tree is saved to its contacts file before the server starts and before any memory is
  // measured.
  tree->SaveContacts();
  std::printf("directory: %d colleagues in %d departments built and saved in %.2f s\n", colleagues,
              std::max(1, colleagues / 50), std::chrono::duration<double>(TClock::now() - fillStart).count());
  std::string error;
  if (!server.Start(0, error)) {
    std::printf("cannot start: %s\n", error.c_str());
    return 1;
  }
  std::string book = std::string("/") + kUser + "/company/";
  // With --hold, the process serves for that many seconds before measuring, so an outside client
  // can be pointed at it.
  if (holdSeconds > 0) {
    std::printf("serving %s as %s / %s for %d s\n", server.Url().c_str(), kUser, kPassword, holdSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
  }
  // One small request first, so the server's threads exist at rest too.
  Request(server.Port(), "PROPFIND", "/", "Depth: 0\r\n", "");
  // The resting figure is read after the warm-up request and before the client starts, and the
  // peak starts from it.
  long rest = RssKiB();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{rest};
  // A second thread samples the resident size every 2 ms while the child downloads. Only this
  // thread writes peak.
  std::thread sampler([&] {
    while (sampling) {
      long now = RssKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  TListing tavrin = DownloadInChild(server.Port(), book);
  sampling = false;
  sampler.join();
  std::printf("tavrin:   %zu of %zu cards, %d requests, %.2f s to the last card (listing %.2f s); memory at rest "
              "%.1f MiB, peak while serving %.1f MiB above it (goal: at most 32)\n",
              tavrin.cards, tavrin.listed, tavrin.requests, tavrin.seconds, tavrin.listingSeconds, rest / 1024.0,
              (peak - rest) / 1024.0);

  // A sync-collection after one change.
  std::string syncBody = "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>";
  THttp initial = Request(server.Port(), "PROPFIND", book, "Depth: 0\r\n",
                          "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:sync-token/></d:prop></d:propfind>");
  // 14 is the length of "<d:sync-token>", and the token runs from there to the next '<'. This
  // relies on the server's answer using that exact prefixed tag.
  size_t open = initial.body.find("<d:sync-token>") + 14;
  std::string token = initial.body.substr(open, initial.body.find('<', open) - open);
  // One contact is renamed after the token is taken, giving the single change that the timed
  // sync-collection starts from.
  tree->ModifyContactItem(kUser, "7:4242", "renamed@zentra.example", "Renamed Colleague");
  auto syncStart = TClock::now();
  THttp changes = Request(server.Port(), "REPORT", book, "Depth: 1\r\n",
                          syncBody + token + "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/>"
                                             "</d:prop></d:sync-collection>");
  double syncMs = std::chrono::duration<double, std::milli>(TClock::now() - syncStart).count();
  // Responses are counted by the text "<d:response>", so an answer written with another prefix
  // would count as 0.
  std::printf("tavrin:   sync-collection after one change: status %d, %zu response(s), %.1f ms, answer %zu bytes "
              "(goals: under 50 ms, under 4096 bytes)\n",
              changes.status, Occurrences(changes.body, "<d:response>"), syncMs, changes.body.size());

  // The reference server gets its cards from the same tree, read after the rename above.
  if (radicale) RunRadicale(*tree, scratch, colleagues);
  server.Stop();
  // The scratch folder holds the contacts file and the reference server's store and config. A
  // failed removal is reported but leaves the exit status alone, which depends only on the
  // in-process download being complete.
  std::string cleanup = "rm -rf '" + scratch + "'";
  if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", scratch.c_str());
  return tavrin.ok ? 0 : 1;
}
