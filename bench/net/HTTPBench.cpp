// Figures of the TCP stream and the HTTP client over loopback:
//   ReadLine throughput on a stream of short lines (goal: 1 million lines/s or more);
//   HTTP client requests per second, one connection per request.
// Usage: http_bench [lines] [requests]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "HTTPClient.h"
#include "HTTPTestPeers.h"
#include "TCPStream.h"

namespace {

// Converts a steady_clock duration to seconds as a double, the unit of both figures' rates.
double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reader counts until ReadLine returns false, which the writer brings about by closing its end
// after the last line.
void BenchReadLine(long lines) {
  int clientFd = -1, peerFd = -1;
  if (!MakeLoopbackPair(clientFd, peerFd)) {
    std::printf("ReadLine: no loopback connection\n");
    return;
  }
  // Sends the lines in blocks of up to 2048 so each WriteAll carries many lines; for lines = 5000
  // the blocks hold 2048, 2048 and 904 lines.
  std::thread writer([peerFd, lines] {
    std::string block;
    long written = 0;
    while (written < lines) {
      block.clear();
      for (int i = 0; i < 2048 && written < lines; ++i, ++written) block += "line " + std::to_string(written) + " of text\r\n";
      if (!WriteAll(peerFd, block)) break;
    }
    close(peerFd);
  });
  TRefPtr<ISocketHandler> socket = CreateSocketHandler(clientFd);
  TRefPtr<ITCPStream> stream = CreateTCPStream(socket);
  std::string line;
  long read = 0;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  while (stream->ReadLine(line)) {
    ++read;
    // Adds back the two bytes of the CR LF that every written line ends with, so the MB figure
    // matches what crossed the socket.
    bytes += line.size() + 2;
  }
  double took = Seconds(std::chrono::steady_clock::now() - start);
  // Joined only after the clock stops, so the figure covers reading alone.
  writer.join();
  std::printf("ReadLine: %ld lines (%.1f MB) in %.3f s = %.0f lines/s, %.1f MB/s\n", read, bytes / 1e6, took,
              read / took, bytes / 1e6 / took);
}

void BenchRequests(int requests) {
  // Content-Length 13 is the length of "hello, world!", the whole body.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nhello, world!";
  TScriptedHttpServer server([&answer](const std::string&) { return answer; });
  // Port 0 means the scripted server has no listening socket, so there is nothing to measure.
  if (server.Port() == 0) {
    std::printf("HTTP client: no loopback server\n");
    return;
  }
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  client->SetHost("127.0.0.1");
  client->SetPort(server.Port());
  int ok = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    TRefPtr<IHTTPRequest> request = client->NewRequest();
    request->SetURI("/ping");
    TRefPtr<IHTTPResponse> response;
    // Only answers with status 200 count as ok.
    if (client->SendRequest(request.get(), response) && response->GetStatusCode() == 200) ++ok;
  }
  double took = Seconds(std::chrono::steady_clock::now() - start);
  // The rate divides all requests by the time, answered or not.
  std::printf("HTTP client: %d of %d requests answered in %.3f s = %.0f requests/s (one connection each)\n", ok,
              requests, took, requests / took);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 3,000,000 lines and 2000 requests; a non-numeric argument reads as 0, so that
  // section's loop runs no times.
  long lines = argc > 1 ? std::atol(argv[1]) : 3000000;
  int requests = argc > 2 ? std::atoi(argv[2]) : 2000;
  BenchReadLine(lines);
  BenchRequests(requests);
  return 0;
}
