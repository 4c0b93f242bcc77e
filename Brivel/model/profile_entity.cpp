/*
 * Describes the profile entity, with cascading to-many lists of bills, bank accounts, categories
 * and notes and with integer-coded sort and filter settings, and derives yearly bill figures from
 * its bills. The figures come from a FigureWalk over the bills list that keeps each walked bill
 * beside the BillDue it added, so later changes are applied by difference: bills appended or taken
 * out through follow, and bills whose cost, timing or account changed through retimed_ in
 * updateFigures. When the walk cannot follow the list, or too many bills changed, walkAhead walks
 * every bill again, possibly spread over several calls through makeFiguresAhead. Each update
 * installs a new YearFigures that shares DueBills blocks with the old one, so figures already
 * handed out keep their values. Readers register on the bills list and the kBillFigures key, and
 * the bill notifications only mark figures stale.
 */
#include "Brivel/model/profile_entity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/category_entity.h"
#include "Brivel/model/internal/entity_defaults.h"
#include "Brivel/model/note_entity.h"

namespace brivel {

using platform::AttributeType;
using platform::AttributeValue;
using platform::PropertyDefault;
using platform::PropertyDescription;

const platform::EntityDescription& ProfileEntity::entityDescription() {
  static const platform::EntityDescription description = [] {
    using namespace model_internal;
    // Each to-many list below takes this option, so deleting a profile deletes its bills, bank
    // accounts, categories and notes under the cascade rule.
    platform::RelationshipOptions cascade{platform::DeleteRule::Cascade, 0, 0, std::nullopt};
    platform::EntityDescription d;
    d.name = "ProfileEntity";
    // Properties are placed by Field index among Field::count slots. Salary defaults to the
    // one-element list {0.0}, so a new profile reads as a fixed salary of 0 and incomePerYear
    // gives 0.
    d.properties = platform::declareProperties(
        Field::count,
        {
            idProperty(Field::id),
            textProperty(Field::name, "name", ""),
            textProperty(Field::color, "color", "appleRed"),
            {Field::salaryType,
             PropertyDescription::attribute("salaryType", AttributeType::Integer, false,
                                            code(rawValue(SalaryType::fixed)))},
            {Field::salary, PropertyDescription::attribute(
                                "salary", AttributeType::DoubleArray, false,
                                PropertyDefault::value(AttributeValue(std::vector<double>{0.0})))},
            {Field::bills, PropertyDescription::toMany("bills", &BillEntity::entityDescription,
                                                       "profile", cascade)},
            {Field::billSortType,
             PropertyDescription::attribute("billSortType", AttributeType::Integer, false,
                                            code(rawValue(BillSortType::name)))},
            {Field::bankAccounts,
             PropertyDescription::toMany("bankAccounts", &BankAccountEntity::entityDescription,
                                         "profile", cascade)},
            {Field::bankAccountSortType,
             PropertyDescription::attribute("bankAccountSortType", AttributeType::Integer, false,
                                            code(rawValue(BankAccountSortType::name)))},
            {Field::categories,
             PropertyDescription::toMany("categories", &CategoryEntity::entityDescription,
                                         "profile", cascade)},
            {Field::categorySortType,
             PropertyDescription::attribute("categorySortType", AttributeType::Integer, false,
                                            code(rawValue(CategorySortType::name)))},
            {Field::notes, PropertyDescription::toMany("notes", &NoteEntity::entityDescription,
                                                       "profile", cascade)},
            {Field::noteSortType,
             PropertyDescription::attribute("noteSortType", AttributeType::Integer, false,
                                            code(rawValue(NoteSortType::timestampReversed)))},
            {Field::collectionFilterType,
             PropertyDescription::attribute("collectionFilterType", AttributeType::Integer, false,
                                            code(rawValue(CollectionFilterType::off)))},
            {Field::favoriteQuickAction,
             PropertyDescription::attribute("favoriteQuickAction", AttributeType::Integer, false,
                                            code(rawValue(FavoriteQuickAction::openNotes)))},
            {Field::showSpendable,
             PropertyDescription::attribute("showSpendable", AttributeType::Boolean, false,
                                            PropertyDefault::value(AttributeValue(true)))},
            {Field::isArchived,
             PropertyDescription::attribute("isArchived", AttributeType::Boolean, false,
                                            PropertyDefault::value(AttributeValue(false)))},
            timestampProperty(Field::timestamp),
        });
    d.userWords = {"profile", {{"name"}}};
    d.makeEmpty = [] { return std::make_shared<ProfileEntity>(); };
    return d;
  }();
  return description;
}

ProfileEntity::ProfileEntity() : EntityRecord(entityDescription()) {}

std::shared_ptr<ProfileEntity> ProfileEntity::make(Values values) {
  auto profile = std::make_shared<ProfileEntity>();
  profile->setId(values.id);
  profile->setName(std::move(values.name));
  profile->setColor(std::move(values.color));
  profile->setSalaryType(values.salaryType);
  profile->setSalary(std::move(values.salary));
  profile->setBills(values.bills);
  profile->setBillSortType(values.billSortType);
  profile->setBankAccounts(values.bankAccounts);
  profile->setBankAccountSortType(values.bankAccountSortType);
  profile->setCategories(values.categories);
  profile->setCategorySortType(values.categorySortType);
  profile->setNotes(values.notes);
  profile->setNoteSortType(values.noteSortType);
  profile->setCollectionFilterType(values.collectionFilterType);
  profile->setFavoriteQuickAction(values.favoriteQuickAction);
  profile->setShowSpendable(values.showSpendable);
  profile->setIsArchived(values.isArchived);
  profile->setTimestamp(values.timestamp);
  return profile;
}


// A stored integer that fromRawValue maps to no SalaryType reads as fixed, the declared default.
// The other enum getters below fall back to their own defaults in the same way.
SalaryType ProfileEntity::salaryType() const {
  return fromRawValue<SalaryType>(attribute<std::int64_t>(Field::salaryType))
      .value_or(SalaryType::fixed);
}
void ProfileEntity::setSalaryType(SalaryType value) {
  setValue(Field::salaryType, rawValue(value));
}

std::vector<double> ProfileEntity::salary() const {
  return attribute<std::vector<double>>(Field::salary);
}
void ProfileEntity::setSalary(std::vector<double> value) {
  setValue(Field::salary, std::move(value));
}

BillSortType ProfileEntity::billSortType() const {
  return fromRawValue<BillSortType>(attribute<std::int64_t>(Field::billSortType))
      .value_or(BillSortType::name);
}
void ProfileEntity::setBillSortType(BillSortType value) {
  setValue(Field::billSortType, rawValue(value));
}

std::optional<BankAccountList> ProfileEntity::bankAccounts() const {
  return toMany<BankAccountEntity>(Field::bankAccounts);
}
void ProfileEntity::setBankAccounts(const std::optional<BankAccountList>& value) {
  setToMany(Field::bankAccounts, value);
}

BankAccountSortType ProfileEntity::bankAccountSortType() const {
  return fromRawValue<BankAccountSortType>(attribute<std::int64_t>(Field::bankAccountSortType))
      .value_or(BankAccountSortType::name);
}
void ProfileEntity::setBankAccountSortType(BankAccountSortType value) {
  setValue(Field::bankAccountSortType, rawValue(value));
}

std::optional<CategoryList> ProfileEntity::categories() const {
  return toMany<CategoryEntity>(Field::categories);
}
void ProfileEntity::setCategories(const std::optional<CategoryList>& value) {
  setToMany(Field::categories, value);
}

CategorySortType ProfileEntity::categorySortType() const {
  return fromRawValue<CategorySortType>(attribute<std::int64_t>(Field::categorySortType))
      .value_or(CategorySortType::name);
}
void ProfileEntity::setCategorySortType(CategorySortType value) {
  setValue(Field::categorySortType, rawValue(value));
}

std::optional<NoteList> ProfileEntity::notes() const { return toMany<NoteEntity>(Field::notes); }
void ProfileEntity::setNotes(const std::optional<NoteList>& value) {
  setToMany(Field::notes, value);
}

NoteSortType ProfileEntity::noteSortType() const {
  return fromRawValue<NoteSortType>(attribute<std::int64_t>(Field::noteSortType))
      .value_or(NoteSortType::timestampReversed);
}
void ProfileEntity::setNoteSortType(NoteSortType value) {
  setValue(Field::noteSortType, rawValue(value));
}

CollectionFilterType ProfileEntity::collectionFilterType() const {
  return fromRawValue<CollectionFilterType>(attribute<std::int64_t>(Field::collectionFilterType))
      .value_or(CollectionFilterType::off);
}
void ProfileEntity::setCollectionFilterType(CollectionFilterType value) {
  setValue(Field::collectionFilterType, rawValue(value));
}

FavoriteQuickAction ProfileEntity::favoriteQuickAction() const {
  return fromRawValue<FavoriteQuickAction>(attribute<std::int64_t>(Field::favoriteQuickAction))
      .value_or(FavoriteQuickAction::openNotes);
}
void ProfileEntity::setFavoriteQuickAction(FavoriteQuickAction value) {
  setValue(Field::favoriteQuickAction, rawValue(value));
}

bool ProfileEntity::showSpendable() const { return attribute<bool>(Field::showSpendable); }
void ProfileEntity::setShowSpendable(bool value) { setValue(Field::showSpendable, value); }
bool ProfileEntity::isArchived() const { return attribute<bool>(Field::isArchived); }
void ProfileEntity::setIsArchived(bool value) { setValue(Field::isArchived, value); }

// Members live in a shared block that several DueBills may read. size_ is this list's own length,
// which can be shorter than the block once another list has appended past it.
DueBills::DueBills(BillList members)
    : members_(std::make_shared<BillList>(std::move(members))), size_(members_->size()) {}

void DueBills::takeOwnMembers() {
  // No members yet, another list added past this one's members, or other lists read them and
  // there is no room left: this list takes a block of its own, twice as long, so that adding
  // stays cheap.
  auto own = std::make_shared<BillList>();
  // Reserving twice the length, with at least 8, leaves room for later appends: 5 members get room
  // for 10, and the new block has this list as its only owner.
  own->reserve(std::max<std::size_t>(2 * size_, 8));
  own->assign(begin(), end());
  members_ = std::move(own);
}

// Finds the bill by address and returns false, with the list unchanged, when it is not a member.
bool DueBills::erase(const BillEntity* bill) {
  const auto at = std::find_if(begin(), end(), [&](const value_type& member) { return member.get() == bill; });
  if (at == end()) return false;
  const auto place = static_cast<std::size_t>(at - begin());
  // Erasing in place is done only when no other DueBills holds the block and none has appended
  // past this list, because either one would see its members shift.
  if (members_.use_count() == 1 && members_->size() == size_) {
    members_->erase(members_->begin() + static_cast<std::ptrdiff_t>(place));
  } else {
    // Otherwise the remaining members are copied in order into a new block with an eighth more
    // room, at least 8: erasing one of 16 leaves 15 in a block reserved for 18.
    auto own = std::make_shared<BillList>();
    own->reserve(std::max<std::size_t>(size_ + size_ / 8, 8));
    own->insert(own->end(), begin(), at);
    own->insert(own->end(), at + 1, end());
    members_ = std::move(own);
  }
  --size_;
  // An empty list holds no block, which is the state that takeOwnMembers treats as having no
  // members yet.
  if (size_ == 0) members_.reset();
  return true;
}

// Figures. The bill figures come from one walk over `bills` in list order (each sum exact,
// rounded once), kept and brought up to date by what changed in the list or its bills.

double ProfileEntity::incomePerYear() const {
  // A variable salary is the sum of its values, so {1000, 1200} gives 2200. Any other type
  // multiplies the first value by 12, so a fixed {2500} gives 30000, and an empty list gives 0.
  SalaryType type = salaryType();
  std::vector<double> values = salary();
  if (type == SalaryType::variable) {
    double sum = 0.0;
    for (double value : values) {
      sum += value;
    }
    return sum;
  }
  return values.empty() ? 0.0 : values.front() * 12.0;
}

void ProfileEntity::propertyDidChange(std::size_t property) {
  // Only a change of the bills list matters here. The kept figures are marked stale and derived_
  // is dropped, then kBillFigures observers are told, and nothing is recomputed now.
  if (property == Field::bills) {
    // The figures are kept: the next read takes in the bills added at the list's end, or
    // walks the list again after any other change of it.
    figuresOutdated_ = true;
    derived_.reset();
    observationRegistrar().didChange(kBillFigures);
  }
}

// Gathers all that a bill adds to the figures, reading the id and account through the unobserved
// accessors. A missing id becomes a default UUID, and the account is kept as a pointer that groups
// bills by account.
ProfileEntity::BillDue ProfileEntity::dueOf(const BillEntity& bill) {
  const BillEntity::Timing& timing = bill.timing();
  const auto* id = bill.unobservedAttribute<platform::UUID>(BillEntity::Field::id);
  const auto account = bill.unobservedTarget(BillEntity::Field::bankAccount);
  return {timing.cost, timing.occurring, timing.quarterly, timing.yearly, id ? *id : platform::UUID{},
          static_cast<const BankAccountEntity*>(account.get())};
}

// Searches the entries linearly by account pointer and returns nullptr when none has it. The
// non-const overload below reuses this through const_cast.
const AccountDue* DueGroup::of(const BankAccountEntity* account) const {
  for (const AccountDue& each : accounts) {
    if (each.account == account) return &each;
  }
  return nullptr;
}

AccountDue* DueGroup::of(const BankAccountEntity* account) {
  return const_cast<AccountDue*>(std::as_const(*this).of(account));
}

// When the bill's account has no entry yet, one is appended, so entries stay in the order their
// accounts first appear in the group.
void ProfileEntity::FigureWalk::putInAccount(DueGroup& group, const BillDue& due, std::shared_ptr<BillEntity> bill) {
  AccountDue* entry = group.of(due.account);
  if (entry == nullptr) entry = &group.accounts.emplace_back(AccountDue{due.account, {}, {}});
  entry->cost.add(due.cost);
  entry->bills.push_back(std::move(bill));
}

// Returns false when the due's account has no entry or the bill is not in that entry, and callers
// then rebuild the group. An entry left without bills is removed.
bool ProfileEntity::FigureWalk::takeFromAccount(DueGroup& group, const BillDue& due, const BillEntity* bill) {
  for (auto each = group.accounts.begin(); each != group.accounts.end(); ++each) {
    if (each->account != due.account) continue;
    if (!each->bills.erase(bill)) return false;
    each->cost.subtract(due.cost);
    if (each->bills.empty()) group.accounts.erase(each);
    return true;
  }
  return false;
}

// Index 0 is the monthly group, 1 to 3 are the quarterly groups and 4 onward the yearly groups, so
// k = 9 selects yearly[5].
DueGroup& ProfileEntity::FigureWalk::selection(YearFigures& figures, std::size_t k) {
  if (k == 0) return figures.monthly;
  if (k < 4) return figures.quarterly[k - 1];
  return figures.yearly[k - 4];
}

// A quarterly bill with quarter 2 gets 3, and a yearly bill with month 0 gets 4. A negative
// quarter or month gives kSelections, which means no group.
inline std::size_t ProfileEntity::FigureWalk::selectionOf(const BillDue& due) {
  switch (due.occurring) {
    case OccurringType::monthly: return 0;
    case OccurringType::quarterly: return due.quarterly >= 0 ? 1 + static_cast<std::size_t>(due.quarterly) : kSelections;
    case OccurringType::yearly: return due.yearly >= 0 ? 4 + static_cast<std::size_t>(due.yearly) : kSelections;
  }
  return kSelections;
}

// Adds (sign 1) or removes (sign -1) a bill's share of the year and returns its selection. A
// monthly cost counts 12 times and a quarterly one 4 times: a monthly bill of 10 puts 120 into
// monthlyPart and 10 into costs[0]. A bill with no selection still counts toward the year totals.
inline std::size_t ProfileEntity::FigureWalk::count(const BillDue& due, int sign) {
  switch (due.occurring) {
    case OccurringType::monthly:
      monthlyCount += sign;
      monthlyPart.put(due.cost * 12.0, sign);
      break;
    case OccurringType::quarterly:
      quarterlyCount += sign;
      quarterlyPart.put(due.cost * 4.0, sign);
      break;
    case OccurringType::yearly:
      yearlyCount += sign;
      yearlyPart.put(due.cost, sign);
      break;
  }
  const std::size_t k = selectionOf(due);
  if (k != kSelections) costs[k].put(due.cost, sign);
  return k;
}

// 2 monthly, 1 quarterly and 3 yearly bills give 24 + 4 + 3 = 31 bills a year. The parts are added
// with the same grouping every time, so an updated total comes out as a fresh walk's would.
void ProfileEntity::FigureWalk::finish(YearFigures& figures) const {
  figures.billsPerYear = 12 * monthlyCount + 4 * quarterlyCount + yearlyCount;
  figures.costPerYear = (monthlyPart.value() + quarterlyPart.value()) + yearlyPart.value();
  for (std::size_t k = 0; k < kSelections; ++k) selection(figures, k).cost = costs[k].value();
}

// Only the counts and sums are zeroed; members and dues are left as they are.
void ProfileEntity::FigureWalk::restart() {
  monthlyCount = quarterlyCount = yearlyCount = 0;
  monthlyPart = quarterlyPart = yearlyPart = {};
  costs = {};
}

// The walk can follow the list in only two cases: the list lost members and keeps the rest in
// order (leavesOut), or the list still begins with every walked member, so bills were only
// appended. Dues out of step with members rule both out.
bool ProfileEntity::FigureWalk::follows(const ModelList& list) const {
  if (dues.size() != members.size()) return false;
  if (list.size() < members.size()) return PersistentModel::leavesOut(members, list);
  // The walked members are copies of the list's own references, byte for byte while the list
  // kept them.
  return PersistentModel::sharedStart(members, list) == members.size();
}

void ProfileEntity::FigureWalk::follow(const ModelList& list, YearFigures& figures, Left& left) {
  if (list.size() < members.size()) {
    // The members before the first one taken out stay where they are, unread.
    std::size_t kept = PersistentModel::sharedStart(members, list);
    // Each walked member that matches the next list entry is moved down with its due. Every other
    // member is uncounted and, when it had a selection, recorded in left, so updateFigures can
    // take it out of that group's lists.
    std::size_t i = kept;
    for (; i < members.size(); ++i) {
      if (kept < list.size() && members[i] == list[kept]) {
        if (i != kept) {
          members[kept] = std::move(members[i]);
          dues[kept] = dues[i];
        }
        ++kept;
        continue;
      }
      if (const std::size_t k = count(dues[i], -1); k != kSelections) left.push_back({k, members[i].get(), dues[i]});
    }
    members.resize(kept);
    dues.resize(kept);
    return;
  }
  // The members grow as lists do: reserving the exact new length would move every member at
  // every add.
  for (std::size_t i = members.size(); i < list.size(); ++i) {
    // Each appended bill is counted and, when it has a selection, appended to that group's bills
    // and to its account's entry, so the group order follows the list.
    const BillDue due = dueOf(static_cast<const BillEntity&>(*list[i]));
    if (const std::size_t k = count(due, 1); k != kSelections) {
      auto bill = std::static_pointer_cast<BillEntity>(list[i]);
      selection(figures, k).bills.push_back(bill);
      putInAccount(selection(figures, k), due, std::move(bill));
    }
    members.push_back(list[i]);
    dues.push_back(due);
  }
}

// Keeps a known all-distinct answer across appends by comparing each new id with every id before
// it; one match makes the answer false. More than kRetimedBills new members make the answer
// unknown instead, and billIdsDiffer then sorts all ids.
void ProfileEntity::membersAdded(std::size_t from) const {
  // An unknown or false answer needs no work, because appending bills cannot make equal ids
  // distinct.
  if (idsDiffer_ != true) return;
  const std::vector<BillDue>& dues = walk_.dues;
  // Each added id is looked for among the others: past a few, they are sorted again when asked.
  if (dues.size() - std::min(from, dues.size()) > kRetimedBills) {
    idsDiffer_.reset();
    return;
  }
  for (std::size_t i = from; i < dues.size() && *idsDiffer_; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (dues[j].id == dues[i].id) {
        idsDiffer_ = false;
        break;
      }
    }
  }
}

