// A bill deleted from its row, as the confirmed delete runs it on the main thread (the walk
// over the profile's lists and the store's save), in a store of N bills spread over P
// profiles, each with 10 categories and 3 bank accounts and bills of the benchmarks' mix
// (bench/common/bill_mix.h). The time is the main thread's CPU time; the wall time is shown
// too. Each figure is printed beside the delete at 1,000 bills in one profile, run first:
//
//   bill_delete_bench    BM_DeleteBill/1000/1 (baseline), BM_DeleteBill/50000/1, BM_DeleteBill/50000/2,
//                        and the first delete after the store is opened, at 1,000 (baseline) and 50,000
//
// Before each delete (not timed) a fresh bill is added to the first profile, so the store keeps
// its size, and the profile's figures are read, as the list screen has them read; the bill
// deleted is one from the middle of that profile's list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Brivel/bills/bill_deletion.h"
#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"
#include "Brivel/model/category_entity.h"
#include "Brivel/model/profile_entity.h"
#include "bench/common/bill_mix.h"
#include "bench/common/ratio_reporter.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/paths.h"

namespace {

std::filesystem::path benchDirectory() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivel-bill-delete-bench-" + std::to_string(getpid()));
  return dir;
}

struct Store {
  std::shared_ptr<platform::ModelContainer> container;
  std::vector<std::shared_ptr<brivel::ProfileEntity>> profiles;
};

// `bills` bills over `profiles` profiles, saved in a store file of its own.
Store makeStore(int bills, int profiles) {
  const std::filesystem::path dir = benchDirectory() / (std::to_string(bills) + "-" + std::to_string(profiles));
  std::filesystem::create_directories(dir);
  platform::FileLocations::setDataDirectory(dir);
  Store store;
  store.container = brivel::BrivelModelContainer::makeContainer(dir / "Brivel.store");
  for (int p = 0; p < profiles; ++p) {
    auto profile = std::make_shared<brivel::ProfileEntity>();
    profile->setName("Profile " + std::to_string(p));
    brivel::BankAccountList accounts;
    for (int a = 0; a < 3; ++a) {
      auto account = std::make_shared<brivel::BankAccountEntity>();
      account->setName("Account " + std::to_string(a));
      accounts.push_back(account);
    }
    brivel::CategoryList categories;
    for (int c = 0; c < 10; ++c) {
      auto category = std::make_shared<brivel::CategoryEntity>();
      category->setName("Category " + std::to_string(c));
      categories.push_back(category);
    }
    profile->setBankAccounts(accounts);
    profile->setCategories(categories);
    const int count = bills / profiles + (p < bills % profiles ? 1 : 0);
    brivel::BillList list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) list.push_back(brivel::bench::mixedBill(i, count, categories, accounts));
    profile->setBills(list);
    store.container->mainContext().insert(profile);
    store.profiles.push_back(profile);
  }
  if (!store.container->mainContext().save().ok()) std::fprintf(stderr, "the bench store could not be saved\n");
  return store;
}

// With the timing paused: the profile's figures read, as the list screen has them read; then,
// timed, the bill in the middle of the profile's list deleted as its row's delete does it.
void deleteFromTheMiddle(benchmark::State& state, const Store& store, const brivel::ProfileEntity& profile) {
  benchmark::DoNotOptimize(profile.costPerYear());
  const brivel::BillList list = profile.bills().value_or(brivel::BillList{});
  const std::shared_ptr<brivel::BillEntity> doomed = list[list.size() / 2];
  state.ResumeTiming();
  brivel::scheduleBillDeletion(doomed, store.container);
  platform::MainLoop::drain();
}

void BM_DeleteBill(benchmark::State& state) {
  const int bills = static_cast<int>(state.range(0));
  Store store = makeStore(bills, static_cast<int>(state.range(1)));
  const auto& profile = store.profiles.front();
  const brivel::CategoryList categories = profile->categories().value_or(brivel::CategoryList{});
  const brivel::BankAccountList accounts = profile->bankAccounts().value_or(brivel::BankAccountList{});
  int made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    brivel::bench::mixedBill(made++, bills, categories, accounts)->setProfile(profile);
    (void)store.container->mainContext().save();
    deleteFromTheMiddle(state, store, *profile);
  }
  if (store.container->mainContext().hasChanges()) state.SkipWithError("the delete did not save");
}
BENCHMARK(BM_DeleteBill)
    ->Args({1000, 1})
    ->Args({50000, 1})
    ->Args({50000, 2})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// The first delete after the store is opened (each iteration opens it again, not timed): what
// only the first one pays, such as the store's index of bill ids made on the first ask.
void BM_FirstDeleteAfterOpening(benchmark::State& state) {
  const int bills = static_cast<int>(state.range(0));
  Store store = makeStore(bills, static_cast<int>(state.range(1)));
  const std::filesystem::path file = store.container->url();
  for (auto _ : state) {
    state.PauseTiming();
    store = {};
    store.container = brivel::BrivelModelContainer::makeContainer(file);
    for (const auto& profile : store.container->mainContext().fetch<brivel::ProfileEntity>()) {
      if (profile->name() == "Profile 0") store.profiles.push_back(profile);
    }
    deleteFromTheMiddle(state, store, *store.profiles.front());
  }
}
BENCHMARK(BM_FirstDeleteAfterOpening)
    ->Args({1000, 1})
    ->Args({50000, 2})
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  brivel::bench::RatioReporter reporter;
  if (!reporter.run(&argc, argv)) return 1;
  reporter.printRatios("A delete beside the delete at 1,000 bills in one profile (ratio = figure / baseline):",
                       {{"BM_DeleteBill/50000/1/iterations:100", "BM_DeleteBill/1000/1/iterations:100"},
                        {"BM_DeleteBill/50000/2/iterations:100", "BM_DeleteBill/1000/1/iterations:100"},
                        {"BM_FirstDeleteAfterOpening/50000/2/iterations:5", "BM_FirstDeleteAfterOpening/1000/1/iterations:5"}},
                       {brivel::bench::Measure::cpuTime(), brivel::bench::Measure::realTime()});
  platform::MainLoop::drain();
  std::error_code ignored;
  std::filesystem::remove_all(benchDirectory(), ignored);
  return 0;
}
