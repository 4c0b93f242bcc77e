#include "Brivel/profiles/profile_ordering.h"

#include <algorithm>
#include <compare>
#include <numeric>

#include "platform/foundation/text.h"

namespace brivel {

namespace {
bool nameBefore(const std::string& a, const std::string& b) {
  return platform::localizedCaseInsensitiveCompare(a, b) == std::weak_ordering::less;
}

// The places 0 ..< count, stably ordered by `before` on them.
template <class Before>
std::vector<std::size_t> orderOf(std::size_t count, Before before) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), before);
  return order;
}
}  // namespace

platform::FetchDescriptor<ProfileEntity> profilesQuery(bool archived) {
  platform::FetchDescriptor<ProfileEntity> query;
  query.predicate = [archived](const ProfileEntity& profile) { return profile.isArchived() == archived; };
  // The standard name order, digits by their value: "Profile 9" before "Profile 10".
  query.sortBy = {[](const ProfileEntity& a, const ProfileEntity& b) {
    return platform::localizedStandardCompare(a.name(), b.name()) == std::weak_ordering::less;
  }};
  return query;
}

BillList billsSortedByName(const std::optional<BillList>& bills) {
  if (!bills) return {};
  // Each name is read once (a read of a stored name is observed) and keyed once for the
  // comparison, not at every comparison.
  std::vector<std::string> keys;
  keys.reserve(bills->size());
  for (const auto& bill : *bills) keys.push_back(platform::localizedCaseInsensitiveSortKey(bill->name()));
  BillList sorted;
  sorted.reserve(bills->size());
  for (std::size_t i : orderOf(keys.size(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; })) {
    sorted.push_back((*bills)[i]);
  }
  return sorted;
}

std::vector<std::size_t> ringOrderByName(const std::vector<Ring>& rings) {
  return orderOf(rings.size(), [&](std::size_t a, std::size_t b) { return nameBefore(rings[a].name, rings[b].name); });
}

std::vector<std::size_t> legacyBillOrderByTitle(const std::vector<Bill>& bills) {
  // Each title is normalised once, not at every comparison.
  std::vector<std::string> titles;
  titles.reserve(bills.size());
  for (const Bill& bill : bills) titles.push_back(platform::nfcNormalized(bill.title));
  return orderOf(titles.size(), [&](std::size_t a, std::size_t b) { return titles[a] < titles[b]; });
}

double spendablePerYear(const ProfileEntity& profile) { return profile.incomePerYear() - profile.costPerYear(); }

}  // namespace brivel
