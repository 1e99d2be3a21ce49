// Operations per second of the settings store on a realistic "Tavrin.ini":
// every section the tray program writes plus 100 accounts, each with a
// device id, a stored password and a warned password. Every store operation
// reads and (when something changed) rewrites the whole file, so these
// figures are what a bridge thread or a sync thread pays per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Encrypt.h"
#include "IniFile.h"
#include "StorageManager.h"

namespace {

constexpr int kAccounts = 100;

std::string AccountName(int i) { return "user" + std::to_string(i) + "@zentra.example"; }

// A private folder holding a store file with kAccounts accounts.
class TBenchStore {
 public:
  TBenchStore() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/tavrin-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    store_ = std::make_unique<TStorageManager>(dir_ + "/Tavrin.ini");
    for (int i = 0; i < kAccounts; ++i) {
      store_->GetDeviceId(AccountName(i));
      store_->SetAccountPassword(AccountName(i), "password-" + std::to_string(i));
      store_->SetWarnedPassword(AccountName(i), "old-" + std::to_string(i));
    }
  }
  ~TBenchStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TStorageManager& Store() { return *store_; }
  std::string FileName() const { return dir_ + "/Tavrin.ini"; }

 private:
  std::string dir_;
  std::unique_ptr<TStorageManager> store_;
};

void BM_GetAccountPassword(benchmark::State& state) {
  TBenchStore b;
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(b.Store().GetAccountPassword(AccountName(i++ % kAccounts)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAccountPassword);

void BM_GetDeviceIdExisting(benchmark::State& state) {
  TBenchStore b;
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(b.Store().GetDeviceId(AccountName(i++ % kAccounts)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDeviceIdExisting);

void BM_GetServerSetting(benchmark::State& state) {
  TBenchStore b;
  for (auto _ : state) benchmark::DoNotOptimize(b.Store().GetServerSetting(kProtocolPop3));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetServerSetting);

// A write: the file is rewritten (temporary file, fsync, rename) each time.
void BM_AddStatistics(benchmark::State& state) {
  TBenchStore b;
  for (auto _ : state) b.Store().AddStatistics(kProtocolPop3, {1000, 100, 100, 600});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddStatistics);

void BM_SetAccountPasswordChanged(benchmark::State& state) {
  TBenchStore b;
  int i = 0;
  for (auto _ : state) {
    b.Store().SetAccountPassword(AccountName(i % kAccounts), "new-" + std::to_string(i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAccountPasswordChanged);

// Parsing alone, without the file system.
void BM_ParseSettingsText(benchmark::State& state) {
  TBenchStore b;
  TIniFile ini;
  ini.LoadFromFile(b.FileName());
  const std::string text = ini.ToText();
  state.counters["file_bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    TIniFile parsed;
    parsed.LoadFromText(text);
    benchmark::DoNotOptimize(parsed.ReadString("WarningAccounts", AccountName(kAccounts - 1), ""));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSettingsText);

void BM_Scramble(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EncryptText("a-typical-password", "PeldroVantixQuorb", true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scramble);

}  // namespace

BENCHMARK_MAIN();