// Brings the walk up to date first, since the answer concerns the ids in walk_.dues.
bool ProfileEntity::billIdsDiffer() const {
  figures();
  if (!idsDiffer_) {
    // Each id as two words: equal ids are equal words, and words sort much faster than bytes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids(walk_.dues.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::memcpy(&ids[i].first, walk_.dues[i].id.bytes().data(), 8);
      std::memcpy(&ids[i].second, walk_.dues[i].id.bytes().data() + 8, 8);
    }
    std::sort(ids.begin(), ids.end());
    idsDiffer_ = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
  }
  return *idsDiffer_;
}

// Returns false, having changed nothing, when the bills list changed in a way the walk cannot
// follow, and figures() then walks again.
bool ProfileEntity::updateFigures(const ModelList& list) const {
  // New figures, sharing the lists: the records handed out keep the figures they were made
  // from, and a reader that kept a weak reference sees they changed. The old ones go first,
  // so that a list no one else reads is changed in place. Made once the walk is known to follow
  // the list: otherwise a new walk makes them.
  if (figuresOutdated_ && !walk_.follows(list)) return false;
  // The copy shares each DueBills block with the current figures. Once figures_ holds it, the old
  // figures are released, so a block read by nothing else is left with one owner.
  auto next = std::make_shared<YearFigures>(*figures_);
  const std::size_t walked = walk_.members.size();
  FigureWalk::Left left;
  if (figuresOutdated_) walk_.follow(list, *next, left);
  figures_ = std::move(next);
  YearFigures& figures = *figures_;
  // Fewer walked members than before means bills were taken out. Otherwise any new members were
  // appended from index walked on, and only those are checked.
  if (walk_.members.size() < walked) {
    // Taking bills out parts no two ids; ids that were shared may be shared no more.
    if (idsDiffer_ == false) idsDiffer_.reset();
  } else {
    membersAdded(walked);
  }
  // What the bills whose cost or timing changed add now, in place of what they added; a bill
  // that went to another selection leaves the one it was in, and the one it joins is picked
  // again (its place there follows the list). A cost alone changes sums, not lists.
  std::array<bool, FigureWalk::kSelections> pick{};
  // Bit for bit: a cost of -0.0 or NaN counts as what it is. The id is not what a bill adds.
  const auto sameDue = [](const BillDue& due, const BillDue& other) {
    return due.occurring == other.occurring && std::memcmp(&due.cost, &other.cost, sizeof due.cost) == 0 &&
           due.quarterly == other.quarterly && due.yearly == other.yearly && due.account == other.account;
  };
  // Every walked position holding the bill is updated: its old due is uncounted and its new one
  // counted, so the totals move by the difference.
  for (const BillEntity* bill : retimed_) {
    for (std::size_t i = 0; i < walk_.members.size(); ++i) {
      if (walk_.members[i].get() != bill) continue;
      BillDue& due = walk_.dues[i];
      const BillDue now = dueOf(*bill);
      if (sameDue(due, now)) continue;
      const std::size_t was = walk_.count(due, -1);
      const std::size_t is = walk_.count(now, 1);
      if (was == is && due.account == now.account) {
        // The same place, another cost: only the sums move.
        if (was != FigureWalk::kSelections) {
          DueGroup& group = FigureWalk::selection(figures, was);
          if (AccountDue* entry = group.of(due.account)) {
            entry->cost.subtract(due.cost);
            entry->cost.add(now.cost);
          } else {
            // With no entry for the account, the group cannot be patched, so it is rebuilt.
            pick[was] = true;
          }
        }
      } else {
        // Its selection, or its account's list within it, is picked again.
        if (was != FigureWalk::kSelections) left.push_back({was, bill, due});
        if (is != FigureWalk::kSelections) pick[is] = true;
      }
      // The stored due becomes the current one, so the next change is measured from it.
      due = now;
    }
  }
  // Bills taken out or moved leave their old group, unless that group is rebuilt anyway. A bill
  // not found in the group, or not found in its account's entry, makes the group be rebuilt.
  for (const auto& gone : left) {
    if (pick[gone.selection]) continue;
    DueGroup& group = FigureWalk::selection(figures, gone.selection);
    const auto* bill = static_cast<const BillEntity*>(gone.bill);
    if (!group.bills.erase(bill) || !FigureWalk::takeFromAccount(group, gone.due, bill)) pick[gone.selection] = true;
  }
  // A rebuilt group is made afresh from every walked bill that selects it, in list order, with
  // account entries in the order their accounts first appear. An empty result gives an empty
  // DueBills.
  for (std::size_t k = 0; k < FigureWalk::kSelections; ++k) {
    if (!pick[k]) continue;
    BillList picked;
    DueGroup& group = FigureWalk::selection(figures, k);
    group.accounts.clear();
    for (std::size_t i = 0; i < walk_.members.size(); ++i) {
      if (FigureWalk::selectionOf(walk_.dues[i]) == k) {
        picked.push_back(std::static_pointer_cast<BillEntity>(walk_.members[i]));
        FigureWalk::putInAccount(group, walk_.dues[i], picked.back());
      }
    }
    group.bills = picked.empty() ? DueBills() : DueBills(std::move(picked));
  }
  walk_.finish(figures);
  return true;
}

