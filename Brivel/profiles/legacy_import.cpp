#include "Brivel/profiles/legacy_import.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/category_entity.h"
#include "platform/foundation/date.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace brivel {

OccurringType occurringFromLegacy(std::int64_t occurring) {
  return fromRawValue<OccurringType>(occurring).value_or(OccurringType::monthly);
}

std::optional<QuarterType> quarterFromLegacy(std::int64_t startingMonth) { return fromRawValue<QuarterType>(startingMonth); }

std::optional<YearlyType> monthFromLegacy(std::int64_t startingMonthYearly) {
  if (startingMonthYearly < 1 || startingMonthYearly > 12) return std::nullopt;
  return static_cast<YearlyType>(startingMonthYearly - 1);
}

void importRings(const std::shared_ptr<ProfileEntity>& profile, const std::vector<Ring>& rings) {
  CategoryList categories;
  categories.reserve(rings.size());
  for (const Ring& ring : rings) {
    categories.push_back(CategoryEntity::make({.name = platform::lowercased(ring.name), .profile = profile}));
  }
  profile->setCategories(categories);
}

void importBills(const std::shared_ptr<ProfileEntity>& profile, const std::vector<Bill>& bills) {
  LegacyBillImport(profile, bills).finish();
}

LegacyBillImport::LegacyBillImport(std::shared_ptr<ProfileEntity> profile, const std::vector<Bill>& bills)
    : profile_(std::move(profile)), bills_(bills), categories_(profile_->categories().value_or(CategoryList{})) {
  // The first category of each name, as the profile lists them now.
  for (const auto& category : categories_) firstByName_.try_emplace(category->name(), category);
  made_.reserve(bills_.size());
}

bool LegacyBillImport::makeSome(std::size_t count) {
  // The category of each ring name the bills carry, looked up once per name (a few rings
  // serve many bills).
  auto categoryOf = [&](const std::string& ringName) {
    auto [entry, isNew] = byRingName_.try_emplace(ringName);
    if (isNew) {
      auto found = firstByName_.find(platform::lowercased(ringName));
      if (found != firstByName_.end()) entry->second = found->second;
    }
    return entry->second;
  };
  const std::size_t end = made_.size() + std::min(count, bills_.size() - made_.size());
  while (made_.size() < end) {
    const Bill& bill = bills_[made_.size()];
    std::shared_ptr<CategoryEntity> category;
    if (bill.ring) category = categoryOf(bill.ring->name);
    std::optional<std::string> note;
    if (!bill.note.empty()) note = bill.note;
    // An amount that is not a finite number is unreadable, as a typed cost is: 0.
    const double cost = std::isfinite(bill.amount) ? bill.amount : 0.0;
    // Names are kept trimmed, as the editors keep them.
    made_.push_back(BillEntity::make({.name = platform::trimmingWhitespaceAndNewlines(bill.title),
                                      .cost = cost,
                                      .note = std::move(note),
                                      .occurring = occurringFromLegacy(bill.occurring),
                                      .quarterly = quarterFromLegacy(bill.startingMonth),
                                      .yearly = monthFromLegacy(bill.startingMonthYearly),
                                      .profile = profile_,
                                      .category = category}));
  }
  return made_.size() == bills_.size();
}

void LegacyBillImport::finish() {
  makeSome(bills_.size());
  profile_->setBills(made_);

  // Setting a bill's category already lists the bill in that category (the store keeps both
  // ends of a link in step); only a category that somehow lacks one of its bills gets it
  // appended, so every bill is listed exactly once.
  std::map<CategoryEntity*, BillList> missing;
  std::map<CategoryEntity*, std::set<BillEntity*>> listed;
  for (const auto& bill : made_) {
    auto category = bill->category();
    if (!category) continue;
    auto [entry, isNew] = listed.try_emplace(category.get());
    if (isNew) {
      for (const auto& member : category->bills().value_or(BillList{})) entry->second.insert(member.get());
    }
    if (!entry->second.count(bill.get())) missing[category.get()].push_back(bill);
  }
  for (const auto& category : categories_) {
    auto found = missing.find(category.get());
    auto members = category->bills();
    if (found == missing.end() || !members) continue;
    members->insert(members->end(), found->second.begin(), found->second.end());
    category->setBills(members);
  }
}

void importSalary(ProfileEntity& profile, const UserDefaultsManager& settings) {
  if (settings.pickOccurringIndex() == 1) {
    profile.setSalaryType(SalaryType::variable);
    profile.setSalary({settings.nettoSalaryJanuary(), settings.nettoSalaryFebruary(), settings.nettoSalaryMarch(),
                       settings.nettoSalaryApril(), settings.nettoSalaryMay(), settings.nettoSalaryJune(),
                       settings.nettoSalaryJuly(), settings.nettoSalaryAugust(), settings.nettoSalarySeptember(),
                       settings.nettoSalaryOctober(), settings.nettoSalaryNovember(), settings.nettoSalaryDecember()});
  } else {
    profile.setSalary({settings.nettoSalary()});
  }
}

}  // namespace brivel
