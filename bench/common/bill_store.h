// The store the bills, page, start and forecast benchmarks share: one selected profile named
// "Bench" with a salary, three bank accounts, 10 categories ("Category 0" ... "Category 9") and
// `bills` bills of the benchmarks' mix (bill_mix.h: monthly, quarterly and yearly bills spread
// over the months, most in a category and paid from an account, some with a note), grouped by
// category, saved in a store file of its own, with the list screen's root view over it.
//
//   auto store = brivel::bench::makeBillStore(dir / "Brivel.store", 10000);
//   platform::ui::ViewRuntime runtime(store.root());
//
// Main thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Brivel/bills/collection_list_screen.h"
#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"
#include "Brivel/model/category_entity.h"
#include "Brivel/model/profile_entity.h"
#include "Brivel/model/profile_manager.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/model_environment.h"
#include "bench/common/bill_mix.h"

namespace brivel::bench {

struct BillStore {
  std::shared_ptr<platform::ModelContainer> container;
  std::shared_ptr<ProfileEntity> profile;
  std::shared_ptr<ProfileManager> manager;
  std::shared_ptr<UserDefaultsManager> settings;

  // The bills list screen over this store, as the app shows it.
  std::function<platform::ui::View()> root() const {
    return [container = container, manager = manager, settings = settings] {
      return modelContainer(platform::ui::View(CollectionListScreen{}), container)
          .environmentObject(manager)
          .environmentObject(settings);
    };
  }
};

// A profile of the benchmarks' kind named `name`, with its salary, accounts, categories and
// `bills` bills of the mix, inserted into `context` (and so given rows at its next save).
inline std::shared_ptr<ProfileEntity> insertBenchProfile(platform::ModelContext& context, const std::string& name,
                                                         int bills) {
  auto profile = std::make_shared<ProfileEntity>();
  profile->setName(name);
  profile->setSalary({3000.0});
  profile->setCollectionFilterType(CollectionFilterType::category);
  BankAccountList accounts;
  for (const char* account : {"Checking", "Savings", "Credit card"}) {
    auto made = std::make_shared<BankAccountEntity>();
    made->setName(account);
    made->setNumber("DE00 " + std::to_string(1000 + accounts.size()));
    accounts.push_back(made);
  }
  profile->setBankAccounts(accounts);
  CategoryList categories;
  for (int c = 0; c < 10; ++c) {
    auto category = std::make_shared<CategoryEntity>();
    category->setName("Category " + std::to_string(c));
    categories.push_back(category);
  }
  profile->setCategories(categories);
  BillList list;
  list.reserve(static_cast<std::size_t>(bills));
  for (int i = 0; i < bills; ++i) list.push_back(mixedBill(i, bills, categories, accounts));
  profile->setBills(list);
  context.insert(profile);
  return profile;
}

inline BillStore makeBillStore(const std::filesystem::path& file, int bills) {
  BillStore store;
  store.container = BrivelModelContainer::makeContainer(file);
  store.profile = insertBenchProfile(store.container->mainContext(), "Bench", bills);
  if (!store.container->mainContext().save().ok()) std::fprintf(stderr, "the bench store could not be saved\n");
  store.manager = std::make_shared<ProfileManager>();
  store.manager->setSelectedUser(store.profile);
  store.settings = std::make_shared<UserDefaultsManager>();
  return store;
}

}  // namespace brivel::bench