// Tries three ways, cheapest first: the kept figures when nothing changed; an update by difference
// when figures exist, the retimed bills were not too many and there is a bills list; and otherwise
// a full walk.
const YearFigures& ProfileEntity::figures() const {
  const bool retimed = !retimed_.empty() || retimedMany_;
  if (figures_ && !figuresOutdated_ && !retimed) {
    return *figures_;
  }
  const ModelList* list = unobservedList(Field::bills);
  if (figures_ && !retimedMany_ && list != nullptr && updateFigures(*list)) {
    retimed_.clear();
    figuresOutdated_ = false;
    return *figures_;
  }
  // A new walk over every bill, its sums made as the kept ones are; one walked ahead goes on.
  walkAhead(std::numeric_limits<std::size_t>::max());
  return *figures_;
}

// Lets callers spread the first walk over several calls of at most `most` bills each. It returns
// true once figures exist.
bool ProfileEntity::makeFiguresAhead(std::size_t most) const {
  return figures_ != nullptr || walkAhead(most);
}

bool ProfileEntity::walkAhead(std::size_t most) const {
  // A profile without a bills list is walked as an empty one, which gives zero figures.
  static const ModelList none;
  const ModelList* list = unobservedList(Field::bills);
  if (list == nullptr) list = &none;
  // The walked bills must still be the list's first ones.
  if (ahead_ && (ahead_->walk.members.size() > list->size() ||
                 PersistentModel::sharedStart(ahead_->walk.members, *list) != ahead_->walk.members.size())) {
    // A partial walk whose bills are no longer the list's first ones is thrown away and started
    // over.
    ahead_.reset();
  }
  if (!ahead_) {
    ahead_ = std::make_unique<WalkAhead>();
    ahead_->figures = std::make_shared<YearFigures>();
    // Room for bills added later, so that the first adds after a walk move none of these.
    const std::size_t room = list->size() + list->size() / 8 + 64;
    ahead_->walk.members.reserve(room);
    ahead_->walk.dues.reserve(room);
  }
  FigureWalk& walk = ahead_->walk;
  YearFigures& figures = *ahead_->figures;
  // The prefix check above keeps the walked count at or below the list length, so the subtraction
  // cannot wrap. With 100 walked, a list of 120 and most = 50, the walk stops at 120.
  const std::size_t end = walk.members.size() + std::min(most, list->size() - walk.members.size());
  for (std::size_t i = walk.members.size(); i < end; ++i) {
    const auto& member = (*list)[i];
    const BillDue due = dueOf(static_cast<const BillEntity&>(*member));
    if (const std::size_t k = walk.count(due, 1); k != FigureWalk::kSelections) {
      // Selected bills collect in plain lists and become DueBills only when the walk ends.
      ahead_->selected[k].push_back(std::static_pointer_cast<BillEntity>(member));
      FigureWalk::putInAccount(FigureWalk::selection(figures, k), due, ahead_->selected[k].back());
    }
    walk.members.push_back(member);
    walk.dues.push_back(due);
  }
  // An unfinished walk keeps its state in ahead_ and leaves figures_ as they were.
  if (walk.members.size() < list->size()) return false;
  for (std::size_t k = 0; k < FigureWalk::kSelections; ++k) {
    if (!ahead_->selected[k].empty()) FigureWalk::selection(figures, k).bills = DueBills(std::move(ahead_->selected[k]));
  }
  walk.finish(figures);
  // The finished walk replaces the kept figures and walk. It read every bill's current due, so the
  // retimed bills and their overflow flag are cleared, and the id answer becomes unknown.
  figures_ = std::move(ahead_->figures);
  walk_ = std::move(walk);
  ahead_.reset();
  idsDiffer_.reset();
  retimed_.clear();
  retimedMany_ = false;
  figuresOutdated_ = false;
  return true;
}

