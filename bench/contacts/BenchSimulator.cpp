/*
 * Forks the simulator, then polls for the endpoints file it writes, reads the host and CA path
 * from it, and hands the CA both to this process's TLS layer and to a fresh settings file.
 */
#include "BenchSimulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "IniFile.h"
#include "TavrinPath.h"
#include "TlsSession.h"

TBenchSimulator StartBenchSimulator(const std::string& bin, const std::string& state,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> command = {bin + "/zentra-sim", "--state", state};
  command.insert(command.end(), args.begin(), args.end());
  TBenchSimulator sim;
  sim.Pid = ::fork();
  if (sim.Pid == 0) {
    std::vector<char*> argv;
    // The pointers go into the strings of `command`, which stay alive until execv replaces the
    // child.
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only stdout is dropped; the simulator's stderr still reaches the terminal.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // If the file never appears, the empty defaults below leave ActiveSyncHost empty, which callers
  // take as failure.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!std::filesystem::exists(state + "/endpoints.ini") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TIniFile endpoints;
  endpoints.LoadFromFile(state + "/endpoints.ini");
  sim.ActiveSyncHost = endpoints.ReadString("Service", "ActiveSyncHost", "");
  sim.CaFile = endpoints.ReadString("Service", "CaFile", "");
  SetTlsExtraCaFile(sim.CaFile);
  // A new TIniFile, so the saved file holds only the Service/CaFile key.
  TIniFile settings;
  settings.WriteString("Service", "CaFile", sim.CaFile);
  // The data folder is created first so the save has somewhere to write.
  ForceDirs(GetDataDir());
  settings.SaveToFile(GetIniFileName());
  return sim;
}
