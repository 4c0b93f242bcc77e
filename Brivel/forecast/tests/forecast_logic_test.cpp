// The forecast's plain figures over a real store: month records, bill lists, spendable
// amounts, amount texts, the checklist's moves and groups, and the salary form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Brivel/forecast/forecast_figures.h"
#include "Brivel/forecast/left_to_pay.h"
#include "Brivel/forecast/salary_form.h"
#include "forecast_test_support.h"

namespace brivel {
namespace {

using testing::ForecastTest;

class ForecastLogicTest : public ForecastTest {};

TEST_F(ForecastLogicTest, MonthRecordsFollowEachBillsPeriod) {
  auto profile = addProfile();
  // Y is yearly in December (120), Q quarterly in quarter2 (30) and M monthly (10). Q' and Y' have
  // no quarter or month given: they appear in no month's items but do appear in their occurrence
  // lists.
  auto y = addBill(profile, "Y", 120, OccurringType::yearly, std::nullopt, YearlyType::december);
  auto q = addBill(profile, "Q", 30, OccurringType::quarterly, QuarterType::quarter2);
  auto m = addBill(profile, "M", 10);
  auto qLoose = addBill(profile, "Q'", 5, OccurringType::quarterly);
  auto yLoose = addBill(profile, "Y'", 7, OccurringType::yearly);

  const auto year = monthValues(*profile);
  for (int i = 0; i < 12; ++i) {
    const auto& month = year[static_cast<std::size_t>(i)];
    EXPECT_EQ(month.month, std::string(kForecastMonthKeys[static_cast<std::size_t>(i)]));
    const bool quarterMonth = i % 3 == 1;
    // December is 10 + 120. Months with i % 3 == 1 (indices 1, 4, 7, 10) are 10 + 30. Every other
    // month holds only M's 10.
    const double expected = i == 11 ? 130.0 : quarterMonth ? 40.0 : 10.0;
    EXPECT_DOUBLE_EQ(month.cost, expected) << month.month;
    BillList items{m};
    if (quarterMonth) items.push_back(q);
    if (i == 11) items.push_back(y);
    EXPECT_EQ(month.items, items) << month.month << ": monthly, then quarterly, then yearly";
  }
  // The one-month form matches the year's entry; an index outside 0 to 11 gives no value.
  EXPECT_EQ(monthValues(*profile, 4)->items, year[4].items);
  EXPECT_EQ(monthValues(*profile, 11)->cost, 130.0);
  EXPECT_FALSE(monthValues(*profile, -1).has_value()) << "no month before January";
  EXPECT_FALSE(monthValues(*profile, 12).has_value()) << "none after December";

  EXPECT_EQ(occurrenceList(*profile, OccurringType::quarterly), (BillList{q, qLoose}));
  EXPECT_EQ(occurrenceList(*profile, OccurringType::yearly), (BillList{y, yLoose}));
  EXPECT_EQ(occurrenceList(*profile, OccurringType::monthly), (BillList{m}));
}

TEST_F(ForecastLogicTest, NoBillsGiveTwelveEmptyMonthsAndNoKind) {
  // Runs once with an empty bill list and once with no list at all.
  for (auto bills : {std::optional<BillList>(BillList{}), std::optional<BillList>()}) {
    auto profile = addProfile("Empty", bills);
    for (const auto& month : monthValues(*profile)) {
      EXPECT_EQ(month.cost, 0.0);
      EXPECT_TRUE(month.items.empty());
    }
    for (auto kind : {OccurringType::monthly, OccurringType::quarterly, OccurringType::yearly}) {
      EXPECT_FALSE(hasBills(*profile, kind));
      EXPECT_TRUE(occurrenceList(*profile, kind).empty());
    }
  }
}

TEST_F(ForecastLogicTest, OccurrenceListsSortStablyInTheProfilesOrder) {
  auto profile = addProfile();
  auto beta = addBill(profile, "Beta", 5, OccurringType::monthly, std::nullopt, std::nullopt, nullptr, 30);
  auto alpha = addBill(profile, "alpha", 5, OccurringType::monthly, std::nullopt, std::nullopt, nullptr, 20);
  auto alpha2 = addBill(profile, "Alpha", 9, OccurringType::monthly, std::nullopt, std::nullopt, nullptr, 10);
  // Costs are 5, 5 and 9. By name, alpha and Alpha are tied and sort before Beta. Ties keep the
  // order the bills were added in, in both directions: alpha (added before Alpha) stays first in
  // both name sorts, and beta stays before alpha in both cost sorts.
  struct Case {
    BillSortType sort;
    BillList expected;
  } cases[] = {
      {BillSortType::name, {alpha, alpha2, beta}},
      {BillSortType::nameReversed, {beta, alpha, alpha2}},
      {BillSortType::cost, {beta, alpha, alpha2}},
      {BillSortType::costReversed, {alpha2, beta, alpha}},
      {BillSortType::timestamp, {beta, alpha, alpha2}},
      {BillSortType::timestampReversed, {alpha2, alpha, beta}},
  };
  for (const auto& c : cases) {
    profile->setBillSortType(c.sort);
    EXPECT_EQ(names(occurrenceList(*profile, OccurringType::monthly)), names(c.expected)) << rawValue(c.sort);
  }
}

TEST_F(ForecastLogicTest, SpendableAmountByTypeMonthAndShortSalaries) {
  auto profile = addProfile();
  ForecastMonthValues december{"localizable_december", 130.0, {}};
  ForecastMonthValues march{"localizable_march", 10.0, {}};
  ForecastMonthValues unknown{"localizable_salary", 10.0, {}};
  std::vector<double> months(12, 100.0);
  months[11] = 500.0;
  struct Case {
    SalaryType type;
    std::vector<double> salary;
    const ForecastMonthValues* values;
    double expected;
  } cases[] = {
      {SalaryType::fixed, {2000}, &december, 1870},
      {SalaryType::fixed, {2000}, &march, 1990},
      {SalaryType::fixed, {}, &march, -10},  // no value: 0.0 earned
      {SalaryType::variable, months, &december, 370},
      {SalaryType::variable, months, &march, 90},
      {SalaryType::variable, {100, 100, 100}, &december, -130},  // December missing
      {SalaryType::variable, months, &unknown, 0},
      {SalaryType::fixed, {130}, &december, 0},
  };
  for (const auto& c : cases) {
    profile->setSalaryType(c.type);
    profile->setSalary(c.salary);
    EXPECT_DOUBLE_EQ(spendableAmount(*profile, *c.values), c.expected) << c.values->month << " " << c.salary.size();
  }
}

TEST_F(ForecastLogicTest, AmountTextsFollowTheLocaleAndNeverShowNegativeZero) {
  EXPECT_EQ(amountText(40), "$40.00");
  EXPECT_EQ(amountText(-1), "-$1.00");
  EXPECT_EQ(amountText(-0.0), "$0.00");
  EXPECT_EQ(amountText(-0.001), "$0.00");
  // 0.3 - (0.1 + 0.2) is a tiny negative double, which must still show without a minus sign.
  EXPECT_EQ(amountText(0.3 - (0.1 + 0.2)), "$0.00") << "a salary of 0.3 less bills of 0.1 and 0.2";
  platform::Locale::setCurrent("de_DE");
  EXPECT_EQ(amountText(1234.5), "1.234,50\u00A0€");
  EXPECT_EQ(amountText(-0.001), "0,00\u00A0€");
  platform::Locale::setCurrent("ja_JP");
  // -0.4 rounds to zero, and no minus sign is shown.
  EXPECT_EQ(amountText(-0.4), "￥0") << "rounds to zero in a currency without cents";
  platform::Locale::setCurrent("en");
  EXPECT_EQ(amountText(12), "$12.00") << "a locale without a currency shows USD";
}

// ----- The checklist -----

class LeftToPayLogicTest : public ForecastTest {
 protected:
  void SetUp() override {
    ForecastTest::SetUp();
    profile = addProfile();
    acc1 = addAccount(profile, "111");
    acc2 = addAccount(profile, "222");
    // The profile lists acc2 before acc1, though acc1 was added first, so the group order can be
    // told from the adding order.
    profile->setBankAccounts(BankAccountList{acc2, acc1});
    a = addBill(profile, "A", 10, OccurringType::monthly, std::nullopt, std::nullopt, acc1);
    b = addBill(profile, "B", 5);
    c = addBill(profile, "C", 2.5, OccurringType::monthly, std::nullopt, std::nullopt, acc2);
    // Bill a is on acc1 (10), b has no account (5), c is on acc2 (2.5); 17.5 is their sum.
    state = LeftToPayState{"localizable_may", 17.5, {a, b, c}, {}};
  }
  std::shared_ptr<ProfileEntity> profile;
  std::shared_ptr<BankAccountEntity> acc1, acc2;
  std::shared_ptr<BillEntity> a, b, c;
  LeftToPayState state;
};

TEST_F(LeftToPayLogicTest, GroupsFollowTheProfilesAccountOrder) {
  // acc2's group comes first because the profile's list does, even though a (acc1) leads the
  // unpaid list.
  auto groups = leftToPayGroups(*profile, state.items).accounts;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].account, acc2);
  EXPECT_EQ(*groups[0].bills, (BillList{c}));
  EXPECT_EQ(groups[1].account, acc1);
  EXPECT_DOUBLE_EQ(groups[1].cost, 10);
  EXPECT_EQ(*leftToPayGroups(*profile, state.items).uncategorized.bills, (BillList{b}));