// Up to kRetimedBills distinct bills are remembered for updateFigures. One more clears the list
// and sets retimedMany_, which makes the next read walk every bill.
void ProfileEntity::billFiguresChanged(const BillEntity* bill) {
  // The figures are kept: the next read takes in what the bill adds now. A walk ahead may have
  // read what it added before.
  derived_.reset();
  ahead_.reset();
  if (!retimedMany_ && std::find(retimed_.begin(), retimed_.end(), bill) == retimed_.end()) {
    if (retimed_.size() < kRetimedBills) {
      retimed_.push_back(bill);
    } else {
      retimed_.clear();
      retimedMany_ = true;
    }
  }
  observationRegistrar().didChange(kBillFigures);
}

// An id takes no part in the sums, so only the stored ids are refreshed and the duplicate answer
// is made unknown. A partial walk is dropped because its dues hold the old id.
void ProfileEntity::billIdChanged(const BillEntity* bill) {
  idsDiffer_.reset();
  ahead_.reset();
  for (std::size_t i = 0; i < walk_.members.size() && i < walk_.dues.size(); ++i) {
    if (walk_.members[i].get() == bill) walk_.dues[i].id = dueOf(*bill).id;
  }
}

// Figures are updated only when they were made before, so this does not start a first walk.
void ProfileEntity::catchUpFigures() const {
  if (figures_) figures();
}

