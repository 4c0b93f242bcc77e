/*
 * Keeps the left-to-pay sheet's state: the bills of a month still unpaid, those paid, the
 * remaining cost, and the unpaid bills grouped by bank account with their sums. UnpaidBills is a
 * view over a base month list: bills taken out are recorded as sorted base positions in out_ and
 * bills put back are appended to added_, so indices run over the kept base bills first and the
 * added ones after. payBill and unpayBill move a bill between the two lists and adjust the cost.
 * KeptLeftToPayGroups caches the groups, rebuilding them when the unpaid count, the year figures,
 * the account list or an observed account's bill links change, and otherwise patches them in place
 * through paid and unpaid.
 */
#include "Brivel/forecast/left_to_pay.h"

#include <algorithm>

namespace brivel {

// ----- UnpaidBills -----

UnpaidBills::const_iterator::const_iterator(const UnpaidBills* of, bool atEnd) : of_(of) {
  if (atEnd) {
    // The end place counts every position walked, base and added alike, so iteration stops after
    // the last added bill.
    place_ = of->base_.size() + of->added_.size();
    return;
  }
  at_ = of->base_.begin();
  skipTakenOut();
}

void UnpaidBills::const_iterator::skipTakenOut() {
  // out_ stays sorted ascending, so one cursor walks it alongside place_. Example: base of 4 with
  // out_ {0,1}: begin skips to place 2 with the cursor at 2.
  while (place_ < of_->base_.size() && out_ < of_->out_.size() && of_->out_[out_] == place_) {
    ++at_;
    ++place_;
    ++out_;
  }
}

UnpaidBills::const_iterator& UnpaidBills::const_iterator::operator++() {
  // Inside the base, the base iterator steps and taken-out places are skipped; past it, only
  // place_ advances, through the added bills.
  if (place_ < of_->base_.size()) {
    ++at_;
    ++place_;
    skipTakenOut();
  } else {
    ++place_;
  }
  return *this;
}

std::size_t UnpaidBills::basePlace(std::size_t i) const {
  // Maps a kept index to its base position: each taken-out position at or below the running place
  // pushes it one further. Example: out_ {1,2}, i = 1: 1 to 2 to 3, so base[3], the second bill
  // still kept.
  std::size_t place = i;
  for (const std::size_t out : out_) {
    if (out > place) break;
    ++place;
  }
  return place;
}

const std::shared_ptr<BillEntity>& UnpaidBills::operator[](std::size_t i) const {
  const std::size_t kept = base_.size() - out_.size();
  // Example: base 5 with 2 taken out keeps 3, so index 4 reads added_[1].
  return i < kept ? base_[basePlace(i)] : added_[i - kept];
}

std::size_t UnpaidBills::indexOf(const BillEntity* bill) const {
  // Matching is by object identity, not id; npos when the bill is absent.
  std::size_t i = 0;
  for (const auto& member : *this) {
    if (member.get() == bill) return i;
    ++i;
  }
  return npos;
}

void UnpaidBills::erase(std::size_t i) {
  const std::size_t kept = base_.size() - out_.size();
  // An added bill is really erased; a base bill only has its base position recorded in out_, so
  // the base list itself is never changed.
  if (i >= kept) {
    added_.erase(added_.begin() + static_cast<std::ptrdiff_t>(i - kept));
    return;
  }
  const std::size_t place = basePlace(i);
  // basePlace never returns a position already in out_, and upper_bound keeps out_ sorted for the
  // iterator's single cursor.
  out_.insert(std::upper_bound(out_.begin(), out_.end(), place), place);
}

bool operator==(const UnpaidBills& a, const UnpaidBills& b) {
  // Bills compare as shared pointers, so equal means the same objects in the same order.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const UnpaidBills& a, const BillList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ----- The moves -----

namespace {

void eraseAt(BillList& list, std::size_t i) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(i)); }
void eraseAt(UnpaidBills& list, std::size_t i) { list.erase(i); }

// Takes `bill` out of `list`: every bill of its id, or, when ids differ, the one place it is
// at (its own object first, so no other bill's id is read). False when it is not there.
template <class List>
bool takeOut(List& list, const BillEntity& bill, bool idsDiffer) {
  // Places are collected first and erased from the back, so each erase leaves the earlier indices
  // pointing at the same bills.
  std::vector<std::size_t> places;
  std::size_t i = 0;
  if (idsDiffer) {
    for (const auto& member : list) {
      if (member.get() == &bill) {
        places.push_back(i);
        break;
      }
      ++i;
    }
  }
  // Reached when ids may repeat, or when the object itself was not found; with repeating ids every
  // bill of that id is taken out.
  if (places.empty()) {
    const platform::UUID id = bill.id();
    i = 0;
    for (const auto& member : list) {
      if (member->id() == id) {
        places.push_back(i);
        if (idsDiffer) break;
      }
      ++i;
    }
  }
  for (auto place = places.rbegin(); place != places.rend(); ++place) eraseAt(list, *place);
  return !places.empty();
}

}  // namespace