  // c is acc2's only bill, so paying it removes acc2's group.
  payBill(state, c);
  groups = leftToPayGroups(*profile, state.items).accounts;
  ASSERT_EQ(groups.size(), 1u) << "an account without unpaid bills has no group";
  EXPECT_EQ(groups[0].account, acc1);

  auto foreign = BankAccountEntity::make({.name = "other", .color = "appleRed", .number = "999"});
  // b leaves the uncategorized group but joins no account group, since foreign is not in the
  // profile's list.
  b->setBankAccount(foreign);
  EXPECT_TRUE(leftToPayGroups(*profile, state.items).uncategorized.bills->empty());
  EXPECT_EQ(leftToPayGroups(*profile, state.items).accounts.size(), 1u) << "an account outside the profile's list has no group";
}

TEST_F(LeftToPayLogicTest, MovesAreIncrementalOrderedAndIdempotent) {
  // The same moves whether or not the caller knows that the bills' ids differ (then a move
  // looks for the bill's own object first).
  for (const bool idsDiffer : {false, true}) {
    SCOPED_TRACE(idsDiffer ? "ids known to differ" : "ids not known to differ");
    state = LeftToPayState{"localizable_may", 17.5, {a, b, c}, {}};
    EXPECT_TRUE(payBill(state, a, idsDiffer));
    EXPECT_TRUE(payBill(state, c, idsDiffer));
    // 17.5 - 10 (a) - 2.5 (c) = 5; the paid sum is 10 + 2.5 = 12.5.
    EXPECT_DOUBLE_EQ(state.cost, 5);
    EXPECT_EQ(state.items, (BillList{b}));
    EXPECT_EQ(state.payedBills, (BillList{a, c}));
    EXPECT_DOUBLE_EQ(payedBillsCost(state), 12.5);

    // A double tap or a stale post changes nothing.
    EXPECT_FALSE(payBill(state, a, idsDiffer));
    // b is unpaid, so unpaying it finds it in the paid list and does nothing.
    EXPECT_FALSE(unpayBill(state, b, idsDiffer));
    EXPECT_DOUBLE_EQ(state.cost, 5);
    EXPECT_EQ(state.payedBills, (BillList{a, c}));

    EXPECT_TRUE(unpayBill(state, a, idsDiffer));
    EXPECT_EQ(state.items, (BillList{b, a})) << "an unpaid bill returns at the end";
    // 5 + 10 for a = 15.
    EXPECT_DOUBLE_EQ(state.cost, 15);
    EXPECT_FALSE(unpayBill(state, a, idsDiffer));

    // Another object of the same id is the same bill.
    auto twin = BillEntity::make({.id = b->id(), .name = "B", .cost = 5});
    // twin is a different object, so the move has to match it by id; the 5 comes off, giving 10.
    EXPECT_TRUE(payBill(state, twin, idsDiffer));
    EXPECT_EQ(state.items, (BillList{a}));
    EXPECT_TRUE(unpayBill(state, b, idsDiffer));
    EXPECT_EQ(state.items, (BillList{a, b}));

    payBill(state, b, idsDiffer);
    resetPayedBills(state);
    // Trace: after 714 the paid list is {c} and the cost is 15. Paying b gives {c, b} and 10. The
    // reset unpays c, then b: 10 + 2.5 + 5 = 17.5.
    EXPECT_EQ(state.items, (BillList{a, c, b})) << "reset unpays in payment order";
    EXPECT_TRUE(state.payedBills.empty());
    EXPECT_DOUBLE_EQ(state.cost, 17.5);
    EXPECT_DOUBLE_EQ(payedBillsCost(state), 0.0);
  }
}

