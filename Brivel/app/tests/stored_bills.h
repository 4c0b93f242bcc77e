// What the program's tests read back from a store file it left: its bills, by name or by name and
// cost.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"

namespace brivel::app {

// `describe` of each bill the store file holds, sorted; {"(the store does not open)"} when it
// cannot be opened.
template <class Describe>
std::vector<std::string> describeStoredBills(const std::filesystem::path& store, Describe describe) {
  auto container = BrivelModelContainer::makeContainer(store);
  if (!container) return {"(the store does not open)"};
  std::vector<std::string> bills;
  for (const auto& bill : container->mainContext().fetch<BillEntity>()) bills.push_back(describe(*bill));
  std::sort(bills.begin(), bills.end());
  return bills;
}

// The names of the bills the store file holds, sorted.
inline std::vector<std::string> storedBillNames(const std::filesystem::path& store) {
  return describeStoredBills(store, [](const BillEntity& bill) { return bill.name(); });
}

// The bills the store file holds as "name cost" (the cost with two decimals), sorted.
inline std::vector<std::string> storedBills(const std::filesystem::path& store) {
  return describeStoredBills(store, [](const BillEntity& bill) {
    char cost[32];
    std::snprintf(cost, sizeof cost, "%.2f", bill.cost());
    return bill.name() + " " + cost;
  });
}

}  // namespace brivel::app