// Remembers the last kRememberedEdits edited bills in a ring: edit number e goes into slot e %
// kRememberedEdits.
void ProfileEntity::billEdited(const BillEntity* bill) {
  recentEdits_[billEdits_ % kRememberedEdits] = bill;
  ++billEdits_;
}

void ProfileEntity::billChanged(const BillEntity* bill, std::size_t property) {
  // The figures split each selection by the bills' bank accounts.
  if (property == BillEntity::Field::bankAccount) billFiguresChanged(bill);
  // lastBillChange_ names the bill and property only while observers run. The outer value is saved
  // and put back, so a change made from inside an observer does not leave the inner change in
  // place.
  const BillChange outer = lastBillChange_;
  lastBillChange_ = {bill, property};
  observationRegistrar().didChange(kBillChange);
  lastBillChange_ = outer;
}

std::optional<std::vector<const BillEntity*>> ProfileEntity::billsEditedSince(std::uint64_t since) const {
  // since is a past value of the edit count. The result is nullopt when since is ahead of the
  // count or older than the ring remembers.
  if (since > billEdits_ || billEdits_ - since > kRememberedEdits) return std::nullopt;
  std::vector<const BillEntity*> bills;
  for (std::uint64_t edit = since; edit < billEdits_; ++edit) {
    const BillEntity* bill = recentEdits_[edit % kRememberedEdits];
    // A bill edited several times is listed once, in the order of its first edit since then.
    if (std::find(bills.begin(), bills.end(), bill) == bills.end()) bills.push_back(bill);
  }
  return bills;
}