// The kept groups against a fresh grouping of the same unpaid list: the same groups, bills
// and order, and sums that show the same.
void expectFreshGroups(KeptLeftToPayGroups& kept, const ProfileEntity& profile, const UnpaidBills& items) {
  const LeftToPayGroups& got = kept.groups(profile, items);
  const LeftToPayGroups fresh = leftToPayGroups(profile, items);
  auto expectSame = [](const LeftToPayGroup& group, const LeftToPayGroup& want) {
    EXPECT_EQ(group.account, want.account);
    EXPECT_EQ(*group.bills, *want.bills);
    // Compared with EXPECT_EQ, not DOUBLE_EQ: a kept sum must match a fresh one bit for bit.
    EXPECT_EQ(group.cost, want.cost) << "the sums are exact";
  };
  ASSERT_EQ(got.accounts.size(), fresh.accounts.size());
  for (std::size_t i = 0; i < got.accounts.size(); ++i) expectSame(got.accounts[i], fresh.accounts[i]);
  expectSame(got.uncategorized, fresh.uncategorized);
}

TEST_F(LeftToPayLogicTest, KeptGroupsFollowEveryMoveAsAFreshGrouping) {
  auto acc3 = addAccount(profile, "333");
  auto foreign = BankAccountEntity::make({.name = "other", .color = "appleRed", .number = "999"});
  const std::shared_ptr<BankAccountEntity> links[] = {acc1, acc2, acc3, nullptr, foreign};
  state = LeftToPayState{"localizable_may", 0.0, {a, b, c}, {}};
  for (int i = 0; i < 25; ++i) {
    // Costs such as 0.17 and 0.27 are not exact in binary, so a sum that depends on adding order
    // would show here.
    auto bill = addBill(profile, "bill " + std::to_string(i), 0.1 * (i + 1) + 0.07, OccurringType::monthly,
                        std::nullopt, std::nullopt, links[i % 5]);
    state.items.push_back(bill);
  }
  const BillList all = state.items.list();
  KeptLeftToPayGroups kept;
  expectFreshGroups(kept, *profile, state.items);
  auto move = [&](const std::shared_ptr<BillEntity>& bill) {
    // Pays the bill when it is unpaid, else unpays it, and tells the kept groups of whichever move
    // happened.
    if (payBill(state, bill, true)) {
      kept.paid(bill);
    } else if (unpayBill(state, bill, true)) {
      kept.unpaid(bill);
    }
    expectFreshGroups(kept, *profile, state.items);
  };

  // An account's group goes when its last bill is paid and comes back in its place.
  for (const auto& bill : all) {
    // c is in all, so every acc2 bill is paid here, c included. Unpaying c then brings acc2's
    // group back first, in its list place.
    if (bill->bankAccount() == acc2) move(bill);
  }
  ASSERT_EQ(kept.groups(*profile, state.items).accounts.size(), 2u);
  move(c);
  EXPECT_EQ(kept.groups(*profile, state.items).accounts.front().account, acc2);
  // The uncategorized group emptied; a bill of the foreign account (in no group) moved.
  for (const auto& bill : all) {
    // This covers b and every bill with i % 5 == 3, all of which have no link.
    if (!bill->bankAccount()) move(bill);
  }
  EXPECT_TRUE(kept.groups(*profile, state.items).uncategorized.bills->empty());
  // all[7] is bill 4 (all starts with a, b and c), which is linked to foreign and so sits in no
  // group.
  move(all[7]);
  // Then ticks and unticks in a scrambled order, twice over every bill.
  for (std::size_t step = 0; step < 2 * all.size(); ++step) move(all[(step * 7 + 3) % all.size()]);
}

