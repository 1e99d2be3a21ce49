// Applies a first sync of a company directory (N colleagues in N/50
// departments, every 25th colleague in two) into the contact tree with one
// observer, then saves and loads "contacts.xml" of that size, and prints the
// CPU times and the heap used per contact node.
//
//   contacts_bench [sizes...]     (default: 10000 100000)
#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ContactMgr.h"

namespace {

class TCountingObserver : public TInterfaced<IContactObserver> {
 public:
  void AccountAdded(const std::string&) override {}
  void AccountDone(const std::string&) override {}
  void AccountReset(const std::string&) override {}
  void ItemChanged(const std::string&, TContactRec*, TContactOperation) override { ++changes; }
  long changes = 0;
};

// CPU time of this thread: the figures stay meaningful on a busy machine
// (the file's fsync wait is not counted).
double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double Seconds(double since) { return CpuNow() - since; }

size_t HeapInUse() { return mallinfo2().uordblks; }

const char* kAccount = "bench@zentra.example";

// The order the server sends: departments (parents first), then colleagues.
void ApplyFirstSync(TContactMgr& tree, int colleagues) {
  int departments = colleagues / 50 > 0 ? colleagues / 50 : 1;
  tree.AddAccount(kAccount);
  for (int d = 0; d < departments; ++d) {
    // A tree of departments: each one under the one with half its number.
    std::string parent = d == 0 ? "PTY_0" : "PTY_" + std::to_string(100000 + (d - 1) / 2);
    tree.AddFolder(kAccount, "PTY_" + std::to_string(100000 + d), true, parent, "Department " + std::to_string(d));
  }
  for (int c = 0; c < colleagues; ++c) {
    std::string id = "U" + std::to_string(c);
    std::string email = "colleague" + std::to_string(c) + "@zentra.example";
    std::string name = "Colleague " + std::to_string(c);
    tree.AddContact(kAccount, id, true, email, name, "PTY_" + std::to_string(100000 + c % departments));
    if (c % 25 == 0)
      tree.AddContact(kAccount, id, true, email, name, "PTY_" + std::to_string(100000 + (c + 1) % departments));
  }
  tree.EndAccountUpdate(kAccount);
}

void Run(int colleagues, const std::string& folder) {
  std::string file = folder + "/contacts-" + std::to_string(colleagues) + ".xml";
  size_t heapBefore = HeapInUse();
  long nodes = 0;
  double apply = 0, save = 0, load = 0, deletes = 0;
  {
    TContactMgr tree(file);
    auto observer = MakeRef<TCountingObserver>();
    tree.AddObserver(observer);
    double start = CpuNow();
    ApplyFirstSync(tree, colleagues);
    apply = Seconds(start);
    nodes = observer->changes;
    size_t heapAfter = HeapInUse();
    std::printf("%7d colleagues: %ld nodes applied in %.3f s (%.2f us/node), heap %.0f B/node\n", colleagues, nodes,
                apply, apply * 1e6 / nodes, double(heapAfter - heapBefore) / nodes);
    start = CpuNow();
    tree.SaveContacts();
    save = Seconds(start);
    // One delete per colleague of a tenth of the directory.
    start = CpuNow();
    for (int c = 0; c < colleagues; c += 10) tree.DeleteContactItem(kAccount, "U" + std::to_string(c));
    deletes = Seconds(start);
  }
  {
    TContactMgr tree(file);
    double start = CpuNow();
    tree.LoadContacts();
    load = Seconds(start);
    std::printf("%7s  save %.3f s, load %.3f s (%d contacts), %d deletes %.3f s\n", "", save, load,
                tree.GetLoadedContactCount(), colleagues / 10, deletes);
  }
  ::unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp ? tmp : "/tmp";
  for (int n : sizes) Run(n, folder);
  return 0;
}
