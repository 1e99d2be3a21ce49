// Cost of serving a generated company directory: the diff against what a
// device holds (once per round), a later window of a round, and one page of
// 100 items built as XML and encoded to WBXML.
#include <benchmark/benchmark.h>

#include "ActiveSyncAnswers.h"
#include "SimAddressBook.h"
#include "SimSyncState.h"
#include "WbxmlCodec.h"

namespace {

void BM_DiffWholeDirectory(benchmark::State& state) {
  std::vector<sim::TSimItem> items = sim::CompanyBookItems(sim::GenerateCompanyBook(static_cast<int>(state.range(0))));
  sim::TSnapshot held;
  for (auto _ : state) benchmark::DoNotOptimize(sim::DiffItems(held, items));
  state.SetItemsProcessed(state.iterations() * items.size());
}
BENCHMARK(BM_DiffWholeDirectory)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DiffUnchangedDirectory(benchmark::State& state) {
  std::vector<sim::TSimItem> items = sim::CompanyBookItems(sim::GenerateCompanyBook(static_cast<int>(state.range(0))));
  sim::TSnapshot held;
  sim::ApplyToSnapshot(held, sim::DiffItems(held, items));
  for (auto _ : state) benchmark::DoNotOptimize(sim::DiffItems(held, items));
  state.SetItemsProcessed(state.iterations() * items.size());
}
BENCHMARK(BM_DiffUnchangedDirectory)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A later window of a round in progress: the next 100 commands of a first
// sync, taken from the list computed when the round began.
void BM_NextWindowOfRound(benchmark::State& state) {
  auto folder = std::make_shared<sim::TFolderItems>();
  folder->items = sim::CompanyBookItems(sim::GenerateCompanyBook(static_cast<int>(state.range(0))));
  sim::TCollectionSyncState sync;
  std::string key = sync.Prime();
  sim::TKeyView view = *sync.FindView(key);
  std::vector<sim::TSyncCommand> page;
  view.TakeWindow(folder, 100, page);  // the round's one diff
  key = sync.IssueView(key, view);
  for (auto _ : state) {
    // Repeats the same key, so every iteration takes the same second window.
    sim::TKeyView next = *sync.FindView(key);
    benchmark::DoNotOptimize(next.TakeWindow(folder, 100, page));
    sync.IssueView(key, std::move(next));
  }
}
BENCHMARK(BM_NextWindowOfRound)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_EncodePageOf100(benchmark::State& state) {
  std::vector<sim::TSimItem> items = sim::CompanyBookItems(sim::GenerateCompanyBook(1000));
  sim::TSnapshot held;
  std::vector<sim::TSyncCommand> page = sim::DiffItems(held, items);
  page.resize(100);
  sim::TCollectionAnswer answer;
  answer.syncKey = "2";
  answer.collectionId = "5";
  answer.moreAvailable = true;
  answer.commands = page;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string wbxml;
    sim::XmlToWbxml(sim::SyncAnswerXml({answer}), wbxml);
    bytes = wbxml.size();
  }
  state.counters["wbxml_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePageOf100)->Unit(benchmark::kMillisecond);

}  // namespace
