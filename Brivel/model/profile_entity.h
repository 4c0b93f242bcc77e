// ProfileEntity: the stored record of one profile, a separate budget with its own name and
// colour, its salary, its bills, bank accounts, categories and notes, and its display
// preferences. It owns its bills, bank accounts, categories and notes: deleting a profile
// deletes them.
//
// Besides its fields it computes the figures the profile screens show (yearly income, yearly
// number of bill payments, yearly bill cost) and the three selections from which the forecast
// builds each month. The bill figures are made together in one walk over the bills and kept,
// with what each bill adds to them: after bills are added at the end of the list, taken out of
// it, or change their cost, timing (occurrence, quarter month, month) or bank account, the kept figures take
// in what changed (only those bills are read, and only what they added is taken out of the
// sums and what they add now put in) rather than walking the bills again. Each sum is exact,
// rounded once to the nearest double (model_internal::ExactSum): it does not depend on the
// order the costs were added or taken out in, so figures kept up to date are bit for bit those
// a new walk makes, and never further from the true sum than additions in list order would be
// (they may differ from those in the last bits). A read registers observation access to the bill list and to the figures as a whole
// (one index the profile tells whenever it drops them), so a view showing a figure redraws
// when a bill is added, removed or changed, without observing each bill.
//
//   auto profile = ProfileEntity::make({.name = "Home", .color = "appleRed"});
//   context.insert(profile);
//   auto [sum, bills] = profile->monthlyBillsCost();
//
// Identity is the record itself: two profiles with the same `id` value are different records.
// Main thread only, like every entity of the main context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Brivel/model/entities_fwd.h"
#include "Brivel/model/entity_record.h"
#include "Brivel/model/enums.h"
#include "Brivel/model/internal/exact_sum.h"
#include "platform/data/persistent_model.h"
#include "platform/foundation/date.h"
#include "platform/foundation/uuid.h"

namespace brivel {

// A cost sum together with the bills that make it up, in the order of the profile's list.
struct BillsCost {
  double cost = 0.0;
  BillList bills;
};

// The bills of one selection of the year figures, in the profile's list order, read like a
// list. Figures extended by bills added at the end of the list share the members with the
// figures they were extended from, so that taking a bill in copies none: each sees the members
// it held when it was made, and none that a later one added. A list's members stay where they
// are while another list reads them (only a list that no other one reads moves them, to grow or
// to let one go).
//
//   DueBills shown = figures->monthly.bills;   // later figures add to theirs; `shown` keeps its
//   for (const auto& bill : shown) ...          // own members
//
// Main thread, like the figures.
class DueBills {
 public:
  using value_type = std::shared_ptr<BillEntity>;
  using const_iterator = const value_type*;
  using iterator = const_iterator;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const value_type& operator[](std::size_t i) const { return (*members_)[i]; }
  const_iterator begin() const { return members_ ? members_->data() : nullptr; }
  const_iterator end() const { return begin() + size_; }
  // The members as a list of their own.
  BillList list() const { return BillList(begin(), end()); }
  DueBills() = default;
  // A list of `members`, read by no other list yet.
  explicit DueBills(BillList members);

  // Adds `bill` at the end of this list alone.
  void push_back(value_type bill) {
    if (!members_ || members_->size() != size_ ||
        (members_->size() == members_->capacity() && members_.use_count() > 1)) {
      takeOwnMembers();
    }
    members_->push_back(std::move(bill));
    ++size_;
  }
  // Takes `bill` out of this list alone, the rest keeping their order: in place when no other
  // list reads the members, else into members of its own. False when it is not a member.
  bool erase(const BillEntity* bill);

 private:
  // Moves this list's members to a block of its own with room to add to.
  void takeOwnMembers();