void ProfileEntity::registerBillReads() const {
  if (!platform::ObservationRegistrar::isTracking()) {
    return;
  }
  // Reading both the bills list and the kBillFigures key makes a tracking observer run again when
  // either one changes.
  listView(Field::bills);
  observationRegistrar().access(kBillFigures);
}

std::int64_t ProfileEntity::billsPerYear() const {
  registerBillReads();
  return figures().billsPerYear;
}

double ProfileEntity::costPerYear() const {
  registerBillReads();
  return figures().costPerYear;
}

namespace {

BillsCost costOf(const DueGroup& group) { return {group.cost, group.bills.list()}; }

}  // namespace

BillsCost ProfileEntity::monthlyBillsCost() const {
  registerBillReads();
  return costOf(figures().monthly);
}

BillsCost ProfileEntity::quarterlyBillsCost(QuarterType quarter) const {
  // A quarterly bill without a quarter month matches none.
  registerBillReads();
  // rawValue(quarter) indexes the quarterly groups directly, the same groups that selection fills
  // as indices 1 to 3.
  return costOf(figures().quarterly[static_cast<std::size_t>(rawValue(quarter))]);
}

BillsCost ProfileEntity::yearlyBillsCost(YearlyType month) const {
  // A yearly bill without a month matches none.
  registerBillReads();
  return costOf(figures().yearly[static_cast<std::size_t>(rawValue(month))]);
}

