#include "Brivel/bills/bill_deletion.h"

#include <algorithm>
#include <optional>
#include <vector>
#include <utility>

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/category_entity.h"
#include "platform/ui/state.h"

namespace brivel {

namespace {

using platform::PersistentModel;

// Every bill that is `bill` or has its id, wherever it is listed. In a store, its index of bill
// ids finds them (no other bill is read); a profile in no store has no index, and there the
// bills are looked for in its lists and those of its categories and accounts, the only lists
// that can hold them.
PersistentModel::ModelList billsWithId(const BillEntity& bill, const platform::UUID& id, const ProfileEntity& profile) {
  if (const platform::ModelContext* context = profile.modelContext()) {
    return context->modelsWith(BillEntity::entityDescription(), BillEntity::Field::id, id);
  }
  PersistentModel::ModelList matched;
  const auto look = [&](const PersistentModel::ModelList* bills) {
    if (!bills) return;
    for (const auto& member : *bills) {
      if ((member.get() == &bill || static_cast<const BillEntity&>(*member).id() == id) &&
          std::find(matched.begin(), matched.end(), member) == matched.end()) {
        matched.push_back(member);
      }
    }
  };
  look(profile.billsWithoutCopy());
  for (const auto& category : profile.categories().value_or(CategoryList{})) look(category->billsWithoutCopy());
  for (const auto& account : profile.bankAccounts().value_or(BankAccountList{})) look(account->billsWithoutCopy());
  return matched;
}

// The places in `bills` of the members of `matched`, in order: addresses alone are compared.
std::vector<std::size_t> placesOf(const PersistentModel::ModelList& bills, const PersistentModel::ModelList& matched) {
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < bills.size(); ++i) {
    if (std::find(matched.begin(), matched.end(), bills[i]) != matched.end()) places.push_back(i);
  }
  return places;
}

// Takes `matched` (every bill that is the deleted bill or has its id) out of the list of each
// owner that holds one of them, in the owners' order. A bill is in an owner's list exactly when
// its link `link` names that owner, so only the owners those links name are looked at, and in
// their lists only addresses are compared: no bill is read.
template <class Owner>
void removeMatchedFromOwners(const std::vector<std::shared_ptr<Owner>>& owners, const PersistentModel::ModelList& matched,
                             std::shared_ptr<Owner> (BillEntity::*link)() const) {
  std::vector<const PersistentModel*> holders;
  for (const auto& member : matched) {
    if (auto owner = (static_cast<const BillEntity&>(*member).*link)()) holders.push_back(owner.get());
  }
  if (holders.empty()) return;
  for (const auto& owner : owners) {
    if (std::find(holders.begin(), holders.end(), owner.get()) == holders.end()) continue;
    const PersistentModel::ModelList* bills = owner->billsWithoutCopy();
    if (!bills) continue;
    const std::vector<std::size_t> places = placesOf(*bills, matched);
    if (!places.empty()) owner->removeFromRelatedList(Owner::Field::bills, places);
  }
}

}  // namespace

void prepareBillDeletion(const ProfileEntity& profile) {
  if (const platform::ModelContext* context = profile.modelContext()) {
    (void)context->modelsWith(BillEntity::entityDescription(), BillEntity::Field::id, platform::UUID{});
  }
}

void removeBillFromProfileLists(const BillEntity& bill, ProfileEntity& profile) {
  const platform::UUID id = bill.id();
  // Taken before the profile's list lets go of them.
  const PersistentModel::ModelList matched = billsWithId(bill, id, profile);
  // The figures follow the list up to now, so that they follow this change on their own.
  profile.catchUpFigures();
  platform::ui::withAnimation([&] {
    const PersistentModel::ModelList* bills = profile.billsWithoutCopy();
    if (!bills) return;
    // Written once, also when no bill matched, in place. The places are found by address (a
    // bill is in the profile's list exactly when its profile link names the profile, so with
    // none of them there no bill is looked at).
    const bool listed = std::any_of(matched.begin(), matched.end(), [&](const auto& member) {
      return static_cast<const BillEntity&>(*member).profile().get() == &profile;
    });
    profile.removeFromRelatedList(ProfileEntity::Field::bills,
                                  listed ? placesOf(*bills, matched) : std::vector<std::size_t>{});
  });
  removeMatchedFromOwners(profile.categories().value_or(CategoryList{}), matched, &BillEntity::category);
  removeMatchedFromOwners(profile.bankAccounts().value_or(BankAccountList{}), matched, &BillEntity::bankAccount);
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