  // Members [0, size_) are this list's; those past it belong to lists extended from it.
  std::shared_ptr<BillList> members_;
  std::size_t size_ = 0;
};

// The bills of one selection linked to one bank account (or to none), in the profile's list
// order, with their exact cost sum.
struct AccountDue {
  const BankAccountEntity* account = nullptr;  // nullptr: linked to none; only tells accounts apart
  model_internal::ExactSum cost;
  DueBills bills;
};

// One selection of the year figures: its bills and their cost sum, and the same bills split by
// their bank account (one entry per account that has any, in no set order).
struct DueGroup {
  double cost = 0.0;
  DueBills bills;
  std::vector<AccountDue> accounts;
  // The entry of `account`; nullptr when none of the bills is linked to it.
  const AccountDue* of(const BankAccountEntity* account) const;
  AccountDue* of(const BankAccountEntity* account);
};

// Every bill figure of a profile's year, made in one walk over its bills: the yearly
// payments and cost, and the three selections from which each month is built.
struct YearFigures {
  std::int64_t billsPerYear = 0;
  double costPerYear = 0.0;
  DueGroup monthly;
  std::array<DueGroup, 3> quarterly;  // by QuarterType
  std::array<DueGroup, 12> yearly;    // by YearlyType
};

// The properties of a ProfileEntity, numbered once: the order here is the declared and stored
// order, and the entity's description keys each property by its enumerator.
struct ProfileField {
  enum : std::size_t {
    id,
    name,
    color,
    salaryType,
    salary,
    bills,
    billSortType,
    bankAccounts,
    bankAccountSortType,
    categories,
    categorySortType,
    notes,
    noteSortType,
    collectionFilterType,
    favoriteQuickAction,
    showSpendable,
    isArchived,
    timestamp,
    count
  };
};

extern template class EntityRecord<ProfileField>;

// Its id, name, colour, bills and timestamp are EntityRecord's.
class ProfileEntity : public EntityRecord<ProfileField> {
 public:
  // A new detached profile with every field at its declared initial value (a new random id,
  // "", "appleRed", fixed, [0.0], empty lists, name sorts, timestampReversed for notes, off,
  // openNotes, true, false, now). `make` sets the fields given.
  ProfileEntity();

  // Every field of a new profile, named and in declared order; a field left out takes
  // its declared initial value. Each is set through its setter, so linked records list the
  // new profile: `make({.name = "Home", .salary = {2500.0}})`.
  struct Values {
    platform::UUID id = platform::UUID::random();
    std::string name{};
    std::string color = "appleRed";
    SalaryType salaryType = SalaryType::fixed;
    std::vector<double> salary = {0.0};
    std::optional<BillList> bills = BillList{};
    BillSortType billSortType = BillSortType::name;
    std::optional<BankAccountList> bankAccounts = BankAccountList{};
    BankAccountSortType bankAccountSortType = BankAccountSortType::name;
    std::optional<CategoryList> categories = CategoryList{};
    CategorySortType categorySortType = CategorySortType::name;
    std::optional<NoteList> notes = NoteList{};
    NoteSortType noteSortType = NoteSortType::timestampReversed;
    CollectionFilterType collectionFilterType = CollectionFilterType::off;
    FavoriteQuickAction favoriteQuickAction = FavoriteQuickAction::openNotes;
    bool showSpendable = true;
    bool isArchived = false;
    platform::Date timestamp = platform::Date::now();
  };
  static std::shared_ptr<ProfileEntity> make(Values values);

  static const platform::EntityDescription& entityDescription();

  SalaryType salaryType() const;
  void setSalaryType(SalaryType value);
  // fixed: only the first value counts; variable: one value per month, January first.
  std::vector<double> salary() const;
  void setSalary(std::vector<double> value);
  BillSortType billSortType() const;
  void setBillSortType(BillSortType value);
  std::optional<BankAccountList> bankAccounts() const;
  void setBankAccounts(const std::optional<BankAccountList>& value);
  BankAccountSortType bankAccountSortType() const;
  void setBankAccountSortType(BankAccountSortType value);
  std::optional<CategoryList> categories() const;
  void setCategories(const std::optional<CategoryList>& value);
  CategorySortType categorySortType() const;
  void setCategorySortType(CategorySortType value);
  std::optional<NoteList> notes() const;
  void setNotes(const std::optional<NoteList>& value);
  NoteSortType noteSortType() const;
  void setNoteSortType(NoteSortType value);
  CollectionFilterType collectionFilterType() const;
  void setCollectionFilterType(CollectionFilterType value);
  FavoriteQuickAction favoriteQuickAction() const;
  void setFavoriteQuickAction(FavoriteQuickAction value);
  bool showSpendable() const;
  void setShowSpendable(bool value);
  bool isArchived() const;
  void setIsArchived(bool value);

