/*
 * Builds the forecast's twelve month records from a profile's shared year figures and works out
 * each month's spendable amount and its currency text. MonthBills reads three spans (monthly, the
 * month's quarterly slot, the month's yearly slot) as one list. An opaque shared owner keeps the
 * memory behind those spans alive. record() fills each month's cost and bills from one figures
 * pointer, so every month's bills share it.
 */
#include "Brivel/forecast/forecast_figures.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Brivel/bills/bill_ordering.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/shell/localized_keys.h"
#include "platform/foundation/text.h"

namespace brivel {

const std::array<std::string_view, 12> kForecastMonthKeys = {
    localizable_january, localizable_february, localizable_march,     localizable_april,
    localizable_may,     localizable_june,     localizable_july,      localizable_august,
    localizable_september, localizable_october, localizable_november, localizable_december,
};

std::optional<int> forecastMonthIndex(std::string_view monthKey) {
  for (std::size_t i = 0; i < kForecastMonthKeys.size(); ++i) {
    if (kForecastMonthKeys[i] == monthKey) return static_cast<int>(i);
  }
  return std::nullopt;
}

namespace {

// Month m's record, its bills shared with the figures.
ForecastMonthValues record(const std::shared_ptr<const YearFigures>& figures, int month) {
  const auto m = static_cast<std::size_t>(month);
  ForecastMonthValues values;
  values.month = std::string(kForecastMonthKeys[m]);
  // For month 4 (May), the quarterly group is quarterly[4 % 3] = quarterly[1] and the yearly group
  // is yearly[4].
  values.cost = (figures->monthly.cost + figures->quarterly[m % 3].cost) + figures->yearly[m].cost;
  values.items = MonthBills(figures, month);
  return values;
}

}  // namespace

MonthBills::MonthBills() = default;

MonthBills::MonthBills(BillList bills) {
  auto own = std::make_shared<const BillList>(std::move(bills));
  // The span points into the shared list's buffer, which stays put when the pointer moves into
  // owner_. Parts 1 and 2 stay empty.
  parts_[0] = Part(own->data(), own->size());
  owner_ = std::move(own);
}

namespace {

MonthBills::Part partOf(const DueBills& bills) { return {bills.begin(), bills.size()}; }

}  // namespace

MonthBills::MonthBills(std::shared_ptr<const YearFigures> figures, int month) {
  const auto m = static_cast<std::size_t>(month);
  parts_ = {partOf(figures->monthly.bills), partOf(figures->quarterly[m % 3].bills), partOf(figures->yearly[m].bills)};
  // The raw pointer is taken before the move below, which would leave `figures` null.
  figures_ = figures.get();
  month_ = month;
  owner_ = std::move(figures);
}

MonthBills::MonthBills(std::shared_ptr<const YearFigures> figures, int month, const BankAccountEntity* account) {
  const auto m = static_cast<std::size_t>(month);
  const DueGroup* groups[kParts] = {&figures->monthly, &figures->quarterly[m % 3], &figures->yearly[m]};
  for (std::size_t k = 0; k < kParts; ++k) {
    // A group with no entry for the account leaves that part an empty span.
    if (const AccountDue* due = groups[k]->of(account)) parts_[k] = partOf(due->bills);
  }
  owner_ = std::move(figures);
}

std::size_t MonthBills::size() const { return parts_[0].size() + parts_[1].size() + parts_[2].size(); }

// Subtracts each part's size until the index fits. With part sizes 2, 1, 3, index 4 becomes 2,
// then 1, and returns part 2's bill 1.
const std::shared_ptr<BillEntity>& MonthBills::operator[](std::size_t i) const {
  for (const Part& part : parts_) {
    if (i < part.size()) return part[i];
    i -= part.size();
  }
  return parts_[kParts - 1][i];  // out of range, as a list's own operator[] would be
}

BillList MonthBills::list() const {
  BillList bills;
  bills.reserve(size());
  for (const Part& part : parts_) bills.insert(bills.end(), part.begin(), part.end());
  return bills;
}

bool operator==(const MonthBills& a, const MonthBills& b) {
  // The size check comes first so that std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const MonthBills& a, const BillList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::array<ForecastMonthValues, 12> monthValues(const ProfileEntity& profile) {
  // The profile keeps its year's figures from one walk over its bills.
  const auto figures = profile.yearFigures();
  std::array<ForecastMonthValues, 12> year;
  for (std::size_t m = 0; m < 12; ++m) year[m] = record(figures, static_cast<int>(m));
  return year;
}

std::shared_ptr<const std::array<ForecastMonthValues, 12>> yearRecords(const ProfileEntity& profile) {
  // The lambda ignores its argument and reads yearFigures() again, so the records' bills hold the
  // shared pointer rather than a bare reference.
  return profile.keptWithFigures<std::array<ForecastMonthValues, 12>>([&profile](const YearFigures&) {
    // The same figures, shared by the records' bills.
    const auto figures = profile.yearFigures();
    std::array<ForecastMonthValues, 12> year;
    for (std::size_t m = 0; m < 12; ++m) year[m] = record(figures, static_cast<int>(m));
    return year;
  });
}

std::optional<ForecastMonthValues> monthValues(const ProfileEntity& profile, int month) {
  // The record() helper indexes the arrays unchecked, so months outside 0..11 must stop here.
  if (month < 0 || month >= static_cast<int>(kForecastMonthKeys.size())) return std::nullopt;
  return record(profile.yearFigures(), month);
}

BillList occurrenceList(const ProfileEntity& profile, OccurringType occurring) {
  BillList kept;
  // An absent bill list is read as an empty one.
  for (const auto& bill : profile.bills().value_or(BillList{})) {
    if (bill->occurring() == occurring) kept.push_back(bill);
  }
  return sortedBills(std::move(kept), profile.billSortType());
}

bool hasBills(const ProfileEntity& profile, OccurringType occurring) {
  for (const auto& bill : profile.bills().value_or(BillList{})) {
    if (bill->occurring() == occurring) return true;
  }
  return false;
}

double spendableAmount(const ProfileEntity& profile, const ForecastMonthValues& values) {
  const std::vector<double> salary = profile.salary();
  // A fixed salary always reads index 0.
  std::size_t index = 0;
  if (profile.salaryType() == SalaryType::variable) {
    const std::optional<int> month = forecastMonthIndex(values.month);
    if (!month) return 0.0;
    index = static_cast<std::size_t>(*month);
  }
  // With a variable salary, the November key gives index 10. If the salary list has only 10
  // entries, earned is 0.0 and the result is minus the cost.
  const double earned = index < salary.size() ? salary[index] : 0.0;
  return earned - values.cost;
}

std::string amountText(double amount) {
  // signbit also catches -0.0, which a comparison with zero would miss.
  if (std::signbit(amount)) {
    // "-$0.00" for -0.0 or -0.001: an amount that shows as zero once its sign is gone is zero.
    const std::string zero = platform::formatCurrency(0.0);
    // If the magnitude formats exactly like zero, the zero text is returned instead of a negative
    // zero.
    if (platform::formatCurrency(-amount) == zero) return zero;
  }
  return platform::formatCurrency(amount);
}

}  // namespace brivel
