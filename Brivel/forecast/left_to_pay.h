// The left-to-pay checklist of one month: which of the month's bills are still to pay, which
// are marked paid, and how much is left.
//
// The amount left starts at the month's cost and moves by each bill's cost as it is paid or
// unpaid; it is never recomputed from the lists. Every bill is in exactly one of the two
// lists; a move only happens when the bill is in the list it leaves, so a double tap or a
// stale post (paying a bill that is not unpaid, unpaying one that is not paid) changes
// nothing. Bills are told apart by their `id`; when the caller knows that no two of them
// share one (`idsDiffer`), a move looks for the bill's own object first and reads no other
// bill's id.
//
//   LeftToPayState state{values.month, values.cost, values.items, {}};   // the month not copied
//   payBill(state, bill);      // true: moved
//   payBill(state, bill);      // false: already paid, nothing changes
//
// The checklist writes nothing to any record. Main thread: the functions read entity fields.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Brivel/forecast/forecast_figures.h"
#include "platform/observation/observation.h"

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/profile_entity.h"

namespace brivel {

// Bills left to pay, read like a list: a month's bills as the forecast shares them (not
// copied), less those taken out, then those put back at the end. Taking a bill out or putting
// one back costs what the list already took out, however many bills the month has.
class UnpaidBills {
 public:
  class const_iterator : public BillIterator<const_iterator> {
   public:
    const_iterator() = default;
    reference operator*() const { return place_ < of_->base_.size() ? *at_ : of_->added_[place_ - of_->base_.size()]; }
    using BillIterator::operator++;
    const_iterator& operator++();
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.place_ == b.place_; }

   private:
    friend class UnpaidBills;
    const_iterator(const UnpaidBills* of, bool atEnd);
    void skipTakenOut();
    const UnpaidBills* of_ = nullptr;
    MonthBills::const_iterator at_;
    std::size_t place_ = 0;  // in the month's bills, then past them in the ones put back
    std::size_t out_ = 0;    // the first taken-out place not passed yet
  };
  using iterator = const_iterator;
  using value_type = std::shared_ptr<BillEntity>;

  UnpaidBills() = default;
  UnpaidBills(MonthBills bills) : base_(std::move(bills)) {}  // NOLINT: reads as the bills it holds
  UnpaidBills(BillList bills) : base_(std::move(bills)) {}    // NOLINT
  UnpaidBills(std::initializer_list<std::shared_ptr<BillEntity>> bills) : base_(BillList(bills)) {}

  std::size_t size() const { return base_.size() - out_.size() + added_.size(); }
  bool empty() const { return size() == 0; }
  const std::shared_ptr<BillEntity>& operator[](std::size_t i) const;
  const std::shared_ptr<BillEntity>& front() const { return (*this)[0]; }
  const_iterator begin() const { return const_iterator(this, false); }
  const_iterator end() const { return const_iterator(this, true); }
  // The place of `bill`'s own object; npos when it is not here.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t indexOf(const BillEntity* bill) const;
  void push_back(std::shared_ptr<BillEntity> bill) { added_.push_back(std::move(bill)); }
  // Takes out the bill at place `i`, the rest keeping their order.
  void erase(std::size_t i);
  // The bills as a list of their own.
  BillList list() const { return BillList(begin(), end()); }
  // The month's bills as they were handed in: none taken out, none put back.
  bool whole() const { return out_.empty() && added_.empty(); }
  const MonthBills& base() const { return base_; }

  friend bool operator==(const UnpaidBills& a, const UnpaidBills& b);
  friend bool operator==(const UnpaidBills& a, const BillList& b);

 private:
  // The place in the month's bills of the i-th of them not taken out.
  std::size_t basePlace(std::size_t i) const;

  MonthBills base_;
  std::vector<std::size_t> out_;  // places in base_ taken out, increasing
  BillList added_;                // put back, in order
};

struct LeftToPayState {
  std::string month;
  double cost = 0.0;    // what is left to pay
  UnpaidBills items;    // the bills left to pay
  BillList payedBills;  // the bills marked paid, in the order they were marked
};