bool payBill(LeftToPayState& state, const std::shared_ptr<BillEntity>& bill, bool idsDiffer) {
  // A null bill or one not found leaves the state untouched. When several entries of the id go,
  // the bill is still pushed once and its cost subtracted once.
  if (!bill || !takeOut(state.items, *bill, idsDiffer)) return false;
  state.payedBills.push_back(bill);
  state.cost -= bill->cost();
  return true;
}

bool unpayBill(LeftToPayState& state, const std::shared_ptr<BillEntity>& bill, bool idsDiffer) {
  if (!bill || !takeOut(state.payedBills, *bill, idsDiffer)) return false;
  state.items.push_back(bill);
  state.cost = bill->cost() + state.cost;
  return true;
}

void resetPayedBills(LeftToPayState& state) {
  // Iterates a copy because unpayBill erases from payedBills during the loop.
  const BillList paid = state.payedBills;
  for (const auto& bill : paid) unpayBill(state, bill);
}

double payedBillsCost(const LeftToPayState& state) {
  // Summed from the paid bills themselves, independently of state.cost.
  double sum = 0.0;
  for (const auto& bill : state.payedBills) sum += bill->cost();
  return sum;
}

namespace {

void putIn(LeftToPayGroup& group, const std::shared_ptr<BillEntity>& bill, double cost) {
  group.bills->push_back(bill);
  group.sum.add(cost);
}

void finishSums(LeftToPayGroups& made) {
  for (auto& group : made.accounts) group.cost = group.sum.value();
  made.uncategorized.cost = made.uncategorized.sum.value();
}

}  // namespace

LeftToPayGroups leftToPayGroups(const ProfileEntity& profile, const UnpaidBills& items) {
  const BankAccountList accounts = profile.bankAccounts().value_or(BankAccountList{});
  LeftToPayGroups made;
  std::vector<LeftToPayGroup>& groups = made.accounts;
  // One group per profile account, in profile order, found by the account object's address.
  groups.resize(accounts.size());
  std::unordered_map<const BankAccountEntity*, std::size_t> position;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    groups[i].account = accounts[i];
    position.emplace(accounts[i].get(), i);
  }
  // One walk over the unpaid bills, however many accounts there are.
  for (const auto& bill : items) {
    const auto account = bill->bankAccount();
    LeftToPayGroup* group = &made.uncategorized;
    if (account) {
      auto found = position.find(account.get());
      // A bill whose account is not among the profile's accounts goes into no group.
      if (found == position.end()) continue;
      group = &groups[found->second];
    }
    putIn(*group, bill, bill->cost());
  }
  // Empty account groups are dropped; the uncategorized group stays even when it is empty.
  std::erase_if(groups, [](const LeftToPayGroup& group) { return group.bills->empty(); });
  finishSums(made);
  return made;
}

namespace {

// The groups of a whole month of `figures`, from their split by account: no bill is read.
LeftToPayGroups monthGroups(const BankAccountList& accounts, const std::shared_ptr<const YearFigures>& figures,
                            int month) {
  const auto m = static_cast<std::size_t>(month);
  // Example: month 4 reads quarterly[1] and yearly[4].
  const DueGroup* parts[] = {&figures->monthly, &figures->quarterly[m % 3], &figures->yearly[m]};
  auto groupOf = [&](const std::shared_ptr<BankAccountEntity>& account) {
    LeftToPayGroup group;
    group.account = account;
    for (const DueGroup* part : parts) {
      // A part with nothing due for the account adds nothing to its sum.
      if (const AccountDue* due = part->of(account.get())) group.sum.add(due->cost);
    }
    group.bills = std::make_shared<UnpaidBills>(MonthBills(figures, month, account.get()));
    group.cost = group.sum.value();
    return group;
  };
  LeftToPayGroups made;
  for (const auto& account : accounts) {
    // Null accounts are skipped and empty account groups dropped; groupOf(nullptr) always fills
    // the uncategorized group.
    if (!account) continue;
    LeftToPayGroup group = groupOf(account);
    if (!group.bills->empty()) made.accounts.push_back(std::move(group));
  }
  made.uncategorized = groupOf(nullptr);
  return made;
}

}  // namespace

// ----- KeptLeftToPayGroups -----

namespace {

// The group's own list to change: copied first while the rows of a render share it.
UnpaidBills& writable(LeftToPayGroup& group) {
  // Copy on write: the list is copied only while another owner holds it.
  if (group.bills.use_count() > 1) group.bills = std::make_shared<UnpaidBills>(*group.bills);
  return *group.bills;
}

}  // namespace

KeptLeftToPayGroups::KeptLeftToPayGroups() = default;

KeptLeftToPayGroups::~KeptLeftToPayGroups() { stopObserving(); }