TEST_F(LeftToPayLogicTest, KeptGroupsAreMadeAgainAfterEditsAndLeaveHandedOutListsAlone) {
  KeptLeftToPayGroups kept;
  // Copied out before the move, so paid(a) must leave this shared list unchanged.
  const auto held = kept.groups(*profile, state.items).accounts[1].bills;  // acc1's: a
  ASSERT_TRUE(payBill(state, a, true));
  kept.paid(a);
  EXPECT_EQ(*held, (BillList{a})) << "a render's rows keep the list they were given";
  ASSERT_TRUE(unpayBill(state, a, true));
  kept.unpaid(a);
  expectFreshGroups(kept, *profile, state.items);

  // Each edit changes what the groups were made from, so the next groups() must group anew rather
  // than reuse the kept groups.
  const std::vector<std::pair<std::string, std::function<void()>>> edits = {
      {"a bill linked to another account", [&] { a->setBankAccount(acc2); }},
      {"a bill's link removed", [&] { c->setBankAccount(nullptr); }},
      {"an uncategorized bill linked", [&] { b->setBankAccount(acc1); }},
      {"a cost changed", [&] { a->setCost(12.25); }},
      {"the accounts reordered", [&] { profile->setBankAccounts(BankAccountList{acc1, acc2}); }},
      {"an account taken off the list", [&] { profile->setBankAccounts(BankAccountList{acc2}); }},
      {"a bill moved from the account off the list to one on it", [&] { b->setBankAccount(acc2); }},
      {"the account back on the list", [&] { profile->setBankAccounts(BankAccountList{acc2, acc1}); }},
  };
  for (const auto& [edit, apply] : edits) {
    SCOPED_TRACE(edit);
    apply();
    expectFreshGroups(kept, *profile, state.items);
    const auto first = state.items.front();
    // Paying and unpaying the front bill right after a regroup checks the step-by-step path on the
    // fresh groups.
    ASSERT_TRUE(payBill(state, first, true));
    kept.paid(first);
    expectFreshGroups(kept, *profile, state.items);
    ASSERT_TRUE(unpayBill(state, first, true));
    kept.unpaid(first);
    expectFreshGroups(kept, *profile, state.items);
  }
  // A change of the unpaid list it is not told of, once dropped.
  resetPayedBills(state);
  // The kept groups are not told of this move; drop() makes the next groups() group anew.
  payBill(state, b);
  kept.drop();
  expectFreshGroups(kept, *profile, state.items);
}