// Moves an unpaid bill to the end of the paid list and takes its cost off the amount left.
// False, changing nothing, when the bill is not among the unpaid ones.
bool payBill(LeftToPayState& state, const std::shared_ptr<BillEntity>& bill, bool idsDiffer = false);
// Moves a paid bill back to the end of the unpaid list and adds its cost to the amount left.
// False, changing nothing, when the bill is not among the paid ones.
bool unpayBill(LeftToPayState& state, const std::shared_ptr<BillEntity>& bill, bool idsDiffer = false);
// Unpays every paid bill, in the order they were paid.
void resetPayedBills(LeftToPayState& state);
// The sum of the paid bills' costs (0.0 when none is paid).
double payedBillsCost(const LeftToPayState& state);

// The unpaid bills of one bank account (or, without one, those linked to no account), in
// the order of the unpaid list, with their cost sum (exact, rounded once: the same however the
// group was come to). The list is never null; the rows of a render share it
// (KeptLeftToPayGroups copies it before changing it while it is shared).
struct LeftToPayGroup {
  std::shared_ptr<BankAccountEntity> account;  // nullptr: the uncategorized group
  std::shared_ptr<UnpaidBills> bills = std::make_shared<UnpaidBills>();
  double cost = 0.0;
  model_internal::ExactSum sum;  // cost, kept exactly
};

// The unpaid bills grouped, from one read of each bill's link.
struct LeftToPayGroups {
  // One group per account of the profile's list (in that list's order) that has unpaid
  // bills. A bill whose account is not in the profile's list is in no group.
  std::vector<LeftToPayGroup> accounts;
  // The unpaid bills linked to no bank account.
  LeftToPayGroup uncategorized;
};
LeftToPayGroups leftToPayGroups(const ProfileEntity& profile, const UnpaidBills& items);

// The groups of an open checklist, kept from one render to the next: a move changes only the
// moved bill's group (told with paid() and unpaid() after payBill and unpayBill moved it), so
// a tick costs the same however many bills the month has. They are grouped again from every
// unpaid bill, as leftToPayGroups does, when what they were made from changed: the profile's
// account list, the bills linked to one of those accounts, the bill figures (a cost, an added
// or removed bill), or a change of the unpaid list it was not told of (drop()). A bill linked
// from no account to one off the profile's list (or back) touches none of these: it is
// regrouped with the next of them. Unpaid bills that are still a whole month of the profile's
// figures as they are are grouped from the figures' split by account, reading no bill; any
// other list reads each bill's link. A group's sum is kept exactly, so it is bit for bit a
// fresh one.
//
//   const LeftToPayGroups& groups = kept.groups(*profile, state.items);
//   if (payBill(state, bill, true)) kept.paid(bill);
//
// Reads entity fields untracked; observes the bill lists of the profile's accounts (one
// observer each) while it lives. Main thread.
class KeptLeftToPayGroups {
 public:
  KeptLeftToPayGroups();
  ~KeptLeftToPayGroups();
  KeptLeftToPayGroups(const KeptLeftToPayGroups&) = delete;
  KeptLeftToPayGroups& operator=(const KeptLeftToPayGroups&) = delete;

  // The groups of `items`, the unpaid list of the moves this was told of.
  const LeftToPayGroups& groups(const ProfileEntity& profile, const UnpaidBills& items);
  // `bill` left the unpaid list (the one bill of its id).
  void paid(const std::shared_ptr<BillEntity>& bill);
  // `bill` was put at the end of the unpaid list.
  void unpaid(const std::shared_ptr<BillEntity>& bill);
  // The unpaid list changed otherwise: the next groups() groups it anew.
  void drop();

 private:
  // Where `bill` belongs by its link now: `grouped` false when it is linked to an account
  // outside the profile's list (in no group); else its group, null while its account has none.
  struct Place {
    bool grouped = false;
    std::shared_ptr<BankAccountEntity> account;
    LeftToPayGroup* group = nullptr;
  };
  Place placeOf(const BillEntity& bill);
  void observeAccounts();
  void stopObserving();

  LeftToPayGroups groups_;
  bool made_ = false;
  std::size_t unpaidCount_ = 0;  // the unpaid list's size, as the moves left it
  BankAccountList accounts_;     // the profile's list the groups follow
  std::unordered_map<const BankAccountEntity*, std::size_t> position_;  // in accounts_
  std::weak_ptr<const YearFigures> figures_;
  std::shared_ptr<bool> linksChanged_ = std::make_shared<bool>(false);
  std::vector<std::pair<std::shared_ptr<BankAccountEntity>, platform::ObservationRegistrar::ObserverToken>> observers_;
};

}  // namespace brivel