const LeftToPayGroups& KeptLeftToPayGroups::groups(const ProfileEntity& profile, const UnpaidBills& items) {
  // The reads here are kept out of observation tracking, so the caller's render does not depend on
  // them.
  platform::withoutObservationTracking([&] {
    const auto figures = profile.yearFigures();
    const BankAccountList accounts = profile.bankAccounts().value_or(BankAccountList{});
    // The cache is reused only when it exists, no observed account's bill links changed, the
    // unpaid count is the same, the figures are the same object, and the account list is equal.
    if (made_ && !*linksChanged_ && unpaidCount_ == items.size() && figures == figures_.lock() &&
        accounts == accounts_) {
      return;
    }
    const MonthBills& month = items.base();
    // When items.whole() holds and its base was built from these very figures, the groups come
    // from the figures' per-account split without reading any bill.
    groups_ = items.whole() && figures && month.figures() == figures.get()
                  ? monthGroups(accounts, figures, month.month())
                  : leftToPayGroups(profile, items);
    made_ = true;
    unpaidCount_ = items.size();
    figures_ = figures;
    // Observers are replaced only when the account list itself changed.
    if (accounts != accounts_) {
      stopObserving();
      accounts_ = accounts;
      position_.clear();
      for (std::size_t i = 0; i < accounts_.size(); ++i) position_.emplace(accounts_[i].get(), i);
      observeAccounts();
    }
    *linksChanged_ = false;
  });
  return groups_;
}

KeptLeftToPayGroups::Place KeptLeftToPayGroups::placeOf(const BillEntity& bill) {
  Place place;
  platform::withoutObservationTracking([&] { place.account = bill.bankAccount(); });
  // A bill with no account belongs to the uncategorized group.
  if (!place.account) {
    place.grouped = true;
    place.group = &groups_.uncategorized;
    return place;
  }
  // An account outside the profile's list leaves the bill ungrouped; a known account whose group
  // was dropped as empty leaves group null.
  if (!position_.contains(place.account.get())) return place;
  place.grouped = true;
  for (auto& group : groups_.accounts) {
    if (group.account == place.account) place.group = &group;
  }
  return place;
}

void KeptLeftToPayGroups::paid(const std::shared_ptr<BillEntity>& bill) {
  if (!made_ || !bill) return;
  // The count changes even for an ungrouped bill, so the next groups call still sees the same
  // count.
  --unpaidCount_;
  const Place place = placeOf(*bill);
  if (!place.grouped) return;
  LeftToPayGroup* group = place.group;
  const std::size_t index = group ? group->bills->indexOf(bill.get()) : UnpaidBills::npos;
  if (index == UnpaidBills::npos) {
    made_ = false;  // not where its link says: grouped anew
    return;
  }
  UnpaidBills& bills = writable(*group);
  bills.erase(index);
  double cost = 0.0;
  platform::withoutObservationTracking([&] { cost = bill->cost(); });
  group->sum.subtract(cost);
  group->cost = group->sum.value();
  // An emptied uncategorized group stays with its sum zeroed; an emptied account group is removed.
  if (!bills.empty()) return;
  if (group == &groups_.uncategorized) {
    group->sum = {};
    group->cost = 0.0;
  } else {
    std::erase_if(groups_.accounts, [&](const LeftToPayGroup& each) { return &each == group; });
  }
}

void KeptLeftToPayGroups::unpaid(const std::shared_ptr<BillEntity>& bill) {
  if (!made_ || !bill) return;
  ++unpaidCount_;
  const Place place = placeOf(*bill);
  if (!place.grouped) return;
  LeftToPayGroup* group = place.group;
  // Example: positions A 0, B 1, C 2 with groups [A, C]: B's group is inserted before C.
  if (!group) {
    // Its account's group comes back in the profile's account order.
    const std::size_t position = position_.at(place.account.get());
    auto before = std::find_if(groups_.accounts.begin(), groups_.accounts.end(), [&](const LeftToPayGroup& each) {
      return position_.at(each.account.get()) > position;
    });
    LeftToPayGroup made;
    made.account = place.account;
    group = &*groups_.accounts.insert(before, std::move(made));
  }
  writable(*group).push_back(bill);
  double cost = 0.0;
  platform::withoutObservationTracking([&] { cost = bill->cost(); });
  group->sum.add(cost);
  group->cost = group->sum.value();
}

// The next groups call rebuilds from scratch.
void KeptLeftToPayGroups::drop() { made_ = false; }

void KeptLeftToPayGroups::observeAccounts() {
  for (const auto& account : accounts_) {
    if (!account) continue;
    // A bill linked to or from the account: the groups are made again at the next ask.
    observers_.emplace_back(account, account->observationRegistrar().addObserver(
                                         BankAccountField::bills, [changed = linksChanged_] { *changed = true; }));
  }
}

void KeptLeftToPayGroups::stopObserving() {
  // Called from the destructor and before observing a new account list.
  for (const auto& [account, token] : observers_) account->observationRegistrar().removeObserver(token);
  observers_.clear();
}

}  // namespace brivel