std::array<BillsCost, 12> ProfileEntity::monthFigures() const {
  registerBillReads();
  const YearFigures& year = figures();
  std::array<BillsCost, 12> months;
  for (std::size_t m = 0; m < 12; ++m) {
    // Month m takes quarterly group m % 3 and yearly group m: month 4 adds quarterly[1] and
    // yearly[4] to the monthly group.
    const DueGroup& quarterly = year.quarterly[m % 3];
    const DueGroup& yearly = year.yearly[m];
    BillsCost& month = months[m];
    month.cost = (year.monthly.cost + quarterly.cost) + yearly.cost;
    // A month's bills are the monthly ones, then the quarterly ones, then the yearly ones, each
    // group in its own order.
    month.bills.reserve(year.monthly.bills.size() + quarterly.bills.size() + yearly.bills.size());
    month.bills.insert(month.bills.end(), year.monthly.bills.begin(), year.monthly.bills.end());
    month.bills.insert(month.bills.end(), quarterly.bills.begin(), quarterly.bills.end());
    month.bills.insert(month.bills.end(), yearly.bills.begin(), yearly.bills.end());
  }
  return months;
}

// Updates install a new YearFigures instead of changing this one, so a caller holding the pointer
// keeps the set of figures it was given.
std::shared_ptr<const YearFigures> ProfileEntity::yearFigures() const {
  registerBillReads();
  figures();
  return figures_;
}

}  // namespace brivel