  // The yearly income: variable, the sum of all salary values; fixed, the first value times
  // 12 (0.0 without one).
  double incomePerYear() const;
  // Bill payments in a year: 12 per monthly, 4 per quarterly and 1 per yearly bill.
  std::int64_t billsPerYear() const;
  // The cost of all bills in a year: monthly cost x12, quarterly x4, yearly x1.
  double costPerYear() const;
  // The monthly bills and their cost sum.
  BillsCost monthlyBillsCost() const;
  // The quarterly bills that fall due in month `quarter` of each quarter, and their sum. A
  // quarterly bill without a quarter month matches none.
  BillsCost quarterlyBillsCost(QuarterType quarter) const;
  // The yearly bills that fall due in `month`, and their sum. A yearly bill without a month
  // matches none.
  BillsCost yearlyBillsCost(YearlyType month) const;
  // The twelve months, January first: each month's bills (the monthly ones, then the
  // quarterly ones of its quarter month, then the yearly ones of the month, each part in list
  // order) and their cost, (monthly + quarterly) + yearly.
  std::array<BillsCost, 12> monthFigures() const;
  // All bill figures at once, shared and unchanging; reading it registers the accesses of
  // every figure.
  std::shared_ptr<const YearFigures> yearFigures() const;
  // Whether the bill figures were made (and are kept, brought up to date on their next read
  // at the cost of what changed): until then the first read walks every bill. Registers no
  // access.
  bool figuresMade() const { return figures_ != nullptr; }
  // Walks up to `most` more bills toward the bill figures when they are not made, for work that
  // makes them ahead a part at a time; true once they are made (the last part makes them, and a
  // read of the figures before goes on from where the parts left it). The parts follow the
  // list while it only grows at its end; another change of it, or of what a bill adds, has the
  // walk begin again. Registers no access.
  bool makeFiguresAhead(std::size_t most) const;
  // Whether no two bills of the list have the same id, told from the ids the kept figures hold
  // (made first when there are none): no bill is read, and once known the answer follows each
  // bill added, taken out or given another id at the cost of that change. Registers no access.
  bool billIdsDiffer() const;
  // How many times one of the profile's bills changed its id, name, cost, date or timing
  // (changes of the bill list itself are not counted): rows ordered and keyed by those stay
  // in order while it is the same. Registers no access.
  std::uint64_t billEdits() const { return billEdits_; }
  // The bills of the edits after the first `since` (a billEdits() value), each once, in the
  // order of their first such edit; none when more edits were made than the profile
  // remembers (the last kRememberedEdits). The pointers only tell bills apart.
  static constexpr std::size_t kRememberedEdits = 64;
  std::optional<std::vector<const BillEntity*>> billsEditedSince(std::uint64_t since) const;
  // The observation index told after any property of one of the profile's bills (a bill
  // whose profile link names this profile) changed, with that bill and the property's index
  // in lastBillChange() while its observers run: one observer of the profile follows every
  // bill (a list of tens of thousands of bills), where an observer per bill would cost one each.
  static constexpr std::size_t kBillChange = ProfileField::count + 1;
  struct BillChange {
    const BillEntity* bill = nullptr;
    std::size_t property = 0;
  };
  BillChange lastBillChange() const { return lastBillChange_; }
  // Brings the kept figures up to date with the bill list as it is, as a read of them would.
  // Called before a change of the list that no read may follow at once (a delete): the walk
  // behind the figures follows each change on its own, whereas one that fell behind by two
  // changes (an add and a delete) walks every bill again. Registers no access.
  void catchUpFigures() const;
  // A value made from the bill figures alone (such as a screen's month records), kept with
  // them: `make` runs on the first ask after a bill figure changed, later asks for the same
  // type share its result. One such value is kept at a time. Reading it registers the
  // accesses of every figure.
  template <class T, class Make>
  std::shared_ptr<const T> keptWithFigures(const Make& make) const {
    registerBillReads();
    if (!derived_ || derivedType_ != &typeid(T)) {
      auto made = std::make_shared<const T>(make(figures()));
      derived_ = made;
      derivedType_ = &typeid(T);
      return made;
    }
    return std::static_pointer_cast<const T>(derived_);
  }

 protected:
  void propertyDidChange(std::size_t property) override;

 private:
  friend class BillEntity;

  // The observation index that stands for every bill figure at once: not a stored property,
  // told whenever the kept figures are dropped. A reader of the figures observes it and the
  // bill list, not each bill.
  static constexpr std::size_t kBillFigures = ProfileField::count;
  // Drops the kept figures after `bill`'s cost, timing or bank account changed and tells their
  // readers; the next read takes in what it adds now.
  void billFiguresChanged(const BillEntity* bill);
  // The kept figures, made first when there are none. Registers no access.
  const YearFigures& figures() const;
  // Registers a read of the figures with the current tracking scope (if any): the bill list
  // and the figures' own index, two observers however many bills there are.
  void registerBillReads() const;

  // Keeps the walk's copy of `bill`'s id in step with the bill.
  void billIdChanged(const BillEntity* bill);
  // Counts an edit of `bill` (see billEdits()).
  void billEdited(const BillEntity* bill);
  // Tells the observers of kBillChange that `property` of `bill` changed.
  void billChanged(const BillEntity* bill, std::size_t property);