// A checklist opened on a whole month is grouped from what the profile's figures keep of each
// bill's account: after any sequence of edits of the bills (added, deleted, cost, timing, link,
// an account deleted) and of ticks, a month opened anew groups as a fresh walk over its bills.
TEST_F(LeftToPayLogicTest, MonthGroupsFromTheFiguresMatchAFreshWalkAfterEverySeededEdit) {
  auto acc3 = addAccount(profile, "333");
  auto foreign = BankAccountEntity::make({.name = "other", .color = "appleRed", .number = "999"});
  std::vector<std::shared_ptr<BankAccountEntity>> links = {acc1, acc2, acc3, nullptr, foreign};
  const OccurringType occurrences[] = {OccurringType::monthly, OccurringType::quarterly, OccurringType::yearly};
  for (const unsigned seed : {1u, 7u, 42u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Seeded, so a failure repeats with the same seed.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto someBill = [&] {
      const BillList bills = profile->bills().value_or(BillList{});
      return bills.empty() ? nullptr : bills[pick(bills.size())];
    };
    for (int i = 0; i < 40; ++i) {
      addBill(profile, "bill " + std::to_string(i), 0.01 * static_cast<double>(pick(100000)) + 0.1,
              occurrences[pick(3)], static_cast<QuarterType>(pick(3)), static_cast<YearlyType>(pick(12)),
              links[pick(links.size())]);
    }
    // A checklist of one month, open across the edits.
    int month = static_cast<int>(pick(12));
    auto values = monthValues(*profile, month);
    ASSERT_TRUE(values);
    state = LeftToPayState{values->month, values->cost, values->items, {}};
    auto kept = std::make_unique<KeptLeftToPayGroups>();
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"add", [&] {
           addBill(profile, "added", 0.5 * static_cast<double>(pick(40)), occurrences[pick(3)],
                   static_cast<QuarterType>(pick(3)), static_cast<YearlyType>(pick(12)), links[pick(links.size())]);
         }},
        {"delete", [&] {
           // The bill may be in the open checklist's lists; the kept groups are then checked
           // against a fresh grouping of those lists.
           if (auto bill = someBill()) context().deleteModel(bill);
         }},
        {"cost", [&] {
           if (auto bill = someBill()) bill->setCost(0.01 * static_cast<double>(pick(100000)));
         }},
        {"timing", [&] {
           if (auto bill = someBill()) bill->setOccurring(occurrences[pick(3)]);
         }},
        {"link", [&] {
           if (auto bill = someBill()) bill->setBankAccount(links[pick(links.size())]);
         }},
        {"several links", [&] {
           for (int n = 0; n < 12; ++n) {
             if (auto bill = someBill()) bill->setBankAccount(links[pick(links.size())]);
           }
         }},
        {"tick", [&] {
           if (state.items.empty()) return;
           const auto bill = state.items[pick(state.items.size())];
           // kept is told only when the move happened.
           if (payBill(state, bill, true)) kept->paid(bill);
         }},
        {"untick", [&] {
           if (state.payedBills.empty()) return;
           const auto bill = state.payedBills[pick(state.payedBills.size())];
           if (unpayBill(state, bill, true)) kept->unpaid(bill);
         }},
        {"reopen", [&] {
           month = static_cast<int>(pick(12));
           // A new kept-groups object and state, opened from the figures as they are now.
           values = monthValues(*profile, month);
           state = LeftToPayState{values->month, values->cost, values->items, {}};
           kept = std::make_unique<KeptLeftToPayGroups>();
         }},
    };
    for (int step = 0; step < 150; ++step) {
      const auto& [name, apply] = edits[pick(edits.size())];
      SCOPED_TRACE(std::string("step ") + std::to_string(step) + ": " + name);
      apply();
      // Each step checks both the long-open checklist and a month opened anew.
      expectFreshGroups(*kept, *profile, state.items);
      // The same month opened anew, from the figures as they are now.
      const auto opened = monthValues(*profile, month);
      // The opened month's unpaid list refers to the profile's current figures, which is the case
      // the kept groups group from the figures' account split without reading any bill.
      ASSERT_EQ(opened->items.figures(), profile->yearFigures().get());
      KeptLeftToPayGroups fresh;
      expectFreshGroups(fresh, *profile, opened->items);
      // Stops at the first failing step.
      if (HasFailure()) return;
    }
    // An account deleted: its bills are linked to none.
    context().deleteModel(acc3);
    // Removed from links so later edits cannot link a bill to the deleted account.
    links.erase(std::find(links.begin(), links.end(), acc3));
    const auto opened = monthValues(*profile, month);
    KeptLeftToPayGroups fresh;
    expectFreshGroups(fresh, *profile, opened->items);
    acc3 = addAccount(profile, "333");
    links.push_back(acc3);
    // Clears the bills so the next seed starts from none, with acc3 back in links.
    profile->setBills(BillList{});
  }
}

