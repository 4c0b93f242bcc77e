// Seeds a data folder for bench/page/page_bench.mjs and the browser test of long lists
// (tests/e2e/long_list_flow.mjs): the benchmarks' store of N bills in one profile
// (bench/common/bill_store.h: monthly, quarterly and yearly bills mixed), picked as the last
// one used, so that the real `brivel` started on the folder opens with it shown.
// With --other-bills M, the store holds a second profile, "Other", of M bills too, whose rows
// come after the picked one's, or before them with --other-first (bench/memory deletes it).
// It writes the folder and exits; the program itself serves the page.
//
//   page_fixture --bills 10000 --data-dir /tmp/x && brivel --data-dir /tmp/x --port 0
//   page_fixture --bills 5000 --other-bills 45000 --other-first --data-dir /tmp/y
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/common/bill_store.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"

int main(int argc, char** argv) {
  int bills = 1000;
  int otherBills = -1;
  bool otherFirst = false;
  std::filesystem::path dir;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--other-first") {
      otherFirst = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (name == "--bills") bills = std::atoi(argv[i + 1]);
    if (name == "--other-bills") otherBills = std::atoi(argv[i + 1]);
    if (name == "--data-dir") dir = argv[i + 1];
    ++i;
  }
  if (dir.empty() || bills < 0) {
    std::cerr << "usage: page_fixture --bills N [--other-bills M [--other-first]] --data-dir DIR\n";
    return 2;
  }
  std::filesystem::create_directories(dir);
  platform::FileLocations::setDataDirectory(dir);
  const std::filesystem::path file = dir / "Brivel.store";
  {
    auto insertOther = [&](const std::shared_ptr<platform::ModelContainer>& container) {
      brivel::bench::insertBenchProfile(container->mainContext(), "Other", otherBills);
      if (!container->mainContext().save().ok()) std::cerr << "the other profile could not be saved\n";
    };
    if (otherBills >= 0 && otherFirst) insertOther(brivel::BrivelModelContainer::makeContainer(file));
    auto store = brivel::bench::makeBillStore(file, bills);
    if (otherBills >= 0 && !otherFirst) insertOther(store.container);
    store.manager->select(store.profile);
    if (!platform::UserDefaults::standard()->synchronize().ok()) {
      std::cerr << "the pick could not be remembered\n";
      return 1;
    }
    // The saves are copied into the store file and the store closed as the program leaves it
    // at a stop: every benchmarked start opens one file at rest, not a store that has its
    // seeding still in a journal beside it.
    store.container->checkpoint();
  }
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path left = file;
    left += companion;
    if (std::filesystem::exists(left)) {
      std::cerr << "the store was not closed: " << left << " is left beside it\n";
      return 1;
    }
  }
  return 0;
}