  std::uint64_t billEdits_ = 0;  // see billEdits()
  BillChange lastBillChange_;    // see kBillChange
  // The bill of edit number e (from 1) at (e - 1) % kRememberedEdits.
  std::array<const BillEntity*, kRememberedEdits> recentEdits_{};
  // What a bill adds to the figures: its cost and when it falls due (-1: no quarter month or
  // no month), as the bill's timing read them.
  struct BillDue {
    double cost = 0.0;
    OccurringType occurring = OccurringType::monthly;
    std::int8_t quarterly = -1;
    std::int8_t yearly = -1;
    platform::UUID id;  // the bill's id, kept with the rest so that finding a bill reads none
    const BankAccountEntity* account = nullptr;  // the bill's bank account when read
  };
  static BillDue dueOf(const BillEntity& bill);
  // The walk over the bills the kept figures were made in: its counts and exact sums, the
  // bills it took in, held so that none of them is taken for another bill at its address, and
  // what each of them added. After a change the members follow the list (bills added at its
  // end or taken out of it), what a bill whose cost or timing changed adds is read again, and
  // the sums take out what the changed bills added and put in what they add now. A selection's
  // list loses the bills taken out of it in place (or in a copy while figures handed out read
  // it) and gains added bills at its end; only one that gained a bill elsewhere (a bill
  // retimed into it) is picked again from the members.
  struct FigureWalk {
    std::int64_t monthlyCount = 0;
    std::int64_t quarterlyCount = 0;
    std::int64_t yearlyCount = 0;
    model_internal::ExactSum monthlyPart;    // cost x 12 of the monthly bills
    model_internal::ExactSum quarterlyPart;  // cost x 4 of the quarterly bills
    model_internal::ExactSum yearlyPart;     // cost of the yearly bills
    // The selections numbered as one: 0 the monthly bills, 1 + the quarter month, 4 + the month.
    static constexpr std::size_t kSelections = 16;
    std::array<model_internal::ExactSum, kSelections> costs;
    platform::PersistentModel::ModelList members;
    std::vector<BillDue> dues;  // beside members

    static DueGroup& selection(YearFigures& figures, std::size_t k);
    // Puts what `due` adds into the counts and sums (`sign` 1), or takes it out of them (-1).
    // Answers the selection it falls in, kSelections for none.
    std::size_t count(const BillDue& due, int sign);
    // Writes the counts and sums into the figures.
    void finish(YearFigures& figures) const;
    // The counts and sums back at nothing; the members stay.
    void restart();
    // Whether the members can follow `list`: it only adds bills at their end, or only leaves
    // some of them out.
    bool follows(const platform::PersistentModel::ModelList& list) const;
    // Brings the members and their dues up to `list` (which they follow) and the figures with
    // them: the bills added at its end taken in (their dues read, each put at the end of its
    // selection's list and its account's), or those it leaves out taken out (each listed in
    // `left` with its selection, its selection's lists still holding it).
    struct Gone {
      std::size_t selection;
      const platform::PersistentModel* bill;
      BillDue due;  // what it added there
    };
    using Left = std::vector<Gone>;
    void follow(const platform::PersistentModel::ModelList& list, YearFigures& figures, Left& left);
    // The selection `due` falls in, kSelections for none.
    static std::size_t selectionOf(const BillDue& due);
    // Puts `bill` at the end of its account's list of `group` and its cost into that sum.
    static void putInAccount(DueGroup& group, const BillDue& due, std::shared_ptr<BillEntity> bill);
    // Takes `bill` out of its account's list of `group`; false when it is not there.
    static bool takeFromAccount(DueGroup& group, const BillDue& due, const BillEntity* bill);
  };
  // Brings the kept figures up to the bill list and the bills retimed since; false, changing
  // nothing, when the list changed otherwise than the walk follows (then a new walk is made).
  bool updateFigures(const platform::PersistentModel::ModelList& list) const;
  // The bills whose cost or timing changed since the figures were last made; past a few, every
  // member is read again.
  static constexpr std::size_t kRetimedBills = 8;
  mutable std::vector<const BillEntity*> retimed_;
  mutable bool retimedMany_ = false;
  mutable std::shared_ptr<YearFigures> figures_;
  // billIdsDiffer() for the members of the walk; unknown until asked after a new walk.
  mutable std::optional<bool> idsDiffer_;
  // Keeps idsDiffer_ in step after the members from `from` on were added.
  void membersAdded(std::size_t from) const;
  mutable bool figuresOutdated_ = false;  // the bill list changed since they were made
  mutable FigureWalk walk_;
  // A new walk made a part at a time (makeFiguresAhead), its figures not shown until it ends.
  struct WalkAhead {
    FigureWalk walk;
    std::shared_ptr<YearFigures> figures;
    std::array<BillList, FigureWalk::kSelections> selected;  // handed to the figures at the end
  };
  mutable std::unique_ptr<WalkAhead> ahead_;
  // Walks up to `most` more bills of the walk ahead (begun when there is none, or when the list
  // no longer starts with the bills it walked); true once it made the figures.
  bool walkAhead(std::size_t most) const;
  mutable std::shared_ptr<const void> derived_;
  mutable const std::type_info* derivedType_ = nullptr;
};

}  // namespace brivel