// ----- The salary form -----

// Salary texts read as amounts are written as the page's locale writes them ("3,200" is
// 3,200, not 3.20); a text that holds no amount writes nothing at all, the type included.
TEST_F(ForecastLogicTest, SalaryTextsReadByTheCostRule) {
  auto profile = addProfile();
  SalaryListScreenViewModel vm;
  struct Case {
    const char* typed;
    double stored;
  } cases[] = {
      {"1,5", 1.5},   {"3,200", 3200.0}, {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {" 12", 12.0},
      {"12 ", 12.0},  {"$2,500", 2500.0}, {"", 0.0},          {"-3", -3.0},           {"2500", 2500.0},
  };
  // Every case saves one fixed value; a blank text saves 0.0.
  for (const auto& c : cases) {
    vm.salaryType = SalaryType::fixed;
    vm.salary = std::string(c.typed);
    EXPECT_TRUE(writeSalary(vm, *profile)) << '"' << c.typed << '"';
    ASSERT_EQ(profile->salary().size(), 1u);
    EXPECT_EQ(profile->salary()[0], c.stored) << '"' << c.typed << '"';
  }
  profile->setSalary({700.0});
  // None of these holds an amount: each write is refused and the stored 700 stays.
  for (const char* typed : {"abc", "inf", "nan", "1e999", "12abc"}) {
    vm.salary = std::string(typed);
    EXPECT_FALSE(writeSalary(vm, *profile)) << typed;
    EXPECT_EQ(profile->salary(), (std::vector<double>{700.0})) << typed;
  }
  vm.salaryType = SalaryType::variable;
  vm.salaryMay = std::string("abc");
  // Only May holds no amount, yet the whole write is refused: the other months are not saved, and
  // the type is not set either.
  EXPECT_FALSE(writeSalary(vm, *profile));
  EXPECT_EQ(profile->salaryType(), SalaryType::fixed) << "a refused update changes nothing";
  EXPECT_EQ(monthlySalaries(vm, *profile), std::nullopt);
}

TEST_F(ForecastLogicTest, SalaryFormLoadsWritesAndClearsWholeShapes) {
  auto profile = addProfile();
  SalaryListScreenViewModel vm;
  loadSalary(vm, *profile);
  // The new profile's stored 0.0 shows by the cost field's rule.
  EXPECT_EQ(vm.salary.get(), "0.0") << "a new profile shows its stored 0.0";

  vm.salaryType = SalaryType::variable;
  // The other month texts are blank and the profile was fixed, so they have no stored value and
  // read as 0.0: eleven zeros and 1.5 in March.
  vm.salaryMarch = std::string("1,50");
  writeSalary(vm, *profile);
  EXPECT_EQ(profile->salaryType(), SalaryType::variable);
  std::vector<double> expected(12, 0.0);
  expected[2] = 1.5;
  EXPECT_EQ(profile->salary(), expected);

  clearSalaryForm(vm);
  EXPECT_EQ(vm.salaryType.get(), SalaryType::fixed);
  EXPECT_EQ(vm.salaryMarch.get(), "");
  loadSalary(vm, *profile);
  // Stored 1.5 shows as "1.5".
  EXPECT_EQ(vm.salaryMarch.get(), "1.5");
  EXPECT_EQ(vm.salary.get(), "") << "the fixed text is not loaded for a variable salary";

  // A stored list shorter than its type needs loads what is there and saves whole again.
  profile->setSalary({1000, 2000});
  // Two stored values: January and February load, and March to December stay blank. On save the
  // blanks read 0.0, giving a list of twelve with 2000 at index 1.
  clearSalaryForm(vm);
  loadSalary(vm, *profile);
  EXPECT_EQ(vm.salaryFebruary.get(), "2000.0");
  EXPECT_EQ(vm.salaryMarch.get(), "");
  writeSalary(vm, *profile);
  EXPECT_EQ(profile->salary().size(), 12u);
  EXPECT_EQ(profile->salary()[1], 2000.0);

  profile->setSalaryType(SalaryType::fixed);
  profile->setSalary({});
  clearSalaryForm(vm);
  loadSalary(vm, *profile);
  // An empty fixed list loads an empty text, and the blank text writes back as [0.0].
  EXPECT_EQ(vm.salary.get(), "");
  writeSalary(vm, *profile);
  EXPECT_EQ(profile->salary(), (std::vector<double>{0.0}));
}

}  // namespace
}  // namespace brivel
