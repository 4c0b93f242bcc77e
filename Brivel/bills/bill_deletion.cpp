#include "Brivel/bills/bill_deletion.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>
#include <utility>

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/category_entity.h"
#include "platform/ui/state.h"

namespace brivel {

namespace {

using platform::PersistentModel;

// The list without every bill that is `bill` or has its id, the rest in order; nothing when
// no bill of it is. Ids are compared as they are (their text form selects the same bills),
// and the list is walked once.
std::optional<PersistentModel::ModelList> without(const PersistentModel::ModelList& bills, const BillEntity& bill,
                                                  const platform::UUID& id) {
  const auto matches = [&](const std::shared_ptr<PersistentModel>& member) {
    return member.get() == &bill || static_cast<const BillEntity&>(*member).id() == id;
  };
  const auto first = std::find_if(bills.begin(), bills.end(), matches);
  if (first == bills.end()) return std::nullopt;
  PersistentModel::ModelList kept;
  kept.reserve(bills.size() - 1);
  kept.insert(kept.end(), bills.begin(), first);
  std::copy_if(std::next(first), bills.end(), std::back_inserter(kept), [&](const auto& member) { return !matches(member); });
  return kept;
}

// Takes the bill out of the list of each owner that holds it.
template <class Owner>
void removeFromOwners(const std::vector<std::shared_ptr<Owner>>& owners, const BillEntity& bill,
                      const platform::UUID& id) {
  for (const auto& owner : owners) {
    const PersistentModel::ModelList* bills = owner->billsWithoutCopy();
    if (!bills) continue;
    if (auto kept = without(*bills, bill, id)) owner->setRelatedList(Owner::Field::bills, std::move(kept));
  }
}

}  // namespace

void removeBillFromProfileLists(const BillEntity& bill, ProfileEntity& profile) {
  const platform::UUID id = bill.id();
  platform::ui::withAnimation([&] {
    const PersistentModel::ModelList* bills = profile.billsWithoutCopy();
    if (!bills) return;
    // Written once, also when no bill matched. Where the profile's figures know every bill's
    // id, the bills are found there and taken out in place: no other bill is read or copied.
    if (const std::optional<std::vector<std::size_t>> places = profile.billPlaces(bill, id)) {
      profile.removeFromRelatedList(ProfileEntity::Field::bills, *places);
      return;
    }
    std::optional<PersistentModel::ModelList> kept = without(*bills, bill, id);
    profile.setRelatedList(ProfileEntity::Field::bills, kept ? std::move(kept) : std::optional(*bills));
  });
  removeFromOwners(profile.categories().value_or(CategoryList{}), bill, id);
  removeFromOwners(profile.bankAccounts().value_or(BankAccountList{}), bill, id);
}

bool scheduleBillDeletion(const std::shared_ptr<BillEntity>& bill,
                          const std::shared_ptr<platform::ModelContainer>& container,
                          std::function<void()> afterWalk) {
  auto profile = bill->profile();
  if (!profile) return false;
  scheduleDeletion(container, [bill, profile] { removeBillFromProfileLists(*bill, *profile); }, std::move(afterWalk));
  return true;
}

}  // namespace brivel
