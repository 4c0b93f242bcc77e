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

// Takes `matched` (every bill that is the deleted bill or has its id) out of the list of each
// owner that holds one of them, in the owners' order, as removeFromOwners would. A bill is in
// an owner's list exactly when its link `link` names that owner, so only the owners those
// links name are looked at, and in their lists only addresses are compared: no bill is read.
template <class Owner>
void removeMatchedFromOwners(const std::vector<std::shared_ptr<Owner>>& owners, const PersistentModel::ModelList& matched,
                             std::shared_ptr<Owner> (BillEntity::*link)() const) {
  std::vector<const PersistentModel*> holders;
  for (const auto& member : matched) {
    if (auto owner = (static_cast<const BillEntity&>(*member).*link)()) holders.push_back(owner.get());
  }
  if (holders.empty()) return;
  const auto isMatched = [&](const std::shared_ptr<PersistentModel>& member) {
    return std::find(matched.begin(), matched.end(), member) != matched.end();
  };
  for (const auto& owner : owners) {
    if (std::find(holders.begin(), holders.end(), owner.get()) == holders.end()) continue;
    const PersistentModel::ModelList* bills = owner->billsWithoutCopy();
    if (!bills) continue;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < bills->size(); ++i) {
      if (isMatched((*bills)[i])) places.push_back(i);
    }
    if (!places.empty()) owner->removeFromRelatedList(Owner::Field::bills, places);
  }
}

// The bills at `places` of the profile's list (those that are the deleted bill or have its id),
// when they are every such bill that any list can hold: every bill of the store is in the
// profile's list, so none of another profile, or of none, sits in a list of the profile's
// categories or accounts.
std::optional<PersistentModel::ModelList> everyMatch(const ProfileEntity& profile, const std::vector<std::size_t>& places) {
  const platform::ModelContext* context = profile.modelContext();
  const PersistentModel::ModelList* bills = profile.billsWithoutCopy();
  if (!context || !bills || context->registeredCount(BillEntity::entityDescription()) != bills->size()) {
    return std::nullopt;
  }
  PersistentModel::ModelList matched;
  matched.reserve(places.size());
  for (const std::size_t place : places) matched.push_back((*bills)[place]);
  return matched;
}

}  // namespace

void removeBillFromProfileLists(const BillEntity& bill, ProfileEntity& profile) {
  const platform::UUID id = bill.id();
  // Where the profile's figures know every bill's id, the bills are found there (no bill is
  // read); and the matches are taken before the profile's list lets go of them.
  const std::optional<std::vector<std::size_t>> places = profile.billPlaces(bill, id);
  const std::optional<PersistentModel::ModelList> matched = places ? everyMatch(profile, *places) : std::nullopt;
  platform::ui::withAnimation([&] {
    const PersistentModel::ModelList* bills = profile.billsWithoutCopy();
    if (!bills) return;
    // Written once, also when no bill matched; with the places known, in place: no other bill
    // is read or copied.
    if (places) {
      profile.removeFromRelatedList(ProfileEntity::Field::bills, *places);
      return;
    }
    std::optional<PersistentModel::ModelList> kept = without(*bills, bill, id);
    profile.setRelatedList(ProfileEntity::Field::bills, kept ? std::move(kept) : std::optional(*bills));
  });
  if (matched) {
    removeMatchedFromOwners(profile.categories().value_or(CategoryList{}), *matched, &BillEntity::category);
    removeMatchedFromOwners(profile.bankAccounts().value_or(BankAccountList{}), *matched, &BillEntity::bankAccount);
    return;
  }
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
