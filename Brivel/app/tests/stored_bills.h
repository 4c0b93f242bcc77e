// What the program's tests read back from a store file it left: the names of its bills.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"

namespace brivel::app {

// The names of the bills the store file holds, sorted; {"(the store does not open)"} when it
// cannot be opened.
inline std::vector<std::string> storedBillNames(const std::filesystem::path& store) {
  auto container = BrivelModelContainer::makeContainer(store);
  if (!container) return {"(the store does not open)"};
  std::vector<std::string> names;
  for (const auto& bill : container->mainContext().fetch<BillEntity>()) names.push_back(bill->name());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brivel::app
